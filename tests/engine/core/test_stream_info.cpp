/*
 * Checks the values a fresh vxStreamInfo reports and how tempo and sample rate drive its position
 * step, in beats per sample, and the inverse, samples per beat. The second test is one sequence on
 * a single object, so its expectations depend on the calls before them.
 */
#include "engine/core/StreamInfo.h"

#include <gtest/gtest.h>

TEST(StreamInfo, FreshObjectAnswersItsDefaults)
{
    vxStreamInfo info;
    EXPECT_EQ(info.getInterfaceId(), 1);
    EXPECT_FLOAT_EQ(info.getSampleRate(), 44100.0f);
    EXPECT_EQ(info.getMaxBlockSize(), 8192);
    EXPECT_EQ(info.getInputChannels(), 2);
    EXPECT_EQ(info.getOutputChannels(), 2);
    EXPECT_DOUBLE_EQ(info.getPosition(), 0.0);
    EXPECT_DOUBLE_EQ(info.getBarLength(), 4.0);
    EXPECT_DOUBLE_EQ(info.getTempo(), 120.0);
    // 120 beats a minute are 2 a second, spread over 44100 samples.
    EXPECT_DOUBLE_EQ(info.getPositionStep(), 2.0 / 44100.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 22050.0);
    EXPECT_FALSE(info.isPlaying());
}

TEST(StreamInfo, TempoAndRateKeepTheStepInLine)
{
    vxStreamInfo info;
    const double same = 120.0;
    info.positionStep = 0.0;
    EXPECT_FALSE(info.setTempo(&same)); // unchanged, still recomputed
    EXPECT_DOUBLE_EQ(info.getPositionStep(), 2.0 / 44100.0);

    const float rate = 48000.0f;
    info.setSampleRate(&rate);
    EXPECT_DOUBLE_EQ(info.getPositionStep(), 1.0 / 24000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 24000.0);

    const double plain = 90.0;
    info.setTempoValue(&plain); // plain store: step unchanged
    EXPECT_DOUBLE_EQ(info.getPositionStep(), 1.0 / 24000.0);

    const double faster = 150.0;
    EXPECT_TRUE(info.setTempo(&faster));
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 48000.0 * 60.0 / 150.0);

    EXPECT_DOUBLE_EQ(info.advance(0), 0.0);
    // At 48000 samples a second and 150 beats a minute, a beat lasts 48000 * 60 / 150 = 19200
    // samples, so this moves exactly one beat.
    EXPECT_DOUBLE_EQ(info.advance(19200), 1.0);

    // A zero rate or tempo keeps the last finite step.
    const float zero = 0.0f;
    info.setSampleRate(&zero);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 48000.0 * 60.0 / 150.0);
}
