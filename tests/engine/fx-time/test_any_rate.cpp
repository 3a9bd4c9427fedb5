// The delays, reverbs and rhythmic effects at every rate, block size and
// setting: finite output, loops that never grow, recovery from a
// non-finite block, no subnormal output, and no echo lost to the silence
// protocol.
#include "support/LooseModule.h"

#include "engine/core/Part.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The surround types use five buses; every type gets six.
constexpr int kBuses = 6;
// Input at or below full scale never comes out above this: a loop may ring,
// not grow.
constexpr float kLoudest = 8.0f;

using Settings = std::vector<std::pair<int, float>>;

struct Outcome
{
    bool finite = true;
    float peak = 0.0f;
    int subnormals = 0;
    std::vector<float> left; // when kept
};

class Rig : public testsupport::LooseModule
{
public:
    Rig(const std::string& type, float rate, int maxBlock = 4096)
        : LooseModule(type.c_str(), rate, maxBlock, true, true, nullptr, &kTempo)
    {
        for (auto& b : buffers)
            b.assign(size_t(maxBlock), 0.0f);
    }

    void apply(const Settings& settings)
    {
        for (auto [index, value] : settings)
            set(index, value);
    }

    // One block of `frames` from `source(frame, channel)`; `flagged` marks
    // the input silent. What the module rendered is added to `o`.
    template <typename Source>
    void block(int frames, bool flagged, const Source& source, int at, Outcome& o, bool keep = false)
    {
        float* pointers[kBuses];
        for (int c = 0; c < kBuses; ++c) {
            for (int i = 0; i < frames; ++i)
                buffers[size_t(c)][size_t(i)] = c < 2 && !flagged ? source(at + i, c) : 0.0f;
            pointers[c] = buffers[size_t(c)].data();
        }
        unsigned flags = flagged ? (Nox::T8::kProcessNoInput | Nox::T8::kProcessNoOutput) : 0u;
        module->process(nullptr, pointers, frames, &flags, 0);
        info.advance(frames);
        const bool silent = (flags & 2u) != 0;
        if (keep)
            for (int i = 0; i < frames; ++i)
                o.left.push_back(silent ? 0.0f : buffers[0][size_t(i)]);
        if (silent)
            return;
        for (int c = 0; c < kBuses; ++c)
            for (int i = 0; i < frames; ++i) {
                const float y = buffers[size_t(c)][size_t(i)];
                if (!std::isfinite(y)) {
                    o.finite = false;
                    continue;
                }
                o.peak = std::max(o.peak, std::fabs(y));
                if (std::fpclassify(y) == FP_SUBNORMAL)
                    ++o.subnormals;
            }
    }

    std::vector<float> buffers[kBuses];
    static constexpr double kTempo = 120.0;
};

const char* const kTypes[] = {
    "Delay",           "DynamicDelay",   "JasperDelay",      "FinalDelay",    "TapeDelay",
    "FilterTapDelay",  "MultiTapDelay",  "MultiTapSurround", "DiffuserDelay", "DiffusorDelayMKII",
    "GrainCloud",      "NonLinearReverb", "EconomyReverb",   "SpringReverb",  "StereoReverb",
    "SurroundReverb",  "HalfTime",       "TranceGate",       "BeatCutter",    "Slicer",
    "Stutter",
};

const std::vector<float> kRates = {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};

// Full-scale white noise, the same sequence for every run.
float noiseAt(int i, int c)
{
    unsigned x = unsigned(i) * 2654435761u + unsigned(c) * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return float(x & 0xffffu) / 32767.5f - 1.0f;
}

float zero(int, int)
{
    return 0.0f;
}

std::string settingsName(const Settings& s)
{
    if (s.empty())
        return "defaults";
    if (s.size() == 1)
        return "parameter " + std::to_string(s[0].first) + " at " + std::to_string(s[0].second);
    std::string text = "random settings";
    for (auto [index, value] : s)
        text += " " + std::to_string(value);
    return text;
}

// Defaults, every parameter at 0, 0.9 and 1 (high cuts near the top reach
// past the Nyquist frequency at low rates), and random settings.
std::vector<Settings> settingRows(const std::string& type)
{
    Rig probe(type, 44100.0f, 64);
    const int count = probe.module->getParameterCount(true);
    std::vector<Settings> rows{{}};
    for (int i = 0; i < count; ++i) {
        rows.push_back({{i, 0.0f}});
        rows.push_back({{i, 0.9f}});
        rows.push_back({{i, 1.0f}});
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int r = 0; r < 4; ++r) {
        Settings s;
        for (int i = 0; i < count; ++i)
            s.push_back({i, u(random)});
        rows.push_back(s);
    }
    return rows;
}

using TypeAndRate = std::tuple<std::string, float>;

class AnyRate : public ::testing::TestWithParam<TypeAndRate>
{
};

// Noise through every setting row, in blocks of 4096, 64 and 1 frames in
// turn: the output stays finite, free of subnormals and below kLoudest.
TEST_P(AnyRate, EverySettingGivesBoundedOutput)
{
    const auto [type, rate] = GetParam();
    const int blockSizes[] = {4096, 64, 1};
    const std::vector<Settings> rows = settingRows(type);
    const int frames = int(0.2f * rate);
    for (size_t r = 0; r < rows.size(); ++r) {
        Rig rig(type, rate);
        ASSERT_NE(rig.module, nullptr);
        rig.apply(rows[r]);
        const int blockFrames = blockSizes[(r + r / 3) % 3];
        Outcome o;
        for (int at = 0; at < frames; at += blockFrames)
            rig.block(std::min(blockFrames, frames - at), false, noiseAt, at, o);
        EXPECT_TRUE(o.finite) << settingsName(rows[r]) << ", blocks of " << blockFrames;
        EXPECT_LT(o.peak, kLoudest) << settingsName(rows[r]) << ", blocks of " << blockFrames;
        EXPECT_EQ(o.subnormals, 0) << settingsName(rows[r]);
    }
}

// A block holding a NaN and an infinity, between blocks of noise: every
// later block is finite, whatever the block size, also once the delays
// read back what that block wrote.
TEST_P(AnyRate, OutputIsFiniteAgainAfterANonFiniteBlock)
{
    const auto [type, rate] = GetParam();
    for (int blockFrames : {1, 4096}) {
        Rig rig(type, rate);
        const int frames = int((blockFrames == 1 ? 0.15f : 2.0f) * rate);
        const int bad = std::max(blockFrames, frames / 3 / blockFrames * blockFrames);
        Outcome before, after;
        for (int at = 0; at < frames; at += blockFrames) {
            const int n = std::min(blockFrames, frames - at);
            if (at == bad) {
                Outcome ignored;
                rig.block(
                    n, false, [bad](int i, int c) { return i == bad ? (c ? INFINITY : NAN) : noiseAt(i, c); }, at,
                    ignored);
            } else {
                rig.block(n, false, noiseAt, at, at < bad ? before : after);
            }
        }
        EXPECT_TRUE(before.finite) << "blocks of " << blockFrames;
        EXPECT_TRUE(after.finite) << "blocks of " << blockFrames;
    }
}

// Noise fading out (never below the normal range), then zeros with the
// input present, then flagged silence: no subnormal comes out of a
// decaying state either way.
class QuietTail : public ::testing::TestWithParam<TypeAndRate>
{
};

TEST_P(QuietTail, HasNoSubnormals)
{
    const auto [type, rate] = GetParam();
    // Random settings, a third of the values at either end.
    std::vector<Settings> rows{{}};
    Rig probe(type, 44100.0f, 64);
    const int count = probe.module->getParameterCount(true);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int r = 0; r < 12; ++r) {
        Settings s;
        for (int i = 0; i < count; ++i)
            s.push_back({i, u(random) < 0.3f ? float(int(u(random) + 0.5f)) : u(random)});
        rows.push_back(s);
    }
    for (const Settings& s : rows) {
        Rig rig(type, rate);
        rig.apply(s);
        Outcome o;
        const int blockFrames = 256;
        const int loud = int(0.2f * rate), fading = int(4.0f * rate), quiet = int(6.0f * rate);
        for (int at = 0; at < loud; at += blockFrames)
            rig.block(blockFrames, false, noiseAt, at, o);
        const float decay = std::exp(-20.0f / rate);
        auto fadingNoise = [decay](int i, int c) {
            const float x = noiseAt(i, c) * std::pow(decay, float(i));
            return std::fabs(x) < 1e-30f ? 0.0f : x;
        };
        for (int at = 0; at < fading; at += blockFrames)
            rig.block(blockFrames, false, fadingNoise, at, o);
        for (int at = 0; at < quiet; at += blockFrames)
            rig.block(blockFrames, at >= quiet / 2, zero, at, o);
        EXPECT_EQ(o.subnormals, 0) << settingsName(s);
    }
}

std::vector<TypeAndRate> typesAndRates(const std::vector<float>& rates)
{
    std::vector<TypeAndRate> all;
    for (const char* type : kTypes)
        for (float rate : rates)
            all.emplace_back(type, rate);
    return all;
}

std::string typeAndRateName(const ::testing::TestParamInfo<TypeAndRate>& info)
{
    return std::get<0>(info.param) + "_" + std::to_string(int(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(TimeEffects, AnyRate, ::testing::ValuesIn(typesAndRates(kRates)),
                         typeAndRateName);
// Two rates are enough for the tails.
INSTANTIATE_TEST_SUITE_P(TimeEffects, QuietTail, ::testing::ValuesIn(typesAndRates({16000.0f, 44100.0f})),
                         typeAndRateName);

// ---------------------------------------------------------------------------
// The silence flag loses nothing: a click after a silent start, then
// silence, sounds the same whether the silence is flagged or given as zeros
// with the input present.

struct LoneClick
{
    const char* name;
    const char* type;
    Settings settings;
};

constexpr float kClickSeconds = 1.0f;

std::vector<float> renderClick(const LoneClick& c, float rate, bool flagged)
{
    platform::seedRandom15(1);
    Rig rig(c.type, rate);
    rig.apply(c.settings);
    Outcome o;
    const int blockFrames = 512;
    // A second of zeros first: the fade-in after prepare has finished by
    // then whatever the block length, so both runs echo the click alike.
    const int click = int(kClickSeconds * rate) / blockFrames * blockFrames;
    const int frames = int((kClickSeconds + 3.0f) * rate);
    for (int at = 0; at < frames; at += blockFrames) {
        const bool input = at == click;
        rig.block(blockFrames, flagged && !input, [click](int i, int) { return i == click ? 1.0f : 0.0f; }, at, o,
                  true);
    }
    return o.left;
}

void PrintTo(const LoneClick& c, std::ostream* out)
{
    *out << c.name;
}

class SilenceLosesNothing : public ::testing::TestWithParam<LoneClick>
{
};

TEST_P(SilenceLosesNothing, FlaggedSilenceSoundsAsZerosDo)
{
    const LoneClick& c = GetParam();
    const std::vector<float> zeros = renderClick(c, 44100.0f, false);
    const std::vector<float> flagged = renderClick(c, 44100.0f, true);
    ASSERT_EQ(zeros.size(), flagged.size());
    float loudest = 0.0f, difference = 0.0f;
    size_t worst = 0;
    const size_t after = size_t(kClickSeconds * 44100.0f) + 512;
    for (size_t i = after; i < zeros.size(); ++i) {
        loudest = std::max(loudest, std::fabs(zeros[i]));
        if (std::fabs(zeros[i] - flagged[i]) > difference) {
            difference = std::fabs(zeros[i] - flagged[i]);
            worst = i;
        }
    }
    EXPECT_GT(loudest, 0.01f) << "the click is echoed at all";
    EXPECT_LT(difference, 1e-4f) << "frame " << worst << ": " << zeros[worst] << " with zeros, " << flagged[worst]
                                 << " with the flag";
}

const LoneClick kClicks[] = {
    {"Delay", "Delay", {{8, 1.0f}}},
    {"DynamicDelay", "DynamicDelay", {}},
    {"JasperDelayFree", "JasperDelay", {{1, 0.0f}, {6, 1.0f}}},
    {"JasperDelaySynced", "JasperDelay", {{6, 1.0f}}},
    {"FinalDelay", "FinalDelay", {}},
    {"FilterTapDelay", "FilterTapDelay", {}},
    {"MultiTapDelay", "MultiTapDelay", {}},
    {"MultiTapSurround", "MultiTapSurround", {}},
    {"DiffuserDelayWholeNote", "DiffuserDelay", {{1, 1.0f}}},
    {"DiffusorDelayMKII", "DiffusorDelayMKII", {}},
    {"EconomyReverb", "EconomyReverb", {}},
    {"SpringReverb", "SpringReverb", {}},
    {"NonLinearReverb", "NonLinearReverb", {}},
    {"StereoReverbLongPreDelay", "StereoReverb", {{0, 1.0f}, {11, 1.0f}, {7, 1.0f}}},
    {"SurroundReverbLongPreDelay", "SurroundReverb", {{0, 1.0f}, {11, 1.0f}, {7, 1.0f}}},
};

INSTANTIATE_TEST_SUITE_P(TimeEffects, SilenceLosesNothing, ::testing::ValuesIn(kClicks),
                         [](const ::testing::TestParamInfo<LoneClick>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Loops that a setting holds at or near unity gain: after full-scale noise
// stops they ring on, never above full scale and never rising.

struct Loop
{
    const char* name;
    const char* type;
    float rate;
    Settings settings;
};

void PrintTo(const Loop& l, std::ostream* out)
{
    *out << l.name;
}

class LoopRing : public ::testing::TestWithParam<Loop>
{
};

TEST_P(LoopRing, NeverGrowsPastFullScale)
{
    const Loop& l = GetParam();
    Rig rig(l.type, l.rate);
    rig.apply(l.settings);
    const int blockFrames = 256;
    const int loud = int(0.3f * l.rate), quiet = int(2.0f * l.rate);
    Outcome in;
    for (int at = 0; at < loud; at += blockFrames)
        rig.block(blockFrames, false, [](int i, int c) { return 0.5f * noiseAt(i, c); }, at, in);
    // The echoes of what was heard, window by window.
    float window[4] = {};
    for (int at = 0; at < quiet; at += blockFrames) {
        Outcome o;
        rig.block(blockFrames, false, zero, at, o);
        ASSERT_TRUE(o.finite) << "frame " << at;
        float& w = window[std::min(3, 4 * at / quiet)];
        w = std::max(w, o.peak);
    }
    EXPECT_GT(window[0], 0.01f) << "the loop rings at all";
    EXPECT_LE(*std::max_element(window, window + 4), 1.0f);
    EXPECT_LE(window[3], window[0] * 1.05f) << window[0] << " then " << window[3];
}

const Loop kLoops[] = {
    // Its 20 kHz feedback damping at 32 kHz lifted the loop near Nyquist.
    {"FinalDelayFullFeedback32k", "FinalDelay", 32000.0f, {{3, 1.0f}}},
    {"FinalDelayFullFeedback16k", "FinalDelay", 16000.0f, {{3, 1.0f}, {9, 1.0f}}},
    // Its resonance at 10 kHz, past the Nyquist frequency at 16 kHz.
    {"FinalDelayResonancePastNyquist16k", "FinalDelay", 16000.0f, {{3, 1.0f}, {6, 1.0f}}},
    {"FinalDelayPeakPastNyquist16k", "FinalDelay", 16000.0f, {{3, 1.0f}, {5, 1.0f}, {6, 1.0f}}},
    // Damping 9.5 kHz inside the loop at 16 kHz.
    {"EconomyReverbDefaults16k", "EconomyReverb", 16000.0f, {}},
    {"EconomyReverbLongest16k", "EconomyReverb", 16000.0f, {{1, 1.0f}, {7, 1.0f}}},
    {"DelayFullFeedbackHighCut16k", "Delay", 16000.0f, {{3, 1.0f}, {7, 0.95f}, {8, 1.0f}}},
    {"DynamicDelayFullFeedbackHighCut22k", "DynamicDelay", 22050.0f, {{3, 1.0f}, {7, 0.9f}, {11, 1.0f}}},
    {"JasperDelayFullFeedbackHighCut16k", "JasperDelay", 16000.0f, {{3, 1.0f}, {5, 0.85f}, {6, 1.0f}}},
    {"MultiTapDelayFullFeedbackHighCut16k", "MultiTapDelay", 16000.0f, {{2, 1.0f}, {6, 0.9f}, {7, 1.0f}}},
    {"NonLinearReverbLongest16k", "NonLinearReverb", 16000.0f, {{2, 1.0f}, {5, 0.84f}, {8, 1.0f}}},
};

INSTANTIATE_TEST_SUITE_P(TimeEffects, LoopRing, ::testing::ValuesIn(kLoops),
                         [](const ::testing::TestParamInfo<Loop>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The host's block lengths change nothing: settings changed right after
// prepare glide, fade and cross-fade alike whether the frames come one by
// one, in odd blocks or in long ones. The input is a burst, a tenth of a
// second of flagged silence (within every tail here) and a click.

struct Blocking
{
    const char* name;
    const char* type;
    Settings settings;
};

void PrintTo(const Blocking& b, std::ostream* out)
{
    *out << b.name;
}

class BlockLengths : public ::testing::TestWithParam<Blocking>
{
};

std::vector<float> renderInBlocks(const Blocking& b, int blockFrames)
{
    const float rate = 44100.0f;
    const int burst = int(0.25f * rate), click = burst + int(0.1f * rate), frames = click + int(0.4f * rate);
    platform::seedRandom15(1);
    Rig rig(b.type, rate);
    rig.apply(b.settings);
    Outcome o;
    auto input = [&](int i, int c) { return i < burst ? 0.5f * noiseAt(i, c) : (i == click ? 1.0f : 0.0f); };
    for (int at = 0; at < frames; at += blockFrames) {
        const int n = std::min(blockFrames, frames - at);
        const bool silent = at >= burst && (at > click || at + n <= click);
        rig.block(n, silent, input, at, o, true);
    }
    return o.left;
}

TEST_P(BlockLengths, GiveTheSameOutput)
{
    const Blocking& b = GetParam();
    const std::vector<float> single = renderInBlocks(b, 1);
    for (int blockFrames : {7, 64, 333, 4096}) {
        const std::vector<float> blocked = renderInBlocks(b, blockFrames);
        ASSERT_EQ(single.size(), blocked.size());
        size_t first = single.size();
        float worst = 0.0f;
        for (size_t i = 0; i < single.size(); ++i) {
            const float d = std::fabs(single[i] - blocked[i]);
            if (d > 1e-4f * std::max(1.0f, std::fabs(single[i]))) {
                first = std::min(first, i);
                worst = std::max(worst, d);
            }
        }
        EXPECT_EQ(first, single.size()) << "blocks of " << blockFrames << " differ from single frames from frame "
                                        << first << ", by up to " << worst;
    }
}

const Blocking kBlockings[] = {
    // Mix, Feedback and Delay glide from their defaults.
    {"Chorus", "Chorus", {{6, 1.0f}, {3, 0.8f}, {2, 0.2f}}},
    // Mix, Width and Shimmer.
    {"Ensemble", "Ensemble", {{5, 1.0f}, {4, 0.3f}, {3, 1.0f}}},
    // Six voices on a triangle (the cascade) fade in; Mix and Width glide.
    {"MultiChorus", "MultiChorus", {{5, 1.0f}, {6, 0.0f}, {7, 0.9f}, {3, 0.2f}}},
    // The feedback moves (From, To) and tap 1 moves while the fade-in runs.
    {"MultiTapDelay", "MultiTapDelay", {{2, 0.6f}, {3, 0.5f}, {4, 0.2f}, {9, 0.3f}}},
    {"MultiTapSurround", "MultiTapSurround", {}},
    // The feedback delay and tap 1 cross-fade, tap 2 changes its filter, the
    // cutoff LFO sweeps at full depth and the modulation line runs.
    {"FilterTapDelay",
     "FilterTapDelay",
     {{3, 0.3f}, {6, 0.2f}, {8, 0.8f}, {10, 0.9f}, {11, 1.0f}, {13, 0.8f}, {15, 0.6f}, {27, 1.0f}}},
    // Wow and flutter draw per sample.
    {"TapeDelay", "TapeDelay", {{11, 0.8f}}},
};

INSTANTIATE_TEST_SUITE_P(TimeEffects, BlockLengths, ::testing::ValuesIn(kBlockings),
                         [](const ::testing::TestParamInfo<Blocking>& info) { return std::string(info.param.name); });

} // namespace
