// The slice sequencer in a patch: its variations, tags and names kept by the
// patch XML, and its hits listed by the render tool.
#include "PatchRenderSupport.h"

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

// Copies the data out with its length, so zero bytes inside it count in a comparison. A null
// answer becomes an empty string, which makes a module with no data for an id compare equal to one
// with empty data.
std::string bytesOf(vxDSP* module, int id)
{
    int length = 0;
    const void* data = module->getData(id, &length);
    return data ? std::string(static_cast<const char*>(data), size_t(length)) : std::string();
}

// Holds one patch with a single sequencer part, built anew for each test. `patch` and `module` are
// plain pointers into what `instance` and the patch hold, so neither may be used once the instance
// is gone.
class PatchRenderSliceSequencer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Comes before createPatch, which has to find the part type named in the XML.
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
        // A patch that was never started would have no owner to free it; `patch` is still null
        // when SetUp stopped early.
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
        // The stored form is shorter than the struct: an 8-byte head, 48 bytes for each event in
        // use, then loopStart moved up directly behind the last one. Four events give 8 + 192 + 4
        // = 204 bytes.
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
    // Declared before `instance`, which gets its address, so it is destroyed after it.
    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
    T8Patch* patch = nullptr;
    vxDSP* module = nullptr;
};

TEST_F(PatchRenderSliceSequencer, VariationsTagsAndNamesSurviveThePatchXml)
{
    storeFourBeats(0);
    // The last variation gets a loop start other than zero, so losing the four bytes behind the
    // events would show.
    storeFourBeats(11, 1.0f);
    std::string tags(208, '\0');
    // Tags run 0 to 99 and start over, so tag 207 is 7 and a shifted or cut block no longer
    // matches.
    for (size_t i = 0; i < tags.size(); ++i)
        tags[i] = char(i % 100);
    ASSERT_TRUE(module->setData(SliceSequencer::kSliceTags, tags.data(), int(tags.size())));
    // The length of 14 leaves out the terminator, and the name holds characters that XML must
    // escape.
    ASSERT_TRUE(module->setData(SliceSequencer::kVariationName1 + 4, "Break & <Fill>", 14));

    const std::string xml = writeXml();
    ASSERT_FALSE(xml.empty());
    T8Patch* copy = instance->createPatch(xml.c_str(), int(xml.size()));
    ASSERT_NE(copy, nullptr) << xml.substr(0, 400);
    vxDSP* loaded = copy->getPart(0);
    ASSERT_NE(loaded, nullptr);
    for (int id = SliceSequencer::kVariation1; id <= SliceSequencer::kVariationName1 + 11; ++id)
        EXPECT_EQ(bytesOf(loaded, id), bytesOf(module, id)) << id;
    // Equality alone would also hold if both modules had lost their data, so one size and one name
    // are checked outright. The name comes back as 15 bytes, its terminator included.
    EXPECT_EQ(bytesOf(loaded, SliceSequencer::kVariation1 + 11).size(), 12u + 4 * 48);
    EXPECT_EQ(bytesOf(loaded, SliceSequencer::kVariationName1 + 4), std::string("Break & <Fill>", 15));
    instance->startPatch(copy); // both run, so the instance frees both
}

TEST_F(PatchRenderSliceSequencer, KeyThirtySixPlaysTheStoredHitsAsNoteLines)
{
    storeFourBeats(0);
    // The tool loads the hits from this XML, not from the module in this process.
    ASSERT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("slices.xml")), writeXml()));
    // Key 36 held for both bars, at 480 ticks per beat.
    ASSERT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("key.mid")),
                                             patchrender_test::timedMidiFile({{0, {0x90, 36, 100}},
                                                                              {3840, {0x80, 36, 0}}})));
    ASSERT_EQ(patchrender_test::runPatchRender({file("slices.xml"), "--out", file("out.wav"), "--midi",
                                                file("key.mid"), "--rate", "44100", "--tempo", "120", "--bars",
                                                "2", "--events", file("events.txt")}),
              0);
    const auto events = patchrender_test::readEventLines(file("events.txt"));
    ASSERT_FALSE(events.empty());
    std::vector<std::pair<long long, int>> notes;
    for (const auto& e : events) {
        if (e.what != "note")
            continue;
        EXPECT_EQ(e.part, "Seq") << e.text;
        EXPECT_EQ(e.b, 99) << e.text;
        notes.push_back({e.sample, e.a});
    }
    // Four hits on beats 0 to 3, played over two bars of four beats, come to eight.
    ASSERT_EQ(notes.size(), 8u) << events.front().text;
    for (size_t i = 0; i < notes.size(); ++i) {
        // A beat at 120 BPM is half a second, 22050 frames, and the match is exact. Hit 5 is
        // therefore due at 110250 with note 49, since slice 0 sounds as 48 and the slices start
        // over after four hits.
        EXPECT_EQ(notes[i].first, 22050LL * (long long)i);
        EXPECT_EQ(notes[i].second, 48 + int(i % 4));
    }
}

} // namespace
