// Buffered painting, repaint scheduling and the frame widget.
#include "GuiTestSupport.h"

#include "engine/core/vxDSP.h"
#include "gui/ChildPainter.h"
#include "gui/Dispatcher.h"
#include "gui/vxFrame.h"
#include "platform/os/NativeWindows.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Counts its paint events and, on request, schedules itself again from within one.
class CountingFrame : public vxFrame
{
public:
    using vxFrame::vxFrame;
    int paints = 0;
    bool rescheduleInPaint = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints before the new request is made, so that request belongs to a later
        // flush.
        ++paints;
        vxFrame::paintEvent(event);
        if (rescheduleInPaint)
            scheduleRepaint();
    }
};

// Counts the window messages the painter sends, per window.
class MessageCounter : public platform::NativeWindowBackend
{
public:
    // Installs itself and keeps the backend it replaced, which the destructor puts back. Messages
    // are counted only during this object's lifetime.
    MessageCounter() : m_previous(platform::setNativeWindowBackend(this)) {}
    ~MessageCounter() override { platform::setNativeWindowBackend(m_previous); }
    std::intptr_t sendMessage(const platform::NativeMessage& message) override
    {
        // A pair seen for the first time starts at zero in the map.
        ++sent[{message.window, message.message}];
        return 0;
    }
    void setForegroundWindow(platform::WindowHandle window) override { foreground.push_back(window); }
    // Treats every window as its own root, so counts are kept for exactly the window addressed.
    platform::WindowHandle rootWindow(platform::WindowHandle window) override { return window; }

    int count(platform::WindowHandle window, unsigned message) const
    {
        auto it = sent.find({window, message});
        // Searches instead of indexing, which keeps the method const and adds no empty entries.
        return it == sent.end() ? 0 : it->second;
    }
    int total() const
    {
        int n = 0;
        for (const auto& entry : sent)
            n += entry.second;
        return n;
    }

    std::map<std::pair<platform::WindowHandle, unsigned>, int> sent;
    std::vector<platform::WindowHandle> foreground;

private:
    platform::NativeWindowBackend* m_previous;
};

QString solidLayer(const char* colour)
{
    // A white stand-in image of the widget's size, tinted.
    return QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=%1;colorBR[QColor]=%1;"
                          "colorIntensity[int]=256;")
        .arg(QString::fromLatin1(colour));
}

// Shows a window and lets the offscreen platform expose and paint it once.
void showAndSettle(QWidget& window)
{
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Leaves nothing pending, so tests can count from here.
    RepaintScheduler::flushRepaints();
}

class PaintingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list of pending repaints and the pixmap cache are shared by all tests. Both are
        // emptied first, so neither a leftover widget nor a cached picture can influence the
        // counts and pixels checked.
        RepaintScheduler::flushRepaints();
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }
};

} // namespace

TEST_F(PaintingTest, BufferStartsTransparentAndTakesTheParentsBackground)
{
    vxFrame top;
    top.resize(20, 20);
    vxFrame child(&top);
    child.setGeometry(5, 6, 8, 8);
    // Buffers can be rendered directly, without showing the widgets.
    ASSERT_TRUE(child.updateBuffer());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(qAlpha(child.buffer().pixel(x, y)), 0);

    // The parent paints left half red; the child's buffer shows that part
    // behind its own layer, which covers only its top-left pixel.
    top.setRenderDataString(solidLayer("0xff0000"));
    // Taking 10 off the width of 20 leaves columns 0 to 9 red, with the side offsets set to 0. The
    // child starts at x 5, so its columns 0 to 4 lie over red and column 5 over nothing.
    top.layer(0).bumpShrink = QSize(10, 0);
    top.layer(0).bumpLeft = top.layer(0).bumpRight = 0;
    // Placed in the cache under the name the render string uses, so the picture needs no file.
    pixmapCache().insert(QStringLiteral("dot.png")) = vxPixmap(solidImage(1, 1, Qt::blue));
    child.setRenderDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=dot.png;"));
    // Marks the child's buffer as out of date, so that updateBuffer takes in the new background.
    child.scheduleRepaint();
    ASSERT_TRUE(child.updateBuffer());
    EXPECT_EQ(child.buffer().pixel(0, 0), qRgba(0, 0, 255, 255));
    EXPECT_EQ(child.buffer().pixel(4, 1), qRgba(254, 0, 0, 254 + 1)); // parent x 9: red
    EXPECT_EQ(qAlpha(child.buffer().pixel(5, 1)), 0);                 // parent x 10: nothing
}

// Each row draws the same green layer and changes one condition that can keep it out of the
// buffer.
TEST_F(PaintingTest, LeftOutLayers)
{
    struct Case
    {
        const char* what;
        const char* layer2;
        int automation;
        bool drawn;
    };
    const Case cases[] = {
        {"plain", "", -1, true},
        {"intensity 0", "drawIntensity[int]=0;", -1, false},
        {"above text", "drawMode[RenderMode]=AboveText;", -1, false},
        {"automation off", "", -1, false},
        {"automation frame 0", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxFrame frame;
        frame.resize(4, 4);
        frame.setRender2DataString(solidLayer("0x00ff00") + QString::fromLatin1(c.layer2));
        // Only rows whose name starts with "automation" get an automation layer, so the wording of
        // the names matters. In the others the -1 is unused.
        if (std::string(c.what).rfind("automation", 0) == 0) {
            frame.setAutomationLayer(2);
            frame.setAutomation(c.automation);
        }
        frame.updateBuffer();
        // The layer fills the frame, so one inner pixel is enough to tell whether it was drawn.
        EXPECT_EQ(qAlpha(frame.buffer().pixel(1, 1)) != 0, c.drawn);
    }
}

// Requests are collected per widget, and a flush paints each waiting widget once, however often it
// asked.
TEST_F(PaintingTest, RepaintsAreCollectedAndCarriedOutTogether)
{
    MessageCounter messages;
    QWidget window;
    window.resize(60, 40);
    auto* layout = new QVBoxLayout(&window);
    auto* first = new CountingFrame;
    auto* second = new CountingFrame;
    layout->addWidget(first);
    layout->addWidget(second);
    // Frames are shown explicitly, as forms do.
    first->show();
    second->show();
    showAndSettle(window);
    // Showing the window has already caused messages and paints; only those after this point
    // count.
    messages.sent.clear();
    first->paints = second->paints = 0;

    first->refresh();
    first->refresh();
    second->refresh();
    // Three requests from two widgets make two entries.
    EXPECT_EQ(RepaintScheduler::pendingCount(), 2u);
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(first->paints, 1);
    EXPECT_EQ(second->paints, 1);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);
    // One message to the shared window.
    const unsigned repaintMessage = platform::registerWindowMessage("WM_QT_REPAINT");
    EXPECT_EQ(messages.count(static_cast<platform::WindowHandle>(window.winId()), repaintMessage), 1);
    // Both frames lie in the same native window, so together they need a single message.
    EXPECT_EQ(messages.total(), 1);

    {
        // While this object lives, a flush leaves the requests waiting instead of dropping them;
        // the flush after the block carries them out.
        RepaintSuspender suspended;
        first->refresh();
        RepaintScheduler::flushRepaints();
        EXPECT_EQ(first->paints, 1);
        EXPECT_TRUE(RepaintScheduler::isPending(first));
    }
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(first->paints, 2);

    // A widget that goes while pending is forgotten.
    second->refresh();
    // The scheduler holds plain pointers to waiting widgets, so a dying one must take itself off
    // the list. The flush below would otherwise reach a deleted object.
    delete second;
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0u);
    RepaintScheduler::flushRepaints();
}

// A flush handles only what was waiting when it began. A request made during painting waits for
// the next flush; otherwise a frame like this one would keep the flush running forever.
TEST_F(PaintingTest, PaintThatSchedulesItselfDoesNotSpin)
{
    CountingFrame frame;
    frame.resize(10, 10);
    showAndSettle(frame);
    frame.paints = 0;
    frame.rescheduleInPaint = true;
    frame.refresh();
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(frame.paints, 1);
    EXPECT_TRUE(RepaintScheduler::isPending(&frame));
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(frame.paints, 2);
    frame.rescheduleInPaint = false;
}

// A hidden widget cannot paint, so it is not put on the waiting list. Its buffer and those of its
// children are still marked, because the children use it as their background.
TEST_F(PaintingTest, InvisibleWidgetsScheduleTheirChildren)
{
    QWidget window;
    window.resize(30, 30);
    window.show();
    auto* hidden = new vxFrame(&window);
    auto* child = new CountingFrame(hidden);
    child->resize(5, 5);
    hidden->hide();
    // Brings both buffers up to date first, so that the marks checked below come from refresh.
    hidden->updateBuffer();
    child->updateBuffer();
    ASSERT_FALSE(child->isDirty());
    hidden->refresh();
    EXPECT_FALSE(RepaintScheduler::isPending(hidden));
    EXPECT_TRUE(hidden->isDirty());
    EXPECT_TRUE(child->isDirty());
}

// The parent's area behind the child is part of the child's buffer, so a move makes that buffer
// out of date even if the size stays the same.
TEST_F(PaintingTest, MovingAgainstTheBackgroundRendersAgain)
{
    vxFrame top;
    top.resize(30, 30);
    top.setRenderDataString(solidLayer("0xff0000"));
    CountingFrame child(&top);
    child.setGeometry(2, 2, 5, 5);
    child.show();
    showAndSettle(top);
    ASSERT_FALSE(child.buffer().isNull());
    // This copy shares its pixels with the buffer and keeps that memory alive, so a newly rendered
    // buffer must have another address. The pixels themselves could not tell, since the background
    // is red at both places.
    const QImage before = child.buffer();
    child.move(3, 3);
    RepaintScheduler::flushRepaints();
    EXPECT_NE(child.buffer().constBits(), before.constBits());
}

TEST_F(PaintingTest, FrameShowsValueAsPosition)
{
    vxFrame frame;
    for (int i = 0; i < 5; ++i)
        frame.layer(0).frames.push_back(vxPixmap(solidImage(1, 1, QColor(i, 0, 0))));
    struct Case
    {
        double value;
        int position;
    };
    // The position is the value times the last frame number, 4: 0.5 gives 2, and 0.124 gives 0.496
    // and so 0. Values above 1 are not held, so 2.0 gives 8, while -0.5 would give -2 and is held
    // at -1.
    const Case cases[] = {{0.5, 2}, {0.124, 0}, {1.0, 4}, {2.0, 8}, {-0.5, -1}};
    for (const Case& c : cases) {
        frame.setValue(c.value);
        EXPECT_EQ(frame.position(), c.position) << c.value;
    }
    // Position -1 draws nothing; past the end draws the last frame.
    frame.resize(1, 1);
    frame.setPosition(-1);
    frame.updateBuffer();
    EXPECT_EQ(qAlpha(frame.buffer().pixel(0, 0)), 0);
    frame.setPosition(9);
    frame.updateBuffer();
    EXPECT_EQ(frame.buffer().pixel(0, 0), qRgba(4, 0, 0, 255));
}

TEST_F(PaintingTest, FrameShowsValueAsText)
{
    vxFrame frame;
    frame.setValue(0.3);
    // A layer without text stays without one; a value only replaces a text that is already there.
    EXPECT_TRUE(frame.layer(0).text.isEmpty());
    frame.layer(0).text = QStringLiteral("x");
    // The same value again still renews the text. With no receiver connected, the placeholder
    // remains as it is.
    frame.setValue(0.3);
    EXPECT_EQ(frame.layer(0).text, QStringLiteral("%v"));
    QObject::connect(&frame, &vxFrame::getValueText, [](QString& text, double value) {
        text.replace(QStringLiteral("%v"), QString::number(value * 100, 'f', 0));
    });
    frame.setValue(0.42);
    EXPECT_EQ(frame.layer(0).text, QStringLiteral("42"));
}

// A new frame is at position 0, so both setters are given what it already shows and must not cause
// a repaint.
TEST_F(PaintingTest, SamePositionSchedulesNothing)
{
    vxFrame frame;
    frame.resize(4, 4);
    showAndSettle(frame);
    ASSERT_FALSE(frame.isDirty());
    frame.setPosition(0);
    frame.setPositionWithoutValue(0);
    EXPECT_FALSE(RepaintScheduler::isPending(&frame));
    frame.setPosition(1);
    EXPECT_TRUE(RepaintScheduler::isPending(&frame));
    // Carries the request out while the frame still exists, so nothing is left waiting.
    RepaintScheduler::flushRepaints();
}

TEST_F(PaintingTest, FrameDrawsItsLayerTexts)
{
    vxFrame frame;
    frame.resize(40, 20);
    frame.setRenderDataString(QStringLiteral("#OBJECT#RenderData:text[QString]=WW;textColor[QColor]=0x00ff00;"));
    showAndSettle(frame);
    // The whole widget is grabbed instead of reading its buffer, so the check covers what the
    // paint event puts on the screen.
    const QImage shown = frame.grab().toImage();
    bool green = false;
    for (int y = 0; y < shown.height() && !green; ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGreen(shown.pixel(x, y)) > 128 && qRed(shown.pixel(x, y)) < 64)
                green = true;
    EXPECT_TRUE(green);
}

// A left press counts as a click at once, without waiting for the release. A right press does
// nothing by itself; the menu comes from the separate context menu event.
TEST_F(PaintingTest, MouseButtonsAndRenderStrings)
{
    vxFrame frame;
    int clicked = 0;
    int menu = 0;
    QObject::connect(&frame, &vxFrame::clicked, [&clicked] { ++clicked; });
    QObject::connect(&frame, &vxFrame::contextMenuRequested, [&menu](QPoint) { ++menu; });
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &left);
    QCoreApplication::sendEvent(&frame, &right);
    EXPECT_EQ(clicked, 1);
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(1, 1));
    QCoreApplication::sendEvent(&frame, &context);
    EXPECT_EQ(menu, 1);
    EXPECT_EQ(clicked, 1);

    std::vector<QString> sent;
    QObject::connect(&frame, &vxFrame::sendRenderDataString, [&sent](QString s) { sent.push_back(s); });
    frame.setProperty("render2Data", QStringLiteral("#OBJECT#RenderData:bumpTop[int]=3;"));
    // The property named with 2 reaches layer(1), as render strings count from 1 and layer() from
    // 0.
    EXPECT_EQ(frame.layer(1).bumpTop, 3);
    frame.sendRenderDataState(true);
    frame.sendRenderDataState(12);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], frame.render2Data());
    EXPECT_EQ(sent[1], frame.render8Data());
}

namespace {
// A parameter's index is its place in this table, so "Pan" is 1, the index expected from the
// binding below.
const vxParameterInfo kDrumTable[] = {
    {0, "Level", 0, 0.5f, "Level", nullptr, nullptr, 0, nullptr},
    {1, "Pan", 0, 0.5f, "Pan", nullptr, nullptr, 0, nullptr},
};
class Drum : public vxDSP
{
public:
    explicit Drum(vxDSP_Parent* parent) : vxDSP(parent, nullptr)
    {
        // This name is the first part of targets such as "Drum/Level"; the parameter's name is the
        // second.
        setName("Drum");
        setParameterTable(kDrumTable, 2, 2);
    }
};
} // namespace

TEST_F(PaintingTest, TargetPropertyBindsThroughTheDispatcher)
{
    // Declared in this order so that frame and editor are destroyed before the dispatcher, and the
    // dispatcher before the tree it works on.
    vxDSP_Parent root;
    Drum drum(&root);
    Dispatcher dispatcher(&root);

    QWidget editor;
    vxFrame frame(&editor);
    frame.setProperty("target", QStringLiteral("Drum/Level"));
    EXPECT_TRUE(dispatcher.getParameters(&frame).empty()); // no Dispatcher above: only the property changes
    EXPECT_EQ(frame.property("target").toString(), QStringLiteral("Drum/Level"));

    // The dispatcher is attached to the editor as an untyped pointer in a dynamic property, and
    // the frame finds it through its parent. The pointer must be stored as exactly this type,
    // because a void pointer carries nothing to correct it by.
    editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
    EXPECT_EQ(findDispatcher(&frame), &dispatcher);
    frame.setProperty("target", QStringLiteral("Drum/Level"));
    frame.setProperty("target", QStringLiteral("Drum/Pan")); // replaces the first binding
    const auto bound = dispatcher.getParameters(&frame);
    ASSERT_EQ(bound.size(), 1u);
    // The cast turns the drum's address into that of its interface part, so both sides compare the
    // same base type.
    EXPECT_EQ(bound[0].owner, static_cast<noxPlugin::IDSPInterface*>(&drum));
    EXPECT_EQ(bound[0].index, 1);
}
