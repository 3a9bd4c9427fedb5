/*
 * Turns normalised parameter values (0..1) into plain values and display text, and typed text back
 * into normalised values. A base type supplies linear stepping and defaults; the families after it
 * replace the curve, the formatting and the parsing, and their parsers invert their own toPlain.
 * Most text parsers start from the current value, so unreadable input usually leaves the parameter
 * where it was, and results are limited to 0..1. Printing and reading of numbers go through
 * helpers bound to the "C" locale, so a host's decimal comma changes nothing. At the end stand the
 * shared type objects that parameter records point to; apart from their tags and the note octave
 * label, the code here does not change a type after construction.
 */
#include "engine/core/ParameterTypes.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ModMatrixTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

using vxNumberText::printNumber;
using vxNumberText::readFloat;

namespace {

constexpr int kTextSize = vxParameterType::kTextSize;

// ---- numbers as text, always in the "C" locale --------------------------

locale_t cLocale()
{
    // Created once on first use, which C++ makes thread-safe for a local static, and kept for the
    // life of the process. newlocale can fail and give null; the callers then fall back to
    // whatever locale is current.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches this thread to the "C" locale for printf formatting.
class CLocaleScope
{
public:
    // uselocale changes the calling thread only and answers the locale it replaced, which is kept
    // for the destructor.
    CLocaleScope()
        : m_previous(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr))
    {
    }
    ~CLocaleScope()
    {
        // Null means that nothing was switched, so there is nothing to put back.
        if (m_previous)
            uselocale(m_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_previous;
};

void printInt(char* out, const char* format, int value)
{
    CLocaleScope scope;
    std::snprintf(out, kTextSize, format ? format : "%d", value);
}

void copyText(char* out, const char* text)
{
    // Printed through "%s" so that a text such as "%" is copied and not taken for a format. Longer
    // texts are cut to kTextSize with the terminator kept.
    std::snprintf(out, kTextSize, "%s", text ? text : "");
}


// Reads an integer the way "%d" does; out-of-range numbers are clamped.
bool readInt(const char* text, int& value)
{
    if (!text)
        return false;
    char* stop = nullptr;
    const long read = cLocale() ? strtol_l(text, &stop, 10, cLocale()) : std::strtol(text, &stop, 10);
    // No digits were consumed: `value` stays untouched, so a caller can preload it with its
    // fallback.
    if (stop == text)
        return false;
    // strtol saturates at the limits of long, which can be wider than int, hence the second limit
    // before the cast.
    value = read < INT_MIN ? INT_MIN : (read > INT_MAX ? INT_MAX : static_cast<int>(read));
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* text)
{
    while (isBlank(*text))
        ++text;
    return text;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Where a unit text at the end of `text` (trailing blanks aside) starts;
// the end of the text when it does not end with the unit.
const char* unitStart(const char* text, const char* unit)
{
    // For "500.0 ms" and the unit "ms" the answer points at the 'm'. The comparison is
    // case-sensitive, and without a unit the whole text counts as number.
    const char* end = text + std::strlen(text);
    const char* last = end;
    while (last > text && isBlank(last[-1]))
        --last;
    const size_t unitLength = unit ? std::strlen(unit) : 0;
    if (unitLength == 0 || static_cast<size_t>(last - text) < unitLength)
        return end;
    const char* start = last - unitLength;
    return std::strncmp(start, unit, unitLength) == 0 ? start : end;
}

// ---- numeric helpers -----------------------------------------------------

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 0..1; NaN becomes 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// int(steps * x + 0.5) limited to 0..steps, so that no value of x (NaN
// included) yields a step outside the range or an undefined conversion.
// Worked in double: in float, the value just below one half plus 0.5
// rounds up to 1 and would take the step above.
int stepNumber(float x, int steps)
{
    if (steps <= 0)
        return 0;
    // With 3 steps and x = 0.5 this is 1.5 + 0.5 = 2.0, so step 2: halves go to the upper step.
    const double scaled = static_cast<double>(steps) * x + 0.5;
    // Written as a negated comparison so that NaN, which fails every comparison, lands here too.
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= static_cast<double>(steps))
        return steps;
    return static_cast<int>(scaled);
}

// Normalised value of a position in a stepped range: 0 at or below first,
// 1 at or above first + steps.
float positionToNormalised(long long position, int first, int steps)
{
    if (position <= first)
        return 0.0f;
    // Summed in long long, as first + steps could overflow an int. With 0 steps one of the two
    // tests always answers, so the division below never sees a zero.
    if (position >= static_cast<long long>(first) + steps)
        return 1.0f;
    return static_cast<float>(position - first) / static_cast<float>(steps);
}

// Scales a positive value by factors of 1000 into 0.9995 .. 999.5 and answers
// the number of factors (negative: value was small). At most four factors
// either way, as far as the prefixes go; values that are not finite and above
// 0 stay as they are.
int scaleByThousands(float& v)
{
    // 0.25 becomes 250 with the answer -1, 1500 becomes 1.5 with the answer 1. The limits follow
    // the rounding of printThreeDigits: 999.6 would print as "1000", so it moves on to 0.9996,
    // which prints as "1.00" with the next prefix.
    int thousands = 0;
    if (!std::isfinite(v) || !(v > 0.0f))
        return 0;
    while (v < 0.9995f && thousands > -4) {
        v *= 1000.0f;
        --thousands;
    }
    while (v > 999.5f && thousands < 4) {
        v *= 0.001f;
        ++thousands;
    }
    return thousands;
}

void printThreeDigits(char* out, float v)
{
    // The limits sit where rounding would add a digit: 9.996 with two decimals would print
    // "10.00", so it takes one decimal and prints "10.0".
    const char* format = v >= 99.95f ? "%.0f" : (v >= 9.995f ? "%.1f" : "%.2f");
    printNumber(out, format, v);
}

// ln(v / min) / k limited to 0..1; 0 for a range without extent.
float logPosition(float v, float min, float k)
{
    // Inverse of min * exp(x * k). With k = 0 every position has the same value, and dividing by
    // it would give no usable result.
    if (k == 0.0f)
        return 0.0f;
    return clamp01(std::log(v / min) / k);
}

} // namespace

namespace vxNumberText {

void printNumber(char* out, const char* format, double value)
{
    CLocaleScope scope;
    std::snprintf(out, kTextSize, format ? format : "%.2f", value);
}

// Reads a number the way "%f" does (leading white space, sign, exponent).
// Leaves `value` alone and answers false when nothing usable is read; NaN is
// not usable.
bool readFloat(const char* text, float& value, const char** end)
{
    if (!text)
        return false;
    char* stop = nullptr;
    const float read = cLocale() ? strtof_l(text, &stop, cLocale()) : std::strtof(text, &stop);
    // NaN is refused here, but strtof also reads "inf", so an infinity passes and the caller has
    // to limit it. `end` is written only on success.
    if (stop == text || std::isnan(read))
        return false;
    value = read;
    if (end)
        *end = stop;
    return true;
}

} // namespace vxNumberText


// ===========================================================================
// vxParameterType

void vxParameterType::getUnitText(char* out, float) const { copyText(out, m_unit); }

// Joins value and unit with one space, as in "1.50 kHz". Both parts come from the same x, so a
// scaled number and its prefix agree. `out` must hold kTextSize characters; an overlong unit is
// cut, and the space stays even when the unit is empty.
void vxParameterType::getDisplayText(char* out, float x) const
{
    char value[kTextSize];
    char unit[kTextSize];
    getValueText(value, x);
    getUnitText(unit, x);
    const size_t valueLength = std::strlen(value);
    std::memcpy(out, value, valueLength);
    size_t length = valueLength;
    if (length < static_cast<size_t>(kTextSize) - 1)
        out[length++] = ' ';
    // One place is kept back for the terminator. A value that already fills the buffer gets no
    // space and leaves a room of 0, so only the terminator is added.
    const size_t room = static_cast<size_t>(kTextSize) - 1 - length;
    const size_t unitLength = std::min(std::strlen(unit), room);
    std::memcpy(out + length, unit, unitLength);
    out[length + unitLength] = '\0';
}

// With first = 1 and 15 steps, x = 0.5 gives step 8 and so index 9; fromIndex(9) answers 8/15,
// which leads back to 9. Indices outside the range end at 0 or 1 in fromIndex.
int vxParameterType::toIndex(float x) const { return m_first + stepNumber(x, m_steps); }

float vxParameterType::fromIndex(int index) const { return positionToNormalised(index, m_first, m_steps); }

// The base cannot read text and keeps the current value.
float vxParameterType::parseText(const char*, float x) const { return x; }

float vxParameterType::toPlain(float x) const { return static_cast<float>(toIndex(x)); }

// Ten fine steps make one coarse step. `count` may be negative; the result stops at 0 and 1.
float vxParameterType::step(float x, int count, int mode) const
{
    const float size = mode == kCoarseMode ? 0.05f : 0.005f;
    return clamp01(x + static_cast<float>(count) * size);
}

int vxParameterType::getStepCount() const { return m_steps; }

// Null with a count of 0 tells the caller that the type has no list of choices.
const char* const* vxParameterType::getChoices(int* count) const
{
    if (count)
        *count = 0;
    return nullptr;
}

int vxParameterType::getTag() const { return m_tag; }

void vxParameterType::setTag(int tag) { m_tag = tag; }

float vxParameterType::normalisedMin() const { return 0.0f; }

float vxParameterType::normalisedMax() const { return 1.0f; }

// The base has no curve to invert and answers 0 for everything; the dB types below compute a real
// inverse.
float vxParameterType::fromPlain(float) const { return 0.0f; }

// Drops the sign of a number that printed as zero: "-0.0" becomes "0.0" and "+0" becomes "0".
// "-0.5" keeps its sign because of the 5, and "-10" because its first digit is not 0.
void stripNegativeZero(char* text)
{
    if (!text || (text[0] != '+' && text[0] != '-') || text[1] != '0')
        return;
    for (const char* p = text + 2; *p; ++p) {
        if (*p >= '1' && *p <= '9')
            return;
    }
    std::memmove(text, text + 1, std::strlen(text)); // the terminator moves too
}

// ===========================================================================
// Float family

float vxParameterTypeFloat::toPlain(float x) const { return m_min + (m_max - m_min) * x; }

void vxParameterTypeFloat::getValueText(char* out, float x) const
{
    printNumber(out, m_format, toPlain(x));
    // Either bound below zero means values near zero may print as "-0".
    if (m_min < 0.0f || m_max < 0.0f)
        stripNegativeZero(out);
}

// Also handles a range that runs downwards. With min 10 and max 0, "7" gives 7 / -10 + 1 = 0.3,
// and toPlain(0.3) is 7 again.
float vxParameterTypeFloat::parseText(const char* text, float x) const
{
    // Preloaded with the current value: when readFloat finds no number, the steps below turn it
    // back into the current position.
    float v = toPlain(x);
    readFloat(text, v);
    // A range without extent has one value only, and the division below would be by zero.
    if (m_min == m_max)
        return 0.0f;
    const float lo = std::min(m_min, m_max);
    const float hi = std::max(m_min, m_max);
    v = clampTo(v, lo, hi);
    return clamp01((v - lo) / (m_max - m_min) + (m_max < m_min ? 1.0f : 0.0f));
}

float vxParameterTypeSquared::toPlain(float x) const { return m_min + (m_max - m_min) * x * x; }

// Inverse of the square curve: in a range of 0 to 100, x = 0.5 shows 25, and "25" gives sqrt(0.25)
// = 0.5.
float vxParameterTypeSquared::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    readFloat(text, v);
    if (m_min == m_max)
        return 0.0f;
    // Limiting first keeps the quotient within 0..1, for a downward range too, so the root is
    // never taken of a negative number.
    v = clampTo(v, std::min(m_min, m_max), std::max(m_min, m_max));
    return clamp01(std::sqrt((v - m_min) / (m_max - m_min)));
}

// A square curve mirrored around the centre, using m_max alone: x = 0.75 gives y = 0.5 and a
// quarter of m_max, x = 0.25 gives minus a quarter.
float vxParameterTypeBiSquared::toPlain(float x) const
{
    const float y = 2.0f * x - 1.0f;
    return y * std::fabs(y) * m_max;
}

float vxParameterTypeBiSquared::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    readFloat(text, v);
    // With no extent all positions show 0; the centre stands for them.
    if (m_max == 0.0f)
        return 0.5f;
    const float q = v / m_max;
    float r = std::fabs(q);
    // The root is taken of the magnitude and the sign put back afterwards. A quotient of 0.25
    // gives r = 0.5 and the position 0.75.
    r = r > 1.0f ? 1.0f : std::sqrt(r);
    if (q < 0.0f)
        r = -r;
    return clamp01((r + 1.0f) * 0.5f);
}

float vxParameterTypePower::toPlain(float x) const { return m_min + (m_max - m_min) * std::pow(x, m_power); }

// Inverse of the power curve. The value is limited before the quotient is raised to 1 / m_power,
// since pow of a negative base with a fractional exponent is NaN.
float vxParameterTypePower::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    readFloat(text, v);
    if (m_min == m_max)
        return 0.0f;
    v = clampTo(v, std::min(m_min, m_max), std::max(m_min, m_max));
    return clamp01(std::pow((v - m_min) / (m_max - m_min), 1.0f / m_power));
}

// ---- Exp -----------------------------------------------------------------

float vxParameterTypeExp::toPlain(float x) const { return m_min * std::exp(x * m_k); }

// With a format the value prints as it is. Without one it is scaled by thousands to three digits,
// and getUnitText carries the matching prefix: 1500 shows as "1.50" here and "k" before the unit
// there.
void vxParameterTypeExp::getValueText(char* out, float x) const
{
    float v = toPlain(x);
    if (m_format) {
        printNumber(out, m_format, v);
        return;
    }
    scaleByThousands(v);
    printThreeDigits(out, v);
}

void vxParameterTypeExp::getUnitText(char* out, float x) const
{
    // Has to choose the same way as getValueText, or number and prefix would disagree.
    if (m_format) {
        copyText(out, m_unit);
        return;
    }
    float v = toPlain(x);
    const int thousands = scaleByThousands(v);
    char prefix[2] = {0, 0};
    // -1 picks 'm', the last letter of "pnum", and -4 picks 'p'; 1 picks 'k' and 4 picks 'T'. The
    // limit of four factors in scaleByThousands keeps both lookups inside their strings.
    if (thousands < 0)
        prefix[0] = "pnum"[4 + thousands];
    else if (thousands > 0)
        prefix[0] = "kMGT"[thousands - 1];
    std::snprintf(out, kTextSize, "%s%s", prefix, m_unit ? m_unit : "");
}

// Reads what getValueText and getUnitText show as well as shorthand. Text without a number above 0
// keeps the current x.
float vxParameterTypeExp::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    // The unit as shown ends the text: its letters are not prefixes, so
    // "500.0 ms" is 500 of the unit ms and "500 mms" 0.5 of it.
    const char* end = unitStart(text, m_unit);
    // Digits, SI prefixes and separators in one pass: "1k5" is 1500, "2,5" 2.5.
    double number = 0.0;
    double decimal = 0.0; // weight of the next digit once decimals started
    int powerOfTen = 0;
    for (const char* p = text; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 32)
            continue;
        if (c >= '0' && c <= '9') {
            // While `decimal` is 0 digits build the whole part; after that each digit counts a
            // tenth of the one before. In "1k5" the k sets the power to 3 and starts the decimals,
            // so 1.5 is multiplied by 1000.
            if (decimal == 0.0) {
                number = number * 10.0 + (c - '0');
            } else {
                number += (c - '0') * decimal;
                decimal *= 0.1;
            }
            continue;
        }
        int prefixPower = 0;
        switch (c) {
        case 'k': prefixPower = 3; break;
        case 'M': prefixPower = 6; break;
        case 'G': prefixPower = 9; break;
        case 'T': prefixPower = 12; break;
        case 'm': prefixPower = -3; break;
        case 'u': prefixPower = -6; break;
        case 'n': prefixPower = -9; break;
        case 'p': prefixPower = -12; break;
        case '.':
        case ',': break;
        default: continue; // unit letters
        }
        powerOfTen += prefixPower;
        // A prefix also acts as the decimal mark, but only the first mark starts the decimals: in
        // "1.5k" the weight is already running and k only adds its power.
        if (decimal == 0.0)
            decimal = 0.1;
    }
    float v = static_cast<float>(number * std::pow(10.0, powerOfTen));
    // Catches text without digits as well as a typed zero, which has no place on a logarithmic
    // curve.
    if (!(v > 0.0f))
        return x;
    const float lo = m_min;
    const float hi = m_max;
    // A number outside the range is tried once more a factor of 1000 away, as if the prefix had
    // been left out or added. In a range of 1000 to 20000, "5" becomes 5000, while "30000" would
    // become 30, which does not fit either, and ends at 20000.
    if (v > hi) {
        v *= 0.001f;
        if (v < lo || v > hi)
            v = hi;
    } else if (v < lo) {
        v *= 1000.0f;
        if (v < lo || v > hi)
            v = lo;
    }
    return logPosition(v, m_min, m_k);
}

// ---- Sec -----------------------------------------------------------------

float vxParameterTypeSec::toPlain(float x) const
{
    // The lowest 2 % of the travel is a straight line, so that x = 0 gives exactly 0, which the
    // exponential part cannot reach. Without a slope the exponential runs all the way down.
    if (x < 0.02f && m_slope > 0.0f)
        return m_slope * x;
    return m_min * std::exp(x * m_k);
}

void vxParameterTypeSec::getValueText(char* out, float x) const
{
    const float v = toPlain(x);
    if (m_format)
        printNumber(out, m_format, v);
    else if (v >= 0.9995f)
        printThreeDigits(out, v);
    else
        printNumber(out, "%.0f", v * 1000.0f);
}

// Uses the limit at which getValueText changes its own scaling when no format is set: 0.25 s shows
// as "250" and "ms".
void vxParameterTypeSec::getUnitText(char* out, float x) const { copyText(out, toPlain(x) >= 0.9995f ? "s" : "ms"); }

float vxParameterTypeSec::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    // The millisecond mark only applies to a typed number, not to the value
    // kept when nothing was read.
    if (readFloat(text, v) && std::strchr(text, 'm'))
        v *= 0.001f;
    if (!(v > 0.0f))
        return 0.0f;
    // Values on the straight part go back through the slope. With a slope of 0 this test cannot
    // hold for a positive v, so there is no division by zero.
    if (v < m_slope * 0.02f)
        return clamp01(v / m_slope);
    v = clampTo(v, m_min, m_max);
    return logPosition(v, m_min, m_k);
}

// ---- dB ------------------------------------------------------------------

float vxParameterTypedB::toPlain(float x) const
{
    // log10 of 0 is minus infinity; a finite floor stands in for it.
    if (x < 1e-20f)
        return -200.0f;
    // Each halving of x takes off about 12 dB, and x = 1 gives m_max.
    return 40.0f * std::log10(x) + m_max;
}

void vxParameterTypedB::getValueText(char* out, float x) const
{
    const float v = toPlain(x);
    // Below m_min the floor text replaces the number. With a minimum of -100 and a maximum of 0
    // that is x under about 0.0032.
    if (v >= m_min) {
        printNumber(out, m_format, v);
        stripNegativeZero(out);
    } else {
        copyText(out, m_floorText);
    }
}

// Inverse of toPlain; 0.025 is 1/40. 12.04 dB below m_max gives about 0.5, and anything under
// m_min goes to 0.
float vxParameterTypedB::fromPlain(float plain) const
{
    if (plain < m_min)
        return 0.0f;
    return clamp01(std::pow(10.0f, (std::min(plain, m_max) - m_max) * 0.025f));
}

float vxParameterTypedB::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    // strtof reads a floor text such as "-Inf" as minus infinity, which fromPlain turns into 0, so
    // that display reads back as the bottom.
    readFloat(text, v);
    // The qualified name binds to this class's own fromPlain, whatever a derived type overrides.
    return vxParameterTypedB::fromPlain(v);
}

// ---- Pan -----------------------------------------------------------------

namespace {
// The format field of a pan type holds three letters for left, centre and right, not a printf
// format. Fewer than three characters fall back to "LCR".
const char* panLetters(const char* format)
{
    return (format && format[0] && format[1] && format[2]) ? format : "LCR";
}
} // namespace

void vxParameterTypePan::getValueText(char* out, float x) const
{
    const char* letters = panLetters(m_format);
    // With m_max = 200, x = 0.25 gives 50 plus the rounding half and shows "L 50"; the centre
    // shows "<C>".
    const float offset = std::fabs(x - 0.5f) * m_max + 0.5f;
    // The tests keep NaN and huge values away from the cast to int, which would be undefined for
    // them.
    const int amount = offset > 0.0f && offset < static_cast<float>(INT_MAX / 2) ? static_cast<int>(offset) : 0;
    if (amount != 0)
        std::snprintf(out, kTextSize, "%.1s %d", x <= 0.5f ? letters : letters + 2, amount);
    else
        std::snprintf(out, kTextSize, "<%.1s>", letters + 1);
}

float vxParameterTypePan::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    const char* letters = panLetters(m_format);
    const char* p = skipBlanks(text);
    if (m_max == 0.0f || *p == '\0')
        return 0.5f;
    // The first character decides the side, by '-' or the left letter in either case, and the
    // number is read after it. Whatever else stands there means right, so "<C>", which has no
    // number, ends at the centre.
    const bool left = *p == '-' || lowerAscii(*p) == lowerAscii(letters[0]);
    float amount = 0.0f;
    readFloat(p + 1, amount);
    amount = clampTo(amount, 0.0f, std::fabs(m_max) * 0.5f);
    // With m_max = 200, "L 30" gives 0.5 - 30/200 = 0.35, which shows as "L 30" again.
    return clamp01(left ? 0.5f - amount / m_max : 0.5f + amount / m_max);
}

// ===========================================================================
// Int family

void vxParameterTypeInt::getValueText(char* out, float x) const
{
    printInt(out, m_format, toIndex(x));
    stripNegativeZero(out);
}

// Unread text keeps the current index, and fromIndex limits a number outside the range to its
// nearer end.
float vxParameterTypeInt::parseText(const char* text, float x) const
{
    int index = toIndex(x);
    readInt(text, index);
    return fromIndex(index);
}

// Moves from the nearest whole step, not from x itself: with 10 steps, x = 0.34 counts as step 3
// and one step up gives 0.4. long long keeps a large count times the coarse step from overflowing.
float vxParameterTypeInt::step(float x, int count, int mode) const
{
    const long long moved = static_cast<long long>(stepNumber(x, m_steps)) +
                            static_cast<long long>(count) * (mode == kCoarseMode ? m_coarseStep : 1);
    if (moved <= 0)
        return 0.0f;
    // Together with the test above this also answers for a type with 0 steps, before the division.
    if (moved >= m_steps)
        return 1.0f;
    return static_cast<float>(moved) / static_cast<float>(m_steps);
}

void vxParameterTypeOnOff::getValueText(char* out, float x) const { copyText(out, isOn(x) ? "On" : "Off"); }

// The two readings differ at exactly 0.5: the strict comparison says off, while rounding with one
// step says on.
int vxParameterTypeOnOff::toIndex(float x) const
{
    if (m_onAboveHalf)
        return x > 0.5f ? 1 : 0;
    return vxParameterTypeInt::toIndex(x);
}

// Looks for a digit other than 0 or an 'n' anywhere, which tells "On" and "1" from "Off" and "0".
// Text without either means off; the current value is not kept.
float vxParameterTypeOnOff::parseText(const char* text, float) const
{
    if (!text)
        return 0.0f;
    for (const char* p = text; *p; ++p) {
        if ((*p >= '1' && *p <= '9') || *p == 'N' || *p == 'n')
            return 1.0f;
    }
    return 0.0f;
}

void vxParameterTypeOff123::getValueText(char* out, float x) const
{
    const int index = toIndex(x);
    if (index != 0)
        printInt(out, "%d", index);
    else
        copyText(out, m_format);
}

// Starts from index 0, so the zero text and anything else without a number select 0 and do not
// keep the current value.
float vxParameterTypeOff123::parseText(const char* text, float) const
{
    int index = 0;
    readInt(text, index);
    return fromIndex(index);
}

// ---- Note ----------------------------------------------------------------

std::atomic<int> vxParameterTypeNote::s_octaveLabel{3};

// One label shared by all note types. Relaxed order is enough, as no other data is published along
// with the number.
void vxParameterTypeNote::setOctaveLabel(int octave) { s_octaveLabel.store(octave, std::memory_order_relaxed); }

int vxParameterTypeNote::octaveLabel() { return s_octaveLabel.load(std::memory_order_relaxed); }

void vxParameterTypeNote::getValueText(char* out, float x) const
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int note = toIndex(x);
    // Positions outside the 128 notes show as "-".
    if (note < 0 || note > 127) {
        copyText(out, "-");
        return;
    }
    const int octave = octaveLabel();
    // The label is the octave number shown for note 60: with 3, 3 + 60/12 - 5 gives "C3", and note
    // 0 is "C-2". A label of 0 shows plain note numbers instead.
    if (octave == 0)
        printInt(out, "%d", note);
    else
        std::snprintf(out, kTextSize, "%s%d", names[note % 12], octave + note / 12 - 5);
}

float vxParameterTypeNote::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    const char* p = skipBlanks(text);
    // A lone "-" goes to the end of the range where the positions outside the notes lie: the
    // bottom when m_first is negative, otherwise the top. "-5" has more characters and is read as
    // a number.
    if (p[0] == '-' && p[1] == '\0')
        return m_first < 0 ? 0.0f : 1.0f;

    static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a .. g
    const char letter = lowerAscii(*p);
    const bool hasLetter = letter >= 'a' && letter <= 'g';
    int semitone = 0;
    if (hasLetter) {
        semitone = semitones[letter - 'a'];
        ++p;
        if (*p == '#') {
            ++semitone;
            ++p;
        } else if (*p == 'b') {
            --semitone;
            ++p;
        }
    }
    int number = 0;
    // A letter without an octave is not enough to name a note, so the current value stays.
    if (!readInt(p, number))
        return x;
    long long note = number;
    if (hasLetter) {
        const int octave = octaveLabel();
        // Undoes getValueText: with label 3, "F#4" is 6 + 48 - 36 + 60 = 78. A label of 0 has no
        // octave of its own, so names are then read as with 3. long long holds the product for any
        // int that was typed.
        note = semitone + 12LL * number - 12LL * (octave != 0 ? octave : 3) + 60;
    }
    return positionToNormalised(note, m_first, m_steps);
}

// ---- String --------------------------------------------------------------

namespace {
int countChoices(const char* choices)
{
    if (!choices)
        return 0;
    int count = 1;
    for (const char* p = choices; *p; ++p)
        count += *p == '|';
    return count;
}

// 2 * characters of the text consumed (blanks included), + 1 when the whole
// choice matched.
int matchScore(const char* text, const char* choice)
{
    // Blanks are skipped on both sides and case is ignored. "Inv" scores 5 against "In" (two
    // characters, whole choice) and 6 against "Invert" (three characters, not whole), so more
    // matched characters beat a complete shorter choice.
    int consumed = 0;
    for (;;) {
        while (isBlank(*text)) {
            ++text;
            ++consumed;
        }
        choice = skipBlanks(choice);
        // Tested before the end of the text, so that text and choice ending together count as a
        // whole match.
        if (*choice == '\0')
            return 2 * consumed + 1;
        if (*text == '\0' || lowerAscii(*text) != lowerAscii(*choice))
            return 2 * consumed;
        ++text;
        ++choice;
        ++consumed;
    }
}
} // namespace

// Splits a '|'-separated list into one copied buffer: every bar becomes a terminator and m_choices
// points at the start of each part. The range has one step fewer than there are choices, and never
// less than 0.
vxParameterTypeString::vxParameterTypeString(const char* choices, const char* unit, int first, int coarseStep)
    : vxParameterTypeInt(nullptr, unit, first, std::max(countChoices(choices) - 1, 0), coarseStep)
{
    m_choiceCount = countChoices(choices);
    if (m_choiceCount == 0)
        return;
    const size_t length = std::strlen(choices);
    char* buffer = new char[length + 1];
    std::memcpy(buffer, choices, length + 1);
    m_choices = new char*[m_choiceCount];
    int n = 0;
    m_choices[n++] = buffer;
    for (char* p = buffer; *p; ++p) {
        if (*p == '|') {
            *p = '\0';
            m_choices[n++] = p + 1;
        }
    }
}

vxParameterTypeString::~vxParameterTypeString()
{
    // The first pointer is the start of the shared buffer, so freeing it frees all the texts; the
    // others point inside it.
    if (m_choices)
        delete[] m_choices[0];
    delete[] m_choices;
}

void vxParameterTypeString::getValueText(char* out, float x) const
{
    const int index = toIndex(x);
    // toIndex counts from m_first, so with a first index above 0 the highest positions lie past
    // the list and show as empty text.
    copyText(out, index >= 0 && index < m_choiceCount ? m_choices[index] : "");
}

// The pointers belong to the type and stay valid only as long as it lives.
const char* const* vxParameterTypeString::getChoices(int* count) const
{
    if (count)
        *count = m_choiceCount;
    return m_choices;
}

float vxParameterTypeString::parseText(const char* text, float x) const
{
    if (!text || m_choiceCount == 0)
        return x;
    text = skipBlanks(text);
    int best = -1;
    int bestScore = 0;
    for (int i = 0; i < m_choiceCount; ++i) {
        const int score = matchScore(text, m_choices[i]);
        // Strictly greater, so the earlier of two equal choices wins, and a score of 0 never
        // selects one: text that matches nothing keeps x.
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    if (best < 0)
        return x;
    // `best` is an index as toIndex counts it, so m_first is taken off here; choices before
    // m_first end at 0.
    return positionToNormalised(best, m_first, m_steps);
}

// ===========================================================================

namespace Nox::T8 {

// Unlike vxParameterTypedB, x is the linear amplitude here: a halving takes off about 6 dB, where
// that type takes off 12.
float vxParameterTypeLin_dB::toPlain(float x) const
{
    if (x < 1e-20f)
        return -200.0f;
    return 20.0f * std::log10(x) + m_max;
}

float vxParameterTypeLin_dB::fromPlain(float plain) const
{
    if (plain < m_min)
        return 0.0f;
    // 0.05 is 1/20, the inverse of the factor in toPlain.
    return clamp01(std::pow(10.0f, (std::min(plain, m_max) - m_max) * 0.05f));
}

float vxParameterTypeLin_dB::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    readFloat(text, v);
    return vxParameterTypeLin_dB::fromPlain(v);
}

float vxParameterTypeLfoRate::toPlain(float x) const
{
    return lfoRateCurve(x - 0.5f, m_b, m_c);
}

void vxParameterTypeLfoRate::getValueText(char* out, float x) const
{
    const float v = toPlain(x);
    printNumber(out, v >= 9.95f ? "%.1f" : "%.2f", v);
}

float vxParameterTypeLfoRate::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    readFloat(text, v);
    // Below 1 the inverse is a straight line through 1 at the centre: with b = 2, "0.5" gives
    // -0.25 + 0.5 = 0.25.
    if (v < 1.0f) {
        if (m_b <= 0.0f)
            return 0.0f;
        return clamp01((v - 1.0f) / m_b + 0.5f);
    }
    if (v > m_max)
        return 1.0f;
    // Solve c y^3 + b y + 1 = v. The curve rises steadily, so Newton's method
    // from y = 0.25 converges; run it to convergence rather than a fixed
    // count, which stops short at the top of the range.
    const double b = m_b;
    const double c = m_c;
    double y = 0.25;
    for (int i = 0; i < 50; ++i) {
        const double slope = 3.0 * c * y * y + b;
        // Guards the division when both coefficients leave the curve flat.
        if (slope <= 0.0)
            break;
        const double delta = (c * y * y * y + b * y + 1.0 - v) / slope;
        y -= delta;
        if (std::fabs(delta) < 1e-9)
            break;
    }
    return clamp01(static_cast<float>(y + 0.5));
}

// The larger side always reads 100: x = 0.75 shows "100:75", x = 0.25 shows "75:100" and the
// centre "100:100".
void vxParameterTypeDelayRatio::getValueText(char* out, float x) const
{
    if (x > 0.5f)
        printNumber(out, "100:%.0f", 150.0f - 100.0f * x);
    else
        printNumber(out, "%.0f:100", 100.0f * x + 50.0f);
}

float vxParameterTypeDelayRatio::parseText(const char* text, float x) const
{
    float a = 100.0f;
    float b = 100.0f;
    const char* end = nullptr;
    if (!readFloat(text, a, &end))
        return x;
    // Without a colon b stays 100, so a lone "75" means "75:100".
    if (*end == ':')
        readFloat(end + 1, b);
    float result;
    // Inverse of the two display forms: "100:75" gives 1.5 - 0.75 = 0.75, and "75:100" gives 0.75
    // - 0.5 = 0.25. The tests against 0.1 avoid dividing by zero or nearly zero.
    if (a >= b)
        result = a > 0.1f ? 1.5f - b / a : a;
    else
        result = b > 0.1f ? a / b - 0.5f : a;
    return clamp01(result);
}

// Only the text changes in the top hundredth of the travel; toPlain is not touched here.
void ModMatrixRow::vxParameterTypeExpInf::getValueText(char* out, float x) const
{
    if (x >= 0.99f)
        copyText(out, "inf");
    else
        vxParameterTypeExp::getValueText(out, x);
}

void ModMatrixRow::vxParameterTypeExpInf::getUnitText(char* out, float x) const
{
    // Same limit as in getValueText, so that no unit stands beside "inf".
    if (x >= 0.99f)
        copyText(out, "");
    else
        vxParameterTypeExp::getUnitText(out, x);
}

} // namespace Nox::T8

// ===========================================================================
// Shared type objects. The constant ones are checked to be constant-initialised
// where the compiler can tell.

#if defined(__GNUC__) && !defined(__clang__)
#define ZOKA_CONSTINIT __constinit
#else
#define ZOKA_CONSTINIT
#endif

namespace vxTypes {

// Constant initialisation means these objects are ready before any dynamic initialiser runs, so
// static tables in other files may refer to them at start-up. Under GCC the build fails if one of
// them stops qualifying.
ZOKA_CONSTINIT vxParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
ZOKA_CONSTINIT vxParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
ZOKA_CONSTINIT vxParameterTypeFloat floatPercent200("%.0f", "%", 0.0f, 200.0f);
ZOKA_CONSTINIT vxParameterTypedB dB0("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
ZOKA_CONSTINIT vxParameterTypedB dB12("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
ZOKA_CONSTINIT vxParameterTypeCutBoost cutBoost("%+.1f", "dB", -20.0f, 20.0f);
ZOKA_CONSTINIT vxParameterTypeFloat degrees("%+.0f", "deg", -180.0f, 180.0f);
// 200 spans both sides, so each end shows 100: |1 - 0.5| * 200.
ZOKA_CONSTINIT vxParameterTypePan pan("LCR", nullptr, 0.0f, 200.0f);
ZOKA_CONSTINIT Nox::T8::vxParameterTypeDelayRatio delayRatio("%.2f", nullptr, 0.0f, 100.0f);
ZOKA_CONSTINIT Nox::T8::vxParameterTypeLfoRate lfoRate("%.2f", "Hz", 0.01f, 10.0f);
ZOKA_CONSTINIT vxParameterTypeExp expLow(nullptr, "Hz", 20.0f, 1000.0f);
ZOKA_CONSTINIT vxParameterTypeExp expHigh(nullptr, "Hz", 1000.0f, 20000.0f);
// Allocates its list in the constructor and so cannot be constant-initialised; static initialisers
// elsewhere must not use its contents.
vxParameterTypeString outIn("Out|In");
ZOKA_CONSTINIT vxParameterTypeOnOff onOff("%d", nullptr);
// Differs from onOff at exactly 0.5, which is off here.
ZOKA_CONSTINIT vxParameterTypeOnOff onOffAboveHalf("%d", nullptr, true);

} // namespace vxTypes
