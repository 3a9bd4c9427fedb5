// The phrase, drum and sliced-loop players in a rendered patch: a player
// part in front of an instrument, its phrases stored in the patch, keys
// from a MIDI file.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"

#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/modules/EngineModules.h"
#include "support/SlicedAiff.h"
#include "RexStandIn.h"
#include "RexStandInFolder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

// Each test writes MIDI keys and a patch to disk, runs the render tool over them and compares the
// notes the player part sent with exact sample positions. The fixture's render method is the
// shared path: it builds the XML, writes the inputs, runs the tool and reads its events listing
// back. Rate and tempo are fixed there at 44100 and 120 BPM, so one beat, 480 MIDI ticks, is 22050
// samples. The positions expected in the tests rest on those two values.
class PatchRenderPlayers : public patchrender_test::RenderToolTest
{
protected:
    // Renders a part of `type` named "Player" holding `body`, in front of a
    // drum module, with `keys`; answers the notes the player sent.
    std::vector<EventLine> render(const std::string& type, const std::string& body, const std::string& keys,
                                    double seconds, const std::vector<std::string>& extra = {})
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"Player\" Children=\"1\">" +
                                body + "</T8Part><T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>";
        // EXPECT stands here because the ASSERT macros return without a value, which does not
        // compile in a function that returns a vector. A failed step is recorded and the method
        // goes on.
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), keys));
        std::vector<std::string> all = {file("patch.xml"), "--midi", file("keys.mid"), "--out", file("out.wav"),
                                        "--rate", "44100", "--tempo", "120", "--seconds", std::to_string(seconds),
                                        "--events", file("events.txt")};
        all.insert(all.end(), extra.begin(), extra.end());
        EXPECT_EQ(runPatchRender(all), 0);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(file("events.txt"))));
        std::vector<EventLine> out;
        // The listing can hold other parts and other kinds of event, so the sizes checked in the
        // tests count only the player's own notes.
        for (const EventLine& e : readEventLines(file("events.txt")))
            if (e.part == "Player" && e.what == "note")
                out.push_back(e);
        return out;
    }

};

// Note 60 on each beat, half a beat long; key 43 from 0 to beat 8.
const std::string kQuarterPhrase = timedMidiFile({{0, {0x90, 60, 100}}, {240, {0x80, 60, 0}}, {480, {0x90, 60, 100}},
                                                  {720, {0x80, 60, 0}}, {960, {0x90, 60, 100}}, {1200, {0x80, 60, 0}},
                                                  {1440, {0x90, 60, 100}}, {1680, {0x80, 60, 0}}});

TEST_F(PatchRenderPlayers, PhrasePlayerLoopsTheStoredPhraseOnTheKey)
{
    // The release at tick 3840 is beat 8, or 4 s, past the end of the 3.9 s render, so the key
    // stays down throughout. Beats 0 to 7 fit in that time, which gives eight notes: the four-beat
    // phrase twice.
    const std::string keys = timedMidiFile({{0, {0x90, 43, 100}}, {3840, {0x80, 43, 0}}});
    const auto notes = render("PhrasePlayer", "<Phrase1>" + hexOf(kQuarterPhrase) + "</Phrase1>", keys, 3.9);
    ASSERT_EQ(notes.size(), 8u);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].sample, 22050 * long(i)) << i;
        EXPECT_EQ(notes[i].a, 67) << "a fifth up";
    }
}

// Keys 36 and 47 lie 11 apart, as phrases 1 and 12 do, and each starts its own phrase.
TEST_F(PatchRenderPlayers, DrumPlayerLoopsThePhraseOfEachTriggerKey)
{
    // Note 36 on each beat, a quarter beat long; phrase 12 a hat on the offbeats.
    const std::string kicks = timedMidiFile({{0, {0x90, 36, 100}}, {120, {0x80, 36, 0}}, {480, {0x90, 36, 100}},
                                             {600, {0x80, 36, 0}}, {960, {0x90, 36, 100}}, {1080, {0x80, 36, 0}},
                                             {1440, {0x90, 36, 100}}, {1560, {0x80, 36, 0}}});
    const std::string hats = timedMidiFile({{240, {0x90, 42, 90}}, {300, {0x80, 42, 0}}});
    const std::string keys = timedMidiFile({{0, {0x90, 36, 100}}, {0, {0x90, 47, 100}}, {0, {0x90, 48, 100}}});
    const auto notes = render("DrumPlayer", "<Phrase1>" + hexOf(kicks) + "</Phrase1><Phrase12>" + hexOf(hats) +
                                                "</Phrase12>",
                              keys, 3.9);
    // Notes other than 36 and 42 land in passedAt, so a stray note breaks the last check instead
    // of going unseen.
    std::vector<long long> kickAt, hatAt, passedAt;
    for (const auto& n : notes)
        (n.a == 36 ? kickAt : n.a == 42 ? hatAt : passedAt).push_back(n.sample);
    EXPECT_EQ(kickAt, (std::vector<long long>{0, 22050, 44100, 66150, 88200, 110250, 132300, 154350}));
    // The hat phrase has its last event at tick 300 but repeats after a whole bar: 11025 + 4 *
    // 22050 = 99225. A third hat would fall at 187425, beyond the 171990 samples rendered.
    EXPECT_EQ(hatAt, (std::vector<long long>{11025, 99225}));
    EXPECT_EQ(passedAt, (std::vector<long long>{0})) << "key 48 goes on to the instrument";
}

TEST_F(PatchRenderPlayers, RexPlayerImportsASlicedLoopAndPlaysItsSlices)
{
    std::vector<float> audio(88200);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * float(std::sin(0.05 * double(i)));
    std::vector<int> starts;
    for (int i = 0; i < 8; ++i)
        starts.push_back(11025 * i);
    // Eight slices of 11025 samples fill the 88200 exactly. At 44100 that is half a beat each and
    // four beats in all, so the loop fits the tempo without stretching.
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("loop.aif")), testsupport::slicedAiff(audio, starts, 4)));
    const std::string keys = timedMidiFile({{0, {0x90, 60, 100}}});
    const auto notes = render("RexPlayer", "", keys, 3.9, {"--data", "Player.20=" + file("loop.aif")});
    // Slice starts 0 to 15 fall inside the render, the last at 15 * 11025 = 165375, which makes
    // two passes over the loop.
    ASSERT_EQ(notes.size(), 16u);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].sample, 11025 * long(i)) << i;
        // Slices sound on notes 24 to 31; note 8, at sample 88200, is back at 24.
        EXPECT_EQ(notes[i].a, 24 + int(i % 8)) << i;
        EXPECT_EQ(notes[i].b, 100);
    }
}

TEST_F(PatchRenderPlayers, RexPlayerPlaysARexLoopAndDropsTheLibraryAfterTheImport)
{
    // Declared before the render so that it outlives both the import and the check of the flag at
    // the end.
    rex_standin::InstalledLibrary library{rex_standin::kComplete};
    rex_standin::Loop loop;
    // With one slice to a beat the notes come 22050 samples apart. The 1.9 s render ends before
    // beat 4 at 88200, so the loop is heard once.
    for (int s = 0; s < 4; ++s)
        loop.slices.push_back({s * platform::rex::kSlicePositionsPerBeat, 4000, 0.5f});
    loop.info.sliceCount = 4;
    const std::vector<std::uint8_t> bytes = rex_standin::encode(loop);
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("loop.rx2")), std::string(bytes.begin(), bytes.end())));
    const std::string keys = timedMidiFile({{0, {0x90, 60, 100}}});
    const auto notes = render("RexPlayer", "", keys, 1.9, {"--data", "Player.20=" + file("loop.rx2")});
    ASSERT_EQ(notes.size(), 4u);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].sample, 22050 * long(i)) << i;
        EXPECT_EQ(notes[i].a, 24 + int(i)) << i;
    }
    // userFlag takes the lock as its argument, so the lock has to exist before the flag is read.
    platform::rex::RexLibrary::Lock lock;
    EXPECT_FALSE(platform::rex::RexLibrary::userFlag(lock)) << "the import gave its use of the library back";
}

} // namespace
