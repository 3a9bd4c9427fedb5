#pragma once
// Named loggers. One registry at a time is the process-wide one; it maps a
// logger key (a multi-character constant of up to 8 characters) to a holder
// whose stream is null while the logger is switched off. The shell installs
// a registry of its own that switches loggers on from the user's settings.
//
// Threads: registries are created, replaced and deleted on one thread (the
// one that owns the shell's init object); streams allocate, so loggers are
// not for the audio thread.
#include <cstdint>
#include <map>
#include <string>

namespace nox {

using LoggerKey = std::int64_t;

// The key's text: its 8 bytes in memory order, cut at the first zero byte,
// reversed, so a key written as 'abc' reads "abc".
std::string loggerName(LoggerKey key);

class IDebugStream
{
public:
    virtual ~IDebugStream() = default;
    virtual void write(const std::string& text) = 0;
};

// Writes "prefix text\n" to the debugger output (standard error on Linux).
class ConsoleOutputStream : public IDebugStream
{
public:
    explicit ConsoleOutputStream(std::string prefix);
    void write(const std::string& text) override;
    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
};

// Users keep the holder and test its stream before each write.
struct DebugStreamHolder
{
    IDebugStream* stream = nullptr;
};

class LoggerRegistry
{
public:
    // Becomes the process-wide registry; a previous one hands over its
    // holders and is deleted.
    LoggerRegistry();
    // The process-wide registry deletes its streams and holders.
    virtual ~LoggerRegistry();
    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // A console stream with the prefix "[name] ".
    virtual IDebugStream* createStream(LoggerKey key);
    // The key's holder, created with a null stream on the first request.
    virtual DebugStreamHolder* getLogger(LoggerKey key);

    // Null once the process-wide registry has been deleted.
    static LoggerRegistry* instance();

protected:
    // Gives every known key a stream from createStream, deleting the old one.
    void recreateStreams();

private:
    std::map<LoggerKey, DebugStreamHolder*> m_loggers;
};

} // namespace nox
