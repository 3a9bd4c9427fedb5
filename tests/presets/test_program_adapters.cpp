/*
 * Checks the adapters that present a preset list as numbered programs. An index goes in and either
 * a name is copied into the caller's buffer or a preset is selected, which the browser reports
 * through its loadItem signal. Loads collects these signals with the thread they arrive on, so the
 * tests can tell a selection made at once from one that is queued.
 */
#include "PresetTestSupport.h"

#include "presets/PresetBrowser.h"
#include "presets/ProgramAdapters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstring>
#include <memory>
#include <thread>

namespace {

// Joins the three adapter bases over one browser. The browser is not owned, so it has to outlive
// this object.
class Adapters : public noxPresetBrowser::ProgramChangeDefaultImpl,
                 public noxPresetBrowser::ProgramListDefaultImpl,
                 public noxPresetBrowser::LoadDefaultPresetImpl
{
public:
    explicit Adapters(PresetBrowser* browser) : m_browser(browser) {}
    PresetBrowser* getPresetBrowser() override { return m_browser; }

private:
    PresetBrowser* m_browser;
};

struct Loads
{
    explicit Loads(PresetBrowser& browser)
    {
        // The connection has no receiver object, so the lambda runs directly on the thread that
        // emits, which is what makes the recorded thread meaningful. It captures this object, so a
        // Loads must stay where it was built and the browser must not emit after it is gone.
        QObject::connect(&browser, &PresetBrowser::loadItem, [this](int, QString path, int) {
            paths << path;
            threads << QThread::currentThread();
        });
    }
    QStringList paths;
    QList<QThread*> threads;
};

std::unique_ptr<PresetBrowser> makeBrowser()
{
    return std::make_unique<PresetBrowser>(PresetTree::kProduct, QStringLiteral(".tfx"), QStringList{QString()},
                                           QStringLiteral("Presets"));
}

TEST(ProgramName, CopiesWithinTheBufferAndOnCharacterBoundaries)
{
    struct Case
    {
        const char* name;
        QString text;
        unsigned length;
        bool copied;
        const char* bytes;
        unsigned lengthAfter;
    };
    const QString thirty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");
    // The length goes in as the buffer size, terminator included, and comes out as the size of the
    // text in bytes, limited to the buffer size. "Kick1" in 24 bytes gives 5, while 30 characters
    // in 24 bytes give 24 although only 23 are copied. With 3 bytes for "a" and two-byte
    // characters there is room for 2, which would split the second character, so only "a" is kept.
    const Case cases[] = {
        {"fits", QStringLiteral("Kick1"), 24, true, "Kick1", 5},
        {"cut", thirty, 24, true, "ABCDEFGHIJKLMNOPQRSTUVW", 24},
        {"exactly full", QStringLiteral("abc"), 3, true, "ab", 3},
        {"cut before a two-byte character", QString::fromUtf8("a\xc3\xa4\xc3\xa4"), 3, true, "a", 3},
        {"cut after a two-byte character", QString::fromUtf8("\xc3\xa4\xc3\xa4x"), 4, true, "\xc3\xa4", 4},
        {"length zero", QStringLiteral("Kick"), 0, false, nullptr, 0},
        {"empty name", QString(), 24, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[40];
        // The buffer is longer than the largest length tried and filled with a marker, so a write
        // past the given length, or on a refused call, can be seen.
        std::memset(buffer, '#', sizeof buffer);
        unsigned length = c.length;
        EXPECT_EQ(noxPresetBrowser::copyProgramName(c.text, buffer, &length), c.copied);
        EXPECT_EQ(length, c.lengthAfter);
        if (c.bytes) {
            EXPECT_STREQ(buffer, c.bytes);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
        EXPECT_EQ(buffer[c.length], '#'); // nothing past the buffer
    }
}

TEST(ProgramList, NamesAndPathsComeFromThePresetList)
{
    PresetTree tree;
    tree.touch(tree.factoryFolder(), QStringLiteral("Kits/Big.tfx"));
    tree.touch(tree.factoryFolder(), QStringLiteral("Solo.tfx"));
    auto browser = makeBrowser();
    Adapters adapters(browser.get());
    EXPECT_EQ(adapters.programCount(), 2);

    char buffer[32];
    unsigned length = sizeof buffer;
    ASSERT_TRUE(adapters.programName(0, buffer, &length));
    EXPECT_STREQ(buffer, "Big");
    // The previous call replaced the length with that of the name, so the buffer size has to be
    // set again before each call.
    length = sizeof buffer;
    ASSERT_TRUE(adapters.programNameAlt(0, buffer, &length));
    EXPECT_STREQ(buffer, "Kits/Big");
    length = sizeof buffer;
    // With two presets the last valid index is 1. A refused index also sets the length to 0.
    EXPECT_FALSE(adapters.programName(2, buffer, &length));
    EXPECT_EQ(length, 0u);
    length = sizeof buffer;
    EXPECT_FALSE(adapters.programNameAlt(-1, buffer, &length));
}

TEST(ProgramChange, SelectsAtOnceOnTheBrowsersThreadAndQueuesFromOthers)
{
    PresetTree tree;
    for (const char* name : {"One.tfx", "Two.tfx", "Three.tfx"})
        tree.touch(tree.factoryFolder(), QString::fromLatin1(name));
    auto browser = makeBrowser();
    Adapters adapters(browser.get());
    Loads loads(*browser);

    // The valid indexes are 0 to 2. The list is sorted by name as One, Three, Two, so program 2 is
    // Two.tfx.
    EXPECT_FALSE(adapters.setProgram(3));
    EXPECT_FALSE(adapters.setProgram(-1));
    EXPECT_TRUE(adapters.setProgram(2));
    EXPECT_EQ(loads.paths, QStringList{"Two.tfx"});
    EXPECT_EQ(adapters.currentProgram(), 2);

    bool answer = false;
    std::thread host([&] { answer = adapters.setProgram(0); });
    // The call from the other thread must return without waiting for this one, as this thread is
    // blocked in join and could not serve it. The load follows once the event loop runs.
    host.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(loads.paths.size(), 1); // not yet: queued
    QCoreApplication::processEvents();
    EXPECT_EQ(loads.paths, (QStringList{"Two.tfx", "One.tfx"}));
    EXPECT_EQ(loads.threads.value(1), browser->thread());
}

TEST(DefaultPreset, LoadsTheDefaultOrTheFirstPresetOrNothing)
{
    struct Case
    {
        const char* name;
        QStringList files;
        QStringList loads;
    };
    // The default is found whatever its case. Alpha sorts before it, so the first row also proves
    // that the name wins over the position; without a default, the first in sorted order is
    // loaded, not the first created.
    const Case cases[] = {
        {"named default", {"Alpha.tfx", "DEFAULT.tfx"}, {"DEFAULT.tfx"}},
        {"no default", {"Beta.tfx", "Alpha.tfx"}, {"Alpha.tfx"}},
        {"no presets", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetTree tree;
        for (const QString& file : c.files)
            tree.touch(tree.factoryFolder(), file);
        auto browser = makeBrowser();
        Adapters adapters(browser.get());
        Loads loads(*browser);
        adapters.loadDefaultPreset();
        EXPECT_EQ(loads.paths, c.loads);
    }
}

} // namespace
