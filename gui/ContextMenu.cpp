/*
 * Colours, measures and paints a pop-up menu, and offers nine ready-made colour sets. A
 * constructor fills the shared colors member and calls applyColors, which turns it into a palette;
 * drawItem reads item colours back from the style option's palette, while the frame and the
 * separators use colors directly, so a change to colors needs another applyColors call. sizeItem
 * sets the space of an item, drawItem paints it and adds its rectangle to itemRegion_, and
 * drawFrame leaves that region out when it fills the panel. On opening, setVisible first moves the
 * menu inside its opener's window.
 */
#include "gui/ContextMenu.h"

#include "gui/ChildPainter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QTextOption>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTextInset = 5;
// Has to cover the check box and a gap: the box takes pixels 5 to 14 of the item, and the text
// then starts at 5 + 15 = 20.
constexpr int kCheckColumn = 15;
constexpr int kSubMenuExtra = 10;
constexpr int kCheckBoxSize = 10;
constexpr int kArrowInset = 8;
constexpr int kSeparatorLeft = 5;
constexpr int kSeparatorRight = 9;
constexpr double kOpacity = 0.9;
constexpr int kFontPoints = 8;

// All five arguments have one type, so the compiler cannot catch two swapped colours; the order
// follows the fields of MenuColors.
MenuColors makeColors(QColor background, QColor frame, QColor accent, QColor separator, QColor disabledText)
{
    MenuColors colors;
    colors.background = background;
    colors.frame = frame;
    colors.accent = accent;
    colors.separator = separator;
    colors.disabledText = disabledText;
    return colors;
}

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey120(120, 120, 120);
const QColor kGrey80(80, 80, 80);
const QColor kBlackHalf(0, 0, 0, 128);

} // namespace

vxContextMenu::vxContextMenu(QWidget* parent) : vxContextMenu(MenuColors(), parent) {}

vxContextMenu::vxContextMenu(const MenuColors& menuColors, QWidget* parent) : QMenu(parent), colors(menuColors)
{
    // A styled subclass passes through here with the default colours, then replaces colors and
    // applies again; the second call overwrites what this one set.
    applyColors();
}

vxContextMenu::~vxContextMenu()
{
    // During destruction this call resolves to this class's own setVisible, which for false goes
    // straight on to QMenu.
    setVisible(false);
    if (!parentWidget()) {
        std::fputs("vxContextMenu has no parent\n", stdout);
        std::fflush(stdout);
    }
}

void vxContextMenu::applyColors()
{
    // Starting from the application's palette leaves a usable value in the roles that are not set
    // below.
    QPalette palette = QApplication::palette();
    setStyle(toolkitStyle());

    const QBrush background(colors.background);
    const QBrush accent(colors.accent);
    const QBrush disabled(colors.disabledText);
    const QBrush none(Qt::NoBrush);

    const QPalette::ColorGroup active = QPalette::Active;
    palette.setBrush(active, QPalette::ButtonText, accent);
    palette.setBrush(active, QPalette::WindowText, accent);
    palette.setBrush(active, QPalette::Text, accent);
    palette.setBrush(active, QPalette::Button, background);
    // The bevel roles and the base get an empty brush, so style code that fills with them leaves
    // the panel colour as it is.
    palette.setBrush(active, QPalette::Light, none);
    palette.setBrush(active, QPalette::Dark, none);
    palette.setBrush(active, QPalette::Shadow, none);
    palette.setBrush(active, QPalette::Midlight, none);
    palette.setBrush(active, QPalette::Mid, none);
    // A selected item is the normal one reversed: background-coloured text on an accent fill.
    palette.setBrush(active, QPalette::HighlightedText, background);
    palette.setBrush(active, QPalette::Base, none);
    palette.setBrush(active, QPalette::Highlight, accent);
    palette.setBrush(active, QPalette::AlternateBase, none);

    // Inactive shares the disabled text colour, so an enabled item drawn while the palette's
    // current group is Inactive looks dimmed as well.
    for (QPalette::ColorGroup group : {QPalette::Disabled, QPalette::Inactive}) {
        palette.setBrush(group, QPalette::ButtonText, disabled);
        palette.setBrush(group, QPalette::WindowText, disabled);
        palette.setBrush(group, QPalette::Text, disabled);
        palette.setBrush(group, QPalette::Button, background);
        palette.setBrush(group, QPalette::Light, disabled);
        palette.setBrush(group, QPalette::Dark, none);
        palette.setBrush(group, QPalette::Midlight, none);
        palette.setBrush(group, QPalette::Mid, none);
        palette.setBrush(group, QPalette::Shadow, none);
        palette.setBrush(group, QPalette::Base, none);
        palette.setBrush(group, QPalette::Highlight, accent);
        palette.setBrush(group, QPalette::AlternateBase, none);
    }
    setPalette(palette);

    QFont menuFont(QStringLiteral("Arial"));
    menuFont.setPointSize(kFontPoints);
    setFont(menuFont);
    setWindowOpacity(kOpacity);
}

void vxContextMenu::setMinimumMenuWidth(int width)
{
    // Kept besides the widget's own minimum because sizeItem widens the single items to it.
    minimumWidth_ = width;
    setMinimumWidth(width);
}

bool vxContextMenu::event(QEvent* event)
{
    return QMenu::event(event);
}

QRect vxContextMenu::viewRectangle() const
{
    const QWidget* opener = parentWidget();
    // A sub-menu belongs to the view its top menu was opened from.
    while (opener && qobject_cast<const QMenu*>(opener))
        opener = opener->parentWidget();
    // Without an opener the empty rectangle tells setVisible to leave the position alone.
    if (!opener)
        return QRect();
    const QWidget* window = opener->window();
    // Both corners: a window drawn through a scaled view covers its size
    // times the scale on screen.
    const QPoint topLeft = window->mapToGlobal(QPoint(0, 0));
    const QPoint bottomRight = window->mapToGlobal(QPoint(window->width(), window->height()));
    // This QRect constructor counts both corners as inside. A window of 800 by 600 at (100, 50)
    // maps to (100, 50) and (900, 650); taking one pixel off gives (899, 649) and keeps the width
    // at 800.
    return QRect(topLeft, bottomRight - QPoint(1, 1));
}

void vxContextMenu::setVisible(bool visible)
{
    // Only the step from hidden to shown places the menu; showing a visible one again does not
    // move it. The move comes before QMenu shows the window, so it appears in its final place.
    if (visible && !isVisible()) {
        const QRect view = viewRectangle();
        if (!view.isEmpty()) {
            const QPoint at = keptInside(geometry(), view);
            if (at != pos())
                move(at);
        }
    }
    QMenu::setVisible(visible);
}

QPoint keptInside(const QRect& placed, const QRect& view)
{
    int x = placed.x();
    int y = placed.y();
    // With a view from 0 to 1000, a menu 200 wide at 900 moves to 800. One 1200 wide would get
    // -200, which the max below lifts back to 0, so its start stays visible.
    if (x + placed.width() > view.x() + view.width())
        x = view.x() + view.width() - placed.width();
    if (y + placed.height() > view.y() + view.height())
        y = view.y() + view.height() - placed.height();
    return QPoint(std::max(x, view.x()), std::max(y, view.y()));
}

bool vxContextMenu::sizeItem(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size)
{
    // False leaves size untouched, so separators and other kinds are not measured here.
    if (option->menuItemType != QStyleOptionMenuItem::Normal && option->menuItemType != QStyleOptionMenuItem::SubMenu)
        return false;
    // Contents 80 wide on a sub-menu entry in a menu with checkable items give 80 + 10 + 10 + 15 =
    // 115; a minimum of 150 would raise that to 150. The height comes from the menu's font alone,
    // not from contents.
    int width = contents.width() + 2 * kTextInset;
    if (option->menuItemType == QStyleOptionMenuItem::SubMenu)
        width += kSubMenuExtra;
    if (option->menuHasCheckableItems)
        width += kCheckColumn;
    width = std::max(width, minimumWidth_);
    size = QSize(width, QFontMetrics(font()).height());
    return true;
}

bool vxContextMenu::drawFrame(const QStyleOption* option, QPainter* painter)
{
    const QRect r = option->rect;
    painter->save();
    // Cutting the items out lets the frame be drawn after them without wiping them. ReplaceClip
    // drops the clip the painter came with, and restore brings it back.
    painter->setClipRegion(QRegion(r).subtracted(itemRegion_), Qt::ReplaceClip);
    painter->fillRect(r, colors.background);
    painter->setPen(colors.frame);
    painter->drawPoint(r.left(), r.top());
    painter->drawPoint(r.right(), r.top());
    painter->drawPoint(r.right(), r.bottom());
    painter->drawPoint(r.left(), r.bottom());
    // The lines stop one pixel short of the corner points, so no border pixel is painted twice,
    // which would show with a translucent frame colour.
    painter->drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    painter->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    painter->drawLine(r.left(), r.top() + 1, r.left(), r.bottom() - 1);
    painter->drawLine(r.right(), r.top() + 1, r.right(), r.bottom() - 1);
    painter->restore();
    return true;
}

void vxContextMenu::drawItem(const QStyleOptionMenuItem* option, QPainter* painter)
{
    const QRect r = option->rect;
    // QRect::bottom is top + height - 1, hence the + 1. An item at top 20 and 15 high has bottom
    // 34 and mid 20 + 15 / 2 = 27.
    const int mid = r.top() + (r.bottom() - r.top() + 1) / 2;
    // Recorded before the early returns, so separators and kinds that are not painted here are
    // also left out of the frame's fill.
    itemRegion_ = itemRegion_.united(r);

    if (option->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(r, colors.background);
        painter->setPen(colors.separator);
        painter->drawLine(r.left() + kSeparatorLeft, mid, r.right() - kSeparatorRight, mid);
        return;
    }
    if (option->menuItemType != QStyleOptionMenuItem::Normal && option->menuItemType != QStyleOptionMenuItem::SubMenu)
        return;

    painter->save();
    const QPalette& palette = option->palette;
    const QPalette::ColorGroup group = palette.currentColorGroup();
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool selected = option->state & QStyle::State_Selected;
    QColor fill;
    QColor text;
    if (!enabled) {
        fill = palette.color(group, QPalette::Button);
        // Read from the Disabled group by name, since the current group may be Active while a
        // single item is disabled.
        text = palette.color(QPalette::Disabled, QPalette::ButtonText);
    } else if (selected) {
        fill = palette.color(group, QPalette::Highlight);
        text = palette.color(group, QPalette::HighlightedText);
    } else {
        fill = palette.color(group, QPalette::Button);
        text = palette.color(group, QPalette::ButtonText);
    }
    painter->fillRect(r, fill);
    painter->setPen(text);

    QRect textRect = r.adjusted(kTextInset, 0, -kTextInset, 0);
    if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
        const int x0 = r.left() + kTextInset;
        const int y0 = r.top() + 1;
        const int last = kCheckBoxSize - 1;
        QColor corner = text;
        // Half-transparent corners make the box look slightly rounded.
        corner.setAlpha(128);
        painter->setPen(corner);
        painter->drawPoint(x0, y0);
        painter->drawPoint(x0 + last, y0);
        painter->drawPoint(x0 + last, y0 + last);
        painter->drawPoint(x0, y0 + last);
        painter->setPen(text);
        painter->drawLine(x0 + 1, y0, x0 + last - 1, y0);
        painter->drawLine(x0, y0 + 1, x0, y0 + last - 1);
        painter->drawLine(x0 + last, y0 + 1, x0 + last, y0 + last - 1);
        painter->drawLine(x0 + 1, y0 + last, x0 + last - 1, y0 + last);
        if (option->checked) {
            // Smoothing is on for the diagonal cross only; the straight edges stay sharp without
            // it.
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->drawLine(x0 + 1, y0 + 1, x0 + last, y0 + last);
            painter->drawLine(x0 + last, y0 + 1, x0 + 1, y0 + last);
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
    }
    if (option->menuHasCheckableItems)
        textRect.setLeft(textRect.left() + kCheckColumn);

    // Mirrors the text area for right-to-left menus. In an item spanning 0 to 99 with a check
    // column, the area 20 to 94 becomes 5 to 79.
    const QRect shown = QStyle::visualRect(option->direction, r, textRect);
    painter->drawText(QRectF(shown), option->text, QTextOption());

    if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
        QColor arrow = text;
        arrow.setAlpha(255);
        painter->setPen(arrow);
        const int x = r.right() - kArrowInset;
        // Row lengths of a small triangle that points right. With mid at 27 the rows are 24 to 28,
        // and the widest, 4 pixels, is row 26.
        const int runs[] = {2, 3, 4, 3, 2};
        for (int row = 0; row < 5; ++row)
            painter->drawLine(x, mid - 3 + row, x + runs[row] - 1, mid - 3 + row);
    }
    painter->restore();
}

CFoundryContextMenu::CFoundryContextMenu(QWidget* parent) : vxContextMenu(parent)
{
    colors = makeColors(kBlack, kGrey120, QColor(155, 223, 17), kGrey120, kGrey80);
    applyColors();
}

OpalMenu::OpalMenu()
{
    colors = makeColors(kWhite, kGrey120, kBlack, kBlackHalf, kGrey80);
    applyColors();
}

JasperMenu::JasperMenu()
{
    const QColor green(69, 162, 56);
    colors = makeColors(kBlack, green, green, QColor(69, 162, 56, 128), kGrey80);
    applyColors();
}

TopazMenu::TopazMenu()
{
    // The same five colours as OpalMenu and QuartzMenu; only the class, and with it the style
    // number, differs.
    colors = makeColors(kWhite, kGrey120, kBlack, kBlackHalf, kGrey80);
    applyColors();
}

BerylMenu::BerylMenu()
{
    // Frame and separator equal the background, so neither can be seen.
    colors = makeColors(kBlack, kBlack, QColor(82, 184, 255), kBlack, kGrey80);
    applyColors();
}

QuartzMenu::QuartzMenu()
{
    colors = makeColors(kWhite, kGrey120, kBlack, kBlackHalf, kGrey80);
    applyColors();
}

GarnetMenu::GarnetMenu()
{
    colors = makeColors(QColor(210, 210, 210), kGrey120, kBlack, kBlackHalf, kGrey120);
    applyColors();
}

ZirconMenu::ZirconMenu()
{
    const QColor teal(0, 223, 201);
    colors = makeColors(kBlack, teal, teal, QColor(0, 223, 201, 128), kGrey80);
    applyColors();
}

OnyxMenu::OnyxMenu()
{
    colors = makeColors(kBlack, kBlack, QColor(2, 193, 235), kBlack, kGrey80);
    applyColors();
}

vxContextMenu* createStyledContextMenu(int style)
{
    // The result has no parent, so the caller has to delete it or give it one. The numbers must
    // agree with kClasses in contextMenuStyle.
    switch (style) {
    case 1: return new CFoundryContextMenu(nullptr);
    case 2: return new OpalMenu;
    case 3: return new JasperMenu;
    case 4: return new TopazMenu;
    case 5: return new BerylMenu;
    case 6: return new QuartzMenu;
    case 7: return new GarnetMenu;
    case 8: return new ZirconMenu;
    case 9: return new OnyxMenu;
    default: return nullptr;
    }
}

int contextMenuStyle(const QMenu* menu)
{
    if (!menu)
        return 0;
    // Tested in this order; the classes are siblings, so at most one matches.
    static const std::pair<int, const char*> kClasses[] = {
        {1, "CFoundryContextMenu"}, {2, "OpalMenu"},   {3, "JasperMenu"}, {5, "BerylMenu"}, {6, "QuartzMenu"},
        {4, "TopazMenu"},           {7, "GarnetMenu"}, {8, "ZirconMenu"}, {9, "OnyxMenu"},
    };
    int style = 0;
    for (const auto& [number, name] : kClasses)
        if (menu->inherits(name))
            style = number;
    return style;
}
