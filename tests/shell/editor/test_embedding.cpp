// The editor's window in a host window, through a recording window-system
// form; the X11 form itself is tested under an X server (test_x11_embedding).
#include "gui/ChildPainter.h"
#include "gui/vxFrame.h"
#include "platform/os/NativeWindows.h"
#include "shell/editor/QtGui.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Puts itself in as the process-wide backend while it lives and hands the place back afterwards.
// Declare it before the editor in a test: locals go in reverse order, so the editor is then
// destroyed while the recorder still answers.
class RecordingWindows : public platform::NativeWindowBackend
{
public:
    // The setter returns the backend it displaced, which the destructor puts back. Two recorders
    // alive at once must therefore end in reverse order of their making.
    RecordingWindows() : m_previous(platform::setNativeWindowBackend(this)) {}
    ~RecordingWindows() override { platform::setNativeWindowBackend(m_previous); }

    std::intptr_t sendMessage(const platform::NativeMessage&) override { return 0; }
    void setForegroundWindow(platform::WindowHandle) override {}
    platform::WindowHandle rootWindow(platform::WindowHandle window) override { return window; }

    // The call is recorded before the outcome is chosen, so a refused parent also adds to embeds,
    // while embeddedIn keeps its earlier value.
    EmbedResult embedWindow(QWindow* window, platform::WindowHandle parent, int x, int y, int width,
                            int height) override
    {
        embeds.push_back({window, parent, x, y, width, height});
        if (parent == kMissing)
            return EmbedResult::NoSuchWindow;
        embeddedIn = parent;
        return EmbedResult::Embedded;
    }
    void unembedWindow(QWindow*) override
    {
        ++unembeds;
        embeddedIn = 0;
    }
    // The window argument is ignored: the answer is whether the last accepted embed has been
    // undone, not which window is embedded.
    bool isEmbedded(QWindow*) override { return embeddedIn != 0; }
    bool nativeWindowExists(QWindow*) override { return true; }

    struct Embed
    {
        QWindow* window;
        platform::WindowHandle parent;
        int x, y, width, height;
    };
    // The one parent that embedWindow refuses; other handles are accepted without a check.
    static constexpr platform::WindowHandle kMissing = 0xdead;
    std::vector<Embed> embeds;
    int unembeds = 0;
    // Zero stands for not embedded, so a test must not use 0 as the id of a host window.
    platform::WindowHandle embeddedIn = 0;

private:
    platform::NativeWindowBackend* m_previous;
};

class PaintCounter : public QWidget
{
public:
    using QWidget::QWidget;
    // Counts paint events and draws nothing; tests compare two readings instead of expecting an
    // exact number.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// attach() takes the host window as a pointer. The id is only carried in it and is turned back
// into a handle, never dereferenced by the recorder.
void* hostWindow(platform::WindowHandle id)
{
    return reinterpret_cast<void*>(id);
}

} // namespace

TEST(Embedding, ConstructionAndSize)
{
    nox::QtGui editor;
    EXPECT_TRUE(editor.isWindow());
    EXPECT_TRUE(editor.isHidden());
    EXPECT_TRUE(editor.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(editor.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(editor.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(editor.dx(), 0);
    EXPECT_EQ(editor.dy(), 0);

    editor.resize(300, 200);
    // resize() takes logical pixels and getSize() answers device pixels: at a ratio of 2, 300 x
    // 200 becomes 600 x 400. The return value repeats the height.
    const int ratio = editor.devicePixelRatio();
    int w = 0, h = 0;
    EXPECT_EQ(editor.getSize(&w, &h), 200 * ratio);
    EXPECT_EQ(w, 300 * ratio);
    EXPECT_EQ(h, 200 * ratio);
    // The interface alone reaches it.
    noxPlugin::IRTASGUIInterface* gui = &editor;
    EXPECT_EQ(gui->hostParameterAt(1, 1), -1);
    // Starts at a value other than 0, so the check below proves that saveState() writes the size
    // even when it returns no block.
    int size = 5;
    EXPECT_EQ(gui->saveState(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Embedding, AttachDetachAndAttachAgain)
{
    RecordingWindows windows;
    nox::QtGui editor;
    editor.resize(120, 80);
    noxPlugin::IRTASGUIInterface* gui = &editor;

    gui->attach(hostWindow(0x100), 4, 6);
    ASSERT_EQ(windows.embeds.size(), 1u);
    const int ratio = editor.devicePixelRatio();
    EXPECT_EQ(windows.embeds[0].window, editor.windowHandle());
    EXPECT_EQ(windows.embeds[0].parent, 0x100u);
    EXPECT_EQ(windows.embeds[0].x, 4);
    EXPECT_EQ(windows.embeds[0].y, 6);
    EXPECT_EQ(windows.embeds[0].width, 120 * ratio);
    EXPECT_EQ(windows.embeds[0].height, 80 * ratio);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(editor.isEmbedded());
    EXPECT_EQ(editor.dx(), 4);

    // A context menu of the editor goes with it.
    QMenu menu(&editor);
    menu.addAction("Learn");
    menu.popup(QPoint(10, 10));
    // Asserted first, since the hidden menu after detach() would prove nothing if it had never
    // opened.
    ASSERT_TRUE(menu.isVisible());
    gui->detach();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(windows.unembeds, 1);
    EXPECT_FALSE(editor.isEmbedded());

    gui->attach(hostWindow(0x200), 0, 0);
    EXPECT_EQ(windows.embeds.back().parent, 0x200u);
    EXPECT_TRUE(editor.isVisible());

    // No parent: a window of its own.
    gui->detach();
    gui->attach(nullptr, 0, 0);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_FALSE(editor.isEmbedded());
    // Still the two embeds for 0x100 and 0x200: a null parent never reaches the backend.
    EXPECT_EQ(windows.embeds.size(), 2u);

    // A host window that is not there leaves the editor unattached.
    gui->detach();
    // Unlike a null parent, a refused one does not fall back to a window of its own; the editor
    // stays hidden.
    gui->attach(hostWindow(RecordingWindows::kMissing), 0, 0);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.isEmbedded());
}

TEST(Embedding, WithoutForeignWindowsTheEditorShowsOnItsOwn)
{
    // The default form under the offscreen platform.
    nox::QtGui editor;
    editor.attach(hostWindow(0x400), 0, 0);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(editor.isWindow());
    EXPECT_FALSE(editor.isEmbedded());
    editor.detach();
    EXPECT_FALSE(editor.isVisible());
}

TEST(Embedding, IdleDeliversEventsAndRepaints)
{
    nox::QtGui editor;
    editor.resize(100, 60);
    auto* child = new PaintCounter(&editor);
    // Covers x 70 to 89 and y 40 to 49, clear of both the frame and the one pixel updated at the
    // end.
    child->setGeometry(70, 40, 20, 10);
    auto* frame = new vxFrame(&editor);
    frame->setGeometry(0, 0, 30, 30);
    editor.attach(nullptr, 0, 0);
    // Serves the events of the first show, so that what is seen later comes from the calls under
    // test.
    QCoreApplication::processEvents();

    struct Receiver : QObject
    {
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::User)
                ++received;
            return QObject::event(e);
        }
        int received = 0;
    } receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    frame->scheduleRepaint();
    ASSERT_TRUE(RepaintScheduler::isPending(frame));
    // No event loop runs between posting and this call, so both the delivered event and the
    // finished repaint are the work of idle().
    editor.idle();
    EXPECT_EQ(receiver.received, 1);
    EXPECT_FALSE(RepaintScheduler::isPending(frame));

    // Any rectangle repaints the whole editor, the far corner included.
    const int before = child->paints;
    // The rectangle is only the top left pixel. The child far from it is painted again only if the
    // whole editor is.
    editor.update(0, 0, 1, 1);
    QCoreApplication::processEvents();
    EXPECT_GT(child->paints, before);
    editor.detach();
}

TEST(Embedding, AScaledEditorIsEmbeddedThroughAWindowOfItsScale)
{
    RecordingWindows windows;
    nox::QtGui editor;
    editor.resize(120, 80);
    const int ratio = editor.devicePixelRatio();
    editor.attach(hostWindow(0x100), 0, 0);
    ASSERT_EQ(windows.embeds.size(), 1u);

    // The open editor moves to a window of twice its size, in the same host
    // window; the editor's own pixel ratio stays as it was.
    ASSERT_TRUE(editor.setScale(2.0));
    // setScale() embedded the new window by itself; the test made no second attach() call.
    ASSERT_EQ(windows.embeds.size(), 2u);
    EXPECT_EQ(windows.embeds[1].parent, 0x100u);
    EXPECT_NE(windows.embeds[1].window, editor.windowHandle());
    EXPECT_EQ(windows.embeds[1].window, editor.surface()->windowHandle());
    // 120 x 80 at scale 2 is 240 x 160, then multiplied by the pixel ratio as in the unscaled
    // case.
    EXPECT_EQ(windows.embeds[1].width, 240 * ratio);
    EXPECT_EQ(windows.embeds[1].height, 160 * ratio);
    EXPECT_EQ(editor.devicePixelRatio(), ratio);
    int w = 0, h = 0;
    editor.getSize(&w, &h);
    EXPECT_EQ(w, 240 * ratio);
    EXPECT_EQ(h, 160 * ratio);
    EXPECT_TRUE(editor.surface()->isVisible());
    EXPECT_TRUE(editor.isEmbedded());

    // Closed and opened again by the host at that scale.
    editor.detach();
    EXPECT_FALSE(editor.surface()->isVisible());
    EXPECT_FALSE(editor.isEmbedded());
    editor.attach(hostWindow(0x200), 0, 0);
    // The scale outlives detach(): the next attach() embeds the scaled surface again, not the
    // editor's own window.
    EXPECT_EQ(windows.embeds.back().window, editor.surface()->windowHandle());
    EXPECT_EQ(windows.embeds.back().width, 240 * ratio);

    // Back at 1 the editor's own window is embedded again.
    ASSERT_TRUE(editor.setScale(1.0));
    // At scale 1 there is no separate surface; surface() answers the editor itself.
    EXPECT_EQ(editor.surface(), &editor);
    EXPECT_EQ(windows.embeds.back().window, editor.windowHandle());
    EXPECT_EQ(windows.embeds.back().parent, 0x200u);
    EXPECT_EQ(windows.embeds.back().width, 120 * ratio);
    EXPECT_TRUE(editor.isVisible());

    // 0.49 and 4.01 probe just outside the two ends of the range. NaN fails every ordered
    // comparison, so a check that only asks for too small or too large would let it pass.
    for (double refused : {0.0, 0.49, 4.01, 100.0, std::nan("")})
        EXPECT_FALSE(editor.setScale(refused)) << refused;
    editor.detach();
}
