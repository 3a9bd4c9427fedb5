// The chord sequencer rendered by the tool: a patch that stores one chord
// phrase, a held phrase key, and the events listing shows the steps where
// the host's tempo puts them.
#include "PatchRenderSupport.h"

#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/ChordProcessor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Nox::T8::ChordPhrase;
using Nox::T8::ChordProcessor;

// The test first builds its patch in memory with patchText, because the phrase is set as a binary
// block through setData, then hands the resulting text to the tool as an ordinary patch file and
// compares the events listing with exact sample positions.
class PatchRenderChordProcessor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // patchText creates its patch through T8Instance without going through patchrenderMain, so
        // the module types are registered here beforehand.
        Nox::T8::registerEngineModules();
    }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The patch text of a chord sequencer before a drum module, phrase 1 a
    // bass step from beat 0 to 1 looping over 4 beats, without humanizing.
    std::string patchText()
    {
        vxStreamInfo info;
        info.sampleRate = 44100.0f;
        info.maxBlockSize = 512;
        info.outputChannels = 2;
        Nox::T8::T8Instance instance(nullptr, &info);
        instance.prepare(&info);
        static const char kPatch[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"ChordProcessor\" Name=\"Chords\" "
                                     "Children=\"1\"/><T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>";
        Nox::T8::T8Patch* patch = instance.createPatch(kPatch, int(sizeof kPatch - 1));
        EXPECT_NE(patch, nullptr);
        // EXPECT_NE does not leave the function, so this return keeps a null patch from being used
        // below.
        if (!patch)
            return {};
        ChordPhrase phrase;
        phrase.count = 2;
        // The two events are a note-on at beat 0 and its note-off at beat 1, both for step key 8.
        phrase.events[0] = {0x90, 8, 127, 0, 0.0f, 0};
        phrase.events[1] = {0x80, 8, 0, 0, 1.0f, 0};
        patch->getPart(0)->setData(ChordProcessor::kPhrase1, &phrase, phrase.blobBytes());
        // The expected list is compared sample for sample, so the humanizing depth has to be 0.
        // Like the phrase, it must be set before the patch text is taken below.
        patch->setPartParameter(0, ChordProcessor::kHumanizeDepth, 0.0f);
        int length = 0;
        const auto* xml = static_cast<const char*>(patch->getData(nox::fourcc("chnk"), &length));
        std::string text = xml ? std::string(xml, size_t(length)) : std::string();
        instance.startPatch(patch);
        return text;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderChordProcessor, APhraseKeyPlaysTheStoredPhraseOverTheStartingChord)
{
    using patchrender_test::writeBytes;
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("chords.xml")), patchText()));
    // Key 36 held at velocity 127 beyond the end.
    const std::string track = std::string("\x00\x90\x24\x7F", 4) + std::string("\x87\xC0\x00\x80\x24\x00", 6)
                              + std::string("\x00\xFF\x2F\x00", 4);
    // The track contains zero bytes, so each of its pieces is built with an explicit length;
    // without one, the string would end at its first zero.
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("key.mid")), patchrender_test::midiFileOf(track)));
    std::vector<std::string> all = {"patchrender", file("chords.xml"), "--out", file("out.wav"), "--midi",
                                    file("key.mid"), "--rate", "44100", "--tempo", "120", "--seconds", "4.1",
                                    "--events", file("events.txt")};
    // The pointers refer to the strings inside all, which must not be changed or grown until
    // patchrenderMain has returned.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    ASSERT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);

    QFile events(QString::fromStdString(file("events.txt")));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::istringstream lines(events.readAll().toStdString());
    std::string line;
    // Sample, "note" or the MIDI status, key and velocity.
    std::vector<std::tuple<long long, std::string, int, int>> sent;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        // A line with too few words leaves -1 here, which matches no expected event.
        int key = -1, velocity = -1;
        words >> sample >> part >> what >> key >> velocity;
        if (part == "Chords" && (what == "note" || what == "128"))
            sent.emplace_back(sample, what, key, velocity);
    }
    // A beat is 22050 samples, so the 4-beat loop restarts at 88200 and 176400, each off one beat
    // after its note. The third off would fall at 198450, past the end at 4.1 s or 180810 samples,
    // and so is missing.
    const std::vector<std::tuple<long long, std::string, int, int>> expected = {
        {0, "note", 60, 127}, {22050, "128", 60, 0}, {88200, "note", 60, 127}, {110250, "128", 60, 0},
        {176400, "note", 60, 127},
    };
    EXPECT_EQ(sent, expected);
}

} // namespace
