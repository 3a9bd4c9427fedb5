#pragma once
// Second-order filter kernels that effect and instrument modules embed by
// value: a section whose coefficients glide to new designs over about
// 20 ms (SmoothedBiquad, with the equaliser band designs of EqBand), the
// equalisers' output gain with the same glide (EqGain) and a fixed-Q
// peaking section (PeakingBiquad).
//
// Threads: audio thread only, inside the owner's prepare, setParameter and
// process. No allocation, no lock.
#include <cstdint>

namespace Nox::T8 {

class SmoothedBiquad
{
public:
    static constexpr int kMaxChannels = 5;
    static constexpr float kGlideFloor = -0.2f;

    // Filters two buffers in place (channels 0 and 1).
    void process(float* left, float* right, int frames);
    // The same over five buffers in place.
    void process5(float* c0, float* c1, float* c2, float* c3, float* c4, int frames);

    // While clear, a design is applied at once instead of gliding.
    void setRamping(bool on) { m_ramping = on; }
    bool ramping() const { return m_ramping; }
    bool active() const { return m_active; }
    bool gliding() const { return m_gliding; }
    // A design not yet taken up by a glide.
    bool changePending() const { return m_pendingVersion != m_appliedVersion; }
    // Whether the latest design filters (false: it passes the signal).
    bool latestActive() const { return m_pendingActive; }
    float glideRate() const { return m_glideRate; }
    // b0, b1, b2, f1, f2 (f1 and f2 are the negated denominator terms).
    const float* coefficients() const { return m_current; }
    const double* channelState(int channel) const { return m_state + 2 * channel; }

protected:
    // Zeroes states and coefficient sets, clears flags and versions.
    void clear(float glideRate);
    // A new design: at once while ramping is clear, else at the next glide.
    void apply(const float design[5], bool active);

private:
    void run(float* const* channels, int count, int frames);
    void step(float* const* channels, int count, int frame);

    double m_state[2 * kMaxChannels] = {};
    float m_current[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float m_target[5] = {};
    float m_delta[5] = {};
    float m_pending[5] = {};
    bool m_active = false;
    bool m_activeAfterGlide = false;
    bool m_pendingActive = false;
    bool m_gliding = false;
    std::uint32_t m_pendingVersion = 0;
    std::uint32_t m_appliedVersion = 0;
    float m_glide = 0.0f;
    float m_glideRate = 0.0f;
    float m_glideFloor = kGlideFloor;
    bool m_ramping = false;
};

// One equaliser band. Types: 0/1 first-order low/high-pass, 2/3 second-order
// low/high-pass, 4 peaking, 5/6 low/high shelf, 7 and above pass-through.
class EqBand : public SmoothedBiquad
{
public:
    static constexpr float kMinimumRate = 32000.0f;

    // Clears everything, takes the rate (at least 32000) and its glide rate,
    // lands a pass-through design, then sets ramping.
    void init(float sampleRate);
    // frequency is 2 f / sampleRate; bandwidth is 1 / Q.
    void set(float frequency, float bandwidth, float gainDb, int type, bool on);
    // Linear magnitude of the current design at each frequency (fractions of
    // the Nyquist frequency), for curve displays.
    void magnitudeResponse(const float* frequencies, float* out, int count) const;

    float sampleRate() const { return m_sampleRate; }
    float frequency() const { return m_frequency; }
    float bandwidth() const { return m_bandwidth; }
    float gainDb() const { return m_gainDb; }
    int type() const { return m_type; }

private:
    float m_sampleRate = kMinimumRate;
    float m_frequency = 0.5f;
    float m_bandwidth = 1.0f;
    float m_gainDb = 0.0f;
    int m_type = 7;
};

// Output gain of the equalisers: out = in x gain, gliding like a band.
class EqGain
{
public:
    // Clears flags and versions, takes the glide rate, lands 0 dB, then
    // sets ramping.
    void init(float glideRate);
    // Clamps to +-48 dB; anything strictly inside +-0.1 dB is 0 and inactive.
    void setGainDb(float dB);
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    // The same over five channels; in and out may be the same buffers.
    void process5(const float* const in[5], float* const out[5], int frames);

    void setRamping(bool on) { m_ramping = on; }
    bool active() const { return m_active; }
    bool gliding() const { return m_gliding; }
    bool changePending() const { return m_pendingVersion != m_appliedVersion; }
    bool latestActive() const { return m_pendingActive; }
    float gain() const { return m_current; }
    float gainDb() const { return m_gainDb; }

private:
    template <int Channels>
    void run(const float* const* in, float* const* out, int frames);

    float m_current = 1.0f;
    float m_target = 1.0f;
    float m_delta = 0.0f;
    float m_pending = 1.0f;
    bool m_active = false;
    bool m_activeAfterGlide = false;
    bool m_pendingActive = false;
    bool m_gliding = false;
    std::uint32_t m_pendingVersion = 0;
    std::uint32_t m_appliedVersion = 0;
    float m_glide = 0.0f;
    float m_glideRate = 0.0f;
    float m_glideFloor = SmoothedBiquad::kGlideFloor;
    bool m_ramping = false;
    float m_gainDb = 0.0f;
};

// A peaking section with Q 0.8 (or another) and a linear gain, run by its owner in
// direct form II.
struct PeakingBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float spare = 0.0f;
    float w1 = 0.0f, w2 = 0.0f;

    // alphaPerSine: 1 / (2 Q); the default is a Q of 0.8.
    void set(float frequencyHz, float gainLinear, float sampleRate, bool clearState, float alphaPerSine = 0.625f);
    // Takes another section's design (a second channel of the same filter).
    void copyCoefficients(const PeakingBiquad& other)
    {
        b0 = other.b0;
        b1 = other.b1;
        b2 = other.b2;
        a1 = other.a1;
        a2 = other.a2;
    }
    float process(float x)
    {
        const float w0 = x - a1 * w1 - a2 * w2;
        const float y = b0 * w0 + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w0;
        return y;
    }
};

} // namespace Nox::T8
