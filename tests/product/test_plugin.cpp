/*
 * Checks the product as its shell sees it: objects made by name through the factories, interfaces
 * asked for by id, and presets read from disk by postInit. Registration comes before the lookups
 * by name, and preset files are written before the instance that loads them is built. The cases
 * share state across the process, namely the Qt application, its font registry and the preset
 * folder. Those that write presets therefore remove the folder again, since postInit in another
 * case would load what was left there.
 */
#include "ProductFixture.h"
#include "ProductTestSupport.h"

#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "platform/os/SystemFolders.h"
#include "presets/PresetBrowserController.h"
#include "presets/TfxFile.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "gui/Pixmap.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaFactoryPresets.h"
#include "product/ZokaPlugin.h"
#include "resources/ArtResources.h"
#include "shell/InitObject.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>

using namespace producttest;

TEST(ProductRegistration, ShellFindsBothObjectsAndEveryBuiltModuleByName)
{
    registerZokaProduct();
    // The assertion on the entry stops the test before a null entry is dereferenced for its
    // creator.
    for (const char* type : {"SimpleDrumSequencer", "DrumModule", "DrumSynth", "Delay", "ParametricEQ", "KillerMasterGroove"}) {
        const Nox::T8::ModuleTypeEntry* entry = Nox::T8::findModuleType(type);
        ASSERT_NE(entry, nullptr) << type;
        EXPECT_NE(entry->creator, nullptr) << type;
    }
    // Read before the init object exists, so the comparison below shows that making one left the
    // variable alone.
    const QByteArray platformBefore = qgetenv("QT_QPA_PLATFORM");
    noxPlugin::CInitObject* init = noxPlugin::InitObjectFactory::instance().create("NOXInitObject");
    ASSERT_NE(init, nullptr);
    EXPECT_NE(dynamic_cast<ZokaInitObject*>(init), nullptr);
    EXPECT_EQ(init->queryInterface(CFoundryInitObject::kInterfaceId), init);
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), platformBefore) << "the host's platform choice stays";
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Noxworks"));
    delete init;
    EXPECT_NE(QCoreApplication::instance(), nullptr) << "an application the init object did not make stays";

    // The plug-in is given the adapter's address, so the adapter is declared first and outlives
    // it.
    HostAdapter adapter;
    noxPlugin::CPlugin* plugin = noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter);
    ASSERT_NE(dynamic_cast<ZokaPlugin*>(plugin), nullptr);
    plugin->release();
}

TEST(ProductPlugin, InitObjectMakesTheEditorsImagesAndFontsAvailable)
{
    registerZokaProduct();
    noxPlugin::CInitObject* init = noxPlugin::InitObjectFactory::instance().create("NOXInitObject");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(vxPixmap(QStringLiteral("png/Zoka/ZokaBackground.png")).size(), QSize(860, 364));
    EXPECT_EQ(vxPixmap(QStringLiteral("png/visualized.png")).size(), QSize(860, 400));
    for (const char* font : {kPixelFontResource, kCondensedFontResource})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(font))) << font;
    // The pixel font exists nowhere but in our resources.
    EXPECT_TRUE(QFontDatabase().families().contains(QString::fromLatin1(kPixelFontFamily)));
    delete init;
}

// A host that closes its last instance and opens another makes a second init
// object in the same application: the fonts stay registered once.
TEST(ProductPlugin, ALaterInitObjectRegistersNoFontTwice)
{
    registerZokaProduct();
    // The next free application-font slot shows how many are registered.
    auto nextFontSlot = [] {
        // Qt gives a new application font the lowest free id, and removing it at once frees that
        // id again, so probing does not change the count. With fonts in slots 0 and 1 the probe
        // returns 2; had a later init object registered both again, it would return 4.
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kPixelFontResource));
        QFontDatabase::removeApplicationFont(id);
        return id;
    };
    // The baseline is taken after one init object has come and gone, so the result does not depend
    // on whether an earlier test already registered the fonts.
    delete noxPlugin::InitObjectFactory::instance().create("NOXInitObject");
    const int slot = nextFontSlot();
    // Qt returns -1 for a font it cannot add. Without this check, a probe that failed every time
    // would compare equal in each round and pass.
    ASSERT_GE(slot, 0);
    for (int round = 0; round < 2; ++round) {
        noxPlugin::CInitObject* init = noxPlugin::InitObjectFactory::instance().create("NOXInitObject");
        EXPECT_TRUE(QFontDatabase().families().contains(QString::fromLatin1(kPixelFontFamily)));
        delete init;
        EXPECT_EQ(nextFontSlot(), slot) << "round " << round;
    }
}

TEST(ProductPlugin, BuildsItsPartsOnceOnTheFirstRouterRequest)
{
    registerZokaProduct();
    HostAdapter adapter;
    auto* plugin = static_cast<ZokaPlugin*>(noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter));
    const int self = 0;
    EXPECT_EQ(plugin->queryInterface(self), static_cast<CFoundryPlugin*>(plugin));
    auto* info = dynamic_cast<vxStreamInfo*>(plugin->queryInterface(noxPlugin::kStreamInfoId));
    ASSERT_NE(info, nullptr);
    // The stream info holds usable values before any host has set them. They agree with each
    // other: at 120 beats a minute a beat lasts half a second, which is 22050 samples at 44100 Hz.
    EXPECT_FLOAT_EQ(info->sampleRate, 44100.0f);
    EXPECT_EQ(info->maxBlockSize, 8192);
    EXPECT_DOUBLE_EQ(info->tempo, 120.0);
    EXPECT_DOUBLE_EQ(info->barLength, 4.0);
    EXPECT_DOUBLE_EQ(info->samplesPerBeat, 22050.0);
    EXPECT_NE(dynamic_cast<noxPlugin::IPostInitInterface*>(plugin->queryInterface(noxPlugin::kPostInitId)), nullptr);
    // Asked before the router on purpose: the request for the router below is what builds the
    // parts, so moving it up would change what this loop tests.
    for (int id : {3, 4, 5, 6})
        EXPECT_EQ(plugin->queryInterface(id), nullptr) << id;

    nox::CInterfaceComponent* router = plugin->queryInterface(noxPlugin::kRouterId);
    ASSERT_NE(router, nullptr);
    // The same pointer on a second request shows that the parts are not built again.
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kRouterId), router);
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kMidiAssignmentsId), plugin->assignments());
    EXPECT_EQ(plugin->queryInterface(noxPlugin::kEngineId), plugin->dsp());
    auto* list = dynamic_cast<noxPlugin::IProgramListInterface*>(plugin->queryInterface(noxPlugin::kProgramListId));
    auto* change =
        dynamic_cast<noxPlugin::IProgramChangeInterface*>(plugin->queryInterface(noxPlugin::kProgramChangeId));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(change, nullptr);
    // Both program interfaces are served by the one controller. The casts go back to the full type
    // because pointers to different bases of an object cannot be compared directly.
    EXPECT_EQ(dynamic_cast<ZokaController*>(list), plugin->controller());
    EXPECT_EQ(dynamic_cast<ZokaController*>(change), plugin->controller());

    // The tree the editor's target strings walk.
    ZokaDSP* dsp = plugin->dsp();
    EXPECT_EQ(dsp->getName(), "Zoka");
    EXPECT_EQ(nox::findNode(dsp, "./ZokaController"), static_cast<nox::INode*>(plugin->controller()));
    EXPECT_EQ(nox::findNode(dsp, "./patch/seq"), static_cast<nox::INode*>(dsp->seq()));
    EXPECT_EQ(nox::findNode(dsp, "patch/syn"), static_cast<nox::INode*>(dsp->syn()));
    EXPECT_EQ(dsp->currentPatch(), dsp->patch());
    // A program change the assignments see reaches the controller.
    EXPECT_TRUE(QObject::disconnect(plugin->assignments(), SIGNAL(programChange(int)), plugin->controller(),
                                    SLOT(programChange(int))));
    // The disconnect above returns true only if the connection existed, which proves the wiring
    // without sending a program change. It also removes the connection, so checks that need it
    // must come earlier.
    plugin->release();
}

TEST(ProductPlugin, PostInitWithoutPresetsDoesNothing)
{
    Instance instance;
    EXPECT_TRUE(instance.plugin->postInit());
    HostAdapter adapter;
    // Unlike the fixture's instance, this plug-in has been asked for no interface when postInit
    // runs.
    auto* bare = static_cast<ZokaPlugin*>(noxPlugin::PluginFactory::instance().create("NOXPluginInstance", &adapter));
    EXPECT_TRUE(bare->postInit());
    bare->release();
}

namespace {

// Factory presets made from the state of an instance whose Swing is set.
class FactoryPresets
{
public:
    FactoryPresets() : m_folder(platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) +
                                QStringLiteral("/Noxtone/Zoka/Presets/"))
    {
        QDir().mkpath(m_folder);
    }
    // Removes the whole folder, so no preset reaches the next round. A leftover "Default" at 0.8
    // would win over "Alpha" at 0.2 in the second case below.
    ~FactoryPresets() { QDir(m_folder).removeRecursively(); }

    // Writes one preset file by saving a live instance: its state chunk becomes the "Vxta" block,
    // and the router's parameters follow in index order. The parameters are encoded only once the
    // list is full, and before writing.
    void add(const QString& name, float swing)
    {
        Instance source;
        // Parameter 4 of part 0 is the value the test later reads back through seq().
        source.patch()->setPartParameter(0, 4, swing);
        noxTfxData data;
        const QByteArray state = source.chunk(nox::fourcc("chnk"));
        data.blocks[nox::fourcc("Vxta")] = std::vector<char>(state.begin(), state.end());
        for (int i = 0; i < source.router->getParameterCount(false); ++i)
            data.parameters.push_back(source.router->getParameter(i));
        data.encodeParameters();
        noxTfxWriter writer(PresetBrowserController::kProductCode);
        ASSERT_TRUE(writer.write(data, (m_folder + name + QStringLiteral(".tfx")).toUtf8().constData()));
    }

private:
    QString m_folder;
};

} // namespace

TEST(ProductPlugin, PostInitLoadsTheDefaultPresetElseTheFirst)
{
    const struct
    {
        // Each preset has its own swing, so the value read back tells which one was loaded.
        // "Default" stands between the others, so 0.8 can only come from choosing it by name;
        // without it, "Alpha" gives 0.2.
        std::vector<std::pair<const char*, float>> presets;
        float expected;
    } cases[] = {
        {{{"Alpha", 0.2f}, {"Default", 0.8f}, {"Zulu", 0.6f}}, 0.8f},
        {{{"Alpha", 0.2f}, {"Zulu", 0.6f}}, 0.2f},
    };
    for (const auto& c : cases) {
        // Declared before the instance, so the files exist when postInit runs and are removed only
        // after the instance is gone.
        FactoryPresets presets;
        for (const auto& [name, swing] : c.presets)
            presets.add(QString::fromLatin1(name), swing);
        Instance instance;
        EXPECT_TRUE(instance.plugin->postInit());
        EXPECT_NEAR(instance.seq()->getParameter(4), c.expected, 1e-6) << c.presets.size();
    }
}

TEST(ProductPlugin, FactoryDefaultPresetHoldsTheDefaultKit)
{
    mountTestContent();
    const QString folder =
        platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) + QStringLiteral("/Noxtone/Zoka/Presets");
    std::string log;
    ASSERT_TRUE(zokaWriteFactoryPresets(folder.toStdString(), log)) << log;
    {
        // The inner block ends the instance before its preset folder is deleted.
        Instance instance;
        ASSERT_TRUE(instance.plugin->postInit());
        int length = 0;
        // Data id 1315 is the kit's name, which is distinct from the preset's name: the preset
        // "Default" holds the kit "Electro".
        const auto* name = static_cast<const char*>(instance.syn()->getData(1315, &length));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "Electro");
        EXPECT_STREQ(instance.dsp->presetName(), "Default");
    }
    QDir(folder).removeRecursively();
}
