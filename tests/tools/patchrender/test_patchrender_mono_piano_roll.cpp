// The monophonic piano roll rendered by the tool: a phrase stored in the
// patch XML, played from a held phrase key on the drum module after it, the
// notes and their note-offs listed where the host's tempo puts them.
#include "PatchRenderSupport.h"

#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Nox::T8;

class PatchRenderMonoPianoRoll : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The patch: the piano roll feeding a drum module, phrase 1 four notes
    // of key 60 on the beats, half a beat long, at full velocity.
    std::string patchXml()
    {
        registerEngineModules();
        vxStreamInfo info;
        auto instance = std::make_unique<T8Instance>(nullptr, &info);
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"MonoPianoRoll\" Name=\"Roll\" Children=\"1\"/>"
                                "<T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>";
        T8Patch* patch = instance->createPatch(xml.c_str(), int(xml.size()));
        if (!patch)
            return {};
        PianoRollPhrase p;
        p.count = 4;
        p.start = 0.0f;
        p.end = 4.0f;
        for (int i = 0; i < 4; ++i)
            p.notes[i] = PianoRollNote{float(i), 0.5f, 12, 1.0f, 0u, 0.0f, 1.0f, 1.0f, 0u};
        patch->getPart(0)->setData(MonoPianoRoll::kPhrase1, &p, p.blobBytes());
        int length = 0;
        const char* text = patch->writeState(&length);
        const std::string out = text ? std::string(text, size_t(length)) : std::string();
        instance->startPatch(patch); // the instance frees it
        return out;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderMonoPianoRoll, AHeldPhraseKeyPlaysTheStoredPhraseWithItsNoteOffs)
{
    ASSERT_TRUE(dir.isValid());
    const std::string xml = patchXml();
    ASSERT_FALSE(xml.empty());
    ASSERT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("roll.xml")), xml));
    // Key 36 held from the start past the end, at 480 ticks per beat.
    ASSERT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("key.mid")),
                                             patchrender_test::timedMidiFile({{0, {0x90, 36, 100}},
                                                                              {61568, {0x80, 36, 0}}})));
    ASSERT_EQ(patchrender_test::runPatchRender({file("roll.xml"), "--out", file("out.wav"), "--midi", file("key.mid"),
                                                "--rate", "44100", "--tempo", "120", "--seconds", "3", "--events",
                                                file("events.txt")}),
              0);
    const auto events = patchrender_test::readEventLines(file("events.txt"));
    ASSERT_FALSE(events.empty());
    std::vector<std::tuple<long long, int, int>> notes;
    std::vector<long long> offs;
    for (const auto& e : events) {
        if (e.part != "Roll")
            continue;
        if (e.what == "note")
            notes.emplace_back(e.sample, e.a, e.b);
        else if (e.what == "128" && e.a == 60)
            offs.push_back(e.sample);
    }
    const std::vector<std::tuple<long long, int, int>> expected = {
        {0, 60, 127}, {22050, 60, 127}, {44100, 60, 127}, {66150, 60, 127}, {88200, 60, 127}, {110250, 60, 127}};
    EXPECT_EQ(notes, expected);
    // Each note preceded on its sample by a note-off, and ended 5 samples early.
    for (long long at : {0LL, 11020LL, 22050LL, 33070LL, 44100LL, 55120LL, 66150LL, 77170LL, 88200LL})
        EXPECT_NE(std::find(offs.begin(), offs.end(), at), offs.end()) << at;
}

} // namespace
