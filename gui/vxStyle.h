#pragma once
// The toolkit's Qt style: scroll bars and menus of widgets that offer the
// small interfaces below are drawn from the toolkit's layers; everything
// else keeps the common look. GUI thread only.
#include "gui/RenderData.h"

#include <QCommonStyle>
#include <QObject>

#include <array>

class ChildPainter;
class QPainter;
class QStyleOption;
class QStyleOptionMenuItem;

// Supplies the geometry of custom scroll bars.
class vxCommonStyle : public QCommonStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

// What a widget offers for custom drawing of one of its parts.
class vxStyleInfo
{
public:
    explicit vxStyleInfo(ChildPainter* owner) : owner(owner) {}
    virtual ~vxStyleInfo() = default;
    // Copies the owner's buffer behind a part into the part's rectangle.
    virtual void drawBackground(QPainter* painter, ChildPainter* owner, QWidget* part, const QRect& rect);

    ChildPainter* owner;
};

class vxScrollbarInfo : public vxStyleInfo
{
public:
    static constexpr int kLayerCount = 16;
    explicit vxScrollbarInfo(ChildPainter* owner);

    virtual void drawSubLine(QPainter* painter, const QRect& rect, bool pressed, bool horizontal);
    virtual void drawAddLine(QPainter* painter, const QRect& rect, bool pressed, bool horizontal);
    virtual void drawSlider(QPainter* painter, const QRect& rect, bool pressed, bool horizontal);
    virtual void drawGroove(QPainter* painter, const QRect& rect, bool horizontal);

    std::array<RenderData, kLayerCount> scrollLayers;
    int scrollBarWidth = 0;
    bool customScrollbar = false;
    int handleDrawMode = 0;

private:
    void drawScrollLayer(QPainter* painter, int index, const QRect& rect);
};

// A menu that draws its own frame, items or item sizes.
class vxMenuInfo
{
public:
    virtual ~vxMenuInfo() = default;
    virtual bool drawsFrame() const = 0;
    virtual bool drawsItems() const = 0;
    virtual bool sizesItems() const = 0;
    virtual bool drawFrame(const QStyleOption* option, QPainter* painter) = 0;
    virtual void drawItem(const QStyleOptionMenuItem* option, QPainter* painter) = 0;
    virtual bool sizeItem(const QStyleOptionMenuItem* option, const QSize& contents, QSize& size) = 0;
};

Q_DECLARE_INTERFACE(vxScrollbarInfo, "vxScrollbarInfo")
Q_DECLARE_INTERFACE(vxMenuInfo, "vxMenuInfo")

class vxStyle : public QCommonStyle
{
    Q_OBJECT
public:
    vxStyle() = default;

    void polish(QWidget* widget) override;
    using QCommonStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& position, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // The scroll-bar settings that serve a scroll bar: its own, its parent's
    // or its grandparent's, when custom drawing is on there.
    static vxScrollbarInfo* customScrollbarInfo(const QWidget* widget);
    static vxMenuInfo* menuInfo(const QWidget* widget);

private:
    vxCommonStyle geometryStyle;
};
