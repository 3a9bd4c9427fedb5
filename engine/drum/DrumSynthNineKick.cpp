// The drum synthesizer's nine-kick layer: a model of analogue drum-machine
// kicks in four variants ("80old", "808", "909", "90old"), a swept
// oscillator with a triangle blended in, a noise attack through a ladder
// filter, a pulse and two clippers.
#include "engine/drum/DrumSynthKickFrames.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kPi = 3.14159265359f;
constexpr int kBandItem = 1 + 11; // the last of the twelve noise bands

float rateFactor(double a, double b, float x, float sampleRate)
{
    return float(std::exp(-0.3 * std::exp(a - b * double(x)) / double(sampleRate)));
}

} // namespace

// Writes only m_nineKick; a hit runs on the copy startNineKick takes of it.
void DrumSynth::applyNineKick(int offset, float x)
{
    DrumNineKickSettings& s = m_nineKick;
    const int index = kOnSwitch[kNineKick] + offset;
    const float sr = m_sampleRate;
    switch (offset) {
    case 1: s.level = x * x; break;
    case 2: s.body = x * x; break;
    case 3: s.hold = plainOf(index, x) * 0.001f; break;
    case 4: s.decay = rateFactor(4.95, 4.4, x, sr); break;
    case 5: s.baseFrequency = plainOf(index, x); break;
    case 6: s.postKnee = x; break;
    case 7: s.startFrequency = plainOf(index, x); break;
    case 8: {
        const double a = 1.0 - 0.42 * double(x);
        const double e = double(s.sweepExponent);
        s.sweepCoefficient = float(1.0 - std::exp(-std::exp(8.16 - (1.0 - a * a) * ((e - 1.0) * 0.7 + 1.0) * 9.21) /
                                                  double(sr)));
        break;
    }
    case 9:
        s.sweepExponent = x * x + 1.0f;
        // The coefficient depends on the exponent, so it is worked out again from its own
        // parameter, after the new exponent is stored.
        applyNineKick(8, getParameter(index - 1));
        break;
    case 10: s.hi = x * x; break;
    case 11: s.mid = x * x; break;
    // The two halves meet at 3.5 when x is 0.5; the upper one climbs to 103.5.
    case 12: s.drive = x >= 0.5f ? 100.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f) + 3.5f : 10.0f * x * x + 1.0f; break;
    case 13: s.knee = x; break;
    case 14: s.noiseLevel = 4.0f * x * x; break;
    case 15: s.noiseCutoff = x; break;
    case 16: s.noiseResonance = x; break;
    case 17:
        s.postGain = 100.0f * x * x + 1.0f;
        s.balance = 1.0f - 0.4f * (1.0f - (1.0f - x) * (1.0f - x));
        break;
    case 18: s.noiseDecay = rateFactor(10.0, 4.0, x, sr); break;
    case 19: s.noiseAttack = plainOf(index, x) * 1e-6f; break;
    case 20: s.pulse = 8.0f * x * x; break;
    case 21: s.pulseDecay = rateFactor(12.0, 9.6, x, sr); break;
    case 22: s.attackMix = x * x; break;
    case 23: s.startPhase = x; break;
    case 24: s.alpha = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 2.0f * x; break;
    case 25: s.alphaDecay = x > 0.99f ? 1.0f : rateFactor(7.0, 7.0, x, sr); break;
    // Above 1, reached at x = 0.5, the blend overshoots the clipped triangle, up to 4.
    case 26: {
        const int mode = choiceOf(index, x); // 80old, 808, 909, 90old
        s.nine = mode >= 2;
        s.new808 = mode == 1;
        s.new909 = mode == 2;
        break;
    }
    case 27: s.negativePost = 1.0f - x; break;
    default: break;
    }
}

void DrumSynth::startNineKick(DrumNineKickState& k, float ratio)
{
    k = DrumNineKickState();
    k.s = m_nineKick;
    const DrumNineKickSettings& s = k.s;
    k.frequency = k.glideTarget = ratio * s.baseFrequency;
    k.glideFactor = 1.0f;
    k.triangle.setSampleRate(m_sampleRate);
    // The triangle's phase is in radians and the table's in turns: startPhase moves both by up to
    // a quarter turn for the nine kinds, an eighth for the others.
    k.triangle.phase = s.nine ? s.startPhase * kPi * 0.5f + 1.5f * kPi : s.startPhase * kPi * 0.25f;
    k.phase = s.nine ? 0.5f + 0.25f * s.startPhase : 0.75f + 0.125f * s.startPhase;
    k.driveClip.setup(s.drive, s.drive, s.knee);
    k.postClip.setup(s.postGain, 1.0f + (s.postGain - 1.0f) * s.negativePost, s.postKnee);
    k.noiseFilter.setup(m_sampleRate, 2, s.noiseCutoff, s.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    k.noiseFilter.updateCoefficients();
    int frames = 0;
    int channels = 0;
    // nineNoise steps through the band two values per frame, so only two-channel data is taken;
    // with 0 frames its filter gets the pulse alone.
    k.band = noiseFrames(kBandItem, &frames, &channels);
    // Read within the item's own frames, whatever their count.
    k.bandFrames = k.band && channels == 2 ? frames : 0;
    k.position = 0.0f;
    k.noiseEnvelope = k.hiEnvelope = 1.0f;
    k.t = 0.0f;
    k.increment = s.startFrequency * m_samplePeriod;
    // Blends the set time with a quarter period of the start frequency: 5 ms at 50 Hz.
    k.attackTime = (1.0f - s.attackMix) * s.noiseAttack + s.attackMix * 0.25f / s.startFrequency;
    if (!s.nine) {
        const float target = ratio * s.baseFrequency;
        const float j = s.startFrequency > target ? fastPow(s.startFrequency - target, s.sweepExponent) : 0.0f;
        // The frequency after one sweep step; the punch there scales the attack.
        const float f1 = std::max(s.startFrequency - j * s.sweepCoefficient, s.baseFrequency);
        k.attack = ninePunch(k, f1);
        const float a = DrumShapeTable::instance().a(k.phase);
        // Makes the first body sample 1 whatever the start phase: for a = 0.5 the factor is 2, and
        // nineKickFrame gets (4 * 0.5 + 1 - 1) * 0.5 = 1.
        k.startNormaliser = a != 0.0f ? 1.0f / a : 1.0f;
        k.pulse = 0.0f;
    } else {
        k.attack = 0.0f;
        k.startNormaliser = 1.0f;
        k.pulse = s.pulse;
    }
    k.outputGain = s.balance * s.level;
    k.alpha = s.alpha;
    k.halfWave = 0;
    // Must follow the ninePunch call above, which sets this flag when its frequency is below 60
    // Hz; left set, the hit would lose its punch.
    k.punchDone = 0;
}

} // namespace Nox::T8
