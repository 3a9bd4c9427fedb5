#pragma once
// 32-bit float WAV output of the host tool, written as the render goes, in
// the layout of engine/content/WavHeader.h: the header's sizes and frame
// count are filled in when the file is closed.
#include <cstdint>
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

    // False when the file cannot be created. With the render's length known
    // (expectedFrames), the file takes its room at once instead of growing
    // write by write; the file ends where the writing ends all the same.
    bool open(const std::string& path, int rate, int channels, std::uint64_t expectedFrames = 0);
    // Appends frames given as one array per channel.
    void write(const float* const* channels, int frames);
    // Writes the sizes and closes; false when anything could not be written.
    bool close();

private:
    // Writes one whole run and keeps what went past it.
    void flushRun();
    bool writeAll(const unsigned char* bytes, size_t count);

    int m_fd = -1;
    // A regular file (perhaps written over an earlier one, or given its
    // room ahead): cut to the written length at the end.
    bool m_cutAtClose = false;
    int m_channels = 0;
    std::uint64_t m_values = 0;
    // Bytes handed to the file, the header's included.
    std::uint64_t m_written = 0;
    bool m_ok = true;
    // The file's bytes from m_written on, the header first, waiting to be
    // written; left uninitialised, as only what was written into it is ever
    // read. A run's last frame may reach past the run, into the slack.
    std::unique_ptr<unsigned char[]> m_buffer;
    // The buffer's first byte in use, placed so the values after the
    // header start on a cache line.
    unsigned char* m_bytes = nullptr;
    size_t m_allocated = 0;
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
