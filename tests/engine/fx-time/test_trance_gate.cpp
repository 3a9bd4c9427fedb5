// TranceGate: the step grid on the bar, the gate envelope per step, swing,
// the groove a parent gives, the pattern data and the named patterns, the
// filters, and patterns and groove handed to a rendering thread.
#include "TimeEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/modules/EngineModules.h"
#include "engine/fx-time/TranceGate.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

constexpr double kStepFrames = 5512.5; // a sixteenth at 120 BPM, 44.1 kHz

Signal steady(int frames, float level = 1.0f)
{
    Signal s(frames);
    std::fill(s.left.begin(), s.left.end(), level);
    std::fill(s.right.begin(), s.right.end(), level);
    return s;
}

float patternValue(int number) { return float(number - 1) / 31.0f; }

TranceGate* gate(vxDSP* module) { return dynamic_cast<TranceGate*>(module); }

struct Record
{
    std::uint8_t bytes[TranceGate::kPatternBytes];
    explicit Record(int steps = 16)
    {
        std::memset(bytes, 75, sizeof bytes);
        bytes[0] = std::uint8_t(steps);
    }
    std::uint8_t& at(int step, int field) { return bytes[1 + 5 * step + field]; }
};
enum Field { kGateLength, kCutoffByte, kResonanceByte, kLevelByte, kPanByte };

std::int32_t intData(vxDSP* module, int id)
{
    int length = 0;
    const void* data = module->getData(id, &length);
    EXPECT_EQ(length, 4);
    std::int32_t v = 0;
    if (data && length == 4)
        std::memcpy(&v, data, 4);
    return v;
}

// Frames at which the shown step changed, rendering one frame per block.
std::vector<int> stepStarts(TimeEffectRig& rig, int frames, std::vector<int>* steps = nullptr)
{
    std::vector<int> starts;
    float l = 1.0f, r = 1.0f;
    int shown = -1;
    for (int i = 0; i < frames; ++i) {
        l = r = 1.0f;
        rig.block(&l, &r, 1, false);
        const std::int32_t now = intData(rig.module, TranceGate::kDataShownStep);
        if (now != shown) {
            starts.push_back(i);
            if (steps)
                steps->push_back(now);
            shown = now;
        }
    }
    return starts;
}

// A parent that answers the groove table a sequencer gives.
class GrooveParent : public vxDSP_Parent
{
public:
    const void* getData(int id, int* length) override
    {
        if (id != nox::fourcc("grve"))
            return vxDSP_Parent::getData(id, length);
        asked.fetch_add(1);
        *length = replyLength;
        return replyLength > 0 ? table : nullptr;
    }
    float table[16] = {};
    int replyLength = 64;
    std::atomic<int> asked{0};
};

} // namespace

TEST(TranceGate, OffbeatsOpenTheOddSixteenthsOnTheBarGrid)
{
    TimeEffectRig rig("TranceGate");
    ASSERT_NE(rig.module, nullptr);
    rig.set(TranceGate::kPattern, patternValue(6)); // "Offbeats"
    rig.set(TranceGate::kFilterMode, 0.0f);        // Off
    rig.set(TranceGate::kMix, 1.0f);
    const Signal out = rig.run(steady(int(16 * kStepFrames) + 100), 512);
    for (int k = 0; k < 16; ++k) {
        const int start = int(std::ceil(k * kStepFrames));
        const int length = int(kStepFrames);
        auto at = [&](double phase) { return size_t(start + int(phase * length)); };
        if (k % 2 == 0) {
            // Silent once the previous step has released.
            EXPECT_LT(std::fabs(out.left[at(0.9)]), 1e-3f) << "step " << k;
            EXPECT_LT(std::fabs(out.right[at(0.9)]), 1e-3f) << "step " << k;
        } else {
            // Unity in both channels after the attack, releasing from half
            // the step (Hold 50 %).
            EXPECT_NEAR(out.left[at(0.2)], 1.0f, 1e-3f) << "step " << k;
            EXPECT_NEAR(out.right[at(0.45)], 1.0f, 1e-3f) << "step " << k;
            EXPECT_LT(out.left[at(0.7)], 0.5f) << "step " << k;
        }
    }
    // The odd steps open on the grid: the first sound of each.
    for (int k = 1; k < 16; k += 2) {
        const int grid = int(std::ceil(k * kStepFrames));
        int onset = grid - 20;
        while (onset < grid + 20 && out.left[size_t(onset)] < 1e-3f)
            ++onset;
        EXPECT_NEAR(onset, grid + 1, 1) << "step " << k; // the step's first frame has no attack yet
    }
}

TEST(TranceGate, GateByteZeroWithHoldAtHalfReleasesAtOnce)
{
    TimeEffectRig rig("TranceGate");
    rig.set(TranceGate::kFilterMode, 0.0f);
    Record zero;
    for (int s = 0; s < 16; ++s)
        zero.at(s, kGateLength) = 0;
    ASSERT_TRUE(rig.module->setData(TranceGate::kFirstPattern, zero.bytes, sizeof zero.bytes));
    Record held; // all neutral: hold to half the step
    ASSERT_TRUE(rig.module->setData(TranceGate::kFirstPattern + 1, held.bytes, sizeof held.bytes));
    for (int pattern : {1, 2}) {
        rig.set(TranceGate::kPattern, patternValue(pattern));
        const Signal out = rig.run(steady(int(4 * kStepFrames)), 512);
        const size_t quarter = size_t(3 * kStepFrames + kStepFrames / 4);
        if (pattern == 1) {
            EXPECT_LT(out.left[quarter], 0.05f);
        } else {
            EXPECT_NEAR(out.left[quarter], 1.0f, 1e-3f);
        }
    }
}

TEST(TranceGate, SwingMakesEvenStepsLongerAndStaysOnTheGrid)
{
    TimeEffectRig rig("TranceGate");
    rig.set(TranceGate::kFilterMode, 0.0f);
    rig.set(TranceGate::kSwing, 1.0f); // 66.7 %
    std::vector<int> steps;
    const std::vector<int> starts = stepStarts(rig, int(32 * kStepFrames), &steps);
    ASSERT_GE(starts.size(), 30u);
    for (size_t i = 0; i + 2 < starts.size(); ++i) {
        const int length = starts[i + 1] - starts[i];
        const int next = starts[i + 2] - starts[i + 1];
        if (steps[i] % 2 == 0) {
            EXPECT_GT(length, next) << "step " << steps[i];
        }
        // Each step is the grid's: its index is the sixteenth it starts in
        // (within the grid's tolerance of a twentieth of a beat), so the
        // swing never drifts.
        const double beat = starts[i] / 22050.0;
        const int sixteenth = int(std::floor((beat + 0.05) * 4.0));
        EXPECT_EQ(steps[i], sixteenth % 16) << "at frame " << starts[i];
    }
    // Every swung pair ends within the grid's tolerance of its grid point.
    for (size_t i = 0; i < starts.size(); ++i) {
        if (steps[i] % 2 != 0)
            continue;
        const double grid = std::round(starts[i] / kStepFrames) * kStepFrames;
        EXPECT_NEAR(starts[i], grid, 0.05 * 4 * kStepFrames) << "step " << steps[i];
    }
}

TEST(TranceGate, TheParentsGrooveMovesTheGrid)
{
    GrooveParent parent;
    const double tempo = 120.0;
    testsupport::LooseModule loose("TranceGate", 44100.0f, 512, true, true, &parent, &tempo);
    ASSERT_NE(loose.module, nullptr);
    loose.set(TranceGate::kFilterMode, 0.0f);
    for (float& v : parent.table)
        v = 0.1f; // every step a tenth of a beat late
    // Every tenth idle asks, the first included.
    for (int i = 0; i < 10; ++i)
        loose.module->idle();
    EXPECT_EQ(parent.asked.load(), 1);
    loose.module->idle();
    EXPECT_EQ(parent.asked.load(), 2);

    auto render = [&](int frames) {
        std::vector<int> starts;
        int shown = -1;
        for (int i = 0; i < frames; ++i) {
            float l = 1.0f, r = 1.0f;
            float* b[2] = {&l, &r};
            unsigned flags = 2u;
            loose.module->process(nullptr, b, 1, &flags, 0);
            loose.info.advance(1);
            int length = 0;
            const void* d = loose.module->getData(TranceGate::kDataShownStep, &length);
            std::int32_t now = 0;
            std::memcpy(&now, d, 4);
            if (now != shown)
                starts.push_back(i);
            shown = now;
        }
        return starts;
    };
    const std::vector<int> starts = render(int(4 * kStepFrames));
    ASSERT_GE(starts.size(), 4u);
    EXPECT_NEAR(starts[1], kStepFrames + 0.1 * 22050.0, 2.0);
    EXPECT_NEAR(starts[2], 2 * kStepFrames + 0.1 * 22050.0, 2.0);

    // A shorter reply leaves the groove as it was.
    parent.replyLength = 60;
    for (float& v : parent.table)
        v = 0.0f;
    for (int i = 0; i < 10; ++i)
        loose.module->idle();
    const std::vector<int> later = render(int(4 * kStepFrames));
    ASSERT_GE(later.size(), 3u);
    EXPECT_NEAR(std::fmod(later[1] + 4 * kStepFrames, kStepFrames), 0.1 * 22050.0, 2.0);

    // A bar too short for a sixteenth keeps one groove step.
    const double tiny = 0.1;
    loose.info.setBarLength(&tiny);
    loose.module->transportChanged(0x40, 0.0f);
    EXPECT_EQ(gate(loose.module)->stepCount, 1);
    render(2048);
}

TEST(TranceGate, PatternDataIsTakenOrRefusedAsAWhole)
{
    TimeEffectRig rig("TranceGate");
    vxDSP* m = rig.module;
    int length = 0;
    const std::int32_t start = intData(m, TranceGate::kDataChanges);

    Record custom(8);
    custom.at(0, kLevelByte) = 0;
    EXPECT_TRUE(m->setData(TranceGate::kFirstPattern + 3, custom.bytes, 41));
    const auto* stored = static_cast<const std::uint8_t*>(m->getData(TranceGate::kFirstPattern + 3, &length));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(length, TranceGate::kPatternBytes);
    EXPECT_EQ(std::memcmp(stored, custom.bytes, 41), 0);

    ASSERT_TRUE(m->setData(TranceGate::kFirstPattern + 4, Record(32).bytes, 161));
    struct Case
    {
        int length;
        int steps;
        bool taken;
    };
    for (const Case& c : {Case{162, 16, false}, Case{161, 0, false}, Case{161, 33, false}, Case{161, 32, true},
                          Case{2, 1, true}}) {
        Record r(c.steps);
        std::vector<std::uint8_t> blob(r.bytes, r.bytes + std::min(c.length, 161));
        blob.resize(size_t(c.length), 75);
        EXPECT_EQ(m->setData(TranceGate::kFirstPattern + 4, blob.data(), c.length), c.taken)
            << c.length << " bytes, " << c.steps << " steps";
        const auto* raw = static_cast<const std::uint8_t*>(m->getData(TranceGate::kDataFirstRawPattern + 4, &length));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw[0], c.taken ? c.steps : 32) << c.length << " bytes, " << c.steps << " steps";
        if (c.taken) // back to 32 steps for the next refusal
            m->setData(TranceGate::kFirstPattern + 4, Record(32).bytes, 161);
    }

    // Fewer than two bytes: 16 neutral steps, no longer stored.
    EXPECT_TRUE(m->setData(TranceGate::kFirstPattern + 3, custom.bytes, 1));
    EXPECT_EQ(m->getData(TranceGate::kFirstPattern + 3, &length), nullptr);
    const auto* neutral = static_cast<const std::uint8_t*>(m->getData(TranceGate::kDataFirstRawPattern + 3, &length));
    EXPECT_EQ(std::memcmp(neutral, Record(16).bytes, 161), 0);

    // The current pattern's step count: 1 to 32 only.
    rig.set(TranceGate::kPattern, patternValue(4));
    const std::uint8_t counts[] = {0, 33, 12};
    EXPECT_FALSE(m->setData(TranceGate::kDataStepCount, counts, 1));
    EXPECT_FALSE(m->setData(TranceGate::kDataStepCount, counts + 1, 1));
    EXPECT_FALSE(m->setData(TranceGate::kDataStepCount, counts, 0));
    EXPECT_TRUE(m->setData(TranceGate::kDataStepCount, counts + 2, 1));
    EXPECT_EQ(intData(m, TranceGate::kDataStepCount), 12);
    EXPECT_NE(m->getData(TranceGate::kFirstPattern + 3, &length), nullptr); // marked as set

    // Counted once each: the two records taken before the cases, the two
    // cases taken and their restores, the reset, the pattern change and
    // the step count; nothing refused.
    EXPECT_EQ(intData(m, TranceGate::kDataChanges), start + 2 + 2 + 2 + 1 + 1 + 1);
}

TEST(TranceGate, NamedPatternsAreThereAtOnceAndComeBackOnRequest)
{
    TimeEffectRig rig("TranceGate");
    vxDSP* m = rig.module;
    char text[64] = {};
    const vxParameterInfo* info = m->getParameterInfo(TranceGate::kPattern);
    ASSERT_NE(info, nullptr);
    info->type->getValueText(text, patternValue(6));
    EXPECT_STREQ(text, "Offbeats");
    info->type->getValueText(text, patternValue(32));
    EXPECT_STREQ(text, "Tech 6");

    auto pattern = [&](int number) {
        int length = 0;
        const auto* p = static_cast<const std::uint8_t*>(m->getData(TranceGate::kDataFirstRawPattern + number - 1, &length));
        EXPECT_EQ(length, TranceGate::kPatternBytes);
        return std::vector<std::uint8_t>(p, p + TranceGate::kPatternBytes);
    };
    auto field = [](const std::vector<std::uint8_t>& p, int f) {
        std::vector<int> v;
        for (int s = 0; s < p[0]; ++s)
            v.push_back(p[size_t(1 + 5 * s + f)]);
        return v;
    };
    using V = std::vector<int>;
    struct Row
    {
        int number;
        int field;
        V values;
    };
    V offbeats, leftRight;
    for (int s = 0; s < 16; ++s) {
        offbeats.push_back(s % 2 ? 75 : 0);
        leftRight.push_back(s % 2 ? 150 : 0);
    }
    const Row rows[] = {
        {1, kLevelByte, V(16, 75)},
        {1, kGateLength, V(16, 75)},
        {6, kLevelByte, offbeats},
        {6, kGateLength, V(16, 75)},
        {8, kPanByte, leftRight},
        {9, kPanByte, {0, 0, 150, 150}},
        {12, kGateLength, {150, 112, 75, 0, 150, 120, 75, 0, 150, 120, 75, 0, 150, 112, 75, 0}},
        {13, kGateLength, {0, 40, 104, 150, 0, 64, 104, 150, 0, 56, 104, 150, 0, 48, 104, 150}},
        {2, kLevelByte, {96, 75, 48, 40, 104, 75, 56, 32, 104, 75, 48, 40, 104, 75, 48, 40}},
        {5, kLevelByte, {32, 32, 56, 56, 75, 96, 104, 128, 150, 128, 120, 88, 75, 56, 40, 16}},
        {10, kPanByte, {150, 128, 112, 104, 75, 56, 40, 32, 0, 16, 24, 40, 75, 88, 120, 128}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(field(pattern(row.number), row.field), row.values) << "pattern " << row.number;
    const std::pair<int, int> counts[] = {{9, 4}, {15, 28}, {16, 8}, {19, 12}, {1, 16}, {32, 16}};
    for (auto [number, steps] : counts)
        EXPECT_EQ(pattern(number)[0], steps) << "pattern " << number;
    // Every name's record is a whole one: counts 1 to 32, bytes 0 to 150.
    for (int n = 1; n <= 32; ++n) {
        const auto p = pattern(n);
        EXPECT_GE(p[0], 1);
        EXPECT_LE(p[0], 32);
        EXPECT_LE(*std::max_element(p.begin() + 1, p.end()), 150) << "pattern " << n;
    }

    // An edit is stored; 'PTCC' brings the named pattern back and stores
    // nothing until the next edit.
    Record edit;
    ASSERT_TRUE(m->setData(TranceGate::kFirstPattern + 5, edit.bytes, 161));
    EXPECT_EQ(field(pattern(6), kLevelByte), V(16, 75));
    int length = 0;
    EXPECT_NE(m->getData(TranceGate::kFirstPattern + 5, &length), nullptr);
    EXPECT_TRUE(m->setData(nox::fourcc("PTCC"), nullptr, 0));
    EXPECT_EQ(field(pattern(6), kLevelByte), offbeats);
    EXPECT_EQ(m->getData(TranceGate::kFirstPattern + 5, &length), nullptr);
}

TEST(TranceGate, FiltersFollowTheStepsCutoff)
{
    // A high tone through a step with a low and one with a high cutoff:
    // the low-pass lets it through only at the high one, the high-pass only
    // at the low one; band-pass and phaser change it either way.
    auto level = [](int mode, int cutoffByte) {
        TimeEffectRig rig("TranceGate");
        rig.set(TranceGate::kFilterMode, float(mode) / 4.0f);
        rig.set(TranceGate::kEnvMod, 0.5f);
        Record r;
        for (int s = 0; s < 16; ++s) {
            r.at(s, kCutoffByte) = std::uint8_t(cutoffByte);
            r.at(s, kGateLength) = 150;
        }
        rig.module->setData(TranceGate::kFirstPattern, r.bytes, 161);
        Signal tone(int(4 * kStepFrames));
        for (int i = 0; i < tone.frames(); ++i)
            tone.left[size_t(i)] = tone.right[size_t(i)] = std::sin(float(i) * 2.0f * 3.14159265f * 5000.0f / 44100.0f);
        const Signal out = rig.run(tone, 256);
        double sum = 0.0;
        for (int i = int(2 * kStepFrames); i < int(3 * kStepFrames); ++i)
            sum += double(out.left[size_t(i)]) * out.left[size_t(i)];
        return std::sqrt(sum / kStepFrames);
    };
    const double lowPassLow = level(TranceGate::kLowPass, 20), lowPassHigh = level(TranceGate::kLowPass, 150);
    const double highPassLow = level(TranceGate::kHighPass, 20), highPassHigh = level(TranceGate::kHighPass, 150);
    EXPECT_LT(lowPassLow, 0.1 * lowPassHigh);
    EXPECT_LT(highPassHigh, highPassLow);
    for (int mode : {TranceGate::kBandPass, TranceGate::kPhaser}) {
        const double a = level(mode, 20), b = level(mode, 130);
        EXPECT_TRUE(std::isfinite(a) && std::isfinite(b));
        EXPECT_GT(std::fabs(a - b), 0.01) << "mode " << mode;
    }
}

TEST(TranceGate, PatternsAndGrooveReachARenderingThreadWhole)
{
    GrooveParent parent;
    const double tempo = 120.0;
    testsupport::LooseModule loose("TranceGate", 44100.0f, 512, true, true, &parent, &tempo);
    vxDSP* m = loose.module;
    std::atomic<bool> done{false};
    std::thread editor([&] {
        Record a, b(32);
        for (int round = 0; round < 300; ++round) {
            m->setData(TranceGate::kFirstPattern + round % 32, (round & 1 ? a : b).bytes, 161);
            const std::uint8_t steps = std::uint8_t(1 + round % 32);
            m->setData(TranceGate::kDataStepCount, &steps, 1);
            m->idle();
            int length = 0;
            m->getData(TranceGate::kDataShownStep, &length);
            m->getData(TranceGate::kDataChanges, &length);
        }
        done.store(true);
    });
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    float* buffers[2] = {l.data(), r.data()};
    int blocks = 0;
    while (!done.load() || blocks < 50) {
        unsigned flags = 2u;
        std::fill(l.begin(), l.end(), 0.5f);
        std::fill(r.begin(), r.end(), 0.5f);
        m->setParameter(TranceGate::kPattern, float(blocks % 32) / 31.0f);
        m->process(nullptr, buffers, 64, &flags, 0);
        loose.info.advance(64);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
        ++blocks;
    }
    editor.join();
}

TEST(TranceGate, PatternsStoredWithAPatchReplaceTheNamedOnes)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 512;
    T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    // Pattern 6 stored as 4 steps of gate 0, the rest of the record left out.
    std::string hex = "04";
    for (int s = 0; s < 4; ++s)
        hex += "004B4B964B";
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"TranceGate\" Name=\"G\"><Pattern6>" + hex +
                            "</Pattern6></T8Part></T8Patch>";
    T8Patch* patch = instance.createPatch(xml.data(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.startPatch(patch); // the instance owns it from here
    vxDSP* m = patch->getPart(0);
    ASSERT_NE(m, nullptr);
    int length = 0;
    const auto* stored = static_cast<const std::uint8_t*>(m->getData(TranceGate::kFirstPattern + 5, &length));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[0], 4);
    EXPECT_EQ(stored[1], 0);
    EXPECT_EQ(stored[4], 150);
    // The other named patterns stay, and are not stored.
    EXPECT_EQ(m->getData(TranceGate::kFirstPattern + 4, &length), nullptr);
    const auto* fader = static_cast<const std::uint8_t*>(m->getData(TranceGate::kDataFirstRawPattern + 4, &length));
    EXPECT_EQ(fader[4], 32);
}
