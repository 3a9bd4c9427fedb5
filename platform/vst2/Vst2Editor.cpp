// The wrapper's editor: the controller's view inside the VST 2 host's
// window, sized through ERect and audioMasterSizeWindow, and the run loop
// the host's idle calls serve.
#include "platform/vst2/Vst2Wrapper.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace Steinberg {
namespace Vst {

namespace {

// A steady clock, so changing the system time neither fires nor stalls a timer. Only differences
// between readings have a meaning.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds at the limit instead of wrapping: 40000 becomes 32767, where a plain cast would give
// -25536.
VstInt16 clampToShort(int32 value)
{
    return static_cast<VstInt16>(std::clamp<int32>(value, SHRT_MIN, SHRT_MAX));
}

} // namespace

tresult Vst2Wrapper::EditorFrame::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (IPlugFrame::iid.equals(iid) || FUnknown::iid.equals(iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    // The run loop is the wrapper itself, which keeps the timers and event handlers, so a view
    // finds it through its frame.
    if (Linux::IRunLoop::iid.equals(iid)) {
        *obj = static_cast<Linux::IRunLoop*>(&m_wrapper);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult Vst2Wrapper::EditorFrame::resizeView(IPlugView* view, ViewRect* rect)
{
    if (!view || !rect)
        return kInvalidArgument;
    const int32 width = rect->right - rect->left;
    const int32 height = rect->bottom - rect->top;
    // ERect puts bottom before right, hence height before width: a view of 800 by 600 gives {0, 0,
    // 600, 800}.
    m_wrapper.m_editorRect = ERect{0, 0, clampToShort(height), clampToShort(width)};
    m_wrapper.callHost(audioMasterSizeWindow, width, height);
    // The host is asked to size its window before the view is told, and the caller gets the view's
    // own result.
    return view->onSize(rect);
}

// Creates the view on first need and keeps it, so later calls return at once.
bool Vst2Wrapper::ensureView()
{
    if (m_view)
        return true;
    if (!m_controller)
        return false;
    m_view = m_controller->createView("editor");
    if (!m_view)
        return false;
    m_frame = std::make_unique<EditorFrame>(*this);
    // The view gets a plain pointer to the frame, so m_frame has to last as long as the view uses
    // it.
    m_view->setFrame(m_frame.get());
    return true;
}

// Can be called before the editor is opened, since it creates the view itself. If the view gives
// no size, the last rectangle is handed out. The pointer refers to a member and stays valid while
// the wrapper lives.
bool Vst2Wrapper::getEditorRect(ERect** rect)
{
    if (!rect || !ensureView())
        return false;
    ViewRect size{};
    if (m_view->getSize(&size) == kResultOk)
        m_editorRect = ERect{0, 0, clampToShort(size.bottom - size.top), clampToShort(size.right - size.left)};
    *rect = &m_editorRect;
    return true;
}

bool Vst2Wrapper::openEditor(void* parentWindow)
{
    if (!ensureView())
        return false;
    return m_view->attached(parentWindow, kPlatformTypeX11EmbedWindowID) == kResultOk;
}

void Vst2Wrapper::closeEditor()
{
    // Only detaches the view; the object remains for the next openEditor().
    if (m_view)
        m_view->removed();
}

bool Vst2Wrapper::editorKey(bool down, int32 character, VstIntPtr virtualKey, float modifiers)
{
    // NaN and infinity have no integer value, so they are refused before the cast to int16.
    if (!m_view || !std::isfinite(modifiers))
        return false;
    const auto key = static_cast<char16>(character);
    const auto code = static_cast<int16>(virtualKey);
    const auto mods = static_cast<int16>(modifiers);
    return (down ? m_view->onKeyDown(key, code, mods) : m_view->onKeyUp(key, code, mods)) == kResultOk;
}

bool Vst2Wrapper::editorWheel(float distance)
{
    return m_view && std::isfinite(distance) && m_view->onWheel(distance) == kResultOk;
}

void Vst2Wrapper::idleEditor()
{
    // Read once, so every timer in this pass is judged against the same moment.
    const std::int64_t now = nowMs();
    // Handlers may (un)register while they run: copies, checked each time.
    const std::vector<RunLoopTimer> timers = m_timers;
    for (const RunLoopTimer& timer : timers) {
        // Looked up in the live list, so a timer that an earlier handler removed during this pass
        // is not called.
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [&](const RunLoopTimer& t) { return t.handler == timer.handler; });
        if (it == m_timers.end() || it->dueMs > now)
            continue;
        // Set before the call, because onTimer() may change m_timers and invalidate the iterator.
        // Missed periods are not made up: with a 20 ms interval, due at 1000 and served at 1075,
        // it fires once and is next due at 1095.
        it->dueMs = now + it->intervalMs;
        timer.handler->onTimer();
    }
    if (m_eventHandlers.empty())
        return;
    const std::vector<RunLoopEvents> handlers = m_eventHandlers;
    std::vector<pollfd> fds;
    for (const RunLoopEvents& e : handlers)
        fds.push_back({e.fd, POLLIN, 0});
    // A timeout of 0 only looks and returns, so the host's idle call does not wait here.
    if (poll(fds.data(), fds.size(), 0) <= 0)
        return;
    for (size_t i = 0; i < fds.size(); ++i) {
        // Hang-up and error count as ready too, so the handler learns that its descriptor has
        // closed.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // An earlier handler in this loop may have unregistered this one. fds and handlers share
        // their indexes.
        const bool still = std::any_of(m_eventHandlers.begin(), m_eventHandlers.end(),
                                       [&](const RunLoopEvents& e) { return e.handler == handlers[i].handler; });
        if (still)
            handlers[i].handler->onFDIsSet(handlers[i].fd);
    }
}

tresult Vst2Wrapper::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    // One handler may watch several descriptors, each with its own entry; unregistering removes
    // them all.
    m_eventHandlers.push_back({handler, fd});
    return kResultOk;
}

tresult Vst2Wrapper::unregisterEventHandler(Linux::IEventHandler* handler)
{
    const auto before = m_eventHandlers.size();
    m_eventHandlers.erase(std::remove_if(m_eventHandlers.begin(), m_eventHandlers.end(),
                                         [handler](const RunLoopEvents& e) { return e.handler == handler; }),
                          m_eventHandlers.end());
    return m_eventHandlers.size() != before ? kResultOk : kResultFalse;
}

tresult Vst2Wrapper::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // An interval of 0 would be due at every idle call, so it is refused.
    if (!handler || milliseconds == 0 || milliseconds > Linux::TimerInterval(INT_MAX))
        return kInvalidArgument;
    const auto interval = static_cast<std::int64_t>(milliseconds);
    // The first call comes one full interval after registration, at the earliest.
    m_timers.push_back({handler, interval, nowMs() + interval});
    return kResultOk;
}

tresult Vst2Wrapper::unregisterTimer(Linux::ITimerHandler* handler)
{
    const auto before = m_timers.size();
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [handler](const RunLoopTimer& t) { return t.handler == handler; }),
                   m_timers.end());
    return m_timers.size() != before ? kResultOk : kResultFalse;
}

} // namespace Vst
} // namespace Steinberg
