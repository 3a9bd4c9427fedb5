/*
 * Draws custom scroll bars and menus for widgets that offer vxScrollbarInfo or vxMenuInfo, and
 * falls back on QCommonStyle for most other elements. For a scroll bar, drawComplexControl finds
 * the settings on the widget or up to two ancestors, takes the part rectangles from geometryStyle,
 * and paints the owner's backdrop and then the layers into each part. Metrics, sub-control
 * rectangles and hit tests of such bars use geometryStyle too, so drawing and mouse handling agree
 * on one layout. The polish step puts this style on the scroll bars below a widget with custom
 * bars.
 */
#include "gui/vxStyle.h"

#include "gui/ChildPainter.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QWidget>

namespace {

// The meta-object lookup returns the interface part of the widget, or null when it is not offered.
// The void pointer must be cast to exactly the type that was asked for by name, since that part
// may lie at another address than the widget.
vxScrollbarInfo* scrollbarInfoOf(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    return static_cast<vxScrollbarInfo*>(const_cast<QWidget*>(widget)->qt_metacast("vxScrollbarInfo"));
}

// QRect's right edge is left + width - 1, so a width of 0 puts right below left and fails, while a
// single pixel passes.
bool usable(const QRect& r)
{
    return r.right() >= r.left() && r.bottom() >= r.top();
}

} // namespace

// ---- vxCommonStyle ----

int vxCommonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The configured width replaces the common extent as it stands. Layouts computed by
    // geometryStyle pick it up as well, since they ask for the extent through this method.
    if (metric == PM_ScrollBarExtent)
        if (vxScrollbarInfo* info = vxStyle::customScrollbarInfo(widget))
            return info->scrollBarWidth;
    return QCommonStyle::pixelMetric(metric, option, widget);
}

// ---- vxStyleInfo and vxScrollbarInfo ----

void vxStyleInfo::drawBackground(QPainter* painter, ChildPainter* ownerPainter, QWidget* part, const QRect& rect)
{
    if (!ownerPainter || !ownerPainter->paintedWidget())
        return;
    // The owner's buffer must be brought up to date before it is copied, or the part would show an
    // old backdrop.
    ownerPainter->updateBuffer();
    QWidget* ownerWidget = ownerPainter->paintedWidget();
    QPoint at = rect.topLeft();
    // The rectangle is in the part's coordinates, while the buffer is in the owner's. For a bar
    // placed at (190, 0) in its owner, a rectangle starting at (0, 20) is read from (190, 20) and
    // still painted at (0, 20).
    if (part && part != ownerWidget && ownerWidget->isAncestorOf(part))
        at = part->mapTo(ownerWidget, at);
    const QImage& buffer = ownerPainter->buffer();
    if (!buffer.isNull())
        painter->drawImage(rect.topLeft(), buffer, pixelRect(QRect(at, rect.size()), buffer));
}

vxScrollbarInfo::vxScrollbarInfo(ChildPainter* owner) : vxStyleInfo(owner)
{
    // Each layer is tied to the owner under a number one above its array index, so 1 to 16.
    for (int i = 0; i < kLayerCount; ++i)
        scrollLayers[static_cast<std::size_t>(i)].setOwner(owner, i + 1);
}

// Vertical bars use layers 0 to 7 and horizontal bars the same order 8 higher: groove, backing of
// the line buttons, add button, sub button, slider, then pressed add, pressed sub and pressed
// slider. The index is not checked, so callers must stay within 0 to 15.
void vxScrollbarInfo::drawScrollLayer(QPainter* painter, int index, const QRect& rect)
{
    RenderData::drawLayerInRect(painter, scrollLayers[static_cast<std::size_t>(index)], rect);
}

void vxScrollbarInfo::drawGroove(QPainter* painter, const QRect& rect, bool horizontal)
{
    drawScrollLayer(painter, horizontal ? 8 : 0, rect);
}

void vxScrollbarInfo::drawSubLine(QPainter* painter, const QRect& rect, bool pressed, bool horizontal)
{
    // The backing layer is shared by both line buttons and has to be drawn first, under the
    // button's own picture.
    drawScrollLayer(painter, horizontal ? 9 : 1, rect);
    if (horizontal)
        drawScrollLayer(painter, pressed ? 14 : 11, rect);
    else
        drawScrollLayer(painter, pressed ? 6 : 3, rect);
}

void vxScrollbarInfo::drawAddLine(QPainter* painter, const QRect& rect, bool pressed, bool horizontal)
{
    drawScrollLayer(painter, horizontal ? 9 : 1, rect);
    if (horizontal)
        drawScrollLayer(painter, pressed ? 13 : 10, rect);
    else
        drawScrollLayer(painter, pressed ? 5 : 2, rect);
}

void vxScrollbarInfo::drawSlider(QPainter* painter, const QRect& rect, bool pressed, bool horizontal)
{
    const int index = horizontal ? (pressed ? 15 : 12) : (pressed ? 7 : 4);
    // In mode 1 the slider layer is laid out over the full size of the owner and only the slider's
    // rectangle shows, so a different piece of the picture appears as the slider moves. In other
    // modes, or without a painted owner, the layer is fitted to the slider itself.
    if (handleDrawMode != 1 || !owner || !owner->paintedWidget()) {
        drawScrollLayer(painter, index, rect);
        return;
    }
    // Both the clip region and whether clipping was on are saved, because setting a clip replaces
    // the one and switches on the other.
    const bool hadClip = painter->hasClipping();
    const QRegion oldClip = painter->clipRegion();
    painter->setClipRect(rect, Qt::ReplaceClip);
    const QWidget* widget = owner->paintedWidget();
    drawScrollLayer(painter, index, QRect(0, 0, widget->width(), widget->height()));
    painter->setClipRegion(oldClip, Qt::ReplaceClip);
    // This has to come last: restoring the region turns clipping on again, even if it was off
    // before.
    painter->setClipping(hadClip);
}

// ---- vxStyle ----

vxScrollbarInfo* vxStyle::customScrollbarInfo(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    // In a Qt scroll area the bar sits in a container widget inside the area, so the area that
    // holds the settings is the bar's grandparent.
    const QWidget* candidates[] = {widget, widget->parentWidget(),
                                   widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr};
    for (const QWidget* candidate : candidates) {
        vxScrollbarInfo* info = scrollbarInfoOf(candidate);
        // The nearest widget that offers the interface decides. If its customScrollbar is off, the
        // search ends with null even when a widget further up has it on.
        if (info)
            return info->customScrollbar ? info : nullptr;
    }
    return nullptr;
}

// Looks at the widget alone, with no search through its parents, unlike the scroll-bar lookup.
vxMenuInfo* vxStyle::menuInfo(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    return static_cast<vxMenuInfo*>(const_cast<QWidget*>(widget)->qt_metacast("vxMenuInfo"));
}

void vxStyle::polish(QWidget* widget)
{
    vxScrollbarInfo* info = scrollbarInfoOf(widget);
    if (info && info->customScrollbar) {
        // A style set on a widget does not pass to its children, so each bar that exists now gets
        // it directly. setStyle takes no ownership, so this style must outlive the bars; the
        // comparison skips those that already have it.
        for (QScrollBar* bar : widget->findChildren<QScrollBar*>())
            if (bar->style() != this)
                bar->setStyle(this);
    }
    QCommonStyle::polish(widget);
}

void vxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        // A focus frame without a valid background color is suppressed; others are drawn the
        // common way.
        if (focus && !focus->backgroundColor.isValid())
            return;
    }
    if (element == PE_FrameMenu) {
        vxMenuInfo* menu = menuInfo(widget);
        // A menu can decline by returning false from drawFrame, and then the common frame is
        // drawn.
        if (menu && menu->drawsFrame() && menu->drawFrame(option, painter))
            return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void vxStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        vxMenuInfo* menu = menuInfo(widget);
        if (item && menu) {
            // Once a widget offers the menu interface, its items are not passed to the common
            // style: with drawsItems off, nothing is drawn for them here.
            if (menu->drawsItems())
                menu->drawItem(item, painter);
            return;
        }
    }
    // Headers and splitter handles get no drawing from the style, so what lies behind them stays
    // visible.
    if (element == CE_Header || element == CE_Splitter)
        return;
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect vxStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    return geometryStyle.subElementRect(element, option, widget);
}

void vxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                 const QWidget* widget) const
{
    // Without custom settings, or with an option that is not a slider option, the control takes
    // the common path.
    vxScrollbarInfo* info = control == CC_ScrollBar ? customScrollbarInfo(widget) : nullptr;
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!info || !bar) {
        QCommonStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect subLine = geometryStyle.subControlRect(control, option, SC_ScrollBarSubLine, widget);
    const QRect addLine = geometryStyle.subControlRect(control, option, SC_ScrollBarAddLine, widget);
    const QRect subPage = geometryStyle.subControlRect(control, option, SC_ScrollBarSubPage, widget);
    const QRect addPage = geometryStyle.subControlRect(control, option, SC_ScrollBarAddPage, widget);
    const QRect slider = geometryStyle.subControlRect(control, option, SC_ScrollBarSlider, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const auto asked = option->subControls;
    const auto active = option->activeSubControls;
    QWidget* part = const_cast<QWidget*>(widget);

    if ((asked & SC_ScrollBarSubLine) && usable(subLine)) {
        info->drawBackground(painter, info->owner, part, subLine);
        info->drawSubLine(painter, subLine, (active & SC_ScrollBarSubLine) != 0, horizontal);
    }
    const bool pages = ((asked & SC_ScrollBarSubPage) && usable(subPage))
        || ((asked & SC_ScrollBarAddPage) && usable(addPage));
    // Sub page, add page and slider are painted as one unit: the backdrop and groove cover the
    // whole track, so a request for any of them needs the slider drawn again on top.
    if (pages || ((asked & SC_ScrollBarSlider) && usable(slider))) {
        // The track runs from the start of the sub page to the end of the add page. With pages at
        // y 16 to 59 and 100 to 183 and the slider between them, it covers 16 to 183. A page of
        // zero height still marks its end of the track.
        const QRect groove(subPage.topLeft(), addPage.bottomRight());
        info->drawBackground(painter, info->owner, part, groove);
        info->drawGroove(painter, groove, horizontal);
        info->drawSlider(painter, slider, (active & SC_ScrollBarSlider) != 0, horizontal);
    }
    if ((asked & SC_ScrollBarAddLine) && usable(addLine)) {
        info->drawBackground(painter, info->owner, part, addLine);
        info->drawAddLine(painter, addLine, (active & SC_ScrollBarAddLine) != 0, horizontal);
    }
}

QStyle::SubControl vxStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                  const QPoint& position, const QWidget* widget) const
{
    // Custom bars are tested against the rectangles they were drawn with, so a press lands on the
    // part seen there.
    if (control == CC_ScrollBar && customScrollbarInfo(widget))
        return geometryStyle.hitTestComplexControl(control, option, position, widget);
    return QCommonStyle::hitTestComplexControl(control, option, position, widget);
}

QRect vxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                              const QWidget* widget) const
{
    return geometryStyle.subControlRect(control, option, sub, widget);
}

int vxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    return geometryStyle.pixelMetric(metric, option, widget);
}

QSize vxStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        vxMenuInfo* menu = menuInfo(widget);
        if (item && menu && menu->sizesItems()) {
            QSize size;
            // A size counts only when sizeItem returns true; otherwise the common size is used.
            if (menu->sizeItem(item, contents, size))
                return size;
        }
    }
    return QCommonStyle::sizeFromContents(type, option, contents, widget);
}

int vxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay:
        // The delay before a submenu opens, in milliseconds.
        return 256;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus:
        // These hints are switches: 1 lets lists and menus follow the pointer without a pressed
        // button, and lets it cross other items on its way to an open submenu.
        return 1;
    default:
        return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
