// The piano roll's randomizer: a new phrase from rhythm and interval
// templates chosen by likeness to the edited one, crossed with it, and the
// expression lanes varied by a depth. Each press of a run starts again from
// the phrase before the run; the last results can be stepped through.
#include "engine/sequencers/MonoPianoRoll.h"

#include "engine/core/DspHelpers.h"
#include "engine/sequencers/PhraseTemplates.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kRandomMax = float(platform::kRandomMax);
constexpr float kBarBeats = 4.0f;

float draw() { return float(platform::random15()) / kRandomMax; }

// Adding 12 before the second remainder keeps negative pitches in 0 to 11: -1 gives 11, and 13
// gives 1.
int pitchClass(int pitch) { return (pitch % 12 + 12) % 12; }

// The lowest pitch (127 when there is none) and the most frequent pitch
// class, the lowest class on ties.
void lowAndRoot(const PianoRollPhrase& p, int& low, int& root)
{
    int counts[12] = {};
    low = 127;
    for (int i = 0; i < p.count; ++i) {
        low = std::min(low, int(p.notes[i].pitch));
        ++counts[pitchClass(p.notes[i].pitch)];
    }
    root = 0;
    for (int c = 1; c < 12; ++c)
        if (counts[c] > counts[root])
            root = c;
}

// Indices ordered by ascending distance; a later one moves forward only
// when strictly closer.
template <int N>
int pickOrdered(const float (&dist)[N], float position)
{
    // Sorts indices and leaves dist alone. With distances 0.5, 0.2 and 0.9 the order becomes 1, 0,
    // 2, so a position of 0.7 picks index 1, the closest, and 1.4 picks index 0.
    int order[N];
    for (int i = 0; i < N; ++i)
        order[i] = i;
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
            if (dist[order[j]] < dist[order[i]])
                std::swap(order[i], order[j]);
    // The draws may reach 1.0 exactly: the position stays on the list.
    const int at = std::isfinite(position) ? std::clamp(int(position), 0, N - 1) : 0;
    return order[at];
}

// A lane value in 0..1 moved towards 1 or 0 by d in -1..1.
// In double, so that a depth of 0 gives every value back exactly (pan too,
// through its 0..1 form).
double vary(double b, double d, double depth)
{
    // The step is a share of the room left on that side, so the result stays in 0..1 for a depth
    // in 0..1. From 0.5 at depth 0.5, d = 1 gives 0.75 and d = -1 gives 0.25.
    return d >= 0.0 ? b + d * depth * (1.0 - b) : b * (1.0 + d * depth);
}

} // namespace

// Moves the pitches of c, which come in as template offsets, to the key and register of e. The
// third and sixth are settled first, then one common shift is added to the whole phrase. With e's
// low at 33 and root class 9, and c's low and root at 0, offset 7 becomes 7 + 24 + 9 = 40.
void fitPitchesToPhrase(const PianoRollPhrase& e, PianoRollPhrase& c)
{
    int lowE = 127, rootE = 0;
    lowAndRoot(e, lowE, rootE);
    // The draw decides only when e gives no hint: about three times in ten it says major. A note 3
    // or 8 semitones above e's root then sets minor, one 4 or 9 above sets major, and the last
    // such note wins.
    bool major = draw() > 0.7f;
    for (int i = 0; i < e.count; ++i) {
        const int k = (e.notes[i].pitch - rootE) % 12;
        if (k == 3 || k == 8)
            major = false;
        else if (k == 4 || k == 9)
            major = true;
    }
    // Raises 3 to 4 and 8 to 9. This has to come before c's root is counted, since it changes
    // which pitch classes occur.
    if (major)
        for (int i = 0; i < c.count; ++i)
            if (c.notes[i].pitch % 12 == 3 || c.notes[i].pitch % 12 == 8)
                ++c.notes[i].pitch;
    int lowC = 127, rootC = 0;
    lowAndRoot(c, lowC, rootC);
    for (int i = 0; i < c.count; ++i) {
        // The division drops the remainder, so the register moves by whole octaves and only the
        // root difference changes the pitch class. An empty e has low 127, which adds 120; the
        // loop below then brings offset 0 down to 72.
        int pitch = c.notes[i].pitch + 12 * ((lowE - lowC) / 12) - rootC + rootE;
        if (pitch < 0)
            pitch += 12;
        // Stored pitches 0-79 are keys 48-127: outside, by octaves back in.
        while (pitch < 0)
            pitch += 12;
        while (pitch > 79)
            pitch -= 12;
        c.notes[i].pitch = pitch;
    }
}

// Fills the figures that pickRhythmTemplate and pickIntervalTemplate measure a phrase against, so
// it has to run before either of them. The scale factors here and there belong together: changing
// one side alone skews the distances.
void MonoPianoRoll::computeTemplateStatistics()
{
    for (int r = 0; r < kRhythmTemplates; ++r) {
        const int count = phrase_templates::rhythmLength(r);
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += phrase_templates::kRhythmNotes[r][i][1];
        // Eight notes give 0.5, the same as pickRhythmTemplate finds for eight notes in a phrase
        // of four beats (8 / 4 * 0.25).
        m_statistics.density[r] = float(count) * 0.0625f;
        m_statistics.meanLength[r] = sum / float(count) * 0.5f;
    }
    for (int t = 0; t < kIntervalTemplates; ++t) {
        const std::int8_t* row = phrase_templates::kContourOffsets[t];
        int movement = 0;
        int high = 0, low = 127;
        for (int k = 0; k < phrase_templates::kSlots; ++k) {
            if (k > 0)
                movement += std::abs(row[k] - row[k - 1]);
            high = std::max(high, int(row[k]));
            low = std::min(low, int(row[k]));
        }
        // The factor is 1/180: a contour that moves 90 semitones in total gives 0.5, as does a
        // phrase of 16 notes with the same movement in pickIntervalTemplate (90 / 15 / 12).
        m_statistics.movement[t] = float(movement) * 0.0055555557f;
        m_statistics.range[t] = float(high - low) * 0.06666667f;
    }
}

// Ranks the rhythm templates by squared distance in density and mean length, then takes one near
// the top of the list. The larger x is, the further down the pick can reach; a negative Gaussian
// draw is clamped to the closest template.
int MonoPianoRoll::pickRhythmTemplate(const PianoRollPhrase& e, float x) const
{
    int c = e.count;
    float lengths = 0.0f;
    for (int i = 0; i < e.count; ++i) {
        lengths += e.notes[i].length;
        // Finds the first note at or past the phrase end, c == e.count meaning that none is found
        // yet. Density counts the notes before it, while the mean length takes in the whole list.
        if (c == e.count && e.notes[i].start >= e.end)
            c = i;
    }
    const float density = e.end > 0.0f ? float(c) / e.end * 0.25f : 0.0f;
    const float mean = e.count > 0 ? lengths / float(e.count) * 0.5f : 1.0f;
    float dist[kRhythmTemplates];
    for (int r = 0; r < kRhythmTemplates; ++r) {
        const float a = density - m_statistics.density[r];
        const float b = mean - m_statistics.meanLength[r];
        dist[r] = a * a + b * b;
    }
    return pickOrdered(dist, gaussianRandom() * x * float(kRhythmTemplates));
}

int MonoPianoRoll::pickIntervalTemplate(const PianoRollPhrase& e, float x) const
{
    int high = 0, low = 127, moves = 0;
    for (int i = 0; i < e.count; ++i) {
        high = std::max(high, int(e.notes[i].pitch));
        low = std::min(low, int(e.notes[i].pitch));
        if (i > 0)
            moves += std::abs(e.notes[i].pitch - e.notes[i - 1].pitch);
    }
    const float span = float(high - low) * 0.06666667f;
    // A single note has no movement to average, so 1.0 stands in and the division by zero is
    // avoided.
    const float movement = e.count - 1 != 0 ? float(moves) / float(e.count - 1) * 0.083333336f : 1.0f;
    float dist[kIntervalTemplates];
    for (int t = 0; t < kIntervalTemplates; ++t) {
        const float a = span - m_statistics.range[t];
        const float b = movement - m_statistics.movement[t];
        dist[t] = a * a + b * b;
    }
    return pickOrdered(dist, float(platform::random15()) * x * float(kIntervalTemplates) / kRandomMax);
}

PianoRollPhrase MonoPianoRoll::buildTemplatePhrase(const PianoRollPhrase& e, int rhythm, int interval) const
{
    int offGrid = 0;
    // Each note votes: off the eighth-of-a-beat grid counts for triplets, on it against. Starts at
    // 0, 1/3 and 2/3 give -1 + 1 + 1 = 1, hence triplets; a tie or an empty phrase stays straight.
    for (int i = 0; i < e.count; ++i)
        offGrid += std::fmod(e.notes[i].start, 0.125f) > 0.0f ? 1 : -1;
    const bool triplet = offGrid > 0;
    // Rounds to the nearest third of a beat: 0.25 gives floor(1.25) = 1, so 0.333, and 0.75 gives
    // 0.667.
    auto snap = [](float beats) { return std::floor(3.0f * beats + 0.50000995f) * 0.33333334f; };
    PianoRollPhrase out;
    out.start = 0.0f;
    out.end = kBarBeats;
    rhythm = std::clamp(rhythm, 0, kRhythmTemplates - 1);
    const float(*r)[2] = phrase_templates::kRhythmNotes[rhythm];
    const std::int8_t* row = phrase_templates::kContourOffsets[std::clamp(interval, 0, kIntervalTemplates - 1)];
    for (int i = 0, n = phrase_templates::rhythmLength(rhythm); i < n; ++i) {
        PianoRollNote note = templateNote();
        note.start = triplet ? snap(r[i][0]) : r[i][0];
        note.length = triplet ? snap(r[i][1]) : r[i][1];
        // The contour has one offset per quarter beat, and the start, wrapped to one bar, selects
        // it: a note at 1.5 takes slot 6.
        note.pitch = row[std::clamp(int(std::fmod(note.start, kBarBeats) * 4.0f), 0, phrase_templates::kSlots - 1)];
        out.notes[out.count++] = note;
    }
    return out;
}

// Walks p note by note and swaps in q's note with probability mix, so the result has no more notes
// than p. A mix of 0 keeps p whole.
PianoRollPhrase MonoPianoRoll::crossPhrases(const PianoRollPhrase& p, const PianoRollPhrase& q, float mix) const
{
    const float g = grid();
    PianoRollPhrase out;
    out.start = 0.0f;
    out.end = kBarBeats;
    for (int j = 0; j < p.count; ++j) {
        PianoRollNote note = p.notes[j];
        // An empty q has nothing to give: p's note stays.
        if (draw() < mix && q.count > 0) {
            note = q.notes[j % q.count];
            // When q is shorter than p its notes are used again a bar later: with four notes in q,
            // j = 5 takes note 1 moved by four beats.
            if (j >= q.count)
                note.start += kBarBeats;
        }
        if (insertPianoRollNote(out, note, g) < 0)
            break;
    }
    // The loop goes on from the index the call returns, so it keeps its place if the list changes.
    for (int i = 0; i < out.count; ++i)
        i = removePianoRollOverlaps(out, i, g);
    return out;
}

void MonoPianoRoll::repeatPhraseStart(PianoRollPhrase& c, float x) const
{
    int kept = c.count;
    for (int i = 0; i < c.count; ++i)
        if (c.notes[i].start >= x) {
            kept = i;
            break;
        }
    // Sorted by start, so the first note at or after x ends what stays.
    for (int i = c.count - 1; i >= kept; --i)
        deletePianoRollNote(c, i);
    const float g = grid();
    // The copy is needed because inserting into c changes the very list being read.
    PianoRollNote copies[PianoRollPhrase::kCapacity];
    std::memcpy(copies, c.notes, sizeof(PianoRollNote) * size_t(kept));
    for (int i = 0; i < kept; ++i) {
        PianoRollNote note = copies[i];
        note.start += x;
        if (insertPianoRollNote(c, note, g) < 0)
            break; // the phrase is full
    }
}

void MonoPianoRoll::generatePhrase(PianoRollPhrase& e)
{
    const float depth = std::clamp(getParameter(kRandDepth), 0.0f, 1.0f);
    // Depth acts in three stages: 0.2 gives s = 0.1, 0.5 gives 0.5 and 0.7 gives 1. From here on s
    // sets how far from e the picks and mixes may go.
    const float s = depth < 0.33f ? 0.1f : (depth < 0.66f ? 0.5f : 1.0f);
    const int rhythmA = pickRhythmTemplate(e, draw() * s);
    // The first contour gets a reach between 0.5 and 0.5 + s / 2, so even a low depth can pick
    // from the nearer half of the list.
    const int intervalA = pickIntervalTemplate(e, float(platform::random15()) * s / (2.0f * kRandomMax) + 0.5f);
    const PianoRollPhrase a = buildTemplatePhrase(e, rhythmA, intervalA);
    const int rhythmB = pickRhythmTemplate(e, draw() * s);
    const int intervalB = pickIntervalTemplate(e, draw() * s);
    const PianoRollPhrase b = buildTemplatePhrase(e, rhythmB, intervalB);
    PianoRollPhrase c = crossPhrases(a, b, draw() * s);
    // The pitches are fitted before the repeats, so the copies carry the fitted pitches.
    fitPitchesToPhrase(e, c);
    // One draw decides both short repeats: above 0.8 the first beat and then the first two are
    // repeated, between 0.6 and 0.8 only the first two. The repeats at 4 and 8 then spread the bar
    // over sixteen beats.
    const float x = draw();
    if (x > 0.8f)
        repeatPhraseStart(c, 1.0f);
    if (x > 0.6f)
        repeatPhraseStart(c, 2.0f);
    repeatPhraseStart(c, 4.0f);
    repeatPhraseStart(c, 8.0f);
    // The mix runs from s to 1: with s = 0.1 and a draw of 0.5 it is 0.55. As e is walked, an
    // empty e stays empty.
    PianoRollPhrase d = crossPhrases(e, c, (1.0f - s) * draw() + s);
    // crossPhrases sets a window of one bar, so e's own window is put back before the notes are
    // cut to it.
    d.start = e.start;
    d.end = e.end;
    for (int i = 0; i < d.count; ++i)
        if (d.notes[i].start >= d.end) {
            d.count = i;
            break;
        }
    e = d;
}

void MonoPianoRoll::randomizePhrase(PianoRollPhrase& e)
{
    if (getParameter(kRandParamReorder) >= 0.5f)
        generatePhrase(e);
    const float depth = std::clamp(getParameter(kRandDepth), 0.0f, 1.0f);
    bool lanes[5];
    for (int l = 0; l < 5; ++l)
        lanes[l] = getParameter(kRandParamReorder + 1 + l) >= 0.5f;
    for (int i = 0; i < e.count; ++i) {
        PianoRollNote& note = e.notes[i];
        float* values[3] = {&note.velocity, &note.filter, &note.decay};
        for (int l = 0; l < 5; ++l) {
            if (!lanes[l])
                continue;
            const float d = float(platform::random15()) * 2.0f / kRandomMax - 1.0f;
            if (l < 3) {
                *values[l] = float(vary(*values[l], d, depth));
            } else if (l == 3) {
                note.pan = float(2.0 * vary((double(note.pan) + 1.0) * 0.5, d, depth) - 1.0);
            } else {
                // The chance of a glide is half the depth: at 0.5, d has to exceed 0.5, which a
                // quarter of the draws do. The other notes lose the flag.
                note.flags = d > 1.0f - depth ? (note.flags | PianoRollNote::kGlide)
                                              : (note.flags & ~std::uint32_t(PianoRollNote::kGlide));
            }
        }
    }
}

void MonoPianoRoll::randomizeAction()
{
    const int n = editPhrase();
    PianoRollPhrase& e = m_phrases[n];
    ++m_actionCounter;
    beginEditUndo(n);
    if (!m_diceActive) {
        // A new run starts from the phrase as it is now.
        m_dice.init(kRandomHistory, int(sizeof(PianoRollPhrase)));
        m_dice.push(&e);
        m_diceActive = true;
    }
    std::memcpy(&e, m_dice.base(), sizeof e);
    randomizePhrase(e);
    pushEditUndo(n);
    m_diceActive = true; // the run goes on through its own undo step
    resetNoteCursors(n);
    commitPhrase(n);
    m_dice.push(&e);
    publishPatternView();
}

// Checks the count in the wanted direction first, and commits only after the history has really
// written a phrase into the edited slot.
void MonoPianoRoll::stepRandomHistory(bool forward)
{
    if ((forward ? m_dice.redoCount() : m_dice.undoCount()) <= 0)
        return;
    const int n = editPhrase();
    if (!(forward ? m_dice.redo(&m_phrases[n]) : m_dice.undo(&m_phrases[n])))
        return;
    resetNoteCursors(n);
    commitPhrase(n);
    publishPatternView();
}

// Bit 0 tells that a step back is possible, bit 1 a step forward; 3 means both.
int MonoPianoRoll::randomHistoryBits() const
{
    return (m_dice.undoCount() > 0 ? 1 : 0) | (m_dice.redoCount() > 0 ? 2 : 0);
}

} // namespace Nox::T8
