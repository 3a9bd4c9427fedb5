/*
 * Gives a chord phrase a new random rhythm while keeping a share of the old one set by the amount.
 * randomizeChords drives the run: it takes velocity statistics and feel from the old events, sorts
 * them into m_groupLanes, fills m_generatedLanes from drawn rhythms and blends the second set into
 * the first. rebuild then overwrites the events, so whatever is needed from the old phrase has to
 * be read before it. The lanes and m_rangeEnd are plain members shared by these steps, so one
 * object serves one call at a time.
 */
#include "engine/sequencers/ChordSeqRandomize.h"

#include "engine/sequencers/ChordProcessor.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Nox::T8 {

namespace {

// Repeated values act as weights. The index is a rounded draw, so the first and last entries are
// half as likely as the others: 0.25 comes up 5 times in 14, 1.5 once in 14.
constexpr float kStraightSteps[8] = {0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.5f};
constexpr float kTripletSteps[6] = {1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
constexpr int kDivisorsA[5] = {1, 2, 3, 4, 8};
constexpr int kDivisorsB[5] = {2, 3, 4, 6, 8};
constexpr int kPhases[4] = {0, 1, 2, 3};
// Lanes 4 to 6 repeat the codes of lanes 0 to 2, so mixing them in changes timing but not the
// code. The entry of lane 3 is replaced by a draw in generateLane.
constexpr int kLaneCodes[ChordSeqRandomize::kGeneratedLanes] = {8, 10, 12, 5, 8, 10, 12};
constexpr float kPhraseBeats = 16.0f;

// 0 <= u < 1.
float draw() { return float(platform::random15()) * 3.0518509e-5f; }

// A chord the generator counts: not a note-off, not a note-on of code 0.
bool counted(const ChordEvent& e) { return e.status != 0x80 && !(e.status == 0x90 && e.code == 0); }

// Searches in array order, so the events must already be sorted by time for the match to be the
// chord's own end.
int noteOffOf(const ChordPhrase& p, int index)
{
    for (int j = index + 1; j < p.count; ++j)
        if (p.events[j].status == 0x80 && p.events[j].code == p.events[index].code)
            return j;
    return -1;
}

// Index of B's chord nearest in start to t (ties: the earlier), -1 when B is empty.
int nearest(const ChordLane& b, float t)
{
    int best = -1;
    float distance = 0.0f;
    for (int i = 0; i < b.count; ++i) {
        const float d = std::fabs(b.chords[i].start - t);
        if (best < 0 || d < distance) {
            best = i;
            distance = d;
        }
    }
    return best;
}

void mix(ChordLane& a, const ChordLane& b)
{
    // Moves the generator on by one; without it every later draw of the run would shift.
    draw(); // discarded
    // s runs from 0 to 5, and 0 and 5 select the same chords. With s = 2 the chords 3, 8, 13 and
    // so on are replaced, one in five.
    const int s = int(draw() * 5.0f + 0.5f);
    for (int i = 0; i < a.count; ++i)
        if ((s + i) % 5 == 0) {
            const int n = nearest(b, a.chords[i].start);
            if (n >= 0)
                a.chords[i] = b.chords[n];
        }
}

void crossfade(ChordLane& a, const ChordLane& b, float x)
{
    const float d = draw();
    // As d stays below 1, a whole-lane swap needs x above 0.5.
    if (d * x > 0.5f) {
        a = b;
        return;
    }
    if (x <= 0.5f) {
        for (int i = 0; i < a.count; ++i)
            if (x > draw()) {
                const int n = nearest(b, a.chords[i].start);
                if (n >= 0)
                    a.chords[i] = b.chords[n];
            }
    } else {
        // The lane keeps its chords here; the draws only move the generator on.
        for (int i = 0; i < b.count; ++i)
            draw();
    }
}

// How far t lies from the nearest line of a grid.
double gridDistance(double t, double grid)
{
    // The second distance catches a time just below a line: 0.24 on a grid of 0.25 leaves 0.24 but
    // lies only 0.01 away.
    const double r = std::fmod(t, grid);
    return std::min(std::fabs(r), std::fabs(grid - std::fabs(r)));
}

std::uint8_t byteOf(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 127)); }

} // namespace

int chordCodeGroup(int code)
{
    if (code < 0 || code > 22)
        return -1;
    if (code < 8)
        return 3;
    if (code < 14)
        return (code - 8) / 2;
    return 4;
}

ChordSeqRandomize::~ChordSeqRandomize() = default;

// An amount of 1.0 makes randomizeChords replace the lanes outright instead of crossfading them.
void ChordSeqRandomize::setDepth(float w)
{
    setAmount(w < 0.33f ? 0.1f : (w < 0.66f ? 0.5f : 1.0f));
}

void ChordSeqRandomize::setOption(int option, bool on)
{
    if (option >= 0 && option < kOptionCount)
        m_options[option].store(on, std::memory_order_relaxed);
}

bool ChordSeqRandomize::option(int option) const
{
    return option >= 0 && option < kOptionCount && m_options[option].load(std::memory_order_relaxed);
}

void ChordSeqRandomize::velocityStatistics(const ChordPhrase& p, int& mean, int& deviation)
{
    long long sum = 0;
    int n = 0;
    for (int i = 0; i < p.count; ++i)
        if (counted(p.events[i])) {
            sum += p.events[i].velocity;
            ++n;
        }
    // Integer division truncates: velocities 90, 100 and 120 give mean 103 and deviation 33 / 3 =
    // 11. A phrase without counted chords yields 100 and 0.
    mean = n > 0 ? int(sum / n) : 100;
    long long spread = 0;
    for (int i = 0; i < p.count; ++i)
        if (counted(p.events[i]))
            spread += std::abs(int(p.events[i].velocity) - mean);
    deviation = n > 0 ? int(spread / n) : 0;
}

int ChordSeqRandomize::regroup(const ChordPhrase& p)
{
    for (ChordLane& lane : m_groupLanes)
        lane.count = 0;
    int feel = 0;
    const int count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!counted(e))
            continue;
        const int group = chordCodeGroup(e.code);
        // A code above 22 enters no lane, yet still votes on the feel below.
        if (group >= 0) {
            const int off = noteOffOf(p, i);
            // A chord without its note-off reaches the loop end.
            const float length = off >= 0 ? p.events[off].time - e.time : p.end - e.time;
            m_groupLanes[group].append(
                {e.time, length, e.code, e.velocity, e.strum, std::int32_t(e.flags)}); // a full lane drops the later
        }
        // Closer to the triplet grid than to the sixteenths counts towards triplets.
        const double t = e.time;
        // A start on both grids, such as 0.5, counts as straight; the 1e-6 keeps rounding from
        // tipping it. A start at 1/3 is 0.083 off the sixteenths and on the triplet grid, so it
        // adds 1.
        feel += gridDistance(t, 0.25) > gridDistance(t, 1.0 / 6.0) + 1e-6 ? 1 : -1;
    }
    return feel;
}

void ChordSeqRandomize::generateLane(ChordLane& lane, const Rhythm& r, int laneIndex, int mean, int deviation)
{
    lane.count = 0;
    // A step of zero would never end the loop below, and a divisor of zero would break the modulo.
    if (!(r.step > 0.0f) || r.divisor <= 0)
        return;
    float t = 0.0f;
    int n = r.phase;
    do {
        // The phase shifts the first hit: divisor 4 with phase 3 skips step 0, plays step 1, then
        // every fourth.
        if (n % r.divisor == 0) {
            int code = kLaneCodes[std::clamp(laneIndex, 0, kGeneratedLanes - 1)];
            if (laneIndex == 3)
                code = draw() > 0.5f ? 5 : 14;
            // Strays from the mean by at most a quarter of the deviation: mean 100 and deviation
            // 20 give 95 for a draw of 0 and 100 for 0.5. The floor of 1 matters because MIDI
            // reads a note-on of velocity 0 as a note-off.
            const int velocity = std::clamp(mean - int((0.25f - draw() * 0.5f) * float(deviation)), 1, 127);
            lane.append({t, r.length, code, velocity, 0, 0});
        }
        t += r.step;
        ++n;
    } while (t < kPhraseBeats - r.step);
}

void ChordSeqRandomize::clean(ChordLane& lane)
{
    for (int a = 0; a < lane.count; ++a) {
        // Copied, not referenced, because removals shift the array under it.
        const ChordLaneRecord A = lane.chords[a];
        for (int n = 0; n < lane.count; ++n) {
            if (n == a || lane.chords[n].code != A.code)
                continue;
            const ChordLaneRecord& N = lane.chords[n];
            const bool same = std::fabs(N.start - A.start) < 0.0001f;
            const bool inside = N.start >= A.start && N.start < A.start + A.length;
            if (same || inside) {
                std::copy(lane.chords + n + 1, lane.chords + lane.count, lane.chords + n);
                --lane.count;
                // Removing an earlier record moves A down one place, so a follows it; stepping n
                // back tests the record that slid into the gap.
                if (n < a)
                    --a;
                --n;
            }
        }
    }
}

void ChordSeqRandomize::rebuild(ChordPhrase& p) const
{
    // Chords that fit: at most half the phrase's events, the latest dropped first.
    constexpr int kMaxChords = ChordPhrase::kCapacity / 2;
    struct Candidate
    {
        std::int16_t lane, index;
        float start;
    };
    // Both loops over the lanes must use the same start test, or the events written could exceed
    // the phrase's capacity.
    Candidate candidates[kGroupLanes * ChordLane::kCapacity];
    int total = 0;
    for (int l = 0; l < kGroupLanes; ++l)
        for (int i = 0; i < m_groupLanes[l].count; ++i)
            if (m_groupLanes[l].chords[i].start < m_rangeEnd)
                candidates[total++] = {std::int16_t(l), std::int16_t(i), m_groupLanes[l].chords[i].start};
    bool dropped[kGroupLanes][ChordLane::kCapacity] = {};
    if (total > kMaxChords) {
        Candidate* end = candidates + total;
        // Stable, so among equal starts the chords of higher lanes are dropped first.
        std::stable_sort(candidates, end, [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
        for (const Candidate* c = candidates + kMaxChords; c != end; ++c)
            dropped[c->lane][c->index] = true;
    }
    int n = 0;
    for (int l = 0; l < kGroupLanes; ++l)
        for (int i = 0; i < m_groupLanes[l].count; ++i) {
            const ChordLaneRecord& c = m_groupLanes[l].chords[i];
            if (!(c.start < m_rangeEnd) || dropped[l][i])
                continue;
            const auto flags = static_cast<std::uint32_t>(c.flags);
            // The note-off carries its note-on's flags, so a muted chord stays muted.
            p.events[n++] = {0x90, byteOf(c.code), byteOf(c.velocity), byteOf(c.strum), c.start, flags};
            p.events[n++] = {0x80, byteOf(c.code), 0, 0, c.start + c.length, flags};
        }
    p.count = n;
    sortEvents(p);
}

void ChordSeqRandomize::sortEvents(ChordPhrase& p)
{
    const int n = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    if (n < 2)
        return;
    for (int k = 0; k < n; ++k) {
        int q = k;
        int a = k + 1;
        while (a < n) {
            if (p.events[a].time < p.events[q].time) {
                std::swap(p.events[a], p.events[q]);
                // After a swap, k steps back and the loop's ++k returns to the same position for
                // another pass, until no later event is earlier than it. Events before k are
                // already the earliest, so the rest of the scan against q - 1 finds nothing. Equal
                // times are not promised their old order.
                if (q > 0) {
                    --q;
                    --k;
                }
            } else {
                ++a;
            }
        }
    }
}

void ChordSeqRandomize::randomizeChords(ChordPhrase& p)
{
    p.count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    const bool hadEvents = p.count > 0;
    if (hadEvents) {
        // Rounds up to whole groups of four beats, at most 16: a last event at 5.5 gives b = 4 and
        // a range of 8. Relies on the last event being the latest.
        const int b = 4 * int(p.events[p.count - 1].time * 0.25f);
        m_rangeEnd = b > 12 ? kPhraseBeats : (b < 0 ? 4.0f : float(b + 4));
    } else {
        m_rangeEnd = p.end;
    }
    int mean = 100;
    int deviation = 0;
    velocityStatistics(p, mean, deviation);
    const int feel = regroup(p);
    m_triplet = feel >= 1;

    Rhythm rhythms[8];
    for (int k = 0; k < 8; ++k) {
        Rhythm& r = rhythms[k];
        r.step = m_triplet ? kTripletSteps[int(draw() * 5.0f + 0.5f)] : kStraightSteps[int(draw() * 7.0f + 0.5f)];
        r.divisor = (k == 3 || k == 4 ? kDivisorsB : kDivisorsA)[int(draw() * 4.0f + 0.5f)];
        r.phase = kPhases[int(draw() * 3.0f + 0.5f)];
        const float w = draw();
        float v = r.step;
        // Halves the length up to four times but stops once it is 0.3 or less: step 1.5 with w =
        // 0.5 gives 0.75, then 0.375.
        if (draw() > 0.5f)
            for (int h = int(w * 4.0f + 0.5f); h > 0 && v > 0.3f; --h)
                v *= 0.5f;
        // Ends just before the next step, so the note-off sorts ahead of a chord starting there.
        r.length = v - 0.0001f;
    }
    for (int g = 0; g < kGeneratedLanes; ++g)
        generateLane(m_generatedLanes[g], rhythms[g], g, mean, deviation);
    if (draw() > 0.5f)
        mix(m_generatedLanes[0], m_generatedLanes[4]);
    if (draw() > 0.5f)
        mix(m_generatedLanes[1], m_generatedLanes[5]);
    if (draw() > 0.5f)
        mix(m_generatedLanes[2], m_generatedLanes[6]);
    // Mixing can copy one chord into several places, so duplicates are removed before the blend.
    for (int g = 0; g < kGroupLanes; ++g)
        clean(m_generatedLanes[g]);

    // Read once, so a change from another thread cannot split the lanes between two amounts.
    const float a = amount();
    for (int i = 0; i < kGroupLanes; ++i)
        if (hadEvents && a < 1.0f) {
            // The blend runs from 0.4 up to 0.54 at amount 0.1 and up to 0.7 at 0.5. Old and new
            // chords may overlap afterwards, hence the second clean.
            crossfade(m_groupLanes[i], m_generatedLanes[i], 0.4f + draw() * (0.4f * a + 0.1f));
            clean(m_groupLanes[i]);
        } else {
            m_groupLanes[i] = m_generatedLanes[i];
        }
    rebuild(p);
}

} // namespace Nox::T8
