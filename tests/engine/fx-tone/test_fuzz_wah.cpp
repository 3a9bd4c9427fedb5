// "FuzzWah": the Rate record and its message, the switches and the dry
// path, the drive law, where the wah sits for a pedal position, the
// envelope follower, the bar-synced LFO and the fuzz's fade-out.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/fx-tone/FuzzWah.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

int choiceCount(const vxParameterInfo* record)
{
    int count = 0;
    record->type->getChoices(&count);
    return count;
}

// 'PTCC' sets the stored mode to "Env" as a write from outside; the Rate
// record then answers Percent for this instance only.
TEST(FuzzWah, PtccSwitchesToTheEnvelopeAndTheRateRecordFollowsPerInstance)
{
    ToneRig rig("FuzzWah");
    ToneRig other("FuzzWah");
    ParameterNotices observer;
    rig.module->getOrCreateObserverChain()->addObserver(&observer);
    const vxParameterInfo* rate = rig.module->getParameterInfo(FuzzWah::kModRate);
    ASSERT_NE(rate, nullptr);
    EXPECT_STREQ(rate->label, "Rate");
    EXPECT_EQ(rate->type, &rateNoteChoices());
    EXPECT_EQ(choiceCount(rate), 16);

    EXPECT_FALSE(rig.module->setData(nox::fourcc("PTCD"), nullptr, 0));
    EXPECT_TRUE(rig.module->setData(nox::fourcc("PTCC"), nullptr, 0));
    Audio audio = noise(256);
    rig.run(audio, {256});
    rig.module->getObserverChain()->idle();
    EXPECT_EQ(rig.module->getParameter(FuzzWah::kModMode), 1.0f);
    EXPECT_TRUE(moduleOf<FuzzWah>(rig).envelopeMode());
    bool sawMode = false, sawRate = false;
    for (const auto& [index, value] : observer.seen) {
        sawMode = sawMode || (index == FuzzWah::kModMode && value == 1.0f);
        sawRate = sawRate || (index == FuzzWah::kModRate && value == 0.75f);
    }
    EXPECT_TRUE(sawMode);
    EXPECT_TRUE(sawRate) << "the rate is applied again";
    EXPECT_EQ(rig.module->getParameterInfo(FuzzWah::kModRate)->type, &vxTypes::percent);
    char text[64] = {};
    rig.module->getParameterInfo(FuzzWah::kModRate)->type->getValueText(text, 0.75f);
    EXPECT_STREQ(text, "75");
    // The other instance still shows its note choices.
    EXPECT_EQ(other.module->getParameterInfo(FuzzWah::kModRate)->type, &rateNoteChoices());
    // And back.
    rig.set(FuzzWah::kModMode, 0.0f);
    EXPECT_EQ(rig.module->getParameterInfo(FuzzWah::kModRate)->type, &rateNoteChoices());
    rig.module->getObserverChain()->removeObserver(&observer);
}

// A new tempo: Rate is announced again and the LFO step follows, in both
// modes.
TEST(FuzzWah, TransportChangesAnnounceTheRateAndFollowTheTempo)
{
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        ToneRig rig("FuzzWah");
        FuzzWah& f = moduleOf<FuzzWah>(rig);
        rig.set(FuzzWah::kModMode, mode);
        rig.set(FuzzWah::kModRate, 0.6f); // "4": one cycle per quarter note
        ParameterNotices observer;
        rig.module->getOrCreateObserverChain()->addObserver(&observer);
        const double tempo = 90.0;
        rig.info.setTempo(&tempo);
        rig.module->transportChanged(0, 0.0f);
        rig.module->getObserverChain()->idle();
        EXPECT_EQ(observer.seen, (std::vector<std::pair<int, float>>{{FuzzWah::kModRate, 0.6f}}));
        EXPECT_FLOAT_EQ(f.lfoIncrement(), float(64.0 * rig.info.getPositionStep()));
        rig.module->getObserverChain()->removeObserver(&observer);
    }
}

TEST(FuzzWah, DriveGainFollowsItsLaw)
{
    ToneRig rig("FuzzWah");
    FuzzWah& f = moduleOf<FuzzWah>(rig);
    for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) {
        rig.set(FuzzWah::kDrive, v);
        EXPECT_FLOAT_EQ(f.driveTarget(), std::exp(4.6f * v * v) - 1.5f) << v;
    }
    rig.set(FuzzWah::kDrive, 0.0f);
    EXPECT_FLOAT_EQ(f.driveTarget(), -0.5f);
}

// Both switches off: once the mixes have faded the output is the input,
// bit for bit, at any Mix. The switches are on from one half.
TEST(FuzzWah, WithBothOffTheInputPassesAndTheSwitchesTurnOnAtHalf)
{
    for (float mix : {0.0f, 0.37f, 1.0f}) {
        SCOPED_TRACE(mix);
        ToneRig rig("FuzzWah");
        rig.set(FuzzWah::kFuzz, 1.0f);
        rig.set(FuzzWah::kMix, mix);
        Audio warm = noise(4800, 2);
        rig.run(warm, {256});
        rig.set(FuzzWah::kFuzz, 0.49f);
        rig.set(FuzzWah::kWah, 0.0f);
        // The mixes glide towards 0 in steps recomputed every block.
        Audio fade = noise(96000, 3);
        rig.run(fade, {256});
        Audio audio = noise(9600, 4);
        const Audio dry = audio;
        rig.run(audio, {256, 7});
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(audio.channel[c], dry.channel[c]) << "channel " << c;
    }
    for (int which : {FuzzWah::kFuzz, FuzzWah::kWah}) {
        ToneRig rig("FuzzWah");
        rig.set(FuzzWah::kWah, 0.0f);
        rig.set(which, 0.5f);
        Audio audio = noise(4800, 5);
        const Audio dry = audio;
        rig.run(audio, {256});
        EXPECT_NE(audio.channel[0], dry.channel[0]) << which << " is on at 0.5";
    }
}

// Turning the fuzz off fades it over one control-step ramp; then its mix is
// 0, it stops, and the output is the dry signal again.
TEST(FuzzWah, TurningTheFuzzOffFadesItOutThenClearsIt)
{
    ToneRig rig("FuzzWah", 48000.0f, 4096, false);
    FuzzWah& f = moduleOf<FuzzWah>(rig);
    rig.set(FuzzWah::kWah, 0.0f);
    rig.set(FuzzWah::kFuzz, 1.0f);
    rig.prepare(48000.0f, 4096);
    Audio warm = noise(4800, 6);
    rig.run(warm, {256});
    EXPECT_TRUE(f.fuzzActive());
    EXPECT_EQ(f.fuzzMix(), 1.0f);
    rig.set(FuzzWah::kFuzz, 0.0f);
    std::vector<float> mixes;
    int blocks = 0;
    while (f.fuzzActive() && blocks < 400) {
        Audio audio = noise(256, 7 + unsigned(blocks));
        rig.run(audio, {256});
        mixes.push_back(f.fuzzMix());
        ++blocks;
    }
    ASSERT_FALSE(f.fuzzActive());
    EXPECT_GT(blocks, 2) << "a fade, not a cut";
    for (size_t i = 1; i < mixes.size(); ++i)
        EXPECT_LE(mixes[i], mixes[i - 1]);
    EXPECT_EQ(f.fuzzMix(), 0.0f);
    Audio audio = noise(2048, 99);
    const Audio dry = audio;
    rig.run(audio, {256});
    EXPECT_EQ(audio.channel[0], dry.channel[0]);
}

// Depth at its middle holds the filter at the pedal's position in both
// modes; the pedal's ends are the Min and Max settings, and Max below Min
// turns the sweep round.
TEST(FuzzWah, TheWahSitsWhereThePedalPutsIt)
{
    struct Row
    {
        float mode, pedal, minFreq, maxFreq;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0.49f, 0.85f}, {0.0f, 1.0f, 0.49f, 0.85f}, {1.0f, 0.0f, 0.49f, 0.85f},
        {1.0f, 1.0f, 0.49f, 0.85f}, {1.0f, 0.3f, 0.49f, 0.85f}, {0.0f, 0.7f, 0.85f, 0.2f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << ", pedal " << r.pedal << ", " << r.minFreq << ".." << r.maxFreq);
        ToneRig rig("FuzzWah", 48000.0f, 4096, false);
        FuzzWah& f = moduleOf<FuzzWah>(rig);
        rig.set(FuzzWah::kModMode, r.mode);
        rig.set(FuzzWah::kPedal, r.pedal);
        rig.set(FuzzWah::kMinFreq, r.minFreq);
        rig.set(FuzzWah::kMaxFreq, r.maxFreq);
        rig.set(FuzzWah::kModDepth, 0.5f);
        rig.prepare(48000.0f, 4096);
        Audio audio = noise(9600, 8);
        rig.run(audio, {256});
        EXPECT_FLOAT_EQ(f.frequencyCoefficient(), f.sweepCoefficient(r.pedal));
        EXPECT_FLOAT_EQ(f.damping(), f.sweepDamping(r.pedal));
    }
    ToneRig rig("FuzzWah");
    FuzzWah& f = moduleOf<FuzzWah>(rig);
    const auto omega = [](float hz) {
        const float x = hz / 48000.0f;
        return x * (6.283f - 18.849f * x * x);
    };
    // 50 * 80^v Hz.
    EXPECT_NEAR(f.sweepCoefficient(0.0f), omega(50.0f * std::pow(80.0f, 0.49f)), 1e-5f);
    EXPECT_NEAR(f.sweepCoefficient(1.0f), omega(50.0f * std::pow(80.0f, 0.85f)), 1e-5f);
    EXPECT_FLOAT_EQ(f.sweepDamping(0.0f), 0.95f * 0.45f * 0.45f * 0.45f + 0.05f);
    EXPECT_FLOAT_EQ(f.sweepDamping(1.0f), 0.95f * 0.67f * 0.67f * 0.67f + 0.05f);
    rig.set(FuzzWah::kMaxFreq, 0.1f);
    EXPECT_LT(f.sweepCoefficient(1.0f), f.sweepCoefficient(0.5f));
    EXPECT_LT(f.sweepCoefficient(0.5f), f.sweepCoefficient(0.0f));
}

// In envelope mode loud input opens the filter; silence lets the follower
// decay and the filter returns to the pedal. The follower listens to the
// dry input in either order, fuzz on or off.
TEST(FuzzWah, TheFollowerListensToTheDryInputAndDecaysInSilence)
{
    std::vector<float> envelopes;
    for (float order : {0.0f, 1.0f}) {
        for (float fuzz : {0.0f, 1.0f}) {
            ToneRig rig("FuzzWah");
            FuzzWah& f = moduleOf<FuzzWah>(rig);
            rig.set(FuzzWah::kModMode, 1.0f);
            rig.set(FuzzWah::kModDepth, 1.0f);
            rig.set(FuzzWah::kPedal, 0.2f);
            rig.set(FuzzWah::kOrder, order);
            rig.set(FuzzWah::kFuzz, fuzz);
            rig.set(FuzzWah::kDrive, 1.0f);
            Audio loud = noise(4800, 10);
            rig.run(loud, {256});
            EXPECT_GT(f.followerEnvelope(), 0.5f);
            EXPECT_GT(f.frequencyCoefficient(), f.sweepCoefficient(0.2f) * 1.2f) << "the filter opens";
            envelopes.push_back(f.followerEnvelope());
            // Silence as input (zeros, so the module keeps processing): the
            // follower falls by the release squared per tick, a time
            // constant of about a quarter second at the default rate.
            Audio quiet(4 * 48000);
            rig.run(quiet, {256});
            EXPECT_LT(f.followerEnvelope(), 1e-4f);
            EXPECT_NEAR(f.frequencyCoefficient(), f.sweepCoefficient(0.2f), 1e-3f * f.sweepCoefficient(0.2f));
        }
    }
    for (float e : envelopes)
        EXPECT_EQ(e, envelopes[0]);
}

// At "4" the LFO runs one cycle per quarter note, its phase taken from the
// bar grid at every block: the filter's path repeats every quarter note
// and does not depend on where the blocks start.
TEST(FuzzWah, TheSyncedLfoRepeatsEveryQuarterNote)
{
    const float rate = 48000.0f;
    const double tempo = 120.0;
    const int quarter = 24000;
    std::vector<float> paths[2];
    for (int run = 0; run < 2; ++run) {
        ToneRig rig("FuzzWah", rate, 4096, false);
        rig.info.sampleRate = rate;
        rig.info.setTempo(&tempo);
        rig.set(FuzzWah::kModRate, 0.6f);
        rig.set(FuzzWah::kModDepth, 1.0f);
        rig.prepare(rate, 4096);
        FuzzWah& f = moduleOf<FuzzWah>(rig);
        const int block = run == 0 ? 160 : 320;
        Audio audio = noise(3 * quarter, 11);
        for (int at = 0; at < audio.frames(); at += block) {
            const double position = double(at) * rig.info.getPositionStep();
            rig.info.setPosition(&position);
            rig.loud(audio, at, block);
            if ((at + block) % 3200 == 0)
                paths[run].push_back(f.frequencyCoefficient());
        }
    }
    // Samples every 3200 frames: 7.5 per quarter, so compare at two quarters.
    ASSERT_GE(paths[0].size(), 22u);
    float lowest = paths[0][0], highest = paths[0][0];
    for (float c : paths[0]) {
        lowest = std::min(lowest, c);
        highest = std::max(highest, c);
    }
    EXPECT_GT(highest, 1.5f * lowest) << "the filter moves";
    for (size_t i = 7; i + 15 < paths[0].size(); ++i)
        EXPECT_NEAR(paths[0][i + 15], paths[0][i], 0.02f * paths[0][i]) << i;
    for (size_t i = 0; i < std::min(paths[0].size(), paths[1].size()); ++i)
        EXPECT_NEAR(paths[0][i], paths[1][i], 0.02f * paths[0][i]) << i;
}

} // namespace
