#pragma once
// Meters of the dynamics effects, written by the audio thread and read by
// an editor's data request: a held peak that each request moves toward 0,
// and the lowest gain since the previous request. Lock-free; the audio
// thread raises or lowers once per block.
#include "engine/fx-tone/DynamicsMeters.h"

#include <algorithm>
#include <atomic>

namespace Nox::T8 {

class HeldPeakMeter
{
public:
    // Audio thread: holds the largest level so far, limited to `ceiling`.
    void raise(float level, float ceiling = 1.0f) { raiseMeter(m_peak, std::min(level, ceiling)); }
    // Request: the held peak; what stays held is `keep` times it.
    float take(float keep) { return scaleMeter(m_peak, keep); }
    void clear() { m_peak.store(0.0f, std::memory_order_relaxed); }
    float held() const { return m_peak.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_peak{0.0f};
};

class LowestGainMeter
{
public:
    // Audio thread.
    void lower(float gain) { lowerMeter(m_lowest, gain); }
    // Request: the lowest gain since the previous one, which starts over at 1.
    float take() { return m_lowest.exchange(1.0f, std::memory_order_relaxed); }
    void clear() { m_lowest.store(1.0f, std::memory_order_relaxed); }
    float lowest() const { return m_lowest.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_lowest{1.0f};
};

} // namespace Nox::T8
