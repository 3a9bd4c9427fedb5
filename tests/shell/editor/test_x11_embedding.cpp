// The editor in real X11 host windows, made by the test as a host makes
// them; runs under an X server (xvfb-run) and skips elsewhere.
#include "shell/editor/QtGui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// The host's own connection to the X server.
class Host
{
public:
    // A null display name makes xcb use the DISPLAY variable. Failure shows up through
    // xcb_connection_has_error, so ok() has to be asked before the other methods are used.
    Host() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Host()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_connection && !xcb_connection_has_error(m_connection); }

    xcb_window_t createWindow(int width, int height)
    {
        // Takes the first screen. The window copies its parent's depth, which fits the root visual
        // passed along with it.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t id = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, id);
        // Qt uses a connection of its own, and the server keeps no order between connections;
        // without the round trip Qt could name this window before it exists.
        sync();
        return id;
    }
    void destroyWindow(xcb_window_t id)
    {
        xcb_destroy_window(m_connection, id);
        sync();
    }
    // A round trip: the server has carried out every request sent so far,
    // as a host has before it hands its window on.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    // Asks the server rather than Qt, so the tests see the real window tree. For an id that names
    // no window the list is empty and the parent argument stays untouched.
    std::vector<xcb_window_t> children(xcb_window_t id, xcb_window_t* parent = nullptr)
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, id), nullptr);
        if (!reply)
            return out;
        if (parent)
            *parent = reply->parent;
        const xcb_window_t* list = xcb_query_tree_children(reply);
        // The list points into the reply, so it is copied before the reply is freed.
        out.assign(list, list + xcb_query_tree_children_length(reply));
        std::free(reply);
        return out;
    }
    xcb_window_t parentOf(xcb_window_t id)
    {
        // Starts at 0, which no window has as its id, so a failed query can't match a host window.
        xcb_window_t parent = 0;
        children(id, &parent);
        return parent;
    }
    // The position is relative to the parent window; (-1, -1) stands for a window that can't be
    // queried.
    QPoint position(xcb_window_t id)
    {
        xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr);
        if (!reply)
            return QPoint(-1, -1);
        const QPoint p(reply->x, reply->y);
        std::free(reply);
        return p;
    }

private:
    xcb_connection_t* m_connection;
};

// Lets Qt talk to the server until the condition holds (or two seconds).
bool settle(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
        // Events are handled before each check, because the requests and replies behind a
        // condition may still be waiting in Qt's queue.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
    }
    return condition();
}

void* asParent(xcb_window_t id)
{
    // The pointer carries the 32-bit window id as a number, widened through uintptr_t; it is no
    // address and must not be dereferenced.
    return reinterpret_cast<void*>(std::uintptr_t(id));
}

struct X11Embedding : ::testing::Test
{
    void SetUp() override
    {
        // On another Qt platform winId() would not be an X window id, so the host's queries would
        // mean nothing. The skip also keeps the test body from running.
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !host.ok())
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        editor.resize(160, 90);
    }

    int visibleEditors()
    {
        // Looks through the whole application, so a second editor left visible by a new attachment
        // would be counted too.
        int count = 0;
        for (QWidget* w : QApplication::allWidgets())
            count += qobject_cast<nox::QtGui*>(w) && w->isVisible();
        return count;
    }

    // Declared before the editor, so the connection, and with it the host windows, outlasts the
    // editor.
    Host host;
    nox::QtGui editor;
};

} // namespace

TEST_F(X11Embedding, BecomesAChildOfTheHostWindow)
{
    const xcb_window_t first = host.createWindow(400, 300);
    editor.attach(asParent(first), 12, 8);
    const xcb_window_t own = xcb_window_t(editor.winId());
    EXPECT_TRUE(settle([&] { return host.parentOf(own) == first && host.position(own) == QPoint(12, 8); }));
    // Repeats the waited-for conditions one by one, so that a failure tells which of them did not
    // hold.
    EXPECT_EQ(host.parentOf(own), first);
    EXPECT_EQ(host.position(own), QPoint(12, 8));
    EXPECT_TRUE(editor.isEmbedded());
    EXPECT_TRUE(editor.isVisible());

    // Detach with the context menu open closes the menu.
    QMenu menu(&editor);
    menu.addAction("Learn");
    menu.popup(QPoint(20, 20));
    settle([&] { return menu.isVisible(); });
    ASSERT_TRUE(menu.isVisible());
    editor.detach();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.isEmbedded());

    const xcb_window_t second = host.createWindow(400, 300);
    editor.attach(asParent(second), 0, 0);
    // Read afresh after the second attachment instead of assuming that the native window kept its
    // id.
    const xcb_window_t now = xcb_window_t(editor.winId());
    EXPECT_TRUE(settle([&] { return host.parentOf(now) == second; }));
    EXPECT_TRUE(host.children(first).empty());
    EXPECT_EQ(host.children(second), std::vector<xcb_window_t>{now});
    EXPECT_EQ(visibleEditors(), 1);
    EXPECT_TRUE(editor.isEmbedded());
    editor.detach();
}

TEST_F(X11Embedding, MissingOrDestroyedHostWindows)
{
    // An id that names no window: unattached, and the process goes on.
    const xcb_window_t gone = host.createWindow(50, 50);
    host.destroyWindow(gone);
    editor.attach(asParent(gone), 0, 0);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.isEmbedded());

    // The host destroys its window before detaching the editor.
    const xcb_window_t first = host.createWindow(300, 200);
    editor.attach(asParent(first), 0, 0);
    EXPECT_TRUE(settle([&] { return host.parentOf(xcb_window_t(editor.winId())) == first; }));
    host.destroyWindow(first);
    // The condition never holds, so this handles events for the full two seconds and Qt can learn
    // of the loss. The server destroys child windows along with their parent, so the editor's
    // native window is gone before detach() is called.
    settle([] { return false; });
    editor.detach();

    const xcb_window_t second = host.createWindow(300, 200);
    // Attaching must work again after such a loss, with the offset applied to whatever native
    // window the editor now has.
    editor.attach(asParent(second), 3, 4);
    const xcb_window_t own = xcb_window_t(editor.winId());
    EXPECT_TRUE(settle([&] { return host.parentOf(own) == second; }));
    EXPECT_EQ(host.position(own), QPoint(3, 4));
    EXPECT_TRUE(editor.isEmbedded());
    editor.detach();
}
