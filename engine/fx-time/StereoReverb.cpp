/*
 * Passes a block through an input width matrix, the early reflections, the tail, a one-pole high
 * cut and an output width matrix, then mixes it with the dry input in place. The feed buffers
 * carry the signal: process fills them, the reflections run on them, and the tail leaves its
 * output there. A clear request from setData waits in an atomic flag for the next process call, so
 * the buffers are emptied on the audio thread.
 */
#include "engine/fx-time/StereoReverb.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr const char* kRoomNames = "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                                   "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|"
                                   "Vintage 1|Vintage 2";

ReverbTypes& stereoTypes()
{
    static ReverbTypes types(kRoomNames);
    return types;
}

vxParameterTypeW2RevT& stereoRevTime()
{
    static vxParameterTypeW2RevT type;
    return type;
}

const vxParameterInfo* stereoTable()
{
    // Filled once, on first use, and shared by the instances; a default meant for one instance has
    // to go into m_records instead.
    static const struct Table
    {
        vxParameterInfo records[ReverbEffect::kParameterCount];
        Table() { ReverbEffect::fillTable(records, stereoTypes(), stereoRevTime(), vxParameterInfo::kStepped); }
    } table;
    return table.records;
}

} // namespace

// The base is constructed before m_tail, so its constructor may keep the reference but must not
// use the tail yet.
StereoReverb::StereoReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ReverbEffect(parent, streamInfo, stereoTable(), kParameterCount, m_tail)
{
}

StereoReverb::~StereoReverb() = default;

bool StereoReverb::prepare(vxStreamInfo* info)
{
    // The base comes first because the engines are prepared with its rate; the parameters come
    // last because they are applied to the prepared engines.
    T8Effect::prepare(info);
    sizeWork(info, m_work, kWorkBuffers);
    m_early.prepare(rate);
    m_tail.prepare(rate);
    m_clearRequest.store(false, std::memory_order_relaxed);
    m_cutIn[0] = m_cutIn[1] = m_cutOut[0] = m_cutOut[1] = 0.0f;
    applyAllAtOnce(m_early, m_tail);
    return true;
}

int StereoReverb::tailFrames() const
{
    return estimateTail(m_early.longestTap(), m_tail.longestPass());
}

bool StereoReverb::setData(int id, const void* data, int length)
{
    if (id == kClearRequest) {
        // This release store pairs with the acquire in process.
        m_clearRequest.store(true, std::memory_order_release);
        return true;
    }
    if (id == kFullyWet) {
        // This instance only: its own records, and the stored value through
        // the patch's slot when there is one.
        m_records.setDefault(kMix, 1.0f);
        setParameterFromOutside(kMix, 1.0f);
        return true;
    }
    return ReverbEffect::setData(id, data, length);
}

void StereoReverb::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kHighCut:
        m_cutPole = crossoverPole(2.0f * m_records.record(index)->type->toPlain(v) * inverseRate);
        // With this gain a steady input passes unchanged: pole 0.5 gives gain 0.25, and 0.25 * (1
        // + 1) + 0.5 * 1 = 1.
        m_cutGain = (1.0f - m_cutPole) * 0.5f;
        break;
    case kInWidth:
        m_inputWidth = ReverbWidth::of(v);
        break;
    default:
        applyShared(index, m_early, m_tail);
        break;
    }
}

void StereoReverb::clearAll()
{
    m_early.clear();
    m_tail.clearChains();
    for (DelayBuffer& w : m_work)
        if (w.data)
            std::memset(w.data.get(), 0, sizeof(float) * size_t(w.size()));
    m_cutIn[0] = m_cutIn[1] = m_cutOut[0] = m_cutOut[1] = 0.0f;
}

void StereoReverb::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || frames <= 0 || !buffers[0] || !buffers[1])
        return;
    // The exchange reads and resets the flag in one step, so a request that comes later waits for
    // the next block instead of being lost. It stands before the silence check so that a clear is
    // served even when the block is skipped.
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        clearAll();
    serveDecayLimit();

    const unsigned atStart = *flags;
    if (!blockRenders(buffers, 2, frames, offset, flags, m_early, m_tail))
        return;
    EffectSilence::rendered(flags);

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (frames > m_allocatedBlock) {
        // More than the work buffers hold: silence rather than memory
        // outside them.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }

    float* feedL = m_work[kFeedLeft].data.get();
    float* feedR = m_work[kFeedRight].data.get();
    float* reflectL = m_work[kReflectLeft].data.get();
    float* reflectR = m_work[kReflectRight].data.get();
    const ReverbWidth in = m_inputWidth;
    for (int i = 0; i < frames; ++i) {
        // The matrix writes to work buffers because the final mix still needs the untouched input
        // as its dry signal.
        feedL[i] = in.a * left[i] + in.b * right[i];
        feedR[i] = in.b * left[i] + in.a * right[i];
    }
    float* feeds[2] = {feedL, feedR};
    float* reflections[2] = {reflectL, reflectR};
    // Read before the render: a fade's midpoint at its end may switch the
    // path, and the reflection buffers hold this block only when it was on.
    const bool withReflections = m_early.reflectionsOn();
    m_early.render(feeds, reflections, frames);
    m_tail.render(feedL, feedR, frames);

    beginGlides();
    Glide& dry = m_gains[kDry];
    Glide& wet = m_gains[kWet];
    Glide& reflect = m_gains[kReflections];
    Glide& tailGain = m_gains[kTail];
    const ReverbWidth out = m_outputWidth;
    const float k = m_cutPole, g = m_cutGain;
    float x0 = m_cutIn[0], x1 = m_cutIn[1], y0 = m_cutOut[0], y1 = m_cutOut[1];
    for (int i = 0; i < frames; ++i) {
        float wetL, wetR;
        const float t = tailGain.next();
        if (withReflections) {
            const float r = reflect.next();
            wetL = r * reflectL[i] + t * feedL[i];
            wetR = r * reflectR[i] + t * feedR[i];
        } else {
            wetL = t * feedL[i];
            wetR = t * feedR[i];
        }
        const float yL = g * (wetL + x0) + k * y0;
        const float yR = g * (wetR + x1) + k * y1;
        x0 = wetL;
        x1 = wetR;
        y0 = yL;
        y1 = yR;
        const float d = dry.next();
        const float w = wet.next();
        const float outL = out.a * yL + out.b * yR;
        const float outR = out.b * yL + out.a * yR;
        left[i] = d * left[i] + w * outL;
        right[i] = d * right[i] + w * outR;
    }
    // The reflection gain did not advance in this block, so it jumps to its target and no old
    // glide resumes when the reflections return.
    if (!withReflections)
        reflect.snap();
    m_cutIn[0] = x0;
    m_cutIn[1] = x1;
    // The outputs feed back into the filter and could linger as denormals; the stored inputs are
    // simply replaced by the next frame.
    m_cutOut[0] = flushTiny(y0);
    m_cutOut[1] = flushTiny(y1);

    EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, fifthOfSecond);
}

} // namespace Nox::T8
