#pragma once
// One-shot drum sounds made from oscillators, noise and filters, and their
// 16-bit WAV form. Every sound reseeds the engine's random generator from its
// recipe, so a sound does not depend on what was made before it.
#include <cstdint>
#include <vector>

namespace contentbuilder {

constexpr int kSampleRate = 44100;

enum class SoundKind { Kick, Snare, Rim, Clap, HiHat, Tom, Ride, Crash };

struct Recipe
{
    SoundKind kind = SoundKind::Kick;
    double pitchHz = 0.0;  // main tone: kick/tom start of the sweep, snare/rim tone, clap band, hat cutoff, ride partials' base
    double seconds = 0.0;  // length of the sample
    double colour = 0.0;   // kick: click amount; snare: noise share; others unused
    unsigned seed = 1;
};

struct Audio
{
    int channels = 1;
    std::vector<float> values; // interleaved frames

    int frames() const { return channels > 0 ? int(values.size()) / channels : 0; }
};

// Peak normalised to about -1 dBFS, ending in silence.
Audio synthesise(const Recipe& recipe);

// A RIFF/WAVE file of 16-bit PCM at kSampleRate, written by the engine's WAV
// writer into memory. Empty when the writer fails.
std::vector<std::uint8_t> encodeWav16(const Audio& audio);

} // namespace contentbuilder
