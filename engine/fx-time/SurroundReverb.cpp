#include "engine/fx-time/SurroundReverb.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr const char* kRoomNames = "Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                                   "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large Church|Opera|Stage|"
                                   "Small Church";

ReverbTypes& surroundTypes()
{
    static ReverbTypes types(kRoomNames);
    return types;
}

vxParameterTypeW5RevT& surroundRevTime()
{
    static vxParameterTypeW5RevT type;
    return type;
}

const vxParameterInfo* surroundTable()
{
    static const struct Table
    {
        vxParameterInfo records[ReverbEffect::kParameterCount];
        Table() { ReverbEffect::fillTable(records, surroundTypes(), surroundRevTime(), 0); }
    } table;
    return table.records;
}

// Each bus's two neighbours in the ring left - centre - right - right
// surround - left surround - left.
constexpr int kNeighbours[kSurroundChannels][2] = {
    {SurroundReverb::kBusLeftSurround, SurroundReverb::kBusCentre},  // left
    {SurroundReverb::kBusRightSurround, SurroundReverb::kBusCentre}, // right
    {SurroundReverb::kBusLeft, SurroundReverb::kBusRightSurround},   // left surround
    {SurroundReverb::kBusRight, SurroundReverb::kBusLeftSurround},   // right surround
    {SurroundReverb::kBusLeft, SurroundReverb::kBusRight},           // centre
};

} // namespace

SurroundReverb::SurroundReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ReverbEffect(parent, streamInfo, surroundTable(), kPublicParameters, m_tail)
{
}

SurroundReverb::~SurroundReverb() = default;

bool SurroundReverb::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    sizeWork(info, m_work, kWorkBuffers);
    m_early.prepare(rate);
    m_tail.prepare(rate);
    m_highCut.clear();
    applyAllAtOnce(m_early, m_tail);
    return true;
}

int SurroundReverb::tailFrames() const
{
    return estimateTail(m_early.longestTap(), m_tail.longestPass());
}

void SurroundReverb::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kHighCut:
        m_highCut.setCutoff(2.0f * m_records.record(index)->type->toPlain(v) * inverseRate);
        break;
    case kInWidth:
        if (v < 0.5f) {
            m_own = 2.0f * v;
            m_neighbours = 0.0f;
            m_common = 0.2f * (1.0f - 2.0f * v);
        } else {
            m_own = 2.0f - 2.0f * v;
            m_neighbours = (2.0f * v - 1.0f) * 0.5f;
            m_common = 0.0f;
        }
        break;
    case kOutWidth:
        m_outputGain = 1.4125f - 0.70460004f * v;
        applyShared(index, m_early, m_tail);
        break;
    default:
        applyShared(index, m_early, m_tail);
        break;
    }
}

void SurroundReverb::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || frames <= 0)
        return;
    serveDecayLimit();

    const unsigned atStart = *flags;
    if (!blockRenders(buffers, kSurroundChannels, frames, offset, flags, m_early, m_tail))
        return;
    // Channels the bus does not have read as silence: no buffer, or, with
    // input, beyond the channels the flags name.
    const int given = (atStart & kProcessNoInput) ? kSurroundChannels : processChannelCount(atStart);
    float* bus[kSurroundChannels];
    bool heard[kSurroundChannels];
    for (int b = 0; b < kSurroundChannels; ++b) {
        bus[b] = buffers[b] ? buffers[b] + offset : nullptr;
        heard[b] = bus[b] && b < given;
    }
    EffectSilence::rendered(flags);
    *flags = addChannelGroups(*flags, kSurroundChannels);

    if (frames > m_allocatedBlock) {
        // More than the work buffers hold: silence rather than memory
        // outside them.
        for (float* out : bus)
            if (out)
                std::fill(out, out + frames, 0.0f);
        return;
    }

    float* feed[kSurroundChannels];
    float* reflections[kSurroundChannels];
    for (int e = 0; e < kSurroundChannels; ++e) {
        feed[e] = m_work[e].data.get();
        reflections[e] = m_work[kSurroundChannels + e].data.get();
    }
    const float own = m_own, near = m_neighbours, common = m_common;
    for (int i = 0; i < frames; ++i) {
        float in[kSurroundChannels];
        float sum = 0.0f;
        for (int b = 0; b < kSurroundChannels; ++b) {
            in[b] = heard[b] ? bus[b][i] : 0.0f;
            sum += in[b];
        }
        float mixed[kSurroundChannels];
        float mixedSum = 0.0f;
        for (int b = 0; b < kSurroundChannels; ++b) {
            mixed[b] = own * in[b] + near * (in[kNeighbours[b][0]] + in[kNeighbours[b][1]]) + common * sum;
            mixedSum += mixed[b];
        }
        for (int e = 0; e < kSurroundChannels; ++e)
            feed[e][i] = 0.5f * (mixed[kBusOfEngine[e]] + mixedSum);
    }
    // Read before the render: a fade's midpoint at its end may switch the
    // path, and the reflection buffers hold this block only when it was on.
    const bool withReflections = m_early.reflectionsOn();
    m_early.render(feed, reflections, frames);
    m_tail.render(feed, frames);

    beginGlides();
    Glide& dry = m_gains[kDry];
    Glide& wet = m_gains[kWet];
    Glide& reflect = m_gains[kReflections];
    Glide& tailGain = m_gains[kTail];
    const float a = m_outputWidth.a, b = m_outputWidth.b, g = m_outputGain;
    SurroundLowpass cut = m_highCut;
    for (int i = 0; i < frames; ++i) {
        const float t = tailGain.next();
        const float r = withReflections ? reflect.next() : 0.0f;
        float y[kSurroundChannels];
        for (int e = 0; e < kSurroundChannels; ++e) {
            const float x = withReflections ? r * reflections[e][i] + t * feed[e][i] : t * feed[e][i];
            y[e] = cut.gain * (x + cut.in[e]) + cut.pole * cut.out[e];
            cut.in[e] = x;
            cut.out[e] = y[e];
        }
        const float d = dry.next();
        const float w = wet.next();
        const float yL = y[0], yR = y[1], yC = y[2], yLs = y[3], yRs = y[4];
        const float p = a * yL + b * yR, q = b * yL + a * yR;
        const float rr = a * yLs + b * yRs, s = b * yLs + a * yRs;
        const float out[kSurroundChannels] = {g * (a * p + b * rr), g * (a * q + b * s), g * (b * p + a * rr),
                                              g * (b * q + a * s), yC};
        // A sparse network's quiet paths reach subnormals between echoes.
        for (int c = 0; c < kSurroundChannels; ++c)
            if (bus[c])
                bus[c][i] = flushTiny(d * (heard[c] ? bus[c][i] : 0.0f) + w * out[c]);
    }
    if (!withReflections)
        reflect.snap();
    for (int e = 0; e < kSurroundChannels; ++e)
        if (std::fabs(cut.out[e]) < 1e-15f)
            cut.out[e] = 0.0f;
    m_highCut = cut;

    // All five outputs: a tail heard only in the surrounds or the centre
    // keeps the module running too.
    EffectSilence::rescanTail(buffers, kSurroundChannels, frames, offset, atStart, counter, fifthOfSecond);
}

} // namespace Nox::T8
