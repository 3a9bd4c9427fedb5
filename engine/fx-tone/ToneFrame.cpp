/*
 * Carries the parameter and block handling that the tone effects share. A parameter is bounded,
 * stored, turned into working values by the derived class and then announced. A block is skipped
 * once the tail has ended and no work is pending; otherwise stale buffers are cleared, the derived
 * class renders in pieces, and the output is checked for bad samples.
 */
#include "engine/fx-tone/ToneFrame.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kBusChannels = 8;

} // namespace

ToneEffect::ToneEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    if (streamInfo)
        m_maxBlock = std::max(0, streamInfo->getMaxBlockSize());
}

bool ToneEffect::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info)
        m_maxBlock = std::max(0, info->getMaxBlockSize());
    return true;
}

void ToneEffect::setParameter(int index, float value)
{
    if (index < 0 || index >= getParameterCount(true))
        return;
    const vxParameterInfo* record = getParameterInfo(index);
    const float v = saneNormalised(value, record);
    storeValue(index, v);
    // Runs after the store, because derived classes read the new value back from there.
    parameterChanged(index);
    notifyParameterChanged(index, v);
}

void ToneEffect::deriveAll()
{
    const int count = getParameterCount(true);
    for (int i = 0; i < count; ++i)
        parameterChanged(i);
}

void ToneEffect::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || frames <= 0)
        return;
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        tailEnded(frames);
        if (!workPending()) {
            EffectSilence::goneSilent(flags);
            return;
        }
    }
    renderingFlags(flags);
    // Nobody rendered into these buffers: whatever they hold is stale.
    const int rendered = std::min(renderedChannels(), kBusChannels);
    const int named = std::max(processChannelCount(*flags), rendered);
    EffectSilence::clearUnrendered(buffers, named, frames, offset, *flags);
    bool finite = limitsInput() || EffectSamples::allFinite(buffers, rendered, frames, offset);
    const int piece = m_maxBlock > 0 ? m_maxBlock : frames;
    for (int done = 0; done < frames;) {
        // No piece exceeds the announced maximum: 1000 frames with a maximum of 256 are rendered
        // as 256, 256, 256 and 232.
        const int n = std::min(piece, frames - done);
        renderBlock(buffers, n, offset + done);
        done += n;
    }
    // `&=` does not short-circuit, so the output is flushed even if the input already failed the
    // check.
    finite &= EffectSamples::flushOutput(buffers, rendered, frames, offset);
    if (!finite) {
        // One bad sample would otherwise stay in the filters for good; the
        // tail keeps running as it was.
        const int tail = counter;
        clearState();
        counter = tail;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
