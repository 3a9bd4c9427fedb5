#include "engine/fx-tone/ChannelRouter.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>

namespace Nox::T8 {

namespace {

vxParameterTypeString sources("Off|Left|Right|Ls|Rs|Center|LFE");
constexpr int kSourceCount = 7;

// The group whose bit tells whether input channel `channel` carries signal;
// 0 for the front pair, which always does.
constexpr unsigned kGroupOf[ChannelRouter::kChannels] = {
    0u, 0u, kProcessChannels4, kProcessChannels4, kProcessChannels5, kProcessChannels6,
};

} // namespace

// Defaults on their choices' steps exactly (1/6 is 0.166667 as shown), so a
// stored default reads back as the same value.
const vxParameterInfo ChannelRouter::kTable[kParameterCount] = {
    {kOutL, "OutL", 0, 1.0f / 6.0f, "Left", &sources, nullptr, 0, nullptr},
    {kOutR, "OutR", 0, 2.0f / 6.0f, "Right", &sources, nullptr, 0, nullptr},
    {kOutLs, "OutLs", 0, 0.5f, "Left Surround", &sources, nullptr, 0, nullptr},
    {kOutRs, "OutRs", 0, 4.0f / 6.0f, "Right Surround", &sources, nullptr, 0, nullptr},
    {kOutC, "OutC", 0, 5.0f / 6.0f, "Center", &sources, nullptr, 0, nullptr},
    {kOutLFE, "OutLFE", 0, 1.0f, "LFE", &sources, nullptr, 0, nullptr},
};

ChannelRouter::ChannelRouter(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    ChannelRouter::prepare(streamInfo);
}

bool ChannelRouter::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // The frame hands renderBlock no more than the maximum block; before a
    // stream gives one, one sample of zeros is read again and again.
    m_zeros.allocate(std::max(1, maxBlock()), 0);
    deriveAll();
    return true;
}

void ChannelRouter::parameterChanged(int index)
{
    m_source[index] = choiceIndex(loadValue(index), kSourceCount);
}

void ChannelRouter::renderingFlags(unsigned* flags)
{
    const unsigned in = *flags;
    auto carries = [in](int source) {
        if (source == kOff)
            return false;
        const unsigned group = kGroupOf[source - 1];
        return group == 0u || channelGroupCarries(in, group);
    };
    unsigned out = in & ~unsigned(kProcessChannelMask);
    if (carries(m_source[kOutLs]) || carries(m_source[kOutRs]))
        out |= kProcessChannels4;
    if (carries(m_source[kOutC]))
        out |= kProcessChannels5;
    if (carries(m_source[kOutLFE]))
        out |= kProcessChannels6;
    *flags = out;
}

void ChannelRouter::renderBlock(float** buffers, int frames, int offset)
{
    // Before a stream gave its maximum block the zeros are shorter than a
    // block: it goes through in pieces of their length.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, m_zeros.length);
        const float* from[kChannels];
        for (int out = 0; out < kChannels; ++out) {
            const int s = m_source[out];
            from[out] = s == kOff ? m_zeros.data.get() : buffers[s - 1] + offset + done;
        }
        for (int i = 0; i < n; ++i) {
            // Every source is read before any output is written: exchanges
            // work in place.
            float x[kChannels];
            for (int out = 0; out < kChannels; ++out)
                x[out] = from[out][i];
            for (int out = 0; out < kChannels; ++out)
                buffers[out][offset + done + i] = x[out];
        }
        done += n;
    }
}

} // namespace Nox::T8
