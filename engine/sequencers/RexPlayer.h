#pragma once
// "RexPlayer": plays the slices of a sliced loop as notes in tempo. A key at
// or above the split key starts the loop, transposed by the key; keys below
// it play single slices. Four variations of the slice order, with swing,
// quantize, speed, host sync, a loop-length limit, a randomizer, copy and
// paste, and a view block for the editor. Slice n plays as note 24 + n.
//
// Threads: MIDI, process, transport and parameters on the audio thread.
// Variation blobs, imports, edits, the randomizer, revert, copy and paste
// (setData) work on the editing side's own copy of the variations and hand
// the live set over whole (HandOver); the audio thread takes it at the start
// of its next block. getData of the view and the play position reads only
// the editing side's copy and atomics. An audition waits for the next block.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/SequencerSupport.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class Sample;

#pragma pack(push, 1)
struct RexEvent
{
    std::uint8_t kind = 0x10;
    std::uint8_t note = 24;
    std::uint8_t velocity = 100;
    std::uint8_t reserved = 0;
    std::int32_t zero = 0;
    float pitch = 0.0f;
    float one = 1.0f;
    std::int32_t zero2 = 0;
    std::int32_t sliceIndex = 0;
    float position = 0.0f; // pattern beats
    std::uint32_t flags = 0;

    static constexpr std::uint32_t kMuted = 1;
    bool muted() const { return (flags & kMuted) != 0; }
};
#pragma pack(pop)
static_assert(sizeof(RexEvent) == 32, "variation blobs hold 32-byte events");

struct RexVariation
{
    static constexpr int kMaxEvents = 92;
    std::int32_t eventCount = 0;
    float length = 0.0f; // beats
    RexEvent events[kMaxEvents];
};
static_assert(sizeof(RexVariation) == 2952, "a variation is 2952 bytes");

struct RexViewData
{
    std::int32_t count = 0;
    float loopLength = 0.0f;
    float start[RexVariation::kMaxEvents] = {};
    float duration[RexVariation::kMaxEvents] = {};
    std::int32_t slice[RexVariation::kMaxEvents] = {};
    std::int32_t active[RexVariation::kMaxEvents] = {};
};
static_assert(sizeof(RexViewData) == 1480, "the view block is 1480 bytes");

class RexPlayer : public T8MidiPartArp
{
public:
    static constexpr int kVariations = 4;
    static constexpr int kFirstSliceNote = 24;
    static constexpr int kNoNote = 255;

    enum Parameter
    {
        kLatch = 0,
        kSpeed = 1,
        kSplitMode = 2,
        kKeytrack = 3,
        kRetrigger = 4,
        kSwingDepth = 5,
        kSwingMode = 6,
        kCurVariation = 7,
        kHQDepth = 8,
        kHQGrid = 9,
        kHostSync = 10,
        kLength = 11,
        kFirstVariation = 12,
        kFirstVariationName = 16,
        kImportRexFile = 20,
        kParameterCount = 21,
        kPublicParameterCount = 12,
    };
    enum Data
    {
        kDataRandomize = 22,
        kDataRevert = 23,
        kDataCopy = 24,
        kDataPaste = 25,
        kDataEditEvent = 26,
        kDataView = 27,
        kDataPlayPosition = 28,
        kDataPlayingEvent = 29,
    };

    struct Variations
    {
        RexVariation v[kVariations];
    };

    RexPlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void transportChanged(int kind, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void handleDueEvent(int offset) override;

    // Rebuilds the variations from a sample's slices (editing side); false,
    // and nothing changes, without slices or with more than 92.
    bool importSlices(const Sample& sample);

    // Where the loop ends and how many events of `variation` play in it.
    static void loopOf(const Variations& all, int current, int lengthChoice, double barLength, double& loopLength,
                       int& loopCount);
    // Distance to the nearest line of a `grid`-beat grid (ties to the earlier).
    static double quantizeDistance(double t, double grid);

    // Editing-side copies, for tests.
    const RexVariation& variation(int index) const { return m_edit.live.v[index]; }
    const RexVariation& savedVariation(int index) const { return m_edit.saved.v[index]; }
    // Audio-thread state, for tests.
    bool playing() const { return m_playing; }
    double loopLength() const { return m_loopLength; }
    int loopCount() const { return m_loopCount; }

private:
    struct Edit
    {
        Variations live;
        Variations saved;
        RexVariation clipboard;
        char names[kVariations][128] = {};
        int rotation = 0;
        RexViewData view;
    };

    void applyParameter(int index, float value);
    void takeVariations();
    void updateLoop();
    void resync(double position);
    void scheduleNextEvent(int offset);
    void stopPlayback();
    void startLoop();
    void keyDown(int key, int velocity, int shift);
    void keyUp(int key);
    double startPosition() const;
    double position() const { return m_position.position(m_tempo.beatsPerSample); }
    void sendMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void sendSliceNote(int note, int velocity);
    const RexVariation& current() const { return m_play.v[m_current]; }

    // Editing side.
    void publish();
    void editLoop(double& loopLength, int& loopCount) const;
    void randomizeVariation();
    void buildView();
    void import(const char* path, int length);

    Edit m_edit;
    HandOver<Variations> m_handOver;
    std::atomic<int> m_currentShared{0};
    std::atomic<int> m_splitKeyShared{36};
    std::atomic<int> m_lengthChoiceShared{2};
    std::atomic<double> m_barShared{4.0};
    std::atomic<double> m_swingDepthShared{0.0};
    std::atomic<double> m_swingUnitShared{0.25};
    std::atomic<double> m_hqDepthShared{0.0};
    std::atomic<double> m_hqGridShared{0.125};
    std::atomic<float> m_playPosition{-1.0f};
    std::atomic<std::int32_t> m_playingEvent{-1};
    std::int32_t m_splitKeyAnswer = 36;
    float m_playPositionAnswer = -1.0f;
    std::int32_t m_playingEventAnswer = -1;
    PendingRequest m_audition;
    PendingFlag m_holdRequested;

    // Audio thread.
    Variations m_play;
    HeldNotes m_held;
    TempoIntake m_tempo;
    PlayPosition m_position;
    bool m_latch = false;
    bool m_retrigger = false;
    bool m_hostSync = false;
    bool m_hostRunning = false;
    bool m_holdRequest = false;
    bool m_playing = false;
    double m_speedFactor = 1.0;
    int m_splitKey = 36;
    double m_keytrack = 1.0;
    double m_swingDepth = 0.0;
    double m_swingUnit = 0.25;
    int m_current = 0;
    double m_hqDepth = 0.0;
    double m_hqGrid = 0.125;
    int m_lengthChoice = 2;
    double m_loopLength = 0.0;
    int m_loopCount = 0;
    int m_nextEvent = 0;
    int m_scheduledEvent = -1;
    int m_triggerVelocity = 100;
    int m_transposition = 0;
    std::int8_t m_noteShift[128] = {};
    int m_lastNote = kNoNote;
    std::uint8_t m_lastKind30[12] = {0x30};
    bool m_resyncWanted = false;
};

} // namespace Nox::T8
