// The page controller: pages by action, page states, the GUI state block,
// the assignment file commands and setting files.
#include "EditorTestSupport.h"

#include "engine/core/FourCC.h"
#include "presets/TfxFile.h"
#include "shell/PluginInfo.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MissingContentPage.h"
#include "shell/editor/PageActions.h"
#include "shell/TestProduct.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using editortest::CounterPage;
using testproduct::EngineDSP;

namespace {

// The bytes a CounterPage saves: a big-endian qint32, so 5 becomes 00 00 00 05. When this array is
// itself streamed into a state block, QDataStream puts its four-byte length in front.
QByteArray pageState(qint32 value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_3);
    stream << value;
    return bytes;
}

// A controller without plug-in, engine or assignments, but with two actions that open counter
// pages. Action names and page names differ: MainPage opens PageA and OtherPage opens PageB. The
// current action is compared with the first kind, stored states are looked up by the second.
struct ControllerFixture : ::testing::Test
{
    ControllerFixture()
    {
        editortest::registerTestPages();
        area.resize(200, 100);
        controller = std::make_unique<CFoundryController>(&root, nullptr, nullptr, nullptr, false);
        controller->setName("FQ_Controller");
        controller->setPageArea(&area);
        controller->registerAction("MainPage", new CreatePageAction(controller.get(), "PageA"));
        controller->registerAction("OtherPage", new CreatePageAction(controller.get(), "PageB"));
    }
    ~ControllerFixture() override
    {
        // This body runs before the members are destroyed, so the blur threads end while the
        // controller and the page area still exist.
        if (controller)
            controller->waitForBlurThreads();
    }

    // Null when no page is open or the open page is of another class.
    CounterPage* counter() { return qobject_cast<CounterPage*>(controller->currentPage()); }

    QByteArray save()
    {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        controller->saveState(stream);
        return bytes;
    }
    void restore(QByteArray bytes, bool isPreset)
    {
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        // Success is expected even for the block cut short in GuiStateBlockLayout; the loss shows
        // only in the page states.
        EXPECT_TRUE(controller->restoreState(stream, isPreset));
    }

    // Members are destroyed from the last to the first, so the controller goes before the area and
    // the node it was given.
    nox::Node root;
    QWidget area;
    std::unique_ptr<CFoundryController> controller;
};

} // namespace

TEST_F(ControllerFixture, DefaultPageAndUnknownPages)
{
    int created = 0;
    QObject scope; // disconnects the counter when the test body ends
    QObject::connect(controller.get(), &CFoundryController::pageCreated, &scope, [&] { ++created; });
    // Without a default page name the reserved name opens nothing and pageCreated is not emitted.
    controller->showPage("_defaultpage_");
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(created, 0);

    // The default is an action name, which leads on to the page name PageA.
    controller->setDefaultPageName("MainPage");
    controller->showPage("_defaultpage_");
    ASSERT_NE(counter(), nullptr);
    EXPECT_EQ(counter()->parentWidget(), &area);
    EXPECT_EQ(controller->currentPageName(), "PageA");
    EXPECT_EQ(controller->currentActionName(), "MainPage");
    EXPECT_EQ(created, 1);

    // A page name without a class closes the open page and leaves the area empty.
    controller->registerAction("Nowhere", new CreatePageAction(controller.get(), "NoSuchPage"));
    controller->showPage("Nowhere");
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_TRUE(area.findChildren<Page*>().isEmpty());
    // The signal comes for the failed page too: one for PageA and one for NoSuchPage make 2.
    EXPECT_EQ(created, 2);

    // Targets reach the actions through the node; lookups add nothing.
    EXPECT_NE(nox::findAttribute(&root, "./FQ_Controller/ShowVersion"), nullptr);
    EXPECT_EQ(controller->getAttribute("NotThere"), nullptr);
    // Asked after getAttribute, so an entry created by that lookup would show up here.
    EXPECT_FALSE(controller->hasAttribute("NotThere"));
    EXPECT_EQ(controller->action("NotThere"), nullptr);
}

TEST_F(ControllerFixture, SwitchingBackRestoresThePagesState)
{
    controller->showPage("MainPage");
    counter()->value = 7;
    controller->showPage("OtherPage");
    // PageB has no stored state yet and starts at 0; a 7 here would mean that the two pages share
    // a state because they share a class.
    EXPECT_EQ(counter()->value, 0);
    counter()->value = 3;
    controller->showPage("MainPage");
    // Leaving PageA stored its 7 under the page name, and opening OtherPage in between must not
    // have overwritten it.
    EXPECT_EQ(counter()->value, 7);
    controller->showPage("OtherPage");
    EXPECT_EQ(counter()->value, 3);
}

TEST_F(ControllerFixture, GuiStateBlockLayout)
{
    // Before a page has been opened nothing is written, not even a count of zero.
    EXPECT_TRUE(save().isEmpty());

    controller->showPage("MainPage");
    counter()->value = 5;
    controller->showPage("OtherPage");
    counter()->value = 9;

    QByteArray expected;
    {
        QDataStream stream(&expected, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        // The layout is the current action's name, the number of states, then pairs of page name
        // and state. PageB comes before PageA here. The 9 belongs to the page still open, so
        // saving has to collect its state as well as those of pages already left.
        stream << QString("OtherPage") << quint32(2) << QString("PageB") << pageState(9) << QString("PageA")
               << pageState(5);
    }
    EXPECT_EQ(save(), expected);
    // Byte facts: big-endian count of UTF-16 bytes, the name's code units.
    EXPECT_EQ(expected.left(6), QByteArray("\0\0\0\x12\0O", 6));

    // Read back in any order: ascending names, and it switches to MainPage.
    QByteArray ascending;
    {
        QDataStream stream(&ascending, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        // OtherPage is open at this point, so naming MainPage makes the restore change pages.
        stream << QString("MainPage") << quint32(2) << QString("PageA") << pageState(11) << QString("PageB")
               << pageState(12);
    }
    restore(ascending, false);
    EXPECT_EQ(controller->currentActionName(), "MainPage");
    ASSERT_NE(counter(), nullptr);
    // The page opens with the state stored for it, not the one it had.
    EXPECT_EQ(counter()->value, 11);
    // The stored states are raw bytes, so PageB's can be checked before that page is opened.
    EXPECT_EQ(controller->pageStates().value("PageA"), pageState(11));
    EXPECT_EQ(controller->pageStates().value("PageB"), pageState(12));
    controller->showPage("OtherPage");
    EXPECT_EQ(counter()->value, 12);

    // A preset takes the states without switching.
    restore(ascending, true);
    EXPECT_EQ(controller->currentActionName(), "OtherPage");

    // An entry cut short leaves no states at all.
    restore(ascending.left(ascending.size() - 2), true);
    // The two missing bytes belong to PageB's value. PageA's entry before it is whole, and still
    // it must not be kept.
    EXPECT_TRUE(controller->pageStates().isEmpty());
}

TEST_F(ControllerFixture, StoredStateRunsOnlyPageActions)
{
    editortest::ScriptedDialogs dialogs;
    struct Counting : Action
    {
        // The comma operator counts the call first and then returns true.
        bool trigger() override { return ++count, true; }
        int count = 0;
    };
    auto* command = new Counting;
    controller->registerAction("SaveAssignments", command);
    controller->showPage("MainPage");
    // A command registered by the test, one the controller brings along and a name without an
    // action: a stored block may name them, but must neither run them nor make them current.
    for (const char* name : {"SaveAssignments", "ShowVersion", "NoSuchAction"}) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        // A count of zero, so the block carries nothing but the action name.
        stream << QString(name) << quint32(0);
        restore(bytes, false);
        EXPECT_EQ(controller->currentActionName(), "MainPage") << name;
    }
    // The action name alone would not reveal a command that ran without opening a page, so the
    // trigger count and the dialogs are checked too.
    EXPECT_EQ(command->count, 0);
    EXPECT_TRUE(dialogs.asked.isEmpty());
}

TEST_F(ControllerFixture, MissingContentPageStaysAgainstRestoredState)
{
    controller->showPage("ShowMissingContentPage");
    EXPECT_EQ(controller->currentPageName(), "MissingContentPage");
    Page* page = controller->currentPage();
    ASSERT_NE(page, nullptr);

    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_3);
        stream << QString("MainPage") << quint32(1) << QString("PageA") << pageState(4);
    }
    restore(bytes, false);
    EXPECT_EQ(controller->currentPageName(), "MissingContentPage");
    // The pointer is compared as well, since a page closed and built again would have the same
    // name.
    EXPECT_EQ(controller->currentPage(), page);
    // Only the switch is refused. The states are still taken over, and the single entry shows that
    // the missing content page adds none of its own.
    EXPECT_EQ(controller->pageStates().size(), 1);
    EXPECT_EQ(controller->pageStates().value("PageA"), pageState(4));
}

// ---- assignments ----

struct AssignmentFilesFixture : ::testing::Test
{
    AssignmentFilesFixture()
    {
        // Needed before loadCompiledDefault(), which opens its file through a resource path.
        registerShellResources();
        router.setDSP(engine);
        assignments = std::make_unique<InstanceAssignments>(&host, &router, engine, engine);
    }

    // A failed ASSERT ends only this helper; the calling test runs on.
    void loadCompiledDefault()
    {
        QFile file(":/MIDIAssignments/Default.noxMIDI");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(assignments->fromBytes(file.readAll()));
    }

    // Declared first and so destroyed last, after the router and the assignments that were given
    // its address.
    testproduct::HostAdapter host;
    Router router{&host};
    EngineDSP* engine = new EngineDSP(100, "Engine"); // owned by the router
    std::unique_ptr<InstanceAssignments> assignments;
    editortest::ScriptedDialogs dialogs;
};

TEST_F(AssignmentFilesFixture, FolderIsTheUsersProgramFilesFolder)
{
    // The last argument decides about the file commands: with true the controller has
    // ResetAssignments, with false, as for the learn controller below, it has not.
    CFoundryController controller(nullptr, nullptr, engine, assignments.get(), true);
    const QString folder = programFilesFolder() + "/Noxtone/Zoka/MIDIAssignments";
    EXPECT_EQ(controller.assignmentFolder(), folder);
    EXPECT_EQ(controller.lastAssignmentFolder(), folder);
    // Nothing in this test saves a file, so the folder has to be there without one.
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(folder.startsWith(QDir::homePath())) << folder.toStdString();
    for (const char* name : {"LoadAssignments", "SaveAssignments", "ResetAssignments"})
        EXPECT_NE(controller.action(name), nullptr) << name;

    CFoundryController learn(nullptr, nullptr, engine, assignments.get(), false);
    EXPECT_EQ(learn.action("ResetAssignments"), nullptr);
    EXPECT_TRUE(learn.productName().isEmpty());
}

TEST_F(AssignmentFilesFixture, ResetPrefersTheUsersDefaultThenTheCompiledOne)
{
    CFoundryController controller(nullptr, nullptr, engine, assignments.get(), true);
    loadCompiledDefault();
    const int compiledCount = assignments->assignmentCount();
    // With a count of 1 the compiled default could not be told from the user's file below.
    ASSERT_GT(compiledCount, 1);

    // The user's own default: one assignment.
    InstanceAssignments single(&host, &router, engine, engine);
    // The list is passed without a length and ends at the pair {0, 0}, so this one adds a single
    // assignment.
    const InstanceAssignments::DefaultPair pairs[] = {{7, 3}, {0, 0}};
    single.addDefaultAssignments(pairs, engine);
    const QString user = controller.assignmentFolder() + "/Default.noxMIDI";
    {
        // The inner block closes the file, which flushes it, before resetAssignments() reads it.
        QFile file(user);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(single.toBytes());
    }
    controller.resetAssignments();
    EXPECT_EQ(assignments->assignmentCount(), 1);

    // The folder is not a temporary one, so a file left here would also change the outcome of
    // later runs.
    QFile::remove(user);
    controller.resetAssignments();
    EXPECT_EQ(assignments->assignmentCount(), compiledCount);
}

TEST_F(AssignmentFilesFixture, StartupAssignmentsAreTheInstancesOwn)
{
    CFoundryController controller(nullptr, nullptr, engine, assignments.get(), true);
    // Taken while this is the only controller, to be compared once the others exist.
    const QByteArray startup = controller.startupAssignments();

    // Another instance's controller and a learn controller leave them alone.
    InstanceAssignments other(&host, &router, engine, engine);
    // Two assignments make the other instance's bytes differ from the empty list the first
    // controller started with; equal bytes would hide a shared snapshot.
    const InstanceAssignments::DefaultPair pairs[] = {{9, 1}, {10, 2}, {0, 0}};
    other.addDefaultAssignments(pairs, engine);
    CFoundryController otherController(nullptr, nullptr, engine, &other, true);
    // Built on the other assignments too, so it would disturb the first controller's snapshot if
    // controllers shared one.
    CFoundryController learn(nullptr, nullptr, engine, &other, false);
    EXPECT_EQ(controller.startupAssignments(), startup);
    EXPECT_NE(otherController.startupAssignments(), startup);
}

TEST_F(AssignmentFilesFixture, LoadAndSaveGoThroughTheDialogProvider)
{
    CFoundryController controller(nullptr, nullptr, engine, assignments.get(), true);
    loadCompiledDefault();
    const int count = assignments->assignmentCount();
    QTemporaryDir dir;

    // Save appends the suffix; the dialog starts in the assignment folder.
    dialogs.answer = dir.path() + "/mine";
    controller.action("SaveAssignments")->trigger();
    // value(0) gives an empty string if no dialog was opened, where an index would be out of
    // range.
    EXPECT_EQ(dialogs.directories.value(0), controller.lastAssignmentFolder());
    ASSERT_TRUE(QFile::exists(dir.path() + "/mine.noxMIDI"));
    EXPECT_TRUE(dialogs.warnings.isEmpty());

    // Four zero bytes read as an empty list, so the count after loading can come only from the
    // file.
    assignments->fromBytes(QByteArray(4, '\0'));
    ASSERT_EQ(assignments->assignmentCount(), 0);
    dialogs.answer = dir.path() + "/mine.noxMIDI";
    controller.action("LoadAssignments")->trigger();
    EXPECT_EQ(assignments->assignmentCount(), count);

    // Cancelled: nothing happens.
    dialogs.answer.clear();
    // The empty answer reaches both commands, and the unchanged count shows that loading did not
    // clear the list first.
    controller.action("LoadAssignments")->trigger();
    controller.action("SaveAssignments")->trigger();
    EXPECT_EQ(assignments->assignmentCount(), count);

    // A file that cannot be written is reported, not silently dropped.
    dialogs.answer = dir.path() + "/no/such/folder/x.noxMIDI";
    controller.saveAssignments(nullptr);
    // The successful save gave no warning, so the one counted here comes from the folder that does
    // not exist.
    EXPECT_EQ(dialogs.warnings.size(), 1);
}

// ---- setting files ----

namespace {

// Logs the chunks and the load starts it receives, so a test can see what loading a file passes
// on.
class ChunkPlugin : public noxPlugin::CPlugin
{
public:
    // Empty because the object lives on the test's stack and must not be deleted.
    void release() override {}
    void idle() override {}
    void editorIdle() override {}
    bool setChunk(int id, const char* data, int size) override
    {
        // Copies the bytes, as the caller's buffer need not outlast the call.
        chunks.emplace_back(id, QByteArray(data, size));
        return true;
    }
    const char* getChunk(int, int* size) override
    {
        *size = 0;
        return nullptr;
    }
    void beginStateLoad() override { ++loads; }
    std::vector<std::pair<int, QByteArray>> chunks;
    int loads = 0;
};

} // namespace

TEST(ControllerSettingFiles, LoadItemHandsChunksAndParametersOn)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Kit.TFX";
    noxTfxData data;
    data.parameters = {0.25f, 0.5f, 0.75f};
    // Has to follow the assignment of the values and precede write(), or the file would not carry
    // them.
    data.encodeParameters();
    const std::string chunk = "state bytes";
    data.blocks[nox::fourcc("Vxta")] = std::vector<char>(chunk.begin(), chunk.end());
    data.blocks[nox::fourcc("othr")] = std::vector<char>(3, 'x');
    ASSERT_TRUE(noxTfxWriter(nox::fourcc("Zoka")).write(data, path.toUtf8().constData()));

    ChunkPlugin plugin;
    // Two parameters against three values in the file, so loading also meets a value that has no
    // parameter.
    EngineDSP engine(2, "Engine");
    CFoundryController controller(nullptr, &plugin, &engine, nullptr, false);
    controller.loadItem(0, path, 0);

    // Of the two extra blocks only Vxta reaches the plug-in, under the id chnk; othr is not handed
    // on.
    ASSERT_EQ(plugin.chunks.size(), 1u);
    EXPECT_EQ(plugin.chunks[0].first, nox::fourcc("chnk"));
    EXPECT_EQ(plugin.chunks[0].second, QByteArray::fromStdString(chunk));
    EXPECT_EQ(plugin.loads, 1);
    EXPECT_FLOAT_EQ(engine.getParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(engine.getParameter(1), 0.5f);
    ASSERT_EQ(engine.received.size(), 2u);
    EXPECT_EQ(engine.received[0].first, 3001);
    // The path arrives without its suffix, cut although it is in upper case, and the closing zero
    // byte counts towards the length.
    EXPECT_EQ(engine.received[0].second, (dir.path() + "/Kit").toUtf8() + QByteArray(1, '\0'));
    EXPECT_EQ(engine.received[1].first, nox::fourcc("plfi"));

    // A file that does not read changes nothing.
    controller.loadItem(0, dir.path() + "/none.tfx", 0);
    EXPECT_EQ(plugin.chunks.size(), 1u);
}

TEST(ControllerLifetime, PageAreaGoingFirstTakesItsPage)
{
    editortest::registerTestPages();
    // On the heap, because the test deletes the area while the controller is still alive.
    auto* area = new QWidget;
    auto controller = std::make_unique<CFoundryController>(nullptr, nullptr, nullptr, nullptr, false);
    controller->setPageArea(area);
    controller->registerAction("MainPage", new CreatePageAction(controller.get(), "PageA"));
    controller->showPage("MainPage");
    ASSERT_NE(controller->currentPage(), nullptr);
    // A QWidget deletes its children, so the page goes with the area. The controller must forget
    // both pointers, or its own destructor would reach for freed objects.
    delete area;
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(controller->pageArea(), nullptr);
    controller.reset(); // deletes nothing twice
}
