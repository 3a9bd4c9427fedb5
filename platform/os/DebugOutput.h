#pragma once
// The debugger output: every line goes to standard error and, when one is
// installed, to a sink (tests install one to read what was written).
#include <string>
#include <vector>
#include <mutex>

namespace platform {

class DebugSink
{
public:
    virtual ~DebugSink() = default;
    // May be called from any thread.
    virtual void write(const char* text) = 0;
};

// Writes the text unchanged (callers supply their own line ends).
void outputDebugString(const char* text);

// Installs a sink; returns the previous one. Null removes it.
DebugSink* setDebugSink(DebugSink* sink);

// Whether standard error receives the text too (on by default).
void setDebugToStandardError(bool enabled);

// Collects everything written while it exists; for tests.
class ScopedDebugCapture : public DebugSink
{
public:
    explicit ScopedDebugCapture(bool quiet = true);
    ~ScopedDebugCapture() override;
    void write(const char* text) override;
    std::string text() const;
    bool contains(const std::string& needle) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    DebugSink* m_previous;
    bool m_quiet;
};

} // namespace platform
