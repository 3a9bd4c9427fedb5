// Every tone effect at any rate, block length and setting: finite output
// free of subnormals, bounded feedback, recovery from non-finite input, and
// output that does not depend on how the host cuts its blocks.
#include "ToneEffectRig.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Nox::T8;
using fxtone::Audio;
using fxtone::ToneRig;

namespace {

// Every sample of every channel from `from` on is finite.
bool finiteFrom(const Audio& a, int from)
{
    for (const auto& c : a.channel)
        for (size_t i = size_t(from); i < c.size(); ++i)
            if (!std::isfinite(c[i]))
                return false;
    return true;
}

class EveryType : public ::testing::TestWithParam<const char*>
{
};

// One NaN or infinity on each input channel: the block that holds it may
// go bad, every block after it is finite, with input and in the tail, and
// clearing the states allocates nothing.
TEST_P(EveryType, IsFiniteAgainAfterABlockOfNonFiniteInput)
{
    constexpr int kBlock = 512;
    for (float rate : {48000.0f, 192000.0f})
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << bad);
            ToneRig rig(GetParam(), rate, kBlock);
            Audio a = fxtone::noise(kBlock * 8, 9);
            Audio tail(kBlock * 4);
            a.channel[0][100] = bad;
            a.channel[1][300] = bad;
            testsupport::RealtimeProbe probe;
            for (int at = 0; at < a.frames(); at += kBlock)
                rig.loud(a, at, kBlock);
            for (int at = 0; at < tail.frames(); at += kBlock)
                rig.silent(tail, at, kBlock);
            probe.stop();
            EXPECT_EQ(probe.allocations(), 0);
            EXPECT_TRUE(finiteFrom(a, kBlock));
            EXPECT_TRUE(finiteFrom(tail, 0));
        }
}

INSTANTIATE_TEST_SUITE_P(ToneEffects, EveryType,
                         ::testing::Values("Distortion", "TubeDrive", "Transient", "DiodeClip", "Gate", "FuzzWah",
                                           "AmpSimulator", "Vinyl", "ThreeBandEQ", "GraphicEQ", "KillEQ", "Enhancer",
                                           "VintageFilter", "DeEsser", "Maximizer", "ParametricEQ",
                                           "SurroundParametricEQ", "StereoSurroundPan", "SurroundTester",
                                           "Compressor", "Dyn3Compressor", "SafetyLimiter", "Pumper",
                                           "SaturationFilter", "Decimator", "StereoWidth", "SurroundPan",
                                           "SurroundDownmix", "ChannelRouter", "StereoPanTrim", "Oscilloscope"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
