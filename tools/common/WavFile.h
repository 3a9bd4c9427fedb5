#pragma once
// 32-bit float WAV output of the host tool, written as the render goes, in
// the layout of engine/content/WavHeader.h: the header's sizes and frame
// count are filled in when the file is closed.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class FloatWavWriter
{
public:
    FloatWavWriter() = default;
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;
    ~FloatWavWriter();

    // False when the file cannot be created.
    bool open(const std::string& path, int rate, int channels);
    // Appends frames given as one array per channel.
    void write(const float* const* channels, int frames);
    // Writes the sizes and closes; false when anything could not be written.
    bool close();

private:
    void flush();

    std::FILE* m_file = nullptr;
    // Written over an earlier file: cut to the written length at the end.
    bool m_cutAtClose = false;
    int m_channels = 0;
    std::uint64_t m_values = 0;
    bool m_ok = true;
    // Little-endian values waiting to be written; left uninitialised, as only
    // what was written into it is ever read.
    std::unique_ptr<unsigned char[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

// A whole render at once, its channels interleaved; false when the file could
// not be written.
bool writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved);

// A 32-bit float WAV file, as these writers write it or as any RIFF/WAVE
// writer lays it out (chunks in any order, each checked against the file's
// length): its rate, its channel count and its values, interleaved. False
// for anything else.
bool readFloatWav(const std::string& path, int& rate, int& channels, std::vector<float>& interleaved);
