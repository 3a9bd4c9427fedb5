// The sample reader on samples made here: every layout at its true level,
// the speed from semitones and rates, the loop and the end of a one-shot.
#include "engine/content/SynthSamples.h"
#include "engine/instruments/SampleReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using Nox::T8::Sample;
using Nox::T8::SampleReader;

TEST(SampleReader, ReadsEveryLayoutAtItsTrueLevel)
{
    // The same ramp in each layout: at unit speed output i is frame i.
    std::vector<float> ramp;
    for (int i = 0; i < 64; ++i)
        ramp.push_back(-0.75f + 1.5f * float(i) / 63.0f);
    for (int format : {16, 24, 32}) {
        SCOPED_TRACE(format);
        auto sample = synth::makeSample(ramp, 1, 48000.0f, format);
        SampleReader reader;
        ASSERT_TRUE(reader.start(sample.get(), 0.0f, 1.0f / 48000.0f));
        const float tolerance = format == 16 ? 1.0f / 32768.0f : 1e-6f;
        float l = 0.0f, r = 0.0f;
        // (the last frame is only ever reached, never played, at unit speed)
        for (int i = 0; i < 63; ++i) {
            reader.read(l, r);
            EXPECT_NEAR(l, ramp[size_t(i)], tolerance) << i;
            EXPECT_EQ(l, r);
        }
    }
}

TEST(SampleReader, RefusesWhatItCannotDecode)
{
    auto sample = synth::makeSample({0.5f, 0.5f}, 1, 48000.0f, 16);
    sample->format = 8;
    SampleReader reader;
    EXPECT_FALSE(reader.start(sample.get(), 0.0f, 1.0f / 48000.0f));
    EXPECT_TRUE(reader.ended());
    EXPECT_FALSE(reader.start(nullptr, 0.0f, 1.0f / 48000.0f));
}

TEST(SampleReader, StereoKeepsItsSidesAndMonoFeedsBoth)
{
    auto stereo = synth::makeSample({0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f}, 2, 48000.0f, 32);
    SampleReader reader;
    ASSERT_TRUE(reader.start(stereo.get(), 0.0f, 1.0f / 48000.0f));
    float l = 0.0f, r = 0.0f;
    reader.read(l, r);
    reader.read(l, r);
    EXPECT_FLOAT_EQ(l, 0.25f);
    EXPECT_FLOAT_EQ(r, -0.5f);
}

TEST(SampleReader, SpeedFollowsSemitonesAndBothRates)
{
    auto sample = synth::makeSample(std::vector<float>(100, 0.1f), 1, 44100.0f, 16);
    SampleReader reader;
    struct Case { float semitones; float outputRate; float speed; };
    for (const Case& c : {Case{0.0f, 44100.0f, 1.0f}, Case{12.0f, 44100.0f, 2.0f}, Case{-12.0f, 44100.0f, 0.5f},
                          Case{0.0f, 48000.0f, 44100.0f / 48000.0f}, Case{12.0f, 22050.0f, 4.0f}}) {
        ASSERT_TRUE(reader.start(sample.get(), c.semitones, 1.0f / c.outputRate));
        EXPECT_NEAR(reader.speed, c.speed, c.speed * 1e-5f) << c.semitones << " " << c.outputRate;
    }
}

TEST(SampleReader, LoopRepeatsExactlyItsLastFramesAndAOneShotFallsSilent)
{
    std::vector<float> v;
    for (int i = 0; i < 10; ++i)
        v.push_back(0.05f * float(i + 1));
    auto looping = synth::makeSample(v, 1, 48000.0f, 32);
    looping->loopEnd = 10;
    looping->loopLength = 4;
    SampleReader reader;
    ASSERT_TRUE(reader.start(looping.get(), 0.0f, 1.0f / 48000.0f));
    std::vector<float> out;
    for (int i = 0; i < 31; ++i) {
        float l = 0.0f, r = 0.0f;
        reader.read(l, r);
        out.push_back(l);
    }
    // At unit speed output i is frame i: frames 0..9, then 6..9 again and again.
    for (int i = 0; i < 31; ++i) {
        const int frame = i < 10 ? i : 6 + (i - 10) % 4;
        EXPECT_FLOAT_EQ(out[size_t(i)], v[size_t(frame)]) << i;
    }

    auto oneShot = synth::makeSample(v, 1, 48000.0f, 32);
    ASSERT_TRUE(reader.start(oneShot.get(), 0.0f, 1.0f / 48000.0f));
    float l = 1.0f, r = 1.0f;
    for (int i = 0; i < 10; ++i)
        reader.read(l, r);
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(l, 0.0f);
    reader.read(l, r);
    EXPECT_EQ(l, 0.0f);
}
