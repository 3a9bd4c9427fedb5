// The shell editor: its frame and parts, gestures reaching the host, the
// MIDI-learn menu, host parameters under a position, the idle tick, and the
// editor's part of the plug-in state.
#include "../TestProduct.h"
#include "EditorTestSupport.h"

#include "gui/Dispatcher.h"
#include "gui/vxPoti.h"
#include "shell/DataStream.h"
#include "shell/PageRegistry.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/FoundryGUI.h"
#include "shell/editor/MidiLearn.h"
#include "shell/editor/MultiPurposeDisplay.h"
#include "shell/editor/PageActions.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using editortest::CounterPage;
using testproduct::HostAdapter;

namespace {

// A settings block whose settings version is one above the newest known. The fields are read back
// by position, so their order and the fixed-width casts are part of the format.
QByteArray newerSettings()
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(CFoundryPlugin::kFormatVersion) << QString("Zoka")
           << qint32(CFoundryPlugin::kNewestSettingsVersion + 1) << QByteArray("x") << quint32(0xDEADBEEF);
    return bytes;
}

// Differs from newerSettings() only in the settings version, here 0, so the different outcome in
// the test hangs on that field alone.
QByteArray compatibleSettings()
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    stream << qint32(CFoundryPlugin::kFormatVersion) << QString("Zoka") << qint32(0) << QByteArray("x")
           << quint32(0xDEADBEEF);
    return bytes;
}

struct EditorFixture : ::testing::Test
{
    EditorFixture()
    {
        // Pages and product are registered before the factory is asked for the plug-in by name.
        // This runs for every test in the process, so registering again must do no harm.
        editortest::registerTestPages();
        testproduct::registerTestProduct();
        plugin.reset(static_cast<testproduct::Plugin*>(
            noxPlugin::PluginFactory::instance().create(noxPlugin::kPluginInstanceName, &host)));
        // The one host adapter serves under both ids and is added before the router is asked for.
        // The router is later read through plugin->router(), so the answer of the query is not
        // kept.
        plugin->addInterfaceWithId(&host, noxPlugin::kAutomationId);
        plugin->addInterfaceWithId(&host, noxPlugin::kHostParentId);
        plugin->queryInterface(noxPlugin::kRouterId);
        // Held by a plain pointer because its life ends through release() in the destructor, not
        // through delete.
        editor = new CFoundryGUI(plugin.get());
        plugin->addInterface(editor);
        controller = editor->controller();
        controller->setPageArea(editor->PluginFrame);
        // Action names and page names differ on purpose: currentActionName() answers "MainPage"
        // while the page it creates is "PageA".
        controller->registerAction("MainPage", new CreatePageAction(controller, "PageA"));
        controller->registerAction("OtherPage", new CreatePageAction(controller, "PageB"));
        controller->setDefaultPageName("MainPage");
    }
    ~EditorFixture() override
    {
        // The plug-in must let go of the editor before the editor is released. Both happen in the
        // destructor body, while the plugin member is still alive.
        plugin->removeInterface(editor);
        editor->release();
    }

    // Null when no page is open or the open one is of another class, so tests may call through it
    // only after showing a page.
    CounterPage* counter() { return qobject_cast<CounterPage*>(controller->currentPage()); }
    // Copies the bytes at once, so the result does not depend on how long the editor keeps its
    // buffer. A null answer becomes an empty array, which the tests read as no block.
    QByteArray save()
    {
        int size = -1;
        const char* data = editor->saveState(&size);
        return data ? QByteArray(data, size) : QByteArray();
    }
    // The block as a host's thread other than the editor's is answered.
    QByteArray saveOffThread()
    {
        QByteArray block;
        // The worker writes block through a reference and join() comes before the read, so no lock
        // is needed.
        std::thread worker([&] { block = save(); });
        worker.join();
        return block;
    }
    // The knob belongs to PluginFrame, which deletes it. It covers 10 to 29 both ways, so the
    // position (15, 15) used by the host parameter test lies inside it. Two knobs made here lie on
    // top of each other.
    vxPoti* knob(const char* target)
    {
        auto* poti = new vxPoti(editor->PluginFrame);
        poti->setGeometry(10, 10, 20, 20);
        poti->setProperty("target", QString::fromLatin1(target));
        return poti;
    }

    HostAdapter host;
    std::unique_ptr<testproduct::Plugin> plugin;
    CFoundryGUI* editor = nullptr;
    CFoundryController* controller = nullptr;
};

} // namespace

TEST_F(EditorFixture, FrameHoldsTheEditorsParts)
{
    // An editor without a plug-in must still build its frame at the normal size.
    CFoundryGUI bare(nullptr);
    EXPECT_EQ(bare.objectName(), "MainFrame");
    EXPECT_EQ(bare.size(), QSize(80, 46));

    EXPECT_EQ(editor->objectName(), "MainFrame");
    ASSERT_NE(editor->MainBg, nullptr);
    EXPECT_EQ(editor->MainBg->objectName(), "MainBg");
    EXPECT_EQ(editor->PluginFrame->parentWidget(), editor->MainBg);
    EXPECT_EQ(editor->PluginFrame->property("dispatcher").value<void*>(), static_cast<void*>(editor->dispatcher()));
    EXPECT_EQ(editor->PluginFrame->property("router").value<void*>(), static_cast<void*>(plugin->router()));
    EXPECT_EQ(findDispatcher(editor->PluginFrame), editor->dispatcher());
    EXPECT_EQ(editor->getInterfaceId(), 1005);
    EXPECT_EQ(controller->getName(), "FQ_Controller");
    for (const char* action : {"ShowVersion", "LoadAssignments", "SaveAssignments", "ResetAssignments",
                               "IncompatibleSettingsPage"})
        EXPECT_NE(controller->action(action), nullptr) << action;
    // The controller's node hangs under the Dispatcher's root, so target
    // strings reach its actions.
    EXPECT_EQ(nox::findNode(editor->dispatcher()->root(), "FQ_Controller/"), static_cast<nox::INode*>(controller));
}

TEST_F(EditorFixture, KnobGesturesReachTheHost)
{
    vxPoti* poti = knob("./P7");
    // The gesture is invoked by name. Sender and receiver share this thread, so the call is direct
    // and the host has recorded it by the next line.
    QMetaObject::invokeMethod(poti, "beginValueChange");
    QMetaObject::invokeMethod(poti, "valueChanged", Q_ARG(double, 0.75));
    QMetaObject::invokeMethod(poti, "endValueChange");
    // One begin, one change and one end, in this order: a host needs the change enclosed by the
    // other two to record it as one gesture.
    ASSERT_EQ(host.gestures.size(), 3u);
    EXPECT_EQ(host.gestures[0].kind, 'b');
    EXPECT_EQ(host.gestures[0].index, 7);
    EXPECT_EQ(host.gestures[1].kind, 'p');
    EXPECT_FLOAT_EQ(host.gestures[1].value, 0.75f);
    EXPECT_EQ(host.gestures[2].kind, 'e');

    // The host's own changes come back through the editor.
    editor->parameterChanged(7, 0.5f);
    EXPECT_FLOAT_EQ(plugin->engine()->getParameter(7), 0.5f);
}

TEST_F(EditorFixture, ContextMenuOfABoundControlOffersMidiLearn)
{
    vxPoti* poti = knob("./P7");
    vxPoti* other = knob("./P8");
    emit poti->contextMenuRequested(QPoint(50, 50));
    ASSERT_NE(editor->contextMenu(), nullptr);
    EXPECT_TRUE(editor->contextMenu()->isVisible());
    CFoundryMidiLearn* first = editor->midiLearn();
    ASSERT_NE(first, nullptr);
    // The parameter's name, a separator and five commands.
    ASSERT_EQ(editor->contextMenu()->actions().size(), 7);
    EXPECT_EQ(editor->contextMenu()->actions()[0]->text(), "P7");

    // A second request while open: new entries, new learn object.
    emit other->contextMenuRequested(QPoint(60, 60));
    EXPECT_NE(editor->midiLearn(), first);
    // Seven again, not fourteen: the open menu is emptied before it is filled for the other
    // control.
    ASSERT_EQ(editor->contextMenu()->actions().size(), 7);
    EXPECT_EQ(editor->contextMenu()->actions()[0]->text(), "P8");
    // Index 2 is the first command, after the name at 0 and the separator at 1.
    editor->contextMenu()->actions()[2]->trigger(); // Learn MIDI CC
    EXPECT_TRUE(plugin->assignments()->learnPending());
    editor->contextMenu()->hide();
}

TEST_F(EditorFixture, HostParameterAtNeedsAnAutomationLayer)
{
    vxPoti* poti = knob("./P7");
    // The position is inside the knob and the knob is bound, yet without the layer property the
    // host is offered nothing.
    EXPECT_EQ(editor->hostParameterAt(15, 15), -1);
    poti->setProperty("automationLayer", 2);
    EXPECT_EQ(editor->hostParameterAt(15, 15), 7);
    EXPECT_EQ(editor->hostParameterAt(70, 40), -1); // nothing bound there
}

TEST_F(EditorFixture, IdleShowsTheProductNameThenTheLastControllerChange)
{
    auto* display = new MultiPurposeDisplay(editor->PluginFrame);
    controller->setDisplay(display);
    display->setDisplayEnabled(true);
    display->setTextFormat(QStringLiteral("%n"));
    // No controller has changed a parameter yet, so the tick has only the product name to put in
    // for %n.
    editor->idle();
    EXPECT_EQ(display->shownText(), "Zoka");

    plugin->assignments()->armLearn(plugin->engine(), 9, true);
    // Control change on the first channel, controller 20, value 127. As learning is armed for
    // parameter 9, this one event both binds the controller and counts as a change of P9.
    const unsigned char cc[3] = {0xB0, 20, 127};
    plugin->assignments()->receiveEvent(cc, 0, true);
    bool posted = false;
    // A queued call runs only when events are served. The test does not serve them itself, so the
    // flag shows that idle() did.
    QMetaObject::invokeMethod(qApp, [&] { posted = true; }, Qt::QueuedConnection);
    editor->idle();
    EXPECT_TRUE(display->shownText().contains("P9")) << display->shownText().toStdString();
    EXPECT_TRUE(posted); // posted events are served by the tick
}

TEST_F(EditorFixture, StateBlockFollowsTheOpenPage)
{
    EXPECT_TRUE(save().isEmpty()); // no page open, no block
    controller->showPage("MainPage");
    counter()->value = 3;
    const QByteArray main = save();
    ASSERT_FALSE(main.isEmpty());
    controller->showPage("OtherPage");
    counter()->value = 4;
    const QByteArray other = save();

    // Restoring opens the page the block names, with its stored state.
    controller->showPage("MainPage");
    // A value in neither block, so the 4 found after the restore can only come from the block.
    counter()->value = 9;
    ASSERT_TRUE(editor->restoreState(other.constData(), other.size(), false));
    EXPECT_EQ(controller->currentActionName(), "OtherPage");
    EXPECT_EQ(counter()->value, 4);
    // A preset keeps the page on screen.
    ASSERT_TRUE(editor->restoreState(main.constData(), main.size(), true));
    EXPECT_EQ(controller->currentActionName(), "OtherPage");
}

TEST_F(EditorFixture, RestoreFromAWorkerThreadWaitsForTheTick)
{
    controller->showPage("MainPage");
    controller->showPage("OtherPage");
    counter()->value = 6;
    const QByteArray block = save();
    // Leaves the page named in the block, so that opening it again can be seen.
    controller->showPage("MainPage");

    bool answer = false;
    std::thread worker([&] {
        QByteArray copy = block;
        answer = editor->restoreState(copy.constData(), copy.size(), false);
        // Wipes the bytes before the tick applies them. The value 6 arrives only if restoreState()
        // took its own copy.
        copy.fill('\0'); // the caller's bytes may go at once
    });
    worker.join();
    // True means the block was accepted, not applied: the page on screen has not changed yet.
    // Pages are widgets and may be touched only on the editor's thread, hence the wait for idle().
    EXPECT_TRUE(answer);
    EXPECT_EQ(controller->currentActionName(), "MainPage");
    editor->idle();
    EXPECT_EQ(controller->currentActionName(), "OtherPage");
    EXPECT_EQ(counter()->value, 6);
}

TEST_F(EditorFixture, SaveStateOffTheEditorThreadAnswersTheLastBlock)
{
    controller->showPage("OtherPage");
    counter()->value = 5;
    editor->idle();
    const QByteArray made = save();
    counter()->value = 8; // not seen off the thread until the next tick

    // The counter already stands at 8, but the answer is still the block with 5 from the last
    // tick: a foreign thread must not read the page itself.
    EXPECT_EQ(saveOffThread(), made);
}

// The tick makes the block again only when the state changed: after every
// tick the block answered off the editor's thread is the one the editor
// would make now, whatever changed in between (or nothing).
TEST_F(EditorFixture, EveryTickLeavesTheOffThreadBlockInStepWithTheEditor)
{
    controller->showPage("MainPage");
    counter()->value = 1;
    editor->idle();
    const QByteArray first = save();
    // The steps build on each other and cannot be reordered freely. Step 4 leaves -7 on OtherPage,
    // step 5 returns to MainPage with its stored 2, step 6 restores the first block and its 1, and
    // step 7 ends on that same 1.
    const std::function<void()> changes[] = {
        [] {},                                   // nothing
        [&] { counter()->value = 2; },           // the open page's own state
        [&] { counter()->value = 2; },           // written again, the same
        [&] { controller->showPage("OtherPage"); },
        [&] { counter()->value = -7; },
        [&] { controller->showPage("MainPage"); }, // its stored state comes back
        [&] { ASSERT_TRUE(editor->restoreState(first.constData(), first.size(), false)); },
        [&] { counter()->value = 3; counter()->value = 1; }, // changed and back between ticks
        [&] { controller->openPage(QString()); },            // no page: no block
    };
    int step = 0;
    for (const auto& change : changes) {
        change();
        editor->idle();
        // Asked before save(), because a save on the editor's own thread could renew the block and
        // so hide one that the tick had left stale.
        const QByteArray offThread = saveOffThread();
        const QByteArray now = save();
        // Compared as hex text, so a mismatch prints readably and zero bytes inside the block stay
        // visible.
        EXPECT_EQ(offThread.toHex().toStdString(), now.toHex().toStdString()) << "step " << step;
        ++step;
    }
}

TEST_F(EditorFixture, RefusedSettingsShowNoPageUntilCompatibleOnesArrive)
{
    controller->showPage("MainPage");
    const QByteArray newer = newerSettings();
    // The plug-in takes the chunk and answers true although the settings are too new; the refusal
    // shows in the editor.
    ASSERT_TRUE(plugin->setChunk(nox::fourcc("chnk"), newer.constData(), newer.size()));
    editor->attach(nullptr, 0, 0);
    // The action is current but there is no page object, so code that reads currentPage() must
    // expect null here.
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(controller->currentActionName(), "IncompatibleSettingsPage");

    const QByteArray compatible = compatibleSettings();
    ASSERT_TRUE(plugin->setChunk(nox::fourcc("chnk"), compatible.constData(), compatible.size()));
    // Nobody calls showPage(): the tick notices that the settings are now compatible and opens the
    // page.
    editor->idle();
    EXPECT_EQ(controller->currentActionName(), "MainPage");
    EXPECT_NE(counter(), nullptr);
    editor->detach();
}
