// The mono step sequencer as the render tool plays it from patch XML, and
// its patterns and names through a patch write and read.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using patchrender_test::EventLine;
using patchrender_test::midiFileOf;
using patchrender_test::readEventLines;
using patchrender_test::runPatchRender;
using patchrender_test::writeBytes;

// The class adds nothing of its own; it names the suite and inherits file(), through which the
// tests place their files.
class PatchRenderMonoStepSequencer : public patchrender_test::RenderToolTest
{
};

// The patch is rendered once per block size and each run is held to the same sample positions, so
// timing that depends on where blocks begin fails the test.
TEST_F(PatchRenderMonoStepSequencer, PlaysTheDefaultPatternFromKey36AtEveryBlockSize)
{
    const char xml[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"MonoStepSequencer\" Name=\"Seq\" Children=\"1\"/>"
                       "<T8Part Type=\"DrumSynth\" Name=\"Synth\"/></T8Patch>";
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("mono.xml")), xml));
    // Key 36 pressed at 0 and released at once: the latch keeps it going.
    const std::string track("\x00\x90\x24\x64\x81\x70\x80\x24\x00\x00\xFF\x2F\x00", 13);
    // The track contains zero bytes, hence its explicit length of 13. Its delta 81 70 is 1 x 128 +
    // 112 = 240 ticks, the time between key press and release.
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("key.mid")), midiFileOf(track)));
    std::vector<long long> reference;
    for (const char* block : {"1", "64", "512", "333"}) {
        // Removes the previous run's list, so a render that writes no events can't pass on old
        // ones.
        QFile::remove(QString::fromStdString(file("events.txt")));
        ASSERT_EQ(runPatchRender({file("mono.xml"), "--out", file("out.wav"), "--midi", file("key.mid"), "--rate",
                              "44100", "--tempo", "120", "--seconds", "2.4", "--block", block, "--events",
                              file("events.txt")}),
                  0);
        const std::vector<EventLine> events = readEventLines(file("events.txt"));
        std::vector<long long> notes;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].what != "note")
                continue;
            notes.push_back(events[i].sample);
            EXPECT_EQ(events[i].a, 24);
            EXPECT_EQ(events[i].b, 100);
            // Preceded on its sample by a note-off of its key.
            ASSERT_GT(i, 0u);
            // The look back to i - 1 relies on the assertion above, since i is unsigned and would
            // wrap at 0.
            EXPECT_EQ(events[i - 1].sample, events[i].sample);
            EXPECT_EQ(events[i - 1].what, "128");
            EXPECT_EQ(events[i - 1].a, 24);
        }
        // At 120 BPM a beat lasts 22050 samples, so notes 11025 apart fall every half beat. The
        // render ends at 2.4 x 44100 = 105840, after the tenth note and before an eleventh at
        // 110250.
        const std::vector<long long> expected = {0, 11025, 22050, 33075, 44100, 55125, 66150, 77175, 88200, 99225};
        EXPECT_EQ(notes, expected) << "block " << block;
        for (long long at : expected) {
            bool ended = false;
            // Looks for the note-off that ends the note half a step in: 11025 / 2 rounded down is
            // 5512. The last one, at 104737, still falls inside the render.
            for (const EventLine& e : events)
                ended = ended || (e.sample == at + 5512 && e.what == "128" && e.a == 24);
            EXPECT_TRUE(ended) << "the note at " << at << ", block " << block;
        }
    }
}

// Fills all twelve patterns and names, writes the patch to text, builds a second patch from that
// text and compares the two.
TEST_F(PatchRenderMonoStepSequencer, PatternsAndNamesSurviveAPatchWriteAndRead)
{
    const char xml[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"MonoStepSequencer\" Name=\"Seq\"/></T8Patch>";
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    Nox::T8::T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    Nox::T8::T8Patch* edited = instance.createPatch(xml, int(sizeof xml - 1));
    ASSERT_NE(edited, nullptr);
    auto* seq = dynamic_cast<Nox::T8::MonoStepSequencer*>(edited->getPart(0));
    ASSERT_NE(seq, nullptr);
    std::vector<Nox::T8::MonoStepPattern> patterns(12);
    for (int n = 0; n < 12; ++n) {
        Nox::T8::MonoStepPattern& p = patterns[size_t(n)];
        for (int l = 0; l < 8; ++l) {
            // Values depend on both lane and pattern, so swapped ones show up: pattern index 4,
            // lane 3 gets start 4, end 23 and an edited step 7 with semitones -8 and velocity 13.
            // The highest step edited is 11 + 7 = 18.
            Nox::T8::MonoStepLane& lane = p.lanes[l];
            lane.type = (l + n) % 2;
            lane.rate = (l + n) % 6;
            lane.start = n;
            lane.end = 20 + l;
            lane.pingPong = l % 2;
            lane.steps[n + l].flags = 1;
            lane.steps[n + l].semitones = n - 12;
            lane.steps[n + l].velocity = 10 + l;
            lane.steps[n + l].chord = n + l;
            lane.steps[n + l].gate = l;
            lane.steps[n + l].value = -0.5f;
            lane.active = 1;
        }
        // Patterns take ids 26 to 37 and names 38 to 49, so the two ranges meet without
        // overlapping.
        ASSERT_TRUE(seq->setData(26 + n, &p, int(sizeof p)));
        // Index 4 gets a long name, 13 + 47 = 60 characters, to show that length survives too. The
        // size passed below counts the terminator.
        const std::string name = "Groove line " + std::to_string(n) + (n == 4 ? std::string(47, 'z') : "");
        ASSERT_TRUE(seq->setData(38 + n, name.c_str(), int(name.size() + 1)));
    }
    int length = 0;
    const auto* stored = static_cast<const char*>(edited->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(stored, nullptr);
    // Copied by length while the test still holds the patch, because startPatch hands its lifetime
    // to the instance.
    const std::string text(stored, size_t(length));
    instance.startPatch(edited); // the instance owns and frees what it runs

    Nox::T8::T8Patch* read = instance.createPatch(text.data(), int(text.size()));
    ASSERT_NE(read, nullptr);
    auto* again = dynamic_cast<Nox::T8::MonoStepSequencer*>(read->getPart(0));
    ASSERT_NE(again, nullptr);
    for (int n = 0; n < 12; ++n) {
        const void* blob = again->getData(26 + n, &length);
        // Stops the test on a wrong size before memcmp reads 12480 bytes. Comparing whole blobs
        // also covers the steps left untouched.
        ASSERT_EQ(length, 12480);
        EXPECT_EQ(std::memcmp(blob, &patterns[size_t(n)], 12480), 0) << "pattern " << n + 1;
        const std::string name = "Groove line " + std::to_string(n) + (n == 4 ? std::string(47, 'z') : "");
        // The string is read up to its terminator; the length returned here is not checked.
        EXPECT_EQ(std::string(static_cast<const char*>(again->getData(38 + n, &length))), name);
    }
}

} // namespace
