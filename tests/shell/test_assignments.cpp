/*
 * Feeds raw MIDI events and stored lists to InstanceAssignments and watches where the results go.
 * A controller event walks the chain of its slot: assignments with a host index show up in
 * host.changes, others set the engine's parameter directly, and events not taken reach
 * engine->midiReceived. Learning is armed first, takes effect with the next fitting event and is
 * settled in the chains by idle(). Lists are replaced whole or not at all, even while another
 * thread is reading the chains.
 */
#include "TestProduct.h"
#include "shell/AssignmentRecord.h"
#include "shell/DataStream.h"
#include "shell/InstanceAssignments.h"
#include "shell/PluginInfo.h"
#include "shell/Router.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

using testproduct::EngineDSP;
using testproduct::HostAdapter;

namespace {

// Writes a count and then the records. A count given by the caller replaces the true one, which is
// how the tests make lists that promise more or fewer records than they hold.
QByteArray recordsToBytes(const std::vector<AssignmentRecord>& records, std::optional<qint32> count = {})
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    // The cast fixes the count at four bytes, whatever the width of size_t.
    stream << count.value_or(qint32(records.size()));
    for (const auto& record : records)
        writeAssignmentRecord(stream, record);
    return bytes;
}

// By default the record covers the full range, has no host index (-1) and, with its empty path,
// targets the root node.
AssignmentRecord record(int slot, int parameter, float minimum = 0.0f, float maximum = 1.0f, int routerIndex = -1,
                        const QString& path = QString())
{
    AssignmentRecord r;
    r.slot = slot;
    r.parameterIndex = parameter;
    r.minimum = minimum;
    r.maximum = maximum;
    r.routerIndex = routerIndex;
    r.path = path;
    return r;
}

struct Link
{
    int slot;
    int parameter;
    float minimum;
};

// Every assignment in stored order.
std::vector<Link> links(InstanceAssignments& assignments)
{
    std::vector<Link> out;
    for (int slot = 0; slot < InstanceAssignments::kSlotCount; ++slot) {
        // Slots go upwards and each chain from its head, so the result also shows the order within
        // a slot.
        for (const CFoundryAssignment* a = assignments.chain(slot); a; a = a->nextAssignment())
            out.push_back({slot, a->parameterIndex(), a->min});
    }
    return out;
}

struct AssignmentFixture : ::testing::Test
{
    AssignmentFixture()
    {
        // The router gets its engine before the assignments are built on both.
        router.setDSP(engine);
        assignments = std::make_unique<InstanceAssignments>(&host, &router, engine, engine);
    }

    bool cc(int controller, int data, int channel = 0)
    {
        // A control change: status 0xB0 with the channel, 0 to 15, in its low four bits.
        // Controller and data have to stay within 0 to 127, as nothing masks them here.
        const unsigned char event[3] = {static_cast<unsigned char>(0xB0 | channel),
                                        static_cast<unsigned char>(controller), static_cast<unsigned char>(data)};
        return assignments->receiveEvent(event, 0, true);
    }
    bool send(unsigned char status, unsigned char a, unsigned char b)
    {
        // Here the caller gives the whole status byte, channel included.
        const unsigned char event[3] = {status, a, b};
        return assignments->receiveEvent(event, 0, true);
    }
    void loadDefault()
    {
        // The file lives in the compiled-in resources, which have to be registered before a path
        // starting with a colon can be opened. A failed assertion only leaves this helper; the
        // calling test goes on.
        registerShellResources();
        QFile file(":/MIDIAssignments/Default.noxMIDI");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(assignments->fromBytes(file.readAll()));
    }

    HostAdapter host;
    Router router{&host};
    EngineDSP* engine = new EngineDSP(100, "Engine"); // owned by the router
    // Declared last and so destroyed first, while the router and the engine it points to still
    // exist.
    std::unique_ptr<InstanceAssignments> assignments;
};

} // namespace

TEST_F(AssignmentFixture, DefaultFileDrivesHostParameters)
{
    loadDefault();
    // Pairs of controller number and parameter index; in this file the host index is the same as
    // the parameter index.
    const int expected[][2] = {{7, 4},   {10, 5},  {70, 81}, {71, 84}, {72, 87}, {73, 86}, {74, 83}, {75, 82},
                               {76, 85}, {77, 89}, {78, 90}, {79, 91}, {91, 15}, {92, 2},  {93, 22}, {94, 25}};
    EXPECT_EQ(assignments->assignmentCount(), 16);
    for (const auto& pair : expected) {
        const CFoundryAssignment* a = assignments->chain(pair[0]);
        ASSERT_NE(a, nullptr) << pair[0];
        EXPECT_EQ(a->parameterIndex(), pair[1]);
        EXPECT_EQ(a->routerIndex, pair[1]);
        EXPECT_EQ(a->target, engine);
        EXPECT_EQ(a->nextAssignment(), nullptr);
    }

    // Over the full range the value is data / 127, so 64 gives 0.503937 and not exactly one half.
    const struct
    {
        int data;
        float value;
    } values[] = {{127, 1.0f}, {0, 0.0f}, {64, 0.503937f}};
    for (const auto& v : values) {
        host.changes.clear();
        EXPECT_TRUE(cc(7, v.data));
        ASSERT_EQ(host.changes.size(), 1u);
        EXPECT_EQ(host.changes[0].child, &router);
        EXPECT_EQ(host.changes[0].index, 4);
        EXPECT_NEAR(host.changes[0].value, v.value, 1e-6) << v.data;
    }

    host.changes.clear();
    EXPECT_TRUE(cc(1, 64)); // no assignment: the engine takes it
    EXPECT_TRUE(host.changes.empty());
    ASSERT_EQ(engine->midiReceived.size(), 1u);
}

TEST_F(AssignmentFixture, MinimumAboveMaximumInverts)
{
    ASSERT_TRUE(assignments->fromBytes(recordsToBytes({record(20, 9, 0.8f, 0.2f)})));
    // The value runs from minimum to maximum even when that goes downwards: 0.8 + (0.2 - 0.8) *
    // data / 127, which is 0.8 at 0 and 0.2 at 127.
    cc(20, 0);
    EXPECT_FLOAT_EQ(engine->getParameter(9), 0.8f); // no host index: set directly
    cc(20, 127);
    EXPECT_FLOAT_EQ(engine->getParameter(9), 0.2f);
    EXPECT_TRUE(host.changes.empty());
}

TEST_F(AssignmentFixture, LearnTakesTheNextControllerAndReplacesOlderOnes)
{
    loadDefault();
    // Gives controller 121 an assignment to parameter 9, so that the check below shows it being
    // passed over rather than merely finding nothing.
    const InstanceAssignments::DefaultPair extra[] = {{121, 9}, {0, 0}};
    assignments->addDefaultAssignments(extra, engine);
    // The default file already drives parameter 4 from controller 7, so learning it anew has an
    // older assignment to replace.
    assignments->armLearn(engine, 4, true);

    // Reset-all-controllers is neither learned nor applied; the engine gets it.
    host.changes.clear();
    const float before = engine->getParameter(9);
    EXPECT_TRUE(cc(121, 100));
    EXPECT_TRUE(assignments->learnPending());
    EXPECT_FLOAT_EQ(engine->getParameter(9), before);
    EXPECT_TRUE(host.changes.empty());
    ASSERT_EQ(engine->midiReceived.size(), 1u);

    EXPECT_TRUE(cc(74, 127));
    EXPECT_FALSE(assignments->learnPending());
    ASSERT_EQ(host.changes.size(), 2u); // the learned one first, then the chain's own
    EXPECT_EQ(host.changes[0].index, 4);
    EXPECT_EQ(host.changes[1].index, 83);

    // Before the next idle the learned chains already hold.
    host.changes.clear();
    // Controller 7 has already lost parameter 4 to the learned assignment, although idle() has not
    // run yet.
    cc(7, 127);
    EXPECT_TRUE(host.changes.empty());

    assignments->idle();
    ASSERT_NE(assignments->chain(74), nullptr);
    EXPECT_EQ(assignments->chain(74)->parameterIndex(), 4);
    // The learned assignment became the head, and the one that was there follows it.
    EXPECT_EQ(assignments->chain(74)->nextAssignment()->parameterIndex(), 83);
    EXPECT_EQ(assignments->chain(7), nullptr);
    host.changes.clear();
    cc(74, 0);
    EXPECT_EQ(host.changes.size(), 2u);
}

TEST_F(AssignmentFixture, LearningAgainRemovesOnlyAMatchingHead)
{
    // Parameter 20 stands twice in slot 10, the copies told apart by their minimum, and once
    // behind parameter 5 in slot 11. Four records less the two removed, plus the learned one,
    // leave three.
    ASSERT_TRUE(assignments->fromBytes(
        recordsToBytes({record(10, 20, 0.1f), record(10, 20, 0.2f), record(11, 5), record(11, 20, 0.3f)})));
    assignments->armLearn(engine, 20, true);
    cc(30, 64);
    assignments->idle();

    const std::vector<Link> now = links(*assignments);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].slot, 10); // the head went, the second stayed
    EXPECT_FLOAT_EQ(now[0].minimum, 0.2f);
    EXPECT_EQ(now[1].slot, 11); // not a head: every match after it went
    EXPECT_EQ(now[1].parameter, 5);
    EXPECT_EQ(now[2].slot, 30);
}

TEST_F(AssignmentFixture, ProgramChangeIsAnnouncedOnceAndQuietsControllers)
{
    loadDefault();
    std::vector<int> announced;
    QObject::connect(assignments.get(), &InstanceAssignments::programChange,
                     [&](int program) { announced.push_back(program); });
    EXPECT_TRUE(send(0xC0, 5, 0));
    assignments->idle();
    EXPECT_EQ(announced, std::vector<int>({5}));
    EXPECT_TRUE(assignments->isSuspended());

    host.changes.clear();
    // The event counts as handled although no parameter moves. It isn't kept for later either:
    // after enableAssignments() only the new event reaches the host.
    EXPECT_TRUE(cc(7, 127)); // swallowed
    EXPECT_TRUE(host.changes.empty());

    // A second idle() must not announce the same program again.
    assignments->idle();
    EXPECT_EQ(announced.size(), 1u);
    assignments->enableAssignments();
    cc(7, 127);
    EXPECT_EQ(host.changes.size(), 1u);
}

TEST_F(AssignmentFixture, MalformedListsLeaveTheAssignmentsAsTheyWere)
{
    loadDefault();
    AssignmentRecord badPath = record(3, 1);
    badPath.path = "nowhere/";
    const QByteArray good = recordsToBytes({record(1, 1), record(2, 2)});
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Several lists begin with a valid record, so applying records while reading would show up as
    // a changed assignment. The last case passes its length because the zero bytes would otherwise
    // end the text; two bytes are too few for the four-byte count.
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"count above 4096", recordsToBytes({record(1, 1)}, 4097)},
        {"negative count", recordsToBytes({record(1, 1)}, -1)},
        {"slot 132 after a good record", recordsToBytes({record(1, 1), record(132, 1)})},
        {"unknown node path", recordsToBytes({record(1, 1), badPath})},
        {"count beyond the records", recordsToBytes({record(1, 1)}, 2)},
        {"record cut short", good.left(good.size() - 3)},
        {"NaN bound", recordsToBytes({record(1, 1, nan, 1.0f)})},
        {"no count", QByteArray("\x00\x00", 2)},
    };
    // The stored form serves as the snapshot, so any change to what would be saved is noticed, not
    // just a different number of assignments.
    const QByteArray before = assignments->toBytes();
    for (const auto& c : cases) {
        EXPECT_FALSE(assignments->fromBytes(c.bytes)) << c.what;
        EXPECT_EQ(assignments->toBytes(), before) << c.what;
    }
}

TEST_F(AssignmentFixture, StoredListsRoundTripWithNodePaths)
{
    // The nodes hang below the engine as patch and then syn. A stored path names them from the
    // engine's child downwards, each name closed by a slash.
    EngineDSP patch(10, "patch", engine);
    EngineDSP syn(10, "syn", &patch);
    ASSERT_TRUE(assignments->fromBytes(recordsToBytes({
        record(131, 1, 0.0f, 1.0f, -1),
        record(5, 2, 0.25f, 0.75f, 2),
        record(5, 3, 0.5f, 1.0f, -1, "patch/syn/"),
        record(0, 4, 1.0f, 0.0f, -1, "patch/"),
    })));
    EXPECT_EQ(assignments->chain(5)->nextAssignment()->target, &syn);

    const QByteArray bytes = assignments->toBytes();
    // Each character takes two bytes, high byte first.
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("00700061007400630068002f00730079006e002f"))); // "patch/syn/"

    InstanceAssignments copy(&host, &router, engine, engine);
    ASSERT_TRUE(copy.fromBytes(bytes));
    const std::vector<Link> original = links(*assignments);
    const std::vector<Link> restored = links(copy);
    ASSERT_EQ(restored.size(), 4u);
    // The records were given as 131, 5, 5, 0 but come back by slot, while the two in slot 5 keep
    // their order.
    const int expectedSlots[] = {0, 5, 5, 131};
    for (size_t i = 0; i < restored.size(); ++i) {
        EXPECT_EQ(restored[i].slot, expectedSlots[i]);
        EXPECT_EQ(restored[i].slot, original[i].slot);
        EXPECT_EQ(restored[i].parameter, original[i].parameter);
        EXPECT_EQ(restored[i].minimum, original[i].minimum);
    }
    // Links hold only slot, parameter and minimum; comparing the bytes covers the rest of what is
    // stored, such as the node paths.
    EXPECT_EQ(copy.toBytes(), bytes);
    // A root record is 28 bytes: its path is an empty text.
    const QByteArray single = recordsToBytes({record(7, 4)});
    EXPECT_EQ(single.size(), 4 + 28);
}

TEST_F(AssignmentFixture, KeyLearnTakesTheNextNoteOn)
{
    assignments->armKeyLearn(engine, 5);
    send(0x80, 60, 64); // note-off passes on
    // MIDI treats a note-on of velocity 0 as a note-off, so it must not end the learning.
    send(0x90, 60, 0);  // so does a note-on of velocity 0
    EXPECT_TRUE(assignments->keyLearnArmed());
    EXPECT_EQ(engine->midiReceived.size(), 2u);

    EXPECT_TRUE(send(0x90, 64, 100));
    EXPECT_FALSE(assignments->keyLearnArmed());
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].index, 5);
    // The value comes from the note number, 64 of 127, and not from the velocity of 100.
    EXPECT_FLOAT_EQ(host.changes[0].value, 64.0f / 127.0f);
    EXPECT_EQ(engine->midiReceived.size(), 2u); // consumed

    host.changes.clear();
    // With index 0 the note still ends the learning, but no change reaches the host.
    assignments->armKeyLearn(engine, 0);
    EXPECT_TRUE(send(0x90, 64, 100));
    EXPECT_TRUE(host.changes.empty());
    EXPECT_FALSE(assignments->keyLearnArmed());
}

TEST_F(AssignmentFixture, ChainsAreReplacedWhileTheAudioThreadReadsThem)
{
    // The lists give controller 7 chains of different length, two assignments against one, so a
    // swap can fall in the middle of the reader's walk. No record has a host index, so their
    // values go straight to the engine.
    const QByteArray lists[] = {
        recordsToBytes({record(7, 1), record(7, 2), record(8, 3)}),
        recordsToBytes({record(7, 4, 0.5f, 0.5f)}),
    };
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        int data = 0;
        while (!stop.load()) {
            // The mask keeps the running counter within the 0 to 127 that a data byte may hold.
            const unsigned char event[3] = {0xB0, 7, static_cast<unsigned char>(data++ & 0x7F)};
            assignments->handleEvent(event, 0, true);
        }
    });
    for (int round = 0; round < 400; ++round) {
        ASSERT_TRUE(assignments->fromBytes(lists[round % 2]));
        // Every fifth round also arms a learn, so that the reader's next event can change the
        // chains while this thread replaces them.
        if (round % 5 == 0)
            assignments->armLearn(engine, 6, true);
        assignments->idle();
    }
    stop.store(true);
    // The thread uses the flag and the fixture by reference, so it has to end before they do. Only
    // after the join is it certain that no reader holds an old chain, and the last idle() must
    // then bring the retired count to zero.
    audio.join();
    assignments->idle();
    EXPECT_EQ(assignments->retiredCount(), 0);
}
