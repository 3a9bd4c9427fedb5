/*
 * Checks how an effect base derives its timing values from a stream description, and how a delay
 * buffer reuses its memory. A stream arrives through the constructor or prepare(), which must zero
 * the counter even when the rate is unusable and the earlier timing values stay. The buffer goes
 * through one chain of allocate() calls, so later expectations depend on what earlier calls left
 * behind.
 */
#include "engine/core/Effect.h"

#include <gtest/gtest.h>

#include <limits>

using Nox::T8::T8Effect;

namespace {

vxStreamInfo* makeStream(vxStreamInfo& info, float rate, int maxBlock)
{
    info.setSampleRate(&rate);
    info.setMaxBlockSize(&maxBlock);
    return &info;
}

class CountingEffect : public T8Effect
{
public:
    using T8Effect::T8Effect;
    // Raises the inherited counter so that a zero read after prepare() proves a reset.
    void count() { ++counter; }
};

TEST(Effect, RateFormsFollowTheStream)
{
    struct Case
    {
        float rate;
        int maxBlock;
        float inverseRate;
        float controlStep;
        int fifth;
    };
    // The control step is 32 / rate unless maxBlock such steps would exceed 1; then it is 1 /
    // maxBlock. 32 / 48000 x 512 is 0.34 and stays, 32 / 44100 x 4096 is 2.97 and becomes 1 /
    // 4096.
    const Case cases[] = {
        {48000.0f, 512, 1.0f / 48000.0f, 1.0f / 1500.0f, 9600},
        {44100.0f, 4096, 1.0f / 44100.0f, 1.0f / 4096.0f, 8820}, // 32 / rate * 4096 > 1
        {44100.0f, 1378, 1.0f / 44100.0f, 32.0f / 44100.0f, 8820}, // just below 1
        {96000.0f, 0, 1.0f / 96000.0f, 32.0f / 96000.0f, 19200},
        {22050.0f, 8192, 1.0f / 22050.0f, 1.0f / 8192.0f, 4410},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.rate << " Hz, blocks of " << tc.maxBlock);
        vxStreamInfo info;
        CountingEffect fx(nullptr, makeStream(info, tc.rate, tc.maxBlock));
        EXPECT_EQ(fx.getRate(), tc.rate);
        EXPECT_FLOAT_EQ(fx.getInverseRate(), tc.inverseRate);
        EXPECT_FLOAT_EQ(fx.getControlStep(), tc.controlStep);
        EXPECT_EQ(fx.getFifthOfSecond(), tc.fifth);
        EXPECT_EQ(fx.getStreamInfo(), &info);
    }
}

TEST(Effect, WithoutAUsableRateTheFormsStay)
{
    vxStreamInfo info;
    CountingEffect fresh(nullptr, nullptr);
    EXPECT_EQ(fresh.getRate(), 44100.0f);
    EXPECT_FLOAT_EQ(fresh.getControlStep(), 32.0f / 44100.0f);
    EXPECT_EQ(fresh.getFifthOfSecond(), 8820);

    CountingEffect fx(nullptr, makeStream(info, 48000.0f, 512));
    // 3e38 is finite, but a fifth of it is far beyond the int range, so a finiteness test alone
    // would not reject it.
    const float bad[] = {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 3e38f};
    for (float rate : bad) {
        SCOPED_TRACE(rate);
        fx.count();
        vxStreamInfo other;
        EXPECT_TRUE(fx.prepare(makeStream(other, rate, 512)));
        EXPECT_EQ(fx.getCounter(), 0);
        EXPECT_EQ(fx.getRate(), 48000.0f);
        EXPECT_FLOAT_EQ(fx.getControlStep(), 1.0f / 1500.0f);
        EXPECT_EQ(fx.getFifthOfSecond(), 9600);
    }
    fx.count();
    EXPECT_TRUE(fx.prepare(nullptr));
    EXPECT_EQ(fx.getCounter(), 0);
    EXPECT_EQ(fx.getRate(), 48000.0f);
}

TEST(DelayBuffer, AllocateSizesAndAlwaysClears)
{
    DelayBuffer d;
    d.allocate(100, 4);
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.size(), 104);
    for (int i = 0; i < d.size(); ++i)
        d.data[size_t(i)] = 1.0f;
    d.writePosition = 50;

    // Compared again after later calls to show that equal totals, 100 + 4 and 102 + 2, keep the
    // same block.
    const float* before = d.data.get();
    d.allocate(100, 4); // same size: same memory, cleared, rewound
    EXPECT_EQ(d.data.get(), before);
    EXPECT_EQ(d.writePosition, 0);
    for (int i = 0; i < d.size(); ++i)
        ASSERT_EQ(d.data[size_t(i)], 0.0f);

    d.allocate(102, 2); // same total, other split: the new split counts
    EXPECT_EQ(d.length, 102);
    EXPECT_EQ(d.guard, 2);

    // The marker tells keeping from clearing: allocate(0, 0) must rewind the write position yet
    // leave contents and size alone.
    d.data[0] = 2.0f;
    d.writePosition = 7;
    d.allocate(0, 0); // keeps the memory and what it holds
    EXPECT_EQ(d.data.get(), before);
    EXPECT_EQ(d.data[0], 2.0f);
    EXPECT_EQ(d.writePosition, 0);
    EXPECT_EQ(d.size(), 104);

    d.allocate(300, 3);
    EXPECT_EQ(d.size(), 303);
    for (int i = 0; i < d.size(); ++i)
        ASSERT_EQ(d.data[size_t(i)], 0.0f);

    d.allocate(-50, 10); // negative lengths count as 0
    EXPECT_EQ(d.length, 0);
    EXPECT_EQ(d.guard, 10);
    EXPECT_EQ(d.size(), 10);
}

} // namespace
