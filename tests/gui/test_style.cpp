// The toolkit style: custom scroll bars and menus.
#include "GuiTestSupport.h"

#include "gui/ChildPainter.h"
#include "gui/vxButtonGroup.h"
#include "gui/vxComboBox.h"
#include "gui/vxFrame.h"
#include "gui/vxKeyboardDisplay.h"
#include "gui/vxPushButton.h"
#include "gui/vxRadioButton.h"
#include "gui/vxStyle.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A list widget that is also a painter and a scroll bar settings holder. Q_INTERFACES makes both
// extra bases reachable by qobject_cast from a plain QWidget pointer, which is all that a QStyle
// call receives.
class ListBox : public QListWidget, public ChildPainter, public vxScrollbarInfo
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter vxScrollbarInfo)
public:
    // The style is adopted in the constructor body, after all three bases are built, so a style
    // that asks the widget for its interfaces at that point finds them complete.
    ListBox() : ChildPainter(this), vxScrollbarInfo(this) { adoptToolkitStyle(); }
    void paintContents(QPainter*) override {}
};

// A menu whose answers are easy to recognise: items are drawn as solid green and sized 77 by 9
// whatever the contents. Item drawing follows itemsOn, so one object can serve both the custom and
// the common path.
class Menu : public QWidget, public vxMenuInfo
{
    Q_OBJECT
    Q_INTERFACES(vxMenuInfo)
public:
    bool drawsFrame() const override { return false; }
    bool drawsItems() const override { return itemsOn; }
    bool sizesItems() const override { return true; }
    bool drawFrame(const QStyleOption*, QPainter*) override { return false; }
    void drawItem(const QStyleOptionMenuItem* option, QPainter* painter) override
    {
        painter->fillRect(option->rect, Qt::green);
    }
    bool sizeItem(const QStyleOptionMenuItem*, const QSize&, QSize& size) override
    {
        size = QSize(77, 9);
        return true;
    }
    bool itemsOn = false;
};

// Each style change a widget receives, and whether the widget answered as a
// painter then: it does only once its constructor has got past the painter
// part and every base after it.
class StyleChangeWatch : public QObject
{
public:
    // A filter on the application object sees events before their receivers do, including those
    // sent from inside a widget's constructor, when no filter could yet be set on the widget
    // itself. The application object must already exist.
    StyleChangeWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~StyleChangeWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            changes.push_back({object, ChildPainter::painterOf(object) != nullptr});
        // Returning false passes the event on, so watching does not alter how the widget takes its
        // style.
        return false;
    }

    struct Change
    {
        QObject* receiver;
        bool whole;
    };
    std::vector<Change> changes;
};

// Builds layer text with the same colour in both colour entries, giving a flat fill where the
// exact sample point does not matter. One arg() call fills both places because QString replaces
// every occurrence of %1.
QString colourLayer(const char* colour)
{
    return QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=%1;colorBR[QColor]=%1;"
                          "colorIntensity[int]=256;")
        .arg(QString::fromLatin1(colour));
}

} // namespace

TEST(ToolkitStyle, CustomScrollBarsTakeTheirWidthAndLayers)
{
    ListBox list;
    list.resize(100, 60);
    for (int i = 0; i < 40; ++i)
        list.addItem(QStringLiteral("item %1").arg(i));
    vxStyle* style = toolkitStyle();
    QScrollBar* bar = list.verticalScrollBar();
    // Read before the custom width is set, as the baseline for when customScrollbar is switched
    // off again.
    const int commonExtent = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);

    list.scrollBarWidth = 12;
    list.customScrollbar = true;
    // The list took its style in its constructor, before these fields were set, so polish is run
    // by hand now that customScrollbar is on. Afterwards the bar itself must carry the toolkit
    // style.
    style->polish(&list);
    EXPECT_EQ(bar->style(), style);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 12);
    // The width stays at 12 while the flag goes off, so this shows that the flag decides. No
    // second polish is made: the style has to look at the flag on each query.
    list.customScrollbar = false;
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), commonExtent);
    list.customScrollbar = true;

    // The up arrow: layer 6 over layer 1 while pressed, layer 3 otherwise.
    bar->resize(12, 60);
    list.scrollLayers[1].fromString(colourLayer("0x0000ff"), true);
    list.scrollLayers[3].fromString(colourLayer("0xff0000"), true);
    list.scrollLayers[6].fromString(colourLayer("0x00ff00"), true);
    // The arrow layers start at the left edge and are 6 pixels narrower than the button. That
    // leaves its right edge to layer 1, so one image can prove both the arrow and the background.
    list.scrollLayers[3].bumpLeft = list.scrollLayers[6].bumpLeft = 0;
    list.scrollLayers[3].bumpShrink = list.scrollLayers[6].bumpShrink = QSize(6, 0);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.rect = QRect(0, 0, 12, 60);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 10;
    // Asks for the up arrow alone, so no other part of the bar is drawn over the sampled pixels.
    option.subControls = QStyle::SC_ScrollBarSubLine;
    const QRect up = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar);
    // Fatal on failure, because the pixel positions below are taken from this rectangle.
    ASSERT_TRUE(up.isValid());
    struct Case
    {
        bool pressed;
        QRgb arrow;
    };
    // The colour strings hold 0xff but the drawn channel is expected to be 254; the test pins that
    // exact result for the arrow and the background alike.
    for (const Case& c : {Case{true, qRgba(0, 254, 0, 255)}, Case{false, qRgba(254, 0, 0, 255)}}) {
        option.activeSubControls = c.pressed ? QStyle::SC_ScrollBarSubLine : QStyle::SC_None;
        QImage image(12, 60, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it must be cleared before pixels are compared.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is read and destroyed.
            QPainter painter(&image);
            style->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, bar);
        }
        EXPECT_EQ(image.pixel(up.left(), up.top()), c.arrow);
        EXPECT_EQ(image.pixel(up.right(), up.top()), qRgba(0, 0, 254, 255)); // button background
    }
}

TEST(ToolkitStyle, MenusAndHints)
{
    vxStyle* style = toolkitStyle();
    Menu menu;
    QStyleOptionMenuItem item;
    item.rect = QRect(0, 0, 10, 10);
    item.text = QStringLiteral("Item");
    item.menuItemType = QStyleOptionMenuItem::Normal;
    // Off comes first and must leave the centre pixel transparent; on must reach drawItem, whose
    // green fill makes it opaque. Each pass has its own image, so nothing carries over.
    for (bool on : {false, true}) {
        menu.itemsOn = on;
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            style->drawControl(QStyle::CE_MenuItem, &item, &painter, &menu);
        }
        EXPECT_EQ(qAlpha(image.pixel(5, 5)) != 0, on);
    }
    // The contents size of 5 by 5 is passed in, but the answer must be the one from sizeItem.
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &item, QSize(5, 5), &menu), QSize(77, 9));
    // No widget is passed, so these hints must hold for the style as a whole and not depend on a
    // menu's interface.
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 256);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_SloppySubMenus), 1);

    QStyleOptionFocusRect focus;
    focus.rect = QRect(0, 0, 10, 10);
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, nullptr);
    }
    // The corner is where a focus frame would show, so a transparent pixel there means that the
    // style draws none.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

#include "test_style.moc"

TEST(ToolkitStyle, ReachesEachWidgetOnlyOnceItIsWhole)
{
    const struct
    {
        const char* what;
        std::function<QWidget*(QWidget*)> make;
    } kinds[] = {
        {"push button", [](QWidget* parent) { return new vxPushButton(parent); }},
        {"radio button", [](QWidget* parent) { return new vxRadioButton(parent); }},
        {"frame", [](QWidget* parent) { return new vxFrame(parent); }},
        {"list box", [](QWidget* parent) { return new vxListBox(parent); }},
        {"combo box", [](QWidget* parent) { return new vxComboBox(parent); }},
        {"keyboard display", [](QWidget* parent) { return new vxKeyboardDisplay(parent); }},
        {"button group", [](QWidget* parent) { return new vxButtonGroup(parent); }},
    };
    // Owns every widget made below and outlives each watch, so the widgets' destruction is not
    // recorded.
    QWidget parent;
    for (const auto& kind : kinds) {
        // Must exist before the widget is made, since the style change of interest can come during
        // construction. A fresh watch for each kind also starts with an empty list.
        StyleChangeWatch watch;
        QWidget* widget = kind.make(&parent);
        EXPECT_EQ(widget->style(), toolkitStyle()) << kind.what;
        int received = 0;
        for (const auto& change : watch.changes) {
            // The watch hears the whole application, so changes sent to children of the widget or
            // to other objects are left out.
            if (change.receiver != widget)
                continue;
            ++received;
            EXPECT_TRUE(change.whole) << kind.what << " got its style half-built";
        }
        // Without this count, a widget that got no style change at all would pass the loop above
        // unnoticed.
        EXPECT_GE(received, 1) << kind.what;
    }
}
