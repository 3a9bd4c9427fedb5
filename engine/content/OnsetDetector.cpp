// The sample-level onset detector of the beat analysis and the bar tempo
// found from its onsets. The detector's state is made for one run on the
// caller's thread and freed after it.
#include "engine/content/BeatAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace Nox::T8 {

namespace {

// Each split takes the upper part of what the one before it left, and what remains after the last
// split is one more band. In band numbers, 6 and 7 together are everything below about 250 Hz,
// which the tempo code treats as bass.
constexpr int kSplits = 7;
constexpr int kDetectorBands = kSplits + 1; // 0 above 8 kHz ... 7 below 125 Hz
// Must stay a power of two, because the write position wraps with a mask of capacity minus one.
constexpr int kDelayCapacity = 1024;
// Limits the window length that fill accepts; the 30 ms window would reach it at a rate of about
// 269 kHz.
constexpr int kRingCapacity = 8069;
// Onsets past this count still go to the out list, but the tempo search does not see them.
constexpr int kMaxReported = 128;
constexpr int kMaxCandidates = 16;
// Lower limit of a band's energy, so that silence leaves window sums that can be divided by.
constexpr double kFloor = 0.0000001;
// In seconds. With four beats to a bar, 1.333 to 4 seconds is about 180 down to 60 beats per
// minute.
constexpr double kShortestBar = 1.333;
constexpr double kLongestBar = 4.0;

using Snapshot = std::array<double, kDetectorBands>;

// A window over the last length values that keeps its sum up to date on each push, so reading the
// sum costs nothing however long the window is.
struct Ring
{
    float values[kRingCapacity];
    int length = 1;
    int position = 0;
    double sum = 0.0;

    // Starts the window as if silence had gone on before the data. The short and long sums then
    // stand in the ratio of their lengths, so the detection begins at about zero.
    void fill(int n)
    {
        length = std::clamp(n, 1, kRingCapacity);
        std::fill(values, values + length, float(kFloor));
        position = 0;
        sum = kFloor * length;
    }
    // Pushes a value in and hands back the one that leaves.
    double push(double v)
    {
        const double leaving = values[position];
        values[position] = float(v);
        position = position + 1 == length ? 0 : position + 1;
        sum += v - leaving;
        return leaving;
    }
};

} // namespace

// Fed one sample at a time in order through run and ended with one flush. Every fourth sample the
// band energies give one detection value; a strong value becomes the candidate, an unbeaten
// candidate becomes the pending pick, and a pending pick is reported once nothing close can
// replace it.
struct OnsetDetector
{
    struct Split
    {
        // Third-order low-pass: a second-order and a first-order section.
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double c0 = 0, c1 = 0, d1 = 0;
        double u1 = 0, v1 = 0;
        float delayLine[kDelayCapacity] = {};
        int delay = 0;
        int position = 0;
    };
    struct Band
    {
        Ring shortWindow;
        Ring longWindow;
    };
    struct Reported
    {
        std::int32_t position = 0;
        float strength = 0.0f;
        Snapshot snapshot{};
    };
    // position is where the hit is taken to begin, since is the later moment at which its value
    // was measured. A candidate's hold counts from since, a pending pick's from position.
    struct Pick
    {
        std::int64_t position = 0;
        double value = 0.0;
        std::int64_t since = 0;
        Snapshot snapshot{};
    };
    enum class State { None, Candidate, Pending, PendingWithCandidate };

    double sampleRate = 44100.0;
    // All in samples; the constructor derives them from the sample rate. At 44100 they are 661,
    // 4410, -2205, 3528, 2205 and 1102.
    std::int64_t startZone = 0, closeness = 1, previousAtStart = 0, snapshotReach = 1, pendingHold = 0,
                 candidateHold = 0;
    Split splits[kSplits];
    Band bands[kDetectorBands];
    double energy[kDetectorBands] = {};
    double detection = 0.0;
    Pick candidate, pending;
    State state = State::None;
    std::int64_t counter = 0;
    std::int64_t previousReported = 0;
    Reported reported[kMaxReported];
    int reportedCount = 0;
    // Set by the caller after construction; the tempo search uses the larger of this and the
    // samples counted.
    std::int64_t dataLength = 0;

    // Onsets handed to the analysis: position, strength, flush flag.
    struct Out
    {
        std::int64_t position;
        double strength;
        bool flush;
    };
    // Not owned. When null, onsets are kept only in reported.
    std::vector<Out>* out = nullptr;

    explicit OnsetDetector(double rate);
    void run(float x);
    void flush();

private:
    void consider(std::int64_t now);
    void report(const Pick& pick, bool atEnd);
};

OnsetDetector::OnsetDetector(double rate) : sampleRate(rate)
{
    startZone = std::int64_t(0.015 * rate);
    // At least one, because report divides by it; the same holds for snapshotReach, by which
    // snapshotAt divides.
    closeness = std::max<std::int64_t>(1, std::int64_t(0.1 * rate));
    // Places an imagined earlier onset 50 ms before the data. A hit at sample 0 is then 2205
    // samples from it at 44100, half of closeness, so its value is halved and must exceed 18 to
    // pass the limit of 9.
    previousAtStart = -std::int64_t(0.05 * rate);
    snapshotReach = std::max<std::int64_t>(1, std::int64_t(0.08 * rate));
    pendingHold = std::int64_t(0.05 * rate);
    candidateHold = std::int64_t(0.025 * rate);
    previousReported = previousAtStart;

    static constexpr double corners[kSplits] = {8000, 4000, 2000, 1000, 500, 250, 125};
    static constexpr int delays[kSplits] = {2, 4, 7, 15, 30, 62, 125};
    for (int i = 0; i < kSplits; ++i) {
        Split& s = splits[i];
        // Keeps the corner below half the sample rate, where the tangent would run off to
        // infinity. At a rate of 8000 the two highest corners both become 3600.
        const double f = std::min(corners[i], 0.45 * rate);
        // Bilinear transform of a third-order Butterworth low-pass, split into a second-order
        // section (b and a) and a first-order section (c and d) that share this corner.
        const double c = 2.0 * std::tan(3.1415 * f / rate);
        const double a0 = c * c + 2.0 * c + 4.0;
        s.b0 = c * c / a0;
        s.b1 = 2.0 * c * c / a0;
        s.b2 = c * c / a0;
        s.a1 = (2.0 * c * c - 8.0) / a0;
        s.a2 = (c * c - 2.0 * c + 4.0) / a0;
        s.c0 = c / (c + 2.0);
        s.c1 = c / (c + 2.0);
        s.d1 = (c - 2.0) / (c + 2.0);
        // The table holds delays for 44100 Hz, scaled here to the actual rate: 125 becomes 124 at
        // 44100 and 249 at 88200.
        s.delay = std::clamp(int(std::floor(delays[i] * rate / 44100.0)) - 1, 0, kDelayCapacity - 1);
    }
    // At 44100 the windows are 529 samples for the upper three bands, falling to 451 for the
    // lowest two, against 1323 for the long window.
    static constexpr double shortSeconds[kDetectorBands] = {0.012,      0.012,      0.012,     0.01186395,
                                                            0.01165987, 0.01118368, 0.0102313, 0.0102313};
    for (int b = 0; b < kDetectorBands; ++b) {
        bands[b].shortWindow.fill(int(shortSeconds[b] * rate));
        bands[b].longWindow.fill(int(0.03 * rate));
    }
}

// Runs for every sample, since the filters and window sums need each one; only the detection
// itself is thinned out.
void OnsetDetector::run(float x)
{
    double in = x;
    for (int i = 0; i < kSplits; ++i) {
        Split& s = splits[i];
        const double y = s.b0 * in + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = in;
        s.y2 = s.y1;
        s.y1 = y;
        const double low = s.c0 * y + s.c1 * s.u1 - s.d1 * s.v1;
        s.u1 = y;
        s.v1 = low;
        // The delayed input lines up with the low-pass output's delay.
        s.delayLine[s.position] = float(in);
        // The current sample is already written at this point, so a delay of zero reads the input
        // itself.
        int read = s.position - s.delay;
        if (read < 0)
            read += kDelayCapacity;
        // The band is what the low-pass took away from its input, and the low part goes on as the
        // input of the next split.
        const double band = double(s.delayLine[read]) - low;
        s.position = (s.position + 1) & (kDelayCapacity - 1);
        energy[i] = std::max(band * band, kFloor);
        in = low;
    }
    energy[kSplits] = std::max(in * in, kFloor);
    if (!std::isfinite(in)) {
        // A value that is not a number would poison every sum after it.
        for (Split& s : splits)
            s.x1 = s.x2 = s.y1 = s.y2 = s.u1 = s.v1 = 0.0;
        std::fill(energy, energy + kDetectorBands, kFloor);
    }
    for (int b = 0; b < kDetectorBands; ++b) {
        // The long window is fed with what leaves the short one, so it covers the 30 ms before the
        // short window and never shares a sample with it. That is what makes the ratio a
        // comparison of now with just before.
        const double left = bands[b].shortWindow.push(energy[b]);
        bands[b].longWindow.push(left);
    }
    if ((counter & 3) == 0) {
        static constexpr double weights[kDetectorBands] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};
        double w = 0.0;
        for (int b = 0; b < kDetectorBands; ++b) {
            const Band& band = bands[b];
            // A steady sound gives a ratio equal to that of the lengths, so the difference is
            // zero. At 44100 the resting ratio is 529 / 1323, about 0.4; if the top band's energy
            // rises tenfold, the ratio reaches 4.0 and adds 3.6 * 12 = 43.2.
            const double ratio = band.shortWindow.sum / std::max(band.longWindow.sum, kFloor) -
                                 double(band.shortWindow.length) / double(band.longWindow.length);
            // Only rises count, so a band that falls away cannot cancel an onset in another. The
            // weights favour high bands, where attacks stand out.
            w += std::max(0.0, ratio * weights[b]);
        }
        detection = w;
        consider(counter);
    }
    ++counter;
}

// Called every fourth sample. The order matters: a new peak is taken first, then a pending pick
// that has waited long enough is reported, and only then may the candidate take its place.
void OnsetDetector::consider(std::int64_t now)
{
    const bool hasCandidate = state == State::Candidate || state == State::PendingWithCandidate;
    // An equal or larger value replaces the candidate and restarts its hold, so a rising detection
    // is followed up to its peak.
    if (detection > 9.0 && (!hasCandidate || detection >= candidate.value)) {
        // The detection peaks when the new sound has filled the short window, so the onset is
        // placed about one window length earlier: 531 samples at 44100.
        candidate.position = std::max<std::int64_t>(0, now - (std::int64_t(0.012 * sampleRate) + 2));
        candidate.value = detection;
        candidate.since = now;
        for (int b = 0; b < kDetectorBands; ++b)
            candidate.snapshot[std::size_t(b)] = bands[b].shortWindow.sum;
        state = state == State::Pending || state == State::PendingWithCandidate ? State::PendingWithCandidate
                                                                                : State::Candidate;
    }
    const bool hasPending = state == State::Pending || state == State::PendingWithCandidate;
    // After 50 ms from its position no later hit counts as the same one, so the pick is final. A
    // candidate that is waiting stays and is judged by its gap in report.
    if (hasPending && now >= pending.position + pendingHold) {
        report(pending, false);
        state = state == State::PendingWithCandidate ? State::Candidate : State::None;
    }
    // The candidate has gone 25 ms without being equalled or beaten, so it is a peak.
    if ((state == State::Candidate || state == State::PendingWithCandidate) && now >= candidate.since + candidateHold) {
        if (state == State::PendingWithCandidate) {
            // Two picks less than 50 ms apart count as one hit; the stronger stays, and on a tie
            // the earlier one.
            if (candidate.position - pending.position < pendingHold) {
                if (candidate.value > pending.value)
                    pending = candidate;
            } else {
                report(pending, false);
                pending = candidate;
            }
        } else {
            pending = candidate;
        }
        state = State::Pending;
    }
}

// Settles what is still waiting when the data ends, without the holds. Call it after the last run;
// it leaves the state at None, so calling it again reports nothing.
void OnsetDetector::flush()
{
    if (state == State::PendingWithCandidate || state == State::Candidate) {
        if (state == State::PendingWithCandidate) {
            if (candidate.position - pending.position < pendingHold) {
                if (candidate.value > pending.value)
                    pending = candidate;
            } else {
                report(pending, true);
                pending = candidate;
            }
        } else {
            pending = candidate;
        }
        state = State::Pending;
    }
    if (state == State::Pending)
        report(pending, true);
    state = State::None;
}

void OnsetDetector::report(const Pick& pick, bool atEnd)
{
    // A hit within the first 15 ms is taken to be the start of the data itself.
    std::int64_t position = pick.position < startZone ? 0 : pick.position;
    double value = pick.value;
    const std::int64_t gap = position - previousReported;
    // Weighs a hit down by how close it follows the last reported one. At 44100 a value of 30
    // coming 2205 samples later counts as 15 and passes, while 1000 samples later it counts as 6.8
    // and is dropped.
    if (gap < closeness)
        value *= double(std::max<std::int64_t>(0, gap)) / double(closeness);
    if (!(value > 9.0))
        return;
    // Reached only by hits that pass, so a dropped one does not weigh down the next.
    previousReported = position;
    double strength;
    // Maps the wide range of values to a strength below about 1 by straight pieces that meet at
    // 0.1, 0.2, 0.4 and 0.8 for values of 100, 1000, 10000 and 100000. A value of 550 gives 0.15.
    if (value < 100.0)
        strength = value * 0.001;
    else if (value < 1000.0)
        strength = 0.1 + (value - 100.0) * 0.00011111111;
    else if (value < 10000.0)
        strength = 0.2 + (value - 1000.0) * 0.000022222222;
    else if (value < 100000.0)
        strength = 0.4 + (value - 10000.0) * 0.0000044444444;
    else if (value < 1000000.0)
        strength = 0.8 + (value - 100000.0) * 0.00000022222222;
    else
        strength = 0.9999;
    if (reportedCount < kMaxReported) {
        Reported& r = reported[reportedCount++];
        r.position = std::int32_t(position);
        r.strength = float(strength);
        r.snapshot = pick.snapshot;
    }
    if (out)
        out->push_back({position, strength, atEnd});
}

// Fills the onset list from frameCount samples of data, and the tempo when it is still zero.
// closeOnsets is called on each way out, also when the input cannot be used.
void BeatAnalysis::detectOnsets(BeatAnalysis& analysis, const float* data, float sampleRate)
{
    analysis.onsets.clear();
    const std::int32_t frames = analysis.frameCount;
    if (!data || frames <= 0 || !std::isfinite(sampleRate) || sampleRate <= 0.0f) {
        analysis.closeOnsets();
        return;
    }
    const double sr = sampleRate;
    // On the heap because its sixteen rings alone take about half a megabyte, too much for many
    // thread stacks.
    auto detector = std::make_unique<OnsetDetector>(sr);
    std::vector<OnsetDetector::Out> reported;
    reported.reserve(kMaxReported);
    detector->out = &reported;
    detector->dataLength = frames;
    for (std::int32_t i = 0; i < frames; ++i)
        detector->run(data[i]);
    detector->flush();

    // Acceptance: apart from the last accepted hit, and strong enough for
    // where it lies (the start of a sample is judged more strictly).
    const std::int64_t spacing = std::int64_t(0.05 * sr);
    std::vector<std::int64_t> accepted;
    for (const auto& r : reported) {
        // Measured from the last accepted hit, so a rejected one does not block its successors.
        if (!accepted.empty() && r.position - accepted.back() <= spacing)
            continue;
        // The limit falls in a line from 0.075 at sample 0 to 0.025 at sample 10000, for instance
        // 0.05 at 5000, and stays there. Hits that came out of the flush need only 0.025 wherever
        // they lie.
        const double needed =
            r.flush ? 0.025 : r.position <= 10000 ? 0.075 - double(r.position) * 0.000005 : 0.025;
        if (r.strength > needed && r.position < frames)
            accepted.push_back(r.position);
    }
    // Drops hits in the last 50 ms, which would leave a slice too short to be of use.
    while (!accepted.empty() && frames - accepted.back() < spacing)
        accepted.pop_back();

    analysis.onsets.push_back(Onset());
    for (std::int64_t position : accepted) {
        if (position <= analysis.onsets.back().start)
            continue; // a hit at the very start is record 0 itself
        Onset onset;
        onset.start = onset.refinedStart = std::int32_t(position);
        analysis.onsets.push_back(onset);
    }
    analysis.closeOnsets();

    // A tempo that is already set is kept. The search uses all hits the detector kept, not only
    // the accepted ones; with fewer than four accepted hits, or a result outside 60 to 180, the
    // tempo of the bar is used instead.
    if (analysis.tempo == 0.0f) {
        std::int32_t origin = 0;
        float confidence = 0.0f;
        const double beatsPerSecond = tempoFromOnsets(*detector, &origin, &confidence);
        const double bpm = 60.0 * beatsPerSecond;
        analysis.tempo = accepted.size() < 4 || !(bpm >= 60.0 && bpm <= 180.0) ? analysis.tempoOfBar : float(bpm);
    }
}

namespace {

// The bar tempo's working view of the detector's onsets.
struct TempoStep
{
    const OnsetDetector& d;
    double sr;
    double length; // samples
    // The four arrays are parallel, and entries below count are valid. Lengths are in samples.
    std::int32_t origins[kMaxCandidates];
    float lengths[kMaxCandidates];
    float scores[kMaxCandidates];
    float weights[kMaxCandidates];
    int count = 0;

    // Turns seconds into samples.
    double seconds(double s) const { return s * sr; }
    int onsets() const { return d.reportedCount; }
    double position(int i) const { return d.reported[i].position; }
    double strength(int i) const { return d.reported[i].strength; }

    // Gives the bands of the onset nearest to a time, faded in a line to zero at 80 ms away: at 40
    // ms they are halved. Answers false and leaves out untouched when no onset lies within reach.
    bool snapshotAt(double at, Snapshot& out) const
    {
        int nearest = -1;
        double best = 0.0;
        for (int i = 0; i < onsets(); ++i) {
            const double distance = std::abs(position(i) - at);
            if (nearest < 0 || distance < best)
                nearest = i, best = distance;
        }
        const double reach = double(d.snapshotReach);
        if (nearest < 0 || best > reach)
            return false;
        for (int b = 0; b < kDetectorBands; ++b)
            out[std::size_t(b)] = d.reported[nearest].snapshot[std::size_t(b)] * (1.0 - best / reach);
        return true;
    }

    static int strongestBand(const Snapshot& s)
    {
        // On a tie the first, and so the higher-sounding, band wins.
        return int(std::max_element(s.begin(), s.end()) - s.begin());
    }

    // Answers how well the onsets sit on a grid, from 1 for exactly on it to 0. Each onset's
    // distance from its nearest line, at most half a period, is weighted by strength; an average
    // of 0.05 gives 0.8, and a quarter period or more gives 0.
    double gridFit(double period, double origin) const
    {
        if (!(period > 0.0))
            return 0.0;
        double off = 0.0, total = 0.0;
        for (int i = 0; i < onsets(); ++i) {
            const double phase = (position(i) - origin) / period;
            off += strength(i) * std::abs(phase - std::round(phase));
            total += strength(i);
        }
        return total > 0.0 ? std::max(0.0, 1.0 - 4.0 * off / total) : 0.0;
    }

    void add(std::int32_t origin, double barLength, double score, double weight)
    {
        for (int i = 0; i < count; ++i) {
            // The same bar found again, within 3 percent, keeps its first length and better score,
            // but the weights add up, so agreement between the methods counts.
            if (origins[i] == origin && std::abs(barLength / lengths[i] - 1.0) <= 0.03) {
                scores[i] = std::max(scores[i], float(score));
                weights[i] += float(weight);
                return;
            }
        }
        // When the table is full, new bars are dropped, so the methods that run first have
        // precedence.
        if (count == kMaxCandidates)
            return;
        origins[count] = origin;
        lengths[count] = float(barLength);
        scores[count] = float(score);
        weights[count] = float(weight);
        ++count;
    }

    void barTest(double barLength, double origin, double weight)
    {
        double best = 0.0;
        // Tries straight and triplet divisions and keeps the best; a bar that fits none by at
        // least 0.35 is not entered.
        for (double division : {8.0, 12.0, 16.0, 24.0})
            best = std::max(best, gridFit(barLength / division, origin));
        if (best >= 0.35)
            add(std::int32_t(origin), barLength, best, weight);
    }

    // Four low hits on the quarters with brighter ones on the eighths.
    bool quarterPattern(double origin, double barLength) const
    {
        for (int q = 0; q < 4; ++q) {
            Snapshot s;
            if (!snapshotAt(origin + q * barLength / 4.0, s) || strongestBand(s) < 6)
                return false;
            if (!snapshotAt(origin + (2 * q + 1) * barLength / 8.0, s) || strongestBand(s) >= 6)
                return false;
        }
        return true;
    }

    // Assumes that the data from origin to its end is a whole bar, or a power of two of them.
    // Eight seconds are halved to 4, and then bars of 4 and 2 seconds are tested. A fixedWeight
    // above zero replaces the pattern check.
    void fromDataLength(double origin, double fixedWeight)
    {
        double bar = length - origin;
        while (bar > seconds(kLongestBar))
            bar *= 0.5;
        for (; bar >= seconds(kShortestBar); bar *= 0.5) {
            const double weight = fixedWeight > 0.0 ? fixedWeight : quarterPattern(origin, bar) ? 0.25 : 0.1;
            barTest(bar, origin, weight);
        }
    }

    // Five comparisons of a hit's bands: the bass hit on the bar's start
    // against brighter hits on beats 2 and 4.
    double barPattern(double barLength, double u) const
    {
        Snapshot s0;
        if (!snapshotAt(u, s0))
            return 0.0;
        // Walks from the lowest band upward in pitch to the first local peak; the bar's start must
        // peak in one of the two bass bands.
        int g = kDetectorBands - 1;
        while (g > 0 && s0[std::size_t(g)] < s0[std::size_t(g - 1)])
            --g;
        if (g < 6 || !(s0[std::size_t(g)] > 0.5))
            return 0.0;
        auto ratio = [](double a, double b, double cap) { return std::min(cap, b > 0.0 ? a / b : cap); };
        double v = std::min(std::sqrt(s0[std::size_t(g)]), 4.0);
        // The most v can reach is 4 for the start plus 24 for each of the two beats, 52 in all,
        // and 28 + 12 + 12 is 52 as well, so the answer is at most 1. With only one beat found it
        // is at most 28 / 40 = 0.7.
        double divisor = 28.0;
        for (double at : {u + barLength / 4.0, u + 3.0 * barLength / 4.0}) {
            Snapshot s;
            if (!snapshotAt(at, s))
                continue;
            // Starts above the bass peak, so the beat's hit is looked for only in bands brighter
            // than g.
            int f = g - 1;
            while (f > 0 && s[std::size_t(f)] < s[std::size_t(f - 1)])
                --f;
            const int c = std::max(0, std::min(f, g - 2));
            if (f >= 4 && s[std::size_t(f)] > 1.0) {
                const double sf = s[std::size_t(f)], s0g = s0[std::size_t(g)];
                v += std::min(std::sqrt(sf), 4.0) + ratio(s0g, s[std::size_t(g)], 8.0) +
                     ratio(s0g, s0[std::size_t(f)], 4.0) + ratio(sf, s0[std::size_t(c)], 4.0) +
                     ratio(sf, s[std::size_t(g)], 4.0);
                divisor += 12.0;
            }
        }
        return v / divisor;
    }

    // Takes the distances from one onset to later ones as a bar, as one beat (times 4) or as three
    // beats (times 4/3): 0.5 and 1.5 seconds both suggest a bar of 2 seconds. The last two
    // readings are tried only while no good bar is found or when the data is short.
    void fromPairs(int from)
    {
        const double u = position(from);
        double best = 0.0, bestLength = 0.0;
        auto scan = [&](double lo, double hi, double factor) {
            for (int j = from + 1; j < onsets(); ++j) {
                const double distance = position(j) - u;
                if (distance < seconds(lo) || distance > seconds(hi))
                    continue;
                const double m = barPattern(distance * factor, u);
                if (m > best)
                    best = m, bestLength = distance * factor;
            }
        };
        const bool shortData = length < seconds(4.0);
        scan(kShortestBar, kLongestBar, 1.0);
        if (best < 0.6 || shortData)
            scan(0.333, 1.0, 4.0);
        if (best < 0.6 || shortData)
            scan(1.0, 3.0, 4.0 / 3.0);
        // Only the excess over 0.6 becomes weight, so a pattern of 0.75 adds 0.15.
        if (best >= 0.6)
            barTest(bestLength, u, best - 0.6);
    }

    // Looks for the short step that fits all onsets, by dividing the distance from an early onset
    // to some of the last ones, and builds bars from multiples of that step. wide allows later
    // origins and more targets.
    void fromBeatPeriods(bool wide)
    {
        double weight = 0.1;
        const double firstPosition = position(0);
        for (int o = 0; o < onsets(); ++o) {
            const double origin = position(o);
            if (o > 0 && (!wide || position(o - 1) >= firstPosition + seconds(kShortestBar)))
                break;
            int targets[4];
            int targetCount = 0;
            for (int j = onsets() - 1; j > o && targetCount < (wide ? 4 : 2); --j)
                if (position(j) - origin <= seconds(32.0))
                    targets[targetCount++] = j;
            double bestFit = 0.0, bestPeriod = 0.0;
            for (int t = 0; t < targetCount; ++t) {
                const double distance = position(targets[t]) - origin;
                // The steps tried run from a sixteenth of the longest bar, 0.25 seconds, down to a
                // quarter of that. For a distance of 8 seconds, k goes from 32 to 128.
                const int kMin = std::max(1, int(16.0 * distance / seconds(4.0)));
                for (int k = kMin; k <= 4 * kMin; ++k) {
                    const double fit = gridFit(distance / k, origin);
                    if (fit > bestFit)
                        bestFit = fit, bestPeriod = distance / k;
                }
            }
            // Only origins whose bass stands out give weight, less for each one after.
            const double energy = lowEnergy(o);
            double following = 0.0;
            for (int j = o + 1; j < onsets() && position(j) < origin + seconds(kShortestBar); ++j)
                following = std::max(following, lowEnergy(j));
            const bool prominent =
                energy > 0.0 && (following <= 0.0 || std::sqrt(energy) * energy / following >= 10.0);
            const double useWeight = prominent ? weight : 0.0;
            if (prominent)
                weight *= 0.5;
            if (!(bestPeriod > 0.0))
                continue;
            // One step may be an eighth, a sixteenth or a triplet part, so each reading that gives
            // a permitted bar is entered with the same fit; later stages tell them apart.
            for (double beats : {8.0, 12.0, 16.0, 24.0}) {
                const double bar = beats * bestPeriod;
                if (bar >= seconds(kShortestBar) && bar <= seconds(kLongestBar) && bar <= length)
                    add(std::int32_t(origin), bar, bestFit, useWeight);
            }
        }
    }

    double lowEnergy(int i) const { return d.reported[i].snapshot[6] + d.reported[i].snapshot[7]; }

    // Bars that repeat: each hit of the bar sounds like the hit one bar later.
    void raiseRepeats()
    {
        for (int c = 0; c < count; ++c) {
            double bar = lengths[c];
            // A bar longer than half the data has no full repeat in it, so its half is compared
            // instead; the stored length stays.
            if (bar > length * 0.5)
                bar *= 0.5;
            const double origin = origins[c];
            bool lands = false;
            for (int i = 0; i < onsets() && !lands; ++i)
                lands = position(i) > origin && std::abs(position(i) - (origin + bar)) <= 0.05 * bar;
            if (!lands)
                continue;
            double sum = 0.0;
            int compared = 0;
            for (int i = 0; i < onsets(); ++i) {
                if (position(i) < origin || position(i) >= origin + bar)
                    continue;
                Snapshot later;
                double similarity = 0.0;
                if (snapshotAt(position(i) + bar, later)) {
                    for (int b = 0; b < kDetectorBands; ++b) {
                        const double x = d.reported[i].snapshot[std::size_t(b)], y = later[std::size_t(b)];
                        const double larger = std::max(x, y);
                        similarity += larger > 0.0 ? std::min(x, y) / larger : 0.0;
                    }
                }
                // Similarity runs from 0 to 8, one for each band. The first hit with no good match
                // ends the comparison, but those before it still count.
                if (similarity < 1.5)
                    break;
                sum += similarity;
                ++compared;
            }
            if (compared > 0) {
                // An average similarity of 4 raises the score by about 0.4.
                const double s = 0.333 * sum / compared;
                scores[c] += float(std::min(1.0, 0.3 * s));
            }
        }
    }

    // Grids that would put hits very close together are unlikely.
    void lowerCrowded()
    {
        double total = 0.0;
        for (int i = 0; i < onsets(); ++i)
            total += strength(i);
        if (!(total > 0.0))
            return;
        for (int c = 0; c < count; ++c) {
            double crowded = 0.0;
            // For a bar of 2 seconds, hits less than about 71 ms apart are crowded. If they hold a
            // tenth of the total strength, the score falls by 0.3.
            for (int i = 1; i < onsets(); ++i)
                if (position(i) - position(i - 1) < lengths[c] / 28.0)
                    crowded += strength(i);
            scores[c] -= float(3.0 * crowded / total);
        }
    }
};

} // namespace

// Gathers candidate bars by several methods, adjusts their scores and answers the beats per second
// of the best, or 0 when there is nothing to go by. Either output pointer may be null.
double BeatAnalysis::tempoFromOnsets(const OnsetDetector& detector, std::int32_t* originOut, float* confidenceOut)
{
    const double sr = detector.sampleRate;
    const double length = double(std::max<std::int64_t>(detector.dataLength, detector.counter));
    if (originOut)
        *originOut = 0;
    if (confidenceOut)
        *confidenceOut = 0.0f;
    if (!(sr > 0.0) || !(length > 0.0) || detector.reportedCount == 0)
        return 0.0;
    TempoStep step{detector, sr, length, {}, {}, {}, {}, 0};
    const bool longData = length > 64.0 * sr;
    const double first = step.position(0);

    // The data's length says something about the bar only in a short loop, so it is ignored beyond
    // 64 seconds. When the first hit comes noticeably late, but within a second, the start of the
    // data is tried as the bar's start too.
    if (!longData) {
        step.fromDataLength(first, 0.0);
        if (first > sr * kShortestBar / 8.0 && first < sr)
            step.fromDataLength(0.0, 0.1);
    }
    for (int o = 0; o < detector.reportedCount; ++o) {
        if (o > 0 && (!longData || step.position(o) > first + sr * kShortestBar))
            break;
        step.fromPairs(o);
    }
    step.fromBeatPeriods(first != 0.0 || longData);
    // Both adjustments change the stored scores in place, so they run once and after the last
    // candidate is entered.
    step.raiseRepeats();
    step.lowerCrowded();

    int best = -1;
    double bestSum = 0.0;
    for (int c = 0; c < step.count; ++c) {
        const double sum = double(step.scores[c]) + step.weights[c];
        const bool better = best < 0 || sum > bestSum ||
                            (sum == bestSum && std::abs(std::log(step.lengths[c] / 2.333)) <
                                                   std::abs(std::log(step.lengths[best] / 2.333)));
        if (better)
            best = c, bestSum = sum;
    }
    double bar;
    double confidence;
    std::int32_t origin;
    // Without a convincing candidate, data under about 53 seconds is taken as a whole number of
    // bars and halved up to four times. Ten seconds become 2.5, which is 96 beats per minute.
    // Longer data falls back on its best candidate, however weak.
    if ((best < 0 || bestSum < 0.51) && length < 16.0 * 3.333 * sr) {
        bar = length;
        for (int division = 1; division < 16 && bar > 3.333 * sr; division *= 2)
            bar *= 0.5;
        confidence = 0.51;
        origin = std::int32_t(first);
    } else if (best >= 0) {
        bar = step.lengths[best];
        confidence = bestSum;
        origin = step.origins[best];
    } else {
        return 0.0;
    }
    // Folds the bar into the permitted range by octaves. The range spans a factor of three, so
    // doubling a bar that is too short cannot overshoot it.
    for (int i = 0; i < 64 && bar > 4.0 * sr; ++i)
        bar *= 0.5;
    for (int i = 0; i < 64 && bar < kShortestBar * sr; ++i)
        bar *= 2.0;
    if (!(bar > 0.0))
        return 0.0;
    if (originOut)
        *originOut = origin;
    if (confidenceOut)
        *confidenceOut = float(std::min(1.0, confidence));
    // A bar counts as four beats.
    return 4.0 * sr / bar;
}

} // namespace Nox::T8
