#pragma once
// "MonoStepSequencer": eight lanes of up to 64 steps per pattern, each lane
// a loop with its own rate, range and direction; note lanes play a note or a
// chord per step corrected to a scale, automation lanes are timed only. A
// held key (36-47) picks one of twelve patterns and starts playback; keys
// from 60 up transpose. The grid editor's logic lives here: the editor sends
// pointer events ('edit') and draws the sprite lists it reads back.
//
// Threads: the editing side (setData, getData, edits, idle) owns the pattern
// set and hands it over whole (HandOver); the audio thread adopts it at the
// start of a block and resyncs its lanes. Requests from the editing side
// (stop, speed, All Notes Off) wait in pending flags; what the editor reads
// of playback (steps, the page-flip hold-off) are atomics.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/SequencerSupport.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

struct MonoStepStep
{
    std::int32_t flags = 0;
    std::int32_t semitones = 0;
    std::int32_t velocity = 100;
    std::int32_t chord = 0;
    std::int32_t gate = 6;
    float value = 0.0f;
};

struct MonoStepLane
{
    static constexpr int kSteps = 64;
    std::int32_t active = 0;
    std::int32_t type = 0; // 0 notes, 1 automation
    std::int32_t rate = 2;
    std::int32_t pingPong = 0;
    std::int32_t start = 0;
    std::int32_t end = 16;
    MonoStepStep steps[kSteps];
};

struct MonoStepPattern
{
    static constexpr int kLanes = 8;
    MonoStepLane lanes[kLanes];
};

static_assert(sizeof(MonoStepStep) == 24 && sizeof(MonoStepLane) == 1560 && sizeof(MonoStepPattern) == 12480,
              "stored records are little-endian images of these");

struct MonoStepPatternSet
{
    static constexpr int kPatterns = 12;
    MonoStepPattern patterns[kPatterns];
};

// The automation target table, as given through id 61 and kept as a copy.
struct MonoStepTargetTable
{
    static constexpr int kMaxTargets = 128;
    static constexpr int kMaxParameters = 128;
    static constexpr int kNameBytes = 32;
    std::int32_t count = 0;
    char names[kMaxTargets][kNameBytes] = {};
    std::int32_t parameterCounts[kMaxTargets] = {};
    char parameterNames[kMaxTargets][kMaxParameters][kNameBytes] = {};
};

static_assert(sizeof(MonoStepTargetTable) == 528900, "the table's layout");

struct MonoStepSprite
{
    std::int32_t x0, y0, x1, y1, dx, dy;
};

// A popup or lane menu: up to 128 entries of 32 bytes, then at 4100 an int
// (the popup kind or the current choice).
struct MonoStepMenu
{
    char entries[128][32] = {};
    std::int32_t reserved = 0;
    std::int32_t tail = 0;
};

static_assert(sizeof(MonoStepMenu) == 4104, "menu layout");

// Source rectangles in the editor's sprite sheet, one table for both lists.
enum class MonoStepSpriteId : int
{
    LoopStart,
    LoopSegment,
    LoopEnd,
    RateLabel,      // + rate (6)
    Forward = RateLabel + 6,
    PingPong,
    OverviewMarker,
    EmptyCell,
    EmptyCellAlt,
    Gate,           // + gate (25)
    Velocity = Gate + 25, // + level 0..18
    SignPlus = Velocity + 19,
    SignMinus,
    SignNone,
    Digit,          // + 0..9
    Chord = Digit + 10, // + chord 0..26
    AutoEmpty = Chord + 27,
    AutoFilled,
    BarUp,
    BarDown,
    Percent,
    PlayheadNote,
    PlayheadAuto,
    Count,
};

// The rectangle of a sprite in the sheet (x0, y0, x1, y1).
void monoStepSpriteSource(MonoStepSpriteId id, std::int32_t out[4]);

class MonoStepSequencer : public T8MidiPartArp
{
public:
    static constexpr int kPatternBytes = static_cast<int>(sizeof(MonoStepPattern));
    static constexpr int kNameBytes = 64;
    static constexpr int kGridRecords = 1200;
    static constexpr int kPlayheadRecords = 50;
    static constexpr int kPatternKeyBase = 36;
    static constexpr int kKeyThreshold = 60;

    enum Parameter
    {
        kActive = 0,
        kLatch = 1,
        kMasterGrooveDepth = 2,
        kGrooveMode = 3,
        kGrooveDepth = 4,
        kHumanizeDepth = 5,
        kPitch = 6,
        kScaleRoot = 7,
        kScaleType = 8,
        kLaneActive1 = 9,
        kLaneType1 = 17,
        kSpeed = 25,
        kPattern1 = 26,
        kPatternName1 = 38,
        kViewStep = 50,
        kViewLane = 51,
        kViewPattern = 52,
        kCurOutputs = 53,
        kResetNonSaveable = 54,
        kParameterCount = 55,
        kPublicParameterCount = 26,
    };

    enum EditKind
    {
        kEditRelease = 0,
        kEditHandleDrag = 1,
        kEditValueDrag = 2,
        kEditPress = 3,
        kEditClearLane = 10,
        kEditCopyLane = 11,
        kEditPasteLane = 12,
        kEditRestoreLane = 13,
        kEditClearPattern = 14,
        kEditCopyPattern = 15,
        kEditPastePattern = 16,
        kEditRestorePattern = 17,
        kEditPopupResult = 18,
    };

    MonoStepSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~MonoStepSequencer() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void transportChanged(int flags, float delta) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void handleDueEvent(int offset) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // --- editing side (tests read it)
    const MonoStepPattern& pattern(int index) const { return m_owned.patterns[index]; }
    const MonoStepTargetTable& targetTable() const { return *m_targets; }
    int editorPattern() const { return m_shownPattern.load(std::memory_order_relaxed); }
    int holdOff() const { return m_holdOff.load(std::memory_order_relaxed); }

    // --- playback (audio thread; tests read it between blocks)
    bool isPlaying() const { return m_playingShown.load(std::memory_order_relaxed); }
    int laneStep(int lane) const { return m_lanes[lane].step; }
    bool laneRunning(int lane) const { return m_lanes[lane].running; }
    double laneClock(int lane) const { return m_lanes[lane].running ? clockAt(lane, m_now) : -100.0; }
    double samplesPerBeat() const { return m_tempo.samplesPerBeat; }
    int key() const { return m_key; }

private:
    struct LaneClock
    {
        // clock(S) = base + sign × (S − anchor) × beats per sample; S counts samples.
        double base = 0.0;
        std::int64_t anchor = 0;
        int sign = 1;
        bool running = false;
        int step = 0;
    };

    // Audio thread.
    void beginBlock();
    void takeTempo();
    double clockAt(int lane, std::int64_t sample) const;
    void setClock(int lane, double clock, std::int64_t sample);
    void handleKey(int status, int note, int velocity);
    void stopPlayback();
    void resyncLanes();
    void scheduleLaneStep(int lane);
    void advanceLane(int lane, std::int64_t sample);
    void playStep(const MonoStepStep& step, int octave, int offset);
    double grooveOffsets(double t) const;
    bool laneSwitchedOn(int lane) const;
    void sendToTargets(const unsigned char* bytes);
    void postNoteOff(int note, int due, std::int32_t tag);
    void postCommand(int command, int argument);

    // Editing side.
    void publishPatterns();
    void loadPattern(int index, const void* data, int length);
    void setName(int index, const char* text, int length);
    void installTargets(const MonoStepTargetTable* table);
    void selectForLane(int lane, bool isA, std::int32_t value);
    void rebuildLaneMenus(int lane);
    bool handleEdit(int kind, int x, int y);
    void pressAt(int x, int y);
    void openPopup(int kind);
    void applyPopup(int kind, int choice);
    void toggleStep(int lane, int step);
    void buildGridList();
    void buildPlayheadList();
    MonoStepLane& editLane(int row);
    int firstStep();
    int firstLane();
    void requestResync() { m_resyncRequest.raise(); }

    // Editing side data.
    MonoStepPatternSet m_owned;
    MonoStepPatternSet m_saved;
    char m_names[MonoStepPatternSet::kPatterns][kNameBytes] = {};
    std::unique_ptr<MonoStepTargetTable> m_targets;
    MonoStepMenu m_menuA[4];
    MonoStepMenu m_menuB[4];
    MonoStepMenu m_popup;
    bool m_popupOpen = false;
    MonoStepLane m_laneClipboard;
    MonoStepPattern m_patternClipboard;
    MonoStepPattern m_transfer;
    std::int32_t m_selectionsOut[16] = {};
    std::int32_t m_cadi[5] = {0, 0, 1, 1, 2};
    std::uint8_t m_one = 1;
    MonoStepSprite m_grid[kGridRecords];
    MonoStepSprite m_playheads[kPlayheadRecords];
    int m_reportedStep[4] = {-100, -100, -100, -100};
    int m_gridPattern = 0;
    std::int32_t m_redraw = 0;
    int m_pressRow = 0;
    int m_pressItem = -3;
    int m_pressY = 0;
    int m_pressVelocity = 0;
    float m_pressValue = 0.0f;
    bool m_pressed = false;

    // Shared between the sides.
    HandOver<MonoStepPatternSet> m_handOver;
    struct Curve
    {
        float values[16] = {};
    };
    HandOver<Curve> m_curveHandOver;
    std::atomic<std::int32_t> m_selA[8];
    std::atomic<std::int32_t> m_selB[8];
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_latch{true};
    std::atomic<float> m_masterDepth{1.0f};
    std::atomic<float> m_grooveDepth{0.0f};
    std::atomic<float> m_humanize{0.0f};
    std::atomic<int> m_grooveMode{0};
    std::atomic<int> m_scaleRoot{0};
    std::atomic<int> m_scaleType{0};
    std::atomic<bool> m_laneOn[8];
    std::atomic<double> m_speed{1.0};
    std::atomic<std::int32_t> m_laneTypeFold[8]; // pattern × 2 + type, or −1
    std::atomic<int> m_shownPattern{0};
    std::atomic<int> m_shownStep[8];
    std::atomic<bool> m_playingShown{false};
    std::atomic<int> m_holdOff{0};
    PendingFlag m_resyncRequest;
    PendingFlag m_speedRequest;
    PendingFlag m_stopIfIdleRequest;
    PendingFlag m_zzRequest;
    PendingFlag m_allNotesOffRequest;

    // Audio side.
    MonoStepPatternSet m_play;
    Curve m_curve;
    TempoIntake m_tempo;
    double m_speedNow = 1.0;
    HeldNotes m_held;
    LaneClock m_lanes[MonoStepPattern::kLanes];
    std::int64_t m_now = 0;
    int m_current = 0;
    int m_key = 0;
    bool m_playing = false;
    bool m_stopOnRelease = false;
};

} // namespace Nox::T8
