// The slice sequencer builds its variation from a sliced loop named in the
// patch, and the render tool plays the loop's slices from it.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"

#include "engine/modules/EngineModules.h"
#include "support/SlicedAiff.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

// Checks that a loop's slices come out as timed notes, whether the patch XML names the loop or a
// command-line option does. writeLoop creates the sliced file, and render writes a patch and a
// one-key MIDI file, runs the tool's main function in this process and reads the notes back from
// its event list. Both renders must match one expected pattern. The loop has to be written first,
// since render only receives its path.
class PatchRenderSliceSequencerImport : public patchrender_test::RenderToolTest
{
protected:
    // A two-second loop of four beats, sliced on every beat.
    std::string writeLoop()
    {
        std::vector<float> audio(88200);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.5f * float(std::sin(0.05 * double(i)));
        const std::string path = file("loop.aif");
        EXPECT_TRUE(writeBytes(QString::fromStdString(path), testsupport::slicedAiff(audio, {0, 22050, 44100, 66150}, 4)));
        return path;
    }

    // The note lines of the part "Seq" as (sample, key).
    std::vector<std::pair<long long, int>> render(const std::string& body, const std::vector<std::string>& extra)
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"SliceSequencer\" Name=\"Seq\" Children=\"1\">" +
                                body + "</T8Part><T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>";
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), timedMidiFile({{0, {0x90, 36, 100}}})));
        // Notes fall every 0.5 s at 120 bpm, so a 3.9 s run holds the eighth at 3.5 s and leaves
        // out a ninth at 4.0 s.
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi", file("keys.mid"), "--out",
                                        file("out.wav"), "--rate", "44100", "--tempo", "120",
                                        "--seconds", "3.9", "--events", file("events.txt")};
        all.insert(all.end(), extra.begin(), extra.end());
        // The pointers refer to the strings in all, so the extra options must be inserted before
        // this; a later insert could move the strings.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        QFile events(QString::fromStdString(file("events.txt")));
        EXPECT_TRUE(events.open(QIODevice::ReadOnly));
        std::istringstream lines(events.readAll().toStdString());
        std::vector<std::pair<long long, int>> notes;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            long long sample = -1;
            std::string part, what;
            int key = -1;
            // A line that doesn't start with a number leaves part and what empty, so the filter
            // below drops it.
            words >> sample >> part >> what >> key;
            if (part == "Seq" && what == "note")
                notes.push_back({sample, key});
        }
        return notes;
    }
};

TEST_F(PatchRenderSliceSequencerImport, ALoopNamedInThePatchOrByDataPlaysItsSlices)
{
    const std::string loop = writeLoop();
    const std::vector<std::vector<std::pair<long long, int>>> renders = {
        render("<IMPORT_REXFILE>" + loop + "</IMPORT_REXFILE>", {}),
        render("", {"--data", "Seq.54=" + loop}),
    };
    for (const auto& notes : renders) {
        ASSERT_EQ(notes.size(), 8u);
        for (size_t i = 0; i < notes.size(); ++i) {
            // The four slices are played twice: note 5, for example, is expected at sample 110250
            // with key 49.
            EXPECT_EQ(notes[i].first, 22050LL * (long long)i) << i;
            EXPECT_EQ(notes[i].second, 48 + int(i % 4)) << i;
        }
    }
}

} // namespace
