#pragma once
// A mono 16-bit AIFF file at 44.1 kHz with a slice table ('trns') and, when
// given, the loop's length in beats ('basc'): the form in which a sliced
// loop reaches the content store in tests. Without beats the slices have no
// beat positions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline void putBigEndian(std::string& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b += char((v >> (8 * i)) & 0xFF);
}

inline std::string aiffChunk(const char* id, const std::string& body)
{
    std::string b(id, 4);
    putBigEndian(b, body.size(), 4);
    b += body;
    if (body.size() & 1)
        b += '\0';
    return b;
}

inline std::string slicedAiff(const std::vector<float>& mono, const std::vector<int>& sliceStarts, int beats = 0)
{
    std::string basc(16, '\0');
    basc[6] = char((beats >> 8) & 0xFF);
    basc[7] = char(beats & 0xFF);
    basc[15] = 4; // beats counted in quarter notes
    std::string comm;
    putBigEndian(comm, 1, 2);
    putBigEndian(comm, mono.size(), 4);
    putBigEndian(comm, 16, 2);
    comm += std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit float
    std::string trns(74, '\0');
    putBigEndian(trns, sliceStarts.size(), 2);
    trns.resize(80, '\0');
    for (int start : sliceStarts) {
        putBigEndian(trns, std::uint32_t(start), 4);
        trns.resize(trns.size() + 20, '\0');
    }
    std::string ssnd(8, '\0');
    for (float v : mono)
        putBigEndian(ssnd, std::uint16_t(std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f))), 2);
    std::string form = "AIFF" + aiffChunk("COMM", comm);
    if (beats > 0)
        form += aiffChunk("basc", basc);
    form += aiffChunk("trns", trns) + aiffChunk("SSND", ssnd);
    std::string file = "FORM";
    putBigEndian(file, form.size(), 4);
    return file + form;
}

inline bool writeSlicedAiff(const std::string& path, const std::vector<float>& mono,
                            const std::vector<int>& sliceStarts, int beats = 0)
{
    const std::string bytes = slicedAiff(mono, sliceStarts, beats);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace testsupport
