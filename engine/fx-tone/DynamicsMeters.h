#pragma once
// Meters the dynamics modules publish to an editor: the audio thread lowers
// or raises an atomic, the editor's request reads and resets it by exchange,
// so neither side waits for the other.
#include <algorithm>
#include <atomic>
#include <cmath>

namespace Nox::T8 {

// Audio thread: moves `meter` down to `value` (up, for raiseMeter) unless a
// request reset it past that meanwhile.
inline void lowerMeter(std::atomic<float>& meter, float value)
{
    float seen = meter.load(std::memory_order_relaxed);
    while (value < seen && !meter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}
inline void raiseMeter(std::atomic<float>& meter, float value)
{
    float seen = meter.load(std::memory_order_relaxed);
    while (value > seen && !meter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}
// Editor's thread: scales `meter` by `keep`; answers what it held before.
inline float scaleMeter(std::atomic<float>& meter, float keep)
{
    float seen = meter.load(std::memory_order_relaxed);
    while (!meter.compare_exchange_weak(seen, seen * keep, std::memory_order_relaxed)) {
    }
    return seen;
}

// The lowest gain since the previous request. A request that finds nothing
// below 2 recorded since the one before repeats that one's answer.
class GainMeter
{
public:
    static constexpr float kNothing = 2.0f;

    // Construction side (prepare): the next request answers `lowest` unless
    // the audio goes lower first.
    void reset(float lowest, float lastAnswer)
    {
        m_lowest.store(lowest, std::memory_order_relaxed);
        m_last.store(lastAnswer, std::memory_order_relaxed);
    }
    // Audio thread: the lowest gain of a block.
    void lower(float gain) { lowerMeter(m_lowest, gain); }
    // Audio thread: the gain moved up without audio (a recovery in silence).
    void follow(float gain) { m_lowest.store(gain, std::memory_order_relaxed); }
    // Editor's thread.
    float read()
    {
        const float lowest = m_lowest.exchange(kNothing, std::memory_order_relaxed);
        if (lowest < kNothing)
            m_last.store(lowest, std::memory_order_relaxed);
        return m_last.load(std::memory_order_relaxed);
    }

private:
    std::atomic<float> m_lowest{1.0f};
    std::atomic<float> m_last{1.0f};
};

// The highest output level since it was last halved; each request halves it
// and answers the level it found on a 0..1 scale, -100 dB or less reading 0
// and 5.0 reading 1.
class PeakMeter
{
public:
    void reset() { m_peak.store(0.0f, std::memory_order_relaxed); }
    // Audio thread.
    void raise(float level) { raiseMeter(m_peak, level); }
    // Editor's thread: the level found before halving.
    float halve() { return scaleMeter(m_peak, 0.5f); }
    static float scaled(float peak) { return std::max(20.0f * std::log10(0.2f * peak), -100.0f) * 0.01f + 1.0f; }

private:
    std::atomic<float> m_peak{0.0f};
};

} // namespace Nox::T8
