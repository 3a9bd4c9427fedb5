#include "engine/instruments/AutoTuneVoice.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kGrainGuard = 2;
constexpr float kGrainSeconds = 0.1f;
constexpr float kSeamSeconds = 0.001f;
constexpr float kUnvoicedGrainSeconds = 0.0033333334f;
constexpr float kVoicingCrossfadeSeconds = 0.00016666666f;
constexpr float kUnityCrossfadeSeconds = 0.0005f;
constexpr float kModulationSeconds = 0.1f;
constexpr float kWindowFollow = 0.02f;
constexpr float kWindowLowPeriods = 0.1675f;
constexpr float kWindowHighPeriods = 0.375f;
constexpr float kOctaveRatio = 0.8f;
constexpr float kSilentSum = 5e-5f;
constexpr float kSilentDifference = 1000.0f;
constexpr float kMaximumPenalty = 1.5f;
constexpr float kFormantFreeRatio = 1.8f;
constexpr float kFormantFollow = 1.2f;
constexpr float kLargeMean = 1e30f;
constexpr int kDecimation = 4;

// Fractional offset of a peak from its three neighbouring scores (left,
// centre, right), -1 to 1.
float threePointOffset(float a, float b, float c)
{
    float offset = 0.0f;
    if (a > c && b > c)
        offset = -0.5f * (a - c) / (b - c);
    else if (a < c && b > a)
        offset = 0.5f * (c - a) / (b - a);
    return std::clamp(offset, -1.0f, 1.0f);
}

} // namespace

// ---------------------------------------------------------------------------

void LagSteps::compute(float rate)
{
    static constexpr float kFractions[5] = {0.0020833334f, 0.0015625f, 0.0010416667f, 0.00052083336f, 0.0003125f};
    for (int i = 0; i < 5; ++i)
        at[i] = int(rate * kFractions[i]);
}

int LagSteps::coarseStep(int span) const
{
    return span > at[0] ? 8 : span > at[1] ? 6 : span > at[2] ? 4 : 2;
}

int LagSteps::sampleStep(int lag) const
{
    return lag > at[0] ? 12 : lag > at[1] ? 9 : lag > at[2] ? 6 : lag > at[3] ? 3 : lag > at[4] ? 2 : 1;
}

// ---------------------------------------------------------------------------

void PeriodSearch::prepareSearch(float rate)
{
    m_sampleRate = rate;
    m_table.assign(size_t(20 + int(rate * 0.0181818f)), Score{0.0f, 0});
    m_steps.compute(rate);
}

void PeriodSearch::setLagLimits(float minimum, float maximum)
{
    minimumLag = windowMinimum = minimum;
    maximumLag = windowMaximum = maximum;
}

float PeriodSearch::periodScore(int lag, int hint, float delay) const
{
    if (lag <= 0 || !decimatedRing || decimatedSize <= 0)
        return 0.0f;
    if (!std::isfinite(delay))
        delay = 0.0f;
    const long d = long(delay / float(kDecimation) + 0.5f);
    float penalty = 1.0f;
    if (hint > 0 && float(hint) > windowMinimum && float(hint) < windowMaximum) {
        const float a = float(lag), b = float(hint);
        penalty = std::min(std::sqrt(std::max(a / b, b / a)), kMaximumPenalty);
    }
    const int e = m_steps.sampleStep(lag);
    // Exactly n pairs: neighbouring lags compare the same samples, so their
    // scores differ by the lag alone and the fraction between them holds.
    const int n = lag / e;
    float difference = 0.0f, total = 0.0f;
    RingWalk older(decimatedSize, decimatedWrite, d);
    RingWalk newer(decimatedSize, decimatedWrite, d + lag);
    for (int j = 0; j < n; ++j) {
        const float o = decimatedRing[older.at];
        const float r = decimatedRing[newer.at];
        difference += std::fabs(o - r);
        total += std::fabs(o) + std::fabs(r);
        older.advance(e);
        newer.advance(e);
    }
    const float g = n > 0 && 0.5f * total / float(n) > kSilentSum ? difference / (0.5f * total) : kSilentDifference;
    return (2.0f - std::min(g, 2.0f)) * 0.5f / penalty;
}

PeriodSearch::Found PeriodSearch::search(float delay, int hint)
{
    Found found;
    const int size = scoreTableSize();
    if (size <= 0)
        return found;
    auto lagOf = [size](float v) { return v >= 0.0f ? int(std::min(v, float(size))) : 0; };
    int lo = lagOf(windowMinimum);
    int hi = lagOf(windowMaximum);
    const int s = m_steps.coarseStep(hi - lo);
    // The coarse lags run on to the first one at or past the window's top,
    // and one more beside it, so that a period at the longest lag can still
    // stand out as a peak. Whatever window the owner set, every lag read or
    // written below stays inside the table: from lo - s (at least 0) to
    // top + s (below size).
    lo = std::max(lo, s);
    hi = std::min(hi, size - 2 * s);
    if (hi <= lo)
        return found;
    const int top = lo + (hi - lo + s - 1) / s * s;
    std::fill(m_table.begin() + (lo - s), m_table.begin() + (top + s + 1), Score{0.0f, 0});

    for (int lag = lo - s; lag <= top + s; lag += s) {
        m_table[size_t(lag)].score = periodScore(lag, hint, delay);
        if (lag > lo) {
            Score& before = m_table[size_t(lag - s)];
            if (before.score > m_table[size_t(lag - 2 * s)].score && m_table[size_t(lag)].score < before.score &&
                before.score > m_peakThreshold)
                before.peak = 1;
        }
    }

    int best = 0;
    float bestScore = 0.0f;
    for (int c = lo; c <= top; c += s) {
        if (!m_table[size_t(c)].peak)
            continue;
        for (int lag = c - s + 1; lag < c + s; ++lag) {
            const float score = periodScore(lag, hint, delay);
            m_table[size_t(lag)].score = score;
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
    }
    if (best <= 0)
        return found;

    float confidence = bestScore;
    for (int d = 4; d >= 2; --d) {
        const int below = best / d;
        if (!(float(below) > windowMinimum))
            continue;
        int topLag = below;
        float top = 0.0f;
        for (int lag = std::max(below - 1, 1); lag <= below + 1; ++lag) {
            if (scoreAt(lag) > top) {
                top = scoreAt(lag);
                topLag = lag;
            }
        }
        const float ratio = top / bestScore;
        if (ratio > kOctaveRatio) {
            best = topLag;
            confidence = ratio;
            break;
        }
    }

    if (!refine && confidence > 0.0f) {
        // The hint's penalty decides which lag wins, not where between two
        // lags the period lies: a penalised neighbour would pull the
        // fraction toward the hint by several cents.
        const float left = periodScore(best - 1, -1, delay);
        const float centre = periodScore(best, -1, delay);
        const float right = periodScore(best + 1, -1, delay);
        found.offset = threePointOffset(left + 10.0f, centre + 10.0f, right + 10.0f);
    }
    if (m_weightedConfidence && maximumLag != minimumLag)
        confidence *= (float(best) - minimumLag) / (maximumLag - minimumLag) + 1.0f;
    found.lag = best;
    found.confidence = confidence;
    return found;
}

void PeriodSearch::trackWindow(float period)
{
    const float lowTarget = period > 0.0f ? kWindowLowPeriods * period : minimumLag;
    const float highTarget = period > 0.0f ? kWindowHighPeriods * period : maximumLag;
    windowMinimum += kWindowFollow * (lowTarget - windowMinimum);
    windowMaximum += kWindowFollow * (highTarget - windowMaximum);
    windowMinimum = std::max(windowMinimum, minimumLag);
    windowMaximum = std::min(windowMaximum, maximumLag);
}

// ---------------------------------------------------------------------------

float AutoTuneGrain::read()
{
    if (length <= 0 || !samples.data)
        return 0.0f;
    const float* s = samples.data.get();
    const int i = int(readPosition);
    const float f = readPosition - float(i);
    float out = (1.0f - f) * s[i] + f * s[i + 1];
    if (wrapped && readPosition < float(seamLength)) {
        const float m = float(seamLength);
        const float continued = (1.0f - f) * s[length + i] + f * s[length + i + 1];
        out = (readPosition / m) * out + ((m - readPosition) / m) * continued;
    }
    readPosition += step;
    if (readPosition >= float(length)) {
        readPosition = std::fmod(readPosition, float(length));
        wrapped = true;
    }
    return out;
}

void AutoTuneGrain::rewind()
{
    readPosition = 0.0f;
    ratio = 1.0f;
    step = 1.0f;
    length = 0;
    frequency = 0.0f;
    voiced = false;
    wrapped = false;
}

// ---------------------------------------------------------------------------

void AutoTuneVoice::prepare(float rate, bool allocate, float humanizePeriodSeconds)
{
    m_sampleRate = rate;
    if (allocate) {
        const int capacity = int(kGrainSeconds * rate);
        for (AutoTuneGrain& grain : m_grains) {
            grain.samples.allocate(capacity, kGrainGuard);
            grain.capacity = capacity;
            grain.seamLength = int(kSeamSeconds * rate);
            grain.rewind();
        }
        prepareSearch(rate);
        m_seamLength = int(kSeamSeconds * rate);
    } else {
        for (AutoTuneGrain& grain : m_grains) {
            if (grain.samples.data)
                std::fill(grain.samples.data.get(), grain.samples.data.get() + grain.samples.size(), 0.0f);
            grain.rewind();
        }
    }
    nominalDelay = m_targetDelay = m_readDelay;
    m_voicedCount = 0;
    m_phase = 0.0f;
    m_current = 0;
    m_crossfadePosition = 1.0f;
    m_crossfadeStep = 0.0f;
    m_countdown = 0;
    m_lastHop = 0;
    m_exactHop = 0.0f;
    m_late = 0.0f;
    m_periodFraction = 1.0f;
    m_phaseStep = humanizePeriodSeconds > 0.0f ? 1.0f / (rate * humanizePeriodSeconds) : 0.0f;
    m_modulationSpan = kModulationSeconds * rate;
    windowMinimum = minimumLag;
    windowMaximum = maximumLag;
    m_jumped = false;
}

void AutoTuneVoice::setDetection(int choice)
{
    static constexpr float kThresholds[5][2] = {{0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};
    if (choice < 0 || choice > 4)
        return;
    lowThreshold = kThresholds[choice][0];
    highThreshold = kThresholds[choice][1];
    voicedMaximum = kVoicedMaximum;
}

float AutoTuneVoice::formantStep(float ratio) const
{
    if (!formantMode)
        return ratio;
    const float q = std::max(ratio, 1.0f / ratio);
    if (q <= kFormantFreeRatio)
        return formantFactor;
    return formantFactor * (1.0f + std::min((q - kFormantFreeRatio) * kFormantFollow, 1.0f) * (ratio - 1.0f));
}

float AutoTuneVoice::fullSample(long age) const
{
    return fullRing && fullSize > 0 ? ringSample(fullRing, fullSize, m_fullWrite, age) : 0.0f;
}

int AutoTuneVoice::detectPeriod(float delay, int hint, float* confidence)
{
    m_peakThreshold = 0.3f * lowThreshold;
    m_weightedConfidence = true;
    const Found found = search(delay, hint);
    if (confidence)
        *confidence = found.confidence;
    return refine ? found.lag : int(float(found.lag) + found.offset + 0.5f);
}

int AutoTuneVoice::refinePeriod(int period, float delay, float* fraction) const
{
    const long start = long(delay + 0.5f);
    float means[9];
    for (int j = 0; j < 9; ++j) {
        const int lag = period - 4 + j;
        if (lag < 1) {
            means[j] = kLargeMean;
            continue;
        }
        float sum = 0.0f;
        if (fullRing && fullSize > 0) {
            RingWalk recent(fullSize, m_fullWrite, start);
            RingWalk older(fullSize, m_fullWrite, start + lag);
            for (int k = 0; k < lag; ++k) {
                sum += std::fabs(fullRing[recent.at] - fullRing[older.at]);
                recent.advance(1);
                older.advance(1);
            }
        }
        means[j] = sum / float(lag);
    }
    // The last lag only stands beside the others.
    int best = 0;
    for (int j = 1; j < 8; ++j)
        if (means[j] < means[best])
            best = j;
    const float offset = best > 0 ? threePointOffset(10.0f - means[best - 1], 10.0f - means[best], 10.0f - means[best + 1])
                                  : 0.0f;
    const int lag = period - 4 + best;
    if (fraction)
        *fraction = float(lag) + offset > 0.0f ? float(lag) / (float(lag) + offset) : 1.0f;
    return lag;
}

float AutoTuneVoice::process(int fullWrite, int decimatedWritePosition)
{
    m_fullWrite = fullWrite;
    decimatedWrite = decimatedWritePosition;
    m_phase += m_phaseStep;
    if (m_phase > 1.0f)
        m_phase -= 1.0f;
    m_targetDelay = nominalDelay + delayDepth * m_modulationSpan * m_phase;
    if (--m_countdown < 0)
        nextGrain();
    m_crossfadePosition += m_crossfadeStep;
    if (m_crossfadePosition >= 1.0f) {
        m_crossfadePosition = 1.0f;
        m_crossfadeStep = 0.0f;
        return m_grains[m_current].read();
    }
    const float current = m_grains[m_current].read();
    const float previous = m_grains[1 - m_current].read();
    return m_crossfadePosition * current + (1.0f - m_crossfadePosition) * previous;
}

void AutoTuneVoice::fillGrain(AutoTuneGrain& grain, int period)
{
    if (!grain.samples.data)
        return;
    // Never more than the grain holds, whatever the period.
    const int count = std::min(period + m_seamLength + 2, grain.samples.size());
    float* s = grain.samples.data.get();
    const float readAt = readDelay();
    const long whole = long(readAt);
    if (fullRing && fullSize > 0 && whole - count >= 1) {
        // The usual case: every delay positive, one fraction for all.
        const float f = readAt - float(whole);
        RingWalk at(fullSize, m_fullWrite, whole - count);
        float newer = fullRing[at.at];
        for (int k = count - 1; k >= 0; --k) {
            at.advance(1);
            const float older = fullRing[at.at];
            s[k] = (1.0f - f) * newer + f * older;
            newer = older;
        }
        return;
    }
    for (int k = 0; k < count; ++k) {
        const float delay = readAt - float(k);
        const long i = long(delay);
        const float f = delay - float(i);
        s[k] = (1.0f - f) * fullSample(i - 1) + f * fullSample(i);
    }
}

int AutoTuneVoice::crossfadeFor(bool wasVoiced, bool voicedNow, int hop) const
{
    const int millisecond = int(kSeamSeconds * m_sampleRate);
    if (!m_jumped && !voicedNow && !wasVoiced)
        return 1;
    if (voicedNow != wasVoiced)
        return voicedNow ? int(m_sampleRate * kVoicingCrossfadeSeconds) : std::max(hop / 2, millisecond);
    if (m_jumped)
        return std::max(hop / 2, millisecond);
    if (m_grains[0].ratio == 1.0f && m_grains[1].ratio == 1.0f)
        return int(kUnityCrossfadeSeconds * m_sampleRate);
    if (formantMode)
        return int(float(hop) * crossfadeFactor);
    return std::max(hop / 4, millisecond);
}

void AutoTuneVoice::nextGrain()
{
    ++m_hopCount;
    const bool wasVoiced = voiced();
    AutoTuneGrain& sounding = m_grains[m_current];
    const int length = sounding.length;
    // The read delay belongs to the exact start of the grain; the grain
    // itself starts up to a sample later and reads that much further back.
    m_late += float(m_lastHop) - m_exactHop;
    m_readDelay -= m_exactHop * sounding.ratio - m_exactHop;

    m_jumped = false;
    const float fraction = m_periodFraction > 0.0f ? m_periodFraction : 1.0f;
    // Jumps of whole periods keep the next grain in phase with the last.
    // Below half the input's pitch a hop drifts by more than one period,
    // so as many are taken as the drift needs.
    const float jump = float(length) / fraction;
    if (m_readDelay > m_targetDelay + float(length)) {
        if (jump > 0.0f)
            m_readDelay -= jump * std::ceil((m_readDelay - m_targetDelay - float(length)) / jump);
        if (m_readDelay > m_targetDelay + float(length))
            m_readDelay = m_targetDelay;
        m_jumped = true;
    } else if (m_readDelay < m_targetDelay - float(length)) {
        m_readDelay += float(length) / fraction;
        if (m_readDelay < m_targetDelay - float(length))
            m_readDelay = m_targetDelay;
        m_jumped = true;
    }

    const int hint = wasVoiced ? length / 4 : -1;
    // Without a trace of a period the whole range is searched: a window
    // pulled toward a false short period (a pure tone's onset can make one)
    // would climb back 2 % a hop while each further false hop pulled it
    // down again, and a period near the longest lag would stay outside it.
    if (m_voicedCount == 0)
        setLagLimits(minimumLag, maximumLag);
    float confidence = 0.0f;
    int period = kDecimation * detectPeriod(readDelay(), hint, &confidence);
    float periodFraction = 1.0f;
    bool periodic = period > 0 && float(period) < voicedPeriodLimit * maximumLag;
    if (periodic && refine)
        period = refinePeriod(period, readDelay(), &periodFraction);
    // A grain holds one period and its seam within its capacity.
    const int capacity = m_grains[0].samples.length;
    if (periodic && (period <= 0 || period + m_seamLength > capacity)) {
        periodic = false;
        periodFraction = 1.0f;
    }
    if (periodic) {
        if (readDelay() - float(m_seamLength + period) < 0.0f) {
            m_readDelay += float(period) / fraction;
            m_jumped = true;
        }
        if (readDelay() > float(fullSize)) {
            m_readDelay -= float(period) / fraction;
            m_jumped = true;
        }
    }

    if (!periodic) {
        period = std::max(int(m_sampleRate * kUnvoicedGrainSeconds), 1);
        m_voicedCount = 0;
    } else if (confidence > lowThreshold) {
        m_voicedCount = std::min(m_voicedCount + 1, voicedMaximum);
        if (confidence > highThreshold)
            m_voicedCount = voicedMaximum;
    } else {
        m_voicedCount = 0;
    }
    const bool voicedNow = periodic && voiced();

    // The refined frequency: a grain of the whole-sample period P' looped
    // at a step holds the input's own pitch times that step, so ratios
    // against rate / P' would miss by up to half a sample per period.
    const float frequency = m_sampleRate / float(period) * periodFraction;
    const float elapsedMs = 1000.0f / m_sampleRate * float(period);
    float target = frequency;
    if (voicedNow) {
        trackWindow(float(period));
        if (user) {
            const float humanized = frequency * (1.0f + (2.0f * m_phase - 1.0f) * tuneDepth);
            const float asked = user->targetNote(voiceIndex, true, humanized, elapsedMs);
            if (std::isfinite(asked) && asked > 0.0f)
                target = asked;
        }
    } else {
        if (user)
            user->targetNote(voiceIndex, false, -1.0f, elapsedMs);
        trackWindow(-1.0f);
    }

    AutoTuneGrain& fresh = m_grains[1 - m_current];
    fillGrain(fresh, period);
    fresh.length = period;
    fresh.wrapped = false;
    fresh.frequency = frequency;
    fresh.voiced = voicedNow;
    if (voicedNow) {
        fresh.ratio = target / frequency;
        fresh.step = formantStep(fresh.ratio);
    } else {
        fresh.ratio = fresh.step = 1.0f;
    }
    // Played from its exact start time.
    fresh.readPosition = m_late * fresh.step < float(period) ? m_late * fresh.step : 0.0f;
    if (voicedNow && sounding.voiced && sounding.length > 0) {
        const float r = target / sounding.frequency;
        if (std::fabs(r / sounding.ratio - 1.0f) < kFormantFollow) {
            sounding.ratio = r;
            sounding.step = formantStep(r);
        }
    }

    m_current = 1 - m_current;
    // One hop is one period of the refined length at the new pitch. Whole
    // hops would set the pitch to the sample rate over a whole number, up
    // to 4 cents off at 220 Hz; the next grain starts at the first sample
    // at or after its exact time instead.
    const float truePeriod = float(period) / periodFraction;
    m_exactHop = std::max(voicedNow ? truePeriod / fresh.ratio : float(int(0.9f * float(period))), 1.0f);
    const int hop = std::max(int(std::ceil(m_exactHop - m_late)), 1);
    m_lastHop = hop;
    // This sample is the first of the hop.
    m_countdown = hop - 1;
    m_periodFraction = periodFraction;
    m_crossfadePosition = 0.0f;
    m_crossfadeLength = std::max(crossfadeFor(wasVoiced, voicedNow, hop), 1);
    m_crossfadeStep = 1.0f / float(m_crossfadeLength);
}

// ---------------------------------------------------------------------------

PeriodFinder::PeriodFinder()
{
    m_peakThreshold = 0.12f;
    m_weightedConfidence = false;
    refine = false;
}

void PeriodFinder::prepare(float rate, bool allocate)
{
    if (allocate) {
        prepareSearch(rate);
        m_input.allocate(rate, int(kGrainSeconds * rate));
    } else {
        m_input.clear();
    }
    m_rangeChanged = true;
    windowMinimum = minimumLag;
    windowMaximum = maximumLag;
}

void PeriodFinder::setRange(float lowestHz, float highestHz)
{
    m_lowestHz = lowestHz;
    m_highestHz = highestHz;
    m_rangeChanged = true;
}

void PeriodFinder::push(float x)
{
    if (m_rangeChanged) {
        m_rangeChanged = false;
        setLagLimits(m_sampleRate / m_highestHz * 0.25f, m_sampleRate / m_lowestHz * 0.25f);
    }
    m_input.push(x);
}

float PeriodFinder::find(float delay, int hint)
{
    decimatedRing = m_input.decimatedRing().data.get();
    decimatedSize = m_input.decimatedRing().length;
    decimatedWrite = m_input.decimatedWrite();
    const Found found = search(delay, hint);
    float period = float(kDecimation) * (float(found.lag) + found.offset);
    if (found.lag <= 0 || period <= 0.0f || period >= AutoTuneVoice::kVoicedPeriodLimit * maximumLag)
        period = -1.0f;
    trackWindow(period);
    return period;
}

} // namespace Nox::T8
