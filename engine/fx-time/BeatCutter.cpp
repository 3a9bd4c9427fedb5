#include "engine/fx-time/BeatCutter.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kButtonHint = std::int32_t(('b' << 24) | ('u' << 16) | ('t' << 8) | 'n');
constexpr int kSpeedCount = 4;
constexpr int kSlicesOf[kSpeedCount] = {16, 16, 12, 12};
constexpr float kSliceBeatsOf[kSpeedCount] = {0.5f, 0.25f, 0.6666667f, 0.33333334f};
constexpr int kScratchTypeCount = 9;
enum ScratchChoice { kRandomScratch = 6, kOctaveUpChoice = 7, kOctaveDownChoice = 8 };
// How far the speed of scratch types 1 to 6 falls over a voice.
constexpr float kScratchFall[6] = {0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};
constexpr float kFullWeight = 240.0f;
constexpr double kRingSeconds = 4.0;

vxParameterTypeString& speedType()
{
    static vxParameterTypeString type("1/8 note|1/16 note|1/8 triplet|1/16 triplet");
    return type;
}

vxParameterTypeSquared& probabilityType()
{
    static vxParameterTypeSquared type("%.0f", "%", 0.0f, 100.0f);
    return type;
}

vxParameterTypeString& scratchType()
{
    static vxParameterTypeString type("1|2|3|4|5|6|Random|Oct Up|Oct Down");
    return type;
}

vxParameterTypeFloat& rateType()
{
    static vxParameterTypeFloat type("%.1f", "ms", 68.0f, 2.0f);
    return type;
}

vxParameterTypeFloat& sweepType()
{
    static vxParameterTypeFloat type("%+.2f", "semi", -12.0f, 12.0f);
    return type;
}

const vxParameterInfo* table()
{
    static const vxParameterInfo t[BeatCutter::kParameterCount] = {
        {0, "Speed", 0, 0.33f, "Speed", &speedType(), nullptr, 0, nullptr},
        {1, "Repeat", 0, 0.0f, "Repeat Probability", &probabilityType(), nullptr, 0, nullptr},
        {2, "RepeatNow", kButtonHint, 0.0f, "Repeat", &vxTypes::onOff, nullptr, 0, nullptr},
        {3, "Reorder", 0, 0.0f, "Re-order Probability", &probabilityType(), nullptr, 0, nullptr},
        {4, "ReorderNow", kButtonHint, 0.0f, "Re-order", &vxTypes::onOff, nullptr, 0, nullptr},
        {5, "Gate", 0, 0.0f, "Gate Probability", &probabilityType(), nullptr, 0, nullptr},
        {6, "GateNow", kButtonHint, 0.0f, "Gate", &vxTypes::onOff, nullptr, 0, nullptr},
        {7, "GateTime", 0, 0.33f, "Gate Time", &vxTypes::percent, nullptr, 0, nullptr},
        {8, "AutoPan", 0, 0.5f, "Auto Pan", &vxTypes::percent, nullptr, 0, nullptr},
        {9, "Scratch", 0, 0.0f, "Scratch Probability", &probabilityType(), nullptr, 0, nullptr},
        {10, "ScratchNow", kButtonHint, 0.0f, "Scratch", &vxTypes::onOff, nullptr, 0, nullptr},
        {11, "ScratchType", 0, 0.75f, "Scratch Type", &scratchType(), nullptr, 0, nullptr},
        {12, "Freeze", 0, 0.0f, "Freeze Probability", &probabilityType(), nullptr, 0, nullptr},
        {13, "FreezeNow", kButtonHint, 0.0f, "Freeze", &vxTypes::onOff, nullptr, 0, nullptr},
        {14, "Rate", 0, 0.5f, "Rate", &rateType(), nullptr, 0, nullptr},
        {15, "RandomRate", 0, 0.0f, "Random Rate", &vxTypes::percent, nullptr, 0, nullptr},
        {16, "Sweep", 0, 0.5f, "Sweep", &sweepType(), nullptr, 0, nullptr},
        {17, "RandomSweep", 0, 0.0f, "Random Sweep", &vxTypes::percent, nullptr, 0, nullptr},
        {18, "Steps", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    };
    return t;
}

inline int wrapped(int index, int length)
{
    if (index < 0)
        return index + length;
    return index >= length ? index - length : index;
}

} // namespace

BeatCutter::BeatCutter(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, table(), kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    setParameterTable(records().table(), kPublicCount, kParameterCount);
    std::memset(m_steps.bytes, int(kFullWeight), sizeof m_steps.bytes);
    m_audioSteps = m_steps;
    deriveAll();
}

BeatCutter::~BeatCutter() = default;

bool BeatCutter::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    stepCount = GrooveFollow::stepsPerBar(m_streamInfo ? m_streamInfo->getBarLength() : 4.0);
    m_historyCount = 0;
    m_historyCursor = 0;
    if (info) {
        // Sized here only, never on the audio thread.
        const int maxBlock = std::max(info->getMaxBlockSize(), 1);
        m_ringLength = 2 * (maxBlock + int(kRingSeconds * double(rate)));
        m_ring.allocate(m_ringLength, 2);
    } else if (m_ring.data) {
        std::fill(m_ring.data.get(), m_ring.data.get() + m_ring.size(), 0.0f);
    }
    m_write = m_ringLength - 1;
    m_frames = 0;
    m_samplesPerMs = std::max(1, int(std::floor(rate / 1000.0f)));
    for (Voice& v : m_voices) {
        v = Voice();
        v.fadeStep = 1.0f / float(m_samplesPerMs);
        v.dcCoefficient = 100.0f * inverseRate;
    }
    m_voice = 0;
    m_nextBoundary = -1.0; // the first block decides at once
    m_pan = 0.5f;
    m_repeatRun = 0;
    deriveAll();
    return true;
}

void BeatCutter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kSpeed: {
        const int choice = choiceIndex(v, kSpeedCount);
        m_slices = kSlicesOf[choice];
        m_sliceBeats = kSliceBeatsOf[choice];
        break;
    }
    case kRepeat:
        m_repeat = v * v;
        break;
    case kReorder:
        m_reorder = v * v;
        break;
    case kGate:
        m_gate = v * v;
        break;
    case kGateTime:
        m_gateTime = v;
        break;
    case kAutoPan:
        m_autoPan = 0.5f * v * v;
        break;
    case kScratch:
        m_scratch = v * v;
        break;
    case kScratchType:
        m_scratchType = std::min(kScratchTypeCount - 1, int(float(kScratchTypeCount - 1) * v + 0.5f));
        break;
    case kFreeze:
        m_freeze = v * v;
        break;
    case kRate:
        m_rateFrames = rateType().toPlain(v) * 0.001f * rate;
        break;
    case kRandomRate:
        m_randomRate = v;
        break;
    case kSweep:
        m_sweep = 2.0f * v - 1.0f;
        break;
    case kRandomSweep:
        m_randomSweep = v * v;
        break;
    default:
        break;
    }
}

bool BeatCutter::held(int index) const { return vxTypes::onOff.isOn(loadValue(index)); }

float BeatCutter::draw() const { return float(platform::random15()) / float(platform::kRandomMax); }

void BeatCutter::transportChanged(int kind, float value)
{
    TimeEffect::transportChanged(kind, value);
    if (!m_streamInfo)
        return;
    if (kind & 0x40)
        stepCount = GrooveFollow::stepsPerBar(m_streamInfo->getBarLength());
    if (kind & (4 | 8))
        m_nextBoundary = m_streamInfo->getPosition();
}

void BeatCutter::idle()
{
    TimeEffect::idle();
    m_grooveFollow.poll(m_dspParent);
}

bool BeatCutter::setData(int id, const void* data, int length)
{
    if (id != kSteps)
        return TimeEffect::setData(id, data, length);
    if (!data || length != kSlicesMax)
        return false;
    std::memcpy(m_steps.bytes, data, kSlicesMax);
    m_stepsHandOver.publish(m_steps);
    return true;
}

const void* BeatCutter::getData(int id, int* length)
{
    if (id == kSteps) {
        if (length)
            *length = kSlicesMax;
        return m_steps.bytes;
    }
    if (id == kDataSourceSlice) {
        m_answer = m_source.load(std::memory_order_relaxed);
        if (length)
            *length = int(sizeof m_answer);
        return &m_answer;
    }
    return TimeEffect::getData(id, length);
}

// ---------------------------------------------------------------------------

void BeatCutter::startVoice(Voice& v, int length, int framesBack, Kind kind, int scratch, float pan)
{
    v.remaining = length;
    v.loopStart = v.read = wrapped(m_write + 2 * framesBack - 1, m_ringLength);
    float gain;
    if (kind == kFrozen) {
        v.rateFactor = (2.0f * draw() - 1.0f) * m_randomRate + 1.0f;
        const int period = std::max(int(v.rateFactor * m_rateFrames), int(0.001f * rate));
        const float sweep = ((2.0f * draw() - 1.0f - m_sweep) * m_randomSweep + m_sweep);
        // A freeze no longer than one period sweeps within that period.
        const float periods = float(period) / float(std::max(length - period, 1));
        v.speedFactor = std::exp(sweep * periods * 0.693f);
        v.countdown = period;
        gain = float(period) / (0.001f * rate) * 0.0079998f + 0.66665f;
    } else {
        v.rateFactor = 1.0f;
        v.countdown = 0;
        v.speedFactor = 1.0f;
        gain = 1.3333f;
    }
    v.fraction = 0.0f;
    v.speed = kind == kOctaveUp ? 2.0f : kind == kOctaveDown ? 0.5f : 1.0f;
    v.slope = 0.0f;
    if (kind == kScratching)
        v.slope = -kScratchFall[std::clamp(scratch, 0, 5)] / float(std::max(length, 1));
    v.level = 0.0f;
    v.gain[0] = (1.0f - pan * pan) * gain;
    v.gain[1] = (2.0f * pan - pan * pan) * gain;
}

void BeatCutter::startSlice(double x)
{
    m_voices[m_voice].remaining = 0;
    m_voice ^= 1;

    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    const float sliceFrames = float(samplesPerBeat * m_sliceBeats);
    const float weight = m_audioSteps.bytes[m_slice] / kFullWeight;
    float length = sliceFrames;
    double t = m_sliceBeats;

    bool gated = false;
    if (m_gateTime < 0.995f) {
        gated = held(kGateNow) || draw() < weight * m_gate || m_pan < 0.49f;
    }
    if (gated) {
        length = sliceFrames * m_gateTime;
        const float flipped = 1.0f - m_pan;
        if (m_autoPan == 0.0f)
            m_pan = 0.5f;
        else
            m_pan = flipped > 0.5f ? flipped : std::max(flipped - m_autoPan, 0.0f);
    } else {
        m_pan = 0.5f;
    }

    int back = 0;
    int source = m_slice;
    if (((held(kRepeatNow) && (m_slice & 1)) || draw() < weight * m_repeat) && m_repeatRun == 0) {
        m_repeatRun = 1;
        back = 1;
    } else {
        m_repeatRun = 0;
        const float r = draw();
        if (held(kReorderNow) || r < weight * m_reorder)
            back = int(r * 10000.0f) & 7;
    }

    // Frames back to the start of the slice that began `back` boundaries
    // ago. One the ring no longer holds gives way to the oldest it holds.
    int framesBack = back;
    if (back >= 1 && m_historyCount >= back) {
        const long long reach = (long long)(kRingSeconds * double(rate));
        for (int h = back; h >= 1; --h) {
            const int i = (m_historyCursor - h + kHistory) % kHistory;
            if (m_frames - m_historyFrame[i] > reach)
                continue;
            int distance = m_history[i] - m_write;
            if (distance < 0)
                distance += m_ringLength;
            framesBack = distance / 2;
            back = h;
            break;
        }
    }
    source = ((m_slice - back) % m_slices + m_slices) % m_slices;
    m_history[m_historyCursor] = m_write;
    m_historyFrame[m_historyCursor] = m_frames;
    m_historyCursor = (m_historyCursor + 1) % kHistory;
    m_historyCount = std::min(m_historyCount + 1, kHistory);

    Kind kind = kNormal;
    int scratch = 0;
    float r = draw();
    if (held(kScratchNow) || r < weight * m_scratch) {
        length = std::min(length, sliceFrames);
        int type = m_scratchType;
        if (type == kOctaveUpChoice) {
            kind = kOctaveUp;
            framesBack = std::max(framesBack, int(sliceFrames + float(m_samplesPerMs)));
        } else if (type == kOctaveDownChoice) {
            kind = kOctaveDown;
        } else {
            if (type == kRandomScratch)
                type = int(r * 10000.0f) % 6;
            kind = kScratching;
            scratch = type;
            // Types 4 and 5 span two slices, type 6 four.
            const float stretch = type >= 5 ? 4.0f : type >= 3 ? 2.0f : 1.0f;
            length *= stretch;
            t *= stretch;
        }
    } else {
        r = draw();
        if (held(kFreezeNow) || r < weight * m_freeze) {
            kind = kFrozen;
            const float nextWeight = m_audioSteps.bytes[(m_slice + 1) % m_slices] / kFullWeight;
            if (r < 0.5f * m_freeze && nextWeight > 0.5f * weight) {
                length *= 2.0f;
                t *= 2.0;
            } else {
                length = gated ? sliceFrames * m_gateTime : 4.0f * sliceFrames;
            }
        } else {
            length = gated ? sliceFrames * m_gateTime : 4.0f * sliceFrames;
        }
    }

    Voice& v = m_voices[m_voice];
    startVoice(v, int(length), framesBack, kind, scratch, m_pan);
    const Voice& other = m_voices[m_voice ^ 1];
    v.dc[0] = other.dc[0];
    v.dc[1] = other.dc[1];
    m_source.store(source, std::memory_order_relaxed);

    // The next boundary: 1 ms ahead of the grid, moved by the groove.
    const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep() : 1.0 / samplesPerBeat;
    const double msBeats = m_samplesPerMs * beatsPerSample;
    const double b = (m_streamInfo ? m_streamInfo->getBarOffset() : 0.0) - msBeats;
    const double c = std::floor((t + x - b) / m_sliceBeats + 0.1);
    m_slice = int(((long long)c % m_slices + m_slices) % m_slices);
    const double d = c * m_sliceBeats;
    const double boundary = d + b + GrooveFollow::at(*this, 4.0 * d);
    m_nextBoundary = std::max(boundary, x + 0.05);
}

void BeatCutter::renderVoice(Voice& v, float* left, float* right, int frames)
{
    const float* ring = m_ring.data.get();
    const int length = m_ringLength;
    const float twentyMs = 0.02f * rate;
    for (int i = 0; i < frames; ++i) {
        --v.remaining;
        if (v.remaining <= 0) {
            v.level -= v.fadeStep;
            if (!(v.level > 0.0f)) {
                v.level = 0.0f;
                return;
            }
        } else if (v.level < 1.0f) {
            v.level = std::min(v.level + v.fadeStep, 1.0f);
        }
        if (v.countdown > 0 && --v.countdown == 0) {
            const int period = std::max(int(m_rateFrames * v.rateFactor), int(0.05f * twentyMs));
            v.countdown = period;
            const float a = float(period) >= twentyMs ? 1.0f : (float(period) / twentyMs) * (float(period) / twentyMs);
            // The jump back would click: the blockers take the step.
            v.dc[0] -= a * (ring[v.read + 1] - ring[v.loopStart + 1]);
            v.dc[1] -= a * (ring[v.read] - ring[v.loopStart]);
            v.read = v.loopStart;
            v.speed = std::min(v.speed * v.speedFactor, 4.0f);
        }
        // The frame at the read index (right, then left) and the next older.
        const float l = ring[v.read + 1] + (ring[v.read + 3] - ring[v.read + 1]) * v.fraction;
        const float r = ring[v.read] + (ring[v.read + 2] - ring[v.read]) * v.fraction;
        v.speed += v.slope;
        v.fraction -= v.speed;
        while (v.fraction < 0.0f) {
            v.fraction += 1.0f;
            v.read = wrapped(v.read - 2, length);
        }
        while (v.fraction > 1.0f) {
            v.fraction -= 1.0f;
            v.read = wrapped(v.read + 2, length);
        }
        v.dc[0] += (l - v.dc[0]) * v.dcCoefficient;
        v.dc[1] += (r - v.dc[1]) * v.dcCoefficient;
        left[i] += v.gain[0] * v.level * (l - v.dc[0]);
        right[i] += v.gain[1] * v.level * (r - v.dc[1]);
    }
}

void BeatCutter::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    m_stepsHandOver.take(m_audioSteps);
    m_grooveFollow.adopt(*this);
    if (m_ringLength <= 0) {
        // Not prepared with a stream: the input passes.
        if (*flags & kProcessNoInput)
            EffectSilence::goneSilent(flags);
        return;
    }
    float* ring = m_ring.data.get();
    const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep() : 2.0 / 44100.0;
    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    double position = m_streamInfo ? m_streamInfo->getPosition() : 0.0;

    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        for (int i = 0; i < frames; ++i) {
            ring[m_write] = ring[m_write - 1] = 0.0f;
            m_write -= 2;
            if (m_write < 0)
                m_write += m_ringLength;
        }
        ring[m_ringLength] = ring[0];
        ring[m_ringLength + 1] = ring[1];
        m_frames += frames;
        const double msBeats = m_samplesPerMs * beatsPerSample;
        const double barOffset = m_streamInfo ? m_streamInfo->getBarOffset() : 0.0;
        const int c = int(std::floor((m_sliceBeats + position - (barOffset - msBeats)) / m_sliceBeats + 0.1));
        m_slice = ((c % m_slices) + m_slices) % m_slices;
        m_source.store((m_slice + m_slices - 1) % m_slices, std::memory_order_relaxed);
        m_historyCount = 0;
        return;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;

    // The whole block goes into the ring first: a voice reading the live
    // input reads frames of this block.
    int write = m_write;
    for (int i = 0; i < frames; ++i) {
        ring[write] = left[i];
        ring[write - 1] = right[i];
        if (write == 1) {
            ring[m_ringLength] = ring[0];
            ring[m_ringLength + 1] = ring[1];
        }
        write -= 2;
        if (write < 0)
            write += m_ringLength;
        left[i] = right[i] = 0.0f;
    }

    int done = 0;
    while (m_nextBoundary < position + (frames - done) * beatsPerSample) {
        int n = m_nextBoundary > position ? int((m_nextBoundary - position) * samplesPerBeat) : 0;
        n = std::clamp(n, 0, frames - done);
        for (Voice& v : m_voices)
            renderVoice(v, left + done, right + done, n);
        m_write = wrapped(m_write - 2 * n, m_ringLength);
        m_frames += n;
        done += n;
        position += n * beatsPerSample;
        startSlice(position);
    }
    for (Voice& v : m_voices)
        renderVoice(v, left + done, right + done, frames - done);
    m_frames += frames - done;
    m_write = write;
    // The voices' DC blockers decay into subnormals once the input stops.
    for (int i = 0; i < frames; ++i) {
        left[i] = flushTiny(left[i]);
        right[i] = flushTiny(right[i]);
    }
    for (Voice& v : m_voices)
        v.dc[0] = flushTiny(v.dc[0]), v.dc[1] = flushTiny(v.dc[1]);

    blockRendered(buffers, frames, offset, flags, atStart, tailFrames());
}

} // namespace Nox::T8
