// "ChordDetection" in a rendered patch: held chords go on as root notes, or
// a phrase stored in the patch plays moved onto the held chord.
#include "PatchRenderSupport.h"
#include "RenderToolTest.h"

#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/ChordDetection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

// render writes a patch and a MIDI file, runs the tool on both and reads back the events listing,
// so the first two tests judge the chord part by the sample positions and keys of what it sends.
// The third test does not use render: it works on a T8Instance directly, because it checks stored
// data and not timing.
class PatchRenderChordDetection : public patchrender_test::RenderToolTest
{
protected:
    // Renders `body` (the ChordDetection element's children) with `keys`.
    std::vector<EventLine> render(const std::string& body, const std::string& keys, int rate, double seconds)
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"ChordDetection\" Name=\"Chords\" "
                                "Children=\"1\">" + body + "</T8Part><T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>";
        // These checks are EXPECT because gtest's ASSERT macros return without a value and do not
        // compile in a function that answers a vector. After a failed check render therefore still
        // goes on to the listing.
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), keys));
        // The fixed 120 BPM makes a beat half a second, so 24000 samples at 48 kHz and 22050 at
        // 44.1 kHz; the expected positions rest on this.
        EXPECT_EQ(runPatchRender({file("patch.xml"), "--midi", file("keys.mid"), "--out", file("out.wav"), "--rate",
                                  std::to_string(rate), "--tempo", "120", "--seconds", std::to_string(seconds),
                                  "--events", file("events.txt")}),
                  0);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(file("events.txt"))));
        std::vector<EventLine> out;
        // Events listed for the drum part are dropped, so the tests can count what the chord part
        // sent.
        for (const EventLine& e : readEventLines(file("events.txt")))
            if (e.part == "Chords")
                out.push_back(e);
        return out;
    }

};

TEST_F(PatchRenderChordDetection, SendsOneRootNoteAtTheEndOfTheWindow)
{
    // 50 samples a tick at 120 BPM and 48 kHz: keys on 0, 200 and 400.
    const std::string keys = timedMidiFile({{0, {0x90, 60, 90}}, {4, {0x90, 64, 100}}, {8, {0x90, 67, 80}},
                                            {480, {0x80, 60, 0}}, {480, {0x80, 64, 0}}, {480, {0x80, 67, 0}}});
    // The last key arrives at sample 400, well before 20 ms have passed at sample 960, so the
    // three keys must come out as one note.
    const auto events = render("<TriggerMode>NoteOn</TriggerMode><Latency>20</Latency><SequencerOn>0</SequencerOn>",
                               keys, 48000, 1.0);
    std::vector<EventLine> notes, offs;
    for (const auto& e : events) {
        if (e.what == "note")
            notes.push_back(e);
        // 128 is 0x80, the note-off status. Offs up to sample 960 are left out, so that the count
        // covers what ends the root note.
        if (e.what == "128" && e.sample > 960)
            offs.push_back(e);
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].sample, 960);
    EXPECT_EQ(notes[0].a, 60);
    EXPECT_EQ(notes[0].b, 100) << "the highest velocity";
    ASSERT_EQ(offs.size(), 1u);
    // All three keys are let go at tick 480, and 480 * 50 = 24000.
    EXPECT_EQ(offs[0].sample, 24000);
    EXPECT_EQ(offs[0].a, 60);
}

TEST_F(PatchRenderChordDetection, PlaysAStoredPhraseOnTheHeldChord)
{
    const std::string phrase = timedMidiFile({{0, {0x90, 60, 100}}, {240, {0x80, 60, 0}}, {480, {0x90, 64, 100}},
                                              {720, {0x80, 64, 0}}, {960, {0x90, 67, 100}}, {1200, {0x80, 67, 0}},
                                              {1440, {0x90, 71, 100}}, {1680, {0x80, 71, 0}}});
    // The one release, at tick 3840, lies eight beats or 4 s in, beyond the 2 s rendered, so the
    // chord stays held throughout.
    const std::string keys = timedMidiFile({{0, {0x90, 57, 100}}, {0, {0x90, 60, 100}}, {0, {0x90, 64, 100}},
                                            {3840, {0x80, 57, 0}}});
    const auto events = render("<Phrase1>" + hexOf(phrase) + "</Phrase1>", keys, 44100, 2.0);
    std::vector<EventLine> notes;
    for (const auto& e : events)
        if (e.what == "note")
            notes.push_back(e);
    // Later notes are not checked; the lower bound keeps the loop below inside the vector.
    ASSERT_GE(notes.size(), 4u);
    // Starts are whole beats of 22050 samples. The phrase's 60, 64 and 67 must take the pitch
    // classes of the held 57, 60 and 64, and its 71 comes out three semitones lower, as 68.
    const int expected[4][2] = {{0, 69}, {22050, 60}, {44100, 64}, {66150, 68}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(notes[size_t(i)].sample, expected[i][0]) << i;
        EXPECT_EQ(notes[size_t(i)].a, expected[i][1]) << i;
    }
}

// Phrases and their names are stored with the patch and come back with it.
TEST_F(PatchRenderChordDetection, StoresPhrasesAndNamesWithThePatch)
{
    using Nox::T8::ChordDetection;
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    Nox::T8::T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    static const char kPatch[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"ChordDetection\" Name=\"Chords\"/></T8Patch>";
    Nox::T8::T8Patch* edited = instance.createPatch(kPatch, int(sizeof kPatch - 1));
    ASSERT_NE(edited, nullptr);
    vxDSP* part = edited->getPart(0);
    ASSERT_NE(part, nullptr);
    const std::string phrase = timedMidiFile({{0, {0x90, 60, 100}}, {240, {0x80, 60, 0}}});
    const std::string name = "Offbeat stabs";
    // The fifth slot is filled and the first left alone, so the end of the test can check both a
    // stored and an empty phrase.
    ASSERT_TRUE(part->setData(ChordDetection::kFirstPhrase + 4, phrase.data(), int(phrase.size())));
    ASSERT_TRUE(part->setData(ChordDetection::kFirstPhraseName + 4, name.data(), int(name.size())));
    int length = 0;
    const auto* xml = static_cast<const char*>(edited->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(xml, nullptr);
    // The text is copied with its length before the patch is started, so the second load does not
    // depend on a pointer the first patch handed out.
    const std::string stored(xml, size_t(length));
    instance.startPatch(edited);

    Nox::T8::T8Patch* loaded = instance.createPatch(stored.data(), int(stored.size()));
    ASSERT_NE(loaded, nullptr);
    vxDSP* back = loaded->getPart(0);
    ASSERT_NE(back, nullptr);
    const auto* bytes = static_cast<const char*>(back->getData(ChordDetection::kFirstPhrase + 4, &length));
    ASSERT_NE(bytes, nullptr) << stored;
    EXPECT_EQ(std::string(bytes, size_t(length)), phrase);
    const auto* text = static_cast<const char*>(back->getData(ChordDetection::kFirstPhraseName + 4, &length));
    ASSERT_NE(text, nullptr) << stored;
    EXPECT_EQ(length, 128) << "the whole name slot";
    EXPECT_STREQ(text, name.c_str());
    EXPECT_EQ(back->getData(ChordDetection::kFirstPhrase, &length), nullptr) << "an empty phrase is not stored";
    instance.startPatch(loaded);
}

} // namespace
