/*
 * Converts text between UTF-8 and UTF-16 and copies it into fixed-size buffers. Both converters
 * decode one code point at a time, replace malformed input with U+FFFD and pass the result to an
 * append helper that encodes it. The copy functions cut text that is too long and treat a null
 * source as empty text.
 */
#include "platform/vst3/Strings.h"

namespace Steinberg {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is not a surrogate. Above 0xFFFF it writes a pair:
// 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void appendUtf16(std::u16string& out, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16>(c));
    }
}

// Writes one to four bytes by size, with six bits in each following byte: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
} // namespace

std::u16string utf8ToUtf16(const char* text)
{
    std::u16string out;
    if (!text)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
        } else {
            appendUtf16(out, kReplacement);
            ++p;
            continue;
        }
        ++p;
        bool valid = true;
        for (int i = 0; i < extra; ++i) {
            // A wrong byte is not consumed but read again as a lead: E2 41 gives U+FFFD and then
            // 'A'. The terminating zero fails this test too, so a cut-off sequence does not run
            // past the end.
            if ((*p & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
            ++p;
        }
        // Four bytes can carry values above 0x10FFFF and three can spell a surrogate; neither is a
        // valid code point.
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        appendUtf16(out, c);
    }
    return out;
}

std::string utf16ToUtf8(const char16* text, size_t maxUnits)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        char32_t c = text[i];
        // The limit is tested before the next unit is read, so a high surrogate in the last place
        // counts as alone. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

void copyUtf16(char16* out, size_t capacity, const char16* text)
{
    if (!out || capacity == 0)
        return;
    size_t i = 0;
    // With capacity 3 and 'a' followed by a pair, the loop stores 'a' and the high half; the half
    // is then dropped, leaving "a".
    for (; text && i + 1 < capacity && text[i]; ++i)
        out[i] = text[i];
    // A pair cut in half would leave a lone surrogate.
    if (i > 0 && out[i - 1] >= 0xD800 && out[i - 1] <= 0xDBFF)
        --i;
    out[i] = 0;
}

void copyUtf8ToUtf16(char16* out, size_t capacity, const char* text)
{
    const std::u16string converted = utf8ToUtf16(text);
    copyUtf16(out, capacity, converted.c_str());
}

void copyAscii(char* out, size_t capacity, const char* text)
{
    if (!out || capacity == 0)
        return;
    size_t i = 0;
    for (; text && i + 1 < capacity && text[i]; ++i)
        out[i] = text[i];
    out[i] = 0;
}

} // namespace Steinberg
