// VintageFlanger: the sweep's range, the feedback factor and its limit, the
// Headroom floor that holds a loop gain above 1, and the sweep keeping time
// through skipped blocks.
#include "ChorusMeasures.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/VintageFlanger.h"

#include <algorithm>

using namespace Nox::T8;
using namespace fxtime;

namespace {

// Sample rate in Hz. The flanger's Rate parameter has the same name, so the tests write that one
// as VintageFlanger::kRate.
constexpr float kRate = 44100.0f;

VintageFlanger* vintage(TimeEffectRig& rig)
{
    return dynamic_cast<VintageFlanger*>(rig.module);
}

} // namespace

TEST(VintageFlanger, DepthSetsTheSweptDelay)
{
    const struct
    {
        float depth;
        double least, most; // ms
    } rows[] = {{0.0f, 0.8, 0.85}, {1.0f, 0.1, 6.85}};
    for (const auto& row : rows) {
        TimeEffectRig rig("VintageFlanger", kRate);
        rig.set(VintageFlanger::kDepth, row.depth);
        rig.set(VintageFlanger::kRate, 0.25f); // 0.08 Hz: slow enough for the smoothing to follow
        rig.module->prepare(&rig.info);
        double least = 1e9, most = 0.0;
        Signal buffer(32);
        // 14 s at 0.08 Hz is 1.12 cycles, so both ends of the sweep are passed whatever phase it
        // starts from.
        for (int at = 0; at < 14 * int(kRate); at += 32) {
            rig.block(buffer.left.data(), buffer.right.data(), 32, false);
            // smoothedDelay() is in frames: 302 of them are about 6.85 ms.
            const double ms = vintage(rig)->smoothedDelay() / kRate * 1000.0;
            least = std::min(least, ms);
            most = std::max(most, ms);
        }
        // The tolerance grows with the row's upper end: 0.0185 ms at depth 0 and 0.0785 ms at
        // depth 1.
        EXPECT_NEAR(least, row.least, 0.01 + 0.01 * row.most) << "depth " << row.depth;
        EXPECT_NEAR(most, row.most, 0.01 + 0.01 * row.most) << "depth " << row.depth;
    }
}

TEST(VintageFlanger, FullFeedbackAndItsLimit)
{
    TimeEffectRig rig("VintageFlanger", kRate);
    rig.set(VintageFlanger::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(vintage(rig)->feedbackFactor(), 1.135f);
    EXPECT_FLOAT_EQ(vintage(rig)->inputGainTarget(), 0.5f);
    EXPECT_TRUE(rig.module->setData(nox::fourcc("T8zz"), nullptr, 0));
    // A block runs between the limit request and the reading of the factor, here and in the
    // half-feedback case below.
    rig.run(Signal(64), 64);
    EXPECT_FLOAT_EQ(vintage(rig)->feedbackFactor(), 0.85f);
    // A factor below the limit stays.
    rig.set(VintageFlanger::kFeedback, 0.5f);
    rig.module->setData(nox::fourcc("T8zz"), nullptr, 0);
    rig.run(Signal(64), 64);
    EXPECT_FLOAT_EQ(vintage(rig)->feedbackFactor(), 0.55f);
    EXPECT_FALSE(rig.module->setData(nox::fourcc("T8zx"), nullptr, 0));
}

TEST(VintageFlanger, HeadroomFloorHoldsFullFeedbackThroughAMinuteOfNoise)
{
    // About 3.98 as a linear peak.
    const float twelveDb = std::pow(10.0f, 12.0f / 20.0f);
    for (float headroom : {1.0f, 0.5f, 0.0f}) { // 0, -10 and -20 dB
        TimeEffectRig rig("VintageFlanger", kRate);
        rig.set(VintageFlanger::kFeedback, 1.0f);
        rig.set(VintageFlanger::kHeadroom, headroom);
        rig.module->prepare(&rig.info);
        float peaks[6] = {};
        const int tenSeconds = 10 * int(kRate);
        for (int part = 0; part < 6; ++part) {
            // Each part has its own seed but the same rig, so the loop's state carries over from
            // one ten-second stretch to the next and any growth would add up.
            const Signal out = rig.run(noise(tenSeconds, unsigned(part + 1), 1.0f), 512);
            for (int i = 0; i < out.frames(); ++i)
                peaks[part] = std::max({peaks[part], std::fabs(out.left[size_t(i)]), std::fabs(out.right[size_t(i)])});
        }
        for (int part = 0; part < 6; ++part)
            EXPECT_LT(peaks[part], twelveDb) << "headroom " << headroom << ", seconds " << 10 * part;
        // No growth over the run.
        EXPECT_LE(peaks[5], 1.1f * std::max(peaks[0], peaks[1])) << "headroom " << headroom;
    }
}

TEST(VintageFlanger, SkippedBlocksKeepTheSweepsTime)
{
    TimeEffectRig rig("VintageFlanger", kRate);
    // With no feedback to ring on, silent input soon lets blocks be skipped; more than 300 of the
    // 400 must be.
    rig.set(VintageFlanger::kFeedback, 0.0f);
    rig.set(VintageFlanger::kRate, 1.0f); // 10 Hz
    rig.module->prepare(&rig.info);
    rig.run(noise(int(kRate)), 500);
    float phase = vintage(rig)->lfoPhase();
    const double increment = 10.0 / kRate;
    Signal buffer(500);
    int skipped = 0;
    for (int n = 0; n < 400; ++n) {
        const unsigned flags = rig.block(buffer.left.data(), buffer.right.data(), 500, true);
        // 500 frames at 10 Hz advance the phase by 0.113 of a cycle. The expectation moves on
        // before the flag test so that rendered blocks are counted too.
        phase = float(std::fmod(phase + 500 * increment, 1.0));
        // Flag 2 marks a skipped block. The delay comparison below holds for those, where no
        // smoothing lags behind the target.
        if (!(flags & 2u))
            continue;
        ++skipped;
        EXPECT_NEAR(vintage(rig)->lfoPhase(), phase, 1e-3f);
        // Resumes on the target delay of that phase: no glide.
        const float p = vintage(rig)->lfoPhase();
        // Folds the phase into a triangle between 0 and 0.5: 0.7 becomes 0.3.
        const float t = p > 0.5f ? 1.0f - p : p;
        EXPECT_FLOAT_EQ(vintage(rig)->smoothedDelay(), t * vintage(rig)->sweepRange() + vintage(rig)->minimumDelay());
        // The next prediction starts from the module's own phase, so float rounding does not pile
        // up over the 400 blocks.
        phase = vintage(rig)->lfoPhase();
    }
    EXPECT_GT(skipped, 300);
}
