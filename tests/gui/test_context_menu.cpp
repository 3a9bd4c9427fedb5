// Context menus paint themselves in their five colours.
#include "gui/ContextMenu.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Magenta is none of the menu colours tested here, so a pixel that is still magenta was not
// painted.
QImage blank(QColor colour = Qt::magenta)
{
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QStyleOptionMenuItem itemOption(const QMenu& menu, QStyleOptionMenuItem::MenuItemType type, QRect rect)
{
    QStyleOptionMenuItem option;
    // initFrom fills the state, rectangle and palette from the menu, so it has to come before the
    // fields that are set for the item.
    option.initFrom(&menu);
    option.menuItemType = type;
    option.rect = rect;
    option.text = QStringLiteral("Item");
    option.state |= QStyle::State_Enabled;
    return option;
}

TEST(ContextMenu, EveryStyleHasItsColoursFontAndOpacity)
{
    struct Case
    {
        int style;
        const char* className;
        QColor background;
        QColor accent;
        QColor separator;
    };
    const Case cases[] = {
        {1, "CFoundryContextMenu", QColor(0, 0, 0), QColor(155, 223, 17), QColor(120, 120, 120)},
        {2, "OpalMenu", QColor(255, 255, 255), QColor(0, 0, 0), QColor(0, 0, 0, 128)},
        {3, "JasperMenu", QColor(0, 0, 0), QColor(69, 162, 56), QColor(69, 162, 56, 128)},
        {4, "TopazMenu", QColor(255, 255, 255), QColor(0, 0, 0), QColor(0, 0, 0, 128)},
        {5, "BerylMenu", QColor(0, 0, 0), QColor(82, 184, 255), QColor(0, 0, 0)},
        {6, "QuartzMenu", QColor(255, 255, 255), QColor(0, 0, 0), QColor(0, 0, 0, 128)},
        {7, "GarnetMenu", QColor(210, 210, 210), QColor(0, 0, 0), QColor(0, 0, 0, 128)},
        {8, "ZirconMenu", QColor(0, 0, 0), QColor(0, 223, 201), QColor(0, 223, 201, 128)},
        {9, "OnyxMenu", QColor(0, 0, 0), QColor(2, 193, 235), QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        std::unique_ptr<vxContextMenu> menu(createStyledContextMenu(c.style));
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->inherits(c.className));
        // The style number must survive the round trip through the created class. Style 0, checked
        // at the end, creates nothing, and a plain QMenu reports 0.
        EXPECT_EQ(contextMenuStyle(menu.get()), c.style);
        EXPECT_EQ(menu->menuColors().background, c.background);
        EXPECT_EQ(menu->menuColors().separator, c.separator);
        const QPalette palette = menu->palette();
        // The colour group is named because a palette otherwise answers for its current group. The
        // accent serves as both the text and the highlight colour.
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), c.accent);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), c.accent);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Button), c.background);
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), menu->menuColors().disabledText);
        EXPECT_EQ(menu->font().pointSize(), 8);
        // Qt keeps the opacity in eight bits, and 0.9 * 255 = 229.5 is not a whole number. 229 /
        // 255 = 0.898 is within the tolerance.
        EXPECT_NEAR(menu->windowOpacity(), 0.9, 0.01);
        EXPECT_NE(vxStyle::menuInfo(menu.get()), nullptr);
    }
    EXPECT_EQ(createStyledContextMenu(0), nullptr);
    QMenu plain;
    EXPECT_EQ(contextMenuStyle(&plain), 0);
}

TEST(ContextMenu, ItemsAreSizedByTheMenuWithItsMinimumWidth)
{
    vxContextMenu menu(MenuColors(), nullptr);
    const int line = QFontMetrics(menu.font()).height();
    struct Case
    {
        QStyleOptionMenuItem::MenuItemType type;
        bool checkable;
        int minimum;
        int width; // -1: left to the style
    };
    // For contents 40 wide, a normal item adds 10, a sub-menu item 20, and checkable items
    // anywhere in the menu add 15 to the normal width: 40 + 10 + 15 = 65. A minimum of 200
    // replaces a smaller width. The height is the font's line height, not the 5 passed in.
    const Case cases[] = {
        {QStyleOptionMenuItem::Normal, false, 0, 50},    {QStyleOptionMenuItem::SubMenu, false, 0, 60},
        {QStyleOptionMenuItem::Normal, true, 0, 65},     {QStyleOptionMenuItem::Normal, false, 200, 200},
        {QStyleOptionMenuItem::Separator, false, 0, -1},
    };
    for (const Case& c : cases) {
        menu.setMinimumMenuWidth(c.minimum);
        QStyleOptionMenuItem option = itemOption(menu, c.type, QRect());
        option.menuHasCheckableItems = c.checkable;
        QSize size;
        const bool sized = menu.sizeItem(&option, QSize(40, 5), size);
        EXPECT_EQ(sized, c.width >= 0);
        if (sized) {
            EXPECT_EQ(size, QSize(c.width, line));
        }
    }
}

TEST(ContextMenu, DrawsSeparatorCheckBoxArrowAndFrameInItsColours)
{
    CFoundryContextMenu menu;
    const MenuColors colours = menu.menuColors();
    const QRect row(0, 0, 100, 20);
    const int mid = 10;

    QImage image = blank();
    {
        // The painter has its own block so that it ends before the image is read or replaced.
        QPainter painter(&image);
        auto separator = itemOption(menu, QStyleOptionMenuItem::Separator, row);
        menu.drawItem(&separator, &painter);
    }
    // In a row 100 wide the line runs from x = 5 to x = 90, with background on both sides of it.
    EXPECT_EQ(QColor(image.pixel(5, mid)), colours.separator);
    EXPECT_EQ(QColor(image.pixel(90, mid)), colours.separator);
    EXPECT_EQ(QColor(image.pixel(4, mid)), colours.background);
    EXPECT_EQ(QColor(image.pixel(91, mid)), colours.background);

    image = blank();
    {
        QPainter painter(&image);
        auto sub = itemOption(menu, QStyleOptionMenuItem::SubMenu, row);
        // Without text only the check box and the arrow are drawn, so the sampled pixels belong to
        // them.
        sub.text.clear();
        sub.checkType = QStyleOptionMenuItem::NonExclusive;
        sub.checked = true;
        sub.menuHasCheckableItems = true;
        menu.drawItem(&sub, &painter);
    }
    const QColor accent = menu.palette().color(QPalette::Active, QPalette::ButtonText);
    EXPECT_EQ(QColor(image.pixel(6, 1)), accent);                // box edge
    // The arrow starts at 100 - 1 - 8 = 91. One row above the middle it reaches x = 94, and x = 95
    // is background again.
    EXPECT_EQ(QColor(image.pixel(100 - 1 - 8 + 3, mid - 1)), accent); // arrow tip row
    EXPECT_EQ(QColor(image.pixel(100 - 1 - 8 + 4, mid - 1)), colours.background);
    EXPECT_NE(QColor(image.pixel(10, 6)), colours.background); // the cross

    // A disabled selected item is drawn as disabled.
    image = blank();
    {
        QPainter painter(&image);
        auto disabled = itemOption(menu, QStyleOptionMenuItem::Normal, row);
        // Assigning the state, not adding to it, drops the enabled flag that itemOption set. The
        // item is then selected but disabled, and the bottom row of pixels must show no highlight.
        disabled.state = QStyle::State_Selected;
        disabled.palette.setCurrentColorGroup(QPalette::Disabled);
        menu.drawItem(&disabled, &painter);
    }
    EXPECT_EQ(QColor(image.pixel(50, 19)), colours.background);

    // The frame outlines the menu and never paints over drawn items.
    image = QImage(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    {
        QPainter painter(&image);
        QStyleOption frame;
        frame.rect = QRect(0, 0, 120, 40);
        // This depends on the drawItem calls above: the menu remembers the row from (0, 0) to (99,
        // 19) although the image is new. That area keeps its magenta, while the rest gets the
        // background and the outline.
        menu.drawFrame(&frame, &painter);
    }
    EXPECT_EQ(QColor(image.pixel(0, 39)), colours.frame);
    EXPECT_EQ(QColor(image.pixel(119, 39)), colours.frame);
    EXPECT_EQ(QColor(image.pixel(119, 0)), colours.frame);
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::magenta)); // an item was drawn there
    EXPECT_EQ(QColor(image.pixel(50, 10)), QColor(Qt::magenta)); // inside a drawn item
    EXPECT_EQ(QColor(image.pixel(50, 30)), colours.background);
}

// A menu opened near the right or bottom edge of the view it belongs to is
// moved back inside it, sub-menus too; one that fits stays where it opened.
TEST(ContextMenu, AMenuOpenedNearTheEdgeStaysInsideTheView)
{
    QWidget view;
    view.setGeometry(100, 100, 400, 300);
    view.show();
    const QRect viewRect(view.mapToGlobal(QPoint(0, 0)), view.size());

    const struct
    {
        const char* name;
        QPoint at; // where the menu opens, relative to the view
        bool moves;
    } cases[] = {
        {"inside", {20, 20}, false},
        {"right edge", {395, 20}, true},
        {"bottom edge", {20, 295}, true},
        {"bottom right corner", {399, 299}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFoundryContextMenu menu(&view);
        for (const char* text : {"First entry", "Second entry", "Third entry"})
            menu.addAction(QString::fromLatin1(text));
        // The sub-menu is a child of the menu, which deletes it at the end of each pass.
        auto* sub = new CFoundryContextMenu(&menu);
        sub->setTitle(QStringLiteral("More"));
        sub->addAction(QStringLiteral("A longer sub-menu entry"));
        menu.addMenu(sub);
        const QPoint global = viewRect.topLeft() + c.at;
        // popup() returns at once, unlike exec(), so the position can be read while the menu is
        // open.
        menu.popup(global);
        ASSERT_TRUE(menu.isVisible());
        EXPECT_EQ(menu.viewRectangle(), viewRect);
        EXPECT_TRUE(viewRect.contains(menu.geometry())) << menu.geometry().x() << "," << menu.geometry().y();
        EXPECT_EQ(menu.pos() != global, c.moves);
        // The menu's right edge may be close to the view's, so this position can also need moving.
        // The sub-menu's parent is the menu, yet it must find the same view.
        sub->popup(menu.geometry().topRight());
        EXPECT_EQ(sub->viewRectangle(), viewRect);
        EXPECT_TRUE(viewRect.contains(sub->geometry()));
        sub->hide();
        menu.hide();
    }
}

// A rectangle larger than the view starts at its left and top edges.
TEST(ContextMenu, KeptInsideMovesOnlyAsFarAsItMust)
{
    // The view covers x from 10 to 109 and y from 20 to 69. A width of 20 at x = 100 would end
    // past it and moves to 110 - 20 = 90; a height of 10 at y = 65 moves to 70 - 10 = 60.
    const QRect view(10, 20, 100, 50);
    EXPECT_EQ(keptInside(QRect(30, 30, 20, 10), view), QPoint(30, 30));
    EXPECT_EQ(keptInside(QRect(100, 65, 20, 10), view), QPoint(90, 60));
    EXPECT_EQ(keptInside(QRect(100, 30, 200, 100), view), QPoint(10, 20));
    EXPECT_EQ(keptInside(QRect(0, 0, 20, 10), view), QPoint(10, 20));
}

} // namespace
