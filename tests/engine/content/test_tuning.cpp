// Scala and .tun tunings: the 648-byte table, degrees, notes and their
// repetition, descriptions, base frequency, the locale, and malformed files.
#include "ContentTestSupport.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Tuning.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using namespace content_test;
using Nox::T8::TuningTable;

namespace {

struct Converted
{
    std::unique_ptr<std::uint8_t[]> table;
    std::int32_t count() const { return TuningTable::count(table.get()); }
    float entry(int k) const { return TuningTable::entry(table.get(), k); }
    std::string description() const { return TuningTable::description(table.get()); }
};

// Converts from an exactly sized copy, so a read past the text is caught by
// the address sanitizer.
Converted convert(const std::string& text, bool tun)
{
    // No terminating zero is added, so a converter has to stop at the count. An empty text gets a
    // one-byte buffer and a count of 0.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<size_t>(text.size(), 1)]);
    std::copy(text.begin(), text.end(), bytes.get());
    std::uint32_t count = std::uint32_t(text.size());
    Converted c;
    c.table = tun ? Nox::T8::convertTunFile(bytes.get(), count) : Nox::T8::convertScalaFile(bytes.get(), count);
    // The count goes in as the length of the text and comes back as the size of the table.
    EXPECT_EQ(count, std::uint32_t(TuningTable::kBytes));
    return c;
}

Converted scala(const std::string& text)
{
    return convert(text, false);
}

Converted tun(const std::string& text)
{
    return convert(text, true);
}

} // namespace

TEST(ScalaTuning, DegreesInCentsAndRatios)
{
    const Converted c = scala("! twelve.scl\n!\nA test scale\n 4\n!\n 100.0\n 2/1\n 1200.0\n 3/2 fifth\n");
    EXPECT_EQ(c.description(), "A test scale");
    EXPECT_EQ(c.count(), 4);
    EXPECT_EQ(c.entry(0), 0.0f);
    // An entry is the pitch in semitones minus its own index: 100.0 cents are 1 semitone, and 1 -
    // 1 = 0.
    EXPECT_NEAR(c.entry(1), 0.0f, 1e-6);
    // A ratio goes through a logarithm: 2/1 is 12 semitones, so entry 2 holds 10.
    EXPECT_NEAR(c.entry(2), 12.0f - 2, 1e-4);
    EXPECT_NEAR(c.entry(3), 12.0f - 3, 1e-6);
    // 17.31234 is 12 / ln 2, which turns a natural logarithm into semitones. 3/2 gives about 7.02,
    // so the entry is about 3.02, and the word after the ratio is ignored.
    EXPECT_NEAR(c.entry(4), std::log(1.5) * 17.31234 - 4, 1e-4);
    EXPECT_EQ(c.entry(5), 0.0f);
}

TEST(ScalaTuning, LimitsOfDescriptionsAndDegrees)
{
    const std::string longText(200, 'd');
    std::string text = longText + "\n130\n";
    for (int k = 1; k <= 130; ++k)
        text += std::to_string(100 * k) + ".0\n";
    const Converted c = scala(text);
    EXPECT_EQ(c.description(), longText.substr(0, 127));
    // The file offers 130 degrees, but the last three have no place in the table.
    EXPECT_EQ(c.count(), 127);
    for (int k = 1; k <= 127; ++k)
        ASSERT_NEAR(c.entry(k), 0.0f, 1e-4) << k;

    // A count of 0 is read again from the next line; the last line counts
    // only with its line feed.
    const Converted again = scala("scale\n0\n2\n50.0\n150.0");
    EXPECT_EQ(again.count(), 2);
    // 50.0 cents are 0.5 semitones, less the index 1. The unfinished 150.0 would have given -0.5
    // as well, so the 0 in entry 2 shows it was not read.
    EXPECT_NEAR(again.entry(1), -0.5f, 1e-6);
    EXPECT_EQ(again.entry(2), 0.0f);
}

TEST(TunTuning, NotesRepeatAboveTheHighestGiven)
{
    std::string text = "; short\n;\n[Tuning]\n";
    // Note n is set to 101 * n cents, which leaves an offset of 0.01 * n semitones and makes each
    // entry recognisable.
    for (int note = 0; note <= 11; ++note)
        text += "note " + std::to_string(note) + "=" + std::to_string(note * 100 + note) + "\n";
    const Converted c = tun(text);
    // The count is the highest note given, not the number of notes.
    EXPECT_EQ(c.count(), 11);
    // Note 11 itself gives way to the repetition: it holds the 0 of entry 0, not its own 0.11.
    for (int k = 0; k <= 11; ++k)
        EXPECT_NEAR(c.entry(k), (k < 11 ? k : 0) * 0.01f, 1e-5) << k;
    // Entries 11 to 127 repeat entries 0 to 116.
    for (int k = 11; k <= 127; ++k)
        ASSERT_EQ(c.entry(k), c.entry(k - 11)) << k;
}

TEST(TunTuning, OutOfRangeNotesAreIgnoredAndTheBaseAppliesBelowIt)
{
    const Converted c = tun("note 0=0\nnote 5=10500\nnote 6=-9400\nnote 200=0\nnote -1=0\n"
                            "basefreq=440\nnote 2=200\nnote 127=12700\n");
    // Notes 200 and -1 lie outside the table, so 200 does not raise the count.
    EXPECT_EQ(c.count(), 127);
    EXPECT_EQ(c.entry(0), 0.0f);
    EXPECT_EQ(c.entry(5), 0.0f); // 100 semitones off: ignored
    EXPECT_EQ(c.entry(6), 0.0f); // -94 - 6 = -100: not strictly inside
    // 0.122312196 is the inverse of 8.1757989 Hz, so the base is the distance from that frequency
    // in semitones, 69 for 440 Hz.
    const double base = std::log(440.0 * 0.122312196) * 17.31234;
    EXPECT_NEAR(base, 69.0, 1e-3);
    // 200 cents on note 2 give an offset of 0, leaving just the base. Note 0 was read before the
    // basefreq line and keeps 0.
    EXPECT_NEAR(c.entry(2), base, 1e-3);
    EXPECT_NEAR(c.entry(127), base, 1e-3);
}

TEST(TunTuning, DescriptionFromTheCommentsAfterAParagraphBreak)
{
    struct Row
    {
        const char* text;
        const char* description;
    };
    // The first comment serves until an empty one is followed by another, and later breaks change
    // nothing. A comment as short as "ab" is not taken. The space after the semicolon is kept.
    const Row rows[] = {
        {"; first long comment\nnote 0=0\n", " first long comment"},
        {"; first\n; second\nnote 0=0\n", " first"},
        {"; first\n;\n; after the break\n;\n; later\n", " after the break"},
        {";ab\n; only after\n", " only after"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(tun(row.text).description(), row.description) << row.text;
    const std::string longComment = ";" + std::string(300, 'x') + "\n";
    // One character fewer than a Scala description may have.
    EXPECT_EQ(tun(longComment).description(), std::string(126, 'x'));
}

TEST(Tunings, NumbersAreReadTheSameInAnyLocale)
{
    // Copied into a string because the next setlocale call may overwrite the text returned here.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    const Converted s = scala("x\n1\n150.5\n");
    // Note 5 is needed because entries repeat from the highest note on: with note 1 as the
    // highest, entry 1 would be a copy of entry 0. The base frequency gives an offset of 0, but
    // cut at the point to 8 it would give about -0.38.
    const Converted t = tun("basefreq=8.1757989\nnote 1=150.5\nnote 5=500\n");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_NEAR(s.entry(1), 0.505f, 1e-5);
    EXPECT_NEAR(t.entry(1), 0.505f, 1e-4);
}

TEST(Tunings, TheStoreKeepsTablesAsRawItems)
{
    T8ContentStore store;
    // The upper-case extension must be recognised too.
    const std::string scl = scratchPath("tuning-test.SCL");
    writeFile(scl, Bytes{'a', '\n', '1', '\n', '2', '/', '1', '\n'});
    const std::string tunPath = scratchPath("tuning-test.tun");
    writeFile(tunPath, Bytes{'n', 'o', 't', 'e', ' ', '0', '=', '0', '\n'});
    for (const std::string& path : {scl, tunPath}) {
        Nox::T8::T8ContentItem* item = store.load(path.c_str(), true, false);
        ASSERT_NE(item, nullptr) << path;
        EXPECT_FALSE(item->isSample());
        // The files hold 8 and 9 bytes, so this size shows that the store kept the converted
        // table, not the text.
        EXPECT_EQ(item->size(), std::uint32_t(TuningTable::kBytes));
        item->release();
    }
}

// Each row must give a table with a count in range and finite entries.
TEST(Tunings, MalformedFilesGiveUsableTables)
{
    // A frequency of 1e-300 does have a finite logarithm, but it lies about 11995 semitones down.
    // Note 0 at -9999.9 cents is -99.999 semitones, just inside the limit of 100.
    const std::string rows[] = {
        "",
        "\n\n\n",
        "no line feed at all",
        "desc\n-5\n100.0\n",
        "desc\n99999999999999999999\n1\n",
        "desc\n3\n1e999\nnan\ninf\n",
        "desc\n4\n3/0\n-3/2\n0/0\n2/nan\n",
        "desc\n2\n/\n1/\n",
        "!\n!\n!",
        std::string(5000, '!') + "\n",
        "note 999999999999=5\nnote =5\nnote 3=\nnote 3=1e999\nbasefreq=-1\nbasefreq=0\nbasefreq=nan\nbasefreq\n",
        "basefreq=1e-300\nnote 1=100\n",
        ";\n;\n;\n;;;;\n",
        "note 127=0\n",
        "note 0=-9999.9\n",
        "\r\n\r\nnote 1=100\r\n",
    };
    for (const std::string& text : rows) {
        // Each text goes through both converters, so each also meets the other's format.
        for (bool isTun : {false, true}) {
            const Converted c = convert(text, isTun);
            EXPECT_GE(c.count(), 0) << text;
            EXPECT_LE(c.count(), 127) << text;
            for (int k = 0; k < TuningTable::kEntries; ++k)
                ASSERT_TRUE(std::isfinite(c.entry(k))) << text << " entry " << k;
            EXPECT_LE(c.description().size(), 127u);
        }
    }
}
