#pragma once
// Writes 8-bit RGB PNG files from 0xAARRGGBB pixels (alpha dropped), with
// stored (uncompressed) deflate blocks: no library needed.
#include <cstdint>
#include <string>

bool writePngFile(const std::string& path, int width, int height, const std::uint32_t* pixels);
