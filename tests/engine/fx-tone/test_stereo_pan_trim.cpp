// "StereoPanTrim": the 2x2 matrix of levels, linear pans and polarities, in
// place, and its ramps.
#include "ToneEffectRig.h"

#include "engine/fx-tone/StereoPanTrim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using P = StereoPanTrim;

TEST(StereoPanTrim, MatrixOfLevelsPansAndPolarities)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> settings;
        float ll, rl, lr, rr; // out L = ll inL + rl inR; out R = lr inL + rr inR
    };
    const Case cases[] = {
        {"defaults", {}, 1, 0, 0, 1},
        {"left pan 50 %", {{P::kPanL, 0.5f}}, 0.5f, 0, 0.5f, 1},
        {"L>L phase -", {{P::kPhaseLL, 0.5f}}, -1, 0, 0, 1},
        {"L>L phase just below -", {{P::kPhaseLL, 0.49f}}, 1, 0, 0, 1},
        {"both pans left", {{P::kPanL, 0.0f}, {P::kPanR, 0.0f}}, 1, 1, 0, 0},
        {"crossed and inverted", {{P::kPanL, 1.0f}, {P::kPanR, 0.0f}, {P::kPhaseLR, 1.0f}, {P::kPhaseRL, 1.0f}}, 0, -1,
         -1, 0},
        // 4 v^2: 0.25 is -12 dB of gain.
        {"levels", {{P::kLevelL, 0.25f}, {P::kLevelR, 1.0f}, {P::kPanR, 0.75f}}, 0.25f, 1.0f, 0, 3.0f},
    };
    for (const Case& c : cases) {
        ToneRig rig("StereoPanTrim", 48000.0f, 512, false);
        for (const auto& [index, value] : c.settings)
            rig.set(index, value);
        rig.prepare(48000.0f, 512);
        Audio in = noise(512, 2);
        Audio out = in;
        rig.loud(out, 0, 512);
        for (size_t i = 0; i < 512; ++i) {
            const float l = in.channel[0][i], r = in.channel[1][i];
            ASSERT_NEAR(out.channel[0][i], c.ll * l + c.rl * r, 1e-6f) << c.name << " at " << i;
            ASSERT_NEAR(out.channel[1][i], c.lr * l + c.rr * r, 1e-6f) << c.name << " at " << i;
        }
        if (std::string(c.name) == "defaults") {
            EXPECT_EQ(out.channel[0], in.channel[0]) << "bit for bit";
            EXPECT_EQ(out.channel[1], in.channel[1]) << "bit for bit";
        }
    }
}

// A change ramps by the control step; the gains land on their targets.
TEST(StereoPanTrim, ChangesRampByTheControlStep)
{
    ToneRig rig("StereoPanTrim", 48000.0f, 512);
    auto& trim = *dynamic_cast<StereoPanTrim*>(rig.module);
    rig.set(P::kPanL, 1.0f);
    EXPECT_EQ(trim.gain(P::kLL).current, 1.0f);
    Audio audio = noise(64, 3);
    Audio in = audio;
    rig.loud(audio, 0, 64);
    const float step = trim.getControlStep();
    EXPECT_NEAR(trim.gain(P::kLL).current, 1.0f - 64.0f * step, 1e-5f);
    EXPECT_NEAR(trim.gain(P::kLR).current, 64.0f * step, 1e-5f);
    // The first sample already moved by one step.
    EXPECT_NEAR(audio.channel[1][0], in.channel[0][0] * step + in.channel[1][0], 1e-6f);
    Audio rest = noise(48000, 4);
    rig.run(rest, {512});
    EXPECT_EQ(trim.gain(P::kLL).current, 0.0f);
    EXPECT_EQ(trim.gain(P::kLR).current, 1.0f);
}

} // namespace
