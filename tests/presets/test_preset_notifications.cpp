// The preset browser's notifications: the loaded preset's name on a button
// and its path handed to the browser, read within the lengths they come with.
#include "PresetTestSupport.h"

#include "gui/vxPushButton.h"
#include "presets/PresetBrowser.h"
#include "presets/PresetBrowserNotificationFactory.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// An engine that only serves texts. The other overrides return neutral values, as the interface
// needs them before the class can be created.
class TextDSP : public noxPlugin::IDSPInterface
{
public:
    // Writes the length in both cases, so the caller must pass a valid pointer. The returned bytes
    // belong to the map entry and are good only until that entry is replaced or removed.
    const void* getData(int id, int* length) override
    {
        auto it = texts.find(id);
        *length = it == texts.end() ? 0 : it->second.second;
        return it == texts.end() ? nullptr : it->second.first.constData();
    }
    bool setData(int, const void*, int) override { return false; }
    int getStateChunkId(int) override { return 0; }
    void childParameterChanged(noxPlugin::IDSPInterface*, int, float) override {}
    void childEvent(noxPlugin::IDSPInterface*, int) override {}
    void release() override {}
    bool setStreamInfo(noxPlugin::IStreamInfoInterface*) override { return false; }
    void transportChanged(int, float) override {}
    void process(void*, float**, int, unsigned*, int) override {}
    int reservedQueryA() override { return 0; }
    int reservedQueryB() override { return 0; }
    int getParameterCount(bool) override { return 0; }
    void setParameter(int, float) override {}
    float getParameter(int) override { return 0.0f; }
    const vxParameterInfo* getParameterInfo(int) override { return nullptr; }
    float getParameterExtra(int, int*) override { return 0.0f; }
    bool isParameterMirrored(int) override { return false; }
    int mapChildParameter(noxPlugin::IDSPInterface*, int) override { return -1; }

    // Maps an id to its bytes and the length reported for them. The two are kept apart so that a
    // test can report fewer bytes than there are.
    std::map<int, std::pair<QByteArray, int>> texts;
};

} // namespace

TEST(PresetNotifications, FactoryServesTheNameAndThePathOnly)
{
    PresetBrowserNotificationFactory factory;
    TextDSP dsp;
    QObject target;
    for (int id : {3000, 3001}) {
        // The factory hands over a new object, or null for an id it does not serve, and the caller
        // has to delete it.
        std::unique_ptr<Notification> made(factory.create(&target, "./user:3000", &dsp, id));
        auto* notification = dynamic_cast<DSPNotification*>(made.get());
        ASSERT_NE(notification, nullptr) << id;
        EXPECT_EQ(notification->id, id);
        EXPECT_EQ(notification->dsp, &dsp);
        EXPECT_EQ(notification->widget, &target);
        // A target of another class is left alone.
        EXPECT_TRUE(made->trigger());
    }
    // 2999 and 3002 lie just outside the two served ids, so a range check that is off by one would
    // be caught here.
    for (int id : {2999, 3002, 0, 56})
        EXPECT_EQ(factory.create(&target, "", &dsp, id), nullptr) << id;
}

TEST(PresetNotifications, NameShowsOnTheOffAndOnLayers)
{
    PresetBrowserNotificationFactory factory;
    TextDSP dsp;
    vxPushButton button;
    std::unique_ptr<Notification> name(factory.create(&button, "", &dsp, 3000));
    // Only 7 of the 11 characters are reported, so the button must show "Electro". Reading up to
    // the terminator would show the whole text.
    dsp.texts[3000] = {QByteArray("Electro Kit"), 7}; // no terminator within the length
    EXPECT_TRUE(name->trigger());
    EXPECT_EQ(button.layer(0).text, QStringLiteral("Electro"));
    EXPECT_EQ(button.onLayer.text, QStringLiteral("Electro"));
    // The name goes to layer 0 and the on layer; another layer must stay untouched.
    EXPECT_TRUE(button.layer(7).text.isEmpty());
    // The bytes are still there but the length is 0, which clears the name. An empty path, in the
    // next test, changes nothing instead.
    dsp.texts[3000] = {QByteArray("Gone"), 0};
    EXPECT_TRUE(name->trigger());
    EXPECT_TRUE(button.layer(0).text.isEmpty());
}

TEST(PresetNotifications, PathMakesThePresetCurrentForCallerZero)
{
    PresetTree tree;
    for (const char* file : {"Alpha.tfx", "Gamma.tfx"})
        tree.touch(tree.factoryFolder(), QString::fromLatin1(file));
    PresetBrowser browser(PresetTree::kProduct, QStringLiteral(".tfx"), QStringList{QString()},
                          QStringLiteral("Presets"));
    PresetBrowserNotificationFactory factory;
    TextDSP dsp;
    std::unique_ptr<Notification> path(factory.create(&browser, "", &dsp, 3001));

    // Here the length of 6 counts the terminator, which must not become part of the path that is
    // looked up.
    dsp.texts[3001] = {QByteArray("Gamma\0", 6), 6};
    EXPECT_TRUE(path->trigger());
    EXPECT_EQ(browser.currentFilePath(), tree.factoryFolder() + "Gamma.tfx");
    // An empty text, or none, keeps the current preset.
    dsp.texts[3001] = {QByteArray("\0", 1), 1};
    EXPECT_TRUE(path->trigger());
    // With no entry left, getData returns null and length 0. The trigger still reports success and
    // the preset stays.
    dsp.texts.clear();
    EXPECT_TRUE(path->trigger());
    EXPECT_EQ(browser.currentFilePath(), tree.factoryFolder() + "Gamma.tfx");
    // The first 5 bytes name a listed preset, while the full text "AlphaBeta" names none. Reading
    // too far would leave Gamma current.
    dsp.texts[3001] = {QByteArray("AlphaBeta"), 5};
    EXPECT_TRUE(path->trigger());
    EXPECT_EQ(browser.currentFilePath(), tree.factoryFolder() + "Alpha.tfx");
}
