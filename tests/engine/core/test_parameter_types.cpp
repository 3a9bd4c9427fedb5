/*
 * Checks the parameter types, which turn a normalised value in 0..1 into a plain number and its
 * texts, and turn typed text back into 0..1. Most tests walk a table of cases through the base
 * class interface, so linear, curved, stepped and choice types share the same checks. The types
 * are constants, but the octave label of the note type is shared state, and so is the process
 * locale; tests that change either one put it back. Later tests cover degenerate ranges, buffer
 * limits and number formatting under a comma-decimal locale.
 */
#include "engine/core/ModMatrixTypes.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace {

using Nox::T8::vxParameterTypeDelayRatio;
using Nox::T8::vxParameterTypeLfoRate;
using Nox::T8::vxParameterTypeLin_dB;
using ExpInf = Nox::T8::ModMatrixRow::vxParameterTypeExpInf;

// The type writes into a buffer of kTextSize characters supplied by the caller. Returning a
// std::string copies the text out before the local array goes away, and lets the tests compare
// contents instead of pointers.
std::string valueText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getValueText(text, x);
    return text;
}

std::string unitText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getUnitText(text, x);
    return text;
}

std::string displayText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getDisplayText(text, x);
    return text;
}

// Sets the octave label for one test and puts the previous one back.
class OctaveLabel
{
public:
    // The old label is read in the initialiser, before the body replaces it. The label is static,
    // so without the destructor a test would change the note names seen by the tests after it.
    explicit OctaveLabel(int octave) : m_previous(vxParameterTypeNote::octaveLabel())
    {
        vxParameterTypeNote::setOctaveLabel(octave);
    }
    ~OctaveLabel() { vxParameterTypeNote::setOctaveLabel(m_previous); }

private:
    int m_previous;
};

// Types of the tables below.
const vxParameterTypeFloat float20to90("%.0f", "%", 20.0f, 90.0f);
// The first bound may be the larger one: x 0.25 gives 10 - 0.25 * 10 = 7.5, and typing "7.5" gives
// 0.25 back.
const vxParameterTypeFloat reversed10to0("%.1f", nullptr, 10.0f, 0.0f);
// At x 0.004 the plain value is -0.04. With one decimal that rounds to a negative zero, whose sign
// must not be shown.
const vxParameterTypeFloat negativeOnly("%.1f", "dB", 0.0f, -10.0f);
// The square is applied to x before scaling: at 0.5 it gives 1 + 0.25 * 4000 = 1001.
const vxParameterTypeSquared squaredDelay("%.0f", "ms", 1.0f, 4001.0f);
// Each half is squared outwards from the centre, with the sign kept: x 0.25 lies halfway to the
// lower end, so it gives -(0.5 * 0.5) * 24 = -6.
const vxParameterTypeBiSquared pitch("%+.2f", "semi", -24.0f, 24.0f);
// The last argument is the exponent: 0.5 to the power of 4 is 0.0625, times 50 is 3.125.
const vxParameterTypePower modRate("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const vxParameterTypeExp attack(nullptr, "s", 0.00001f, 0.1f);
const vxParameterTypeExp withFormat("%.1f", "Hz", 20.0f, 20000.0f);
// A unit that begins with a prefix letter.
const vxParameterTypeExp fadeInTime("%.1f", "ms", 0.1f, 500.0f);
// Without a format the type may put a prefix in front of the whole unit "ms". Typed text follows
// the same rule: "500 ms" is the maximum, while "500 mms" is 0.5 ms.
const vxParameterTypeExp shortTime(nullptr, "ms", 0.1f, 500.0f);
const vxParameterTypeSec halfSecond(nullptr, "s", 0.5f, 10.0f);
// Sits just under the change from milliseconds to seconds. It must read "1.00 s", so the choice of
// unit has to take rounding into account.
const vxParameterTypeSec justBelowOne(nullptr, "s", 0.9995f, 10.0f);
// The last argument is the slope of a straight start that reaches down to zero: x 0.01 gives 0.5 *
// 0.01 = 0.005 s, below the nominal minimum of 0.01. Further up the curve is exponential.
const vxParameterTypeSec linearStart(nullptr, "s", 0.01f, 10.0f, 0.5f);
const vxParameterTypedB level6("%+.1f", "dB", -100.0f, 6.0f);
// Here x is the gain itself, so 0.5 gives 20 * log10(0.5) = -6.02 dB. The other decibel types
// square it first: dB0 at 0.5 gives -12.04 dB.
const vxParameterTypeLin_dB linearGain("%+.1f", "dB", -100.0f, 0.0f);
// The last number is a count of steps, not the maximum: 1 with 31 steps runs from 1 to 32.
const vxParameterTypeInt pattern("%d", nullptr, 1, 31);
// Runs from -12 over 24 steps to +12. The fourth argument is the size of a coarse step.
const vxParameterTypeInt transpose("%+d", "semi", -12, 24, 12);
const vxParameterTypeOff123 channel("Off", nullptr, 0, 16);
const vxParameterTypeNote note(nullptr, 0, 127);
// Starts one below the first note, so index -1 stands for no note and reads "-". The 128 steps
// then end at 127.
const vxParameterTypeNote noteOrNone(nullptr, -1, 128);
const vxParameterTypeString filterMode("LP24|LP18|LP12|BP|HP");
// The top of the range reads "inf" with an empty unit from x 0.99 on. At 0.98 the curve still
// holds: 0.01 * 10000^0.98 = 83.18.
const ExpInf rate(nullptr, "Hz", 0.01f, 100.0f);

// ---------------------------------------------------------------------------

struct TextCase
{
    const vxParameterType* type;
    float x;
    float plain;
    const char* value;
    const char* unit;
    // Value, one space, then unit. The space stays when the unit is empty, which is why many
    // expected texts end in a blank.
    const char* display;
};

TEST(ParameterTypes, NormalisedValuesGivePlainValuesAndTexts)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(); // plain not checked
    const TextCase cases[] = {
        {&float20to90, 0.5f, 55.0f, "55", "%", "55 %"},
        {&float20to90, 0.0f, 20.0f, "20", "%", "20 %"},
        {&reversed10to0, 0.0f, 10.0f, "10.0", "", "10.0 "},
        {&reversed10to0, 1.0f, 0.0f, "0.0", "", "0.0 "},
        {&reversed10to0, 0.25f, 7.5f, "7.5", "", "7.5 "},
        // Only the maximum is negative; a value just below zero still reads 0.0.
        {&negativeOnly, 0.004f, -0.04f, "0.0", "dB", "0.0 dB"},
        {&vxTypes::biPercent, 0.5f, 0.0f, "0", "%", "0 %"},
        {&vxTypes::biPercent, 1.0f, 100.0f, "+100", "%", "+100 %"},
        {&vxTypes::cutBoost, 0.5f, 0.0f, "0.0", "dB", "0.0 dB"},
        {&vxTypes::degrees, 0.0f, -180.0f, "-180", "deg", "-180 deg"},
        {&squaredDelay, 0.5f, 1001.0f, "1001", "ms", "1001 ms"},
        {&pitch, 0.25f, -6.0f, "-6.00", "semi", "-6.00 semi"},
        {&pitch, 0.5f, 0.0f, "0.00", "semi", "0.00 semi"},
        {&pitch, 1.0f, 24.0f, "+24.00", "semi", "+24.00 semi"},
        {&modRate, 0.5f, 3.125f, "3.125", "Hz", "3.125 Hz"},
        // Exponential types choose an SI prefix when they have no format.
        {&vxTypes::expLow, 0.0f, 20.0f, "20.0", "Hz", "20.0 Hz"},
        {&vxTypes::expLow, 1.0f, 1000.0f, "1.00", "kHz", "1.00 kHz"},
        {&vxTypes::expHigh, 1.0f, 20000.0f, "20.0", "kHz", "20.0 kHz"},
        {&attack, 0.0f, 0.00001f, "10.0", "us", "10.0 us"},
        {&attack, 1.0f, 0.1f, "100", "ms", "100 ms"},
        {&withFormat, 0.0f, 20.0f, "20.0", "Hz", "20.0 Hz"},
        {&rate, 0.98f, 83.18f, "83.2", "Hz", "83.2 Hz"},
        {&rate, 0.99f, nan, "inf", "", "inf "},
        {&rate, 1.0f, nan, "inf", "", "inf "},
        {&halfSecond, 0.0f, 0.5f, "500", "ms", "500 ms"},
        {&justBelowOne, 0.0f, 0.9995f, "1.00", "s", "1.00 s"},
        {&halfSecond, 1.0f, 10.0f, "10.0", "s", "10.0 s"},
        {&linearStart, 0.01f, 0.005f, "5", "ms", "5 ms"},
        {&vxTypes::dB12, 0.0f, -200.0f, "-Inf", "dB", "-Inf dB"},
        {&vxTypes::dB12, 1.0f, 12.0f, "+12.0", "dB", "+12.0 dB"},
        {&vxTypes::dB12, std::pow(10.0f, -12.04f / 40.0f), -0.04f, "0.0", "dB", "0.0 dB"},
        {&vxTypes::dB0, 1.0f, 0.0f, "0.0", "dB", "0.0 dB"},
        {&vxTypes::dB0, 0.5f, -12.0412f, "-12.0", "dB", "-12.0 dB"},
        {&linearGain, 0.5f, -6.0206f, "-6.0", "dB", "-6.0 dB"},
        {&vxTypes::pan, 0.5f, 100.0f, "<C>", "", "<C> "},
        {&vxTypes::pan, 0.25f, 50.0f, "L 50", "", "L 50 "},
        {&vxTypes::pan, 1.0f, 200.0f, "R 100", "", "R 100 "},
        {&vxTypes::lfoRate, 0.5f, 1.0f, "1.00", "Hz", "1.00 Hz"},
        {&vxTypes::lfoRate, 1.0f, 10.0f, "10.0", "Hz", "10.0 Hz"},
        {&vxTypes::lfoRate, 0.0f, 0.01f, "0.01", "Hz", "0.01 Hz"},
        {&vxTypes::delayRatio, 0.5f, 50.0f, "100:100", "", "100:100 "},
        {&vxTypes::delayRatio, 1.0f, 100.0f, "100:50", "", "100:50 "},
        {&vxTypes::delayRatio, 0.0f, 0.0f, "50:100", "", "50:100 "},
        {&vxTypes::onOff, 1.0f, 1.0f, "On", "", "On "},
        {&vxTypes::onOff, 0.0f, 0.0f, "Off", "", "Off "},
        {&pattern, 0.0f, 1.0f, "1", "", "1 "},
        {&pattern, 1.0f, 32.0f, "32", "", "32 "},
        {&transpose, 0.5f, 0.0f, "0", "semi", "0 semi"},
        {&transpose, 0.0f, -12.0f, "-12", "semi", "-12 semi"},
        {&channel, 0.0f, 0.0f, "Off", "", "Off "},
        {&channel, 3.0f / 16.0f, 3.0f, "3", "", "3 "},
        {&vxTypes::outIn, 1.0f, 1.0f, "In", "", "In "},
        {&filterMode, 0.5f, 2.0f, "LP12", "", "LP12 "},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at x " + std::to_string(c.x));
        if (!std::isnan(c.plain)) {
            // The tolerance grows with the value, 2 at 20000, but stays at 1e-4 for anything below
            // 1. For attack, which starts at 0.00001, it is therefore the text "10.0 us" that pins
            // the value.
            EXPECT_NEAR(c.type->toPlain(c.x), c.plain, 1e-4f * std::max(1.0f, std::fabs(c.plain)));
        }
        EXPECT_EQ(valueText(*c.type, c.x), c.value);
        EXPECT_EQ(unitText(*c.type, c.x), c.unit);
        EXPECT_EQ(displayText(*c.type, c.x), c.display);
    }
}

TEST(ParameterTypes, NotesReadAfterTheOctaveLabel)
{
    struct Case
    {
        int octave;
        const vxParameterTypeNote* type;
        int index;
        const char* text;
    };
    // The label is the octave number given to index 60. With 3, index 0 lies five octaves lower
    // and reads C-2, while 127 is ten octaves and seven semitones above that, G8. A label of 0
    // turns names off and shows the bare index.
    const Case cases[] = {
        {3, &note, 60, "C3"},    {3, &note, 61, "C#3"},   {3, &note, 0, "C-2"},  {3, &note, 127, "G8"},
        {4, &note, 60, "C4"},    {4, &note, 71, "B4"},    {0, &note, 60, "60"},  {0, &note, 0, "0"},
        {3, &noteOrNone, -1, "-"}, {3, &noteOrNone, 127, "G8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OctaveLabel label(c.octave);
        // Going through x and back must return the same index, or the text check below would be
        // looking at a neighbouring note.
        const float x = c.type->fromIndex(c.index);
        EXPECT_EQ(c.type->toIndex(x), c.index);
        EXPECT_EQ(valueText(*c.type, x), c.text);
    }
}

// ---------------------------------------------------------------------------

struct ParseCase
{
    const vxParameterType* type;
    const char* text;
    float current;
    float expected;
};

float parse(const vxParameterType& type, const char* text, float current) { return type.parseText(text, current); }

TEST(ParameterTypes, TypedTextsGiveNormalisedValues)
{
    // The note names in the table assume C3 at index 60, so the label is fixed here whatever it
    // was before.
    OctaveLabel label(3);
    // Logarithm of maximum over minimum, the divisor when an exponential curve is inverted: 20000
    // / 1000 is 20 here, and 10 / 0.01 is 1000 for linearStart.
    const float expHighK = std::log(20.0f);
    const float linearStartK = std::log(1000.0f);
    // Numbers outside the range are clamped: for 20 to 90, "95" gives 1. An exponential type first
    // tries a factor of 1000: "2" for 1 to 20 kHz is taken as 2000, log(2) / log(20). "5" for 20
    // to 1000 Hz clamps to 0, since 5000 does not fit either. What happens to text without a
    // number depends on the type: a float type keeps the current value, pan goes to the centre and
    // a switch goes off. Accidentals may cross an octave: "Cb3" is 59 and "B#2" is 60.
    const ParseCase cases[] = {
        {&float20to90, "55", 0.0f, 0.5f},
        {&float20to90, "95", 0.0f, 1.0f},
        {&float20to90, "-5", 0.7f, 0.0f},
        {&float20to90, "abc", 0.3f, 0.3f},
        {&float20to90, "nan", 0.3f, 0.3f},
        {&float20to90, "inf", 0.3f, 1.0f},
        {&reversed10to0, "10", 0.5f, 0.0f},
        {&reversed10to0, "0", 0.5f, 1.0f},
        {&reversed10to0, "7.5", 0.0f, 0.25f},
        {&vxTypes::biPercent, "+50", 0.0f, 0.75f},
        {&squaredDelay, "1001", 0.0f, 0.5f},
        {&squaredDelay, "0", 0.3f, 0.0f},
        {&pitch, "-6", 0.5f, 0.25f},
        {&pitch, "6", 0.5f, 0.75f},
        {&pitch, "48", 0.5f, 1.0f},
        {&modRate, "3.125", 0.0f, 0.5f},
        {&modRate, "80", 0.0f, 1.0f},
        // Exponential: prefixes, separators and a retry at a factor of 1000.
        {&vxTypes::expLow, "20 Hz", 0.5f, 0.0f},
        {&vxTypes::expLow, "1k", 0.0f, 1.0f},
        {&vxTypes::expLow, "2000", 0.0f, 1.0f},
        {&vxTypes::expLow, "5", 0.5f, 0.0f},
        {&vxTypes::expLow, "0.2k", 0.0f, std::log(10.0f) / std::log(50.0f)},
        {&vxTypes::expLow, "Hz", 0.4f, 0.4f},
        {&vxTypes::expLow, "0", 0.4f, 0.4f},
        {&vxTypes::expHigh, "1k5", 0.0f, std::log(1.5f) / expHighK},
        {&vxTypes::expHigh, "1,5 kHz", 0.0f, std::log(1.5f) / expHighK},
        {&vxTypes::expHigh, "2", 0.5f, std::log(2.0f) / expHighK},
        {&attack, "100us", 0.0f, std::log(10.0f) / std::log(10000.0f)},
        // The unit as shown is no prefix: "500.0 ms" is 500 ms, "500 mms" 0.5 ms.
        {&fadeInTime, "500.0 ms", 0.0f, 1.0f},
        {&fadeInTime, "50.0 ms ", 0.0f, std::log(500.0f) / std::log(5000.0f)},
        {&shortTime, "500 ms", 0.0f, 1.0f},
        {&shortTime, "500 mms", 0.0f, std::log(5.0f) / std::log(5000.0f)},
        // Seconds: an 'm' means milliseconds; the linear start below 0.02.
        {&linearStart, "250ms", 0.0f, std::log(25.0f) / linearStartK},
        {&linearStart, "0.25", 0.0f, std::log(25.0f) / linearStartK},
        {&linearStart, "0.005", 0.5f, 0.01f},
        {&linearStart, "0", 0.5f, 0.0f},
        {&linearStart, "20", 0.0f, 1.0f},
        {&linearStart, "ms", 0.5f, 0.5f},
        // Decibels.
        {&vxTypes::dB12, "+20", 0.0f, 1.0f},
        {&vxTypes::dB12, "12", 0.0f, 1.0f},
        {&vxTypes::dB12, "-Inf", 0.7f, 0.0f},
        {&vxTypes::dB12, "-101", 0.7f, 0.0f},
        {&vxTypes::dB0, "-6.0206", 0.0f, std::sqrt(0.5f)},
        {&linearGain, "-6.0206", 0.0f, 0.5f},
        // Pan: a side mark, then the amount.
        {&vxTypes::pan, "R 50", 0.0f, 0.75f},
        {&vxTypes::pan, "-50", 0.0f, 0.25f},
        {&vxTypes::pan, "l50", 0.0f, 0.25f},
        {&vxTypes::pan, "25", 0.0f, 0.525f},
        {&vxTypes::pan, "L 400", 0.5f, 0.0f},
        {&vxTypes::pan, "<C>", 0.2f, 0.5f},
        {&vxTypes::pan, "", 0.2f, 0.5f},
        // LFO rate: below 1 Hz linear, above it the cubic inverted.
        {&vxTypes::lfoRate, "10", 0.0f, 1.0f},
        {&vxTypes::lfoRate, "1", 0.0f, 0.5f},
        {&vxTypes::lfoRate, "0.01", 0.5f, 0.0f},
        {&vxTypes::lfoRate, "0.001", 0.5f, 0.0f},
        {&vxTypes::lfoRate, "0.505", 0.0f, 0.25f},
        {&vxTypes::lfoRate, "100", 0.0f, 1.0f},
        {&vxTypes::delayRatio, "100:50", 0.5f, 1.0f},
        {&vxTypes::delayRatio, "50:100", 0.5f, 0.0f},
        {&vxTypes::delayRatio, "75:100", 0.5f, 0.25f},
        {&vxTypes::delayRatio, "100:75", 0.5f, 0.75f},
        {&vxTypes::delayRatio, "75", 0.5f, 0.25f},
        {&vxTypes::delayRatio, "5:1", 0.5f, 1.0f},
        {&vxTypes::delayRatio, "ratio", 0.3f, 0.3f},
        // Stepped types.
        {&vxTypes::onOff, "Off", 1.0f, 0.0f},
        {&vxTypes::onOff, "0", 1.0f, 0.0f},
        {&vxTypes::onOff, "", 1.0f, 0.0f},
        {&vxTypes::onOff, nullptr, 1.0f, 0.0f},
        {&vxTypes::onOff, "On", 0.0f, 1.0f},
        {&vxTypes::onOff, "on", 0.0f, 1.0f},
        {&vxTypes::onOff, "1", 0.0f, 1.0f},
        {&pattern, "5", 0.0f, 4.0f / 31.0f},
        {&pattern, "0", 0.5f, 0.0f},
        {&pattern, "40", 0.0f, 1.0f},
        {&pattern, "x", 4.0f / 31.0f, 4.0f / 31.0f},
        {&pattern, "99999999999999", 0.0f, 1.0f},
        {&transpose, "+12", 0.0f, 1.0f},
        {&transpose, "-3", 0.0f, 9.0f / 24.0f},
        {&channel, "Off", 0.5f, 0.0f},
        {&channel, "3", 0.0f, 3.0f / 16.0f},
        {&note, "c#3", 0.0f, 61.0f / 127.0f},
        {&note, "C3", 0.0f, 60.0f / 127.0f},
        {&note, "  Eb3", 0.0f, 63.0f / 127.0f},
        {&note, "Cb3", 0.0f, 59.0f / 127.0f},
        {&note, "B#2", 0.0f, 60.0f / 127.0f},
        {&note, "C-2", 0.5f, 0.0f},
        {&note, "G8", 0.0f, 1.0f},
        {&note, "60", 0.0f, 60.0f / 127.0f},
        {&note, "C", 0.3f, 0.3f},
        {&note, "-", 0.3f, 1.0f},
        {&noteOrNone, "-", 0.3f, 0.0f},
        {&vxTypes::outIn, "in", 0.0f, 1.0f},
        {&vxTypes::outIn, "  IN", 0.0f, 1.0f},
        {&vxTypes::outIn, "o", 1.0f, 0.0f},
        {&vxTypes::outIn, "x", 0.3f, 0.3f},
        {&vxTypes::outIn, "", 0.3f, 0.3f},
        {&filterMode, "lp1", 0.0f, 0.25f},  // "LP18" and "LP12" tie: the earlier wins
        {&filterMode, "lp12", 0.0f, 0.5f},
        {&filterMode, "l p 2 4", 1.0f, 0.0f},
        {&filterMode, "hp", 0.0f, 1.0f},
    };
    for (const ParseCase& c : cases) {
        // One case passes a null text, and a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string("\"") + (c.text ? c.text : "(null)") + "\" from " + std::to_string(c.current));
        const float result = parse(*c.type, c.text, c.current);
        EXPECT_NEAR(result, c.expected, 2e-5f);
        // The tolerance above would let a result slightly outside 0..1 through, so the bounds are
        // checked exactly.
        EXPECT_GE(result, 0.0f);
        EXPECT_LE(result, 1.0f);
    }
}

TEST(ParameterTypes, SecondsAndMillisecondsParseAlike)
{
    // Both spellings must reach the same point on the curve, so the results are compared with each
    // other and not with a computed number.
    EXPECT_FLOAT_EQ(linearStart.parseText("250ms", 0.0f), linearStart.parseText("0.25", 0.0f));
    EXPECT_FLOAT_EQ(linearStart.parseText("15 ms", 0.0f), linearStart.parseText(".015 s", 0.0f));
}

// A typed plain value comes back as the same normalised value for every
// continuous type, including the inverted curves.
TEST(ParameterTypes, PlainValuesRoundTrip)
{
    const vxParameterType* types[] = {
        &float20to90, &reversed10to0, &squaredDelay, &pitch, &modRate, &vxTypes::expLow, &vxTypes::expHigh,
        &halfSecond, &linearStart, &level6, &linearGain, &vxTypes::lfoRate, &vxTypes::degrees,
    };
    const float xs[] = {0.0f, 0.01f, 0.1f, 0.3f, 0.5f, 0.51f, 0.7f, 0.9f, 0.99f, 1.0f};
    for (const vxParameterType* type : types) {
        for (float x : xs) {
            char text[vxParameterType::kTextSize];
            // Nine decimals keep the error of the printed number well below the tolerance even for
            // small values. The type's own text would not do, since it rounds to a few digits.
            std::snprintf(text, sizeof(text), "%.9f", static_cast<double>(type->toPlain(x)));
            SCOPED_TRACE(std::string(text) + " from x " + std::to_string(x));
            // The current value passed in is 0.5. A type that rejected the text would hand 0.5
            // back and fail at every x in the list except 0.5 itself.
            EXPECT_NEAR(type->parseText(text, 0.5f), x, 2e-4f);
        }
    }
}

TEST(ParameterTypes, DecibelTypesConvertPlainValuesBack)
{
    const vxParameterTypedB* types[] = {&vxTypes::dB0, &vxTypes::dB12, &level6, &linearGain};
    for (const vxParameterTypedB* type : types) {
        for (float x : {0.05f, 0.25f, 0.5f, 0.8f, 1.0f})
            EXPECT_NEAR(type->fromPlain(type->toPlain(x)), x, 1e-5f) << "x " << x;
        // Values below the range go to exactly 0 and values above it to exactly 1, so these two
        // are compared without a tolerance.
        EXPECT_EQ(type->fromPlain(-150.0f), 0.0f);
        EXPECT_EQ(type->fromPlain(100.0f), 1.0f);
    }
    EXPECT_EQ(vxTypes::percent.fromPlain(50.0f), 0.0f); // only the decibel types convert
}

TEST(ParameterTypes, LfoRateInvertsItsCurveAcrossTheUpperHalf)
{
    for (int i = 0; i <= 50; ++i) {
        // Computed from the counter each time, so rounding errors do not add up over the 51 points
        // from 0.5 to 1.0. The tolerance is also tighter than in the general round trip.
        const float x = 0.5f + 0.01f * i;
        char text[vxParameterType::kTextSize];
        std::snprintf(text, sizeof(text), "%.7f", static_cast<double>(vxTypes::lfoRate.toPlain(x)));
        EXPECT_NEAR(vxTypes::lfoRate.parseText(text, 0.0f), x, 1e-5f) << text;
    }
}

// ---------------------------------------------------------------------------

TEST(ParameterTypes, StepIndicesStayInRange)
{
    // A type with no steps has a single index, its minimum. Finding x from an index would divide
    // by the step count, so zero needs its own path.
    const vxParameterTypeInt noSteps("%d", nullptr, 5, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const vxParameterType* type;
        float x;
        int index;
    };
    // The index is the minimum plus the rounded step, with halves going up: pattern at 0.5 is 1 +
    // round(15.5) = 17. NaN gives the first index. Huge values must be limited before the
    // conversion, since turning an out-of-range float into an int is undefined. A continuous type
    // such as percent answers 0.
    const Case cases[] = {
        {&pattern, 0.0f, 1},        {&pattern, 1.0f, 32},        {&pattern, 0.5f, 17},
        {&pattern, 2.0f, 32},       {&pattern, -1.0f, 1},        {&pattern, nan, 1},
        {&pattern, 1e30f, 32},      {&noSteps, 0.7f, 5},         {&noSteps, nan, 5},
        {&vxTypes::outIn, 0.49f, 0}, {&vxTypes::outIn, 0.5f, 1},  {&vxTypes::percent, 0.8f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type->toIndex(c.x), c.index) << "x " << c.x;

    struct IndexCase
    {
        const vxParameterType* type;
        int index;
        float x;
    };
    // The inverse also clamps: 17 gives 16 / 31, while 0 and 99 end at 0 and 1. Without steps, an
    // index above the minimum gives 1 and any other gives 0.
    const IndexCase indexCases[] = {
        {&pattern, 1, 0.0f},  {&pattern, 0, 0.0f},  {&pattern, -100, 0.0f}, {&pattern, 32, 1.0f},
        {&pattern, 99, 1.0f}, {&pattern, 17, 16.0f / 31.0f}, {&noSteps, 5, 0.0f},    {&noSteps, 6, 1.0f},
        {&noSteps, 4, 0.0f},
    };
    for (const IndexCase& c : indexCases)
        EXPECT_EQ(c.type->fromIndex(c.index), c.x) << "index " << c.index;
}

// A switch shows the step it indexes, on either rule: the base rule is On
// from one half up, the other only above it.
TEST(ParameterTypes, SwitchesShowTheStepTheyIndex)
{
    const float half = 0.5f;
    // The nearest floats on either side of one half. Rounding by adding 0.5f would fail at the
    // lower one: the sum rounds to 1.0f and the switch would read On.
    const float below = std::nextafter(half, 0.0f);
    const float above = std::nextafter(half, 1.0f);
    const struct
    {
        const vxParameterTypeOnOff* type;
        float x;
        int index;
    } cases[] = {
        {&vxTypes::onOff, below, 0},          {&vxTypes::onOff, half, 1},          {&vxTypes::onOff, above, 1},
        {&vxTypes::onOffAboveHalf, below, 0}, {&vxTypes::onOffAboveHalf, half, 0}, {&vxTypes::onOffAboveHalf, above, 1},
        {&vxTypes::onOff, 0.0f, 0},           {&vxTypes::onOffAboveHalf, 1.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x));
        EXPECT_EQ(c.type->toIndex(c.x), c.index);
        EXPECT_EQ(c.type->isOn(c.x), c.index == 1);
        EXPECT_EQ(displayText(*c.type, c.x), c.index ? "On " : "Off ");
        // The stored step reads back as the same step.
        EXPECT_EQ(c.type->toIndex(c.type->fromIndex(c.type->toIndex(c.x))), c.index);
    }
}

TEST(ParameterTypes, SteppingMovesByStepsAndStopsAtTheEnds)
{
    const vxParameterTypeInt noSteps("%d", nullptr, 0, 0);
    const vxParameterTypeInt midi("%d", nullptr, 0, 127, 10);
    const vxParameterTypeInt offsetRange("%d", nullptr, -12, 24, 12);
    struct Case
    {
        const vxParameterType* type;
        float x;
        int count;
        int mode;
        float expected;
    };
    // Continuous types move by 0.005, or by 0.05 in coarse mode. Stepped types move by whole
    // steps, and coarse mode uses the size given to the constructor: midi at 120 plus 10 passes
    // 127 and stops at 1.0. From offsetRange's middle, step 12 of 24, one step down gives 11 / 24.
    // Without steps, moving up goes to 1 and a count of 0 leaves the value alone.
    const Case cases[] = {
        {&vxTypes::percent, 0.5f, 1, 0, 0.505f},
        {&vxTypes::percent, 0.5f, -2, 0, 0.49f},
        {&vxTypes::percent, 0.5f, 1, vxParameterType::kCoarseMode, 0.55f},
        {&vxTypes::percent, 0.99f, 5, 0, 1.0f},
        {&vxTypes::percent, 0.01f, -1, vxParameterType::kCoarseMode, 0.0f},
        {&midi, 0.0f, 1, 0, 1.0f / 127.0f},
        {&midi, 0.0f, 1, vxParameterType::kCoarseMode, 10.0f / 127.0f},
        {&midi, 5.0f / 127.0f, -1, vxParameterType::kCoarseMode, 0.0f},
        {&midi, 120.0f / 127.0f, 1, vxParameterType::kCoarseMode, 1.0f},
        {&offsetRange, 0.5f, 1, vxParameterType::kCoarseMode, 1.0f},
        {&offsetRange, 0.5f, -1, 0, 11.0f / 24.0f},
        {&vxTypes::onOff, 0.0f, 1, 0, 1.0f},
        {&vxTypes::onOff, 1.0f, 1, 0, 1.0f},
        {&vxTypes::onOff, 1.0f, -1, 0, 0.0f},
        {&noSteps, 0.0f, 1, 0, 1.0f},
        {&noSteps, 0.0f, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x) + " count " + std::to_string(c.count));
        EXPECT_NEAR(c.type->step(c.x, c.count, c.mode), c.expected, 1e-6f);
    }
}

TEST(ParameterTypes, NegativeZeroLosesItsSign)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A sign is dropped only when all digits are zero, a plus as well as a minus: "+0" becomes "0"
    // but "+0.01" stays. A lone "-" has no digits and is kept, as it is the text for no note.
    const Case cases[] = {
        {"-0.0", "0.0"}, {"+0", "0"}, {"-0", "0"}, {"-0.5", "-0.5"}, {"+0.01", "+0.01"}, {"-0.00", "0.00"},
        {"+10", "+10"},  {"-1", "-1"}, {"0.0", "0.0"}, {"-", "-"},     {"", ""},
    };
    for (const Case& c : cases) {
        // The function edits the text in place, so the literal is first copied into a writable
        // array.
        char text[16];
        std::snprintf(text, sizeof(text), "%s", c.in);
        stripNegativeZero(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
    stripNegativeZero(nullptr);
}

TEST(ParameterTypes, ChoiceListsAreSplitAtBars)
{
    struct Case
    {
        const char* declaration;
        int count;
        const char* last;
    };
    // Empty pieces count as choices: "A||" gives "A" and two empty ones. The step count is one
    // less than the number of choices.
    const Case cases[] = {{"Out|In", 2, "In"}, {"60|C3|C4", 3, "C4"}, {"Single", 1, "Single"}, {"A||", 3, ""}};
    for (const Case& c : cases) {
        const vxParameterTypeString type(c.declaration);
        // Starts at -1 so that a call which leaves the count untouched is noticed.
        int count = -1;
        const char* const* choices = type.getChoices(&count);
        ASSERT_EQ(count, c.count) << c.declaration;
        EXPECT_EQ(type.getStepCount(), c.count - 1);
        EXPECT_STREQ(choices[count - 1], c.last);
        EXPECT_EQ(valueText(type, 1.0f), c.last);
    }

    // A null declaration gives a type without choices: a null list, a count of 0, empty text, and
    // parsing that returns the current value.
    const vxParameterTypeString none(nullptr);
    int count = -1;
    EXPECT_EQ(none.getChoices(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none.getStepCount(), 0);
    EXPECT_EQ(valueText(none, 1.0f), "");
    EXPECT_EQ(none.parseText("x", 0.25f), 0.25f);

    count = -1;
    EXPECT_EQ(vxTypes::percent.getChoices(&count), nullptr);
    EXPECT_EQ(count, 0);
}

// Texts never run past the buffer, however long the choice or unit.
TEST(ParameterTypes, TextsStayWithinTheBuffer)
{
    const std::string longChoice(200, 'x');
    // The joined string is a temporary that dies at the end of this declaration, so the calls
    // further down need the type to hold its own copy. longUnit, in contrast, is a local that
    // lives as long as the test.
    const vxParameterTypeString longList(("short|" + longChoice).c_str(), "unit");
    const std::string longUnit(100, 'u');
    const vxParameterTypeFloat longUnitFloat("%.0f", longUnit.c_str(), 0.0f, 100.0f);
    const vxParameterTypeFloat longFormat("%60.1f", "dB", 0.0f, 100.0f);
    struct Case
    {
        const vxParameterType* type;
        float x;
    };
    const Case cases[] = {{&longList, 1.0f}, {&longUnitFloat, 0.5f}, {&longFormat, 0.5f}};
    const int kGuard = 32;
    for (const Case& c : cases) {
        for (int operation = 0; operation < 3; ++operation) {
            // Each operation gets a fresh buffer with marked bytes behind the allowed size. A
            // write past kTextSize lands in the marked part and shows up, instead of damaging the
            // stack.
            char buffer[vxParameterType::kTextSize + kGuard];
            std::memset(buffer, '#', sizeof(buffer));
            if (operation == 0)
                c.type->getValueText(buffer, c.x);
            else if (operation == 1)
                c.type->getUnitText(buffer, c.x);
            else
                c.type->getDisplayText(buffer, c.x);
            EXPECT_LT(std::strlen(buffer), static_cast<size_t>(vxParameterType::kTextSize));
            for (int i = vxParameterType::kTextSize; i < vxParameterType::kTextSize + kGuard; ++i)
                ASSERT_EQ(buffer[i], '#') << "operation " << operation;
        }
    }
    // The long choice is cut, not rejected: one character of the buffer goes to the terminator and
    // the rest is filled.
    EXPECT_EQ(valueText(longList, 1.0f), std::string(vxParameterType::kTextSize - 1, 'x'));
}

// Ranges without extent and values outside the curves give finite results
// in 0..1 and texts without hanging.
TEST(ParameterTypes, DegenerateRangesStayFinite)
{
    // Each type removes something its inverse needs. Equal bounds make the extent zero, so a plain
    // division would give NaN or infinity. For the exponential types the logarithm of the ratio is
    // zero, and fromZero has no usable ratio at all. In fromOne the straight lower half of the LFO
    // curve runs from 1 to 1 and has no height.
    const vxParameterTypeFloat flat("%.1f", nullptr, 5.0f, 5.0f);
    const vxParameterTypeSquared flatSquared("%.1f", nullptr, 5.0f, 5.0f);
    const vxParameterTypePower flatPower("%.1f", nullptr, 5.0f, 5.0f, 2.0f);
    const vxParameterTypeBiSquared zeroWidth("%.1f", nullptr, 0.0f, 0.0f);
    const vxParameterTypeExp flatExp(nullptr, "Hz", 100.0f, 100.0f);
    const vxParameterTypeExp fromZero(nullptr, "Hz", 0.0f, 100.0f);
    const vxParameterTypeSec flatSec(nullptr, "s", 1.0f, 1.0f);
    const vxParameterTypePan noWidth("LCR", nullptr, 0.0f, 0.0f);
    const vxParameterTypeLfoRate fromOne("%.2f", "Hz", 1.0f, 10.0f);
    const vxParameterType* types[] = {&flat,    &flatSquared, &flatPower, &zeroWidth, &flatExp,
                                      &fromZero, &flatSec,     &noWidth,   &fromOne};
    const char* texts[] = {"0", "5", "100", "-3", "1k", "0.5", "nan", "inf", "-inf", ""};
    for (const vxParameterType* type : types) {
        for (const char* text : texts) {
            const float result = type->parseText(text, 0.5f);
            EXPECT_TRUE(std::isfinite(result)) << text;
            EXPECT_GE(result, 0.0f) << text;
            EXPECT_LE(result, 1.0f) << text;
        }
        for (float x : {0.0f, 0.5f, 1.0f}) {
            EXPECT_FALSE(valueText(*type, x).empty());
            // The result is not looked at; the call only has to return.
            displayText(*type, x);
        }
    }
    // A plain value of zero has no fitting prefix, and scaling it up would go on for ever. It is
    // shown as zero with the bare unit.
    EXPECT_EQ(valueText(fromZero, 0.5f), "0.00");
    EXPECT_EQ(unitText(fromZero, 0.5f), "Hz");
}

// Extreme values are printed with the largest prefix rather than looping.
TEST(ParameterTypes, ExponentialTextsStopAtTheOuterPrefixes)
{
    // The largest prefix is T, so 1e15 Hz reads 1000 THz. The smallest is p, so 1e-15 s is 0.001
    // ps and reads 0.00.
    const vxParameterTypeExp huge(nullptr, "Hz", 1e15f, 1e16f);
    const vxParameterTypeExp tiny(nullptr, "s", 1e-15f, 1e-14f);
    EXPECT_EQ(unitText(huge, 0.0f), "THz");
    EXPECT_EQ(valueText(huge, 0.0f), "1000");
    EXPECT_EQ(unitText(tiny, 0.0f), "ps");
    EXPECT_EQ(valueText(tiny, 0.0f), "0.00");
}

TEST(ParameterTypes, SharedTypesCarryTheirSettings)
{
    struct Case
    {
        const vxParameterType* type;
        int tag;
        int steps;
        float x;
        const char* display;
    };
    const Case cases[] = {
        {&vxTypes::percent, 1, 0, 0.5f, "50 %"},
        {&vxTypes::biPercent, 1, 0, 0.0f, "-100 %"},
        {&vxTypes::floatPercent200, 1, 0, 1.0f, "200 %"},
        {&vxTypes::dB0, 0, 0, 0.0f, "-Inf dB"},
        {&vxTypes::dB12, 0, 0, 1.0f, "+12.0 dB"},
        {&vxTypes::cutBoost, 0, 0, 0.0f, "-20.0 dB"},
        {&vxTypes::degrees, 1, 0, 1.0f, "+180 deg"},
        {&vxTypes::pan, 1, 0, 0.0f, "L 100 "},
        {&vxTypes::delayRatio, 1, 0, 0.75f, "100:75 "},
        {&vxTypes::lfoRate, 1, 0, 0.5f, "1.00 Hz"},
        {&vxTypes::expLow, 1, 0, 0.0f, "20.0 Hz"},
        {&vxTypes::expHigh, 1, 0, 0.0f, "1.00 kHz"},
        {&vxTypes::outIn, 1, 1, 0.0f, "Out "},
        {&vxTypes::onOff, 1, 1, 0.0f, "Off "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.type->getTag(), c.tag);
        EXPECT_EQ(c.type->getStepCount(), c.steps);
        // Range limits are in normalised units and stay 0 and 1 whatever the plain range is.
        EXPECT_EQ(c.type->normalisedMin(), 0.0f);
        EXPECT_EQ(c.type->normalisedMax(), 1.0f);
        EXPECT_EQ(displayText(*c.type, c.x), c.display);
    }
}

// A module table in another file points at the shared objects; the pointers
// are constant, so the table needs no start-up code.
vxParameterInfo g_table[] = {
    {0, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &vxTypes::outIn, nullptr, vxParameterInfo::kStepped, nullptr},
};

TEST(ParameterTypes, StaticTablesReachTheSharedTypes)
{
    // Follows the table as a caller would, from the stored default of 0.5 through the type pointer
    // to the text "50".
    EXPECT_EQ(valueText(*g_table[0].type, g_table[0].defaultValue), "50");
    EXPECT_EQ(valueText(*g_table[1].type, 1.0f), "In");
}

// ---------------------------------------------------------------------------
// A comma-decimal process locale (as Qt sets it from the environment) changes
// neither what is printed nor what is parsed.

class CommaLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"};
        const char* previous = std::setlocale(LC_ALL, nullptr);
        // Copied at once, because the string returned by setlocale may be overwritten by the next
        // call. It is also set before the first return, since TearDown needs it on every path.
        m_previous = previous ? previous : "C";
        for (const char* name : names) {
            if (std::setlocale(LC_ALL, name)) {
                char probe[16];
                // A locale that can be set is not yet proof of a decimal comma, so a number is
                // printed to find out. On success the function returns with that locale still
                // active for the test body.
                std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
                if (std::strcmp(probe, "0,5") == 0)
                    return;
            }
        }
        // The loop may have left a locale without a comma in place, so the old one is put back
        // before the test is skipped.
        std::setlocale(LC_ALL, m_previous.c_str());
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    // setlocale acts on the whole process, so a locale left behind would reach every later test.
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

    std::string m_previous;
};

TEST_F(CommaLocale, NumbersAreWrittenAndReadWithAPoint)
{
    EXPECT_NEAR(vxTypes::percent.parseText("50.5", 0.0f), 0.505f, 1e-6f);
    // If parsing stopped at the point, "0.5" would be read as 0 and give 1.0 instead of (10 - 0.5)
    // / 10 = 0.95.
    EXPECT_NEAR(reversed10to0.parseText("0.5", 0.0f), 0.95f, 1e-6f);
    EXPECT_NEAR(linearStart.parseText("0.25", 0.0f), std::log(25.0f) / std::log(1000.0f), 1e-5f);
    EXPECT_NEAR(vxTypes::delayRatio.parseText("100:50.0", 0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(vxTypes::pan.parseText("R 50.5", 0.0f), 0.7525f, 1e-6f);
    EXPECT_NEAR(vxTypes::lfoRate.parseText("0.505", 0.0f), 0.25f, 1e-5f);
    EXPECT_EQ(valueText(vxTypes::cutBoost, 0.75f), "+10.0");
    EXPECT_EQ(valueText(vxTypes::lfoRate, 0.5f), "1.00");
    EXPECT_EQ(valueText(vxTypes::expLow, 1.0f), "1.00");
    EXPECT_EQ(valueText(linearStart, 1.0f), "10.0");
    EXPECT_EQ(valueText(vxTypes::dB12, 1.0f), "+12.0");
    EXPECT_EQ(displayText(rate, 0.0f), "10.0 mHz");
}

// The same holds when only this thread runs in the comma locale.
TEST(ParameterTypes, ThreadLocaleDoesNotChangeNumbers)
{
    locale_t comma = static_cast<locale_t>(nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // Only the number category is taken from the named locale. With a null base the remaining
        // categories come from the default "C" locale.
        comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (comma)
            break;
    }
    if (!comma)
        GTEST_SKIP() << "no comma-decimal locale installed";
    // uselocale changes the calling thread alone. Results are collected first and checked after
    // the old locale is back, so the test framework does not print under the comma locale.
    const locale_t previous = uselocale(comma);
    const float parsed = vxTypes::percent.parseText("12.5", 0.0f);
    const std::string text = valueText(vxTypes::dB12, 0.5f);
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    // The old locale must be restored before the new one is freed, as a locale still in use by a
    // thread must not be released.
    uselocale(previous);
    freelocale(comma);
    // Shows that the comma was really active while the two results were made; otherwise the checks
    // below would prove nothing.
    EXPECT_STREQ(probe, "0,5");
    EXPECT_NEAR(parsed, 0.125f, 1e-6f);
    // dB12 at 0.5 is 12 - 12.04 = -0.04 dB, which rounds to zero and loses its sign.
    EXPECT_EQ(text, "0.0");
}

} // namespace
