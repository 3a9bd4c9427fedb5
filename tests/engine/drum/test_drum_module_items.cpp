// The drum module's data ids besides the per-pad texts, waves, views and
// curves: the editor's audition and display values, the lights, reset, the
// content lists and relinking, and kits made from a drum loop.
#include "DrumInstanceRig.h"
#include "DrumModuleRig.h"
#include "engine/content/SynthSamples.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/CoreModules.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModuleRandomizer.h"
#include "engine/drum/DrumModules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Nox::T8;
using drum_test::makeSample;
using drum_test::Rig;

namespace {

int itemId(int pad, int j) { return DrumModule::kDataBase + DrumModule::kDataPerPad * pad + j; }
// Offsets of the wave, view and name items within a pad. Those of layer B lie 7 above those of
// layer A.
constexpr int kWaveA = 1, kViewA = 2, kNameA = 3, kWaveB = 8, kViewB = 9, kNameB = 10;

// Reads an item as 32-bit integers. No data gives an empty vector, which a comparison tells apart
// from a single 0; bytes beyond a multiple of four are dropped.
std::vector<std::int32_t> ints(DrumModule& m, int id)
{
    int length = -1;
    const void* data = m.getData(id, &length);
    std::vector<std::int32_t> values(size_t(std::max(length, 0)) / 4);
    if (data && !values.empty())
        std::memcpy(values.data(), data, values.size() * 4);
    return values;
}

// A missing item and an empty text both come back as "", so tests that must tell them apart have
// to look at getData itself.
std::string text(DrumModule& m, int id)
{
    int length = 0;
    const auto* data = static_cast<const char*>(m.getData(id, &length));
    return data && length > 0 ? std::string(data, strnlen(data, size_t(length))) : std::string();
}

// The 20 bytes that setData reads for a view: start at 0, end at 8 and the marker at 16, in host
// byte order.
std::vector<unsigned char> viewRecord(double start, double end)
{
    std::vector<unsigned char> record(20);
    const std::int32_t marker = 1;
    std::memcpy(record.data(), &start, 8);
    std::memcpy(record.data() + 8, &end, 8);
    std::memcpy(record.data() + 16, &marker, 4);
    return record;
}

// A mono 16-bit WAV file.
bool writeWav(const std::string& path, const std::vector<float>& mono, int rate = 44100)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Two bytes for each mono frame, so 3000 frames make 6000 bytes.
    const std::uint32_t dataBytes = std::uint32_t(mono.size() * 2);
    auto u32 = [f](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data header, then the samples.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The 16-byte format chunk holds PCM, one channel, the rate, the bytes per second, the bytes
    // per frame and the bits per sample. The raw writes fit WAV's little-endian order on a
    // little-endian host.
    u32(16);
    u16(1);
    u16(1);
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (float v : mono) {
        // Clamping first keeps the scaled value within 16 bits: 1.0 becomes 32767 and -1.0 becomes
        // -32767.
        const auto s = std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        std::fwrite(&s, 2, 1, f);
    }
    // Closing writes out what is still buffered, so a failure there makes the whole call fail.
    return std::fclose(f) == 0;
}

// A square wave of 16 frames, eight up and eight down, at full level from the first frame to the
// last.
std::vector<float> burst(int frames, float level)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = level * (i % 16 < 8 ? 1.0f : -1.0f);
    return v;
}

// Two bars at 120 bpm: kicks, snares and offbeat hats, sixteen hits.
std::vector<float> drumLoop()
{
    std::vector<synth::Hit> hits;
    // The positions of the hits are filled in by the call but not needed here; the tests take
    // onsets from the analysis instead.
    return synth::drumLoop(120.0, 44100.0f, hits);
}

// The drum module alone in an instance's patch.
struct InstanceRig : drum_test::DrumInstanceRig<DrumModule>
{
    InstanceRig() : DrumInstanceRig("DrumModule") {}
};

// Copies the paths in list order and leaves the list to its owner, so comparisons also check the
// order of the entries.
std::vector<std::string> paths(const ContentPathNode* list)
{
    std::vector<std::string> out;
    for (const ContentPathNode* n = list; n; n = n->next)
        out.push_back(n->path);
    return out;
}

// Takes a list the caller owns.
std::vector<std::string> takeList(vxDSP_Parent& node, std::int32_t code, std::vector<std::string>* names = nullptr)
{
    int length = 0;
    // For these codes the caller must free the answer, unlike the other items, hence the cast away
    // from const and the unique_ptr.
    std::unique_ptr<ContentPathNode> list(
        static_cast<ContentPathNode*>(const_cast<void*>(node.getData(code, &length))));
    // The reported length is 8 for a list of whatever size and 0 for none; it does not count
    // nodes.
    EXPECT_EQ(length, list ? 8 : 0);
    if (names)
        for (const ContentPathNode* n = list.get(); n; n = n->next)
            names->push_back(n->name);
    // The strings are copied out before the list is freed on return.
    return paths(list.get());
}

} // namespace

// ---------------------------------------------------------------------------
// Small ids

TEST(DrumModuleItems, DisplayValuesAfterConstructionAndAsStored)
{
    Rig rig;
    DrumModule& m = *rig.module;
    EXPECT_EQ(ints(m, 17), std::vector<std::int32_t>({-1}));
    EXPECT_EQ(ints(m, 18), std::vector<std::int32_t>({0}));
    EXPECT_EQ(ints(m, 19), std::vector<std::int32_t>({1}));
    EXPECT_EQ(ints(m, 20), std::vector<std::int32_t>({1}));
    int length = 0;
    const void* constant = m.getData(21, &length);
    ASSERT_EQ(length, 4);
    float value = 0.0f;
    std::memcpy(&value, constant, 4);
    EXPECT_EQ(value, 10.0f);
    const void* positions = m.getData(22, &length);
    ASSERT_EQ(length, 8);
    float both[2];
    std::memcpy(both, positions, 8);
    EXPECT_EQ(both[0], -1.0f);
    EXPECT_EQ(both[1], -1.0f);
    EXPECT_EQ(ints(m, nox::fourcc("CADi")), std::vector<std::int32_t>({4, 2, 3, 4, 3}));

    // Stored as given; ids 6 to 1300 lose their pad part (19 + 81 k is 19).
    const std::int32_t three = 3, seven = 7, nine = 9;
    // 18 is the selected pad, which later decides whose positions item 22 reports.
    EXPECT_TRUE(m.setData(18, &three, 4));
    // 19 + 81 * 5 is 424, which comes down to 19, so the 7 is read back through the plain id
    // below.
    EXPECT_TRUE(m.setData(19 + 81 * 5, &seven, 4));
    EXPECT_TRUE(m.setData(20, &nine, 4));
    // Three bytes cannot hold the integer, so the 9 stored just before must still be there.
    EXPECT_FALSE(m.setData(20, &three, 3));
    EXPECT_EQ(ints(m, 18 + 81), std::vector<std::int32_t>({3}));
    EXPECT_EQ(ints(m, 19), std::vector<std::int32_t>({7}));
    EXPECT_EQ(ints(m, 20), std::vector<std::int32_t>({9}));

    // Unknown ids: refused and answered with nothing.
    for (int id : {0, 5, 6, 11, 23, 86, 1541, 1543, 1544, int(nox::fourcc("zzzz"))}) {
        // Making a kit takes its payload as a path and is not a refused id, so just its getData
        // side is checked in this loop.
        if (id != DrumModule::kMakeKitFromLoop) {
            EXPECT_FALSE(m.setData(id, &three, 4)) << id;
        }
        // Starting from -1 shows that getData itself writes the 0, even for an id it does not
        // know.
        length = -1;
        EXPECT_EQ(m.getData(id, &length), nullptr) << id;
        EXPECT_EQ(length, 0) << id;
    }
    // The answer is the address of the module's own randomizer, not a copy of it.
    EXPECT_EQ(m.getData(nox::fourcc("rand"), &length), &m.randomizer());
}

TEST(DrumModuleItems, HitsShowOnceAndLightsFadeOnePerRequest)
{
    Rig rig;
    DrumModule& m = *rig.module;
    // Pad 6 (F) at full velocity lights with (127 >> 4) + 2 = 9; pad 13 has
    // no cell in the grid.
    rig.run(64, {drum_test::noteOn(0, 48 + 5), drum_test::noteOn(10, 48 + 12, 40)});
    // Both notes fall in one block, and the later one, on pad 12, is the hit that is told.
    EXPECT_EQ(ints(m, 17), std::vector<std::int32_t>({12}));
    EXPECT_EQ(ints(m, 17), std::vector<std::int32_t>({-1})) << "a hit is told once";

    // The grid has four columns, with pads 0 to 3 in row 2 and pads 8 to 11 in row 0. Pad 5 is
    // column 1 of row 1, cell 5; pad 12 would fall in row -1.
    const int cell = (5 % 4) + 4 * (2 - 5 / 4);
    // Each request takes one off before it answers, so a light of 9 is first seen as 8. The loop
    // runs on to -1 to show that a light which has reached 0 stays there.
    for (int expected = 8; expected >= -1; --expected) {
        const auto pads = ints(m, nox::fourcc("PADs"));
        ASSERT_EQ(pads.size(), 16u);
        EXPECT_EQ(pads[5], std::max(expected, 0));
        // (40 >> 4) + 2 is 4, first seen as 3, which is 8 - 5.
        EXPECT_EQ(pads[12], std::max(expected - 5, 0)) << "velocity 40 lights with 4";
        EXPECT_EQ(pads[0], 0);
    }
    // The grid fades by its own requests: after ten requests for the pad lights it still starts
    // from 9.
    for (int expected = 8; expected >= 7; --expected) {
        const auto grid = ints(m, nox::fourcc("CADs"));
        ASSERT_EQ(grid.size(), 16u);
        EXPECT_EQ(grid[size_t(cell)], expected);
        for (int c = 12; c < 16; ++c)
            EXPECT_EQ(grid[size_t(c)], 0);
    }

    // The earlier lights have faded by now, so a new hit gives the clearing something to clear.
    rig.run(64, {drum_test::noteOn(0, 48 + 2)});
    EXPECT_TRUE(m.setData(nox::fourcc("PADs"), nullptr, 0));
    for (std::int32_t light : ints(m, nox::fourcc("PADs")))
        EXPECT_EQ(light, 0);
    // This is the third request for the grid since the hit on pad 5: 8, 7, now 6.
    EXPECT_EQ(ints(m, nox::fourcc("CADs"))[size_t(cell)], 6) << "clearing the pad lights leaves the grid";
}

TEST(DrumModuleItems, AuditionPlaysItsPadAtTheNextBlockWithoutTouchingTheCallersBytes)
{
    Rig rig;
    DrumModule& m = *rig.module;
    m.setLayerSample(3, 0, makeSample(Sample::kFormat16, 1, 4000, [](int, int) { return 0.5f; }));
    rig.setLayer(3, 0, DrumModule::kFilterOn, 0.0f);

    // Read-only bytes: a write into them would fault.
    static const unsigned char kPayload[8] = {0, 48 + 3, 100, 0, 1, 2, 3, 4};
    static const unsigned char kSecond[8] = {0, 48 + 7, 100, 0, 0, 0, 0, 0};
    // An audition is an event of 8 bytes, and a shorter payload is refused before anything is
    // handed on.
    EXPECT_FALSE(m.setData(9, kPayload, 7));
    // 9 + 81 * 2 is 171, which comes down to 9. The pad to play comes from the note in the
    // payload, not from the id.
    EXPECT_TRUE(m.setData(9 + 81 * 2, kPayload, 8));
    EXPECT_TRUE(m.setData(9, kSecond, 8)) << "ignored while one is pending";
    ASSERT_EQ(rig.patch.handed.size(), 1u);
    EXPECT_EQ(rig.patch.handed[0].first, 129);
    // The handed bytes start with 112 while the caller's still start with 0, so the change is made
    // in a copy.
    EXPECT_EQ(rig.patch.handed[0].second, std::vector<unsigned char>({112, 48 + 3, 100, 0, 1, 2, 3, 4}));
    EXPECT_EQ(kPayload[0], 0);
    EXPECT_EQ(m.lastTriggeredPad(), -1) << "nothing sounds before the next block";

    EXPECT_GT(drum_test::peak(rig.run(256).left), 0.1f);
    EXPECT_EQ(ints(m, 17), std::vector<std::int32_t>({3})) << "the ignored audition never played";
    // Running a block has freed the pending place, so the audition that was ignored before is now
    // taken and played.
    EXPECT_TRUE(m.setData(9, kSecond, 8));
    EXPECT_EQ(rig.patch.handed.size(), 2u) << "taken again once the first has played";
    rig.run(64);
    EXPECT_EQ(ints(m, 17), std::vector<std::int32_t>({7}));
}

TEST(DrumModuleItems, FloatArrayRecordIsCheckedBeforeItIsWritten)
{
    Rig rig;
    DrumModule& m = *rig.module;
    float values[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    // The record holds the address of an array at 8 and its count at 16. The address, not the
    // values, crosses the call, so the module writes straight into the caller's array.
    auto record = [](float* array, std::int32_t count) {
        std::vector<unsigned char> r(20, 0);
        std::memcpy(r.data() + 8, &array, sizeof array);
        std::memcpy(r.data() + 16, &count, 4);
        return r;
    };
    const auto good = record(values, 3);
    // 19 bytes cut the count short. The next three give a null array, a count of zero and a
    // negative count; none of them may write to values.
    EXPECT_FALSE(m.setData(10, good.data(), 19));
    EXPECT_FALSE(m.setData(10, record(nullptr, 3).data(), 20));
    EXPECT_FALSE(m.setData(10, record(values, 0).data(), 20));
    EXPECT_FALSE(m.setData(10, record(values, -2).data(), 20));
    EXPECT_EQ(values[0], 0.1f);
    EXPECT_TRUE(m.setData(10, good.data(), 20));
    // The first three become 0.5. The fourth lies past the count and keeps its 0.9, which would
    // show a write running one too far.
    EXPECT_EQ(std::vector<float>(values, values + 4), std::vector<float>({0.5f, 0.5f, 0.5f, 0.9f}));
}

TEST(DrumModuleItems, PositionsFollowTheSelectedPadsLayers)
{
    Rig rig;
    DrumModule& m = *rig.module;
    // At its own pitch, 4096 of 44100 frames is about 0.093 of the sample, within the bounds
    // checked below.
    m.setLayerSample(2, 0, makeSample(Sample::kFormat16, 1, 44100, [](int, int) { return 0.3f; }));
    const std::int32_t two = 2, four = 4;
    ASSERT_TRUE(m.setData(18, &two, 4));
    rig.run(4096, {drum_test::noteOn(0, 48 + 2)});
    int length = 0;
    float positions[2];
    std::memcpy(positions, m.getData(22, &length), 8);
    EXPECT_GT(positions[0], 0.05f);
    EXPECT_LT(positions[0], 0.15f);
    EXPECT_EQ(positions[1], -1.0f) << "layer B has no sample";
    ASSERT_TRUE(m.setData(18, &four, 4));
    rig.run(512);
    std::memcpy(positions, m.getData(22, &length), 8);
    // Pad 4 has neither a sample nor a hit, so -1 comes back although pad 2's sample has not run
    // out.
    EXPECT_EQ(positions[0], -1.0f);
}

// ---------------------------------------------------------------------------
// Views

TEST(DrumModuleItems, ViewCarriesTheOverviewWhileTheStoredFormHoldsNoAddress)
{
    Rig rig;
    DrumModule& m = *rig.module;
    Sample* sample = makeSample(Sample::kFormat24, 2, 3000, [](int f, int) { return f % 50 < 25 ? 0.4f : -0.4f; });
    m.setLayerSample(1, 1, sample);
    const auto region = viewRecord(0.25, 0.5);
    ASSERT_TRUE(m.setData(itemId(1, kViewB), region.data(), 20));

    int length = 0;
    const auto* answer = static_cast<const unsigned char*>(m.getData(itemId(1, kViewB), &length));
    // The answer is longer than the record that sets it: the region comes first, the frame count
    // lies at 20 and the overview's address at 32.
    ASSERT_EQ(length, 64);
    std::int32_t frames = 0;
    const WaveformOverview* overview = nullptr;
    std::memcpy(&frames, answer + 20, 4);
    std::memcpy(&overview, answer + 32, sizeof overview);
    EXPECT_EQ(frames, 3000);
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview, sample->findMetadata(WaveformOverview::kTag)) << "attached to the sample";
    EXPECT_EQ(overview->sample, sample);
    // Copied at once, as the pointer from getData need not keep its contents after the next
    // request.
    const std::vector<unsigned char> first(answer, answer + 64);

    // Asked again: the same overview, not a second one.
    answer = static_cast<const unsigned char*>(m.getData(itemId(1, kViewB), &length));
    // The comparison covers the address at 32, so a second overview built for the same sample
    // would fail it.
    EXPECT_EQ(std::vector<unsigned char>(answer, answer + 64), first);

    const auto* stored = static_cast<const unsigned char*>(m.getStoredData(itemId(1, kViewB), &length));
    ASSERT_EQ(length, 64);
    std::vector<unsigned char> expected = first;
    // The 8 bytes of the address are the one difference between the two forms. An address changes
    // from run to run and would mean nothing in a saved kit.
    std::fill(expected.begin() + 32, expected.begin() + 40, 0);
    EXPECT_EQ(std::vector<unsigned char>(stored, stored + 64), expected);

    // Stored first, a view builds no overview; the live view then does.
    Sample* fresh = makeSample(Sample::kFormat16, 1, 500, [](int f, int) { return f % 10 < 5 ? 0.2f : -0.2f; });
    m.setLayerSample(1, 0, fresh);
    stored = static_cast<const unsigned char*>(m.getStoredData(itemId(1, kViewA), &length));
    ASSERT_EQ(length, 64);
    const std::vector<unsigned char> storedFresh(stored, stored + 64);
    EXPECT_EQ(fresh->findMetadata(WaveformOverview::kTag), nullptr);
    answer = static_cast<const unsigned char*>(m.getData(itemId(1, kViewA), &length));
    EXPECT_NE(fresh->findMetadata(WaveformOverview::kTag), nullptr);
    expected.assign(answer, answer + 64);
    std::fill(expected.begin() + 32, expected.begin() + 40, 0);
    // Apart from the address, the stored form is the same whether or not an overview exists, so
    // saving does not depend on a view having been shown.
    EXPECT_EQ(storedFresh, expected);
    EXPECT_EQ(text(m, itemId(1, kNameB)), "");
    m.setData(itemId(1, kNameB), "Hat", 4);
    // Texts have no address to hide and are stored as they are.
    EXPECT_EQ(std::string(static_cast<const char*>(m.getStoredData(itemId(1, kNameB), &length))), "Hat");

    // The whole answer given back is read only for its first 20 bytes.
    std::vector<unsigned char> whole = first;
    const auto other = viewRecord(0.5, 0.75);
    // Only the first 20 bytes change; the rest, with the overview's address, stays as an editor
    // would hand it back.
    std::copy(other.begin(), other.end(), whole.begin());
    EXPECT_TRUE(m.setData(itemId(1, kViewB), whole.data(), 64));
    EXPECT_DOUBLE_EQ(m.pad(1).layers[1].regionStart, 0.5);
    EXPECT_DOUBLE_EQ(m.pad(1).layers[1].regionEnd, 0.75);

    // Without a sample: no frames, no overview.
    answer = static_cast<const unsigned char*>(m.getData(itemId(0, kViewA), &length));
    // The 44 bytes from 20 on cover the frame count and the address, all zero.
    EXPECT_EQ(std::vector<unsigned char>(answer + 20, answer + 64), std::vector<unsigned char>(44, 0));
}

// ---------------------------------------------------------------------------
// Reset

TEST(DrumModuleItems, ResetTakesEveryDefaultAndClearsEveryItem)
{
    Rig rig;
    DrumModule& m = *rig.module;
    rig.setPad(0, DrumModule::kFx1Alg, 5.0f / 12.0f); // Comp
    // Checked before the reset, or finding kNone afterwards would prove nothing.
    ASSERT_EQ(m.pad(0).effectSlots[0].kind, PerVoiceFxParams::kComp);
    rig.setPad(0, DrumModule::kFx1First + 2, 0.9f);
    rig.setPad(7, DrumModule::kLevel, 0.1f);
    // The last pad and its second layer are moved too, so a reset that stops short of the end is
    // caught.
    rig.setLayer(15, 1, DrumModule::kEnd, 0.3f);
    rig.setPad(15, DrumModule::kOutput, 0.5f);
    m.setData(itemId(4, kNameA), "Kick", 5);
    m.setData(itemId(4, 14), "Preset", 7);
    // Two records take 16 bytes, so falling back to the default of 8 can be seen.
    std::vector<char> curve(16, 0);
    const std::int32_t records = 2, at = 100;
    std::memcpy(curve.data(), &records, 4);
    std::memcpy(curve.data() + 8, &at, 4);
    ASSERT_TRUE(m.setData(itemId(6, 13), curve.data(), 16));
    m.setLayerSample(9, 0, makeSample(Sample::kFormat16, 1, 20000, [](int, int) { return 0.5f; }));
    // A voice has to be playing the sample when the reset comes, for the release below to be put
    // off.
    rig.run(256, {drum_test::noteOn(0, 48 + 9)});
    int changes[DrumModule::kPads];
    for (int p = 0; p < DrumModule::kPads; ++p)
        changes[p] = m.pad(p).changeCount;

    // 13 + 81 * 3 is 256, which comes down to 13. Reset needs no payload, and it covers all pads
    // whatever pad part the id has.
    EXPECT_TRUE(m.setData(13 + 81 * 3, nullptr, 0));
    // The pad parameters end where the data items begin. Equality is exact because the default
    // itself is taken, not a rounded value.
    for (int i = DrumModule::kPadBase; i < DrumModule::kDataBase; ++i)
        ASSERT_EQ(m.getParameter(i), m.getParameterInfo(i)->defaultValue) << i;
    EXPECT_EQ(m.pad(0).effectSlots[0].kind, PerVoiceFxParams::kNone);
    EXPECT_EQ(m.getParameter(DrumModule::padParameterIndex(0, DrumModule::kFx1First + 2)), 0.5f);
    EXPECT_EQ(m.pad(15).output, 0);
    for (int p = 0; p < DrumModule::kPads; ++p) {
        // The count must rise on untouched pads as well, since whoever watches it learns of the
        // change that way.
        EXPECT_GT(m.pad(p).changeCount, changes[p]);
        for (int j : {kWaveA, kNameA, kWaveB, kNameB, 14})
            EXPECT_EQ(text(m, itemId(p, j)), "") << p << " " << j;
        // Three curves for each layer, back to the single point: a count, then the level 0.5 at 4.
        for (int j : {4, 5, 6, 11, 12, 13}) {
            int length = 0;
            const void* blob = m.getData(itemId(p, j), &length);
            ASSERT_EQ(length, 8);
            float value = 0.0f;
            std::memcpy(&value, static_cast<const char*>(blob) + 4, 4);
            EXPECT_EQ(value, 0.5f);
        }
    }
    // The pad lets go of the sample at once, but the sample waits in the pending list while a
    // voice reads it.
    EXPECT_EQ(m.pad(9).layers[0].sample.load(), nullptr);
    EXPECT_EQ(m.pendingReleaseCount(), 1) << "held while the voice still plays it";
    // 44100 frames outlast the 20000 of the sample, so the voice has ended and the sample can be
    // given up.
    rig.run(44100);
    EXPECT_EQ(m.pendingReleaseCount(), 0);
}

// ---------------------------------------------------------------------------
// Content lists and relinking, through the engine instance

TEST(DrumModuleItems, ListsNameUsedAndMissingSamplesAndRelinkingMovesThem)
{
    InstanceRig rig;
    ASSERT_NE(rig.drums, nullptr);
    DrumModule& m = *rig.drums;
    const std::string used = rig.file("used.wav");
    const std::string moved = rig.file("moved.wav");
    const std::string gone = rig.file("gone.wav");
    const std::string found = rig.file("found.wav");
    ASSERT_TRUE(writeWav(used, burst(3000, 0.5f)));
    ASSERT_TRUE(m.setData(itemId(0, kWaveA), used.c_str(), int(used.size()) + 1));
    // Both loads fail, but the layers remember the path, which is what the missing list is made
    // from.
    EXPECT_FALSE(m.setData(itemId(5, kWaveB), gone.c_str(), int(gone.size()) + 1));
    EXPECT_FALSE(m.setData(itemId(7, kWaveA), gone.c_str(), int(gone.size()) + 1));
    const auto region = viewRecord(0.25, 0.75);
    ASSERT_TRUE(m.setData(itemId(0, kViewA), region.data(), 20));

    std::vector<std::string> names;
    EXPECT_EQ(takeList(m, nox::fourcc("T8ls"), &names), std::vector<std::string>({used}));
    // A used entry carries the layer's wave info as its name, which is why the frame count can be
    // found in it.
    EXPECT_EQ(names, std::vector<std::string>({text(m, itemId(0, 0))}));
    EXPECT_NE(names[0].find("3000 frames"), std::string::npos);
    // There is one entry for each layer, not for each file, so the same path appears twice.
    EXPECT_EQ(takeList(m, nox::fourcc("T8ms")), std::vector<std::string>({gone, gone}));

    // A relink that names no layer changes nothing.
    const char* none[2] = {"/nowhere/x.wav", found.c_str()};
    EXPECT_FALSE(m.setData(nox::fourcc("T8sd"), none, int(sizeof none)));
    // The payload is two char pointers, the old path and then the new; one byte less is not a full
    // pair.
    EXPECT_FALSE(m.setData(nox::fourcc("T8sd"), none, int(sizeof none) - 1));

    // The missing file turns up elsewhere: both layers load it, through the
    // instance, and the missing list forgets the old path.
    ASSERT_TRUE(writeWav(found, burst(5000, 0.25f)));
    const char* relinkMissing[2] = {gone.c_str(), found.c_str()};
    EXPECT_TRUE(rig.instance->setData(nox::fourcc("T8sr"), relinkMissing, int(sizeof relinkMissing)));
    EXPECT_EQ(takeList(*rig.instance, nox::fourcc("T8ms")), std::vector<std::string>());
    // The entries come in pad order: 0, 5 and 7.
    EXPECT_EQ(takeList(*rig.instance, nox::fourcc("T8ls")), std::vector<std::string>({used, found, found}));
    EXPECT_NE(m.pad(5).layers[1].sample.load(), nullptr);

    // The used file moves: the store renames it, the layer follows with its
    // region kept.
    std::filesystem::rename(used, moved);
    // The file has already been renamed on disk, so the new path exists when the relink asks for
    // it.
    const char* relinkUsed[2] = {used.c_str(), moved.c_str()};
    EXPECT_TRUE(rig.instance->setData(nox::fourcc("T8sr"), relinkUsed, int(sizeof relinkUsed)));
    EXPECT_EQ(takeList(*rig.instance, nox::fourcc("T8ls")), std::vector<std::string>({moved, found, found}));
    EXPECT_EQ(text(m, itemId(0, kWaveA)), moved);
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionStart, 0.25);
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionEnd, 0.75);

    // 'T8sd' relinks the same way.
    const char* back[2] = {found.c_str(), moved.c_str()};
    EXPECT_TRUE(rig.instance->setData(nox::fourcc("T8sd"), back, int(sizeof back)));
    // Both layers on the found file now share the one that pad 0 uses.
    EXPECT_EQ(takeList(*rig.instance, nox::fourcc("T8ls")), std::vector<std::string>({moved, moved, moved}));
}

// Builds the same kit in two separate instances and compares the saved text byte for byte, so an
// address kept in the state would show up as a difference.
TEST(DrumModuleItems, SavingTheSameKitTwiceGivesTheSameState)
{
    std::vector<std::string> states;
    std::string folder;
    for (int run = 0; run < 2; ++run) {
        InstanceRig rig;
        ASSERT_NE(rig.drums, nullptr);
        // Made in the first run and shared by the second, because the wave's path is part of the
        // state and has to be the same in both.
        if (folder.empty()) {
            // A sibling of the first rig's folder, not a child, so it does not hang on that rig,
            // which is gone before the second run.
            folder = rig.folder + "-kit";
            std::filesystem::create_directory(folder);
            ASSERT_TRUE(writeWav(folder + "/hit.wav", burst(4000, 0.5f)));
        }
        const std::string hit = folder + "/hit.wav";
        ASSERT_TRUE(rig.drums->setData(itemId(2, kWaveA), hit.c_str(), int(hit.size()) + 1));
        int length = 0;
        rig.drums->getData(itemId(2, kViewA), &length); // the overview is built
        const char* state = rig.patch->writeState(&length);
        ASSERT_NE(state, nullptr);
        // Copied before the rig that wrote the state goes out of scope.
        states.emplace_back(state, size_t(length));
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(states[0], states[1]);
    // C is the third pad, index 2. Without this check, two states that both left out the view
    // would pass as equal.
    EXPECT_NE(states[0].find("C1_View"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Kits from a loop

TEST(DrumModuleItems, KitFromALoopSlicesItOverTwelvePadsAtMost)
{
    InstanceRig rig;
    ASSERT_NE(rig.drums, nullptr);
    DrumModule& m = *rig.drums;
    const std::string loop = rig.file("loop.wav");
    ASSERT_TRUE(writeWav(loop, drumLoop()));
    // Names set beforehand show that pads past the twelfth are left alone, not cleared.
    for (int p = 12; p < 16; ++p)
        m.setData(itemId(p, kNameA), "Kept", 5);
    T8ContentStore* store = rig.instance->contentStore();
    // Making the kit must turn this off, so it has to be on at the start for the check below to
    // mean something.
    ASSERT_TRUE(store->rexRendering());

    EXPECT_TRUE(m.setData(DrumModule::kMakeKitFromLoop, loop.c_str(), int(loop.size()) + 1));
    EXPECT_FALSE(store->rexRendering());
    // Loading again gives the item that the pads already hold, plus a reference the test must give
    // back.
    T8ContentItem* item = store->load(loop.c_str(), true, false);
    auto* sample = dynamic_cast<Sample*>(item);
    ASSERT_NE(sample, nullptr);
    auto* analysis = static_cast<BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag));
    ASSERT_NE(analysis, nullptr);
    // With more onsets than pads, the limit of twelve is really reached.
    ASSERT_GT(analysis->onsetCount, 12) << "sixteen hits";
    for (int p = 0; p < 12; ++p) {
        // The table leads from a pad to an onset, so pads need not follow the order of the loop.
        const int s = analysis->padTable[p];
        ASSERT_GE(s, 0);
        EXPECT_EQ(text(m, itemId(p, kWaveA)), loop);
        EXPECT_EQ(m.pad(p).layers[0].sample.load(), sample);
        // A slice runs from its onset to the next, as fractions of the whole. Onsets at 11025 and
        // 22050 in 176400 frames would give 0.0625 to 0.125.
        EXPECT_DOUBLE_EQ(m.pad(p).layers[0].regionStart, double(analysis->onsets[size_t(s)].start) / sample->frames);
        EXPECT_DOUBLE_EQ(m.pad(p).layers[0].regionEnd, double(analysis->onsets[size_t(s) + 1].start) / sample->frames);
        const char* fixed[4] = {"Kick", "Snare", "Hat", "Open Hat"};
        // The first four pads are named for their drum, the others for their slice counted from
        // one: s = 4 gives "Slice 5".
        EXPECT_EQ(text(m, itemId(p, kNameA)), p < 4 ? std::string(fixed[p]) : "Slice " + std::to_string(s + 1));
    }
    for (int p = 12; p < 16; ++p) {
        EXPECT_EQ(text(m, itemId(p, kNameA)), "Kept");
        EXPECT_EQ(m.pad(p).layers[0].sample.load(), nullptr);
    }
    // The pads hold twelve references, the test one: the load's own went back.
    EXPECT_EQ(item->referenceCount(), 13);
    item->release();
}

TEST(DrumModuleItems, ShortOrSparseLoopsLandWholeOnPadAAndBadFilesChangeNothing)
{
    InstanceRig rig;
    ASSERT_NE(rig.drums, nullptr);
    DrumModule& m = *rig.drums;
    // Two seconds with just two hits: long enough, but too few onsets to slice.
    std::vector<float> sparse(44100 * 2, 0.0f);
    synth::Noise noise;
    synth::addHit(sparse, 0, synth::Drum::Kick, 44100.0f, noise);
    synth::addHit(sparse, 44100, synth::Drum::Snare, 44100.0f, noise);
    const std::vector<float> full = drumLoop();
    const std::vector<float> shortLoop(full.begin(), full.begin() + 40000); // under a second, many hits
    const struct
    {
        const char* name;
        std::vector<float> frames;
    } cases[] = {{"short.wav", shortLoop}, {"sparse.wav", sparse}};
    for (const auto& c : cases) {
        const std::string path = rig.file(c.name);
        ASSERT_TRUE(writeWav(path, c.frames));
        // A narrow region is set first, so 0 to 1 afterwards must have been written by the kit and
        // not left from the start.
        const auto partRegion = viewRecord(0.5, 0.6);
        m.setData(itemId(0, kViewA), partRegion.data(), 20);
        EXPECT_TRUE(m.setData(DrumModule::kMakeKitFromLoop, path.c_str(), int(path.size()) + 1));
        EXPECT_EQ(text(m, itemId(0, kWaveA)), path) << c.name;
        EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionStart, 0.0) << c.name;
        EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionEnd, 1.0) << c.name;
        // An empty pad 1 and no name on pad 0 show that no slicing took place.
        EXPECT_EQ(m.pad(1).layers[0].sample.load(), nullptr) << c.name;
        EXPECT_EQ(text(m, itemId(0, kNameA)), "") << c.name;
    }

    // A file that does not load leaves every pad as it was.
    const std::string before = text(m, itemId(0, kWaveA));
    const std::string junk = rig.file("junk.wav");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a sound", f);
    std::fclose(f);
    // A file that is no sound, a path with no file, and an empty path, whose payload is a single
    // zero.
    for (const std::string& bad : {junk, rig.file("absent.wav"), std::string()}) {
        // True even though nothing was loaded: the return does not tell whether a kit was made.
        EXPECT_TRUE(m.setData(DrumModule::kMakeKitFromLoop, bad.c_str(), int(bad.size()) + 1));
        EXPECT_EQ(text(m, itemId(0, kWaveA)), before);
        // Unlike a wave set on a layer, a loop that fails to load is not noted as missing.
        EXPECT_EQ(takeList(m, nox::fourcc("T8ms")), std::vector<std::string>());
    }
}
