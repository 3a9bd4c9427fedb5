/*
 * Compresses both channels by one shared gain, so the stereo image holds still. The louder channel
 * drives an envelope, a table turns it into log2 units, a three-piece curve gives the gain change,
 * and exp2 of that plus the make-up scales both samples. parameterChanged writes targets that
 * renderBlock glides to, apart from attack and release, which act at once. The meters pass through
 * atomics from renderBlock to getData.
 */
#include "engine/fx-tone/Dyn3Compressor.h"

#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/CompressorRatio.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat threshold("%.1f", "dB", 0.0f, -60.0f);
vxParameterTypeRatioDyn3 ratio("%.1f:1");
vxParameterTypePercent knee("%.0f", "%", 0.0f, 100.0f);
vxParameterTypeExp attackTime(nullptr, "s", 0.00001f, 0.3f);
vxParameterTypeExp releaseTime(nullptr, "s", 0.005f, 4.0f);
vxParameterTypeFloat outputGain("%.1f", "dB", 0.0f, 30.0f);

// -60 dB and 30 dB in log2 units.
constexpr float kThresholdSpan = -9.965784f;
constexpr float kKneeSpan = 4.982892f;
constexpr float kDetectorOffset = 1e-10f;
constexpr float kCoefficientOffset = 1e-14f;
constexpr float kTableScale = 4095.999f;
// The reduction meter's step per gain unit.
constexpr float kReductionScale = -0.15f;
constexpr float kLn10 = 2.3025851f;

// Entry i holds log2(i / 4096), so entry 2048 is -1; 1.442695 is 1 / ln 2. Entry 0 is set by hand
// because the log of zero is not finite.
const std::array<float, Dyn3Compressor::kTableSize>& logTable()
{
    static const auto table = [] {
        std::array<float, Dyn3Compressor::kTableSize> t{};
        t[0] = -10.0f;
        for (int i = 1; i < Dyn3Compressor::kTableSize; ++i)
            t[size_t(i)] = float(std::log(double(i) / 4096.0) * 1.442695);
        return t;
    }();
    return table;
}

// Covers 90 % of a rise (falls to 10 %) in `seconds`.
float envelopeCoefficient(float seconds, float rate)
{
    // For 0.01 s at 48000 Hz this is 2.3026 / 482.3, about 0.0048, and after 480 samples about a
    // tenth of the distance is left. A time of zero gives 1, an immediate jump.
    return kLn10 / (kLn10 + seconds * rate);
}

} // namespace

const vxParameterInfo Dyn3Compressor::kTable[kParameterCount] = {
    {kThreshold, "Threshold", 0, 0.8f, "Threshold", &threshold, nullptr, 0, nullptr},
    {kRatio, "Ratio", 0, 0.75f, "Ratio", &ratio, nullptr, 0, nullptr},
    {kKnee, "Knee", 0, 0.5f, "Knee", &knee, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.5f, "Attack", &attackTime, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.5f, "Release", &releaseTime, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &outputGain, nullptr, 0, nullptr},
};

Dyn3Compressor::Dyn3Compressor(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    // Builds the shared table here, so that its logarithms are not computed during the first
    // render.
    logTable();
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Dyn3Compressor::prepare(streamInfo);
}

bool Dyn3Compressor::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    m_countdown = 1;
    m_glide = 265.0f * inverseRate;
    m_envelope = 0.1f;
    deriveAll();
    // After deriveAll, so the first block starts on the set values with no glide.
    m_smoothed = m_target;
    for (PeakMeter& p : m_peaks)
        p.reset();
    m_reduction.store(1.0f, std::memory_order_relaxed);
    m_lastReduction.store(1.0f, std::memory_order_relaxed);
    return true;
}

const void* Dyn3Compressor::getData(int id, int* length)
{
    if (id == kDataOutputLeft || id == kDataOutputRight) {
        m_reply = PeakMeter::scaled(m_peaks[id == kDataOutputLeft ? 0 : 1].halve());
    } else if (id == kDataReduction) {
        // Remembered, then moved a tenth of the way back to 1.
        float lowest = m_reduction.load(std::memory_order_relaxed);
        // A failed exchange reloads lowest and works the new value out again, so a deeper
        // reduction stored by the audio in between is not overwritten unseen. From 0.7 the meter
        // moves to 0.73.
        while (!m_reduction.compare_exchange_weak(lowest, lowest * 0.9f + 0.1f, std::memory_order_relaxed)) {
        }
        m_lastReduction.store(lowest, std::memory_order_relaxed);
        m_reply = 1.0f - lowest;
    } else if (id == kDataReductionAgain) {
        m_reply = 1.0f - m_lastReduction.load(std::memory_order_relaxed);
    } else if (id == kDataMeter) {
        // The minimum restarts at 1, so the audio can lower it again.
        const float lowest = m_reduction.exchange(1.0f, std::memory_order_relaxed);
        m_lastReduction.store(lowest, std::memory_order_relaxed);
        m_reply = kReductionScale * lowest;
    } else {
        return ToneEffect::getData(id, length);
    }
    *length = int(sizeof m_reply);
    // Points at a member, so the next call that sets a reply overwrites it.
    return &m_reply;
}

float Dyn3Compressor::logLevel(float envelope)
{
    const auto& table = logTable();
    // An envelope of 1 lands just below entry 4096, and 0.5 next to entry 2048, which reads about
    // -1.
    float position = envelope * kTableScale;
    // NaN too: the table's foot.
    if (!(position >= 0.0f))
        position = 0.0f;
    // Above the top the last step goes on.
    const int i = position < float(kTableSize - 2) ? int(position) : kTableSize - 2;
    return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * (position - float(i));
}

// In log2 units, where 1 is about 6 dB. The small constant keeps the logarithm finite at v = 0;
// the middle of the knob gives about 2.7, or 16 dB.
void Dyn3Compressor::setMakeUp()
{
    const float v = loadValue(kOutput);
    // About 0 dB at 0 and 21 dB at 1.
    m_target.makeUp = std::log10(v * v + 0.00233f) * 1.3287712f + 3.5f;
}

// Builds three quadratics, one each for below, inside and above the knee, that meet in value and
// slope. The upper two are written in y, the distance from the knee's upper end, and the knee
// piece is -q (y + width)^2. With ratio 4, threshold -2 and knee 2, q is 0.1875: at the upper end
// the knee gives -0.1875 * 4 = -0.75, and the line above starts at -0.75 * 1, the same value.
void Dyn3Compressor::setSegments()
{
    const float lower = m_threshold - 0.5f * m_knee;
    const float upper = m_threshold + 0.5f * m_knee;
    const float width = upper - lower;
    const float slope = 1.0f / m_ratio - 1.0f;
    // Without a knee q would divide by zero; the width is then 0 as well, so the settled curve
    // goes straight from the lower piece to the upper.
    const float q = m_knee != 0.0f ? (1.0f - 1.0f / m_ratio) / (2.0f * m_knee) : 0.0f;
    const float c[9] = {0.0f, 0.0f, 0.0f, -q, -2.0f * q * width, -q * width * width, 0.0f, slope,
                        slope * (upper - m_threshold)};
    for (int i = 0; i < 9; ++i)
        m_target.coefficients[i] = c[i] + kCoefficientOffset;
    m_target.lower = lower;
    m_target.width = width;
}

void Dyn3Compressor::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kThreshold:
        // In log2 units like the table: 0.8 gives -7.97, which is -48 dB.
        m_threshold = kThresholdSpan * v;
        setMakeUp();
        setSegments();
        break;
    case kRatio:
        m_ratio = compressorRatio(v);
        setMakeUp();
        setSegments();
        break;
    case kKnee:
        m_knee = kKneeSpan * v;
        setSegments();
        break;
    case kAttack:
        m_attack = envelopeCoefficient(attackTime.toPlain(v), rate);
        break;
    case kRelease:
        m_release = envelopeCoefficient(releaseTime.toPlain(v), rate);
        break;
    case kOutput:
        setMakeUp();
        break;
    default:
        break;
    }
}

// x is the level above the knee's lower end. Below it the first three coefficients apply,
// practically zero; from there on y counts from the upper end, and its sign picks the knee or the
// line. The result is a log2 gain, zero or negative for ratios above 1.
float Dyn3Compressor::gainChange(float x) const
{
    const float* c = m_smoothed.coefficients;
    float y = x;
    if (x >= 0.0f) {
        y = x - m_smoothed.width;
        c += y < 0.0f ? 3 : 6;
    }
    return (c[0] * y + c[1]) * y + c[2];
}

void Dyn3Compressor::tailEnded(int)
{
    for (PeakMeter& p : m_peaks)
        p.reset();
    // From zero, the next sound starts with a full attack, not with what was left of the last one.
    m_envelope = 0.0f;
    m_smoothed.makeUp = m_target.makeUp;
    m_smoothed.lower = m_target.lower;
    m_smoothed.width = m_target.width;
}

void Dyn3Compressor::renderBlock(float** buffers, int frames, int offset)
{
    float* left = buffers[0];
    float* right = buffers[1];
    float lowest = 1.0f;
    float peak[2] = {};
    for (int i = offset; i < offset + frames; ++i) {
        // The countdown lives on between blocks, so the glide's pace does not depend on the block
        // size.
        if (--m_countdown <= 0) {
            m_countdown = kGlideInterval;
            // A step too small to move the value lands it: a float glide
            // would stop short of its target by a few dozen ulps.
            auto glide = [this](float& s, float t) {
                const float next = s - (s - t) * m_glide;
                s = next == s ? t : next;
            };
            for (int k = 0; k < 9; ++k)
                glide(m_smoothed.coefficients[k], m_target.coefficients[k]);
            glide(m_smoothed.makeUp, m_target.makeUp);
            glide(m_smoothed.lower, m_target.lower);
            glide(m_smoothed.width, m_target.width);
        }
        const float xL = left[i];
        const float xR = right[i];
        // The release falls toward zero, not toward the input.
        const float p = std::max(std::fabs(xL), std::fabs(xR)) + kDetectorOffset - m_envelope;
        // The release can take the envelope below the input; the next sample then attacks again,
        // so a steady level is held by small steps around it.
        if (p >= 0.0f)
            m_envelope += p * m_attack;
        else
            m_envelope -= m_envelope * m_release;
        const float o = gainChange(logLevel(m_envelope) - m_smoothed.lower);
        // The meter reads the gain change without the make-up: 12 dB of reduction is o = -2 and
        // gives 1 - 0.3 = 0.7, while 1 means none.
        lowest = std::min(lowest, 1.0f - o * kReductionScale);
        const float gain = std::exp2(o + m_smoothed.makeUp);
        left[i] = gain * xL;
        right[i] = gain * xR;
        peak[0] = std::max(peak[0], std::fabs(left[i]));
        peak[1] = std::max(peak[1], std::fabs(right[i]));
    }
    // A non-finite input leaves no lasting trace.
    if (!std::isfinite(m_envelope))
        m_envelope = 0.0f;
    // The loop gathers its extremes in locals, so the shared meters are touched once a block, not
    // once a sample.
    lowerMeter(m_reduction, lowest);
    m_peaks[0].raise(peak[0]);
    m_peaks[1].raise(peak[1]);
}

} // namespace Nox::T8
