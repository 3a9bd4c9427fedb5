#pragma once
// Meters of the dynamics effects, written by the audio thread and read by
// an editor's data request: a held peak that each request moves toward 0,
// and the lowest gain since the previous request. Lock-free; the audio
// thread raises or lowers once per block.
#include <algorithm>
#include <atomic>

namespace Nox::T8 {

class HeldPeakMeter
{
public:
    // Audio thread: holds the largest level so far, limited to `ceiling`.
    void raise(float level, float ceiling = 1.0f)
    {
        level = std::min(level, ceiling);
        float seen = m_peak.load(std::memory_order_relaxed);
        while (level > seen && !m_peak.compare_exchange_weak(seen, level, std::memory_order_relaxed)) {
        }
    }
    // Request: the held peak; what stays held is `keep` times it.
    float take(float keep)
    {
        float peak = m_peak.load(std::memory_order_relaxed);
        while (!m_peak.compare_exchange_weak(peak, peak * keep, std::memory_order_relaxed)) {
        }
        return peak;
    }
    void clear() { m_peak.store(0.0f, std::memory_order_relaxed); }
    float held() const { return m_peak.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_peak{0.0f};
};

class LowestGainMeter
{
public:
    // Audio thread.
    void lower(float gain)
    {
        float seen = m_lowest.load(std::memory_order_relaxed);
        while (gain < seen && !m_lowest.compare_exchange_weak(seen, gain, std::memory_order_relaxed)) {
        }
    }
    // Request: the lowest gain since the previous one, which starts over at 1.
    float take() { return m_lowest.exchange(1.0f, std::memory_order_relaxed); }
    void clear() { m_lowest.store(1.0f, std::memory_order_relaxed); }
    float lowest() const { return m_lowest.load(std::memory_order_relaxed); }

private:
    std::atomic<float> m_lowest{1.0f};
};

} // namespace Nox::T8
