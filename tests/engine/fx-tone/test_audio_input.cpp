// "AudioInput" in a patch of an engine instance, fed a host input through
// the instance's stream manager as a host path feeds it: the channel map for
// every host channel count, the signal added to the chain's, the level ramp,
// the flags and the meter with its notice.
#include "ToneEffectRig.h"

#include "engine/core/Observer.h"
#include "engine/core/Part.h"
#include "engine/core/StreamManager.h"
#include "engine/fx-tone/AudioInput.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace Nox::T8;
using fxtone::Audio;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr unsigned kUnrendered = kProcessNoInput | 2u | kProcessNoOutput;

// The module in its patch, with host input channels of its own.
struct InputRig
{
    explicit InputRig(int hostChannels = 9) : rig("AudioInput", kRate, kBlock), host(size_t(hostChannels))
    {
        for (int c = 0; c < 2; ++c)
            outputs[c].assign(kBlock, 0.0f);
    }

    vxDSP* module() { return rig.module(); }

    // One block: the host input of `count` channels (from `at` of each of
    // the host's channels) as the block's context, the chain's buffers and
    // flags as given; answers the flags the module left.
    unsigned block(Audio& chain, int at, int frames, unsigned flags, int count)
    {
        float* in[9];
        for (size_t c = 0; c < host.size(); ++c)
            in[c] = host[c].empty() ? nullptr : host[c].data() + at;
        float* out[2] = {outputs[0].data(), outputs[1].data()};
        rig.instance()->streamManager()->beginBlock(in, out, frames, 0, count);
        float* buffers[fxtone::kChannels];
        for (int c = 0; c < fxtone::kChannels; ++c)
            buffers[c] = chain.channel[c].data() + at;
        module()->process(nullptr, buffers, frames, &flags, 0);
        return flags;
    }

    testsupport::ModuleRig rig;
    std::vector<std::vector<float>> host;
    std::vector<float> outputs[2];
};

std::vector<float> sineOf(int frames, float hz, float level)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / kRate);
    return x;
}

// The DC filter of the module on one channel, from its prepared state.
std::vector<float> dcFiltered(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> out(a.size());
    float state = 1e-8f;
    const float coefficient = 125.0f * (1.0f / kRate);
    for (size_t i = 0; i < a.size(); ++i) {
        const float u = 1.0f * b[i] + a[i] + 1e-8f;
        state += (u - state) * coefficient;
        out[i] = u - state;
    }
    return out;
}

double rmsOf(const std::vector<float>& x, int from)
{
    return fxtone::rms(x, from, int(x.size()));
}

// Host channel c carries a 1 kHz tone of level (c + 1) / 16; each engine
// channel carries the host channel the map gives it, silence for the
// silent entries, and the extent covers all eight channels beyond stereo.
TEST(AudioInput, PutsEveryHostLayoutInEngineOrder)
{
    const int frames = 4 * kBlock;
    const int expected[9][8] = {
        // host channel per engine channel; -1 silent, -2 not processed
        {-2, -2, -2, -2, -2, -2, -2, -2}, {0, -2, -2, -2, -2, -2, -2, -2}, {0, 1, -2, -2, -2, -2, -2, -2},
        {0, 2, -1, -1, 1, -2, -2, -2},    {0, 1, 2, 3, -2, -2, -2, -2},    {0, 2, 3, 4, 1, -2, -2, -2},
        {0, 2, 3, 4, 1, 5, -2, -2},       {0, 4, 5, 6, 2, -1, 1, 3},       {0, 4, 5, 6, 2, 7, 1, 3},
    };
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(std::to_string(n) + " host channels");
        InputRig r;
        for (int c = 0; c < 9; ++c)
            r.host[size_t(c)] = sineOf(frames, 1000.0f, float(c + 1) / 16.0f);
        const float stale = 3.0f;
        Audio chain(frames, stale);
        unsigned flags = 0;
        for (int at = 0; at < frames; at += kBlock)
            flags = r.block(chain, at, kBlock, kUnrendered, n);
        const int channels = AudioInput::engineChannels(n);
        if (channels == 0) {
            EXPECT_EQ(flags, kUnrendered) << "nothing processed";
            EXPECT_EQ(chain.channel[0], std::vector<float>(size_t(frames), stale));
            continue;
        }
        EXPECT_EQ(flags & (2u | kProcessNoOutput), 0u);
        EXPECT_EQ(processChannelCount(flags), channels > 2 ? 8 : 2);
        for (int e = 0; e < 8; ++e) {
            const int source = n <= 8 ? expected[n][e] : -2;
            const std::vector<float>& out = chain.channel[e];
            if (source >= 0) {
                EXPECT_NEAR(rmsOf(out, kBlock), (source + 1) / 16.0 / std::sqrt(2.0), 1e-3) << "engine channel " << e;
            } else if (source == -1 || e < std::max(channels, processChannelCount(flags))) {
                EXPECT_LT(rmsOf(out, 0), 1e-6) << "engine channel " << e << " is silent";
            } else {
                EXPECT_EQ(out[0], stale) << "engine channel " << e << " is left alone";
            }
        }
    }
}

// At the default level a stereo host input is added to the chain's signal
// unchanged apart from the DC filter, which works on the chain's own signal
// too: a constant on the chain falls away within a tenth of a second.
TEST(AudioInput, AddsStereoInputToTheChainThroughTheDcFilter)
{
    const int frames = 16 * kBlock;
    InputRig r;
    Audio chain = fxtone::noise(frames, 3);
    Audio host = fxtone::noise(frames, 4);
    for (int c = 0; c < 2; ++c)
        r.host[size_t(c)] = host.channel[c];
    const Audio before = chain;
    for (int at = 0; at < frames; at += kBlock)
        EXPECT_EQ(r.block(chain, at, kBlock, 2u, 2) & (2u | kProcessNoOutput), 0u);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> want = dcFiltered(before.channel[c], host.channel[c]);
        for (int i = 0; i < frames; ++i)
            ASSERT_FLOAT_EQ(chain.channel[c][size_t(i)], want[size_t(i)]) << "channel " << c << " at " << i;
    }

    InputRig quiet;
    quiet.host[0] = quiet.host[1] = std::vector<float>(size_t(frames), 0.0f);
    Audio offset(frames, 0.25f);
    for (int at = 0; at < frames; at += kBlock)
        quiet.block(offset, at, kBlock, 2u, 2);
    EXPECT_NEAR(offset.channel[0][0], 0.25f, 1e-3f);
    EXPECT_LT(std::fabs(offset.channel[0][size_t(kRate / 10)]), 1e-4f);
    EXPECT_LT(std::fabs(offset.channel[1][size_t(frames - 1)]), 2e-5f); // the float state's floor
}

// A level change ramps by the control step: over the first block after it
// the gain falls by 1/1500 of the distance per sample at 48 kHz, and it
// keeps falling block by block.
TEST(AudioInput, LevelRampsByTheControlStep)
{
    InputRig r;
    const int frames = 40 * kBlock;
    // Nyquist, which the DC filter passes whole.
    std::vector<float> alternating(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        alternating[size_t(i)] = i % 2 ? -0.5f : 0.5f;
    r.host[0] = r.host[1] = alternating;
    Audio chain(frames);
    r.block(chain, 0, kBlock, kUnrendered, 2);
    r.module()->setParameter(AudioInput::kLevel, 0.0f);
    r.block(chain, kBlock, kBlock, kUnrendered, 2);
    for (int i = 0; i < kBlock; i += 37) {
        const float gain = 1.0f - float(i + 1) / 1500.0f;
        EXPECT_NEAR(std::fabs(chain.channel[0][size_t(kBlock + i)]), 0.5f * gain, 2e-3f) << i;
    }
    float previous = 1.0f;
    for (int at = 2 * kBlock; at < frames; at += kBlock) {
        r.block(chain, at, kBlock, kUnrendered, 2);
        const float level = std::fabs(chain.channel[1][size_t(at + kBlock - 1)]);
        EXPECT_LE(level, previous + 1e-6f) << at;
        previous = level;
    }
    EXPECT_LT(previous, 0.01f);
}

// What the flags say after a block, and what the buffers hold.
TEST(AudioInput, FlagsFollowTheHostAndTheChain)
{
    struct Case
    {
        const char* name;
        int hostChannels;
        float hostLevel;
        unsigned given;
        unsigned expected;
        bool untouched; // the buffers as they came
    };
    const unsigned eight = kProcessChannelMask;
    const Case cases[] = {
        {"silent host over a silent chain", 2, 0.0f, kUnrendered, kUnrendered, true},
        {"silent host, flags without the silent-output bit", 2, 0.0f, kProcessNoInput | kProcessNoOutput,
         kProcessNoInput | kProcessNoOutput, true},
        {"host below the threshold", 6, 5e-7f, kUnrendered, kUnrendered, true},
        {"stereo host over a silent chain", 2, 0.5f, kUnrendered, kProcessNoInput, false},
        {"stereo host over the chain", 2, 0.5f, 2u, 0u, false},
        {"silent host over the chain", 2, 0.0f, 2u, 0u, false},
        {"three channels over the chain", 3, 0.5f, 2u, eight, false},
        {"quiet surround over the chain keeps its extent", 6, 5e-7f, 2u, 0u, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        InputRig r;
        for (int c = 0; c < tc.hostChannels; ++c)
            r.host[size_t(c)] = sineOf(kBlock, 1000.0f, tc.hostLevel);
        const float stale = tc.given & kProcessNoInput ? 7.0f : 0.125f;
        Audio chain(kBlock, stale);
        const unsigned flags = r.block(chain, 0, kBlock, tc.given, tc.hostChannels);
        EXPECT_EQ(flags, tc.expected);
        if (tc.untouched) {
            for (int c = 0; c < fxtone::kChannels; ++c)
                EXPECT_EQ(chain.channel[c], std::vector<float>(size_t(kBlock), stale)) << "channel " << c;
            continue;
        }
        for (int c = 0; c < processChannelCount(flags); ++c)
            for (float v : chain.channel[c])
                ASSERT_LT(std::fabs(v), 1.0f) << "channel " << c << " holds no stale value";
    }
}

class Notices : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float, const void*, int) override { seen.push_back({kind, id}); }
    std::vector<std::pair<int, int>> seen;
};

// The meter reads min(1, 0.15 ln(peak + 1e-8) + 1) of the block's peak;
// a read marks it read, and a second read without a new block gives the
// same value. Its notice goes out from idle, never from process.
TEST(AudioInput, MeterReadsThePeakOnceAndNotifiesFromIdle)
{
    InputRig r;
    Notices notices;
    r.module()->getOrCreateObserverChain()->addObserver(&notices);
    struct Case
    {
        float peak;
        float level; // the parameter
        float reading;
    };
    const Case cases[] = {
        {1.0f, 0.5f, 1.0f},
        {std::pow(10.0f, -58.0f / 20.0f), 0.5f, 0.0f},
        {0.25f, 0.5f, 0.15f * std::log(0.25f) + 1.0f},
        {0.5f, 1.0f, 1.0f},                               // twice full scale, held at 1
        {0.5f, std::sqrt(0.125f), 0.15f * std::log(0.25f) + 1.0f}, // a gain of 0.5
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.peak);
        r.module()->setParameter(AudioInput::kLevel, tc.level);
        r.rig.prepareModule(); // the gain at once
        std::vector<float> impulse(kBlock, 0.0f);
        impulse[100] = tc.peak;
        r.host[0] = r.host[1] = impulse;
        Audio chain(kBlock);
        notices.seen.clear();
        r.block(chain, 0, kBlock, kUnrendered, 2);
        EXPECT_TRUE(notices.seen.empty()) << "no notice from process";
        r.module()->idle();
        EXPECT_EQ(notices.seen, (std::vector<std::pair<int, int>>{{5, AudioInput::kDataMeter}}));
        for (int read = 0; read < 2; ++read) {
            int length = 0;
            const auto* value = static_cast<const float*>(r.module()->getData(AudioInput::kDataMeter, &length));
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(length, 4);
            EXPECT_NEAR(*value, tc.reading, 2e-3f) << "read " << read;
        }
    }
    int length = 7;
    EXPECT_EQ(r.module()->getData(3, &length), nullptr);
    EXPECT_EQ(length, 0);
    r.module()->getObserverChain()->removeObserver(&notices);
}

// An editor reads the meter on its own thread while blocks are processed:
// every reading is one the formula gives (ThreadSanitizer, make test
// SANITIZE=thread, finds no race).
TEST(AudioInput, MeterIsReadFromAnotherThreadWhileBlocksRun)
{
    InputRig r;
    const int frames = 64 * kBlock;
    r.host[0] = r.host[1] = sineOf(frames, 440.0f, 0.5f);
    std::atomic<bool> running{true};
    float lowest = 1.0f, highest = -10.0f;
    std::thread editor([&] {
        while (running.load()) {
            int length = 0;
            const float v = *static_cast<const float*>(r.module()->getData(AudioInput::kDataMeter, &length));
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    });
    Audio chain(frames);
    for (int at = 0; at < frames; at += kBlock)
        r.block(chain, at, kBlock, kUnrendered, 2);
    running = false;
    editor.join();
    EXPECT_GE(lowest, AudioInput::meterOf(0.0f));
    EXPECT_LE(highest, AudioInput::meterOf(0.5f) + 1e-6f);
}

} // namespace

namespace {

// "AudioInput" and an effect after it in a patch, fed host noise that stops
// in the middle of a block: the DC filter's decay is heard out however the
// host cuts its blocks, so the render is the same at any block length.
class InputThenEffect : public ::testing::TestWithParam<const char*>
{
};

std::vector<float> renderInputThen(const char* effect, float rate, const std::vector<float>& host, int block)
{
    testsupport::ModuleRig input("AudioInput", rate, 4096);
    fxtone::ToneRig after(effect, rate, 4096);
    const int frames = int(host.size());
    std::vector<float> outputs[2] = {std::vector<float>(4096), std::vector<float>(4096)};
    Audio chain(frames);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        const float* in[2] = {host.data() + at, host.data() + at};
        float* out[2] = {outputs[0].data(), outputs[1].data()};
        input.instance()->streamManager()->beginBlock(in, out, n, 0, 2);
        float* buffers[fxtone::kChannels];
        for (int c = 0; c < fxtone::kChannels; ++c)
            buffers[c] = chain.channel[c].data() + at;
        unsigned flags = kUnrendered;
        input.module()->process(nullptr, buffers, n, &flags, 0);
        after.module->process(nullptr, buffers, n, &flags, 0);
    }
    return chain.channel[0];
}

TEST_P(InputThenEffect, RendersTheSameAtAnyBlockLength)
{
    for (float rate : {16000.0f, 48000.0f}) {
        const int frames = int(rate) / 2;
        const int stop = frames * 3 / 10 + 33;
        std::vector<float> host = fxtone::noise(frames, 5).channel[0];
        for (int i = 0; i < frames; ++i)
            host[size_t(i)] = i < stop ? 2.0f * host[size_t(i)] : 0.0f;
        const std::vector<float> whole = renderInputThen(GetParam(), rate, host, 4096);
        for (int block : {1, 64}) {
            const std::vector<float> cut = renderInputThen(GetParam(), rate, host, block);
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR(cut[size_t(i)], whole[size_t(i)], 1e-6f)
                    << rate << " Hz, blocks of " << block << ", frame " << i;
        }
    }
}

// A drive raises what is left of the decay when the part stops.
INSTANTIATE_TEST_SUITE_P(Effects, InputThenEffect,
                         ::testing::Values("ThreeBandEQ", "StereoWidth", "Decimator", "Distortion", "Maximizer"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
