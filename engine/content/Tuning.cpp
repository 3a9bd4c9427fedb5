/*
 * Converts two kinds of tuning text into one fixed-size binary table, holding a count, offsets in
 * semitones and a description, and reads such tables back. Both converters walk the text with
 * forEachLine; the callback keeps its parsing state in captured locals and returns false to stop
 * early. Values gather in a Table, which bytes() writes out at the end. Lines that can't be parsed
 * are skipped, not reported, so null text still yields a table.
 */
#include "engine/content/Tuning.h"

#include "engine/content/CNumbers.h"
#include "engine/content/ByteOrder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Nox::T8 {

namespace {

// Degrees are stored under their own number from 1 up; entry 0 stays 0.
constexpr int kMaxScaleDegrees = 127;
constexpr int kMaxScaleDescription = 127;
constexpr int kMaxTunDescription = 126;
constexpr int kMinCommentLength = 4;
constexpr double kSemitonesPerNaturalLog = 17.31234;  // 12 / ln 2
constexpr double kNoteZeroPerHertz = 0.122312196;     // 1 / 8.1758 Hz, MIDI note 0

// A table being filled, written out little-endian at the end.
struct Table
{
    // The declared number of degrees for a scale, or the highest note read for a note list.
    std::int32_t count = 0;
    float entries[TuningTable::kEntries] = {};
    char description[TuningTable::kDescriptionBytes] = {};

    // The whole field is cleared first, so a shorter text leaves no tail of an earlier one. limit
    // must not exceed kDescriptionBytes.
    void setDescription(std::string_view text, int limit)
    {
        const size_t n = std::min(text.size(), size_t(limit));
        std::memset(description, 0, sizeof description);
        std::memcpy(description, text.data(), n);
    }

    std::unique_ptr<std::uint8_t[]> bytes() const
    {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[TuningTable::kBytes]());
        bytes::storeLE32(out.get(), std::uint32_t(count));
        for (int k = 0; k < TuningTable::kEntries; ++k)
            bytes::storeLE32(out.get() + TuningTable::kEntriesOffset + 4 * k, bytes::floatBits(entries[k]));
        std::memcpy(out.get() + TuningTable::kDescriptionOffset, description, sizeof description);
        out[TuningTable::kBytes - 1] = 0;
        return out;
    }
};

using cnumbers::isSpace;
using cnumbers::scanDouble;
using cnumbers::scanInt;

// Calls handle(line) for every line ending in a line feed. An empty line
// joins the next; the line feeds it leaves in front, and a carriage return
// before the line feed, are not part of the line's text.
template <typename Handle>
void forEachLine(const char* text, const char* end, Handle handle)
{
    const char* start = text;
    while (start < end) {
        const char* content = start;
        while (content < end && *content == '\n')
            ++content;
        const char* lineFeed = static_cast<const char*>(std::memchr(content, '\n', size_t(end - content)));
        if (!lineFeed)
            return; // the last line counts only with its line feed
        const char* lineEnd = lineFeed;
        // A line of just a carriage return and a line feed arrives as empty text, so the callbacks
        // must test for empty before they read line[0].
        if (lineEnd > content && lineEnd[-1] == '\r')
            --lineEnd;
        if (!handle(std::string_view(content, size_t(lineEnd - content))))
            return;
        start = lineFeed + 1;
    }
}

} // namespace

std::int32_t TuningTable::count(const std::uint8_t* table)
{
    return std::int32_t(bytes::loadLE32(table));
}

// k is not checked here and must lie between 0 and kEntries - 1.
float TuningTable::entry(const std::uint8_t* table, int k)
{
    return bytes::floatFromBits(bytes::loadLE32(table + kEntriesOffset + 4 * k));
}

std::string TuningTable::description(const std::uint8_t* table)
{
    const char* text = reinterpret_cast<const char*>(table + kDescriptionOffset);
    // The bound keeps the read inside the field when the description fills it without a
    // terminator.
    return std::string(text, strnlen(text, kDescriptionBytes));
}

// count is the length of the text on entry and the size of the table on return.
std::unique_ptr<std::uint8_t[]> convertScalaFile(const std::uint8_t* bytes, std::uint32_t& count)
{
    Table table;
    const char* text = reinterpret_cast<const char*>(bytes);
    // The state only moves forward; empty lines and those starting with '!' don't advance it.
    enum class Expect { Description, Count, Degrees } expect = Expect::Description;
    int declared = 0;
    int degree = 0;
    if (text)
        forEachLine(text, text + count, [&](std::string_view line) {
            if (line.empty() || line[0] == '!')
                return true;
            const char* p = line.data();
            const char* end = p + line.size();
            switch (expect) {
            case Expect::Description:
                table.setDescription(line, kMaxScaleDescription);
                expect = Expect::Count;
                return true;
            case Expect::Count:
                // A line without a usable count is passed over and the next one tried; declared
                // goes back to 0 so that a failed scan leaves nothing behind.
                if (scanInt(p, end, declared) && declared != 0)
                    expect = Expect::Degrees;
                else
                    declared = 0;
                return true;
            case Expect::Degrees:
                break;
            }
            // Counted before the number is read, so a line without one still uses up its degree
            // and later lines keep their places.
            ++degree;
            if (degree > declared || degree > kMaxScaleDegrees)
                return false;
            double first = 0.0;
            if (!scanDouble(p, end, first))
                return true; // no number: the entry stays 0
            double second = 0.0;
            const char* q = p;
            double value;
            // q runs ahead on its own; if the scan after the slash fails, the first number is
            // taken as cents.
            if (q < end && *q == '/' && (++q, scanDouble(q, end, second))) {
                // A ratio; one that is not a positive number gives no pitch.
                if (!(first > 0.0 && second > 0.0))
                    return true;
                value = std::log(first / second) * kSemitonesPerNaturalLog;
            } else {
                value = first * 0.01; // cents
            }
            // The entry is the distance from the degree's own number in semitones: 3/2 as degree 7
            // is 7.0196, which stores 0.0196.
            value -= degree;
            // The bound lies below the largest float, so the narrowing can't produce an infinity.
            if (std::isfinite(value) && std::fabs(value) < 3.0e38)
                table.entries[degree] = float(value);
            return true;
        });
    // Missing degree lines don't lower the count; their entries stay 0. A declared 200 becomes
    // 127.
    table.count = std::clamp(declared, 0, kMaxScaleDegrees);
    count = TuningTable::kBytes;
    return table.bytes();
}

// Reads notes given as absolute cents and stores each as an offset from its own number. Order
// matters: a base frequency applies to the note lines after it, since the offset is added as each
// note is stored.
std::unique_ptr<std::uint8_t[]> convertTunFile(const std::uint8_t* bytes, std::uint32_t& count)
{
    Table table;
    const char* text = reinterpret_cast<const char*>(bytes);
    const int noteBound = TuningTable::kEntries;
    double baseOffset = 0.0;
    int highest = 0;
    // The first long comment describes the file; one after the paragraph
    // break behind it replaces it, and then it stays.
    enum class Description { None, First, AfterBreak, Final } description = Description::None;
    if (text)
        forEachLine(text, text + count, [&](std::string_view line) {
            if (line.empty())
                return true;
            if (line[0] == ';') {
                // The length includes the semicolon, so ";ab" counts as a break and ";abc" as
                // text.
                if (int(line.size()) < kMinCommentLength) {
                    if (description == Description::First)
                        description = Description::AfterBreak;
                } else if (description == Description::None) {
                    table.setDescription(line.substr(1), kMaxTunDescription);
                    description = Description::First;
                } else if (description == Description::AfterBreak) {
                    table.setDescription(line.substr(1), kMaxTunDescription);
                    description = Description::Final;
                }
                return true;
            }
            const char* p = line.data();
            const char* end = p + line.size();
            if (line[0] == 'b' && line.substr(0, 8) == "basefreq") {
                constexpr std::string_view prefix = "basefreq=";
                double frequency = 0.0;
                // A line of just "basefreq" is shorter than the prefix; the minimum keeps p from
                // passing its end.
                p += std::min(line.size(), prefix.size());
                if (line.substr(0, prefix.size()) == prefix && scanDouble(p, end, frequency) && frequency > 0.0) {
                    // Semitones above MIDI note 0: 8.1758 Hz gives about 0, and twice that gives
                    // 12.
                    const double offset = std::log(frequency * kNoteZeroPerHertz) * kSemitonesPerNaturalLog;
                    if (std::isfinite(offset))
                        baseOffset = offset;
                }
                return true;
            }
            // "note %d=%f"
            if (line.substr(0, 4) != "note")
                return true;
            p += 4;
            int note = 0;
            double cents = 0.0;
            if (!scanInt(p, end, note) || p >= end || *p != '=')
                return true;
            ++p;
            if (!scanDouble(p, end, cents))
                return true;
            // "note 60=6010" gives 60.1 - 60 = 0.1. The limits below apply before the base offset
            // is added, and a NaN fails them.
            const double value = cents * 0.01 - note;
            if (note >= 0 && note < noteBound && value > -100.0 && value < 100.0) {
                table.entries[note] = float(value + baseOffset);
                // The highest note is also the repeat length. If it is 12, entry 12 is replaced by
                // entry 0, 13 by 1, and 24 by the new 12, so the copy below must run upwards. At 0
                // each entry is copied onto itself.
                highest = std::max(highest, note);
            }
            return true;
        });
    // A shorter tuning repeats over the notes above it.
    if (highest < TuningTable::kEntries - 1)
        for (int k = highest; k < TuningTable::kEntries; ++k)
            table.entries[k] = table.entries[k - highest];
    table.count = highest;
    count = TuningTable::kBytes;
    return table.bytes();
}

} // namespace Nox::T8
