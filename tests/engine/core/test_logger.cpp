/*
 * Covers two ownership rules: a new logger registry replaces and deletes the current one while its
 * loggers carry on, and deleting the head of an assignment chain deletes the rest. Logger keys are
 * integers packed from text. The registry case follows one key as far as the prefix on the debug
 * output.
 */
#include "engine/core/Assignment.h"
#include "engine/core/Logger.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

namespace {

std::int64_t key(const char* text)
{
    std::int64_t value = 0;
    // Shifts each character in at the low end: "mid" becomes 0x6D6964, and the eight characters of
    // "Content8" fill all 64 bits.
    for (const char* c = text; *c; ++c)
        value = (value << 8) | static_cast<unsigned char>(*c);
    return value;
}

int g_alive = 0;
struct Counted : Nox::T8::T8Assignment
{
    Counted() { ++g_alive; }
    ~Counted() override { --g_alive; }
};

} // namespace

TEST(LoggerRegistry, KeysReadAsTheirLettersAndSurviveANewRegistry)
{
    EXPECT_EQ(nox::loggerName(key("mid")), "mid");
    EXPECT_EQ(nox::loggerName(key("Content8")), "Content8");
    EXPECT_EQ(nox::loggerName(0), "");

    auto* first = new nox::LoggerRegistry;
    first->getLogger(key("abc"))->stream = first->createStream(key("abc"));
    auto* second = new nox::LoggerRegistry; // deletes the first
    EXPECT_EQ(nox::LoggerRegistry::currentIfAny(), second);
    ASSERT_EQ(second->loggers().count(key("abc")), 1u);
    auto* stream = dynamic_cast<nox::ConsoleOutputStream*>(second->getLogger(key("abc"))->stream);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->prefix(), "[abc] ");

    platform::ScopedDebugCapture capture;
    stream->write("hello");
    EXPECT_EQ(capture.text(), "[abc] hello\n");

    // Only second is deleted, since first is already gone and would be freed twice.
    delete second;
    EXPECT_EQ(nox::LoggerRegistry::currentIfAny(), nullptr);
}

TEST(Assignment, DeletingAHeadDeletesItsWholeChain)
{
    auto* head = new Counted;
    for (int i = 0; i < 3; ++i)
        head->append(new Counted);
    EXPECT_EQ(g_alive, 4);
    EXPECT_EQ(head->min, 0.0f);
    EXPECT_EQ(head->max, 1.0f);
    EXPECT_EQ(head->dest, -1);
    delete head;
    EXPECT_EQ(g_alive, 0);
}
