// Phaser: its control block, where the notch sits and how it sweeps, the
// gains of the mix points, the feedback limit, the bar-locked sync and the
// stage states a pole change leaves idle.
#include "PhaserMeasures.h"

#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/Phaser.h"

#include <cstring>

using namespace Nox::T8;
using namespace fxtime;

namespace {

Phaser* phaser(TimeEffectRig& rig)
{
    return dynamic_cast<Phaser*>(rig.module);
}

Signal noise(int frames, unsigned seed = 1)
{
    Signal s(frames);
    unsigned x = seed;
    for (int i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left[size_t(i)] = float(int(x >> 9) - (1 << 22)) / float(1 << 23);
        s.right[size_t(i)] = -s.left[size_t(i)];
    }
    return s;
}

} // namespace

TEST(Phaser, ControlBlockFollowsTheRateInSinglePrecision)
{
    const std::pair<float, int> rows[] = {{44100.0f, 16}, {48000.0f, 17}, {88200.0f, 32}, {96000.0f, 34}};
    for (const auto& [rate, frames] : rows) {
        TimeEffectRig rig("Phaser", rate);
        ASSERT_NE(phaser(rig), nullptr);
        EXPECT_EQ(phaser(rig)->controlBlock(), frames) << rate;
    }
}

// Depth 0 holds the corner at the Centre whatever the LFO does; with two
// stages per notch it sits where each stage turns 90 degrees.
TEST(Phaser, DepthZeroHoldsTheNotchAtTheCentre)
{
    for (float rate : {44100.0f, 48000.0f}) {
        TimeEffectRig rig("Phaser", rate);
        rig.set(Phaser::kDepth, 0.0f);
        rig.set(Phaser::kPoles, 0.0f);
        rig.set(Phaser::kFeedback, 0.0f);
        float lowest = 1.0f, highest = -1.0f;
        const Signal in = noise(int(rate) * 2);
        rig.run(in, 64, [&](int at) {
            if (at < 1024)
                return;
            lowest = std::min(lowest, phaser(rig)->coefficient(0));
            highest = std::max(highest, phaser(rig)->coefficient(0));
        });
        EXPECT_NEAR(highest, lowest, 1e-6f) << rate;
        EXPECT_NEAR(cornerOf(highest, rate), 1000.0, 20.0) << rate;
        EXPECT_NEAR(quarterTurnFrequency(highest, rate), 1000.0, 100.0) << rate;
    }
}

// Full depth sweeps the corner over two decades from 100 Hz, the notch
// from about 100 Hz to about 16.6 kHz, once per second at the default Rate.
TEST(Phaser, FullDepthSweepsTheNotchOncePerCycle)
{
    for (float rate : {44100.0f, 48000.0f}) {
        TimeEffectRig rig("Phaser", rate);
        Phaser* p = phaser(rig);
        rig.set(Phaser::kDepth, 1.0f);
        const int block = p->controlBlock();
        std::vector<double> notch;
        rig.run(noise(int(rate) * 4), block, [&](int at) {
            if (at > 0)
                notch.push_back(quarterTurnFrequency(p->coefficient(0), rate));
        });
        const double low = *std::min_element(notch.begin(), notch.end());
        const double high = *std::max_element(notch.begin(), notch.end());
        EXPECT_NEAR(low, 100.0, 3.0) << rate;
        EXPECT_NEAR(high, 16600.0, 300.0) << rate;
        // Lowest points one LFO cycle apart: 1 Hz.
        std::vector<int> bottoms;
        for (size_t i = 1; i + 1 < notch.size(); ++i)
            if (notch[i] < 110.0 && notch[i] <= notch[i - 1] && notch[i] < notch[i + 1])
                bottoms.push_back(int(i) * block);
        ASSERT_GE(bottoms.size(), 3u) << rate;
        for (size_t i = 1; i < bottoms.size(); ++i)
            EXPECT_NEAR(bottoms[i] - bottoms[i - 1], rate, 2.0 * block) << rate;
    }
}

// With Depth 0 and no feedback the module is a fixed filter whose gain the
// stages' response gives: 2 and 4 poles mix inside the chain, (wet A^n +
// dry)(1 - mix + mix A^n); 6 and 8 poles after it, wet A^n + dry. Mix 50 %
// gives wet and dry 0.75.
TEST(Phaser, MixPointsGiveTheirGains)
{
    const float rate = 48000.0f;
    for (int polesIndex = 0; polesIndex < 4; ++polesIndex) {
        for (double mix : {0.5, 1.0}) {
            for (double hz : {60.0, 500.0, 1000.0, 3000.0, 9000.0}) {
                TimeEffectRig rig("Phaser", rate);
                rig.set(Phaser::kDepth, 0.0f);
                rig.set(Phaser::kFeedback, 0.0f);
                rig.set(Phaser::kMix, float(mix));
                rig.set(Phaser::kPoles, float(polesIndex) / 3.0f);
                rig.module->prepare(&rig.info);
                const int frames = int(rate);
                const Signal out = rig.run(sine(frames, hz, rate), 256);
                const double a = phaser(rig)->coefficient(0);
                const int n = 2 * (polesIndex + 1);
                const std::complex<double> an = std::pow(allPassResponse(a, hz, rate), n);
                const double wet = 2.0 * mix - mix * mix, dry = 1.0 - mix * mix;
                const double expected = polesIndex <= 1 ? std::abs((wet * an + dry) * (1.0 - mix + mix * an))
                                                        : std::abs(wet * an + dry);
                const double measured = toneLevel(out.left, frames / 2, frames, hz, rate) / 0.25;
                EXPECT_NEAR(dB(measured), dB(expected), expected > 0.05 ? 0.05 : 1.0)
                    << "poles " << n << " mix " << mix << " at " << hz << " Hz";
            }
        }
    }
}

TEST(Phaser, FeedbackNeverExceedsItsLimit)
{
    TimeEffectRig rig("Phaser");
    Phaser* p = phaser(rig);
    const std::pair<float, float> rows[] = {{1.0f, 0.92f}, {7.0f, 0.92f}, {0.5f, 0.46f}, {NAN, 0.46f}, {-1.0f, 0.0f}};
    for (const auto& [value, feedback] : rows) {
        rig.set(Phaser::kFeedback, value);
        EXPECT_FLOAT_EQ(p->feedbackTarget(), feedback) << value;
    }
    // At the limit, with the lowest corner, the output stays bounded.
    rig.set(Phaser::kFeedback, 1.0f);
    rig.set(Phaser::kCentre, 0.0f);
    rig.set(Phaser::kDepth, 0.0f);
    const Signal out = rig.run(noise(44100), 512);
    EXPECT_LT(rms(out.left, 22050, 44100), 10.0);
}

// Sync counts 0.5 as on, says so, shows note values for Rate, and pulls the
// sweep to the bar grid; through skipped blocks the phase keeps to the grid.
TEST(Phaser, SyncPullsTheSweepToTheBarGrid)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("Phaser", rate, 120.0);
    Phaser* p = phaser(rig);
    rig.set(Phaser::kSync, 0.5f);
    char text[vxParameterType::kTextSize] = {};
    const vxParameterInfo* sync = rig.module->getParameterInfo(Phaser::kSync);
    sync->type->getValueText(text, 0.5f);
    EXPECT_STREQ(text, "On");
    EXPECT_EQ(rig.module->getParameterInfo(Phaser::kRate)->type, &rateNoteChoices());
    rig.set(Phaser::kRate, 9.0f / 15.0f); // "4": one cycle per beat, two half-cycles
    const float rateValue = rig.module->getParameter(Phaser::kRate);
    const double f2 = 2.0 * RateNoteCycles[9];
    auto gridPhase = [&] {
        const double beats = std::fabs(rig.info.position - rig.info.barOffset);
        return std::fmod(beats * f2 + f2 * rateValue, 2.0) - 1.0;
    };
    rig.info.position = 3.3;
    rig.info.barOffset = 0.25;
    // With input the phase is drawn onto the grid within a few beats.
    rig.run(noise(int(rate) * 4), 256);
    double gap = std::fabs(p->lfoPhase() - gridPhase());
    EXPECT_LT(std::min(gap, 2.0 - gap), 0.02);
    // Silent blocks after the tail: the phase is the grid's at every block.
    const Signal quiet = rig.runSilent(int(rate) * 2, 256);
    for (int k = 0; k < 5; ++k) {
        float l[256] = {}, r[256] = {};
        const double before = rig.info.position;
        ASSERT_TRUE(rig.block(l, r, 256, true) & 2u);
        const double beats = std::fabs(before - rig.info.barOffset);
        EXPECT_NEAR(p->lfoPhase(), std::fmod(beats * f2 + f2 * rateValue, 2.0) - 1.0, 1e-4);
    }
    // Off again: the free rate type.
    rig.set(Phaser::kSync, 0.49f);
    EXPECT_EQ(rig.module->getParameterInfo(Phaser::kRate)->type, &vxTypes::lfoRate);
}

// Free-running, skipped blocks advance the LFO as the frames would have.
TEST(Phaser, FreeSweepKeepsTimeThroughSkippedBlocks)
{
    TimeEffectRig rig("Phaser");
    Phaser* p = phaser(rig);
    rig.runSilent(44100, 512); // the tail runs out
    const float before = p->lfoPhase();
    const int block = p->controlBlock() * 8;
    float l[512] = {}, r[512] = {};
    ASSERT_TRUE(rig.block(l, r, block, true) & 2u);
    const float increment = 2.0f * p->controlBlock() * 1.0f / 44100.0f; // 1 Hz
    float expected = before + 8.0f * increment;
    if (expected > 1.0f)
        expected -= 2.0f;
    EXPECT_NEAR(p->lfoPhase(), expected, 1e-5f);
}

TEST(Phaser, PoleChangeZeroesTheIdleStages)
{
    TimeEffectRig rig("Phaser");
    Phaser* p = phaser(rig);
    rig.set(Phaser::kPoles, 1.0f); // 8
    rig.run(noise(8192), 512);
    for (int stage = 0; stage < 8; ++stage)
        EXPECT_NE(p->stageState(0, stage), 0.0f) << stage;
    const std::pair<float, int> rows[] = {{0.0f, 4}, {1.0f / 3.0f, 8}, {2.0f / 3.0f, 6}};
    for (const auto& [value, used] : rows) {
        rig.set(Phaser::kPoles, 1.0f);
        rig.run(noise(4096, 3), 512);
        rig.set(Phaser::kPoles, value);
        rig.run(noise(512, 5), 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int stage = used; stage < Phaser::kMaxStages; ++stage)
                EXPECT_EQ(p->stageState(ch, stage), 0.0f) << value << " stage " << stage;
    }
}

// The declared tail covers the ringing at the current settings, the
// strongest feedback at the lowest corner included.
TEST(Phaser, TailCoversTheRinging)
{
    struct Row
    {
        float feedback, centre, poles;
    };
    const Row rows[] = {{0.5f, 0.5f, 0.0f}, {0.5f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}};
    for (float rate : {44100.0f, 96000.0f}) {
        for (const Row& row : rows) {
            TimeEffectRig rig("Phaser", rate);
            rig.set(Phaser::kFeedback, row.feedback);
            rig.set(Phaser::kCentre, row.centre);
            rig.set(Phaser::kDepth, 0.0f);
            rig.set(Phaser::kPoles, row.poles);
            rig.run(noise(int(rate)), 512);
            const int tail = phaser(rig)->tailFrames();
            const Signal after = rig.runSilent(tail + 8192, 512);
            const auto loud = std::find_if(after.left.begin() + tail + 512, after.left.end(),
                                           [](float v) { return std::fabs(v) > 1e-5f; });
            EXPECT_TRUE(loud == after.left.end()) << rate << " Hz, feedback " << row.feedback << ", centre "
                                                  << row.centre << ": sound at " << (loud - after.left.begin())
                                                  << " of tail " << tail;
            EXPECT_GT(*std::max_element(after.left.begin(), after.left.begin() + 256), 1e-3f) << rate;
        }
    }
}
