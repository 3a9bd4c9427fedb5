/*
 * Turns the tail's settings into filter poles, band gains and all-pass delays, and renders the
 * stereo feedback loop with them. Each sample, the chains' previous outputs are mixed, split into
 * decay bands, added to the input and sent through the chains again. Density and Room Size are
 * held as pending values while the engine is live, and endBlock applies them at the bottom of a
 * fade. prepare must size the rings before delays are derived, since delays are clamped to the
 * ring length.
 */
#include "engine/fx-time/ReverbTail.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

void ReverbAllpassChain::resize(int n)
{
    // Two places are the least that allow a delay of 1, because updateDelays limits delays to
    // length - 1.
    n = std::max(n, 2);
    for (int j = 0; j < kStages; ++j) {
        memory[j].allocate(n, 1);
        data[j] = memory[j].data.get();
    }
    length = n;
    writeIndex = 0;
}

void ReverbAllpassChain::clear()
{
    for (int j = 0; j < kStages; ++j)
        if (data[j])
            std::memset(data[j], 0, sizeof(float) * size_t(memory[j].size()));
    writeIndex = 0;
}

float ReverbAllpassChain::slowestPass() const
{
    float sum = 0.0f;
    for (int j = 0; j < kStages; ++j) {
        // The limit keeps the divisor at 0.01 or more. At g = 0.7 a stage counts as 1.7 / 0.3,
        // about 5.7 times its delay.
        const float g = std::min(std::fabs(gains[j]), 0.99f);
        sum += float(delays[j]) * (1.0f + g) / (1.0f - g);
    }
    return sum;
}

// ---------------------------------------------------------------------------

const float ReverbTailControl::kAllpassGains[kAllpassGainCount] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

void ReverbTailControl::updateDecayGains()
{
    const float m = decayMain;
    const float a = 2.0f * decayLow - 1.0f;
    const float b = 2.0f * decayHigh - 1.0f;
    gainMain = 0.7f * m;
    gainLow = decayLow > 0.5f ? 0.7f * (1.0f - m) * a : 0.7f * m * a;
    gainHigh = decayHigh > 0.5f ? 0.7f * (1.0f - m) * b : 0.7f * m * b;
}

void ReverbTailControl::setAmbience(float v)
{
    midGain = reverbGainCurve(v);
    endGain = reverbGainCurve(1.0f - v);
}

void ReverbTailControl::setLowCrossover(float w)
{
    lowPole = crossoverPole(w);
    // This gain gives the low-pass unity at DC, so gainLow acts in full on the lowest tones.
    lowGain = (1.0f - lowPole) * 0.5f;
}

void ReverbTailControl::setHighCrossover(float w)
{
    highPole = crossoverPole(w);
    highGain = (1.0f + highPole) * 0.5f;
}

// Signs are dropped, so a band that cuts raises this bound as much as one that boosts.
float ReverbTailControl::loopGainBound() const
{
    return 1.4142135f * (std::fabs(gainMain) + std::fabs(gainLow) + std::fabs(gainHigh));
}

// ---------------------------------------------------------------------------

const float ReverbTail::kChainSeconds[kChains] = {0.07097916f, 0.07514583f, 0.095895834f, 0.107895836f};
const float ReverbTail::kStageSeconds[kChains][ReverbAllpassChain::kStages] = {
    {0.010145833f, 0.014979167f, 0.022270832f, 0.032645833f, 0.048104167f, 0.07097916f},
    {0.010604166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f},
    {0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f},
    {0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f},
};

template <int Chains>
ReverbChains<Chains>::ReverbChains(const float* chainSeconds, const StageSeconds* stageSeconds)
    : m_chainSeconds(chainSeconds), m_stageSeconds(stageSeconds)
{
    prepare(44100.0f);
}

template <int Chains>
void ReverbChains<Chains>::prepare(float sampleRate)
{
    rate = std::max(sampleRate, 32000.0f);
    // The two extra places keep the longest delay inside the ring: at 44100 Hz chain 0 gets 3132
    // places, and its last stage at full size a delay of 3131.
    for (int k = 0; k < Chains; ++k)
        m_chains[k].resize(2 + int(rate * m_chainSeconds[k]));
    fade.prepare(rate);
    sizeActive = sizePending = 1.0f;
    decayMain = decayLow = decayHigh = 0.5f;
    std::fill(m_outputs, m_outputs + Chains, 0.0f);
    // A prepare starts over whole, so a render after it never depends on
    // what was played before.
    for (DecayPath& p : m_paths)
        p = DecayPath{};
    for (ReverbAllpassChain& c : m_chains)
        c.midTap = 0.0f;
    densityActive = densityPending = 1.0f;
    updateAllpassGains();
    updateDelays();
    setAmbience(0.5f);
    updateDecayGains();
    setLowCrossover(0.01f);
    setHighCrossover(0.9f);
    // From here on setDensity and setSize wait for a fade; applying them at once needs
    // setLive(false) first.
    fade.live = true;
}

template <int Chains>
void ReverbChains<Chains>::updateAllpassGains()
{
    for (ReverbAllpassChain& c : m_chains)
        for (int j = 0; j < ReverbAllpassChain::kStages; ++j)
            c.gains[j] = densityActive * kAllpassGains[j];
}

template <int Chains>
void ReverbChains<Chains>::updateDelays()
{
    // Size 0 still keeps 1 % of each delay: at 44100 Hz the first stage of chain 0 goes from 448
    // samples down to 5.
    const float x = (0.99f * sizeActive + 0.01f) * rate;
    for (int k = 0; k < Chains; ++k) {
        ReverbAllpassChain& c = m_chains[k];
        for (int j = 0; j < ReverbAllpassChain::kStages; ++j)
            c.delays[j] = std::min(c.length - 1, std::max(1, 1 + int(x * m_stageSeconds[k][j])));
    }
}

// While live only the pending value changes, so several changes before a swap collapse into the
// last one.
template <int Chains>
void ReverbChains<Chains>::setDensity(float v)
{
    densityPending = v;
    if (!fade.live) {
        densityActive = v;
        updateAllpassGains();
    } else {
        fade.changed();
    }
}

template <int Chains>
void ReverbChains<Chains>::setSize(float v)
{
    sizePending = v;
    if (!fade.live) {
        sizeActive = v;
        updateDelays();
    } else {
        fade.changed();
    }
}

template <int Chains>
void ReverbChains<Chains>::clearChains()
{
    for (ReverbAllpassChain& c : m_chains)
        c.clear();
}

template <int Chains>
int ReverbChains<Chains>::longestPass() const
{
    float longest = 1.0f;
    for (const ReverbAllpassChain& c : m_chains)
        longest = std::max(longest, c.slowestPass());
    return int(longest);
}

template <int Chains>
void ReverbChains<Chains>::endBlock()
{
    // The swap runs between blocks with the gain at the floor of 1e-5 (-100 dB), so the jump in
    // delays and gains is masked and both stay constant within a block.
    fade.endBlock(kFadeFloor, [this] {
        densityActive = densityPending;
        updateAllpassGains();
        sizeActive = sizePending;
        updateDelays();
    });
    for (DecayPath& p : m_paths)
        p.flushTiny();
}

// The stereo tail's four chains and the surround tail's five.
template class ReverbChains<4>;
// The member templates are defined in this source file, so a tail with another chain count needs
// its own instantiation here.
template class ReverbChains<5>;

// ---------------------------------------------------------------------------

ReverbTail::ReverbTail() : ReverbChains<4>(kChainSeconds, kStageSeconds) {}

void ReverbTail::render(float* left, float* right, int frames)
{
    if (fade.fading)
        renderBlock<true>(left, right, frames);
    else
        renderBlock<false>(left, right, frames);
    // Runs after rendering, so a fade started here is first heard in the next block.
    endBlock();
}

template <bool Fading>
void ReverbTail::renderBlock(float* left, float* right, int frames)
{
    const float w = gainMain, t = gainLow, u = gainHigh;
    const float kL = lowPole, gL = lowGain, kH = highPole, gH = highGain;
    const float mid = midGain, end = endGain;
    float s0 = m_outputs[0], s1 = m_outputs[1], s2 = m_outputs[2], s3 = m_outputs[3];
    float d = 1.0f;
    for (int i = 0; i < frames; ++i) {
        if (Fading)
            d = fade.next();
        // The butterfly crosses the sides: chains 0 and 1 feed back into 0 and 3, chains 2 and 3
        // into 1 and 2. An output of 1 from chain 0 alone returns as 1 in both m0 and m3, hence
        // the sqrt 2 in loopGainBound.
        const float m0 = s0 - s1;
        const float m1 = s2 - s3;
        const float m2 = -s2 - s3;
        const float m3 = s0 + s1;
        float l = left[i];
        float r = right[i];
        if (Fading) {
            l *= d;
            r *= d;
        }
        // The tiny offset keeps the recirculating values out of the slow denormal range once the
        // input is silent.
        constexpr float bias = ReverbAllpassChain::kDenormalOffset;
        const float in0 = m_paths[0].total(m0, kL, gL, kH, gH, w, t, u) + l + bias;
        const float in1 = m_paths[1].total(m1, kL, gL, kH, gH, w, t, u) + r + bias;
        const float in2 = m_paths[2].total(m2, kL, gL, kH, gH, w, t, u) + l + bias;
        const float in3 = m_paths[3].total(m3, kL, gL, kH, gH, w, t, u) + r + bias;
        const float o0 = m_chains[0].run<Fading>(in0, d);
        const float o1 = m_chains[1].run<Fading>(in1, d);
        const float o2 = m_chains[2].run<Fading>(in2, d);
        const float o3 = m_chains[3].run<Fading>(in3, d);
        // s0 to s3 still hold the previous sample's outputs, so the end taps lag the mid taps by
        // one sample; moving the updates above these lines would shift that timing.
        left[i] = mid * (m_chains[0].midTap + m_chains[2].midTap) + end * (s0 + s2);
        right[i] = mid * (m_chains[1].midTap + m_chains[3].midTap) + end * (s1 + s3);
        s0 = o0;
        s1 = o1;
        s2 = o2;
        s3 = o3;
    }
    m_outputs[0] = s0;
    m_outputs[1] = s1;
    m_outputs[2] = s2;
    m_outputs[3] = s3;
}

} // namespace Nox::T8
