// The monophonic piano roll rendered by the tool: a phrase stored in the
// patch XML, played from a held phrase key on the drum module after it, the
// notes and their note-offs listed where the host's tempo puts them.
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
    {
        QFile out(QString::fromStdString(file("roll.xml")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml.data(), qint64(xml.size()));
    }
    // Key 36 held from the start past the end, at 480 ticks per beat.
    const unsigned char track[] = {0x00, 0x90, 36, 100, 0x83, 0xE1, 0x00, 0x80, 36, 0, 0x00, 0xFF, 0x2F, 0x00};
    std::string midi("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk\0\0\0", 21);
    midi += char(sizeof track);
    midi.append(reinterpret_cast<const char*>(track), sizeof track);
    {
        QFile out(QString::fromStdString(file("key.mid")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(midi.data(), qint64(midi.size()));
    }
    std::vector<std::string> all = {"patchrender", file("roll.xml"), "--out", file("out.wav"), "--midi",
                                    file("key.mid"), "--rate", "44100", "--tempo", "120", "--seconds", "3",
                                    "--events", file("events.txt")};
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    ASSERT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);

    QFile events(QString::fromStdString(file("events.txt")));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::istringstream lines(events.readAll().toStdString());
    std::string line;
    std::vector<std::tuple<long long, int, int>> notes;
    std::vector<long long> offs;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        words >> sample >> part >> what;
        if (part != "Roll")
            continue;
        int key = -1, velocity = -1;
        words >> key >> velocity;
        if (what == "note")
            notes.emplace_back(sample, key, velocity);
        else if (what == "128" && key == 60)
            offs.push_back(sample);
    }
    const std::vector<std::tuple<long long, int, int>> expected = {
        {0, 60, 127}, {22050, 60, 127}, {44100, 60, 127}, {66150, 60, 127}, {88200, 60, 127}, {110250, 60, 127}};
    EXPECT_EQ(notes, expected);
    // Each note preceded on its sample by a note-off, and ended 5 samples early.
    for (long long at : {0LL, 11020LL, 22050LL, 33070LL, 44100LL, 55120LL, 66150LL, 77170LL, 88200LL})
        EXPECT_NE(std::find(offs.begin(), offs.end(), at), offs.end()) << at;
}

} // namespace
