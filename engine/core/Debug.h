#pragma once
// Engine debug text. Level 0 is always written; any other level only when it
// shares a bit with the process-wide debug mask. Lines read "[T8] text".
// Formatting uses a bounded per-thread buffer, so any thread may call it;
// the audio thread only pays for formatting when the level is enabled.
#include <cstdint>

namespace Nox::T8 {

constexpr int kDebugMessageSize = 1023; // characters of one formatted message

void setDebugMask(std::int32_t mask);
std::int32_t debugMask();
bool debugLevelEnabled(int level);

} // namespace Nox::T8

void debugPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugOutput(const char* text);
