// The drum module's per-pad data items kept through setData and getData.
#include "DrumModuleRig.h"

#include "engine/core/Observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;
using drum_test::Rig;
using drum_test::makeSample;
using drum_test::noteOn;
using drum_test::Recording;

namespace {

// Items are laid out pad after pad, both numbers counted from zero. A j of kDataPerPad or more
// would name an item of the next pad; nothing here checks for it.
int itemId(int pad, int j) { return DrumModule::kDataBase + DrumModule::kDataPerPad * pad + j; }

std::string text(DrumModule& m, int id)
{
    int length = 0;
    const auto* data = static_cast<const char*>(m.getData(id, &length));
    return data && length > 0 ? std::string(data, strnlen(data, size_t(length))) : std::string("<none>");
}

// Builds the 20 bytes a view is set with: start at 0, end at 8, the marker 1 at 16. The fields are
// copied in host order, so bigEndian means what it says on a little-endian host.
std::vector<unsigned char> view(double start, double end, bool bigEndian)
{
    std::vector<unsigned char> record(20);
    const std::int32_t marker = 1;
    std::memcpy(record.data(), &start, 8);
    std::memcpy(record.data() + 8, &end, 8);
    std::memcpy(record.data() + 16, &marker, 4);
    if (bigEndian) {
        // Each field is turned on its own; turning the whole record would also swap the order of
        // the fields.
        std::reverse(record.begin(), record.begin() + 8);
        std::reverse(record.begin() + 8, record.begin() + 16);
        std::reverse(record.begin() + 16, record.begin() + 20);
    }
    return record;
}

// Keeps the ids of kind 5 notices in order of arrival and drops other kinds, so a test can compare
// the exact list.
struct Notices : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 5)
            ids.push_back(id);
    }
    std::vector<int> ids;
};

} // namespace

TEST(DrumModuleData, TextsAreKeptWithTheirZeroAndShortPayloadsEmptyThem)
{
    Rig rig;
    DrumModule& m = *rig.module;
    Notices notices;
    vxDSPProxy proxy(&m, &notices);
    // Attached before the first write, since that write's notice is part of the expected list.
    proxy.attach();
    const struct
    {
        int pad;
        int j;
        std::vector<char> payload;
        const char* expected;
    } cases[] = {
        {0, 3, {'K', 'i', 'c', 'k', 0}, "Kick"},      // X1_Name
        {9, 14, {'E', 'l', 'e', 'c', 0}, "Elec"},     // X_LastPreset
        {2, 10, {'B', 'b'}, "Bb"},                    // X2_Name without its zero
        {0, 3, {'x'}, "<none>"},                      // below 2 bytes: emptied
        {15, 0, {'1', '6', ' ', 'b', 0}, "<none>"},   // X1_WaveInfo follows the loaded wave only
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(m.setData(itemId(c.pad, c.j), c.payload.data(), int(c.payload.size())));
        EXPECT_EQ(text(m, itemId(c.pad, c.j)), c.expected);
    }
    // Five writes give four notices. Emptying a name is announced like setting one, while the
    // write to the wave info is not.
    EXPECT_EQ(notices.ids, std::vector<int>({itemId(0, 3), itemId(9, 14), itemId(2, 10), itemId(0, 3)}))
        << "names and last presets are announced";
    int length = 0;
    m.setData(itemId(1, 3), "Snare", 6);
    m.getData(itemId(1, 3), &length);
    EXPECT_EQ(length, 6);
    proxy.detach();
}

// The editor moves a pad's region while the audio thread starts hits on it
// (run under the thread sanitizer build too: the region is its subject).
// Every answer holds one of the regions set, and the hits stay finite.
TEST(DrumModuleData, ViewsSetWhileHitsStartOnAnotherThread)
{
    Rig rig;
    DrumModule& m = *rig.module;
    m.setLayerSample(0, 0, makeSample(Sample::kFormatFloat, 1, 8820, [](int f, int) {
        return 0.5f * std::sin(0.05f * float(f));
    }));
    constexpr int kPadZeroNote = 48;
    std::atomic<bool> done{false};
    std::atomic<int> edits{0};
    // A plain bool is enough: only the audio thread writes it, and the test reads it after join.
    bool finite = true;
    std::thread audio([&] {
        // Goes on until both 400 blocks and 400 edits are done, so neither thread can finish
        // before the other has done its share.
        for (int block = 0; block < 400 || edits.load() < 400; ++block) {
            const Recording r = rig.run(64, {noteOn(0, kPadZeroNote)});
            for (float x : r.left)
                finite = finite && std::isfinite(x);
        }
        done.store(true);
    });
    const std::vector<unsigned char> regions[2] = {view(0.125, 0.5, false), view(0.5, 0.875, false)};
    for (int n = 0; !done.load(); ++n) {
        ASSERT_TRUE(m.setData(itemId(0, 2), regions[n % 2].data(), 20));
        int length = 0;
        const auto* answer = static_cast<const unsigned char*>(m.getData(itemId(0, 2), &length));
        ASSERT_NE(answer, nullptr);
        ASSERT_GE(length, 16);
        double start = 0.0, end = 0.0;
        std::memcpy(&start, answer, 8);
        std::memcpy(&end, answer + 8, 8);
        // This thread alone sets regions, so the answer must be the one just written. A mix of the
        // two would show as 0.125 to 0.875 or as 0.5 to 0.5.
        EXPECT_DOUBLE_EQ(start, n % 2 ? 0.5 : 0.125);
        EXPECT_DOUBLE_EQ(end, n % 2 ? 0.875 : 0.5);
        edits.fetch_add(1);
    }
    audio.join();
    EXPECT_TRUE(finite);
}

TEST(DrumModuleData, ViewsOfEitherByteOrderAndCurvesAreChecked)
{
    Rig rig;
    DrumModule& m = *rig.module;
    const auto little = view(0.25, 0.75, false);
    const auto big = view(0.125, 0.5, true);
    std::vector<unsigned char> wrongMarker = view(0.1, 0.2, false);
    wrongMarker[16] = 7;
    EXPECT_TRUE(m.setData(itemId(0, 2), little.data(), 20));
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionStart, 0.25);
    // Item 2 is the view of layer 0 and item 9 that of layer 1.
    EXPECT_TRUE(m.setData(itemId(0, 9), big.data(), 20));
    EXPECT_DOUBLE_EQ(m.pad(0).layers[1].regionEnd, 0.5);
    EXPECT_FALSE(m.setData(itemId(0, 2), wrongMarker.data(), 20));
    EXPECT_FALSE(m.setData(itemId(0, 2), little.data(), 19));
    // Had the record with marker 7 been taken, the end would now be 0.2.
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionEnd, 0.75);
    int length = 0;
    const void* record = m.getData(itemId(0, 2), &length);
    ASSERT_EQ(length, 64);
    double start = 0.0;
    std::memcpy(&start, record, 8);
    EXPECT_DOUBLE_EQ(start, 0.25);

    // Curves: the default single point, a valid blob kept, a bad one refused.
    const std::int32_t count = 1;
    const float half = 0.5f;
    std::vector<char> point(8);
    std::memcpy(point.data(), &count, 4);
    std::memcpy(point.data() + 4, &half, 4);
    const void* curve = m.getData(itemId(3, 4), &length);
    ASSERT_EQ(length, 8);
    EXPECT_EQ(std::memcmp(curve, point.data(), 8), 0);
    // A curve takes 8 bytes per record after its count is included: 8 for one, 16 for two. Bytes 4
    // to 7 stay zero here, and the second record's position and level follow at 8 and 12.
    std::vector<char> two(16, 0);
    const std::int32_t records = 2, at = 100;
    const float level = 0.25f;
    std::memcpy(two.data(), &records, 4);
    std::memcpy(two.data() + 8, &at, 4);
    std::memcpy(two.data() + 12, &level, 4);
    EXPECT_TRUE(m.setData(itemId(3, 6), two.data(), 16));
    m.getData(itemId(3, 6), &length);
    EXPECT_EQ(length, 16);
    // The count still says two records, but 12 bytes cannot hold them.
    EXPECT_FALSE(m.setData(itemId(3, 6), two.data(), 12));
    m.getData(itemId(3, 6), &length);
    EXPECT_EQ(length, 16) << "a refused blob changes nothing";
}

TEST(DrumModuleData, WaveWithoutContentStoreIsRecordedAsMissing)
{
    Rig rig;
    DrumModule& m = *rig.module;
    const char path[] = "$Zoka/Samples/none.wav";
    // The load fails and setData says so, yet the path stays readable, so a kit does not forget
    // which file it wanted.
    EXPECT_FALSE(m.setData(itemId(4, 1), path, sizeof path));
    EXPECT_EQ(text(m, itemId(4, 1)), path);
    EXPECT_TRUE(m.setData(itemId(4, 1), "", 1)) << "an empty path clears the layer";
    EXPECT_EQ(text(m, itemId(4, 1)), "<none>");
}
