#pragma once
// Value texts of the toolkit: the small format language widgets describe
// their value texts with, the text of a parameter's record, and two helpers
// shared across the toolkit. Numbers are written and read in the "C" locale
// whatever the process locale is. Any thread; nothing is kept between calls.
#include <QString>

class ValueStringRequester;
struct vxParameterInfo;

// What formatValueText reports about the last conversion of a format.
struct ValueTextConversion
{
    char letter = 0;
    double minimum = 0.0;
    double maximum = 1.0;
    double scale = 1.0;
};

// Turns a normalised value into text through `format`: literal text with
// '%' conversions ('d' decibels, 'f' logarithmic range, 'l' linear range,
// '%' a percent sign, 'N' 'n' 't' 'u' 'v' placeholders answered by the
// requester). `last`, when given, receives the last conversion and its
// range; it is left as it is when the format has none.
QString formatValueText(const QString& format, double value, ValueStringRequester* requester,
                        ValueTextConversion* last = nullptr);

// The display text of a value for a parameter record (null: no record):
// "%n" label, "%N" key, "%u" unit text, "%v" value text.
QString formatRecordText(const vxParameterInfo* record, const QString& format, double value);

// Compares `text` from `position` with the first `length` characters of
// `latin1`: the difference of the first differing pair, the negated next
// Latin-1 character when the text ends first, 0 when all match.
int compareLatin1At(const QString& text, int position, const char* latin1, int length);

// The toolkit's debug print: printf-style, at most 511 characters (longer
// output is cut), to the debugger output.
void toolkitDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
