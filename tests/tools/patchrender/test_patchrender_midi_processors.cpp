// The MIDI processors in a rendered patch: each sits between the MIDI input
// and its target parts, and the event listing shows what it sends.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"

#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

class PatchRenderMidiProcessors : public patchrender_test::RenderToolTest
{
protected:
    // The event lines of the parts named `part`, "sample what a b".
    std::vector<std::string> render(const std::string& parts, const std::vector<TimedBytes>& keys, const std::string& part)
    {
        const std::string xml = "<T8Patch Version=\"1.0\">" + parts + "</T8Patch>";
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), timedMidiFile(keys)));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi", file("keys.mid"), "--out",
                                        file("out.wav"), "--rate", "48000", "--tempo", "120",
                                        "--seconds", "1", "--events", file("events.txt")};
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        QFile events(QString::fromStdString(file("events.txt")));
        EXPECT_TRUE(events.open(QIODevice::ReadOnly));
        std::istringstream lines(events.readAll().toStdString());
        std::vector<std::string> out;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string sample, name, rest;
            words >> sample >> name;
            std::getline(words, rest);
            if (name == part)
                out.push_back(sample + rest);
        }
        // What the patch sends as it starts (a centred bend) and a part's own
        // All Notes Off on starting are left out: the keys' results are checked.
        for (const char* start : {"0 176 123 0", "0 event 48 2 2"}) {
            const auto at = std::find(out.begin(), out.end(), start);
            if (at != out.end())
                out.erase(at);
        }
        return out;
    }
};

// 50 samples a tick at 120 BPM and 48 kHz.
TEST_F(PatchRenderMidiProcessors, EachTypeSendsWhatItMakesOfTheKeys)
{
    const std::vector<TimedBytes> note = {{0, {0x90, 60, 100}}, {240, {0x80, 60, 0}}};
    const struct
    {
        const char* type;
        const char* settings;
        std::vector<TimedBytes> keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"MidiChord", "", note, {"0 note 60 100 0", "0 note 60 100 0", "0 note 60 100 0", "12000 128 60 0"}},
        {"TestArp", "", note, {"0 note 67 100 0", "12000 128 67 0"}},
        {"Thru", "", note, {"0 note 60 100 0", "12000 128 60 0"}},
        {"TuningScales", "<Depth>0.25</Depth>", note, {"0 note 60 100 0", "12000 128 60 0"}},
        {"AlternationControl", "", {{0, {0x90, 60, 100}}, {480, {0x90, 60, 90}}},
         {"0 note 60 100 0", "24000 note 60 90 0"}},
        {"SympatheticResonance", "", {{0, {0x90, 60, 100}}, {240, {0x90, 48, 70}}, {480, {0x80, 48, 0}}},
         {"12000 note 60 70 0", "24000 128 48 0"}},
        {"MidiTransformer", "<Input>Mod Wheel</Input><Convert>On</Convert><Output>Pitch Bend</Output>",
         {{10, {0xB0, 1, 127}}}, {"500 event 48 2 2"}},
        {"ControllerToNote", "", {{0, {0xB0, 64, 127}}, {240, {0xB0, 64, 0}}},
         {"0 note 35 64 0", "0 176 64 127", "12000 144 35 0", "12000 176 64 0"}},
    };
    for (const auto& c : cases) {
        const std::string parts = std::string("<T8Part Type=\"") + c.type + "\" Name=\"Midi\" Children=\"1\">" +
                                  c.settings + "</T8Part><T8Part Type=\"Thru\" Name=\"Target\"/>";
        const auto lines = render(parts, c.keys, "Midi");
        EXPECT_EQ(lines, c.lines) << c.type;
    }
}

TEST_F(PatchRenderMidiProcessors, LegatoNotesReachTheirIntervalPartsOnly)
{
    std::string parts = "<T8Part Type=\"LegatoIntervalControl\" Name=\"Legato\" Children=\"13\"/>";
    for (int i = 0; i < 13; ++i)
        parts += "<T8Part Type=\"Thru\" Name=\"P" + std::to_string(i) + "\"/>";
    const std::vector<TimedBytes> keys = {{0, {0x90, 60, 100}}, {240, {0x90, 67, 100}}, {480, {0x80, 60, 0}},
                                     {480, {0x80, 67, 0}}};
    EXPECT_EQ(render(parts, keys, "P0"), (std::vector<std::string>{"0 note 60 100 0", "12000 128 60 0", "24000 128 60 0",
                                                                   "24000 128 67 0"}));
    EXPECT_EQ(render(parts, keys, "P12"),
              (std::vector<std::string>{"12000 note 67 100 0", "24000 128 60 0", "24000 128 67 0", "24000 128 67 0"}));
    EXPECT_EQ(render(parts, keys, "P5"), (std::vector<std::string>{"24000 128 60 0", "24000 128 67 0"}));
}

} // namespace
