/*
 * Turns knob values and note events into the sound of a polyphonic two-oscillator synthesizer. A
 * knob goes through setParameter, which stores it, and apply, which bends it by the macro knobs
 * and writes derived numbers into m_controls. Events reach noteOn and noteOff through handleEvent;
 * a new note ties a T8Voice to a pooled state and a delay block, and endVoice hands all three
 * back. process renders the listed voices in short pieces and then moves the global LFOs on.
 * prepare has to run before sound, because the pitches, rates and cutoff that apply derives depend
 * on the sample rate it stores.
 */
#include "engine/instruments/AnaloguePoly.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Nox::T8 {

namespace {

// Pitches here are natural logarithms of frequency, so an octave is an addition of ln 2 and a
// semitone a twelfth of it. Offsets from range, fine tune and bend can then simply be summed.
constexpr float kLn2 = 0.69314718f;
constexpr float kSemitone = kLn2 / 12.0f;
const float kLn1000 = std::log(1000.0f);

// The oscillator shapes: triangle (or noise) through saw and square to a
// narrow pulse, in 300 steps.
class JasperWaveType : public vxParameterTypeFloat
{
public:
    // The label for position 0 travels in the base class's format slot. The methods below print
    // and compare it as plain text, never as a printf pattern.
    constexpr JasperWaveType(const char* zeroText) : vxParameterTypeFloat(zeroText, nullptr, 0.0f, 300.0f) {}
    void getValueText(char* out, float x) const override
    {
        // Rounded to the nearest of 300 steps: the default knob 0.334 gives 100.2 and so reads
        // "Saw". Above 200 the number is a pulse width that shrinks from 50, so step 240 reads
        // "30% Pulse". The caller's buffer must hold 64 characters.
        const int a = int(300.0f * std::clamp(x, 0.0f, 1.0f) + 0.5f);
        if (a <= 0)
            std::snprintf(out, 64, "%s", m_format);
        else if (a < 100)
            std::snprintf(out, 64, "%d%% Saw", a);
        else if (a == 100)
            std::snprintf(out, 64, "Saw");
        else if (a < 200)
            std::snprintf(out, 64, "%d%% Sqr", a - 100);
        else if (a == 200)
            std::snprintf(out, 64, "Square");
        else if (a < 300)
            std::snprintf(out, 64, "%d%% Pulse", 50 - (a - 200) / 2);
        else
            std::snprintf(out, 64, "1%% Pulse");
    }
    void getUnitText(char* out, float) const override { out[0] = 0; }
    // The inverse of getValueText: "50% Sqr" becomes step 150 and so 0.5, "30% Pulse" becomes step
    // 240 and so 0.8. The pulse text drops half percents, so an odd step such as 241 comes back as
    // 240. A null text leaves the knob where it is.
    float parseText(const char* text, float x) const override
    {
        if (!text)
            return x;
        if (!std::strcmp(text, m_format))
            return 0.0f;
        if (!std::strcmp(text, "Saw"))
            return 100.0f / 300.0f;
        if (!std::strcmp(text, "Square"))
            return 200.0f / 300.0f;
        int n = 0;
        // The field width of 15 in the scan leaves room for the terminator in these 16 characters;
        // the two have to change together.
        char kind[16] = {};
        if (std::sscanf(text, "%d%% %15s", &n, kind) == 2) {
            // Stays negative when the word is none of the three kinds, or when the number lands
            // below step 0, as "200% Pulse" does. Such text falls through to the base class's
            // number parser.
            float a = -1.0f;
            if (!std::strcmp(kind, "Saw"))
                a = float(n);
            else if (!std::strcmp(kind, "Sqr"))
                a = float(100 + n);
            else if (!std::strcmp(kind, "Pulse"))
                a = float(300 - 2 * n);
            if (a >= 0.0f)
                return std::clamp(a / 300.0f, 0.0f, 1.0f);
        }
        return vxParameterTypeFloat::parseText(text, x);
    }
};

// Envelope times: exponential around a bipolar warp of the knob.
class WarpedExpType : public vxParameterTypeExp
{
public:
    constexpr WarpedExpType() : vxParameterTypeExp("%.3f", "s", 0.001f, 100.0f) {}
    // The signed square w flattens the curve around the middle of the knob. 11.5129 is ln 100000,
    // so knob 0 gives 0.001 s, 0.25 about 0.075 s, 0.5 about 0.32 s and 1 gives 100 s.
    float toPlain(float x) const override
    {
        const float w = std::fabs(2.0f * x - 1.0f) * (2.0f * x - 1.0f);
        return 0.001f * std::exp(11.5129f * (w + 1.0f) * 0.5f);
    }
    float parseText(const char* text, float x) const override
    {
        // The base class answers with a position on the unwarped exponential curve, not on this
        // one. An answer equal to x is taken as no change and returned untouched, since warping it
        // would move the knob.
        const float a = vxParameterTypeExp::parseText(text, x);
        if (a == x)
            return x;
        // Back through the same curve the text came from.
        const float plain = 0.001f * std::exp(a * logRange());
        // Solves toPlain for w, and the next line undoes the signed square with a square root that
        // keeps the sign. A time of 0.316 s gives w near 0 and so the knob's middle; the clamp
        // holds times outside 0.001 to 100 s at the ends.
        const float w = std::clamp(2.0f * std::log(plain / 0.001f) / 11.5129f - 1.0f, -1.0f, 1.0f);
        return 0.5f + 0.5f * (w < 0.0f ? -1.0f : 1.0f) * std::sqrt(std::fabs(w));
    }
};

// A choice list that switches to its second choice only above 0.8.
class HighSwitchChoices : public vxParameterTypeString
{
public:
    using vxParameterTypeString::vxParameterTypeString;
    int toIndex(float x) const override { return x > 0.8f ? 1 : 0; }
};

class HighSwitch : public vxParameterTypeOnOff
{
public:
    using vxParameterTypeOnOff::vxParameterTypeOnOff;
    // Exactly 0.8 still counts as off. apply asks this same method, so the text and the sound
    // switch at one place.
    int toIndex(float x) const override { return x > 0.8f ? 1 : 0; }
};

// Free, Sync above 0.1, Drift above 0.8.
class LfoModeChoices : public vxParameterTypeString
{
public:
    using vxParameterTypeString::vxParameterTypeString;
    int toIndex(float x) const override { return x > 0.8f ? 2 : (x > 0.1f ? 1 : 0); }
};

vxParameterTypeInt g_voicesType("%d", "voices", 1, 7);
vxParameterTypeOnOff g_doublingType("%d", nullptr, true);
vxParameterTypeSquared g_detuneType("%.2f", "Semi", 0.0f, 1.0f);
vxParameterTypeExp g_glideType("%.2f", "s", 0.01f, 2.0f);
vxParameterTypeString g_range1("Wide|32'|16'|8'|4'|2'");
vxParameterTypeString g_range2("Lo|32'|16'|8'|4'|2'");
// The three fine-tune scales mirror the formulas in apply: this one the signed square over one
// octave, the next the linear 70 semitones of "Wide", the third the squared 0.01 to 20 Hz of "Lo".
// A change to a formula needs the same change here, or the text shows another pitch than the one
// heard.
vxParameterTypeBiSquared g_fineType("%.3f", "semi", -12.0f, 12.0f);
vxParameterTypeFloat g_wideFineType("%.2f", "semi", -70.0f, 70.0f);
vxParameterTypeSquared g_loFineType("%.2f", "Hz", 0.01f, 20.0f);
vxParameterTypeSquared g_rateHzType("%.2f", "Hz", 0.01f, 20.0f);
JasperWaveType g_shape1("Tri");
JasperWaveType g_shape2("Noise");
HighSwitchChoices g_quadType("Single|Quad");
HighSwitch g_syncType;
vxParameterTypeInt g_phaseType("%d", "deg", 0, 360);
vxParameterTypeFloat g_slopeType("%.0f", "dB/oct", 0.0f, 24.0f);
WarpedExpType g_timeType;
vxParameterTypeString g_env3Dest(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
vxParameterTypeString g_lfo1Dest("Off|Pitch|Filter|Level|Pan");
vxParameterTypeString g_modSource("Env 1|Env 2|Osc 1|Osc 2");
vxParameterTypeString g_modDest("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
LfoModeChoices g_lfoMode("Free|Sync|Drift");
vxParameterTypeString g_noteValues(
    "8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
vxParameterTypedB g_ampLevelType("%+.1f", "dB", -100.0f, 12.0f);

vxParameterType* const bi = &vxTypes::biPercent;
vxParameterType* const pc = &vxTypes::percent;

// A row's position is its parameter index. The case labels in apply and effectiveOf, the numbers
// passed to reapply and the ranges in groupOf all count on it, so a row that is moved or inserted
// shifts all of them. The first eight rows are macros that bend other rows.
const vxParameterInfo kTable[analoguepoly::kParameterCount] = {
    {0, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", bi, nullptr, 0, nullptr},
    {1, "EASY_TONE", 0, 0.5f, "Tone", bi, nullptr, 0, nullptr},
    {2, "EASY_PUNCH", 0, 0.5f, "Punch", bi, nullptr, 0, nullptr},
    {3, "EASY_LENGTH", 0, 0.5f, "Length", bi, nullptr, 0, nullptr},
    {4, "EASY_FAT", 0, 0.5f, "Fatness", bi, nullptr, 0, nullptr},
    {5, "EASY_CONTOUR", 0, 0.5f, "Contour", bi, nullptr, 0, nullptr},
    {6, "EASY_MOD", 0, 0.5f, "Modulation", bi, nullptr, 0, nullptr},
    {7, "EASY_EMPH", 0, 0.5f, "Emphasis", bi, nullptr, 0, nullptr},
    {8, "Polyphony", 0, 1.0f, "Polyphony", &g_voicesType, nullptr, 3, nullptr},
    {9, "Doubling", 0, 1.0f, "Doubling", &g_doublingType, nullptr, 3, nullptr},
    {10, "DoublingDetune", 0, 0.4f, "Doubling Detune", &g_detuneType, nullptr, 0, nullptr},
    {11, "GlideTime", 0, 0.1f, "Glide Time", &g_glideType, nullptr, 0, nullptr},
    {12, "Osc1Range", 0, 0.6f, "Osc 1 Range", &g_range1, nullptr, 2, nullptr},
    {13, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &g_fineType, nullptr, 0, nullptr},
    {14, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &g_shape1, nullptr, 0, nullptr},
    {15, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", bi, nullptr, 0, nullptr},
    {16, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &g_quadType, nullptr, 3, nullptr},
    {17, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", pc, nullptr, 0, nullptr},
    {18, "Osc2Range", 0, 0.6f, "Osc 2 Range", &g_range2, nullptr, 2, nullptr},
    {19, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &g_fineType, nullptr, 0, nullptr},
    {20, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &g_shape2, nullptr, 0, nullptr},
    {21, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", bi, nullptr, 0, nullptr},
    {22, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &g_quadType, nullptr, 3, nullptr},
    {23, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", pc, nullptr, 0, nullptr},
    {24, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &g_syncType, nullptr, 3, nullptr},
    {25, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &g_phaseType, nullptr, 0, nullptr},
    {26, "MixOsc1", 0, 1.0f, "Osc 1 Mix", pc, nullptr, 0, nullptr},
    {27, "MixOsc2", 0, 1.0f, "Osc 2 Mix", pc, nullptr, 0, nullptr},
    {28, "MixRing", 0, 0.0f, "Ring Mod Mix", pc, nullptr, 0, nullptr},
    {29, "MixDrive", 0, 0.0f, "Mixer Drive", pc, nullptr, 0, nullptr},
    {30, "LpfCutoff", 0, 1.0f, "LPF Cutoff", pc, nullptr, 0, nullptr},
    {31, "LpfReso", 0, 0.0f, "LPF Reso", pc, nullptr, 0, nullptr},
    {32, "LpfSlope", 0, 1.0f, "LPF Slope", &g_slopeType, nullptr, 0, nullptr},
    {33, "LpfDrive", 0, 0.0f, "LPF Saturation", pc, nullptr, 0, nullptr},
    {34, "LpfEnv", 0, 0.5f, "LPF Env", bi, nullptr, 0, nullptr},
    {35, "LpfKey", 0, 1.0f, "LPF Keytrack", pc, nullptr, 0, nullptr},
    {36, "Env1Att", 0, 0.0f, "Env 1 Attack", &g_timeType, nullptr, 0, nullptr},
    {37, "Env1Dec", 0, 0.5f, "Env 1 Decay", &g_timeType, nullptr, 0, nullptr},
    {38, "Env1Sus", 0, 0.0f, "Env 1 Sustain", pc, nullptr, 0, nullptr},
    {39, "Env1Rel", 0, 0.25f, "Env 1 Release", &g_timeType, nullptr, 0, nullptr},
    {40, "Env2Att", 0, 0.0f, "Env 2 Attack", &g_timeType, nullptr, 0, nullptr},
    {41, "Env2Dec", 0, 0.5f, "Env 2 Decay", &g_timeType, nullptr, 0, nullptr},
    {42, "Env2Sus", 0, 1.0f, "Env 2 Sustain", pc, nullptr, 0, nullptr},
    {43, "Env2Rel", 0, 0.0f, "Env 2 Release", &g_timeType, nullptr, 0, nullptr},
    {44, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", bi, nullptr, 0, nullptr},
    {45, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", pc, nullptr, 0, nullptr},
    {46, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", bi, nullptr, 0, nullptr},
    {47, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", bi, nullptr, 0, nullptr},
    {48, "Env3Dest", 0, 0.0f, "Env 3 Destination", &g_env3Dest, nullptr, 2, nullptr},
    {49, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &g_lfo1Dest, nullptr, 2, nullptr},
    {50, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", pc, nullptr, 0, nullptr},
    {51, "Mod1Source", 0, 0.0f, "Mod 1 Source", &g_modSource, nullptr, 2, nullptr},
    {52, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", bi, nullptr, 0, nullptr},
    {53, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &g_modDest, nullptr, 2, nullptr},
    {54, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", pc, nullptr, 0, nullptr},
    {55, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &g_modDest, nullptr, 2, nullptr},
    {56, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", bi, nullptr, 0, nullptr},
    {57, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", bi, nullptr, 0, nullptr},
    {58, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &g_lfoMode, nullptr, 0, nullptr},
    {59, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &g_lfoMode, nullptr, 0, nullptr},
    {60, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &g_noteValues, nullptr, 0, nullptr},
    {61, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &g_noteValues, nullptr, 0, nullptr},
    {62, "AmpShape", 0, 0.0f, "Amp Shape", pc, nullptr, 0, nullptr},
    {63, "AmpLevel", 0, 0.5f, "Amp Level", &g_ampLevelType, nullptr, 0, nullptr},
    {64, "Width", 0, 0.7f, "Stereo Width", pc, nullptr, 0, nullptr},
    {65, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", pc, nullptr, 0, nullptr},
    {66, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", pc, nullptr, 0, nullptr},
    {67, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", pc, nullptr, 3, nullptr},
};

// Quarter notes of the synced LFO rates, in choice order.
constexpr float kNoteLengths[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 4.0f / 3.0f,
                                    1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 0.1875f,
                                    1.0f / 6.0f, 0.125f};

// The same table for every instance, built when the first AnaloguePoly is
// made rather than when the library loads.
struct CosineTable
{
    // Steps of 0.001 from -20 to 20: cell 20000 holds cos(0), and cell 40000 the value at 20,
    // which serves as upper neighbour for the last interpolation.
    static constexpr int kSize = 40000;
    float cells[kSize + 1];
    CosineTable()
    {
        for (int i = 0; i <= kSize; ++i)
            cells[i] = float(std::cos(0.001 * double(i) - 20.0));
    }
};
const CosineTable& cosineTable()
{
    // A function-local static is built on the first call, and C++ makes other threads wait
    // meanwhile. The module's constructor makes that call, so a lookup during rendering finds the
    // table ready.
    static const CosineTable table;
    return table;
}

// Full modulation depth for a destination, by its place in g_modDest counted from 1. Pitch and
// filter depths are in log frequency, so ln 1000 is a factor of 1000. Code 0, before a destination
// has been applied, yields no modulation.
float depthScale(int code)
{
    switch (code) {
    case 1: case 4: case 5: return kLn1000;
    case 2: return 3.0f;
    case 3: return 1.0f;
    case 6: return 2.0f * kLn1000;
    case 7: return 1.0f;
    default: return 0.0f;
    }
}

int choiceOf(float v, int n) { return std::min(int(float(n - 1) * v + 0.5f), n - 1); }

} // namespace

namespace analoguepoly {

// Bends a knob e by a macro d, where d = 0.5 is neutral, f is the strength and kind picks the
// curve. The knob itself is not changed: callers store the result apart, so returning the macro to
// the middle restores the sound.
float applyEasyEdit(float e, float d, int type, float f, int kind)
{
    switch (kind) {
    case 3:
        return d >= 0.5f ? e : e - 2.0f * f * e * (0.5f - d);
    case 0: case 1: case 2: {
        // With a nonzero type, a knob at zero stays at zero, so a macro cannot switch on a source
        // the patch has turned off.
        if (type != 0 && e < 0.001f)
            return e;
        // Above the middle the knob moves towards 1, below it towards 0, by a share of the
        // distance left, so the result stays within 0 to 1. With e = 0.4 and f = 1, d = 0.75 gives
        // 0.4 + 0.5 * 0.6 = 0.7, and d = 0.25 gives 0.2.
        float r = d >= 0.5f ? e + 2.0f * f * (d - 0.5f) * (1.0f - e) : e - 2.0f * f * e * (0.5f - d);
        if (type == 2)
            r = std::max(r, 0.015f);
        return r;
    }
    // For bipolar knobs, whose neutral point is 0.5: a low macro draws them to the centre, a high
    // one pushes them out to the nearer end. With e = 0.8 and f = 1, d = 0 gives 0.5 and d = 1
    // gives 1. Type 5 leaves a knob resting at the centre alone, because it has no direction to be
    // pushed in.
    case 4: case 5: {
        if (type == 5 && e > 0.49f && e < 0.51f)
            return e;
        if (d < 0.5f)
            return type == 5 ? e + (d - 0.5f) * (2.0f * e - 1.0f) : e + f * (d - 0.5f) * (2.0f * e - 1.0f);
        const float g = 2.0f * f * (d - 0.5f);
        return e >= 0.5f ? e + g * (1.0f - e) : e - g * e;
    }
    // Scales a small detune around 0.5 and leaves wider, deliberate intervals alone. With f = 1 a
    // knob at 0.55 goes to 0.6 at d = 1 and to 0.5, in tune, at d = 0.
    case 6: {
        if (e < 0.4f || e > 0.6f)
            return e;
        const float g = 2.0f * f * (d - 0.5f);
        return e > 0.5f ? e + g * (e - 0.5f) : e - g * (0.5f - e);
    }
    default:
        return e;
    }
}

// A sine approximated by two parabolas, with period 2 and range -1 to 1; it starts downwards, so
// 0.5 gives -1 and 1.5 gives 1. The input must not be negative, as fmod keeps the sign and the
// result would leave that range.
float parabolicSine(float x)
{
    const float y = std::fmod(x, 2.0f) - 1.0f;
    return (1.0f - std::fabs(y)) * y * 4.0f;
}

float cosineLookup(float x)
{
    // Written as a negated comparison so that NaN is caught as well; converting NaN to an index
    // would be undefined.
    if (!(x >= -20.0f))
        x = -20.0f;
    float p = 1000.0f * x + 20000.0f;
    if (p > float(CosineTable::kSize))
        p = float(CosineTable::kSize);
    // The guard cell is only ever the upper neighbour (kSize - 0.001 rounds
    // to kSize in float, so the clamp alone would read past it).
    const int i = std::min(int(p), CosineTable::kSize - 1);
    // At the top, x = 20, the index is held at 39999 and t becomes 1, which yields exactly the
    // last cell.
    const float t = p - float(i);
    const float* cells = cosineTable().cells;
    return cells[i] + (cells[i + 1] - cells[i]) * t;
}

// Turns a time knob into the share of the remaining distance covered per step, at 44100 steps a
// second. Knob 0 gives a rate of about 100000 per second and a coefficient near 0.9, the middle
// about 316 per second and 0.007, and 1 gives one per second and 0.000023. The warp is the one in
// WarpedExpType.
float timeCoefficient(float m)
{
    const float w = std::fabs(2.0f * m - 1.0f) * (2.0f * m - 1.0f);
    return 1.0f - std::exp(-std::exp(5.7564626f * (1.0f - w)) / 44100.0f);
}

} // namespace analoguepoly

using analoguepoly::applyEasyEdit;
using analoguepoly::timeCoefficient;

// Wanders between pseudo-random points from 0 to 1, taking H steps for each. The points come from
// the counter alone, so setting the counter to a value repeats the same course. The first step
// after a new point already covers 1/H of the way, and the step with countdown 1 lands on the
// target. H is raised to 1 at least, as it is a divisor.
float DriftGenerator::step(int H)
{
    if (H < 1)
        H = 1;
    if (countdown <= 0) {
        previous = target;
        float a = std::fmod(counter, 400.0f);
        if (std::fmod(counter, 800.0f) > 400.0f)
            a = 400.0f - a;
        target = (analoguepoly::parabolicSine(1000.0f * std::sqrt(a)) + 1.0f) * 0.5f;
        counter += 1.0f;
        countdown = H;
    }
    const float value = previous + (target - previous) * float(H - countdown + 1) / float(H);
    --countdown;
    return value;
}

// ---------------------------------------------------------------------------
// Module

AnaloguePoly::AnaloguePoly(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo), m_records(kTable, kParameterCount)
{
    // Built here, off the audio thread.
    cosineTable();
    // The scratch lanes are allocated once here and reused by each block, so renderVoices needs no
    // memory of its own beyond the stack.
    m_lanes = std::make_unique<AnaloguePolyLanes>();
    if (T8Patch* patch = patchAbove(parent))
        T8VoiceUser::init(patch->voiceState());
    m_stack.mode = NoteStack::kLastPressed;
    // The table has to be in place before prepare, which reads every parameter back to derive the
    // controls.
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    m_randomizer = std::make_unique<AnalogueRandomizer>(this);
    AnaloguePoly::prepare(streamInfo);
}

AnaloguePoly::~AnaloguePoly()
{
    // The voices' states live here: they end first.
    freeAllVoices();
}

bool AnaloguePoly::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    // Without a usable rate the earlier m_sr stays, since the lines below divide by it.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f)
        m_sr = m_streamInfo->sampleRate;
    m_stack.count = 0;
    m_glidePending = false;
    m_glideFrom = -1;
    m_bend = m_bendOffset = 0.0f;
    // Middle C as the logarithm of cycles per sample: at 44100 Hz ln(0.00593), about -5.13. The
    // oscillator ranges count octaves from here.
    m_basePitch = std::log(261.62558f / m_sr);
    // Per-sample factor for the quick fade of killed voices: it falls by e every 2.5 ms, which is
    // 60 dB in about 17 ms at any sample rate.
    m_killMultiplier = std::exp(-400.0f / m_sr);
    // The longest splice with room for both read heads.
    const int size = std::max(10000, int(m_sr * 4000.0f / 44100.0f) * 2 + 16);
    // Every voice went back above: all states are free again.
    m_states.reserve(kStateCapacity);
    if (size != m_delaySize || !m_delayMemory) {
        // One allocation holds a block of size + 1 floats for each possible state, and noteOn
        // steps through it with the same stride. It is replaced when the sample rate calls for
        // another size, and that is why all voices have to be gone first.
        m_delayMemory.reset(new float[size_t(size + 1) * kStateCapacity]());
        m_delayFree.reset(new int[kStateCapacity]);
        m_delaySize = size;
    }
    // The free blocks form a stack of indices. Refilling it while a voice still held a block would
    // hand that block out twice.
    m_delayFreeCount = kStateCapacity;
    for (int i = 0; i < kStateCapacity; ++i)
        m_delayFree[i] = i;
    for (int i = 0; i < 2; ++i) {
        m_lfoPhase[i] = 0.0f;
        // One, not zero or a full period, so the first frame of the next block steps the drift at
        // once.
        m_driftMs[i] = 1;
        m_drift[i] = DriftGenerator();
    }
    storeRelaxed(m_meter, 0.0f);
    // Runs all parameters through apply again, because pitches, LFO rates and the cutoff contain
    // the sample rate.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    // Every voice has gone already.
    m_polyphonyChanged = false;
    return true;
}

void AnaloguePoly::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    // Compared before the store below overwrites the old value. apply then reads the new value
    // back through loadValue, so the order of these three steps matters.
    const bool changed = loadValue(index) != value;
    vxDSP::setParameter(index, value);
    apply(index, changed);
    if (m_randomizer)
        m_randomizer->parameterSet(index, value);
}

// Passes false for changed, and that ends the recursion: a changed oscillator mix reapplies
// Complexity, which reapplies the second mix. With true, that mix would call Complexity again
// without end.
void AnaloguePoly::reapply(std::initializer_list<int> list)
{
    for (int i : list)
        apply(i, false);
}

// The value a parameter sounds with: the knob after the macros that act on it. Nothing is stored
// here. A macro added to a case also needs the parameter's index in that macro's reapply list in
// apply, or turning the macro would have no effect until the knob itself moves.
float AnaloguePoly::effectiveOf(int index, float v) const
{
    auto macro = [this](int i) { return loadValue(i); };
    switch (index) {
    case kOsc1Fine: case kOsc2Fine: return applyEasyEdit(v, macro(kComplexity), 6, 1.0f, 6);
    case kOsc1QuadDetune: case kOsc2QuadDetune: return applyEasyEdit(v, macro(kComplexity), 4, 1.0f, 4);
    // Emphasis raises the resonance and makes room for it by lowering both oscillators. Its lower
    // half does nothing here; at 1 the macro argument becomes 0 and the mix knob drops to 0.7 of
    // itself.
    case kMixOsc1: return applyEasyEdit(v, 1.0f - std::max(macro(kEmph), 0.5f), 0, 0.3f, 0);
    case kMixOsc2: {
        float e = v;
        // Complexity brings up the second oscillator when the first one is audible; otherwise this
        // mix is the main level and is left alone.
        if (loadValue(kMixOsc1) > 0.1f)
            e = applyEasyEdit(e, macro(kComplexity), 1, 1.0f, 1);
        return applyEasyEdit(e, 1.0f - std::max(macro(kEmph), 0.5f), 0, 0.3f, 0);
    }
    case kMixRing:
        return loadValue(kMixOsc1) + loadValue(kMixOsc2) > 0.2f ? applyEasyEdit(v, macro(kComplexity), 1, 1.0f, 1)
                                                                : v;
    case kMixDrive: case kLpfDrive: return applyEasyEdit(v, macro(kFat), 0, 1.0f, 0);
    case kAmpShape: {
        const float fat = macro(kFat);
        // Fatness has a flat stretch for the amp shape: between 0.5 and 0.8 it is neutral, and
        // from there 0.9 maps to 0.75 and 1 to 1. Below 0.5 it passes straight through.
        const float d = fat > 0.8f ? (fat - 0.8f) * 2.5f + 0.5f : std::min(fat, 0.5f);
        return applyEasyEdit(v, d, 0, 0.5f, 0);
    }
    case kCutoff: return applyEasyEdit(v, macro(kTone), 0, 1.0f, 0);
    case kReso: return applyEasyEdit(v, macro(kEmph), 0, 1.0f, 0);
    case kLpfEnv: return applyEasyEdit(v, macro(kContour), 5, 1.0f, 5);
    case kEnv1Att: case kEnv2Att: return applyEasyEdit(v, macro(kPunch), 0, 0.75f, 0);
    case kEnv1Dec: case kEnv2Dec: return applyEasyEdit(v, macro(kLength), 0, 0.5f, 0);
    case kEnv1Rel: case kEnv2Rel: return applyEasyEdit(v, macro(kLength), 0, 0.75f, 0);
    case kEnv2Sus: return macro(kLength) < 0.5f ? applyEasyEdit(v, macro(kLength), 0, 1.0f, 0) : v;
    case kEnv3StartLevel: return applyEasyEdit(v, macro(kMod), 5, 1.0f, 5);
    case kMod1Depth: return applyEasyEdit(v, macro(kMod), 5, 0.5f, 5);
    case kEnv3Slope1: case kEnv3Slope2: return applyEasyEdit(v, macro(kMod), 5, 0.2f, 5);
    case kLfo1Depth: case kLfo2Depth: return applyEasyEdit(v, macro(kMod), 0, 1.0f, 0);
    default: return v;
    }
}

// Derives an LFO's speed from its knob, which means a note length when synced and a frequency when
// free. It has to run after a change of mode, tempo or sample rate.
void AnaloguePoly::applyRate(int lfo)
{
    AnaloguePolyControls& c = m_controls;
    const float v = loadValue(lfo == 0 ? kLfo1Rate : kLfo2Rate);
    c.lfoRateKnob[lfo] = v;
    if (c.lfoSync[lfo]) {
        c.lfoNoteLength[lfo] = kNoteLengths[choiceOf(v, 20)];
        m_lfoRate[lfo] = m_tempoFactor / c.lfoNoteLength[lfo] * 0.001f;
    } else {
        c.lfoNoteLength[lfo] = 1.0f;
        // LFO phase runs over 2 per cycle, so the 0.02 to 40 phase units per second are 0.01 to 20
        // Hz, the range g_rateHzType shows.
        m_lfoRate[lfo] = (39.98f * v * v + 0.02f) / m_sr;
    }
    // Two straight pieces that meet at 0.6, where both give 0.69, and end at 1. The cubed
    // remainder sets the drift's length: at 44100 Hz from 520 steps at knob 0 down to 20 at knob
    // 1.
    const float w = v < 0.6f ? 1.15f * v : (v - 0.6f) * 0.775f + 0.69f;
    const float u = 1.0f - w;
    m_driftPeriod[lfo] = int(m_sr * 500.0f / 44100.0f * u * u * u + 20.0f);
    m_driftMs[lfo] = 1;
}

// Recomputes all that follows from one parameter. The effective value goes to m_effective for
// getData; most cases then write a field of m_controls, while the macros just rerun their
// dependants. changed says that the stored knob really moved and guards the cross-updates that
// could loop.
void AnaloguePoly::apply(int index, bool changed)
{
    AnaloguePolyControls& c = m_controls;
    const float v = loadValue(index);
    const float m = effectiveOf(index, v);
    storeRelaxed(m_effective[index], m);
    // Signed square of a bipolar knob, giving fine control around the centre: 0.75 gives 0.25,
    // 0.25 gives -0.25 and 0.5 gives 0.
    const float bip = std::fabs(2.0f * m - 1.0f) * (2.0f * m - 1.0f);
    switch (index) {
    case kComplexity: reapply({17, 23, 13, 19, 27, 28}); break;
    case kTone: reapply({30}); break;
    case kPunch: reapply({36, 40}); break;
    case kLength: reapply({37, 41, 39, 43, 42}); break;
    case kFat: reapply({29, 33, 62}); break;
    // The envelope depth comes first, because it sets the m_contourCompensation that the cutoff
    // then reads.
    case kContour: reapply({34, 30}); break;
    case kMod: reapply({52, 54, 46, 47, 44, 50}); break;
    case kEmph: reapply({31, 26, 27}); break;
    case kPolyphony: {
        const int n = std::clamp(g_voicesType.toIndex(v), 1, 8);
        // Changing the voice count just raises a flag here; the voices are ended at the start of
        // the next process call.
        if (n != c.voices)
            m_polyphonyChanged = true;
        c.voices = n;
        setMaxVoices(n);
        break;
    }
    case kDoubling: c.doubling = g_doublingType.toIndex(v) != 0; break;
    case kDoublingDetune:
        c.doublingDetune = 0.1f * v;
        // Up to a fifth of a semitone down: at knob 1 the ratio is 2^(-1/60), about 0.9885.
        c.doublingRatio = float(std::pow(1.0594630943592953, -0.2 * double(v)));
        break;
    case kGlide: c.glide = timeCoefficient(v); break;
    case kOsc1Range: {
        const int i = choiceOf(v, 6);
        // 0 marks "Wide", which has no octave. It cannot be confused with a real range, since
        // those are logarithms of a small fraction of the sample rate and lie well below 0. Choice
        // 3, 8', sits on the base pitch, with 32' two octaves below and 2' two above.
        c.range1 = i == 0 ? 0.0f : m_basePitch + float(i - 3) * kLn2;
        reapply({13});
        break;
    }
    case kOsc1Fine:
        c.fine1 = c.range1 == 0.0f ? m_basePitch + 70.0f * kSemitone * (2.0f * m - 1.0f) : c.range1 + kLn2 * bip;
        break;
    // Maps the knob to about -1, 0, 1 and 2 at the shape steps 0, 100, 200 and 300, so the whole
    // numbers are triangle, saw, square and narrow pulse. The default 0.334 lands almost exactly
    // on 0, the saw.
    case kOsc1Shape: c.shape1 = 2.99f * v - 0.9986f; break;
    case kOsc1EnvShape: c.envShape1 = 3.0f * bip; break;
    case kOsc1Quad: c.quad1 = g_quadType.toIndex(v) != 0; break;
    case kOsc1QuadDetune: c.quadDetune1 = m; break;
    case kOsc2Range: {
        const int i = choiceOf(v, 6);
        // The extra 0.00123 octave leaves this oscillator about 1.5 cents below the first at equal
        // settings, so the two beat slowly instead of locking in phase; at middle C that is
        // roughly once in 4.5 seconds.
        c.range2 = i == 0 ? 0.0f : m_basePitch + (float(i) - 3.00123f) * kLn2;
        reapply({19});
        break;
    }
    case kOsc2Fine:
        // In "Lo" the oscillator ignores the base pitch and runs from 0.01 Hz at knob 0 to 20 Hz
        // at knob 1.
        c.fine2 = c.range2 == 0.0f ? std::log(0.9995f * m * m + 0.0005f) + std::log(20.0f / m_sr)
                                   : c.range2 + kLn2 * bip;
        break;
    case kOsc2Shape: c.shape2 = 2.99f * v - 0.9986f; break;
    case kOsc2EnvShape: c.envShape2 = 3.0f * bip; break;
    case kOsc2Quad: c.quad2 = g_quadType.toIndex(v) != 0; break;
    case kOsc2QuadDetune: c.quadDetune2 = 32.0f * m * m + 0.5f; break;
    case kOsc2Sync: c.sync = g_syncType.toIndex(v) != 0; break;
    case kOsc2Phase: c.phase2 = v; break;
    case kMixOsc1:
        c.mix1 = m * m + 1e-8f;
        // The mixes decide in effectiveOf whether Complexity may raise the second oscillator and
        // the ring modulator, so a real change reruns Complexity's list.
        if (changed)
            reapply({0});
        break;
    case kMixOsc2:
        c.mix2 = m * m + 1e-8f;
        if (changed)
            reapply({0});
        break;
    case kMixRing: c.ring = 2.0f * m * m; break;
    case kMixDrive:
        c.drive = 4.0f * m * m;
        c.even = m > 0.5f ? 0.8f * (m - 0.5f) : 0.0f;
        break;
    case kCutoff: {
        // Takes back part of the cutoff that Contour added through the envelope, in proportion to
        // the sustain, so a held note does not brighten as much. If Contour lifts the envelope
        // knob from 0.6 to 0.8 and the sustain knob is at 0.5, the cutoff knob drops by 0.1.
        const float mc = std::clamp(m - loadValue(kEnv1Sus) * m_contourCompensation, 0.0f, 1.0f);
        // Log of the angle per sample: 10 Hz at 0 and 20 kHz at 1.
        c.cutoff = std::log(2000.0f) * mc + std::log(10.0f / m_sr) + std::log(2.0f * float(M_PI));
        break;
    }
    case kReso: c.damping = (1.0f - m) * (1.0f - m); break;
    // Kept just under 4, so the whole part never exceeds 3 even with the knob at its top.
    case kSlope: c.slope = 3.999999f * v; break;
    case kLpfDrive:
        // The saturation amount would feed a stage whose result the filter
        // overwrites before use: only the gain and the cascade factor act.
        c.filterDrive = 5.0f * m + 1.021f;
        c.driveFactor = m / float(M_PI) + 2.0f / float(M_PI);
        break;
    case kLpfEnv:
        // The shift the macro made, effective less raw. It must be stored before the cutoff is
        // reapplied below.
        m_contourCompensation = m - v;
        c.envDepth = kLn1000 * bip;
        if (changed)
            reapply({30});
        break;
    case kLpfKey: c.keyTrack = v; break;
    case kEnv1Att: c.attack[0] = 0.5f * timeCoefficient(m); break;
    case kEnv2Att: c.attack[1] = 0.5f * timeCoefficient(m); break;
    case kEnv1Dec: c.decay[0] = timeCoefficient(m); break;
    case kEnv2Dec: c.decay[1] = timeCoefficient(m); break;
    case kEnv1Rel: c.release[0] = timeCoefficient(m); break;
    case kEnv2Rel: c.release[1] = timeCoefficient(m); break;
    case kEnv1Sus:
        c.sustain[0] = v * v + 1e-8f;
        if (changed)
            reapply({30});
        break;
    case kEnv2Sus: c.sustain[1] = m * m + 1e-8f; break;
    case kEnv3StartLevel: c.env3Start = 2.0f * m - 1.0f; break;
    case kEnv3StartTime: c.env3StartTime = 5000.0f * v * v; break;
    case kEnv3Slope1: case kEnv3Slope2: {
        // Distance from the nearer end of the knob: the centre gives 1 and the longest time, both
        // ends give 0 and the shortest. For slope 1, a knob at 0.75 gives 0.5 and so 7600. Which
        // half the knob is in decides the direction.
        const float s = m >= 0.5f ? 2.0f - 2.0f * m : 2.0f * m;
        if (index == kEnv3Slope1) {
            c.slope1Time = 30000.0f * s * s + 100.0f;
            c.slope1Falling = m < 0.5f;
        } else {
            c.slope2Time = 10000.0f * s * s + 20.0f;
            c.slope2Falling = m < 0.5f;
        }
        break;
    }
    case kEnv3Dest: c.env3Dest = choiceOf(v, 11); break;
    case kLfo1Dest: {
        // Pitch and filter share codes 1 and 6 with the modulation destinations; level and pan
        // take numbers past that list's seven.
        static constexpr int kCodes[5] = {0, 1, 6, 8, 9};
        const int i = choiceOf(v, 5);
        c.lfo1Code = kCodes[i];
        c.lfo1Scale = i == 0 ? 0.0f : (i == 1 ? kLn2 : (i == 2 ? kLn1000 : 1.0f));
        break;
    }
    case kLfo1Depth: c.lfo1Depth = m * m + 1e-8f; break;
    case kMod1Source: c.mod1Source = choiceOf(v, 4) + 1; break;
    case kMod1Depth:
        c.mod1Knob = m;
        c.mod1Depth = bip * depthScale(c.mod1Dest);
        break;
    // The stored depth contains the destination's scale, so it has to be rebuilt when the
    // destination changes.
    case kMod1Dest: c.mod1Dest = choiceOf(v, 7) + 1; reapply({52}); break;
    case kLfo2Depth: c.lfo2Depth = m * std::fabs(m) * depthScale(c.lfo2Dest); break;
    case kLfo2Dest: c.lfo2Dest = choiceOf(v, 7) + 1; reapply({54}); break;
    case kLfo1Fade: c.fade[0] = v; break;
    case kLfo2Fade: c.fade[1] = v; break;
    case kLfo1Mode: case kLfo2Mode: {
        const int lfo = index == kLfo1Mode ? 0 : 1;
        c.lfoDrift[lfo] = v > 0.8f;
        // Above 0.8 both flags are set; process tests the drift first, so drift wins.
        c.lfoSync[lfo] = v > 0.1f;
        applyRate(lfo);
        break;
    }
    case kLfo1Rate: applyRate(0); break;
    case kLfo2Rate: applyRate(1); break;
    case kAmpShape: c.shapeAmount = m; break;
    case kAmpLevel: c.ampLevel = v * v; break;
    case kWidth: c.width = v; break;
    case kVelo2Amp: c.velo2Amp = v; break;
    case kVelo2Lpf: c.velo2Lpf = v; break;
    default: break;
    }
}

const vxParameterInfo* AnaloguePoly::getParameterInfo(int index)
{
    const float v = [&] { return index >= 0 && index < kParameterCount ? loadValue(index) : 0.0f; }();
    switch (index) {
    // The type depends on another parameter: with the range at its first choice the fine knob
    // means something else, and its text has to follow.
    case kOsc1Fine:
        return m_records.withType(index, choiceOf(loadValue(kOsc1Range), 6) == 0 ? static_cast<vxParameterType*>(&g_wideFineType)
                                                                                  : &g_fineType);
    case kOsc2Fine:
        return m_records.withType(index, choiceOf(loadValue(kOsc2Range), 6) == 0 ? static_cast<vxParameterType*>(&g_loFineType)
                                                                                  : &g_fineType);
    case kLfo1Rate: case kLfo2Rate: {
        const float mode = loadValue(index == kLfo1Rate ? kLfo1Mode : kLfo2Mode);
        const bool synced = mode > 0.2f && mode < 0.8f;
        return m_records.withType(index, synced ? static_cast<vxParameterType*>(&g_noteValues) : &g_rateHzType);
    }
    default:
        (void)v;
        return m_records.record(index);
    }
}

double AnaloguePoly::barPosition() const
{
    if (!m_streamInfo)
        return 0.0;
    const double bar = m_streamInfo->barLength > 0.0 ? m_streamInfo->barLength : 4.0;
    const double p = m_streamInfo->position - m_streamInfo->barOffset;
    // floor rather than fmod, so a position before the bar offset still lands inside the bar: -1
    // in a bar of 4 gives 3.
    return p - std::floor(p / bar) * bar;
}

void AnaloguePoly::transportChanged(int kind, float jump)
{
    vxDSP::transportChanged(kind, jump);
    if (!m_streamInfo)
        return;
    // Has to precede the two calls below, whose synced rates are built from it.
    m_tempoFactor = float(m_streamInfo->tempo / 960.0);
    apply(kLfo1Rate, false);
    apply(kLfo2Rate, false);
    if ((kind & 4) || ((kind & 8) && std::fabs(jump) > 1.5f)) {
        const double s = m_streamInfo->samplesPerBeat * m_streamInfo->position;
        for (int i = 0; i < 2; ++i) {
            // Derived from the song position, so playing from the same place gives the same LFO
            // phase again. The drift counters are set from the position for the same reason.
            m_lfoPhase[i] = float(std::fmod(double(m_lfoRate[i]) * s, 2.0));
            m_drift[i].counter = float(std::fmod(s, 2.0));
        }
        const double bar = barPosition();
        for (T8Voice* v = voices(); v; v = v->nextInUser) {
            AnaloguePolyVoiceState& st = stateOf(v);
            for (int i = 0; i < 2; ++i)
                if (st.lfoSync[i]) {
                    const double len = m_controls.lfoNoteLength[i];
                    // Voices keep their phase from -1 to 1: one beat into a length of four gives
                    // -0.5.
                    st.lfoPhase[i] = float(2.0 * std::fmod(bar, len) / len - 1.0);
                }
        }
    }
}

// Starts the quick fade and marks the voice as stopped, but leaves it in the list: renderVoices
// plays the fade out and calls endVoice once it is silent. Level and age are read before the kill
// changes them.
void AnaloguePoly::freeVoice(T8Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
    AnaloguePolyVoice::kill(stateOf(voice), m_killMultiplier);
    voice->state = 0;
}

// Returns the delay block, the state and the voice, in that order, since the state is reached
// through the voice. The voice leaves the user's list here, so a caller walking that list must
// fetch the next one beforehand.
void AnaloguePoly::endVoice(T8Voice* v)
{
    AnaloguePolyVoiceState& s = stateOf(v);
    if (s.delayBlock >= 0 && m_delayFreeCount < kStateCapacity)
        m_delayFree[m_delayFreeCount++] = s.delayBlock;
    m_states.release(&s);
    if (removeFromUserList(v))
        returnVoice(v);
}

void AnaloguePoly::killAll()
{
    // Forgets the held keys too, so a later note-off finds none to return to.
    m_stack.count = 0;
    for (T8Voice* v = voices(); v; v = v->nextInUser) {
        AnaloguePolyVoice::kill(stateOf(v), m_killMultiplier);
        v->state = 0;
    }
}

namespace {

// Decodes an event into a note. Raw events carry just key and velocity; engine events add
// transpose, fine tune and gain, and kind 0x60 also pan, cutoff and decay. Fields an event does
// not carry keep the defaults of Note. memcpy is used because the floats may lie at unaligned
// addresses.
AnaloguePolyVoice::Note noteOf(const unsigned char* e, bool engine)
{
    AnaloguePolyVoice::Note n;
    n.note = e[1] & 0x7F;
    n.velocity = e[2] & 0x7F;
    if (!engine)
        return n;
    std::memcpy(&n.transpose, e + 4, 4);
    std::memcpy(&n.fine, e + 8, 4);
    std::memcpy(&n.gain, e + 12, 4);
    // A value that is not finite would spread through the filters and delay lines, so each is
    // replaced by its neutral setting.
    if (!std::isfinite(n.fine))
        n.fine = 0.0f;
    if (!std::isfinite(n.gain))
        n.gain = 1.0f;
    n.transpose = std::clamp(n.transpose, -96, 96);
    if ((e[0] & 0xF0) == 0x60) {
        std::memcpy(&n.pan, e + 32, 4);
        std::memcpy(&n.cutoff, e + 36, 4);
        std::memcpy(&n.decay, e + 40, 4);
        n.pan = std::isfinite(n.pan) ? std::clamp(n.pan, 0.0f, 1.0f) : 0.5f;
        n.cutoff = std::isfinite(n.cutoff) ? n.cutoff : 1.0f;
        n.decay = std::isfinite(n.decay) ? n.decay : 1.0f;
    }
    return n;
}

} // namespace

void AnaloguePoly::noteOn(const unsigned char* event, bool engine)
{
    PartEvent record{};
    // A raw event is taken as three bytes, and reading a full entry from it would run past its
    // end; the rest of the record stays zero.
    std::memcpy(record.bytes, event, engine ? size_t(NoteStack::kEntrySize) : 3);
    record.bytes[0] = engine ? std::uint8_t(event[0] & 0xF0) : std::uint8_t(0x10);
    const AnaloguePolyVoice::Note n = noteOf(record.bytes, engine);
    T8Voice* head = voices();
    // One-voice mode with a key still held: the running voice moves to the new pitch instead of
    // starting afresh. A waiting glide start is dropped.
    if (m_controls.voices == 1 && head && head->state == T8Voice::kStateStarted) {
        m_stack.push(record);
        head->key = n.note - 24;
        AnaloguePolyVoice::retarget(stateOf(head), n);
        m_glidePending = false;
        return;
    }
    m_stack.push(record);
    T8Voice* v = allocateVoice(0, nullptr);
    // A glide start serves one note and is cleared even when no voice can be had, so it cannot
    // leak into a later note.
    const int glideFrom = m_glidePending ? m_glideFrom : -1;
    m_glidePending = false;
    if (!v)
        return;
    AnaloguePolyVoiceState* s = m_states.acquire();
    // A voice needs both a state and a delay block. When either is missing, what was already taken
    // goes back and the note is dropped.
    if (!s || m_delayFreeCount == 0) {
        if (s)
            m_states.release(s);
        if (removeFromUserList(v))
            returnVoice(v);
        return;
    }
    v->startState<AnaloguePolyVoiceRef>().state = s;
    // Keys are held 24 below the MIDI note; noteOff, the note bend and the glide start use the
    // same offset and must change with it.
    v->key = n.note - 24;
    s->delayBlock = m_delayFree[--m_delayFreeCount];
    s->delaySize = m_delaySize;
    s->delay = m_delayMemory.get() + size_t(s->delayBlock) * size_t(m_delaySize + 1);
    AnaloguePolyVoice::start(*s, n, this, glideFrom);
}

void AnaloguePoly::noteOff(const unsigned char* event)
{
    const int key = event[1] & 0x7F;
    // A third byte of 0x80 lies outside MIDI's seven-bit data, so ordinary MIDI input cannot send
    // it. It asks for the quick fade in place of the release.
    const bool hard = (event[0] & 0xF0) == 0x80 && event[2] == 0x80;
    const NoteStack::Entry* next = m_stack.release(key);
    PartEvent again{};
    // Copied out, because next points into the stack and the push below may write over that entry.
    if (next)
        std::memcpy(again.bytes, next->bytes, NoteStack::kEntrySize);
    for (T8Voice* v = voices(); v; v = v->nextInUser) {
        if (v->key != key - 24 || v->state <= 0)
            continue;
        AnaloguePolyVoiceState& s = stateOf(v);
        if (hard) {
            AnaloguePolyVoice::kill(s, m_killMultiplier);
            v->state = 0;
        } else if (m_controls.voices == 1 && next) {
            // In one-voice mode, letting go of the sounding key falls back to one still held: it
            // goes on the stack again and the voice moves to it without a new start.
            m_stack.push(again);
            const AnaloguePolyVoice::Note n = noteOf(again.bytes, true);
            v->key = n.note - 24;
            AnaloguePolyVoice::retarget(s, n);
        } else {
            AnaloguePolyVoice::release(s);
            v->state = 1;
        }
    }
}

// Sorts by the upper four bits and ignores the channel. True means the event was taken; false
// leaves it unhandled.
bool AnaloguePoly::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int kind = event[0] & 0xF0;
    switch (kind) {
    case 0x10:
        noteOn(event, true);
        return true;
    case 0x60: {
        float cut = 0.0f;
        std::memcpy(&cut, event + 44, 4);
        // A negative value here means the note is not played at all, and a glide start waiting for
        // it is dropped as well.
        if (cut < 0.0f) {
            m_glidePending = false;
            return false;
        }
        noteOn(event, true);
        return true;
    }
    case 0x90:
        // A raw note-on with a velocity starts a note; velocity 0 is an off.
        if ((event[2] & 0x7F) > 0) {
            noteOn(event, false);
            return true;
        }
        noteOff(event);
        return true;
    case 0x80:
        noteOff(event);
        return true;
    case 0xB0:
        // Controller 84 names the key the next note glides from. 120 and 123 silence everything,
        // and 121 returns the bend to its constant offset.
        switch (event[1]) {
        case 84:
            m_glideFrom = int(event[2] & 0x7F) - 24;
            m_glidePending = true;
            break;
        case 120: case 123: killAll(); break;
        case 121: m_bend = kSemitone * m_bendOffset; break;
        default: break;
        }
        return true;
    case 0xD0:
        return true;
    case 0x20: {
        float semis = 0.0f;
        std::memcpy(&semis, event + 4, 4);
        if (!std::isfinite(semis))
            semis = 0.0f;
        const float ratio = std::exp(std::clamp(semis, -96.0f, 96.0f) * kSemitone);
        for (T8Voice* v = voices(); v; v = v->nextInUser)
            if (v->key == int(event[1] & 0x7F) - 24)
                stateOf(v).bendRatio = ratio;
        return true;
    }
    case 0x30: {
        float position = 0.0f, offset = 0.0f;
        std::memcpy(&position, event + 4, 4);
        std::memcpy(&offset, event + 8, 4);
        position = std::isfinite(position) ? std::clamp(position, -1.0f, 1.0f) : 0.0f;
        m_bendOffset = std::isfinite(offset) ? offset : 0.0f;
        // Bending up and down have ranges of their own, in semitones. Position 0.5 with an upward
        // range of 2 and no offset gives one semitone.
        const float range = float(position > 0.0f ? event[1] : event[2]);
        m_bend = (range * position + m_bendOffset) * kSemitone;
        return true;
    }
    default:
        return false;
    }
}

void AnaloguePoly::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    if (m_polyphonyChanged) {
        for (T8Voice* v = voices(); v;) {
            // Fetched first, as endVoice takes v out of the list.
            T8Voice* next = v->nextInUser;
            endVoice(v);
            v = next;
        }
        m_polyphonyChanged = false;
    }
    // The meter falls by 3 per second whatever the block size, so a full reading is gone after a
    // third of a second.
    storeRelaxed(m_meter, std::max(m_meter - float(frames) * 3.0f / m_sr, 0.0f));
    float* left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    float* right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    if (voices() && left && right) {
        // The voices are summed into the outputs one after another, so buffers with undefined
        // contents are cleared before the first one.
        if (flags && (*flags & noxPlugin::IDSPInterface::kOutputsUninitialised)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        if (flags)
            *flags &= ~(noxPlugin::IDSPInterface::kOutputsUninitialised | 2u);
        renderVoices(left, right, frames);
    }
    // The global LFOs run without voices and seed each new one.
    const double beatsPerSample = m_streamInfo ? m_streamInfo->positionStep : 0.0;
    const int perMs = std::max(1, int(m_sr * 0.001f));
    for (int i = 0; i < 2; ++i) {
        if (m_controls.lfoDrift[i]) {
            for (int f = 0; f < frames; ++f)
                if (--m_driftMs[i] <= 0) {
                    m_driftMs[i] = perMs;
                    m_drift[i].step(m_driftPeriod[i]);
                }
        } else if (m_controls.lfoSync[i]) {
            const double len = m_controls.lfoNoteLength[i];
            // Computed from the position at the end of the block rather than accumulated, so a
            // synced LFO cannot drift away from the beat. A quarter of the way through its length
            // gives 0.5.
            m_lfoPhase[i] = float(std::fmod(2.0 * std::fmod(barPosition() + frames * beatsPerSample, len) / len, 2.0));
        } else {
            m_lfoPhase[i] = std::fmod(m_lfoPhase[i] + float(frames) * m_lfoRate[i], 2.0f);
        }
    }
}

// Renders in pieces no longer than the scratch lanes. In each piece all sources come first, then
// the filters for up to kLanes voices at a time, then the outputs. Voices being killed have no
// lane and just fade out.
void AnaloguePoly::renderVoices(float* left, float* right, int frames)
{
    // The voices in list order; the sounding ones take lanes in that order.
    T8Voice* list[kStateCapacity];
    AnaloguePolyVoiceState* sounding[kStateCapacity];
    bool silent[kStateCapacity] = {};
    int count = 0, lanes = 0;
    for (T8Voice* v = voices(); v && count < kStateCapacity; v = v->nextInUser) {
        list[count++] = v;
        AnaloguePolyVoiceState& s = stateOf(v);
        if (s.state != 0)
            sounding[lanes++] = &s;
    }
    AnaloguePolyLanes& scratch = *m_lanes;
    constexpr int kPiece = AnaloguePolyLanes::kFrames, kLanes = AnaloguePolyLanes::kLanes;
    for (int start = 0; start < frames; start += kPiece) {
        const int n = std::min(kPiece, frames - start);
        for (int slot = 0; slot < lanes; ++slot)
            AnaloguePolyVoice::renderSources(*sounding[slot], scratch, slot, n);
        for (int first = 0; first < lanes; first += kLanes)
            AnaloguePolyVoice::renderFilters(sounding + first, std::min(kLanes, lanes - first), scratch,
                                             first / kLanes, n);
        // Into the outputs voice after voice, as they are listed.
        for (int i = 0, slot = 0; i < count; ++i) {
            AnaloguePolyVoiceState& s = stateOf(list[i]);
            // Slots are counted again here and must meet the order in which sounding was filled.
            // That holds as long as no voice's state changes between the gathering above and the
            // end of these pieces.
            if (s.state != 0)
                AnaloguePolyVoice::renderOutput(s, scratch, slot++, left + start, right + start, n);
            else if (!silent[i])
                silent[i] = !AnaloguePolyVoice::renderKilled(s, left + start, right + start, n);
        }
    }
    // Voices are ended after the last piece, because sounding and list still point at them until
    // then. For those that go on, the level is the voice state plus the second envelope, so that
    // state weighs in before loudness.
    for (int i = 0; i < count; ++i) {
        T8Voice* v = list[i];
        AnaloguePolyVoiceState& s = stateOf(v);
        if (silent[i] || !AnaloguePolyVoice::finishBlock(s))
            endVoice(v);
        else
            v->level = float(v->state) + s.envLevel[1];
    }
}

// Answers with pointers into the module, so they hold as long as it lives, and a later request for
// the same id may overwrite the contents. A null length is allowed; an unknown id gives null and a
// length of 0.
const void* AnaloguePoly::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (id == kEffectiveValuesId) {
        for (int i = 0; i < kParameterCount; ++i)
            m_effectiveAnswer[i] = loadRelaxed(m_effective[i]);
        *length = int(sizeof m_effectiveAnswer);
        return m_effectiveAnswer;
    }
    if (id == nox::fourcc("CADi")) {
        static const std::int32_t kDescription[5] = {2, 2, 1, 1, 6};
        *length = int(sizeof kDescription);
        return kDescription;
    }
    if (id == nox::fourcc("CADs")) {
        m_meterFrame = int(9.0f * loadRelaxed(m_meter));
        *length = 4;
        return &m_meterFrame;
    }
    if (id == nox::fourcc("esbf")) {
        *length = int(sizeof m_editState);
        return &m_editState;
    }
    if (id == nox::fourcc("rand")) {
        *length = kRandomizerBytes;
        return m_randomizer.get();
    }
    *length = 0;
    return nullptr;
}

const void* AnaloguePoly::getStoredData(int id, int* length)
{
    // Addresses mean nothing in a stored patch.
    if (id == nox::fourcc("esbf") || id == nox::fourcc("rand")) {
        if (length)
            *length = 0;
        return nullptr;
    }
    return getData(id, length);
}

// ---------------------------------------------------------------------------
// Randomizer

namespace {

// The group of each parameter: -1 always randomized, -2 never.
int groupOf(int i)
{
    if (i == 8 || i == 22 || i == 23)
        return -2;
    if (i <= 7)
        return 0;
    if (i >= 30 && i <= 35)
        return 1;
    if (i >= 9 && i <= 29)
        return 2;
    if (i >= 36 && i <= 48)
        return 3;
    if ((i >= 49 && i <= 59) || (i >= 65 && i <= 67))
        return 4;
    if (i >= 62 && i <= 64)
        return 5;
    // What remains are indices 60 and 61, the two LFO rates, which no group switch can hold back.
    return -1;
}

float draw() { return float(platform::random15()) / float(platform::kRandomMax); }

// Every choice of n can be drawn.
float anyChoice(float F, int n) { return float(int(float(n) * std::min(F, 0.9999f))) / float(n - 1); }

} // namespace

AnalogueRandomizer::AnalogueRandomizer(AnaloguePoly* module) : ValueRandomizer(module)
{
    // The order has to match the numbers groupOf returns, since randomize uses them as indices
    // into m_groups. All groups start enabled.
    for (const char* name : {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"})
        m_groups.push_back({name, int(m_groups.size()), 1});
}

AnalogueRandomizer::~AnalogueRandomizer() = default;

void AnalogueRandomizer::randomize()
{
    takeBase();
    const float r = draw();
    // The strength of the whole pass, from 0.1 to 1 and more often weak: a draw of 0.5 gives
    // 0.325.
    const float A = 0.9f * r * r + 0.1f;
    const vxParameterInfo* table = m_module->getParameterTable();
    for (int i = 0; i < kValues; ++i) {
        // Puts the base value back first, so a parameter that is skipped below does not keep the
        // result of an earlier pass.
        setAndReport(i, m_values[i]);
        const int group = groupOf(i);
        if (group == -2 || (group >= 0 && !m_groups[size_t(group)].enabled))
            continue;
        const float E = draw();
        const float w = m_values[i];
        // F blends the base value with the draw, and H is the base's share alone, to which the
        // cases below add a reshaped draw. At low strength both stay near the base.
        const float F = (1.0f - A) * w + A * E;
        const float H = (1.0f - A) * w;
        float y = F;
        switch (i) {
        case 9: y = E >= 0.75f ? 0.0f : 1.0f; break;
        case 12: case 18: y = E < 0.1f * A ? 0.0f : anyChoice(F, 6); break;
        case 13: case 19:
            // Six times in ten the oscillator stays in tune, two in ten it gets an interval in
            // whole semitones, and two in ten a free detune upwards.
            if (E < 0.6f) {
                y = 0.5f;
            } else if (E >= 0.8f) {
                const float t = 2.0f * E - 1.0f;
                y = H + A * (t * t * t + 1.0f) * 0.5f;
            } else {
                int b = int(float(platform::random15()) * 24.0f / 32767.0f + 0.5f) - 12;
                // Most intervals are pulled to a fourth, a fifth or an octave: 3 becomes 5, 6
                // becomes 7 and 10 becomes 12.
                if (draw() < 0.7f) {
                    if (b >= -11 && b <= -9) b = -12;
                    else if (b >= -8 && b <= -5) b = -7;
                    else if (b >= -4 && b <= -1) b = -5;
                    else if (b >= 1 && b <= 4) b = 5;
                    else if (b >= 5 && b <= 8) b = 7;
                    else if (b >= 9 && b <= 11) b = 12;
                }
                // Inverts the signed square of the fine knob so the interval is exact: 7 semitones
                // give 0.882. The strength is left out, since a blend would put it out of tune.
                y = b < 0 ? 0.5f - 0.5f * std::sqrt(float(-b) / 12.0f) : 0.5f * (std::sqrt(float(b) / 12.0f) + 1.0f);
            }
            break;
        case 16: y = E > 0.75f ? 1.0f : 0.0f; break;
        case 17: case 52: case 63: {
            // The curve is flat around its middle, so draws gather near a centred value, and a
            // draw above 0.8 takes the centre itself.
            const float t = 2.5f * E - 1.0f;
            y = H + A * (E > 0.8f ? 0.5f : (std::fabs(t) * t + 1.0f) * 0.5f);
            break;
        }
        case 24: y = F > 0.5f ? 1.0f : 0.0f; break;
        case 28: case 36: case 39: case 40: case 43: case 45: case 50: case 54:
            // Squaring favours small values, and 1.5625 is 1 / 0.8², so the curve reaches full
            // strength just at 0.8. Above that nothing is added: one time in five the value is
            // just the base's share.
            y = E > 0.8f ? H : H + A * 1.5625f * E * E;
            break;
        // Leans towards an open filter: a draw of 0.5 adds 0.75 of the strength.
        case 30: y = H + A * (2.0f - E) * E; break;
        // Three times in four the slope stays at its centre; the last quarter is stretched by 16
        // so it again spans 0 to 1.
        case 46: case 47: y = E < 0.75f ? 0.5f : H + A * 16.0f * (E - 0.75f) * (E - 0.75f); break;
        case 48:
            if (draw() < 0.7f)
                y = 0.0f;
            else
                y = anyChoice(F, 11);
            break;
        case 49: case 51: case 53: case 55: case 58: case 59: {
            vxParameterType* type = table[i].type;
            // Snaps the blend to the exact value of a choice, using the type's own thresholds, so
            // the knob does not rest between two.
            y = type->fromIndex(type->toIndex(F));
            break;
        }
        default: break;
        }
        setAndReport(i, std::clamp(y, 0.0f, 1.0f));
    }
    keepResult();
}

} // namespace Nox::T8
