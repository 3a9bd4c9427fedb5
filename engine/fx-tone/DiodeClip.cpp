/*
 * Turns a stereo signal into a square wave that follows its loudness and adds it to the dry sound.
 * The input is copied to scratch and high-passed there; for each sample the sign of a detector
 * then picks plus or minus the channel's envelope, and the result is filtered again and mixed in.
 * parameterChanged leaves coefficients, targets and switches behind for renderPiece to read.
 * prepare has to come first, since both the coefficients and the scratch size depend on the
 * stream.
 */
#include "engine/fx-tone/DiodeClip.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat inputHighPass("%.0f", "Hz", 200.0f, 800.0f);
vxParameterTypeFloat outputHighPass("%.0f", "Hz", 1000.0f, 4000.0f);
vxParameterTypeFloat outputLowPass("%.0f", "Hz", 2000.0f, 12000.0f);

constexpr float kFloor = 1e-8f;
// Scratch frames when no stream has given a maximum block yet.
constexpr int kUnsizedBlock = 4096;

// Band types of EqBand.
constexpr int kFirstOrderLowPass = 0;
constexpr int kFirstOrderHighPass = 1;
constexpr int kSecondOrderHighPass = 3;
constexpr float kInputBandwidth = 1.111f;
constexpr float kOutputBandwidth = 1.414f;

// The quantiser: int(scale x + offset) - offset, times the step.
constexpr float kQuantScale = 8385381.0f;
constexpr float kQuantOffset = 100.12575f;
constexpr float kQuantStep = 1.1925516e-7f;
// Beyond this the product leaves the integer range.
constexpr float kQuantLimit = 256.0f;

} // namespace

const vxParameterInfo DiodeClip::kTable[kParameterCount] = {
    {kInHP, "InHP", 0, 0.5f, "Input HP", &inputHighPass, nullptr, 0, nullptr},
    {kEnvRate, "EnvRate", 0, 0.5f, "Env Speed", &vxTypes::percent, nullptr, 0, nullptr},
    {kOutHP, "OutHP", 0, 0.33333f, "Output HP", &outputHighPass, nullptr, 0, nullptr},
    {kOutLP, "OutLP", 0, 0.4f, "Output LP", &outputLowPass, nullptr, 0, nullptr},
    {kWide, "Wide", 0, 0.0f, "Wide", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {kSolo, "Solo", 0, 0.0f, "Solo", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {kOversampling, "Oversampling", 0, 1.0f, "Oversampling", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, nullptr, 0, nullptr},
};

DiodeClip::DiodeClip(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    // The table goes in before prepare, which derives the working values from the parameters.
    setParameterTable(kTable, kParameterCount, kParameterCount);
    DiodeClip::prepare(streamInfo);
}

float DiodeClip::quantise(float x)
{
    // fmax/fmin also turn NaN into a bound.
    const float limited = std::fmin(std::fmax(x, -kQuantLimit), kQuantLimit);
    // At the limit the product is 256 * 8385381 = 2146657536, just under the largest int,
    // 2147483647. Truncating after the offset turns an input of 0 into 100 - 100.12575 = -0.12575
    // steps, about -1.5e-8, not exact zero.
    return (float(int(kQuantScale * limited + kQuantOffset)) - kQuantOffset) * kQuantStep;
}

bool DiodeClip::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    const int block = maxBlock() > 0 ? maxBlock() : kUnsizedBlock;
    for (DelayBuffer& b : m_scratch)
        b.allocate(block + 1, 0);
    for (EqBand* band : {&m_inA, &m_inB, &m_outHP, &m_outLP}) {
        band->init(rate);
        // Ramping stays off until deriveAll has set the bands, so only later parameter changes
        // ramp.
        band->setRamping(false);
    }
    m_antiAlias.reset();
    m_antiAlias.setMode(TransientState::kModeClipper);
    m_antiAlias.design(kOversamplingCorner);
    m_refreshCountdown = 1;
    // Half a sample keeps the refresh test clear of zero: with a period of 1 the phase goes 0.5,
    // -0.5 and back to 0.5, so each sample refreshes.
    m_phase = 0.5f;
    m_refreshInterval = int(0.00073f * rate);
    m_dcRate = 100.0f * inverseRate;
    // This is ln(rate / 500) - ln(100). At 96000 Hz the period comes to 1.92 samples; at 48000 it
    // would be 0.96, which the clamp lifts to 1, as a value can't be held for less than a sample.
    m_logPeriod = -std::log(500.0f * inverseRate) - 4.60517f;
    m_maxPeriod = rate / 440.0f;
    m_period = std::min(std::max(std::exp(m_logPeriod), 1.0f), m_maxPeriod);
    for (int c = 0; c < 2; ++c) {
        m_previousDetector[c] = 0.0f;
        m_held[c] = 0.0f;
        m_envelope[c] = kFloor;
        m_dc[c] = 0.0f;
    }
    deriveAll();
    for (EqBand* band : {&m_inA, &m_inB, &m_outHP, &m_outLP})
        band->setRamping(true);
    // Needs the target that deriveAll has just set; otherwise the first block would fade the level
    // in.
    m_level.snap();
    return true;
}

float DiodeClip::frequencyOf(const vxParameterType& type, float v) const
{
    // The bands take the corner as a fraction of half the sample rate: 1000 Hz at 48000 gives
    // 0.0417.
    return type.toPlain(v) * 2.0f * inverseRate;
}

void DiodeClip::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kInHP: {
        const float f = frequencyOf(inputHighPass, v);
        // A and B run in series at one corner, first order and second order, so together they fall
        // off as a third-order high-pass.
        m_inA.set(f, kInputBandwidth, 0.0f, kFirstOrderHighPass, true);
        m_inB.set(f, kInputBandwidth, 0.0f, kSecondOrderHighPass, true);
        break;
    }
    case kEnvRate:
        // The follower closes exp(12 - 12 v) time constants a second, so higher values are slower:
        // about 2.5 ms at 0.5 and a full second at 1. The outer exponential keeps the coefficient
        // below 1 even at the fast end.
        m_envelopeRate = 1.0f - std::exp(-std::exp(12.0f - 12.0f * v) * inverseRate);
        break;
    case kOutHP:
        m_outHP.set(frequencyOf(outputHighPass, v), kOutputBandwidth, 0.0f, kSecondOrderHighPass, true);
        break;
    case kOutLP:
        m_outLP.set(frequencyOf(outputLowPass, v), kOutputBandwidth, 0.0f, kFirstOrderLowPass, true);
        break;
    case kWide:
        m_wide = vxTypes::onOffAboveHalf.isOn(v);
        break;
    case kSolo:
        m_dry = vxTypes::onOffAboveHalf.isOn(v) ? 0.0f : 1.0f;
        break;
    case kOversampling:
        m_oversampling = vxTypes::onOffAboveHalf.isOn(v);
        break;
    case kLevel:
        m_level.target = 10.0f * v * v;
        break;
    default:
        break;
    }
}

void DiodeClip::tailEnded(int)
{
    m_envelope[0] = m_envelope[1] = kFloor;
}

void DiodeClip::renderBlock(float** buffers, int frames, int offset)
{
    // The scratch holds one maximum block (more when prepared without one).
    const int piece = std::max(1, m_scratch[0].size() - 1);
    for (int done = 0; done < frames;) {
        const int n = std::min(piece, frames - done);
        renderPiece(buffers, n, offset + done);
        done += n;
    }
}

void DiodeClip::renderPiece(float** buffers, int frames, int offset)
{
    float* wet[2] = {m_scratch[0].data.get(), m_scratch[1].data.get()};
    // The filters work in place, so they get a copy: the dry signal must survive in buffers until
    // the last loop mixes it.
    for (int c = 0; c < 2; ++c)
        std::memcpy(wet[c], buffers[c] + offset, sizeof(float) * size_t(frames));
    m_inA.process(wet[0], wet[1], frames);
    m_inB.process(wet[0], wet[1], frames);

    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c)
            m_envelope[c] += (std::fabs(wet[c][i]) + kFloor - m_envelope[c]) * m_envelopeRate;
        if (--m_refreshCountdown <= 0) {
            m_refreshCountdown = m_refreshInterval;
            m_period = std::min(std::max(std::exp(m_logPeriod), 1.0f), m_maxPeriod);
        }
        m_phase -= 1.0f;
        const bool refresh = m_phase < 0.0f;
        // Adding the period, not restarting the phase, carries the fraction over, so a period of
        // 1.92 is met on average.
        if (refresh)
            m_phase += m_period;
        for (int c = 0; c < 2; ++c) {
            const float x = wet[c][i];
            if (refresh)
                m_held[c] = quantise(x);
            m_dc[c] += (m_held[c] - m_dc[c]) * m_dcRate;
            // The detector weighs the tracker to the last bit: its floor is
            // kept every sample, so where it falls never hangs on the block.
            if (std::fabs(m_dc[c]) < kFloor)
                m_dc[c] = 0.0f;
            // On a refresh sample x nearly cancels against its own quantised value, and the sign
            // comes from the rounding remainder less the tracked mean. Between refreshes it also
            // shows how far x has moved from the held value.
            const float detector = m_held[c] - m_dc[c] - x;
            const float e = m_envelope[c];
            float square;
            if (m_oversampling) {
                // Two steps per sample: the midpoint, then the sample.
                TransientState::ChannelState& state = m_antiAlias.channels[c];
                // The midpoint's polarity comes from the mean of two neighbouring detectors, so a
                // sign change is placed to half a sample.
                m_antiAlias.step(state, (detector + m_previousDetector[c]) * 0.5f >= 0.0f ? e : -e);
                m_antiAlias.step(state, detector >= 0.0f ? e : -e);
                // Read only after the second step, which brings the doubled rate back to one value
                // per sample.
                square = 0.5f * *state.tapA;
            } else {
                square = detector >= 0.0f ? e : -e;
            }
            // Stored with oversampling off as well, so the first midpoint after switching it on
            // has a true neighbour.
            m_previousDetector[c] = detector;
            wet[c][i] = square;
        }
    }

    m_outHP.process(wet[0], wet[1], frames);
    m_outLP.process(wet[0], wet[1], frames);

    m_level.beginBlock(controlStep);
    // Wide flips only the right wet signal; the dry pair keeps its polarity.
    const float rightSign = m_wide ? -1.0f : 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float level = m_level.next();
        float* left = buffers[0] + offset + i;
        float* right = buffers[1] + offset + i;
        *left = m_dry * *left + level * wet[0][i];
        *right = m_dry * *right + level * (rightSign * wet[1][i]);
    }
}

} // namespace Nox::T8
