// The MIDI processors in a rendered patch: each sits between the MIDI input
// and its target parts, and the event listing shows what it sends.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"

#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <set>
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

// Keys struck again before their earlier notes have ended: a key held
// twice over, a second key straight after the first (a phrase restarts),
// two keys restruck, and keys held by the sustain pedal. Whatever a part
// makes of them, every note it starts has a note-off of its own by the end
// of the render (or All Notes Off / All Sound Off), and unless the keys
// themselves strike a held key again, no part starts a key again before its
// earlier note has ended. Notes of one key that leave together (a chord's
// voices) count as one.
TEST_F(PatchRenderMidiProcessors, EveryNoteOnHasItsNoteOff)
{
    struct Pattern
    {
        const char* name;
        bool restrikes; // the keys themselves strike a held key again
        std::vector<TimedBytes> keys;
    };
    const Pattern patterns[] = {
        {"held twice", true,
         {{0, {0x90, 60, 100}}, {120, {0x90, 60, 90}}, {240, {0x80, 60, 0}}, {360, {0x80, 60, 0}}}},
        {"second key at once", false,
         {{0, {0x90, 60, 100}}, {10, {0x90, 67, 100}}, {600, {0x80, 67, 0}}, {900, {0x80, 60, 0}}}},
        {"two keys restruck", true,
         {{0, {0x90, 60, 100}}, {30, {0x90, 64, 100}}, {120, {0x90, 60, 90}}, {150, {0x90, 64, 80}},
          {240, {0x80, 64, 0}}, {260, {0x80, 60, 0}}, {300, {0x80, 60, 0}}, {320, {0x80, 64, 0}}}},
        {"under the pedal", false,
         {{0, {0xB0, 64, 127}}, {60, {0x90, 60, 100}}, {120, {0x80, 60, 0}}, {180, {0x90, 60, 90}},
          {240, {0x80, 60, 0}}, {300, {0xB0, 64, 0}}}},
        {"restruck under the pedal", true,
         {{0, {0xB0, 64, 127}}, {60, {0x90, 60, 100}}, {120, {0x90, 60, 90}}, {180, {0x80, 60, 0}},
          {240, {0x80, 60, 0}}, {300, {0xB0, 64, 0}}}},
    };
    // A note each beat, half a beat long.
    const std::string phrase = "<Phrase1>" +
        hexOf(timedMidiFile({{0, {0x90, 60, 100}}, {240, {0x80, 60, 0}}, {480, {0x90, 62, 100}},
                             {720, {0x80, 62, 0}}, {960, {0x90, 64, 100}}, {1200, {0x80, 64, 0}}})) + "</Phrase1>";
    const struct
    {
        const char* type;
        std::string settings;
    } parts[] = {
        {"MidiChord", ""},
        {"TestArp", ""},
        {"Thru", ""},
        {"TuningScales", "<Depth>0.25</Depth>"},
        {"AlternationControl", ""},
        {"SympatheticResonance", ""},
        {"MidiTransformer", ""},
        {"ControllerToNote", ""},
        {"LegatoIntervalControl", ""},
        {"SustainResonance", ""},
        {"FilterGroup", "<Filtering>1</Filtering>"},
        {"Arpeggiator", ""},
        {"PolyArp", ""},
        {"ChordDetection", ""},
        {"PhrasePlayer", phrase},
        {"PhrasePlayer", "<Polyphonic>0</Polyphonic>" + phrase},
    };
    for (const auto& p : parts)
        for (const Pattern& pattern : patterns) {
            SCOPED_TRACE(std::string(p.type) + " " + p.settings.substr(0, 24) + ", " + pattern.name);
            const std::string xml = std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"") + p.type +
                                    "\" Name=\"Midi\" Children=\"1\">" + p.settings +
                                    "</T8Part><T8Part Type=\"Thru\" Name=\"Target\"/></T8Patch>";
            ASSERT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
            ASSERT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), timedMidiFile(pattern.keys)));
            ASSERT_EQ(runPatchRender({file("patch.xml"), "--midi", file("keys.mid"), "--out", file("out.wav"),
                                      "--rate", "48000", "--tempo", "120", "--seconds", "1.5", "--events",
                                      file("events.txt")}),
                      0);
            struct Open
            {
                int count = 0;
                long long since = -1;
            };
            std::map<std::string, std::map<int, Open>> open;
            std::string listing;
            for (const EventLine& e : readEventLines(file("events.txt"))) {
                listing += e.text + "\n";
                std::map<int, Open>& notes = open[e.part];
                const bool noteEvent = e.what == "note" || e.what == "144";
                if (noteEvent && e.b > 0) {
                    Open& n = notes[e.a];
                    // Unless the keys did so themselves, a part ends a note
                    // before it starts its key again.
                    if (!pattern.restrikes) {
                        EXPECT_TRUE(n.count == 0 || n.since == e.sample)
                            << e.part << " strikes key " << e.a << " again at " << e.sample << ":\n" << listing;
                    }
                    if (n.count == 0 || n.since != e.sample)
                        ++n.count;
                    n.since = e.sample;
                } else if (noteEvent || e.what == "128") {
                    Open& n = notes[e.a];
                    n.count = std::max(0, n.count - 1);
                } else if (e.what == "176" && (e.a == 120 || e.a == 123)) {
                    notes.clear();
                }
            }
            for (const auto& [part, notes] : open)
                for (const auto& [key, n] : notes)
                    EXPECT_EQ(n.count, 0) << part << " leaves key " << key << " sounding:\n" << listing;
        }
}

} // namespace
