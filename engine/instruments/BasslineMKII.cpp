/*
 * Renders a monophonic bass synthesiser and converts its parameters to and from text. A parameter
 * change is stored first, then turned by apply into coefficients and targets that process reads or
 * glides towards. Note events go through a note stack: the first note starts the envelopes, while
 * a later overlapping one only moves the pitch target unless retriggering is on. For each sample,
 * process runs oscillators, boost, limiter, low-pass filter, amplitude and drive in that order,
 * and adds the result to both channels. prepare must run before rendering because it derives the
 * rate-dependent coefficients and clears the voice. The preset path can also be saved and restored
 * as a tagged block.
 */
#include "engine/instruments/BasslineMKII.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

// ---------------------------------------------------------------------------
// Value texts

void vxParameterTypeWaveform::getValueText(char* out, float x) const
{
    // Three blends, each up to a third of the range wide, sit between narrow plateaus for the pure
    // shapes. At x = 0.2 the text is "39%Oct 61%Sw", since (0.33 - 0.2) * 300 = 39.
    if (x < 0.01f)
        std::snprintf(out, kTextSize, "Saw Oct");
    else if (x < 0.33f)
        std::snprintf(out, kTextSize, "%.0f%%Oct %.0f%%Sw", (0.33f - x) * 300.0f, 100.0f - (0.33f - x) * 300.0f);
    else if (x < 0.34f)
        std::snprintf(out, kTextSize, "Saw");
    else if (x < 0.66f)
        std::snprintf(out, kTextSize, "%.0f%%Sw %.0f%%Squ", 100.0f - (x - 0.34f) * 300.0f, (x - 0.34f) * 300.0f);
    else if (x < 0.67f)
        std::snprintf(out, kTextSize, "Square");
    else if (x < 0.99f)
        std::snprintf(out, kTextSize, "%.0f%%Sq %.0f%%Sn", 100.0f - (x - 0.67f) * 300.0f, (x - 0.67f) * 300.0f);
    else
        std::snprintf(out, kTextSize, "Sine");
}

void vxParameterTypeEQEnv::getValueText(char* out, float x) const
{
    // The centre is an exact comparison, so "Off" appears only at 0.5 itself. Each half is
    // stretched to 0-100 %: 0.75 reads "Freq 50%" and 0.25 reads "Gain 50%".
    if (x > 0.5f)
        std::snprintf(out, kTextSize, "Freq %.0f%%", (x - 0.5f) * 200.0f);
    else if (x == 0.5f)
        std::snprintf(out, kTextSize, "Off");
    else
        std::snprintf(out, kTextSize, "Gain %.0f%%", (0.5f - x) * 200.0f);
}

void vxParameterTypeAttck::getValueText(char* out, float x) const
{
    if (x > 0.5f)
        std::snprintf(out, kTextSize, "%.0f%% Hard", (x - 0.5f) * 200.0f);
    else if (x == 0.5f)
        std::snprintf(out, kTextSize, "Neutral");
    else
        std::snprintf(out, kTextSize, "%.0f%% Soft", (0.5f - x) * 200.0f);
}

namespace {

// The text without its trailing blanks.
std::string trimmed(const char* text)
{
    std::string t = text ? text : "";
    // The callers compare whole strings, so one trailing blank would make a name such as "Saw"
    // fail to match. Leading blanks stay.
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

} // namespace

float vxParameterTypeWaveform::parseText(const char* text, float x) const
{
    // Inverts getValueText. A plateau name returns a point inside its plateau, and a blend is
    // rebuilt from one of its two percentages and clamped to its own segment, so "100%Oct 0%Sw"
    // gives 0.01 and not a negative value. Text that matches nothing returns x unchanged.
    const std::string t = trimmed(text);
    int a = 0, b = 0;
    if (t == "Saw Oct")
        return 0.0f;
    if (t == "Saw")
        return 0.335f;
    if (t == "Square")
        return 0.665f;
    if (t == "Sine")
        return 1.0f;
    if (std::sscanf(t.c_str(), "%d%%Oct %d%%Sw", &a, &b) == 2)
        return std::clamp(0.33f - float(a) / 300.0f, 0.01f, 0.33f);
    // The "Sw" after the first number separates this blend from the square-sine one: for "30%Sq
    // 70%Sn" the scan stops at the letters with one conversion, so the test for 2 fails and the
    // next pattern gets its turn.
    if (std::sscanf(t.c_str(), "%d%%Sw %d%%Squ", &a, &b) == 2)
        return std::clamp(0.34f + float(b) / 300.0f, 0.34f, 0.66f);
    if (std::sscanf(t.c_str(), "%d%%Sq %d%%Sn", &a, &b) == 2)
        return std::clamp(0.67f + float(b) / 300.0f, 0.67f, 0.99f);
    return x;
}

float vxParameterTypeEQEnv::parseText(const char* text, float x) const
{
    const std::string t = trimmed(text);
    int a = 0;
    if (t == "Off")
        return 0.5f;
    // A percentage covers half the range, hence the division by 200: "Freq 50%" gives 0.75 and
    // "Gain 50%" gives 0.25. The clamp keeps an oversized number on its own side of the centre.
    if (std::sscanf(t.c_str(), "Freq %d%%", &a) == 1)
        return std::clamp(0.5f + float(a) / 200.0f, 0.5f, 1.0f);
    if (std::sscanf(t.c_str(), "Gain %d%%", &a) == 1)
        return std::clamp(0.5f - float(a) / 200.0f, 0.0f, 0.5f);
    return x;
}

float vxParameterTypeAttck::parseText(const char* text, float x) const
{
    const std::string t = trimmed(text);
    int a = 0;
    char word[8] = {};
    if (t == "Neutral")
        return 0.5f;
    // The width of 7 leaves room for the terminator in the 8-byte buffer. Number and word must
    // both be read, and an unknown word falls through to the unchanged value.
    if (std::sscanf(t.c_str(), "%d%% %7s", &a, word) == 2) {
        if (std::strcmp(word, "Hard") == 0)
            return std::clamp(0.5f + float(a) / 200.0f, 0.5f, 1.0f);
        if (std::strcmp(word, "Soft") == 0)
            return std::clamp(0.5f - float(a) / 200.0f, 0.0f, 0.5f);
    }
    return x;
}

namespace {

vxParameterTypeWaveform g_waveType;
vxParameterTypeEQEnv g_eqEnvType;
vxParameterTypeAttck g_attackType;
vxParameterTypeString g_startPhaseType("Free|0 Degr|180 Degr");
vxParameterTypeExp g_glideType("%.2f", "s", 0.01f, 2.0f);
vxParameterTypeFloat g_eqGainType("%.1f", "dB", 0.0f, 48.0f);
// The plain value is a multiple of the sounding note's frequency, not a frequency in Hz;
// boostDesign multiplies it by the oscillator increment and the rate.
vxParameterTypeExp g_eqFreqType("* %.1f", nullptr, 1.0f, 240.0f);
vxParameterTypeExp g_cutoffType("%.0f", "Hz", 20.0f, 20000.0f);
vxParameterTypeExp g_hpType("%.0f", "Hz", 10.0f, 500.0f);
vxParameterTypeInt g_bendType("%d", "semi", 0, 12);
vxParameterTypedB g_levelType("%+.1f", "dB", -100.0f, 6.0f);

// A two-way choice that switches only above one half, as the module plays it.
class ChoiceAboveHalf : public vxParameterTypeString
{
public:
    using vxParameterTypeString::vxParameterTypeString;
    // Exactly 0.5 selects the first choice.
    int toIndex(float x) const override { return x > 0.5f ? 1 : 0; }
};
ChoiceAboveHalf g_driveKindType("Overdrive|Clip");

constexpr std::int32_t kStepped = vxParameterInfo::kStepped;

// A row's position has to equal its parameter index, because setParameter passes &kTable[index] to
// the sanitising call and apply switches on the same index.
const vxParameterInfo kTable[BasslineMKII::kRecordCount] = {
    {0, "Wave", 0, 0.5f, "Waveform", &g_waveType, nullptr, 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &vxTypes::percent, nullptr, 0, nullptr},
    {2, "Fifth", 0, 0.0f, "Fifth", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "StartPhaseMode", 0, 0.0f, "Start Phase", &g_startPhaseType, nullptr, kStepped, nullptr},
    {4, "Glide", 0, 0.5f, "Glide Time", &g_glideType, nullptr, 0, nullptr},
    {5, "EQGain", 0, 0.0f, "Boost", &g_eqGainType, nullptr, 0, nullptr},
    {6, "EQFreq", 0, 0.5f, "Boost Freq", &g_eqFreqType, nullptr, 0, nullptr},
    {7, "EQEnv", 0, 0.5f, "Boost Env", &g_eqEnvType, nullptr, 0, nullptr},
    {8, "Cutoff", 0, 0.5f, "Cutoff", &g_cutoffType, nullptr, 0, nullptr},
    {9, "Reso", 0, 0.5f, "Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {10, "EnvMod", 0, 0.75f, "Filter Env", &vxTypes::biPercent, nullptr, 0, nullptr},
    {11, "HPFCutoff", 0, 0.0f, "HP Cutoff", &g_hpType, nullptr, 0, nullptr},
    {12, "Attack", 0, 0.5f, "Attack", &g_attackType, nullptr, 0, nullptr},
    {13, "AmpDecay", 0, 0.8841f, "Amp Decay", &vxTypes::percent, nullptr, 0, nullptr},
    {14, "FilterDecay", 0, 0.5f, "Filter Decay", &vxTypes::percent, nullptr, 0, nullptr},
    {15, "PitchAttack", 0, 0.0f, "Pitch Mod", &vxTypes::percent, nullptr, 0, nullptr},
    {16, "Drive", 0, 0.0f, "Drive", &vxTypes::percent, nullptr, 0, nullptr},
    {17, "DriveType", 0, 0.0f, "Drive Type", &g_driveKindType, nullptr, kStepped, nullptr},
    {18, "VeloToAmp", 0, 0.5f, "Velo-Amp", &vxTypes::percent, nullptr, 0, nullptr},
    {19, "VeloToFilter", 0, 0.0f, "Velo-Filter", &vxTypes::percent, nullptr, 0, nullptr},
    {20, "VeloToEQ", 0, 0.0f, "Velo-Boost", &vxTypes::percent, nullptr, 0, nullptr},
    {21, "RetriggerEnv", 0, 0.0f, "Env Retrigger", &vxTypes::onOffAboveHalf, nullptr, kStepped, nullptr},
    {22, "PitchBendRange", 0, 0.2f, "Bend Range", &g_bendType, nullptr, kStepped, nullptr},
    {23, "Level", 0, 0.7071f, "Level", &g_levelType, nullptr, 0, nullptr},
    {24, "Chunk", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Samples between two designs of the boost filter, and also the number of equal steps in which its
// coefficients move to the new design.
constexpr int kBoostRamp = 8;
// The boost stays below this share of the rate, whatever the rate.
constexpr float kBoostHighest = 0.45f;

float clampAbs(float x, float limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

// The sine layer's curve over a phase of -1..1.
float sineOf(float p) { return 0.5f * p * p * p * p * p - 1.5f * p * p * p + p; }

// Folds a phase back into -1..1 with a single subtraction, which is enough only while one step
// advances it by no more than a full cycle of 2.
float wrapped(float p) { return p > 1.0f ? p - 2.0f : p; }

} // namespace

// ---------------------------------------------------------------------------
// Module

BasslineMKII::BasslineMKII(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    // The table has to be installed before prepare, which reads the value of each parameter to
    // compute its coefficients.
    m_stack.mode = NoteStack::kLastPressed;
    setParameterTable(kTable, kParameterCount, kRecordCount);
    BasslineMKII::prepare(streamInfo);
    notice(kPresetPath);
}

float BasslineMKII::softClip(float x, float gain)
{
    // Linear up to 0.9, flat at 1 from 1.1, with a parabola between. The parabola gives 0.9 with
    // slope 1 at the lower end and 1.0 with slope 0 at the upper, so neither value nor slope
    // jumps. The sign comes from x, so the gain must not be negative.
    const float u = gain * x;
    const float a = std::fabs(u);
    if (a <= 0.9f)
        return u;
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (a > 1.1f)
        return sign;
    return sign * ((-2.5f * a + 5.5f) * a - 2.025f);
}

float BasslineMKII::limit(float x)
{
    // Same construction as softClip with a wider knee: the parabola runs from 0.8 with slope 1 to
    // 1.0 at 1.2 with slope 0.
    const float a = std::fabs(x);
    if (a < 0.8f)
        return x;
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    if (a > 1.2f)
        return sign;
    return sign * ((-1.25f * a + 3.0f) * a - 0.8f);
}

bool BasslineMKII::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    // Without a usable stream rate the previous rate stays in force. Everything below that divides
    // by m_sr depends on this being settled first.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f)
        m_sr = m_streamInfo->sampleRate;
    const int maxBlock = m_streamInfo && m_streamInfo->maxBlockSize > 0 ? m_streamInfo->maxBlockSize : 8192;
    m_stack.count = 0;
    m_bendFactor = 1.0f;
    m_main = BasslineOscillator();
    m_fifth = BasslineOscillator();
    m_sineMain = m_sineFifth = m_sineSub = 0.5f;
    m_targetInc = m_currentInc = 65.406395f / m_sr;
    m_oscOut = 0.0f;
    m_pitchEnv = 0.0f;
    m_eqTarget = PeakingBiquad();
    m_eq = PeakingBiquad();
    std::fill(std::begin(m_eqStep), std::end(m_eqStep), 0.0f);
    m_eqCountdown = 0;
    m_eqDirect = false;
    m_eqFreq = m_eqGainNow = m_eqGainTarget = 0.0f;
    m_limiterPrevious = 0.0f;
    m_cutoffScale = m_filterEnv = m_filterBase = 0.0f;
    m_filterPeak = 1.0f;
    m_filter = BasslineFilter();
    m_modWheelTarget = m_modWheel = 0.0f;
    m_attackStep = 0.0f;
    m_ampEnv = m_ampSmooth = 0.0f;
    m_decayOfDecay = 1.0f;
    m_legatoRetriggered = false;
    m_dcState = m_lastOut = m_previousAmp = 0.0f;
    m_attackLevel = 1.0f;
    m_velGain = 1.0f;
    // c is the share of a level kept per sample for a fall with a time constant of about 10 ms,
    // and d is the share lost. The factors below scale d, so a larger multiple means a faster
    // movement: m_attackFast covers 25 times as much per sample as m_fastFall, m_releaseSmooth 8
    // times.
    const float c = std::exp(-100.12f / m_sr), d = 1.0f - c;
    m_fastFall = c;
    m_attackFast = 1.0f - 25.0f * d;
    m_releaseFade = 1.0f - 2.0f * d;
    m_releaseDecayOfDecay = 1.0f - 0.01f * d;
    m_releaseSmooth = 1.0f - 8.0f * d;
    m_pitchEnvFall = std::exp(-89.38f / m_sr);
    m_smoothing = 1.0f - std::exp(-48.42422f / m_sr);
    // Share of the remaining distance that the drive and output gains cover per sample. At 44100
    // Hz the first term is 0.00073, so the block term takes over once blocks exceed 1378 samples.
    m_rampFactor = std::min(32.0f / m_sr, 1.0f / float(maxBlock));
    m_decayFactor = m_smoothCoeff = m_fastFall;
    // The order of the indices does not matter: a case that changes an offset or factor used by
    // another parameter applies that other one again.
    for (int i = 0; i < kParameterCount; ++i)
        apply(i, value(i));
    // Gliding values jump to their targets here, otherwise the first note would begin with an
    // audible ramp from the old settings.
    m_driveGain = m_driveTarget;
    m_outGain = m_volume * m_level * m_velGain;
    m_shapeGain = m_shapeGainTarget;
    m_clipScale = m_clipScaleTarget;
    m_eqFreqTarget = m_eqFreqRatio;
    m_eqFreq = m_eqFreqRatio;
    return true;
}

void BasslineMKII::setParameter(int index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    x = saneNormalised(x, &kTable[index]);
    // The value is stored before apply runs, because some cases read back the stored value of
    // other parameters and noteStart reads several directly.
    vxDSP::setParameter(index, x);
    apply(index, x);
}

void BasslineMKII::apply(int index, float x)
{
    switch (index) {
    case kWave: {
        // Below 0.75 only the oscillator's wave factor moves: 1.5 down to 1 at x = 0.375, then
        // down to 0 at 0.75. Above that the sine layer fades in as the shaped signal fades out; x
        // = 0.875 gives c = 0.5, a sine mix of 1.25 and a shape mix of 0.25.
        const float w = 1.3333334f * x;
        if (x >= 0.75f) {
            const float c = 4.0f * (x - 0.75f);
            m_waveFactor = 0.0f;
            m_sineMix = 2.5f * c;
            m_shapeMix = (1.0f - c) * (1.0f - c);
        } else {
            m_waveFactor = w >= 0.5f ? 2.0f - 2.0f * w : 1.5f - w;
            m_sineMix = 0.0f;
            m_shapeMix = 1.0f;
        }
        // The level includes a term for m_waveFactor, so it has to be recomputed whenever the wave
        // changes.
        apply(kLevel, value(kLevel));
        break;
    }
    case kSub: m_subLevel = 0.71f * x; break;
    case kFifth: m_fifthLevel = x; break;
    case kStartPhaseMode: m_startPhase = g_startPhaseType.toIndex(x); break;
    case kGlide: m_glideCoeff = bassline::glideCoefficient(x, m_sr); break;
    case kEQGain: m_eqGainDb = 48.0f * std::clamp(x + m_eqGainOffset, 0.0f, 1.0f); break;
    case kEQFreq: m_eqFreqRatio = g_eqFreqType.toPlain(std::clamp(x + m_eqFreqOffset, 0.0f, 1.0f)); break;
    case kEQEnv: {
        // The upper half sweeps frequency, the lower half gain. Each lowers the resting value and
        // adds an envelope on top. At x = 0.25 the gain offset is -0.25 and the envelope 24 dB: a
        // boost knob at 0.75 then rests at 24 dB instead of 36 and starts at 48. At x = 0.75 the
        // frequency starts at 7.25 times its target.
        const float h = x > 0.5f ? 2.0f * x - 1.0f : 0.0f;
        m_eqFreqOffset = -0.5f * h * h;
        m_eqFreqEnv = 100.0f * h * h * h * h;
        if (x < 0.5f) {
            m_eqGainOffset = x - 0.5f;
            m_eqGainEnv = 96.0f * (0.5f - x);
        } else {
            m_eqGainOffset = m_eqGainEnv = 0.0f;
        }
        apply(kEQFreq, value(kEQFreq));
        apply(kEQGain, value(kEQGain));
        break;
    }
    case kCutoff: m_cutoffBase = 220.0f * std::exp(6.0f * (x + m_cutoffOffset)) / m_sr; break;
    case kReso: m_damping = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f; break;
    case kEnvMod: {
        // The amount stays at or above -0.99, so the envelope peak (amount + 1) * cutoff remains
        // positive; process divides by it. At x = 0.75, h is 0.5, the cutoff offset -0.125 and the
        // amount 6.25, so the sweep starts at 7.25 times the resting cutoff.
        const float h = std::fabs(2.0f * x - 1.0f);
        m_cutoffOffset = x < 0.5f ? 0.5f * h * h : -0.5f * h * h;
        m_envAmount = x < 0.5f ? -0.99f * h : 100.0f * h * h * h * h;
        apply(kCutoff, value(kCutoff));
        break;
    }
    case kHPFCutoff: {
        // For small g this is close to 2 * pi * g, the usual one-pole coefficient. The result
        // serves twice in process: as the leak of the oscillator integrator and as the high-pass
        // at the output.
        const float g = g_hpType.toPlain(x) / m_sr;
        m_hpCoeff = ((g * g - g) * 17.7f + 6.2831855f) * g;
        break;
    }
    case kAttack:
        // Below the centre the attack level rises from 0 to 1 in 50 ms at x = 0, shrinking to 25
        // ms at 0.25. At the centre there is no ramp. Above it the level starts too high, 4.5 at
        // 0.75 and 8 at 1, and falls to 1; the -0.1 is only a marker that noteStart compares
        // exactly.
        if (x < 0.5f) {
            m_attackStart = 0.0f;
            m_attackStepSet = 1.0f / ((0.05f - 0.1f * x) * m_sr);
        } else if (x == 0.5f) {
            m_attackStart = 1.0f;
            m_attackStepSet = 0.0f;
        } else {
            m_attackStart = 7.0f * (2.0f * x - 1.0f) + 1.0f;
            m_attackStepSet = -0.1f; // the step follows the note's period
        }
        break;
    // This is a factor kept per sample, so 1 means the note holds. Below the top the fall rate is
    // exp(4.5 - 5.7x) per second: about 90 at x = 0, and 0.58 at the default 0.8841, a time
    // constant near 1.7 s.
    case kAmpDecay: m_ampDecay = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) / m_sr); break;
    // Unlike the amplitude decay this is the share moved towards the resting value per sample, so
    // holding the envelope at its peak takes 0, not 1.
    case kFilterDecay: m_filterDecay = x > 0.995f ? 0.0f : bassline::decayCoefficient(x, m_sr); break;
    case kPitchAttack: m_pitchEnvStart = 7.0f * x * x; break;
    case kDrive:
        m_driveTarget = 8.0f * x * x + 1.0f;
        m_clipLevel = x >= 0.01f ? 4.0f : 40.0f;
        m_shapeGainTarget = 20.0f * x * x * x + 0.125f;
        // Dividing by the shape gain offsets the quieter shaping at low drive. At x = 0.21 the
        // shape gain is 0.31022, whose reciprocal is 3.2235191, so the scale meets the constant
        // branch without a jump.
        m_clipScaleTarget = x >= 0.21f ? 2.5f * 3.2235191f : 2.5f / m_shapeGainTarget;
        break;
    case kDriveType: m_clipKind = g_driveKindType.toIndex(x) == 1; break;
    case kRetriggerEnv: m_retrigger = vxTypes::onOffAboveHalf.toIndex(x) == 1; break;
    case kPitchBendRange: m_bendRange = float(g_bendType.toIndex(x)); break;
    case kLevel: m_level = x * x * (0.015f * m_waveFactor + 0.06f); break;
    default: break; // the velocity amounts are read at note start
    }
}

// ---------------------------------------------------------------------------
// Events

bool BasslineMKII::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    // The low four bits are dropped, so events on different channels are treated alike.
    const int status = event[0] & 0xF0;
    switch (status) {
    case 0x10:
    case 0x90: {
        const int note = event[1] & 0x7F;
        // Velocity 0 counts as a release, as is usual in MIDI, and so does a press of notes 0 and
        // 1.
        if (event[2] == 0 || note < 2)
            noteOff(note);
        else
            noteOn(event, status == 0x10);
        return true;
    }
    case 0x80:
        noteOff(event[1] & 0x7F);
        return true;
    case 0x30: {
        float position = 0.0f, tuning = 0.0f;
        bassline::readPitchEvent(event, position, tuning);
        // The constant is ln(2) / 12, so the exponent counts semitones: a full bend with a range
        // of 12 and no detuning doubles the pitch.
        m_bendFactor = std::exp(0.057762265f * (m_bendRange * position + tuning));
        return true;
    }
    case 0xB0: {
        const int controller = event[1] & 0x7F, value = event[2] & 0x7F;
        if (controller == 1) {
            m_modWheelTarget = float(value) * 0.15748031f;
        } else if (controller == 7) {
            m_volume = bassline::volumeOf(value);
        } else if (controller == 120 || controller == 123) {
            // Controllers 120 and 123 silence the voice through the fast fall instead of cutting
            // it, so the output does not jump. The emptied stack makes the next note a first note.
            m_decayFactor = m_smoothCoeff = m_fastFall;
            m_stack.count = 0;
            m_legatoRetriggered = false;
        }
        return true;
    }
    default: return false;
    }
}

void BasslineMKII::noteOn(const unsigned char* event, bool engineEvent)
{
    // The new target pitch must be in place before noteStart, which copies it and derives the hard
    // attack's step from it.
    m_targetInc = bassline::pushNote(m_stack, event, engineEvent, m_sr);
    const int velocity = event[2] & 0x7F;
    // The count already includes this note, so 1 means no other was held. Otherwise, with
    // retriggering off, only m_targetInc has changed and process glides to it under the running
    // envelopes.
    if (m_stack.count == 1) {
        // While an earlier tail still sounds, the oscillators and integrator keep running, because
        // resetting them would put a step into the output.
        const bool silent = m_ampSmooth + m_ampEnv < 0.001f;
        m_decayOfDecay = 1.0f;
        if (silent) {
            m_main.reset(0.5f);
            m_fifth.reset(0.5f);
            m_oscOut = m_dcState = 0.0f;
        }
        if (m_startPhase > 0) {
            const bool opposite = m_startPhase == 2;
            const float start = opposite ? 0.0f : 0.5f;
            m_main.phase = m_fifth.phase = start;
            m_main.halfDone = m_fifth.halfDone = opposite;
            m_main.subSign = 0.0f;
            m_sineMain = m_sineFifth = m_sineSub = start;
        }
        m_modWheel = m_modWheelTarget;
        m_filter.s1 = m_filter.previousIn = 0.0f;
        noteStart(velocity);
        m_smoothCoeff = m_fastFall;
        m_ampEnv = 1.0f;
        m_legatoRetriggered = false;
        if (silent) {
            // The envelope is 1 and the attack level is m_attackStart at this point, so setting
            // the smoothed level to it lets a neutral or hard attack begin at full strength with
            // no smoothing lag.
            m_ampSmooth = m_attackStart;
            // Must follow noteStart, which sets the starting frequency and gain the design uses.
            // The direct form avoids sweeping over from the previous note's coefficients.
            boostDesign(m_targetInc, true);
            m_eq.w1 = m_eq.w2 = 0.0f;
            m_limiterPrevious = m_previousAmp = 0.0f;
            // The silent branch of process returns before these two glide, so they may be stale
            // after a pause.
            m_shapeGain = m_shapeGainTarget;
            m_clipScale = m_clipScaleTarget;
        } else {
            restartBoost();
        }
    } else if (m_retrigger) {
        m_decayOfDecay = 1.0f;
        noteStart(velocity);
        m_smoothCoeff = m_fastFall;
        restartBoost();
        m_ampEnv = 1.0f;
        // Makes process use the faster m_attackFast while the amplitude climbs back up to the new
        // note's level.
        m_legatoRetriggered = true;
    }
}

void BasslineMKII::noteStart(int v)
{
    m_attackLevel = m_attackStart;
    // For a hard attack the excess over 1 is removed in 1 / (3 * increment) samples, a third of
    // the note's period, so the click keeps its proportion to the pitch.
    m_attackStep = m_attackStepSet == -0.1f ? -3.0f * m_targetInc * (m_attackStart - 1.0f) : m_attackStepSet;
    const float velocity = float(v);
    // A slightly curved velocity scale running from 0 at velocity 0 to 1 at 127; velocity 64 gives
    // about 0.41. With a velocity amount of 0.5 that yields a gain of 0.5 * 0.41 + 0.5, or about
    // 0.70.
    const float k = (0.0048664f * velocity + 1.0f) * 0.0048664f * velocity;
    const float toAmp = value(kVeloToAmp), toFilter = value(kVeloToFilter), toEq = value(kVeloToEQ);
    m_velGain = toAmp * k + 1.0f - toAmp;
    // At full velocity amount the cutoff knob is scaled by 0.2 up to 1; with the amount at 0 the
    // bracket is 1 and velocity has no effect.
    const float cutoffValue = (toFilter * velocity * 0.8f / 127.0f + (1.0f - toFilter) * 0.8f + 0.2f) * value(kCutoff);
    const float noteCutoff = 220.0f / m_sr * std::exp(6.0f * (cutoffValue + m_cutoffOffset));
    m_cutoffBase = noteCutoff;
    // The peak is remembered so that process can express later cutoff or envelope changes as a
    // ratio to the values this note started with.
    m_filterEnv = m_filterPeak = (m_envAmount + 1.0f) * noteCutoff;
    m_filterBase = noteCutoff;
    // The scale climbs from 0 to its target in process, so the filter opens over some 20 ms rather
    // than snapping to the envelope peak.
    m_cutoffScale = 0.0f;
    m_decayFactor = m_ampDecay;
    // A started or retriggered note begins right at its pitch; gliding is left to notes that do
    // not restart the envelopes.
    m_currentInc = m_targetInc;
    m_eqFreqTarget = m_eqFreqRatio;
    m_eqFreq = (m_eqFreqEnv + 1.0f) * m_eqFreqTarget;
    const float q = toEq * k + 1.0f - toEq;
    m_eqGainTarget = q * m_eqGainDb;
    m_eqGainNow = std::min(q * m_eqGainEnv + m_eqGainTarget, 48.0f);
    m_pitchEnv = m_pitchEnvStart;
}

void BasslineMKII::noteOff(int note)
{
    // A note that remains glides back; none left releases.
    if (bassline::releaseNote(m_stack, note, m_sr, m_targetInc))
        return;
    // Releasing uses two stages: the envelope falls with the fast factor while the smoothed level
    // follows it. m_decayOfDecay also shrinks the factor itself on each sample, so the fall speeds
    // up towards the end.
    m_smoothCoeff = m_releaseSmooth;
    m_decayFactor = m_fastFall;
    m_decayOfDecay = m_releaseDecayOfDecay;
    m_legatoRetriggered = false;
}

// Designs the boost for increment `inc`; `direct` puts it in place at once,
// otherwise the running section moves to it over the next ramp.
void BasslineMKII::boostDesign(float inc, bool direct)
{
    // The boost follows the note, so high notes with a large multiple need a cap. At 44100 Hz the
    // share of the rate is the tighter one, 19845 Hz against 20000.
    const float hz = std::min({m_eqFreq * inc * m_sr, 20000.0f, kBoostHighest * m_sr});
    const float gain = std::pow(10.0f, m_eqGainNow / 20.0f);
    m_eqTarget.set(std::max(hz, 1.0f), gain, m_sr, false, 0.1f);
    if (direct) {
        m_eq.copyCoefficients(m_eqTarget);
        std::fill(std::begin(m_eqStep), std::end(m_eqStep), 0.0f);
        m_eqCountdown = kBoostRamp;
        return;
    }
    const float inv = 1.0f / float(kBoostRamp);
    // Steps start from the coefficients now in use, so rounding left over from the last ramp is
    // absorbed and does not add up.
    m_eqStep[0] = (m_eqTarget.b0 - m_eq.b0) * inv;
    m_eqStep[1] = (m_eqTarget.b1 - m_eq.b1) * inv;
    m_eqStep[2] = (m_eqTarget.b2 - m_eq.b2) * inv;
    m_eqStep[3] = (m_eqTarget.a1 - m_eq.a1) * inv;
    m_eqStep[4] = (m_eqTarget.a2 - m_eq.a2) * inv;
    m_eqCountdown = kBoostRamp;
}

// ---------------------------------------------------------------------------
// Rendering

void BasslineMKII::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    float *left = nullptr, *right = nullptr;
    if (!bassline::outputChannels(buffers, offset, frames, flags, left, right))
        return;
    if (flags)
        *flags &= ~(kOutputsUninitialised | 2u);
    // The release and the fall into silence are looked at every sample and
    // the gains glide every sample, so none of them follows the block length.
    const float outTarget = m_volume * m_level * m_velGain;
    // Caps the filter coefficient lower when damping is high: 0.75 at a damping of 1.5 and about
    // 1.93 at 0.02.
    const float filterLimit = 1.95f - 0.8f * m_damping;
    for (int i = 0; i < frames; ++i) {
        // A running attack suspends this test so that a soft start is not taken for the end of a
        // note. Below 0.01 the remaining level fades faster; below 0.001 the voice stops.
        if (m_attackStep == 0.0f && m_ampSmooth + m_ampEnv < 0.01f) {
            m_decayFactor = m_smoothCoeff = m_releaseFade;
            m_legatoRetriggered = false;
            if (m_ampSmooth + m_ampEnv < 0.001f) {
                m_driveGain = m_driveTarget;
                // A held note that has decayed away is forgotten, so the next key starts a fresh
                // note instead of a legato one.
                m_stack.count = 0;
                m_outGain = outTarget;
                const float fade = 1.0f - 0.2f * (1.0f - m_fastFall);
                // The last output value is faded out rather than dropped, which would click. It
                // continues in the next block because m_lastOut is kept, and snapping tiny values
                // to 0 ends the loop so that later silent blocks return at once.
                for (; i < frames && m_lastOut != 0.0f; ++i) {
                    left[i] += m_lastOut;
                    right[i] += m_lastOut;
                    m_lastOut *= fade;
                    if (std::fabs(m_lastOut) < 1e-8f)
                        m_lastOut = 0.0f;
                }
                return;
            }
        }
        m_shapeGain += (m_shapeGainTarget - m_shapeGain) * m_smoothing;
        m_clipScale += (m_clipScaleTarget - m_clipScale) * m_smoothing;
        if (m_attackStep != 0.0f) {
            m_attackLevel += m_attackStep;
            // The direction of the step decides which crossing of 1 ends the ramp, so soft and
            // hard attacks both finish at exactly 1 despite overshoot.
            if ((m_attackStep > 0.0f && m_attackLevel >= 1.0f) || (m_attackStep < 0.0f && m_attackLevel <= 1.0f)) {
                m_attackLevel = 1.0f;
                m_attackStep = 0.0f;
            }
        }
        m_currentInc += (m_targetInc - m_currentInc) * m_glideCoeff;
        m_pitchEnv *= m_pitchEnvFall;
        const float t = (m_pitchEnv + 1.0f) * m_bendFactor * m_currentInc;
        // A cycle spans 2 units, so an advance of 2t is the note itself, 3t the fifth at 1.5 times
        // its frequency, and t the octave below.
        m_sineMain = wrapped(m_sineMain + 2.0f * t);
        m_sineFifth = wrapped(m_sineFifth + 3.0f * t);
        m_sineSub = wrapped(m_sineSub + t);
        const float r1 = m_main.step(t, m_waveFactor, m_subLevel, true);
        const float r2 = m_fifth.step(1.5f * t, m_waveFactor, 0.0f, false);
        // The oscillator outputs are accumulated here. Without the leak through m_hpCoeff, a small
        // constant offset in the input would build up without bound.
        m_oscOut = m_oscOut + (r1 - m_waveFactor * t) + m_fifthLevel * (r2 - m_waveFactor * 1.5f * t) -
                   m_oscOut * m_hpCoeff;
        float y = m_oscOut;
        if (m_sineMix > 0.0f) {
            y = sineOf(m_sineMain) * m_sineMix + m_oscOut * m_shapeMix;
            if (m_fifthLevel + m_subLevel > 0.0f)
                y += (sineOf(m_sineFifth) * m_fifthLevel + sineOf(m_sineSub) * m_subLevel) * m_sineMix;
        }
        // Boost.
        m_eqFreq += (m_eqFreqTarget - m_eqFreq) * m_filterDecay;
        // The boost envelope shares the filter's decay coefficient, so holding the filter envelope
        // also holds the boost at its starting gain and frequency.
        m_eqGainNow += (m_eqGainTarget - m_eqGainNow) * m_filterDecay;
        // The coefficients are designed once per ramp, from the increment with glide, bend and
        // pitch envelope included, and stepped linearly in between.
        if (--m_eqCountdown <= 0) {
            boostDesign(t, m_eqDirect);
            m_eqDirect = false;
        }
        m_eq.b0 += m_eqStep[0];
        m_eq.b1 += m_eqStep[1];
        m_eq.b2 += m_eqStep[2];
        m_eq.a1 += m_eqStep[3];
        m_eq.a2 += m_eqStep[4];
        const float e = m_eq.process(y + 1e-9f);
        // The limiter is evaluated at the midpoint between the last two samples as well as at the
        // current one, and the two are averaged, which softens the aliasing of the bend.
        const float limited = 0.5f * (limit(0.5f * (e + m_limiterPrevious)) + limit(e));
        m_limiterPrevious = e;
        // Filter.
        m_modWheel += (m_modWheelTarget - m_modWheel) * m_smoothing;
        // The target is 1 as long as cutoff and envelope amount are those of the note start.
        // Turning either knob moves the ratio smoothly without restarting the envelope.
        m_cutoffScale += ((m_envAmount + 1.0f) * m_cutoffBase / m_filterPeak - m_cutoffScale) * m_smoothing;
        m_filterEnv += (m_filterBase - m_filterEnv) * m_filterDecay;
        const float a = std::min(m_cutoffScale * m_filterEnv * (m_modWheel + 1.0f), filterLimit);
        const float s3 = m_filter.run(limited, a, m_damping);
        // Amplitude.
        const float level = m_ampEnv * m_attackLevel;
        // c is the share of the distance kept, so the smaller m_attackFast rises faster. It
        // applies only while climbing after a legato retrigger; falling uses the normal smoothing.
        const float c = m_legatoRetriggered && m_ampSmooth < level ? m_attackFast : m_smoothCoeff;
        m_ampSmooth = level + (m_ampSmooth - level) * c;
        m_ampEnv *= m_decayFactor;
        m_decayFactor *= m_decayOfDecay;
        const float amp = m_ampSmooth * s3;
        // Drive.
        float z;
        if (m_clipKind) {
            // Like the limiter, averages the curve at the midpoint and at the sample;
            // m_previousAmp must therefore be updated only after both drive branches.
            z = m_clipScale * 0.5f * (softClip(0.5f * (m_previousAmp + amp), m_shapeGain) + softClip(amp, m_shapeGain));
        } else {
            const float m = 0.5f * (amp + m_previousAmp);
            // Mixes three parts: the plain midpoint, a hard-clamped copy with the drive gain, and
            // the soft-clipped sample.
            z = 0.8040001f * (m + 2.0f * clampAbs(m_driveGain * m, m_clipLevel)) + 1.2f * softClip(amp, m_shapeGain);
        }
        m_previousAmp = amp;
        if (std::fabs(m_driveTarget - m_driveGain) >= 1e-8f)
            m_driveGain += (m_driveTarget - m_driveGain) * m_rampFactor;
        // Subtracting the slowly following m_dcState makes this a one-pole high-pass that removes
        // the offset left by the earlier stages.
        const float out = m_outGain * z + 1e-8f - m_dcState;
        m_dcState += out * m_hpCoeff;
        if (std::fabs(outTarget - m_outGain) >= 1e-8f)
            m_outGain += (outTarget - m_outGain) * m_rampFactor;
        left[i] += out;
        right[i] += out;
        m_lastOut = out;
    }
}

// ---------------------------------------------------------------------------
// Preset name and path

void BasslineMKII::notice(int id)
{
    if (auto* chain = getObserverChain())
        chain->notify(this, kNoticeKind, id, 0.0f, nullptr, 0);
}

void BasslineMKII::setPresetName(const void* data, int length)
{
    const char* text = static_cast<const char*>(data);
    // The length includes the terminator, so 1 means an empty name. strnlen stops at the given
    // length even if no terminator is present.
    m_presetName = text && length > 1 ? std::string(text, strnlen(text, size_t(length))) : std::string();
    notice(kPresetName);
}

void BasslineMKII::setPresetPath(const char* text, int length)
{
    m_presetPath = text && length > 0 ? std::string(text, strnlen(text, size_t(length))) : std::string();
    const size_t cut = m_presetPath.find_last_of("/\\");
    // Either kind of slash separates the folders: "kits/acid.bsl" gives the name "acid.bsl", and a
    // path without a slash is used whole.
    const std::string name = cut == std::string::npos ? m_presetPath : m_presetPath.substr(cut + 1);
    setPresetName(name.c_str(), int(name.size() + 1));
    notice(kPresetPath);
}

bool BasslineMKII::setData(int id, const void* data, int length)
{
    if (id == kPresetName) {
        setPresetName(data, length);
        return true;
    }
    if (id == kPresetPath) {
        setPresetPath(static_cast<const char*>(data), length);
        return true;
    }
    if (id == nox::fourcc("chnk") || id == nox::fourcc("chna") || id == kChunkRecord) {
        std::int32_t tag = 0;
        // A block of the wrong size or with another tag leaves the path as it was, yet the id
        // still counts as handled. The tag is copied out because the data may not be aligned for
        // an integer.
        if (data && length == kChunkBytes) {
            std::memcpy(&tag, data, 4);
            // Stored state is outside input: the path ends within its bytes.
            if (tag == kChunkTag)
                setPresetPath(static_cast<const char*>(data) + 4, kChunkPathBytes);
        }
        return true;
    }
    return false;
}

const void* BasslineMKII::getData(int id, int* length)
{
    int ignored = 0;
    // Lets a caller pass no length; the writes below then go to a local variable.
    if (!length)
        length = &ignored;
    if (id == kPresetName) {
        *length = int(m_presetName.size() + 1);
        return m_presetName.c_str();
    }
    if (id == kPresetPath) {
        // An empty path is reported as no data, whereas an empty name is returned as a string of
        // length 1.
        if (m_presetPath.empty()) {
            *length = 0;
            return nullptr;
        }
        *length = int(m_presetPath.size() + 1);
        return m_presetPath.c_str();
    }
    if (id == nox::fourcc("chnk") || id == nox::fourcc("chna") || id == kChunkRecord) {
        // The module's own block, kept until the next call.
        std::memset(m_chunk, 0, sizeof m_chunk);
        std::memcpy(m_chunk, &kChunkTag, 4);
        // A long path is cut one byte short of its field, so the zeroed last byte still terminates
        // it.
        std::memcpy(m_chunk + 4, m_presetPath.data(), std::min(m_presetPath.size(), size_t(kChunkPathBytes - 1)));
        *length = kChunkBytes;
        return m_chunk;
    }
    *length = 0;
    return nullptr;
}

} // namespace Nox::T8
