/*
 * Carries what a reverb needs around its network: parameter intake, the block's silence protocol,
 * the mix gains and the muted rebuild. A set value is stored first, then handed to the derived
 * class with the value it replaced. In a block, startBlock takes up a fully-wet request, checks
 * for a running tail and may rebuild; the derived class then starts its glides, renders and closes
 * with endBlock.
 */
#include "engine/fx-time/SmallReverb.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

void ReverbLines::size(float rate, double ringSeconds, double lineSeconds, int lineExtra)
{
    // The wrap is the highest index, not the length: 0.65 s at 48000 Hz gives 31200, and the ring
    // holds 31201 frames.
    ringWrap = int(ringSeconds * rate);
    ring.allocate(ringWrap + 1, 0);
    lineWrite = 0;
    lineLength = int(lineSeconds * rate);
    for (DelayBuffer& line : lines)
        line.allocate(lineLength + lineExtra, 0);
}

SmallReverb::SmallReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                         int mixIndex, const MixLaw& mixLaw)
    : T8Effect(parent, streamInfo), m_records(table, count), m_mixIndex(mixIndex), m_mixLaw(mixLaw)
{
    setParameterTable(m_records.table(), m_records.count(), m_records.count());
}

SmallReverb::~SmallReverb() = default;

void SmallReverb::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    // Has to be read before the store, which overwrites it.
    const float previous = loadValue(index);
    vxDSP::setParameter(index, saneNormalised(value, record));
    parameterChanged(index, previous);
}

bool SmallReverb::setData(int id, const void* data, int length)
{
    if (m_mixIndex < 0 || id != int(nox::fourcc("PTCC")))
        return T8Effect::setData(id, data, length);
    // This instance's default only: another instance keeps the shared one.
    m_records.setDefault(m_mixIndex, 1.0f);
    // Through the part's slot when the patch keeps one, so the value lands
    // on the audio thread at the next block; the gain targets follow there.
    setParameterFromOutside(m_mixIndex, 1.0f);
    // Set last: the release pairs with the acquiring exchange in beginBlock, so a block that sees
    // the flag also sees the writes above.
    m_fullyWetRequest.store(true, std::memory_order_release);
    return true;
}

vxParameterTypeSquared& SmallReverb::preDelayType()
{
    // Built at the first call, so a parameter table can take its address during static
    // initialisation in any order.
    static vxParameterTypeSquared type("%.0f", "ms", 0.0f, 250.0f);
    return type;
}

void SmallReverb::mixChanged(int index)
{
    if (index == m_mixLaw.width) {
        m_width.target = 0.5f - 0.5f * loadValue(index);
        // Width also lowers the wet gain, through widthDip.
        applyMix();
    } else if (index == m_mixLaw.mix) {
        applyMix();
    }
}

void SmallReverb::applyMix()
{
    const float m = loadValue(m_mixLaw.mix);
    m_dry.target = 1.0f - m * m;
    const float shaped = shapedMix(m);
    m_wet.target = (m_mixLaw.wet - m_mixLaw.widthDip * loadValue(m_mixLaw.width)) * shaped;
}

void SmallReverb::settleMix()
{
    m_width.snap();
    m_dry.snap();
    m_wet.snap();
}

bool SmallReverb::startBlock(float** buffers, int frames, int offset, unsigned* flags, bool sized, float below,
                             bool& audible)
{
    if (!usable(buffers, frames, flags) || !sized)
        return false;
    if (!beginBlock(buffers, frames, offset, flags, m_rebuildPending, audible))
        return false;
    serveRebuild(frames, below);
    return true;
}

void SmallReverb::serveRebuild(int frames, float below)
{
    if (m_rebuildPending && m_wet.current < below)
        rebuild();
    // May end below 0, which counts as over.
    if (m_muteCountdown > 0)
        m_muteCountdown -= frames;
}

void SmallReverb::beginWetGlide()
{
    const float wetTarget = m_wet.target;
    // The target is 0 only while the glide is set up; restoring it keeps the real gain for the
    // blocks after the mute.
    if (m_rebuildPending || m_muteCountdown > 0)
        m_wet.target = 0.0f;
    m_wet.beginBlock(controlStep);
    m_wet.target = wetTarget;
}

void SmallReverb::deriveAll()
{
    // Old and new value are the same here, so a change test finds no difference and asks for no
    // rebuild.
    for (int i = 0; i < m_records.count(); ++i)
        parameterChanged(i, loadValue(i));
}

bool SmallReverb::beginBlock(float** buffers, int frames, int offset, unsigned* flags, bool pending, bool& audible)
{
    if (m_fullyWetRequest.exchange(false, std::memory_order_acquire))
        takeFullyWet();
    audible = EffectSilence::tailRunning(*flags, frames, counter, m_silenceTail);
    // Pending work keeps a silent effect running, since the wet gain must glide down before the
    // rebuild.
    if (!audible && !pending) {
        EffectSilence::goneSilent(flags);
        return false;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    return true;
}

void SmallReverb::endBlock(float** buffers, int frames, int offset, unsigned* flags, unsigned flagsAtStart,
                           bool audible)
{
    if (!audible) {
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::rendered(flags);
    // Needs the flags from the block's start, as the call above takes the live ones to mark the
    // output.
    EffectSilence::rescanTail(buffers, 2, frames, offset, flagsAtStart, counter, m_silenceTail);
}

} // namespace Nox::T8
