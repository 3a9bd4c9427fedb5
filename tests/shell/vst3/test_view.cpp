// The editor view: creation, size, attaching and removing, keys, resizing
// through host windows or the host frame, the host's run loop, content
// scale and the snapshot of the editor's pixels.
#include "Vst3Fixture.h"

#include "engine/core/FourCC.h"
#include "platform/os/HostWindows.h"
#include "shell/InstanceAssignments.h"
#include "shell/vst3/NoxVstView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>
#include <memory>

namespace vst3test {
namespace {

struct ViewRelease
{
    void operator()(IPlugView* view) const { view->release(); }
};
using ViewPtr = std::unique_ptr<IPlugView, ViewRelease>;

// Valid only for views made by this controller, which are NoxVstView objects; the cast itself
// checks nothing.
NoxVstView* asNox(IPlugView* view) { return static_cast<NoxVstView*>(view); }

// The tint of a layer may round a colour by one step.
::testing::AssertionResult near(QColor got, QColor want)
{
    // Takes the largest difference of the three colour channels and leaves alpha out. Up to 2
    // passes: 100 against 102 is near, 100 against 103 is not.
    const int d = std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                            std::abs(got.blue() - want.blue())});
    if (d <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.name().toStdString() << " is not " << want.name().toStdString();
}

// A host frame that notes the sizes it is asked for and resizes nothing, so a test can count the
// requests.
class RecordingFrame : public IPlugFrame
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The tests keep the frame on the stack, so the count is a constant and release() must not
    // delete it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult resizeView(IPlugView*, ViewRect* rect) override
    {
        // Keeps width and height rather than the corners, so it does not matter where the view
        // places its rectangle.
        sizes.push_back({rect->right - rect->left, rect->bottom - rect->top});
        return kResultOk;
    }
    std::vector<std::pair<int, int>> sizes;
};

// Windows of the original design's host classes.
class FakeWindows : public platform::HostWindowSystem
{
public:
    // Puts itself in place of the current window system and keeps the old one, which the
    // destructor restores. The replacement lasts as long as the object and does not leak into
    // later tests.
    FakeWindows() { m_previous = platform::setHostWindowSystem(this); }
    ~FakeWindows() override { platform::setHostWindowSystem(m_previous); }

    platform::WindowHandle rootWindow(platform::WindowHandle window) override
    {
        // A window without an entry is its own root, so only nested windows need one.
        auto it = roots.find(window);
        return it == roots.end() ? window : it->second;
    }
    // operator[] adds an empty name for an unknown window, which then matches no host class.
    std::string className(platform::WindowHandle window) override { return classes[window]; }
    bool windowRect(platform::WindowHandle window, platform::WindowRect* rect) override
    {
        *rect = rects[window];
        return true;
    }
    bool setWindowSize(platform::WindowHandle window, int width, int height) override
    {
        // The top left corner stays and the other one moves: a window starting at x = 5 and made
        // 1000 wide ends at 1005.
        rects[window].right = rects[window].left + width;
        rects[window].bottom = rects[window].top + height;
        return true;
    }

    std::map<platform::WindowHandle, platform::WindowHandle> roots;
    std::map<platform::WindowHandle, std::string> classes;
    std::map<platform::WindowHandle, platform::WindowRect> rects;

private:
    platform::HostWindowSystem* m_previous;
};

// Records the keys the editor receives and accepts them.
class KeySink : public QWidget
{
public:
    using QWidget::QWidget;
    // Accepting the event keeps Qt from offering it to the parent widgets as well.
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.push_back(event->key());
        modifiers.push_back(event->modifiers());
        texts.push_back(event->text());
        event->accept();
    }
    std::vector<int> keys;
    std::vector<Qt::KeyboardModifiers> modifiers;
    QStringList texts;
};

} // namespace

TEST(Vst3View, CreatedOnlyForTheEditorName)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    ASSERT_NE(view, nullptr);
    // An unknown name and a null name both give no view, so createView has to check the pointer
    // before it compares.
    EXPECT_EQ(instance.controller->createView("other"), nullptr);
    EXPECT_EQ(instance.controller->createView(nullptr), nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    // Offscreen, no X11 window can be embedded.
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    // The handle belongs to no window. The call has to fail on the platform type and must not rely
    // on the pointer.
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeX11EmbedWindowID), kResultFalse);

    ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), kResultOk);
    EXPECT_EQ(rect.right - rect.left, Editor::kWidth);
    EXPECT_EQ(rect.bottom - rect.top, Editor::kHeight);
    EXPECT_EQ(view->canResize(), kResultFalse);
    // The view has one size only, so a proposal of 10 by 10 is rewritten to the editor's own size.
    ViewRect proposal{0, 0, 10, 10};
    view->checkSizeConstraint(&proposal);
    EXPECT_EQ(proposal.right, Editor::kWidth);
    EXPECT_EQ(proposal.bottom, Editor::kHeight);

    // Without its plug-in object the controller makes no view.
    instance.terminate();
    EXPECT_EQ(instance.controller->createView("editor"), nullptr);
}

TEST(Vst3View, AttachingMakesItTheCurrentView)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    Editor* editor = instance.plugin()->editor();
    // A null parent is accepted although a real X11 parent is refused offscreen. That lets the
    // tests attach a view without any window system.
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(instance.controller->currentView(), asNox(view.get()));
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(instance.controller->currentView(), nullptr);
    // Removing has to clear the controller's list of views as well as its current view, or a later
    // call could reach a view that is gone.
    EXPECT_TRUE(instance.controller->views().empty());

    // Removed after the plug-in object went: the editor is not touched.
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // Ends the processor while the view is still attached, the order of a host that closes its
    // windows last.
    instance.processor->terminate();
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST(Vst3View, KeysReachTheEditorsFocusWidgetOnly)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    Editor* editor = instance.plugin()->editor();
    // The frame is the parent and owns the sink, so the test does not delete it.
    auto* sink = new KeySink(editor->PluginFrame);
    sink->setFocusPolicy(Qt::StrongFocus);
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // The order matters: the editor has to be shown by attached() and be the active window before
    // setFocus() can make the sink the application's focus widget.
    QApplication::setActiveWindow(editor);
    sink->setFocus();
    // Without the focus the key checks below would fail for a reason that has nothing to do with
    // the view.
    ASSERT_EQ(QApplication::focusWidget(), sink);

    // Shift changes the text to "Q" but not the key, which is Key_Q for both presses.
    EXPECT_EQ(view->onKeyDown('q', 0, NoxVstView::kShiftKey), kResultOk);
    EXPECT_EQ(view->onKeyDown('q', 0, 0), kResultOk);
    // A virtual key code wins over the character: with kKeyLeft the 'x' is ignored.
    EXPECT_EQ(view->onKeyDown('x', NoxVstView::kKeyLeft, 0), kResultOk);
    // The host's command modifier arrives as Qt's ControlModifier, as the check of the fourth key
    // shows.
    EXPECT_EQ(view->onKeyDown('c', 0, NoxVstView::kCommandKey), kResultOk);
    ASSERT_EQ(sink->keys.size(), 4u);
    EXPECT_EQ(sink->keys[0], Qt::Key_Q);
    EXPECT_EQ(sink->modifiers[0], Qt::ShiftModifier);
    EXPECT_EQ(sink->texts[0], "Q");
    EXPECT_EQ(sink->keys[1], Qt::Key_Q);
    EXPECT_EQ(sink->texts[1], "q");
    EXPECT_EQ(sink->keys[2], Qt::Key_Left);
    EXPECT_EQ(sink->modifiers[3], Qt::ControlModifier);

    // A focus widget elsewhere is not fed: the host handles the key.
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    QApplication::setActiveWindow(&other);
    other.setFocus();
    // kResultFalse tells the host that the key was not used. The sink's count staying at 4 shows
    // that it was not delivered on the side either.
    EXPECT_EQ(view->onKeyDown('q', 0, 0), kResultFalse);
    EXPECT_EQ(sink->keys.size(), 4u);
    view->removed();
}

TEST(Vst3View, KeyAndModifierTables)
{
    const std::pair<int, int> keys[] = {{NoxVstView::kKeyBack, Qt::Key_Backspace}, {NoxVstView::kKeyReturn, Qt::Key_Return},
                                        {NoxVstView::kKeyEnd, Qt::Key_End},        {NoxVstView::kKeyHome, Qt::Key_Home},
                                        {NoxVstView::kKeyUp, Qt::Key_Up},          {NoxVstView::kKeyRight, Qt::Key_Right},
                                        {NoxVstView::kKeyDown, Qt::Key_Down},      {NoxVstView::kKeyEnter, Qt::Key_Enter},
                                        {NoxVstView::kKeyDelete, Qt::Key_Delete},  {NoxVstView::kKeyShift, Qt::Key_Shift},
                                        {NoxVstView::kKeyControl, Qt::Key_Control}, {NoxVstView::kKeyAlt, Qt::Key_Alt}};
    // The character is 'z' for every code, so a missing table entry would come back as something
    // other than the expected key.
    for (const auto& [code, key] : keys)
        EXPECT_EQ(NoxVstView::mapKey('z', static_cast<int16>(code)), key) << code;
    // Without a virtual code the character decides, and Qt's codes for digits equal their ASCII
    // values.
    EXPECT_EQ(NoxVstView::mapKey('7', 0), '7');
    EXPECT_EQ(NoxVstView::mapModifiers(NoxVstView::kAlternateKey), Qt::AltModifier);
    // Modifier bits are translated one by one and combined, not looked up as a whole.
    EXPECT_EQ(NoxVstView::mapModifiers(NoxVstView::kControlKey | NoxVstView::kShiftKey),
              Qt::ControlModifier | Qt::ShiftModifier);
}

TEST(Vst3View, HostWindowsOfTheOriginalClassesGrowByTheEditorsChange)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    RecordingFrame frame;
    view->setFrame(&frame);
    FakeWindows windows;
    NoxVstView* nox = asNox(view.get());
    const platform::WindowHandle plug = 0x10, wrapper = 0x20, wrapperRoot = 0x21, small = 0x30, plain = 0x40;
    // Four situations: a plug-in window of a known class, a wrapper whose root window is the one
    // to resize, a known window smaller than the editor, and a class that is not known.
    windows.classes[plug] = "AbletonVstPlugClass";
    windows.rects[plug] = {0, 0, 800, 620};
    windows.classes[wrapper] = "SteinbergPluginWrapper";
    // The wrapper has no rectangle of its own here; the size is set on the root, which is why the
    // checks read wrapperRoot.
    windows.roots[wrapper] = wrapperRoot;
    windows.classes[wrapperRoot] = "SteinbergWindowClass";
    windows.rects[wrapperRoot] = {5, 5, 805, 645};
    windows.classes[small] = "AbletonVstPlugClass";
    windows.rects[small] = {0, 0, 100, 50};
    windows.classes[plain] = "SomeHostWindow";

    auto resizeIn = [&](platform::WindowHandle window) {
        // The host's window (offscreen nothing can be embedded in it).
        nox->setSystemWindow(reinterpret_cast<void*>(window));
        // New size first, then the old one: the editor grows by 200 by 100. A known window grows
        // by that difference, so its borders and title bar keep their space.
        nox->resizeHostWindow(1000, 700, 800, 600);
        // Takes the made-up handle away again, so the view does not keep a window that does not
        // exist.
        nox->setSystemWindow(nullptr);
    };
    resizeIn(plug);
    EXPECT_EQ(windows.rects[plug].width(), 1000);
    // 620 + 100: the 20 pixels the host had around the editor's 600 are kept.
    EXPECT_EQ(windows.rects[plug].height(), 720);
    resizeIn(wrapper);
    EXPECT_EQ(windows.rects[wrapperRoot].width(), 1000);
    // The root is 645 - 5 = 640 high, and 640 + 100 = 740.
    EXPECT_EQ(windows.rects[wrapperRoot].height(), 740);
    resizeIn(small);
    // Growing by the difference would give 300 by 150, less than the editor needs, so the editor's
    // 1000 by 700 is used.
    EXPECT_EQ(windows.rects[small].height(), 700); // never less than the editor
    EXPECT_EQ(windows.rects[small].width(), 1000);
    // The three windows above were resized directly. The host frame is asked only for a window of
    // unknown class, and then for the editor's size itself.
    EXPECT_TRUE(frame.sizes.empty());
    resizeIn(plain);
    ASSERT_EQ(frame.sizes.size(), 1u);
    EXPECT_EQ(frame.sizes[0], std::make_pair(1000, 700));
}

TEST(Vst3View, AResizeRequestIsCarriedOutByTheNextTick)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    RecordingFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // Linux knows no window classes: the host frame resizes.
    asNox(view.get())->setSystemWindow(reinterpret_cast<void*>(0x99));
    Editor* editor = instance.plugin()->editor();
    // The editor takes its new size first; the request that follows only tells the host side about
    // it.
    editor->setFixedSize(500, 350);
    // The payload is two 32-bit integers, width then height, passed by address with its size of 8
    // bytes.
    const std::int32_t size[2] = {500, 350};
    auto* parent = dynamic_cast<noxPlugin::IDSPParentInterface*>(
        instance.plugin()->queryInterface(noxPlugin::kHostParentId));
    ASSERT_NE(parent, nullptr);
    parent->setData(nox::fourcc("resz"), size, sizeof size);
    // The request is only noted at this point. A call to the host's frame from inside setData
    // would show up here.
    EXPECT_TRUE(frame.sizes.empty());
    instance.processor->timerTick();
    ASSERT_EQ(frame.sizes.size(), 1u);
    EXPECT_EQ(frame.sizes[0], std::make_pair(500, 350));
    EXPECT_EQ(instance.processor->lastEditorWidth(), 500);
    ViewRect rect{};
    view->getSize(&rect);
    EXPECT_EQ(rect.right, 500);
    // A second tick finds nothing to do, so a request is used up when it is carried out.
    instance.processor->timerTick();
    EXPECT_EQ(frame.sizes.size(), 1u);
    view->removed();
}

TEST(Vst3View, SnapshotShowsTheTestPage)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    instance.processor->timerTick();
    void* obj = nullptr;
    // A successful query hands out a reference, which the release() at the end gives back.
    ASSERT_EQ(view->queryInterface(INoxViewSnapshot::iid.bytes, &obj), kResultOk);
    auto* snapshot = static_cast<INoxViewSnapshot*>(obj);
    int32 width = 0, height = 0;
    ASSERT_EQ(snapshot->getSnapshotSize(&width, &height), kResultOk);
    EXPECT_EQ(width, Editor::kWidth);
    EXPECT_EQ(height, Editor::kHeight);
    // One 32-bit value per pixel, rows from top to bottom without padding, so the pixel at x, y
    // sits at y * width + x.
    std::vector<uint32> pixels(size_t(width) * size_t(height));
    ASSERT_EQ(snapshot->copySnapshot(pixels.data(), width, height), kResultOk);
    auto at = [&](QPoint p) { return QColor::fromRgba(pixels[size_t(p.y()) * size_t(width) + size_t(p.x())]); };
    // A point near the corner for the page itself, then the centres of the two controls, away from
    // edges where colours may blend.
    EXPECT_TRUE(near(at(QPoint(5, 5)), Editor::kPageColour));
    EXPECT_TRUE(near(at(Editor::kButtonRect.center()), Editor::kButtonColour));
    EXPECT_TRUE(near(at(Editor::kKnobRect.center()), Editor::kKnobColour));
    snapshot->release();
}

TEST(Vst3View, ContentScaleTwoDoublesTheSize)
{
    RecordingHost host;
    Instance instance(host);
    ViewPtr view(instance.controller->createView("editor"));
    void* obj = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &obj), kResultOk);
    auto* scale = static_cast<IPlugViewContentScaleSupport*>(obj);
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
    ViewRect rect{};
    view->getSize(&rect);
    EXPECT_EQ(rect.right, 2 * Editor::kWidth);
    EXPECT_EQ(rect.bottom, 2 * Editor::kHeight);
    // Drawn at twice the resolution, not stretched: the snapshot is as big.
    auto* snapshot = static_cast<NoxVstView*>(view.get());
    int32 width = 0, height = 0;
    snapshot->getSnapshotSize(&width, &height);
    EXPECT_EQ(width, 2 * Editor::kWidth);
    std::vector<uint32> pixels(size_t(width) * size_t(height));
    ASSERT_EQ(snapshot->copySnapshot(pixels.data(), width, height), kResultOk);
    // The rectangles are in unscaled coordinates, so a point has to be doubled: (50, 20) on the
    // page is pixel (100, 40) of the snapshot.
    const QPoint centre = Editor::kButtonRect.center() * 2;
    EXPECT_TRUE(near(QColor::fromRgba(pixels[size_t(centre.y()) * size_t(width) + size_t(centre.x())]),
                     Editor::kButtonColour));
    // The factor is set back to 1, then an absurd one is tried: 100 must be refused, not clamped
    // and accepted.
    EXPECT_EQ(scale->setContentScaleFactor(1.0f), kResultOk);
    EXPECT_EQ(scale->setContentScaleFactor(100.0f), kResultFalse);
    scale->release();
}

namespace {

// A host that offers a run loop of its own, as hosts on Linux do. It keeps the handlers it is
// given, and a test fires the timer by calling onTimer() by hand.
class RunLoopHost : public RecordingHost, public Linux::IRunLoop
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        // Answers the run loop itself and leaves the rest to RecordingHost. The cast matters: with
        // two bases, the pointer must be that of the IRunLoop part.
        if (Linux::IRunLoop::iid.equals(iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        return RecordingHost::queryInterface(iid, obj);
    }
    // Both bases declare the reference counting, so it is settled here once; the host lives on the
    // stack and is not deleted by release().
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor) override
    {
        events = handler;
        return kResultOk;
    }
    tresult unregisterEventHandler(Linux::IEventHandler*) override
    {
        events = nullptr;
        return kResultOk;
    }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timer = handler;
        interval = ms;
        return kResultOk;
    }
    tresult unregisterTimer(Linux::ITimerHandler* handler) override
    {
        // Only the handler that was registered clears the pointer, so a null timer at the end of a
        // test proves that the right one was taken out.
        if (handler == timer)
            timer = nullptr;
        return kResultOk;
    }
    Linux::ITimerHandler* timer = nullptr;
    Linux::IEventHandler* events = nullptr;
    Linux::TimerInterval interval = 0;
};

} // namespace

TEST(Vst3View, TheHostsRunLoopDrivesTheTick)
{
    RunLoopHost host;
    Instance instance(host);
    // Registered while the instance starts, so the run loop has to be found during initialisation.
    ASSERT_NE(host.timer, nullptr);
    EXPECT_EQ(host.interval, 40u);
    EXPECT_TRUE(instance.processor->usesRunLoop());
    // Zero means that no platform timer was started. The tick has one source only, or it would run
    // twice as often.
    EXPECT_EQ(instance.processor->timerId(), 0u);

    // A tick serves the editor and Qt's posted events.
    bool posted = false;
    // A queued call waits until Qt's posted events are handled. No Qt loop runs in this test, so
    // only the tick can deliver it.
    QMetaObject::invokeMethod(qApp, [&] { posted = true; }, Qt::QueuedConnection);
    Editor* editor = instance.plugin()->editor();
    editor->setFixedSize(410, 300);
    const std::int32_t size[2] = {410, 300};
    dynamic_cast<noxPlugin::IDSPParentInterface*>(instance.plugin()->queryInterface(noxPlugin::kHostParentId))
        ->setData(nox::fourcc("resz"), size, sizeof size);
    host.timer->onTimer();
    EXPECT_TRUE(posted);
    EXPECT_EQ(instance.processor->lastEditorWidth(), 410);

    // Terminate has to take the handler back, because the host would otherwise call a processor
    // that has ended.
    instance.terminate();
    EXPECT_EQ(host.timer, nullptr);
}

} // namespace vst3test

namespace vst3test {

TEST(Vst3View, TheTestPagesKnobReachesTheHostAndLearnsThroughTheProcessor)
{
    RecordingHost host;
    Instance instance(host);
    Editor* editor = instance.plugin()->editor();
    QWidget* knob = editor->findChild<QWidget*>(QStringLiteral("TestKnob"));
    ASSERT_NE(knob, nullptr);
    // Reaches the knob's methods by name, so the test plays a whole gesture without mouse events
    // and without knowing the widget's class.
    QMetaObject::invokeMethod(knob, "beginValueChange");
    QMetaObject::invokeMethod(knob, "valueChanged", Q_ARG(double, 0.25));
    QMetaObject::invokeMethod(knob, "endValueChange");
    // One begin, one value and one end: a value passed on twice, once by the knob and once by the
    // engine, would make four.
    ASSERT_EQ(host.edits.size(), 3u);
    EXPECT_EQ(host.edits[0].kind, 'b');
    EXPECT_EQ(host.edits[0].id, ParamID(SynthDSP::kLevel));
    EXPECT_EQ(host.edits[1].kind, 'p');
    EXPECT_DOUBLE_EQ(host.edits[1].value, 0.25);
    EXPECT_EQ(host.edits[2].kind, 'e');

    // Its context menu: Learn MIDI CC, then controller 74 through the
    // processor's MIDI-mapping parameters.
    QMetaObject::invokeMethod(knob, "contextMenuRequested", Q_ARG(QPoint, QPoint(10, 10)));
    // The menu has to exist before its actions are searched; the request above is what creates it.
    ASSERT_NE(editor->contextMenu(), nullptr);
    QAction* learn = nullptr;
    for (QAction* action : editor->contextMenu()->actions())
        if (action->text() == "Learn MIDI CC")
            learn = action;
    ASSERT_NE(learn, nullptr);
    // Triggering only arms the learning. The assignment is made from the next controller value
    // that comes in through process().
    learn->trigger();
    editor->contextMenu()->hide();
    ParameterChanges changes;
    changes.addChange(NoxVstProcess::kMidiMappingFirstId + 74, 0, 0.5);
    OutputBuffers out(64);
    ProcessData data = makeProcessData(64, &out);
    data.inputParameterChanges = &changes;
    instance.processor->process(data);
    // The lookup follows a process call and then a tick, in that order, so the controller seen in
    // the block can be taken up outside the audio path.
    instance.processor->timerTick();
    auto* assignments = dynamic_cast<InstanceAssignments*>(
        instance.plugin()->queryInterface(noxPlugin::kMidiAssignmentsId));
    ASSERT_NE(assignments, nullptr);
    EXPECT_EQ(assignments->findAssignment(instance.engine(), SynthDSP::kLevel), 74);
}

TEST(Vst3View, NoEditorOffTheQtThread)
{
    RecordingHost host;
    Instance instance(host);
    // Starts from an address that is not null and is not dereferenced, so the null found later
    // must have been written by the worker.
    IPlugView* view = reinterpret_cast<IPlugView*>(1);
    nox::CInterfaceComponent* editor = reinterpret_cast<nox::CInterfaceComponent*>(1);
    std::thread worker([&] {
        view = instance.controller->createView("editor");
        // A plug-in object made on this thread has no editor yet, so the query would have to
        // create one here, and it must answer null instead.
        Plugin fresh(nullptr);
        editor = fresh.queryInterface(noxPlugin::kEditorId);
    });
    // The join also makes the worker's writes to view and editor visible to this thread.
    worker.join();
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(editor, nullptr);

    // The host's size proposals leave the editor as it is.
    ViewPtr onThread(instance.controller->createView("editor"));
    ViewRect proposal{0, 0, 50, 50};
    // The proposal is answered with kResultOk and has no effect: the size read next is still the
    // editor's own, not 50.
    EXPECT_EQ(onThread->onSize(&proposal), kResultOk);
    ViewRect size{};
    onThread->getSize(&size);
    EXPECT_EQ(size.right, Editor::kWidth);
}

} // namespace vst3test

namespace vst3test {

// Host automation in process calls, on an audio thread of the host's or on
// the editor's own thread: the editor's knob follows at the next tick with
// the last value written, not point by point before it. An offline render on
// the editor's thread, where no timer fires, ticks after every 40 ms of audio.
TEST(Vst3View, TheEditorFollowsHostAutomationAtTheNextTick)
{
    constexpr int kBlock = 64;
    // 30 blocks of 64 frames are 1920 frames, and 1920 / 48000 is 0.04 s.
    constexpr int kBlocksPerTick = 30; // 40 ms at 48 kHz
    struct Case
    {
        const char* name;
        bool audioThread;
        int32 mode;
    };
    const Case cases[] = {
        {"real time, on an audio thread", true, kRealtime},
        {"real time, on the editor's thread", false, kRealtime},
        {"offline, on the editor's thread", false, kOffline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        Instance instance(host);
        ProcessSetup setup{c.mode, kSample32, kBlock, 48000.0};
        ASSERT_EQ(instance.processor->setupProcessing(setup), kResultOk);
        QWidget* knob = instance.plugin()->editor()->findChild<QWidget*>(QStringLiteral("TestKnob"));
        ASSERT_NE(knob, nullptr);
        // Lets the knob settle on the engine's present value first, so that a move seen later
        // comes from the automation.
        instance.processor->timerTick();
        const double before = knob->property("value").toDouble();
        // Two points a block, at offsets 0 and 32, as an automation lane.
        auto written = [](int block, int offset) { return 0.2 + 0.01 * block + (offset > 0 ? 0.005 : 0.0); };
        // Runs a range of blocks with two points each. The second point of a block is the higher
        // one, so the last value of block 28 is 0.2 + 0.28 + 0.005 = 0.485.
        auto automate = [&](int first, int count) {
            OutputBuffers out(kBlock);
            for (int block = first; block < first + count; ++block) {
                ParameterChanges changes;
                changes.addChange(SynthDSP::kLevel, 0, written(block, 0));
                changes.addChange(SynthDSP::kLevel, kBlock / 2, written(block, kBlock / 2));
                ProcessData data = makeProcessData(kBlock, &out);
                data.processMode = c.mode;
                data.inputParameterChanges = &changes;
                instance.processor->process(data);
            }
        };
        // Joins the thread at once, so the checks after each run see finished blocks in either
        // case and need no lock.
        auto run = [&](int first, int count) {
            if (c.audioThread)
                std::thread(automate, first, count).join();
            else
                automate(first, count);
        };
        // 29 blocks are 1856 frames, about 38.7 ms, just short of the point where an offline
        // render ticks by itself.
        run(0, kBlocksPerTick - 1);
        const double last = written(kBlocksPerTick - 2, kBlock / 2);
        // The engine already has the newest value while the knob still shows the old one; only the
        // display waits for the tick.
        EXPECT_NEAR(instance.engine()->getParameter(SynthDSP::kLevel), last, 1e-6);
        EXPECT_DOUBLE_EQ(knob->property("value").toDouble(), before) << "the knob moved before a tick";
        // The thirtieth block completes the 40 ms. Offline the knob must have moved by now, to
        // 0.495; in real time it still waits, on either thread.
        run(kBlocksPerTick - 1, 1);
        const double lastOfAll = written(kBlocksPerTick - 1, kBlock / 2);
        if (c.mode == kOffline)
            EXPECT_NEAR(knob->property("value").toDouble(), lastOfAll, 1e-6) << "no tick after 40 ms of audio";
        else
            EXPECT_DOUBLE_EQ(knob->property("value").toDouble(), before) << "the knob moved before a tick";
        // After an explicit tick all three cases agree, so the offline case must also stay right
        // when ticked once more.
        instance.processor->timerTick();
        EXPECT_NEAR(knob->property("value").toDouble(), lastOfAll, 1e-6);
    }
}

} // namespace vst3test
