/*
 * Drives a test plug-in through its chunk calls and its idle call. Tests place blocks in the
 * engine for getChunk() to fetch and look in its received list for what setChunk() passed on. The
 * "chnk" and "midi" chunks travel in an envelope of header, payload, optional assignments and
 * trailer, while other ids carry bare bytes. Settings from a newer version are refused and queue
 * an alert, which idle() shows later, one action per call.
 */
#include "TestProduct.h"
#include "gui/Action.h"
#include "shell/AlertAction.h"
#include "shell/AssignmentRecord.h"
#include "shell/DataStream.h"
#include "shell/Plugin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <memory>

using testproduct::HostAdapter;

namespace {

constexpr int kChnk = nox::fourcc("chnk");
constexpr int kMidi = nox::fourcc("midi");

// The defaults describe an envelope the plug-in accepts, so a test changes only the field it is
// about. The assignments are written only when withAssignments is set.
struct Envelope
{
    qint32 version = 104000000;
    QByteArray payload = "payload";
    bool withAssignments = false;
    QByteArray assignments;
    quint32 trailer = 0xDEADBEEF;
};

// Writes the fields in the order the plug-in reads them. With the default payload that is 4 bytes
// of format, 12 of product name, 4 of version, 4 of length, 7 of payload and 4 of trailer. The
// format number stays fixed; only the version after the name varies.
QByteArray envelope(const Envelope& e)
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(104000000) << QStringLiteral("Zoka") << e.version << e.payload;
    if (e.withAssignments)
        stream << e.assignments;
    stream << e.trailer;
    return bytes;
}

// A negative count stands for the real number of records. Any other count is written as given, so
// the list can claim more records than it holds.
QByteArray assignmentList(std::initializer_list<std::pair<int, int>> slotsAndParameters, qint32 count = -1)
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << (count < 0 ? qint32(slotsAndParameters.size()) : count);
    for (const auto& [slot, parameter] : slotsAndParameters) {
        AssignmentRecord r;
        r.slot = slot;
        r.parameterIndex = parameter;
        r.routerIndex = parameter;
        writeAssignmentRecord(stream, r);
    }
    return bytes;
}

class Editor : public nox::CInterfaceComponent,
               public noxPlugin::IRTASGUIInterface,
               public noxPlugin::ISettingsCompatibilityListener
{
public:
    Editor() : nox::CInterfaceComponent(noxPlugin::kEditorId) {}
    void idle() override { ++idles; }
    void setSettingsCompatible(bool compatible) override { told.push_back(compatible); }
    int idles = 0;
    std::vector<bool> told;
};

// Keeps a reference to the log, so the vector must still exist when the action is triggered.
class Recording : public Action
{
public:
    Recording(std::vector<int>& log, int tag) : m_log(log), m_tag(tag) {}
    bool trigger() override
    {
        m_log.push_back(m_tag);
        return true;
    }

private:
    std::vector<int>& m_log;
    int m_tag;
};

// Closes the message boxes still open, so that alerts from one test are not counted by the next.
// topLevelWidgets() returns a list by value, which makes closing boxes inside the loop possible.
void closeAlerts()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            box->close();
    }
    QApplication::processEvents();
}

struct PluginFixture : ::testing::Test
{
    PluginFixture()
    {
        // The product is registered for every fixture, so these tests work even if another one has
        // removed its name. The static_cast below relies on the factory returning the test
        // product.
        testproduct::registerTestProduct();
        plugin.reset(static_cast<testproduct::Plugin*>(
            noxPlugin::PluginFactory::instance().create(noxPlugin::kPluginInstanceName, &host)));
        plugin->addInterfaceWithId(&host, noxPlugin::kAutomationId);
        plugin->addInterfaceWithId(&host, noxPlugin::kHostParentId);
        plugin->queryInterface(noxPlugin::kRouterId);
        plugin->addInterfaceWithId(&editor, noxPlugin::kEditorId);
        engine = plugin->engine();
    }
    // Runs before the members are destroyed, so the alerts are closed while the plug-in still
    // exists.
    ~PluginFixture() override { closeAlerts(); }

    bool set(int id, const QByteArray& bytes) { return plugin->setChunk(id, bytes.constData(), bytes.size()); }
    // Takes ownership of the returned array and frees it with delete[], so it suits only ids whose
    // chunk is handed to the caller. The "ltcy" chunk belongs to the Router, which is why that
    // test calls getChunk() directly.
    QByteArray get(int id)
    {
        int size = 0;
        std::unique_ptr<const char[]> data(plugin->getChunk(id, &size));
        return data ? QByteArray(data.get(), size) : QByteArray();
    }

    // The plug-in is given pointers to the host and the editor. They are declared before it so
    // that they are destroyed after it.
    HostAdapter host;
    Editor editor;
    std::unique_ptr<testproduct::Plugin> plugin;
    testproduct::EngineDSP* engine = nullptr;
};

// Bytes of every value, more than a small buffer holds.
QByteArray largeBlock(int step)
{
    // Both steps in use, 5 and 7, are odd, so the truncated products run through all 256 byte
    // values before repeating.
    QByteArray large(70000, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * step);
    return large;
}

} // namespace

TEST_F(PluginFixture, PartsAreHandedOutById)
{
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kStreamInfoId), plugin->streamInfo());
    EXPECT_EQ(plugin->streamInfo()->getSampleRate(), 44100.0f);
    EXPECT_EQ(plugin->streamInfo()->getTempo(), 120.0);
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kRouterId), plugin->router());
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kMidiAssignmentsId), plugin->assignments());
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kEngineId), engine);
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kVendorInitialisationId), nullptr);
    EXPECT_EQ(plugin->router()->getDSP(), engine);

    plugin->editorIdle();
    EXPECT_EQ(editor.idles, 0); // the product never stored an editor interface
}

TEST_F(PluginFixture, ChunksAreWrittenInTheEnvelope)
{
    engine->blocks[kChnk] = "engine state";
    const QByteArray chunk = get(kChnk);
    EXPECT_TRUE(chunk.startsWith(QByteArray::fromHex("0632ea00")));
    EXPECT_TRUE(chunk.endsWith(QByteArray::fromHex("deadbeef")));

    QDataStreamQt43 stream(chunk);
    qint32 format = 0, version = -1;
    QString product;
    QByteArray payload;
    stream >> format >> product >> version >> payload;
    EXPECT_EQ(product, "Zoka");
    EXPECT_EQ(version, 0);
    EXPECT_EQ(payload, "engine state");

    // The plug-in accepts its own output, written as version 0, and the engine receives the
    // payload without the envelope around it.
    EXPECT_TRUE(set(kChnk, chunk));
    ASSERT_EQ(engine->received.size(), 1u);
    EXPECT_EQ(engine->received[0].first, kChnk);
    EXPECT_EQ(engine->received[0].second, "engine state");
}

// The envelope's payload is the engine's block as it is; no block, or an
// empty one, is written as a null array.
TEST_F(PluginFixture, EnvelopePayloadsAreTheEngineBlocks)
{
    const QByteArray large = largeBlock(5);
    const struct
    {
        const char* what;
        bool present;
        QByteArray block;
    } cases[] = {
        {"no block", false, QByteArray()},
        {"empty block", true, QByteArray("")},
        {"block with zero bytes", true, QByteArray("a\0b\0", 4)},
        {"large block", true, large},
    };
    for (const auto& c : cases) {
        engine->blocks.erase(kChnk);
        if (c.present)
            engine->blocks[kChnk] = c.block;
        QDataStreamQt43 stream(get(kChnk));
        qint32 format = 0, version = -1;
        QString product;
        QByteArray payload;
        quint32 trailer = 0;
        stream >> format >> product >> version >> payload >> trailer;
        EXPECT_EQ(stream.status(), QDataStream::Ok) << c.what;
        // QByteArray treats null and empty as equal, so the comparison below cannot tell them
        // apart and isNull() is checked separately. An empty block must come back as null too.
        EXPECT_EQ(payload.isNull(), c.block.isEmpty()) << c.what;
        EXPECT_EQ(payload, c.block) << c.what;
        EXPECT_EQ(trailer, 0xDEADBEEFu) << c.what;
    }
}

// The payload reaches the engine whole whatever it holds, and the bytes
// after it are still read as the trailer.
TEST_F(PluginFixture, EnvelopePayloadsArriveWhole)
{
    const QByteArray large = largeBlock(7);
    const struct
    {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"null", QByteArray()},
        {"empty", QByteArray("")},
        {"with zero bytes", QByteArray("a\0b\0", 4)},
        {"large", large},
    };
    for (const auto& c : cases) {
        // Cleared on each pass so that a size of 1 means this envelope alone reached the engine.
        engine->received.clear();
        Envelope e;
        e.payload = c.payload;
        EXPECT_TRUE(set(kChnk, envelope(e))) << c.what;
        ASSERT_EQ(engine->received.size(), 1u) << c.what;
        EXPECT_EQ(engine->received[0].second.size(), c.payload.size()) << c.what;
        EXPECT_EQ(engine->received[0].second, c.payload) << c.what;
    }
}

TEST_F(PluginFixture, NewerSettingsAreRefusedWithAnAlert)
{
    Envelope newer;
    // One above 104000000, the version that the default envelope carries and the plug-in accepts.
    newer.version = 104000001;
    // A refusal still returns true, unlike a damaged envelope, which returns false. The engine
    // receives nothing, and each attempt queues its own alert and tells the editor.
    EXPECT_TRUE(set(kChnk, envelope(newer)));
    EXPECT_TRUE(set(kChnk, envelope(newer)));
    EXPECT_TRUE(engine->received.empty());
    EXPECT_TRUE(plugin->settingsRefused());
    EXPECT_EQ(plugin->pendingActionCount(), 2);
    EXPECT_EQ(editor.told, std::vector<bool>({false, false}));

    // Nothing is shown until idle() is called, and each call takes one action. Both boxes are then
    // open together, so showing one does not wait for it to be closed.
    plugin->idle();
    EXPECT_EQ(plugin->pendingActionCount(), 1);
    plugin->idle();
    EXPECT_EQ(plugin->pendingActionCount(), 0);
    int alerts = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == "incompatible settings")
            ++alerts;
    }
    EXPECT_EQ(alerts, 2);

    // An acceptable envelope afterwards clears the refusal, tells the editor so and reaches the
    // engine.
    EXPECT_TRUE(set(kChnk, envelope(Envelope{})));
    EXPECT_FALSE(plugin->settingsRefused());
    EXPECT_EQ(editor.told.back(), true);
    EXPECT_EQ(engine->received.size(), 1u);
}

TEST_F(PluginFixture, BytesWithoutTheTrailerGoToTheRouterAsTheyAre)
{
    // Four bytes that are the trailer and nothing else also pass through unchanged, just like
    // bytes that have no trailer at all.
    const QByteArray raw[] = {QByteArray("\xDE\xAD\xBE\xEF", 4), QByteArray("state that is not wrapped")};
    for (const QByteArray& bytes : raw) {
        engine->received.clear();
        EXPECT_TRUE(set(kChnk, bytes));
        ASSERT_EQ(engine->received.size(), 1u);
        EXPECT_EQ(engine->received[0].second, bytes);
    }
}

TEST_F(PluginFixture, DamagedEnvelopesAreRefusedAndChangeNothing)
{
    plugin->assignments()->fromBytes(assignmentList({{7, 4}}));
    // Compared after every damaged envelope, so that even one record applied from a bad list would
    // show.
    const QByteArray assignmentsBefore = plugin->assignments()->toBytes();

    QByteArray longPayload = envelope(Envelope{});
    // Skips the format (4 bytes), the product name (4 of length and 8 for four letters) and the
    // version (4) to reach the last byte of the big-endian payload length. It turns 7 into 127,
    // with only 11 bytes following.
    longPayload[4 + 12 + 4 + 3] = '\x7F'; // payload length now far beyond the end
    Envelope badRecord;
    badRecord.withAssignments = true;
    // The first record is valid and gives slot 7 another parameter than the stored one, so
    // applying records before the whole list is checked would change the assignments.
    badRecord.assignments = assignmentList({{7, 1}, {132, 1}});
    Envelope cutList;
    cutList.withAssignments = true;
    // Ten bytes hold the four-byte count and only the first six bytes of the record it promises.
    cutList.assignments = assignmentList({{7, 1}}).left(10);
    Envelope padded;
    padded.payload = "x";
    QByteArray extra = envelope(padded);
    // Inserted just before the last four bytes, so the trailer still ends the chunk.
    extra.insert(extra.size() - 4, QByteArray("junk"));

    // Every row keeps the trailer at its end; without it the bytes would go to the router as they
    // are instead of being read as an envelope.
    const struct
    {
        const char* what;
        int id;
        QByteArray bytes;
    } cases[] = {
        {"header cut", kChnk, QByteArray::fromHex("0632ea00" "0000") + QByteArray::fromHex("deadbeef")},
        {"payload longer than the chunk", kChnk, longPayload},
        {"bytes between payload and trailer", kChnk, extra},
        {"assignment record with a bad slot", kMidi, envelope(badRecord)},
        {"assignment list cut short", kMidi, envelope(cutList)},
    };
    for (const auto& c : cases) {
        engine->received.clear();
        EXPECT_FALSE(set(c.id, c.bytes)) << c.what;
        EXPECT_TRUE(engine->received.empty()) << c.what;
        EXPECT_EQ(plugin->assignments()->toBytes(), assignmentsBefore) << c.what;
        EXPECT_FALSE(plugin->settingsRefused()) << c.what;
        // Damage raises no alert and does not count as refused settings; only the false return
        // value reports it.
        EXPECT_EQ(plugin->pendingActionCount(), 0) << c.what;
    }
    EXPECT_FALSE(plugin->setChunk(kChnk, nullptr, 12));
    EXPECT_FALSE(plugin->setChunk(kChnk, "abc", -1));
}

TEST_F(PluginFixture, MidiChunkCarriesTheAssignments)
{
    plugin->assignments()->fromBytes(assignmentList({{7, 4}, {10, 5}}));
    engine->blocks[kMidi] = "sync";
    const QByteArray chunk = get(kMidi);

    HostAdapter otherHost;
    // A second plug-in with its own host starts without these assignments, so a match afterwards
    // shows that the chunk carried them.
    testproduct::Plugin other(&otherHost);
    other.addInterfaceWithId(&otherHost, noxPlugin::kAutomationId);
    other.queryInterface(noxPlugin::kRouterId);
    EXPECT_TRUE(other.setChunk(kMidi, chunk.constData(), chunk.size()));
    EXPECT_EQ(other.assignments()->toBytes(), plugin->assignments()->toBytes());
    ASSERT_EQ(other.engine()->received.size(), 1u);
    EXPECT_EQ(other.engine()->received[0].second, "sync");

    // Too many records: the payload is applied, the assignments are kept.
    Envelope tooMany;
    tooMany.withAssignments = true;
    // The count claims 5000 records while one follows. Unlike a list that is cut short, this does
    // not fail the whole chunk.
    tooMany.assignments = assignmentList({{1, 1}}, 5000);
    const QByteArray before = plugin->assignments()->toBytes();
    EXPECT_TRUE(set(kMidi, envelope(tooMany)));
    EXPECT_EQ(plugin->assignments()->toBytes(), before);
    ASSERT_EQ(engine->received.size(), 1u);
    EXPECT_EQ(engine->received[0].second, "payload");
}

TEST_F(PluginFixture, OtherChunkIdsFollowTheRoutersList)
{
    // The size comes to 7, the length of "ignored". The engine is told the id but gets a null
    // block, so the bytes themselves are dropped.
    EXPECT_TRUE(plugin->setChunk(nox::fourcc("plfi"), "ignored", 99 > 7 ? 7 : 99));
    ASSERT_EQ(engine->received.size(), 1u);
    EXPECT_EQ(engine->received[0].first, nox::fourcc("plfi"));
    EXPECT_TRUE(engine->received[0].second.isNull());

    EXPECT_TRUE(set(nox::fourcc("prst"), "preset"));
    EXPECT_EQ(engine->received.back().second, "preset");
    // An id the router does not know is refused before it reaches the engine, which has still
    // received only "plfi" and "prst".
    EXPECT_FALSE(set(nox::fourcc("zzzz"), "x"));
    EXPECT_EQ(engine->received.size(), 2u);

    const unsigned char lock = 1;
    EXPECT_FALSE(plugin->setChunk(nox::fourcc("elck"), reinterpret_cast<const char*>(&lock), 1));
    EXPECT_EQ(engine->received.size(), 2u);

    engine->blocks[nox::fourcc("prst")] = "stored preset";
    EXPECT_EQ(get(nox::fourcc("prst")), "stored preset");

    engine->blocks[nox::fourcc("ltcy")] = "1234";
    int size = 0;
    const char* latency = plugin->getChunk(nox::fourcc("ltcy"), &size);
    EXPECT_EQ(latency, engine->blocks[nox::fourcc("ltcy")].constData()); // the Router's own, not a copy
    EXPECT_EQ(size, 4);
    EXPECT_EQ(plugin->getChunk(nox::fourcc("zzzz"), &size), nullptr);
}

TEST_F(PluginFixture, IdleRunsOneQueuedActionPerCall)
{
    std::vector<int> log;
    for (int tag = 1; tag <= 3; ++tag)
        plugin->queueAction(new Recording(log, tag));
    // The log grows by exactly one entry per call, in the order the actions were queued. A further
    // call on the empty queue adds nothing.
    for (size_t call = 1; call <= 3; ++call) {
        plugin->idle();
        EXPECT_EQ(log.size(), call);
    }
    EXPECT_EQ(log, std::vector<int>({1, 2, 3}));
    plugin->idle();
    EXPECT_EQ(log.size(), 3u);
}
