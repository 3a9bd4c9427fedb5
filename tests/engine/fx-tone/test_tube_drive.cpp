// "TubeDrive": never clean even at Drive 0, Drive heard again when Headroom
// or Output change, silence from the first sample whatever the settings,
// and the output gain's exact scale.
#include "DriveTestRig.h"

#include "engine/core/Observer.h"
#include "engine/fx-tone/TubeDrive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

// Magnitude of the `harmonic`-th multiple of `hz` in x[from, to).
double harmonicLevel(const std::vector<float>& x, int from, int to, float hz, int harmonic)
{
    double s = 0.0, c = 0.0;
    for (int i = from; i < to; ++i) {
        const double phase = 2.0 * M_PI * hz * harmonic * i / 48000.0;
        s += x[size_t(i)] * std::sin(phase);
        c += x[size_t(i)] * std::cos(phase);
    }
    return 2.0 * std::sqrt(s * s + c * c) / (to - from);
}

// Drive 0 still drives the biased clipper: a sine gains an even harmonic
// well above what a clean path would leave.
TEST(TubeDrive, DriveZeroIsNeverClean)
{
    for (float headroom : {0.0f, 0.5f, 1.0f}) {
        auto rig = preparedWith("TubeDrive", {{TubeDrive::kDrive, 0.0f}, {TubeDrive::kHeadroom, headroom}});
        Audio audio = sine(48000, 250.0f, 48000.0f, 0.5f);
        rig->run(audio, {512});
        const double fundamental = harmonicLevel(audio.channel[0], 24000, 48000, 250.0f, 1);
        const double second = harmonicLevel(audio.channel[0], 24000, 48000, 250.0f, 2);
        ASSERT_GT(fundamental, 0.01) << "Headroom " << headroom;
        EXPECT_GT(second / fundamental, 1e-3) << "Headroom " << headroom;
    }
}

class Notices : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1)
            seen.push_back({id, value});
    }
    bool wantsImmediate() override { return true; }
    std::vector<std::tuple<int, float>> seen;
};

TEST(TubeDrive, HeadroomAndOutputAnnounceDriveAgain)
{
    ToneRig rig("TubeDrive");
    auto* drive = dynamic_cast<TubeDrive*>(rig.module);
    ASSERT_NE(drive, nullptr);
    rig.set(TubeDrive::kDrive, 0.3f);
    Notices notices;
    rig.module->getOrCreateObserverChain()->addObserver(&notices);
    struct Case
    {
        int index;
        float value;
        std::vector<std::tuple<int, float>> seen;
    };
    const Case cases[] = {
        {TubeDrive::kHeadroom, 0.2f, {{TubeDrive::kHeadroom, 0.2f}, {TubeDrive::kDrive, 0.3f}}},
        {TubeDrive::kOutput, 0.7f, {{TubeDrive::kOutput, 0.7f}, {TubeDrive::kDrive, 0.3f}}},
        {TubeDrive::kSaturation, 0.1f, {{TubeDrive::kSaturation, 0.1f}}},
        {TubeDrive::kDrive, 0.4f, {{TubeDrive::kDrive, 0.4f}}},
    };
    for (const Case& c : cases) {
        notices.seen.clear();
        rig.set(c.index, c.value);
        EXPECT_EQ(notices.seen, c.seen) << "parameter " << c.index;
    }
    EXPECT_EQ(rig.module->getParameter(TubeDrive::kDrive), 0.4f);
    // The gains follow Headroom and Output at once.
    const float gain = drive->driveGain().target;
    rig.set(TubeDrive::kHeadroom, 0.9f);
    EXPECT_NE(drive->driveGain().target, gain);
    rig.module->getObserverChain()->removeObserver(&notices);
}

// The DC trackers start where the clipper rests with no input, so silence
// stays silence from the first sample on.
TEST(TubeDrive, SilentFromTheFirstSampleAfterPrepare)
{
    const std::vector<std::vector<StoredValue>> cases = {
        {},
        {{TubeDrive::kDrive, 1.0f}},
        {{TubeDrive::kDrive, 1.0f}, {TubeDrive::kHeadroom, 1.0f}, {TubeDrive::kOutput, 1.0f}},
        {{TubeDrive::kHeadroom, 0.0f}, {TubeDrive::kSaturation, 0.0f}, {TubeDrive::kOutput, 1.0f}},
        {{TubeDrive::kSaturation, 1.0f}, {TubeDrive::kOutput, 0.0f}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        auto rig = preparedWith("TubeDrive", cases[n]);
        Audio audio(4096);
        rig->run(audio, {256});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_NEAR(audio.channel[c][size_t(i)], 0.0f, 1e-6f)
                    << "case " << n << ", channel " << c << " at " << i;
    }
}

// Output +20 dB against 0 dB at the same drive: e^(0.5 * 4.6) = 9.97.
TEST(TubeDrive, OutputPlusTwentyDecibelsScalesByItsFactor)
{
    for (float driveValue : {0.0f, 0.5f, 1.0f}) {
        auto loud = preparedWith("TubeDrive", {{TubeDrive::kDrive, driveValue}, {TubeDrive::kOutput, 1.0f}});
        auto plain = preparedWith("TubeDrive", {{TubeDrive::kDrive, driveValue}, {TubeDrive::kOutput, 0.5f}});
        Audio a = noise(24000, 4), b = noise(24000, 4);
        loud->run(a, {512});
        plain->run(b, {512});
        for (int c = 0; c < 2; ++c) {
            const double ratio = rms(a.channel[c], 0, 24000) / rms(b.channel[c], 0, 24000);
            EXPECT_NEAR(ratio, 9.97, 9.97 * 0.005) << "Drive " << driveValue << ", channel " << c;
        }
    }
}

} // namespace
