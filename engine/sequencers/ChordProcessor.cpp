/*
 * Plays phrases of chord steps on the chord that the held keys define. A key leads to makeChord
 * and playChordNow, which voices the chord and queues its notes; in arpeggio mode the first of
 * them to come due in handleDueEvent starts the phrase, and from then on a due step sounds and
 * schedules the next. Edits change m_phrases on the editing side and reach the audio thread's
 * copies through commitPhrase and adoptPhrases. Requests to play, stop, select or release wait
 * until beginBlock takes them. Editor queries read atomics that processPiece fills.
 */
#include "engine/sequencers/ChordProcessor.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/ChordSeqPatternModel.h"
#include "engine/sequencers/ChordSeqRandomize.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Nox::T8 {

namespace {

constexpr int kDebugLevel = 128;
constexpr std::int32_t kIdPlay = nox::fourcc("play");
constexpr std::int32_t kIdStop = nox::fourcc("stop");
constexpr std::int32_t kIdReset = nox::fourcc("T8zz");
constexpr std::int32_t kIdPendingReset = nox::fourcc("prer");
constexpr std::int32_t kIdScale = nox::fourcc("scal");
constexpr std::int32_t kIdTargets = nox::fourcc("T8pc");
constexpr std::int32_t kIdTransport = nox::fourcc("tran");
constexpr std::int32_t kIdStripShape = nox::fourcc("CADi");
constexpr std::int32_t kIdStrip = nox::fourcc("CADs");
constexpr std::int32_t kIdCurrentPosition = nox::fourcc("curp");
constexpr std::int32_t kIdLoopFrames = nox::fourcc("lpfr");
constexpr std::int32_t kIdPattern = nox::fourcc("patt");
constexpr std::int32_t kIdDefaultVelocity = nox::fourcc("dfvl");
constexpr int kObserverData = 5;

// Tags of the queued events.
enum Tag : std::int32_t
{
    kTagChordNote = 0,
    kTagStepOn = 1,
    kTagStepOff = 2,
    kTagStrumNote = 3,
    kTagDelayedChord = 4,
};
// Stands where other timed events carry a MIDI status. handleDueEvent checks it together with the
// tag before it plays the delayed chord.
constexpr std::uint8_t kDelayedChordByte = 10;
// Byte position of the step code in a queued strum note, behind the delay at 32 and the tag at 36.
constexpr int kStepCodeOffset = 40;

const char* const kCopyright = "Chord phrase exported by Zoka";
// rand() x this spans 0..127.
constexpr double kRandomVelocity = 0.0038758507;
// rand() x this spans 0..0.1 beat.
constexpr double kRandomTime = 3.051851e-6;
// rand() x this spans 0..0.5.
constexpr double kRandomHalf = 1.5259255e-5;
constexpr double kPassVelocity = 0.011111111; // 1/90: step velocity 90 passes the key through

// Arpeggio pointer patterns by note count (rows 1-10).
constexpr std::uint8_t kPatternsA[10][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {3, 4, 3, 4}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 2, 3}, {4, 5, 4, 5}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 5, 6}},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {2, 3, 4, 3}, {5, 6, 7, 6}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 4}, {6, 7, 8, 7}},
    {{0, 1, 2, 1}, {1, 2, 1, 2}, {3, 4, 5, 6}, {7, 8, 9, 8}},
};
// Rows again go by note count, here with two patterns of four positions. From two notes on no
// entry is 0, so these patterns leave out the lowest note.
constexpr std::uint8_t kPatternsB[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}}, {{1, 2, 1, 2}, {3, 4, 3, 4}}, {{1, 2, 3, 2}, {4, 5, 4, 5}},
    {{1, 2, 3, 2}, {4, 5, 6, 5}}, {{1, 2, 3, 2}, {4, 5, 6, 7}}, {{1, 2, 3, 4}, {5, 6, 7, 8}},
    {{2, 3, 4, 5}, {6, 7, 8, 9}},
};

// Wraps the note count into the ten rows: 1 picks row 0, 10 picks row 9 and 11 picks row 0 again.
// A count of 0 lands on row 9, so callers check the resulting position against the real count. The
// pattern is not checked: it must be below 2 for table B and below 4 for table A.
const std::uint8_t* arpPattern(bool tableB, int pattern, int n)
{
    const int row = ((n - 1) % 10 + 10) % 10;
    return tableB ? kPatternsB[row][pattern] : kPatternsA[row][pattern];
}

// This type and the ones below are built on first use, so they exist by the time parameterTable
// takes their addresses.
vxParameterTypeString& chordModeType()
{
    static vxParameterTypeString t("Detect|Create|Detect/Correct");
    return t;
}
vxParameterTypeString& scaleType()
{
    static vxParameterTypeString t("Major|Minor");
    return t;
}
vxParameterTypeString& rootType()
{
    static vxParameterTypeString t("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
    return t;
}
vxParameterTypeString& amountType()
{
    static vxParameterTypeString t("Never|Few|Some|Many");
    return t;
}
vxParameterTypeString& layoutType()
{
    static vxParameterTypeString t("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
    return t;
}
vxParameterTypeString& transposeType()
{
    static vxParameterTypeString t("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
    return t;
}
vxParameterTypeString& playModeType()
{
    static vxParameterTypeString t("Manual|Arpeggio");
    return t;
}
vxParameterTypeString& humanizeModeType()
{
    static vxParameterTypeString t("Velocity|Timing|Velo+Time");
    return t;
}
vxParameterTypeString& correctModeType()
{
    static vxParameterTypeString t("Kept|Choked|Retuned");
    return t;
}
// applyParameter adds 24 to the choice, so the names run from note 24 for C1 to note 36 for C2.
vxParameterTypeString& bassLimitType()
{
    static vxParameterTypeString t("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
    return t;
}
vxParameterTypeString& gridType()
{
    static vxParameterTypeString t("1/32|1/16T|1/16|1/8T|1/8");
    return t;
}
vxParameterTypeExp chordTimeType("%.2f", "s", 0.01f, 1.0f);

const vxParameterInfo* parameterTable()
{
    // The table keeps bare pointers into these strings. They are static and are not touched again
    // once the table is built, so the pointers stay valid.
    static std::string keys[ChordProcessor::kPhrases];
    static std::string labels[ChordProcessor::kPhrases];
    static vxParameterInfo table[ChordProcessor::kParameterCount];
    static const bool built = [] {
        // The first argument is both the place in the table and the stored index, so it has to
        // agree with the parameter enum that applyParameter switches on.
        auto set = [](int i, const char* key, float def, const char* label, vxParameterType* type, int flags) {
            table[i] = {i, key, 0, def, label, type, nullptr, flags, nullptr};
        };
        vxParameterType* onOff = &vxTypes::onOffAboveHalf;
        set(0, "Active", 1.0f, "Modul Active", onOff, 3);
        set(1, "Latch", 0.0f, "Latch", onOff, 2);
        set(2, "Speed", 0.5f, "Speed", &SequencerChoices::speed(), 2);
        set(3, "Sync", 0.0f, "Sync Mode", &SequencerChoices::sync(), 2);
        set(4, "ChordMode", 0.0f, "Chord Definition Mode", &chordModeType(), 0);
        set(5, "Scale", 1.0f, "Scale Type", &scaleType(), 2);
        set(6, "Root", 0.0f, "Root Note", &rootType(), 2);
        set(7, "Add76", 0.0f, "Add 7th or 6th", &amountType(), 2);
        set(8, "Add9", 0.0f, "Add 9th", &amountType(), 2);
        set(9, "ChordLayout", 0.0f, "Chord Layout", &layoutType(), 2);
        set(10, "Transpose", 0.21f, "Transpose", &transposeType(), 2);
        set(11, "Mode", 1.0f, "Playing Mode", &playModeType(), 2);
        set(12, "ChordTime", 0.0f, "Chord Time", &chordTimeType, 0);
        set(13, "GrooveMode", 0.0f, "Groove Mode", &SequencerGroove::modeType(), 2);
        set(14, "GrooveDepth", 1.0f, "Groove", &vxTypes::percent, 0);
        set(15, "HumanizeDepth", 0.3f, "Humanize Depth", &vxTypes::percent, 0);
        set(16, "HumanizeMode", 0.0f, "Humanize Mode", &humanizeModeType(), 2);
        set(17, "CorrectMode", 0.5f, "Keep/Choke/Retune wrong held Notes", &correctModeType(), 2);
        set(18, "BassLimit", 0.4f, "Lowest Bass Key", &bassLimitType(), 2);
        set(19, "AutoInversion", 1.0f, "Automatic Inversion", onOff, 2);
        set(20, "DUMMY1", 0.0f, " ", nullptr, 0);
        set(21, "DUMMY2", 0.0f, " ", nullptr, 0);
        for (int i = 0; i < ChordProcessor::kPhrases; ++i) {
            keys[i] = "Phrase" + std::to_string(i + 1);
            labels[i] = "Phrase " + std::to_string(i + 1);
            set(ChordProcessor::kPhrase1 + i, keys[i].c_str(), 0.0f, labels[i].c_str(), nullptr, 0);
        }
        set(34, "RandDepth", 0.5f, "D.I.C.E. Depth", &vxTypes::percent, 3);
        set(35, "RandParamReorder", 1.0f, "D.I.C.E. Phrase", onOff, 3);
        set(36, "RandParamVelo", 1.0f, "D.I.C.E. Level", onOff, 3);
        set(37, "RandParamType", 0.0f, "D.I.C.E. Chord-Type", onOff, 3);
        set(38, "Grid", 0.6f, "Edit Grid", &gridType(), 3);
        return true;
    }();
    (void)built;
    return table;
}

// Parameters without a type, such as the dummies and the phrases, give 0.
int choiceOf(int index, float value)
{
    const vxParameterType* type = parameterTable()[index].type;
    return type ? type->toIndex(value) : 0;
}

// A velocity that leaves as a note-on: 0 would read as a note-off downstream.
int noteOnVelocity(double v)
{
    return std::clamp(static_cast<int>(v), 1, 127);
}

// Step velocity w against the chord's key velocity, humanized.
int stepVelocityOf(int w, int chordVelocity, float humanize)
{
    // The product is cut to a whole number and limited to 127. A step of 60 on a chord of 100
    // gives 66, and a step of 127 on the same chord would give 141 and is held at 127.
    const int v = std::min(127, static_cast<int>(w * kPassVelocity * chordVelocity));
    const double h = humanize;
    // Humanize fades from the computed velocity to a random one. With v = 100, h = 0.5 and a
    // random value of 51 the result is 50 + 25.5, cut to 75.
    return noteOnVelocity((1.0 - h) * v + h * platform::random15() * kRandomVelocity);
}

// The delays of one strum; `root` the chord root's pitch class.
struct StrumClock
{
    // Both fields carry over from one note of a strum to the next, so each strum has to begin with
    // a fresh clock or with both reset.
    int accumulator = 0;
    bool rootSeen = false;

    int delay(int strum, int k, int note, int root, double sampleRate, double chordTime)
    {
        // Evenly spaced: the third note (k = 2) at 48000 Hz with a chord time of 0.02 s comes
        // after 2 * 48000 * 0.02 = 1920 samples.
        if (strum >= 1)
            return static_cast<int>(k * sampleRate * chordTime);
        // Uneven spacing: each note adds a random gap of up to half the chord time. The first note
        // of the root's pitch class sets the sum back to 0, so the root falls on the beat and the
        // notes after it are counted from there.
        accumulator += static_cast<int>(sampleRate * platform::random15() * kRandomHalf * chordTime);
        if (!rootSeen && ((note % 12) + 12) % 12 == root) {
            rootSeen = true;
            accumulator = 0;
        }
        return accumulator;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Phrase editing kernels

namespace chord_phrase_edit {

// It is the step code that must not be 0, not the velocity. A 0x90 event with code 0 therefore
// does not count as a step here.
bool isNoteStart(const ChordEvent& e)
{
    return e.status == 0x90 && e.code != 0;
}

// Takes the first release of the same code behind the start, so it depends on the events being in
// time order. Returns -1 for a bad index or a step without a release.
int findNoteOff(const ChordPhrase& p, int noteOn)
{
    if (noteOn < 0 || noteOn >= p.count)
        return -1;
    const int code = p.events[noteOn].code;
    for (int j = noteOn + 1; j < p.count; ++j)
        if (p.events[j].status == 0x80 && p.events[j].code == code)
            return j;
    return -1;
}

// Finds the first step inside the loop from start to end, or -1 if there is none.
int firstPlayableEvent(const ChordPhrase& p)
{
    for (int i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (e.status == 0x80 || (e.status == 0x90 && e.code == 0))
            continue;
        if (e.time < p.start)
            continue;
        // The events are in time order, so if the first step at or after the start is too late,
        // the later ones are too. With an end of 16, a step at 15.96 is refused because it lies
        // within 0.05 of the loop end.
        return e.time < p.end - 0.05f ? i : -1;
    }
    return -1;
}

// Sorts by swapping neighbours and returns where the tracked event ends up. With times 0, 2, 1 and
// index 2 tracked, the last two are swapped and 1 is returned. Events of equal time keep their
// order, so a start stays ahead of a release at the same time.
int sortByTime(ChordPhrase& p, int tracked)
{
    if (p.count < 2)
        return tracked;
    int i = 1;
    while (i < p.count) {
        if (p.events[i].time < p.events[i - 1].time) {
            std::swap(p.events[i], p.events[i - 1]);
            if (tracked == i)
                tracked = i - 1;
            else if (tracked == i - 1)
                tracked = i;
            // One step back, as the event that moved down may also be earlier than the one now
            // before it.
            i = std::max(1, i - 1);
        } else {
            ++i;
        }
    }
    return tracked;
}

namespace {
void removeSpan(ChordNoteSpan* spans, int& count, int at)
{
    for (int i = at; i + 1 < count; ++i)
        spans[i] = spans[i + 1];
    --count;
}
} // namespace

// Removes or shortens spans until no two of the same code overlap. The span at index moved wins:
// others that start with it or under it are removed, and one that reaches into it is cut short.
// Among the rest, a span that starts inside another is removed. Pass -1 for moved when no span has
// priority.
void resolveOverlaps(ChordNoteSpan* spans, int& count, int moved)
{
    int a = 0;
    while (a < count) {
        bool removedA = false;
        int h = 0;
        while (h < count) {
            if (h == a || spans[h].code != spans[a].code) {
                ++h;
                continue;
            }
            const float d = spans[a].start;
            const float e = spans[a].length;
            const float x = spans[h].start;
            // A span from 1 to 3 that meets the moved span at 2 gets the length 2 - 1 - 0.0001 =
            // 0.9999, which ends it just before the moved one starts.
            if (h == moved) {
                if (std::fabs(d - x) < 0.0001f) {
                    removeSpan(spans, count, a);
                    if (moved > a)
                        --moved;
                    removedA = true;
                    break;
                }
                if (d <= x && x < d + e)
                    spans[a].length = x - d - 0.0001f;
                ++h;
            } else if (std::fabs(d - x) < 0.0001f || (d <= x && x < d + e)) {
                // Removal closes the gap, so h already points at the next span and is not
                // advanced. moved and a are indexes into the same array and have to follow the
                // shift.
                removeSpan(spans, count, h);
                if (moved > h)
                    --moved;
                else if (moved == h)
                    moved = -1;
                if (h < a)
                    --a;
            } else {
                ++h;
            }
        }
        if (!removedA)
            ++a;
    }
}

// Turns start and release events into spans with a length. A step without a release is left out,
// so an edit that collects the spans and writes them back drops it.
int collectSpans(const ChordPhrase& p, ChordNoteSpan* out, int capacity)
{
    int n = 0;
    for (int i = 0; i < p.count && n < capacity; ++i) {
        if (!isNoteStart(p.events[i]))
            continue;
        const int j = findNoteOff(p, i);
        if (j < 0)
            continue;
        const ChordEvent& on = p.events[i];
        out[n++] = {on.time, p.events[j].time - on.time, on.code, on.velocity, on.strum, 0, on.flags};
    }
    return n;
}

// Rebuilds the events as start and release pairs, one span after another. The result is not in
// time order, so callers follow with sortByTime. With clampEnd, a span from 15.5 to 16.5 ends at
// 15.9999, inside the four bars.
void writeSpans(ChordPhrase& p, const ChordNoteSpan* spans, int count, bool clampEnd)
{
    count = std::clamp(count, 0, kMaxSpans);
    for (int s = 0; s < count; ++s) {
        const ChordNoteSpan& n = spans[s];
        float end = n.start + n.length;
        if (clampEnd && end > 16.0f)
            end = 15.9999f;
        p.events[2 * s] = {0x90, n.code, n.velocity, n.strum, n.start, n.flags};
        p.events[2 * s + 1] = {0x80, n.code, 0, 0, end, 0};
    }
    p.count = 2 * count;
}

// Adds a step of at most 0.249 beat and returns its number among the 0x90 events. Returns -1 when
// there is no room for two more events, when the time is not finite or when a step of the same
// code already covers that time.
int insertNote(ChordPhrase& p, float t, int code, int velocity)
{
    if (p.count > ChordPhrase::kCapacity - 2 || !std::isfinite(t))
        return -1;
    code &= 0x7F;
    for (int i = 0; i < p.count; ++i) {
        if (!isNoteStart(p.events[i]) || p.events[i].code != code)
            continue;
        const int j = findNoteOff(p, i);
        // A little room is left around the existing step. One that runs from 1.0 to 1.249 refuses
        // a new step at 0.96 or 1.23 but lets one in at 1.24.
        if (j >= 1 && t > p.events[i].time - 0.05f && t < p.events[j].time - 0.01f)
            return -1;
    }
    float next = 10000.0f;
    for (int i = 0; i < p.count; ++i)
        if (isNoteStart(p.events[i]) && p.events[i].code == code && p.events[i].time > t) {
            next = p.events[i].time;
            break;
        }
    // The new step ends just before the next one of its code. At t = 1.0 with a neighbour at 1.2
    // it ends at 1.199, and with none close by at 1.249.
    const float end = next <= t + 0.249f ? next - 0.001f : t + 0.249f;
    const auto v = static_cast<std::uint8_t>(std::clamp(velocity, 0, 127));
    // A new note starts unmuted, whatever the slot held before.
    p.events[p.count] = {0x90, static_cast<std::uint8_t>(code), v, 0, t, 0};
    p.events[p.count + 1] = {0x80, static_cast<std::uint8_t>(code), 0, 0, end, 0};
    p.count += 2;
    const int k = sortByTime(p, p.count - 2);
    if (k >= p.count)
        return -1;
    // The count takes in 0x90 events of any code, as deleteNote does, so the returned number can
    // be handed to deleteNote.
    int ordinal = 0;
    for (int i = 0; i < k; ++i)
        if (p.events[i].status == 0x90)
            ++ordinal;
    return ordinal;
}

// Removes the n-th 0x90 event and the release that belongs to it. Returns true when both were
// found and removed.
bool deleteNote(ChordPhrase& p, int n)
{
    int i = -1;
    for (int k = 0, seen = 0; k < p.count; ++k)
        if (p.events[k].status == 0x90 && seen++ == n) {
            i = k;
            break;
        }
    if (n < 0 || i < 0)
        return false;
    const int code = p.events[i].code;
    int j = -1;
    for (int k = i + 1; k < p.count; ++k)
        if (p.events[k].status == 0x80 && p.events[k].code == code) {
            j = k;
            break;
        }
    auto removeAt = [&](int at) {
        // Source and destination overlap, so this has to be memmove and not memcpy.
        std::memmove(&p.events[at], &p.events[at + 1], sizeof(ChordEvent) * size_t(p.count - at - 1));
        --p.count;
    };
    removeAt(i);
    // The start has already been removed at this point. The phrase has changed even though the
    // answer is false, so the caller still has to publish it.
    if (j < 0)
        return false;
    // Removing the start moved the release down by one place.
    removeAt(j - 1);
    return true;
}

// The index counts the spans that collectSpans returns. The step keeps its length and velocity and
// takes precedence over steps of the same code at its new place.
void moveNote(ChordPhrase& p, int index, float start, int code)
{
    ChordNoteSpan spans[kMaxSpans];
    int n = collectSpans(p, spans, kMaxSpans);
    if (index < 0 || index >= n || !std::isfinite(start))
        return;
    spans[index].start = start;
    spans[index].code = static_cast<std::uint8_t>(code & 0x7F);
    resolveOverlaps(spans, n, index);
    writeSpans(p, spans, n, false);
    sortByTime(p, 0);
}

// Repeats the loop until it fills beats 0 to 16 and makes those the new loop. The negated test
// below also turns away a length that is not a number.
bool copyToFourBars(ChordPhrase& p)
{
    const float S = p.start;
    const float E = p.end;
    const float L = E - S;
    if (!(L >= 1.0f))
        return false;
    ChordNoteSpan source[kMaxSpans];
    int m = 0;
    for (int i = 0; i < p.count && m < kMaxSpans; ++i) {
        const ChordEvent& on = p.events[i];
        if (!isNoteStart(on))
            continue;
        // The events are in time order, so no later one can lie inside the loop.
        if (on.time >= E)
            break;
        const int j = findNoteOff(p, i);
        if (on.time < S || j < 0)
            continue;
        source[m++] = {on.time - S, p.events[j].time - on.time, on.code, on.velocity, on.strum, 0, on.flags};
    }
    ChordNoteSpan out[kMaxSpans];
    int n = 0;
    // The number of copies, rounded up: a length of 4 gives 1 + int(3.99) = 4 and a length of 16
    // gives 1 + int(0.99) = 1. A length of 5 gives 4 copies, the last of which starts at 15 and
    // loses the steps that fall at or after 16.
    const int k = 1 + static_cast<int>(16.0f / L - 0.01f);
    for (int r = 0; r < k; ++r)
        for (int s = 0; s < m && n < kMaxSpans; ++s) {
            ChordNoteSpan c = source[s];
            c.start += static_cast<float>(r) * L;
            if (c.start < 16.0f)
                out[n++] = c;
        }
    // A step may be longer than what is left of the loop and reach into the next copy; the step of
    // the same code that starts beneath it is then removed.
    resolveOverlaps(out, n, -1);
    p.start = 0.0f;
    p.end = 16.0f;
    writeSpans(p, out, n, true);
    sortByTime(p, 0);
    return true;
}

// Replaces the steps that start in the given bar with the clipboard's steps. Steps that start in
// other bars stay, even if they reach into this one. An empty clipboard changes nothing and
// returns false.
bool pasteBar(ChordPhrase& p, int bar, const ChordBarClipboard& clip)
{
    const int clipCount = std::clamp(clip.count, 0, ChordBarClipboard::kCapacity);
    if (clipCount == 0 || bar < 0)
        return false;
    // Bars are four beats long here, so bar 2 covers beats 8 to 12. The clipboard's starts count
    // from the start of a bar, which is why from is added to them.
    const float from = 4.0f * static_cast<float>(bar);
    const float to = from + 4.0f;
    ChordNoteSpan spans[kMaxSpans];
    const int m = collectSpans(p, spans, kMaxSpans);
    ChordNoteSpan out[kMaxSpans];
    int n = 0;
    bool pasted = false;
    auto paste = [&] {
        for (int c = 0; c < clipCount && n < kMaxSpans; ++c) {
            out[n] = clip.spans[c];
            out[n++].start += from;
        }
        pasted = true;
    };
    for (int s = 0; s < m; ++s) {
        const bool inside = spans[s].start >= from && spans[s].start < to;
        if (!inside) {
            if (n < kMaxSpans)
                out[n++] = spans[s];
        } else if (!pasted) {
            paste();
        }
    }
    // The bar held no step to replace, so the clipboard has not gone in yet.
    if (!pasted)
        paste();
    writeSpans(p, out, n, true);
    sortByTime(p, 0);
    return true;
}

// Builds a phrase from the note events of a merged track, ignoring the other kinds. The first pass
// finds the time of the last note event, which the second pass and the loop end both need.
void fromMidiEvents(ChordPhrase& p, const SmfEvent* events, int count, double barLength)
{
    bool lowNote = false;
    double last = 0.0;
    auto isNote = [](const SmfEvent& e) { return (e.kind & 0xE0) == 0x80; };
    for (int i = 0; i < count; ++i)
        if (isNote(events[i])) {
            lowNote = lowNote || events[i].data1 < 14;
            last = events[i].time;
        }
    int n = 0;
    for (int i = 0; i < count && n < ChordPhrase::kCapacity; ++i) {
        const SmfEvent& e = events[i];
        if (!isNote(e) || !std::isfinite(e.time))
            continue;
        // A note-on with velocity 0 is a release in MIDI, so it is stored as one.
        const bool off = (e.kind & 0xF0) == 0x80 || e.data2 == 0;
        const auto code = static_cast<std::uint8_t>(e.data1 & 0x7F);
        const auto time = static_cast<float>(e.time);
        if (off) {
            if (lowNote && e.time >= last && code < 14)
                continue;
            p.events[n++] = {0x80, code, static_cast<std::uint8_t>(e.data2 & 0x7F), e.reserved, time, 0};
        } else {
            p.events[n++] = {0x90, code, static_cast<std::uint8_t>(e.data2 & 0x7F), e.reserved, time, 0};
        }
    }
    // Ghost strums: a strum followed at once by its own release is a short, soft one.
    for (int i = 0; i + 1 < n; ++i) {
        ChordEvent& on = p.events[i];
        ChordEvent& off = p.events[i + 1];
        const bool ghost = on.code == 6 || on.code == 7 || on.code == 19 || on.code == 20;
        if (on.status == 0x90 && ghost && off.status == 0x80 && off.code == on.code) {
            // A velocity of 90 becomes 30, and the release comes 0.03 beat after the start.
            off.time = on.time + 0.03f;
            on.velocity = static_cast<std::uint8_t>(on.velocity / 3);
        }
    }
    const double bar = barLength > 0.0 && std::isfinite(barLength) ? barLength : 4.0;
    p.count = n;
    p.start = 0.0f;
    // The loop ends on the bar line that follows the last event. With bars of 4, a last event at
    // 7.5 gives (1 + 1) * 4 = 8. The 0.01 keeps a release exactly at 8 from adding a bar, and a
    // file with no notes gets one bar.
    p.end = static_cast<float>((std::trunc((last - 0.01) / bar) + 1.0) * bar);
}

} // namespace chord_phrase_edit

// ---------------------------------------------------------------------------
// Chord note list

void ChordNoteList::add(int note, int velocity)
{
    // sorted rises by note without duplicates and arrival keeps the order in which the notes came.
    // Entries marked inactive go first, so that they take up no room.
    if (pending)
        compact();
    if (count >= kCapacity)
        return;
    int at = count;
    for (int i = 0; i < count; ++i)
        if (sorted[i].note >= note) {
            // A note already in the list is left as it is, with its first velocity. playChordNow
            // and handleDueEvent both add the same chord notes and rely on this.
            if (sorted[i].note == note)
                return;
            at = i;
            break;
        }
    const Entry entry{static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 1};
    for (int i = count; i > at; --i)
        sorted[i] = sorted[i - 1];
    sorted[at] = entry;
    arrival[count] = entry;
    ++count;
}

// Closes the gaps left by inactive entries without changing the order. The count comes from sorted
// and is used for both arrays, so an entry has to be marked in both.
void ChordNoteList::compact()
{
    auto squeeze = [](Entry* entries, int n) {
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (entries[i].active)
                entries[kept++] = entries[i];
        return kept;
    };
    const int kept = squeeze(sorted, count);
    squeeze(arrival, count);
    count = kept;
    pending = false;
}

// ---------------------------------------------------------------------------

ChordProcessor::ChordProcessor(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SequencerPart(parent, streamInfo), m_generator(std::make_unique<ChordSeqRandomize>()),
      m_patternModel(std::make_unique<ChordSeqPatternModel>(*this)),
      m_multiModel(std::make_unique<ChordSeqMultiPatternModel>(*this))
{
    setParameterTable(parameterTable(), kPublicCount, kParameterCount);
    m_writer.init(kExportCapacity);
    std::fill(std::begin(m_stepNotes), std::end(m_stepNotes), -1);
    std::fill(std::begin(m_referenceNotes), std::end(m_referenceNotes), -1);
    for (auto& row : m_stepKeyNotes)
        std::fill(std::begin(row), std::end(row), -1);
    for (auto& v : m_viewVoicing)
        v.store(0, std::memory_order_relaxed);
    for (auto& s : m_soundingSteps)
        s.store(0, std::memory_order_relaxed);
    m_groove.setBarLength(4.0);
    // Brings the members in line with the stored defaults. The two dummy parameters have no effect
    // and are skipped.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            applyParameter(i, getParameter(i));
    // Set after the loop, because applying the correct mode runs updateChordTiming, which writes
    // the lead time too.
    m_leadTime = 1500;
}

ChordProcessor::~ChordProcessor() = default;

bool ChordProcessor::prepare(vxStreamInfo* info)
{
    SequencerPart::prepare(info);
    // The groove's curves repeat every 4 beats here, whatever the bar.
    m_groove.setBarLength(4.0);
    m_barForLoading.store(m_tempo.barBeats, std::memory_order_relaxed);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
    // With the ring at 0 the average and the maximum are 0 as well, so chords are not held back
    // until the player's own timing has been measured.
    std::fill(std::begin(m_timingRing), std::end(m_timingRing), 0);
    m_ringPosition = 0;
    updateChordTiming();
    // Must come before the state below is cleared, while it still tells what is playing.
    stopPlayback();
    // A prepared part plays as a new one would: what keys and chords left
    // behind starts over.
    m_heldKeys.clear();
    setPlayCommand(false);
    m_requestedPhrase.drop();
    m_releasedPhrase.drop();
    m_replayedSelect = -1;
    m_pendingReset.drop();
    m_playRequest.drop();
    m_current.store(0, std::memory_order_relaxed);
    m_playIndex = 0;
    m_chord = Chord{0, 0, 0};
    m_created = Chord{0, 0, 0};
    updateChordName();
    std::fill(std::begin(m_chordNotes), std::end(m_chordNotes), 0);
    std::fill(std::begin(m_referenceNotes), std::end(m_referenceNotes), -1);
    for (auto& v : m_viewVoicing)
        v.store(0, std::memory_order_relaxed);
    m_onsetCounter = -1;
    m_releaseCounter = -1;
    m_noteList.clear();
    // Past the limit, so the first key counts as the start of a new chord.
    m_gapCounter = kGapLimit + 1;
    m_chordKeyCount = 0;
    m_chordVelocity = 0;
    m_lastVelocity = 100;
    m_fullyReleased = true;
    m_suppressHeldKey = false;
    m_stopCountdown = -1;
    m_restartPending = false;
    m_currentEvent = -1;
    m_arpPointer = 0;
    m_arpDirection = 0;
    m_octaveShift = 0;
    std::fill(std::begin(m_arpPattern), std::end(m_arpPattern), 0);
    std::fill(std::begin(m_arpCursor), std::end(m_arpCursor), 0);
    return true;
}

void ChordProcessor::applyParameter(int index, float value)
{
    const bool on = value > 0.5f;
    const int choice = choiceOf(index, value);
    // While the arpeggio runs, a changed chord setting is only marked here, and applyPendingState
    // voices the chord again at the next block. Otherwise the next key picks up the setting by
    // itself.
    auto dirty = [this] {
        if (isPlaying() && m_arpeggio)
            m_chordDirty = true;
    };
    switch (index) {
    case kActive: m_active = on; break;
    case kLatch:
        setLatch(on);
        if (isPlaying() && !on && m_heldKeys.length == 0)
            stopPlayback();
        updatePlayMode();
        break;
    case kSpeed: {
        const double speed = SequencerChoices::speedFactor(choice);
        // Positions are phrase times divided by the speed, so a new speed makes the current one
        // stand for another place in the phrase. A resync at the next block finds the right step
        // again.
        if (speed != m_chordSpeed && isPlaying())
            m_restartPending = true;
        m_chordSpeed = speed;
        break;
    }
    case kSync: m_syncMode = std::clamp(choice, 0, 3); break;
    case kChordMode:
        m_chordMode = std::clamp(choice, 0, 2);
        dirty();
        break;
    case kScale:
    case kRoot: {
        if (index == kScale)
            m_scaleChoice = std::clamp(choice, 0, 1);
        else
            m_rootChoice = std::clamp(choice, 0, 11);
        dirty();
        // A value an incoming 'scal' reported is not sent back up.
        std::atomic<std::int32_t>& received = index == kScale ? m_receivedScale : m_receivedRoot;
        const int now = index == kScale ? m_scaleChoice : m_rootChoice;
        if (received.load(std::memory_order_relaxed) >= 0 && received.exchange(-1, std::memory_order_acq_rel) == now)
            break;
        // Plain detection does not use the scale, so the message goes out in the two other modes.
        if (m_chordMode != kDetect && grandparent()) {
            const std::int32_t message[2] = {m_scaleChoice, m_rootChoice};
            sendUp(kIdScale, message, int(sizeof message));
        }
        break;
    }
    case kAdd76:
    case kAdd9:
        // Packs both amounts into one number from 0 to 15: amount 2 for the 7th or 6th and 1 for
        // the 9th give 2 * 4 + 1 = 9. Both parameters are read again because either may have
        // changed.
        m_createVariant = std::clamp(choiceOf(kAdd76, getParameter(kAdd76)), 0, 3) * 4
                          + std::clamp(choiceOf(kAdd9, getParameter(kAdd9)), 0, 3);
        dirty();
        break;
    case kChordLayout:
        m_layout = std::clamp(choice, 0, chord_voicing::kLayouts - 1);
        dirty();
        break;
    case kTranspose:
        // Choice 0 gives 12 semitones, choice 1 gives 24 and choice 4 gives 60. The offset is
        // added when a step note is sent; the voicing itself is kept without it.
        m_transposeOffset = (std::clamp(choice, 0, 4) + 1) * 12;
        dirty();
        break;
    case kMode: m_arpeggio = choice == 1; break;
    // The stored time is a fifth of the one shown: 0.5 s becomes a strum spacing of 0.1 s.
    case kChordTime:
        // To the microsecond: the curve's float error must not cost a strum a sample.
        m_chordTime = std::round(double(chordTimeType.toPlain(value)) * 1e6) * 1e-6 * 0.2;
        break;
    case kGrooveMode: m_groove.setModeValue(value); break;
    case kGrooveDepth: m_groove.setDepth(value); break;
    case kHumanizeDepth:
    case kHumanizeMode: {
        const float d = std::clamp(getParameter(kHumanizeDepth), 0.0f, 1.0f);
        const int mode = std::clamp(choiceOf(kHumanizeMode, getParameter(kHumanizeMode)), 0, 2);
        m_humanizeTime = mode == 0 ? 0.0f : d;
        // Mode 0 humanizes velocity, mode 1 timing and mode 2 both. The velocity depth rises
        // slowly at first: a depth of 0.25 gives 0.25 * 0.5 = 0.125.
        m_humanizeVelocity = mode == 1 ? 0.0f : d * std::sqrt(d);
        break;
    }
    case kCorrectMode:
        m_correctMode = std::clamp(choice, 0, 2);
        updateChordTiming();
        break;
    case kBassLimit:
        m_bassLimit = std::clamp(choice, 0, 12) + 24;
        dirty();
        break;
    case kAutoInversion:
        m_autoInversion = on;
        dirty();
        break;
    case kRandDepth: m_generator->setDepth(value); break;
    case kRandParamReorder:
    case kRandParamVelo:
    case kRandParamType:
        m_generator->setOption(index - kRandParamReorder, on);
        m_patternModel->forgetRandomizeBaseLater();
        break;
    default: break; // the edit grid is only stored
    }
}

// ---------------------------------------------------------------------------
// Audio thread: blocks, transport, pending work

void ChordProcessor::adoptPhrases()
{
    // Takes the phrases published since the last block. If the one that is playing was replaced,
    // the step index and the queued step belong to the old events, so it is synced again.
    const int current = currentPhrase();
    for (int n = 0; n < kPhrases; ++n)
        if (m_handOver[n].take(m_play[n]) == HandOver<ChordPhrase>::Take::kTaken && n == current && isPlaying())
            resync();
}

void ChordProcessor::beginBlock()
{
    // The stop that the end of the last block reached goes out where this
    // block starts, before anything this block sends.
    if (m_stopCountdown > kStopDelay) {
        m_stopCountdown = -1;
        stopPlayback();
    }
    m_playIndex = std::clamp(currentPhrase(), 0, kPhrases - 1);
    adoptPhrases();
    // A play command starts from the phrase alone: the held keys are dropped, and the current
    // phrase is posted as a select that applyPendingState turns into a key.
    if (m_playRequest.take()) {
        m_heldKeys.clear();
        m_suppressHeldKey = true;
        m_requestedPhrase.post(currentPhrase());
    }
    // A posted 1 stops playback first, and the call that follows then takes the requests that came
    // with it. After a posted 0 the second call finds the same requests already taken.
    const std::int32_t reset = m_pendingReset.take();
    if (reset != PendingRequest::kNone)
        applyPendingState(reset != 0);
    applyPendingState(false);
}

void ChordProcessor::applyPendingState(bool stopFirst)
{
    if (!stopFirst) {
        // A restart after a speed change. The flag is cleared first, as resync may stop playback.
        if (isPlaying() && m_restartPending) {
            m_restartPending = false;
            resync();
        }
        const std::int32_t requested = m_requestedPhrase.take();
        if (requested >= 0 && requested < kPhrases) {
            // A select replayed while an earlier one is still down lets the
            // earlier key go first: one release then ends what is held.
            if (m_replayedSelect >= 0)
                m_heldKeys.removeNote(kPhraseKey + m_replayedSelect);
            // Under the play command nothing releases a select: its key
            // selects without being held.
            if (playCommand())
                m_suppressHeldKey = true;
            keyDown(kPhraseKey + requested, m_lastVelocity);
            m_replayedSelect = requested;
            m_lastCommandPhrase.store(requested, std::memory_order_relaxed);
        }
        // The release ends the key the select replayed, whichever the editor
        // saw last when it asked.
        const std::int32_t released = m_releasedPhrase.take();
        if (released >= 0 && released < kPhrases) {
            keyUp(kPhraseKey + (m_replayedSelect >= 0 ? m_replayedSelect : released));
            m_replayedSelect = -1;
        }
    } else {
        if (isPlaying())
            stopPlayback();
        m_restartPending = false;
        endPlayCommand();
    }
    if (m_chordDirty) {
        // In create mode the key that made the chord may be up by now, with latch on for example,
        // so the remembered key is used. In plain detect mode the chord stays and is just voiced
        // again.
        if (m_chordMode == kCreate)
            makeChord(true);
        else if (m_chordMode == kDetectCorrect)
            makeChord(false);
        playChordNow();
        m_chordDirty = false;
        resync();
        updateChordName();
    }
}

void ChordProcessor::transportChanged(int flags, float)
{
    // Tempo and host stop as every sequencer takes them; no position delta
    // and no start flag move this one, only a jump (flag 8).
    SequencerPart::transportChanged(flags & 2, 0.0f);
    m_groove.setBarLength(4.0);
    m_barForLoading.store(m_tempo.barBeats, std::memory_order_relaxed);
    // Only a jump moves a running phrase: its position is worked out anew from the host's, and the
    // next step is looked up from there.
    if (!(flags & 2) && (flags & 8) && isPlaying()) {
        setPosition(syncedStartPosition(false));
        resync();
    }
}

// Works out where in the phrase to play from the host position and the sync mode. atStart is true
// when a phrase begins and false when the host jumps during playback; a jump in bar or beat sync
// keeps the bar or beat the phrase is in.
double ChordProcessor::syncedStartPosition(bool atStart) const
{
    const ChordPhrase& p = played();
    const vxStreamInfo* info = m_streamInfo;
    const double speed = m_chordSpeed;
    // Host beats times speed gives phrase beats. The division at the end turns the result back
    // into host beats, the unit position() is held in.
    double h = info ? (info->position - info->barOffset) * speed : 0.0;
    if (!std::isfinite(h))
        h = 0.0;
    const double bar = m_tempo.barBeats > 0.0 ? m_tempo.barBeats : 4.0;
    const double pos = position();
    double v = 0.0;
    switch (m_syncMode) {
    case 0: {
        double L = p.end - p.start;
        if (L < bar || L > 16.0)
            L = bar;
        v = std::fmod(h, L) + p.start;
        // A start just before the loop point counts as slightly early, not as the end of the loop.
        // With a length of 4 and a phrase start of 0, host beat 7.99 gives 3.99, which becomes
        // -0.01, so the first step is still ahead.
        if (v > L - 0.02)
            v -= L;
        break;
    }
    case 1:
        // On a jump the phrase stays in its bar: at position 5.2 with bars of 4, a host one beat
        // into its bar gives 1 + 4 = 5.
        v = std::fmod(h, bar) + (atStart ? p.start : std::trunc(pos / bar) * bar);
        if (atStart && v > bar - 0.02)
            v -= bar;
        break;
    case 2:
        // The same with single beats: the fraction comes from the host and the whole beat from the
        // phrase.
        v = std::fmod(h, 1.0) + (atStart ? p.start : std::trunc(pos));
        if (atStart && v > 0.98)
            v -= 1.0;
        break;
    default:
        // Sync off: a jump keeps the position (it is already in host beats).
        if (!atStart)
            return pos;
        v = p.start;
        break;
    }
    return v / speed;
}

void ChordProcessor::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    // The stop that follows the last key up goes out on its own sample, so
    // the block is split there: the second piece starts with it. What waits
    // for this block is taken first, as a release of the multi-pattern
    // model starts the countdown too.
    processPiece(context, buffers, 0, flags, offset);
    // The countdown has to pass kStopDelay before beginBlock stops playback. If it stands 9 below
    // that value, the first piece gets 10 frames, and the second one then begins with the stop.
    const int untilStop = kStopDelay + 1 - m_stopCountdown;
    if (m_stopCountdown < 0 || untilStop <= 0 || untilStop >= frames) {
        processPiece(context, buffers, frames, flags, offset);
        return;
    }
    processPiece(context, buffers, untilStop, flags, offset);
    vxStreamInfo* info = m_streamInfo;
    const double position = info ? info->position : 0.0;
    // The second piece starts later in host time, so the position is moved on for it. The old
    // value is put back afterwards, as the caller expects to find its stream info unchanged.
    if (info)
        info->position += untilStop * info->positionStep;
    processPiece(context, buffers, frames - untilStop, flags, offset + untilStop);
    if (info)
        info->position = position;
}

// Runs one piece of a block, moves the counters on and then copies the state that editors ask for
// into atomics. The copies are made after the piece, so they show where it ended.
void ChordProcessor::processPiece(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    SequencerPart::process(context, buffers, frames, flags, offset);
    advanceCounters(frames);
    if (m_stopCountdown >= 0)
        m_stopCountdown += frames;
    rebuildSoundingSteps();
    const ChordPhrase& p = played();
    m_viewPosition.store(static_cast<float>(position()), std::memory_order_relaxed);
    m_viewStart.store(p.start, std::memory_order_relaxed);
    m_viewEnd.store(p.end, std::memory_order_relaxed);
    m_viewKeysDown.store(m_keysDown, std::memory_order_relaxed);
    m_viewSamplesPerBeat.store(static_cast<float>(m_tempo.samplesPerBeat), std::memory_order_relaxed);
    m_viewSampleRate.store(m_tempo.sampleRate, std::memory_order_relaxed);
    m_viewChordVelocity.store(m_chordVelocity, std::memory_order_relaxed);
    m_viewHumanize.store(m_humanizeVelocity, std::memory_order_relaxed);
    m_viewChordTime.store(m_chordTime, std::memory_order_relaxed);
    // Before the phrase starts there is no play position, so editors get the place where it would
    // start.
    if (m_keysDown && !isPlaying())
        m_viewCuePosition.store(static_cast<float>(syncedStartPosition(true)), std::memory_order_relaxed);
}

void ChordProcessor::advanceCounters(int frames)
{
    // Counting stops once the limit is passed, so a long pause cannot overflow the counter.
    if (m_gapCounter <= kGapLimit)
        m_gapCounter += frames;
    if (m_onsetCounter >= 0) {
        m_onsetCounter += frames;
        // A chord that has stood for longer than kReferenceOnset becomes the reference that
        // voicingCost compares later chords with. An existing reference is kept.
        if (m_onsetCounter > kReferenceOnset && m_referenceNotes[0] < 0) {
            std::copy(std::begin(m_chordNotes), std::end(m_chordNotes), m_referenceNotes);
            m_onsetCounter = -1;
        }
    }
    if (m_releaseCounter >= 0) {
        m_releaseCounter += frames;
        // After a long enough release the reference is forgotten, and the next chord is voiced
        // without regard to the last one.
        if (m_releaseCounter > kReferenceRelease) {
            std::fill(std::begin(m_referenceNotes), std::end(m_referenceNotes), -1);
            m_onsetCounter = -1;
            m_releaseCounter = -1;
        }
    }
}

// Lists the steps that cover the current position. They are numbered among the 0x90 events, which
// is also how insertNote and deleteNote count; muted ones take a number but are not listed.
void ChordProcessor::rebuildSoundingSteps()
{
    int count = 0;
    if (isPlaying()) {
        const ChordPhrase& p = played();
        const double speed = m_chordSpeed;
        double pos = position();
        // resync and scheduleNext move the position below the loop start when the first step of
        // the next round is already queued. Adding one loop length shows the steps at the end that
        // still sound.
        if (pos < p.start / speed)
            pos += (p.end - p.start) / speed;
        int ordinal = 0;
        for (int i = 0; i < p.count; ++i) {
            const ChordEvent& e = p.events[i];
            if (e.status != 0x90)
                continue;
            const int here = ordinal++;
            if (e.flags & ChordPhrase::kMuted)
                continue;
            const int j = chord_phrase_edit::findNoteOff(p, i);
            if (j >= 0 && e.time / speed <= pos && pos < p.events[j].time / speed + 0.01)
                m_soundingSteps[count++].store(here, std::memory_order_relaxed);
        }
    }
    // The release store pairs with the acquire load in soundingChords, so a reader that sees this
    // count also sees the entries written before it.
    m_soundingCount.store(count, std::memory_order_release);
}

// Clears what belongs to a running phrase. The release counter starts here, so the reference
// voicing is forgotten if no new chord follows in time.
void ChordProcessor::onStopped()
{
    m_nameNotice.store(true, std::memory_order_release);
    m_releaseCounter = 0;
    m_keysDown = false;
    m_pendingChord = false;
    m_lastStrumKey = -1;
    for (auto& row : m_stepKeyNotes)
        std::fill(std::begin(row), std::end(row), -1);
    std::fill(std::begin(m_stepNotes), std::end(m_stepNotes), -1);
    m_chordDirty = false;
    m_createKey = -1;
    m_soundingCount.store(0, std::memory_order_release);
}

void ChordProcessor::notifyAfterTransport()
{
    T8ObserverChain* chain = getObserverChain();
    if (!chain)
        return;
    // The exchange clears the flag as it reads it, so several changes since the last call lead to
    // one message.
    if (m_nameNotice.exchange(false, std::memory_order_acq_rel))
        chain->notify(this, kObserverData, kDataPhraseName, 0.0f, nullptr, 0);
    if (m_chordNotice.exchange(false, std::memory_order_acq_rel))
        chain->notify(this, kObserverData, kDataChordText, 0.0f, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Keys

bool ChordProcessor::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    if (!m_active)
        return T8MidiPart::handleEvent(event, bus, live);
    const std::uint8_t status = event[0];
    // Whole status bytes: only channel 1 is read as notes and controllers.
    if (status == 0xB0 && (event[1] == 120 || event[1] == 123)) {
        // Controllers 120 and 123 silence the receiver, so the phrase stops as well. The message
        // itself is still passed on.
        stopPlayback();
        return T8MidiPart::handleEvent(event, bus, live);
    }
    int key = event[1];
    // A step event carries a signed semitone shift from byte 4 on: note 60 with a shift of -12
    // counts as key 48.
    if (status == kEventStep) {
        std::int32_t shift = 0;
        std::memcpy(&shift, event + 4, sizeof shift);
        key = std::clamp(event[1] + shift, 0, 127);
    }
    if ((status == 0x90 || status == kEventStep) && event[2] > 0) {
        keyDown(key & 0x7F, event[2] & 0x7F);
        return true;
    }
    // Note-ons and step events get here with velocity 0, which makes them releases.
    if (status == 0x80 || status == 0x90 || status == kEventStep) {
        keyUp(key & 0x7F);
        return true;
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

// Updates the chord, selects a phrase if the key lies below kChordKey and then decides when the
// chord sounds. In manual mode that is at once. In arpeggio mode it may be put off, so that keys
// struck slightly apart end up in one chord.
void ChordProcessor::keyDown(int key, int velocity)
{
    if (key < kPhraseKey)
        return;
    m_keysDown = false;
    m_lastVelocity = velocity;
    // After a full release the velocity starts again from 0, so m_chordVelocity becomes the
    // loudest key of the new chord.
    if (m_fullyReleased) {
        m_chordVelocity = 0;
        m_fullyReleased = false;
    }
    // The flag holds for one key, which then selects or triggers without being held and so needs
    // no release.
    if (!m_suppressHeldKey)
        m_heldKeys.addNote(key);
    m_suppressHeldKey = false;
    // A new key soon after the last release calls off the pending stop, and the phrase carries on.
    m_stopCountdown = -1;
    m_chordVelocity = std::max(m_chordVelocity, velocity);
    makeChord(false);
    updateChordName();
    if (key < kChordKey) {
        // The phrase is the key's pitch class. applyPendingState selects phrase n with kPhraseKey
        // + n, which fits as long as kPhraseKey is a multiple of 12.
        const int phrase = key % 12;
        const bool changed = phrase != currentPhrase();
        m_current.store(phrase, std::memory_order_relaxed);
        m_playIndex = phrase;
        m_nameNotice.store(true, std::memory_order_release);
        if (isPlaying() && changed)
            resync();
        markPatternChanged();
        markMultiPatternChanged();
    }
    if (!isPlaying()) {
        // m_leadTime decides whether the chord goes through the queue and m_chordDelay how long it
        // waits there.
        if (m_arpeggio && m_leadTime >= 1)
            postDelayedChord(m_chordDelay);
        else
            playChordNow();
        m_keysDown = true;
    } else if (m_arpeggio) {
        if (m_leadTime > 0) {
            // One queued chord is enough: when it comes due it plays whatever m_chord holds by
            // then, including the keys that came in meanwhile.
            if (!m_pendingChord)
                postDelayedChord(m_leadTime);
            m_pendingChord = true;
        } else {
            playChordNow();
            resolveWrongNotes();
            resync();
        }
    } else {
        playChordNow();
        m_keysDown = true;
    }
    chordTiming();
}

// While keys remain the chord stays as it is. The last release ends a manual chord at once,
// whereas a running phrase gets a countdown.
void ChordProcessor::keyUp(int key)
{
    if (key < kPhraseKey)
        return;
    if (m_heldKeys.removeNote(key) > 0)
        return;
    if (!m_arpeggio && !isPlaying()) {
        m_releaseCounter = 0;
        releaseChordNotes();
    }
    m_fullyReleased = true;
    // Counting instead of stopping lets the player lift all fingers between two chords without
    // breaking the phrase. With latch or the play command it goes on without keys.
    if ((isPlaying() || m_keysDown) && !latched() && !playCommand()) {
        m_releaseCounter = 0;
        m_stopCountdown = 0;
    }
    m_keysDown = false;
}

// Fills m_chord in the way the chord mode asks for: built from one key, recognised from all held
// keys, or recognised and then fitted to the scale. The key used in create mode is remembered, so
// a changed setting can rebuild the chord later.
void ChordProcessor::makeChord(bool useRememberedKey)
{
    if (m_chordMode == kCreate) {
        const int key = useRememberedKey ? m_createKey
                                         : (m_heldKeys.length > 0 ? m_heldKeys.keys[m_heldKeys.length - 1] : -1);
        m_createKey = key;
        m_created = chords::createFromKey(key, m_scaleChoice, m_rootChoice, m_createVariant, m_created);
        m_chord = m_created;
        return;
    }
    chords::recognise(m_heldKeys.keys, m_heldKeys.length, chords::kSequencerRules, m_chord);
    if (m_chordMode == kDetectCorrect)
        m_chord = m_correction.correct(m_chord, m_scaleChoice, m_rootChoice);
}

void ChordProcessor::updateChordName()
{
    char text[chords::kTextSize] = {};
    chords::chordText(m_chord, text);
    m_chordText.store(text);
    m_viewRoot.store(m_chord.root, std::memory_order_relaxed);
    m_viewType.store(m_chord.type, std::memory_order_relaxed);
    m_chordNotice.store(true, std::memory_order_release);
}

void ChordProcessor::chordTiming()
{
    // A key more than kGapLimit samples after the last chord began opens a new chord.
    // m_chordKeyCount counts the keys after the first one, so single notes add nothing to the
    // ring.
    if (m_gapCounter > kGapLimit) {
        // Kept as designed: the ring takes the gap counter, past the limit here.
        if (m_chordKeyCount >= 1) {
            m_timingRing[m_ringPosition] = std::min(m_gapCounter, kGapClamp);
            m_ringPosition = (m_ringPosition + 1) % 3;
        }
        updateChordTiming();
        m_gapCounter = 0;
        m_chordKeyCount = 0;
    } else {
        ++m_chordKeyCount;
    }
    m_viewSpread.store(m_gapCounter, std::memory_order_relaxed);
}

// Derives two waits from the last three measured times. With 300, 600 and 900 the average is 600
// and the maximum 900: Kept waits 600 before a start, Choked does the same and takes a lead of
// 1200, and Retuned takes a lead of 600 and no wait before a start.
void ChordProcessor::updateChordTiming()
{
    const int average = (m_timingRing[0] + m_timingRing[1] + m_timingRing[2]) / 3;
    const int maximum = std::max({m_timingRing[0], m_timingRing[1], m_timingRing[2]});
    // One key gives the whole chord in this mode, so there is nothing to wait for.
    if (m_chordMode == kCreate) {
        m_leadTime = 0;
        m_chordDelay = 0;
        return;
    }
    switch (m_correctMode) {
    case kKept:
        m_leadTime = 0;
        m_chordDelay = average;
        break;
    case kChoked:
        m_leadTime = maximum * 4 / 3;
        m_chordDelay = average;
        break;
    default:
        m_leadTime = average;
        m_chordDelay = 0;
        break;
    }
}

// Called after a new chord has been voiced while steps of the old one still sound. It compares
// both voicings place by place and ends or retunes what differs; in Kept mode the old notes simply
// sound on.
void ChordProcessor::resolveWrongNotes()
{
    for (int i = 0; i < 10; ++i) {
        const int sounding = m_stepNotes[i];
        if (sounding < 0 || m_chordNotes[i] < 0 || sounding == m_chordNotes[i])
            continue;
        const int pitch = std::clamp(sounding + m_transposeOffset, 0, 127);
        if (m_correctMode == kChoked) {
            sendNoteOff(pitch);
        } else if (m_correctMode == kRetuned) {
            PartEvent retune{};
            retune.bytes[0] = 0x20;
            retune.bytes[1] = static_cast<std::uint8_t>(pitch);
            // The difference in semitones: a sounding 52 that should now be 53 is bent by +1. The
            // event names the pitch that was sent, so the later release still finds its note.
            retune.writeFloat(4, static_cast<float>(m_chordNotes[i] - sounding));
            sendTargets(retune.bytes);
        }
    }
}

// ---------------------------------------------------------------------------
// Voicing

void ChordProcessor::setChord(const Chord& chord, int velocity)
{
    m_chord = chord;
    m_chordVelocity = std::clamp(velocity, 0, 127);
}

// Rates one inversion in one octave by how far it lies from the reference voicing; lower is
// better. The answer of 1000 marks a choice that should lose against any usable one.
float ChordProcessor::voicingCost(int shift, int inversion) const
{
    const int type = std::clamp(m_chord.type, 0, chords::kTypes - 1);
    const int root = m_chord.root;
    const auto& rows = chord_voicing::kTable[m_layout][type];
    const std::int32_t* row = rows[inversion];
    bool varies[10];
    std::int32_t cand[10];
    std::int32_t ref[10];
    for (int j = 0; j < 10; ++j) {
        // Places that are the same in all three inversions tell nothing about which is best, so
        // they are left out of the sum.
        varies[j] = rows[0][j] != rows[1][j] || rows[0][j] != rows[2][j];
        cand[j] = row[j] > 0 ? row[j] + 12 * shift + root : row[j];
        ref[j] = m_referenceNotes[j];
    }
    if (cand[0] < 0)
        return 1000.0f;
    // The first place may be empty, in which case the second one holds the bass. It must not fall
    // below the bass limit.
    const int lowest = row[0] >= 1 ? row[0] : row[1];
    if (lowest + 12 * shift + root < m_bassLimit)
        return 1000.0f;
    auto positives = [](const std::int32_t* a) { return int(std::count_if(a, a + 10, [](int v) { return v > 0; })); };
    auto compact = [](std::int32_t* a) {
        for (int j = 0; j < 9; ++j) {
            if (a[j] < 0)
                break;
            if (a[j] == 0)
                std::copy(a + j + 1, a + 10, a + j);
        }
    };
    // With equally many notes the two voicings can be matched note by note, so compact shifts
    // notes down over empty places. Otherwise they are compared place by place.
    if (positives(cand) == positives(ref)) {
        compact(cand);
        compact(ref);
    }
    // The moves are added with their signs, so the cost tells how far the chord drifts as a whole:
    // moves of +3 and -1 cost 2.
    long sum = 0;
    for (int j = 0; j < 10 && cand[j] >= 0; ++j)
        if (varies[j] && cand[j] != 0 && ref[j] > 0)
            sum += cand[j] - ref[j];
    return static_cast<float>(std::labs(sum));
}

// Ends the previous chord, picks the octave and inversion closest to the reference and queues the
// notes. A chord that was not recognised leaves silence behind it.
void ChordProcessor::playChordNow()
{
    m_pendingChord = false;
    releaseChordNotes();
    if (m_chord.type < 0 || m_chord.root < 0 || m_chord.type >= chords::kTypes)
        return;
    m_onsetCounter = 0;
    m_releaseCounter = -1;
    // The queued step was meant for the old chord. While the arpeggio plays, the callers follow
    // with resync, which queues a step again.
    postCommand(PartEventQueue::kCancelTag, kTagStepOn);
    m_noteList.clear();
    int shift = 0;
    int inversion = 0;
    // Without a reference the chord takes inversion 0 in its normal octave. With one, the octave
    // below is tried too, and of equal costs the first one found wins.
    if (m_referenceNotes[0] >= 0) {
        float best = 100000.0f;
        const int inversions = m_autoInversion ? chord_voicing::kInversions : 1;
        for (int s = -1; s <= 0; ++s)
            for (int v = 0; v < inversions; ++v) {
                const float cost = voicingCost(s, v);
                if (cost < best) {
                    best = cost;
                    shift = s;
                    inversion = v;
                }
            }
        if (!m_autoInversion)
            inversion = 0;
    }
    const std::int32_t* row = chord_voicing::kTable[m_layout][m_chord.type][inversion];
    const double h = m_humanizeVelocity;
    for (int i = 0; i < 10; ++i) {
        const int x = row[i];
        // An empty place is kept as 0 instead of being skipped, so place i means the same voice in
        // m_chordNotes, m_referenceNotes and m_stepNotes.
        if (x < 1) {
            m_chordNotes[i] = 0;
        } else {
            // Root 4, one octave down and a table value of 36 give 4 - 12 + 36 = 28.
            const int note = std::clamp(m_chord.root + 12 * shift + x, 0, 127);
            const int velocity =
                noteOnVelocity((1.0 - h) * m_chordVelocity + h * platform::random15() * kRandomVelocity);
            PartEvent e{};
            e.bytes[0] = kEventStep;
            e.bytes[1] = static_cast<std::uint8_t>(note);
            e.bytes[2] = static_cast<std::uint8_t>(velocity);
            e.writeFloat(12, 1.0f);
            e.writeInt(32, 0);
            e.writeInt(36, kTagChordNote);
            postEvent(e);
            m_chordNotes[i] = note;
            // The list is filled at once, so a step that comes due before the queued notes already
            // has the full chord. When those notes arrive, add ignores them as duplicates.
            m_noteList.add(note, velocity);
        }
        m_viewVoicing[i].store(m_chordNotes[i], std::memory_order_relaxed);
    }
}

// Takes back chord notes that are still queued and clears the voicing.
void ChordProcessor::releaseChordNotes()
{
    postCommand(PartEventQueue::kCancelTag, kTagChordNote);
    m_noteList.compact();
    for (int i = 0; i < 10; ++i) {
        if (m_chordNotes[i] == 0)
            continue;
        // While a phrase plays, what sounds are the notes of its steps, and releaseStepNotes ends
        // those. Without one the chord notes were sent directly and need their own note-offs.
        if (!isPlaying())
            sendNoteOff(m_chordNotes[i]);
        m_chordNotes[i] = 0;
    }
}

// ---------------------------------------------------------------------------
// Playback

void ChordProcessor::postCommand(int command, int argument)
{
    PartEvent c{};
    c.bytes[0] = kEventQueueCommand;
    c.bytes[1] = static_cast<std::uint8_t>(command);
    c.bytes[2] = static_cast<std::uint8_t>(argument);
    postEvent(c);
}

// The delay counts in samples, and a negative one is taken as 0.
void ChordProcessor::postDelayedChord(int delay)
{
    PartEvent e{};
    e.bytes[0] = kEventTimedMidi;
    e.bytes[1] = kDelayedChordByte;
    e.writeInt(8, std::max(delay, 0));
    e.writeInt(12, kTagDelayedChord);
    postEvent(e);
}

void ChordProcessor::sendTargets(const unsigned char* bytes)
{
    // Goes to the base class, as this class's own handleEvent would take the event for a key.
    T8MidiPart::handleEvent(bytes, 0, true);
}

void ChordProcessor::sendNote(int note, int velocity)
{
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
    e.bytes[2] = static_cast<std::uint8_t>(velocity);
    e.writeFloat(12, 1.0f);
    sendTargets(e.bytes);
}

// Does nothing if the phrase has no playable step; otherwise playback starts at the synced
// position and the arpeggio begins from the bottom.
void ChordProcessor::startPhrase(int offset)
{
    const ChordPhrase& p = played();
    const int first = chord_phrase_edit::firstPlayableEvent(p);
    if (first < 0)
        return;
    m_currentEvent = first;
    // The host position has moved on to this offset; the play position
    // counts from the block's start.
    startPlayback(syncedStartPosition(true) - offset * m_tempo.beatsPerSample);
    debugPrint(kDebugLevel, "running now");
    resync();
    m_arpPointer = 0;
    m_arpDirection = 0;
    std::fill(std::begin(m_arpPattern), std::end(m_arpPattern), 0);
    std::fill(std::begin(m_arpCursor), std::end(m_arpCursor), 0);
}

// Finds the step to play next from the current position and queues it in place of the one waiting.
// A phrase with no playable step or shorter than one beat stops instead; the negated test also
// catches a length that is not a number.
void ChordProcessor::resync()
{
    const ChordPhrase& p = played();
    const int first = chord_phrase_edit::firstPlayableEvent(p);
    if (first < 0 || p.count == 0 || !(p.end - p.start >= 1.0f)) {
        stopPlayback();
        return;
    }
    postCommand(PartEventQueue::kCancelTag, kTagStepOn);
    const double speed = m_chordSpeed;
    const double L = (p.end - p.start) / speed;
    const double S = p.start / speed;
    const double E = p.end / speed;
    const double was = position();
    double pos = std::isfinite(was) ? was : S;
    // Brings the position into the loop by whole lengths, so the place within the loop is kept. In
    // a loop from 0 to 4, position 9.5 moves back by ceil(5.5 / 4) * 4 = 8 to 1.5.
    if (pos < S)
        pos += std::ceil((S - pos) / L) * L;
    if (pos > E)
        pos -= std::ceil((pos - E) / L) * L;
    // A delayed chord arrives late by the lead time. Looking back that far picks up a step that
    // has just passed, so it sounds again with the new chord.
    const double lead = m_leadTime * m_tempo.beatsPerSample;
    m_currentEvent = -1;
    for (int i = 0; i < p.count; ++i) {
        const double t = p.events[i].time / speed;
        if (chord_phrase_edit::isNoteStart(p.events[i]) && (pos - lead) - 0.02 < t && t < E) {
            m_currentEvent = i;
            break;
        }
    }
    // No step is left in this round. The position goes back by one length, so the first step lies
    // ahead: in a loop of 4, position 3.8 becomes -0.2, and a step at 0 is due 0.2 beat later.
    if (m_currentEvent < 0 && pos >= 0.0) {
        pos -= L;
        m_currentEvent = first;
    }
    m_position.shift(pos - was);
    debugPrint(kDebugLevel, "resync pos = %f, event = %d", pos, m_currentEvent);
    scheduleWithNoteOff(m_currentEvent);
}

// The release is queued together with its step. The two have different tags, so cancelling a
// waiting step leaves the releases of sounding ones in place.
void ChordProcessor::scheduleWithNoteOff(int index)
{
    if (index < 0)
        return;
    scheduleEvent(index);
    const int off = chord_phrase_edit::findNoteOff(played(), index);
    if (off >= 0)
        scheduleEvent(off);
}

void ChordProcessor::scheduleEvent(int index)
{
    if (!isPlaying())
        return;
    const ChordPhrase& p = played();
    if (p.count == 0) {
        stopPlayback();
        return;
    }
    if (index < 0 || index >= p.count)
        return;
    const ChordEvent& e = p.events[index];
    if (e.status != 0x90 && e.status != 0x80)
        return;
    const double x = e.time / m_chordSpeed;
    // Humanize pushes an event late by up to 0.1 beat at full depth.
    const double t = grooveTime(x) + platform::random15() * double(m_humanizeTime) * kRandomTime;
    // An event whose time has passed already is due at once.
    const std::int32_t due = std::max(sequencerDueTime(t, 0.0, position(), m_tempo.samplesPerBeat), 0);
    PartEvent carrier{};
    carrier.bytes[0] = kEventTimedMidi;
    // A muted step is still queued, but with an empty message. It makes no sound when it comes due
    // and yet leads to scheduleNext, without which the phrase would stop there.
    if (!(e.status == 0x90 && (e.flags & ChordPhrase::kMuted))) {
        carrier.bytes[1] = e.status;
        carrier.bytes[2] = e.code;
        carrier.bytes[3] = e.velocity;
        carrier.bytes[4] = e.strum;
    }
    carrier.writeInt(8, due);
    carrier.writeInt(12, e.status == 0x90 ? kTagStepOn : kTagStepOff);
    postEvent(carrier);
}

// Queues the step after the current one. Past the last step, or at the loop end, it goes round to
// the first playable one.
void ChordProcessor::scheduleNext()
{
    if (!isPlaying())
        return;
    const ChordPhrase& p = played();
    int next = -1;
    for (int i = std::max(m_currentEvent + 1, 0); i < p.count; ++i)
        if (p.events[i].status == 0x90) {
            next = i;
            break;
        }
    if (next < 0 || p.events[next].time >= p.end) {
        next = chord_phrase_edit::firstPlayableEvent(p);
        if (next < 0)
            return;
        // Phrase times start over with each round, so the position goes back by one loop length.
        // This keeps the distance to the next step right.
        m_position.shift(-(p.end - p.start) / m_chordSpeed);
    }
    m_currentEvent = next;
    scheduleWithNoteOff(next);
}

void ChordProcessor::handleDueEvent(int offset)
{
    // The queue keeps only the stored bytes of a kind.
    PartEvent event{};
    const PartEvent& head = m_queue.head();
    std::memcpy(event.bytes, head.bytes, size_t(std::max(PartEvent::storedSize(head.kind()), 4)));
    m_queue.popHead();
    const std::int32_t tag = event.tag();
    if (event.kind() == kEventStep) {
        const int note = event.bytes[1];
        // This branch is how a phrase starts. The first chord note to come due calls startPhrase,
        // and the others then find it playing.
        if (tag == kTagChordNote) {
            if (m_noteList.count < ChordNoteList::kCapacity)
                m_noteList.add(note, event.bytes[2]);
            if (!m_arpeggio) {
                // Bytes 32 to 43 hold the delay, the tag and the step code. They matter to this
                // queue alone and are cleared before the event leaves.
                std::memset(event.bytes + 32, 0, 12);
                sendTargets(event.bytes);
            } else if (!isPlaying()) {
                startPhrase(offset);
            }
        } else if (tag == kTagStrumNote) {
            // The code names the step this note belongs to. Remembering it lets releaseStepNotes
            // cancel the rest of the strum.
            const int code = std::clamp(event.readInt(kStepCodeOffset), 0, kStepCodes - 1);
            m_lastStrumKey = code;
            playChordNote(code, note, event.bytes[2], 0);
        }
        return;
    }
    if (event.kind() != kEventTimedMidi)
        return;
    if (tag == kTagStepOn) {
        m_keysDown = false;
        // The countdown as it stands on this event's sample.
        const int sinceKeyUp = m_stopCountdown < 0 ? -1 : m_stopCountdown + offset;
        // A step that falls where the stop is already due makes no sound. Otherwise the notes
        // still held under the same code end first, so that the step strikes them anew.
        if (event.bytes[1] == 0x90 && sinceKeyUp < kStopDelay) {
            releaseStepNotes(event.bytes[2]);
            playChordStep(event.bytes[2], event.bytes[3], event.bytes[4], offset);
        }
        // Runs for silent steps too, as the phrase goes on only if each due step queues the next
        // one.
        scheduleNext();
    } else if (tag == kTagStepOff) {
        if (event.bytes[1] == 0x80)
            releaseStepNotes(event.bytes[2]);
    } else if (tag == kTagDelayedChord && event.bytes[1] == kDelayedChordByte) {
        // The delayed chord has its keys together now. In a running arpeggio the sounding notes
        // are then corrected and the next step is looked up.
        playChordNow();
        if (isPlaying() && m_arpeggio) {
            resolveWrongNotes();
            resync();
        }
    }
}

// ---------------------------------------------------------------------------
// Chord steps

int ChordProcessor::stepVelocity(int velocity)
{
    return stepVelocityOf(velocity, m_chordVelocity, m_humanizeVelocity);
}

// Copies the strum state out and back, so the live strum and the MIDI export share the same
// arithmetic.
int ChordProcessor::strumDelay(int strum, int k, int note)
{
    StrumClock clock{m_strumAccumulator, m_strumRootSeen};
    const int d = clock.delay(strum, k, note, m_chord.root, m_tempo.sampleRate, m_chordTime);
    m_strumAccumulator = clock.accumulator;
    m_strumRootSeen = clock.rootSeen;
    return d;
}

int ChordProcessor::loadPattern(bool tableB, int pattern, int n)
{
    std::memcpy(m_arpPattern, arpPattern(tableB, pattern, n), sizeof m_arpPattern);
    return 0;
}

// An empty chord gives 0, which the play helper in playChordStep then refuses.
int ChordProcessor::clampedPointer(int n)
{
    m_arpPointer = std::clamp(m_arpPointer, 0, std::max(n - 1, 0));
    return m_arpPointer;
}

// Carries out one step of the phrase. Some codes sound notes of the chord, at once or strummed,
// and others just move the arpeggio pointer for later steps. Notes are numbered from 0, the
// lowest; a number outside the chord is ignored, so an empty chord stays silent.
void ChordProcessor::playChordStep(int code, int velocity, int strum, int offset)
{
    m_octaveShift = 0;
    m_viewOctaveShift.store(0, std::memory_order_relaxed);
    if (code < 0 || code > 101)
        return;
    const int n = m_noteList.count;
    const ChordNoteList::Entry* sorted = m_noteList.sorted;
    auto play = [&](int k, int delay) {
        if (k >= 0 && k < n)
            playChordNote(code, sorted[k].note + 12 * m_octaveShift, stepVelocity(velocity), delay);
    };
    // Strums the notes from the given one up to the highest. What is left of an earlier strum is
    // cancelled first, and the timing starts afresh.
    auto strumNotes = [&](int from) {
        postCommand(PartEventQueue::kCancelTag, kTagStrumNote);
        m_strumAccumulator = 0;
        m_strumRootSeen = false;
        const int count = n - from;
        for (int k = 0; k < count; ++k) {
            // With 4 notes and from = 1, a strum value below 2 plays 1, 2, 3 and a higher one
            // plays 3, 2, 1.
            const int index = strum < 2 ? from + k : n - 1 - k;
            play(index, offset + strumDelay(strum, k, sorted[index].note));
        }
    };
    // Sets the pointer from a pattern of four and moves that pattern's cursor on. Some codes share
    // a cursor, 48 and 49 for instance, and so continue each other's sequence.
    auto cursorStep = [&](bool tableB, int pattern, int cursor) {
        loadPattern(tableB, pattern, n);
        m_arpPointer = m_arpPattern[m_arpCursor[cursor]];
        m_arpCursor[cursor] = static_cast<std::uint8_t>((m_arpCursor[cursor] + 1) % 4);
    };
    // A pointer left from a chord with more notes is brought into this one.
    int& p = m_arpPointer;
    clampedPointer(n);
    // Plays the pointer's note and a second one. If the lowest note is to be avoided, note 1 takes
    // its place. A chord of one note sounds once.
    auto pair = [&](int q, bool avoidRoot) {
        play(clampedPointer(n), 0);
        if (n < 2)
            return;
        if (avoidRoot && q == 0)
            q = 1;
        play(q, 0);
    };
    switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        // Strums all but the lowest note. A chord with a single note has nothing to play then, but
        // the earlier strum still ends.
        if (n >= 2)
            strumNotes(1);
        else
            postCommand(PartEventQueue::kCancelTag, kTagStrumNote);
        break;
    case 8: case 9: play(0, 0); break;
    case 10: case 11:
        cursorStep(true, 0, 1);
        play(clampedPointer(n), 0);
        break;
    case 12: case 13:
        cursorStep(true, 1, 2);
        play(clampedPointer(n), 0);
        break;
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
        strumNotes(0);
        break;
    case 36: p = 0; break;
    case 37: p = n - 1 < 1 ? std::max(n - 1, 0) : 1; break;
    case 38: p = std::max(n - 1, 0); break;
    case 39: p = std::max(n - 2, 0); break;
    case 40: case 41:
        // Code 40 moves up by one and 41 by two, going round at the top: in a chord of 4, pointer
        // 3 with code 41 gives 5 - 4 = 1.
        p += code - 39;
        if (p > n - 1)
            p -= n;
        break;
    case 42: case 43:
        p -= code - 41;
        if (p < 0)
            p += n;
        break;
    case 44: case 45:
        // Also upwards, but skipping the lowest note: in a chord of 4, pointer 3 with code 44
        // comes round to 0 and is put on 1. The last test brings it back to 0 in a chord of one
        // note.
        p += code - 43;
        if (p > n - 1)
            p -= n;
        if (p == 0)
            p = 1;
        if (p > n - 1)
            p = n - 1;
        break;
    case 46: case 47:
        // Downwards without the lowest note: in a chord of 4, pointer 1 with code 46 reaches 0 and
        // goes on to 3.
        p -= code - 45;
        if (p < 0)
            p += n;
        if (p == 0)
            p = n - 1;
        break;
    case 48: cursorStep(false, 0, 0); break;
    case 49:
        cursorStep(false, 1, 0);
        if (n > 1 && p == 0)
            p = 1;
        break;
    case 50: cursorStep(false, 2, 1); break;
    case 51: cursorStep(false, 3, 2); break;
    // The 0.1 keeps the largest random value inside the chord: with 4 notes the product reaches
    // 3.9, which is cut to 3.
    case 52: p = static_cast<int>(platform::random15() / 32767.0 * (n - 0.1)); break;
    case 53: {
        const int r = platform::random15();
        // The same without the lowest note: with 4 notes this gives 1 to 3.
        p = n == 1 ? 0 : 1 + static_cast<int>(r / 32767.0 * (n - 1.1));
        break;
    }
    case 54: m_octaveShift = 1; break;
    case 55: m_octaveShift = -1; break;
    case 58:
        // Runs up and down without repeating the end notes: a chord of 3 gives 0, 1, 2, 1, 0, 1.
        // m_arpDirection remembers between steps which way it goes.
        if (m_arpDirection == 0) {
            ++p;
            if (p > n - 1) {
                p = std::max(n - 2, 0);
                m_arpDirection = 1;
            }
        } else {
            --p;
            if (p < 0) {
                p = n == 1 ? 0 : 1;
                m_arpDirection = 0;
            }
        }
        break;
    case 60: case 61: case 96: case 97: case 98: case 99: case 100: case 101:
        play(clampedPointer(n), 0);
        break;
    case 62: case 63: case 66: case 67: {
        // The pointer's note with the next one above, going round to the lowest at the top. Codes
        // 66 and 67 avoid the lowest note as the second one.
        const int q = clampedPointer(n) + 1;
        pair(q > n - 1 ? 0 : q, code >= 66);
        break;
    }
    case 64: case 65: case 68: case 69: {
        int q = clampedPointer(n) + 2;
        if (q > n - 1)
            q -= n;
        pair(q, code >= 68);
        break;
    }
    case 70: case 71:
        play(clampedPointer(n), 0);
        // Adds the lowest note, unless the pointer is on it already and would sound it twice.
        if (n >= 2 && p >= 1)
            play(0, 0);
        break;
    case 72: case 73:
        play(clampedPointer(n), 0);
        if (n >= 2 && p < n - 1)
            play(n - 1, 0);
        break;
    case 74:
        for (int k = 0; k < n; ++k)
            play(k, 0);
        break;
    case 75:
        // All notes but the lowest; a chord of one note still plays that note.
        for (int k = n == 1 ? 0 : 1; k < n; ++k)
            play(k, 0);
        break;
    default:
        // These codes address a chord note directly, 84 being the lowest. A code beyond the chord
        // is silent.
        if (code >= 84 && code <= 94 && n > code - 84)
            play(code - 84, 0);
        break;
    }
    m_viewOctaveShift.store(m_octaveShift, std::memory_order_relaxed);
}

// Sends a note of a step, or queues it if it is to come later. A queued one returns through
// handleDueEvent with a delay of 0 and is sent then.
void ChordProcessor::playChordNote(int code, int note, int velocity, int delay)
{
    code = std::clamp(code, 0, kStepCodes - 1);
    if (delay >= 1) {
        PartEvent e{};
        e.bytes[0] = kEventStep;
        e.bytes[1] = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
        e.bytes[2] = static_cast<std::uint8_t>(velocity);
        e.writeFloat(12, 1.0f);
        e.writeInt(32, delay);
        e.writeInt(36, kTagStrumNote);
        e.writeInt(kStepCodeOffset, code);
        postEvent(e);
        return;
    }
    sendNote(note + m_transposeOffset, velocity);
    // The notes sounding under each step code, without the transposition, so they can be compared
    // with m_chordNotes. They are what releaseStepNotes later ends.
    std::int32_t* slots = m_stepKeyNotes[code];
    int free = -1;
    for (int s = 0; s < kStepSlots; ++s)
        if (slots[s] < 0) {
            free = s;
            break;
        }
    if (free < 0) {
        // Every slot sounds: the oldest ends, so no note is left without its release.
        const int oldest = slots[0];
        sendNoteOff(std::clamp(oldest + m_transposeOffset, 0, 127));
        for (int i = 0; i < 10; ++i)
            if (m_stepNotes[i] == oldest)
                m_stepNotes[i] = -1;
        std::copy(slots + 1, slots + kStepSlots, slots);
        free = kStepSlots - 1;
    }
    slots[free] = note;
    // Notes which voice of the chord is sounding, for resolveWrongNotes to compare with the next
    // chord.
    for (int i = 0; i < 10; ++i)
        if (m_chordNotes[i] == note) {
            m_stepNotes[i] = note;
            break;
        }
}

// Ends the notes that a step code still holds.
void ChordProcessor::releaseStepNotes(int code)
{
    code = std::clamp(code, 0, kStepCodes - 1);
    // The step may end before its strum has finished. Without the cancel the remaining notes would
    // start after their release.
    if (code == m_lastStrumKey)
        postCommand(PartEventQueue::kCancelTag, kTagStrumNote);
    std::int32_t* slots = m_stepKeyNotes[code];
    // Slots fill from the front and are emptied together, so the first free one marks the end.
    for (int s = 0; s < kStepSlots && slots[s] >= 0; ++s) {
        const int note = slots[s];
        sendNoteOff(std::clamp(note + m_transposeOffset, 0, 127));
        slots[s] = -1;
        for (int i = 0; i < 10; ++i)
            if (m_stepNotes[i] == note)
                m_stepNotes[i] = -1;
    }
}

// ---------------------------------------------------------------------------
// Editing side

void ChordProcessor::commitPhrase(int n)
{
    // Hands a copy of the edited phrase to the audio thread, which takes it in adoptPhrases. Until
    // this call an edit is not heard.
    if (n >= 0 && n < kPhrases)
        m_handOver[n].publish(m_phrases[n]);
}

void ChordProcessor::notifyPatternChanged()
{
    m_patternNotices.fetch_add(1, std::memory_order_relaxed);
    m_patternModel->notifyDataChanged();
}

// Gives the place in the loop from 0 to 1, or -1 when stopped. In a loop from 0 to 4, position 1
// gives 0.25; position -0.5 belongs to the end of the round and gives 3.5 / 4 = 0.875.
float ChordProcessor::playPositionNormalized() const
{
    if (!isPlaying())
        return -1.0f;
    const float start = m_viewStart.load(std::memory_order_relaxed);
    const float end = m_viewEnd.load(std::memory_order_relaxed);
    float pos = m_viewPosition.load(std::memory_order_relaxed);
    if (pos < start)
        pos += end - start;
    if (!(pos > -1.0f))
        return pos;
    return end > start ? (pos - start) / (end - start) : 0.0f;
}

int ChordProcessor::soundingChords(std::int32_t* out, int capacity) const
{
    // The acquire load pairs with the release store in rebuildSoundingSteps, so the entries below
    // the count are already written when they are read.
    const int count = std::clamp(m_soundingCount.load(std::memory_order_acquire), 0,
                                 std::min(capacity, ChordPhrase::kCapacity));
    for (int i = 0; i < count; ++i)
        out[i] = m_soundingSteps[i].load(std::memory_order_relaxed);
    return count;
}

void ChordProcessor::finishEdit(int n)
{
    commitPhrase(n);
    notifyPatternChanged();
}

int ChordProcessor::insertNote(int n, float t, int code)
{
    if (n < 0 || n >= kPhrases)
        return -1;
    // Used when the parent gives no answer or one that is not 4 bytes long.
    int velocity = 127;
    int length = 0;
    const void* answer = askUp(kIdDefaultVelocity, &length);
    if (answer && length == 4) {
        std::int32_t v = 127;
        std::memcpy(&v, answer, sizeof v);
        velocity = std::clamp(v, 0, 127);
    }
    const int ordinal = chord_phrase_edit::insertNote(m_phrases[n], t, code, velocity);
    if (ordinal >= 0)
        finishEdit(n);
    return ordinal;
}

// If the edit reports false it may still have removed a start that had no release, so the phrase
// is published all the same, without the change notice.
void ChordProcessor::deleteNote(int n, int ordinal)
{
    if (n >= 0 && n < kPhrases && chord_phrase_edit::deleteNote(m_phrases[n], ordinal))
        finishEdit(n);
    else if (n >= 0 && n < kPhrases)
        commitPhrase(n);
}

int ChordProcessor::moveNote(int n, int index, float start, int code)
{
    if (n < 0 || n >= kPhrases)
        return 0;
    chord_phrase_edit::moveNote(m_phrases[n], index, start, code);
    finishEdit(n);
    return 0;
}

void ChordProcessor::copyPhraseToFourBars(int n)
{
    if (n >= 0 && n < kPhrases && chord_phrase_edit::copyToFourBars(m_phrases[n]))
        finishEdit(n);
}

void ChordProcessor::pasteBar(int n, int bar)
{
    if (n >= 0 && n < kPhrases && chord_phrase_edit::pasteBar(m_phrases[n], bar, m_barClipboard))
        finishEdit(n);
}

void ChordProcessor::releasePhrase()
{
    // Under the play command a select is not held as a key, so there is nothing to release.
    if (!playCommand())
        m_releasedPhrase.post(m_lastCommandPhrase.load(std::memory_order_relaxed));
}

bool ChordProcessor::importMidiFile(int n, const void* bytes, int length)
{
    if (n < 0 || n >= kPhrases)
        return false;
    // The import goes on even if the data cannot be read. With no events to take, fromMidiEvents
    // leaves an empty phrase of one bar.
    auto reader = std::make_unique<SmfReader>();
    if (bytes && length > 0 && reader->load(bytes, length))
        reader->mergeTracks();
    ChordPhrase& p = m_phrases[n];
    chord_phrase_edit::fromMidiEvents(p, reader->events(0), reader->eventCount(0),
                                      m_barForLoading.load(std::memory_order_relaxed));
    commitPhrase(n);
    return true;
}

// Renders the loop of a phrase with the voicing last shown to editors, collects the notes in beats
// and writes them in time order. The bytes belong to m_writer. If there is nothing to write the
// answer is null and the size 0.
const std::uint8_t* ChordProcessor::exportPhraseAsMidiFile(int n, int& size)
{
    size = 0;
    if (n < 0 || n >= kPhrases)
        return nullptr;
    const ChordPhrase& p = m_phrases[n];
    ChordNoteList list;
    for (auto& v : m_viewVoicing) {
        const int note = v.load(std::memory_order_relaxed);
        if (note > 0)
            list.add(note, 0);
    }
    const int count = list.count;
    const int shift = 12 * m_viewOctaveShift.load(std::memory_order_relaxed);
    const int chordVelocity = m_viewChordVelocity.load(std::memory_order_relaxed);
    const float humanize = m_viewHumanize.load(std::memory_order_relaxed);
    const double sampleRate = m_viewSampleRate.load(std::memory_order_relaxed);
    const double chordTime = m_viewChordTime.load(std::memory_order_relaxed);
    const double spb = m_viewSamplesPerBeat.load(std::memory_order_relaxed);
    // The fallback is half a second at 44100 Hz, one beat at tempo 120.
    const double samplesPerBeat = spb > 0.0 ? spb : 22050.0;
    struct Rendered
    {
        double on;
        double off;
        int note;
        int velocity;
    };
    std::vector<Rendered> notes;
    std::uint8_t cursors[2] = {};
    for (int i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!chord_phrase_edit::isNoteStart(e))
            continue;
        if (e.time >= p.end)
            break;
        const int j = chord_phrase_edit::findNoteOff(p, i);
        if ((e.flags & ChordPhrase::kMuted) || e.time < p.start || j < 0)
            continue;
        const double t = e.time - p.start;
        // The end comes from the step and not from the delayed start, so the notes of a strum stop
        // together.
        const double end = t + (p.events[j].time - e.time);
        auto add = [&](int k, double delay) {
            if (k >= 0 && k < count)
                notes.push_back({t + delay, end, list.sorted[k].note + shift, stepVelocityOf(e.velocity, chordVelocity, humanize)});
        };
        auto strum = [&](int from) {
            StrumClock clock;
            for (int k = 0; k < count - from; ++k) {
                const int index = e.strum < 2 ? from + k : count - 1 - k;
                const int d = clock.delay(e.strum, k, list.sorted[index].note, m_viewRoot.load(std::memory_order_relaxed),
                                          sampleRate, chordTime);
                add(index, d / samplesPerBeat);
            }
        };
        // Five step codes are rendered: two strums, the lowest note and two arpeggio patterns. The
        // others add nothing to the file.
        switch (e.code) {
        case 5: strum(1); break;
        case 8: add(0, 0.0); break;
        case 10:
        case 12: {
            // Both patterns have their own cursor, starting from 0 here, so the export does not
            // depend on what is playing.
            const int which = e.code == 10 ? 0 : 1;
            const std::uint8_t* pattern = arpPattern(false, which + 2, count);
            add(std::clamp(int(pattern[cursors[which]]), 0, std::max(count - 1, 0)), 0.0);
            cursors[which] = static_cast<std::uint8_t>((cursors[which] + 1) % 4);
            break;
        }
        case 14: strum(0); break;
        default: break;
        }
    }
    if (notes.empty())
        return nullptr;
    struct Point
    {
        double time;
        int note;
        bool on;
    };
    std::vector<Point> points;
    points.reserve(notes.size() * 2);
    for (int k = 0; k < int(notes.size()); ++k) {
        points.push_back({notes[size_t(k)].on, k, true});
        // A strum delay can put a start behind the end of its step. The note then gets no length
        // instead of ending before it starts.
        points.push_back({std::max(notes[size_t(k)].off, notes[size_t(k)].on), k, false});
    }
    // At equal times the release of an earlier note comes before the start of a later one, so a
    // repeated key is struck again instead of being cut off. For one and the same note the start
    // goes first, which keeps notes without length in order.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (a.time != b.time)
            return a.time < b.time;
        if (a.note != b.note)
            return a.note < b.note;
        return a.on && !b.on;
    });
    const vxStreamInfo* info = m_streamInfo;
    const double tempo = info && std::isfinite(info->tempo) && info->tempo > 0.0 ? info->tempo : 120.0;
    m_writer.begin("Zenvolt", kCopyright);
    m_writer.writeTempo(tempo);
    m_writer.nextTrack("Chord-Sequencer exported MIDI");
    double time = 0.0;
    for (const Point& point : points) {
        if (point.time > time) {
            // The writer takes time as the distance from the last event, so events at the same
            // time need no advance.
            m_writer.advance(point.time - time);
            time = point.time;
        }
        const Rendered& r = notes[size_t(point.note)];
        const int key = std::clamp(r.note, 0, 127);
        if (point.on)
            m_writer.writeEvent(0x90, key, r.velocity);
        else
            m_writer.writeEvent(0x80, key, 0);
    }
    return m_writer.finish(size);
}

// ---------------------------------------------------------------------------
// Data

bool ChordProcessor::setData(int id, const void* data, int length)
{
    if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        const int n = id - kPhrase1;
        ChordPhrase& p = m_phrases[n];
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The blob begins with the event count, then the loop's start and end as floats; the
        // events of 12 bytes each follow the header. A count of -1 stands for a header that could
        // not be read. The count is limited before it is multiplied, so the size check cannot
        // overflow.
        std::int32_t count = -1;
        if (bytes && length >= ChordPhrase::kHeaderBytes)
            std::memcpy(&count, bytes, sizeof count);
        // Anything but a whole blob empties the phrase; nothing is read past its end.
        const bool whole = count >= 0 && count <= ChordPhrase::kCapacity
                           && length >= ChordPhrase::kHeaderBytes + 12 * count;
        p.clear();
        if (whole) {
            float range[2];
            std::memcpy(range, bytes + 4, sizeof range);
            bool finite = std::isfinite(range[0]) && std::isfinite(range[1]);
            std::memcpy(p.events, bytes + ChordPhrase::kHeaderBytes, size_t(12 * count));
            // One time that is not finite rejects the whole phrase, as sorting and searching
            // depend on the times being comparable. The events are copied by then, but the count
            // stays 0.
            for (int i = 0; i < count && finite; ++i)
                finite = std::isfinite(p.events[i].time);
            if (finite) {
                p.count = count;
                p.start = range[0];
                p.end = range[1];
            }
        }
        m_stored[n] = p;
        m_patternModel->phraseReplaced(n);
        finishEdit(n);
        return true;
    }
    if (id == kDataEditorBlock) {
        if (!data || length < 64)
            return false;
        std::memcpy(m_editorBlock, data, sizeof m_editorBlock);
        return true;
    }
    if (id == kDataImport)
    {
        importMidiFile(currentPhrase(), data, length);
        return true;
    }
    if (id == kDataPlay || id == kIdPlay) {
        // The command is set before the request is raised, so the audio thread already sees it
        // when it takes the request.
        setPlayCommand(true);
        updatePlayMode();
        m_playRequest.raise();
        return true;
    }
    if (id == kDataStop || id == kIdStop) {
        setPlayCommand(false);
        requestStop();
        updatePlayMode();
        return true;
    }
    if (id == kIdReset) {
        requestStop();
        return true;
    }
    if (id == kIdPendingReset) {
        // A single byte: a value other than 0 asks for playback to be stopped first, and 0 for the
        // waiting changes alone.
        if (data && length == 1)
            m_pendingReset.post(*static_cast<const std::uint8_t*>(data) != 0 ? 1 : 0);
        return true;
    }
    if (id == kIdScale) {
        if (!data || length != 8)
            return true;
        std::int32_t words[2];
        std::memcpy(words, data, sizeof words);
        const int scale = std::clamp(int(words[0]), 0, 1);
        // The second remainder brings negative roots into range: -1 becomes 11.
        const int root = ((words[1] % 12) + 12) % 12;
        // Stored before the parent is told. The parameter changes that follow come back through
        // applyParameter, which recognises these values and does not send them up again.
        m_receivedScale.store(scale, std::memory_order_release);
        m_receivedRoot.store(root, std::memory_order_release);
        if (vxDSP_Parent* parent = getDSPParent()) {
            parent->childParameterChanged(this, kChordMode, 0.5f);
            parent->childParameterChanged(this, kScale, static_cast<float>(scale));
            parent->childParameterChanged(this, kRoot, static_cast<float>(root) / 11.0f);
        }
        return true;
    }
    if (id == kIdTargets)
        return SequencerPart::setData(id, data, length);
    return false;
}

// Answers point into members, so they stay valid after the call until the same member is filled
// again. An unknown id, or a value that does not exist while stopped, gives null and a length of
// 0.
const void* ChordProcessor::getData(int id, int* length)
{
    const void* answer = nullptr;
    int size = 0;
    const bool playing = isPlaying();
    const float start = m_viewStart.load(std::memory_order_relaxed);
    const float end = m_viewEnd.load(std::memory_order_relaxed);
    auto loopPosition = [&](float p) { return p < start ? p + (end - start) : p; };
    if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        answer = &m_phrases[id - kPhrase1];
        size = m_phrases[id - kPhrase1].blobBytes();
    } else if (id == kDataChordText) {
        m_chordText.load(m_chordTextAnswer);
        answer = m_chordTextAnswer;
        size = chords::kTextSize;
    } else if (id == kDataSpread) {
        const double stored = m_viewSampleRate.load(std::memory_order_relaxed);
        const double rate = stored > 0.0 ? stored : 44100.0;
        // Samples become whole milliseconds: 2205 at 44100 Hz reads 50 ms.
        std::snprintf(m_spreadText, sizeof m_spreadText, "%d ms",
                      static_cast<int>(m_viewSpread.load(std::memory_order_relaxed) / rate * 1000.0));
        answer = m_spreadText;
        size = int(sizeof m_spreadText);
    } else if (id == kDataTransport || id == kIdTransport) {
        answer = m_transport.data();
        size = TransportRecord::size();
    } else if (id == kDataPosition && playing) {
        m_answerFloat = m_viewPosition.load(std::memory_order_relaxed);
        answer = &m_answerFloat;
        size = 4;
    } else if (id == kDataPhraseName) {
        char text[32] = {};
        std::snprintf(text, sizeof text, "Pattern %d", std::clamp(currentPhrase(), 0, kPhrases - 1) + 1);
        std::memcpy(m_phraseName, text, sizeof m_phraseName - 1);
        answer = m_phraseName;
        size = int(sizeof m_phraseName);
    } else if (id == kIdStripShape) {
        const std::int32_t shape[5] = {0, 1, 2, 1, 4};
        std::memcpy(m_answerInts, shape, sizeof shape);
        answer = m_answerInts;
        size = 20;
    } else if (id == kIdStrip) {
        // Root and type are moved up by one so that 0 can mean no chord: root 0 is answered as 1,
        // and -1 as 0.
        m_answerInts[0] = playing ? std::max(m_viewRoot.load(std::memory_order_relaxed) + 1, 0) : 0;
        m_answerInts[1] = playing ? std::max(m_viewType.load(std::memory_order_relaxed) + 1, 0) : 0;
        answer = m_answerInts;
        size = 8;
    } else if (id == kIdCurrentPosition && (playing || m_viewKeysDown.load(std::memory_order_relaxed))) {
        const float p = playing ? m_viewPosition.load(std::memory_order_relaxed)
                                : m_viewCuePosition.load(std::memory_order_relaxed);
        m_answerFloat = loopPosition(p) - start;
        answer = &m_answerFloat;
        size = 4;
    } else if (id == kIdLoopFrames && playing) {
        const float p = loopPosition(m_viewPosition.load(std::memory_order_relaxed));
        // The samples left until the loop ends: one beat before the end at 24000 samples per beat
        // gives 24000.
        m_answerInts[0] = static_cast<std::int32_t>((end - p) * m_viewSamplesPerBeat.load(std::memory_order_relaxed));
        answer = m_answerInts;
        size = 4;
    } else if (id == kIdPattern) {
        m_answerInts[0] = currentPhrase();
        answer = m_answerInts;
        size = 4;
    } else if (id == kDataPatternModel) {
        // The cast to the base class comes before the pointer loses its type. A receiver that
        // casts it back to the base then gets the right address, even if the base does not lie at
        // the start of the object.
        answer = static_cast<AbstractPatternDataModel*>(m_patternModel.get());
        size = static_cast<int>(sizeof(ChordSeqPatternModel));
    } else if (id == kDataMultiPatternModel) {
        answer = static_cast<AbstractMultiPatternModel*>(m_multiModel.get());
        size = static_cast<int>(sizeof(ChordSeqMultiPatternModel));
    }
    if (length)
        *length = size;
    return answer;
}

} // namespace Nox::T8
