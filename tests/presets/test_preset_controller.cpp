/*
 * Runs a preset controller against a temporary preset tree and fakes for the engine, the parameter
 * router, the plugin and the dialogs. The fakes write their calls to one shared log, so a test can
 * check which calls were made and in what order. Loads start in the browser or in a named action,
 * pass through the controller and end in the fakes; saves go the other way, from the values held
 * by the fakes into a file in the user folder. The fixture stands in for the controller's owner by
 * reporting the engine's path back to the browser, which is how the current preset moves on
 * between steps.
 */
#include "PresetTestSupport.h"

#include "engine/core/FourCC.h"
#include "gui/ContextMenu.h"
#include "platform/os/KeyState.h"
#include "presets/PresetBrowser.h"
#include "presets/PresetBrowserController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

#include <memory>

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// of two results does not tell these cases apart.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each preset gets its own chunk text, so a test can tell from the plugin's chunk which
        // file was loaded. The files come before the controller because the tests load by index
        // without asking for another scan.
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            writeSetting(tree.factoryFolder() + name + ".tfx", {0.1f, 0.2f, 0.3f}, QByteArray("chunk-") + name);
        makeController();
    }

    void makeController()
    {
        // Destroys the old controller before the new one is built. With the assignment alone, both
        // would exist for a moment and share the same fakes.
        controller.reset();
        controller = std::make_unique<PresetBrowserController>(nullptr, &plugin, PresetTree::kProduct);
        controller->setDSP(&dsp);
        controller->setRouter(&router);
        controller->setMenuParent(&editor);
        // The owner reports every path the engine announces back to the
        // browser, as the patch buttons' preset.
        QObject::connect(browser(), &PresetBrowser::loadItem, &this_, [this](int, QString, int) {
            // Takes the path from the engine and not from the signal, whose path still carries the
            // suffix: "Gamma.tfx" in the signal, "Gamma" in the engine.
            browser()->setCurrentPath(0, QString::fromUtf8(dsp.path));
        });
    }

    PresetBrowser* browser() { return controller->getPresetBrowser(); }

    PresetTree tree;
    // Declared before the fakes because they are constructed from it.
    CallLog log;
    FakeDSP dsp{log};
    FakeRouter router{log, 3};
    FakePlugin plugin{log};
    ScriptedDialogs dialogs;
    QWidget editor;
    QObject this_;
    // Declared last so that it is destroyed first, while the fakes and the editor it was given
    // pointers to still exist.
    std::unique_ptr<PresetBrowserController> controller;
};

TEST_F(ControllerTest, ChosenPresetIsLoadedIntoThePluginAndAnnounced)
{
    ASSERT_TRUE(browser()->loadPatchByIndex(1));
    // The path is announced before the chunk and the parameters are set, and once more after the
    // router has sent its values. The three "param" entries match the three values in the file.
    const QStringList expected = {"path Beta", "chunk chnk", "param 0", "param 1",  "param 2",
                                  "sendAll",   "path Beta",  "router plfi"};
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(plugin.chunk, QByteArray("chunk-Beta"));
    EXPECT_EQ(router.values, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(browser()->currentIndex(), 1);
}

TEST_F(ControllerTest, BrokenOrMissingFileLoadsNothing)
{
    // In the .tfx layout a block opens with a 56-byte header, so 70 bytes leave 14 bytes of
    // payload, too few for three values. The log must stay empty, which means that not even the
    // path is announced before the file has proved readable.
    QFile::resize(tree.factoryFolder() + "Beta.tfx", 70);
    browser()->loadPatchByIndex(1);
    controller->loadItem(0, QStringLiteral("Nowhere.tfx"), 0);
    EXPECT_TRUE(log.entries.isEmpty());
}

TEST_F(ControllerTest, SavedPresetGoesToTheUserFolderIsListedAndFoundAgain)
{
    router.values = {0.25f, 0.5f, 0.75f};
    plugin.chunk = "saved-state";
    // The name is typed without a suffix; the file found at the end is Kick.tfx.
    dialogs.saveName = controller->saveFolder() + "Kick";
    EXPECT_EQ(controller->saveFolder(), tree.userFolder());

    ASSERT_TRUE(controller->saveSetting(&editor));
    EXPECT_EQ(dialogs.lastSaveDirectory, tree.userFolder());
    EXPECT_EQ(log.entries, (QStringList{"path User/Kick", "dsp plfi"}));
    // Presets of the user folder are listed with "User/" in front and without the suffix. The save
    // has to refresh the list itself, as the test asks for no scan.
    const int index = browser()->findItemByPath(0, QStringLiteral("User/Kick"));
    ASSERT_GE(index, 0);

    // Wipes what the fakes hold, so the values checked below can only have come from the saved
    // file.
    router.values = {0, 0, 0};
    plugin.chunk.clear();
    log.entries.clear();
    ASSERT_TRUE(browser()->loadPatchByIndex(unsigned(index)));
    EXPECT_EQ(plugin.chunk, QByteArray("saved-state"));
    EXPECT_EQ(router.values, (std::vector<float>{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(log.entries.front(), QStringLiteral("path User/Kick"));
    EXPECT_EQ(browser()->currentFilePath(), tree.userFolder() + "Kick.tfx");
}

TEST_F(ControllerTest, SaveDialogAnswers)
{
    struct Case
    {
        const char* name;
        QString typed;
        QMessageBox::StandardButton answer;
        bool saved;
        const char* file;
        int questions;
    };
    // The suffix is compared with case, so "Snare.TFX" still gets ".tfx" added, and a dot inside a
    // name does not count as a suffix. The answer matters only for "Taken", the one name whose
    // file exists already.
    const Case cases[] = {
        {"cancelled", QString(), QMessageBox::Yes, false, nullptr, 0},
        {"other case of suffix", "Snare.TFX", QMessageBox::Yes, true, "Snare.TFX.tfx", 0},
        {"dot in name", "A.B", QMessageBox::Yes, true, "A.B.tfx", 0},
        {"overwrite declined", "Taken", QMessageBox::No, false, nullptr, 1},
        {"overwrite accepted", "Taken", QMessageBox::Yes, true, "Taken.tfx", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the same old file back for each case, since the accepted overwrite changes it.
        QFile::remove(tree.userFolder() + "Taken.tfx");
        writeSetting(tree.userFolder() + "Taken.tfx", {0.9f}, "old");
        const QByteArray old = fileBytes(tree.userFolder() + "Taken.tfx");
        dialogs.saveName = c.typed.isEmpty() ? QString() : tree.userFolder() + c.typed;
        dialogs.answer = c.answer;
        dialogs.questions = 0;
        log.entries.clear();
        EXPECT_EQ(controller->saveSetting(&editor), c.saved);
        EXPECT_EQ(dialogs.questions, c.questions);
        if (c.file) {
            EXPECT_TRUE(QFile::exists(tree.userFolder() + c.file));
        } else {
            // A save that was cancelled or declined must reach neither the engine nor the disk.
            EXPECT_TRUE(log.entries.isEmpty());
            EXPECT_EQ(fileBytes(tree.userFolder() + "Taken.tfx"), old);
        }
    }
    EXPECT_GE(browser()->findItemByPath(0, QStringLiteral("User/A.B")), 0);
}

TEST_F(ControllerTest, ShiftSaveOverwritesTheCurrentPresetAfterAsking)
{
    writeSetting(tree.userFolder() + "Mine.tfx", {0.1f}, "before");
    // The file was written after the controller was made, so the list has to be read again before
    // the preset can become the current one.
    browser()->scanItems();
    browser()->setCurrentPath(0, QStringLiteral("User/Mine"));
    plugin.chunk = "after";
    // The save below runs while this object is alive. With Shift held the current preset is the
    // target, so no file dialog opens, but the overwrite question is still asked.
    platform::ScopedKeyState shift(Qt::ShiftModifier);
    ASSERT_TRUE(controller->saveSetting(&editor));
    EXPECT_EQ(dialogs.saveDialogs, 0);
    EXPECT_EQ(dialogs.questions, 1);
    EXPECT_TRUE(fileBytes(tree.userFolder() + "Mine.tfx").contains("after"));
}

TEST_F(ControllerTest, FailedSaveIsReportedAndKeepsTheEnginesPath)
{
    browser()->loadPatchByIndex(0);
    log.entries.clear();
    // A folder with something in it sits at the target path, so the new file cannot take its
    // place.
    QDir(tree.userFolder()).mkpath(QStringLiteral("Blocked.tfx/inside"));
    dialogs.saveName = tree.userFolder() + "Blocked";
    EXPECT_FALSE(controller->saveSetting(&editor));
    EXPECT_EQ(dialogs.warnings, 1);
    // Checks the path the engine ends up with. It must still name the preset loaded before the
    // failed save.
    EXPECT_EQ(dsp.path, QByteArray("Alpha"));
    EXPECT_FALSE(log.entries.contains(QStringLiteral("dsp plfi")));
}

TEST_F(ControllerTest, ProgramNumbersStepOnePresetForwardOrBack)
{
    struct Case
    {
        int from;
        int to;
        int step;
    };
    // Only the direction counts, not the distance: 5 to 9 is one step. The ends of the range join,
    // so 127 to 0 is a step forward and 0 to 127 a step back.
    const Case cases[] = {{4, 5, 1}, {5, 4, -1}, {127, 0, 1}, {0, 127, -1}, {5, 9, 1}, {9, 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // A new controller for each case keeps the last program number of the previous case from
        // deciding the direction.
        makeController();
        controller->programChange(c.from);
        const int before = browser()->currentIndex();
        controller->programChange(c.to);
        const int count = browser()->itemCount();
        // The count is added because the remainder of a negative number is negative in C++. With 3
        // presets, index 0 and step -1, this gives (-1 + 3) % 3 = 2, the last preset.
        EXPECT_EQ(browser()->currentIndex(), ((before + c.step) % count + count) % count);
    }
}

TEST_F(ControllerTest, PatchActionsAreFoundByNameAndDoTheirWork)
{
    for (const char* name : {"OpenPatchMenu", "PresetRight", "PresetLeft", "SavePatch"})
        EXPECT_TRUE(controller->hasAttribute(name)) << name;
    EXPECT_EQ(controller->getAttribute("Missing"), nullptr);

    auto* right = dynamic_cast<Action*>(controller->getAttribute("PresetRight"));
    ASSERT_TRUE(right);
    int starts = 0;
    int ends = 0;
    QObject::connect(right, &Action::triggerStart, [&] { ++starts; });
    QObject::connect(right, &Action::triggerEnd, [&] { ++ends; });
    // No preset is current yet, so the first step to the right lands on the first one.
    EXPECT_TRUE(right->trigger());
    EXPECT_EQ(dsp.path, QByteArray("Alpha"));
    controller->triggerAction(QStringLiteral("PresetRight"));
    EXPECT_EQ(dsp.path, QByteArray("Beta"));
    controller->triggerAction(QStringLiteral("PresetLeft"));
    EXPECT_EQ(dsp.path, QByteArray("Alpha"));
    // Two and not three, because the signals of PresetLeft are not connected here.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);

    // Without a widget to work for, the menu and the save do nothing.
    auto* open = dynamic_cast<Action*>(controller->getAttribute("OpenPatchMenu"));
    auto* save = dynamic_cast<Action*>(controller->getAttribute("SavePatch"));
    EXPECT_FALSE(open->trigger());
    EXPECT_FALSE(save->trigger());
    EXPECT_EQ(dialogs.saveDialogs, 0);
}

TEST_F(ControllerTest, PresetMenuPopsUpBelowTheButtonAndIsReused)
{
    editor.setGeometry(0, 0, 400, 300);
    QPushButton button(&editor);
    button.setGeometry(20, 30, 80, 24);
    editor.show();
    auto* open = dynamic_cast<Action*>(controller->getAttribute("OpenPatchMenu"));
    // The click has to arrive through a connection: called directly, as in the test above, this
    // trigger returns false.
    QObject::connect(&button, &QPushButton::clicked, open, &Action::trigger);

    QStringList loads;
    QObject::connect(browser(), &PresetBrowser::loadItem, [&loads](int, QString path, int) { loads << path; });
    emit button.clicked();
    QMenu* menu = controller->presetMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->inherits("CFoundryContextMenu"));
    // The button's last pixel row is 30 + 23, as its height is 24. The menu opens 2 pixels above
    // that row and 3 to the right of the button's left edge.
    const QPoint expected = editor.mapToGlobal(QPoint(20 + 3, 30 + 23 - 2));
    EXPECT_EQ(menu->pos(), expected);
    menu->hide();

    emit button.clicked();
    EXPECT_EQ(controller->presetMenu(), menu);
    // Three entries and not six: the reused menu is emptied before it is filled again.
    ASSERT_EQ(menu->actions().size(), 3);
    emit menu->triggered(menu->actions().at(2));
    // A single load shows that opening the menu twice did not connect it twice.
    EXPECT_EQ(loads, QStringList{"Gamma.tfx"});
    menu->hide();
}

TEST(BaseActionControllerTest, ReplacingAnActionDeletesTheEarlierOne)
{
    class Noop : public Action
    {
    public:
        bool trigger() override { return true; }
    };
    BaseActionController controller(nullptr);
    // A QPointer turns null when its object is deleted, which makes the deletion visible without
    // touching freed memory.
    QPointer<Action> first = new Noop;
    controller.addAction(QStringLiteral("Do"), first);
    controller.addAction(QStringLiteral("Do"), first); // the same one stays
    EXPECT_FALSE(first.isNull());
    controller.addAction(QStringLiteral("Do"), new Noop);
    EXPECT_TRUE(first.isNull());
}

} // namespace
