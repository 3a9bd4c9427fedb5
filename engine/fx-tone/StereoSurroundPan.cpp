/*
 * Computes the gains from two inputs to five speakers and the LFE, and applies them per sample.
 * panningChanged() stores the position values, and computeGains() turns them into a front and a
 * rear image per input on a ring of five slots. It then maps slots to channels, folds the centre,
 * swaps the rears and blends in divergence. The targets go to setGains(), and renderBlock() reads
 * the moving gains from m_gain.
 */
#include "engine/fx-tone/StereoSurroundPan.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// 501^y taken as e^(y ln 501).
constexpr float kLn501 = 6.2166061f;
// Turns a spread of 100 % moves a front image (two slots) and a rear image
// (one slot).
constexpr float kFrontReach = 0.004f;
constexpr float kRearReach = 0.002f;
constexpr float kCrossTerm = 5.00000056e-7f;
// Divergence 0 sends each input to every speaker at this gain.
constexpr float kEvenShare = 0.5f;

const SurroundPanner::Layout kLayout = {StereoSurroundPan::kCenter,   StereoSurroundPan::kRearOrder,
                                        StereoSurroundPan::kLFELevel, StereoSurroundPan::kRotate,
                                        StereoSurroundPan::kAuto,     StereoSurroundPan::kSync,
                                        StereoSurroundPan::kRate};

// The base is chosen so that (501^y - 1) * 0.001 runs from 0 to 0.5 as y goes from 0 to 1.
float power501(float y)
{
    return std::exp(y * kLn501);
}

using SP = StereoSurroundPan;
constexpr vxParameterInfo kOwnRows[] = {
    {SP::kInputWidth, "InputWidth", 0, 0.5f, "Input Width", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kLeftRight, "LeftRight", 0, 0.5f, "Left to Right Position", &vxTypes::biPercent, nullptr, 0, nullptr},
    {SP::kFrontRear, "FrontRear", 0, 0.5f, "Front to Rear Position", &vxTypes::biPercent, nullptr, 0, nullptr},
    {SP::kCenter, "Center", 0, 1.0f, "Center Level", &vxTypes::percent, nullptr, 0, nullptr},
    {SP::kDivergence, "Divergence", 0, 1.0f, "Divergence", &vxTypes::percent, nullptr, 0, nullptr},
};
constexpr auto kTable = SurroundPanner::tableOf(kOwnRows);
static_assert(kTable.size() == SP::kParameterCount && SP::kRearOrder == int(std::size(kOwnRows)),
              "the shared rows end the table");

} // namespace

StereoSurroundPan::StereoSurroundPan(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SurroundPanner(parent, streamInfo, kTable.data(), kParameterCount, kLayout, kInputs * kSpeakers + 1)
{
    StereoSurroundPan::prepare(streamInfo);
}

void StereoSurroundPan::panningChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kInputWidth: m_width = 100.0f * v; break;
    case kLeftRight: m_leftRight = 200.0f * (v - 0.5f); break;
    case kFrontRear: m_frontRear = 200.0f * (v - 0.5f); break;
    case kDivergence: m_divergence = v; break;
    default: break;
    }
}

void StereoSurroundPan::computeGains(bool atOnce)
{
    const float w = m_width;
    const float p = m_leftRight;
    // How far each input's images move towards the other side, in percent.
    const float spread = 50.0f * std::fabs(std::min(w + std::fabs(p), 100.0f) / 100.0f - 1.0f);
    const float toRight = std::min(spread + std::max(p, 0.0f), 100.0f);
    const float toLeft = std::min(spread + std::max(-p, 0.0f), 100.0f);

    const float x = std::max(1.0f - (toLeft + toRight) / 100.0f, 0.0f);
    // Falls from 1 when the images have not moved to 0.5 once toLeft + toRight reaches 100, where
    // the two inputs land on the same spot and add up.
    const float r0 = (power501(x) - 1.0f) * 0.001f + 0.5f;
    // Stays at 501 up to a combined move of 50 and falls to 1 at 100.
    const float h = power501(1.0f - (std::clamp(toLeft + toRight, 50.0f, 100.0f) - 50.0f) * 0.02f);
    const float m = power501(w / 100.0f);
    const float f = m_frontRear * 0.005f + 0.5f;
    const float rearAmplitude = panCurve(f) * r0;
    // With m = h = 501 and r0 = 1 the terms are 0.25 + 0.125 + 0.125 + 0.5 = 1. With m = h = 1 and
    // r0 = 0.5 they give 0.375, which the clamp raises to 0.5.
    const float frontAmplitude =
        std::clamp((m + h - 2.0f) * 0.00025f + (m - 1.0f) * (h - 1.0f) * kCrossTerm + 0.125f + 0.5f * r0, 0.5f, 1.0f) *
        panCurve(1.0f - f);

    const float u = ringPosition();
    // Gains per ring slot (L, C, R, Rs, Ls) of each input.
    float slots[kInputs][kRingSlots];
    float front[kRingSlots], rear[kRingSlots];
    // The left input counts its slots from L, its rear image one slot back.
    ringGains(u + kFrontReach * toRight, frontAmplitude, front);
    // The ring runs L, C, R, Rs, Ls, so a move to the right goes forwards at the front and
    // backwards at the rear. That is why the rear terms have the opposite sign.
    ringGains(u - kRearReach * toRight, rearAmplitude, rear);
    for (int k = 0; k < kRingSlots; ++k)
        slots[0][k] = front[k] + rear[(k + 1) % kRingSlots];
    // The right input counts from R (two slots on), its rear image one slot
    // on; slot 0 takes the rear's slot 4, never a negative remainder.
    ringGains(u - kFrontReach * toLeft, frontAmplitude, front);
    ringGains(u + kRearReach * toLeft, rearAmplitude, rear);
    for (int k = 0; k < kRingSlots; ++k)
        slots[1][(k + 2) % kRingSlots] = front[k] + rear[(k + kRingSlots - 1) % kRingSlots];

    const float keepC = centreKeep();
    const float foldC = centreFold();
    float targets[kInputs * kSpeakers + 1];
    for (int i = 0; i < kInputs; ++i) {
        const float* s = slots[i];
        const float onC = s[kRingOfChannel[kC]];
        float* g = targets + i * kSpeakers;
        // What the centre gives up goes to L and R in equal parts.
        g[kC] = onC * keepC;
        g[kL] = s[kRingOfChannel[kL]] + onC * foldC;
        g[kR] = s[kRingOfChannel[kR]] + onC * foldC;
        const float ls = s[kRingOfChannel[kLs]];
        const float rs = s[kRingOfChannel[kRs]];
        g[kLs] = rearSwapped() ? rs : ls;
        g[kRs] = rearSwapped() ? ls : rs;
        // Divergence comes last, so at 0 the centre level and rear order no longer matter. At 0.5
        // a gain of 1 becomes 0.75 and a gain of 0 becomes 0.25.
        for (int k = 0; k < kSpeakers; ++k)
            g[k] = m_divergence * g[k] + (1.0f - m_divergence) * kEvenShare;
    }
    targets[kInputs * kSpeakers] = lfeTarget();
    setGains(targets, atOnce);
}

void StereoSurroundPan::renderBlock(float** buffers, int frames, int offset)
{
    const float* g0 = m_gain;
    const float* g1 = m_gain + kSpeakers;
    for (int i = offset; i < offset + frames; ++i) {
        // Advance first, then read the gains for this sample.
        advanceSample();
        // Both inputs are saved before L and R are replaced; the other channels keep their own
        // signal and get the panned one added.
        const float a = buffers[kL][i];
        const float b = buffers[kR][i];
        buffers[kL][i] = a * g0[kL] + b * g1[kL];
        buffers[kR][i] = a * g0[kR] + b * g1[kR];
        for (int c : {kLs, kRs, kC})
            buffers[c][i] += a * g0[c] + b * g1[c];
        buffers[5][i] += (a + b) * m_gain[kInputs * kSpeakers];
    }
}

} // namespace Nox::T8
