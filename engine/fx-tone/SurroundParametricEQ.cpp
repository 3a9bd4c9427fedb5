/*
 * Runs one equaliser setting over five surround channels in place: the overall gain first, then
 * each band in series on its result.
 */
#include "engine/fx-tone/SurroundParametricEQ.h"

namespace Nox::T8 {

namespace {

ParametricEQBase::Types& surroundTypes()
{
    // One set of parameter types serves all instances, built when the first is constructed.
    static ParametricEQBase::Types types(false);
    return types;
}

} // namespace

SurroundParametricEQ::SurroundParametricEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ParametricEQBase(parent, streamInfo, surroundTypes())
{
}

void SurroundParametricEQ::renderingFlags(unsigned* flags)
{
    // A tail, or a block carrying a change, leaves five channels of signal.
    if (*flags & kProcessNoInput)
        *flags = addChannelGroups(*flags, kChannels);
}

void SurroundParametricEQ::renderBlock(float** buffers, int frames, int offset)
{
    float* channels[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        // A single missing channel leaves all five dry, since nothing has been processed yet.
        if (!buffers[c])
            return;
        channels[c] = buffers[c] + offset;
    }
    m_gain.process5(channels, channels, frames);
    for (EqBand& band : m_bands)
        band.process5(channels[0], channels[1], channels[2], channels[3], channels[4], frames);
}

} // namespace Nox::T8
