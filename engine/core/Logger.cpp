/*
 * Keeps one process-wide registry of loggers by key and writes their text to standard error and
 * the debugger. A new registry replaces the current one in its constructor, and looking up an
 * unknown key creates a holder whose stream stays null until one is set.
 */
#include "engine/core/Logger.h"

#include "platform/os/DebugOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nox {

namespace {
LoggerRegistry* g_current = nullptr;
}

void ConsoleOutputStream::write(const std::string& text)
{
    const std::string line = m_prefix + text + "\n";
    std::fputs(line.c_str(), stderr);
    platform::outputDebugString(line.c_str());
}

std::string loggerName(std::int64_t key)
{
    char bytes[sizeof(key)];
    std::memcpy(bytes, &key, sizeof(key));
    // A key of eight characters leaves no terminating zero, so the search must stop at the
    // buffer's size.
    std::string name(bytes, strnlen(bytes, sizeof(bytes)));
    std::reverse(name.begin(), name.end());
    return name;
}

LoggerRegistry::LoggerRegistry()
{
    LoggerRegistry* previous = g_current;
    g_current = this;
    if (previous) {
        m_loggers = previous->m_loggers;
        previous->m_loggers.clear();
        // g_current already points here, so the old destructor leaves the holders alone and
        // pointers to them stay valid.
        delete previous;
    }
}

LoggerRegistry::~LoggerRegistry()
{
    if (g_current == this) {
        g_current = nullptr;
        for (auto& entry : m_loggers) {
            delete entry.second->stream;
            delete entry.second;
        }
    }
    m_loggers.clear();
}

IDebugStream* LoggerRegistry::createStream(std::int64_t key)
{
    return new ConsoleOutputStream("[" + loggerName(key) + "] ");
}

LoggerRegistry::Holder* LoggerRegistry::getLogger(std::int64_t key)
{
    auto it = m_loggers.find(key);
    if (it != m_loggers.end())
        return it->second;
    auto* holder = new Holder;
    m_loggers.emplace(key, holder);
    return holder;
}

LoggerRegistry* LoggerRegistry::current()
{
    if (!g_current)
        new LoggerRegistry;
    return g_current;
}

LoggerRegistry* LoggerRegistry::currentIfAny() { return g_current; }

} // namespace nox
