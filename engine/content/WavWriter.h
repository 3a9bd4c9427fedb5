#pragma once
// The WAV writer: RIFF/WAVE with the "fmt " chunk of its sample format (and,
// for 32-bit float, a "fact" chunk; see WavHeader.h), a "data" chunk and,
// for sliced material, an "acid" chunk with the tempo. Files are opened
// through the engine's file-open function. Allocates; not for the audio
// thread.
#include <cstdint>

namespace Nox::T8 {
class T8File;
}

class WavFileWriter
{
public:
    // Opens the path for writing and writes the header up to the "data"
    // chunk (the file length and the frame count are set by close). Null
    // when the file cannot be opened or its header cannot be written. bits:
    // 16 or 24 for integer PCM, 32 for float.
    static Nox::T8::T8File* open(const char* path, int rate, int bits, int channels);
    // The "data" chunk header with the given length.
    static bool writeDataHeader(Nox::T8::T8File* file, std::uint32_t length);
    // The "data" chunk holding the values as dithered 24-bit integers, plus a
    // pad byte after an odd count.
    static bool write24(Nox::T8::T8File* file, const float* values, int count);
    // The 24-byte "acid" chunk of a loop: stretch on, no root note, 0 beats,
    // 4/4, the tempo in beats per minute.
    static bool writeAcid(Nox::T8::T8File* file, float tempo);
    // Sets the RIFF length from the current position (and a float file's
    // frame count from its "data" chunk) and closes the file. False when
    // any of it could not be written, or for no file.
    static bool close(Nox::T8::T8File* file);

    // One value to 24 bits: x scaled, plus the high-passed dither d - previous
    // (each uniform in 0..1), clipped to the 24-bit range.
    static std::int32_t to24(float x, double dither, double previousDither);
};
