/*
 * Randomizes a phrase in place: notes can be rewritten from rhythm and contour tables, then their
 * levels and lanes are nudged. A rewrite finds the key, splits the phrase into chord layers and
 * lines that do not overlap themselves, blends each with generated material, then merges, snaps to
 * a related scale and removes clashes. The helpers read the source pointer and loop bounds that
 * randomizePhrase sets for the length of one call, so an instance can serve one call at a time.
 * The pattern features computed in the constructor must exist before any line is matched against
 * them. Amounts and options are atomics, read as the work proceeds.
 */
#include "engine/sequencers/PolyPhraseRandomize.h"

#include "engine/core/DspHelpers.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Nox::T8 {

namespace poly_phrase_tables {
// Each row lists pitch classes above the root and is padded with -1, which ends the search in
// inScale. Every row contains 0, and snapToScale relies on that to find a target within 11
// semitones of any note.
const std::int8_t kScaleClasses[kScales][12] = {
    {0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 3, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 7, 11, -1, -1, -1, -1, -1, -1, -1},
    {0, 3, 5, 7, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 7, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 2, 4, 5, 7, 9, 11, -1, -1, -1, -1, -1},
    {0, 2, 3, 5, 7, 8, 10, -1, -1, -1, -1, -1},
    {0, 2, 4, 5, 7, 9, 10, -1, -1, -1, -1, -1},
    {0, 1, 3, 4, 5, 7, 9, 11, -1, -1, -1, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};

// The row is the detected scale, the column a step of change. Column 0 holds the row's own number,
// so a small draw keeps the detected scale and larger ones move away from it.
const std::int8_t kScaleMap[kScales][kScales] = {
    {0, 1, 3, 4, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {1, 3, 4, 0, 2, 5, 7, 6, 8, 9, 10, 11, 12, 13},
    {2, 3, 6, 8, 9, 10, 9, 0, 1, 8, 9, 11, 12, 13},
    {3, 2, 6, 8, 9, 10, 9, 0, 1, 11, 9, 9, 11, 13},
    {4, 5, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 13, 13},
    {5, 4, 7, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {6, 2, 3, 8, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {7, 4, 5, 1, 2, 10, 5, 0, 10, 10, 10, 10, 12, 13},
    {8, 2, 3, 6, 9, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {9, 2, 3, 6, 11, 10, 9, 0, 1, 11, 10, 10, 11, 13},
    {10, 4, 5, 1, 2, 7, 5, 0, 10, 10, 10, 10, 12, 13},
    {11, 8, 3, 6, 9, 10, 9, 0, 1, 2, 10, 10, 11, 13},
    {12, 12, 12, 13, 13, 13, 1, 2, 3, 4, 5, 6, 7, 8},
    {13, 12, 11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6, 0},
};

} // namespace poly_phrase_tables

namespace {

using namespace poly_phrase_tables;
using phrase_templates::rhythmLength;

constexpr float kPhraseBeats = 16.0f;
constexpr int kHighestPitch = 79;
constexpr int kSnapCeiling = 91;
// Starts closer than this many beats count as one chord in split; the much smaller kSameStart is
// the test for duplicates in clean.
constexpr float kTogether = 0.05f;
constexpr float kSameStart = 0.0001f;

// A uniform draw 0 <= u < 1 from the engine's 15-bit generator.
float draw() { return float(platform::random15()) * 3.0518509e-5f; }

// The second modulo keeps negative pitches in 0 to 11: -1 gives (-1 + 12) % 12 = 11. Generated
// pitches can be negative before they are fitted.
int pitchClass(int pitch) { return ((pitch % 12) + 12) % 12; }

bool inScale(int scale, int pitchClassValue)
{
    for (std::int8_t c : kScaleClasses[scale]) {
        if (c < 0)
            return false;
        if (c == pitchClassValue)
            return true;
    }
    return false;
}

// Only the count is reset, so old notes stay in the array beyond it and must not be read.
void startPhrase(PolyPhrase& p, float start, float end)
{
    p.count = 0;
    p.start = start;
    p.end = end;
}

// A full phrase refuses the note. The callers here ignore the result, so notes beyond capacity are
// dropped.
bool append(PolyPhrase& p, const PolyPhraseNote& n)
{
    if (p.count >= PolyPhrase::kCapacity)
        return false;
    p.notes[p.count++] = n;
    return true;
}

// Inserts after every note that starts at or before it, keeping the order.
void insertSorted(PolyPhrase& p, const PolyPhraseNote& n)
{
    if (p.count >= PolyPhrase::kCapacity)
        return;
    int at = p.count;
    while (at > 0 && p.notes[at - 1].start > n.start)
        --at;
    std::memmove(&p.notes[at + 1], &p.notes[at], sizeof(PolyPhraseNote) * size_t(p.count - at));
    p.notes[at] = n;
    ++p.count;
}

// Stable: notes that start together keep their order.
void sortStable(PolyPhrase& p) { poly_phrase_edit::sortByStart(p, -1); }

// The index must lie inside the phrase. Later notes move down by one, so a loop that removes while
// it walks has to correct its own index.
void removeAt(PolyPhrase& p, int i)
{
    std::memmove(&p.notes[i], &p.notes[i + 1], sizeof(PolyPhraseNote) * size_t(p.count - i - 1));
    --p.count;
}

// Indices ordered by distance with the exchange sort the choices rely on
// (equal distances keep no particular order, so the sort is part of them).
template <int N>
void exchangeSort(const float (&distance)[N], int (&order)[N])
{
    float d[N];
    for (int i = 0; i < N; ++i) {
        order[i] = i;
        d[i] = distance[i];
    }
    // Swapping over a distance reorders ties: distances 2, 2, 1 come out as indices 2, 1, 0, with
    // the two equal entries reversed. Another sort could make the same random draw pick a
    // different pattern.
    for (int p = 0; p < N; ++p)
        for (int q = p + 1; q < N; ++q)
            if (d[q] < d[p]) {
                std::swap(d[p], d[q]);
                std::swap(order[p], order[q]);
            }
}

float squaredDistance(float a, float b) { return a * a + b * b; }

// The note of B (read as one bar repeated) nearest to t, moved by its
// offset; false when none lies within 8 beats.
bool nearest(const PolyPhrase& b, float t, PolyPhraseNote& out)
{
    int best = -1;
    float bestOffset = 0.0f;
    float bestDistance = 0.0f;
    for (float offset : {0.0f, 4.0f, 8.0f}) {
        for (int i = 0; i < b.count; ++i) {
            const float d = std::fabs(offset + b.notes[i].start - t);
            if (best < 0 || d < bestDistance) {
                best = i;
                bestOffset = offset;
                bestDistance = d;
            }
        }
        // A later copy of the bar is tried only while the best distance is above 4 beats. For t =
        // 6 and a single note at 1, the first pass gives 5, the second gives 1 and ends the
        // search, and the note is returned with start 5.
        if (best >= 0 && bestDistance <= 4.0f)
            break;
    }
    if (best < 0 || bestDistance > 8.0f)
        return false;
    out = b.notes[best];
    out.start += bestOffset;
    return true;
}

int mostCommonClass(const PolyPhrase& p)
{
    int counts[12] = {};
    for (int i = 0; i < p.count; ++i)
        ++counts[pitchClass(p.notes[i].pitch)];
    // A tie goes to the lowest class, and an empty phrase yields 0.
    int best = 0;
    for (int c = 1; c < 12; ++c)
        if (counts[c] > counts[best])
            best = c;
    return best;
}

} // namespace

PolyPhraseRandomize::PolyPhraseRandomize() { computePatternFeatures(); }

PolyPhraseRandomize::~PolyPhraseRandomize() = default;

// The value amount follows the control smoothly while the phrase amount has three steps: 0.5 gives
// 0.5 for both, 0.7 gives a phrase amount of 1.0 and a value amount of 0.7. A control value that
// is not finite counts as 0.5.
void PolyPhraseRandomize::setDepth(float w)
{
    const float v = std::isfinite(w) ? std::clamp(w, 0.0f, 1.0f) : 0.5f;
    setAmounts(v < 0.33f ? 0.1f : (v < 0.66f ? 0.5f : 1.0f), v);
}

// These are two separate relaxed stores, so a reader on another thread may briefly pair a new
// phrase amount with the old value amount.
void PolyPhraseRandomize::setAmounts(float phraseAmount, float valueAmount)
{
    m_phraseAmount.store(std::clamp(phraseAmount, 0.0f, 1.0f), std::memory_order_relaxed);
    m_valueAmount.store(std::clamp(valueAmount, 0.0f, 1.0f), std::memory_order_relaxed);
}

void PolyPhraseRandomize::setOption(int option, bool on)
{
    if (option >= 0 && option < kOptionCount)
        m_options[option].store(on, std::memory_order_relaxed);
}

// An index out of range reads as off, matching setOption, which ignores it.
bool PolyPhraseRandomize::option(int option) const
{
    return option >= 0 && option < kOptionCount && m_options[option].load(std::memory_order_relaxed);
}

void PolyPhraseRandomize::computePatternFeatures()
{
    for (int r = 0; r < kRhythms; ++r) {
        const int n = rhythmLength(r);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += kRhythmNotes[r][i][1];
        // Density and half the mean length, in the units measure uses. Two notes in the four-beat
        // pattern give 0.125, the same as eight notes in a loop of 16 beats: 8 / 16 * 0.25.
        m_rhythm[r] = {float(n) * 0.0625f, n > 0 ? sum / float(n) * 0.5f : 1.0f};
    }
    for (int c = 0; c < kContours; ++c) {
        int lo = kContourOffsets[c][0];
        int hi = lo;
        int moves = 0;
        for (int i = 0; i < 16; ++i) {
            lo = std::min(lo, int(kContourOffsets[c][i]));
            hi = std::max(hi, int(kContourOffsets[c][i]));
            if (i > 0)
                moves += std::abs(kContourOffsets[c][i] - kContourOffsets[c][i - 1]);
        }
        // The 16 steps have 15 moves between them, so 1/180 is the mean move divided by 12, the
        // same scaling as movement in measure. Both must change together or the distances lose
        // their meaning.
        m_contour[c] = {float(moves) * (1.0f / 180.0f), float(hi - lo) / 15.0f};
    }
}

// Describes a line by the same four features the tables are described by, so that pickRhythm and
// pickContour can compare them directly. Movement sums the jumps between neighbouring notes and
// therefore needs the line in start order.
PolyPhraseRandomize::LineMeasures PolyPhraseRandomize::measure(const PolyPhrase& line) const
{
    LineMeasures m{0.0f, 1.0f, 0.0f, 1.0f};
    int before = 0;
    float lengths = 0.0f;
    int hi = 0;
    int lo = 127;
    int moves = 0;
    for (int i = 0; i < line.count; ++i) {
        const PolyPhraseNote& n = line.notes[i];
        before += n.start < m_loopEnd ? 1 : 0;
        lengths += n.length;
        hi = std::max(hi, n.pitch);
        lo = std::min(lo, n.pitch);
        if (i > 0)
            moves += std::abs(n.pitch - line.notes[i - 1].pitch);
    }
    m.density = m_loopEnd > 0.0f ? float(before) / m_loopEnd * 0.25f : 0.0f;
    if (line.count > 0) {
        m.halfMeanLength = lengths / float(line.count) * 0.5f;
        m.range = float(hi - lo) / 15.0f;
    }
    // With a single note there is no interval to average, and the divisor would be zero.
    if (line.count > 1)
        m.movement = float(moves) / float(line.count - 1) * (1.0f / 12.0f);
    return m;
}

namespace {
// The index at `position` of the table sorted by distance to the line.
template <int N>
int pickNearest(const float (&distance)[N], int position)
{
    int order[N];
    exchangeSort(distance, order);
    // The position comes from a scaled random number and may fall outside the table, so it is
    // clamped: too low takes the closest pattern, too high the farthest.
    return order[std::clamp(position, 0, N - 1)];
}
} // namespace

// x sets how far down the list of closest rhythms the choice may reach; at 0 the closest one is
// taken.
int PolyPhraseRandomize::pickRhythm(const LineMeasures& m, float x) const
{
    float distance[kRhythms];
    for (int i = 0; i < kRhythms; ++i)
        distance[i] = squaredDistance(m.halfMeanLength - m_rhythm[i].second, m.density - m_rhythm[i].first);
    return pickNearest(distance, int(gaussianRandom() * x * float(kRhythms)));
}

int PolyPhraseRandomize::pickContour(const LineMeasures& m, float x) const
{
    float distance[kContours];
    for (int i = 0; i < kContours; ++i)
        distance[i] = squaredDistance(m.range - m_contour[i].second, m.movement - m_contour[i].first);
    return pickNearest(distance, int(draw() * x * float(kContours)));
}

void PolyPhraseRandomize::detectKey(const PolyPhrase& p, int& scale, int& root)
{
    int best = -1;
    scale = root = 0;
    for (int s = 0; s < kScales; ++s)
        for (int j = 0; j < 12; ++j) {
            // Counts the notes that fall outside scale s on root j. Only a strictly smaller count
            // replaces the best, so ties go to the earlier scale and then the lower root. For
            // pitches 60, 64 and 67 the first two scales always leave a note out, and scale 2 on
            // root 0 is the first to reach zero.
            int outside = 0;
            for (int i = 0; i < p.count; ++i)
                outside += inScale(s, pitchClass(p.notes[i].pitch - j + 12)) ? 0 : 1;
            if (best < 0 || outside < best) {
                best = outside;
                scale = s;
                root = j;
            }
        }
}

void PolyPhraseRandomize::split(const PolyPhrase& phrase, std::vector<PolyPhrase>& layers,
                                std::vector<PolyPhrase>& lines, PolyPhrase& rest) const
{
    // The work happens on the output itself: every note moved to a layer or line leaves it, and
    // what remains at the end is the rest. The input stays untouched.
    rest = phrase;
    sortStable(rest);
    PolyPhrase& w = rest;
    layers.clear();
    lines.clear();
    // Chord layers: one extra note from every group that starts together.
    while (int(layers.size()) < kMaxGroups) {
        layers.emplace_back();
        PolyPhrase& layer = layers.back();
        startPhrase(layer, phrase.start, phrase.end);
        float a = -1.0f;
        int i = 0;
        while (i < w.count) {
            const float s = w.notes[i].start;
            bool moved = false;
            if (s > a + kTogether)
                for (int j = 0; j < w.count; ++j)
                    if (j != i && std::fabs(w.notes[j].start - s) < kTogether) {
                        insertSorted(layer, w.notes[j]);
                        removeAt(w, j);
                        moved = true;
                        break;
                    }
            a = s;
            i = moved ? 1 : i + 1;
        }
        // An empty layer means no chord notes are left to separate, so it is discarded and the
        // search ends. If the group limit comes first, the remaining chord notes pass on to the
        // line search.
        if (layer.count == 0) {
            layers.pop_back();
            break;
        }
    }
    // Lines: the lowest note that overlaps none taken yet, again and again.
    std::vector<char> blocked;
    while (w.count > 0 && int(lines.size()) < kMaxGroups) {
        lines.emplace_back();
        PolyPhrase& line = lines.back();
        startPhrase(line, phrase.start, phrase.end);
        // One flag for each remaining note, by index. Whenever a note leaves w its flag must be
        // erased too, or the flags would refer to the wrong notes.
        blocked.assign(size_t(w.count), 0);
        for (;;) {
            int pick = -1;
            for (int i = 0; i < w.count; ++i)
                if (!blocked[size_t(i)] && (pick < 0 || w.notes[i].pitch < w.notes[pick].pitch))
                    pick = i;
            if (pick < 0)
                break;
            const PolyPhraseNote taken = w.notes[pick];
            insertSorted(line, taken);
            removeAt(w, pick);
            blocked.erase(blocked.begin() + pick);
            for (int i = 0; i < w.count; ++i) {
                const PolyPhraseNote& n = w.notes[i];
                // The comparison includes equality, so notes that merely touch also exclude each
                // other: one from 0 to 1 and another starting at 1 end up in different lines.
                // Flags accumulate until the line is complete.
                if (n.start <= taken.start + taken.length && taken.start <= n.start + n.length)
                    blocked[size_t(i)] = 1;
            }
        }
    }
}

// Produces one bar in which the pitches are still contour offsets; fit moves them to the line's
// register later. Velocities are drawn from the notes of the source phrase, so generated notes
// keep to levels already in use.
void PolyPhraseRandomize::build(PolyPhrase& out, int rhythm, int contour) const
{
    startPhrase(out, 0.0f, 4.0f);
    const int n = rhythmLength(rhythm);
    for (int i = 0; i < n; ++i) {
        PolyPhraseNote note = poly_phrase_edit::defaultNote();
        note.start = kRhythmNotes[rhythm][i][0];
        note.length = kRhythmNotes[rhythm][i][1];
        const int count = m_source ? m_source->count : 0;
        const int pick = int((float(count) - 0.01f) * draw());
        if (count > 0)
            note.velocity = m_source->notes[std::clamp(pick, 0, count - 1)].velocity;
        // The contour has one entry per quarter beat: a note at 1.5 reads entry 6.
        note.pitch = kContourOffsets[contour][std::clamp(int(std::fmod(note.start, 4.0f) * 4.0f), 0, 15)];
        append(out, note);
    }
}

// Each note of A is kept or replaced whole, start and pitch included, by the nearest note of B; a
// ratio of 0 keeps all of A. The output is cleared first, so it must be neither of the inputs.
void PolyPhraseRandomize::blend(PolyPhrase& out, const PolyPhrase& a, const PolyPhrase& b, float ratio) const
{
    startPhrase(out, m_loopStart, m_loopEnd);
    for (int i = 0; i < a.count; ++i) {
        PolyPhraseNote chosen = a.notes[i];
        // B may have nothing within reach: after a bounded number of draws A's note stays.
        for (int tries = 0; tries < kMaxRedraws; ++tries) {
            if (ratio <= draw())
                break;
            PolyPhraseNote near;
            if (nearest(b, a.notes[i].start, near)) {
                chosen = near;
                break;
            }
        }
        insertSorted(out, chosen);
    }
    // Adds notes of B near random times on top of the replacements. With a draw of 0.5, a ratio of
    // 0.5 and 8 notes in B, two are added. The same note can arrive more than once; clean removes
    // such copies after the merge.
    const int extra = int(draw() * ratio * float(b.count));
    for (int k = 0; k < extra; ++k) {
        const float t = m_loopStart + (m_loopEnd - m_loopStart) * draw();
        PolyPhraseNote near;
        if (nearest(b, t, near))
            insertSorted(out, near);
    }
}

void PolyPhraseRandomize::fit(PolyPhrase& q, const PolyPhrase& line) const
{
    const int lineRoot = mostCommonClass(line);
    int lineLow = 127;
    for (int i = 0; i < line.count; ++i)
        lineLow = std::min(lineLow, line.notes[i].pitch);
    // Without evidence the choice is random and leans to minor. Thirds and sixths above the line's
    // commonest class override it, and the last such note in the line decides.
    bool major = draw() > 0.7f;
    for (int i = 0; i < line.count; ++i) {
        const int step = (line.notes[i].pitch - lineRoot) % 12;
        if (step == 3 || step == 8)
            major = false;
        else if (step == 4 || step == 9)
            major = true;
    }
    if (major)
        for (int i = 0; i < q.count; ++i) {
            const int c = pitchClass(q.notes[i].pitch);
            // Raises minor thirds and sixths to major ones. This comes before the commonest class
            // of q is taken, since it can change that class.
            if (c == 3 || c == 8)
                ++q.notes[i].pitch;
        }
    const int qRoot = mostCommonClass(q);
    int qLow = 127;
    for (int i = 0; i < q.count; ++i)
        qLow = std::min(qLow, q.notes[i].pitch);
    // Moves by whole octaves towards the line's lowest note, then from q's root class to the
    // line's. With lineLow 50, qLow 0, lineRoot 2 and qRoot 0 the shift is 48 + 2 = 50.
    const int shift = (lineLow - qLow) / 12 * 12 - qRoot + lineRoot;
    for (int i = 0; i < q.count; ++i) {
        q.notes[i].pitch += shift;
        // One octave is added at most; snapToScale lifts whatever is still below zero.
        if (q.notes[i].pitch < 0)
            q.notes[i].pitch += 12;
    }
}

// Needs the notes in start order, because counting stops at the first one at or after x. The last
// kept note is shortened to end at x: start 3.5 and length 1 cut at 4 leaves length 0.5.
void PolyPhraseRandomize::cutAt(PolyPhrase& q, float x)
{
    int keep = 0;
    while (keep < q.count && q.notes[keep].start < x)
        ++keep;
    q.count = keep;
    if (keep > 0) {
        PolyPhraseNote& last = q.notes[keep - 1];
        if (last.start + last.length > x)
            last.length = x - last.start;
    }
}

void PolyPhraseRandomize::repeatFrom(PolyPhrase& q, float x)
{
    bool before = false;
    for (int i = 0; i < q.count; ++i)
        before = before || q.notes[i].start < x;
    if (!before)
        return;
    cutAt(q, x);
    // The count is fixed before copying, since append raises q.count and the loop would otherwise
    // copy its own copies.
    const int kept = q.count;
    for (int i = 0; i < kept; ++i) {
        PolyPhraseNote copy = q.notes[i];
        copy.start += x;
        append(q, copy);
    }
    sortStable(q);
}

// Each step doubles the stretch built by the one before, so the order must stay ascending. A draw
// of 0.9 repeats the first beat through all 16 beats, 0.7 repeats two beats, and 0.6 or less
// repeats the whole bar four times.
void PolyPhraseRandomize::fillSixteenBeats(PolyPhrase& q, float d)
{
    if (d > 0.8f)
        repeatFrom(q, 1.0f);
    if (d > 0.6f)
        repeatFrom(q, 2.0f);
    repeatFrom(q, 4.0f);
    repeatFrom(q, 8.0f);
}

void PolyPhraseRandomize::mutateLine(PolyPhrase& line)
{
    const float amount = phraseAmount();
    const LineMeasures m = measure(line);
    auto work = std::make_unique<PolyPhrase[]>(4);
    PolyPhrase& p1 = work[0];
    PolyPhrase& p2 = work[1];
    PolyPhrase& q = work[2];
    PolyPhrase& result = work[3];
    const int r1 = pickRhythm(m, draw() * amount);
    // This x lies between 0.5 and 1 even at a low amount, so the first contour may come from well
    // down the list, while the second one stays closer to the line.
    const int c1 = pickContour(m, draw() * amount * 0.5f + 0.5f);
    build(p1, r1, c1);
    const int r2 = pickRhythm(m, draw() * amount);
    const int c2 = pickContour(m, draw() * amount);
    build(p2, r2, c2);
    blend(q, p1, p2, draw() * amount);
    fit(q, line);
    fillSixteenBeats(q, draw());
    // The ratio runs from the amount up to 1: amount 0.5 with a draw of 0.5 gives 0.75. Even an
    // amount of 0 therefore replaces some notes, depending on the draw.
    blend(result, line, q, (1.0f - amount) * draw() + amount);
    result.start = line.start;
    result.end = line.end;
    // The generated material spans up to 16 beats whatever the phrase length, so anything past the
    // line's end has to be cut.
    cutAt(result, line.end);
    line = result;
}

void PolyPhraseRandomize::snapToScale(PolyPhrase& p, int detectedScale, int root, float x) const
{
    // An amount of 0.1 keeps x at 0.1 or below, so only columns 0 and 1 can be reached: the
    // detected scale or its first alternative.
    const int target = kScaleMap[std::clamp(detectedScale, 0, kScales - 1)][std::clamp(int(x * 14.0f), 0, kScales - 1)];
    for (int i = 0; i < p.count; ++i) {
        int& pitch = p.notes[i].pitch;
        const int c = pitchClass(pitch - root + 12);
        if (!inScale(target, c))
            for (int d = 1; d < 12; ++d) {
                // The search widens a semitone at a time and tries upwards first, so up wins a
                // tie. On root 0 with classes 0, 4 and 7, pitch 61 goes down to 60 while 62 goes
                // up to 64.
                if (inScale(target, (c + d) % 12)) {
                    pitch += d;
                    if (pitch > kSnapCeiling)
                        pitch -= 12;
                    break;
                }
                if (inScale(target, (c - d + 12) % 12) && pitch - d >= 0) {
                    pitch -= d;
                    break;
                }
            }
        // Whole octaves into the store's range: no note is lost or sounds above 127.
        while (pitch > kHighestPitch)
            pitch -= 12;
        while (pitch < 0)
            pitch += 12;
    }
}

// Of notes with equal pitch, one that starts while another sounds is removed: with a note from 0
// to 1, a second at 0.5 goes and one at exactly 1 stays. Lengths are then cut so that nothing
// rings past beat 16.
void PolyPhraseRandomize::clean(PolyPhrase& p)
{
    for (int i = 0; i < p.count; ++i)
        for (int j = 0; j < p.count; ++j) {
            if (i == j || p.notes[i].pitch != p.notes[j].pitch)
                continue;
            const PolyPhraseNote& a = p.notes[i];
            const PolyPhraseNote& b = p.notes[j];
            const bool same = std::fabs(b.start - a.start) < kSameStart;
            const bool inside = b.start >= a.start && b.start < a.start + a.length;
            // Of two notes at the same start, the later one goes.
            if ((same && j > i) || (!same && inside)) {
                removeAt(p, j);
                // Removing an entry before i shifts the current note down, so i has to follow it;
                // j steps back so that the entry moved into its place is examined as well.
                if (j < i)
                    --i;
                --j;
            }
        }
    for (int i = 0; i < p.count; ++i)
        if (p.notes[i].start + p.notes[i].length > kPhraseBeats)
            p.notes[i].length = std::max(kPhraseBeats - p.notes[i].start, 0.0f);
}

// The input phrase must stay unchanged until the result is copied over it, because build still
// draws velocities from it through m_source. An empty phrase is left as it is.
void PolyPhraseRandomize::mutate(PolyPhrase& phrase)
{
    if (phrase.count <= 0)
        return;
    int scale = 0;
    int root = 0;
    detectKey(phrase, scale, root);
    std::vector<PolyPhrase> layers;
    std::vector<PolyPhrase> lines;
    auto rest = std::make_unique<PolyPhrase>();
    split(phrase, layers, lines, *rest);
    for (PolyPhrase& line : lines)
        mutateLine(line);
    for (PolyPhrase& layer : layers)
        mutateLine(layer);
    auto merged = std::make_unique<PolyPhrase>();
    startPhrase(*merged, m_loopStart, m_loopEnd);
    for (const PolyPhrase& line : lines)
        for (int i = 0; i < line.count; ++i)
            append(*merged, line.notes[i]);
    sortStable(*merged);
    // Cleaning before the layers are attached ensures that their notes copy the timing of line
    // notes that survive.
    clean(*merged);
    // Layer notes are added to a copy, so merged remains the fixed set of line notes they are
    // matched against.
    auto result = std::make_unique<PolyPhrase>(*merged);
    for (const PolyPhrase& layer : layers)
        for (int k = 0; k < layer.count; ++k) {
            int best = -1;
            float bestDistance = 0.0f;
            for (int i = 0; i < merged->count; ++i) {
                if (!(merged->notes[i].start > -0.99f))
                    continue;
                const float d = std::fabs(merged->notes[i].start - layer.notes[k].start);
                if (best < 0 || d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            if (best >= 0 && merged->notes[best].start >= 0.0f) {
                PolyPhraseNote n = layer.notes[k];
                // Layers were mutated independently and no longer line up with the lines. Taking
                // start and length from the nearest line note forms chords again, while pitch and
                // velocity stay the layer's own. If no line note is left, the layer notes are
                // dropped.
                n.start = merged->notes[best].start;
                n.length = merged->notes[best].length;
                append(*result, n);
            }
        }
    // What neither a layer nor a line could hold stays as it was.
    for (int i = 0; i < rest->count; ++i)
        append(*result, rest->notes[i]);
    sortStable(*result);
    snapToScale(*result, scale, root, draw() * phraseAmount());
    phrase = *result;
    sortStable(phrase);
    // Snapping can bring two overlapping notes to the same pitch, so a second pass is needed.
    clean(phrase);
}

float PolyPhraseRandomize::change(float v) const
{
    const float r = float(platform::random15()) * 6.103702e-5f - 1.0f;
    const float a = r * valueAmount();
    return r >= 0.0f ? v + (1.0f - v) * a : v * (1.0f + a);
}

// Every enabled option makes its own draw, so the lanes of a note change independently.
void PolyPhraseRandomize::vary(PolyPhraseNote& note) const
{
    if (option(kLevel))
        note.velocity = change(note.velocity);
    if (option(kCutoff))
        note.lane2 = change(note.lane2);
    if (option(kDecay))
        note.lane3 = change(note.lane3);
    // Pan is changed on a -1..1 reading; the store keeps 0..1 (centre 0.5).
    if (option(kPan))
        note.lane1 = std::clamp(2.0f * change((note.lane1 + 1.0f) * 0.5f) - 1.0f, 0.0f, 1.0f);
}

void PolyPhraseRandomize::randomizePhrase(PolyPhrase& phrase)
{
    // Source and loop bounds must be set before mutate, whose helpers read them. The pointer
    // refers to the caller's phrase and is cleared at the end so it cannot outlive the call.
    m_source = &phrase;
    m_loopStart = phrase.start;
    m_loopEnd = phrase.end;
    if (option(kPhrase))
        mutate(phrase);
    // Runs after the rewrite, so generated notes are varied too, and also when the phrase option
    // is off.
    for (int i = 0; i < phrase.count; ++i)
        vary(phrase.notes[i]);
    m_source = nullptr;
}

} // namespace Nox::T8
