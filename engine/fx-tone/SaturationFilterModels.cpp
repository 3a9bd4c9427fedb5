// The two per-channel models of "SaturationFilter" and what they share.
// All arithmetic is single precision; the library is built without
// fast-math options, which the Bit Crush quantiser relies on.
#include "engine/fx-tone/SaturationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kDcfBase = 0.0625f;
constexpr float kVcfBase = 0.25f;
constexpr float kDcfScale = 4.15f;
constexpr float kVcfScale = 5.4f;
constexpr float kFeedbackCorner = 10.0f;
constexpr float kPostCorner = 40.0f;
// This lies far above the smallest normal float (about 1.2e-38), so floorState() zeroes a decaying
// state long before arithmetic on it turns denormal. The 1e-15 dcOffset set in deriveSaturation()
// stays above it.
constexpr float kStateFloor = 1e-18f;
constexpr float kOffsetFollow = 0.0001f;
constexpr float kCutoffFollow = 0.05f;
constexpr std::uint32_t kAllBits = 0xffffffffu;

// Corners of the shaper high-pass and the low-pass of each saturation type,
// the offset it settles to (NaN: left as it is), and its bit mask.
struct Band
{
    float shaper;
    float lowPass;
    float offset;
    bool masked;
};
// An unmasked row gets bit mask 0 in applyModes(): quantised() then drops the signal and returns
// offsetA alone, so the shaper sees a steady level. The NaN row leaves both offset targets
// untouched.
constexpr Band kBands[SaturationFilter::kSaturationCount] = {
    {300.0f, 700.0f, -0.2f, false},
    {80.0f, 16000.0f, NAN, true},
    {40.0f, 16000.0f, 0.0f, true},
    {80.0f, 16000.0f, 0.0f, true},
    {120.0f, 8000.0f, -0.05f, true},
    {300.0f, 700.0f, -0.2f, true},
};

// Gives the pole (1 - tan w) / (1 + tan w) of a bilinear first-order section, with w = pi * hz /
// rate. Written with cos and sin it needs no tangent, which would blow up near a quarter turn. A
// corner at a quarter of the sample rate gives a = 0.5, w = pi/4 and a pole of 0.
float warpedPole(float hz, float inverseRate, bool limited)
{
    // Here a is the corner as a share of half the sample rate. The lower bound keeps the pole just
    // below 1, at about 0.9994.
    float a = std::max(2.0f * hz * inverseRate, 0.0002f);
    // Above a = 1 the pole's magnitude would pass 1 and the section would grow without bound. A
    // 16000 Hz corner at a rate of 22050 Hz gives a = 1.45 and needs this limit; the callers that
    // pass false use corners of 10 and 40 Hz.
    if (limited)
        a = std::min(a, 0.999f);
    const float w = kHalfPi * a;
    const float c = std::cos(w), s = std::sin(w);
    return (c - s) / (c + s);
}

inline void floorState(float& v)
{
    if (std::fabs(v) < kStateFloor)
        v = 0.0f;
}

// Limits z to +/-limit without a branch. With limit 4, z = 6 gives 0.5 * (10 - 2) = 4, and z = 1
// gives 0.5 * (5 - 3) = 1.
inline float clip(float z, float limit)
{
    return 0.5f * (std::fabs(z + limit) - std::fabs(z - limit));
}

} // namespace

// Weights for the filter input and the outputs of the four equal low-pass stages, in that order.
// With H as the response of one stage, HP4 is (1 - H)^4 multiplied out. Its weights add up to 0,
// so a steady level cancels, because a stage passes a steady level at gain 1. The row order is the
// numbering of filterMode.
const float SaturationFilter::kStageWeights[kFilterModeCount][5] = {
    {0, 0, 0, 0, 1},      // LP4
    {0, 0, 0, 1, 0},      // LP3
    {0, 0, 1, 0, 0},      // LP2
    {0, 1, 0, 0, 0},      // LP1
    {0, 1, -1, 0, 0},     // BP2
    {0, 0, 2, -4, 2},     // BP4
    {0, 1, -2, 1, 0},     // HP2_LP1
    {0, 1, -3, 3, -1},    // HP3_LP1
    {1, -4, 6, -4, 1},    // HP4
    {1, -3, 3, -1, 0},    // HP3
    {1, -2, 1, 0, 0},     // HP2
    {1, -1, 0, 0, 0},     // HP1
    {1, -2, 2, 0, 0},     // BR2
    {1, -3, 5, -4, 2},    // BR4
    {0, 1, -2, 2, 0},     // BR2_LP1
    {0, 0, 1, -2, 2},     // BR2_LP2
    {1, -3, 4, -2, 0},    // HP1_BR2
    {0, 2, -6, 8, -4},    // BP2_BR2
    {0, 0, 1.5f, -1.5f, 0}, // HP1_LP2
    {0, 0, 0, 2, -2},     // HP1_LP3
    {1, -3, 6, -4, 0},    // AP3
    {0, 1, -3, 6, -4},    // AP3_LP1
    {1, -4, 9, -10, 4},   // HP1_AP3
};

void SaturationFilter::FirstOrder::setHighPass(float hz, float inverseRate, bool limited)
{
    k = warpedPole(hz, inverseRate, limited);
    // In the usual form b0 * (x - xPrev) + k * y this gives gain 1 at half the sample rate; a pole
    // of 0.9 gives b0 = 0.95.
    b0 = 0.5f * (1.0f + k);
}

void SaturationFilter::FirstOrder::setLowPass(float hz, float inverseRate)
{
    k = warpedPole(hz, inverseRate, true);
    b0 = 0.5f * (1.0f - k);
}

// ---------------------------------------------------------------------------

SaturationFilter::Model::Model(float base) : baseGain(base)
{
    // These corners hold until applyModes() sees a valid saturation type and sets that type's own.
    lowPass.setLowPass(700.0f, inverseRate);
    shaper.setHighPass(300.0f, inverseRate, true);
}

// Drops low-order bits by adding a large offsetB and taking it out again with offsetA. At full
// drive Bit Crush has offsets of -/+1.05e6, where neighbouring floats are 0.125 apart, so the
// signal comes back in steps of 0.125. The two additions must stay separate and in this order:
// adding offsetA + offsetB as one sum would cancel them and leave the signal unrounded.
float SaturationFilter::Model::quantised(float lp) const
{
    float z = lp * preGain + offsetB;
    std::uint32_t bits;
    std::memcpy(&bits, &z, sizeof bits);
    bits &= bitMask;
    std::memcpy(&z, &bits, sizeof z);
    return z + offsetA;
}

// Puts the model where a long silence would have left it, so the first samples carry no step from
// the shaper's offset. With an offset of -0.2, c is 0.8 - 1.2 = -0.4 and xPrev becomes 11.84 *
// -0.4 * 0.015 = -0.071, which is what the shaper high-pass then sees for silence.
void SaturationFilter::Model::settleAtRest()
{
    offsetA = offsetTargetA;
    offsetB = offsetTargetB;
    smoothing = false;
    // The shaper's input for a silent signal, as if it had always been there.
    const float z = quantised(0.0f);
    const float c = std::fabs(z + 1.0f) - std::fabs(z - 1.0f);
    shaper.xPrev = (12.0f - c * c) * c * 0.015f;
    shaper.y = 0.0f;
}

// Takes over mode changes and returns true when the saturation type differs from the last call. An
// out-of-range type is still recorded as applied: the band stays as it was, and deriveSaturation()
// then sets the output weights to 0. An out-of-range filter mode is clamped to the nearest row.
bool SaturationFilter::Model::applyModes()
{
    bool saturationChanged = false;
    if (saturationMode != appliedSaturationMode) {
        appliedSaturationMode = saturationMode;
        saturationChanged = true;
        if (saturationMode >= 0 && saturationMode < kSaturationCount) {
            const Band& band = kBands[saturationMode];
            bitMask = band.masked ? kAllBits : 0u;
            if (!std::isnan(band.offset)) {
                offsetTargetA = band.offset;
                offsetTargetB = 0.0f;
                smoothing = true;
            }
            shaper.setHighPass(band.shaper, inverseRate, true);
            lowPass.setLowPass(band.lowPass, inverseRate);
        }
    }
    if (filterMode != appliedFilterMode) {
        appliedFilterMode = filterMode;
        const int mode = std::clamp(filterMode, 0, kFilterModeCount - 1);
        std::copy(kStageWeights[mode], kStageWeights[mode] + 5, weight);
    }
    floorState(lowPass.xPrev);
    floorState(lowPass.y);
    floorState(shaper.xPrev);
    floorState(shaper.y);
    return saturationChanged;
}

// Turns drive and the gain G into the values that the per-sample code reads. It works from
// appliedSaturationMode, so applyModes() has to run first for a new type to count.
void SaturationFilter::Model::deriveSaturation(float G)
{
    const float d = drive;
    // One row of the coefficient table per type.
    const auto row = [this](float in, float clean, float pre, float wet, float heldPart, float rectified) {
        inputGain = in;
        cleanMix = clean;
        preGain = pre;
        wetWeight = wet;
        heldWeight = heldPart;
        rectify = rectified;
    };
    // With a rate of 0 the phase in saturationStage() stands still; the Resample case sets its own
    // rate below.
    resampleRate = 0.0f;
    switch (appliedSaturationMode) {
    case kResample:
        row(G, 4.0f, 0.0f, 0.0f, 1.0f, 0.0f);
        // Both branches meet at a drive of 0.1, with 4000 * 0.9 = 3600 captures a second. The
        // upper bound of 1 matters because saturationStage() takes just 1 off the phase per
        // sample, so a faster rate would let the phase run away. The lower bound keeps captures
        // coming at full drive, one in 250000 samples.
        resampleRate = d <= 0.1f ? std::min(1.0f, (44000.0f - 400000.0f * d) * (1.0f - d) * inverseRate)
                                 : std::max(4e-6f, 4000.0f * (1.0f - d) * inverseRate);
        break;
    case kBitCrush: {
        row(G, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f);
        // The offset sets the step size: a drive of 0.5 gives q = 262500 and steps of 1/32, and a
        // drive of 0 gives no offset and no rounding. Offsets and targets are set together, so
        // front() has no glide to do, and the two offsets cancel.
        const float q = 1.05e6f * d * d;
        offsetTargetA = offsetA = q;
        offsetTargetB = offsetB = -q;
        break;
    }
    case kRectify:
        row(G, 4.0f * (1.0f - d), 0.0f, 1.0f, 0.0f, 8.0f * d);
        break;
    case kHardClip:
        // The fourth power holds the shaper back at low drive: preGain is 31.25 at half drive and
        // 500 at full drive, while the clean share falls from 4 to 0.
        row(G * (1.0f + 0.4f * d), 4.0f - 4.0f * d, 500.0f * d * d * d * d, 1.0f, 0.0f, 0.0f);
        break;
    case kDistort:
        row(G * (1.0f + d), 4.0f - 3.5f * d, 100.0f * d * d, 1.0f, 0.0f, 0.0f);
        break;
    case kOverdrive:
        row(G * (1.0f + d), 4.0f - 2.5f * d, 100.0f * d * d, 1.0f, 0.0f, 0.0f);
        break;
    default:
        wetWeight = heldWeight = rectify = 0.0f;
        break;
    }
    dcOffset = dcOffset > 0.0f ? -1e-15f : 1e-15f;
}

// Advances the per-sample smoothing and returns the smoothed cutoff; call it once a sample.
// Offsets close 0.01 % of the remaining distance per sample, so going from 0 to -0.2 takes about
// 76000 samples until both are within 0.0001 and jump to their targets. The cutoff closes 5 % per
// sample.
float SaturationFilter::Model::front()
{
    if (smoothing) {
        offsetA += (offsetTargetA - offsetA) * kOffsetFollow;
        offsetB += (offsetTargetB - offsetB) * kOffsetFollow;
        if (std::fabs(offsetTargetA - offsetA) < kOffsetFollow && std::fabs(offsetTargetB - offsetB) < kOffsetFollow) {
            offsetA = offsetTargetA;
            offsetB = offsetTargetB;
            smoothing = false;
        }
    }
    smoothedCutoff = kCutoffFollow * cutoff + (1.0f - kCutoffFollow) * smoothedCutoff;
    return smoothedCutoff;
}

// Adds the shaped low band of `in` to the clean signal, then picks the live or the held result by
// the weights.
float SaturationFilter::Model::saturationStage(float in, float clean, float scale)
{
    // Over a silent input both sections decay towards 0 within a long
    // block: held off the denormal range every sample.
    floorState(lowPass.y);
    floorState(shaper.y);
    const float lp = lowPass.lowPass(in);
    const float z = quantised(lp);
    // For |z| below 1 c is 2z, and beyond that it stays at +/-2. The cubic (12 - c^2) * c is flat
    // at c = +/-2, so the curve runs into its limits of +/-0.24 without a corner.
    const float c = std::fabs(z + 1.0f) - std::fabs(z - 1.0f);
    const float s = std::fabs(lp * rectify) + (12.0f - c * c) * c * 0.015f;
    // The high-pass removes the steady level that the offset and the rectified part bring in.
    const float y = clean * cleanMix + shaper.highPass(s);
    resamplePhase += resampleRate;
    // At a rate of 0.25 the phase reaches 0.5, drops to -0.5 and needs four samples to get back,
    // so y is captured on one sample in four.
    if (resamplePhase >= 0.5f) {
        held = y;
        resamplePhase -= 1.0f;
    }
    return (held * heldWeight + y * wetWeight) * scale;
}

void SaturationFilter::Model::restart()
{
    lowPass.clear();
    shaper.clear();
    offsetA = offsetB = 0.0f;
    smoothing = false;
    // front() glides from this value to the current cutoff after a restart.
    smoothedCutoff = kStartCutoff;
    resamplePhase = held = 0.0f;
    dcOffset = kStartOffset;
}

// ---------------------------------------------------------------------------

SaturationFilter::DcfModel::DcfModel() : Model(kDcfBase)
{
    updateSampleRate();
}

void SaturationFilter::DcfModel::updateSampleRate()
{
    // At 48 kHz the 10 Hz corner gives a = 0.00042, above the lower bound in warpedPole(). At 192
    // kHz the bound takes over and the corner becomes 19.2 Hz.
    feedback.setHighPass(kFeedbackCorner, inverseRate, false);
}

void SaturationFilter::DcfModel::setBandLimits()
{
    // Read before applyModes(), which overwrites appliedSaturationMode; a negative value means
    // that no type has been applied yet.
    const bool fresh = appliedSaturationMode < 0;
    applyModes();
    if (fresh)
        settleAtRest();
    for (float& v : s)
        floorState(v);
    floorState(feedback.xPrev);
    floorState(feedback.y);
}

void SaturationFilter::DcfModel::updateCoefficients()
{
    deriveSaturation(baseGain * (1.0f + res2));
}

void SaturationFilter::DcfModel::clearStates()
{
    std::fill(std::begin(s), std::end(s), 0.0f);
    feedback.clear();
    restart();
}

// Runs one sample through a clipped input, four one-pole stages with feedback from the last one,
// the mode mix and the saturation stage.
float SaturationFilter::DcfModel::processSample(float x)
{
    const float fc = front();
    const float inv = 1.0f - fc;
    // Here w approximates the stage's frequency step. It reaches 1.98 at fc = 1, so the pole a = 1
    // - w stays above -1 and the stages remain stable over 0..1.
    const float w = (3.1416f - 1.16f * fc * fc) * fc;
    const float a = 1.0f - w;
    const float h = 0.5f * w;
    const float q4 = inv * inv * inv * inv;
    // Feedback comes from the previous sample's high-passed fourth stage, which breaks the loop
    // with a delay of one sample. Its gain falls with the cutoff, from 3.825 * res1 at fc = 0 to
    // 0.51 * res1 at fc = 1.
    const float fb = ((1.8f - 1.2f * fc) * (1.0f - q4) + 4.5f * inv * q4) * res1 * 0.85f * feedback.y;
    const float u = x * inputGain + dcOffset - fb;
    // Clipped to -0.5..0.7, then bent.
    float c = 0.5f * (std::fabs(u + 0.5f) + 0.2f - std::fabs(u - 0.7f));
    // The bend maps the limits 0.7 and -0.5 to 0.504 and -0.3, so the two half-waves saturate
    // differently.
    c = c + 0.3f * c * c - c * c * c;
    float y[4];
    float in = c;
    for (int i = 0; i < 4; ++i) {
        // The output uses the state from the last sample, then the state is renewed from that
        // output. A steady input settles at gain 1, because 2h equals 1 - a.
        y[i] = h * in + s[i];
        s[i] = a * y[i] + h * in;
        // The clipper rounds the smallest inputs to 0 and the stages can
        // decay by a factor of 5 a sample: held off the denormal range.
        floorState(s[i]);
        in = y[i];
    }
    const float m = mix(c, y);
    feedback.highPass(y[3]);
    return saturationStage(m, m, kDcfScale);
}

// ---------------------------------------------------------------------------

SaturationFilter::VcfModel::VcfModel() : Model(kVcfBase)
{
    setPostHighPass();
}

void SaturationFilter::VcfModel::setPostHighPass()
{
    post.setHighPass(kPostCorner, inverseRate, false);
}

void SaturationFilter::VcfModel::setBandLimits()
{
    const bool fresh = appliedSaturationMode < 0;
    // A new type starts its low-pass and shaper from nothing. This has to come before
    // settleAtRest(), whose shaper.xPrev it would otherwise wipe.
    if (applyModes()) {
        lowPass.clear();
        shaper.clear();
    }
    if (fresh)
        settleAtRest();
    for (float& v : s)
        floorState(v);
    for (float* v : {&r, &t, &p, &ePrev, &post.xPrev, &post.y})
        floorState(*v);
}

void SaturationFilter::VcfModel::updateCoefficients()
{
    deriveSaturation(baseGain);
}

void SaturationFilter::VcfModel::clearStates()
{
    std::fill(std::begin(s), std::end(s), 0.0f);
    r = t = p = ePrev = 0.0f;
    post.clear();
    restart();
}

// A two-pole resonator with level-dependent feedback (states r and t) adds its output to the
// input, and the sum runs through four one-pole stages.
float SaturationFilter::VcfModel::ladder(float x)
{
    const float fc = front();
    powerFloor = fc < powerThreshold ? 1.0f : 0.001f;
    // (1 - tan(pi fc / 2)) / (1 + tan(pi fc / 2)), approximated.
    const float tt = fc - 0.5f;
    // k runs from 1 at fc = 0 through 0 at fc = 0.5 to -1 at fc = 1. It is the pole of the four
    // stages.
    const float k = ((-2.200619f * tt * tt - 1.1424173f) * tt * tt - 1.576857f) * tt;
    const float m = -k * k;
    const float g = 0.5f * (1.0f - k);
    const float xin = x * inputGain + dcOffset;
    const float R1 = (1.0f + m) * p;
    const float R2 = (1.0f + m) * res1;
    // With B = 0.48 * R2 - 0.02 * R1 this is 1 + 0.64 * B + 2.72 * B^2, and C is B * Q. R1 follows
    // the smoothed power p, so a louder resonance lowers B and reins itself in. At B = 0 f is 0
    // and the resonator gets no input. The factor 1 + m = 1 - k^2 shrinks B towards both ends of
    // the cutoff range.
    const float Q = 0.626688f * R2 * R2 - 0.052224f * R1 * R2 + 0.001088f * R1 * R1 + 0.3072f * R2 - 0.0128f * R1 + 1.0f;
    const float C = (0.48f * R2 - 0.02f * R1) * Q;
    const float f = (C + 2.0f - Q) * C * (r + xin);
    // Clipping to +/-4 bounds what goes back into r, t and the power average.
    const float v = clip(r + f, 4.0f);
    r = 2.0f * k * v + t;
    t = v * m - f;
    p = 0.005f * (v * v + powerFloor) + 0.995f * p;
    const float e = v + xin;
    // This is k * s[0] + g * (e + ePrev). The later stages need the earlier stages' previous
    // outputs as well, so s is overwritten after all four are worked out.
    const float y1 = s[0] + (e + ePrev - 2.0f * s[0]) * g;
    const float y2 = s[1] + (s[0] + y1 - 2.0f * s[1]) * g;
    const float y3 = s[2] + (s[1] + y2 - 2.0f * s[2]) * g;
    const float y4 = s[3] + (s[2] + y3 - 2.0f * s[3]) * g;
    ePrev = e;
    s[0] = y1;
    s[1] = y2;
    s[2] = y3;
    s[3] = y4;
    // Over a silent input the stages decay into the denormal range within a
    // block: held off it every sample, as the DCF's are.
    for (float& v : s)
        floorState(v);
    floorState(ePrev);
    return mix(e, s);
}

float SaturationFilter::VcfModel::processSample(float x)
{
    floorState(post.y);
    const float a = 0.2f * post.highPass(ladder(x));
    return saturationStage(a, a, kVcfScale);
}

// Skips the post high-pass, the bit mask, the rectified part and the sample hold. The sum of the
// two weights stands in for the choice between live and held output, so a type that uses just the
// held one still sounds.
float SaturationFilter::VcfModel::processSampleAlt(float x)
{
    const float a = 0.2f * ladder(x);
    floorState(lowPass.y);
    floorState(shaper.y);
    const float lp = lowPass.lowPass(a);
    const float z = lp * preGain + offsetB + offsetA;
    const float c = std::fabs(z + 1.0f) - std::fabs(z - 1.0f);
    const float s = (12.0f - c * c) * c * 0.015f;
    return (heldWeight + wetWeight) * (a * cleanMix + shaper.highPass(s)) * kVcfScale;
}

} // namespace Nox::T8
