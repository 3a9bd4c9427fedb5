/*
 * Converts beat positions to sample offsets and keeps the position, tempo and transport state
 * behind them. A PlayPosition applies one step to all samples since its last alignment, so rebase
 * has to run with the old step before takeTempo replaces it.
 */
#include "engine/core/SequencerSupport.h"

#include <cmath>

namespace Nox::T8 {

std::int32_t sequencerDueTime(double t, double offset, double position, double samplesPerBeat)
{
    double x = (t + offset - position) * samplesPerBeat;
    constexpr double kNudge = 1e-6;
    // 479.9999999 becomes 480.0000009 and truncates to 480, not 479.
    x += x >= 0.0 ? kNudge : -kNudge;
    constexpr double kLimit = 1e9;
    // The negated test also catches NaN, whose conversion to an integer would be undefined.
    if (!(x > -kLimit))
        return static_cast<std::int32_t>(-kLimit);
    if (x > kLimit)
        return static_cast<std::int32_t>(kLimit);
    return static_cast<std::int32_t>(x);
}

void PlayPosition::set(double position)
{
    storeRelaxed(m_base, std::isfinite(position) ? position : 0.0);
    storeRelaxed(m_elapsed, std::int64_t(0));
}

void PlayPosition::rebase(double beatsPerSample)
{
    if (elapsed() == 0)
        return;
    // Must precede the reset below, because position() still reads the elapsed count.
    storeRelaxed(m_base, position(beatsPerSample));
    storeRelaxed(m_elapsed, std::int64_t(0));
}

double TempoIntake::foldBarLength(double beats, double fallback)
{
    // Zero or infinity would keep the loops below running for ever.
    if (!(beats > 0.0) || !std::isfinite(beats))
        return fallback;
    // 12 beats fold to 6; 1.5 become 3.
    while (beats > 7.0)
        beats *= 0.5;
    while (beats < 2.0)
        beats *= 2.0;
    return beats;
}

bool TempoIntake::hasTempo(const vxStreamInfo* info)
{
    return info && info->tempo > 0.0 && info->positionStep > 0.0 && info->samplesPerBeat > 0.0
        && std::isfinite(info->positionStep) && std::isfinite(info->samplesPerBeat);
}

void TempoIntake::takeRateAndBar(const vxStreamInfo* info)
{
    if (!info)
        return;
    if (info->sampleRate > 0.0f && std::isfinite(info->sampleRate)) {
        sampleRate = info->sampleRate;
        invSampleRate = 1.0 / sampleRate;
    }
    // Passing the present length as fallback keeps it when the host's is unusable.
    barBeats = foldBarLength(info->barLength, barBeats);
}

bool TempoIntake::takeTempo(const vxStreamInfo* info, double speedFactor)
{
    if (!hasTempo(info) || !(speedFactor > 0.0))
        return false;
    // At speed 2, 22050 samples per beat become 11025 and the step doubles.
    samplesPerBeat = info->samplesPerBeat / speedFactor;
    beatsPerSample = info->positionStep * speedFactor;
    return true;
}

TransportRecord::TransportRecord(std::int32_t running, std::int32_t recording)
{
    const std::int32_t words[kWords] = {-1, running, recording, 0, -1, -1, -1};
    for (int i = 0; i < kWords; ++i)
        m_words[i].store(words[i], std::memory_order_relaxed);
}

} // namespace Nox::T8
