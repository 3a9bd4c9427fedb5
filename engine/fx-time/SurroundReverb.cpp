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

// Four frames side by side: the mixes below are the same sums and products
// per frame, in the same order, on either a float or four.
using Float4 = float __attribute__((vector_size(16)));
constexpr int kLanes = 4;

template <class V>
V loadFrames(const float* from)
{
    if constexpr (sizeof(V) == sizeof(float)) {
        return *from;
    } else {
        V v;
        std::memcpy(&v, from, sizeof v);
        return v;
    }
}

template <class V>
void storeFrames(float* to, V v)
{
    std::memcpy(to, &v, sizeof v);
}

inline float flushTinyFrames(float x) { return flushTiny(x); }
inline Float4 flushTinyFrames(Float4 x)
{
    const Float4 magnitude = x < Float4{} ? -x : x;
    return magnitude < Float4{} + 1e-15f ? Float4{} : x;
}

// Runs frame<V>(i) over [from, to): four at a time, the rest one by one.
template <class Frame>
void forFrames(int from, int to, Frame frame)
{
    int i = from;
    for (; i + kLanes <= to; i += kLanes)
        frame(Float4{}, i);
    for (; i < to; ++i)
        frame(0.0f, i);
}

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
    forFrames(0, frames, [&](auto zero, int i) {
        using V = decltype(zero);
        V in[kSurroundChannels];
        V sum = zero;
        for (int b = 0; b < kSurroundChannels; ++b) {
            in[b] = heard[b] ? loadFrames<V>(bus[b] + i) : zero;
            sum += in[b];
        }
        V mixed[kSurroundChannels];
        V mixedSum = zero;
        for (int b = 0; b < kSurroundChannels; ++b) {
            mixed[b] = own * in[b] + near * (in[kNeighbours[b][0]] + in[kNeighbours[b][1]]) + common * sum;
            mixedSum += mixed[b];
        }
        for (int e = 0; e < kSurroundChannels; ++e)
            storeFrames(feed[e] + i, 0.5f * (mixed[kBusOfEngine[e]] + mixedSum));
    });
    // Read before the render: a fade's midpoint at its end may switch the
    // path, and the reflection buffers hold this block only when it was on.
    const bool withReflections = m_early.reflectionsOn();
    m_early.render(feed, reflections, frames);
    m_tail.render(feed, frames);

    beginGlides();
    // Copies, kept in registers while the chunks' gains are written.
    Glide dry = m_gains[kDry];
    Glide wet = m_gains[kWet];
    Glide reflect = m_gains[kReflections];
    Glide tailGain = m_gains[kTail];
    const float a = m_outputWidth.a, b = m_outputWidth.b, g = m_outputGain;
    SurroundLowpass cut = m_highCut;
    // In chunks: the glides step frame by frame first, then the blend into
    // the high cut, the cut itself (frame by frame: a recursion), and the
    // width matrix with the dry mix, each over the whole chunk. Every frame
    // sees the same values in the same order as one frame at a time.
    constexpr int kChunk = 64;
    float tailGains[kChunk], reflectGains[kChunk], dryGains[kChunk], wetGains[kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int end = std::min(frames, start + kChunk);
        for (int i = start; i < end; ++i) {
            tailGains[i - start] = tailGain.next();
            reflectGains[i - start] = withReflections ? reflect.next() : 0.0f;
            dryGains[i - start] = dry.next();
            wetGains[i - start] = wet.next();
        }
        // The blend into the high cut, in place in the feeds.
        forFrames(start, end, [&](auto zero, int i) {
            using V = decltype(zero);
            const V t = loadFrames<V>(tailGains + (i - start));
            const V r = loadFrames<V>(reflectGains + (i - start));
            for (int e = 0; e < kSurroundChannels; ++e) {
                const V x = withReflections ? r * loadFrames<V>(reflections[e] + i) + t * loadFrames<V>(feed[e] + i)
                                            : t * loadFrames<V>(feed[e] + i);
                storeFrames(feed[e] + i, x);
            }
        });
        for (int i = start; i < end; ++i)
#pragma GCC unroll 5
            for (int e = 0; e < kSurroundChannels; ++e) {
                const float x = feed[e][i];
                const float y = cut.gain * (x + cut.in[e]) + cut.pole * cut.out[e];
                cut.in[e] = x;
                cut.out[e] = y;
                feed[e][i] = y;
            }
        forFrames(start, end, [&](auto zero, int i) {
            using V = decltype(zero);
            const V d = loadFrames<V>(dryGains + (i - start));
            const V w = loadFrames<V>(wetGains + (i - start));
            const V yL = loadFrames<V>(feed[0] + i), yR = loadFrames<V>(feed[1] + i);
            const V yC = loadFrames<V>(feed[2] + i);
            const V yLs = loadFrames<V>(feed[3] + i), yRs = loadFrames<V>(feed[4] + i);
            const V p = a * yL + b * yR, q = b * yL + a * yR;
            const V rr = a * yLs + b * yRs, s = b * yLs + a * yRs;
            const V out[kSurroundChannels] = {g * (a * p + b * rr), g * (a * q + b * s), g * (b * p + a * rr),
                                              g * (b * q + a * s), yC};
            // A sparse network's quiet paths reach subnormals between echoes.
            for (int c = 0; c < kSurroundChannels; ++c)
                if (bus[c])
                    storeFrames(bus[c] + i,
                                flushTinyFrames(d * (heard[c] ? loadFrames<V>(bus[c] + i) : zero) + w * out[c]));
        });
    }
    if (!withReflections)
        reflect.snap();
    m_gains[kDry] = dry;
    m_gains[kWet] = wet;
    m_gains[kReflections] = reflect;
    m_gains[kTail] = tailGain;
    for (int e = 0; e < kSurroundChannels; ++e)
        if (std::fabs(cut.out[e]) < 1e-15f)
            cut.out[e] = 0.0f;
    m_highCut = cut;

    // All five outputs: a tail heard only in the surrounds or the centre
    // keeps the module running too.
    EffectSilence::rescanTail(buffers, kSurroundChannels, frames, offset, atStart, counter, fifthOfSecond);
}

} // namespace Nox::T8
