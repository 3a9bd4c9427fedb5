// The scope: the audio passes untouched, and a request draws the 20 ms
// before the latest upward zero crossing, scaled; bad requests are refused
// without a write.
#include "ToneEffectRig.h"

#include "engine/fx-tone/Oscilloscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using Request = Oscilloscope::Request;

// A picture of `count` points: minimum, maximum.
struct Picture
{
    std::vector<std::int16_t> values;
    bool answered = false;
    std::int16_t low(int p) const { return values[size_t(2 * p)]; }
    std::int16_t high(int p) const { return values[size_t(2 * p + 1)]; }
};

Picture ask(ToneRig& rig, int count, int id = Oscilloscope::kDataPicture, int length = int(sizeof(Request)))
{
    Picture picture;
    picture.values.assign(size_t(2 * std::max(count, 1)), 12345);
    const Request request{count, 0, picture.values.data()};
    picture.answered = rig.module->setData(id, &request, length);
    return picture;
}

TEST(Oscilloscope, PassesTheAudioUntouchedAndHasNoParameters)
{
    ToneRig rig("Oscilloscope", 44100.0f);
    EXPECT_EQ(rig.module->getParameterCount(true), 0);
    EXPECT_EQ(rig.module->getParameterInfo(0), nullptr);
    Audio audio = noise(4096);
    const Audio input = audio;
    rig.run(audio, {512});
    for (int c = 0; c < kChannels; ++c)
        EXPECT_EQ(audio.channel[c], input.channel[c]) << "channel " << c;
}

// 1 kHz at 44.1 kHz asked for 200 points: 882 samples, 20 cycles, ending at
// an upward crossing; the sum of both sides peaks above 1, so the picture
// peaks at 32760.
TEST(Oscilloscope, ATonePictureSpansTwentyMillisecondsBeforeAnUpwardCrossing)
{
    ToneRig rig("Oscilloscope", 44100.0f);
    Audio audio = sine(44100 / 10 + 17, 1000.0f, 44100.0f, 0.5f);
    rig.run(audio, {256});
    const Picture picture = ask(rig, 200);
    ASSERT_TRUE(picture.answered);
    int top = 0;
    int upward = 0;
    for (int p = 0; p < 200; ++p) {
        top = std::max({top, int(picture.high(p)), -int(picture.low(p))});
        EXPECT_LE(picture.low(p), picture.high(p)) << p;
        const int mid = picture.low(p) + picture.high(p);
        if (p > 0 && picture.low(p - 1) + picture.high(p - 1) < 0 && mid >= 0)
            ++upward;
    }
    EXPECT_GE(top, 32759);
    EXPECT_LE(top, 32760);
    EXPECT_GE(upward, 19) << "20 cycles";
    EXPECT_LE(upward, 20) << "20 cycles";
    // The last point lies just before the crossing: rising to zero.
    EXPECT_LT(picture.low(199), 0);
    EXPECT_LT(std::abs(picture.high(199)), 32760 / 4);

    // The crossing remembered lies on the rising edge of the ring's sum.
    auto* scope = dynamic_cast<Oscilloscope*>(rig.module);
    ASSERT_NE(scope, nullptr);
    EXPECT_GE(scope->triggerPosition(), 0.0f);
    EXPECT_LT(scope->triggerPosition(), float(scope->ringLength()));
}

// Silence draws nothing, from the start and a quarter second after a tone;
// then the module leaves its buffers.
TEST(Oscilloscope, SilenceGivesAllZeros)
{
    ToneRig rig("Oscilloscope", 44100.0f);
    Audio quiet(4096);
    rig.run(quiet, {512});
    Picture picture = ask(rig, 200);
    ASSERT_TRUE(picture.answered);
    for (std::int16_t v : picture.values)
        ASSERT_EQ(v, 0);

    Audio tone = sine(4410, 1000.0f, 44100.0f);
    rig.run(tone, {512});
    int blocks = 0;
    for (;; ++blocks) {
        ASSERT_LT(blocks, 100);
        Audio buffers(512, 7.0f);
        if (rig.silent(buffers, 0, 512) & 2u)
            break;
    }
    EXPECT_EQ(blocks, (11025 + 511) / 512) << "the quarter second of the ring";
    picture = ask(rig, 200);
    for (std::int16_t v : picture.values)
        ASSERT_EQ(v, 0);
}

// With as many points as samples each point is one sample.
TEST(Oscilloscope, AThousandPointsAt441kHzTakeOneSampleEach)
{
    ToneRig rig("Oscilloscope", 44100.0f);
    Audio audio = noise(8192, 3);
    rig.run(audio, {512});
    const Picture picture = ask(rig, 1000);
    ASSERT_TRUE(picture.answered);
    int distinct = 0;
    for (int p = 0; p < 1000; ++p) {
        EXPECT_EQ(picture.low(p), picture.high(p)) << p;
        distinct += p > 0 && picture.high(p) != picture.high(p - 1);
    }
    EXPECT_GT(distinct, 900);
}

// Bad requests answer false and write nothing.
TEST(Oscilloscope, RefusesBadRequestsWithoutWriting)
{
    ToneRig rig("Oscilloscope", 44100.0f);
    Audio audio = noise(4096);
    rig.run(audio, {512});
    struct Case
    {
        int id, length, count;
        const char* what;
    };
    for (const Case& c : {Case{1, 16, 200, "id 1"}, Case{0, 8, 200, "length 8"}, Case{0, 17, 200, "length 17"},
                          Case{0, 16, 0, "no points"}, Case{0, 16, -5, "a negative count"},
                          Case{0, 16, 1001, "more points than kept"}}) {
        const Picture picture = ask(rig, c.count, c.id, c.length);
        EXPECT_FALSE(picture.answered) << c.what;
        for (std::int16_t v : picture.values)
            ASSERT_EQ(v, 12345) << c.what;
    }
    const Request nowhere{200, 0, nullptr};
    EXPECT_FALSE(rig.module->setData(0, &nowhere, 16));
    EXPECT_FALSE(rig.module->setData(0, nullptr, 16));
}

// A trigger found at a high rate lies beyond the ring of a lower one.
TEST(Oscilloscope, PrepareAtALowerRateKeepsTheTriggerInTheRing)
{
    ToneRig rig("Oscilloscope", 96000.0f);
    auto* scope = dynamic_cast<Oscilloscope*>(rig.module);
    ASSERT_NE(scope, nullptr);
    Audio audio = sine(23000, 1000.0f, 96000.0f);
    rig.run(audio, {512});
    ASSERT_GT(scope->triggerPosition(), 11025.0f);
    rig.prepare(44100.0f, 512);
    EXPECT_EQ(scope->ringLength(), 11025);
    EXPECT_LT(scope->triggerPosition(), 11025.0f);
    const Picture picture = ask(rig, 1000);
    EXPECT_TRUE(picture.answered);
}

} // namespace
