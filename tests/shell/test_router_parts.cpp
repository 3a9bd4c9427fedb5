// Routed host parameters aimed at parts of a running patch: the part may be
// replaced or removed while a host automates it.
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/ThreadRole.h"
#include "shell/Router.h"
#include "TestProduct.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;

namespace {

const vxParameterInfo* probeTable()
{
    static const vxParameterInfo table[] = {
        {0, "Gain", 0, 0.5f, "Gain", &vxTypes::percent, nullptr, 0, nullptr},
        {1, "Tone", 0, 0.5f, "Tone", &vxTypes::percent, nullptr, 0, nullptr},
    };
    return table;
}

class ProbeKnobs : public vxDSP
{
public:
    ProbeKnobs(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) { setParameterTable(probeTable(), 2, 2); }
};

const char kType[] = "RouterProbe";
const std::string kPart = std::string("<T8Part Type=\"") + kType + "\"/>";

struct RoutedPartFixture : ::testing::Test
{
    RoutedPartFixture()
    {
        registerModuleType(kType, createModuleOf<ProbeKnobs>, kCategoryAudio);
        info.sampleRate = 48000.0f;
        info.maxBlockSize = 256;
        info.outputChannels = 2;
        auto* instance = new T8Instance(nullptr, &info);
        instance->prepare(&info);
        const std::string xml = "<T8Patch>" + kPart + kPart + "</T8Patch>";
        patch = instance->createPatch(xml.c_str(), static_cast<int>(xml.size()));
        instance->replacePatch(patch);
        engine = instance;
        router = std::make_unique<Router>(&host);
        router->addParameter(new RouterParameterInfo(patch->getPart(1), 0, "", nullptr));
        router->addParameter(new RouterParameterInfo(patch, T8Patch::kPan, "", nullptr));
        router->setDSP(engine);
        hostIndex = router->getParameterCount(false) - 2;
    }
    ~RoutedPartFixture() override
    {
        router.reset();
        unregisterModuleType(kType);
    }

    // One host process call: automation points at its start, then the block.
    void processWith(float value)
    {
        if (!engine->beginAudioHold())
            return;
        router->setParameterHeld(hostIndex, value);
        float left[64] = {}, right[64] = {};
        float* buffers[2] = {left, right};
        unsigned flags = 0;
        router->process(nullptr, buffers, 64, &flags, 0);
        engine->endAudioHold();
    }

    testproduct::HostAdapter host;
    vxStreamInfo info;
    T8Instance* engine = nullptr; // owned by the router
    T8Patch* patch = nullptr;
    std::unique_ptr<Router> router;
    int hostIndex = 0;
};

} // namespace

TEST_F(RoutedPartFixture, AReplacedPartTakesTheNextPointARemovedOneNone)
{
    AudioThreadScope audio;
    processWith(0.2f);
    EXPECT_FLOAT_EQ(patch->getPart(1)->getParameter(0), 0.2f);
    vxDSP* old = patch->getPart(1);
    EXPECT_EQ(router->findParameter(old, 0), hostIndex);

    ASSERT_TRUE(patch->replacePart(1, kPart.c_str(), 0, true, true));
    vxDSP* replacement = patch->getPart(1);
    processWith(0.7f);
    EXPECT_FLOAT_EQ(replacement->getParameter(0), 0.7f);
    EXPECT_FLOAT_EQ(router->getParameter(hostIndex), 0.7f);
    EXPECT_EQ(router->findParameter(replacement, 0), hostIndex);
    EXPECT_EQ(router->entry(0)->target, replacement);
    EXPECT_NE(router->findParameter(old, 0), hostIndex);

    // A part put in front moves the routed one along; it stays routed.
    ASSERT_TRUE(patch->insertPart(0, kPart.c_str(), 0, true));
    processWith(0.3f);
    EXPECT_FLOAT_EQ(replacement->getParameter(0), 0.3f);
    EXPECT_FLOAT_EQ(patch->getPart(0)->getParameter(0), 0.5f);

    ASSERT_TRUE(patch->removePart(2));
    processWith(0.9f);
    for (int i = 0; i < patch->getPartCount(); ++i)
        EXPECT_FLOAT_EQ(patch->getPart(i)->getParameter(0), 0.5f) << i;
    EXPECT_FLOAT_EQ(router->getParameter(hostIndex), 0.0f);
    EXPECT_EQ(router->findParameter(replacement, 0), -1);
    router->setParameter(hostIndex, 0.4f); // from the UI thread: nowhere too

    // The patch's own parameter still goes through the patch.
    router->setParameter(hostIndex + 1, 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kPan), 0.25f);
    engine->idle();
}

namespace {

// Rewrites the record only, as a product's translators do.
class RecordOnly : public ParameterTranslator
{
public:
    RecordOnly() : ParameterTranslator(true) {}
    void apply(RouterParameterInfo* info) override { info->setLabel("Renamed"); }
};

// Host values are twice the engine's.
class Halving : public ParameterTranslator
{
public:
    float toEngine(float hostValue) override { return hostValue * 0.5f; }
    float toHost(float engineValue) override { return engineValue * 2.0f; }
};

} // namespace

// The held write skips a translator only when it keeps values: each entry's
// point lands translated or not, on the part found first and on one put in
// its place later.
TEST_F(RoutedPartFixture, HeldPointsPassTheirTranslatorOnlyWhereItChangesValues)
{
    struct Case
    {
        int part;
        int parameter;
        ParameterTranslator* translator;
        float engineShare; // of the host value
    };
    const Case cases[] = {
        {0, 0, nullptr, 1.0f},
        {0, 1, new RecordOnly, 1.0f},
        {1, 1, new Halving, 0.5f},
    };
    std::vector<int> indices;
    for (const Case& c : cases) {
        router->addParameter(new RouterParameterInfo(patch->getPart(c.part), c.parameter, "", c.translator));
        indices.push_back(router->getParameterCount(false) - 1);
    }
    EXPECT_STREQ(router->getParameterInfo(indices[1])->label, "Renamed");

    AudioThreadScope audio;
    for (float value : {0.8f, 0.6f}) {
        // The first point of a pass finds the part, the second reuses it.
        ASSERT_TRUE(engine->beginAudioHold());
        for (float point : {0.1f, value})
            for (int index : indices)
                router->setParameterHeld(index, point);
        engine->endAudioHold();
        for (size_t i = 0; i < indices.size(); ++i) {
            const Case& c = cases[i];
            EXPECT_FLOAT_EQ(patch->getPart(c.part)->getParameter(c.parameter), value * c.engineShare)
                << "entry " << i << " at " << value;
            EXPECT_FLOAT_EQ(router->getParameter(indices[i]), value) << "entry " << i;
        }
        // The next pass meets the parts in their places anew.
        ASSERT_TRUE(patch->replacePart(0, kPart.c_str(), 0, true, true));
        ASSERT_TRUE(patch->replacePart(1, kPart.c_str(), 0, true, true));
    }
    engine->idle();
}

// Automation from the host's audio thread and from another thread (as a
// plug-in entry without a processor sends it) while the UI thread keeps
// replacing the routed part: run under the address and thread sanitizers.
TEST_F(RoutedPartFixture, ReplacingTheRoutedPartWhileAutomationRuns)
{
    engine->setProcessingActive(true);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioThreadScope scope;
        for (int n = 0; !stop.load(); ++n) {
            processWith(float(n % 100) / 100.0f);
            blocks.fetch_add(1);
        }
    });
    std::thread automation([&] {
        for (int n = 0; !stop.load(); ++n) {
            router->setParameter(hostIndex, float(n % 50) / 50.0f);
            (void)router->getParameter(hostIndex);
        }
    });
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(patch->replacePart(1, kPart.c_str(), 0, true, true));
        if (n % 2) {
            ASSERT_TRUE(patch->replacePart(1, kPart.c_str(), 0, true, true));
        }
        (void)router->findParameter(patch->getPart(1), 0);
        engine->idle();
        const int seen = blocks.load();
        while (blocks.load() == seen)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    automation.join();
    engine->setProcessingActive(false);

    router->setParameter(hostIndex, 0.35f);
    EXPECT_FLOAT_EQ(patch->getPart(1)->getParameter(0), 0.35f);
    EXPECT_EQ(router->findParameter(patch->getPart(1), 0), hostIndex);
}
