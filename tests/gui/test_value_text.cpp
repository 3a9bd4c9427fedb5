// Value-text formats, record texts and the toolkit's small text helpers.
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "gui/ValueText.h"
#include "gui/vxFrame.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace {

// Answers placeholders with "<format|value>" so tests see what it was given.
class EchoRequester : public ValueStringRequester
{
public:
    QString requestValueString(QString format, double value) override
    {
        // The number is written by QString's default format, which drops trailing zeros: 1.0
        // becomes "1" and 0.25 stays "0.25".
        return QStringLiteral("<%1|%2>").arg(format).arg(value);
    }
};

// Runs a test body with a comma-decimal process locale, when one exists.
class CommaLocale
{
public:
    CommaLocale()
    {
        // A null locale name queries the current setting without changing it.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        // Copied into a string because a later setlocale call may overwrite the text that the
        // pointer refers to.
        m_previous = previous ? previous : "C";
        // A failed call returns null and leaves the locale as it was, so the destructor's restore
        // is harmless in both cases.
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

struct FormatCase
{
    const char* format;
    double value;
    const char* expected;
};

// Worked values: d takes 20*log10(v), so 0.5 gives -6.02. With "%>-60*0.5.1d", 0.1 gives -20, then
// (-20 + 60) * 0.5 - 60 = -40. f runs geometrically from low to high, so 0.5 gives 20 * sqrt(1000)
// = 632.46. l runs linearly, so 0.25 of -50..50 gives -25. Two decimals are written when no
// precision is given.
const FormatCase kFormatCases[] = {
    {"no conversion", 0.3, "no conversion"},
    {"100%%", 0.3, "100%"},
    {"%.1d", 0.5, "-6.0"},
    {"%.1d", 1.0, "0.0"},
    {"%.1d", 2.0, "0.0"},           // above the maximum: the maximum
    {"%.1<12d", 2.0, "6.0"},        // a larger maximum lets it through
    {"%<12.5d", 2.0, "6.02"},       // strtod reads the point: 12.5 is the maximum
    {"%.1d", 0.0, "-inf"},
    {"%d dB", 0.1, "-20.00 dB"},
    {"%>-60*0.5.1d", 0.1, "-40.0"}, // (v - min) * scale + min
    {"%f", 0.0, "20.00"},
    {"%f", 1.0, "20000.00"},
    {"%f", 0.5, "632.46"},
    {"%.0>100<1000f Hz", 0.5, "316 Hz"},
    {"%.1>0<10f", 0.5, "0.0"}, // a low end of 0 is raised to 1e-10
    {"%>-50<50l", 0.25, "-25.00"},
    {"%.0<10*2l", 0.5, "10"},
    {"%+.2d", 2.0, "+0.00"},
    {"%+<12d", 2.0, "+6.02"},
    {"%+>-12<12l", 0.25, "-6.00"},
    {"%+<6l", 1.0, "+6.00"},
    {"%+%", 0.0, "+%"},
    {"end %", 0.5, "end %"},
    {"%q and %.1l", 0.5, "%q and 0.5"},
    {"%.x", 0.5, "%.x"},
    {"%>d", 0.5, "%>d"},        // a modifier without its number
    {"%>%l", 0.5, "%>0.50"},    // the search goes on after the modifier
    {"%v %n %N %t %u", 0.5, "%v %n %N %t %u"},
    {"%+v", 0.5, "+%v"},
    {"a%lb%lc", 0.5, "a0.50b0.50c"},
};

} // namespace

TEST(ValueTextFormat, ConversionsWriteTheExpectedText)
{
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.format);
        // With a null requester the placeholders stay in the text as they are, which is what the
        // %v and %n rows expect.
        EXPECT_EQ(formatValueText(QString::fromLatin1(c.format), c.value, nullptr), QString::fromLatin1(c.expected));
    }
}

TEST(ValueTextFormat, NumbersIgnoreTheProcessLocale)
{
    CommaLocale locale;
    // The skip returns from the test body, and the destructor of locale still runs.
    if (!locale.active())
        GTEST_SKIP() << "no comma-decimal locale installed";
    // Confirms that the C library now really uses a comma; otherwise the checks below would prove
    // nothing.
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
    // Modifier numbers are read with a point and values written with one.
    EXPECT_EQ(formatValueText(QStringLiteral("%>-60*0.5.1d"), 0.1, nullptr), QStringLiteral("-40.0"));
    EXPECT_EQ(formatValueText(QStringLiteral("%.1d"), 0.0, nullptr), QStringLiteral("-inf"));
    // Both limits have a fraction, so a reader stopping at the point would get other numbers: -0.5
    // + 0.75 * (0.5 + 0.5) = 0.25.
    EXPECT_EQ(formatValueText(QStringLiteral("%>-0.5<0.5l"), 0.75, nullptr), QStringLiteral("0.25"));
    EXPECT_EQ(formatRecordText(nullptr, QStringLiteral("%v"), 0.5), QStringLiteral("-"));
    // A record with no type has its value written as a percentage, which takes another route to a
    // decimal point: 0.125 must give "12.5 %".
    const vxParameterInfo untyped = {0, "K", 0, 0.0f, "L", nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(formatRecordText(&untyped, QStringLiteral("%v"), 0.125), QStringLiteral("12.5 %"));
}

TEST(ValueTextFormat, PlaceholdersGoToTheRequester)
{
    EchoRequester requester;
    // The requester gets the placeholder with its percent sign, and a plus flag is moved in front:
    // "%+n" arrives as "+%n". "%%" is settled by the formatter and does not reach the requester.
    EXPECT_EQ(formatValueText(QStringLiteral("[%v] %+n %%"), 0.25, &requester),
              QStringLiteral("[<%v|0.25>] <+%n|0.25> %"));
    EXPECT_EQ(formatValueText(QStringLiteral("%t%u%N"), 1.0, &requester),
              QStringLiteral("<%t|1><%u|1><%N|1>"));
}

TEST(ValueTextFormat, ReportsTheLastConversion)
{
    struct Case
    {
        const char* format;
        ValueTextConversion expected;
    };
    // Only the last conversion counts, with its limits after defaults and corrections. A low end
    // of 1e-20 is kept for d but reported as 1e-10 for f. "%%" counts as a conversion too, so
    // "%l%%" reports '%' with limits 0 and 1.
    const Case cases[] = {
        {"%f", {'f', 20.0, 20000.0, 1.0}},
        {"%d", {'d', -144.0, 0.0, 1.0}},
        {"%>-50<50*2l", {'l', -50.0, 50.0, 2.0}},
        {"%f then %>1e-20<5d", {'d', 1e-20, 5.0, 1.0}},
        {"%>1e-20f", {'f', 1e-10, 20000.0, 1.0}},
        {"%l%%", {'%', 0.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ValueTextConversion last;
        formatValueText(QString::fromLatin1(c.format), 0.5, nullptr, &last);
        EXPECT_EQ(last.letter, c.expected.letter);
        // The comparison is relative to the size of the numbers, so it can tell 1e-20 from 1e-10
        // or from zero, which a fixed tolerance could miss.
        EXPECT_DOUBLE_EQ(last.minimum, c.expected.minimum);
        EXPECT_DOUBLE_EQ(last.maximum, c.expected.maximum);
        EXPECT_DOUBLE_EQ(last.scale, c.expected.scale);
    }

    // Starts from values that no conversion here would report. Neither an unknown letter nor a
    // lone percent sign at the end is a conversion, so the structure must be left alone.
    ValueTextConversion untouched{'x', 7.0, 8.0, 9.0};
    formatValueText(QStringLiteral("plain %q %"), 0.5, nullptr, &untouched);
    EXPECT_EQ(untouched.letter, 'x');
    EXPECT_EQ(untouched.minimum, 7.0);
}

TEST(RecordText, ReplacesLabelKeyUnitAndValue)
{
    // One record with a type and one without, since the type is what supplies the unit and the
    // value's text.
    const vxParameterInfo level = {0, "A_Level", 0, 0.8f, "Level", &vxTypes::dB0, nullptr, 0, nullptr};
    const vxParameterInfo untyped = {1, "A_Raw", 0, 0.0f, "Raw", nullptr, nullptr, 0, nullptr};
    struct Case
    {
        const vxParameterInfo* record;
        const char* format;
        double value;
        const char* expected;
    };
    // Without a record, %n gives "--", %N "---", %v "-" and %u nothing. For the level record 0.5
    // reads -12.0 dB, not the -6.0 of a plain %d, because the record's type does the conversion.
    // For the untyped one the percent sign belongs to %v, and %u adds nothing.
    const Case cases[] = {
        {nullptr, "%n: %v %u", 0.5, "--: - "},
        {nullptr, "%N", 0.5, "---"},
        {&level, "%n: %v %u", 1.0, "Level: 0.0 dB"},
        {&level, "%n: %v %u", 0.5, "Level: -12.0 dB"},
        {&level, "%N/%N", 0.5, "A_Level/A_Level"},
        {&level, "", 0.5, ""},
        {&untyped, "%v", 0.25, "25 %"},
        {&untyped, "%v%u|%n", 0.5, "50 %|Raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatRecordText(c.record, QString::fromLatin1(c.format), c.value), QString::fromLatin1(c.expected));
    }
}

TEST(ToolkitText, CompareLatin1At)
{
    struct Case
    {
        const char* text;
        int position;
        const char* latin1;
        int length;
        int expected;
    };
    // The result is the first differing pair, text minus latin1: 'c' - 'd' = -1. Past its end the
    // text counts as 0, so "ab" against "abc" gives -'c' = -99; a start position beyond the end is
    // treated in the same way.
    const Case cases[] = {
        {"#OBJECT#RenderData", 0, "#OBJECT#", 8, 0},
        {"xx#INFO#", 2, "#INFO#", 6, 0},
        {"#OBJECT#", 0, "#OBJECTS", 8, '#' - 'S'},
        {"abc", 1, "bd", 2, 'c' - 'd'},
        {"ab", 0, "abc", 3, -'c'},  // the text ends first
        {"ab", 5, "x", 1, -'x'},
        {"abc", 0, "abX", 2, 0},    // only `length` characters count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compareLatin1At(QString::fromLatin1(c.text), c.position, c.latin1, c.length), c.expected);
    }
}

TEST(ToolkitText, DebugPrintIsCutAt511Characters)
{
    platform::ScopedDebugCapture capture;
    toolkitDebugPrint("value %.2f of %s\n", 0.5, "Level");
    EXPECT_EQ(capture.text(), "value 0.50 of Level\n");

    // Drops the first message so that the next comparison sees the long text alone.
    capture.clear();
    const std::string longText(600, 'x');
    toolkitDebugPrint("%s", longText.c_str());
    // Text that is too long is cut, not dropped: of 600 characters exactly the first 511 come out.
    EXPECT_EQ(capture.text(), std::string(511, 'x'));
}
