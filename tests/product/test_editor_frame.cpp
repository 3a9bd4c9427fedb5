/*
 * Drives the editor window as a host would: a query for the editor interface builds it, showing it
 * builds the main page's widgets, and idle delivers what the DSP has announced. Clicks, wheel
 * turns and direct calls go in, and the checks read the widgets, the shell controller's current
 * page, DSP parameters or the saved state. The pixmap cache, stored content location, preset
 * folder and dialog provider live outside an instance, so tests that touch them clear or restore
 * them. The setup page is reached through its button, except in the fade test, which builds the
 * page alone.
 */
#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "gui/Dialogs.h"
#include "gui/Pixmap.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "platform/os/SystemFolders.h"
#include "presets/PresetBrowser.h"
#include "product/ZokaFactoryPresets.h"
#include "product/editor/MainPage.h"
#include "shell/InstanceAssignments.h"
#include "shell/editor/MissingContentPage.h"
#include "shell/editor/PageActions.h"
#include "product/ZokaContent.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaGUI.h"
#include "product/ZokaPlugin.h"
#include "product/editor/SetupPage.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "shell/FoundryComboBox.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MultiPurposeDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cstring>
#include <thread>

using namespace producttest;

namespace {

constexpr int kKitNameId = 1315;
constexpr int kPresetPathId = 3001;

// Reads the name up to its NUL or the item's end, whichever comes first. Null and empty items both
// come back as an empty array, so a comparison with a kit name simply fails.
QByteArray kitName(Instance& instance)
{
    int length = 0;
    const auto* data = static_cast<const char*>(instance.syn()->getData(kKitNameId, &length));
    return data && length > 0 ? QByteArray(data, static_cast<int>(strnlen(data, size_t(length)))) : QByteArray();
}


// The first call on an instance builds the editor and later calls return the same one. The result
// is null when the query gives nothing, as it does off the application thread.
ZokaGUI* editorOf(Instance& instance)
{
    return dynamic_cast<ZokaGUI*>(instance.plugin->queryInterface(noxPlugin::kEditorId));
}

// The editor shown, its notifications delivered.
ZokaGUI* shownEditor(Instance& instance)
{
    ZokaGUI* editor = editorOf(instance);
    if (!editor)
        return nullptr;
    // The order matters. The first event pass lets the show take effect and so build the page's
    // widgets, idle then hands the waiting notifications to them, and the second pass runs
    // whatever that posted.
    editor->show();
    QApplication::processEvents();
    editor->idle();
    QApplication::processEvents();
    return editor;
}

MainPage* mainPageOf(ZokaGUI* editor)
{
    // Null when another page is current, for instance the setup page or the missing content page.
    return dynamic_cast<MainPage*>(editor->controller()->currentPage());
}

void wheel(QWidget* widget, int notches)
{
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    // Qt counts 120 units of angle delta for one notch of a common wheel, so two notches would be
    // 240 and a negative count turns the other way. The pixel delta is left empty.
    QWheelEvent event(centre, widget->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, which is why the event can live on the stack. The
    // event pass afterwards handles what the widget posted in response.
    QApplication::sendEvent(widget, &event);
    QApplication::processEvents();
}

// Answers the file dialogs with a file of the test's own and counts them.
class FileAnswers : public DialogProvider
{
public:
    // Installs itself on construction and puts the former provider back on destruction, so nested
    // providers must end in reverse order. While one is alive, the dialogs that go through the
    // provider return at once without opening a window.
    explicit FileAnswers(QString file) : m_file(std::move(file)) { m_previous = setDialogProvider(this); }
    ~FileAnswers() override { setDialogProvider(m_previous); }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, QFileDialog::Options) override
    {
        ++saves;
        return m_file;
    }
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        ++opens;
        return m_file;
    }
    // A null string is also what Qt's own dialog returns when the user cancels.
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return QString(); }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton answer) override
    {
        // Gives back the button passed in by the caller, so no question can block the test run.
        return answer;
    }
    void warning(QWidget*, const QString&, const QString&) override {}

    int saves = 0;
    int opens = 0;

private:
    QString m_file;
    // Not owned, just kept for the destructor to reinstall.
    DialogProvider* m_previous = nullptr;
};

} // namespace

TEST(ZokaEditor, BuiltOnceOnTheFirstRequestAndKeptByTheController)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(instance.plugin->editor(), editor);
    EXPECT_EQ(editorOf(instance), editor) << "built once";
    EXPECT_EQ(editor->getInterfaceId(), noxPlugin::kEditorId);
    EXPECT_EQ(instance.controller->editor(), static_cast<QWidget*>(editor)) << "the menus' parent";
    EXPECT_EQ(editor->productController(), instance.controller);
    EXPECT_STREQ(editor->metaObject()->className(), "ZokaGUI");
    EXPECT_NE(editor->notificationFactory(), nullptr);
}

TEST(ZokaEditor, BuiltWithoutDecodingAnImageUntilDrawn)
{
    // The cache is shared by the whole process and may hold images from earlier tests, so it is
    // emptied before the instance is built. Otherwise the zero count below would say nothing about
    // this editor.
    pixmapCache().clear();
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(pixmapCache().imageCount(), 0u) << "a host that never opens the editor pays for no image";
    // grab renders the widget into a pixmap without showing it on screen, and that drawing is what
    // makes the images decode. The opaque centre pixel then shows that something was really
    // painted.
    const QImage drawn = editor->grab().toImage();
    EXPECT_GT(pixmapCache().imageCount(), 0u);
    EXPECT_EQ(qAlpha(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), 255);
}

TEST(ZokaEditor, FrameHasThePageAreaAboveTheBottomBarWithItsControls)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    EXPECT_EQ(editor->size(), QSize(860, 400));
    // The page area and the bottom bar together fill the window: 364 + 36 = 400 pixels in height.
    EXPECT_EQ(editor->PageFrame->geometry(), QRect(0, 0, 860, 364));
    EXPECT_EQ(editor->BottomFrame->geometry(), QRect(0, 364, 860, 36));

    struct Expected
    {
        QWidget* widget;
        QRect geometry;
        const char* target;
    };
    // Geometry is relative to the bottom frame. The preset name and the parameter display share
    // one rectangle, which is why their stacking order is checked further down. The preset name's
    // target holds two bindings, separated by a bar: the value it shows and the action its click
    // triggers.
    const Expected table[] = {
        {editor->SetupPage, {550, 7, 57, 21}, "./FQ_Controller/SetupPage"},
        {editor->PresetSave, {269, 7, 41, 21}, "./ZokaController/SavePatch"},
        {editor->PresetLeft, {309, 7, 23, 23}, "./ZokaController/PresetLeft"},
        {editor->PresetRight, {332, 7, 23, 23}, "./ZokaController/PresetRight"},
        {editor->MultiDisplay, {356, 4, 194, 27}, ""},
        {editor->VersionArea, {770, 2, 81, 31}, "./FQ_Controller/ShowVersion"},
        {editor->PatchName, {356, 4, 194, 27}, "../Zoka/user:3000|./ZokaController/OpenPatchMenu"},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.widget->objectName().toStdString());
        EXPECT_EQ(row.widget->parentWidget(), editor->BottomFrame);
        EXPECT_EQ(row.widget->geometry(), row.geometry);
        EXPECT_EQ(row.widget->property("target").toString(), QString::fromLatin1(row.target));
    }
    EXPECT_TRUE(editor->SetupPage->isCheckable());
    EXPECT_FALSE(editor->PresetSave->isCheckable());
    EXPECT_EQ(editor->PresetSave->toolTip(), QStringLiteral("Save Setting (Shift-click to overwrite)"));
    EXPECT_EQ(editor->PresetLeft->toolTip(), QStringLiteral("Previous preset"));
    EXPECT_EQ(editor->PresetRight->toolTip(), QStringLiteral("Next preset"));
    // The preset name lies on top of the parameter display.
    const QObjectList children = editor->BottomFrame->children();
    // Qt keeps child widgets in stacking order, so a higher index means drawn on top.
    EXPECT_GT(children.indexOf(editor->PatchName), children.indexOf(editor->MultiDisplay));
    // The arrows show their arrow images, not the squares.
    for (vxPushButton* arrow : {editor->PresetLeft, editor->PresetRight}) {
        // An intensity of 255 draws a layer fully and 0 leaves it out.
        EXPECT_EQ(arrow->layer(7).drawIntensity, 255);
        EXPECT_EQ(arrow->layer(0).drawIntensity, 0);
    }
    EXPECT_EQ(editor->BottomFrame->layer(0).drawIntensity, 255);
    EXPECT_EQ(editor->BottomFrame->layer(1).drawIntensity, 0);
    EXPECT_TRUE(editor->BottomFrame->render2Data().contains(QStringLiteral("FooterFrameNoBrowser.png")));

    EXPECT_EQ(editor->MultiDisplay->textFormat(), QStringLiteral("%n: %v %u"));
    // In milliseconds; the knob text test below waits for this hold to pass in real time.
    EXPECT_EQ(editor->MultiDisplay->hideTimer().interval(), 2000);
    EXPECT_TRUE(editor->MultiDisplay->autoHide());
    CFoundryController* shell = editor->controller();
    EXPECT_EQ(shell->display(), editor->MultiDisplay);
    EXPECT_EQ(shell->pageArea(), editor->PageFrame);
    EXPECT_EQ(shell->defaultPageName(), QStringLiteral("MainPage"));
    EXPECT_EQ(shell->currentActionName(), QStringLiteral("MainPage"));
    ASSERT_NE(shell->currentPage(), nullptr);
    EXPECT_EQ(shell->contentInterface(), static_cast<FoundryContentInterface*>(instance.controller->content()));
    EXPECT_NE(shell->action(QStringLiteral("SetupPage")), nullptr);
    editor->hide();
}

// An instance no one looks at has its main page open without the page's
// widgets; they are built when the editor first shows, and the editor's
// part of the host state is the same before and after.
TEST(ZokaEditor, TheMainPageBuildsItsWidgetsWhenTheEditorFirstShows)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    MainPage* page = mainPageOf(editor);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->widgetsBuilt());
    EXPECT_EQ(page->Pads, nullptr);
    EXPECT_TRUE(page->findChildren<QWidget*>().isEmpty());
    int size = 0;
    const char* block = editor->saveState(&size);
    ASSERT_NE(block, nullptr);
    // The block is copied because it is compared after a second saveState call, and the copy does
    // not depend on how long the returned pointer stays valid.
    const QByteArray before(block, size);

    editor->show();
    QApplication::processEvents();
    EXPECT_EQ(mainPageOf(editor), page) << "the same page, now with its widgets";
    EXPECT_TRUE(page->widgetsBuilt());
    ASSERT_NE(page->Pads, nullptr);
    EXPECT_TRUE(page->Pads->isVisible());
    // Equal bytes mean that building the widgets neither adds to the saved state nor changes it,
    // so a host sees no difference between an instance that was opened and one that was not.
    block = editor->saveState(&size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QByteArray(block, size), before);
    editor->hide();
}

// A host that restores its state before it opens the editor sees the
// restored voice and mode once the editor shows.
TEST(ZokaEditor, StateRestoredBeforeTheEditorShowsIsShownByThePage)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    QByteArray state;
    {
        // The stream version is fixed so that the bytes do not change with the Qt release in use.
        // The layout is the current page's name, a count of one, then that page's name and its
        // data block. The block holds two big-endian 32-bit numbers: voice 4 and edit mode 1.
        QDataStream out(&state, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_3);
        out << QStringLiteral("MainPage") << quint32(1) << QStringLiteral("MainPage")
            << QByteArray::fromHex("0000000400000001");
    }
    ASSERT_TRUE(editor->restoreState(state.constData(), state.size(), false));
    MainPage* page = mainPageOf(editor);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->widgetsBuilt());
    // The page already holds the restored values while none of its widgets exist. They have to be
    // applied once the widgets are built, which the checks after show confirm.
    EXPECT_EQ(page->selectedVoice(), 4);
    EXPECT_EQ(page->editMode(), 1);

    editor->show();
    QApplication::processEvents();
    ASSERT_TRUE(page->widgetsBuilt());
    EXPECT_EQ(page->selectedVoice(), 4);
    EXPECT_EQ(page->editMode(), 1);
    EXPECT_EQ(page->Pads->lane(), 4);
    EXPECT_EQ(page->Pads->editMode(), 1);
    EXPECT_DOUBLE_EQ(page->EditMode->value(), 1.0);
    // The voice buttons count from 0, so voice 4 lights Instr4 and leaves Instr0 dark.
    EXPECT_DOUBLE_EQ(page->Instr4->storedValue(), 1.0);
    EXPECT_DOUBLE_EQ(page->Instr0->storedValue(), 0.0);
    int size = 0;
    const char* block = editor->saveState(&size);
    ASSERT_NE(block, nullptr);
    // Saving gives back exactly the bytes that were restored, so a change to the stream version or
    // to the field order on either side fails here.
    EXPECT_EQ(QByteArray(block, size), state);
    editor->hide();
}

TEST(ZokaEditor, ParameterTextHidesThePresetNameUntilItFades)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    ASSERT_FALSE(editor->PatchName->isHidden());
    // The signal is emitted by hand, so this covers the link between the display and the preset
    // name without any waiting. The knob text test covers the timing.
    emit editor->MultiDisplay->showingInfoText(true);
    EXPECT_TRUE(editor->PatchName->isHidden());
    emit editor->MultiDisplay->showingInfoText(false);
    EXPECT_FALSE(editor->PatchName->isHidden());
    editor->hide();
}

TEST(ZokaEditor, FreshInstanceHoldsTheDefaultKitOnceTheEditorIsBuilt)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    // The request for the editor is all that happens before the check; no load action is triggered
    // and the editor is not shown.
    ASSERT_NE(editorOf(instance), nullptr);
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
}

TEST(ZokaEditor, LoadersShowTheDefaultKitsNamesOnceShown)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    // The names are read after a show and an idle, since the loaders do not exist before the first
    // show and take their texts from delivered notifications.
    ZokaGUI* editor = shownEditor(instance);
    ASSERT_NE(editor, nullptr);
    MainPage* page = mainPageOf(editor);
    ASSERT_NE(page, nullptr);
    // The kit's name and each voice's instrument, not the form's stand-ins.
    EXPECT_EQ(page->KitLoader->layer(0).text, QStringLiteral("Electro"));
    vxPushButton* loaders[] = {page->InstrLoader1, page->InstrLoader2, page->InstrLoader3, page->InstrLoader4,
                               page->InstrLoader5, page->InstrLoader6, page->InstrLoader7, page->InstrLoader8,
                               page->InstrLoader9, page->InstrLoader10};
    for (vxPushButton* loader : loaders) {
        SCOPED_TRACE(loader->objectName().toStdString());
        EXPECT_EQ(loader->layer(0).text, QStringLiteral("Deep"));
    }
    editor->hide();
}

TEST(ZokaEditor, KnobTextHoldsTwoSecondsThenFadesOverOneAndThePresetNameReturns)
{
    Instance instance;
    ZokaGUI* editor = shownEditor(instance);
    ASSERT_NE(editor, nullptr);
    MainPage* page = mainPageOf(editor);
    ASSERT_NE(page, nullptr);
    // The first idle greets with the product's name in place of the preset's.
    EXPECT_EQ(editor->MultiDisplay->shownText(), QStringLiteral("Zoka"));

    // The checked prefix follows from the display's format, name, colon, value, unit. The value
    // itself is left out of the comparison.
    wheel(page->Level1, 1);
    EXPECT_TRUE(editor->MultiDisplay->shownText().startsWith(QStringLiteral("Kick Level: ")))
        << editor->MultiDisplay->shownText().toStdString();
    EXPECT_TRUE(editor->PatchName->isHidden());
    EXPECT_FALSE(editor->MultiDisplay->isHidden());
    EXPECT_EQ(editor->MultiDisplay->shownIntensity(), 255);

    // A second change starts the two seconds again.
    QElapsedTimer clock;
    // The clock starts just before the second notch, so the time to the fade is measured from the
    // change that restarted the hold.
    clock.start();
    wheel(page->Level1, 1);
    // Stays at -1 if the fade is never seen running, which then fails the lower bound on its
    // start.
    qint64 fadeStarted = -1;
    int lowestWhileShown = 255;
    // Ends when the preset name returns, normally after about three seconds: two of hold and one
    // of fade. The ten second limit keeps a name that never returns from hanging the run.
    while (editor->PatchName->isHidden() && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Just the first sighting of the running timeline is recorded; later passes leave the time
        // alone.
        if (fadeStarted < 0 && editor->MultiDisplay->fadeTimeline().state() == QTimeLine::Running)
            fadeStarted = clock.elapsed();
        // The intensity counts only while the display is visible, so a value it takes once hidden
        // cannot pass for a fade.
        if (!editor->MultiDisplay->isHidden())
            lowestWhileShown = std::min(lowestWhileShown, editor->MultiDisplay->shownIntensity());
    }
    const qint64 back = clock.elapsed();
    ASSERT_FALSE(editor->PatchName->isHidden()) << "the preset name never came back";
    EXPECT_EQ(editor->PatchName->layer(0).text, QStringLiteral("Default")) << "a new instance's preset name";
    EXPECT_TRUE(editor->MultiDisplay->isHidden());
    // Coarse timers may fire a little early.
    EXPECT_GE(fadeStarted, 1850);
    // Leaves 100 ms of slack on the one second fade, since its start is noticed by polling and
    // therefore slightly late.
    EXPECT_GE(back - fadeStarted, 900) << "the fade takes a second";
    EXPECT_LT(lowestWhileShown, 255) << "the text faded rather than vanished";
    editor->hide();
}

TEST(ZokaEditor, ThePresetNameAndPathFollowTheDspAndTheNameOpensThePresetMenu)
{
    mountTestContent();
    const QString folder = platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) +
                           QStringLiteral("/Noxtone/Zoka/Presets");
    std::string log;
    ASSERT_TRUE(zokaWriteFactoryPresets(folder.toStdString(), log)) << log;
    const QString alpha = folder + QStringLiteral("/Alpha.tfx");
    // The copy has the same contents as the default preset, so only the file name tells the two
    // apart. Sorted by name, Alpha is entry 0 and Default entry 1.
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/Default.tfx"), alpha));
    {
        // As a host builds an instance: the editor, then the post-init hook.
        Instance instance;
        ASSERT_NE(editorOf(instance), nullptr);
        ASSERT_TRUE(instance.plugin->postInit());
        ZokaGUI* editor = shownEditor(instance);
        EXPECT_EQ(editor->PatchName->layer(0).text, QStringLiteral("Default"));
        PresetBrowser* browser = instance.controller->getPresetBrowser();
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->currentIndex(), 1) << "Alpha, then Default";

        // A path the DSP announces reaches the browser through the editor's
        // own notification, with no widget between.
        int loadedLength = 0;
        const auto* loaded = static_cast<const char*>(instance.dsp->getData(kPresetPathId, &loadedLength));
        ASSERT_NE(loaded, nullptr);
        // The path is taken from the DSP itself, so only the preset's name is exchanged and the
        // rest keeps the form the DSP uses.
        QByteArray path(loaded, int(strnlen(loaded, size_t(loadedLength))));
        path.replace("Default", "Alpha");
        // One byte more than the size, so that the terminating NUL, which QByteArray keeps behind
        // its data, is sent along.
        instance.dsp->setData(kPresetPathId, path.constData(), path.size() + 1);
        // The announcement waits until idle hands it to the editor; the browser and the preset
        // name are checked after that.
        editor->idle();
        EXPECT_EQ(browser->currentIndex(), 0);
        EXPECT_EQ(editor->PatchName->layer(0).text, QStringLiteral("Alpha"));

        // The click goes through the second binding of the preset name, the one that opens the
        // patch menu.
        clickCentre(editor->PatchName);
        QMenu* menu = instance.controller->presetMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        QStringList names;
        for (QAction* action : menu->actions())
            names << action->text();
        EXPECT_TRUE(names.contains(QStringLiteral("Default"))) << names.join(',').toStdString();
        menu->hide();
        editor->hide();
    }
    // The instance above has ended by now, so no browser is still working with the folder when it
    // is removed.
    QDir(folder).removeRecursively();
}

TEST(ZokaEditor, TheVersionAreaShowsTheVersion)
{
    Instance instance;
    ZokaGUI* editor = shownEditor(instance);
    ASSERT_NE(editor, nullptr);
    // The version text uses the parameter display, so it hides the preset name just as a knob's
    // text does.
    clickCentre(editor->VersionArea);
    EXPECT_EQ(editor->MultiDisplay->shownText(), QStringLiteral("Zoka V1.4.0.15ceeea"));
    EXPECT_TRUE(editor->PatchName->isHidden());
    editor->hide();
}

TEST(ZokaEditor, SetupButtonIsUncheckedWhenTheSetupPageCloses)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->SetupPage->setChecked(true);
    // Called directly, so this checks the button's state alone. The toggle test further down
    // covers a page that really opens and closes.
    editor->uncheckSetupPageButton();
    EXPECT_FALSE(editor->SetupPage->isChecked());
}

TEST(ZokaEditor, MissingContentPageOnlyOnTheFirstShow)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    // Set by hand before the first show, because that is the moment at which the editor decides
    // which page to open.
    instance.controller->data().contentMissing = true;
    EXPECT_TRUE(editor->firstShowPending());
    editor->show();
    QApplication::processEvents();
    EXPECT_FALSE(editor->firstShowPending());
    EXPECT_EQ(editor->controller()->currentActionName(), QStringLiteral("ShowMissingContentPage"));
    // The content is still marked missing when the editor shows again, so the main page staying
    // open rests on the first show being over and not on the flag.
    editor->controller()->showPage(QStringLiteral("MainPage"));
    editor->hide();
    editor->show();
    QApplication::processEvents();
    EXPECT_EQ(editor->controller()->currentActionName(), QStringLiteral("MainPage")) << "not a second time";
    editor->hide();
}

TEST(ZokaEditor, MissingContentPageLocksTheBottomBarUntilItCloses)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->controller()->lockWidget(), editor->BottomFrame);
    instance.controller->data().contentMissing = true;
    editor->show();
    QApplication::processEvents();
    ASSERT_NE(dynamic_cast<MissingContentPage*>(editor->controller()->currentPage()), nullptr);
    EXPECT_FALSE(editor->BottomFrame->isEnabled());
    // The save button is a child of the locked frame, and Qt disables children together with their
    // parent. Leaving the page is enough to unlock them.
    EXPECT_FALSE(editor->PresetSave->isEnabled());
    editor->controller()->showPage(QStringLiteral("MainPage"));
    EXPECT_TRUE(editor->BottomFrame->isEnabled());
    editor->hide();
}

TEST(ZokaEditor, LocatingTheContentEndsTheMissingStateAndBringsTheDefaultKit)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    // Without a kit the located content brings the default one; a kit that
    // came meanwhile stays.
    const struct
    {
        const char* kitBefore;
        const char* kitAfter;
    } cases[] = {{"", "Electro"}, {"Odd", "Odd"}};
    // The page stores the location it mounted; later tests of this process
    // and the host tool's runs must not find it.
    struct SettingRestorer
    {
        // Members are initialised in the order of declaration, so the store is open before the old
        // value is read from it. The destructor also runs when an ASSERT leaves the test early. A
        // value that was never set reads as invalid, and then the key is removed rather than
        // written.
        QSettings settings{QSettings::UserScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName()};
        QVariant before = settings.value(QStringLiteral("Content"));
        ~SettingRestorer()
        {
            if (before.isValid())
                settings.setValue(QStringLiteral("Content"), before);
            else
                settings.remove(QStringLiteral("Content"));
        }
    } restorer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kitBefore);
        // Nothing stored yet: an editor would find a stored location itself.
        restorer.settings.remove(QStringLiteral("Content"));
        Instance instance;
        ZokaGUI* editor = editorOf(instance);
        ASSERT_NE(editor, nullptr);
        // As an instance that found no archive: no kit, the content missing.
        const QByteArray name = textItem(c.kitBefore);
        // The name is overwritten after the editor request, which has already brought the default
        // kit. Otherwise the first case would find Electro without the page having done anything.
        // The second case puts in a name of its own, which must survive.
        instance.syn()->setData(kKitNameId, name.constData(), name.size());
        instance.controller->data().contentMissing = true;
        editor->show();
        QApplication::processEvents();
        auto* page = dynamic_cast<MissingContentPage*>(editor->controller()->currentPage());
        ASSERT_NE(page, nullptr);

        QString location = contentLocation();
        location.chop(1); // the page's folders have no trailing separator
        page->setLocation(location);
        // The test runs no event loop between this call and the checks, so mounting, loading the
        // kit and returning to the main page must all be done when it returns.
        page->locationUpdated();
        EXPECT_FALSE(instance.controller->data().contentMissing);
        EXPECT_EQ(kitName(instance), QByteArray(c.kitAfter));
        EXPECT_EQ(editor->controller()->currentActionName(), QStringLiteral("MainPage"));
        EXPECT_TRUE(editor->BottomFrame->isEnabled());
        editor->hide();
    }
}

TEST(ZokaEditor, EditorBeforeRouterAndReleaseWithEditorDoNotCrash)
{
    // The factory can create the plugin by its name once the product is registered. The instance
    // is built by hand here so that the editor query is the first thing asked of it and the
    // release happens while the editor is showing.
    registerZokaProduct();
    HostAdapter adapter;
    auto* plugin = static_cast<ZokaPlugin*>(noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter));
    ASSERT_NE(plugin, nullptr);
    auto* editor = dynamic_cast<ZokaGUI*>(plugin->queryInterface(noxPlugin::kEditorId));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kEditorId), editor);
    // The shell editor asks for the router while it is built, so the audio
    // side comes first after all and its controller keeps the editor.
    ASSERT_NE(plugin->controller(), nullptr);
    EXPECT_EQ(editor->productController(), plugin->controller());
    EXPECT_EQ(plugin->controller()->editor(), static_cast<QWidget*>(editor));
    editor->show();
    QApplication::processEvents();
    plugin->release(); // the editor goes before the engine it binds to
}

TEST(ZokaEditor, NoEditorOffTheApplicationThreadButTheDefaultKitLoads)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    // A marker that is not null and is not dereferenced. Finding null afterwards proves that the
    // thread ran and wrote its answer.
    nox::CInterfaceComponent* answer = reinterpret_cast<nox::CInterfaceComponent*>(1);
    // A plain thread: its join is visible to the thread sanitizer, Qt's wait is not.
    std::thread other([&] { answer = instance.plugin->queryInterface(noxPlugin::kEditorId); });
    // The answer is written by the other thread, so it may be read only after the join.
    other.join();
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(instance.plugin->editor(), nullptr);
    // The refused query still loads the kit, so a host that asks from another thread gets an
    // instance that can play.
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
}

TEST(ZokaSetupPage, ButtonTogglesThePageAndTheCloseButtonReturns)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    CFoundryController* shell = editor->controller();
    // The first pass closes the page with the button that opened it, the second with the page's
    // own close button. The second pass also shows that the page can be opened again.
    for (bool viaCloseButton : {false, true}) {
        SCOPED_TRACE(viaCloseButton ? "close button" : "setup button");
        clickCentre(editor->SetupPage);
        auto* page = dynamic_cast<SetupPage*>(shell->currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(editor->SetupPage->isChecked());
        // The page is not touched after this click, since closing may end its life; the checks ask
        // the shell and the editor instead.
        clickCentre(viaCloseButton ? page->leaveSetupPage : editor->SetupPage);
        EXPECT_EQ(shell->currentActionName(), QStringLiteral("MainPage"));
        EXPECT_EQ(dynamic_cast<SetupPage*>(shell->currentPage()), nullptr);
        EXPECT_FALSE(editor->SetupPage->isChecked());
    }
    editor->hide();
}

TEST(ZokaSetupPage, FormAndBindingsReachTheSequencerAndTheShell)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    clickCentre(editor->SetupPage);
    auto* page = dynamic_cast<SetupPage*>(editor->controller()->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("SetupPage"));
    // The same size as the page area above the bottom bar.
    EXPECT_EQ(page->size(), QSize(860, 364));
    EXPECT_EQ(page->Box1->geometry(), QRect(157, 45, 538, 252));
    struct Row
    {
        QWidget* widget;
        QRect geometry;
        const char* target;
    };
    // Geometry is relative to Box1, the parent of all six widgets. The first two targets lead to
    // sequencer parameters, the others to actions of the shell controller.
    const Row rows[] = {
        {page->SyncMode, {70, 120, 65, 21}, "./patch/seq/Sync"},
        {page->Chaining, {229, 120, 64, 19}, "./patch/seq/PattChaining"},
        {page->leaveSetupPage, {504, 26, 10, 10}, "./FQ_Controller/SetupPage"},
        {page->resetButton, {410, 152, 51, 24}, "./FQ_Controller/ResetAssignments"},
        {page->loadButton, {410, 92, 51, 24}, "./FQ_Controller/LoadAssignments"},
        {page->saveButton, {410, 122, 51, 24}, "./FQ_Controller/SaveAssignments"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.widget->objectName().toStdString());
        EXPECT_EQ(row.widget->parentWidget(), page->Box1);
        EXPECT_EQ(row.widget->geometry(), row.geometry);
        EXPECT_EQ(row.widget->property("target").toString(), QString::fromLatin1(row.target));
    }
    EXPECT_EQ(page->SyncLabel->text(), QStringLiteral("SYNC MODE"));
    EXPECT_EQ(page->ChainLabel->text(), QStringLiteral("PATTERN CHAINING"));
    EXPECT_EQ(page->CCLabel->text(), QStringLiteral("MIDI ASSIGNMENTS"));
    // The action's name is the part of the target from field 2 on, counting from 0 between
    // slashes: "./FQ_Controller/ResetAssignments" gives "ResetAssignments".
    for (vxPushButton* button : {page->resetButton, page->loadButton, page->saveButton})
        EXPECT_NE(editor->controller()->action(button->property("target").toString().section('/', 2)), nullptr);

    // The sync choices are the sequencer's; choosing one sets the parameter.
    ASSERT_EQ(page->SyncMode->count(), 3);
    EXPECT_EQ(page->SyncMode->itemText(1), QStringLiteral("1/16"));
    // Setting the index from code does not emit activated, which Qt reserves for a user's choice,
    // so the signal is emitted separately. The last of the three choices, index 2, is the
    // parameter's upper end, 1.0.
    page->SyncMode->setCurrentIndex(2);
    emit page->SyncMode->activated(2); // as a choice from the list
    EXPECT_FLOAT_EQ(instance.seq()->getParameter(6), 1.0f);

    // Chaining sets the parameter; its layers say ON and OFF.
    const bool chainingOn = instance.seq()->getParameter(31) > 0.5f;
    // The state was read beforehand and the click must reverse it, so the test does not depend on
    // whether chaining starts on or off.
    clickCentre(page->Chaining);
    EXPECT_EQ(instance.seq()->getParameter(31) > 0.5f, !chainingOn);
    EXPECT_TRUE(page->Chaining->renderOffData().contains(QStringLiteral("text[QString]=OFF")));
    EXPECT_TRUE(page->Chaining->renderOnData().contains(QStringLiteral("text[QString]=ON")));
    editor->hide();
}

TEST(ZokaSetupPage, AssignmentButtonsSaveLoadAndReset)
{
    Instance instance;
    ZokaGUI* editor = shownEditor(instance);
    ASSERT_NE(editor, nullptr);
    clickCentre(editor->SetupPage);
    auto* page = dynamic_cast<SetupPage*>(editor->controller()->currentPage());
    ASSERT_NE(page, nullptr);
    InstanceAssignments* assignments = instance.plugin->assignments();
    ASSERT_NE(assignments, nullptr);
    const int count = assignments->assignmentCount();
    const CFoundryAssignment* volume = assignments->chain(7);
    ASSERT_NE(volume, nullptr);
    // Target and parameter are copied out now because the assignment they come from is removed
    // below, after which the record may no longer be used.
    noxPlugin::IDSPInterface* target = volume->target;
    const int parameter = volume->parameterIndex();

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("mine.noxMIDI"));
    // In place before the first click on save or load, so both buttons get this path back instead
    // of opening a dialog. The temporary folder was declared earlier and thus outlives it.
    FileAnswers answers(file);
    clickCentre(page->saveButton);
    EXPECT_EQ(answers.saves, 1);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file holds the serialised assignments byte for byte, with nothing added around them.
    EXPECT_EQ(saved.readAll(), assignments->toBytes());

    // One assignment is taken out so that loading has something to bring back: the count drops by
    // one and must return to its old value.
    ASSERT_TRUE(assignments->forgetAssignment(target, parameter));
    ASSERT_EQ(assignments->assignmentCount(), count - 1);
    clickCentre(page->loadButton);
    EXPECT_EQ(answers.opens, 1);
    EXPECT_EQ(assignments->assignmentCount(), count) << "loaded back from the file";

    // Removed once more, this time for the reset button, which has to restore it from the defaults
    // without the file.
    ASSERT_TRUE(assignments->forgetAssignment(target, parameter));
    clickCentre(page->resetButton);
    EXPECT_EQ(assignments->assignmentCount(), count) << "the default map again";
    // The count alone could match with a different assignment, so the restored one must also sit
    // at 7 again, where it was first read.
    EXPECT_EQ(assignments->findAssignment(target, parameter), 7);
    editor->hide();
}

TEST(ZokaSetupPage, SharpSnapshotFadesOutOverTheBlurredOneEasedOut)
{
    QWidget parent;
    // Declared after its parent, the page is destroyed first and takes itself off the parent's
    // list, so the parent does not try to delete an object on the stack.
    SetupPage page(&parent);
    QImage sharp(860, 364, QImage::Format_ARGB32);
    sharp.fill(Qt::red);
    // Storing the sharp picture fills the layer but starts nothing; the fade begins with
    // setBackground, so the two calls must come in this order.
    page.setUnalteredBackground(sharp);
    ASSERT_FALSE(page.layer(0).frames.empty());
    EXPECT_EQ(page.fadeTimeline().state(), QTimeLine::NotRunning);
    page.setBackground(sharp);
    EXPECT_EQ(page.fadeTimeline().state(), QTimeLine::Running);
    EXPECT_EQ(page.fadeTimeline().duration(), 1000);
    EXPECT_EQ(page.fadeTimeline().easingCurve().type(), QEasingCurve::OutCurve);
    // The step is called by hand and no event loop runs, so the running timeline cannot overwrite
    // it before the check. At 0.25 the sharp layer has (1 - 0.25) * 255 = 191.25, cut to 191.
    page.onTimeLine(0.25);
    EXPECT_EQ(page.layer(0).drawIntensity, int((1.0 - 0.25) * 255));
    page.fadeTimeline().stop();
}
