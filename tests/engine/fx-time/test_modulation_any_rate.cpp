// The modulation effects at every rate from 16 to 192 kHz, with blocks of 1
// to 4096 frames, at their defaults, with each parameter at 0 and at 1 and
// at random settings, driven by full-scale noise: the output stays finite
// and bounded, a tail never grows once the input stops, a tail never holds
// subnormal numbers, and a block of NaN or infinity leaves no trace in the
// blocks after it.
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using testsupport::ModuleRig;

namespace {

namespace fs = std::filesystem;

const char* const kTypes[] = {
    "Chorus", "Ensemble",      "Flanger",       "MultiChorus",      "VintageChorus",     "VintageFlanger",
    "Phaser", "VintagePhaser", "RotarySpeaker", "FrequencyShifter", "ConvolutionLeslie", "VintageTremolo",
};
const float kRates[] = {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
constexpr int kMaxBlock = 4096;
// Block lengths taken in turn: single frames between long blocks.
const int kBlockCycle[] = {kMaxBlock, 1, 1, 13, 1, 480};
// Far above what any setting makes of a full-scale input, far below what a
// loop that keeps growing reaches within the run.
constexpr float kCeiling = 32.0f;
constexpr int kRandomSettings = 3;
// What a tail may gain in 0.9 s (6 dB) without counting as growing.
constexpr float kGrowth = 2.0f;

// Runs the scope in another working folder (ConvolutionLeslie finds its
// impulse series from there).
class InFolder
{
public:
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path m_previous;
};

// One setting: every parameter at its default but those listed.
struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
};

// Settings of a type whose parts only went wrong together.
struct Combination
{
    const char* type;
    Setting setting;
};
const Combination kCombinations[] = {
    {"FrequencyShifter", {"Freq 0.92, Feedback 1", {{1, 0.92f}, {2, 1.0f}}}},
    {"FrequencyShifter", {"Freq 0.6, Feedback 1", {{1, 0.6f}, {2, 1.0f}}}},
    {"FrequencyShifter", {"Freq 0.8, Feedback 1", {{1, 0.8f}, {2, 1.0f}}}},
    {"Phaser", {"Feedback 1, Low Cut 1", {{3, 1.0f}, {4, 1.0f}}}},
    {"Phaser", {"Centre 1, Depth 0, Feedback 1", {{5, 1.0f}, {2, 0.0f}, {3, 1.0f}}}},
    {"VintagePhaser", {"Stone, Depth 1, Feedback 1", {{5, 0.33f}, {1, 1.0f}, {2, 1.0f}}}},
    {"VintagePhaser", {"Tron, Depth 1, Feedback 1", {{5, 1.0f}, {1, 1.0f}, {2, 1.0f}}}},
    {"VintageFlanger", {"Feedback 1, Depth 0, Headroom 1", {{2, 1.0f}, {1, 0.0f}, {3, 1.0f}}}},
    {"RotarySpeaker", {"Crossover 1, Fla Mix 0", {{3, 1.0f}, {10, 0.0f}}}},
    {"RotarySpeaker", {"Model B, Crossover 1, Drive 1", {{8, 1.0f}, {3, 1.0f}, {5, 1.0f}}}},
    {"VintageChorus", {"Feedback 1, Mix 1", {{3, 1.0f}, {2, 1.0f}}}},
    {"Flanger", {"Feedback 1, Low Cut 1", {{5, 1.0f}, {7, 1.0f}}}},
    {"Chorus", {"Feedback 1, Mix 1", {{3, 1.0f}, {6, 1.0f}}}},
};

std::vector<Setting> settingsOf(const char* type, int parameters, unsigned seed)
{
    std::vector<Setting> settings{{"defaults", {}}};
    for (const Combination& c : kCombinations)
        if (std::string(c.type) == type)
            settings.push_back(c.setting);
    for (int p = 0; p < parameters; ++p) {
        settings.push_back({"parameter " + std::to_string(p) + " at 0", {{p, 0.0f}}});
        settings.push_back({"parameter " + std::to_string(p) + " at 1", {{p, 1.0f}}});
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int r = 0; r < kRandomSettings; ++r) {
        Setting s{"random " + std::to_string(r), {}};
        for (int p = 0; p < parameters; ++p)
            s.values.push_back({p, unit(random)});
        settings.push_back(s);
    }
    return settings;
}

// Full-scale noise, a different stream on each channel.
class Noise
{
public:
    explicit Noise(std::uint32_t seed) : m_state(seed) {}
    float next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return float(std::int32_t(m_state)) * (1.0f / 2147483648.0f);
    }

private:
    std::uint32_t m_state;
};

// What a run of blocks gave: peaks, and whether anything was not finite or
// subnormal.
struct Watch
{
    float peak = 0.0f;
    bool nonFinite = false;
    bool subnormal = false;
    long long firstBad = -1;

    void see(const float* x, int n, long long at)
    {
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(x[i])) {
                if (!nonFinite)
                    firstBad = at + i;
                nonFinite = true;
                continue;
            }
            if (std::fpclassify(x[i]) == FP_SUBNORMAL)
                subnormal = true;
            peak = std::max(peak, std::fabs(x[i]));
        }
    }
};

// Drives one module: noise, zeros with the input present, then silence as
// the patch flags it, in blocks of the cycle's lengths.
class Drive
{
public:
    Drive(ModuleRig& rig, std::uint32_t seed) : m_rig(rig), m_left(seed), m_right(seed ^ 0x5bd1e995u)
    {
        m_in[0].resize(kMaxBlock);
        m_in[1].resize(kMaxBlock);
    }

    enum class Input { kNoise, kZeros, kSilent };

    // `frames` of the input; `poison` puts a NaN or an infinity into the
    // first block's middle frame.
    Watch run(Input input, int frames, float poison = 0.0f)
    {
        Watch watch;
        int done = 0;
        while (done < frames) {
            const int n = std::min(kBlockCycle[m_turn++ % std::size(kBlockCycle)], frames - done);
            for (int i = 0; i < n; ++i) {
                m_in[0][size_t(i)] = input == Input::kNoise ? m_left.next() : 0.0f;
                m_in[1][size_t(i)] = input == Input::kNoise ? m_right.next() : 0.0f;
            }
            if (poison != 0.0f && done == 0) {
                m_in[0][size_t(n / 2)] = poison;
                m_in[1][size_t(n / 2)] = -poison;
            }
            const float* in[2] = {m_in[0].data(), m_in[1].data()};
            m_rig.processBlock(input == Input::kSilent ? nullptr : in, 2, n);
            watch.see(m_rig.output(0), n, done);
            watch.see(m_rig.output(1), n, done);
            done += n;
        }
        return watch;
    }
    // The next block a single frame long, whatever the cycle says.
    void startCycleAt(int turn) { m_turn = turn; }

private:
    ModuleRig& m_rig;
    Noise m_left, m_right;
    std::vector<float> m_in[2];
    size_t m_turn = 0;
};

struct Case
{
    const char* type;
    float rate;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.type << " at " << c.rate << " Hz";
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.type) + "_" + std::to_string(int(info.param.rate));
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const char* type : kTypes)
        for (float rate : kRates)
            cases.push_back({type, rate});
    return cases;
}

std::vector<Case> edgeRateCases()
{
    std::vector<Case> cases;
    for (const char* type : kTypes)
        for (float rate : {16000.0f, 22050.0f, 192000.0f})
            cases.push_back({type, rate});
    return cases;
}

// Every parameter at its default, then the setting's values.
void apply(ModuleRig& rig, const Setting& s)
{
    vxDSP* m = rig.module();
    for (int p = 0; p < m->getParameterCount(true); ++p)
        if (const vxParameterInfo* info = m->getParameterInfo(p))
            m->setParameter(p, info->defaultValue);
    for (const auto& [index, value] : s.values)
        rig.module()->setParameter(index, value);
}

class ModulationAnyRate : public testing::TestWithParam<Case>
{
protected:
    InFolder m_folder{ZOKA_CONTENT_FOLDER};
};

class ModulationNonFinite : public ModulationAnyRate
{
};

} // namespace

// A quarter second of full-scale noise, a second of zeros with the
// input present and a quarter second of flagged silence: finite and below
// the ceiling throughout, the zeros' last tenth not much louder than their
// first (a loop may ring, never grow), and no subnormal number once the
// input has stopped.
TEST_P(ModulationAnyRate, StaysFiniteBoundedAndFreeOfSubnormals)
{
    const Case c = GetParam();
    ModuleRig rig(c.type, c.rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    const int tenth = int(c.rate * 0.1f);
    for (const Setting& s : settingsOf(c.type, rig.parameterCount(), unsigned(c.rate))) {
        SCOPED_TRACE(s.name);
        apply(rig, s);
        rig.prepare(c.rate, kMaxBlock);
        Drive drive(rig, 12345u);
        const Watch noise = drive.run(Drive::Input::kNoise, tenth * 5 / 2);
        const Watch early = drive.run(Drive::Input::kZeros, tenth);
        drive.run(Drive::Input::kZeros, tenth * 8);
        const Watch late = drive.run(Drive::Input::kZeros, tenth);
        const Watch silent = drive.run(Drive::Input::kSilent, tenth * 5 / 2);
        for (const Watch* w : {&noise, &early, &late, &silent}) {
            ASSERT_FALSE(w->nonFinite) << "first at frame " << w->firstBad;
            ASSERT_LE(w->peak, kCeiling);
        }
        // A loop made to oscillate (VintageFlanger at full Feedback) holds its
        // level within a little.
        EXPECT_LE(late.peak, std::max(early.peak * kGrowth, 1e-6f)) << "the tail grows";
        EXPECT_FALSE(early.subnormal || late.subnormal || silent.subnormal) << "subnormal in the tail";
    }
}

// A NaN or an infinity in one block's input: from the next block on the
// output is finite again, in single frames and in long blocks.
TEST_P(ModulationNonFinite, OutputIsFiniteAgainFromTheNextBlock)
{
    const Case c = GetParam();
    ModuleRig rig(c.type, c.rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    const int tenth = int(c.rate * 0.1f);
    std::vector<Setting> settings = settingsOf(c.type, rig.parameterCount(), unsigned(c.rate) + 7u);
    for (const float poison : {std::nanf(""), INFINITY}) {
        for (int turn : {0, 1}) {
            for (const Setting& s : settings) {
                SCOPED_TRACE(s.name + (turn == 0 ? ", long block" : ", single frame") +
                             (std::isnan(poison) ? ", NaN" : ", infinity"));
                apply(rig, s);
                rig.prepare(c.rate, kMaxBlock);
                Drive drive(rig, 777u);
                drive.run(Drive::Input::kNoise, tenth);
                drive.startCycleAt(turn);
                drive.run(Drive::Input::kNoise, turn == 0 ? kMaxBlock : 1, poison);
                const Watch after = drive.run(Drive::Input::kNoise, tenth * 3);
                ASSERT_FALSE(after.nonFinite) << "first at frame " << after.firstBad;
                ASSERT_LE(after.peak, kCeiling);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modulation, ModulationAnyRate, testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Modulation, ModulationNonFinite, testing::ValuesIn(edgeRateCases()), caseName);
