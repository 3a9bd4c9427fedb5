/*
 * Applies a level to each channel and a width to each pair of a six-channel block, then adds the
 * groups switched to fold into left and right and zeroes their own buffers. parameterChanged only
 * sets glide targets and switches and raises m_pending; renderBlock turns the targets into ramps.
 * renderingFlags reads the same three switches, so the groups it drops are the ones renderBlock
 * has zeroed.
 */
#include "engine/fx-tone/SurroundDownmix.h"

#include "engine/core/ParameterTypes.h"

#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// e^((v - 0.5) 4.605): -20..+20 dB.
constexpr float kOutputSpan = 4.605f;

} // namespace

const vxParameterInfo SurroundDownmix::kTable[kParameterCount] = {
    {kLevelL, "LevelL", 0, 1.0f, "Front Left Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kLevelR, "LevelR", 0, 1.0f, "Front Right Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kWidthLR, "WidthLR", 0, 0.5f, "Front Width", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kLevelLs, "LevelLs", 0, 1.0f, "Rear Left Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kLevelRs, "LevelRs", 0, 1.0f, "Rear Right Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kWidthLsRs, "WidthLsRs", 0, 0.5f, "Rear Width", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kDownmixLsRs, "DownmixLsRs", 0, 1.0f, "Rear Downmix", &vxTypes::onOff, "Mix Ls,Rs into L,R", 0, nullptr},
    {kLevelC, "LevelC", 0, 0.708f, "Center Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kDownmixC, "DownmixC", 0, 1.0f, "Center Downmix ", &vxTypes::onOff, "Mix C into L,R", 0, nullptr},
    {kLevelLFE, "LevelLFE", 0, 0.316f, "LFE Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kDownmixLFE, "DownmixLFE", 0, 1.0f, "LFE Downmix", &vxTypes::onOff, "Mix LFE into L,R", 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &vxTypes::cutBoost, nullptr, 0, nullptr},
};

SurroundDownmix::SurroundDownmix(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    SurroundDownmix::prepare(streamInfo);
}

bool SurroundDownmix::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    deriveAll();
    // Playback starts on the set values without a ramp. The flag is dropped last because
    // parameterChanged raises it.
    for (Glide& g : m_values)
        g.snap();
    m_pending = false;
    return true;
}

// Squares the level and folds the output gain into the target, so the render loop needs no output
// stage: level 0.5 with Output at 1 gives 0.25 * 10, about 2.5. The caller raises m_pending.
void SurroundDownmix::setChannelGain(int parameter, int value)
{
    const float v = loadValue(parameter);
    m_values[value].target = v * v * m_output;
}

void SurroundDownmix::parameterChanged(int index)
{
    switch (index) {
    case kLevelL: setChannelGain(index, kGainL); break;
    case kLevelR: setChannelGain(index, kGainR); break;
    case kLevelLs: setChannelGain(index, kGainLs); break;
    case kLevelRs: setChannelGain(index, kGainRs); break;
    case kLevelC: setChannelGain(index, kGainC); break;
    case kLevelLFE: setChannelGain(index, kGainLFE); break;
    // 0 % gives 0.5 (both sides the mid), 100 % 0, 200 % -0.5.
    case kWidthLR: m_values[kFrontWidth].target = 0.5f - loadValue(index); break;
    case kWidthLsRs: m_values[kRearWidth].target = 0.5f - loadValue(index); break;
    case kDownmixLsRs: m_rear = vxTypes::onOff.isOn(loadValue(index)); break;
    case kDownmixC: m_centre = vxTypes::onOff.isOn(loadValue(index)); break;
    case kDownmixLFE: m_lfe = vxTypes::onOff.isOn(loadValue(index)); break;
    // m_output is a factor in all six gain targets, so each is recomputed; the width factors do
    // not contain it.
    case kOutput:
        m_output = std::exp((loadValue(index) - 0.5f) * kOutputSpan);
        setChannelGain(kLevelL, kGainL);
        setChannelGain(kLevelR, kGainR);
        setChannelGain(kLevelLs, kGainLs);
        setChannelGain(kLevelRs, kGainRs);
        setChannelGain(kLevelC, kGainC);
        setChannelGain(kLevelLFE, kGainLFE);
        break;
    default: return;
    }
    m_pending = true;
}

void SurroundDownmix::renderingFlags(unsigned* flags)
{
    // Each folded group is cleared on its own; a single six-channel bit
    // names the rear and the centre as carrying too, so they are read first.
    const unsigned in = *flags;
    unsigned out = in & ~unsigned(kProcessChannels4 | kProcessChannels5 | kProcessChannels6);
    // A group that is not folded is passed on only if the input carried it.
    if (!m_rear && channelGroupCarries(in, kProcessChannels4))
        out |= kProcessChannels4;
    if (!m_centre && channelGroupCarries(in, kProcessChannels5))
        out |= kProcessChannels5;
    if (!m_lfe && channelGroupCarries(in, kProcessChannels6))
        out |= kProcessChannels6;
    *flags = out;
}

void SurroundDownmix::renderBlock(float** buffers, int frames, int offset)
{
    // The flag stays up while any glide still has a step, so the next block begins the glides
    // again; it drops once none of them moves.
    if (m_pending) {
        m_pending = false;
        for (Glide& g : m_values) {
            g.beginBlock(controlStep);
            m_pending = m_pending || g.step != 0.0f;
        }
    }
    float* l = buffers[0];
    float* r = buffers[1];
    float* ls = buffers[2];
    float* rs = buffers[3];
    float* c = buffers[4];
    float* lfe = buffers[5];
    Glide* v = m_values;
    for (int i = offset; i < offset + frames; ++i) {
        const float gL = v[kGainL].next(), gR = v[kGainR].next();
        const float gLs = v[kGainLs].next(), gRs = v[kGainRs].next();
        const float gC = v[kGainC].next(), gLFE = v[kGainLFE].next();
        const float wFront = v[kFrontWidth].next(), wRear = v[kRearWidth].next();
        const float centre = c[i] * gC;
        const float low = lfe[i] * gLFE;
        // Centre and LFE join after the front width and levels, so neither changes them. Output
        // still reaches them through gC and gLFE.
        const float extra = (m_centre ? centre : 0.0f) + (m_lfe ? low : 0.0f);
        c[i] = m_centre ? 0.0f : centre;
        lfe[i] = m_lfe ? 0.0f : low;
        // The pair's sum stays l + r at any width. For l = 1, r = 0 and a factor of -0.5, the
        // results are 1.5 and -0.5 before the levels.
        const float front = r[i] - l[i];
        const float outL = (l[i] + front * wFront) * gL + extra;
        const float outR = (r[i] - front * wFront) * gR + extra;
        const float rear = rs[i] - ls[i];
        const float outLs = (ls[i] + rear * wRear) * gLs;
        const float outRs = (rs[i] - rear * wRear) * gRs;
        if (m_rear) {
            l[i] = outL + outLs;
            r[i] = outR + outRs;
        } else {
            l[i] = outL;
            r[i] = outR;
            ls[i] = outLs;
            rs[i] = outRs;
        }
    }
    // Cleared after the loop because each sample still reads ls and rs, and only over this call's
    // range.
    if (m_rear) {
        std::memset(ls + offset, 0, sizeof(float) * size_t(frames));
        std::memset(rs + offset, 0, sizeof(float) * size_t(frames));
    }
}

} // namespace Nox::T8
