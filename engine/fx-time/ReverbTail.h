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

#include <algorithm>
#include <xmmintrin.h>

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

    // One Schroeder stage: x is the ring's delayed value (already faded),
    // `slot` the ring's place at the write index.
    static float stage(float* slot, float x, float g, float in)
    {
        const float out = x - g * in;
        *slot = g * out + in;
        return out;
    }
    // Where a stage of delay d reads when the write index is p.
    static int readIndex(int p, int d, int n) { return p + d > n - 1 ? p + d - n : p + d; }
    static int nextWriteIndex(int p, int n) { return p == 0 ? n - 1 : p - 1; }

    // One sample through the six stages; while fading every read is scaled
    // by d.
    template <bool Fading>
    float run(float in, float d)
    {
        const int p = writeIndex;
        for (int j = 0; j < kStages; ++j) {
            float* ring = data[j];
            float x = ring[readIndex(p, delays[j], length)];
            if (Fading)
                x *= d;
            in = stage(ring + p, x, gains[j], in);
            if (j == 2)
                midTap = in;
        }
        writeIndex = nextWriteIndex(p, length);
        return in;
    }
};

// Several chains run side by side over spans of a block. A span is no
// longer than the shortest stage delay, so none of its reads sees one of its
// own writes: the rings' spans are copied out at its start and back at its
// end, and the samples in between work on that copy, the chains' stages
// interleaved so they overlap instead of waiting on one another. The copy
// runs backwards in time, as the rings do: a span's slot t is the sample
// n - 1 - t of it.
template <int Chains>
struct ReverbChainBank
{
    static constexpr int kStages = ReverbAllpassChain::kStages;
    static constexpr int kSpan = 64;

    float* ring[kStages][Chains];
    int delay[kStages][Chains];
    float gain[kStages][Chains];
    int length[Chains];
    int write[Chains];
    float midTap[Chains];
    int shortestDelay;
    float span[kStages][Chains][kSpan];

    explicit ReverbChainBank(const ReverbAllpassChain* chains)
    {
        shortestDelay = kSpan;
        for (int k = 0; k < Chains; ++k) {
            for (int j = 0; j < kStages; ++j) {
                ring[j][k] = chains[k].data[j];
                delay[j][k] = chains[k].delays[j];
                gain[j][k] = chains[k].gains[j];
                shortestDelay = std::min(shortestDelay, delay[j][k]);
            }
            length[k] = chains[k].length;
            write[k] = chains[k].writeIndex;
            midTap[k] = chains[k].midTap;
        }
        shortestDelay = std::max(shortestDelay, 1);
    }
    // The length of the next span, at most `remaining` frames.
    int spanLength(int remaining) const { return std::min(remaining, shortestDelay); }
    // Copies the reads of the next n samples out of the rings.
    void begin(int n)
    {
        for (int k = 0; k < Chains; ++k)
            for (int j = 0; j < kStages; ++j) {
                const int first = ReverbAllpassChain::readIndex(write[k], delay[j][k], length[k]);
                copyOut(ring[j][k], length[k], first - (n - 1), span[j][k], n);
            }
    }
    // One sample, slot t of the span: io holds each chain's input and
    // receives its output.
    template <bool Fading>
    void run(float* io, int t, float d)
    {
#pragma GCC unroll 6
        for (int j = 0; j < kStages; ++j) {
#pragma GCC unroll 8
            for (int k = 0; k < Chains; ++k) {
                float x = span[j][k][t];
                if (Fading)
                    x *= d;
                io[k] = ReverbAllpassChain::stage(&span[j][k][t], x, gain[j][k], io[k]);
                // Taken one by one: a copy of the whole row would wait for
                // the row's last store.
                if (j == 2)
                    midTap[k] = io[k];
            }
        }
    }
    // Copies the n samples' writes into the rings and moves on.
    void end(int n)
    {
        for (int k = 0; k < Chains; ++k) {
            const int last = write[k] - (n - 1);
            for (int j = 0; j < kStages; ++j)
                copyIn(span[j][k], n, ring[j][k], length[k], last);
            write[k] = last > 0 ? last - 1 : last - 1 + length[k];
        }
    }
    void store(ReverbAllpassChain* chains) const
    {
        for (int k = 0; k < Chains; ++k) {
            chains[k].writeIndex = write[k];
            chains[k].midTap = midTap[k];
        }
    }

private:
    // Spans are short: copied in place, four at a time, not by a call.
    static void copy(const float* from, int n, float* to)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
        for (; i < n; ++i)
            to[i] = from[i];
    }
    // n ring places from index `from` on (below 0: from the ring's end).
    static void copyOut(const float* ring, int n0, int from, float* to, int n)
    {
        if (from >= 0) {
            copy(ring + from, n, to);
        } else {
            copy(ring + n0 + from, -from, to);
            copy(ring, n + from, to - from);
        }
    }
    static void copyIn(const float* from, int n, float* ring, int n0, int at)
    {
        if (at >= 0) {
            copy(from, n, ring + at);
        } else {
            copy(from, -at, ring + n0 + at);
            copy(from - at, n + at, ring);
        }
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
