// RotarySpeaker: rotor speeds and their ramps, the start at speed, where
// Stop parks the rotors, the horn's level cycle, balance and width, the
// lattice set-up of model B, what turns while the input is silent, and the
// tail.
#include "PhaserMeasures.h"

#include "engine/fx-time/RotarySpeaker.h"

using namespace Nox::T8;
using namespace fxtime;

namespace {

RotarySpeaker* rotary(TimeEffectRig& rig)
{
    return dynamic_cast<RotarySpeaker*>(rig.module);
}

constexpr float kSlow = 0.0f, kStop = 0.5f, kFast = 1.0f;

// Frames until `speed` reaches `target` within `within`, in blocks of 64.
int framesUntil(TimeEffectRig& rig, const std::function<float()>& speed, float target, float within, int limit)
{
    float l[64] = {}, r[64] = {};
    for (int at = 0; at < limit; at += 64) {
        if (std::fabs(speed() - target) < within)
            return at;
        std::fill(l, l + 64, 0.1f);
        std::fill(r, r + 64, 0.1f);
        rig.block(l, r, 64, false);
    }
    return -1;
}

} // namespace

// Slow to Fast at the defaults: horn 0.85 to 6.52 turns a second in about
// 1.06 s, drum 1.42 to 5.77 in about 3.7 s.
TEST(RotarySpeaker, SlowToFastRampsAtFixedAccelerations)
{
    for (float rate : {44100.0f, 96000.0f}) {
        TimeEffectRig rig("RotarySpeaker", rate, 120.0, 64);
        RotarySpeaker* r = rotary(rig);
        rig.set(RotarySpeaker::kSpeed, kSlow);
        rig.run(Signal(256), 64);
        EXPECT_NEAR(r->hornTurnsPerSecond(), 0.85f, 0.01f) << rate;
        EXPECT_NEAR(r->drumTurnsPerSecond(), 1.42f, 0.01f) << rate;
        rig.set(RotarySpeaker::kSpeed, kFast);
        TimeEffectRig drumRig("RotarySpeaker", rate, 120.0, 64);
        RotarySpeaker* d = rotary(drumRig);
        drumRig.set(RotarySpeaker::kSpeed, kSlow);
        drumRig.run(Signal(256), 64);
        drumRig.set(RotarySpeaker::kSpeed, kFast);
        const int horn = framesUntil(rig, [&] { return r->hornTurnsPerSecond(); }, 6.52f, 0.02f, int(rate) * 3);
        const int drum = framesUntil(drumRig, [&] { return d->drumTurnsPerSecond(); }, 5.77f, 0.01f, int(rate) * 6);
        EXPECT_NEAR(horn / rate, 1.06, 0.03) << rate;
        EXPECT_NEAR(drum / rate, 3.7, 0.05) << rate;
    }
}

// The first two blocks after creation or prepare set both rotors to their
// targets; from the third a change ramps.
TEST(RotarySpeaker, FirstTwoBlocksStartAtSpeed)
{
    TimeEffectRig rig("RotarySpeaker");
    RotarySpeaker* r = rotary(rig);
    for (int round = 0; round < 2; ++round) {
        float l[256] = {}, rr[256] = {};
        rig.block(l, rr, 256, false);
        EXPECT_NEAR(r->hornTurnsPerSecond(), 6.52f, 0.01f) << round;
        rig.set(RotarySpeaker::kSpeed, kSlow);
        rig.block(l, rr, 256, false);
        EXPECT_NEAR(r->hornTurnsPerSecond(), 0.85f, 0.01f) << round;
        EXPECT_NEAR(r->drumTurnsPerSecond(), 1.42f, 0.01f) << round;
        rig.set(RotarySpeaker::kSpeed, kFast);
        rig.block(l, rr, 256, false);
        EXPECT_LT(r->hornTurnsPerSecond(), 1.0f) << round;
        rig.module->prepare(&rig.info);
    }
}

// Stop: the rotors coast to the horn's segment position 2.2 and the drum's
// 0.33, from any speed; a speaker created stopped starts there.
TEST(RotarySpeaker, StopParksBothRotors)
{
    TimeEffectRig rig("RotarySpeaker");
    RotarySpeaker* r = rotary(rig);
    Signal in(44100 * 14);
    std::fill(in.left.begin(), in.left.end(), 0.1f);
    rig.run(in, 512, [&](int at) {
        if (at >= 44100)
            rig.set(RotarySpeaker::kSpeed, kStop);
    });
    EXPECT_NEAR(r->hornPosition(), 2.2f, 0.02f);
    EXPECT_NEAR(r->drumPosition(), 0.33f, 0.01f);
    EXPECT_NEAR(r->hornTurnsPerSecond(), 0.0f, 0.01f);

    TimeEffectRig stopped("RotarySpeaker");
    stopped.set(RotarySpeaker::kSpeed, kStop);
    stopped.module->prepare(&stopped.info);
    stopped.run(Signal(512), 512);
    EXPECT_NEAR(rotary(stopped)->hornPosition(), 2.2f, 1e-3f);
    EXPECT_NEAR(rotary(stopped)->drumPosition(), 0.33f, 1e-3f);
}

// A tone above the crossover comes out with its level pulsing once per
// horn turn, after the rotation curve at the horn's position. Without the
// Doppler depth and the other head's cross feed the heads' interference
// stands still, so the level follows the curve alone.
TEST(RotarySpeaker, HornTonePulsesOncePerTurn)
{
    const float rate = 44100.0f;
    const int block = 64;
    const double tone = rate / block * 6.0; // whole cycles in a block
    const float curve[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                             0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};
    for (float speed : {kSlow, kFast}) {
        TimeEffectRig rig("RotarySpeaker", rate);
        RotarySpeaker* r = rotary(rig);
        rig.set(RotarySpeaker::kSpeed, speed);
        rig.set(RotarySpeaker::kBalance, 1.0f);
        rig.set(RotarySpeaker::kDrive, 0.0f);
        rig.set(RotarySpeaker::kChorus, 0.0f);
        rig.set(RotarySpeaker::kFlaDepth, 0.0f);
        rig.module->prepare(&rig.info);
        const int frames = int(rate) * 3;
        std::vector<double> expected;
        const Signal out = rig.run(sine(frames, tone, rate, 0.1f), block, [&](int) {
            const double segmentsPerSample = r->hornTurnsPerSecond() * 16.0 / rate;
            double p = std::fmod(r->hornPosition() + segmentsPerSample * block / 2, 16.0);
            const int i = int(p);
            expected.push_back(1.5 * (curve[i] + (curve[i + 1] - curve[i]) * (p - i)) + 0.2);
        });
        std::vector<double> level;
        for (int at = 0; at + block <= frames; at += block)
            level.push_back(rms(out.left, at, at + block));
        // Correlation over the last two seconds.
        const size_t from = level.size() / 3;
        double ml = 0, me = 0;
        for (size_t k = from; k < level.size(); ++k) {
            ml += level[k];
            me += expected[k];
        }
        ml /= double(level.size() - from);
        me /= double(level.size() - from);
        double le = 0, ll = 0, ee = 0;
        for (size_t k = from; k < level.size(); ++k) {
            le += (level[k] - ml) * (expected[k] - me);
            ll += (level[k] - ml) * (level[k] - ml);
            ee += (expected[k] - me) * (expected[k] - me);
        }
        EXPECT_GT(le / std::sqrt(ll * ee), 0.95) << speed;
        EXPECT_GT(std::sqrt(ll / double(level.size() - from)), 0.2 * ml) << speed; // it does pulse
    }
}

// Balance 0 leaves only the drum band, panned between 0.05 and 0.4 (at
// the slow speed the smoothed pans follow the drum closely).
TEST(RotarySpeaker, BalanceZeroLeavesTheDrumBand)
{
    TimeEffectRig rig("RotarySpeaker");
    RotarySpeaker* r = rotary(rig);
    rig.set(RotarySpeaker::kBalance, 0.0f);
    rig.set(RotarySpeaker::kSpeed, kSlow);
    rig.module->prepare(&rig.info);
    float lowest = 1.0f, highest = 0.0f, loudestHead = 0.0f;
    Signal in(44100 * 3);
    std::fill(in.left.begin(), in.left.end(), 0.1f);
    rig.run(in, 64, [&](int at) {
        if (at < 22050)
            return;
        for (int k = 0; k < 2; ++k) {
            lowest = std::min(lowest, r->drumPan(k));
            highest = std::max(highest, r->drumPan(k));
            loudestHead = std::max(loudestHead, std::fabs(r->headLevel(k)));
        }
    });
    EXPECT_LT(loudestHead, 1e-6f);
    EXPECT_GE(lowest, 0.05f - 1e-4f);
    EXPECT_LE(highest, 0.4f + 1e-4f);
    EXPECT_LT(lowest, 0.06f);
    EXPECT_GT(highest, 0.39f);
}

// Width 100 % gives the factor -0.15, 0 % gives 0.5: both outputs the same.
TEST(RotarySpeaker, WidthFactorAndMono)
{
    TimeEffectRig rig("RotarySpeaker");
    RotarySpeaker* r = rotary(rig);
    EXPECT_FLOAT_EQ(r->widthFactor(), -0.15f);
    rig.set(RotarySpeaker::kWidth, 0.0f);
    EXPECT_FLOAT_EQ(r->widthFactor(), 0.5f);
    const Signal out = rig.run(sine(44100, 3000.0, 44100.0), 512);
    double difference = 0.0;
    for (int i = 0; i < out.frames(); ++i)
        difference = std::max(difference, double(std::fabs(out.left[size_t(i)] - out.right[size_t(i)])));
    EXPECT_LT(difference, 1e-6);
    EXPECT_GT(rms(out.left, 22050, 44100), 0.01);
}

// Model B's lattice: rows, table and gain by rate.
TEST(RotarySpeaker, ModelBLatticeFollowsTheRate)
{
    struct Row
    {
        float rate;
        int rows;
        float firstCoefficient;
        float gain;
    };
    const Row rows[] = {
        {44100.0f, 3, -0.486413f, 0.3556f},
        {48000.0f, 3, -0.470516f, 0.4028f},
        {88200.0f, 6, -0.486413f, 0.3556f},
        {96000.0f, 6, -0.470516f, 0.4028f},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("RotarySpeaker", row.rate);
        rig.set(RotarySpeaker::kModel, 1.0f);
        RotarySpeaker* r = rotary(rig);
        EXPECT_EQ(r->latticeRows(), row.rows) << row.rate;
        EXPECT_FLOAT_EQ(r->latticeCoefficients()[0], row.firstCoefficient) << row.rate;
        EXPECT_FLOAT_EQ(r->latticeGain(), row.gain) << row.rate;
        const Signal out = rig.run(sine(int(row.rate), 3000.0, row.rate), 512);
        EXPECT_GT(rms(out.left, int(row.rate) / 2, int(row.rate)), 1e-3) << row.rate;
        EXPECT_LT(rms(out.left, 0, int(row.rate)), 10.0) << row.rate;
    }
}

// While the input is silent (after the tail) the horn keeps turning and the
// drum stands still.
TEST(RotarySpeaker, SilentInputTurnsOnlyTheHorn)
{
    TimeEffectRig rig("RotarySpeaker");
    RotarySpeaker* r = rotary(rig);
    rig.run(sine(4410, 3000.0, 44100.0), 512);
    rig.runSilent(44100, 512);
    const float drum = r->drumPosition();
    const float horn = r->hornPosition();
    float l[512] = {}, rr[512] = {};
    ASSERT_TRUE(rig.block(l, rr, 512, true) & 2u);
    EXPECT_EQ(r->drumPosition(), drum);
    EXPECT_NEAR(r->hornPosition() - horn, 512.0f * 0.0625f * r->hornTurnsPerSecond() * 256.0f / 44100.0f, 1e-3f);
}

// The declared tail covers the ringing of both models at both ends of the
// crossover.
TEST(RotarySpeaker, TailCoversTheRinging)
{
    for (float rate : {44100.0f, 96000.0f}) {
        for (float model : {0.0f, 1.0f}) {
            for (float xover : {0.0f, 1.0f}) {
                TimeEffectRig rig("RotarySpeaker", rate);
                rig.set(RotarySpeaker::kModel, model);
                rig.set(RotarySpeaker::kXover, xover);
                rig.set(RotarySpeaker::kDrive, 1.0f);
                Signal in{int(rate)};
                for (int i = 0; i < in.frames(); ++i)
                    in.left[size_t(i)] = in.right[size_t(i)] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
                rig.run(in, 512);
                const int tail = rig.module ? dynamic_cast<T8Effect*>(rig.module)->tailFrames() : 0;
                const Signal after = rig.runSilent(tail + 8192, 512);
                const auto loud = std::find_if(after.left.begin() + tail + 512, after.left.end(),
                                               [](float v) { return std::fabs(v) > 1e-5f; });
                EXPECT_TRUE(loud == after.left.end()) << rate << " Hz, model " << model << ", crossover " << xover
                                                      << ": sound at " << (loud - after.left.begin()) << " of tail "
                                                      << tail;
            }
        }
    }
}
