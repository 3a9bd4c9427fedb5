// SpringReverb: the chirp tables and the rate the chirp runs at, the click
// that comes out as a chirp, the low cut's shelf, Width, the pre-delay's
// mute, 'PTCC' and stopping after its tail.
#include "ReverbMeasures.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/fx-time/SpringChirp.h"
#include "engine/fx-time/SpringReverb.h"

#include <gtest/gtest.h>

#include <complex>

using namespace fxtime;
using Nox::T8::SpringChirp;
using Nox::T8::SpringReverb;

namespace {

SpringReverb* spring(TimeEffectRig& rig)
{
    // The cast yields null when the rig holds another module, and the tests dereference the result
    // directly, so call this only on a rig made with "SpringReverb".
    return dynamic_cast<SpringReverb*>(rig.module);
}

// Fractional positions where x changes sign.
std::vector<double> signChanges(const float* x, int n)
{
    std::vector<double> at;
    // A sample of exactly 0 counts as not positive, so the two samples of a change always differ
    // and the division below cannot be by zero. The position is found by linear interpolation:
    // -0.05597 at tap 3 and 0.06332 at tap 4 give 3 + 0.05597 / 0.11929 = 3.47.
    for (int i = 1; i < n; ++i)
        if ((x[i] > 0.0f) != (x[i - 1] > 0.0f))
            at.push_back(i - 1 + double(x[i - 1]) / double(x[i - 1] - x[i]));
    return at;
}

// Magnitude of x at `hz` over a Hann window of `length` from `from`.
double bandLevel(const std::vector<float>& x, int from, int length, double hz, double rate)
{
    // Correlates the windowed samples with one complex tone. The sum is not divided by the length,
    // so levels compare only between calls with the same length. A window that runs past the end
    // of x is cut short and reads lower.
    std::complex<double> sum = 0.0;
    for (int i = 0; i < length && from + i < int(x.size()); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / length);
        sum += w * double(x[size_t(from + i)]) * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
    }
    return std::abs(sum);
}

} // namespace

TEST(SpringChirpTables, HoldTheListedValuesAndSweepUpwardsDecaying)
{
    struct Row
    {
        bool longTable;
        int taps;
        float head[6];
        int minimumAt, maximumAt;
        float minimum, maximum;
        // Rounding the interpolated position up gives these taps: a crossing at 3.47 lies before
        // tap 4.
        int firstChange, secondChange; // the taps the sign changes fall before
    };
    const Row rows[] = {
        {false, 244, {-0.05267f, -0.09973f, -0.11185f, -0.05597f, 0.06332f, 0.21344f}, 16, 22, -0.95044f, 0.51190f, 4, 13},
        {true, 266, {-0.03754f, -0.08347f, -0.11325f, -0.09567f, -0.01782f, 0.10559f}, 18, 24, -0.94519f, 0.51474f, 5, 14},
    };
    for (const Row& row : rows) {
        const float* chirp = SpringChirp::table(row.longTable);
        ASSERT_EQ(SpringChirp::taps(row.longTable), row.taps);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(chirp[i], row.head[i]) << row.taps << " tap " << i;
        const auto lowest = std::min_element(chirp, chirp + row.taps);
        const auto highest = std::max_element(chirp, chirp + row.taps);
        EXPECT_EQ(lowest - chirp, row.minimumAt) << row.taps;
        EXPECT_EQ(highest - chirp, row.maximumAt) << row.taps;
        EXPECT_EQ(*lowest, row.minimum);
        EXPECT_EQ(*highest, row.maximum);
        const std::vector<double> changes = signChanges(chirp, row.taps);
        // Must stop the test here, because the checks below index the first two and the last two
        // changes.
        ASSERT_GT(changes.size(), 20u);
        EXPECT_EQ(int(std::ceil(changes[0])), row.firstChange) << row.taps;
        EXPECT_EQ(int(std::ceil(changes[1])), row.secondChange) << row.taps;
        // Zero crossings come closer and closer (within the table's
        // sampling), to well under half the first gap.
        for (size_t i = 2; i < changes.size(); ++i)
            EXPECT_LE(changes[i] - changes[i - 1], changes[i - 1] - changes[i - 2] + 0.1) << row.taps << " " << i;
        // With the first changes before taps 4 and 13 the first gap is about 9 taps, so the last
        // gap has to be under roughly 3.6 taps.
        EXPECT_LT(changes.back() - changes[changes.size() - 2], 0.4 * (changes[1] - changes[0]));
        // The amplitude decays towards 0.003 at the end.
        const float tail = *std::max_element(chirp + row.taps - 12, chirp + row.taps, [](float a, float b) {
            // Compares magnitudes, so a negative peak counts too. The element found keeps its
            // sign, hence the fabs in the check that follows.
            return std::fabs(a) < std::fabs(b);
        });
        EXPECT_NEAR(std::fabs(tail), 0.003f, 0.001f) << row.taps;
        // About 16.6 ms at its rate.
        EXPECT_NEAR(row.taps / (row.longTable ? SpringChirp::kLongRate : SpringChirp::kShortRate), 0.0166f, 2e-4f);
    }
}

TEST(SpringReverbRate, TheChirpRunsAtAThirdOrLessWithTheTableOfThatRate)
{
    struct Row
    {
        float rate;
        int factor;
        int taps;
    };
    // 44100 / 3 and 88200 / 6 are both 14700, while 48000 / 3, 96000 / 6 and 192000 / 12 are
    // 16000. Two tables therefore serve these five rates, and 266 taps marks the long one.
    for (const Row& row : {Row{44100.0f, 3, 244}, Row{48000.0f, 3, 266}, Row{88200.0f, 6, 244}, Row{96000.0f, 6, 266},
                           Row{192000.0f, 12, 266}}) {
        TimeEffectRig rig("SpringReverb", row.rate);
        EXPECT_EQ(spring(rig)->rateFactor(), row.factor) << row.rate;
        EXPECT_EQ(spring(rig)->chirpLength(), row.taps) << row.rate;
        EXPECT_EQ(spring(rig)->chirpTable(), SpringChirp::table(row.taps == 266)) << row.rate;
    }
    TimeEffectRig at44("SpringReverb", 44100.0f);
    EXPECT_EQ(44100.0f / float(spring(at44)->rateFactor()), 14700.0f);
    TimeEffectRig at48("SpringReverb", 48000.0f);
    EXPECT_EQ(48000.0f / float(spring(at48)->rateFactor()), 16000.0f);
}

TEST(SpringReverbSound, AClickComesOutAsAChirpLowsFirst)
{
    const float rate = 48000.0f;
    TimeEffectRig rig("SpringReverb", rate);
    rig.set(SpringReverb::kPreDelay, 0.0f);
    rig.set(SpringReverb::kMix, 1.0f);
    // The search below looks at the first 12 ms, so the settings have to be in force from the
    // first frame. A pre-delay change made on a running module mutes the wet path for about a
    // tenth of a second, which would swallow the chirp.
    rig.module->prepare(&rig.info);
    const std::vector<float> out = rig.run(impulse(4096), 256).left;
    // Where each band is loudest in 2 ms windows over the first 12 ms.
    auto loudestAt = [&](double hz) {
        int best = 0;
        double level = 0.0;
        // Windows of 96 frames start every 12 frames, 0.25 ms apart, and overlap heavily. A silent
        // output never beats the starting level, so both bands would report 0 and the comparison
        // at the end would fail.
        for (int at = 0; at < int(0.012f * rate); at += 12) {
            const double l = bandLevel(out, at, 96, hz, rate);
            if (l > level) {
                level = l;
                best = at;
            }
        }
        return best;
    };
    const int low = loudestAt(700.0);
    const int high = loudestAt(2800.0);
    EXPECT_GT(high - low, int(0.001f * rate)) << low << " " << high;
}

TEST(SpringReverbLowCut, BoostsTheLowsByTwelveDecibelsFlatAtHalfAndCutsAtFull)
{
    struct Row
    {
        float value;
        float mix;
        float cornerHz;
    };
    for (const Row& row : {Row{0.0f, 3.0f, 100.0f}, Row{0.5f, 0.0f, 350.0f}, Row{1.0f, -1.0f, 1100.0f}}) {
        TimeEffectRig rig("SpringReverb", 48000.0f);
        rig.set(SpringReverb::kLowCut, row.value);
        // The three mixes agree with a gain of 1 + mix on the lows: 3 gives 4, which is 12.04 dB,
        // 0 leaves them alone and -1 cancels them.
        EXPECT_FLOAT_EQ(spring(rig)->lowCutMixTarget(), row.mix) << row.value;
        EXPECT_FLOAT_EQ(spring(rig)->lowCutCoefficientTarget(), Nox::T8::onePoleCoefficient(row.cornerHz / 48000.0f))
            << row.value;
    }
    // Through the whole module: a 20 Hz tone comes out 12 dB louder at 0
    // than at 50 %, and far softer at 100 %.
    auto level = [](float lowCut) {
        const float rate = 48000.0f;
        TimeEffectRig rig("SpringReverb", rate);
        rig.set(SpringReverb::kLowCut, lowCut);
        rig.set(SpringReverb::kMix, 1.0f);
        rig.set(SpringReverb::kDiffusion, 0.0f);
        rig.module->prepare(&rig.info);
        Signal tone(int(3.0f * rate));
        for (int i = 0; i < tone.frames(); ++i)
            tone.left[size_t(i)] = tone.right[size_t(i)] = 0.3f * float(std::sin(2.0 * M_PI * 20.0 * i / rate));
        const Signal out = rig.run(tone, 512);
        // Measures the last of three seconds, once the reverb has built up on the tone. One second
        // holds 20 whole periods of 20 Hz, so the level does not depend on phase. Dividing by the
        // flat run later removes the spring's own gain at that frequency.
        return rmsOf(out.left, int(2.0f * rate), tone.frames());
    };
    const double flat = level(0.5f);
    EXPECT_NEAR(dB(level(0.0f) / flat), 12.0, 1.0);
    EXPECT_LT(dB(level(1.0f) / flat), -20.0);
}

TEST(SpringReverbWidth, ZeroGivesBothSidesOneSignalAndFullWidthKeepsTheEarlyTapsApart)
{
    for (float width : {0.0f, 1.0f}) {
        TimeEffectRig rig("SpringReverb", 44100.0f);
        rig.set(SpringReverb::kWidth, width);
        rig.set(SpringReverb::kMix, 1.0f);
        rig.module->prepare(&rig.info);
        // Width 0 gives 0.5 and Width 1 gives 0. An equal blend of two sides is the same on both,
        // which is what the zero case checks in the output.
        EXPECT_FLOAT_EQ(spring(rig)->widthTarget(), 0.5f - 0.5f * width);
        const Signal out = rig.run(noise(int(0.8f * 44100.0f), 0.3f), 512);
        double difference = 0.0;
        for (int i = 0; i < out.frames(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[size_t(i)] - out.right[size_t(i)])));
        // Both limits are relative to the left peak, so they do not depend on the wet level. The
        // zero case leaves room for rounding only.
        if (width == 0.0f) {
            EXPECT_LT(difference, 1e-6 * peakOf(out.left));
        } else {
            EXPECT_GT(difference, 0.05 * peakOf(out.left));
        }
    }
}

TEST(SpringReverbPreDelay, AChangeMutesTakesTheDelayBelowTheFloorAndReturnsAfterATenth)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("SpringReverb", rate);
    rig.set(SpringReverb::kMix, 1.0f);
    rig.module->prepare(&rig.info);
    SpringReverb* reverb = spring(rig);
    const int block = 64;
    rig.run(noise(int(0.3f * rate), 0.3f), block);
    const int before = reverb->preDelay();
    rig.set(SpringReverb::kPreDelay, 0.6f);
    ASSERT_TRUE(reverb->rebuildPending());
    // 12800 frames are about 0.29 s, which leaves room for the 0.1 s mute and a glide that takes
    // longer.
    const int total = 64 * 200;
    Signal out(total);
    int takenAt = -1, returnsAt = -1;
    for (int at = 0; at < total; at += block) {
        // Read before the block is rendered, so it is the level the block starts from. When the
        // new delay shows up after the block, this value proves the wet path was already below the
        // floor when the delay was taken.
        const float wet = reverb->currentWet();
        rig.block(out.left.data() + at, out.right.data() + at, block, false);
        if (takenAt < 0 && reverb->preDelay() != before) {
            takenAt = at;
            EXPECT_LT(wet, 0.0001f);
        }
        if (returnsAt < 0 && takenAt >= 0 && reverb->currentWet() > wet)
            returnsAt = at;
    }
    // The setting is squared: 0.6 gives 0.36 of 250 ms, so 90 ms or about 3969 frames.
    EXPECT_EQ(reverb->preDelay(), int(250.0f * 0.36f * 0.001f * rate));
    ASSERT_GE(takenAt, 0);
    // The wet path returns 0.1 s after the change, or once the delay is
    // taken when the glide to the floor took longer (it does at 64 frames:
    // the glide snaps to 0 only below 0.0014).
    EXPECT_GE(returnsAt, int(0.1f * rate) - block);
    EXPECT_NEAR(returnsAt, std::max(takenAt, int(0.1f * rate)), 2 * block);
}

TEST(SpringReverbData, PtccMakesThisInstanceFullyWetAtTheNextBlock)
{
    TimeEffectRig rig("SpringReverb", 44100.0f);
    TimeEffectRig other("SpringReverb", 44100.0f);
    EXPECT_TRUE(rig.module->setData(int(nox::fourcc("PTCC")), nullptr, 0));
    EXPECT_FALSE(rig.module->setData(int(nox::fourcc("XXXX")), nullptr, 0));
    EXPECT_EQ(rig.module->getParameter(SpringReverb::kMix), 1.0f);
    EXPECT_EQ(rig.module->getParameterInfo(SpringReverb::kMix)->defaultValue, 1.0f);
    // The second instance keeps 0.5, so the changed default has to live in the instance and not in
    // a parameter description shared by the class.
    EXPECT_EQ(other.module->getParameterInfo(SpringReverb::kMix)->defaultValue, 0.5f);
    float left[64] = {}, right[64] = {};
    rig.block(left, right, 64, false);
    // These targets are read after a block has been rendered. Fully wet stands for a wet gain of
    // 0.2, not 1, with the dry path at 0.
    EXPECT_FLOAT_EQ(spring(rig)->wetTarget(), 0.2f);
    EXPECT_FLOAT_EQ(spring(rig)->dryTarget(), 0.0f);
    // A NaN Mix now takes this instance's default.
    rig.set(SpringReverb::kMix, std::nanf(""));
    EXPECT_EQ(rig.module->getParameter(SpringReverb::kMix), 1.0f);
}

TEST(SpringReverbSilence, StopsAfterItsOutputFallsBelowTheFloor)
{
    TimeEffectRig rig("SpringReverb", 44100.0f);
    rig.run(impulse(512), 512);
    const int block = 256;
    const Stop stop = stopAfterInput(rig, int(10.0f * 44100.0f), block);
    ASSERT_GE(stop.lastLoud, 0);
    ASSERT_GE(stop.silentFrom, 0);
    // The module runs on for 0.65 s after the last loud frame, 28665 frames here. Two blocks of
    // 256 are allowed either way, since loudness and stopping are followed in whole blocks.
    EXPECT_NEAR(stop.silentFrom - stop.lastLoud, 0.65f * 44100.0f, 2 * block);
    EXPECT_LE(stop.silentFrom, spring(rig)->tailFrames() + 512);
}
