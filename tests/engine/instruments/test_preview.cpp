// The file audition: which player a file goes to, loading once, starting
// on the next bar line when synced, ducking what the outputs already hold,
// and the bus it renders into.
#include "InstrumentRig.h"
#include "RexStandIn.h"
#include "RexStandInFolder.h"
#include "SmallInstrumentRig.h"

#include "engine/content/ContentStore.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/instruments/Preview.h"
#include "engine/instruments/SlicePlayer.h"
#include "engine/instruments/Stretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::Preview;

constexpr float kRate = 44100.0f;

// The process id in the name keeps test processes that run at the same time from writing or
// deleting each other's files.
std::string scratch(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("preview-" + std::to_string(getpid()) + "-" + name)).string();
}

struct ToneFile
{
    // Writes a 440 Hz tone as a 16-bit WAV and removes it on destruction, so the file exists
    // exactly as long as the object. Tests use that scope to make a file disappear.
    explicit ToneFile(const std::string& name, float seconds = 4.0f) : path(scratch(name))
    {
        std::unique_ptr<Sample> s(sineSample(440.0f, kRate, seconds, 16));
        s->rename(path.c_str());
        s->saveWav(path.c_str(), false);
    }
    ~ToneFile() { std::filesystem::remove(path); }
    std::string path;
};

struct PreviewRig : SmallInstrumentRig<Preview>
{
    // Blocks of 441 frames are 10 ms at this rate, and they divide a bar at 120 BPM evenly, which
    // the sync test relies on.
    PreviewRig() : SmallInstrumentRig<Preview>("Preview", kRate, 441) {}
    // The length passed on counts the terminating zero as well as the characters of the path.
    bool give(const std::string& path) { return module->setData(Preview::kContent, path.c_str(), int(path.size() + 1)); }
    // Renders and collects the main bus (the host's left output).
    std::vector<float> bus(int frames)
    {
        // The host output is copied after each block, because the next processBlock writes to the
        // same buffer.
        std::vector<float> out;
        while (frames > 0) {
            const int n = std::min(frames, rig.maxBlock());
            rig.processBlock(nullptr, 0, n);
            out.insert(out.end(), rig.hostOutput(0), rig.hostOutput(0) + n);
            frames -= n;
        }
        return out;
    }
    // True only for an answer of exactly one byte holding 1; a null pointer or another length
    // counts as not playing.
    bool playingFlag()
    {
        int length = 0;
        const auto* flag = static_cast<const unsigned char*>(module->getData(Preview::kPlaying, &length));
        return flag && length == 1 && *flag == 1;
    }
};

// Returns the size of the buffer when nothing passes the floor. In the sync test that puts the
// start past its upper limit, so silence fails there and is not mistaken for a start.
size_t firstSounding(const std::vector<float>& s, float floor = 0.001f)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > floor)
            return i;
    return s.size();
}

TEST(PreviewFiles, TheRegisteredTypeHasItsParameterTable)
{
    PreviewRig r;
    ASSERT_NE(r.module, nullptr);
    // The two counts differ by one: the flag decides whether one further parameter is included.
    EXPECT_EQ(r.module->getParameterCount(true), 7);
    EXPECT_EQ(r.module->getParameterCount(false), 6);
}

TEST(PreviewFiles, OnlyExactCaseRexEndingsGoToTheSlicePlayer)
{
    // The cases cover the edges of the rule: all lower or all upper case counts, mixed case does
    // not, an ending without its dot does not, and only the last ending of "loop.rx2.wav" matters.
    struct Case
    {
        const char* path;
        bool rex;
    } cases[] = {
        {"loop.rx2", true}, {"loop.rex", true}, {"loop.REX", true}, {"loop.RX2", true},
        {"loop.Rx2", false}, {"loop.wav", false}, {"rx2", false}, {"loop.rx2.wav", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Preview::isRexPath(c.path), c.rex) << c.path;
}

TEST(PreviewFiles, AMixedCaseRexNameLoadsIntoTheStretcher)
{
    // (Without a decoder the store cannot read it; the stretcher keeps it as missing.)
    ToneFile file("loop.Rx2");
    PreviewRig r;
    // The result is not checked, as the test is about which player received the path.
    r.give(file.path);
    EXPECT_FALSE(r.module->rex());
    EXPECT_EQ(r.module->stretcher()->missingPath(), file.path);
    EXPECT_EQ(r.module->slicePlayer()->sliceCount(), 0);
    EXPECT_EQ(r.module->slicePlayer()->missingPath(), "");
}

TEST(PreviewFiles, ARexLoopPlaysOnTheSlicePlayerAlone)
{
    rex_standin::InstalledLibrary library{rex_standin::kComplete};
    rex_standin::Loop loop;
    loop.info.sliceCount = 4;
    // Four slices at equal distances with rising values 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < 4; ++i)
        loop.slices.push_back({platform::rex::kSlicePositionsPerBeat * i, 22050, 0.25f * float(i + 1)});
    const std::string path = scratch("loop.rx2");
    {
        // The encoded loop is written in binary mode and closed before the preview is asked to
        // load it, so that no bytes are left in the stream's buffer.
        const auto bytes = rex_standin::encode(loop);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    PreviewRig r;
    ASSERT_TRUE(r.give(path));
    EXPECT_TRUE(r.module->rex());
    EXPECT_EQ(r.module->slicePlayer()->sliceCount(), 4);
    EXPECT_GE(r.module->slicePlayer()->getParameter(Nox::T8::SlicePlayer::kUseRootNote), 1.0f);
    int length = 0;
    EXPECT_EQ(r.module->stretcher()->getData(Nox::T8::Stretcher::kContent, &length), nullptr) << "the stretcher keeps nothing";
    // Giving the file sets the play parameter, but the playing flag is read after a block has run.
    // The stop below is checked in the same way.
    r.bus(441);
    EXPECT_TRUE(r.playingFlag());
    r.module->setParameter(Preview::kPlay, 0.0f);
    r.bus(441);
    EXPECT_FALSE(r.module->playing());
    std::filesystem::remove(path);
}

TEST(PreviewFiles, TheSamePathIsNotLoadedTwiceButPlaysAgain)
{
    PreviewRig r;
    std::string path;
    {
        // The inner scope deletes the file at its end. Play is switched off before that, so the
        // second give() has to be what turns it on again.
        ToneFile file("again.wav");
        path = file.path;
        ASSERT_TRUE(r.give(path));
        EXPECT_EQ(r.module->getParameter(Preview::kPlay), 1.0f);
        r.module->setParameter(Preview::kPlay, 0.0f);
    }
    // The file is gone: only a path that is not loaded again still plays.
    ASSERT_TRUE(r.give(path));
    EXPECT_EQ(r.module->getParameter(Preview::kPlay), 1.0f);
    EXPECT_GT(peakOf(r.bus(8820)), 0.01f);
}

// A file is shared through the content store until item 10 is given; after
// it the stretcher loads files as its own and the store keeps none of them.
TEST(PreviewFiles, ItemTenKeepsLaterFilesOutOfTheStore)
{
    ToneFile first("shared.wav"), second("own.wav");
    // One comparison serves both passes: the store must hold bytes before the item is given and
    // none after it, so "is empty" has to equal ownLoads.
    for (const bool ownLoads : {false, true}) {
        SCOPED_TRACE(ownLoads ? "after item 10" : "before item 10");
        PreviewRig r;
        const auto* store = r.rig.patch()->contentStore();
        ASSERT_NE(store, nullptr);
        if (ownLoads) {
            // The item carries no data; sending it with a null pointer and length 0 is what
            // counts.
            EXPECT_TRUE(r.module->setData(Preview::kFirstLoadDone, nullptr, 0));
        }
        ASSERT_TRUE(r.give(first.path));
        ASSERT_TRUE(r.give(second.path));
        EXPECT_EQ(store->totalBytes() == 0, ownLoads);
        EXPECT_GT(peakOf(r.bus(8820)), 0.01f) << "plays either way";
    }
}

TEST(PreviewFiles, APathThatFailsLeavesThePreviewStopped)
{
    PreviewRig r;
    // Both a path to no file and a null pointer are refused. Ten blocks are then rendered to show
    // that nothing starts later either.
    EXPECT_FALSE(r.give(scratch("nothing-here.wav")));
    EXPECT_EQ(r.module->getParameter(Preview::kPlay), 0.0f);
    EXPECT_FALSE(r.module->setData(Preview::kContent, nullptr, 0));
    r.bus(4410);
    EXPECT_FALSE(r.module->playing());
}

TEST(PreviewPlay, SyncedStartsWaitForTheNextBarAndStopsActAtOnce)
{
    ToneFile file("sync.wav", 6.0f);
    PreviewRig r;
    // At 120 BPM a beat is 22050 frames, so a bar of four beats is 88200 frames, or 200 blocks.
    r.rig.setTransport(true, 120.0);
    r.bus(30870); // into the first bar
    ASSERT_TRUE(r.give(file.path));
    // Two bars of output are enough to contain the next bar line, which lies 57330 frames after
    // this point.
    const auto out = r.bus(2 * 88200);
    const size_t start = 30870 + firstSounding(out);
    EXPECT_GE(start, 88200u);
    // One block of slack, because the tone begins near zero and needs some frames to pass the
    // floor of firstSounding().
    EXPECT_LT(start, 88200u + 441u) << "from the bar line";

    r.module->setParameter(Preview::kPlay, 0.49f); // Stop below 0.5
    r.bus(441);
    EXPECT_FALSE(r.module->playing()) << "in the first block after the stop, mid-bar";

    // Unsynced (below 0.5), a start (from 0.5) does not wait.
    r.module->setParameter(Preview::kSync, 0.49f);
    r.module->setParameter(Preview::kPlay, 0.5f);
    r.bus(441);
    EXPECT_TRUE(r.module->playing());
}

TEST(PreviewPlay, DuckLowersWhatTheOutputsHoldAndRecoversAfterTheStop)
{
    ToneFile file("duck.wav");
    PreviewRig r;
    r.module->setParameter(Preview::kDuck, 0.5f);
    r.bus(441);
    ASSERT_TRUE(r.give(file.path));
    // The gain follows an exponential, so after these 1378 frames it should have covered all but
    // 1/e of its way.
    const int n = int(kRate / 32.0f); // frames of one time constant
    // What earlier parts left in the preview's outputs: a steady 1.
    auto run = [&](int frames) {
        // The module is driven directly with buffers full of ones. Its own sound goes to the
        // chosen bus, so what remains in these buffers is the duck gain itself, frame by frame.
        std::vector<float> left(size_t(frames), 1.0f), right(size_t(frames), 1.0f);
        for (int at = 0; at < frames; at += r.rig.maxBlock()) {
            float* buffers[2] = {left.data() + at, right.data() + at};
            unsigned flags = 0;
            r.module->process(nullptr, buffers, std::min(r.rig.maxBlock(), frames - at), &flags, 0);
        }
        return left;
    };
    const auto down = run(n);
    // One time constant after the start the gain is e^-1, about 0.368.
    EXPECT_NEAR(down.back(), std::exp(-1.0f), 0.01f);
    // Twenty more time constants bring a plain exponential to about 1e-9, far below the limit
    // checked next.
    run(20 * n);
    EXPECT_LT(r.module->duckGain(), 1e-5f);
    r.module->setParameter(Preview::kPlay, 0.0f);
    const auto up = run(n);
    // Coming back from zero, one time constant reaches 1 - 1/e, about 0.632.
    EXPECT_NEAR(up.back(), 1.0f - std::exp(-1.0f), 0.01f);
    run(6 * n);
    // Seven time constants after the stop an exponential would still be about 0.0009 short of 1,
    // so an exact 1 shows that the gain is set to its end value.
    EXPECT_EQ(r.module->duckGain(), 1.0f) << "close to 1 is 1";

    // Off, nothing is touched.
    r.module->setParameter(Preview::kDuck, 0.49f);
    r.module->setParameter(Preview::kPlay, 1.0f);
    EXPECT_EQ(run(n).back(), 1.0f);
}

TEST(PreviewPlay, RendersIntoTheChosenBusOrItsOwnOutputs)
{
    ToneFile file("bus.wav");
    // The normalised values 0 and 1 are the two ends of the Out parameter, the first and the
    // thirty-second bus. The in-place case has no bus, so its -1 is not read.
    struct Case
    {
        const char* what;
        float out; // normalised Out
        bool inPlace;
        int bus;
    } cases[] = {
        {"Out 1", 0.0f, false, 0},
        {"Out 32", 1.0f, false, 31},
        {"data 1090", 0.0f, true, -1},
    };
    for (const Case& c : cases) {
        PreviewRig r;
        r.module->setParameter(Preview::kOut, c.out);
        if (c.inPlace) {
            // Sent before the file is given, so the preview renders in place from its first block.
            ASSERT_TRUE(r.module->setData(Preview::kRenderInPlace, nullptr, 0));
        }
        ASSERT_TRUE(r.give(file.path));
        std::vector<float> own;
        r.render(4410, &own);
        // The host buffer holds the last block of the render, hence 441 frames, while own collects
        // the module's outputs over the whole 4410.
        const float host = peakOf(std::vector<float>(r.rig.hostOutput(0), r.rig.hostOutput(0) + 441));
        if (c.inPlace) {
            EXPECT_GT(peakOf(own), 0.01f) << c.what;
            EXPECT_EQ(host, 0.0f) << c.what;
        } else {
            // Without a host output of its own an auxiliary bus plays in the main one.
            EXPECT_EQ(peakOf(own), 0.0f) << c.what;
            EXPECT_GT(host, 0.01f) << c.what;
            char text[32] = {};
            r.module->getParameterInfo(Preview::kOut)->type->getValueText(text, c.out);
            // Buses are counted from 0 and shown from 1, so bus 31 has to read "32".
            EXPECT_EQ(std::string(text), std::to_string(c.bus + 1)) << c.what;
        }
    }
}

} // namespace
