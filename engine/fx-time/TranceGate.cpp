/*
 * Chops stereo input into steps on the beat grid, giving each step its own hold point, filter
 * setting, level and pan. Pattern edits arrive through setData in m_bank and are published;
 * process takes them over into m_audioBank, the copy that startStep reads. Per sample, process
 * advances a phase from 0 to 1, calls startStep when it reaches 1, and mixes the new step with the
 * fading previous one, each through its own Filter. startStep works out the step's place from the
 * bar position each time and turns its five pattern bytes and the derived parameters into working
 * values. prepare must run before process, since it sets the phase, the logarithmic rate base and
 * the derived values.
 */
#include "engine/fx-time/TranceGate.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kRateCount = 15;
// Steps per beat by position of the names in rateType, in three groups of five: dotted, straight,
// triplet. A dotted half lasts 3 beats, hence 1/3; a triplet half lasts 4/3 beats, hence 0.75.
// Reordering one list without the other gives the wrong rate for a name.
constexpr float kStepsPerBeat[kRateCount] = {1.0f / 3.0f, 2.0f / 3.0f, 4.0f / 3.0f, 8.0f / 3.0f, 16.0f / 3.0f,
                                             0.5f, 1.0f, 2.0f, 4.0f, 8.0f,
                                             0.75f, 1.5f, 3.0f, 6.0f, 12.0f};
constexpr int kLfoChoiceCount = 21;
// LFO period in steps, by position of the names in lfoStepsType. The leading 0 is not a length:
// startStep takes it as a new random value per step.
constexpr int kLfoStepValues[kLfoChoiceCount] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};
constexpr int kModeCount = 5;
// Pattern bytes are fractions of 150, not of 255: 150 reads as 1.0 and the neutral 75 as 0.5.
constexpr float kByte = 1.0f / 150.0f;
constexpr std::uint8_t kNeutral = 75;
constexpr int kDefaultSteps = 16;
// Filter states below this are set to zero: no denormals in a ring-out.
constexpr float kStateFloor = 1e-15f;
// Added to the decaying levels on each sample, so they settle at a tiny positive value instead of
// shrinking into denormals.
constexpr float kLevelFloor = 1e-8f;
constexpr float kFilterOffset = 1e-8f;

// Names by pattern position, in the order of kDefaultPatterns below; the two lists must be changed
// together.
const char* const kPatternNames = "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|"
                                  "Rand Pan|Shorter|Longer|Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|"
                                  "Trance 1|Trance 2|Trance 3|Trance 4|Trance 5|Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|"
                                  "Tech 5|Tech 6";

// The types here are function-local statics, built on first use, so the table does not depend on
// the order in which static objects are initialised.
vxParameterTypeInt& patternNumberType()
{
    static vxParameterTypeInt type("%d", nullptr, 1, TranceGate::kPatternCount - 1);
    return type;
}

vxParameterTypeString& patternNameType()
{
    static vxParameterTypeString type(kPatternNames);
    return type;
}

vxParameterTypeString& rateType()
{
    static vxParameterTypeString type("1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|"
                                      "1/8 note|1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 triplet|"
                                      "1/16 triplet|1/32 triplet");
    return type;
}

// The shown percentage is the share of a pair of steps that the first one takes: 50 is even,
// 66.6667 is two to one. startStep works with m_swing, which is derived separately in
// parameterChanged, so a new range here needs a new factor there.
vxParameterTypeFloat& swingType()
{
    static vxParameterTypeFloat type("%.1f", "%", 50.0f, 66.6667f);
    return type;
}

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("Off|LP|BP|HP|Phaser");
    return type;
}

vxParameterTypeString& lfoStepsType()
{
    static vxParameterTypeString type("Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|"
                                      "10 steps|11 steps|12 steps|16 steps|24 steps|32 steps|48 steps|64 steps|"
                                      "96 steps|128 steps|192 steps|256 steps");
    return type;
}

const vxParameterInfo* table()
{
    static const char* const kPatternKeys[TranceGate::kPatternCount] = {
        "Pattern1",  "Pattern2",  "Pattern3",  "Pattern4",  "Pattern5",  "Pattern6",  "Pattern7",  "Pattern8",
        "Pattern9",  "Pattern10", "Pattern11", "Pattern12", "Pattern13", "Pattern14", "Pattern15", "Pattern16",
        "Pattern17", "Pattern18", "Pattern19", "Pattern20", "Pattern21", "Pattern22", "Pattern23", "Pattern24",
        "Pattern25", "Pattern26", "Pattern27", "Pattern28", "Pattern29", "Pattern30", "Pattern31", "Pattern32"};
    // Built once, by the first caller, and shared by all instances. What differs per instance,
    // such as the pattern's type, goes into the instance's own records instead.
    static const auto records = [] {
        static vxParameterInfo t[TranceGate::kParameterCount] = {
            {0, "Pattern", 0, 0.0f, "Pattern", &patternNumberType(), nullptr, 0, nullptr},
            {1, "Rate", 0, 0.58f, "Rate", &rateType(), nullptr, 0, nullptr},
            {2, "Swing", 0, 0.0f, "Swing", &swingType(), nullptr, 0, nullptr},
            {3, "Attack", 0, 0.25f, "Attack", &vxTypes::percent, nullptr, 0, nullptr},
            {4, "Gate", 0, 0.5f, "Hold", &vxTypes::percent, nullptr, 0, nullptr},
            {5, "Release", 0, 0.25f, "Release", &vxTypes::percent, nullptr, 0, nullptr},
            {6, "FilterMode", 0, 0.25f, "Filter Mode", &modeType(), nullptr, 0, nullptr},
            {7, "Cutoff", 0, 0.5f, "Cutoff", &vxTypes::biPercent, nullptr, 0, nullptr},
            {8, "Reso", 0, 0.5f, "Resonance", &vxTypes::biPercent, nullptr, 0, nullptr},
            {9, "EnvMod", 0, 0.5f, "Env Mod", &vxTypes::biPercent, nullptr, 0, nullptr},
            {10, "LfoMod", 0, 0.0f, "LFO Mod", &vxTypes::percent, nullptr, 0, nullptr},
            {11, "LfoSteps", 0, 0.0f, "LFO Wave", &lfoStepsType(), nullptr, 0, nullptr},
            {12, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
        };
        // The stored patterns are records without a display name or type. Their indices are also
        // the ids under which setData and getData exchange the pattern bytes, so kFirstPattern
        // ties both together.
        for (int i = 0; i < TranceGate::kPatternCount; ++i)
            t[TranceGate::kFirstPattern + i] = {TranceGate::kFirstPattern + i, kPatternKeys[i], 0, 0.0f, nullptr,
                                                nullptr, nullptr, 0, nullptr};
        return t;
    }();
    return records;
}

// A byte-scaled amount moved by a bias: the hold point, the resonance.
inline float biased(float bias, float byteValue)
{
    // The bias runs from -1 to 1. Above 0 it moves the byte's value towards 1, below 0 it scales
    // it towards 0, and at 0 both branches give the value itself. For byte 75 (0.5), a bias of 0.5
    // gives 0.75 and one of -0.5 gives 0.25.
    const float v = byteValue * kByte;
    return bias >= 0.0f ? bias + (1.0f - bias) * v : (bias + 1.0f) * v;
}

// Pattern 1 + min(31, int(31 v + 0.5)), counted from 0.
inline int patternIndex(float v)
{
    // Rounds to the nearest of the positions: with 32 patterns, 0.5 gives int(15.5 + 0.5) = 16,
    // the seventeenth pattern. The upper limit keeps the array index valid for a value above 1.
    return std::min(TranceGate::kPatternCount - 1, int(float(TranceGate::kPatternCount - 1) * v + 0.5f));
}

inline float floored(float v) { return std::fabs(v) < kStateFloor ? 0.0f : v; }

// Accepts both cases; a character that is no hex digit counts as 0 rather than as an error.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

// Two hex digits per byte: first the step count, then five bytes per step in the order startStep
// reads them. loadDefaults reads 2 * kPatternBytes characters without looking for the end of the
// text, so each entry must be at least that long, including the steps beyond its count.
const char* const kDefaultPatterns[TranceGate::kPatternCount] = {
    // Straight
    "104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Pulse
    "104B4B4B604B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B204B4B4B4B684B4B4B4B4B"
    "4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Pumper
    "10964B4B104B964B4B404B964B4B704B964B4B964B964B4B104B964B4B404B964B4B704B964B4B964B964B4B104B964B4B40"
    "4B964B4B704B964B4B964B964B4B104B964B4B404B964B4B704B964B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Marching
    "103C4B4B964B3C4B4B384B3C4B4B384B3C4B4B384B3C4B4B964B3C4B4B384B3C4B4B384B3C4B4B384B3C4B4B964B3C4B4B38"
    "4B3C4B4B384B3C4B4B384B3C4B4B964B3C4B4B384B3C4B4B384B3C4B4B384B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Fader
    "104B4B4B204B4B4B4B204B4B4B4B384B4B4B4B384B4B4B4B4B4B4B4B4B604B4B4B4B684B4B4B4B804B4B4B4B964B4B4B4B80"
    "4B4B4B4B784B4B4B4B584B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Offbeats
    "104B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B"
    "4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Off+Pan
    "104B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B"
    "004B4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // L/R Pan
    "104B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B"
    "964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // LL/RR Pan
    "044B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Slow Pan
    "104B4B4B4B964B4B4B4B804B4B4B4B704B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B204B4B4B4B004B4B4B4B"
    "104B4B4B4B184B4B4B4B284B4B4B4B4B4B4B4B4B584B4B4B4B784B4B4B4B804B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Rand Pan
    "104B4B4B4B104B4B4B4B4B4B4B4B4B604B4B4B4B104B4B4B4B004B4B4B4B384B4B4B4B284B4B4B4B104B4B4B4B4B4B4B4B4B"
    "964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B104B4B4B4B104B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Shorter
    "10964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B"
    "4B4B4B4B4B4B004B4B4B4B964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Longer
    "10004B4B4B4B284B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B404B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B384B4B4B"
    "4B684B4B4B4B964B4B4B4B004B4B4B4B304B4B4B4B684B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Reverse
    "10964B4B204B964B4B404B964B4B684B964B4B964B964B4B204B964B4B404B964B4B684B964B4B964B964B4B204B964B4B40"
    "4B964B4B684B964B4B964B964B4B204B964B4B404B964B4B684B964B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Random
    "1C805A3C002D1832288078083C46806918506E8069303250003C603C5A802D283C786869186E50303C587828306988503C4B"
    "69103228803C5882508069405A464B69903C324B69404650687868326E004B683C284B3C60323C4B78705A6E805A4078504B"
    "3C605A324B3C405A3C802D383C7800692882463069886E46682D303C3C684B5046788078804646685A4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Keyed 1
    "08964B4B684B004B4B004B784B4B4B4B964B4B684B004B4B004B784B4B4B4B004B4B004B964B4B604B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Keyed 2
    "10964B4B4B4B004B4B004B004B4B004B784B4B4B4B004B4B004B004B4B004B964B4B4B4B004B4B004B784B4B4B4B004B4B00"
    "4B964B4B4B4B004B4B004B004B4B004B784B4B4B4B004B4B004B3C4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Half Time
    "10964B4B684B004B4B004B004B4B004B004B4B004B004B4B304B004B4B004B004B4B004B004B4B004B964B4B684B004B4B00"
    "4B004B4B004B004B4B004B004B4B304B004B4B004B004B4B004B004B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // 12-Step
    "0C4B4B4B804B4B4B4B384B4B4B4B384B4B4B4B804B4B4B4B384B4B4B4B384B4B4B4B804B4B4B4B384B4B4B4B384B4B4B4B80"
    "4B4B4B4B384B4B4B4B384B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Ducked
    "10964B4B004B964B4B304B964B4B4B4B964B4B4B4B964B4B004B964B4B304B964B4B4B4B964B4B4B4B964B4B004B964B4B30"
    "4B964B4B4B4B964B4B4B4B964B4B004B964B4B304B964B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 1
    "10464B4B684B004B4B004B8C4B4B684B464B4B604B464B4B604B004B4B004B464B4B4B4B784B4B604B5A4B4B4B4B644B4B60"
    "4B644B4B604B324B4B684B8C4B4B604B504B4B604B004B4B004B324B4B604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 2
    "10824B4B604B964B4B684B644B4B604B824B4B684B784B4B684B784B4B4B4B004B4B004B464B4B684B284B4B684B824B4B60"
    "4B004B4B004B004B4B004B784B4B4B4B644B4B684B324B4B4B4B5A4B4B604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 3
    "106E4646684B008C78004B5A8C46604B46823C4B4B323C644B4B008278004B8C825A4B4B824682604B467882684B78503C60"
    "4B003C78004B326E6E4B4B8C3264604B328246684B287882684B646E64684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 4
    "10464678604B3C28504B4B003246004B5A5A3C4B4B645A50684B286E82684B3C823C4B4B323C64684B325A5A4B4B8C6E8268"
    "4B463C50684B78643C4B4B4682824B4B322850684B326E78684B006E5A004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 5
    "105A82464B4B825A644B4B003C50004B645A50604B6E6E5A684B008264004B007864004B5A8246604B8C3C78684B00828200"
    "4B007878004B783278604B5082504B4B645A3C684B288250604B006482004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Trance 6
    "106E28824B4B005046004B6E5A78604B00505A004B506E504B4B6E5A46604B3C3C784B4B965A46684B965A82684B82508260"
    "4B3C3C824B4B465A5A4B4B3C826E684B007878004B64466E604B006450004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 1
    "105A1E82804B9614874B4B966E874B4B96647860385A6E6E803828328238383C1E5A4B3896788200605A1E8780609664734B"
    "4B146E5F4B6096324B604B5A1469804B143269386028644B4B603C1E824B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 2
    "105A507D804B96325A6038965A8C60383C325A60605A6E8780602850646038965A820060283C6E604B5A3C4B80381414694B"
    "3828325A004B283282384B5A325F80603C325F4B4B96326400602850694B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 3
    "105A1E4B804B2814874B60281487384B14285000605A4678804B965A5A6060143C506060963C7838385A148C804B285A734B"
    "38963C7D604B3C148C38385A147D8038147887003896325F4B4B96645000384B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 4
    "105A508C8038282869604B146E554B4B145A5060605A648C804B28325A4B3828285F604B2846874B385A5073806014287860"
    "4B964673004B964655604B5A148C804B28786E604B3C507D00603C325038604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 5
    "105A506E806014648C604B286455003828287D38605A468280383C467D4B4B141E504B383C147D384B5A6478804B145A824B"
    "603C1E8C003814787838605A7882804B96467D603814465A4B38285A734B604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
    // Tech 6
    "105A1450804B28285A38383C3C733860282882384B5A786980603C5A6900603C1E874B4B3C785038605A5A5A8038145A7300"
    "60141E4B384B3C787D60385A28828038281450004B9632554B4B141E7D00384B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B",
};

} // namespace

// ---------------------------------------------------------------------------

void TranceGate::Filter::clearStateVariable()
{
    for (int c = 0; c < 2; ++c)
        low[c] = band[c] = held[c] = 0.0f;
}

void TranceGate::Filter::clearPhaser()
{
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 6; ++k)
            stageIn[c][k] = stageOut[c][k] = 0.0f;
}

// The step is called first because it moves the channel's states on; low and band are then read as
// they stand after this sample. A mode that is neither low nor band pass gets the high output, so
// process must not come here for kOff or kPhaser.
float TranceGate::Filter::stateVariable(int channel, float x, int mode)
{
    const float high = stateVariableStep(x, held[channel], low[channel], band[channel], frequency, frequency, damping,
                                         kFilterOffset);
    return mode == kLowPass ? low[channel] : mode == kBandPass ? band[channel] : high;
}

float TranceGate::Filter::phaser(int channel, float x)
{
    float* in = stageIn[channel];
    float* out = stageOut[channel];
    // out[5] still holds the last stage's output of the previous sample, which closes the feedback
    // loop with one sample of delay. The loop below overwrites it, so this line has to come first.
    float y = x - feedback * out[5];
    for (int k = 0; k < 6; ++k)
        y = allPassStage(y, in[k], out[k], allPass);
    // Blends the input with the six-stage output; the notches come from the two cancelling where
    // their phases oppose.
    return x + (y - x) * phaserMix;
}

// ---------------------------------------------------------------------------

TranceGate::TranceGate(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, table(), kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    setParameterTable(records().table(), kPublicCount, kParameterCount);
    for (Pattern& p : m_bank.patterns) {
        std::memset(p.bytes, kNeutral, sizeof p.bytes);
        p.bytes[0] = kDefaultSteps;
    }
    // Nothing sends the message that loads the named patterns: a new module
    // has them, and patterns stored with a patch replace them.
    loadDefaults();
    // Copied directly so that the audio side has patterns from the start, before process has taken
    // over anything published.
    m_audioBank = m_bank;
    TranceGate::prepare(streamInfo);
}

TranceGate::~TranceGate() = default;

const char* TranceGate::defaultPatternText(int index)
{
    return index >= 0 && index < kPatternCount ? kDefaultPatterns[index] : nullptr;
}

void TranceGate::loadDefaults()
{
    for (int i = 0; i < kPatternCount; ++i) {
        const char* text = kDefaultPatterns[i];
        // Each pair of characters makes one byte, high digit first: "4B" is 4 * 16 + 11 = 75.
        for (int b = 0; b < kPatternBytes; ++b)
            m_bank.patterns[i].bytes[b] = std::uint8_t(hexDigit(text[2 * b]) * 16 + hexDigit(text[2 * b + 1]));
        // A default counts as not set, so getData returns nothing for it under its pattern id
        // until setData stores or marks it.
        m_set[i] = false;
    }
    // Pairs with the acquire load in getParameterInfo, which from then on shows pattern names
    // instead of numbers.
    m_defaultsLoaded.store(true, std::memory_order_release);
    publishBank();
}

// Each change to m_bank has to end here; without it the editor side would see the new bytes while
// the audio side went on playing the old ones.
void TranceGate::publishBank() { m_bankHandOver.publish(m_bank); }

bool TranceGate::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Without stream information the bar is taken as 4 beats.
    stepCount = GrooveFollow::stepsPerBar(m_streamInfo ? m_streamInfo->getBarLength() : 4.0);
    // The first sample brings the phase to 2, past the limit of 1, so startStep runs at once and
    // replaces all three values. Until then no step data would be valid.
    m_phase = m_increment = m_attack = 1.0f; // the first frame starts a step
    m_current = Filter();
    m_previous = Filter();
    // Times the increment of 1 this stays far below the 1e-4 threshold in startStep, so the first
    // step gets an envelope of 0.
    m_power = 1e-8f;
    // The rate part of the all-pass coefficient, kept as a logarithm so that startStep can add it
    // to the cutoff inside one exp.
    m_logBase = std::log(628.31854f * inverseRate);
    deriveAll();
    // Must follow deriveAll, which sets the mix target: the mix then starts at its value instead
    // of gliding there.
    m_mix.snap();
    m_shownStep.store(0, std::memory_order_relaxed);
    return true;
}

void TranceGate::transportChanged(int kind, float value)
{
    TimeEffect::transportChanged(kind, value);
    if ((kind & 0x40) && m_streamInfo)
        stepCount = GrooveFollow::stepsPerBar(m_streamInfo->getBarLength());
}

void TranceGate::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kPattern: {
        const int pattern = patternIndex(v);
        // Counted only on a real change, so re-deriving the same value in prepare does not make a
        // reader of kDataChanges reload.
        if (pattern != m_pattern)
            m_changes.fetch_add(1, std::memory_order_relaxed);
        m_pattern = pattern;
        break;
    }
    case kRate:
        m_stepsPerBeat = kStepsPerBeat[choiceIndex(v, kRateCount)];
        break;
    case kSwing:
        // At most 1/6, which startStep uses to slow the even steps and speed up the odd ones.
        m_swing = v / 6.0f;
        break;
    case kAttack:
        // How many times faster than the phase the attack ramp runs. At 1 the factor is 1 and the
        // ramp takes the whole step; at 0.25 it is exp(3.88), about 48, so about 2% of the step;
        // at 0 it is about 1000.
        m_attackRate = std::exp(6.9f * (1.0f - v) * (1.0f - v));
        break;
    case kHold:
        // Centred: 0.5 gives 0 and leaves the pattern's own hold point unchanged.
        m_holdBias = 2.0f * v - 1.0f;
        break;
    case kRelease: {
        // Below 0.1 the curve gets four times as steep, to reach very short releases; the two
        // parts meet there, as 4 * 0.1 - 0.3 = 0.1.
        const float y = v >= 0.1f ? v : 4.0f * v - 0.3f;
        // The factor per sample of an exponential decay whose rate is exp(6.3 - 6.3 y) per second.
        // At v = 1 the rate is 1, a time constant of one second; at 0.25 it is about 113, or 9 ms;
        // at 0 it is about 3600, or 0.3 ms.
        m_release = std::exp(-std::exp(6.3f - 6.3f * y) * inverseRate);
        break;
    }
    case kFilterMode:
        m_mode = choiceIndex(v, kModeCount);
        break;
    case kCutoff:
        // An offset in natural-log units, fine near the centre and coarse towards the ends: 0.75
        // gives (6 + 4) * 0.25 = 2.5, while 1 gives (12 + 4) * 0.5 = 8. Values below the centre
        // mirror this.
        m_cutoffOffset = (24.0f * std::fabs(v - 0.5f) + 4.0f) * (v - 0.5f);
        break;
    case kResonance:
        // Runs backwards on purpose of the scale startStep uses: there a smaller number means less
        // damping, so turning the parameter up must lower the bias.
        m_resonanceBias = 1.0f - 2.0f * v;
        break;
    case kEnvMod:
        // From -1.5 to 1.5, with 0 at the centre; negative amounts lower the cutoff as the input
        // gets louder.
        m_envAmount = 3.0f * (v - 0.5f);
        break;
    case kLfoMod:
        // Squared for fine control at low settings: 0.5 gives 1 and 1 gives 4, in the same log
        // units as the cutoff.
        m_lfoAmount = 4.0f * v * v;
        break;
    case kLfoSteps:
        m_lfoSteps = kLfoStepValues[choiceIndex(v, kLfoChoiceCount)];
        break;
    case kMix:
        m_mix.target = v;
        break;
    default:
        break;
    }
}

const vxParameterInfo* TranceGate::getParameterInfo(int index)
{
    // The name type goes into this instance's own record, leaving the shared table unchanged.
    if (index == kPattern && m_defaultsLoaded.load(std::memory_order_acquire))
        return records().withType(kPattern, &patternNameType());
    return TimeEffect::getParameterInfo(index);
}

void TranceGate::idle()
{
    TimeEffect::idle();
    m_grooveFollow.poll(m_dspParent);
}

// Works on the editing copy m_bank. Refused data returns false before anything is written;
// accepted data is published and counted as a change.
bool TranceGate::setData(int id, const void* data, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (id >= kFirstPattern && id < kFirstPattern + kPatternCount) {
        const int p = id - kFirstPattern;
        Pattern& pattern = m_bank.patterns[p];
        // No data, or too little to hold a count and a step byte, resets the pattern to 16 neutral
        // steps and marks it as not set.
        if (!bytes || length < 2) {
            std::memset(pattern.bytes, kNeutral, sizeof pattern.bytes);
            pattern.bytes[0] = kDefaultSteps;
            m_set[p] = false;
        } else {
            // The count is checked against kMaxSteps because startStep uses it to index the step
            // bytes without a further upper limit.
            if (length > kPatternBytes || bytes[0] < 1 || bytes[0] > kMaxSteps)
                return false;
            // Data shorter than a full pattern replaces just the leading bytes; the steps after it
            // keep what they held.
            std::memcpy(pattern.bytes, bytes, size_t(length));
            m_set[p] = true;
        }
    } else if (id == kDataStepCount || id == kDataMarkSet) {
        // These two ids carry no pattern number and act on the pattern the stored parameter value
        // selects at this moment.
        const int p = patternIndex(loadValue(kPattern));
        if (id == kDataStepCount) {
            // A count of 0 would leave no step to play.
            if (!bytes || length < 1 || bytes[0] < 1 || bytes[0] > kMaxSteps)
                return false;
            m_bank.patterns[p].bytes[0] = bytes[0];
        }
        m_set[p] = true;
    } else if (id == nox::fourcc("PTCC")) {
        loadDefaults();
        m_changes.fetch_add(1, std::memory_order_relaxed);
        // Returns early because loadDefaults has already published the bank.
        return true;
    } else {
        return TimeEffect::setData(id, data, length);
    }
    publishBank();
    m_changes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const void* TranceGate::getData(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    if (id >= kFirstPattern && id < kFirstPattern + kPatternCount) {
        // A pattern that is not set answers null with length 0; the raw ids below hand out the
        // bytes regardless. Both return pointers into m_bank, so the contents change with the next
        // edit.
        if (m_set[id - kFirstPattern]) {
            answer = m_bank.patterns[id - kFirstPattern].bytes;
            size = kPatternBytes;
        }
    } else if (id >= kDataFirstRawPattern && id < kDataFirstRawPattern + kPatternCount) {
        answer = m_bank.patterns[id - kDataFirstRawPattern].bytes;
        size = kPatternBytes;
    } else if (id == kDataShownStep || id == kDataChanges || id == kDataStepCount) {
        // The three numbers share m_answer, so a caller must read one answer before asking for the
        // next. The step count comes back as a 32-bit integer, although setData takes it as a
        // single byte.
        m_answer = id == kDataShownStep ? m_shownStep.load(std::memory_order_relaxed)
                 : id == kDataChanges   ? m_changes.load(std::memory_order_relaxed)
                                        : std::int32_t(m_bank.patterns[patternIndex(loadValue(kPattern))].bytes[0]);
        answer = &m_answer;
        size = int(sizeof m_answer);
    } else {
        return TimeEffect::getData(id, length);
    }
    if (length)
        *length = size;
    return answer;
}

// ---------------------------------------------------------------------------

void TranceGate::startStep(int frame)
{
    // The current step becomes the previous one; its low states carry on.
    m_previous = m_current;
    for (int c = 0; c < 2; ++c)
        m_current.band[c] = 0.0f;
    m_current.clearPhaser();
    // process fades these out over the new step, so they must be saved before the new step's level
    // and pan are computed further down.
    m_previousLevel = m_level;
    m_previousPan = m_pan;

    // m_power is the sum of squares of both channels over the step just ended, and the increment
    // is about one over its length in samples, so the product approximates the mean. It has to be
    // taken before m_increment is replaced.
    const float meanPower = m_power * m_increment;
    // 9.21034 is the natural log of 10000, so the envelope starts from 0 exactly at the threshold
    // of 1e-4 and does not jump. A mean power of 0.01 gives -4.605 + 9.210 = 4.605.
    const float envelope = meanPower > 1e-4f ? std::log(meanPower) + 9.21034f : 0.0f;
    m_power = 0.0f;
    m_phase = 0.0f;
    m_attack = 0.0f;

    // The step's place on the bar grid and the point it aims at.
    const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep() : 2.0 / 44100.0;
    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    const double p = m_blockPosition + frame * beatsPerSample;
    const double stepsPerBeat = m_stepsPerBeat;
    // Steps seldom start exactly on a grid line, so 0.05 beat of tolerance counts one that starts
    // slightly early as the step it is meant to be. At four steps per beat, p = 0.24 gives
    // floor(1.16) = 1 rather than 0.
    const double g = std::floor((p + 0.05) * stepsPerBeat);
    const double h = (g + 1.0) / stepsPerBeat;
    // h is in beats and is passed on in quarters of a beat; the result shifts the aimed point in
    // beats.
    const double groove = GrooveFollow::at(*this, 4.0 * h);
    // Testing for non-zero also works for negative g, where fmod returns -1.
    const bool odd = std::fmod(g, 2.0) != 0.0;
    // Aims the phase at 1 on the next grid line, from wherever the step really starts, so timing
    // errors do not add up. At full swing and four steps per beat, even steps settle at starting
    // 1/9 step early and last (10/9) / (5/6) = 4/3 steps; odd ones then have 7/9 left and last
    // (7/9) / (7/6) = 2/3. That is the two to one of 66.7%.
    const double increment = (odd ? 1.0 + m_swing : 1.0 - m_swing) / ((h + groove - p) * samplesPerBeat);
    // An aimed point at or behind the current position gives a negative or infinite step; 0.01
    // then ends this step after about 100 samples, and the next one aims again.
    m_increment = increment > 0.0 && std::isfinite(increment) ? float(increment) : 0.01f;

    const std::uint8_t* pattern = m_audioBank.patterns[m_pattern].bytes;
    const int count = std::max<int>(pattern[0], 1);
    int u = int(std::fmod(g, double(count)));
    // fmod keeps the sign of g, so before the origin of the grid the index comes out negative: -1
    // in a pattern of 16 becomes 15.
    if (u < 0)
        u += count;
    // Skips the count byte. The five bytes of a step are, in order: hold point, cutoff, resonance,
    // level and pan.
    const std::uint8_t* step = pattern + 1 + 5 * u;
    m_shownStep.store(u, std::memory_order_relaxed);

    m_holdPoint = biased(m_holdBias, step[0]);
    m_pan = step[4] * kByte;
    // process multiplies this by the pan shares 1 - pan and pan, so a centred step at level byte
    // 75 has level 2 and a gain of 1 per channel. The last factor lowers steps panned aside: fully
    // right, the same byte gives 2 * 0.75 = 1.5 on one channel.
    m_level = 4.0f * kByte * step[3] * (1.0f - (m_pan - 0.5f) * (m_pan - 0.5f));
    const float resonance = biased(m_resonanceBias, step[2]);

    float lfo;
    if (m_lfoSteps == 0) {
        lfo = 2.0f * float(platform::random15()) / float(platform::kRandomMax) - 1.0f;
    } else {
        double k = std::fmod(g, double(m_lfoSteps));
        if (k < 0.0)
            k += m_lfoSteps;
        // Starts at its lowest point: with 16 steps, step 0 gives -1, step 4 gives 0 and step 8
        // gives 1. With 2 steps it alternates between -1 and 1.
        lfo = -std::cos(float(kTwoPi * k / m_lfoSteps));
    }
    // The cutoff as a natural logarithm, where all modulations simply add and 0.69 more doubles
    // the frequency. A neutral byte alone gives 3.45.
    const float k = 6.9f * kByte * step[1] + m_cutoffOffset + lfo * m_lfoAmount + m_envAmount * envelope;

    Filter& f = m_current;
    // The exponential is positive, so the coefficient stays below 1; the limit keeps it above -1
    // when a high cutoff would push it past.
    f.allPass = std::max(1.0f - std::exp(k + m_logBase - 1.9f), -0.99f);
    // Full phaser feedback at k = 3.9, falling to none about 3.16 to either side; beyond that the
    // curve turns negative and is cut to 0 in the next line.
    const float bell = 1.0f - 0.1f * (k - 3.9f) * (k - 3.9f);
    f.feedback = 0.9f * (resonance - 1.0f) * std::max(bell, 0.0f);
    // The feedback is zero or negative for resonance values from 0 to 1, so the share of the
    // all-pass chain grows from 0.5 to about 0.66 as it gets stronger.
    f.phaserMix = 0.5f - 0.175f * f.feedback;

    // A resonance value of 1 gives a damping of 1.4, 0.5 gives about 0.40 and 0 gives 0.07, the
    // sharpest peak.
    float damping = 1.4f - 1.33f * (1.0f - resonance * resonance);
    float q = std::exp(k);
    // Below k = 0 the frequency stops falling and the rest goes into damping instead: q = 0.4 adds
    // 0.6.
    if (q < 1.0f) {
        damping += 1.0f - q;
        q = 1.0f;
    }
    float frequency = 100.0f * q * inverseRate;
    // The highest frequency allowed falls as damping rises, so the two must be limited together:
    // at damping 0.4 the limit is 1.63.
    const float limit = 1.95f - 0.8f * damping;
    if (frequency > limit) {
        const float over = frequency - limit;
        // A high pass whose cutoff is beyond the limit would let through more than was asked for,
        // so the step gets quieter by the amount it is over.
        if (m_mode == kHighPass)
            m_level /= over + 1.0f;
        // Pulls the damping towards 0.74, fully once the excess reaches 1. This comes before the
        // cap on the next line, which needs the new damping: at 0.74 the frequency ends at 1.358.
        damping += std::min(over, 1.0f) * (0.74f - damping);
        frequency = std::min(frequency, 1.95f - 0.8f * damping);
    }
    f.damping = damping;
    f.frequency = frequency;
}

// Keeps the steps, levels and shown step running while nothing is rendered, so sound returns in
// the right place of the pattern. It adds nothing to m_power, so after the first step started here
// the envelope is 0. Phase, attack and decay must advance in the same order as in process.
void TranceGate::advanceSilently(int frames)
{
    for (int i = 0; i < frames; ++i) {
        m_phase += m_increment;
        m_attack += m_increment * m_attackRate;
        if (m_phase >= 1.0f)
            startStep(i);
        m_previousLevel = m_previousLevel * m_release + kLevelFloor;
        if (m_phase > m_holdPoint)
            m_level = m_level * m_release + kLevelFloor;
    }
}

void TranceGate::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    // Taken once per block and before any step starts, so a pattern cannot change in the middle of
    // a step's set-up. This also happens in silent blocks, which start steps too.
    m_bankHandOver.take(m_audioBank);
    m_grooveFollow.adopt(*this);
    m_blockPosition = barPosition();

    // Kept because blockRendered needs to know whether the input was silent, and the flags are
    // changed by then.
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond)) {
        EffectSilence::goneSilent(flags);
        m_mix.snap();
        advanceSilently(frames);
        // What is left in the filters would otherwise sound when input returns after the tail has
        // run out.
        m_current.clearStateVariable();
        m_current.clearPhaser();
        m_previous.clearStateVariable();
        m_previous.clearPhaser();
        return;
    }
    // Both calls must come before the samples are read: a NaN would stay in the filter states and
    // in m_power, and a buffer nobody rendered into holds leftovers.
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const int mode = m_mode;
    m_mix.beginBlock(controlStep);
    for (int i = 0; i < frames; ++i) {
        m_phase += m_increment;
        m_attack += m_increment * m_attackRate;
        float attack = std::min(m_attack, 1.0f);
        if (m_phase >= 1.0f) {
            startStep(i);
            // The local value was read before startStep reset the ramp. Setting it to 0 lets the
            // new step enter from silence while the old one still has its full level on this
            // sample.
            attack = 0.0f;
        }
        // The previous step decays from the start whatever its hold point was. Together with the
        // linear 1 - phase below it reaches zero by the end of the step, before startStep
        // overwrites it.
        m_previousLevel = m_previousLevel * m_release + kLevelFloor;
        if (m_phase > m_holdPoint)
            m_level = m_level * m_release + kLevelFloor;
        const float x[2] = {left[i], right[i]};
        // Comes after a possible startStep, so the first sample of a step counts towards that
        // step's own sum.
        m_power += x[0] * x[0] + x[1] * x[1];
        const float current = m_level * attack;
        const float previous = (1.0f - m_phase) * m_previousLevel;
        // First index: current or previous step; second: channel.
        const float gains[2][2] = {{current * (1.0f - m_pan), current * m_pan},
                                   {previous * (1.0f - m_previousPan), previous * m_previousPan}};
        const float mix = m_mix.current;
        float y[2];
        for (int c = 0; c < 2; ++c) {
            switch (mode) {
            case kOff:
                y[c] = x[c] * (1.0f + mix * (gains[0][c] + gains[1][c] - 1.0f));
                break;
            case kPhaser: {
                // Both filters run on each sample, so the outgoing step fades with its own
                // settings and states rather than jumping to the new cutoff.
                const float wet = gains[0][c] * m_current.phaser(c, x[c]) + gains[1][c] * m_previous.phaser(c, x[c]);
                y[c] = x[c] + mix * (wet - x[c]);
                break;
            }
            default: {
                const float wet = 0.5f * (gains[0][c] * m_current.stateVariable(c, x[c], mode)
                                          + gains[1][c] * m_previous.stateVariable(c, x[c], mode));
                y[c] = x[c] + mix * (wet - x[c]);
                break;
            }
            }
        }
        // The filters' decay after the input stops reaches subnormals.
        left[i] = flushTiny(y[0]);
        right[i] = flushTiny(y[1]);
        m_mix.next();
    }
    // The kinds not in use start from silence when chosen again.
    for (Filter* f : {&m_current, &m_previous}) {
        if (mode == kOff || mode == kPhaser)
            f->clearStateVariable();
        if (mode != kPhaser)
            f->clearPhaser();
        // Done once per block on whatever states remain in use, which is enough to stop a long
        // decay from running on in denormals.
        for (int c = 0; c < 2; ++c) {
            f->low[c] = floored(f->low[c]);
            f->band[c] = floored(f->band[c]);
            for (int k = 0; k < 6; ++k) {
                f->stageIn[c][k] = floored(f->stageIn[c][k]);
                f->stageOut[c][k] = floored(f->stageOut[c][k]);
            }
        }
    }
    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

} // namespace Nox::T8
