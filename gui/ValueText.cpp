/*
 * Turns normalised values into display text by scanning a format once from left to right, copying
 * literals and replacing each conversion as it completes. Modifiers are parsed into locals that
 * start afresh at each percent sign, so no conversion inherits a range or precision from the one
 * before. Writing and reading numbers share the one locale object from cLocale. Record texts work
 * differently, by plain replacement of placeholders, with the record's type asked for unit and
 * value.
 */
#include "gui/ValueText.h"

#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "gui/vxFrame.h"
#include "platform/os/DebugOutput.h"

#include <QByteArray>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <algorithm>
#include <vector>

namespace {

constexpr double kDecibelFloor = -144.0;
constexpr double kDecibelCeiling = 0.0;
constexpr double kFrequencyLow = 20.0;
constexpr double kFrequencyHigh = 20000.0;
// Lower bound for both ends of a logarithmic range. An end of zero would otherwise divide by zero
// or make the ratio zero in the 'f' conversion.
constexpr double kSmallestEnd = 1e-10;
constexpr int kDefaultPrecision = 2;
constexpr int kDebugBufferSize = 512;
// Longest number text a modifier is read from; longer digit runs are cut.
constexpr int kNumberWindow = 64;

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// vsnprintf in the "C" locale, for this thread only.
int vformatC(char* buffer, size_t size, const char* format, va_list args)
{
    // uselocale returns the locale that was set, which has to go back before returning, or the
    // thread's later formatting would keep the "C" rules.
    const locale_t previous = uselocale(cLocale());
    const int written = std::vsnprintf(buffer, size, format, args);
    uselocale(previous);
    return written;
}

QString formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
QString formatC(const char* format, ...)
{
    char small[128];
    va_list args;
    va_start(args, format);
    // vsnprintf answers the length the whole text needs, without the terminator, even when it was
    // cut. Up to 127 characters are therefore taken from the stack buffer; longer text is written
    // again into a buffer of needed + 1.
    const int needed = vformatC(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        return QString();
    if (static_cast<size_t>(needed) < sizeof small)
        return QString::fromLatin1(small, needed);
    std::vector<char> large(static_cast<size_t>(needed) + 1);
    // The first pass used up the argument list, so it must be restarted.
    va_start(args, format);
    vformatC(large.data(), large.size(), format, args);
    va_end(args);
    return QString::fromLatin1(large.data(), needed);
}

// Reads a number at `pos` with strtod (or strtol for integers) in the "C"
// locale; answers the number of characters used, 0 when there is no number.
int readNumber(const QString& text, int pos, double* out)
{
    // toLatin1 yields one byte per QChar, so the byte count from strtod can be added to a position
    // in the QString. At the end of the text the window is empty and the answer is 0.
    const QByteArray window = text.mid(pos, kNumberWindow).toLatin1();
    char* end = nullptr;
    const double number = strtod_l(window.constData(), &end, cLocale());
    const int used = static_cast<int>(end - window.constData());
    if (used > 0)
        *out = number;
    return used;
}

// Base 10 only, and parsing stops at the first character that does not fit: after the dot in
// "%.1<100l" it takes 1 and leaves '<' to the caller. Without a number `out` keeps its value.
int readInteger(const QString& text, int pos, int* out)
{
    const QByteArray window = text.mid(pos, kNumberWindow).toLatin1();
    char* end = nullptr;
    const long number = strtol_l(window.constData(), &end, 10, cLocale());
    const int used = static_cast<int>(end - window.constData());
    if (used > 0)
        *out = static_cast<int>(number);
    return used;
}

bool isPlaceholder(QChar c)
{
    return c == QLatin1Char('N') || c == QLatin1Char('n') || c == QLatin1Char('t') || c == QLatin1Char('u')
        || c == QLatin1Char('v');
}

} // namespace

QString formatValueText(const QString& format, double value, ValueStringRequester* requester,
                        ValueTextConversion* last)
{
    QString result;
    const int length = format.size();
    int pos = 0;
    while (pos < length) {
        const int percent = format.indexOf(QLatin1Char('%'), pos);
        if (percent < 0)
            break;
        result += format.midRef(pos, percent - pos);

        double minimum = 0.0, maximum = 1.0, scale = 1.0;
        bool minimumGiven = false, maximumGiven = false, plus = false;
        int precision = kDefaultPrecision;
        QString text;
        bool complete = false;
        int i = percent + 1; // on completion: the conversion letter
        for (; i < length; ++i) {
            const QChar c = format.at(i);
            const char letter = c.toLatin1();
            if (letter == '>' || letter == '<' || letter == '*') {
                double number = 0.0;
                const int used = readNumber(format, i + 1, &number);
                if (used == 0)
                    break;
                if (letter == '>') {
                    minimum = number;
                    minimumGiven = true;
                } else if (letter == '<') {
                    maximum = number;
                    maximumGiven = true;
                } else {
                    scale = number;
                }
                // Lands on the last character of the number; the loop's own step then moves past
                // it. "%>-12<12l" with value 0.75 thus gives 24 * 0.75 - 12, written as "6.00".
                i += used;
                continue;
            }
            if (letter == '.') {
                const int used = readInteger(format, i + 1, &precision);
                if (used == 0)
                    break;
                i += used;
                continue;
            }
            if (letter == '+') {
                plus = true;
                continue;
            }
            if (letter == 'd') {
                if (!minimumGiven)
                    minimum = kDecibelFloor;
                if (!maximumGiven)
                    maximum = kDecibelCeiling;
                // The maximum is turned into an amplitude for the comparison, and values above it
                // show the maximum. With the defaults 0.5 gives "-6.02" and 0 gives "-inf": the
                // minimum is the point that scaling starts from, not a clamp.
                const double v = value <= std::pow(10.0, maximum * 0.05) ? 20.0 * std::log10(value) : maximum;
                text = formatC("%.*f", precision, (v - minimum) * scale + minimum);
            } else if (letter == 'f') {
                double low = minimumGiven ? minimum : kFrequencyLow;
                double high = maximumGiven ? maximum : kFrequencyHigh;
                if (low <= kSmallestEnd)
                    low = kSmallestEnd;
                if (high <= kSmallestEnd)
                    high = kSmallestEnd;
                minimum = low;
                maximum = high;
                // With scale 1, equal steps of the value multiply the result by equal factors:
                // from 20 to 20000, 0.5 gives 20 * sqrt(1000), "632.46".
                text = formatC("%.*f", precision, (low * std::pow(high / low, value) - low) * scale + low);
            } else if (letter == 'l') {
                text = formatC("%.*f", precision, (maximum - minimum) * scale * value + minimum);
            } else if (letter == '%') {
                text = QStringLiteral("%");
            } else if (isPlaceholder(c)) {
                // The sign goes to the requester as part of the placeholder.
                text = (plus ? QStringLiteral("+%") : QStringLiteral("%")) + c;
                // Cleared so that the sign check below does not put a second plus before the
                // requester's answer.
                plus = false;
                if (requester)
                    text = requester->requestValueString(text, value);
            } else {
                break; // an unknown letter
            }
            complete = true;
            break;
        }

        if (!complete) {
            // The abandoned conversion stays literal through the character
            // where reading stopped; the search goes on after it.
            const int stop = std::min(i + 1, length);
            // "%q" is copied as it stands, and a bare '%' at the end is kept because stop never
            // exceeds the length. Stop always lies past the percent sign, so the scan moves on.
            result += format.midRef(percent, stop - percent);
            pos = stop;
            continue;
        }
        // A text that already starts with a sign keeps it: 3 becomes "+3.00", -3 stays "-3.00".
        if (plus && !text.startsWith(QLatin1Char('-')) && !text.startsWith(QLatin1Char('+')))
            text.prepend(QLatin1Char('+'));
        result += text;
        pos = i + 1;
        // Overwritten at each completed conversion, so the last one wins. The range is the one
        // really used, with defaults filled in and 'f' ends raised to their lower bound.
        if (last) {
            last->letter = format.at(i).toLatin1();
            last->minimum = minimum;
            last->maximum = maximum;
            last->scale = scale;
        }
    }
    if (pos < length)
        result += format.midRef(pos);
    return result;
}

QString formatRecordText(const vxParameterInfo* record, const QString& format, double value)
{
    QString text = format;
    if (!record) {
        text.replace(QLatin1String("%n"), QLatin1String("--"));
        text.replace(QLatin1String("%N"), QLatin1String("---"));
        text.replace(QLatin1String("%v"), QLatin1String("-"));
        text.replace(QLatin1String("%u"), QString());
        return text;
    }
    text.replace(QLatin1String("%n"), QString::fromUtf8(record->label ? record->label : ""));
    text.replace(QLatin1String("%N"), QString::fromUtf8(record->key ? record->key : ""));
    const float x = static_cast<float>(value);
    if (text.contains(QLatin1String("%u"))) {
        // Zero-filled, so without a type the unit is empty and the placeholder just disappears.
        char unit[vxParameterType::kTextSize] = {};
        if (record->type)
            record->type->getUnitText(unit, x);
        text.replace(QLatin1String("%u"), QString::fromUtf8(unit));
    }
    if (text.contains(QLatin1String("%v"))) {
        QString valueText;
        if (record->type) {
            char buffer[vxParameterType::kTextSize] = {};
            record->type->getValueText(buffer, x);
            valueText = QString::fromUtf8(buffer);
        } else {
            valueText = formatC("%g %%", value * 100.0);
        }
        text.replace(QLatin1String("%v"), valueText);
    }
    return text;
}

int compareLatin1At(const QString& text, int position, const char* latin1, int length)
{
    for (int k = 0; k < length; ++k) {
        const int at = position + k;
        const int expected = static_cast<unsigned char>(latin1[k]);
        // A position outside the text counts as its end. "ab" from 1 against "bc" matches 'b',
        // then runs out and gives -99, the negated code of 'c'.
        if (at < 0 || at >= text.size())
            return -expected;
        const int difference = text.at(at).unicode() - expected;
        if (difference != 0)
            return difference;
    }
    return 0;
}

void toolkitDebugPrint(const char* format, ...)
{
    char buffer[kDebugBufferSize];
    va_list args;
    va_start(args, format);
    // Cut output is no failure, since vsnprintf then returns the uncut length; only a negative
    // answer drops the message.
    const int written = vformatC(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        return;
    platform::outputDebugString(buffer);
}
