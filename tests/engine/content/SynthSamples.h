#pragma once
// Samples made in the test: signals as floats, stored in any layout, and a
// drum loop with kick, snare and hat hits at known frames.
#include "engine/content/Sample.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace synth {

// Interleaved float values stored as a sample of the given layout.
inline std::unique_ptr<Nox::T8::Sample> makeSample(const std::vector<float>& values, int channels, float rate,
                                                   int format = 32)
{
    const int bytes = Nox::T8::Sample::bytesPerValue(format);
    const std::size_t size = values.size() * std::size_t(bytes);
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size ? size : 1]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = std::max(-1.0, std::min(1.0, double(values[i])));
        std::uint8_t* p = data.get() + i * std::size_t(bytes);
        if (format == 16) {
            const std::int16_t s = std::int16_t(std::lround(std::min(v * 32768.0, 32767.0)));
            std::memcpy(p, &s, 2);
        } else if (format == 24) {
            const std::int32_t s = std::int32_t(std::lround(std::min(v * 8388608.0, 8388607.0)));
            p[0] = std::uint8_t(s);
            p[1] = std::uint8_t(s >> 8);
            p[2] = std::uint8_t(s >> 16);
        } else {
            const float f = values[i];
            std::memcpy(p, &f, 4);
        }
    }
    auto sample = std::make_unique<Nox::T8::Sample>("synth", std::move(data), std::uint32_t(size));
    sample->channels = channels;
    sample->frames = channels > 0 ? int(values.size() / std::size_t(channels)) : 0;
    sample->format = std::int8_t(format);
    sample->shownBitDepth = std::int8_t(format);
    sample->sampleRate = rate;
    return sample;
}

// A small deterministic noise source.
struct Noise
{
    std::uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(std::int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

enum class Drum { Kick, Snare, Hat };

struct Hit
{
    int frame;
    Drum drum;
};

// Adds one drum hit at a frame of a mono signal.
inline void addHit(std::vector<float>& mono, int frame, Drum drum, float rate, Noise& noise)
{
    const int length = int((drum == Drum::Kick ? 0.5f : drum == Drum::Snare ? 0.3f : 0.1f) * rate);
    double phase = 0.0;
    float hp = 0.0f, lp = 0.0f, previous = 0.0f;
    for (int i = 0; i < length && frame + i < int(mono.size()); ++i) {
        const float t = float(i) / rate;
        float v = 0.0f;
        switch (drum) {
        case Drum::Kick: {
            // A low sweep from 120 Hz down to 45 Hz.
            const double f = 45.0 + 75.0 * std::exp(-t * 30.0);
            phase += 2.0 * M_PI * f / rate;
            v = 0.9f * float(std::sin(phase)) * std::exp(-t * 14.0f);
            break;
        }
        case Drum::Snare: {
            // Noise low-passed twice near 1.5 kHz, rid of its lows, with a
            // little body at 200 Hz.
            const float n = noise.next();
            const float a = 1.0f - std::exp(-2.0f * float(M_PI) * 1500.0f / rate);
            lp += a * (n - lp);
            hp += a * (lp - hp);
            const float low = previous + 0.02f * (hp - previous);
            previous = low;
            phase += 2.0 * M_PI * 200.0 / rate;
            v = (2.5f * (hp - low) + 0.2f * float(std::sin(phase))) * std::exp(-t * 25.0f);
            break;
        }
        case Drum::Hat: {
            // Bright noise: the difference of successive values.
            const float n = noise.next();
            v = 0.5f * (n - previous) * std::exp(-t * 90.0f);
            previous = n;
            break;
        }
        }
        mono[std::size_t(frame + i)] += v;
    }
}

// Two bars: kicks on beats 1 and 3, snares on 2 and 4 (or kicks on every
// beat), hats on the offbeat eighths. The signal is whole bars long, so it
// loops.
inline std::vector<float> drumLoop(double bpm, float rate, std::vector<Hit>& hits, bool kickEveryBeat = false)
{
    const double beat = 60.0 / bpm * rate;
    const int frames = int(std::lround(8.0 * beat));
    std::vector<float> mono(std::size_t(frames), 0.0f);
    Noise noise;
    hits.clear();
    for (int b = 0; b < 8; ++b) {
        const int onBeat = int(std::lround(b * beat));
        const int offBeat = int(std::lround((b + 0.5) * beat));
        hits.push_back({onBeat, b % 2 == 0 || kickEveryBeat ? Drum::Kick : Drum::Snare});
        hits.push_back({offBeat, Drum::Hat});
    }
    for (const Hit& h : hits)
        addHit(mono, h.frame, h.drum, rate, noise);
    return mono;
}

// Mono to interleaved channels; the later channels a little quieter, so the
// mix is not a plain multiple.
inline std::vector<float> spread(const std::vector<float>& mono, int channels)
{
    std::vector<float> out(mono.size() * std::size_t(channels));
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < channels; ++c)
            out[i * std::size_t(channels) + std::size_t(c)] = mono[i] * (c == 0 ? 1.0f : 0.8f);
    return out;
}

} // namespace synth
