/*
 * Raises the input by the threshold gain, writes it into two delay lines and multiplies the
 * delayed signal by a gain worked out from frames that have not gone out yet. For each piece of a
 * block, render fills the lines first; then planLong or planShort walks the same frames again, and
 * for each one settles the gain, has emit write the output and has stepRead move the read points.
 * Parameter changes set glide targets and coefficients, while a look-ahead requested through
 * setData or getData waits in an atomic until renderingFlags takes it. State carries over between
 * pieces, so the result does not hang on block length.
 */
#include "engine/fx-tone/Maximizer.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// parameterChanged works from the constants below and asks kneeType alone for a conversion, so a
// new range for threshold, ceiling, look-ahead or LF mono needs its constant changed as well.
vxParameterTypeFloat thresholdType("%.1f", "dB", -40.0f, 0.0f);
vxParameterTypeFloat ceilingType("%.1f", "dB FS", -20.0f, 0.0f);
vxParameterTypeSquared lookAheadType("%.1f", "ms", 0.0f, 20.0f);
vxParameterTypeExp releaseType(nullptr, "s", 0.01f, 10.0f);
vxParameterTypeString kneeType("Hard|Soft");
vxParameterTypeExp lowMonoType(nullptr, "Hz", 10.0f, 1000.0f);

constexpr float kThresholdSpan = 4.6051698f; // ln 100: 40 dB of input gain
constexpr float kCeilingSpan = 2.3026f;      // ln 10: 20 dB below full scale
constexpr float kCeilingTop = 0.99f;
constexpr float kLongestLookAhead = 0.02f;   // seconds at the top of the range
constexpr float kShortBelow = 0.1f;
// Room in the lines beyond a block: the longest look-ahead and a margin.
constexpr double kLineSeconds = 0.022;
// The look-ahead a host asks for once ('LAH5'): 2.45 ms, stored as 0.35.
constexpr double kSetUpSeconds = 0.00245;
constexpr float kSetUpValue = 0.35f;
constexpr float kEnvelopeRate = 4447.065f;   // the short mode's envelope decay, per second
constexpr float kLowMonoBelow = 0.01f;
constexpr float kLowMonoOff = 1.0f;          // Hz: the corner when LF mono is off
constexpr float kLowMonoSpan = 4.6051702f;   // ln 100
constexpr float kLowMonoBottom = 10.0f;
constexpr float kFeed = 0.00000001f;
constexpr float kFadeStep = 0.001f;          // a change of delay fades over 1000 frames
constexpr int kFadeFrames = 1000;
constexpr float kPeakKept = 0.9f;            // each meter request lets the peak fall 10 %
constexpr float kGainReadingPerNeper = 0.2171f; // 1 + dB/40
constexpr float kGainReadingFloor = 0.01f;
constexpr int kUnsizedBlock = 4096;
constexpr float kDecayNepers = 13.8155f; // ln 1e6: full scale to the silence floor

} // namespace

// An S-curve with point symmetry: the first and sixth entries add up to 1, as do the second and
// fifth. For a planned change of -0.5 the gain goals run 0.97, 0.90, 0.80, 0.70, 0.60, 0.53 and
// 0.5, one chunk apart.
const float Maximizer::kShape[8] = {0.0553936f, 0.1982507f, 0.3935860f, 0.6064140f,
                                    0.8017493f, 0.9446064f, 1.0f,       1.0f};

const vxParameterInfo Maximizer::kTable[kParameterCount] = {
    {kThreshold, "Threshold", 0, 0.5f, "Threshold", &thresholdType, nullptr, 0, nullptr},
    {kCeiling, "Ceiling", 0, 0.75f, "Ceiling", &ceilingType, nullptr, 0, nullptr},
    {kLookAhead, "LookAhead", 0, 0.0f, "LookAhead", &lookAheadType, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.5f, "Release", &releaseType, nullptr, 0, nullptr},
    {kKnee, "Knee", 0, 0.0f, "Knee", &kneeType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kLowMono, "LowMono", 0, 0.0f, "LF Mono", &lowMonoType, nullptr, 0, nullptr},
};

Maximizer::Maximizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    // The table has to be set before this call, because prepare derives the working values from
    // the stored parameters.
    Maximizer::prepare(streamInfo);
}

bool Maximizer::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // Without a positive maximum block length a fixed piece length is used; renderBlock cuts
    // longer blocks to fit.
    m_capacity = maxBlock() > 0 ? maxBlock() : kUnsizedBlock;
    // A piece is written in full before it is read, so the lines must hold the piece plus the
    // longest delay. At 44100 Hz the extra room is 970 frames, against at most 880 frames of
    // look-ahead.
    m_span = m_capacity + int(kLineSeconds * double(rate));
    m_lineA.allocate(m_span, 0);
    m_lineB.allocate(m_span, 0);
    m_write = 0;
    m_chunkCount = 0;
    m_chunkPeak = 0.0f;
    m_base = 1.0f;
    m_increment = 0.0f;
    m_smoothed = 1.0f;
    m_fade = 0.0f;
    m_previousSum = 0.0f;
    // The envelope's decay per frame away from the frame going out.
    m_shortKeep = std::exp(-kEnvelopeRate * inverseRate);
    m_shortCloser = 1.0f / m_shortKeep;
    // Room for the longest short look-ahead and the frame going out.
    m_recent.allocate(int(double(rate) * kLongestLookAhead * kShortBelow * kShortBelow) + 9, 0);
    m_recentAt = 0;
    m_l1 = m_l2 = 0.0f;
    std::fill(std::begin(m_schedule), std::end(m_schedule), 0.0f);
    // Must come before the lines below: it sets the glide targets that are snapped to, the release
    // that is copied and the look-ahead that places the read points. With the write point at 0,
    // index m_lookAhead is the frame written that long ago.
    deriveAll();
    m_inputGain.snap();
    m_ceiling.snap();
    m_releaseUsed = m_releaseSet;
    m_read0 = m_read1 = m_lookAhead;
    // deriveAll may have raised this count through setLookAhead, but the read points already stand
    // on the new delay, so nothing is left to guard.
    m_unplanned = 0;
    for (HeldPeakMeter* meter : {&m_peak, &m_peakLeft, &m_peakRight})
        meter->clear();
    m_lowest.clear();
    m_lastGainReading.store(1.0f, std::memory_order_relaxed);
    return true;
}

void Maximizer::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kThreshold:
    case kCeiling:
        // At a threshold of 0.5 this is exp(2.303), a gain of 10 or +20 dB; at 1 the gain is 1.
        // The ceiling at 0.75 becomes 0.99 * 0.562, about 0.557.
        m_inputGain.target = std::exp((1.0f - loadValue(kThreshold)) * kThresholdSpan);
        m_ceiling.target = kCeilingTop * std::exp(-kCeilingSpan * (1.0f - loadValue(kCeiling)));
        break;
    case kLookAhead:
        // The square matches the displayed range: 0.35 gives 2.45 ms, which at 44100 Hz is 108
        // frames, 13 per chunk and so 104 in use. The lower bound of 1 keeps the divisions by the
        // chunk length defined.
        setLookAhead(std::max(1, int(rate * kLongestLookAhead * v * v) / 8), v < kShortBelow);
        break;
    case kRelease:
        // A one-pole coefficient whose time constant is about 11 ms at 0, 105 ms at 0.5 and 1 s at
        // 1. It is kept apart from m_releaseUsed, which the plans load at moments of their own.
        m_releaseSet = 1.0f - std::exp(-std::exp(4.5f - 4.5f * v) * inverseRate);
        break;
    case kKnee:
        m_knee = kneeType.toIndex(v) == 1 ? 1.0f : 0.0f;
        break;
    case kLowMono: {
        const float corner = v >= kLowMonoBelow ? kLowMonoBottom * std::exp(kLowMonoSpan * v) : kLowMonoOff;
        m_lowMono = onePoleCoefficient(corner * inverseRate);
        // The time a one-pole filter at this corner takes to fall by 13.8 nepers: at 44100 Hz
        // about 970 frames for 100 Hz and about 97000 for the 1 Hz corner.
        m_lowMonoTail = int(rate * kDecayNepers / (kTwoPi * corner));
        break;
    }
    default:
        break;
    }
}

void Maximizer::setLookAhead(int chunk, bool shortMode)
{
    // Until the read-out has landed on the new delay (the next landing and
    // one fade) and reads only what was written since, the plan does not
    // cover what goes out.
    if (chunk != m_chunk || shortMode != m_short)
        m_unplanned = 8 * chunk + 2 * kFadeFrames;
    // The gain base reaches its goal at the end of the new chunk instead of
    // running past it.
    m_increment *= float(m_chunk) / float(chunk);
    m_chunk = chunk;
    m_lookAhead = 8 * chunk;
    m_short = shortMode;
    m_latency.store(m_lookAhead, std::memory_order_relaxed);
}

// Runs at most once per instance, since both callers first claim m_latched. It may run beside
// process, so it touches atomics and the stored value and leaves the delay state alone. The chunk
// computed here agrees with what parameterChanged derives from 0.35, so a later derivation keeps
// the same length.
int Maximizer::takeLatencySetUp()
{
    // Announced as the stored value without deriving from it here: process
    // takes the new length at the start of its next block.
    storeValue(kLookAhead, kSetUpValue);
    notifyParameterChanged(kLookAhead, kSetUpValue);
    const int chunk = std::max(1, int(kSetUpSeconds * double(rate)) / 8);
    m_latency.store(8 * chunk, std::memory_order_relaxed);
    // Published last and with release order, so that the exchange in renderingFlags also sees the
    // stores made before it.
    m_pendingChunk.store(chunk, std::memory_order_release);
    return 8 * chunk;
}

bool Maximizer::setData(int id, const void* data, int length)
{
    if (id != kDataLatencySetUp)
        return ToneEffect::setData(id, data, length);
    // The first 'ltcy' request claims the same flag, so after either one this returns false and
    // changes nothing.
    if (m_latched.exchange(true, std::memory_order_acq_rel))
        return false;
    takeLatencySetUp();
    return true;
}

// The reply lives in a member, so the pointer stays valid after the call, but the next value
// answered here overwrites it.
const void* Maximizer::answer(float value, int* length)
{
    m_reply = value;
    *length = int(sizeof m_reply);
    return &m_reply;
}

const void* Maximizer::getData(int id, int* length)
{
    if (!length)
        return nullptr;
    switch (id) {
    case kDataLatency:
        if (!m_latched.exchange(true, std::memory_order_acq_rel))
            takeLatencySetUp();
        m_latencyReply = m_latency.load(std::memory_order_relaxed);
        *length = int(sizeof m_latencyReply);
        return &m_latencyReply;
    case kDataPeak:
        return answer(m_peak.take(kPeakKept), length);
    case kDataPeakLeft:
        return answer(m_peakLeft.take(kPeakKept), length);
    case kDataPeakRight:
        return answer(m_peakRight.take(kPeakKept), length);
    case kDataGain:
    case kDataReductionLeft: {
        // Taking the meter uses up its reading, so the result is kept for the right channel's
        // request, which answers from the kept value. A lowest gain of 0.1 (-20 dB) reads 0.5; at
        // 0.01 and below the reading is 0, which also keeps zero out of the logarithm.
        const float lowest = m_lowest.take();
        const float reading = lowest > kGainReadingFloor ? 1.0f + std::log(lowest) * kGainReadingPerNeper : 0.0f;
        m_lastGainReading.store(reading, std::memory_order_relaxed);
        return answer(id == kDataGain ? reading : 1.0f - reading, length);
    }
    case kDataReductionRight:
        return answer(1.0f - m_lastGainReading.load(std::memory_order_relaxed), length);
    default:
        return ToneEffect::getData(id, length);
    }
}

void Maximizer::renderingFlags(unsigned*)
{
    // Swapping in -1 consumes the request, so a set-up is applied to one block and not again. The
    // requested length belongs to the long mode, hence the false below.
    const int chunk = m_pendingChunk.exchange(-1, std::memory_order_acquire);
    if (chunk > 0)
        setLookAhead(chunk, false);
}

// With nothing left sounding, the glides and the release can jump to their targets unheard, so the
// next sound does not begin on a ramp left over from the last one.
void Maximizer::tailEnded(int)
{
    m_inputGain.snap();
    m_ceiling.snap();
    m_releaseUsed = m_releaseSet;
    m_lowest.clear();
    m_base = 1.0f;
    m_increment = 0.0f;
    for (HeldPeakMeter* meter : {&m_peak, &m_peakLeft, &m_peakRight})
        meter->clear();
}

// Corrects by one lap at most, so the index must lie between -m_span and 2 * m_span - 1. The
// callers stay inside: they step back by no more than a piece, or forward by no more than the
// look-ahead.
int Maximizer::wrap(int index) const
{
    if (index < 0)
        return index + m_span;
    return index >= m_span ? index - m_span : index;
}

void Maximizer::renderBlock(float** buffers, int frames, int offset)
{
    if (!buffers[0] || !buffers[1])
        return;
    // A piece longer than m_capacity would overwrite delayed frames in the lines before emit had
    // read them.
    for (int done = 0; done < frames;) {
        const int n = std::min(m_capacity, frames - done);
        render(buffers[0] + offset + done, buffers[1] + offset + done, n);
        done += n;
    }
}

void Maximizer::render(float* left, float* right, int frames)
{
    // Input stage: gain, LF mono, into both lines.
    const int first = m_write;
    float* a = m_lineA.data.get();
    float* b = m_lineB.data.get();
    float peakLeft = 0.0f, peakRight = 0.0f;
    m_inputGain.beginBlock(controlStep);
    int w = first;
    for (int i = 0; i < frames; ++i) {
        const float g = m_inputGain.next();
        // The peaks are taken before the gain, so these meters show the input level.
        peakLeft = std::max(peakLeft, std::fabs(left[i]));
        peakRight = std::max(peakRight, std::fabs(right[i]));
        const float mid = g * (left[i] + right[i]);
        const float side = g * (left[i] - right[i]);
        // Two one-pole high-passes in a row on the difference signal; what they remove is then
        // equal in both lines, which makes the lows mono. In silence the tiny feed holds the two
        // states near 1e-8 in size instead of letting them decay into denormals.
        m_l1 += (side + kFeed - m_l1) * m_lowMono;
        const float high = side - (m_l1 + m_l2);
        m_l2 += m_lowMono * high;
        a[w] = mid + high;
        b[w] = mid - high;
        w = w == 0 ? m_span - 1 : w - 1;
    }
    m_write = w;
    m_peakLeft.raise(peakLeft);
    m_peakRight.raise(peakRight);
    m_peak.raise(std::max(peakLeft, peakRight));

    // Must precede both plans, because emit draws one ceiling value per frame from this glide.
    m_ceiling.beginBlock(controlStep);
    float lowest = 1.0f;
    if (m_short)
        planShort(left, right, frames, first, lowest);
    else
        planLong(left, right, frames, first, lowest);
    m_lowest.lower(lowest);
}

// Gathers the peak of m_chunk frames, turns it into a gain change x (0 or negative) and merges
// that into a schedule of eight chunks. Slot 0 is the goal for the chunk now starting. A peak
// chunk goes out between seven and eight chunks after it was completed; by then the goal has come
// down to 1 + x and is held there. The hard knee gives 0.5 for a peak of 2, the soft one 1/3.
void Maximizer::planLong(float* left, float* right, int frames, int first, float& lowest)
{
    const float* a = m_lineA.data.get();
    const float* b = m_lineB.data.get();
    for (int j = 0; j < frames; ++j) {
        const int at = wrap(first - j);
        const float sum = a[at] + b[at];
        // The release waits for a zero crossing of the sum.
        if ((sum < 0.0f) != (m_previousSum < 0.0f))
            m_releaseUsed = m_releaseSet;
        m_previousSum = sum;
        m_chunkPeak = std::max({m_chunkPeak, std::fabs(a[at]), std::fabs(b[at])});
        if (++m_chunkCount >= m_chunk) {
            const float level = m_chunkPeak + m_knee;
            const float x = level > 1.0f ? 1.0f / level - 1.0f : 0.0f;
            m_chunkCount = 0;
            m_chunkPeak = 0.0f;
            // Shifts the schedule by one slot and keeps the deeper of the old and new plans, so a
            // small peak cannot lift the gain planned for a larger one. The order matters: slot k
            // + 1 is read before it is overwritten, and slot 7 is replaced last.
            for (int k = 0; k < 6; ++k)
                m_schedule[k] = std::min(m_schedule[k + 1], x * kShape[k]);
            m_schedule[6] = std::min(x * kShape[6], m_schedule[7]);
            m_schedule[7] = x;
            // Measured from where the base really is, so rounding errors do not build up from
            // chunk to chunk.
            m_increment = (m_schedule[0] + 1.0f - m_base) / float(m_chunk);
            lowest = std::min(lowest, m_smoothed);
        }
        m_base += m_increment;
        // The gain follows the base down at once but rises through the release. A fall sets the
        // release to 0, which holds the gain until the sum next changes sign.
        if (m_smoothed <= m_base) {
            m_smoothed += (m_base - m_smoothed) * m_releaseUsed;
        } else {
            m_smoothed = m_base;
            m_releaseUsed = 0.0f;
        }
        emit(left, right, j, m_smoothed);
        stepRead(wrap(first - j - 1));
    }
}

// Weighs each held peak by its distance from the frame going out, which itself has weight 1. At
// 44100 Hz and 8 frames the newest weighs about 0.45, so a peak of 2 first counts as 0.89 and asks
// for nothing; two frames later it counts as 1.09, and on its way out as 2, for a gain of 0.5.
void Maximizer::planShort(float* left, float* right, int frames, int first, float& lowest)
{
    const float* a = m_lineA.data.get();
    const float* b = m_lineB.data.get();
    float* recent = m_recent.data.get();
    const int size = m_recent.length;
    const int span = std::min(m_lookAhead + 1, size);
    // The newest frame's weight: the decay over the look-ahead.
    m_shortNewest = std::pow(m_shortKeep, float(span - 1));
    for (int j = 0; j < frames; ++j) {
        const int at = wrap(first - j);
        recent[m_recentAt] = std::max(std::fabs(a[at]), std::fabs(b[at]));
        // The envelope of the frame about to go out over the frames the
        // look-ahead already holds, newest back to it: the same at any
        // block length.
        float e = 0.0f;
        float weight = m_shortNewest;
        for (int m = 0, k = m_recentAt; m < span; ++m, k = k == 0 ? size - 1 : k - 1) {
            e = std::max(e, recent[k] * weight);
            weight *= m_shortCloser;
        }
        m_recentAt = m_recentAt + 1 == size ? 0 : m_recentAt + 1;
        const float level = e + m_knee;
        const float t = level > 1.0f ? 1.0f / level : 1.0f;
        // The gain drops at once and rises by the release. A changed release setting is loaded at
        // a drop, so a recovery under way keeps its old speed.
        if (t >= m_smoothed) {
            m_smoothed += (t - m_smoothed) * m_releaseUsed;
        } else {
            m_smoothed = t;
            m_releaseUsed = m_releaseSet;
        }
        lowest = std::min(lowest, m_smoothed);
        emit(left, right, j, m_smoothed);
        stepRead(wrap(first - j - 1));
    }
}

void Maximizer::emit(float* left, float* right, int j, float gain)
{
    const float* a = m_lineA.data.get();
    const float* b = m_lineB.data.get();
    const float c = m_ceiling.next();
    const float l = a[m_read0] + (a[m_read1] - a[m_read0]) * m_fade;
    const float r = b[m_read0] + (b[m_read1] - b[m_read0]) * m_fade;
    // The frame's own level caps the planned gain: with the hard knee a sample of 2 gets at most
    // 0.5, whatever the plan says.
    if (m_unplanned > 0) {
        --m_unplanned;
        const float level = std::max(std::fabs(l), std::fabs(r)) + m_knee;
        if (level > 1.0f)
            gain = std::min(gain, 1.0f / level);
    }
    left[j] = l * c * gain;
    right[j] = r * c * gain;
}

// The lines are written backwards, so moving on one frame in time means one index down. A new
// look-ahead is picked up when a fade lands; until then both points keep their distance, and if
// the delay has not changed they coincide and the fade is inaudible.
void Maximizer::stepRead(int nextWrite)
{
    m_read0 = m_read0 == 0 ? m_span - 1 : m_read0 - 1;
    m_read1 = m_read1 == 0 ? m_span - 1 : m_read1 - 1;
    m_fade += kFadeStep;
    if (m_fade >= 1.0f) {
        // The delay lands exactly on the look-ahead from the next frame on.
        m_read0 = m_read1;
        m_fade -= 1.0f;
        m_read1 = wrap(nextWrite + m_lookAhead);
    }
}

} // namespace Nox::T8
