/*
 * Drives T8StreamManager through its block cycle and checks mixAdd, a scaled add. The cycle is
 * configure for buffer size and channel counts, beginBlock to clear the host output and return how
 * many frames may be rendered, getBusBuffers to lend one pointer per role, then foldSurround to
 * mix centre and LFE scratch into the front pair and zero it. Lent roles point either straight
 * into the Host buffers or into the manager's own scratch, so the tests compare addresses as well
 * as samples. State lasts between blocks, which is why several tests run a second block or
 * reconfigure the same object.
 */
#include "engine/core/StreamManager.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using Nox::T8::mixAdd;
using Nox::T8::T8StreamManager;

namespace {

using SM = T8StreamManager;
// No rendered result expected in a host buffer equals 9, so a host sample that still reads 9 was
// neither cleared nor mixed into.
constexpr float kSentinel = 9.0f;
constexpr float kC = SM::kCentreFold;
constexpr float kL = SM::kLfeFold;

// Host output buffers, filled with a sentinel so clearing shows.
struct Host
{
    // The pointers are taken once data has its final size. Resizing a channel afterwards would
    // leave them dangling, and a copied Host would still point into the samples of the original.
    Host(int channels, int frames)
        : data(size_t(channels), std::vector<float>(size_t(frames), kSentinel))
    {
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    float** buffers() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// ---------------------------------------------------------------------------

TEST(StreamManager, MainBusRolesFollowTheHostLayout)
{
    struct Case
    {
        int channels;
        std::array<int, SM::kRoles> map; // host channel per role, -1 scratch
    };
    // Columns follow the role numbers, with Centre at 4 and Lfe at 5. Roles without a host channel
    // of their own share a front channel: with 3 channels the fronts are hosts 0 and 2, so roles 2
    // and 3 repeat 0 and 2. From 7 channels on, roles 6 and 7 get hosts 1 and 3 to themselves,
    // which moves front right to host 4.
    const Case cases[] = {
        {2, {0, 1, 0, 1, -1, -1, 0, 1}},
        {3, {0, 2, 0, 2, 1, -1, 0, 2}},
        {4, {0, 1, 2, 3, -1, -1, 0, 1}},
        {5, {0, 2, 3, 4, 1, -1, 0, 2}},
        {6, {0, 2, 3, 4, 1, 5, 0, 2}},
        {7, {0, 4, 5, 6, 2, -1, 1, 3}},
        {8, {0, 4, 5, 6, 2, 7, 1, 3}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.channels);
        SM sm;
        // The second argument is the width of the main bus and the third the number of host
        // outputs. They are equal here, so no channel is left over for an auxiliary bus.
        sm.configure(64, tc.channels, tc.channels);
        Host host(tc.channels, 64);
        EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 64, 0), 64);
        EXPECT_EQ(sm.surround(), tc.channels > 2);
        float** roles = sm.getBusBuffers(0, 64);
        // Only Centre and Lfe are ever -1 in the table, which is why a single choice between the
        // two scratch buffers covers the scratch case.
        for (int r = 0; r < SM::kRoles; ++r) {
            if (tc.map[size_t(r)] >= 0)
                EXPECT_EQ(roles[r], host.pointers[size_t(tc.map[size_t(r)])]) << "role " << r;
            else
                EXPECT_EQ(roles[r], r == SM::Lfe ? sm.lfeScratch(0) : sm.centreScratch(0)) << "role " << r;
        }
        for (const auto& c : host.data)
            for (float s : c)
                ASSERT_EQ(s, 0.0f) << "host output not cleared";
    }
}

// Centre and LFE content of the main bus ends up in the host channels that
// carry it, or folded into front left and right; nothing is left behind for
// the next block, whatever the block length.
TEST(StreamManager, FoldPutsCentreAndLfeWhereTheHostHearsThem)
{
    struct Case
    {
        int channels;
        std::array<float, 8> expected; // per host channel after one block
    };
    // Each role gets 1.0, so a folded role shows up as its bare factor. In stereo both fold into
    // both sides, giving kC + kL. With 7 channels the centre has host 2, while the LFE has no
    // channel and adds kL to the fronts, hosts 0 and 4. With 8 both have channels and nothing is
    // folded.
    const Case cases[] = {
        {2, {kC + kL, kC + kL}},
        {3, {kL, 1.0f, kL}},
        {4, {kC + kL, kC + kL, 0, 0}},
        {5, {kL, 1.0f, kL, 0, 0}},
        {6, {0, 1.0f, 0, 0, 0, 1.0f}},
        {7, {kL, 0, 1.0f, 0, kL, 0, 0}},
        {8, {0, 0, 1.0f, 0, 0, 0, 0, 1.0f}},
    };
    for (const Case& tc : cases) {
        for (int frames : {1, 3, 5, 64}) {
            SCOPED_TRACE(testing::Message() << tc.channels << " channels, " << frames << " frames");
            SM sm;
            sm.configure(64, tc.channels, tc.channels);
            // One frame more than the largest block, so that index frames exists even for 64 and
            // can prove that the fold stopped in time.
            Host host(tc.channels, 65);
            ASSERT_EQ(sm.beginBlock(nullptr, host.buffers(), frames, 0), frames);
            float** roles = sm.getBusBuffers(0, frames);
            for (int i = 0; i < frames; ++i) {
                // Adding instead of assigning also shows that the lent buffers start at zero:
                // anything left in them would raise the result above the table value.
                roles[SM::Centre][i] += 1.0f;
                roles[SM::Lfe][i] += 1.0f;
            }
            sm.foldSurround(frames, 0);
            for (int c = 0; c < tc.channels; ++c) {
                for (int i = 0; i < frames; ++i)
                    ASSERT_FLOAT_EQ(host.data[size_t(c)][size_t(i)], tc.expected[size_t(c)]) << "channel " << c;
                EXPECT_EQ(host.data[size_t(c)][size_t(frames)], kSentinel) << "written past the block";
            }
            // A silent next block stays silent.
            Host next(tc.channels, 64);
            // The output is a new Host and nothing is rendered into it, so a nonzero sample could
            // only come from scratch that the previous fold failed to zero.
            sm.beginBlock(nullptr, next.buffers(), frames, 0);
            sm.getBusBuffers(0, frames);
            sm.foldSurround(frames, 0);
            for (int c = 0; c < tc.channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ(next.data[size_t(c)][size_t(i)], 0.0f) << "carried into the next block, channel " << c;
        }
    }
}

TEST(StreamManager, FoldWorksFromTheBlockOffset)
{
    SM sm;
    sm.configure(64, 2, 2);
    Host host(2, 64);
    // This block covers frames 32 to 47. Frame 31 belongs to an earlier part of the host buffer
    // and must keep its contents, while 32 is already cleared before any bus is lent.
    ASSERT_EQ(sm.beginBlock(nullptr, host.buffers(), 16, 32), 16);
    EXPECT_EQ(host.data[0][31], kSentinel);
    EXPECT_EQ(host.data[0][32], 0.0f);
    float** roles = sm.getBusBuffers(0, 16);
    // Lent pointers address the start of the buffer, not the start of the block, so a renderer has
    // to add the offset itself.
    roles[SM::Centre][32] = 1.0f;
    sm.foldSurround(16, 32);
    EXPECT_FLOAT_EQ(host.data[0][32], kC);
    EXPECT_FLOAT_EQ(host.data[1][32], kC);
    EXPECT_EQ(sm.centreScratch(0)[32], 0.0f);
}

// A stereo fold passes over scratch roles nothing wrote; content in any one
// frame, the last of an odd-sized block included, still reaches both sides.
TEST(StreamManager, FoldFindsContentInAnyFrame)
{
    struct Case
    {
        int role;
        int frames;
        int at;
        float gain;
    };
    // The positions cover the first frame, the last frame of an odd and of a full-length block,
    // and one in the middle. A search for content that stepped over a remainder would miss frame 6
    // of 7.
    for (const Case& c : {Case{SM::Centre, 7, 6, kC}, Case{SM::Lfe, 7, 6, kL}, Case{SM::Centre, 13, 0, kC},
                          Case{SM::Lfe, 64, 63, kL}, Case{SM::Centre, 64, 33, kC}}) {
        SM sm;
        sm.configure(64, 2, 2);
        Host host(2, 64);
        ASSERT_EQ(sm.beginBlock(nullptr, host.buffers(), c.frames, 0), c.frames);
        float** roles = sm.getBusBuffers(0, c.frames);
        // Only the left side has content of its own. The fold must add to it, giving 0.5 + gain on
        // the left and gain alone on the right; overwriting would lose the 0.5.
        roles[SM::FrontLeft][c.at] += 0.5f;
        roles[c.role][c.at] = 1.0f;
        sm.foldSurround(c.frames, 0);
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_FLOAT_EQ(host.data[0][size_t(i)], i == c.at ? 0.5f + c.gain : 0.0f) << c.frames << " at " << i;
            ASSERT_FLOAT_EQ(host.data[1][size_t(i)], i == c.at ? c.gain : 0.0f) << c.frames << " at " << i;
        }
        const float* scratch = c.role == SM::Centre ? sm.centreScratch(0) : sm.lfeScratch(0);
        EXPECT_EQ(scratch[c.at], 0.0f) << c.frames;
    }
}

// The fold skips its look at the centre and LFE scratch only when every
// lender of the block said it writes no such role; any lender that may
// write all eight, whatever channel count it asked for, has its content
// folded. Each row lends in order and writes 1 into one role at frame 3.
TEST(StreamManager, FoldStillFindsContentOfEveryLenderThatMayWriteIt)
{
    // Plain stands for getBusBuffers, which promises nothing about the roles written. Writing
    // stands for getBusBuffersWriting, whose channel count says which roles the lender may touch;
    // a count of 2 rules out centre and LFE.
    enum Lend { Plain, Writing };
    struct Step
    {
        Lend lend;
        int channels;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> lends; // the last one writes
        int role;
        float expected; // added to both front sides at frame 3
    };
    // In the fifth row the stereo writer alone would allow the skip, but the plain lend after it
    // has to cancel that, or its LFE sample would be lost. The last row is the case where skipping
    // is right, since the front sample goes directly to the host.
    const Case cases[] = {
        {"plain stereo lend writes the centre", {{Plain, 2}}, SM::Centre, kC},
        {"plain stereo lend writes the LFE", {{Plain, 2}}, SM::Lfe, kL},
        {"six-channel writer writes the centre", {{Writing, 6}}, SM::Centre, kC},
        {"eight-channel writer writes the LFE", {{Writing, 8}}, SM::Lfe, kL},
        {"stereo writer, then a plain lend writes the LFE", {{Writing, 2}, {Plain, 2}}, SM::Lfe, kL},
        {"stereo writer writes the front only", {{Writing, 2}}, SM::FrontLeft, 0.0f},
    };
    constexpr int kFrames = 16;
    for (const Case& c : cases) {
        SM sm;
        sm.configure(64, 2, 2);
        // The second block repeats the lends but writes nothing. It must come out silent, which
        // shows that neither samples nor a skipped look leaves anything behind.
        for (int block = 0; block < 2; ++block) {
            Host host(2, 64);
            ASSERT_EQ(sm.beginBlock(nullptr, host.buffers(), kFrames, 0), kFrames);
            float** roles = nullptr;
            // Every lend of the block is made, even though only the pointers of the last are
            // written through, because the fold depends on all of them together.
            for (const Step& step : c.lends)
                roles = step.lend == Plain ? sm.getBusBuffers(0, step.channels)
                                           : sm.getBusBuffersWriting(0, step.channels);
            if (block == 0)
                roles[c.role][3] = 1.0f;
            sm.foldSurround(kFrames, 0);
            // Front left is host channel 0 itself, so this sample is expected on the left only and
            // without any fold factor.
            const float front = block == 0 && c.role == SM::FrontLeft ? 1.0f : 0.0f;
            const float folded = block == 0 ? c.expected : 0.0f;
            EXPECT_FLOAT_EQ(host.data[0][3], front + folded) << c.name << ", block " << block;
            EXPECT_FLOAT_EQ(host.data[1][3], folded) << c.name << ", block " << block;
            EXPECT_EQ(sm.centreScratch(0)[3], 0.0f) << c.name;
            EXPECT_EQ(sm.lfeScratch(0)[3], 0.0f) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Auxiliary buses.

TEST(StreamManager, AuxiliaryBusRendersIntoMainUnlessItHasItsOwnOutput)
{
    struct Case
    {
        const char* name;
        int outputs;          // host channels
        int auxoChannel;      // -1: no 'auxo'
        bool auxToMain;
        int bus;              // asked for
        int hostLeft;         // -1: renders into main
    };
    // With a two-channel main bus, these rows give bus n the host pair starting at channel 2n:
    // channel 4 belongs to bus 2. The pair must lie above the main channels and fit the host, so a
    // start at 1 is refused, and so is a start at 4 when only channels 0 to 3 exist. Bus numbers
    // out of range fall back to main rather than to null.
    const Case cases[] = {
        {"output off", 8, -1, false, 1, -1},
        {"output on", 8, 4, false, 2, 4},
        {"first auxiliary pair", 8, 2, false, 1, 2},
        {"aux to main", 8, 4, true, 2, -1},
        {"host lacks the channels", 4, 4, false, 2, -1},
        {"auxo below the main channels", 8, 1, false, 1, -1},
        {"negative bus", 8, 2, false, -3, -1},
        {"bus beyond the last", 8, 2, false, 40, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        SM sm;
        sm.configure(32, 2, tc.outputs);
        if (tc.auxoChannel >= 0)
            sm.setAuxOutput(tc.auxoChannel, true);
        sm.setAuxToMain(tc.auxToMain);
        Host host(tc.outputs, 32);
        sm.beginBlock(nullptr, host.buffers(), 32, 0);
        // The main roles are lent first, so that the fallback can be checked pointer by pointer
        // against them.
        float** main = sm.getBusBuffers(0, 32);
        float** roles = sm.getBusBuffers(tc.bus, 32);
        if (tc.hostLeft < 0) {
            for (int r = 0; r < SM::kRoles; ++r)
                EXPECT_EQ(roles[r], main[r]) << "role " << r;
        } else {
            // A bus with its own output is a stereo pair: left roles share the first channel and
            // right roles the second. Centre and LFE use scratch that belongs to this bus, which
            // keeps its fold apart from that of the main bus.
            EXPECT_EQ(roles[SM::FrontLeft], host.pointers[size_t(tc.hostLeft)]);
            EXPECT_EQ(roles[SM::SurroundLeft], host.pointers[size_t(tc.hostLeft)]);
            EXPECT_EQ(roles[SM::FrontRight], host.pointers[size_t(tc.hostLeft + 1)]);
            EXPECT_EQ(roles[SM::CentreRight], host.pointers[size_t(tc.hostLeft + 1)]);
            EXPECT_EQ(roles[SM::Centre], sm.centreScratch(tc.bus));
            EXPECT_EQ(roles[SM::Lfe], sm.lfeScratch(tc.bus));
            EXPECT_EQ(host.data[size_t(tc.hostLeft)][0], 0.0f);
        }
    }
}

// A bus that rendered into the main bus and then gets its own output keeps
// its centre content out of the main bus.
TEST(StreamManager, AuxiliaryBusFoldsIntoItsOwnPair)
{
    SM sm;
    // Six host outputs behind a stereo main leave room for the pair at channels 4 and 5.
    sm.configure(16, 2, 6);
    Host first(6, 16);
    sm.beginBlock(nullptr, first.buffers(), 16, 0);
    sm.getBusBuffers(2, 16); // output off: takes the main roles
    sm.foldSurround(16, 0);

    // Switched on between blocks, the output must replace the main roles this bus was given
    // earlier. A remembered fold target would send the centre to channels 0 and 1, which are
    // checked for silence below.
    sm.setAuxOutput(4, true);
    Host host(6, 16);
    sm.beginBlock(nullptr, host.buffers(), 16, 0);
    float** roles = sm.getBusBuffers(2, 16);
    for (int i = 0; i < 16; ++i) {
        roles[SM::Centre][i] = 1.0f;
        roles[SM::Lfe][i] = 1.0f;
    }
    sm.foldSurround(16, 0);
    for (int i = 0; i < 16; ++i) {
        ASSERT_FLOAT_EQ(host.data[4][size_t(i)], kC + kL);
        ASSERT_FLOAT_EQ(host.data[5][size_t(i)], kC + kL);
        ASSERT_EQ(host.data[0][size_t(i)], 0.0f);
        ASSERT_EQ(host.data[1][size_t(i)], 0.0f);
        ASSERT_EQ(sm.centreScratch(2)[i], 0.0f);
    }
}

TEST(StreamManager, MasterEffectInputTakesBusZeroWhileActive)
{
    SM sm;
    sm.configure(32, 2, 2);
    Host host(2, 32);
    sm.beginBlock(nullptr, host.buffers(), 32, 0);
    sm.setMasterEffectActive(true);
    // While the master effect is active, bus 0 is lent the effect's input instead of the host
    // channels. The second argument is recorded as its use count, and the smaller request of 8
    // that follows must not lower the 20.
    float** master = sm.getBusBuffers(0, 20);
    EXPECT_EQ(master, sm.masterEffectInput().roles);
    EXPECT_EQ(sm.masterEffectInput().useCount, 20);
    sm.getBusBuffers(0, 8);
    EXPECT_EQ(sm.masterEffectInput().useCount, 20);
    sm.setMasterEffectActive(false);
    // Switching the effect off works within the same block: the next lend returns host pointers
    // again.
    EXPECT_EQ(sm.getBusBuffers(0, 8)[SM::FrontLeft], host.pointers[0]);

    // A count set by hand stands in for a used send bus, so that the reset at the start of the
    // next block is visible.
    sm.sendBus(1)->useCount = 2;
    sm.beginBlock(nullptr, host.buffers(), 32, 0);
    EXPECT_EQ(sm.masterEffectInput().useCount, 0);
    EXPECT_EQ(sm.sendBus(1)->useCount, 0);
    // Lookups past the end give null, unlike getBusBuffers, which falls back to the main bus.
    EXPECT_EQ(sm.sendBus(4), nullptr);
    EXPECT_EQ(sm.scratchBuffers(3), nullptr);
}

// ---------------------------------------------------------------------------
// Block lengths: nothing is rendered beyond the buffers' size.

TEST(StreamManager, BlocksBeyondTheMaximumAreCut)
{
    struct Case
    {
        int frames;
        int offset;
        int rendered;
    };
    // The result is the part of the block that fits in 64 frames. Ten frames from 60 leave 64 - 60
    // = 4, ten from 64 leave none, and a negative length or offset gives 0.
    const Case cases[] = {
        {64, 0, 64}, {100, 0, 64}, {10, 60, 4}, {10, 64, 0}, {0, 0, 0}, {-5, 0, 0}, {10, -1, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.frames << " frames from " << tc.offset);
        SM sm;
        sm.configure(64, 4, 4);
        // The host buffers are longer than the configured 64 frames, since clearing reaches up to
        // frame 99 in these cases.
        Host host(4, 200);
        const int rendered = sm.beginBlock(nullptr, host.buffers(), tc.frames, tc.offset);
        EXPECT_EQ(rendered, tc.rendered);
        // Clearing goes by the host's frame count, not the cut one. For 100 frames, frame 99 must
        // be zero although only 64 are rendered; otherwise the host would play old samples.
        if (tc.offset >= 0 && tc.frames > 0) { // the host's own range is cleared in full
            EXPECT_EQ(host.data[0][size_t(tc.offset + tc.frames - 1)], 0.0f);
        }
        float** roles = sm.getBusBuffers(0, rendered);
        for (int i = 0; i < rendered; ++i)
            roles[SM::Centre][tc.offset + i] = 1.0f;
        // Folding with the host's frame count stays inside the scratch buffers.
        sm.foldSurround(tc.frames, tc.offset);
        if (rendered > 0) {
            EXPECT_FLOAT_EQ(host.data[0][size_t(tc.offset)], kC);
        }
    }
}

TEST(StreamManager, ConfigureSizesBuffersOnlyForARealSize)
{
    SM sm;
    Host host(2, 256);
    // Without buffers there is nothing to render into, so the answer is 0, and the fold after it
    // must cope with a nonzero frame count.
    EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 32, 0), 0); // never configured
    sm.foldSurround(32, 0);

    sm.configure(0, 2, 2);
    EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 32, 0), 0);

    sm.configure(64, 2, 2);
    EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 32, 0), 32);
    // No fold follows this write, so the zero read below can only be the work of configure.
    sm.getBusBuffers(0, 32)[SM::Centre][0] = 5.0f;
    sm.configure(0, 2, 2); // keeps the buffers, clears them
    EXPECT_EQ(sm.maxBlockSize(), 64);
    EXPECT_EQ(sm.centreScratch(0)[0], 0.0f);
    // The capacity is still 64 after the zero-sized configure, so the request for 100 is cut to
    // it.
    EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 100, 0), 64);

    sm.configure(256, 2, 2);
    EXPECT_EQ(sm.beginBlock(nullptr, host.buffers(), 256, 0), 256);
    float** roles = sm.getBusBuffers(0, 256);
    // The last frame of the enlarged buffers: had the scratch stayed at 64 frames, this would
    // write beyond it.
    roles[SM::Lfe][255] = 1.0f;
    sm.foldSurround(256, 0);
    EXPECT_FLOAT_EQ(host.data[1][255], kL);
}

// Whatever way a buffer was reached and written, a configure of the same size
// hands it back cleared; fresh buffers read as zeros everywhere.
TEST(StreamManager, AReconfigureClearsWhateverWasWrittenSinceTheLast)
{
    constexpr int kFrames = 64;
    struct Case
    {
        const char* way;
        float* (*reach)(SM&, Host&);
    };
    // Each entry returns a buffer owned by the manager. The main bus is stereo here, so its centre
    // is scratch and not a host channel. Four of the five reach their buffer with no beginBlock,
    // so clearing cannot depend on a block having been started.
    const Case cases[] = {
        {"main bus centre in a block",
         [](SM& sm, Host& host) {
             sm.beginBlock(nullptr, host.buffers(), kFrames, 0);
             return sm.getBusBuffers(0, 2)[SM::Centre];
         }},
        {"auxiliary bus LFE without a block", [](SM& sm, Host&) { return sm.getBusBuffers(5, 2)[SM::Lfe]; }},
        {"scratch set without a block", [](SM& sm, Host&) { return sm.scratchBuffers(2)[SM::SurroundRight]; }},
        {"send bus without a block", [](SM& sm, Host&) { return sm.sendBus(3)->roles[SM::FrontLeft]; }},
        {"master input without a block", [](SM& sm, Host&) { return sm.masterEffectInput().roles[SM::Centre]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        SM sm;
        Host host(2, kFrames);
        sm.configure(kFrames, 2, 2);
        // This pointer is kept across the configure calls below, which holds only because a
        // configure of the same size, or of size 0, leaves the buffers where they are.
        float* buffer = c.reach(sm, host);
        ASSERT_NE(buffer, nullptr);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(buffer[i], 0.0f) << i;
        // Marking both ends shows whether the whole length is cleared and not just a leading part.
        buffer[0] = kSentinel;
        buffer[kFrames - 1] = kSentinel;
        sm.configure(kFrames, 2, 2);
        EXPECT_EQ(buffer[0], 0.0f);
        EXPECT_EQ(buffer[kFrames - 1], 0.0f);
        // Written again after a clear, cleared again.
        c.reach(sm, host)[kFrames / 2] = kSentinel;
        sm.configure(0, 2, 2);
        EXPECT_EQ(buffer[kFrames / 2], 0.0f);
    }
}

TEST(StreamManager, NoHostBuffersMeansNoBlock)
{
    SM sm;
    sm.configure(32, 2, 2);
    EXPECT_EQ(sm.beginBlock(nullptr, nullptr, 32, 0), 0);
    // The block was refused but the fold is still asked for 32 frames, so it has to go by what
    // beginBlock recorded rather than by the count passed in.
    sm.foldSurround(32, 0); // must not touch the previous block's buffers
}

// The block's context is the host input: each channel's buffer as the host
// gave it, silence for a missing one, no input for a count outside 0..8 or
// a null context; the engine-order buffers start silent every block.
TEST(StreamManager, HostInputComesFromTheBlockContext)
{
    SM sm;
    sm.configure(64, 2, 2);
    Host out(2, 64);
    // Nine channels exist so that a count of 9 is refused for being out of range and not for lack
    // of buffers.
    Host in(9, 64);
    in.pointers[2] = nullptr;
    struct Case
    {
        bool context;
        int count;
        int expected;
    };
    // A count of 9 is not cut to 8 but drops the input altogether, just as -1 does.
    const Case cases[] = {{true, 0, 0}, {true, 1, 1}, {true, 3, 3}, {true, 8, 8}, {true, 9, 0},
                          {true, -1, 0}, {false, 2, 0}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.count) + (tc.context ? "" : " without a context"));
        ASSERT_EQ(sm.beginBlock(tc.context ? in.buffers() : nullptr, out.buffers(), 64, 0, tc.count), 64);
        EXPECT_EQ(sm.inputChannelCount(), tc.expected);
        // Channel 2 is the one whose pointer was set to null. It still counts as an input and
        // reads as silence, whereas a channel at or beyond the count gives null, so callers can
        // tell the two apart.
        for (int c = 0; c < tc.expected; ++c) {
            if (c == 2)
                EXPECT_EQ(sm.hostInput(c), sm.silentBuffer());
            else
                EXPECT_EQ(sm.hostInput(c), in.pointers[size_t(c)]) << c;
        }
        EXPECT_EQ(sm.hostInput(tc.expected), nullptr);
        EXPECT_EQ(sm.hostInput(-1), nullptr);
        // Host input is not copied into the engine-order table by itself; its entries start out on
        // the silent buffer. The slot replaced afterwards is count & 7, which stays within 0 to 7
        // for every row: 8 gives 0, 9 gives 1 and -1 gives 7.
        for (int e = 0; e < SM::kMaxInputChannels; ++e)
            EXPECT_EQ(sm.inputBuffers()[e], sm.silentBuffer()) << e;
        // What a module put there is gone by the next block.
        sm.inputBuffers()[tc.count & 7] = in.pointers[0];
    }
    // All silent channels share this one buffer, so a single stray write would be heard on each of
    // them.
    for (int i = 0; i < sm.maxBlockSize(); ++i)
        ASSERT_EQ(sm.silentBuffer()[i], 0.0f) << i;

    SM unconfigured;
    Host none(2, 64);
    EXPECT_EQ(unconfigured.beginBlock(in.buffers(), none.buffers(), 64, 0, 2), 0);
    EXPECT_EQ(unconfigured.inputChannelCount(), 0);
}

// ---------------------------------------------------------------------------

TEST(MixAdd, AddsScaledSamplesAndNothingElse)
{
    // The lengths lie on both sides of 16 and include 67 = 4 * 16 + 3, so a loop working in groups
    // must also handle its remainder.
    for (int n : {0, 1, 15, 16, 17, 48, 67}) {
        SCOPED_TRACE(n);
        // The vectors are longer than the largest n and are compared whole, so a write past n
        // shows up too.
        std::vector<float> src(80), dst(80), expected(80);
        for (size_t i = 0; i < src.size(); ++i) {
            // Multiples of 0.5 scaled by 0.25 are exact in float, which permits comparing without
            // a tolerance. For i = 20 the source is 3.0 and the target 0, giving 0.75.
            src[i] = float(i) * 0.5f - 7.0f;
            dst[i] = expected[i] = float(i % 5);
        }
        for (int i = 0; i < n; ++i)
            expected[size_t(i)] += src[size_t(i)] * 0.25f;
        mixAdd(dst.data(), src.data(), n, 0.25f);
        EXPECT_EQ(dst, expected);
    }
    std::vector<float> buffer(4, 1.0f);
    // A negative count is treated like zero and leaves the target alone.
    mixAdd(buffer.data(), buffer.data(), -3, 2.0f);
    EXPECT_EQ(buffer, std::vector<float>(4, 1.0f));
}

TEST(MixAdd, OverlappingRangesAddInSampleOrder)
{
    // With a shift, later source samples are targets written earlier, so the order of the adds
    // matters. For shift 1 the data starts -3, -2, -1: the second sample becomes -2 - 1.5 = -3.5
    // and the third -1 - 1.75 = -2.75. Reading the sources ahead in a group would give -2 for the
    // third. Shift 0 scales each sample by 1.5 in place.
    for (int shift : {0, 1, 5}) {
        SCOPED_TRACE(shift);
        std::vector<float> buffer(64), expected(64);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = expected[i] = float(i % 7) - 3.0f;
        const int n = 40;
        for (int i = 0; i < n; ++i)
            expected[size_t(i + shift)] += expected[size_t(i)] * 0.5f;
        mixAdd(buffer.data() + shift, buffer.data(), n, 0.5f);
        EXPECT_EQ(buffer, expected);
    }
}

} // namespace
