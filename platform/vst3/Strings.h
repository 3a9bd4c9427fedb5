#pragma once
// Text between the shell's UTF-8 and the UTF-16 of the binary interface.
#include "platform/vst3/Base.h"

#include <string>

namespace Steinberg {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string utf8ToUtf16(const char* text);
std::string utf16ToUtf8(const char16* text, size_t maxUnits = static_cast<size_t>(-1));

// Copies at most capacity - 1 units and always terminates.
void copyUtf16(char16* out, size_t capacity, const char16* text);
void copyUtf8ToUtf16(char16* out, size_t capacity, const char* text);
// Copies at most capacity - 1 bytes and always terminates.
void copyAscii(char* out, size_t capacity, const char* text);

template <size_t N>
void copyToString(char16 (&out)[N], const char* text)
{
    copyUtf8ToUtf16(out, N, text);
}

template <size_t N>
void copyToString(char (&out)[N], const char* text)
{
    copyAscii(out, N, text);
}

} // namespace Steinberg
