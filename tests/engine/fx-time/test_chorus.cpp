// Chorus: the sweeping delay of its voices, their phase offset, the mix and
// the feedback it gates, the LFO indicator, the fade-in after prepare and
// the silence after a rate change.
#include "ChorusMeasures.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/Chorus.h"

#include <algorithm>
#include <cstring>

using namespace Nox::T8;
using namespace fxtime;

namespace {

constexpr float kRate = 44100.0f;
constexpr int kClickEvery = 441; // 10 ms

Chorus* chorus(TimeEffectRig& rig)
{
    return dynamic_cast<Chorus*>(rig.module);
}

Signal clicks(int frames)
{
    Signal s(frames);
    for (int i = 0; i < frames; i += kClickEvery)
        s.left[size_t(i)] = s.right[size_t(i)] = 1.0f;
    return s;
}

// The delay of each click's echo on one channel, in frames.
std::vector<double> echoDelays(const std::vector<float>& x)
{
    std::vector<double> delays;
    for (int at = 0; at + kClickEvery <= int(x.size()); at += kClickEvery)
        delays.push_back(energyCentre(x, at, at + kClickEvery) - at);
    return delays;
}

// A settled chorus at Mix 100 % with the given offset (normalised).
struct WetChorus
{
    TimeEffectRig rig{"Chorus", kRate};
    explicit WetChorus(float offset = 0.75f)
    {
        rig.set(Chorus::kMix, 1.0f);
        rig.set(Chorus::kLfoPhase, offset);
        rig.module->prepare(&rig.info);
        rig.settle(4410);
    }
};

} // namespace

TEST(Chorus, DefaultsDelayAClickBySixToSevenAndAHalfMillisecondsOnceASecond)
{
    WetChorus wet;
    const Signal out = wet.rig.run(clicks(int(kRate) * 3), 64);
    const std::vector<double> delays = echoDelays(out.left);
    // Two reads half a sample apart centre a voice a quarter sample late.
    const double least = 0.006 * kRate + 1.25, most = 0.0075 * kRate + 1.25;
    const auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_NEAR(*lo, least, 0.5);
    EXPECT_NEAR(*hi, most, 0.5);
    // The longest delays come once a second (Rate 1 Hz).
    std::vector<int> peaks;
    for (size_t k = 1; k + 1 < delays.size(); ++k)
        if (delays[k] > most - 0.6 && (peaks.empty() || int(k) - peaks.back() > 20))
            peaks.push_back(int(k));
    ASSERT_GE(peaks.size(), 2u);
    for (size_t p = 1; p < peaks.size(); ++p)
        EXPECT_NEAR((peaks[p] - peaks[p - 1]) * kClickEvery, kRate, 3 * kClickEvery);
}

TEST(Chorus, OffsetRunsTheVoicesInPhaseOrHalfAPeriodApart)
{
    {
        WetChorus inPhase(0.5f); // 0 degrees
        const Signal out = inPhase.rig.run(clicks(int(kRate) * 2), 64);
        EXPECT_EQ(out.left, out.right);
    }
    for (float offset : {0.0f, 1.0f}) { // -180 and +180 degrees
        WetChorus apart(offset);
        const Signal out = apart.rig.run(clicks(int(kRate) * 2), 64);
        const std::vector<double> left = echoDelays(out.left);
        const std::vector<double> right = echoDelays(out.right);
        // Half a period apart, the two shapes sum to one: while each voice
        // sweeps its 1.5 ms, the sum of their delays holds.
        std::vector<double> sums;
        for (size_t k = 0; k < left.size(); ++k)
            sums.push_back(left[k] + right[k]);
        const auto [lo, hi] = std::minmax_element(sums.begin(), sums.end());
        const auto [leftLo, leftHi] = std::minmax_element(left.begin(), left.end());
        EXPECT_GT(*leftHi - *leftLo, 0.0014 * kRate) << "offset " << offset;
        EXPECT_LT(*hi - *lo, 1.5) << "offset " << offset; // the centre of an echo moves with its fraction
        EXPECT_NEAR((*hi + *lo) / 2.0, (0.0015 + 2 * 0.006) * kRate + 2.0, 1.0) << "offset " << offset;
    }
}

TEST(Chorus, MixZeroPassesTheInputAndGatesTheFeedback)
{
    TimeEffectRig rig("Chorus", kRate);
    rig.set(Chorus::kFeedback, 1.0f);
    rig.set(Chorus::kMix, 0.0f);
    EXPECT_EQ(chorus(rig)->feedbackTarget(), 0.0f);
    rig.module->prepare(&rig.info);
    const Signal in = noise(int(kRate));
    const Signal out = rig.run(in, 333);
    for (int i = 0; i < in.frames(); ++i) {
        ASSERT_NEAR(out.left[size_t(i)], in.left[size_t(i)], 1e-7f) << i;
        ASSERT_NEAR(out.right[size_t(i)], in.right[size_t(i)], 1e-7f) << i;
    }
    for (const float feedback : {0.0f, 0.4f, 1.0f}) {
        rig.set(Chorus::kFeedback, feedback);
        rig.set(Chorus::kMix, 0.0f);
        EXPECT_EQ(chorus(rig)->feedbackTarget(), 0.0f);
        rig.set(Chorus::kMix, 0.01f);
        EXPECT_FLOAT_EQ(chorus(rig)->feedbackTarget(), feedback * 0.245f);
    }
}

TEST(Chorus, LfoItemIsOneWhileTheLeftPhaseIsAboveOne)
{
    TimeEffectRig rig("Chorus", kRate);
    int length = -1;
    EXPECT_EQ(rig.module->getData(nox::fourcc("lfX "), &length), nullptr);
    EXPECT_EQ(length, 0);
    // At 0 degrees the left phase is the LFO's: above 1 in the second half
    // of each second.
    rig.set(Chorus::kLfoPhase, 0.5f);
    rig.module->prepare(&rig.info);
    const int block = 64;
    Signal buffer(block);
    int agree = 0, blocks = 0;
    for (int at = 0; at < 3 * int(kRate); at += block, ++blocks) {
        rig.block(buffer.left.data(), buffer.right.data(), block, false);
        const void* item = rig.module->getData(nox::fourcc("lfo "), &length);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(length, 4);
        float value = -1.0f;
        std::memcpy(&value, item, 4);
        ASSERT_TRUE(value == 0.0f || value == 1.0f) << value;
        const double second = std::fmod(double(at + block) / kRate, 1.0);
        // Blocks that end next to a turn may fall either way.
        if (std::fabs(second - 0.5) < 0.002 || second < 0.002 || second > 0.998) {
            ++agree;
            continue;
        }
        agree += value == (second > 0.5 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(agree, blocks);
}

TEST(Chorus, WetPathFadesInAfterPrepare)
{
    TimeEffectRig rig("Chorus", kRate);
    rig.set(Chorus::kMix, 1.0f);
    rig.module->prepare(&rig.info);
    const Signal out = rig.run(sine(int(kRate), 1000.0, kRate), 64);
    const double settled = rms(out.left, int(kRate) / 2, int(kRate));
    ASSERT_GT(settled, 0.05);
    // The glide takes about 1/32 s: little of the wet voice in the first
    // few milliseconds after its delay.
    EXPECT_LT(rms(out.left, 300, 441), 0.3 * settled);
    EXPECT_GT(rms(out.left, 4410, 6615), 0.9 * settled);
}

TEST(Chorus, RateChangeAloneLetsTheModuleFallSilent)
{
    TimeEffectRig rig("Chorus", kRate);
    rig.run(noise(int(kRate)), 512);
    rig.set(Chorus::kRate, 0.9f);
    const int tail = chorus(rig)->tailFrames();
    int rendered = 0;
    rig.runSilent(int(kRate) * 2, 512, &rendered);
    // The countdown runs in whole blocks, reloaded once by the echo still
    // sounding in the first.
    EXPECT_LE(rendered * 512, tail + 2 * 512);
    // And a Mix change glides on, yet ends as well.
    rig.run(noise(int(kRate)), 512);
    rig.set(Chorus::kMix, 0.9f);
    rig.runSilent(int(kRate) * 2, 512, &rendered);
    EXPECT_LT(rendered * 512, int(kRate));
}

TEST(Chorus, TailCoversFeedbackEchoes)
{
    for (float feedback : {0.0f, 0.5f, 1.0f}) {
        TimeEffectRig rig("Chorus", kRate);
        rig.set(Chorus::kFeedback, feedback);
        rig.set(Chorus::kDepth, 1.0f);
        rig.set(Chorus::kPreDelay, 1.0f);
        rig.module->prepare(&rig.info);
        rig.run(noise(int(kRate)), 512);
        const int tail = chorus(rig)->tailFrames();
        const Signal after = rig.runSilent(tail + 4096, 512);
        for (int i = tail + 512; i < after.frames(); ++i)
            ASSERT_LT(std::fabs(after.left[size_t(i)]), 1e-5f) << "feedback " << feedback << " at " << i;
    }
}
