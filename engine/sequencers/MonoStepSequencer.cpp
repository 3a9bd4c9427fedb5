/*
 * Plays twelve patterns of parallel step lanes, chosen by low keys, and serves the grid editor
 * that changes them. The editing side works on m_owned and publishes the whole set; beginBlock
 * takes it into m_play, which the audio thread reads. A pattern key starts the lane clocks,
 * resyncLanes queues one event for each running lane, and when that event falls due handleDueEvent
 * plays the step and advanceLane queues the next. Requests raised by the editing side are taken at
 * the start of a block. Positions go back to the editor through atomics, from which the sprite
 * lists are built.
 */
#include "engine/sequencers/MonoStepSequencer.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/ThreadRole.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kIdTargets = nox::fourcc("T8pc");
constexpr std::int32_t kIdStopMark = nox::fourcc("T8zz");
constexpr std::int32_t kIdEdit = nox::fourcc("edit");
constexpr std::int32_t kIdCadi = nox::fourcc("CADi");
constexpr std::int32_t kIdGrid = nox::fourcc("ele1");
constexpr std::int32_t kIdPlayheads = nox::fourcc("ele2");
constexpr std::int32_t kIdMenu = nox::fourcc("menu");
constexpr std::int32_t kIdRedraw = nox::fourcc("redr");
constexpr std::int32_t kIdSlA1 = nox::fourcc("slA1");
constexpr std::int32_t kIdSlA4 = nox::fourcc("slA4");
constexpr std::int32_t kIdSlB1 = nox::fourcc("slB1");
constexpr std::int32_t kIdSlB4 = nox::fourcc("slB4");
constexpr std::int32_t kHintText = nox::fourcc("text");

constexpr int kDataEdit = 60;
constexpr int kDataTargetTable = 61;
constexpr int kDataMasterCurve = 59;
constexpr int kDataSelections = 53;
constexpr int kDataReset = 54;
constexpr int kDataMidiFileA = 56;
constexpr int kDataMidiFileB = 57;

constexpr int kPatterns = MonoStepPatternSet::kPatterns;
constexpr int kLanes = MonoStepPattern::kLanes;
constexpr int kSteps = MonoStepLane::kSteps;
// Row and column size in pixels. The hit test in pressAt and the drawing in buildGridList both
// rest on them and on fixed offsets within a row, so the two have to be changed together.
constexpr int kRowHeight = 53;
constexpr int kColumnWidth = 26;
constexpr int kOctaves = 6;

// Length of one step in beats, by lane rate; sixteen steps at index 2 last four beats. Rates come
// in through sanitiseLane or applyPopup, which keep them to 0..5.
constexpr double kStepBeats[6] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0};
constexpr double kGateBeats[25] = {0.0625, 0.09375, 1.0 / 12.0, 0.125, 0.1875, 1.0 / 6.0, 0.25,  0.375, 1.0 / 3.0,
                                   0.5,    0.75,    2.0 / 3.0,  1.0,   1.5,    4.0 / 3.0, 2.0,   3.0,   8.0 / 3.0,
                                   4.0,    5.0,     6.0,        7.0,   8.0,    12.0,      16.0};
const char* const kGateNames[25] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16", "1/16P", "1/16T",
                                    "1/8",  "1/8P",  "1/8T",  "1/4",  "1/4P",  "1/4T",  "1/2",  "1/2P",  "1/2T",
                                    "4/4",  "5/4",   "6/4",   "7/4",  "8/4",   "12/4",  "16/4"};
const char* const kRateNames[6] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};
constexpr int kChordCount = 27;
const char* const kChordNames[kChordCount] = {
    "-",          "Major",      "minor",      "Major 7",    "minor 7",    "Major 6",   "minor 6",
    "Major Maj7", "minor Maj7", "Aug",        "Aug 7",      "Major b5",   "minor 7b5", "Major 7b5",
    "dim",        "dim 7",      "sus4",       "7sus4",      "sus2",       "Major 9",   "minor 9",
    "Major add9", "minor add9", "Major 6/9",  "minor 6/9",  "Major maj9", "Major 7b9"};
// Row 0 is empty because chord 0 means a single note, which playStep handles on its own path. The
// other rows have six notes each, and playStep takes 12 off them before adding key, step and
// octave.
constexpr int kChordNotes[kChordCount][6] = {
    {},
    {36, 43, 48, 52, 55, 60}, {36, 43, 48, 51, 55, 60}, {36, 43, 46, 52, 55, 60}, {36, 43, 46, 51, 55, 60},
    {36, 43, 45, 52, 55, 60}, {36, 43, 45, 51, 55, 60}, {36, 43, 47, 52, 55, 60}, {36, 43, 47, 51, 55, 60},
    {36, 44, 48, 52, 56, 60}, {36, 44, 46, 52, 56, 60}, {36, 42, 48, 52, 54, 60}, {36, 42, 46, 51, 54, 60},
    {36, 42, 47, 52, 54, 60}, {36, 42, 48, 51, 54, 60}, {36, 42, 45, 51, 54, 60}, {36, 43, 48, 53, 55, 60},
    {36, 43, 46, 53, 55, 60}, {36, 43, 48, 50, 55, 60}, {36, 43, 46, 52, 55, 62}, {36, 43, 46, 51, 55, 62},
    {36, 43, 48, 52, 55, 62}, {36, 43, 48, 51, 55, 62}, {36, 43, 45, 52, 55, 62}, {36, 43, 45, 51, 55, 62},
    {36, 43, 47, 52, 55, 62}, {36, 43, 46, 52, 55, 61}};
// Row is the scale type, column the distance of a note from the scale root; the entry is the shift
// that brings it onto the scale. In row 1, distance 1 moves up to 2 while 4 stays.
constexpr int kScaleShift[5][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1}, {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
    {0, 2, 1, 0, -1, 0, 0, 0, 2, 1, 0, -1}};
// The own "Laid Back" and "Ahead" curves: the shared groove's curves the
// other way round.
constexpr float kLaidBack[17] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f,
                                 0.3f, 0.1f,  0.3f, 0.3f, 0.35f, 0.2f, 0.3f, 0.4f};
// Like kLaidBack it has 17 points, so that interpolating from point 15 can read point 16 without
// wrapping.
constexpr float kAhead[17] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f,
                              0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f};
constexpr double kGrooveUnits[4] = {0.125, 0.25, 0.5, 1.0};
constexpr double kHumanizeScale = 2.1362956e-5;

// The type objects are statics inside functions, made on first use, because the parameter table
// keeps their addresses. The order of the words is the index that choiceOf returns, so inserting
// one shifts the meaning of the stored choices.
vxParameterTypeString& grooveModeType()
{
    static vxParameterTypeString type("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
    return type;
}
vxParameterTypeString& noteType()
{
    static vxParameterTypeString type("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
    return type;
}
vxParameterTypeString& scaleRootType()
{
    static vxParameterTypeString type("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
    return type;
}
vxParameterTypeString& scaleTypeType()
{
    static vxParameterTypeString type("From Master|Chromatic|Major|Minor|Major b7|Blues");
    return type;
}
vxParameterTypeString& laneTypeType()
{
    static vxParameterTypeString type("Notes|Automation");
    return type;
}
vxParameterTypeString& speedType()
{
    static vxParameterTypeString type("Half|Normal|Double");
    return type;
}
vxParameterTypeString& viewStepType()
{
    static vxParameterTypeString type("1-16|17-32|33-48|49-64");
    return type;
}
// First visible lane, 0 to 4: with four rows on show, 4 brings lanes 4 to 7 into view.
vxParameterTypeInt& viewLaneType()
{
    static vxParameterTypeInt type("%d", nullptr, 0, 4);
    return type;
}
vxParameterTypeInt& viewPatternType()
{
    static vxParameterTypeInt type("%d", nullptr, 0, 12);
    return type;
}

// Built once, through the initialiser of a static, and shared by all instances. The generated keys
// and labels sit in static arrays because the table holds pointers to them.
const vxParameterInfo* parameterTable()
{
    static vxParameterInfo table[MonoStepSequencer::kParameterCount];
    static bool built = [] {
        static char keys[MonoStepSequencer::kParameterCount][24];
        static char labels[MonoStepSequencer::kParameterCount][24];
        vxParameterType* onOff = &vxTypes::onOff;
        vxParameterType* percent = &vxTypes::percent;
        auto set = [](int i, const char* key, const char* label, vxParameterType* type, float def,
                      std::int32_t hint = 0) { table[i] = {i, key, hint, def, label, type, nullptr, 0, nullptr}; };
        set(0, "Active", "Modul Active", onOff, 1.0f);
        set(1, "Latch", "Latch", onOff, 1.0f);
        set(2, "MasterGrooveDepth", "Master Groove", percent, 1.0f);
        set(3, "GrooveMode", "Groove Mode", &grooveModeType(), 0.0f);
        set(4, "GrooveDepth", "Groove", percent, 0.0f);
        set(5, "HumanizeDepth", "Humanize Depth", percent, 0.0f);
        set(6, "Pitch", "Root Note", &noteType(), 0.0f);
        set(7, "ScaleRoot", "Scale Root", &scaleRootType(), 0.0f);
        set(8, "ScaleType", "Scale Type", &scaleTypeType(), 0.0f);
        // Lane switches take indices 9 to 16 and lane types 17 to 24. Only the first lane defaults
        // to notes, the others to automation, matching the patterns the constructor sets up.
        for (int n = 0; n < kLanes; ++n) {
            std::snprintf(keys[9 + n], sizeof keys[0], "LaneActive%d", n + 1);
            std::snprintf(labels[9 + n], sizeof labels[0], "Lane %d Active", n + 1);
            set(9 + n, keys[9 + n], labels[9 + n], onOff, 1.0f);
            std::snprintf(keys[17 + n], sizeof keys[0], "LaneType%d", n + 1);
            std::snprintf(labels[17 + n], sizeof labels[0], "Lane %d Type", n + 1);
            set(17 + n, keys[17 + n], labels[17 + n], &laneTypeType(), n == 0 ? 0.0f : 1.0f);
        }
        set(25, "Speed", "Speed", &speedType(), 0.5f);
        // Patterns take 26 to 37 and their names 38 to 49. They have no parameter type, so
        // choiceOf gives 0 for them.
        for (int n = 0; n < kPatterns; ++n) {
            std::snprintf(keys[26 + n], sizeof keys[0], "Patt%d", n + 1);
            std::snprintf(labels[26 + n], sizeof labels[0], "Patt %d", n + 1);
            set(26 + n, keys[26 + n], labels[26 + n], nullptr, 0.0f);
            std::snprintf(keys[38 + n], sizeof keys[0], "PattName%d", n + 1);
            std::snprintf(labels[38 + n], sizeof labels[0], "PattName %d", n + 1);
            set(38 + n, keys[38 + n], labels[38 + n], nullptr, 0.0f, kHintText);
        }
        set(50, "ViewStep", "Edit Steps Select", &viewStepType(), 0.0f);
        set(51, "ViewLane", "View Lane", &viewLaneType(), 0.0f);
        set(52, "ViewPattern", "Edit Pattern Select", &viewPatternType(), 0.0f);
        set(53, "CurOutputs", "Current Outputs", nullptr, 0.0f);
        set(54, "RESET_NONSAVEABLE_PARAMS", "", nullptr, 0.0f);
        return true;
    }();
    (void)built;
    return table;
}

// Turns a normalised value into a choice counted from 0, whatever the first index of the type is.
int choiceOf(int index, float value)
{
    const vxParameterInfo& info = parameterTable()[index];
    return info.type ? info.type->toIndex(value) - info.type->firstIndex() : 0;
}

MonoStepLane defaultLane(int type)
{
    MonoStepLane lane;
    lane.type = type;
    return lane;
}

void clampInt(std::int32_t& v, int lo, int hi)
{
    v = std::clamp<std::int32_t>(v, lo, hi);
}

// A loaded lane is used for table and array indices: every field is kept to its range.
void sanitiseLane(MonoStepLane& lane)
{
    lane.active = lane.active != 0 ? 1 : 0;
    clampInt(lane.type, 0, 1);
    clampInt(lane.rate, 0, 5);
    lane.pingPong = lane.pingPong != 0 ? 1 : 0;
    // The end is settled first because the start is limited by it: a loaded start of 20 with an
    // end of 10 becomes 9, so the loop holds at least one step.
    clampInt(lane.end, 1, kSteps);
    clampInt(lane.start, 0, lane.end - 1);
    for (MonoStepStep& s : lane.steps) {
        s.flags &= 1;
        clampInt(s.semitones, -24, 24);
        clampInt(s.velocity, 1, 127);
        clampInt(s.chord, 0, kChordCount - 1);
        clampInt(s.gate, 0, 24);
        // A NaN would pass through clamp, hence the separate test that turns it into 0.
        s.value = std::isfinite(s.value) ? std::clamp(s.value, -1.0f, 1.0f) : 0.0f;
    }
}

// A lane is active when at least one step is on. Inactive lanes get no clock and no events, so the
// flag has to follow each toggle.
void recomputeActive(MonoStepLane& lane)
{
    lane.active = std::any_of(std::begin(lane.steps), std::end(lane.steps),
                              [](const MonoStepStep& s) { return (s.flags & 1) != 0; })
                      ? 1
                      : 0;
}

// The target needs 32 bytes: 31 for text, cut if longer, and one for the terminator that strncpy
// leaves out on long text.
void copyName(char* out, const char* text)
{
    std::strncpy(out, text, 31);
    out[31] = 0;
}

struct SpriteGroup
{
    int first;
    int count;
    int x, y, w, h;
};

// The sheet: one row per kind of sprite, cells side by side.
constexpr SpriteGroup kSheet[] = {
    {int(MonoStepSpriteId::LoopStart), 1, 0, 0, 8, 6},
    {int(MonoStepSpriteId::LoopSegment), 1, 8, 0, 26, 6},
    {int(MonoStepSpriteId::LoopEnd), 1, 34, 0, 8, 6},
    {int(MonoStepSpriteId::RateLabel), 6, 0, 8, 28, 12},
    {int(MonoStepSpriteId::Forward), 1, 0, 20, 28, 8},
    {int(MonoStepSpriteId::PingPong), 1, 28, 20, 28, 8},
    {int(MonoStepSpriteId::OverviewMarker), 1, 56, 20, 14, 106},
    {int(MonoStepSpriteId::EmptyCell), 1, 0, 28, 22, 16},
    {int(MonoStepSpriteId::EmptyCellAlt), 1, 22, 28, 22, 16},
    {int(MonoStepSpriteId::Gate), 25, 0, 126, 24, 10},
    {int(MonoStepSpriteId::Velocity), 19, 0, 136, 22, 16},
    {int(MonoStepSpriteId::SignPlus), 3, 0, 152, 5, 7},
    {int(MonoStepSpriteId::Digit), 10, 15, 152, 5, 7},
    {int(MonoStepSpriteId::Chord), kChordCount, 0, 160, 24, 7},
    {int(MonoStepSpriteId::AutoEmpty), 2, 0, 168, 20, 24},
    {int(MonoStepSpriteId::BarUp), 2, 40, 168, 4, 12},
    {int(MonoStepSpriteId::Percent), 1, 48, 168, 5, 7},
    {int(MonoStepSpriteId::PlayheadNote), 2, 0, 192, 16, 6},
};

} // namespace

// Finds the group an id falls in and counts cells to the right from the group's first. The fourth
// digit, 3, gives x = 15 + 3 * 5 = 30 and so the rectangle 30, 152, 35, 159. An id outside the
// groups gives an empty rectangle.
void monoStepSpriteSource(MonoStepSpriteId id, std::int32_t out[4])
{
    const int n = int(id);
    for (const SpriteGroup& g : kSheet) {
        if (n >= g.first && n < g.first + g.count) {
            out[0] = g.x + (n - g.first) * g.w;
            out[1] = g.y;
            out[2] = out[0] + g.w;
            out[3] = g.y + g.h;
            return;
        }
    }
    out[0] = out[1] = out[2] = out[3] = 0;
}

// ---------------------------------------------------------------------------

MonoStepSequencer::MonoStepSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPartArp(parent, streamInfo), m_targets(std::make_unique<MonoStepTargetTable>())
{
    for (int n = 0; n < kLanes; ++n) {
        m_selA[n].store(0, std::memory_order_relaxed);
        m_selB[n].store(0, std::memory_order_relaxed);
        m_laneOn[n].store(true, std::memory_order_relaxed);
        // -1 means that no lane type is waiting to be folded into the editing copy.
        m_laneTypeFold[n].store(-1, std::memory_order_relaxed);
        m_shownStep[n].store(0, std::memory_order_relaxed);
    }
    for (MonoStepPattern& p : m_owned.patterns)
        for (int n = 0; n < kLanes; ++n)
            p.lanes[n] = defaultLane(n == 0 ? 0 : 1);
    // Pattern 1 starts with something to hear: every second step among the first sixteen of the
    // note lane. The active flag is set by hand, since the steps are written without toggleStep.
    MonoStepLane& first = m_owned.patterns[0].lanes[0];
    first.active = 1;
    for (int s = 0; s < 16; s += 2)
        first.steps[s].flags = 1;
    for (MonoStepPattern& p : m_saved.patterns)
        for (MonoStepLane& lane : p.lanes)
            lane = defaultLane(0);
    for (MonoStepLane& lane : m_patternClipboard.lanes)
        lane = defaultLane(0);
    // The playing copy is filled directly here, so both sides start from the same patterns without
    // a hand-over.
    m_play = m_owned;
    for (int n = 0; n < kPatterns; ++n)
        std::snprintf(m_names[n], kNameBytes, "Pattern %d", n + 1);

    MonoStepTargetTable defaults;
    const char* targets[3] = {"Electric Piano", "Bass Synth", "Drum Module"};
    const char* prefixes[3] = {"Param", "Prm", "P"};
    const int counts[3] = {5, 3, 4};
    defaults.count = 3;
    for (int t = 0; t < 3; ++t) {
        copyName(defaults.names[t], targets[t]);
        defaults.parameterCounts[t] = counts[t];
        for (int j = 0; j < counts[t]; ++j)
            std::snprintf(defaults.parameterNames[t][j], 32, "%s %d", prefixes[t], j + 1);
    }
    installTargets(&defaults);

    m_tempo.takeRateAndBar(streamInfo);
    setParameterTable(parameterTable(), kPublicParameterCount, kParameterCount);
    // Pushes the defaults through setParameter so the atomics agree with the table, which has to
    // be installed first. Lane types are left out because setting them would write into a pattern.
    for (int i = 0; i < kParameterCount; ++i)
        if (i < kLaneType1 || i >= kLaneType1 + kLanes)
            setParameter(i, getParameter(i));
    buildGridList();
}

MonoStepSequencer::~MonoStepSequencer() = default;

// ---------------------------------------------------------------------------
// Parameters

void MonoStepSequencer::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // The value is brought into range before the base class stores it, so the stored value and the
    // one handled below are the same.
    value = saneNormalised(value, getParameterInfo(index));
    vxDSP::setParameter(index, value);
    const bool on = vxTypes::onOff.isOn(value);
    switch (index) {
    case kActive:
        m_active.store(on, std::memory_order_relaxed);
        break;
    case kLatch:
        m_latch.store(on, std::memory_order_relaxed);
        // Without latch a pattern should sound only while its key is held. The stop itself is left
        // to beginBlock, where the held keys are known.
        if (!on)
            m_stopIfIdleRequest.raise();
        break;
    case kMasterGrooveDepth:
        m_masterDepth.store(value, std::memory_order_relaxed);
        break;
    case kGrooveMode:
        m_grooveMode.store(choiceOf(index, value), std::memory_order_relaxed);
        break;
    case kGrooveDepth:
        m_grooveDepth.store(value, std::memory_order_relaxed);
        break;
    case kHumanizeDepth:
        m_humanize.store(value, std::memory_order_relaxed);
        break;
    case kScaleRoot:
        // The master's root and type are never changed: A and chromatic.
        m_scaleRoot.store(std::max(0, choiceOf(index, value) - 1), std::memory_order_relaxed);
        break;
    case kScaleType:
        // "From Master" and "Chromatic" both end up as 0, and "Blues", choice 5, becomes 4, the
        // last row of kScaleShift.
        m_scaleType.store(std::max(0, choiceOf(index, value) - 1), std::memory_order_relaxed);
        break;
    case kSpeed: {
        static constexpr double kFactors[3] = {0.5, 1.0, 2.0};
        const double factor = kFactors[std::clamp(choiceOf(index, value), 0, 2)];
        // The request is raised only when the factor really changes, because handling it cancels
        // and requeues the events of all lanes.
        if (m_speed.exchange(factor, std::memory_order_relaxed) != factor)
            m_speedRequest.raise();
        break;
    }
    default:
        if (index >= kLaneActive1 && index < kLaneActive1 + kLanes) {
            m_laneOn[index - kLaneActive1].store(on, std::memory_order_relaxed);
            // The grid list belongs to the editing side, so a change arriving on the audio thread
            // does not rebuild it.
            if (!onAudioThread())
                buildGridList();
        } else if (index >= kLaneType1 && index < kLaneType1 + kLanes) {
            const int lane = index - kLaneType1;
            const int type = choiceOf(index, value) != 0 ? 1 : 0;
            if (onAudioThread()) {
                // The editing side folds it into its copy at idle.
                m_play.patterns[m_current].lanes[lane].type = type;
                // Pattern and type are packed into one number so they arrive together: pattern 3
                // with type 1 is 7, which idle splits into 7 / 2 = 3 and 7 % 2 = 1.
                m_laneTypeFold[lane].store(m_current * 2 + type, std::memory_order_release);
            } else {
                // Off the audio thread the change goes to the pattern open in the editor and
                // reaches playback with the published set.
                m_owned.patterns[editorPattern()].lanes[lane].type = type;
                publishPatterns();
                buildGridList();
            }
        } else if ((index == kViewStep || index == kViewLane) && !onAudioThread()) {
            buildGridList();
        }
        break;
    }
}

int MonoStepSequencer::firstStep()
{
    return 16 * std::clamp(choiceOf(kViewStep, getParameter(kViewStep)), 0, 3);
}

int MonoStepSequencer::firstLane()
{
    return std::clamp(choiceOf(kViewLane, getParameter(kViewLane)), 0, 4);
}

// ---------------------------------------------------------------------------
// Timing and transport (audio thread)

void MonoStepSequencer::takeTempo()
{
    // Rate and bar length are taken before the tempo, and m_speedNow scales it. After a change
    // during playback the lane clocks have to be rebased, as transportChanged and beginBlock do.
    m_tempo.takeRateAndBar(m_streamInfo);
    m_tempo.takeTempo(m_streamInfo, m_speedNow);
}

bool MonoStepSequencer::prepare(vxStreamInfo* info)
{
    T8MidiPartArp::prepare(info);
    // Lane types are pattern content: re-applying the stored values would
    // overwrite what a loaded pattern holds.
    for (int i = 0; i < kParameterCount; ++i)
        if (i < kLaneType1 || i >= kLaneType1 + kLanes)
            setParameter(i, getParameter(i));
    // The loop above may have raised a speed request. The factor is read directly here, so the
    // request is dropped and the first block does no second rebase.
    m_speedRequest.drop();
    m_speedNow = m_speed.load(std::memory_order_relaxed);
    takeTempo();
    stopPlayback();
    return true;
}

void MonoStepSequencer::transportChanged(int flags, float delta)
{
    T8MidiPartArp::transportChanged(flags, delta);
    if (TempoIntake::hasTempo(m_streamInfo)) {
        // Rebase the running lanes so the new rate applies from now on.
        double clocks[kLanes];
        // The positions are read at the old rate, before takeTempo. A lane at beat 1.0 then goes
        // on from 1.0; with its old anchor, doubling the rate would make it jump to 2.0.
        for (int n = 0; n < kLanes; ++n)
            clocks[n] = clockAt(n, m_now);
        takeTempo();
        for (int n = 0; n < kLanes; ++n)
            if (m_lanes[n].running)
                setClock(n, clocks[n], m_now);
    }
    if (flags & 2)
        stopPlayback();
}

// Position of a lane in beats: the base plus the beats since the anchor sample, counted down when
// sign is -1. The clock is computed from samples, not summed up per block, so no error builds up.
double MonoStepSequencer::clockAt(int lane, std::int64_t sample) const
{
    const LaneClock& c = m_lanes[lane];
    return c.base + c.sign * static_cast<double>(sample - c.anchor) * m_tempo.beatsPerSample;
}

// Leaves sign and running alone; callers that change direction or start a lane set those
// themselves.
void MonoStepSequencer::setClock(int lane, double clock, std::int64_t sample)
{
    m_lanes[lane].base = clock;
    m_lanes[lane].anchor = sample;
}

// Takes over what the editing side has left since the last block. Taking a pattern set and
// changing speed both only raise the resync request, which is handled last, so several changes
// cost one resync.
void MonoStepSequencer::beginBlock()
{
    if (m_handOver.take(m_play) == HandOver<MonoStepPatternSet>::Take::kTaken)
        m_resyncRequest.raise();
    Curve curve;
    if (m_curveHandOver.take(curve) == HandOver<Curve>::Take::kTaken)
        m_curve = curve;
    if (m_allNotesOffRequest.take()) {
        const unsigned char allNotesOff[4] = {0xB0, 123, 0, 0};
        sendToTargets(allNotesOff);
    }
    // A stop mark that comes while pattern keys are held waits: m_stopOnRelease lets the last
    // release stop playback even with latch on.
    if (m_zzRequest.take()) {
        if (m_held.length > 0)
            m_stopOnRelease = true;
        else
            stopPlayback();
    }
    // take() stands first so the request is used up even if the other conditions fail; otherwise
    // it would linger and stop playback later.
    if (m_stopIfIdleRequest.take() && m_playing && m_held.length == 0 && !m_latch.load(std::memory_order_relaxed))
        stopPlayback();
    if (m_speedRequest.take()) {
        double clocks[kLanes];
        for (int n = 0; n < kLanes; ++n)
            clocks[n] = clockAt(n, m_now);
        // As with a tempo change, the positions are saved before the factor changes and set again
        // afterwards, so the lanes change pace without jumping.
        m_speedNow = m_speed.load(std::memory_order_relaxed);
        if (TempoIntake::hasTempo(m_streamInfo))
            takeTempo();
        for (int n = 0; n < kLanes; ++n)
            setClock(n, clocks[n], m_now);
        m_resyncRequest.raise();
    }
    if (m_resyncRequest.take() && m_playing)
        resyncLanes();
}

void MonoStepSequencer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    beginBlock();
    processWithEvents(buffers, frames, flags, offset);
    // Counted on only after the events have run, because their offsets are relative to the first
    // sample of this block.
    m_now += frames;
    // A release on the editor side may clear it meanwhile: that wins.
    int hold = m_holdOff.load(std::memory_order_relaxed);
    // Counts the editor's page hold down to 0 in samples: 1000 with a block of 256 leaves 744.
    if (hold > 0)
        m_holdOff.compare_exchange_strong(hold, std::max(0, hold - frames), std::memory_order_relaxed);
    // Copies for the editing side, which must not read the lane clocks or m_current while the
    // audio thread changes them.
    m_playingShown.store(m_playing, std::memory_order_relaxed);
    m_shownPattern.store(m_current, std::memory_order_relaxed);
    for (int n = 0; n < kLanes; ++n)
        m_shownStep[n].store(m_lanes[n].step, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Keys

bool MonoStepSequencer::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int type = event[0] & 0xF0;
    const bool note = type == 0x90 || type == 0x80 || type == kEventStep;
    // Notes are kept from the targets only while the module is active, since they then choose key
    // and pattern. Everything else passes through unchanged.
    if (!m_active.load(std::memory_order_relaxed) || !note)
        return T8MidiPart::handleEvent(event, bus, live);
    handleKey(type, event[1] & 0x7F, event[2]);
    return true;
}

// High keys set the pitch class that steps are transposed by, and the twelve pattern keys start or
// switch patterns. A note-on with velocity 0 counts as a release. Notes in neither range do
// nothing.
void MonoStepSequencer::handleKey(int type, int note, int velocity)
{
    const bool on = type != 0x80 && velocity > 0;
    if (on && note >= kKeyThreshold) {
        m_key = note % 12;
        return;
    }
    if (note < kPatternKeyBase || note >= kPatternKeyBase + kPatterns)
        return;
    if (on) {
        m_held.addNote(note);
        const int previous = m_current;
        m_current = note - kPatternKeyBase;
        // From standstill all lanes start at beat 0, running forwards; resyncLanes then turns off
        // those without active steps. While playing, the clocks are kept, so a new pattern goes on
        // from the current position.
        if (!m_playing) {
            for (int n = 0; n < kLanes; ++n) {
                setClock(n, 0.0, m_now);
                m_lanes[n].sign = 1;
                m_lanes[n].running = true;
            }
        }
        // Pressing the key of the pattern already playing does not restart it.
        if (!m_playing || previous != m_current) {
            m_playing = true;
            resyncLanes();
        }
        return;
    }
    // removeNote comes first in the condition because the key has to leave the list whether or not
    // playback stops. Only the last key released can stop it, and with latch on only after a stop
    // mark.
    if (m_held.removeNote(note) == 0 && m_playing
        && (!m_latch.load(std::memory_order_relaxed) || m_stopOnRelease))
        stopPlayback();
}

void MonoStepSequencer::stopPlayback()
{
    m_playing = false;
    // The mark belongs to the playback it stops.
    m_stopOnRelease = false;
    for (LaneClock& lane : m_lanes)
        lane.running = false;
    // Clearing the queue also drops waiting note-offs, so the all-notes-off controller has to
    // follow or sounding notes would hang.
    postCommand(PartEventQueue::kClear, 0);
    const unsigned char allNotesOff[4] = {0xB0, 123, 0, 0};
    sendToTargets(allNotesOff);
}

// ---------------------------------------------------------------------------
// Lanes

void MonoStepSequencer::resyncLanes()
{
    if (!m_playing)
        return;
    // Events queued for the old pattern or rate go, but note-offs stay so notes already sounding
    // still end. Each running lane then gets exactly one new event.
    postCommand(PartEventQueue::kCancelAllButNoteOffs, 0);
    const MonoStepPattern& pattern = m_play.patterns[m_current];
    for (int n = 0; n < kLanes; ++n) {
        LaneClock& c = m_lanes[n];
        const MonoStepLane& lane = pattern.lanes[n];
        if (!lane.active) {
            c.running = false;
            continue;
        }
        if (!c.running) {
            // A lane that joins takes its position from the first other lane that is active and
            // running, so it falls in step. With none to follow, playback stops.
            int other = -1;
            for (int k = 0; k < kLanes && other < 0; ++k)
                if (k != n && pattern.lanes[k].active && m_lanes[k].running)
                    other = k;
            if (other < 0) {
                stopPlayback();
                return;
            }
            setClock(n, clockAt(other, m_now), m_now);
            c.running = true;
        } else {
            // Moves the anchor to the current sample without changing the position, so the due
            // times below count from now.
            setClock(n, clockAt(n, m_now), m_now);
        }
        const double s = kStepBeats[lane.rate];
        const double loop = (lane.end - lane.start) * s;
        auto stepOf = [&] {
            const double clock = c.base;
            // Forwards the position is rounded up to the next step, backwards down. With s = 0.25,
            // clock 0.6 gives trunc(3.39) = 3 forwards and trunc(2.4) = 2 backwards. Using 0.99
            // instead of 1 keeps a clock exactly on step 2 at 2.
            return static_cast<int>(c.sign < 0 ? std::trunc(clock / s) : std::trunc((clock + 0.99 * s) / s));
        };
        c.step = stepOf();
        // Past the end the base moves back by one loop: with steps 0 to 16 at 0.25, clock 4.1
        // gives step 17, and after taking off 4 beats step 1.
        if (c.step >= lane.end) {
            c.base -= loop;
            c.step = stepOf();
        }
        // Likewise upwards: a loop from 4 to 8 started at beat 0 moves on by one beat and begins
        // at step 4.
        if (c.step < lane.start) {
            c.base += loop;
            c.step = stepOf();
        }
        // A negative step would be used as an index into the lane's steps, so playback stops
        // instead.
        if (c.step < 0) {
            stopPlayback();
            return;
        }
        scheduleLaneStep(n);
    }
}

double MonoStepSequencer::grooveOffsets(double t) const
{
    const double bar = m_tempo.barBeats;
    {
        // Position in the bar in quarter beats: t = 0.6 gives x = 2.4, a blend of 60% of point 2
        // and 40% of point 3. Point 15 blends into point 0. The result is added to t before the
        // own groove is worked out.
        const double x = std::fmod(std::fmod(t, bar) * 4.0, 16.0);
        const int i = std::clamp(static_cast<int>(x), 0, 15);
        const double f = x - i;
        t += ((1.0 - f) * m_curve.values[i] + f * m_curve.values[(i + 1) % 16])
             * m_masterDepth.load(std::memory_order_relaxed);
    }
    const int mode = m_grooveMode.load(std::memory_order_relaxed);
    double own = 0.0;
    if (mode >= 0 && mode < 4) {
        own = triangleRamp(t, kGrooveUnits[mode]);
    } else if (mode == 4 || mode == 5) {
        // Used only for "Laid Back" and "Ahead". The largest table value, 0.4, times 0.2 gives at
        // most 0.08 beats at full depth.
        const float* table = mode == 4 ? kLaidBack : kAhead;
        const double x = std::fmod(std::fmod(t, bar) * 4.0, 16.0);
        const int i = std::clamp(static_cast<int>(x), 0, 15);
        const double f = x - i;
        own = 0.2 * ((1.0 - f) * table[i] + f * table[i + 1]);
    }
    return t + own * m_grooveDepth.load(std::memory_order_relaxed);
}

// This is the lane's parameter switch, separate from lane.active: a lane switched off here stays
// silent but its clock runs on, so it is still in place when switched on again.
bool MonoStepSequencer::laneSwitchedOn(int lane) const
{
    return m_laneOn[lane].load(std::memory_order_relaxed);
}

// Queues the one event that stands for the lane's current step. The chain lives on this:
// handleDueEvent advances the lane when the event comes up, and that calls back here.
void MonoStepSequencer::scheduleLaneStep(int n)
{
    const MonoStepLane& lane = m_play.patterns[m_current].lanes[n];
    const LaneClock& c = m_lanes[n];
    if (!m_playing || !lane.active || !c.running)
        return;
    const double s = kStepBeats[lane.rate];
    double t = grooveOffsets(c.step * s);
    // A full 15-bit draw of 32767 times the scale is about 0.7, so full humanize delays a step by
    // up to 0.7 of its length. Steps are only made later, never earlier.
    t += platform::random15() * s * m_humanize.load(std::memory_order_relaxed) * kHumanizeScale;
    const double spb = m_tempo.samplesPerBeat;
    // A lane running backwards counts down to its step, so the two times change places: from base
    // 4.0 down to 3.75 is again a distance of 0.25 beats.
    const std::int32_t fromAnchor =
        c.sign > 0 ? sequencerDueTime(t, 0.0, c.base, spb) : sequencerDueTime(c.base, 0.0, t, spb);
    // Turns the distance from the anchor into one from the start of this block. A step that should
    // have come already is due at once, at 0.
    const std::int64_t due64 = c.anchor - m_now + fromAnchor;
    const std::int32_t due = static_cast<std::int32_t>(std::clamp<std::int64_t>(due64, 0, 0x7fffffff));
    const MonoStepStep& step = lane.steps[c.step];
    PartEvent e{};
    if ((step.flags & 1) && laneSwitchedOn(n) && lane.type == 0) {
        e.bytes[0] = kEventStep;
        e.writeInt(36, n);
        e.bytes[40] = static_cast<std::uint8_t>(c.step);
    } else if ((step.flags & 1) && laneSwitchedOn(n) && lane.type == 1) {
        e.bytes[0] = kEventPlayer;
        e.writeInt(8, n);
        e.writeInt(12, step.semitones);
        e.writeFloat(16, step.value);
    } else {
        // A step that is off, or in a lane switched off, still gets an event. Its MIDI bytes stay
        // 0, so nothing is sent, but it moves the lane on.
        e.bytes[0] = kEventTimedMidi;
        e.writeInt(12, n);
    }
    e.setDueTime(due);
    postEvent(e);
}

// Moves the lane on by one step and queues it. A ping-pong lane plays its end steps twice: 0 1 2 3
// 3 2 1 0 0 1.
void MonoStepSequencer::advanceLane(int n, std::int64_t sample)
{
    const MonoStepLane& lane = m_play.patterns[m_current].lanes[n];
    LaneClock& c = m_lanes[n];
    const double s = kStepBeats[lane.rate];
    if (c.sign > 0) {
        if (c.step + 1 >= lane.end) {
            if (lane.pingPong) {
                // Lifts the clock by one step and turns it round with c.step unchanged. For an end
                // of 4 at 0.25, step 3 sounds at 0.75; the clock then counts down from 1.0 and
                // meets 0.75 again one step later.
                setClock(n, clockAt(n, sample) + s, sample);
                c.sign = -1;
            } else {
                // Only the base moves and the anchor stays, so repeated loops do not drift: with a
                // loop of 4 beats, the moment that was beat 4 is now beat 0.
                c.base -= (lane.end - lane.start) * s;
                c.step = lane.start;
            }
        } else {
            ++c.step;
        }
    } else {
        if (c.step - 1 < lane.start) {
            // The mirror of the upper turn: the clock drops one step below the start and rises to
            // it again.
            setClock(n, clockAt(n, sample) - s, sample);
            c.sign = 1;
            c.step = lane.start;
        } else {
            --c.step;
        }
    }
    scheduleLaneStep(n);
}

void MonoStepSequencer::handleDueEvent(int offset)
{
    // Copied, not referenced, because the entry leaves the queue before it is used and playStep
    // queues new ones.
    const PartEvent e = m_queue.head();
    m_queue.popHead();
    int lane = -1;
    switch (e.kind()) {
    case kEventStep: {
        lane = e.readInt(36);
        if (lane >= 0 && lane < kLanes) {
            // For note lanes the second selection is an octave. Selections loaded through setData
            // are stored as they come, so the value is limited here.
            const int octave = std::clamp<std::int32_t>(m_selB[lane].load(std::memory_order_relaxed), 0, kOctaves - 1);
            playStep(m_play.patterns[m_current].lanes[lane].steps[e.bytes[40] % kSteps], 12 * octave, offset);
        }
        break;
    }
    case kEventTimedMidi:
        lane = e.readInt(12);
        // Carries either a note-off from playStep, whose tag of -1 advances no lane, or the empty
        // marker of a silent step, which sends nothing but names its lane.
        if (e.bytes[1] != 0 && e.bytes[2] != 0) {
            const unsigned char midi[4] = {e.bytes[1], e.bytes[2], e.bytes[3], 0};
            sendToTargets(midi);
        }
        break;
    case kEventPlayer:
        lane = e.readInt(8);
        break;
    default:
        break;
    }
    // Checked again here because the pattern may have changed since the event was queued; a lane
    // no longer active ends its chain.
    if (m_playing && lane >= 0 && lane < kLanes && m_play.patterns[m_current].lanes[lane].active
        && m_lanes[lane].running)
        advanceLane(lane, m_now + offset);
}

void MonoStepSequencer::playStep(const MonoStepStep& step, int octave, int offset)
{
    const std::int32_t length = static_cast<std::int32_t>(kGateBeats[step.gate] * m_tempo.samplesPerBeat);
    const int root = m_scaleRoot.load(std::memory_order_relaxed);
    const int* shifts = kScaleShift[std::clamp(m_scaleType.load(std::memory_order_relaxed), 0, 4)];
    auto correct = [&](int n) {
        n &= 0xFF;
        // The key note and its octaves are left as they are; other notes are shifted onto the
        // scale. 147 makes A distance 0: with root A and major, A# (70) gives 217 % 12 = 1 and
        // moves up to 71.
        if ((n - m_key + 144) % 12 != 0)
            n = (n + shifts[(n - root + 147) % 12]) & 0xFF;
        return n;
    };
    int notes[6];
    int count = 0;
    if (step.chord == 0) {
        notes[count++] = correct(step.semitones + 24 + m_key + octave);
    } else {
        // With the 12 taken off, the lowest chord note, 36, lands on 24, the same as a single
        // note. At key 0 and octave 0 both start from 24.
        for (int e : kChordNotes[step.chord])
            notes[count++] = correct(step.semitones + m_key + e + octave - 12);
    }
    for (int i = 0; i < count; ++i) {
        // The 8-bit arithmetic can leave the MIDI range: such a note is not played.
        if (notes[i] > 127)
            continue;
        // The note is ended before it starts again, and its waiting note-off is cancelled, as the
        // old one would cut the new note short.
        const unsigned char off[4] = {0x80, static_cast<unsigned char>(notes[i]), 0, 0};
        sendToTargets(off);
        PartEvent on{};
        on.bytes[0] = kEventStep;
        on.bytes[1] = static_cast<std::uint8_t>(notes[i]);
        on.bytes[2] = static_cast<std::uint8_t>(step.velocity);
        on.bytes[3] = 1;
        sendToTargets(on.bytes);
        postCommand(PartEventQueue::kCancelNoteOffsOfKey, notes[i]);
        if (step.chord == 0)
            postNoteOff(notes[i], offset + length, -1);
    }
    // Chord note-offs are queued once the whole chord has started. Scale correction can put two
    // chord notes on one pitch, and the cancel for the second would otherwise remove the note-off
    // of the first.
    if (step.chord != 0)
        for (int i = 0; i < count; ++i)
            if (notes[i] <= 127)
                postNoteOff(notes[i], offset + length, -1);
}

// Calls the base class directly: the own handleEvent would take these notes for key presses and
// change pattern or key.
void MonoStepSequencer::sendToTargets(const unsigned char* bytes)
{
    T8MidiPart::handleEvent(bytes, 0, true);
}

// The tag sits where a silent step keeps its lane number, so it has to be -1 unless the event
// should also advance a lane.
void MonoStepSequencer::postNoteOff(int note, int due, std::int32_t tag)
{
    PartEvent e{};
    e.bytes[0] = kEventTimedMidi;
    e.bytes[1] = 0x80;
    e.bytes[2] = static_cast<std::uint8_t>(note);
    e.writeInt(12, tag);
    e.setDueTime(due);
    postEvent(e);
}

// Commands travel as events of their own kind; command and argument are cut to one byte each,
// which is enough for a MIDI key.
void MonoStepSequencer::postCommand(int command, int argument)
{
    PartEvent e{};
    e.bytes[0] = kEventQueueCommand;
    e.bytes[1] = static_cast<std::uint8_t>(command);
    e.bytes[2] = static_cast<std::uint8_t>(argument);
    postEvent(e);
}

// ---------------------------------------------------------------------------
// Stored data (editing side)

void MonoStepSequencer::publishPatterns()
{
    // Hands over the whole set, not just the change. Taking it raises the resync request in
    // beginBlock.
    m_handOver.publish(m_owned);
}

// Unpacks a stored pattern, limits every lane, and stores it both as the working copy and as the
// one the restore commands go back to. Data longer than a pattern is cut off.
void MonoStepSequencer::loadPattern(int index, const void* data, int length)
{
    MonoStepPattern p;
    for (MonoStepLane& lane : p.lanes)
        lane = defaultLane(0);
    const int bytes = std::min(length, kPatternBytes);
    // Only whole lanes are taken; the rest keep the default lane.
    const int lanes = bytes / static_cast<int>(sizeof(MonoStepLane));
    std::memcpy(p.lanes, data, static_cast<size_t>(lanes) * sizeof(MonoStepLane));
    for (MonoStepLane& lane : p.lanes)
        sanitiseLane(lane);
    m_owned.patterns[index] = p;
    m_saved.patterns[index] = p;
    publishPatterns();
    buildGridList();
}

// Text of 62 bytes or more is refused and the old name stays. strnlen stops at the given length,
// so the text need not be terminated.
void MonoStepSequencer::setName(int index, const char* text, int length)
{
    if (length >= 62)
        return;
    const size_t n = strnlen(text, static_cast<size_t>(length));
    if (n >= 62)
        return;
    std::memcpy(m_names[index], text, n);
    m_names[index][n] = 0;
}

// Builds a checked copy before replacing the old table. Both counts are limited because the menus
// and selections loop over them, and names are copied one byte short to leave room for the
// terminator.
void MonoStepSequencer::installTargets(const MonoStepTargetTable* table)
{
    auto copy = std::make_unique<MonoStepTargetTable>();
    copy->count = std::clamp<std::int32_t>(table->count, 0, MonoStepTargetTable::kMaxTargets);
    for (int t = 0; t < copy->count; ++t) {
        std::memcpy(copy->names[t], table->names[t], MonoStepTargetTable::kNameBytes - 1);
        copy->parameterCounts[t] =
            std::clamp<std::int32_t>(table->parameterCounts[t], 0, MonoStepTargetTable::kMaxParameters);
        for (int j = 0; j < copy->parameterCounts[t]; ++j)
            std::memcpy(copy->parameterNames[t][j], table->parameterNames[t][j], MonoStepTargetTable::kNameBytes - 1);
    }
    m_targets = std::move(copy);
}

// The first selection picks a target; the second picks an octave for note lanes or one of that
// target's parameters for automation lanes. A target with three parameters allows 0 to 2, and an
// empty list gives 0. Sounding notes are ended in the next block.
void MonoStepSequencer::selectForLane(int lane, bool isA, std::int32_t value)
{
    m_allNotesOffRequest.raise();
    const int targetCount = m_targets->count;
    if (isA) {
        m_selA[lane].store(std::clamp(value, 0, std::max(0, targetCount - 1)), std::memory_order_relaxed);
        return;
    }
    int limit = kOctaves;
    if (m_owned.patterns[editorPattern()].lanes[lane].type != 0) {
        const int a = m_selA[lane].load(std::memory_order_relaxed);
        limit = a >= 0 && a < targetCount ? m_targets->parameterCounts[a] : 0;
    }
    m_selB[lane].store(std::clamp(value, 0, std::max(0, limit - 1)), std::memory_order_relaxed);
}

// Both menus are rebuilt together because the entries of the second depend on the target chosen in
// the first. The tail of each holds the current selection.
void MonoStepSequencer::rebuildLaneMenus(int lane)
{
    MonoStepMenu& a = m_menuA[lane];
    MonoStepMenu& b = m_menuB[lane];
    a = MonoStepMenu{};
    b = MonoStepMenu{};
    for (int t = 0; t < m_targets->count; ++t)
        copyName(a.entries[t], m_targets->names[t]);
    a.tail = m_selA[lane].load(std::memory_order_relaxed);
    if (m_owned.patterns[editorPattern()].lanes[lane].type == 0) {
        for (int o = 0; o < kOctaves; ++o)
            std::snprintf(b.entries[o], 32, "C%d", o);
    } else {
        const int target = a.tail;
        if (target >= 0 && target < m_targets->count)
            for (int j = 0; j < m_targets->parameterCounts[target]; ++j)
                copyName(b.entries[j], m_targets->parameterNames[target][j]);
    }
    b.tail = m_selB[lane].load(std::memory_order_relaxed);
}

// Takes stored state and editor messages by id. The stop mark and the reset and MIDI file ids are
// handled before the general data test because they need no data; the ids after it can rely on a
// pointer and a length of at least 0.
bool MonoStepSequencer::setData(int id, const void* data, int length)
{
    if (id == kIdTargets)
        return T8MidiPartArp::setData(id, data, length);
    if (id == kIdStopMark) {
        m_zzRequest.raise();
        return true;
    }
    if (id == kDataReset || id == kDataMidiFileA || id == kDataMidiFileB) {
        if (id != kDataReset)
            buildGridList();
        return true;
    }
    if (id == kDataTargetTable) {
        if (!data)
            return false;
        installTargets(static_cast<const MonoStepTargetTable*>(data));
        return true;
    }
    if (!data || length < 0)
        return false;
    if (id >= kPattern1 && id < kPattern1 + kPatterns) {
        loadPattern(id - kPattern1, data, length);
        return true;
    }
    if (id >= kPatternName1 && id < kPatternName1 + kPatterns) {
        setName(id - kPatternName1, static_cast<const char*>(data), length);
        return true;
    }
    if (id == kDataSelections) {
        std::int32_t pairs[16] = {};
        std::memcpy(pairs, data, static_cast<size_t>(std::min(length, 64)));
        // Eight bytes per lane, first and second selection in turn. Only complete pairs count: 20
        // bytes set two lanes.
        for (int n = 0; n < length / 8 && n < kLanes; ++n) {
            m_selA[n].store(pairs[2 * n], std::memory_order_relaxed);
            m_selB[n].store(pairs[2 * n + 1], std::memory_order_relaxed);
        }
        return true;
    }
    if (id == kDataMasterCurve) {
        if (length < 64)
            return false;
        Curve curve;
        std::memcpy(curve.values, data, sizeof curve.values);
        // One bad point would spread through grooveOffsets into the due times, so it becomes 0.
        for (float& v : curve.values)
            if (!std::isfinite(v))
                v = 0.0f;
        m_curveHandOver.publish(curve);
        return true;
    }
    if (id == kDataEdit || id == kIdEdit) {
        if (length < 12)
            return false;
        std::int32_t e[3];
        std::memcpy(e, data, sizeof e);
        handleEdit(e[0], e[1], e[2]);
        return true;
    }
    if (id >= kIdSlA1 && id <= kIdSlA4 && length >= 4) {
        std::int32_t v;
        std::memcpy(&v, data, sizeof v);
        // The four ids differ only in their last character, so the difference is the lane, 0 to 3.
        selectForLane(id - kIdSlA1, true, v);
        return true;
    }
    if (id >= kIdSlB1 && id <= kIdSlB4 && length >= 4) {
        std::int32_t v;
        std::memcpy(&v, data, sizeof v);
        selectForLane(id - kIdSlB1, false, v);
        return true;
    }
    return false;
}

// Returns pointers into members, so a caller has to use the data before a later call or edit
// rewrites it. A null length is allowed.
const void* MonoStepSequencer::getData(int id, int* length)
{
    int dummy = 0;
    int& len = length ? *length : dummy;
    if (id >= kPattern1 && id < kPattern1 + kPatterns) {
        // A copy is handed out, so later edits to m_owned do not show through the returned
        // pointer.
        m_transfer = m_owned.patterns[id - kPattern1];
        len = kPatternBytes;
        return &m_transfer;
    }
    if (id >= kPatternName1 && id < kPatternName1 + kPatterns) {
        len = static_cast<int>(std::strlen(m_names[id - kPatternName1])) + 1;
        return m_names[id - kPatternName1];
    }
    switch (id) {
    case kDataSelections:
        for (int n = 0; n < kLanes; ++n) {
            m_selectionsOut[2 * n] = m_selA[n].load(std::memory_order_relaxed);
            m_selectionsOut[2 * n + 1] = m_selB[n].load(std::memory_order_relaxed);
        }
        len = 64;
        return m_selectionsOut;
    case kDataReset:
        len = 1;
        return &m_one;
    case kIdCadi:
        len = 20;
        return m_cadi;
    case kIdGrid:
        // Switching the editor to another pattern does not by itself rebuild the list, so it is
        // checked when the list is asked for.
        if (m_gridPattern != editorPattern())
            buildGridList();
        len = static_cast<int>(sizeof m_grid);
        return m_grid;
    case kIdPlayheads:
        buildPlayheadList();
        len = static_cast<int>(sizeof m_playheads);
        return m_playheads;
    case kIdMenu:
        len = m_popupOpen ? static_cast<int>(sizeof m_popup) : 0;
        return m_popupOpen ? &m_popup : nullptr;
    case kIdRedraw:
        // This counter goes up with each rebuilt grid, so a changed value means the grid has to be
        // drawn again.
        len = static_cast<int>(sizeof m_redraw);
        return &m_redraw;
    default:
        break;
    }
    if (id >= kIdSlA1 && id <= kIdSlA4) {
        rebuildLaneMenus(id - kIdSlA1);
        len = static_cast<int>(sizeof(MonoStepMenu));
        return &m_menuA[id - kIdSlA1];
    }
    if (id >= kIdSlB1 && id <= kIdSlB4) {
        rebuildLaneMenus(id - kIdSlB1);
        len = static_cast<int>(sizeof(MonoStepMenu));
        return &m_menuB[id - kIdSlB1];
    }
    len = 0;
    return nullptr;
}

void MonoStepSequencer::idle()
{
    for (int n = 0; n < kLanes; ++n) {
        // The exchange reads and clears in one step, so a fold is applied once. Nothing is
        // published, because the audio thread has already changed its own copy.
        const std::int32_t fold = m_laneTypeFold[n].exchange(-1, std::memory_order_acq_rel);
        if (fold >= 0) {
            m_owned.patterns[(fold / 2) % kPatterns].lanes[n].type = fold % 2;
            buildGridList();
        }
    }
    T8MidiPartArp::idle();
}

// ---------------------------------------------------------------------------
// Editor model (editing side)

MonoStepLane& MonoStepSequencer::editLane(int row)
{
    // The row counts from the first visible lane: row 3 with the view at 4 is lane 7.
    return m_owned.patterns[editorPattern()].lanes[firstLane() + row];
}

void MonoStepSequencer::toggleStep(int laneIndex, int step)
{
    MonoStepLane& lane = m_owned.patterns[editorPattern()].lanes[laneIndex];
    lane.steps[step].flags ^= 1;
    recomputeActive(lane);
}

bool MonoStepSequencer::handleEdit(int kind, int x, int y)
{
    const int f = firstStep();
    // Negative y is tested first because the division rounds towards zero and would put -10 into
    // row 0.
    const int row = y >= 0 ? y / kRowHeight : -1;
    const bool rowValid = row >= 0 && row < 4;
    // The steps after an edit: publish the set, resync the lanes, redraw the grid. Copying needs
    // none of them.
    auto changed = [&] {
        publishPatterns();
        requestResync();
        buildGridList();
    };
    switch (kind) {
    case kEditRelease:
        m_holdOff.store(0, std::memory_order_relaxed);
        // A cell is toggled on release, not on press. Clearing m_pressed keeps a second release
        // from toggling it back.
        if (m_pressed && m_pressItem >= 0 && m_pressRow >= 0) {
            toggleStep(firstLane() + m_pressRow, m_pressItem);
            m_pressed = false;
            changed();
        }
        return true;
    case kEditHandleDrag: {
        if (m_holdOff.load(std::memory_order_relaxed) != 0 || m_pressRow < 0
            || (m_pressItem != -1 && m_pressItem != -2))
            return true;
        MonoStepLane& lane = editLane(m_pressRow);
        // Half a column is added so the handle snaps to the nearest column edge: x = 40 gives 53 /
        // 26 = 2.
        const int at = f + (x + 13) / kColumnWidth;
        int page = f / 16;
        // -1 is the start handle, -2 the end handle. Each is limited by the other, so at least one
        // step remains in the loop.
        if (m_pressItem == -1) {
            lane.start = std::clamp(at, 0, lane.end - 1);
            if (lane.start < f || lane.start >= f + 16)
                page = lane.start / 16;
        } else {
            lane.end = std::min(std::max(at, lane.start + 1), kSteps);
            if (lane.end - 1 < f || lane.end - 1 >= f + 16)
                page = (lane.end - 1) / 16;
        }
        if (page != f / 16) {
            // Half a second in samples, 22050 at 44100, which process counts down. Further
            // dragging is ignored meanwhile, so the view does not race through the pages.
            const float sampleRate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0f;
            m_holdOff.store(static_cast<int>(sampleRate * 0.5f), std::memory_order_relaxed);
            // Four pages over 0..1: page 2 is stored as 0.667.
            setParameter(kViewStep, page / 3.0f);
        }
        changed();
        return true;
    }
    case kEditValueDrag: {
        if (!m_pressed || m_pressItem < 0 || m_pressRow < 0)
            return true;
        MonoStepLane& lane = editLane(m_pressRow);
        MonoStepStep& step = lane.steps[m_pressItem];
        if (!lane.active || !(step.flags & 1))
            return true;
        if (lane.type == 0) {
            if (m_pressY - kRowHeight * m_pressRow >= 38)
                return true;
            // Counted from the value at the press, so repeated drag messages do not add up. Two
            // pixels make one unit: from 100, 20 pixels upwards give 110.
            step.velocity = std::clamp(m_pressVelocity - (y - m_pressY) / 2, 1, 127);
        } else {
            // Fifty pixels cover 1.0, upwards being positive.
            step.value = std::clamp(m_pressValue - (y - m_pressY) * 0.02f, -1.0f, 1.0f);
        }
        changed();
        return true;
    }
    case kEditPress:
        pressAt(x, y);
        return true;
    case kEditClearLane:
    case kEditCopyLane:
    case kEditPasteLane:
    case kEditRestoreLane: {
        if (!rowValid)
            return true;
        MonoStepLane& lane = editLane(row);
        if (kind == kEditCopyLane) {
            m_laneClipboard = lane;
            return true;
        }
        if (kind == kEditClearLane)
            std::fill(std::begin(lane.steps), std::end(lane.steps), MonoStepStep{});
        else if (kind == kEditPasteLane)
            lane = m_laneClipboard;
        else
            lane = m_saved.patterns[editorPattern()].lanes[firstLane() + row];
        changed();
        return true;
    }
    case kEditClearPattern:
        for (MonoStepLane& lane : m_owned.patterns[editorPattern()].lanes) {
            // Only steps and the active flag are cleared; type, rate and loop of each lane stay.
            lane.active = 0;
            std::fill(std::begin(lane.steps), std::end(lane.steps), MonoStepStep{});
        }
        changed();
        return true;
    case kEditCopyPattern:
        m_patternClipboard = m_owned.patterns[editorPattern()];
        return true;
    case kEditPastePattern:
        m_owned.patterns[editorPattern()] = m_patternClipboard;
        changed();
        return true;
    case kEditRestorePattern:
        m_owned.patterns[editorPattern()] = m_saved.patterns[editorPattern()];
        changed();
        return true;
    case kEditPopupResult:
        applyPopup(x, y);
        return true;
    default:
        return true;
    }
}

// Works out what lies under the pointer and stores it for the drag, release and popup messages
// that follow. m_pressItem is a step when 0 or more, -1 or -2 for the loop handles and -3 for
// nothing.
void MonoStepSequencer::pressAt(int x, int y)
{
    m_popupOpen = false;
    m_pressRow = y >= 0 ? y / kRowHeight : -1;
    m_pressY = y;
    m_pressed = false;
    m_pressItem = -3;
    if (x >= 455 && x <= 467) {
        // The strip at the right shows all eight lanes over the height of four rows, 26.5 pixels
        // each: y = 100 is lane 3.
        const int h = static_cast<int>(y * 0.03773585);
        if (h < 0 || h >= kLanes)
            return;
        const int v = firstLane();
        int to = v;
        // Scrolls just far enough to show the lane: from view 0, lane 6 gives 3, which shows lanes
        // 3 to 6.
        if (h < v)
            to = h;
        else if (h >= v + 4)
            to = h - 3;
        if (to != v)
            setParameter(kViewLane, to * 0.25f);
        buildGridList();
        return;
    }
    if (m_pressRow < 0 || m_pressRow > 3) {
        m_pressRow = -1;
        return;
    }
    const int yr = y - kRowHeight * m_pressRow;
    MonoStepLane& lane = editLane(m_pressRow);
    if (x >= 423 && x <= 449) {
        if (yr >= 1 && yr <= 17) {
            openPopup(3);
        } else if (yr >= 19 && yr <= 26) {
            lane.pingPong ^= 1;
            publishPatterns();
            requestResync();
            buildGridList();
        }
        return;
    }
    const int f = firstStep();
    if (yr >= 3 && yr <= 10) {
        // Pixel positions of the loop ends relative to the visible page; a handle on another page
        // falls outside the columns. With start 2 on the first page, s is 52 and x from 50 to 58
        // takes the handle.
        const int s = (lane.start - f) * kColumnWidth;
        const int e = (lane.end - f) * kColumnWidth;
        if (x >= s - 2 && x <= s + 6)
            m_pressItem = -1;
        else if (x >= e - 6 && x <= e + 1)
            m_pressItem = -2;
        return;
    }
    if (x < 0 || x / kColumnWidth > 15)
        return;
    const int step = f + x / kColumnWidth;
    if (lane.type == 1) {
        if (yr >= 11) {
            // The value at the press is kept as the starting point for a drag, and m_pressed lets
            // the release toggle the step.
            m_pressItem = step;
            m_pressValue = lane.steps[step].value;
            m_pressed = true;
        }
        return;
    }
    if (yr >= 21 && yr <= 34) {
        m_pressItem = step;
        m_pressVelocity = lane.steps[step].velocity;
        m_pressed = true;
    } else if (yr >= 11 && yr <= 17) {
        // The popup parts remember the step but leave m_pressed off, so letting go does not toggle
        // it; applyPopup uses the step later.
        m_pressItem = step;
        openPopup(0);
    } else if (yr >= 36 && yr <= 40) {
        m_pressItem = step;
        openPopup(1);
    } else if (yr >= 43 && yr <= 49) {
        m_pressItem = step;
        openPopup(2);
    }
}

// The order of the entries is what applyPopup decodes, and the tail holds the kind.
void MonoStepSequencer::openPopup(int kind)
{
    m_popup = MonoStepMenu{};
    m_popup.tail = kind;
    switch (kind) {
    case 0:
        for (int i = 0; i < 25; ++i)
            copyName(m_popup.entries[i], kGateNames[i]);
        break;
    case 1:
        for (int i = 0; i < 49; ++i) {
            // Runs from +24 down to -24, so entry 24 is 0; applyPopup undoes this with 24 -
            // choice.
            const int v = 24 - i;
            std::snprintf(m_popup.entries[i], 32, v > 0 ? "+%d" : "%d", v);
        }
        break;
    case 2:
        for (int i = 0; i < kChordCount; ++i)
            copyName(m_popup.entries[i], kChordNames[i]);
        break;
    default:
        for (int i = 0; i < 6; ++i)
            copyName(m_popup.entries[i], kRateNames[i]);
        break;
    }
    m_popupOpen = true;
}

// Applies a choice to the lane and step of the last press. The choice is checked against the size
// of its list because it becomes a table index. A rate belongs to the whole lane and so needs no
// step.
void MonoStepSequencer::applyPopup(int kind, int choice)
{
    static constexpr int kSizes[4] = {25, 49, kChordCount, 6};
    if (kind < 0 || kind > 3 || choice < 0 || choice >= kSizes[kind] || m_pressRow < 0)
        return;
    MonoStepLane& lane = editLane(m_pressRow);
    if (kind == 3) {
        lane.rate = choice;
    } else {
        if (m_pressItem < 0)
            return;
        MonoStepStep& step = lane.steps[m_pressItem];
        if (kind == 0)
            step.gate = choice;
        else if (kind == 1)
            step.semitones = 24 - choice;
        else
            step.chord = choice;
    }
    publishPatterns();
    requestResync();
    buildGridList();
}

// ---------------------------------------------------------------------------
// Sprite lists

namespace {

// Appends sprite records to a fixed array. One place is kept free so that end() has room for its
// marker, and sprites beyond the capacity are dropped.
struct SpriteWriter
{
    MonoStepSprite* out;
    int capacity;
    int count = 0;
    void add(MonoStepSpriteId id, int dx, int dy)
    {
        if (count >= capacity - 1)
            return;
        std::int32_t src[4];
        monoStepSpriteSource(id, src);
        out[count++] = {src[0], src[1], src[2], src[3], dx, dy};
    }
    // Takes only the top height pixels of the sprite, which is how the value bars get their
    // length.
    void addPart(MonoStepSpriteId id, int dx, int dy, int height)
    {
        if (count >= capacity - 1)
            return;
        std::int32_t src[4];
        monoStepSpriteSource(id, src);
        out[count++] = {src[0], src[1], src[2], src[1] + height, dx, dy};
    }
    void end() { out[count] = {-1, 0, 0, 0, 0, 0}; }
};

// Relies on the ids of a group following each other in the enum, as kSheet does too.
MonoStepSpriteId spriteAt(MonoStepSpriteId base, int offset)
{
    return static_cast<MonoStepSpriteId>(static_cast<int>(base) + offset);
}

} // namespace

void MonoStepSequencer::buildGridList()
{
    SpriteWriter w{m_grid, kGridRecords};
    // Noted so that getData can tell when the list belongs to another pattern.
    m_gridPattern = editorPattern();
    const int f = firstStep();
    const int v = firstLane();
    const MonoStepPattern& pattern = m_owned.patterns[editorPattern()];
    for (int r = 0; r < 4; ++r) {
        const int top = kRowHeight * r;
        const MonoStepLane& lane = pattern.lanes[v + r];
        if (lane.active && lane.start < f + 16 && lane.end > f) {
            // The start cap is drawn only if the loop begins on this page, and the segments are
            // cut to the page. A loop from 10 to 20 shows segments 10 to 15 on the first page and
            // no end cap.
            if (lane.start >= f)
                w.add(MonoStepSpriteId::LoopStart, kColumnWidth * (lane.start - f), top + 4);
            for (int s = std::max(lane.start, f); s < std::min(lane.end, f + 16); ++s)
                w.add(MonoStepSpriteId::LoopSegment, kColumnWidth * (s - f), top + 4);
            if (lane.end <= f + 16)
                w.add(MonoStepSpriteId::LoopEnd, kColumnWidth * (lane.end - f), top + 4);
        }
        w.add(spriteAt(MonoStepSpriteId::RateLabel, lane.rate), 422, top + 4);
        w.add(lane.pingPong ? MonoStepSpriteId::PingPong : MonoStepSpriteId::Forward, 422, top + 17);
        // 26.5 pixels per lane, the same scale pressAt uses for clicks on the strip: the view at
        // lane 2 puts the marker at 53.
        w.add(MonoStepSpriteId::OverviewMarker, 454, static_cast<int>(26.5 * v));
        for (int k = 0; k < 16; ++k) {
            const int x = 5 + kColumnWidth * k;
            const MonoStepStep& step = lane.steps[f + k];
            // The second and fourth group of four steps get the other empty cell, which makes the
            // beats easy to see.
            const bool alt = (k >= 4 && k <= 7) || k >= 12;
            const bool on = lane.active && (step.flags & 1);
            if (lane.type == 0) {
                if (!on) {
                    w.add(alt ? MonoStepSpriteId::EmptyCellAlt : MonoStepSpriteId::EmptyCell, x - 3, top + 18);
                    continue;
                }
                w.add(spriteAt(MonoStepSpriteId::Gate, step.gate), x - 4, top + 8);
                // Maps 1..127 onto the 19 sprites: 1 gives 7 / 7 - 1 = 0 and 127 gives 133 / 7 - 1
                // = 18.
                w.add(spriteAt(MonoStepSpriteId::Velocity, (step.velocity + 6) / 7 - 1), x - 3, top + 18);
                const int semis = step.semitones;
                const int magnitude = std::abs(semis);
                w.add(semis > 0 ? MonoStepSpriteId::SignPlus
                                : (semis < 0 ? MonoStepSpriteId::SignMinus : MonoStepSpriteId::SignNone),
                      x, top + 37);
                w.add(spriteAt(MonoStepSpriteId::Digit, magnitude / 10), x + 5, top + 36);
                w.add(spriteAt(MonoStepSpriteId::Digit, magnitude % 10), x + 10, top + 36);
                w.add(spriteAt(MonoStepSpriteId::Chord, step.chord), x - 2, top + 44);
            } else {
                w.add(on ? MonoStepSpriteId::AutoFilled : MonoStepSpriteId::AutoEmpty, x + 1, top + 11);
                // Up to 12 pixels from the centre line: 0.5 gives 6. The upward bar is placed
                // higher by its own height so that it grows from the centre.
                const int height = static_cast<int>(std::fabs(step.value) * 12.0f);
                if (step.value >= 0.0f)
                    w.addPart(MonoStepSpriteId::BarUp, x + 8, top + 23 - height, height);
                else
                    w.addPart(MonoStepSpriteId::BarDown, x + 8, top + 23, height);
                // Rounded, not cut, so a value a hair below 0.29 still shows as 29.
                const int percent = static_cast<int>(std::lround(step.value * 100.0f));
                const int magnitude = std::abs(percent);
                w.add(percent > 0 ? MonoStepSpriteId::SignPlus
                                  : (percent < 0 ? MonoStepSpriteId::SignMinus : MonoStepSpriteId::SignNone),
                      x - 3, top + 42);
                w.add(spriteAt(MonoStepSpriteId::Digit, magnitude / 100 % 10), x + 2, top + 42);
                w.add(spriteAt(MonoStepSpriteId::Digit, magnitude / 10 % 10), x + 7, top + 42);
                w.add(spriteAt(MonoStepSpriteId::Digit, magnitude % 10), x + 12, top + 42);
                w.add(MonoStepSpriteId::Percent, x + 17, top + 42);
            }
        }
    }
    w.end();
    ++m_redraw;
}

// Draws the positions that process stored for the visible lanes. When playback is stopped the list
// holds only the end marker.
void MonoStepSequencer::buildPlayheadList()
{
    SpriteWriter w{m_playheads, kPlayheadRecords};
    if (!m_playingShown.load(std::memory_order_relaxed)) {
        w.end();
        return;
    }
    const int f = firstStep();
    const int v = firstLane();
    const MonoStepPattern& pattern = m_owned.patterns[editorPattern()];
    bool moved = false;
    for (int r = 0; r < 4; ++r) {
        const int lane = v + r;
        if (!pattern.lanes[lane].active || !m_laneOn[lane].load(std::memory_order_relaxed))
            continue;
        // The column on the visible page; a position on another page falls outside 0..15 and is
        // not drawn, though it still counts as moved.
        const int d = m_shownStep[lane].load(std::memory_order_relaxed) - f;
        if (d != m_reportedStep[r]) {
            moved = true;
            m_reportedStep[r] = d;
        }
        if (d >= 0 && d <= 15) {
            if (pattern.lanes[lane].type == 0)
                w.add(MonoStepSpriteId::PlayheadNote, kColumnWidth * d + 6, kRowHeight * r + 11);
            else
                w.add(MonoStepSpriteId::PlayheadAuto, kColumnWidth * d + 2, kRowHeight * r + 18);
        }
    }
    w.end();
    if (!moved)
        m_playheads[0].x0 = -2;
}

} // namespace Nox::T8
