#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "gui/vxPushButton.h"
#include "product/ZokaContent.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaGUI.h"
#include "product/ZokaPlugin.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MultiPurposeDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <cstring>

using namespace producttest;

namespace {

constexpr int kKitNameId = 1315;

QByteArray kitName(Instance& instance)
{
    int length = 0;
    const auto* data = static_cast<const char*>(instance.syn()->getData(kKitNameId, &length));
    return data && length > 0 ? QByteArray(data, static_cast<int>(strnlen(data, size_t(length)))) : QByteArray();
}

ZokaGUI* editorOf(Instance& instance)
{
    return dynamic_cast<ZokaGUI*>(instance.plugin->queryInterface(noxPlugin::kEditorId));
}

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

TEST(ZokaEditor, FrameHasThePageAreaAboveTheBottomBarWithItsControls)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    EXPECT_EQ(editor->size(), QSize(860, 400));
    EXPECT_EQ(editor->PageFrame->geometry(), QRect(0, 0, 860, 364));
    EXPECT_EQ(editor->BottomFrame->geometry(), QRect(0, 364, 860, 36));

    struct Expected
    {
        QWidget* widget;
        QRect geometry;
        const char* target;
    };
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
    EXPECT_GT(children.indexOf(editor->PatchName), children.indexOf(editor->MultiDisplay));
    // The arrows show their arrow images, not the squares.
    for (vxPushButton* arrow : {editor->PresetLeft, editor->PresetRight}) {
        EXPECT_EQ(arrow->layer(7).drawIntensity, 255);
        EXPECT_EQ(arrow->layer(0).drawIntensity, 0);
    }
    EXPECT_EQ(editor->BottomFrame->layer(0).drawIntensity, 255);
    EXPECT_EQ(editor->BottomFrame->layer(1).drawIntensity, 0);
    EXPECT_TRUE(editor->BottomFrame->render2Data().contains(QStringLiteral("FooterFrameNoBrowser.png")));

    EXPECT_EQ(editor->MultiDisplay->textFormat(), QStringLiteral("%n: %v %u"));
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

TEST(ZokaEditor, ParameterTextHidesThePresetNameUntilItFades)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    ASSERT_FALSE(editor->PatchName->isHidden());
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
    ASSERT_NE(editorOf(instance), nullptr);
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
}

TEST(ZokaEditor, SetupButtonIsUncheckedWhenTheSetupPageCloses)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    editor->SetupPage->setChecked(true);
    editor->uncheckSetupPageButton();
    EXPECT_FALSE(editor->SetupPage->isChecked());
}

TEST(ZokaEditor, MissingContentPageOnlyOnTheFirstShow)
{
    Instance instance;
    ZokaGUI* editor = editorOf(instance);
    ASSERT_NE(editor, nullptr);
    instance.controller->data().contentMissing = true;
    EXPECT_TRUE(editor->firstShowPending());
    editor->show();
    QApplication::processEvents();
    EXPECT_FALSE(editor->firstShowPending());
    EXPECT_EQ(editor->controller()->currentActionName(), QStringLiteral("ShowMissingContentPage"));
    editor->controller()->showPage(QStringLiteral("MainPage"));
    editor->hide();
    editor->show();
    QApplication::processEvents();
    EXPECT_EQ(editor->controller()->currentActionName(), QStringLiteral("MainPage")) << "not a second time";
    editor->hide();
}

TEST(ZokaEditor, EditorBeforeRouterAndReleaseWithEditorDoNotCrash)
{
    registerZokaProduct();
    HostAdapter adapter;
    auto* plugin = static_cast<ZokaPlugin*>(noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter));
    ASSERT_NE(plugin, nullptr);
    auto* editor = dynamic_cast<ZokaGUI*>(plugin->queryInterface(noxPlugin::kEditorId));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kEditorId), editor);
    editor->show();
    QApplication::processEvents();
    plugin->release(); // the editor goes before the engine it binds to
}

TEST(ZokaEditor, NoEditorOffTheApplicationThreadButTheDefaultKitLoads)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    nox::CInterfaceComponent* answer = reinterpret_cast<nox::CInterfaceComponent*>(1);
    QThread* thread = QThread::create([&] { answer = instance.plugin->queryInterface(noxPlugin::kEditorId); });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(instance.plugin->editor(), nullptr);
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
}
