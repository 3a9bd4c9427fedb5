#pragma once
// What the reverb engines share: the fade that hides a change of their
// structure (tap offsets, all-pass delays and gains) behind a fade-out and a
// fade-in of about 20 ms each, the first-order crossover pole, and the gain
// curve that turns one setting into a pair of complementary gains.
//
// Threads: audio thread only; nothing here allocates.
#include <algorithm>
#include <cmath>

namespace Nox::T8 {

// f(x) = 1 - 1.35 x^2 + 0.35 x^3: f(0) = 1, f(0.5) = 0.70625, f(1) = 0 (in
// single precision -2.98e-8, which callers keep: about -150 dB).
inline float reverbGainCurve(float x)
{
    return 1.0f - 1.35f * x * x + 0.35f * x * x * x;
}

// Pole of the bilinear first-order filters at w = 2 f / rate (limited to
// 0.0004..0.999): the low-pass takes gain (1 - k) / 2, the high-pass (1 + k) / 2.
inline float crossoverPole(float w)
{
    w = std::clamp(w, 0.0004f, 0.999f);
    const float theta = w * 1.5707964f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return (c - s) / (c + s);
}

// A change made while an engine runs: counted by the setters, taken up at
// the next block end by a fade-out whose midpoint swaps the structure, then
// a fade-in. Changes counted during a fade wait for the next fade. The fade
// gain is ramp * slope + offset; the ramp falls exponentially from 1
// towards -0.2 and is clipped at 0, which takes ln 6 / 89.37601 s (~20 ms)
// at every rate.
struct ReverbFade
{
    static constexpr float kRampRate = 89.37601f;
    static constexpr float kRampTarget = -0.2f;

    float offset = 0.0f;
    float slope = 0.0f;
    float ramp = 0.0f;
    float coefficient = kRampRate / 44100.0f;
    int changeCount = 0;
    int appliedCount = 0;
    bool fading = false;
    bool fadingOut = false;
    // Prepared and running: setters stage their changes instead of applying
    // them at once.
    bool live = false;

    void prepare(float rate)
    {
        offset = slope = ramp = 0.0f;
        coefficient = kRampRate / rate;
        changeCount = appliedCount = 0;
        fading = fadingOut = live = false;
    }
    void changed() { ++changeCount; }
    // A change waits or a fade runs: the engine must keep rendering.
    bool pending() const { return fading || changeCount != appliedCount; }
    // One sample of a fading block: the gain.
    float next()
    {
        ramp += (kRampTarget - ramp) * coefficient;
        if (!(ramp > 0.0f))
            ramp = 0.0f;
        return ramp * slope + offset;
    }
    // End of a block: starts a fade-out down to `floor` when a change waits,
    // and at the fade's midpoint calls swap() and turns to the fade-in.
    template <class Swap>
    void endBlock(float floor, Swap swap)
    {
        if (!fading) {
            if (changeCount != appliedCount) {
                fading = fadingOut = true;
                offset = floor;
                slope = 1.0f - floor;
                ramp = 1.0f;
            }
            return;
        }
        if (ramp != 0.0f)
            return;
        if (fadingOut) {
            appliedCount = changeCount;
            swap();
            offset = 1.0f;
            slope = floor - 1.0f;
            fadingOut = false;
            ramp = 1.0f;
        } else {
            fading = false;
        }
    }
};

} // namespace Nox::T8
