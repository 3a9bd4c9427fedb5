// Every tone effect at any rate, block length and setting: finite output
// free of subnormals, bounded feedback, recovery from non-finite input, and
// output that does not depend on how the host cuts its blocks.
#include "ToneEffectRig.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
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

const float kRates[] = {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};

// Parameter changes over the defaults.
struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
};

// Settings that once ran away at low rates or from the first sample.
std::vector<Setting> knownSettings(const std::string& type)
{
    if (type == "Distortion")
        return {{"High Cut 0.93", {{5, 0.93f}}}};
    if (type == "Gate")
        return {{"key filter in, Lowpass 0.94", {{6, 0.94f}, {7, 0.5f}}}};
    if (type == "FuzzWah")
        return {{"Fuzz on, Tone 1", {{2, 1.0f}, {5, 1.0f}}}};
    if (type == "TubeDrive")
        return {{"Saturation 0", {{2, 0.0f}}}, {"Saturation 0.08", {{2, 0.08f}}}, {"Saturation 0.16", {{2, 0.16f}}}};
    if (type == "Transient")
        return {{"Limit off, Sustain 1, SlowEnv 0", {{4, 0.0f}, {2, 1.0f}, {6, 0.0f}}}};
    if (type == "AmpSimulator")
        return {{"Drive 0, Top Boost 1, Feedback 1", {{0, 0.0f}, {2, 1.0f}, {4, 1.0f}}}};
    return {};
}

// The defaults, each parameter at 0 and at 1, and random settings.
std::vector<Setting> settingsOf(const std::string& type, int count, unsigned seed)
{
    std::vector<Setting> settings = knownSettings(type);
    settings.push_back({"defaults", {}});
    for (int p = 0; p < count; ++p)
        for (float v : {0.0f, 1.0f})
            settings.push_back({"parameter " + std::to_string(p) + " at " + std::to_string(int(v)), {{p, v}}});
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int r = 0; r < 8; ++r) {
        Setting s{"random " + std::to_string(r), {}};
        for (int p = 0; p < count; ++p)
            s.values.push_back({p, value(random)});
        settings.push_back(s);
    }
    return settings;
}

struct Reading
{
    float peak = 0.0f;
    bool finite = true;
    bool subnormal = false;

    void take(const Audio& a)
    {
        for (const auto& c : a.channel)
            for (float v : c) {
                finite = finite && std::isfinite(v);
                subnormal = subnormal || std::fpclassify(v) == FP_SUBNORMAL;
                peak = std::max(peak, std::fabs(v));
            }
    }
};

// Full-scale noise, then a tenth of a second of silence marked as such:
// finite output without subnormals, and no gain or feedback running away
// (the bound lies far above the most any setting boosts).
TEST_P(EveryType, FiniteAtAnyRateAndSetting)
{
    constexpr float kBound = 1000.0f; // +60 dBFS
    for (float rate : kRates) {
        const int count = ToneRig(GetParam(), rate).module->getParameterCount(true);
        for (const Setting& setting : settingsOf(GetParam(), count, unsigned(rate))) {
            ToneRig rig(GetParam(), rate);
            for (auto [index, value] : setting.values)
                rig.set(index, value);
            rig.prepare(rate, 4096);
            Audio loud = fxtone::noise(int(rate * 0.05f) + 17, 5);
            for (auto& c : loud.channel)
                for (float& v : c)
                    v *= 2.0f;
            Audio quiet(int(rate * 0.1f));
            for (int at = 0; at < loud.frames(); at += 4096)
                rig.loud(loud, at, std::min(4096, loud.frames() - at));
            for (int at = 0; at < quiet.frames(); at += 4096)
                rig.silent(quiet, at, std::min(4096, quiet.frames() - at));
            Reading reading;
            reading.take(loud);
            reading.take(quiet);
            EXPECT_TRUE(reading.finite && !reading.subnormal && reading.peak < kBound)
                << rate << " Hz, " << setting.name << ": finite " << reading.finite << ", subnormal "
                << reading.subnormal << ", peak " << reading.peak;
        }
    }
}

// One NaN or infinity on each input channel: the block that holds it may
// go bad, every block after it is finite, with input and in the tail, and
// clearing the states allocates nothing.
TEST_P(EveryType, IsFiniteAgainAfterABlockOfNonFiniteInput)
{
    constexpr int kBlock = 512;
    for (float rate : {16000.0f, 48000.0f, 192000.0f})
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

// Input that falls silent, marked as such or not: the decays that follow
// (filters ringing down, a centre channel at level 0) come out flushed, never
// as subnormal samples.
TEST(ToneEffects, DecaysAfterTheInputStopsHoldNoSubnormals)
{
    struct Case
    {
        const char* type;
        std::vector<std::pair<int, float>> values;
    };
    const Case cases[] = {
        {"DiodeClip", {}},
        {"ParametricEQ", {}},
        {"ParametricEQ", {{13, 1.0f}, {17, 1.0f}, {23, 1.0f}}},
        {"SurroundParametricEQ", {{13, 1.0f}, {17, 1.0f}}},
        {"StereoSurroundPan", {{3, 0.0f}}}, // Center 0
        {"ThreeBandEQ", {{0, 0.0f}, {5, 0.0f}}},
    };
    for (const Case& c : cases)
        for (float rate : {16000.0f, 22050.0f, 48000.0f})
            for (bool marked : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.type << " at " << rate << (marked ? ", marked" : ", unmarked"));
                ToneRig rig(c.type, rate, 512);
                for (auto [index, value] : c.values)
                    rig.set(index, value);
                rig.prepare(rate, 512);
                const int loud = 4096, frames = loud + int(rate);
                Audio audio = fxtone::noise(frames, 7);
                for (auto& channel : audio.channel)
                    std::fill(channel.begin() + loud, channel.end(), 0.0f);
                for (int at = 0; at < frames; at += 512) {
                    const int n = std::min(512, frames - at);
                    if (at < loud || !marked)
                        rig.loud(audio, at, n);
                    else
                        rig.silent(audio, at, n);
                }
                Reading reading;
                reading.take(audio);
                EXPECT_FALSE(reading.subnormal);
            }
}

// Noise that stops in the middle of a block, then marked silence, at 48 kHz
// under the defaults.
Audio renderInBlocksOf(const char* type, int block, int loud, int frames)
{
    ToneRig rig(type, 48000.0f, 4096);
    Audio audio = fxtone::noise(frames, 5);
    for (auto& c : audio.channel)
        std::fill(c.begin() + loud, c.end(), 0.0f);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        if (at < loud)
            rig.loud(audio, at, n);
        else
            rig.silent(audio, at, n);
    }
    return audio;
}

class BlockLength : public ::testing::TestWithParam<const char*>
{
};

// Up to where the tail may end, the output is the same whole, in blocks of
// one frame and in blocks of 7 and 64.
TEST_P(BlockLength, DoesNotChangeTheOutput)
{
    const int loud = 20000;
    const int compared = loud + 9600; // the 0.2 s tail runs at least this far
    const Audio whole = renderInBlocksOf(GetParam(), 4096, loud, loud + 12000);
    for (int block : {1, 7, 64}) {
        const Audio cut = renderInBlocksOf(GetParam(), block, loud, loud + 12000);
        for (int c = 0; c < fxtone::kChannels; ++c)
            for (int i = 0; i < compared; ++i)
                ASSERT_NEAR(cut.channel[c][size_t(i)], whole.channel[c][size_t(i)], 1e-6f)
                    << "blocks of " << block << ", channel " << c << " at " << i;
    }
}

// The maximizer's LF-mono filter lets go of the lows of the side signal over
// seconds: that decay is heard out, so where it stops no longer moves with
// the block length (it was cut at the 0.2 s tail, some 50 dB down).
TEST(ToneEffects, MaximizerHearsOutItsLowMonoDecay)
{
    const int loud = 20000, frames = loud + 3 * 48000;
    const Audio whole = renderInBlocksOf("Maximizer", 4096, loud, frames);
    for (int block : {1, 64}) {
        const Audio cut = renderInBlocksOf("Maximizer", block, loud, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR(cut.channel[c][size_t(i)], whole.channel[c][size_t(i)], 1e-6f)
                    << "blocks of " << block << ", channel " << c << " at " << i;
    }
}

// The types whose rules never look at the block length (the graphic
// equaliser's weight glide restarts with every block and the vinyl limits
// its rumble once a block; the diode clipper's tail at blocks of one frame
// differs and is not listed yet).
INSTANTIATE_TEST_SUITE_P(ToneEffects, BlockLength,
                         ::testing::Values("Distortion", "TubeDrive", "Transient", "Gate", "FuzzWah", "AmpSimulator",
                                           "ThreeBandEQ", "KillEQ", "Enhancer", "VintageFilter", "DeEsser",
                                           "Maximizer", "ParametricEQ", "SurroundParametricEQ", "StereoSurroundPan",
                                           "SurroundTester", "Compressor", "Dyn3Compressor", "SafetyLimiter",
                                           "Pumper", "SaturationFilter", "Decimator", "StereoWidth", "SurroundPan", "SurroundDownmix",
                                           "ChannelRouter", "StereoPanTrim"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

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
