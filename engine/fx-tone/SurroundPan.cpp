/*
 * Turns the panning parameters into a gain from each of five inputs to each of five speakers, plus
 * one LFE send, and applies them per sample. panningChanged only stores values; computeGains
 * rebuilds the whole set from them and the current ring position, and setGains takes it over at
 * once or as a ramp. renderBlock then reads m_gain in the layout computeGains wrote: input times
 * kSpeakers, plus speaker.
 */
#include "engine/fx-tone/SurroundPan.h"

#include "engine/core/ParameterTypes.h"

namespace Nox::T8 {

namespace {

// LRC mix 0 puts about half of L and R on C.
constexpr float kLrcFold = 0.333332f;
// Master divergence 0 spreads every input evenly over the five speakers.
constexpr float kEvenShare = 0.2f;

// Tells the base which indices hold the parameters it handles itself; the others reach
// panningChanged. Center is among them although its row stands in kOwnRows.
const SurroundPanner::Layout kLayout = {SurroundPan::kCenter, SurroundPan::kRearOrder, SurroundPan::kLFELevel,
                                        SurroundPan::kRotate, SurroundPan::kAuto, SurroundPan::kSync,
                                        SurroundPan::kRate};

using SP = SurroundPan;
constexpr vxParameterInfo kOwnRows[] = {
    {SP::kLRCmix, "LRCmix", 0, 1.0f, "LRC Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kFrontDivergence, "FrontDivergence", 0, 1.0f, "Front Divergence", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kRearDivergence, "RearDivergence", 0, 1.0f, "Rear Divergence", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kFrontRearDivergence, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", &vxTypes::percent, nullptr, 0,
     nullptr},
    {SP::kCenter, "Center", 0, 1.0f, "Center Level", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kMasterDivergence, "MasterDivergence", 0, 1.0f, "Master Divergence", &vxTypes::percent, nullptr, 0, nullptr},
};
constexpr auto kTable = SurroundPanner::tableOf(kOwnRows);
static_assert(kTable.size() == SP::kParameterCount && SP::kRearOrder == int(std::size(kOwnRows)),
              "the shared rows end the table");

} // namespace

// prepare ends in the virtual computeGains, so it has to run from this body, not from the base
// constructor, where this class's override is not yet reachable.
SurroundPan::SurroundPan(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SurroundPanner(parent, streamInfo, kTable.data(), kParameterCount, kLayout, kSpeakers * kSpeakers + 1)
{
    SurroundPan::prepare(streamInfo);
}

void SurroundPan::panningChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kLRCmix: m_lrcMix = v; break;
    case kFrontDivergence: m_frontDivergence = v; break;
    case kRearDivergence: m_rearDivergence = v; break;
    case kFrontRearDivergence: m_frontRearDivergence = v; break;
    case kMasterDivergence: m_masterDivergence = v; break;
    default: break;
    }
}

void SurroundPan::computeGains(bool atOnce)
{
    float ring[kRingSlots];
    ringGains(ringPosition(), 1.0f, ring);
    // Ring gain from a source at channel j's slot to speaker k.
    auto turned = [&ring](int k, int j) {
        // Only the distance between slots counts. Adding kRingSlots keeps the index from going
        // negative: slot 1 from slot 4 gives (1 - 4 + 5) % 5 = 2.
        return ring[(kRingOfChannel[k] - kRingOfChannel[j] + kRingSlots) % kRingSlots];
    };
    const float keepLR = panCurve(1.0f - m_lrcMix);
    const float foldLR = panCurve(1.0f - kLrcFold * (1.0f - m_lrcMix));
    const float keepC = centreKeep();
    const float foldC = centreFold();
    float targets[kSpeakers * kSpeakers + 1];
    // Every stage is linear, so sending a lone 1 through input i yields that input's row of the
    // matrix.
    for (int i = 0; i < kSpeakers; ++i) {
        // The virtual sources of input i over the slots L, R, Ls, Rs, C.
        float s[kSpeakers] = {};
        s[i] = 1.0f;
        const float l = s[kL], r = s[kR];
        s[kL] = keepLR * l;
        s[kR] = keepLR * r;
        s[kC] += foldLR * (l + r);
        float d = m_frontDivergence;
        // The mean is taken before the loop overwrites its terms, and the sum is kept: 1, 0, 0 at
        // divergence 0.5 becomes 0.667, 0.167, 0.167.
        const float front = (s[kL] + s[kR] + s[kC]) / 3.0f;
        for (int c : {kL, kR, kC})
            s[c] = d * s[c] + (1.0f - d) * front;
        d = m_rearDivergence;
        const float rear = (s[kLs] + s[kRs]) * 0.5f;
        for (int c : {kLs, kRs})
            s[c] = d * s[c] + (1.0f - d) * rear;
        // Works on each side's front and rear as the two stages above left them; the centre takes
        // no part.
        d = m_frontRearDivergence;
        const float leftSide = (s[kL] + s[kLs]) * 0.5f;
        const float rightSide = (s[kR] + s[kRs]) * 0.5f;
        s[kL] = d * s[kL] + (1.0f - d) * leftSide;
        s[kLs] = d * s[kLs] + (1.0f - d) * leftSide;
        s[kR] = d * s[kR] + (1.0f - d) * rightSide;
        s[kRs] = d * s[kRs] + (1.0f - d) * rightSide;

        float b[kSpeakers] = {};
        for (int k = 0; k < kSpeakers; ++k)
            for (int j = 0; j < kSpeakers; ++j)
                b[k] += s[j] * turned(k, j);

        float* g = targets + i * kSpeakers;
        g[kC] = b[kC] * keepC;
        g[kL] = b[kL] + b[kC] * foldC;
        g[kR] = b[kR] + b[kC] * foldC;
        g[kLs] = rearSwapped() ? b[kRs] : b[kLs];
        g[kRs] = rearSwapped() ? b[kLs] : b[kRs];
        const float m = m_masterDivergence;
        // Comes last, so at 0 every speaker gets 0.2 whatever the rotation, centre level or rear
        // order. At 0.5 a gain of 1 becomes 0.6 and a gain of 0 becomes 0.1.
        for (int k = 0; k < kSpeakers; ++k)
            g[k] = m * g[k] + (1.0f - m) * kEvenShare;
    }
    targets[kSpeakers * kSpeakers] = lfeTarget();
    setGains(targets, atOnce);
}

void SurroundPan::renderBlock(float** buffers, int frames, int offset)
{
    for (int i = offset; i < offset + frames; ++i) {
        advanceSample();
        // All inputs are copied first because the outputs overwrite the same buffers. The LFE send
        // also uses these copies, so it takes left and right before rotation.
        float in[kSpeakers + 1];
        for (int c = 0; c <= kSpeakers; ++c)
            in[c] = buffers[c][i];
        for (int k = 0; k < kSpeakers; ++k) {
            float sum = 0.0f;
            for (int j = 0; j < kSpeakers; ++j)
                sum += in[j] * m_gain[j * kSpeakers + k];
            buffers[k][i] = sum;
        }
        buffers[kSpeakers][i] = (in[kL] + in[kR]) * m_gain[kSpeakers * kSpeakers] + in[kSpeakers];
    }
}

} // namespace Nox::T8
