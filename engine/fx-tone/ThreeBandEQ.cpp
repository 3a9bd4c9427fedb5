/*
 * Filters a stereo pair in place through a mid bell, two shelves and an output gain, and draws a
 * rough response curve for displays. A parameter change only rewrites coefficient targets and
 * raises `m_dirty`; the next rendered block starts the ramps, and the flag stays up until no
 * coefficient has a step left. Once the ramps are over, a cheaper loop runs, without the mid
 * section if its gain is close to nothing. The curve is computed from the stored parameter values
 * alone, so it shows a change before the audio has finished gliding to it.
 */
#include "engine/fx-tone/ThreeBandEQ.h"

#include "engine/core/EffectFormulas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

vxParameterTypeCutBoost bandGain("%+.1f", "dB", -15.0f, 15.0f);
vxParameterTypeExp lowFreq(nullptr, "Hz", 20.0f, 1000.0f);
vxParameterTypeExp midFreq(nullptr, "Hz", 40.0f, 16000.0f);
vxParameterTypeQ midQ;
vxParameterTypeExp highFreq(nullptr, "Hz", 2000.0f, 20000.0f);
vxParameterTypeCutBoost outputGain("%+.1f", "dB", -20.0f, 20.0f);

// e^(2b) spans ±15 dB: ln(10^(15/20)) halved.
constexpr float kShelfSpan = 1.725f;
// Here the exponent is not doubled as it is for the shelves, hence twice the span: v = 1 gives
// e^1.725 = 5.61, about +15 dB, and midGain returns 2.31.
constexpr float kMidSpan = 3.45f;
// Below this mid gain the mid section idles and its states are cleared.
constexpr float kMidIdle = 0.01f;
constexpr float kStateFloor = 1e-8f;

// Half of the linear gain minus one. The filters are fed the sum of two successive samples, which
// is 2y for a steady signal, so the half cancels there and y plus the filtered part comes to y
// e^(2b).
float shelfGain(float b)
{
    return (std::exp(2.0f * b) - 1.0f) * 0.5f;
}

float midGain(float v)
{
    return (std::exp((v - 0.5f) * kMidSpan) - 1.0f) * 0.5f;
}

} // namespace

void vxParameterTypeQ::getValueText(char* out, float x) const
{
    vxNumberText::printNumber(out, m_format, toPlain(x));
}

// Inverse of toPlain: "2" gives (2 - 0.5) / 1.9 = 0.789. Unreadable or non-finite text keeps the
// present value x. The lower limit also catches zero and negative numbers before the division.
float vxParameterTypeQ::parseText(const char* text, float x) const
{
    float a = 0.0f;
    if (!vxNumberText::readFloat(text, a) || !std::isfinite(a))
        return x;
    if (a < 0.5f)
        return 0.0f;
    if (a > 10.0f)
        return 1.0f;
    return (2.0f - 1.0f / a) / 1.9f;
}

float vxParameterTypeQ::toPlain(float x) const
{
    return 1.0f / (2.0f - 1.9f * x);
}

// The defaults are flat: at 0.5 the three band gains come to 0 and the output gain to e^0 = 1.
const vxParameterInfo ThreeBandEQ::kTable[kParameterCount] = {
    {kLowGain, "LowGain", 0, 0.5f, "Low Gain", &bandGain, nullptr, 0, nullptr},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &lowFreq, nullptr, 0, nullptr},
    {kMidGain, "MidGain", 0, 0.5f, "Mid Gain", &bandGain, nullptr, 0, nullptr},
    {kMidFreq, "MidFreq", 0, 0.5f, "Mid Freq", &midFreq, nullptr, 0, nullptr},
    {kMidQ, "MidQ", 0, 0.5f, "Mid Q", &midQ, nullptr, 0, nullptr},
    {kHighGain, "HighGain", 0, 0.5f, "High Gain", &bandGain, nullptr, 0, nullptr},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &highFreq, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &outputGain, nullptr, 0, nullptr},
};

ThreeBandEQ::ThreeBandEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    // The table goes in first, because prepare derives the coefficients from the stored parameter
    // values.
    setParameterTable(kTable, kParameterCount, kParameterCount);
    ThreeBandEQ::prepare(streamInfo);
}

bool ThreeBandEQ::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    deriveAll();
    for (Glide& g : m_coefficients)
        g.snap();
    for (Channel& c : m_channels)
        c = Channel{};
    // deriveAll raised the flag through parameterChanged, but the coefficients have just been
    // snapped, so no ramp is due.
    m_dirty = false;
    return true;
}

void ThreeBandEQ::parameterChanged(int index)
{
    const float fs = rate;
    switch (index) {
    case kLowGain:
    case kLowFreq: {
        const float b = (loadValue(kLowGain) - 0.5f) * kShelfSpan;
        // e^b is the square root of the shelf's gain. Dividing by it moves the corner down for a
        // boost and up for a cut, so that the two roughly mirror each other. 1000 Hz at 48 kHz
        // gives 0.271 when flat, 0.114 at full boost and 0.642 at full cut.
        m_coefficients[kKLow].target = lowFreq.toPlain(loadValue(kLowFreq)) / fs * 13.0f / std::exp(b);
        m_coefficients[kGLow].target = shelfGain(b);
        break;
    }
    case kMidGain:
    case kMidFreq:
    case kMidQ: {
        const float g = midGain(loadValue(kMidGain));
        const float q = loadValue(kMidQ);
        // A cut takes twice the damping of a boost at the same Q.
        const float d = g >= 0.0f ? 1.75f - 1.7f * q : 3.5f - 3.4f * q;
        const float e = 1.0f - std::cos(kTwoPi * midFreq.toPlain(loadValue(kMidFreq)) / fs);
        m_coefficients[kGMid].target = g;
        m_coefficients[kDMid].target = d;
        m_coefficients[kKMid].target = stateVariableCoefficient(e, e * d * 0.5f);
        break;
    }
    case kHighGain:
    case kHighFreq: {
        const float b = (loadValue(kHighGain) - 0.5f) * kShelfSpan;
        const float a = std::exp(b);
        float c = highFreq.toPlain(loadValue(kHighFreq)) / fs;
        c = 3.14f * c - 2.0f * c * c;
        // At 1 the one-pole simply copies its input, and the limit keeps it from overshooting: 20
        // kHz at 48 kHz with full boost would otherwise give about 1.39.
        m_coefficients[kKHigh].target = std::min(1.0f, (0.7f * c * (1.0f - a) + a) * c);
        m_coefficients[kGHigh].target = shelfGain(b);
        break;
    }
    case kOutput:
        // 4.6052 is ln 100, so the gain runs from 0.1 at 0 through 1 at 0.5 to 10 at 1.
        m_coefficients[kOutGain].target = std::exp(4.6052f * loadValue(kOutput) - 2.3026f);
        break;
    default:
        return;
    }
    m_dirty = true;
}

template <bool kRamp, bool kMid>
void ThreeBandEQ::run(float* left, float* right, int frames)
{
    Glide* k = m_coefficients;
    for (int i = 0; i < frames; ++i) {
        float d = k[kDMid].current;
        if (kRamp) {
            // While the coefficients move, the damping is held where the
            // two integrators stay stable.
            float r = 1.98f - k[kKMid].current;
            // For a small mid coefficient this bound is near 8.9, above the largest damping of
            // 3.5, and changes nothing; at a coefficient of 1 it would be about 1.40.
            r = r + r * r * r * (0.3f + 0.15f * r * r);
            d = std::min(r, d);
        }
        for (int c = 0; c < 2; ++c) {
            Channel& s = m_channels[c];
            float* io = c == 0 ? left : right;
            const float x = io[i];
            float y = x;
            if (kMid) {
                const float km = k[kKMid].current;
                // The 1e-8 keeps the states out of the denormal range when the input is silent. It
                // settles in m2 while m1 returns to 0, so no offset reaches the output. m2 must be
                // updated after m1, as it integrates the new value.
                s.m1 = (((x + s.xPrev) * k[kGMid].current + 1e-8f - s.m1) * d - s.m2) * km + s.m1;
                s.m2 = s.m2 + km * s.m1;
                s.xPrev = x;
                y = x + s.m1;
            }
            const float sum = y + s.yPrev;
            s.yPrev = y;
            s.low = s.low + (sum * k[kGLow].current - s.low) * k[kKLow].current;
            s.high = s.high + (sum - s.high) * k[kKHigh].current;
            // For a steady signal `high` settles at 2y and its term vanishes, leaving the low
            // shelf. At half the sample rate the sums are 0, both states fade, and 2y times the
            // high gain remains on top of y.
            io[i] = ((2.0f * y - s.high) * k[kGHigh].current + s.low + y) * k[kOutGain].current;
        }
        // Stepped after both channels, so left and right use the same coefficients for a given
        // sample.
        if (kRamp)
            for (Glide& g : m_coefficients)
                g.next();
    }
}

void ThreeBandEQ::renderBlock(float** buffers, int frames, int offset)
{
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (m_dirty) {
        m_dirty = false;
        for (Glide& g : m_coefficients) {
            g.beginBlock(controlStep);
            // Raised again while a coefficient still moves. workPending reports this flag, so a
            // ramp goes on to its end even after the tail has run out.
            m_dirty = m_dirty || g.step != 0.0f;
        }
        run<true, true>(left, right, frames);
    } else if (std::fabs(target(kGMid)) > kMidIdle) {
        run<false, true>(left, right, frames);
    } else {
        // Reached only when the ramps are done, so the bell has already faded; a gain of 0.01 is
        // about 0.17 dB. Clearing its states lets it start from rest later instead of with an old
        // ringing.
        run<false, false>(left, right, frames);
        for (Channel& s : m_channels)
            s.m1 = s.m2 = s.xPrev = 0.0f;
    }
    for (Channel& s : m_channels) {
        if (std::fabs(s.low) < kStateFloor)
            s.low = 0.0f;
        if (std::fabs(s.high) < kStateFloor)
            s.high = 0.0f;
    }
}

// Draws shapes that resemble the bands rather than evaluating the filters. `out` needs room for
// two points even if `count` is lower, since the clamp also keeps lastF from being 0.
void ThreeBandEQ::sketch(const float* v, int count, float* out)
{
    const int n = std::clamp(count, 2, kMaxCurvePoints);
    const int last = n - 1;
    const float lastF = float(last);
    if (std::fabs(midGain(v[kMidGain])) <= kMidIdle) {
        std::fill(out, out + n, 0.0f);
    } else {
        const float peak = 30.0f * v[kMidGain] - 15.0f;
        const float centre = (0.1f + 0.867f * v[kMidFreq]) * lastF;
        // The bell's width is set in points, not as a share of the curve: at v = 0.5 it falls to
        // half its peak e^3, or 20, points from the centre, whatever the count.
        const float c = std::exp(6.0f * v[kMidQ] - 9.0f);
        for (int i = 0; i < n; ++i) {
            const float t = float(i) - centre;
            out[i] = peak / (1.0f + c * t * t);
        }
    }
    const int iL = int((0.1f + 0.5663f * v[kLowFreq]) * lastF);
    // Half the shelf's height in dB: full boost gives 7.5 at the corner, rising to 15 on the outer
    // side and falling to 0 on the inner.
    const float fL = (v[kLowGain] - 0.5f) * 15.0f;
    const int iH = int((0.5667f + 0.3333f * v[kHighFreq]) * lastF);
    const float fH = (v[kHighGain] - 0.5f) * 15.0f;
    auto add = [&](int i, float value) {
        // The slopes can run past the ends: with 512 points and Low Freq at 0 the corner is point
        // 51, yet the slope reaches 170 points to each side.
        if (i >= 0 && i <= last)
            out[i] += value;
    };
    add(iL, fL);
    add(iH, fH);
    const float stepSize = 3.0f / lastF;
    int steps = 0;
    for (float g = 1.0f - stepSize; g > 0.0f; g -= stepSize) {
        const int k = ++steps;
        const float g2 = g * g;
        add(iL + k, g2 * fL);
        add(iL - k, (2.0f - g2) * fL);
        add(iH - k, g2 * fH);
        add(iH + k, (2.0f - g2) * fH);
    }
    // Beyond the slopes the shelves are level at their full height.
    for (int i = 0; i < std::min(iL - steps, n); ++i)
        out[i] += 2.0f * fL;
    for (int i = std::max(iH + steps + 1, 0); i <= last; ++i)
        out[i] += 2.0f * fH;
}

void ThreeBandEQ::bandMarks(int count, std::int32_t* out)
{
    const float last = float(count - 1);
    // Three overlapping pairs of left and right ends, rounded to the nearest point: 0 and 289, 51
    // and 494, 341 and 511 for 512 points.
    out[0] = 0;
    out[1] = std::int32_t(0.5663f * last + 0.5f);
    out[2] = std::int32_t(0.1f * last + 0.5f);
    out[3] = std::int32_t(0.9677f * last + 0.5f);
    out[4] = std::int32_t(0.6667f * last + 0.5f);
    out[5] = std::int32_t(count - 1);
}

bool ThreeBandEQ::setData(int id, const void* data, int length)
{
    if (id != kDataCurvePoints || !data || length != int(sizeof(std::int32_t)))
        return false;
    std::int32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    // The sketch needs two points at least, and its buffer holds 512.
    if (count < 2 || count > kMaxCurvePoints)
        return false;
    m_curvePoints.store(count, std::memory_order_relaxed);
    return true;
}

const void* ThreeBandEQ::getData(int id, int* length)
{
    // Loaded once, so that the size and the contents of a reply agree even if the count changes
    // meanwhile. Replies point into members, and the next request for the same id overwrites them.
    const int count = m_curvePoints.load(std::memory_order_relaxed);
    int size = 0;
    const void* reply = nullptr;
    switch (id) {
    case kDataCurvePoints:
        m_countReply = count;
        size = int(sizeof m_countReply);
        reply = &m_countReply;
        break;
    case kDataCurve: {
        float values[kParameterCount];
        for (int i = 0; i < kParameterCount; ++i)
            values[i] = loadValue(i);
        sketch(values, count, m_curve);
        size = (count - 1) * int(sizeof(float));
        reply = m_curve;
        break;
    }
    case kDataBandMarks:
        bandMarks(count, m_marks);
        size = int(sizeof m_marks);
        reply = m_marks;
        break;
    default:
        break;
    }
    if (length)
        *length = size;
    return reply;
}

} // namespace Nox::T8
