// The polyphonic arpeggiator as the render tool plays it from patch XML,
// between the keyboard and an instrument.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"
#include "engine/modules/EngineModules.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using patchrender_test::EventLine;
using patchrender_test::midiFileOf;
using patchrender_test::readEventLines;
using patchrender_test::runPatchRender;
using patchrender_test::writeBytes;

class PatchRenderPolyArp : public patchrender_test::RenderToolTest
{
};

// C held for 1.667 quarter notes at 120 BPM: C# and E in turn on 1/16
// steps, each ended after 0.52 of a step, nothing once the key is up; the
// same at every block size.
TEST_F(PatchRenderPolyArp, ArpeggiatesAHeldKeyIntoTheInstrumentAtEveryBlockSize)
{
    const char xml[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"PolyArp\" Name=\"Arp\" Children=\"1\"/>"
                       "<T8Part Type=\"DrumSynth\" Name=\"Synth\"/></T8Patch>";
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("arp.xml")), xml));
    // Key 60 down at 0, up at tick 800 (sample 36750), between two steps.
    const std::string track("\x00\x90\x3C\x64\x86\x20\x80\x3C\x00\x00\xFF\x2F\x00", 13);
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("key.mid")), midiFileOf(track)));
    std::vector<std::string> reference;
    for (const char* block : {"1", "64", "512", "333"}) {
        QFile::remove(QString::fromStdString(file("events.txt")));
        ASSERT_EQ(runPatchRender({file("arp.xml"), "--out", file("out.wav"), "--midi", file("key.mid"), "--rate", "44100",
                              "--tempo", "120", "--seconds", "1", "--block", block, "--events", file("events.txt")}),
                  0);
        const std::vector<EventLine> events = readEventLines(file("events.txt"));
        std::vector<std::string> lines;
        std::vector<long long> ons;
        for (const EventLine& e : events) {
            EXPECT_EQ(e.part, "Arp");
            // What the patch sends beside its notes goes on through.
            if (e.what == "event")
                continue;
            lines.push_back(std::to_string(e.sample) + " " + e.what + " " + std::to_string(e.a) + " " +
                            std::to_string(e.b));
            if (e.what == "note") {
                EXPECT_EQ(e.a, ons.size() % 2 ? 64 : 61) << "block " << block;
                EXPECT_EQ(e.b, 90);
                EXPECT_LE(std::fabs(double(e.sample) - double(ons.size()) * 5512.5), 1.0) << "block " << block;
                ons.push_back(e.sample);
            } else {
                EXPECT_EQ(e.what, "128") << "block " << block;
                ASSERT_FALSE(ons.empty());
                EXPECT_LE(std::fabs(double(e.sample - ons.back()) - 0.52 * 5512.5), 1.0) << "block " << block;
            }
        }
        EXPECT_EQ(ons.size(), 7u) << "block " << block;
        EXPECT_EQ(lines.size(), 14u) << "block " << block;
        if (reference.empty())
            reference = lines;
        else
            EXPECT_EQ(lines, reference) << "block " << block;
    }
}

} // namespace
