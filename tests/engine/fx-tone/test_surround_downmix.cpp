// "SurroundDownmix" and "ChannelRouter": what reaches each channel, the
// channel groups they leave on the block (read in both forms the engine
// writes: one extent bit, or every group bit), and ramps of the downmix.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/ChannelRouter.h"
#include "engine/fx-tone/SurroundDownmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Nox::T8;
using namespace fxtone;

namespace {

// These values index the rig's channel buffers, so their order is the engine's: front pair 0 and
// 1, rear pair 2 and 3, centre 4, LFE 5. The router cases also use them as source numbers, which
// are one less than the router's choice numbers.
enum Channel
{
    L, R, Ls, Rs, C, LFE,
};

// The same six channels in the two forms a block can arrive in. Comparisons of the result must
// mask with kGroups, because the returned flags carry other bits too, such as the silence bit 2.
constexpr unsigned kSixSingle = kProcessChannels6;
constexpr unsigned kSixGroups = kProcessChannels4 | kProcessChannels5 | kProcessChannels6;
constexpr unsigned kGroups = kProcessChannelMask;

TEST(SurroundDownmix, LabelsAndSwitchesAsShown)
{
    ToneRig rig("SurroundDownmix");
    EXPECT_EQ(std::string(rig.module->getParameterInfo(SurroundDownmix::kDownmixC)->label), "Center Downmix ");
    EXPECT_EQ(std::string(rig.module->getParameterInfo(SurroundDownmix::kDownmixLsRs)->help), "Mix Ls,Rs into L,R");
    auto& mix = *dynamic_cast<SurroundDownmix*>(rig.module);
    // Member function pointers let one loop pair each parameter with the getter of its switch.
    const std::pair<int, bool (SurroundDownmix::*)() const> switches[] = {
        {SurroundDownmix::kDownmixLsRs, &SurroundDownmix::rearDownmix},
        {SurroundDownmix::kDownmixC, &SurroundDownmix::centreDownmix},
        {SurroundDownmix::kDownmixLFE, &SurroundDownmix::lfeDownmix},
    };
    // The threshold is inclusive: 0.49 is still off and 0.5 is on.
    for (const auto& [index, on] : switches) {
        rig.set(index, 0.49f);
        EXPECT_FALSE((mix.*on)()) << index;
        rig.set(index, 0.5f);
        EXPECT_TRUE((mix.*on)()) << index;
    }
}

// The defaults fold a 5.1 block to stereo, whichever form its groups came in.
TEST(SurroundDownmix, DefaultsFoldFiveOneIntoStereo)
{
    for (unsigned extent : {kSixSingle, kSixGroups}) {
        ToneRig rig("SurroundDownmix", 48000.0f, 512);
        Audio in = noise(512, 2);
        Audio out = in;
        const unsigned flags = rig.loud(out, 0, 512, extent);
        // All three groups are folded away, so no group bit may remain, or later stages would take
        // the emptied channels as carrying signal.
        EXPECT_EQ(flags & kGroups, 0u) << std::hex << extent;
        // A level's gain is the square of its normalised value: 0.708 gives about 0.501 (-6 dB)
        // for the centre and 0.316 about 0.0999 (-20 dB) for the LFE. The rear channels come in at
        // unity, each on its own side.
        const float c = 0.708f * 0.708f, lfe = 0.316f * 0.316f;
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_NEAR(out.channel[L][i], in.channel[L][i] + in.channel[Ls][i] + c * in.channel[C][i] +
                                               lfe * in.channel[LFE][i], 1e-6f) << i;
            ASSERT_NEAR(out.channel[R][i], in.channel[R][i] + in.channel[Rs][i] + c * in.channel[C][i] +
                                               lfe * in.channel[LFE][i], 1e-6f) << i;
            // Folded channels must be exactly zero, not merely unflagged, as the block is
            // processed in place and would otherwise still hold the input.
            for (int ch : {Ls, Rs, C, LFE})
                ASSERT_EQ(out.channel[ch][i], 0.0f) << ch << " at " << i;
        }
        EXPECT_NEAR(c, 0.501f, 1e-3f);
        EXPECT_NEAR(lfe, 0.0999f, 1e-4f);
    }
}

// Each switch off keeps its group, and only its group: a single six-channel
// bit counts its rear and centre as carrying.
TEST(SurroundDownmix, SwitchesOffKeepTheirGroups)
{
    // A true switch folds its channels into the front pair; groups lists the bits that must
    // survive.
    struct Case
    {
        bool rear, centre, lfe;
        unsigned groups;
    };
    // The rear pair belongs to the 4-channel bit, the centre to the 5-channel bit and the LFE to
    // the 6-channel bit. With the rear kept and the others folded, only kProcessChannels4 is left.
    const Case cases[] = {
        {false, false, false, kSixGroups},
        {false, true, true, kProcessChannels4},
        {true, false, true, kProcessChannels5},
        {true, true, false, kProcessChannels6},
        {false, false, true, kProcessChannels4 | kProcessChannels5},
    };
    for (const Case& c : cases) {
        for (unsigned extent : {kSixSingle, kSixGroups}) {
            ToneRig rig("SurroundDownmix", 48000.0f, 512, false);
            // Set before prepare, so the gains start on their targets and no ramp blurs the
            // result.
            rig.set(SurroundDownmix::kDownmixLsRs, c.rear ? 1.0f : 0.0f);
            rig.set(SurroundDownmix::kDownmixC, c.centre ? 1.0f : 0.0f);
            rig.set(SurroundDownmix::kDownmixLFE, c.lfe ? 1.0f : 0.0f);
            rig.prepare(48000.0f, 512);
            Audio audio = noise(256, 3);
            const unsigned flags = rig.loud(audio, 0, 256, extent);
            // Both input forms must give the same answer: kSixSingle with nothing folded comes out
            // as the three separate bits, not as the one it arrived with.
            EXPECT_EQ(flags & kGroups, c.groups) << c.rear << c.centre << c.lfe << " from " << std::hex << extent;
        }
    }
    // A stereo block stays stereo whatever the switches say.
    ToneRig rig("SurroundDownmix", 48000.0f, 512, false);
    rig.set(SurroundDownmix::kDownmixLsRs, 0.0f);
    rig.set(SurroundDownmix::kDownmixC, 0.0f);
    rig.set(SurroundDownmix::kDownmixLFE, 0.0f);
    rig.prepare(48000.0f, 512);
    Audio audio = noise(256, 3);
    // A switch that is off keeps a group the block already has; it never adds one.
    EXPECT_EQ(rig.loud(audio, 0, 256) & kGroups, 0u);
}

// With every switch off the module only scales and widens; the widths give
// the mid at 0 % and 1.5 L - 0.5 R at 200 %.
TEST(SurroundDownmix, WidthAndLevelsWithoutFolding)
{
    struct Case
    {
        float width;
        float ownShare; // of L in out L, of R in out R
    };
    // The own share is 0.5 plus the normalised width, and the opposite channel gets the rest:
    // width 1 gives 1.5 and -0.5, width 0.5 gives 1 and 0.
    for (const Case& c : {Case{0.0f, 0.5f}, Case{0.5f, 1.0f}, Case{1.0f, 1.5f}}) {
        ToneRig rig("SurroundDownmix", 48000.0f, 512, false);
        rig.set(SurroundDownmix::kDownmixLsRs, 0.0f);
        rig.set(SurroundDownmix::kDownmixC, 0.0f);
        rig.set(SurroundDownmix::kDownmixLFE, 0.0f);
        rig.set(SurroundDownmix::kWidthLR, c.width);
        rig.set(SurroundDownmix::kWidthLsRs, c.width);
        rig.set(SurroundDownmix::kLevelC, 0.5f);
        rig.prepare(48000.0f, 512);
        Audio in = noise(512, 4);
        Audio out = in;
        rig.loud(out, 0, 512, kSixGroups);
        const float other = 1.0f - c.ownShare;
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_NEAR(out.channel[L][i], c.ownShare * in.channel[L][i] + other * in.channel[R][i], 1e-6f);
            ASSERT_NEAR(out.channel[R][i], c.ownShare * in.channel[R][i] + other * in.channel[L][i], 1e-6f);
            ASSERT_NEAR(out.channel[Ls][i], c.ownShare * in.channel[Ls][i] + other * in.channel[Rs][i], 1e-6f);
            // The centre level of 0.5 is squared to 0.25; the LFE below keeps its default level of
            // 0.316.
            ASSERT_NEAR(out.channel[C][i], 0.25f * in.channel[C][i], 1e-6f);
            ASSERT_NEAR(out.channel[LFE][i], 0.316f * 0.316f * in.channel[LFE][i], 1e-6f);
        }
    }
}

// A level change moves by the control-step ramp: a first block's step is
// (target - current) times the control step.
TEST(SurroundDownmix, ChangesRampByTheControlStep)
{
    ToneRig rig("SurroundDownmix", 48000.0f, 512);
    auto& mix = *dynamic_cast<SurroundDownmix*>(rig.module);
    // The rig is already prepared here, so set moves the targets and leaves the current values for
    // the ramp.
    rig.set(SurroundDownmix::kLevelL, 0.5f);
    rig.set(SurroundDownmix::kWidthLR, 1.0f);
    EXPECT_EQ(mix.value(SurroundDownmix::kGainL).current, 1.0f) << "no jump";
    Audio audio = noise(100, 5);
    rig.loud(audio, 0, 100, kSixGroups);
    const float step = rig.module ? dynamic_cast<T8Effect*>(rig.module)->getControlStep() : 0.0f;
    // The target is 0.5 squared, 0.25, so the distance is 0.75. With a ramp of 1500 frames, 100
    // frames take the gain from 1 to 0.95.
    EXPECT_NEAR(mix.value(SurroundDownmix::kGainL).current, 1.0f - 100.0f * 0.75f * step, 1e-5f);
    // The width value is the opposite channel's share: 0 at the default and -0.5 at full width.
    EXPECT_NEAR(mix.value(SurroundDownmix::kFrontWidth).current, -100.0f * 0.5f * step, 1e-5f);
    Audio rest = noise(48000, 6);
    rig.run(rest, {512});
    // Exact equality: a finished ramp must land on its target without a rounding residue.
    EXPECT_EQ(mix.value(SurroundDownmix::kGainL).current, 0.25f);
    EXPECT_EQ(mix.value(SurroundDownmix::kFrontWidth).current, -0.5f);
}

// ---------------------------------------------------------------------------

TEST(ChannelRouter, DefaultsPassEveryChannelAndItsGroups)
{
    ToneRig rig("ChannelRouter", 48000.0f, 512);
    EXPECT_EQ(dynamic_cast<T8Effect*>(rig.module)->tailFrames(), 0);
    // The block of zeros that muted outputs read is as long as the largest prepared block.
    EXPECT_EQ(dynamic_cast<ChannelRouter*>(rig.module)->zeroFrames(), 512);
    for (unsigned extent : {kSixSingle, kSixGroups}) {
        Audio in = noise(512, 7);
        Audio out = in;
        const unsigned flags = rig.loud(out, 0, 512, extent);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(out.channel[c], in.channel[c]) << c;
        // The single six-channel bit is spelled out as all three group bits on the way out.
        EXPECT_EQ(flags & kGroups, kSixGroups) << std::hex << extent;
    }
    // A stereo block stays stereo.
    Audio in = noise(512, 7);
    EXPECT_EQ(rig.loud(in, 0, 512) & kGroups, 0u);
}

// Routes and the groups they leave: a group is set when an output of it
// takes a source that carries signal (the front pair always does).
TEST(ChannelRouter, RoutesInPlaceAndSetsTheGroupsItFills)
{
    struct Case
    {
        const char* name;
        // Choice 0 mutes the output; choices 1 to 6 take source channel choice - 1, so 3 is Ls.
        std::vector<std::pair<int, int>> routes; // output, source choice
        unsigned extent;
        std::vector<int> expected; // source channel per output, -1 silent
        unsigned groups;
    };
    // Groups follow the source, not the output's own channel. In a stereo block, Ls from left sets
    // the 4-channel bit because L carries signal, while C from Ls copies samples but sets nothing,
    // since Ls carries none. With four channels, LFE from Rs adds the 6-channel bit and leaves the
    // 5-channel bit clear.
    const std::vector<Case> cases = {
        {"front pair exchanged", {{ChannelRouter::kOutL, 2}, {ChannelRouter::kOutR, 1}}, kSixSingle,
         {R, L, Ls, Rs, C, LFE}, kSixGroups},
        {"centre off", {{ChannelRouter::kOutC, 0}}, kSixSingle, {L, R, Ls, Rs, -1, LFE},
         kProcessChannels4 | kProcessChannels6},
        {"stereo, Ls from left", {{ChannelRouter::kOutLs, 1}}, 0u, {L, R, L, Rs, C, LFE}, kProcessChannels4},
        {"stereo, C from Ls", {{ChannelRouter::kOutC, 3}}, 0u, {L, R, Ls, Rs, Ls, LFE}, 0u},
        {"four channels, LFE from Rs", {{ChannelRouter::kOutLFE, 4}}, kProcessChannels4, {L, R, Ls, Rs, C, Rs},
         kProcessChannels4 | kProcessChannels6},
        {"everything off", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kSixGroups, {-1, -1, -1, -1, -1, -1}, 0u},
    };
    for (const Case& c : cases) {
        ToneRig rig("ChannelRouter", 48000.0f, 512);
        for (const auto& [output, choice] : c.routes)
            rig.set(output, float(choice) / 6.0f);
        Audio in = noise(300, 8);
        // The untouched copy is the reference: the exchanged pair would fail if one output were
        // overwritten before the other had read it.
        Audio out = in;
        // From an offset: the zeros are read from their start.
        const unsigned flags = rig.loud(out, 100, 200, c.extent);
        for (int k = 0; k < 6; ++k) {
            const int s = c.expected[size_t(k)];
            for (size_t i = 100; i < 300; ++i)
                ASSERT_EQ(out.channel[k][i], s < 0 ? 0.0f : in.channel[s][i]) << c.name << ", output " << k;
            // Samples ahead of the offset lie outside the block and must stay as they were.
            for (size_t i = 0; i < 100; ++i)
                ASSERT_EQ(out.channel[k][i], in.channel[k][i]) << c.name << ": before the block";
        }
        EXPECT_EQ(flags & kGroups, c.groups) << c.name;
    }
}

TEST(ChannelRouter, SilentInputLeavesTheBuffers)
{
    // The route is not the identity, so processing the block by mistake would show in the buffers.
    ToneRig rig("ChannelRouter", 48000.0f, 512);
    rig.set(ChannelRouter::kOutL, 2.0f / 6.0f);
    Audio loud = noise(64);
    rig.loud(loud, 0, 64);
    // 1000 marks stale contents: a silent block is reported by its flag, and the buffers are
    // neither cleared nor routed.
    Audio stale(64, 1000.0f);
    const unsigned flags = rig.silent(stale, 0, 64, kSixSingle);
    // With a tail of 0 frames, the first silent block after signal is already flagged silent.
    EXPECT_TRUE(flags & 2u);
    // Unlike a processed block, the single bit is passed on and not spelled out as three.
    EXPECT_EQ(flags & kGroups, kSixSingle) << "groups as they came";
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(stale.channel[c], std::vector<float>(64, 1000.0f)) << c;
}

} // namespace
