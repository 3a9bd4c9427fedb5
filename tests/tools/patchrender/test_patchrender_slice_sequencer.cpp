// The slice sequencer in a patch: its variations, tags and names kept by the
// patch XML, and its hits listed by the render tool.
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/SliceSequencer.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

std::string bytesOf(vxDSP* module, int id)
{
    int length = 0;
    const void* data = module->getData(id, &length);
    return data ? std::string(static_cast<const char*>(data), size_t(length)) : std::string();
}

class PatchRenderSliceSequencer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerEngineModules();
        instance = std::make_unique<T8Instance>(nullptr, &info);
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"SliceSequencer\" Name=\"Seq\"/></T8Patch>";
        patch = instance->createPatch(xml.c_str(), int(xml.size()));
        ASSERT_NE(patch, nullptr);
        module = patch->getPart(0);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        if (patch)
            instance->startPatch(patch); // the instance frees it
    }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Variation `index` of four events on the beats, slices 0 to 3.
    void storeFourBeats(int index, float loopStart = 0.0f)
    {
        SliceVariation v;
        SliceSequencer::initVariation(v);
        v.eventCount = 4;
        v.loopStart = loopStart;
        for (int i = 0; i < 4; ++i) {
            v.events[i] = SliceSequencer::defaultEvent();
            v.events[i].position = float(i);
            v.events[i].slice = i;
        }
        v.events[2].flags = SliceEvent::kReversed;
        v.events[3].pitch = 0.5f;
        std::string blob(reinterpret_cast<const char*>(&v), 8 + 48 * 4);
        blob.append(reinterpret_cast<const char*>(&v.loopStart), 4);
        ASSERT_TRUE(module->setData(SliceSequencer::kVariation1 + index, blob.data(), int(blob.size())));
    }

    std::string writeXml() const
    {
        int length = 0;
        const char* text = patch->writeState(&length);
        return text ? std::string(text, size_t(length)) : std::string();
    }

    QTemporaryDir dir;
    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
    T8Patch* patch = nullptr;
    vxDSP* module = nullptr;
};

TEST_F(PatchRenderSliceSequencer, VariationsTagsAndNamesSurviveThePatchXml)
{
    storeFourBeats(0);
    storeFourBeats(11, 1.0f);
    std::string tags(208, '\0');
    for (size_t i = 0; i < tags.size(); ++i)
        tags[i] = char(i % 100);
    ASSERT_TRUE(module->setData(SliceSequencer::kSliceTags, tags.data(), int(tags.size())));
    ASSERT_TRUE(module->setData(SliceSequencer::kVariationName1 + 4, "Break & <Fill>", 14));

    const std::string xml = writeXml();
    ASSERT_FALSE(xml.empty());
    T8Patch* copy = instance->createPatch(xml.c_str(), int(xml.size()));
    ASSERT_NE(copy, nullptr) << xml.substr(0, 400);
    vxDSP* loaded = copy->getPart(0);
    ASSERT_NE(loaded, nullptr);
    for (int id = SliceSequencer::kVariation1; id <= SliceSequencer::kVariationName1 + 11; ++id)
        EXPECT_EQ(bytesOf(loaded, id), bytesOf(module, id)) << id;
    EXPECT_EQ(bytesOf(loaded, SliceSequencer::kVariation1 + 11).size(), 12u + 4 * 48);
    EXPECT_EQ(bytesOf(loaded, SliceSequencer::kVariationName1 + 4), std::string("Break & <Fill>", 15));
    instance->startPatch(copy); // both run, so the instance frees both
}

TEST_F(PatchRenderSliceSequencer, KeyThirtySixPlaysTheStoredHitsAsNoteLines)
{
    storeFourBeats(0);
    const std::string xml = writeXml();
    {
        QFile out(QString::fromStdString(file("slices.xml")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml.data(), qint64(xml.size()));
    }
    // Key 36 held for both bars, as a format-0 file at 480 ticks per beat.
    const unsigned char track[] = {0x00, 0x90, 36, 100, 0x9E, 0x00, 0x80, 36, 0, 0x00, 0xFF, 0x2F, 0x00};
    std::string midi("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk\0\0\0", 21);
    midi += char(sizeof track);
    midi.append(reinterpret_cast<const char*>(track), sizeof track);
    {
        QFile out(QString::fromStdString(file("key.mid")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(midi.data(), qint64(midi.size()));
    }
    std::vector<std::string> all = {"patchrender", file("slices.xml"), "--out", file("out.wav"), "--midi",
                                    file("key.mid"), "--rate", "44100", "--tempo", "120", "--bars", "2",
                                    "--events", file("events.txt")};
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    ASSERT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);

    QFile events(QString::fromStdString(file("events.txt")));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    const std::string text = events.readAll().toStdString();
    std::istringstream lines(text);
    std::string line;
    std::vector<std::pair<long long, int>> notes;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        words >> sample >> part >> what;
        if (what != "note")
            continue;
        int key = -1, velocity = -1;
        words >> key >> velocity;
        EXPECT_EQ(part, "Seq") << line;
        EXPECT_EQ(velocity, 99) << line;
        notes.push_back({sample, key});
    }
    ASSERT_EQ(notes.size(), 8u) << text.substr(0, 2000);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].first, 22050LL * (long long)i);
        EXPECT_EQ(notes[i].second, 48 + int(i % 4));
    }
}

} // namespace
