/*
 * Writes the stereo input into a ring and builds the output from up to eight overlapping grains,
 * which read the ring at their own speed and direction. setParameter stores a value and derive
 * turns it into the fields process reads; transportChanged reruns just the tempo-dependent part.
 * Per sample, process stores feedback ahead of the write head, adds the input, may start a grain,
 * sums the live grains and filters the sum, so the feedback comes from the sample before. Ring
 * indices count interleaved floats and stay even; older frames lie at higher indices. prepare has
 * to size the ring first.
 */
#include "engine/fx-time/GrainCloud.h"

#include "engine/fx-time/TimeFrame.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// At 48 kHz the ring holds 768000 frames, or 1536000 floats. Rates above kLargestRate get no
// larger ring, so it spans less than 16 seconds there.
constexpr float kRingSeconds = 16.0f;
constexpr float kLargestRate = 768000.0f;
constexpr float kUnit = 3.051851e-05f;    // a draw times this: 0..1
constexpr float kBipolar = 6.103702e-05f; // a draw times this, less 1: -1..1
// Added to the grain sum, this keeps the filter states off zero as the signal dies away. The low
// cut takes the constant out again, since m_low settles on the value of m_high.
constexpr float kBias = 1e-8f;

float unitDraw()
{
    return float(platform::random15()) * kUnit;
}

float bipolarDraw()
{
    return float(platform::random15()) * kBipolar - 1.0f;
}

// Row q, column int(p + 12.5) for -12 .. +12 semitones.
const signed char kQuantise[7][25] = {
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

// No format of its own: the exponential type's three-digit text.
vxParameterTypeExp& rateType()
{
    static vxParameterTypeExp type(nullptr, "Hz", 1.0f, 100.0f);
    return type;
}

vxParameterTypeSquared& lengthType()
{
    static vxParameterTypeSquared type("%.1f", "%", 0.0f, 800.0f);
    return type;
}

vxParameterTypeString& directionChoices()
{
    static vxParameterTypeString type("Forwards|Reverse|Alternating|Random");
    return type;
}

vxParameterTypeFloat& pitchType()
{
    static vxParameterTypeFloat type("%+.2f", "semi", -12.0f, 12.0f);
    return type;
}

vxParameterTypeSquared& randomPitchType()
{
    static vxParameterTypeSquared type("%.1f", "%", 0.0f, 100.0f);
    return type;
}

vxParameterTypeString& quantiseChoices()
{
    static vxParameterTypeString type("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
    return type;
}

// Shared by Delay and Feedback Delay.
vxParameterTypeSquared& longDelayType()
{
    static vxParameterTypeSquared type("%.0f", "ms", 0.0f, 4000.0f);
    return type;
}

// Shared by Random Delay and Alternating Delay.
vxParameterTypeSquared& shortDelayType()
{
    static vxParameterTypeSquared type("%.0f", "ms", 0.0f, 2000.0f);
    return type;
}

// Row numbers match the Index enum, which derive switches on. The local type objects are function
// statics, so each is built by the time its address is taken here.
const vxParameterInfo kTable[GrainCloud::kParameterCount] = {
    {0, "RateSync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &rateType(), nullptr, 0, nullptr},
    {2, "Length", 0, 0.5f, "Length", &lengthType(), nullptr, 0, nullptr},
    {3, "Attack", 0, 0.5f, "Attack", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Direction", 0, 0.0f, "Direction", &directionChoices(), nullptr, 0, nullptr},
    {5, "Probability", 0, 1.0f, "Probability", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "RandomPan", 0, 0.0f, "Random Pan", &vxTypes::percent, nullptr, 0, nullptr},
    {7, "Pitch", 0, 0.5f, "Pitch", &pitchType(), nullptr, 0, nullptr},
    {8, "RandomPitch", 0, 0.0f, "Random Pitch", &randomPitchType(), nullptr, 0, nullptr},
    {9, "PitchQuantize", 0, 0.0f, "Pitch Quantize", &quantiseChoices(), nullptr, 0, nullptr},
    {10, "DelaySync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {11, "Delay", 0, 0.0f, "Delay", &longDelayType(), nullptr, 0, nullptr},
    {12, "RandomDelay", 0, 0.0f, "Random Delay", &shortDelayType(), nullptr, 0, nullptr},
    {13, "AltDelay", 0, 0.0f, "Alternating Delay", &shortDelayType(), nullptr, 0, nullptr},
    {14, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {15, "FeedbackDelay", 0, 0.0f, "Feedback Delay", &longDelayType(), nullptr, 0, nullptr},
    {16, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {17, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {18, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

GrainCloud::GrainCloud(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
}

GrainCloud::~GrainCloud() = default;

// With stream info the ring is sized for the rate; with null it keeps its size and is zeroed.
// Either way the write head, grains, filters and trigger phase start over.
bool GrainCloud::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info) {
        // Twice a whole number of frames keeps the length even, so a wrapped index still points at
        // a left sample.
        m_ringLength = 2 * int(std::min(rate, kLargestRate) * kRingSeconds);
        m_ring.allocate(m_ringLength, 2);
        // Length 0 marks a failed allocation; process passes that on to memoryReady before it
        // touches the ring.
        if (!m_ring.data)
            m_ringLength = 0;
    } else if (m_ring.data) {
        std::memset(m_ring.data.get(), 0, sizeof(float) * size_t(m_ring.size()));
    }
    m_write = 0;
    m_tail = m_ringLength / 2;
    counter = 0;
    // An envelope of zero marks a slot as free.
    for (Grain& g : m_grains)
        g.envelope = 0.0f;
    m_phase = 0.0f;
    m_next = 0;
    m_alternate = false;
    m_low[0] = m_low[1] = m_high[0] = m_high[1] = 0.0f;
    m_limiter.prepare(inverseRate);
    // Runs after the ring length is set, because deriveDelays limits the feedback delay to it.
    for (int i = 0; i < kParameterCount; ++i)
        derive(i);
    return true;
}

// An index without a record is ignored. The value goes through saneNormalised before it is stored,
// and derive reads it back from the store.
void GrainCloud::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    vxDSP::setParameter(index, saneNormalised(value, record));
    derive(index);
}

void GrainCloud::transportChanged(int kind, float)
{
    if (kind == 0)
        return;
    // The synced forms follow the tempo.
    deriveRate();
    deriveDelays();
}

// Refreshes the fields that depend on one stored value. Length and Feedback go through deriveRate
// too, since the grain length rests on the trigger period and the feedback gain on the overlap.
void GrainCloud::derive(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRateSync:
        m_rateSync = vxTypes::onOff.isOn(v);
        deriveRate();
        break;
    case kRate:
    case kLength:
    case kFeedback:
        deriveRate();
        break;
    case kAttack:
        // A smoothstep curve: 0.25 gives 0.15625 and 0.5 gives 0.5.
        m_attack = (3.0f - 2.0f * v) * v * v;
        break;
    case kDirection:
        m_direction = choiceIndex(v, 4);
        break;
    case kProbability:
        // At full setting the threshold is 1.0001, above the largest draw of about 1, so no
        // trigger is lost to chance.
        m_probability = 1.0001f * v;
        break;
    case kRandomPan:
        m_randomPan = v;
        break;
    case kPitch:
        // In octaves, -1..1; startGrain multiplies by 12 for semitones.
        m_pitch = 2.0f * v - 1.0f;
        break;
    case kRandomPitch:
        m_randomPitch = v * v;
        break;
    case kPitchQuantize:
        m_quantise = choiceIndex(v, 7);
        break;
    case kDelaySync:
        m_delaySync = vxTypes::onOff.isOn(v);
        deriveDelays();
        break;
    case kDelay:
    case kFeedbackDelay:
    case kRandomDelay:
    case kAltDelay:
        deriveDelays();
        break;
    case kLowCut:
        // At 0.01 and below the low cut does not switch off: a coefficient of 10 / rate, a corner
        // near 1.6 Hz, still removes a constant offset.
        m_lowCoefficient = v > 0.01f ? onePoleCoefficient(vxTypes::expLow.toPlain(v) * inverseRate) : 10.0f * inverseRate;
        break;
    case kHighCut: {
        float c = onePoleCoefficient(vxTypes::expHigh.toPlain(v) * inverseRate);
        // Above 80 % the coefficient rises to 1.33, lifting the top.
        if (v > 0.8f)
            c += (v - 0.8f) * 5.0f * (1.33f - c);
        m_highCoefficient = c;
        break;
    }
    case kMix:
        // Half-way both shares are 0.75; the ends give dry 1 with wet 0, and dry 0 with wet 1.
        m_dry = 1.0f - v * v;
        m_wet = 2.0f * v - v * v;
        break;
    default:
        break;
    }
}

void GrainCloud::deriveRate()
{
    float hz = rateType().toPlain(loadValue(kRate));
    if (m_rateSync) {
        const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
        // At 120 BPM, 10 Hz is 5 triggers a beat; log2 is 2.32 and rounds to 2, so the result is 4
        // a beat, or 8 Hz.
        const double perBeat = double(hz) * samplesPerBeat / double(rate);
        const double exponent = std::clamp(std::round(std::log2(perBeat)), -1.0, 5.0);
        hz = float(std::exp2(exponent) * double(rate) / samplesPerBeat);
    }
    m_triggerRate = hz * inverseRate;
    const float l = loadValue(kLength);
    // Grain length in trigger periods, and so the mean overlap when no trigger is skipped. Length
    // 0.5 gives 2: at 10 Hz and 48 kHz a period is 4800 samples and a grain lasts 9600.
    const float share = 8.0f * l * l;
    m_grainLength = share / m_triggerRate;
    const float feedback = loadValue(kFeedback);
    // A grain's envelope averages half its peak, so the overlapping grains add up to about share /
    // 2. Dividing by share holds the loop gain near 0.99: a share of 8 gives -0.2475 at full
    // feedback. Both branches meet at -0.99 for a share of 2.
    m_feedback = share >= 2.0f ? -1.98f / share * feedback : -0.99f * feedback;
}

float GrainCloud::delayOf(float ms) const
{
    float frames = ms * 0.001f * rate;
    if (m_delaySync) {
        const float sixteenth = float(samplesPerBeatOf(m_streamInfo, rate)) * 0.25f;
        // At 120 BPM and 48 kHz a sixteenth is 6000 frames: 300 ms is 14400 frames, or 2.4
        // sixteenths, and becomes 12000. Times under half a sixteenth become 0.
        frames = std::round(frames / sixteenth) * sixteenth;
    }
    return frames;
}

void GrainCloud::deriveDelays()
{
    // The extra frame gives a forwards grain room: its second half step reads below its start
    // index, which at zero delay would be a frame not yet written.
    m_delay = delayOf(longDelayType().toPlain(loadValue(kDelay))) + 1.0f;
    // Counted in floats. Adding 1 before the truncation gives at least 2, so the feedback lands
    // ahead of the write head.
    int feedbackDelay = 2 * int(delayOf(longDelayType().toPlain(loadValue(kFeedbackDelay))) + 1.0f);
    // The feedback lands inside the ring, whatever the tempo.
    if (m_ringLength > 2)
        feedbackDelay = std::min(feedbackDelay, m_ringLength - 2);
    m_feedbackDelay = feedbackDelay;
    m_randomDelay = delayOf(shortDelayType().toPlain(loadValue(kRandomDelay)));
    m_altDelay = delayOf(shortDelayType().toPlain(loadValue(kAltDelay)));
}

int GrainCloud::liveGrains() const
{
    int n = 0;
    for (const Grain& g : m_grains)
        n += g.envelope > 0.0f ? 1 : 0;
    return n;
}

int GrainCloud::tailFrames() const
{
    // A reverse grain an octave up reaches furthest back: it lasts one grain length while reading
    // two into the past, hence three on top of the delays.
    const float reach = m_delay + m_randomDelay + m_altDelay + 3.0f * std::max(m_grainLength, 2.0f);
    const int echo = std::max(1, int(reach) + m_feedbackDelay / 2);
    return echoTailFrames(m_tail, std::fabs(m_feedback), echo) + int(reach);
}

// Sets up a free slot from the current settings. The envelope starts one step above zero, which
// marks the slot as live until process brings it back down to zero.
void GrainCloud::startGrain(Grain& grain)
{
    const float g = std::max(m_grainLength, 2.0f);
    // Attack and release get at least one sample each, so neither step divides by zero. A length
    // of 1000 with m_attack 0.5 gives steps of 1/500 and -1/500.
    const float a = std::clamp(g * m_attack, 1.0f, g - 1.0f);
    const int b = std::max(1, int(g - a));
    grain.envelope = 1.0f / a;
    grain.envelopeStep = 1.0f / a;
    grain.releaseStep = -1.0f / float(b);

    // Random Pitch moves the fixed pitch towards a random one: 0 keeps it, 1 replaces it, and the
    // result stays within -12 .. +12 semitones.
    float p = (m_pitch + (bipolarDraw() - m_pitch) * m_randomPitch) * 12.0f;
    // Adding 12.5 rounds to the nearest column: in the Major row 3.2 semitones gives int(15.7) =
    // 15, which holds 2.
    if (m_quantise >= 1)
        p = kQuantise[m_quantise][std::clamp(int(p + 12.5f), 0, 24)];
    m_lastPitch = p;
    // The constant is ln 2 / 12. The half is there because process takes two steps per frame: 0
    // semitones gives 0.5, +12 gives 1.
    float speed = 0.5f * std::exp(p * 0.057762265f);

    // The write head moves to lower indices: a negative speed plays forwards.
    bool forwards = true;
    switch (m_direction) {
    case kReverse:
        forwards = false;
        break;
    case kAlternating:
        forwards = m_alternate;
        break;
    case kRandom:
        forwards = !(unitDraw() < 0.5f);
        break;
    default:
        break;
    }
    if (forwards)
        speed = -speed;
    grain.speed = speed;

    // Frames behind the write head. Alternating Delay is added while m_alternate is false, which
    // is also when the Alternating direction plays backwards.
    int o = int(unitDraw() * m_randomDelay + m_delay + (m_alternate ? 0.0f : m_altDelay));
    // Faster forwards than the input: start far enough back never to
    // overtake the write head.
    if (speed < -0.5f)
        o -= int((2.0f * speed + 1.0f) * g);
    // The 64-bit sum cannot overflow before the modulo brings it into the ring.
    long long index = (long long)m_write + 2LL * o;
    index %= m_ringLength;
    if (index < 0)
        index += m_ringLength;
    grain.index = int(index);
    grain.fraction = 0.0f;
    grain.gain[0] = grain.gain[1] = 1.0f;
    if (m_randomPan > 0.0f) {
        // Just one side is turned down: q = 0.4 gives left 0.4 and right 1, q = 1.6 gives left 1
        // and right 0.4.
        const float q = bipolarDraw() * m_randomPan + 1.0f;
        grain.gain[0] = q;
        if (q > 1.0f) {
            grain.gain[0] = 1.0f;
            grain.gain[1] = 2.0f - q;
        }
    }
    ++m_started;
}

void GrainCloud::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_ringLength > 0))
        return;
    // The helpers get the flags by pointer, so the incoming state is kept for the later calls.
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(atStart, frames, counter, m_tail)) {
        EffectSilence::goneSilent(flags);
        // Dropping the grains and setting the phase to 0 makes the first sample after the pause a
        // trigger.
        for (Grain& g : m_grains)
            g.envelope = 0.0f;
        m_phase = 0.0f;
        return;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, atStart);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, atStart);

    float* ring = m_ring.data.get();
    const int length = m_ringLength;
    // The guard repeats frame 0 behind the ring's end. It is copied when a head leaves frame 0, so
    // it includes what that head wrote there.
    auto refreshGuard = [ring, length] {
        ring[length] = ring[0];
        ring[length + 1] = ring[1];
    };
    // The write head moves down and meets this slot m_feedbackDelay / 2 frames later.
    int r = m_write - m_feedbackDelay;
    if (r < 0)
        r += length;
    int w = m_write;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;

    for (int i = 0; i < frames; ++i) {
        const float xL = left[i], xR = right[i];
        r -= 2;
        if (r < 0) {
            r = length - 2;
            refreshGuard();
        }
        // Grains that overlap more than the feedback allows for (a rate
        // raised while long grains sound) and the lifted top of High Cut
        // push the loop gain past one: the limiter holds it.
        float fed[2] = {flushTiny(m_high[0] - m_low[0]), flushTiny(m_high[1] - m_low[1])};
        m_limiter.hold(fed);
        // Assigned, not added, so it wipes the old frame. The input is added on top when the write
        // head arrives; the other order would lose the input.
        ring[r] = fed[0] * m_feedback;
        ring[r + 1] = fed[1] * m_feedback;
        w -= 2;
        if (w < 0) {
            w = length - 2;
            refreshGuard();
        }
        ring[w] += xL;
        ring[w + 1] += xR;
        // startGrain places a grain relative to m_write, so it must already hold the current
        // frame.
        m_write = w;

        m_phase -= m_triggerRate;
        if (m_phase < 0.0f) {
            // Flips on each trigger, also on one that starts no grain.
            m_alternate = !m_alternate;
            // Adding 1 keeps the remainder, so the trigger spacing does not drift.
            m_phase += 1.0f;
            // A busy slot skips the trigger and keeps its place.
            if (unitDraw() < m_probability && m_grains[m_next].envelope <= 0.0f) {
                startGrain(m_grains[m_next]);
                m_next = (m_next + 1) % kGrains;
            }
        }

        float sumL = kBias, sumR = kBias;
        for (Grain& g : m_grains) {
            if (g.envelope <= 0.0f)
                continue;
            g.envelope += g.envelopeStep;
            if (g.envelope > 1.0f) {
                g.envelope = 1.0f;
                g.envelopeStep = g.releaseStep;
            }
            // Half a smoothstep: the peak is 0.5 because two reads are summed below, and an
            // envelope of 0.5 gives 0.25.
            const float e = g.envelope * g.envelope * (1.5f - g.envelope);
            // Two interpolated reads at half steps; the guard supplies the
            // frame after the ring's end.
            int index = g.index;
            const float f0 = g.fraction;
            const float* A = ring + index;
            // Forwards at normal pitch, -0.5 from fraction 0 drops one frame and leaves 0.5; the
            // second half step ends on 0. Speeds stay within 1 in size, so one frame of correction
            // per half step is enough.
            float f1 = f0 + g.speed;
            if (f1 > 1.0f) {
                index += 2;
                if (index >= length)
                    index = 0;
                f1 -= 1.0f;
            } else if (f1 < 0.0f) {
                index -= 2;
                if (index < 0)
                    index = length - 2;
                f1 += 1.0f;
            }
            const float* E = ring + index;
            float f2 = f1 + g.speed;
            sumL += ((E[2] - E[0]) * f1 + E[0] + (A[2] - A[0]) * f0 + A[0]) * e * g.gain[0];
            sumR += ((E[3] - E[1]) * f1 + E[1] + (A[3] - A[1]) * f0 + A[1]) * e * g.gain[1];
            if (f2 > 1.0f) {
                index += 2;
                if (index >= length)
                    index = 0;
                f2 -= 1.0f;
            } else if (f2 < 0.0f) {
                index -= 2;
                if (index < 0)
                    index = length - 2;
                f2 += 1.0f;
            }
            g.index = index;
            g.fraction = f2;
        }

        m_high[0] += (sumL + kBias - m_high[0]) * m_highCoefficient;
        m_high[1] += (sumR + kBias - m_high[1]) * m_highCoefficient;
        // m_low follows the high cut's output; the difference is the band that is heard and, one
        // sample later, fed back.
        m_low[0] += (m_high[0] - m_low[0]) * m_lowCoefficient;
        m_low[1] += (m_high[1] - m_low[1]) * m_lowCoefficient;
        left[i] = flushTiny(m_high[0] - m_low[0]) * m_wet + xL * m_dry;
        right[i] = flushTiny(m_high[1] - m_low[1]) * m_wet + xR * m_dry;
    }
    m_write = w;
    EffectSilence::rendered(flags);
    EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, m_tail);
}

} // namespace Nox::T8
