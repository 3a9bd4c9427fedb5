#include "engine/core/Logger.h"

#include "platform/os/DebugOutput.h"

#include <atomic>

namespace nox {

namespace {

std::atomic<LoggerRegistry*> g_registry{nullptr};

// The library's own registry exists from load time, so keys requested by
// static initialisers are known when the shell's registry takes over.
struct DefaultRegistry
{
    DefaultRegistry() { new LoggerRegistry; }
} g_defaultRegistry;

} // namespace

std::string loggerName(LoggerKey key)
{
    const auto bits = static_cast<std::uint64_t>(key);
    std::string name;
    for (int i = 0; i < 8; ++i) {
        const char byte = static_cast<char>((bits >> (8 * i)) & 0xffu);
        if (byte == 0)
            break;
        name.insert(name.begin(), byte);
    }
    return name;
}

ConsoleOutputStream::ConsoleOutputStream(std::string prefix)
    : m_prefix(std::move(prefix))
{
}

void ConsoleOutputStream::write(const std::string& text)
{
    // The debugger output already goes to standard error here: one write,
    // so the line is not printed twice.
    platform::outputDebugString((m_prefix + text + "\n").c_str());
}

LoggerRegistry::LoggerRegistry()
{
    LoggerRegistry* previous = g_registry.exchange(this, std::memory_order_acq_rel);
    if (previous) {
        m_loggers = previous->m_loggers;
        delete previous; // no longer process-wide: frees nothing
    }
}

LoggerRegistry::~LoggerRegistry()
{
    LoggerRegistry* self = this;
    if (g_registry.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
        for (auto& entry : m_loggers) {
            delete entry.second->stream;
            delete entry.second;
        }
    }
    m_loggers.clear();
}

IDebugStream* LoggerRegistry::createStream(LoggerKey key)
{
    return new ConsoleOutputStream("[" + loggerName(key) + "] ");
}

DebugStreamHolder* LoggerRegistry::getLogger(LoggerKey key)
{
    DebugStreamHolder*& holder = m_loggers[key];
    if (!holder)
        holder = new DebugStreamHolder;
    return holder;
}

LoggerRegistry* LoggerRegistry::instance()
{
    return g_registry.load(std::memory_order_acquire);
}

void LoggerRegistry::recreateStreams()
{
    for (auto& entry : m_loggers) {
        delete entry.second->stream;
        entry.second->stream = nullptr;
        entry.second->stream = createStream(entry.first);
    }
}

} // namespace nox
