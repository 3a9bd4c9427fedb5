#pragma once
// Pop-up menus that paint their panel, border, items, check boxes,
// separators and sub-menu arrows in five colours of their own. The drawing
// is done through the toolkit style, which asks the menu (as vxMenuInfo)
// whenever it draws or measures a menu part. The nine colour styles differ
// only in their colours. GUI thread only.
#include "gui/vxStyle.h"

#include <QColor>
#include <QMenu>
#include <QRegion>

struct MenuColors
{
    QColor background{0, 0, 0};
    QColor frame{120, 120, 120};
    QColor accent{155, 223, 17};
    QColor separator{255, 255, 255, 128};
    QColor disabledText{80, 80, 80};
};

class vxContextMenu : public QMenu, public vxMenuInfo
{
    Q_OBJECT
    Q_INTERFACES(vxMenuInfo)
public:
    explicit vxContextMenu(QWidget* parent = nullptr);
    vxContextMenu(const MenuColors& colors, QWidget* parent);
    ~vxContextMenu() override;

    // Gives the menu the toolkit style and a palette, font and opacity made
    // from the colours; called again after the colours are replaced.
    void applyColors();
    virtual void setMinimumMenuWidth(int width);

    const MenuColors& menuColors() const { return colors; }
    int minimumMenuWidth() const { return minimumWidth_; }
    // The union of every item rectangle drawn so far; the frame never
    // paints over it.
    const QRegion& itemRegion() const { return itemRegion_; }

    bool drawsFrame() const override { return true; }
    bool drawsItems() const override { return true; }
    bool sizesItems() const override { return true; }
    bool drawFrame(const QStyleOption* option, QPainter* painter) override;
    void drawItem(const QStyleOptionMenuItem* option, QPainter* painter) override;
    bool sizeItem(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size) override;

    // The rectangle, in global coordinates, that the menu is kept inside:
    // the window of the widget it was opened from, through any parent
    // menus; empty for a menu without one.
    QRect viewRectangle() const;

protected:
    bool event(QEvent* event) override;
    // Opening, the menu is moved inside the view rectangle: near the view's
    // right or bottom edge it would hang over the host's window, or off the
    // scaled view's surface.
    void setVisible(bool visible) override;

    MenuColors colors;

private:
    QRegion itemRegion_;
    int minimumWidth_ = 0;
};

// The product family's menu.
class CFoundryContextMenu : public vxContextMenu
{
    Q_OBJECT
public:
    explicit CFoundryContextMenu(QWidget* parent = nullptr);
};

class OpalMenu : public vxContextMenu
{
    Q_OBJECT
public:
    OpalMenu();
};

class JasperMenu : public vxContextMenu
{
    Q_OBJECT
public:
    JasperMenu();
};

class TopazMenu : public vxContextMenu
{
    Q_OBJECT
public:
    TopazMenu();
};

class BerylMenu : public vxContextMenu
{
    Q_OBJECT
public:
    BerylMenu();
};

class QuartzMenu : public vxContextMenu
{
    Q_OBJECT
public:
    QuartzMenu();
};

class GarnetMenu : public vxContextMenu
{
    Q_OBJECT
public:
    GarnetMenu();
};

class ZirconMenu : public vxContextMenu
{
    Q_OBJECT
public:
    ZirconMenu();
};

class OnyxMenu : public vxContextMenu
{
    Q_OBJECT
public:
    OnyxMenu();
};

// The top-left corner that puts a rectangle of size inside view: it moves
// left and up only as far as it must, and a rectangle larger than the view
// starts at the view's left or top edge.
QPoint keptInside(const QRect& placed, const QRect& view);

// A new parentless menu of style number 1 to 9, null for any other number.
vxContextMenu* createStyledContextMenu(int style);
// The style number of a menu's class, 0 for any other menu.
int contextMenuStyle(const QMenu* menu);
