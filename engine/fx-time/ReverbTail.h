#pragma once
// The late reverberation of the stereo reverb: four parallel chains of six
// all-passes whose outputs a butterfly feeds back through a three-band decay
// (full band, a low band below a first-order low-pass, a high band above a
// first-order high-pass). The left input feeds chains 0 and 2, the right 1
// and 3; each output blends two chains' taps after their third and sixth
// stages ("Ambience"). Density (all-pass gains) and Room Size (all-pass
// delays) change behind a fade of the network; the rest takes effect at once.
//
// Threads: prepare allocates (non-audio side, or a re-prepare at the same
// rate, which only clears); everything else runs on the audio thread.
#include "engine/core/Effect.h"
#include "engine/fx-time/ReverbFade.h"

namespace Nox::T8 {

// Six Schroeder all-passes sharing one ring length and one write index,
// which counts down.
struct ReverbAllpassChain
{
    static constexpr int kStages = 6;
    static constexpr float kDenormalOffset = 1e-18f;

    float gains[kStages] = {};
    int delays[kStages] = {};
    float midTap = 0.0f; // the third stage's output at the current sample
    float* data[kStages] = {};
    int length = 0;
    int writeIndex = 0;
    DelayBuffer memory[kStages];

    // Allocates when n changes; zeroes the rings and rewinds.
    void resize(int n);
    // Zeroes the rings and rewinds.
    void clear();
    // The longest time one pass through the chain takes at any frequency:
    // the sum of the stages' largest group delays, D (1 + g) / (1 - g),
    // which low tones see.
    float slowestPass() const;

    // One sample through the six stages; while fading every read is scaled
    // by d.
    template <bool Fading>
    float run(float in, float d)
    {
        const int p = writeIndex;
        for (int j = 0; j < kStages; ++j) {
            int r = p + delays[j];
            if (r > length - 1)
                r -= length;
            float* ring = data[j];
            float x = ring[r];
            if (Fading)
                x *= d;
            const float out = x - gains[j] * in;
            ring[p] = gains[j] * out + in;
            in = out;
            if (j == 2)
                midTap = out;
        }
        writeIndex = p == 0 ? length - 1 : p - 1;
        return in;
    }
};

// The low-pass and high-pass of one feedback path, and the three-band sum.
struct DecayPath
{
    float lowIn = 0.0f, lowOut = 0.0f;
    float highIn = 0.0f, highOut = 0.0f;

    float total(float m, float lowPole, float lowGain, float highPole, float highGain, float w, float t, float u)
    {
        const float hi = highGain * (m - highIn) + highPole * highOut;
        const float lo = lowGain * (m + lowIn) + lowPole * lowOut;
        highIn = lowIn = m;
        highOut = hi;
        lowOut = lo;
        return w * m + t * lo + u * hi;
    }
    // Filter outputs that decayed below 1e-15 become exact zeros.
    void flushTiny()
    {
        if (std::fabs(lowOut) < 1e-15f)
            lowOut = 0.0f;
        if (std::fabs(highOut) < 1e-15f)
            highOut = 0.0f;
    }
};

// What the stereo and surround tails share: the settings, the decay gains,
// the ambience blend, the crossovers and the fade.
struct ReverbTailControl
{
    static constexpr float kFadeFloor = 1e-5f;
    static constexpr int kAllpassGainCount = ReverbAllpassChain::kStages;
    static const float kAllpassGains[kAllpassGainCount];

    float rate = 44100.0f; // at least 32000
    float densityActive = 1.0f, densityPending = 1.0f;
    float sizeActive = 1.0f, sizePending = 1.0f;
    float decayMain = 0.5f, decayLow = 0.5f, decayHigh = 0.5f;
    float gainMain = 0.0f, gainLow = 0.0f, gainHigh = 0.0f; // w, t, u
    float midGain = 0.70625f, endGain = 0.70625f;
    float lowPole = 0.0f, lowGain = 0.0f;
    float highPole = 0.0f, highGain = 0.0f;
    ReverbFade fade;

    void updateDecayGains();
    void setAmbience(float v);
    void setLowCrossover(float w);
    void setHighCrossover(float w);
    // The loop gain a decay band can reach per pass: the butterfly's sqrt 2
    // times the largest sum of the band gains.
    float loopGainBound() const;
};

// What the stereo and surround tails share beyond the control: `Chains`
// all-pass chains with their decay paths and last outputs, sized from tables
// of ring lengths and stage delays in seconds, and the fade behind which
// Density and Room Size change. Each tail writes its own wiring (render).
template <int Chains>
class ReverbChains : public ReverbTailControl
{
public:
    static constexpr int kChains = Chains;
    using StageSeconds = float[ReverbAllpassChain::kStages];

    void prepare(float sampleRate);
    void setDensity(float v);
    void setSize(float v);
    // Zeroes the chains and rewinds them; the chain outputs and filter
    // states keep their values.
    void clearChains();

    void setLive(bool on) { fade.live = on; }
    bool pending() const { return fade.pending(); }
    const ReverbAllpassChain& chain(int k) const { return m_chains[k]; }
    // The slowest pass through a chain, in samples.
    int longestPass() const;
    const DecayPath& path(int k) const { return m_paths[k]; }

protected:
    // The tables are the tail's own, with static storage.
    ReverbChains(const float* chainSeconds, const StageSeconds* stageSeconds);

    // End of a rendered block: a finished fade takes up the pending Density
    // and Room Size; filter outputs that decayed away become exact zeros.
    void endBlock();

    ReverbAllpassChain m_chains[Chains];
    DecayPath m_paths[Chains];
    float m_outputs[Chains] = {}; // the last sixth-stage outputs

private:
    void updateAllpassGains();
    void updateDelays();

    const float* m_chainSeconds;
    const StageSeconds* m_stageSeconds;
};

extern template class ReverbChains<4>;
extern template class ReverbChains<5>;

class ReverbTail : public ReverbChains<4>
{
public:
    // Ring lengths in seconds and the stage delays in seconds (the primes of
    // a 48 kHz design, kept in single precision as the delays are derived
    // from these values).
    static const float kChainSeconds[kChains];
    static const float kStageSeconds[kChains][ReverbAllpassChain::kStages];

    ReverbTail();

    // The tail feed of left and right in, the tail out, in place.
    void render(float* left, float* right, int frames);

private:
    template <bool Fading>
    void renderBlock(float* left, float* right, int frames);
};

} // namespace Nox::T8
