#pragma once
// Engine debug text. Level 0 is always written; any other level only when it
// shares a bit with the process-wide debug mask. Lines read "[T8] text".
// Formatting uses bounded buffers on the caller's stack, so any thread may
// call it and no two threads share a buffer; the audio thread only pays for
// formatting when the level is enabled.
#include <cstdint>

namespace Nox::T8 {

// Bytes of the message buffer, terminating zero included: longer messages
// are cut to kDebugMessageSize - 1 characters.
constexpr int kDebugMessageSize = 1023;
// Bytes of the line buffer: "[T8] ", the message, "\n" and the zero.
constexpr int kDebugLineSize = kDebugMessageSize + 6;

void setDebugMask(std::int32_t mask);
std::int32_t debugMask();
bool debugLevelEnabled(int level);

} // namespace Nox::T8

void debugPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes "[T8] text\n"; text beyond the message size is cut, the line end kept.
void debugOutput(const char* text);
