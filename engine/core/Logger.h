#pragma once
// Named loggers: a process-wide registry maps a logger key to a debug stream,
// null while that logger is switched off. The plug-in shell installs a
// registry of its own that switches loggers on from the user's settings.
//
// Threads: the registry is built, replaced and torn down on the thread that
// creates and deletes the plug-in's init object; streams may write from any
// thread.
#include <cstdint>
#include <map>
#include <string>

namespace nox {

class IDebugStream
{
public:
    virtual ~IDebugStream() = default;
    virtual void write(const std::string& text) = 0;
};

// Writes "prefix text\n" to standard error and to the debugger output.
class ConsoleOutputStream : public IDebugStream
{
public:
    explicit ConsoleOutputStream(std::string prefix) : m_prefix(std::move(prefix)) {}
    void write(const std::string& text) override;
    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
};

// Keys are multi-character constants of up to eight characters ('mid').
// The text is the key's bytes as stored, cut at the first zero, reversed, so
// that 'mid' reads "mid".
std::string loggerName(std::int64_t key);

class LoggerRegistry
{
public:
    struct Holder
    {
        IDebugStream* stream = nullptr;
    };

    // Becomes the process-wide registry; takes over the loggers of the one
    // before it, which is deleted.
    LoggerRegistry();
    virtual ~LoggerRegistry();

    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // A new stream for the key; the caller owns it.
    virtual IDebugStream* createStream(std::int64_t key);
    // The key's holder, created with no stream on the first request.
    virtual Holder* getLogger(std::int64_t key);

    // Every known key with its holder.
    const std::map<std::int64_t, Holder*>& loggers() const { return m_loggers; }

    // The process-wide registry; a plain one is made on first use.
    static LoggerRegistry* current();
    // The process-wide registry without creating one.
    static LoggerRegistry* currentIfAny();

private:
    std::map<std::int64_t, Holder*> m_loggers;
};

} // namespace nox
