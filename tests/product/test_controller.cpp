/*
 * Drives the product's controller through complete plugin instances and reads back what reached
 * the synth and sequencer parts. Actions are looked up by name and triggered directly, or through
 * a loader button's click when the action depends on who sent the signal. Results come back as
 * data items (kit name, transport record), as parameters, as the entries of a popup menu, or as
 * the change notices collected by the host adapter. The stored content location outlives an
 * instance, so the test that writes it also removes it.
 */
#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "engine/core/Patch.h"
#include "engine/core/T8File.h"
#include "product/ZokaContent.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaPlugin.h"
#include "shell/Router.h"
#include "streams/StreamLibT8FileBridge.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include <cstring>
#include <memory>

using namespace producttest;

namespace {

constexpr int kKitName = 1315;
constexpr int kTransport = 69;

// The item's length bounds the search for the terminating NUL, so a text that fills the whole item
// is still read within its limits. A null or empty item gives an empty array.
QByteArray kitName(Instance& instance)
{
    int length = 0;
    const auto* data = static_cast<const char*>(instance.syn()->getData(kKitName, &length));
    return data && length > 0 ? QByteArray(data, static_cast<int>(strnlen(data, size_t(length)))) : QByteArray();
}

bool playing(Instance& instance)
{
    // Audio is rendered first so that a start or stop triggered just before has a stretch of
    // processing in which to take effect. The record's second 32-bit value is the one tested,
    // hence the minimum of 8 bytes.
    instance.render(1024);
    int length = 0;
    const auto* record = static_cast<const std::int32_t*>(instance.seq()->getData(kTransport, &length));
    return record && length >= 8 && record[1] > 0;
}

// A loader button inside a frame, as the editor has them.
struct Loader
{
    explicit Loader(const char* name)
    {
        // The frame is the button's parent and deletes it, so the raw pointer stays valid exactly
        // as long as the Loader. The object name is what tells one loader from another.
        button = new QPushButton(&frame);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(10, 20, 40, 12);
    }
    QWidget frame;
    QPushButton* button;
};

// The menu is searched for among the editor's children, so the editor has to be set before the
// click. The click runs the action synchronously with the button as the signal's sender. The
// Loader dies on return, while the menu lives on under the editor for the caller to use.
QMenu* openMenu(Instance& instance, const char* loaderName, QWidget* editor)
{
    instance.controller->setEditor(editor);
    Loader loader(loaderName);
    Action* action = instance.controller->findAction("OpenLoadMenu");
    QObject::connect(loader.button, SIGNAL(clicked()), action, SLOT(trigger()));
    loader.button->click();
    return editor->findChild<QMenu*>();
}

} // namespace

TEST(ProductController, OffersItsActionsAndInstallsTheFileBridge)
{
    Instance instance;
    for (const char* name : {"OpenLoadMenu", "PlaySequencer", "StopSequencer", "LoadDefaultKit", "TurnOnGodMode",
                             "RenameKit", "OpenPatchMenu", "PresetRight", "PresetLeft", "SavePatch"}) {
        // The cast yields null both for a missing attribute and for one that is not an Action, so
        // this covers the name and the type together.
        EXPECT_NE(dynamic_cast<Action*>(nox::findAttribute(instance.dsp, std::string("ZokaController/") + name)),
                  nullptr)
            << name;
    }
    EXPECT_EQ(Nox::T8::fileOpenCallback(), &CStreamLibT8FileBridge::open);
    EXPECT_FALSE(instance.controller->data().contentMissing);
    // Engine file opens reach into the archive, and only there for "$Zoka".
    std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile("$Zoka/Kits/05 Electro.xml", false));
    ASSERT_NE(file, nullptr);
    EXPECT_GT(file->size(), 0);
    // A name that is not in the archive gives null, so there is no file object to free here,
    // unlike the opened one above, which the unique_ptr owns.
    EXPECT_EQ(Nox::T8::openFile("$Zoka/Kits/none.xml", false), nullptr);
}

TEST(ProductController, ContentLocationSettingWithoutArchiveMeansMissingContent)
{
    mountTestContent();
    {
        QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName());
        settings.setValue(QStringLiteral("Content"), QDir::tempPath() + QStringLiteral("/nothing-here"));
    }
    Instance instance;
    EXPECT_TRUE(instance.controller->data().contentMissing);
    {
        QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName());
        settings.setValue(QStringLiteral("Content"), contentLocation().chopped(1)); // no trailing slash
    }
    Instance second;
    EXPECT_FALSE(second.controller->data().contentMissing);
    // The setting would outlast this test, and an instance built later would read its content
    // location from it.
    QSettings(QSettings::UserScope, QCoreApplication::organizationName(), QCoreApplication::applicationName())
        .remove(QStringLiteral("Content"));
}

TEST(ProductController, PlaysAndStopsTheSequencer)
{
    Instance instance;
    EXPECT_FALSE(playing(instance));
    instance.controller->triggerAction(QStringLiteral("PlaySequencer"));
    EXPECT_TRUE(playing(instance));
    instance.controller->triggerAction(QStringLiteral("StopSequencer"));
    EXPECT_FALSE(playing(instance));
}

TEST(ProductController, DefaultKitKeepsTheMixer)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    // Read before the kit is loaded, because the comparison at the end needs the level the mixer
    // had beforehand.
    const float kickLevel = instance.syn()->getParameter(39);
    Action* action = instance.controller->findAction("LoadDefaultKit");
    int starts = 0, ends = 0;
    QObject::connect(action, &Action::triggerStart, [&] { ++starts; });
    QObject::connect(action, &Action::triggerEnd, [&] { ++ends; });
    EXPECT_TRUE(action->trigger());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
    EXPECT_FLOAT_EQ(instance.syn()->getParameter(39), kickLevel);
    EXPECT_TRUE(instance.adapter.changes.empty()) << "no host notice for the default kit";
}

TEST(ProductController, AdjusterSwitchesTheFirstEffectByItsType)
{
    Instance instance;
    vxDSP* syn = instance.syn();
    // Types run from 0 to 12 and are passed as a fraction of the highest one: type 10 goes in as
    // 10 / 12, about 0.833.
    constexpr int kChoices = 12; // 13 effect types
    // In this table type 2 is off at exactly the middle, 0.5, and on at either side, while type 10
    // is off at 0 and on from a tiny value upwards. Types 3 and 0 stay off even with the adjuster
    // well up.
    const struct
    {
        int type;
        float adjuster;
        bool on;
    } cases[] = {
        {2, 0.7f, true},  {2, 0.5f, false},     {2, 0.0f, true},   {10, 0.00002f, true},
        {10, 0.0f, false}, {10, 0.5f, true},    {3, 0.7f, false},  {0, 0.9f, false},
    };
    // Voices lie 81 parameters apart. Voice 0 uses 15, 16 and 17 for switch, type and adjuster;
    // voice 9 uses 744, 745 and 746.
    for (int v : {0, 9}) {
        for (const auto& c : cases) {
            // Through the patch, as the host, the editor and loads reach "syn".
            instance.patch()->setPartParameter(1, 16 + 81 * v, static_cast<float>(c.type) / kChoices);
            // The switch is first set to the opposite of the expected result, so the check can
            // pass only if the adjuster write that follows changed it. For type 2 at 0.5 it starts
            // at 1 and must end at 0.
            instance.patch()->setPartParameter(1, 15 + 81 * v, c.on ? 0.0f : 1.0f);
            instance.patch()->setPartParameter(1, 17 + 81 * v, c.adjuster);
            EXPECT_FLOAT_EQ(syn->getParameterFromOutside(15 + 81 * v), c.on ? 1.0f : 0.0f)
                << "voice " << v << " type " << c.type << " adjuster " << c.adjuster;
        }
    }
}

TEST(ProductController, LoaderMenusListTheirFolder)
{
    Instance instance;
    QWidget editor;
    QMenu* menu = openMenu(instance, "InstrLoader10", &editor);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(instance.controller->data().menuFolder, 9);
    // The text drops the leading number of the entry, while the data keeps it and ends in the
    // folder number: 9 for the tenth loader, -1 for kits.
    QStringList texts, keys;
    for (QAction* a : menu->actions()) {
        texts << a->text();
        keys << a->data().toString();
    }
    EXPECT_EQ(texts, QStringList({"Deep", "Thin"}));
    EXPECT_EQ(keys, QStringList({"01 Deep 9", "02 Thin 9"}));
    menu->hide();
    // Deleted so that the next search under the same editor cannot return this menu again.
    delete menu;

    menu = openMenu(instance, "KitLoader", &editor);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(instance.controller->data().menuFolder, -1);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Electro"));
    EXPECT_EQ(menu->actions()[0]->data().toString(), QStringLiteral("05 Electro.xml-1"));
    delete menu;

    // Extended mode: ten labelled blocks of the pressed voice's entries.
    instance.controller->triggerAction(QStringLiteral("TurnOnGodMode"));
    menu = openMenu(instance, "InstrLoader1", &editor);
    ASSERT_NE(menu, nullptr);
    // The Kick folder: "01 Deep", "02 Thin", "Plain", "03 Text".
    ASSERT_EQ(menu->actions().size(), 40);
    // Four entries for each of ten voices make 40, and an entry sits at 4 * voice + position.
    // Index 5 is voice 1, position 1 ("Thin Snare"); index 39 is voice 9, position 3.
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Deep Kick"));
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("Plain Kick"));
    EXPECT_EQ(menu->actions()[5]->text(), QStringLiteral("Thin Snare"));
    EXPECT_EQ(menu->actions()[5]->data().toString(), QStringLiteral("02 Thin 1"));
    EXPECT_EQ(menu->actions()[39]->data().toString(), QStringLiteral("03 Text 9"));
    EXPECT_EQ(instance.controller->data().menuFolder, 0);
    delete menu;

    // No sender, no menu.
    EXPECT_FALSE(instance.controller->findAction("OpenLoadMenu")->trigger());
}

TEST(ProductController, ChoosingAKitReportsEveryParameter)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    QWidget editor;
    QMenu* menu = openMenu(instance, "KitLoader", &editor);
    ASSERT_NE(menu, nullptr);
    // Earlier notices are dropped, so the counts below belong to the menu choice alone.
    instance.adapter.changes.clear();
    menu->actions()[0]->trigger();
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
    // One general notice comes first, with no child and index -1, then 75 parameter notices.
    // Parameter n is therefore entry n + 1, and entry 75 carries index 74.
    ASSERT_EQ(instance.adapter.changes.size(), 1u + 75u);
    EXPECT_EQ(instance.adapter.changes[0].child, nullptr);
    EXPECT_EQ(instance.adapter.changes[0].index, -1);
    EXPECT_EQ(instance.adapter.changes[75].index, 74);

    menu = openMenu(instance, "InstrLoader2", &editor);
    ASSERT_NE(menu, nullptr);
    instance.adapter.changes.clear();
    menu->actions()[1]->trigger();
    EXPECT_EQ(instance.adapter.changes.size(), 1u) << "an instrument only announces the general change";
    EXPECT_EQ(kitName(instance), QByteArray("Electro (*)"));
}

TEST(ProductController, RenameKitNeedsTheExtendedMode)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    Instance instance;
    instance.controller->triggerAction(QStringLiteral("LoadDefaultKit"));
    instance.controller->triggerAction(QStringLiteral("RenameKit"));
    EXPECT_EQ(kitName(instance), QByteArray("Electro"));
    instance.controller->triggerAction(QStringLiteral("TurnOnGodMode"));
    instance.controller->triggerAction(QStringLiteral("RenameKit"));
    EXPECT_EQ(kitName(instance), QByteArray("Deep (*)"));
    // The action toggles: the second trigger switches the mode off again.
    instance.controller->triggerAction(QStringLiteral("TurnOnGodMode"));
    EXPECT_FALSE(instance.controller->data().godMode);
}
