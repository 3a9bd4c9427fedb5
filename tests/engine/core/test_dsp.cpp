/*
 * Checks how a node installs parameter tables, resolves keys, guards indices, informs observers
 * and links to its parent and stream info, and how a proxy forwards calls to it. A test builds a
 * Table, makes a TestModule from it and then acts on the node directly or through a proxy. Where
 * notices matter, the proxy must be attached first, and a RecordingObserver collects them. The
 * Table is declared before the node so that it outlives it, except where a test drops it on
 * purpose.
 */
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/vxDSP.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RecordedNotice
{
    nox::INode* node;
    int kind;
    int id;
    float value;
};

// Keeps the notices in order of arrival, without their data payload, so tests can check both their
// number and their content.
class RecordingObserver : public vxObserver
{
public:
    void notify(nox::INode* node, int kind, int id, float value, const void*, int) override
    {
        notices.push_back({node, kind, id, value});
    }
    std::vector<RecordedNotice> notices;
};

// Keys P0..P(n-1); in tables above 7 records "Dup" sits at 2 and 7 and
// record 5 has no key.
struct Table
{
    explicit Table(int total)
    {
        for (int i = 0; i < total; ++i)
            keys.push_back("P" + std::to_string(i));
        // Defaults rise by 0.01 per index, so a value read back shows which record it came from:
        // index 12 gives 0.12.
        for (int i = 0; i < total; ++i)
            records.push_back({i, keys[i].c_str(), 0, 0.01f * i, keys[i].c_str(), nullptr, nullptr, 0, nullptr});
        if (total > 7) {
            records[2].key = "Dup";
            records[7].key = "Dup";
            records[5].key = nullptr;
        }
    }
    // The records of a copy would still point at the keys of the original.
    Table(const Table&) = delete;
    size_t size() const { return records.size(); }
    const vxParameterInfo* data() const { return records.data(); }
    const vxParameterInfo& operator[](size_t i) const { return records[i]; }

    // Short strings usually keep their characters inside the object, so a container that moved its
    // elements while growing would leave the records with dangling keys. A deque does not move
    // them when adding at the end.
    std::deque<std::string> keys; // stable addresses for the key pointers
    std::vector<vxParameterInfo> records;
};

// Makes setParameterTable public so that a test can install a second table on a living node.
class TestModule : public vxDSP
{
public:
    TestModule(vxDSP_Parent* parent, vxStreamInfo* info, const Table& table, int publicCount)
        : vxDSP(parent, info)
    {
        setParameterTable(table.data(), publicCount, static_cast<int>(table.size()));
    }
    using vxDSP::setParameterTable;
};

} // namespace

TEST(DspNode, TableInstallsWithPublicAndTotalCounts)
{
    Table table(40);
    TestModule node(nullptr, nullptr, table, 30);
    EXPECT_EQ(node.getParameterCount(false), 30);
    EXPECT_EQ(node.getParameterCount(true), 40);
    EXPECT_FLOAT_EQ(node.getParameter(12), 0.12f); // defaults taken
    node.setParameter(35, 0.75f);                  // internal parameters store too
    EXPECT_FLOAT_EQ(node.getParameter(35), 0.75f);

    // Attributes by key, through the node tree; a repeated key is the later index.
    auto* attribute = dynamic_cast<vxDSP::vxParameter*>(nox::findAttribute(&node, "P12"));
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->index, 12);
    EXPECT_EQ(attribute->owner, static_cast<noxPlugin::IDSPInterface*>(&node));
    auto* dup = dynamic_cast<vxDSP::vxParameter*>(node.getAttribute("Dup"));
    ASSERT_NE(dup, nullptr);
    // A lookup by attribute gives the last of two equal keys, whereas findParameterIndex gives the
    // first one it meets from its hint.
    EXPECT_EQ(dup->index, 7);
    // Record 5 has a null key, so it is reachable by index but not by name.
    EXPECT_FALSE(node.hasAttribute("P5"));
    EXPECT_TRUE(node.hasAttribute("P39"));

    node.setParameter(3, 0.9f);
    node.resetToDefaults();
    EXPECT_FLOAT_EQ(node.getParameter(3), 0.03f);
}

TEST(DspNode, OutOfRangeIndicesChangeNothingAndNotifyNobody)
{
    Table table(10);
    TestModule node(nullptr, nullptr, table, 10);
    RecordingObserver observer;
    vxDSPProxy proxy(&node, &observer);
    proxy.attach();
    node.setParameter(-1, 0.5f);
    // With ten parameters the valid indices are 0 to 9, so -1 and 10 are the nearest ones outside.
    // Index 9 then shows that the observer was really listening.
    node.setParameter(10, 0.5f);
    EXPECT_TRUE(observer.notices.empty());
    node.setParameter(9, 0.5f);
    ASSERT_EQ(observer.notices.size(), 1u);
    EXPECT_EQ(observer.notices[0].id, 9);
}

// Starts with room for 4 values and then writes all 64, so the store has to grow along with the
// table.
TEST(DspNode, LargerLaterTableGrowsTheValues)
{
    Table small(4);
    Table large(64);
    TestModule node(nullptr, nullptr, small, 4);
    node.setParameterTable(large.data(), 64, 64);
    for (int i = 0; i < 64; ++i)
        node.setParameter(i, 1.0f);
    EXPECT_FLOAT_EQ(node.getParameter(63), 1.0f);
    EXPECT_EQ(node.findParameterIndex("P63", 0), 63);
}

// Keys are resolved on first lookup, so the node must keep them itself: the
// first table is gone before the second is set, and its keys still resolve;
// an attribute handed out earlier stays the same object with the new index.
TEST(DspNode, KeysOfAnEarlierTableOutliveItAndHeldAttributesFollow)
{
    // After this the table holds P0, P12 and Only: one key unchanged, one moved and one new.
    Table renamed(3);
    renamed.records[1].key = "P12"; // moves P12 from 12 to 1
    renamed.records[2].key = "Only";
    // Runs once with the keys first looked up after the swap and once with a lookup before it,
    // since both orders must end with the same answers.
    for (bool lookedUpFirst : {false, true}) {
        auto first = std::make_unique<Table>(40);
        TestModule node(nullptr, nullptr, *first, 40);
        vxDSP::vxParameter* held = nullptr;
        if (lookedUpFirst)
            held = dynamic_cast<vxDSP::vxParameter*>(node.getAttribute("P12"));
        // Frees the first table's key strings while the node is still alive, so the lookups below
        // cannot lean on that memory.
        first.reset();
        node.setParameterTable(renamed.data(), 3, 3);

        auto* p12 = dynamic_cast<vxDSP::vxParameter*>(node.getAttribute(std::string("P12")));
        ASSERT_NE(p12, nullptr) << lookedUpFirst;
        EXPECT_EQ(p12->index, 1) << lookedUpFirst;
        if (lookedUpFirst) {
            EXPECT_EQ(p12, held);
        }
        auto* p30 = dynamic_cast<vxDSP::vxParameter*>(node.getAttribute("P30"));
        ASSERT_NE(p30, nullptr) << lookedUpFirst;
        // P30 keeps its old index although the new table has just three records.
        EXPECT_EQ(p30->index, 30) << lookedUpFirst;
        auto* dup = dynamic_cast<vxDSP::vxParameter*>(node.getAttribute("Dup"));
        ASSERT_NE(dup, nullptr) << lookedUpFirst;
        EXPECT_EQ(dup->index, 7) << lookedUpFirst;
        EXPECT_TRUE(node.hasAttribute("Only")) << lookedUpFirst;
        EXPECT_TRUE(node.hasAttribute("P0")) << lookedUpFirst;
        EXPECT_FALSE(node.hasAttribute("P5")) << lookedUpFirst;
        // The first table ended at P39, so this key existed in neither.
        EXPECT_EQ(node.getAttribute("P40"), nullptr) << lookedUpFirst;
    }
}

// The search starts at the hint and goes once round the table. "Dup" sits at 2 and 7: hint 3 finds
// 7, while hint 8 runs past the end and comes round to 2. Hints outside the table, such as 40 and
// -3, still find the key. Case matters, and a null key gives -1.
TEST(DspNode, FindParameterIndexWrapsAroundFromTheHint)
{
    Table table(40);
    TestModule node(nullptr, nullptr, table, 40);
    struct Case
    {
        const char* key;
        int hint;
        int expected;
    } cases[] = {
        {"P10", 0, 10}, {"P10", 20, 10}, {"P10", 40, 10}, {"P10", -3, 10},
        {"P39", 39, 39}, {"Dup", 0, 2}, {"Dup", 3, 7}, {"Dup", 8, 2},
        {"missing", 5, -1}, {nullptr, 0, -1}, {"p10", 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node.findParameterIndex(c.key, c.hint), c.expected) << (c.key ? c.key : "null") << " hint " << c.hint;
}

TEST(DspNode, DefaultProcessZeroesAtMostSixUninitialisedOutputs)
{
    vxStreamInfo info;
    info.outputChannels = 8;
    Table table(1);
    TestModule node(nullptr, &info, table, 1);

    std::vector<std::vector<float>> storage(8, std::vector<float>(16, 1.0f));
    std::vector<float*> buffers;
    for (auto& b : storage)
        buffers.push_back(b.data());

    unsigned flags = 0;
    // Offset 4 with 8 frames covers samples 4 to 11.
    node.process(nullptr, buffers.data(), 8, &flags, 4);
    EXPECT_FLOAT_EQ(storage[0][4], 1.0f); // flag clear: untouched

    // The extra bit 1 shows that process takes away its own flag and leaves the others alone.
    flags = noxPlugin::IDSPInterface::kOutputsUninitialised | 1u;
    node.process(nullptr, buffers.data(), 8, &flags, 4);
    EXPECT_EQ(flags, 1u);
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 16; ++i) {
            // Two of the eight channels lie beyond the limit of six and keep their 1.0, as do the
            // samples before and after the block.
            const bool cleared = c < 6 && i >= 4 && i < 12;
            EXPECT_FLOAT_EQ(storage[c][i], cleared ? 0.0f : 1.0f) << "channel " << c << " sample " << i;
        }
    }
}

TEST(DspNode, ParentLinksAndStreamInfo)
{
    vxDSP_Parent host;
    vxStreamInfo info;
    Table table(2);
    TestModule node(&host, nullptr, table, 2);
    EXPECT_EQ(node.getParent(), &host);
    // Passing the parent to the constructor is enough to make the node its child.
    EXPECT_EQ(host.findChild(""), static_cast<nox::INode*>(&node)); // the empty name selects all
    EXPECT_EQ(host.getChildren("").size(), 1u);
    EXPECT_EQ(node.getDSPParent(), &host);

    EXPECT_TRUE(node.setStreamInfo(&info));
    EXPECT_EQ(node.getStreamInfo(), &info);
    // A stream object of another kind reaches prepare as null: the old one stays.
    struct Foreign : noxPlugin::IStreamInfoInterface
    {
    } foreign;
    EXPECT_TRUE(node.setStreamInfo(&foreign));
    EXPECT_EQ(node.getStreamInfo(), &info);

    // Starts at a value other than 0 to prove that getData writes the length even when it has no
    // data to give.
    int length = 99;
    EXPECT_EQ(node.getData(1, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(node.setData(1, nullptr, 0));
    EXPECT_EQ(node.getStateChunkId(0), 0);
    node.childEvent(&node, 5); // harmless
}

TEST(DspNode, ReleaseNotifiesObserversBeforeDeletion)
{
    Table table(3);
    // On the heap because release deletes the node. The observer must hear of it while that
    // happens, so that the proxy lets go of its pointer.
    auto* node = new TestModule(nullptr, nullptr, table, 3);
    RecordingObserver observer;
    vxDSPProxy proxy(node, &observer);
    proxy.attach();
    node->release();
    ASSERT_EQ(observer.notices.size(), 1u);
    EXPECT_EQ(observer.notices[0].kind, 0);
    EXPECT_EQ(observer.notices[0].id, -1);
    EXPECT_EQ(proxy.watched(), nullptr);
    // A proxy whose node is gone ignores calls.
    proxy.setParameter(0, 1.0f);
    proxy.setData(1, nullptr, 0);
    EXPECT_EQ(proxy.getParameterInfo(0), nullptr);

    // Releasing must also work with no observer attached.
    auto* silent = new TestModule(nullptr, nullptr, table, 3);
    silent->release();
}

TEST(DspProxy, RoutesThroughAParentThatKeepsPartValues)
{
    struct PatchLike : vxDSP_Parent
    {
        bool setPartParameterOf(vxDSP* part, int index, float value) override
        {
            routed++;
            // Halving marks the route: 0.8 arrives as 0.4 if the parent handled the call.
            // Returning true tells the proxy that the value has been dealt with.
            part->setParameter(index, value * 0.5f);
            return true;
        }
        int routed = 0;
    } patch;
    Table table(4);
    TestModule part(&patch, nullptr, table, 4);
    RecordingObserver observer;
    vxDSPProxy proxy(&part, &observer);
    proxy.setParameter(1, 0.8f);
    EXPECT_EQ(patch.routed, 1);
    EXPECT_FLOAT_EQ(part.getParameter(1), 0.4f);

    // Without a parent the proxy sets the node itself, and the value arrives unchanged.
    TestModule loose(nullptr, nullptr, table, 4);
    vxDSPProxy direct(&loose, &observer);
    direct.setParameter(1, 0.8f);
    EXPECT_FLOAT_EQ(loose.getParameter(1), 0.8f);

    // The ids "mute" and "solo" are answered with descriptions that are not in the node's table,
    // while a plain index gives the table's own record, compared by address below.
    const vxParameterInfo* mute = proxy.getParameterInfo(nox::fourcc("mute"));
    ASSERT_NE(mute, nullptr);
    EXPECT_STREQ(mute->key, "Mute/Bypass");
    EXPECT_EQ(mute->flags, 2);
    ASSERT_NE(mute->type, nullptr);
    char text[vxParameterType::kTextSize];
    mute->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "On");
    EXPECT_STREQ(proxy.getParameterInfo(nox::fourcc("solo"))->label, "Solo");
    EXPECT_EQ(proxy.getParameterInfo(2), &table[2]);
}
