/*
 * Sends each debug text to standard error and to one installed sink, both controlled by
 * process-wide atomics, so writers take no lock here. A capture installs itself as the sink, keeps
 * the one it replaced and puts that back when it ends, so nested captures must end in reverse
 * order of creation.
 */
#include "platform/os/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<DebugSink*> g_sink{nullptr};
std::atomic<bool> g_toStandardError{true};
}

void outputDebugString(const char* text)
{
    if (!text)
        return;
    if (g_toStandardError.load(std::memory_order_relaxed)) {
        // One write call per text so lines of two threads do not interleave.
        const size_t length = std::strlen(text);
        if (length > 0) {
            ssize_t ignored = ::write(STDERR_FILENO, text, length);
            (void)ignored;
        }
    }
    // Acquire pairs with the release in setDebugSink: what the installing thread wrote before the
    // exchange is visible here.
    if (DebugSink* sink = g_sink.load(std::memory_order_acquire))
        sink->write(text);
}

DebugSink* setDebugSink(DebugSink* sink)
{
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

void setDebugToStandardError(bool enabled)
{
    g_toStandardError.store(enabled, std::memory_order_relaxed);
}

ScopedDebugCapture::ScopedDebugCapture(bool quiet)
    : m_quiet(quiet)
{
    m_previous = setDebugSink(this);
    if (m_quiet)
        setDebugToStandardError(false);
}

ScopedDebugCapture::~ScopedDebugCapture()
{
    setDebugSink(m_previous);
    if (m_quiet)
        setDebugToStandardError(true);
}

void ScopedDebugCapture::write(const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += text;
}

std::string ScopedDebugCapture::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

bool ScopedDebugCapture::contains(const std::string& needle) const
{
    // Searches a copy. text() takes the lock itself and the mutex is not recursive, so locking
    // here too would deadlock.
    return text().find(needle) != std::string::npos;
}

void ScopedDebugCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
}

} // namespace platform
