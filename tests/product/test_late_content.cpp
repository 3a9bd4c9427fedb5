// A project opened where the content is missing: its state names a kit whose
// samples cannot load; once the missing-content page has located the
// content, that kit plays, as it was stored. In a process of its own, since
// the content's mount lasts as long as the process.
#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "engine/content/ContentItem.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModule.h"
#include "product/ZokaController.h"
#include "product/ZokaGUI.h"
#include "product/ZokaPlugin.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MissingContentPage.h"
#include "streams/StreamManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace producttest;
using Nox::T8::DrumModule;

namespace {

const int kChnk = nox::fourcc("chnk");
constexpr int kSynPart = 1;
constexpr int kKitName = 1315;
constexpr int kWaveA = DrumModule::kDataBase + 1; // pad A, layer A
constexpr int kViewA = DrumModule::kDataBase + 2;
const int kLevelA = DrumModule::padParameterIndex(0, DrumModule::kLevel);
constexpr char kSample[] = "$Zoka/Samples/hit.wav";
constexpr int kSampleFrames = 2000;

// A mono 16-bit WAV file holding half scale throughout.
QByteArray hitWav()
{
    QByteArray bytes("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data", 40);
    const std::uint32_t dataBytes = 2 * kSampleFrames;
    const std::uint32_t riffBytes = 36 + dataBytes;
    bytes.replace(4, 4, QByteArray(reinterpret_cast<const char*>(&riffBytes), 4));
    bytes.append(reinterpret_cast<const char*>(&dataBytes), 4);
    for (int i = 0; i < kSampleFrames; ++i)
        bytes.append("\x00\x40", 2);
    return bytes;
}

QByteArray text(vxDSP* node, int id)
{
    int length = 0;
    const auto* data = static_cast<const char*>(node->getData(id, &length));
    return data && length > 0 ? QByteArray(data, static_cast<int>(strnlen(data, size_t(length)))) : QByteArray();
}

std::vector<std::string> missingSamples(vxDSP* node)
{
    int length = 0;
    std::unique_ptr<ContentPathNode> list(
        static_cast<ContentPathNode*>(const_cast<void*>(node->getData(nox::fourcc("T8ms"), &length))));
    std::vector<std::string> paths;
    for (const ContentPathNode* n = list.get(); n; n = n->next)
        paths.push_back(n->path);
    return paths;
}

} // namespace

TEST(ProductLateContent, ANamedKitRestoredWithoutItsContentPlaysOnceThePageLocatesIt)
{
    ASSERT_EQ(CStreamManager::instance()->findMount("$Zoka"), nullptr) << "the process starts without content";
    // The content where the product does not look by itself: beside the
    // sample, a default kit that must not replace the restored one.
    const QString located = QDir::homePath() + QStringLiteral("/located");
    ASSERT_TRUE(QDir().mkpath(located));
    {
        QFile archive(located + QStringLiteral("/Zoka.big"));
        ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
        archive.write(makeStoredZip({{QStringLiteral("Kits/05 Electro.xml"), QByteArray("<Kit/>\n")},
                                     {QStringLiteral("Samples/hit.wav"), hitWav()}}));
    }

    // A state as a machine with the content saved it: the kit "Mine", pad A
    // playing the sample over a region, at a level of its own.
    QByteArray state;
    {
        Instance saving(false);
        ASSERT_TRUE(saving.controller->data().contentMissing);
        const QByteArray kit = textItem("Mine");
        saving.syn()->setData(kKitName, kit.constData(), kit.size());
        saving.syn()->setData(kWaveA, kSample, int(sizeof kSample));
        std::uint8_t view[20] = {};
        const double region[2] = {0.25, 0.75};
        const std::int32_t marker = 1;
        std::memcpy(view, region, 16);
        std::memcpy(view + 16, &marker, 4);
        ASSERT_TRUE(saving.syn()->setData(kViewA, view, int(sizeof view)));
        saving.patch()->setPartParameter(kSynPart, kLevelA, 0.3f);
        state = saving.chunk(kChnk);
    }

    Instance restored(false);
    ASSERT_TRUE(restored.controller->data().contentMissing);
    ASSERT_TRUE(restored.setChunk(kChnk, state));
    auto* drums = dynamic_cast<DrumModule*>(restored.syn());
    ASSERT_NE(drums, nullptr);
    ASSERT_EQ(text(drums, kKitName), QByteArray("Mine"));
    EXPECT_EQ(drums->pad(0).layers[0].sample.load(), nullptr) << "nothing to load yet";
    EXPECT_EQ(missingSamples(drums), std::vector<std::string>({kSample}));

    // A second instance of the process, its editor open on its own
    // missing-content page.
    Instance other(false);
    ASSERT_TRUE(other.controller->data().contentMissing);
    auto* otherEditor = dynamic_cast<ZokaGUI*>(other.plugin->queryInterface(noxPlugin::kEditorId));
    ASSERT_NE(otherEditor, nullptr);
    otherEditor->show();
    QApplication::processEvents();
    ASSERT_NE(dynamic_cast<MissingContentPage*>(otherEditor->controller()->currentPage()), nullptr);

    // The user points the missing-content page at the content.
    auto* editor = dynamic_cast<ZokaGUI*>(restored.plugin->queryInterface(noxPlugin::kEditorId));
    ASSERT_NE(editor, nullptr);
    editor->show();
    QApplication::processEvents();
    auto* page = dynamic_cast<MissingContentPage*>(editor->controller()->currentPage());
    ASSERT_NE(page, nullptr);
    page->setLocation(located);
    page->locationUpdated();
    EXPECT_FALSE(restored.controller->data().contentMissing);

    // The restored kit, whole: its sample, its region, its level, its name.
    const Nox::T8::Sample* sample = drums->pad(0).layers[0].sample.load();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frames, kSampleFrames);
    EXPECT_EQ(text(drums, kWaveA), QByteArray(kSample));
    EXPECT_TRUE(missingSamples(drums).empty());
    EXPECT_DOUBLE_EQ(drums->pad(0).layers[0].regionStart, 0.25);
    EXPECT_DOUBLE_EQ(drums->pad(0).layers[0].regionEnd, 0.75);
    EXPECT_FLOAT_EQ(restored.syn()->getParameter(kLevelA), 0.3f);
    EXPECT_EQ(text(drums, kKitName), QByteArray("Mine")) << "not the default kit";
    editor->hide();

    // The other instance's page left with it, and that instance has content.
    EXPECT_FALSE(other.controller->data().contentMissing);
    EXPECT_EQ(dynamic_cast<MissingContentPage*>(otherEditor->controller()->currentPage()), nullptr);
    otherEditor->hide();

    // An instance that started before the content was located and opens its
    // editor afterwards finds the stored location: no missing-content page.
    {
        Instance late(false);
        // As if it had started before: built now, it finds the location itself.
        late.controller->data().contentMissing = true;
        auto* lateEditor = dynamic_cast<ZokaGUI*>(late.plugin->queryInterface(noxPlugin::kEditorId));
        ASSERT_NE(lateEditor, nullptr);
        lateEditor->show();
        QApplication::processEvents();
        EXPECT_FALSE(late.controller->data().contentMissing);
        EXPECT_EQ(dynamic_cast<MissingContentPage*>(lateEditor->controller()->currentPage()), nullptr);
        lateEditor->hide();
    }
}
