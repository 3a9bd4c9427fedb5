// SurroundReverb and its engines: the room table (listed, shared and
// generated rows, their bounds and scales), the tail's chains, the input mix
// and output matrix, the channel groups, and the silence protocol over all
// five outputs.
#include "support/LooseModule.h"

#include "engine/core/EffectFrame.h"
#include "engine/fx-time/SurroundReverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

using Nox::T8::ReverbEarlyReflections;
using Nox::T8::ReverbEffect;
using Nox::T8::ReverbTapLine;
using Nox::T8::SurroundEarlyReflections;
using Nox::T8::SurroundReverb;
using Nox::T8::SurroundReverbTail;
using Nox::T8::kSurroundChannels;

namespace {

using Buses = std::array<std::vector<float>, kSurroundChannels>;

// All buses get the same length, which SurroundRig::run relies on when it takes the frame count
// from bus 0.
Buses silence(int frames)
{
    Buses b;
    for (auto& c : b)
        c.assign(size_t(frames), 0.0f);
    return b;
}

// A SurroundReverb outside a patch, its settings made before its prepare.
struct SurroundRig : testsupport::LooseModule
{
    // Each pair is a parameter index and its value. The values are set before prepare, so the
    // first block already runs with them and no change of setting falls inside a render.
    explicit SurroundRig(std::initializer_list<std::pair<int, float>> settings = {}, float rate = 44100.0f,
                         int maxBlock = 512)
        : LooseModule("SurroundReverb", rate, maxBlock, false)
    {
        for (const auto& [index, value] : settings)
            set(index, value);
        module->prepare(&info);
    }
    SurroundReverb* reverb() const { return dynamic_cast<SurroundReverb*>(module); }

    // One block in place over the buses that have buffers; answers the flags.
    unsigned block(float** buffers, int frames, bool silent, int channels = kSurroundChannels)
    {
        // A silent block enters with the 2 bit set. The silence test reads that bit from the
        // returned flags: still set means the block was not rendered, cleared means the outputs
        // were written.
        unsigned flags = 2u | Nox::T8::kProcessNoOutput;
        if (silent)
            flags |= Nox::T8::kProcessNoInput;
        else
            flags = Nox::T8::withProcessChannels(flags & ~unsigned(Nox::T8::kProcessNoOutput), channels);
        // The input pointer is null because the buffers serve as both input and output. The flags
        // go in by address, and what the module leaves in them is the answer.
        module->process(nullptr, buffers, frames, &flags, 0);
        return flags;
    }
    // The buses through in blocks, input present throughout.
    Buses run(Buses in, int blockFrames = 512)
    {
        // The buses come in by value, so the caller's input survives the in-place processing and
        // can be fed to several rigs. The other buses must be at least as long as bus 0.
        const int frames = int(in[0].size());
        for (int at = 0; at < frames; at += blockFrames) {
            // Eight slots with five filled; the rest stay null, which marks them as buses without
            // buffers.
            float* buffers[8] = {};
            for (int c = 0; c < kSurroundChannels; ++c)
                buffers[c] = in[size_t(c)].data() + at;
            // The last block takes what is left: 30,000 frames in blocks of 4,096 give seven full
            // blocks and one of 1,328.
            block(buffers, std::min(blockFrames, frames - at), false);
        }
        return in;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Room table

TEST(SurroundEarlyReflections, ListedRowsAreExactAndTheOthersKeepTheirBounds)
{
    // These are the gains before the line and type scales, so the listed values can be compared
    // exactly. The scaled table has its own test below.
    const auto& raw = SurroundEarlyReflections::rawRooms();
    struct Listed { int type, line, tap; float seconds, gain; };
    const Listed listed[] = {
        {1, SurroundEarlyReflections::kLeft, 0, 0.008271f, 0.12942f},
        {1, SurroundEarlyReflections::kRight, 7, 0.034708f, -0.036224f},
        {1, SurroundEarlyReflections::kRightSurround, 1, 0.009875f, 0.115611f},
        {13, SurroundEarlyReflections::kCentre, 7, 0.109771f, -0.036812f},
        {13, SurroundEarlyReflections::kLeftSurround, 0, 0.020583f, 0.027637f},
    };
    for (const Listed& l : listed) {
        EXPECT_EQ(raw.rows[l.type - 1][l.line].seconds[l.tap], l.seconds) << l.type << "/" << l.line;
        EXPECT_EQ(raw.rows[l.type - 1][l.line].gains[l.tap], l.gain) << l.type << "/" << l.line;
    }
    // Types count from 1 and rows from 0, so type 1 is row 0. Type 0 turns the reflections off and
    // has no row.
    for (int type = 1; type <= 15; ++type) {
        const auto bounds = SurroundEarlyReflections::kTypeBounds[type - 1];
        for (int line = 0; line < kSurroundChannels; ++line)
            for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
                const float t = raw.rows[type - 1][line].seconds[k];
                const float g = raw.rows[type - 1][line].gains[k];
                EXPECT_GE(t, bounds.shortest) << "type " << type << " line " << line << " tap " << k;
                EXPECT_LE(t, bounds.longest) << "type " << type << " line " << line << " tap " << k;
                // The time bounds belong to the type, while one gain range holds for all fifteen
                // types. It applies to the raw gains only; scaled ones can be far larger, as with
                // the factor of about 13.65 on type 9's left line.
                EXPECT_GE(g, -0.181f) << "type " << type << " line " << line << " tap " << k;
                EXPECT_LE(g, 0.258f) << "type " << type << " line " << line << " tap " << k;
            }
    }
}

TEST(SurroundEarlyReflections, SharedRowsTakeTheStereoTimes)
{
    // A stereo line of 0 goes with the left line and 1 with the right. Only the tap times are
    // compared, so the gains of a shared row may differ from the stereo ones.
    struct Shared { int type, line, stereoType, stereoLine; };
    const Shared shared[] = {
        {4, SurroundEarlyReflections::kLeft, 4, 0},   {9, SurroundEarlyReflections::kLeft, 9, 0},
        {11, SurroundEarlyReflections::kLeft, 11, 0}, {12, SurroundEarlyReflections::kLeft, 12, 0},
        {4, SurroundEarlyReflections::kRight, 4, 1},  {11, SurroundEarlyReflections::kRight, 11, 1},
        {13, SurroundEarlyReflections::kRight, 13, 1},
    };
    for (const Shared& s : shared)
        for (int k = 0; k < ReverbTapLine::kTaps; ++k)
            EXPECT_EQ(SurroundEarlyReflections::rawRooms().rows[s.type - 1][s.line].seconds[k],
                      ReverbEarlyReflections::rooms().rows[s.stereoType - 1][s.stereoLine].seconds[k])
                << "type " << s.type << " line " << s.line << " tap " << k;
}

TEST(SurroundEarlyReflections, GainsCarryTheLineAndTypeScales)
{
    // The scale is a line factor times a type factor. On type 9, left gets 5.76 * 2.37 = 13.6512
    // and the centre 4 * 2.37 = 9.48, while the surrounds use a type factor of their own, 6.84 *
    // 1.1885. Type 10 differs again: its centre and right surround share the line factor 1.41253
    // in place of 4 and 6.84.
    struct Scale { int type, line; float scale; };
    const Scale scales[] = {
        {9, SurroundEarlyReflections::kLeft, 5.76f * 2.37f},
        {9, SurroundEarlyReflections::kRight, 5.76f * 2.37f},
        {9, SurroundEarlyReflections::kCentre, 4.0f * 2.37f},
        {9, SurroundEarlyReflections::kLeftSurround, 6.84f * 1.1885f},
        {9, SurroundEarlyReflections::kRightSurround, 6.84f * 1.1885f},
        {10, SurroundEarlyReflections::kCentre, 1.41253f * 1.88f},
        {10, SurroundEarlyReflections::kRightSurround, 1.41253f * 1.88f},
        {1, SurroundEarlyReflections::kCentre, 4.0f * 1.26f},
        {15, SurroundEarlyReflections::kLeftSurround, 6.84f * 0.75f},
    };
    for (const Scale& s : scales)
        for (int k = 0; k < ReverbTapLine::kTaps; ++k)
            EXPECT_FLOAT_EQ(SurroundEarlyReflections::rooms().rows[s.type - 1][s.line].gains[k],
                            SurroundEarlyReflections::rawRooms().rows[s.type - 1][s.line].gains[k] * s.scale)
                << "type " << s.type << " line " << s.line;
}

// ---------------------------------------------------------------------------
// Tail

TEST(SurroundReverbTail, ChainsHaveTheirOwnDelays)
{
    SurroundReverbTail tail;
    tail.prepare(48000.0f);
    // Delays are whole frames at the prepared rate, so these numbers hold for 48 kHz only; the
    // first stage of chain 0, 480 frames, is 10 ms.
    const int chain0[6] = {480, 720, 1062, 1567, 2310, 3407};
    const int chain4[6] = {752, 1104, 1627, 2400, 3542, 5228};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(tail.chain(0).delays[j], chain0[j]) << j;
        EXPECT_EQ(tail.chain(4).delays[j], chain4[j]) << j;
    }
    // The chain is one frame longer than its longest delay, 5,228 + 1, so the oldest sample needed
    // is still there when the newest has been written.
    EXPECT_EQ(tail.chain(4).length, 5229);
}

TEST(SurroundReverbTail, TheRightSurroundChainRingsFromTheLoopAndFeedsNothingBack)
{
    const int frames = 48000;
    // Renders one second in place on a fresh tail, with a single unit impulse at frame 0 of the
    // channel named by fed, or with no input at all for -1. A new tail per call keeps one render
    // from ringing into the next.
    auto render = [&](int fed) {
        SurroundReverbTail tail;
        tail.prepare(48000.0f);
        Buses io = silence(frames);
        if (fed >= 0)
            io[size_t(fed)][0] = 1.0f;
        float* p[kSurroundChannels];
        for (int c = 0; c < kSurroundChannels; ++c)
            p[c] = io[size_t(c)].data();
        tail.render(p, frames);
        return io;
    };
    const Buses fromLeft = render(0);
    // Channel 4 gets no input here, so any energy in its output came from the left impulse.
    // Counting from frame 24,000 leaves out the first half second and measures only what still
    // rings.
    double late = 0.0;
    for (int i = frames / 2; i < frames; ++i)
        late += double(fromLeft[4][size_t(i)]) * fromLeft[4][size_t(i)];
    EXPECT_GT(late, 1e-6) << "right surround rings from the loop of chains 0 and 1";

    // The unfed render is the baseline instead of plain zeros. Exact equality on channels 0 to 3
    // then shows that an impulse into the right surround changes nothing there, not even by
    // rounding.
    const Buses nothing = render(-1);
    const Buses intoRightSurround = render(4);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(nothing[size_t(c)], intoRightSurround[size_t(c)]) << "channel " << c;
}

TEST(SurroundReverbModule, RePreparingAtALowerRateRestartsEveryLineAndChain)
{
    // Running 4,000 frames at 48 kHz first means that the lines and chains have been written to
    // before the second prepare, so the zero write indices below come from a restart and not from
    // a module that never ran.
    SurroundRig rig({}, 48000.0f);
    rig.run(silence(4000));
    rig.info.sampleRate = 44100.0f;
    rig.module->prepare(&rig.info);
    const SurroundReverb* r = rig.reverb();
    for (int c = 0; c < kSurroundChannels; ++c) {
        // Half a second at 44.1 kHz is 22,050 frames, plus two.
        EXPECT_EQ(r->earlyReflections().line(c).length, 22052);
        EXPECT_EQ(r->earlyReflections().line(c).writeIndex, 0);
        EXPECT_EQ(r->tail().chain(c).length, 2 + int(44100.0f * SurroundReverbTail::kChainSeconds[c]));
        // Chain 4 shrinks from 5,229 frames at 48 kHz to 4,804 here, so a write index carried over
        // from the higher rate could point past the new end.
        EXPECT_EQ(r->tail().chain(c).writeIndex, 0);
    }
    // The same formula as a plain number, 2 + 4,802, so that a changed chain time is noticed even
    // though the loop reads its times from the class.
    EXPECT_EQ(r->tail().chain(4).length, 4804);
}

// ---------------------------------------------------------------------------
// Module

TEST(SurroundReverbModule, DefaultsAndTable)
{
    SurroundRig rig;
    const SurroundReverb* r = rig.reverb();
    // With these weights each channel's reverb is fed by its own input alone.
    EXPECT_EQ(r->ownWeight(), 1.0f);
    EXPECT_EQ(r->neighbourWeight(), 0.0f);
    EXPECT_EQ(r->commonWeight(), 0.0f);
    // The tolerance is just over half a unit in the fourth decimal, so the expected widths are
    // good to the four places written.
    EXPECT_NEAR(r->outputWidth().a, 0.8716f, 6e-5f);
    EXPECT_NEAR(r->outputWidth().b, 0.0013f, 6e-5f);
    EXPECT_NEAR(r->outputGain(), 1.0602f, 1e-4f);
    EXPECT_EQ(rig.module->getParameterCount(false), 8);
    EXPECT_EQ(rig.module->getParameterCount(true), 17);
    EXPECT_EQ(rig.module->getParameterInfo(ReverbEffect::kERType)->flags, 0);
    char text[64] = {};
    // The value times 15 is the room type, so 12/15 names type 12.
    rig.module->getParameterInfo(ReverbEffect::kERType)->type->getValueText(text, 12.0f / 15.0f);
    EXPECT_STREQ(text, "Large Church");
    rig.module->getParameterInfo(ReverbEffect::kRTimeMain)->type->getValueText(text, 0.5f);
    EXPECT_STREQ(text, "1.9");
    // Data ids the module does not take are refused with false; the decay limit test shows one
    // that answers true.
    EXPECT_FALSE(rig.module->setData(18, nullptr, 0));
    EXPECT_FALSE(rig.module->setData(nox::fourcc("PTCC"), nullptr, 0));
}

TEST(SurroundReverbModule, InputWidthZeroFeedsEveryChannelTheSameSum)
{
    const std::initializer_list<std::pair<int, float>> settings = {
        {ReverbEffect::kInWidth, 0.0f}, {ReverbEffect::kERType, 1.0f / 15.0f}, {ReverbEffect::kMix, 1.0f}};
    SurroundRig a(settings), b(settings);
    // At width zero the input mix is the plain average of the five channels, 1/5 each, and no
    // channel keeps a share of its own. A unit impulse on one bus therefore enters all five at
    // 0.2.
    EXPECT_FLOAT_EQ(a.reverb()->commonWeight(), 0.2f);
    EXPECT_EQ(a.reverb()->ownWeight(), 0.0f);
    Buses left = silence(4096), rightSurround = silence(4096);
    left[SurroundReverb::kBusLeft][0] = 1.0f;
    rightSurround[SurroundReverb::kBusRightSurround][0] = 1.0f;
    const Buses fromLeft = a.run(left);
    const Buses fromRightSurround = b.run(rightSurround);
    // Only the dry part, f(1) = -2.98e-8 of the input, tells them apart.
    for (int c = 0; c < kSurroundChannels; ++c) {
        float largest = 0.0f, apart = 0.0f;
        for (size_t i = 0; i < fromLeft[size_t(c)].size(); ++i) {
            largest = std::max(largest, std::fabs(fromLeft[size_t(c)][i]));
            apart = std::max(apart, std::fabs(fromLeft[size_t(c)][i] - fromRightSurround[size_t(c)][i]));
        }
        // Guards the comparison that follows: two silent outputs would also be equal.
        EXPECT_GT(largest, 0.01f) << "bus " << c;
        EXPECT_LT(apart, 1e-7f) << "bus " << c;
    }
}

TEST(SurroundReverbModule, TheCentreIsNeverWidenedNorScaled)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    // Independent noise on every bus, so that a leak from another channel into the centre would
    // show.
    Buses in = silence(8192);
    for (auto& c : in)
        for (float& v : c)
            v = u(random);
    SurroundRig narrow({{ReverbEffect::kOutWidth, 0.0f}, {ReverbEffect::kMix, 1.0f}});
    SurroundRig wide({{ReverbEffect::kOutWidth, 1.0f}, {ReverbEffect::kMix, 1.0f}});
    const Buses a = narrow.run(in);
    const Buses b = wide.run(in);
    EXPECT_EQ(a[SurroundReverb::kBusCentre], b[SurroundReverb::kBusCentre]);
    // The left bus has to differ, or the equal centres could simply mean that the width setting
    // did nothing.
    EXPECT_NE(a[SurroundReverb::kBusLeft], b[SurroundReverb::kBusLeft]);
}

TEST(SurroundReverbModule, MarksFiveChannelsAndTakesABusOfFewer)
{
    Buses in = silence(512);
    for (int c = 0; c < kSurroundChannels; ++c)
        in[size_t(c)][3] = 0.5f;
    // Five buffers, but the flags name two channels: the others read as
    // silence, as when only two buffers are there.
    SurroundRig five, two;
    Buses withFive = in;
    float* fiveBuffers[8] = {};
    for (int c = 0; c < kSurroundChannels; ++c)
        fiveBuffers[c] = withFive[size_t(c)].data();
    // The count of 2 travels in the flags while all five pointers are valid, so the flags alone
    // decide what is read as input.
    const unsigned flags = five.block(fiveBuffers, 512, false, 2);
    // On return the flags name five channels although two went in, since the module writes all the
    // outputs it has buffers for. The mask is compared with itself because it may hold more than
    // one bit.
    EXPECT_EQ(flags & Nox::T8::kProcessFiveChannels, Nox::T8::kProcessFiveChannels);
    EXPECT_EQ(Nox::T8::processChannelCount(flags), 5);

    Buses withTwo = in;
    // The remaining six pointers are null, so the module must leave out those buses both as input
    // and as output.
    float* twoBuffers[8] = {withTwo[0].data(), withTwo[1].data()};
    two.block(twoBuffers, 512, false, 2);
    EXPECT_EQ(withFive[0], withTwo[0]);
    EXPECT_EQ(withFive[1], withTwo[1]);
    for (int c = 2; c < kSurroundChannels; ++c)
        EXPECT_EQ(withTwo[size_t(c)], in[size_t(c)]) << "not written: bus " << c;
}

TEST(SurroundReverbModule, SilentInputRunsOnWhileAnyOfTheFiveOutputsSounds)
{
    const int block = 64;
    // A short main decay lets the tail die away well within the ten seconds rendered below.
    SurroundRig rig({{ReverbEffect::kRTimeMain, 0.2f}});
    std::mt19937 random(2);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Buses in = silence(22050);
    for (auto& c : in)
        for (float& v : c)
            v = u(random);
    rig.run(in, block);
    int rendered = 0, lastAudible = -1;
    const int frames = 10 * 44100;
    Buses out = silence(frames);
    for (int at = 0; at < frames; at += block) {
        float* buffers[8] = {};
        for (int c = 0; c < kSurroundChannels; ++c)
            buffers[c] = out[size_t(c)].data() + at;
        const unsigned flags = rig.block(buffers, block, true);
        // A skipped block counts neither as rendered nor as audible.
        if (flags & 2u)
            continue;
        ++rendered;
        // All five outputs are searched, so a surround that rings on after the front has gone
        // quiet still moves the mark.
        for (int c = 0; c < kSurroundChannels; ++c)
            for (int i = 0; i < block; ++i)
                if (std::fabs(buffers[c][i]) > 1e-6f)
                    lastAudible = at + i;
    }
    ASSERT_GT(lastAudible, 0);
    // A fifth of a second, 8,820 frames. The module must go on rendering this long after its
    // outputs fall quiet, and stop within two blocks of that: with a mark at 30,000 the rendered
    // total has to lie between 38,820 and 38,948 frames.
    const int fifth = int(0.2f * 44100.0f);
    EXPECT_GE(rendered * block, lastAudible + fifth);
    EXPECT_LE(rendered * block, lastAudible + fifth + 2 * block);
}

TEST(SurroundReverbModule, DecayLimitReachesTheSurroundTail)
{
    SurroundRig rig({{ReverbEffect::kRTimeMain, 0.9f}, {ReverbEffect::kRTimeLow, 0.8f}});
    EXPECT_TRUE(rig.module->setData(ReverbEffect::kDecayLimit, nullptr, 0));
    // A block is processed between setting the limit and reading the tail, so the decays checked
    // are the ones in use.
    rig.run(silence(64), 64);
    // Settings of 0.9 and 0.8 arrive at the tail as 0.7 and 0.5.
    EXPECT_EQ(rig.reverb()->tail().decayMain, 0.7f);
    EXPECT_EQ(rig.reverb()->tail().decayLow, 0.5f);
    EXPECT_EQ(rig.reverb()->tail().decayHigh, 0.5f);
    // The limit acts on the tail's decays and leaves the parameter as it was set.
    EXPECT_FLOAT_EQ(rig.module->getParameter(ReverbEffect::kRTimeMain), 0.9f);
}

// Blocks of a frame or a few run the tail and the reflection lines frame by
// frame, longer ones in spans and chunks; the shortest stage delays (Room
// Size 0) and taps near the far end of their lines (the longest delays)
// keep long blocks frame by frame too. Every way gives the same output.
TEST(SurroundReverbModule, BlockSizeDoesNotChangeTheOutput)
{
    using Settings = std::initializer_list<std::pair<int, float>>;
    struct Case
    {
        const char* name;
        // An initializer_list only refers to its values. Written in place in the braces of cases,
        // they live as long as the array does; a Case filled from a list that ends earlier would
        // be left dangling.
        Settings settings;
    };
    const Case cases[] = {
        {"room", {{ReverbEffect::kERType, 3.0f / 15.0f}}},
        {"smallest room size", {{ReverbEffect::kERType, 12.0f / 15.0f}, {ReverbEffect::kRoomSize, 0.0f}}},
        {"longest delays",
         {{ReverbEffect::kERType, 13.0f / 15.0f}, {ReverbEffect::kPreDelay, 1.0f}, {ReverbEffect::kReverbDelay, 1.0f}}},
        {"reflections off", {{ReverbEffect::kERType, 0.0f}}},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Buses in = silence(30000);
    for (auto& c : in)
        for (float& v : c)
            v = u(random);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One frame at a time is the reference. The maximum block is 4,096 in every rig, so the
        // size of the blocks passed in is the only difference between the renders.
        const Buses reference = SurroundRig(c.settings, 44100.0f, 4096).run(in, 1);
        // 15 and 16 divide the 30,000 frames evenly, while 37, 64 and 4,096 leave a shorter last
        // block of 30, 48 and 1,328 frames.
        for (int blockFrames : {15, 16, 37, 64, 4096}) {
            SCOPED_TRACE(blockFrames);
            const Buses out = SurroundRig(c.settings, 44100.0f, 4096).run(in, blockFrames);
            // The samples must match exactly. The span and frame-by-frame paths have to do the
            // same arithmetic in the same order, as even a reordered sum could fail here.
            for (int b = 0; b < kSurroundChannels; ++b)
                EXPECT_EQ(out[size_t(b)], reference[size_t(b)]) << "bus " << b;
        }
    }
}
