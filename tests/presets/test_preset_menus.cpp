/*
 * Fills menus from preset lists on disk and compares them as indented text. Each test builds its
 * files first and its browser second, then calls showMenu with a menu, a caller number and a type
 * mask. The text form shows nesting, order and check marks at once, while separate checks cover
 * the style of sub-menus, their release and the signals sent when an entry is chosen.
 */
#include "PresetTestSupport.h"

#include "gui/ContextMenu.h"
#include "presets/PresetBrowser.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPointer>

#include <memory>

namespace {

std::unique_ptr<PresetBrowser> makeBrowser()
{
    return std::make_unique<PresetBrowser>(PresetTree::kProduct, QStringLiteral(".tfx"), QStringList{QString()},
                                           QStringLiteral("Presets"));
}

// One line per entry: "name", "[x] name" when checked, "> name" for a
// sub-menu followed by its entries indented.
QStringList outline(const QMenu* menu, const QString& indent = QString())
{
    QStringList lines;
    for (QAction* action : menu->actions()) {
        // An entry that is checkable but not checked gets "[ ]" and not an empty mark, so one made
        // checkable without need shows up as a difference.
        const QString mark = action->isCheckable() ? (action->isChecked() ? "[x] " : "[ ] ") : QString();
        if (QMenu* sub = action->menu()) {
            lines << indent + mark + "> " + sub->title();
            lines << outline(sub, indent + "  ");
        } else {
            lines << indent + mark + action->text();
        }
    }
    return lines;
}

class PresetMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Folder B exists under both A and C, so code that matched folders by name alone would mix
        // them up.
        for (const char* name : {"Top.tfx", "A/B/x.tfx", "A/Own.tfx", "C/B/y.tfx", "C/z.tfx"})
            tree.touch(tree.factoryFolder(), QString::fromLatin1(name));
        tree.touch(tree.userFolder(), QStringLiteral("Mine.tfx"));
    }
    PresetTree tree;
};

TEST_F(PresetMenuTest, FoldersBecomeSubMenusInTheMenusOwnStyle)
{
    auto browser = makeBrowser();
    CFoundryContextMenu menu;
    ASSERT_TRUE(browser->showMenu(&menu, 0, 1));
    // Folders come before the presets beside them, and the factory entries come before the User
    // folder.
    const QStringList expected = {"> A", "  > B", "    x", "  Own", "> C", "  > B", "    y", "  z", "Top", "> User",
                                  "  Mine"};
    EXPECT_EQ(outline(&menu), expected);
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            EXPECT_TRUE(action->menu()->inherits("CFoundryContextMenu"));
        }
    }

    QMenu plain;
    // A plain QMenu has no style class to pass on, so its font and opacity are given unusual
    // values that the sub-menus must take over.
    plain.setWindowOpacity(0.5);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(13);
    plain.setFont(font);
    ASSERT_TRUE(browser->showMenu(&plain, 0, 1));
    QMenu* sub = plain.actions().front()->menu();
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->inherits("vxContextMenu"));
    EXPECT_EQ(sub->font().pointSize(), 13);
    EXPECT_DOUBLE_EQ(sub->windowOpacity(), plain.windowOpacity());
}

TEST_F(PresetMenuTest, ChecksMarkOnlyTheCurrentPresetAndTheFoldersHoldingIt)
{
    auto browser = makeBrowser();
    QMenu menu;
    browser->showMenu(&menu, 0, 1);
    EXPECT_FALSE(outline(&menu).join("|").contains("["));

    // The current path is given without its suffix. Both folders on the way to x are marked along
    // with x itself.
    browser->setCurrentPath(0, QStringLiteral("A/B/x"));
    menu.clear();
    browser->showMenu(&menu, 0, 1);
    // Only the marked entries are made checkable; C/B is not marked although
    // it has the same name as A/B.
    const QStringList expected = {"[x] > A", "  [x] > B", "    [x] x", "  Own", "> C",   "  > B",
                                  "    y",   "  z",       "Top",        "> User", "  Mine"};
    EXPECT_EQ(outline(&menu), expected);

    // Another caller has no current preset: no marks at all.
    menu.clear();
    browser->showMenu(&menu, 5, 1);
    EXPECT_FALSE(outline(&menu).join("|").contains("["));
}

TEST_F(PresetMenuTest, MenuShownAgainLoadsOnceAndReleasesEarlierSubMenus)
{
    auto browser = makeBrowser();
    QStringList loads;
    QObject::connect(browser.get(), &PresetBrowser::loadItem,
                     [&loads](int, QString path, int) { loads << path; });
    CFoundryContextMenu menu;
    browser->showMenu(&menu, 0, 1);
    // Watches the first sub-menu. QMenu::clear() does not delete sub-menus, so showMenu has to
    // release the earlier ones itself or they would pile up with each opening.
    QPointer<QMenu> firstSub = menu.actions().front()->menu();
    ASSERT_TRUE(firstSub);

    menu.clear();
    browser->showMenu(&menu, 0, 1);
    EXPECT_TRUE(firstSub.isNull());
    browser->showMenu(&menu, 0, 1); // even without clearing in between

    QAction* top = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == QStringLiteral("Top"))
            top = action;
    ASSERT_TRUE(top);
    emit menu.triggered(top);
    // The menu has been filled three times by now, yet one choice must give one load, so the
    // connection made by an earlier call may not add to the later one.
    EXPECT_EQ(loads, QStringList{"Top.tfx"});
}

TEST_F(PresetMenuTest, TypeMaskWithoutTheTypeGivesOnlyEmptySubMenus)
{
    auto browser = makeBrowser();
    QMenu menu;
    // The mask 6 has bits 2 and 4 set but not bit 1, which the other tests ask for. No preset
    // passes it, so only folder lines may remain.
    browser->showMenu(&menu, 1, 6);
    for (const QString& line : outline(&menu))
        EXPECT_TRUE(line.trimmed().startsWith(">")) << line.toStdString();
}

TEST(PresetMenuEmpty, EmptyListLeavesTheMenuEmptyButConnected)
{
    PresetTree tree;
    auto browser = makeBrowser();
    QStringList unknown;
    QObject::connect(browser.get(), &PresetBrowser::loadUnknownItem, [&unknown](QString name) { unknown << name; });
    QMenu menu;
    // The result is false as there is nothing to show, but the menu is connected all the same: an
    // entry added by someone else is reported by its text through loadUnknownItem.
    EXPECT_FALSE(browser->showMenu(&menu, 0, 1));
    EXPECT_TRUE(menu.actions().isEmpty());
    QAction* other = menu.addAction(QStringLiteral("Other"));
    emit menu.triggered(other);
    EXPECT_EQ(unknown, QStringList{"Other"});
}

} // namespace
