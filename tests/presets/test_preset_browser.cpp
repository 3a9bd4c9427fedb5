/*
 * Runs the preset browser against real files in a temporary tree and checks what it lists, selects
 * and looks up. The fixture fills a factory and a user folder first, and a browser made afterwards
 * scans them; files added later need scanItems. Selections listens to the browser's signals and
 * feeds each loaded path back as the caller's current preset, which stepping to the next or
 * previous item depends on.
 */
#include "PresetTestSupport.h"

#include "presets/PresetBrowser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Records every selection, and reports the loaded path back the way the
// engine does, so the browser keeps each caller's current preset.
struct Selections
{
    // The lambdas keep pointers to this object and to the browser, and the connections last as
    // long as the browser. Tests declare this after the browser and must not trigger a selection
    // once it is gone.
    explicit Selections(PresetBrowser& browser)
    {
        QObject::connect(&browser, &PresetBrowser::loadItem, [this, &browser](int caller, QString path, int) {
            paths << path;
            callers << caller;
            // Cuts the four characters of ".tfx", turning "Kits/Big.tfx" into "Kits/Big", the form
            // in which the browser lists its items.
            browser.setCurrentPath(caller, path.chopped(4));
        });
        QObject::connect(&browser, &PresetBrowser::loadUnknownItem, [this](QString name) { unknown << name; });
    }
    QStringList paths;
    QList<int> callers;
    QStringList unknown;
};

// The data variables must already point into a PresetTree, so a test makes its tree first.
std::unique_ptr<PresetBrowser> makeBrowser()
{
    return std::make_unique<PresetBrowser>(PresetTree::kProduct, QStringLiteral(".tfx"), QStringList{QString()},
                                           QStringLiteral("Presets"));
}

QStringList listed(PresetBrowser& browser)
{
    QStringList paths;
    for (int i = 0; i < browser.itemCount(); ++i)
        paths << browser.itemPath(unsigned(i));
    return paths;
}

class PresetBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString f = tree.factoryFolder();
        // Several of these must not show up in the list: the upper-case extension, the text file,
        // the hidden folder, D5 in a fifth folder level, and the factory folder called User.
        for (const char* name : {"Alpha.tfx", "Gamma.tfx", "Beta.TFX", "notes.txt", "Kits/Small.tfx", "Kits/Big.tfx",
                                 "My.Kits/A.B.tfx", "Root/R.tfx", ".cache/Hidden.tfx", "Deep/L2/L3/L4/D4.tfx",
                                 "Deep/L2/L3/L4/L5/D5.tfx", "User/Fake.tfx"})
            tree.touch(f, QString::fromLatin1(name));
        for (const char* name : {"Mine.tfx", "Sub/Own.tfx"})
            tree.touch(tree.userFolder(), QString::fromLatin1(name));
    }

    PresetTree tree;
};

TEST_F(PresetBrowserTest, ListsFactoryThenUserPresetsAndEveryPathLeadsToItsFile)
{
    auto browser = makeBrowser();
    EXPECT_EQ(browser->factoryFolder(), tree.factoryFolder());
    EXPECT_EQ(browser->userFolder(), tree.userFolder());

    // Presets in subfolders come before those lying directly in the folder, each group in name
    // order. The user's presets follow in the same manner under the prefix "User/".
    const QStringList expected = {"Deep/L2/L3/L4/D4", "Kits/Big", "Kits/Small", "My.Kits/A.B", "Root/R",
                                  "Alpha",            "Gamma",    "User/Sub/Own", "User/Mine"};
    ASSERT_EQ(listed(*browser), expected);
    for (const QString& path : expected) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QFileInfo(browser->toPhysicalPath(path + ".tfx")).isFile());
    }
    // Index 3 is "My.Kits/A.B"; dots in folder and preset names are kept and not taken for an
    // extension.
    EXPECT_EQ(browser->itemName(3), QStringLiteral("A.B"));
    EXPECT_EQ(browser->itemPath(99), QString());
}

// There are nine items, so the last index is 8. Caller 1 goes 8, then 0; caller 0 goes 0, 1, 0, 8.
// Interleaving the two shows that neither moves the other's position.
TEST_F(PresetBrowserTest, NextAndPreviousWrapAndEachCallerKeepsItsOwnPreset)
{
    auto browser = makeBrowser();
    Selections selections(*browser);
    const int last = browser->itemCount() - 1;

    browser->selectPrevious(1, 1); // no preset yet: the last one
    browser->selectNext(0, 1);     // no preset yet: the first one
    browser->selectNext(1, 1);     // wraps to the first
    browser->selectNext(0, 1);
    browser->selectPrevious(0, 1);
    browser->selectPrevious(0, 1); // wraps to the last
    const QStringList expected = {browser->itemPath(unsigned(last)) + ".tfx", "Deep/L2/L3/L4/D4.tfx",
                                  "Deep/L2/L3/L4/D4.tfx",                     "Kits/Big.tfx",
                                  "Deep/L2/L3/L4/D4.tfx",                     browser->itemPath(unsigned(last)) + ".tfx"};
    EXPECT_EQ(selections.paths, expected);
    EXPECT_EQ(selections.callers, (QList<int>{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(browser->currentFilePath(), tree.userFolder() + "Mine.tfx");

    // A mask without bits selects nothing.
    browser->selectNext(0, 0);
    EXPECT_EQ(selections.paths.size(), expected.size());
}

// A preset is found again by its path, not its index: Gamma moves from 6 to 7 once Aardvark sorts
// in ahead of it, and the next item is then 8, the first of the user's.
TEST_F(PresetBrowserTest, RescanFindsEachCallersPresetAgain)
{
    auto browser = makeBrowser();
    Selections selections(*browser);
    browser->setCurrentPath(2, QStringLiteral("Gamma"));
    EXPECT_EQ(browser->currentIndex(), 6);

    tree.touch(tree.factoryFolder(), QStringLiteral("Aardvark.tfx"));
    browser->scanItems();
    EXPECT_EQ(browser->currentIndex(), 7);
    browser->selectNext(2, 1);
    EXPECT_EQ(selections.paths.value(0), QStringLiteral("User/Sub/Own.tfx"));

    // A path that is not in the list counts as no preset, so next starts at the first item.
    browser->setCurrentPath(3, QStringLiteral("No/Such"));
    browser->selectNext(3, 1);
    EXPECT_EQ(selections.paths.value(1), QStringLiteral("Deep/L2/L3/L4/D4.tfx"));
}

TEST_F(PresetBrowserTest, IndexAndNameLookups)
{
    tree.touch(tree.factoryFolder(), QStringLiteral("default.tfx"));
    auto browser = makeBrowser();
    Selections selections(*browser);

    // The lookup ignores case: "Default" finds "default". A miss and an empty name both give 0, so
    // 0 alone does not tell a miss from a hit on the first item.
    const int found = browser->findItemIndex(QStringLiteral("Default"));
    EXPECT_EQ(browser->itemPath(unsigned(found)), QStringLiteral("default"));
    EXPECT_EQ(browser->findItemIndex(QStringLiteral("Nothing")), 0);
    EXPECT_EQ(browser->findItemIndex(QString()), 0);

    EXPECT_TRUE(browser->loadPatchByIndex(unsigned(found)));
    // The item count is one past the last valid index; it is refused and no load is signalled.
    EXPECT_FALSE(browser->loadPatchByIndex(unsigned(browser->itemCount())));
    EXPECT_EQ(selections.paths, QStringList{"default.tfx"});

    // An action whose data is not an index is reported by its text through loadUnknownItem, and
    // the current index reads 0 afterwards.
    QAction foreign(QStringLiteral("Elsewhere"));
    foreign.setData(QStringLiteral("not an index"));
    browser->itemSelected(&foreign);
    EXPECT_EQ(selections.unknown, QStringList{"Elsewhere"});
    EXPECT_EQ(browser->currentIndex(), 0);
}

// With no items the name lookup still answers 0, so loadPatchByIndex has to refuse that index
// itself. Stepping in either direction signals nothing.
TEST(PresetBrowserFolders, EmptyTreeListsNothingAndSelectsNothing)
{
    PresetTree tree;
    auto browser = makeBrowser();
    Selections selections(*browser);
    EXPECT_EQ(browser->itemCount(), 0);
    browser->selectNext(0, 1);
    browser->selectPrevious(0, 1);
    EXPECT_FALSE(browser->loadPatchByIndex(0));
    EXPECT_EQ(browser->findItemIndex(QStringLiteral("Default")), 0);
    EXPECT_TRUE(selections.paths.isEmpty());
    // Only the user's folder is made, in the user's own data folder.
    EXPECT_TRUE(QDir(tree.userFolder()).exists());
    EXPECT_TRUE(browser->factoryFolder().isEmpty());
}

TEST(PresetBrowserFolders, NothingIsCreatedWhereTheUserCannotWrite)
{
    PresetTree tree;
    // A file where folders would have to be: nothing can be made below it.
    tree.touch(tree.root() + "/", QStringLiteral("blocker"));
    // Overrides what PresetTree has just set; its destructor still puts back the values from
    // before the test. A path below a regular file cannot be created even by root, which
    // permission bits would not guarantee.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tree.root() + "/blocker/home"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(tree.root() + "/blocker/share"));
    auto browser = makeBrowser();
    EXPECT_TRUE(browser->factoryFolder().isEmpty());
    EXPECT_TRUE(browser->userFolder().isEmpty());
    EXPECT_EQ(browser->itemCount(), 0);
    EXPECT_TRUE(QFileInfo(tree.root() + "/blocker").isFile());
}

// Listed paths starting with "User/" belong to the user's folder. A factory folder of that name
// would produce the same prefix, so its presets are left out and the path resolves to the user's
// file.
TEST(PresetBrowserFolders, FactoryFolderNamedUserIsNotMistakenForTheUsersPresets)
{
    PresetTree tree;
    tree.touch(tree.factoryFolder(), QStringLiteral("User/Shadow.tfx"));
    tree.touch(tree.userFolder(), QStringLiteral("Mine.tfx"));
    auto browser = makeBrowser();
    EXPECT_EQ(listed(*browser), QStringList{"User/Mine"});
    EXPECT_EQ(browser->toPhysicalPath("User/Mine.tfx"), tree.userFolder() + "Mine.tfx");
}

} // namespace
