#pragma once
// 32-bit float WAV output of the host tool.
#include <string>
#include <vector>

// Interleaved frames of `channels` samples; false when the file cannot be written.
bool writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved);
