// The slice player at 48 kHz stereo: sixteen slice voices with the filter
// on and the tail extension at its longest, in blocks of 64 and 512 frames.
// "cpu_per_audio_s" is processor seconds per second of audio.
#include "engine/content/Sample.h"
#include "engine/instruments/SlicePlayer.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Nox::T8::Sample;
using Nox::T8::SlicePlayer;

constexpr float kSliceRate = 48000.0f;
constexpr int kSlices = 16;
constexpr int kSliceFrames = 48000;

// Sixteen one-second stereo slices, a different chord in each.
Sample* stereoLoop()
{
    const int frames = kSlices * kSliceFrames;
    auto data = std::make_unique<std::uint8_t[]>(size_t(frames) * 2 * 4);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / 48000.0;
        // The integer division keeps the pitch fixed within a slice and raises it by an eighth of
        // 110 Hz at each new one: slice 0 is at 110 Hz, slice 8 at 220 Hz.
        const double f = 110.0 * (1.0 + double(i / kSliceFrames) / 8.0);
        const float l = float(0.3 * std::sin(2.0 * M_PI * f * t) + 0.2 * std::sin(2.0 * M_PI * 1.26 * f * t));
        const float r = float(0.3 * std::sin(2.0 * M_PI * 1.5 * f * t) + 0.2 * std::sin(2.0 * M_PI * f * t));
        // Frames are interleaved 32-bit floats, 8 bytes each: left at byte 8 * i, right 4 bytes
        // after it.
        std::memcpy(data.get() + 8 * size_t(i), &l, 4);
        std::memcpy(data.get() + 8 * size_t(i) + 4, &r, 4);
    }
    auto* sample = new Sample("bench-slices", std::move(data), std::uint32_t(frames * 8));
    sample->format = Sample::kFormatFloat;
    sample->channels = 2;
    sample->frames = frames;
    sample->sampleRate = 48000.0f;
    return sample;
}

void renderSlices(benchmark::State& state, int block)
{
    testsupport::ModuleRig rig("SlicePlayer", kSliceRate, 4096);
    auto* player = dynamic_cast<SlicePlayer*>(rig.module());
    // The cast gives null both for a missing module and for one of another type, so this one test
    // covers both.
    if (!player) {
        state.SkipWithError("no SlicePlayer");
        return;
    }
    player->setParameter(SlicePlayer::kPolyphony, 1.0f);
    player->setParameter(SlicePlayer::kFiltOn, 1.0f);
    player->setParameter(SlicePlayer::kCutoff, 0.7f);
    player->setParameter(SlicePlayer::kReso, 0.5f);
    player->setParameter(SlicePlayer::kExtension, 1.0f);
    player->setParameter(SlicePlayer::kSustain, 1.0f);
    player->installSample(stereoLoop());
    // Slices ending halfway, tail factor 1: each plays half a second forward
    // and then its extension backwards.
    std::string text = "v30 16 slices 16000000 uBeats:";
    // Each line has a time, the slice start twice and its end twice, then fixed fields. Slice 2
    // reads 2000000 96000 96000 120000 120000. Times step by 1000000, so sixteen of them fill the
    // 16000000 in the header.
    for (int i = 0; i < kSlices; ++i) {
        const int start = i * kSliceFrames;
        text += "\r\n" + std::to_string(1000000 * i) + " " + std::to_string(start) + " " + std::to_string(start) + " "
              + std::to_string(start + kSliceFrames / 2) + " " + std::to_string(start + kSliceFrames / 2)
              + " 1000 2 500 0\tbench";
    }
    // The length passed includes the terminating null.
    player->setData(SlicePlayer::kSliceInfo, text.c_str(), int(text.size() + 1));
    rig.processBlock(nullptr, 0, 64);
    // Sends sixteen note-ons, keys 48 to 63. It is called once before the timing and again from
    // inside the timed loop, so the cost of restarting the voices is part of the result.
    auto strike = [&]() {
        for (int i = 0; i < kSlices; ++i) {
            const unsigned char on[3] = {0x90, static_cast<unsigned char>(48 + i), 100};
            player->handleEvent(on, 0, true);
        }
    };
    strike();
    long long frames = 0, sinceStrike = 0;
    for (auto _ : state) {
        rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
        sinceStrike += block;
        // The limit is 24000 frames, the forward half second of a slice. Blocks of 64 reach it
        // exactly after 375; blocks of 512 pass it at 24064, after 47. The excess is dropped by
        // the reset, so strikes fall on block boundaries and the spacing depends slightly on the
        // block size.
        if (sinceStrike >= kSliceFrames / 2) {
            // every voice again before the first ones end
            strike();
            sinceStrike = 0;
        }
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(double(frames) / double(kSliceRate),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SlicePlayerSixteenVoices(benchmark::State& s) { renderSlices(s, int(s.range(0))); }

} // namespace

BENCHMARK(SlicePlayerSixteenVoices)->Arg(64)->Arg(512);
