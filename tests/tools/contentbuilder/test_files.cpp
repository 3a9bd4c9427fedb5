// The pieces the archive is made of: CRC-32, the ZIP writer's refusals, and
// the instrument and kit texts.
#include "tools/contentbuilder/InstrumentFile.h"
#include "tools/contentbuilder/ZipWriter.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <clocale>
#include <cstring>
#include <string>

using namespace contentbuilder;

namespace {

// Cuts at each newline and keeps empty pieces: "a\nb" gives two lines, "a\n" gives "a" and an
// empty one, and an empty text gives one empty line. A stray newline at the end of a text
// therefore shows up in the line count.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// The length comes from strlen, so the terminating zero is left out and "" gives an empty vector.
std::vector<std::uint8_t> bytes(const char* text)
{
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

// Switches the process to a comma-decimal locale while it lives.
class CommaLocale
{
public:
    // With a null name setlocale only reports the current locale. Its result may be overwritten by
    // the next setlocale call, so it is copied into a string before the body switches.
    CommaLocale() : m_previous(std::setlocale(LC_ALL, nullptr))
    {
        // A locale that is not installed gives null and leaves the current one in place, so the
        // object can still be used and active() tells the two cases apart.
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

} // namespace

TEST(Crc32, KnownValuesAndContinuation)
{
    const struct
    {
        const char* text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data = bytes(c.text);
        EXPECT_EQ(crc32(data.data(), data.size()), c.crc) << c.text;
        // In two pieces, continuing from the first result.
        const size_t half = data.size() / 2;
        // The half rounds down: "123456789" splits into 4 and 5 bytes, and "a" into 0 and 1, which
        // also covers continuing from the CRC of no data.
        EXPECT_EQ(crc32(data.data() + half, data.size() - half, crc32(data.data(), half)), c.crc) << c.text;
    }
}

TEST(ZipWriter, RefusesWhatWouldNotReadBackAsAFile)
{
    const struct
    {
        const char* name;
        const char* data;
    } refused[] = {
        {"", "x"},
        {"Kits/", "x"},            // a folder record
        {"/Kits/a.xml", "x"},      // absolute
        {"Kits//a.xml", "x"},      // empty part
        {"Kits/../a.xml", "x"},
        {"./a.xml", "x"},
        {"Kits/a.xml", ""},        // zero length reads as a folder
        {"Kits\\a.xml", "x"},
        {"Kits/\xc3\xa4.xml", "x"}, // not ASCII
        {"Kits/a\tb.xml", "x"},
        {"Kits/first.xml", "y"},   // added twice
    };
    for (const auto& c : refused) {
        ZipWriter zip;
        // A fresh writer with one accepted entry for each row: it gives the last row its duplicate
        // name, and the count of 1 below shows that a refusal adds nothing.
        ASSERT_TRUE(zip.add("Kits/first.xml", bytes("x")));
        EXPECT_FALSE(zip.add(c.name, bytes(c.data))) << c.name;
        EXPECT_FALSE(zip.message().empty()) << c.name;
        EXPECT_EQ(zip.entries().size(), 1u) << c.name;
    }
}

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord)
{
    const std::vector<std::uint8_t> archive = ZipWriter().finish();
    // 22 bytes: the signature "PK\5\6", then 18 zeros for the disk numbers, entry counts,
    // directory size and offset, and comment length.
    const std::vector<std::uint8_t> expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                                0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(archive, expected);
}

TEST(NumberText, PlainDecimalsInEveryLocale)
{
    // Has to be in place before the first numberText call; under a comma locale, printf-style
    // formatting would give "0,5".
    CommaLocale comma;
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"}, {1.0, "1"}, {0.5, "0.5"}, {0.378, "0.378"}, {0.95, "0.95"}, {0.25, "0.25"},
        {1.0 / 7.0, "0.14285714285714285"}, {0.0000001, "0.0000001"},
    };
    // The last two rows rule out short rounding and exponents: 1/7 keeps 17 digits, and 0.0000001
    // must not become "1e-07".
    for (const auto& c : cases)
        EXPECT_EQ(numberText(c.value), c.text) << c.text;
    // 0.25 is 1 / (5 - 1). With a single choice that divisor would be 0, and the expected value is
    // 0.
    EXPECT_EQ(choiceValue(1, 5), 0.25);
    EXPECT_EQ(choiceValue(0, 1), 0.0);
    if (!comma.active())
        GTEST_LOG_(INFO) << "de_DE.UTF-8 is not installed; checked in the C locale only";
}

TEST(InstrumentText, LinesFollowThePadTableAndTheItemOrder)
{
    InstrumentSettings settings;
    settings.samplePath = "$Zoka/Samples/01 Kick/A.wav";
    // Only layer B's End is changed; layer A's stays at "1" below, so mixing up the two layers
    // would show.
    settings.changes = {{pad::kGroup, 0.25}, {pad::kPan, 0.7}, {kLayerBFirst + 3, 0.625}};

    const struct
    {
        InstrumentFormat format;
        const char* header;
        size_t lineCount;
        size_t waveLine;
    } formats[] = {
        {InstrumentFormat::V1_1, "kDMPData V1.1", 97, 83},
        {InstrumentFormat::V1_0, "kDMPData V1.0", 95, 82},
    };
    for (const auto& f : formats) {
        settings.format = f.format;
        const std::string text = instrumentText(settings);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n') << "a line after the last item would be read as one more";
        const std::vector<std::string> lines = splitLines(text);
        // Stops here on a wrong count, since the checks below index fixed lines.
        ASSERT_EQ(lines.size(), f.lineCount) << f.header;
        EXPECT_EQ(lines[0], f.header);
        // Line k + 1 holds pad parameter k: anchors across the table.
        EXPECT_EQ(lines[1 + 0], "0");           // Poly 1
        EXPECT_EQ(lines[1 + pad::kGroup], "0.25");
        EXPECT_EQ(lines[1 + 6], "0.2");         // Reso
        EXPECT_EQ(lines[1 + 7], "0.25");        // Hold
        EXPECT_EQ(lines[1 + pad::kLevel], "0.5");
        EXPECT_EQ(lines[1 + pad::kPan], "0.7");
        EXPECT_EQ(lines[1 + 41], "0.5");        // Dummy3
        EXPECT_EQ(lines[1 + kLayerAFirst + 3], "1"); // layer A End
        EXPECT_EQ(lines[1 + kLayerAFirst + 14], "0.95");
        EXPECT_EQ(lines[1 + kLayerBFirst + 3], "0.625");
        EXPECT_EQ(lines[1 + kLayerBFirst + 14], "0.95");
        EXPECT_EQ(lines[1 + 80], "0.5");        // layer B Dummy4

        EXPECT_EQ(lines[f.waveLine], dataLine(textBytes(settings.samplePath)));
        if (f.format == InstrumentFormat::V1_1) {
            EXPECT_EQ(lines[82], "0 "); // WaveInfo
        }
        for (size_t i = 82; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].empty()) << i;
            EXPECT_EQ(lines[i].back(), ' ') << i;
            EXPECT_NE(lines[i], "Osc1");
            EXPECT_NE(lines[i], "Osc2");
        }
        EXPECT_EQ(lines.back(), "0 "); // last preset
    }
}

TEST(KitText, OneInstrumentPerChannelWithTheNameAsGiven)
{
    // The third name holds characters XML reserves: they must be escaped for the text to parse,
    // and come back unchanged from the attribute.
    const std::vector<std::string> names = {"01 Electro", "Boom", "A & \"B\" <C>"};
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray::fromStdString(kitText(names))));
    const QDomNodeList elements = document.documentElement().elementsByTagName("Instrument");
    ASSERT_EQ(elements.size(), int(names.size()));
    // Elements come in document order, so element i belongs to names[i], while channels count from
    // 1.
    for (int i = 0; i < elements.size(); ++i) {
        const QDomElement e = elements.at(i).toElement();
        EXPECT_EQ(e.attribute("channel"), QString::number(i + 1));
        EXPECT_EQ(e.attribute("name").toStdString(), names[size_t(i)]);
    }
}
