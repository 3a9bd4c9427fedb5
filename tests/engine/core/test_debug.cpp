/*
 * Checks the exact text that debug calls send to the platform's output, and the life of the one
 * current logger registry. The printing tests put a capture in scope, print, and compare what it
 * collected. A new registry makes itself the current one, deletes its predecessor and takes over
 * its keys, so a test deletes just the last registry it made. The final group stores settings
 * under a test application name and checks which loggers they switch on.
 */
#include "engine/core/Debug.h"
#include "engine/core/FoundryLoggerRegistry.h"
#include "engine/core/Logger.h"

#include "platform/os/DebugOutput.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets the program-wide mask for one scope and puts the previous one back, so no case affects the
// next.
class DebugMaskGuard
{
public:
    explicit DebugMaskGuard(std::int32_t mask)
        : m_previous(Nox::T8::debugMask())
    {
        Nox::T8::setDebugMask(mask);
    }
    ~DebugMaskGuard() { Nox::T8::setDebugMask(m_previous); }

private:
    std::int32_t m_previous;
};

// Key whose text is name, built as a multi-character constant would be.
nox::LoggerKey keyOf(const std::string& name)
{
    // Each character moves the earlier ones up by eight bits: "abc" becomes 0x616263. Eight
    // characters fill the key, and a ninth would push out the first. The cast to an unsigned byte
    // keeps characters above 127 from spreading sign bits over the rest.
    std::uint64_t key = 0;
    for (char c : name)
        key = (key << 8) | std::uint8_t(c);
    return static_cast<nox::LoggerKey>(key);
}

} // namespace

TEST(DebugPrint, WritesLevelZeroAlwaysAndOtherLevelsWhenTheyShareAMaskBit)
{
    struct Case
    {
        std::int32_t mask;
        int level;
        bool written;
    };
    // The mask is a set of bits and not a threshold: 33 contains bit 32 and prints level 32, while
    // 1 does not. Level 5 prints under mask 4 because one common bit is enough, and -1 has all
    // bits set.
    const Case cases[] = {
        {0, 0, true},    {0, 32, false},  {32, 32, true}, {33, 32, true},
        {1, 32, false},  {0, 1, false},   {-1, 128, true}, {4, 5, true},
    };
    for (const Case& c : cases) {
        DebugMaskGuard mask(c.mask);
        platform::ScopedDebugCapture capture;
        debugPrint(c.level, "value %d", 7);
        EXPECT_EQ(capture.text(), c.written ? "[T8] value 7\n" : "") << "mask " << c.mask << " level " << c.level;
    }
}

TEST(DebugPrint, CutsLongMessagesAndKeepsTheLineEnd)
{
    // Of the 3000 characters 1022 remain, so text and line end together make 1023; the prefix is
    // not counted. Both functions cut at the same place.
    const std::string longText(3000, 'x');
    {
        platform::ScopedDebugCapture capture;
        debugPrint(0, "%s", longText.c_str());
        EXPECT_EQ(capture.text(), "[T8] " + std::string(1022, 'x') + "\n");
    }
    {
        platform::ScopedDebugCapture capture;
        debugOutput(longText.c_str());
        EXPECT_EQ(capture.text(), "[T8] " + std::string(1022, 'x') + "\n");
    }
}

// The payloads differ in letter and length, from 40 times 'a' to 70 times 'd', so a line mixed
// from two threads cannot match the text expected for either.
TEST(DebugPrint, LinesOfConcurrentThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    platform::ScopedDebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(40 + 10 * t, char('a' + t));
            for (int i = 0; i < kLines; ++i)
                debugPrint(0, "thread %d line %d %s", t, i, payload.c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Read after the joins, when no thread can add to the capture any more.
    std::istringstream lines(capture.text());
    std::string line;
    std::vector<int> counts(kThreads, 0);
    while (std::getline(lines, line)) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[T8] thread %d line %d", &t, &i), 2) << line;
        // Must come before counts[t] is touched, since t was parsed from the text and could be out
        // of range.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        std::ostringstream expected;
        expected << "[T8] thread " << t << " line " << i << " " << std::string(40 + 10 * t, char('a' + t));
        EXPECT_EQ(line, expected.str());
        ++counts[t];
    }
    // Whole lines alone are not enough: a lost or doubled line shows up here, as 300 are due from
    // each thread.
    for (int count : counts)
        EXPECT_EQ(count, kLines);
}

// The reverse of keyOf: leading zero bytes are not part of the name, and key 0 gives an empty one.
TEST(LoggerName, ReadsTheKeyAsWritten)
{
    EXPECT_EQ(nox::loggerName(keyOf("abc")), "abc");
    EXPECT_EQ(nox::loggerName(keyOf("T8")), "T8");
    EXPECT_EQ(nox::loggerName(keyOf("Streams1")), "Streams1");
    EXPECT_EQ(nox::loggerName(0), "");
}

namespace {

int g_streamsDeleted = 0;

// Discards its text; what matters is when it is deleted. Tests set the counter to 0 before they
// rely on it.
class CountingStream : public nox::IDebugStream
{
public:
    ~CountingStream() override { ++g_streamsDeleted; }
    void write(const std::string&) override {}
};

// Reports its deletion through the caller's flag, which must outlive the registry.
class TrackedRegistry : public nox::LoggerRegistry
{
public:
    explicit TrackedRegistry(bool* deleted)
        : m_deleted(deleted)
    {
    }
    ~TrackedRegistry() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

} // namespace

TEST(LoggerRegistry, ANewRegistryKeepsTheKeysAndDeletesThePreviousOne)
{
    bool firstDeleted = false;
    auto* first = new TrackedRegistry(&firstDeleted);
    EXPECT_EQ(nox::LoggerRegistry::instance(), first);
    nox::DebugStreamHolder* holder = first->getLogger(keyOf("abc"));
    EXPECT_EQ(holder->stream, nullptr);
    g_streamsDeleted = 0;
    holder->stream = new CountingStream;

    // The constructor deletes first, so the test must not delete it or use it again.
    auto* second = new nox::LoggerRegistry;
    EXPECT_TRUE(firstDeleted);
    EXPECT_EQ(g_streamsDeleted, 0) << "a replaced registry frees nothing";
    EXPECT_EQ(nox::LoggerRegistry::instance(), second);
    // The holder keeps its address across the change, so a pointer to it obtained earlier stays
    // usable.
    EXPECT_EQ(second->getLogger(keyOf("abc")), holder);

    // Deleting the current registry with no successor does free the streams and leaves no
    // instance.
    delete second;
    EXPECT_EQ(g_streamsDeleted, 1);
    EXPECT_EQ(nox::LoggerRegistry::instance(), nullptr);
}

TEST(LoggerRegistry, ConsoleStreamPrefixesItsLines)
{
    auto* registry = new nox::LoggerRegistry;
    nox::IDebugStream* stream = registry->createStream(keyOf("abc"));
    platform::ScopedDebugCapture capture;
    stream->write("hello");
    EXPECT_EQ(capture.text(), "[abc] hello\n");
    // createStream hands the stream to the caller, who has to delete it.
    delete stream;
    delete registry;
}

namespace {

class FoundryLoggerTest : public ::testing::Test
{
protected:
    // Runs before and after each test, so entries left by an earlier run cannot switch loggers on
    // and none are left behind.
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("ZokaLoggerTest"));
        QSettings settings(QSettings::UserScope, QStringLiteral("Noxworks"), QStringLiteral("ZokaLoggerTest"));
        settings.clear();
    }
    void TearDown() override { SetUp(); }

    static void store(const char* name, const QVariant& value)
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("Noxworks"), QStringLiteral("ZokaLoggerTest"));
        settings.setValue(QStringLiteral("log/") + QString::fromLatin1(name), value);
        // Writes the value out at once, so that another QSettings object can read it.
        settings.sync();
    }
};

} // namespace

// The setting is used as text, so a stored false also switches its logger on, with the prefix
// "[false] ". An empty text and a missing entry both leave it off.
TEST_F(FoundryLoggerTest, SwitchesALoggerOnOnlyForANonEmptySetting)
{
    struct Case
    {
        const char* name;
        QVariant value; // invalid: no setting
        const char* prefix; // null: switched off
    };
    const Case cases[] = {
        {"net", QStringLiteral("Net"), "[Net] "},
        {"on", QVariant(true), "[true] "},
        {"off", QVariant(false), "[false] "},
        {"empty", QStringLiteral(""), nullptr},
        {"none", QVariant(), nullptr},
    };
    for (const Case& c : cases) {
        // An invalid variant is not stored, which keeps the missing entry distinct from the empty
        // one.
        if (c.value.isValid())
            store(c.name, c.value);
    }
    auto* registry = new CFoundryLoggerRegistry;
    for (const Case& c : cases) {
        nox::IDebugStream* stream = registry->createStream(keyOf(c.name));
        if (!c.prefix) {
            EXPECT_EQ(stream, nullptr) << c.name;
            continue;
        }
        auto* console = dynamic_cast<nox::ConsoleOutputStream*>(stream);
        ASSERT_NE(console, nullptr) << c.name;
        EXPECT_EQ(console->prefix(), c.prefix);
        delete stream;
    }
    delete registry;
}

// Two keys exist before the settings-based registry is made. "net" has a setting and receives a
// stream in its old holder; "zip" has none and loses the stream it had.
TEST_F(FoundryLoggerTest, TakesOverKnownKeysAndSwitchesThemFromTheSettings)
{
    store("net", QStringLiteral("Net"));
    auto* library = new nox::LoggerRegistry;
    nox::DebugStreamHolder* on = library->getLogger(keyOf("net"));
    nox::DebugStreamHolder* off = library->getLogger(keyOf("zip"));
    g_streamsDeleted = 0;
    off->stream = new CountingStream;

    auto* shell = new CFoundryLoggerRegistry;
    EXPECT_EQ(nox::LoggerRegistry::instance(), shell);
    EXPECT_EQ(shell->getLogger(keyOf("net")), on);
    ASSERT_NE(on->stream, nullptr);
    EXPECT_EQ(off->stream, nullptr);
    EXPECT_EQ(g_streamsDeleted, 1) << "the old stream of a switched-off key is deleted";

    platform::ScopedDebugCapture capture;
    on->stream->write("up");
    EXPECT_EQ(capture.text(), "[Net] up\n");
    delete shell;
    EXPECT_EQ(nox::LoggerRegistry::instance(), nullptr);
}
