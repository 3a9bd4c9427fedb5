// Pages made by name, and their state.
#include "gui/Page.h"
#include "shell/PageRegistry.h"

#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

namespace {

// Its whole state is the one number tab. Reading must use the same type and order as writing,
// since the stream stores no names.
class SettingsPage : public Page
{
public:
    using Page::Page;
    bool restoreState(QDataStream& stream) override
    {
        stream >> tab;
        // The stream's status turns bad when the data ends too early, so a short state is reported
        // as failure.
        return stream.status() == QDataStream::Ok;
    }
    bool saveState(QDataStream& stream) override
    {
        stream << tab;
        return true;
    }
    qint32 tab = 0;
};

Page* makePlainPage(QWidget* parent) { return new Page(parent); }
Page* makeSettingsPage(QWidget* parent) { return new SettingsPage(parent); }

} // namespace

TEST(Pages, AreMadeByNameWithTheirParent)
{
    // The registry is shared by the whole process, so the names added here are removed again at
    // the end of the test.
    PageRegistry& registry = PageRegistry::instance();
    registry.registerCreator("PlainPage", &makePlainPage);
    registry.registerCreator("SettingsPage", &makeSettingsPage);

    // Owns the pages made below and deletes them when the test ends.
    QWidget editor;
    Page* plain = registry.create("PlainPage", &editor);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->parentWidget(), &editor);
    EXPECT_TRUE(plain->objectName().isEmpty());
    EXPECT_NE(dynamic_cast<SettingsPage*>(registry.create("SettingsPage", &editor)), nullptr);
    // An unknown name answers null instead of a plain page.
    EXPECT_EQ(registry.create("NoSuchPage", &editor), nullptr);

    registry.unregisterCreator("PlainPage");
    registry.unregisterCreator("SettingsPage");
}

TEST(Pages, StateIsThePagesOwn)
{
    QWidget editor;
    // The base keeps no state: its entry stays empty.
    Page plain(&editor);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(plain.saveState(out));
    }
    EXPECT_TRUE(bytes.isEmpty());
    QDataStream empty(&bytes, QIODevice::ReadOnly);
    // Restoring succeeds without reading anything, which matches the empty state written above.
    EXPECT_TRUE(plain.restoreState(empty));

    SettingsPage settings(&editor);
    settings.tab = 3;
    {
        // The writing stream is closed with this block before another one reads the same bytes.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(settings.saveState(out));
    }
    // Starts with tab 0, so the 3 can only come from the stream.
    SettingsPage reopened(&editor);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    EXPECT_TRUE(reopened.restoreState(in));
    EXPECT_EQ(reopened.tab, 3);
}
