#pragma once
// Buffered painting of toolkit widgets and process-wide repaint scheduling.
// A widget renders into a buffer of its own: the part of its painting
// ancestor's buffer behind it, then its eight layers. Repaint requests are
// collected and carried out together by flushRepaints. GUI thread only.
#include "gui/Pixmap.h"
#include "gui/RenderData.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <array>

class QChildEvent;
class QMoveEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QWidget;

class RepaintScheduler
{
public:
    explicit RepaintScheduler(QWidget* widget);
    virtual ~RepaintScheduler();
    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;

    // Repaints the whole widget at once.
    virtual void repaintNow();

    QWidget* scheduledWidget() const { return m_widget; }

    // Carries out every pending repaint. Each widget is repainted at most once
    // per flush; a widget that asks again while being repainted waits for
    // the next flush, so a paint that schedules itself cannot spin.
    static void flushRepaints();
    static bool isPending(const QWidget* widget);
    static std::size_t pendingCount();
    // The message sent to each top-level window a flush repainted in.
    static const char* repaintMessageName() { return "WM_QT_REPAINT"; }

protected:
    static void addPending(QWidget* widget);
    static void removePending(QWidget* widget);

private:
    friend class RepaintSuspender;
    QWidget* m_widget;
};

// While one exists, flushRepaints returns at once; the last one to go may
// flush when asked to.
class RepaintSuspender
{
public:
    explicit RepaintSuspender(bool flushAfterwards = false);
    ~RepaintSuspender();
    RepaintSuspender(const RepaintSuspender&) = delete;
    RepaintSuspender& operator=(const RepaintSuspender&) = delete;

private:
    bool m_flush;
};

// A rectangle in layout pixels as a rectangle of the image's own pixels (a
// buffer or frame of ratio 2 has twice as many).
QRect pixelRect(const QRect& logical, const QImage& image);

class ChildPainter : public RepaintScheduler
{
public:
    static constexpr int kLayerCount = 8;

    explicit ChildPainter(QWidget* widget);
    ~ChildPainter() override;

    virtual void scheduleRepaint();
    virtual void scheduleChildRepaints();
    virtual void bufferRendered(QImage& buffer, int);
    virtual void paintContents(QPainter* painter) = 0;
    virtual bool needsRerender();
    virtual bool isBufferless() { return false; }
    virtual bool paintLayers(QPaintEvent* event);
    virtual bool childEventHook(QChildEvent*) { return true; }
    virtual bool moveEventHook(QMoveEvent*) { return true; }
    virtual bool resizeEventHook(QResizeEvent*) { return true; }

    bool updateBuffer();
    void drawLayers(QPainter* painter, int frame, int firstLayer, int skipMask);
    bool drawLayerAtValue(QPainter* painter, double value, int index);
    static QWidget* findBackgroundWidget(QWidget* widget, int* dx, int* dy);
    static bool isPassThrough(const QWidget* widget);
    // The painter part of a widget, null when it has none.
    static ChildPainter* painterOf(QObject* object);

    QWidget* paintedWidget() const { return m_paintedWidget; }
    RenderData& layer(int index) { return m_layers[static_cast<std::size_t>(index)]; }
    const RenderData& layer(int index) const { return m_layers[static_cast<std::size_t>(index)]; }
    const vxPixmap& buffer() const { return m_buffer; }
    bool isDirty() const { return m_dirty; }
    // The pixel ratio the widget's art and buffer are drawn at: 2 when its
    // window's "artRatio" property asks for it (an editor shown at twice its
    // size), else 1. Taken up when the buffer is next brought up to date.
    static int artRatioOf(const QWidget* widget);
    int artRatio() const { return m_artRatio; }
    // A ChildPainterButton's part.
    bool isButtonPainter() const { return m_buttonPainter; }

    int automationLayer = 0;
    int automation = -1;

protected:
    // Gives the widget the toolkit's style. Each widget class calls it first
    // in its constructor's body, not from here: setting a style polishes the
    // widget and sends it an event, which must meet a whole object rather
    // than one whose painter part (and any base after it) is still being
    // built.
    void adoptToolkitStyle();

    void paintBackground(QPainter* painter, const QRect& rect);
    // Gives every layer the ratio; classes with layers of their own add them.
    virtual void applyArtRatio(int ratio);

    bool m_dirty = true;
    vxPixmap m_buffer;
    QFont m_bufferFont;
    QColor m_bufferTextColor;
    std::array<RenderData, kLayerCount> m_layers;
    QWidget* m_paintedWidget;
    int m_artRatio = 1;
    int m_backgroundDx = -1;
    int m_backgroundDy = -1;
    // Set by the button painter: lets siblings be sorted without a cross cast
    // through the widget's deep hierarchy on every repaint request.
    bool m_buttonPainter = false;
};

Q_DECLARE_INTERFACE(ChildPainter, "ChildPainter")
Q_DECLARE_INTERFACE(RepaintScheduler, "RepaintScheduler")

// The toolkit's one style, made on first use and kept to process exit.
class vxStyle;
vxStyle* toolkitStyle();

// Marks a widget and its visible children that meet rect (in root's
// coordinates) for a Qt update.
void updateWidgetsInRect(QWidget* root, QWidget* widget, const QRect& rect);

// A widget's point on the screen, mapped through its top-level window rather
// than the widget's own native window: an editor drawn through a scaled view
// places its menus at the scaled position.
QPoint globalPositionOf(const QWidget* widget, const QPoint& local);
