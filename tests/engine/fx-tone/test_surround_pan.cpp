// The two surround panners: their gain matrices under the settings that
// place each source on known speakers, the control step and its ramp, the
// rotation LFO free and on the bar grid, sleep and waking, the six-channel
// extent and the tempo notice.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/StereoSurroundPan.h"
#include "engine/fx-tone/SurroundPan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

enum Channel
{
    L, R, Ls, Rs, C, LFE,
};

const char* const kNames[] = {"L", "R", "Ls", "Rs", "C", "LFE"};

struct Setting
{
    int index;
    float value;
};

struct Gain
{
    int input;
    int output;
    float value;
    float tolerance;
};

// A case of settings and the gains they give; every gain not listed is
// below `rest`.
struct GainCase
{
    const char* name;
    std::vector<Setting> settings;
    std::vector<Gain> gains;
    float rest;
};

// The panner set while running, read once its ramps have ended.
template <class Module>
void checkGains(const char* type, int inputs, const GainCase& c)
{
    ToneRig rig(type, 48000.0f, 512);
    for (const Setting& s : c.settings)
        rig.set(s.index, s.value);
    Audio quiet(2048);
    rig.run(quiet, {512});
    Module& pan = moduleOf<Module>(rig);
    for (int i = 0; i < inputs; ++i)
        for (int k = 0; k < 5; ++k) {
            float expected = -1.0f, tolerance = 0.0f;
            for (const Gain& g : c.gains)
                if (g.input == i && g.output == k) {
                    expected = g.value;
                    tolerance = g.tolerance;
                }
            if (expected >= 0.0f)
                EXPECT_NEAR(pan.gain(i, k), expected, tolerance) << c.name << ": " << kNames[i] << " to " << kNames[k];
            else
                EXPECT_LE(std::fabs(pan.gain(i, k)), c.rest) << c.name << ": " << kNames[i] << " to " << kNames[k];
        }
}

TEST(SurroundPan, GainMatrixPlacesEachInputOnItsSpeakers)
{
    using P = SurroundPan;
    const GainCase cases[] = {
        {"defaults", {}, {{L, L, 1, 1e-6f}, {R, R, 1, 1e-6f}, {Ls, Ls, 1, 1e-6f}, {Rs, Rs, 1, 1e-6f}, {C, C, 1, 1e-6f}},
         1e-14f},
        {"rotate +20 %", {{P::kRotate, 0.6f}},
         {{L, C, 1, 1e-5f}, {C, R, 1, 1e-5f}, {R, Rs, 1, 1e-5f}, {Rs, Ls, 1, 1e-5f}, {Ls, L, 1, 1e-5f}}, 1e-5f},
        {"rotate +10 %", {{P::kRotate, 0.55f}},
         {{L, L, 0.7078f, 1e-3f}, {L, C, 0.7078f, 1e-3f}, {C, C, 0.7078f, 1e-3f}, {C, R, 0.7078f, 1e-3f},
          {R, R, 0.7078f, 1e-3f}, {R, Rs, 0.7078f, 1e-3f}, {Rs, Rs, 0.7078f, 1e-3f}, {Rs, Ls, 0.7078f, 1e-3f},
          {Ls, Ls, 0.7078f, 1e-3f}, {Ls, L, 0.7078f, 1e-3f}},
         1e-5f},
        {"master divergence 0 %", {{P::kMasterDivergence, 0.0f}},
         {{L, L, 0.2f, 1e-6f}, {L, R, 0.2f, 1e-6f}, {L, Ls, 0.2f, 1e-6f}, {L, Rs, 0.2f, 1e-6f}, {L, C, 0.2f, 1e-6f},
          {R, L, 0.2f, 1e-6f}, {R, R, 0.2f, 1e-6f}, {R, Ls, 0.2f, 1e-6f}, {R, Rs, 0.2f, 1e-6f}, {R, C, 0.2f, 1e-6f},
          {Ls, L, 0.2f, 1e-6f}, {Ls, R, 0.2f, 1e-6f}, {Ls, Ls, 0.2f, 1e-6f}, {Ls, Rs, 0.2f, 1e-6f},
          {Ls, C, 0.2f, 1e-6f}, {Rs, L, 0.2f, 1e-6f}, {Rs, R, 0.2f, 1e-6f}, {Rs, Ls, 0.2f, 1e-6f},
          {Rs, Rs, 0.2f, 1e-6f}, {Rs, C, 0.2f, 1e-6f}, {C, L, 0.2f, 1e-6f}, {C, R, 0.2f, 1e-6f},
          {C, Ls, 0.2f, 1e-6f}, {C, Rs, 0.2f, 1e-6f}, {C, C, 0.2f, 1e-6f}},
         0.0f},
        {"LRC mix 0 %", {{P::kLRCmix, 0.0f}},
         {{L, C, 0.5f, 1e-3f}, {R, C, 0.5f, 1e-3f}, {Ls, Ls, 1, 1e-5f}, {Rs, Rs, 1, 1e-5f}, {C, C, 1, 1e-5f}},
         1e-5f},
        {"centre level 0 %", {{P::kCenter, 0.0f}},
         {{C, L, 0.7087f, 1e-3f}, {C, R, 0.7087f, 1e-3f}, {L, L, 1, 1e-5f}, {R, R, 1, 1e-5f}, {Ls, Ls, 1, 1e-5f},
          {Rs, Rs, 1, 1e-5f}},
         1e-5f},
        {"rear order RL", {{P::kRearOrder, 1.0f}},
         {{L, L, 1, 1e-5f}, {R, R, 1, 1e-5f}, {Ls, Rs, 1, 1e-5f}, {Rs, Ls, 1, 1e-5f}, {C, C, 1, 1e-5f}}, 1e-5f},
    };
    for (const GainCase& c : cases)
        checkGains<SurroundPan>("SurroundPan", 5, c);
}

TEST(StereoSurroundPan, GainMatrixPlacesTheFrontAndRearImages)
{
    using P = StereoSurroundPan;
    const std::vector<Setting> wideFront = {{P::kInputWidth, 1.0f}, {P::kFrontRear, 1.0f}};
    const GainCase cases[] = {
        {"full width, front", wideFront, {{0, L, 1, 1e-5f}, {1, R, 1, 1e-5f}}, 1e-5f},
        {"full width, rear", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 0.0f}}, {{0, Ls, 1, 1e-5f}, {1, Rs, 1, 1e-5f}},
         1e-5f},
        // The rear images turned a slot back: the right one sits on the
        // ring's last slot, from which its first output slot takes it.
        {"full width, rear, rotated -20 %", {{P::kInputWidth, 1.0f}, {P::kFrontRear, 0.0f}, {P::kRotate, 0.4f}},
         {{0, Rs, 1, 1e-5f}, {1, R, 1, 1e-5f}}, 1e-5f},
        {"no width, front", {{P::kInputWidth, 0.0f}, {P::kFrontRear, 1.0f}}, {{0, C, 0.5f, 1e-5f}, {1, C, 0.5f, 1e-5f}},
         1e-5f},
        {"divergence 0 %", {{P::kDivergence, 0.0f}},
         {{0, L, 0.5f, 1e-6f}, {0, R, 0.5f, 1e-6f}, {0, Ls, 0.5f, 1e-6f}, {0, Rs, 0.5f, 1e-6f}, {0, C, 0.5f, 1e-6f},
          {1, L, 0.5f, 1e-6f}, {1, R, 0.5f, 1e-6f}, {1, Ls, 0.5f, 1e-6f}, {1, Rs, 0.5f, 1e-6f}, {1, C, 0.5f, 1e-6f}},
         0.0f},
    };
    for (const GainCase& c : cases)
        checkGains<StereoSurroundPan>("StereoSurroundPan", 2, c);

    // Left to right +100 %: both front images on R, both rear ones on Rs.
    {
        ToneRig rig("StereoSurroundPan", 48000.0f, 512);
        rig.set(P::kLeftRight, 1.0f);
        Audio quiet(2048);
        rig.run(quiet, {512});
        auto& pan = moduleOf<StereoSurroundPan>(rig);
        for (int i = 0; i < 2; ++i) {
            EXPECT_GT(pan.gain(i, R), 0.3f) << i;
            EXPECT_GT(pan.gain(i, Rs), 0.3f) << i;
            for (int k : {L, Ls, C})
                EXPECT_LT(pan.gain(i, k), 1e-5f) << i << " to " << kNames[k];
        }
    }
    // The defaults (width 50 %): the front images half-way between L and C
    // and between R and C.
    {
        ToneRig rig("StereoSurroundPan", 48000.0f, 512);
        auto& pan = moduleOf<StereoSurroundPan>(rig);
        EXPECT_GT(pan.gain(0, L), 0.2f);
        EXPECT_NEAR(pan.gain(0, L), pan.gain(0, C), 1e-6f);
        EXPECT_NEAR(pan.gain(1, R), pan.gain(1, C), 1e-6f);
        EXPECT_NEAR(pan.gain(0, R), 0.0f, 1e-6f);
        EXPECT_NEAR(pan.gain(1, L), 0.0f, 1e-6f);
    }
}

// Through process: the panned inputs replace the front pair, the other
// channels keep their own input and get theirs on top; the LFE gets left
// plus right at its send.
TEST(StereoSurroundPan, OtherChannelsPassAndTheLfeGetsItsSend)
{
    using P = StereoSurroundPan;
    ToneRig rig("StereoSurroundPan", 48000.0f, 512, false);
    rig.set(P::kInputWidth, 1.0f);
    rig.set(P::kFrontRear, 1.0f);
    rig.set(P::kLFELevel, 0.5f); // send 2 v^2 = 0.5
    rig.prepare(48000.0f, 512);
    Audio in = noise(512, 3);
    Audio out = in;
    rig.loud(out, 0, 512);
    for (int i = 0; i < 512; ++i) {
        const size_t n = size_t(i);
        ASSERT_NEAR(out.channel[L][n], in.channel[L][n], 1e-5f) << i;
        ASSERT_NEAR(out.channel[R][n], in.channel[R][n], 1e-5f) << i;
        for (int c : {Ls, Rs, C})
            ASSERT_NEAR(out.channel[c][n], in.channel[c][n], 1e-5f) << kNames[c] << " at " << i;
        ASSERT_NEAR(out.channel[LFE][n], in.channel[LFE][n] + 0.5f * (in.channel[L][n] + in.channel[R][n]), 1e-5f)
            << i;
    }
}

TEST(SurroundPan, ProcessMixesByTheMatrixAndPassesTheLfe)
{
    // At the defaults every channel comes out as it went in, the LFE too.
    {
        ToneRig rig("SurroundPan", 48000.0f, 512);
        EXPECT_EQ(moduleOf<SurroundPan>(rig).lfeGain(), 0.0f);
        Audio in = noise(512, 5);
        Audio out = in;
        rig.loud(out, 0, 512, kProcessChannels6);
        for (int c = 0; c < 6; ++c)
            for (size_t i = 0; i < 512; ++i)
                ASSERT_NEAR(out.channel[c][i], in.channel[c][i], 1e-6f) << kNames[c] << " at " << i;
        EXPECT_EQ(out.channel[LFE], in.channel[LFE]);
    }
    ToneRig rig("SurroundPan", 48000.0f, 512, false);
    rig.set(SurroundPan::kRotate, 0.6f);
    rig.set(SurroundPan::kLFELevel, 0.5f);
    rig.prepare(48000.0f, 512);
    Audio in = noise(512, 4);
    Audio out = in;
    const unsigned flags = rig.loud(out, 0, 512);
    EXPECT_EQ(flags & kProcessChannelMask, kProcessChannels4 | kProcessChannels5 | kProcessChannels6)
        << "a stereo block leaves as six channels";
    // L to C, C to R, R to Rs, Rs to Ls, Ls to L.
    const std::pair<int, int> moves[] = {{L, C}, {C, R}, {R, Rs}, {Rs, Ls}, {Ls, L}};
    for (int i = 0; i < 512; ++i) {
        const size_t n = size_t(i);
        for (const auto& [from, to] : moves)
            ASSERT_NEAR(out.channel[to][n], in.channel[from][n], 1e-5f) << kNames[from] << " at " << i;
        ASSERT_NEAR(out.channel[LFE][n], in.channel[LFE][n] + 0.5f * (in.channel[L][n] + in.channel[R][n]), 1e-5f);
    }
}

// The control step in single precision, and a change reaching the output
// as a linear ramp over one step after the next step begins.
TEST(SurroundPan, ChangesRampLinearlyOverOneControlStep)
{
    const std::pair<float, int> steps[] = {{44100.0f, 64}, {48000.0f, 69}, {96000.0f, 139}};
    for (const auto& [rate, samples] : steps) {
        ToneRig rig("SurroundPan", rate, 512);
        EXPECT_EQ(moduleOf<SurroundPan>(rig).stepSamples(), samples) << rate;
    }
    for (const char* type : {"SurroundPan", "StereoSurroundPan"}) {
        ToneRig rig(type, 48000.0f, 512, false);
        if (std::string(type) == "StereoSurroundPan") {
            rig.set(StereoSurroundPan::kInputWidth, 1.0f);
            rig.set(StereoSurroundPan::kFrontRear, 1.0f);
        }
        rig.prepare(48000.0f, 512);
        Audio warm(10);
        rig.loud(warm, 0, 10);
        // Turn by a fifth: the left input moves from L to C.
        rig.set(type == std::string("SurroundPan") ? int(SurroundPan::kRotate) : int(StereoSurroundPan::kRotate),
                0.6f);
        Audio dc(300);
        dc.channel[L].assign(300, 1.0f);
        rig.loud(dc, 0, 300);
        const std::vector<float>& centre = dc.channel[C];
        int first = 0;
        while (first < 300 && centre[size_t(first)] < 1e-6f)
            ++first;
        // The step after the change began 59 samples in (10 ran before it).
        EXPECT_EQ(first, 59) << type;
        for (int j = 0; j < 69 && first + j < 300; ++j) {
            EXPECT_NEAR(centre[size_t(first + j)], float(j + 1) / 69.0f, 1e-5f) << type << " at " << j;
            EXPECT_NEAR(dc.channel[L][size_t(first + j)], 1.0f - float(j + 1) / 69.0f, 1e-5f) << type << " at " << j;
        }
        EXPECT_NEAR(centre[299], 1.0f, 1e-5f) << type;
    }
}

// The speaker that carries most of the left input, on the ring order.
int loudestSpeaker(SurroundPan& pan)
{
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (pan.gain(L, k) > pan.gain(L, best))
            best = k;
    return best;
}

// "Auto" "Right" at 1 Hz turns the image once a second through L, C, R, Rs
// and Ls; "Left" turns it the other way.
TEST(SurroundPan, FreeLfoTurnsTheImageOncePerCycle)
{
    const std::pair<float, std::vector<int>> directions[] = {
        {1.0f, {L, C, R, Rs, Ls, L}},
        {0.5f, {L, Ls, Rs, R, C, L}},
    };
    for (const auto& [autoValue, order] : directions) {
        ToneRig rig("SurroundPan", 48000.0f, 480, false);
        rig.set(SurroundPan::kAuto, autoValue);
        rig.set(SurroundPan::kRate, 0.5f); // 1 Hz
        rig.prepare(48000.0f, 480);
        auto& pan = moduleOf<SurroundPan>(rig);
        for (int fifth = 0; fifth <= 5; ++fifth) {
            EXPECT_EQ(loudestSpeaker(pan), order[size_t(fifth)]) << autoValue << " after " << fifth << " fifths";
            EXPECT_GT(pan.gain(L, order[size_t(fifth)]), 0.97f) << autoValue << " after " << fifth << " fifths";
            Audio quiet(9600);
            rig.run(quiet, {480});
        }
    }
}

// Synced at "4" the image turns once per quarter note, wherever the block
// history stands: its place follows the transport's position in the bar.
TEST(SurroundPan, SyncedLfoFollowsTheBarGrid)
{
    // Beats into the bar and where the image is then.
    const std::pair<double, int> points[] = {{0.5, L}, {0.7, C}, {0.9, R}, {0.1, Rs}, {0.3, Ls}};
    for (double bar : {0.0, 3.0, 17.0}) {
        for (const auto& [beat, speaker] : points) {
            ToneRig rig("SurroundPan", 48000.0f, 512, false);
            const double tempo = 120.0;
            rig.info.setTempo(&tempo);
            rig.set(SurroundPan::kAuto, 1.0f);
            rig.set(SurroundPan::kSync, 1.0f);
            rig.set(SurroundPan::kRate, 9.0f / 15.0f); // "4": one cycle a quarter note
            rig.prepare(48000.0f, 512);
            auto& pan = moduleOf<SurroundPan>(rig);
            EXPECT_TRUE(pan.synced());
            const double position = 4.0 * bar + 2.0 + beat;
            const double barStart = 4.0 * bar;
            rig.info.setPosition(&position);
            rig.info.setBarOffset(&barStart);
            Audio quiet(138);
            rig.loud(quiet, 0, 138);
            EXPECT_EQ(loudestSpeaker(pan), speaker) << "bar " << bar << ", beat " << beat;
            EXPECT_GT(pan.gain(L, speaker), 0.99f) << "bar " << bar << ", beat " << beat;
        }
    }
}

TEST(SurroundPan, SyncSwitchesTheRateRecordFromOneHalf)
{
    for (const char* type : {"SurroundPan", "StereoSurroundPan"}) {
        const bool stereo = std::string(type) == "StereoSurroundPan";
        const int sync = stereo ? int(StereoSurroundPan::kSync) : int(SurroundPan::kSync);
        const int rateIndex = stereo ? int(StereoSurroundPan::kRate) : int(SurroundPan::kRate);
        ToneRig rig(type);
        ToneRig other(type);
        auto& pan = *dynamic_cast<SurroundPanner*>(rig.module);
        rig.set(sync, 0.49f);
        EXPECT_FALSE(pan.synced()) << type;
        EXPECT_EQ(rig.module->getParameterInfo(rateIndex)->type, &vxTypes::lfoRate) << type;
        rig.set(sync, 0.5f);
        EXPECT_TRUE(pan.synced()) << type;
        EXPECT_EQ(rig.module->getParameterInfo(rateIndex)->type, &rateNoteChoices()) << type;
        EXPECT_EQ(other.module->getParameterInfo(rateIndex)->type, &vxTypes::lfoRate) << type << ": one instance only";
        // Synced rates: twice the cycles per quarter note.
        rig.set(rateIndex, 1.0f);
        EXPECT_FLOAT_EQ(pan.syncFactor(), 8.0f) << type;
        rig.set(rateIndex, 0.0f);
        EXPECT_FLOAT_EQ(pan.syncFactor(), 0.25f) << type;
    }
}

class SeenValues : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1)
            seen.push_back({id, value});
    }
    std::vector<std::pair<int, float>> seen;
};

// A tempo change while synced moves the LFO's step and announces `Rate`,
// its text having changed; unsynced it does neither.
TEST(SurroundPan, TempoChangeWhileSyncedAnnouncesTheRate)
{
    ToneRig rig("SurroundPan", 48000.0f, 512);
    auto& pan = moduleOf<SurroundPan>(rig);
    SeenValues observer;
    rig.module->getOrCreateObserverChain()->addObserver(&observer);
    const double slow = 60.0;
    rig.info.setTempo(&slow);
    rig.module->transportChanged(0x20, 0.0f);
    rig.module->getObserverChain()->idle();
    EXPECT_TRUE(observer.seen.empty());

    rig.set(SurroundPan::kSync, 1.0f);
    rig.set(SurroundPan::kRate, 0.6f);
    rig.module->getObserverChain()->idle();
    observer.seen.clear();
    const float atSixty = pan.increment();
    const double fast = 120.0;
    rig.info.setTempo(&fast);
    rig.module->transportChanged(0x20, 0.0f);
    rig.module->getObserverChain()->idle();
    EXPECT_EQ(observer.seen, (std::vector<std::pair<int, float>>{{SurroundPan::kRate, 0.6f}}));
    EXPECT_NEAR(pan.increment(), 2.0f * atSixty, 1e-9f);
    rig.module->getObserverChain()->removeObserver(&observer);
}

// While the input is silent past the tail a free LFO runs on; the first
// block after waking starts from the gains of where it stands then.
TEST(SurroundPan, SleepingLfoRunsOnAndWakesWithItsGains)
{
    for (const char* type : {"SurroundPan", "StereoSurroundPan"}) {
        const bool stereo = std::string(type) == "StereoSurroundPan";
        auto busy = [&](ToneRig& rig) {
            rig.set(stereo ? int(StereoSurroundPan::kAuto) : int(SurroundPan::kAuto), 1.0f);
            rig.set(stereo ? int(StereoSurroundPan::kRate) : int(SurroundPan::kRate), 0.5f);
        };
        ToneRig sleeper(type, 48000.0f, 480, false), awake(type, 48000.0f, 480, false);
        busy(sleeper);
        busy(awake);
        sleeper.prepare(48000.0f, 480);
        awake.prepare(48000.0f, 480);
        auto& s = *dynamic_cast<SurroundPanner*>(sleeper.module);
        auto& a = *dynamic_cast<SurroundPanner*>(awake.module);
        // 0.3 s: past the tail, and not a whole number of cycles.
        int slept = 0;
        for (int n = 0; n < 30; ++n) {
            Audio quiet(480);
            slept += (sleeper.silent(quiet, 0, 480) & 2u) ? 1 : 0;
            awake.loud(quiet, 0, 480);
        }
        EXPECT_GT(slept, 5) << type;
        // Within two steps: the sleeper advances by the sample, the other by
        // whole control steps.
        EXPECT_NEAR(s.phase(), a.phase(), 2.0f * a.increment()) << type;
        // The woken panner's first sample plays the gains of its LFO at once.
        Audio one(1), same(1);
        one.channel[L][0] = same.channel[L][0] = 1.0f;
        sleeper.loud(one, 0, 1);
        awake.loud(same, 0, 1);
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(one.channel[c][0], same.channel[c][0], 0.05f) << type << ", " << kNames[c];
    }
}

} // namespace
