/*
 * Checks the plug-in factory through its public interfaces: how long it lives, what it says about
 * its two classes, and which objects it agrees to create. Each test registers the product first
 * and then asks for the factory, whose reference count is shared by all callers. For that reason
 * every test gives back each reference it took; one left over would keep the same factory alive
 * into the next test and upset the exact counts expected here. Class 0 is the processor and class
 * 1 the controller, and the tests rely on that order.
 */
#include "Vst3Fixture.h"

#include "platform/vst3/FUID.h"
#include "shell/PluginInfo.h"

#include <QString>

namespace vst3test {
namespace {

// The counts are exact, so this test needs a factory to which nobody else holds a reference.
TEST(Vst3Factory, LaterCallsHandOutTheSameFactoryWithOneMoreReference)
{
    registerProductOnce();
    IPluginFactory* first = getNoxPluginFactory();
    IPluginFactory* second = getNoxPluginFactory();
    EXPECT_EQ(first, second);
    // Two references are held: releasing one leaves one.
    EXPECT_EQ(second->release(), 1u);
    // At zero the object is gone, and neither first nor second may be used after this line.
    EXPECT_EQ(first->release(), 0u);
    // A new one is built once the last reference went.
    IPluginFactory* third = getNoxPluginFactory();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->countClasses(), 2);
    third->release();
}

TEST(Vst3Factory, DescribesProcessorAndControllerFromTheConfiguration)
{
    registerProductOnce();
    IPluginFactory* factory = getNoxPluginFactory();
    void* obj = nullptr;
    // A successful queryInterface adds a reference of its own, which is why the test ends with two
    // releases, one for each pointer.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid.bytes, &obj), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(obj);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    const struct
    {
        const char* configKey;
        const char* category;
        uint32 flags;
        const char* subCategories;
    } cases[] = {
        {"ProcessorFUID", "Audio Module Class", kDistributable, "Instrument|Drum"},
        {"ControllerFUID", "Component Controller Class", 0, ""},
    };
    // This is an assertion because the loop below reads exactly two entries.
    ASSERT_EQ(factory->countClasses(), 2);
    for (int32 i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.category);
        PClassInfo2 entry{};
        ASSERT_EQ(factory3->getClassInfo2(i, &entry), kResultOk);
        // The expected id is taken from the configuration text and turned into bytes, so the test
        // follows the configuration and holds no second copy of the ids. The validity check
        // catches a missing or unreadable entry.
        const FUID expected = FUID::fromBytes(classIdFromText(pluginConfigValue(QString::fromLatin1(c.configKey))));
        EXPECT_TRUE(expected.isValid());
        EXPECT_EQ(FUID::fromTUID(entry.cid), expected);
        EXPECT_STREQ(entry.category, c.category);
        EXPECT_STREQ(entry.name, "Zoka");
        EXPECT_EQ(entry.classFlags, c.flags);
        EXPECT_STREQ(entry.subCategories, c.subCategories);
        EXPECT_STREQ(entry.version, kPluginVersionText);
        EXPECT_EQ(entry.cardinality, PClassInfo::kManyInstances);

        PClassInfoW wide{};
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &wide), kResultOk);
        EXPECT_EQ(utf16ToUtf8(wide.name), "Zoka");
        EXPECT_EQ(FUID::fromTUID(wide.cid), expected);
    }
    // With two classes the valid indices are 0 and 1, so 2 and -1 are the nearest ones outside.
    PClassInfo outside{};
    EXPECT_NE(factory->getClassInfo(2, &outside), kResultOk);
    EXPECT_NE(factory->getClassInfo(-1, &outside), kResultOk);
    factory3->release();
    factory->release();
}

// Pairs class ids with interface ids. A known class asked for an interface it lacks must fail just
// as an unknown class does.
TEST(Vst3Factory, CreatesOnlyKnownClassesWithInterfacesTheyHave)
{
    registerProductOnce();
    IPluginFactory* factory = getNoxPluginFactory();
    PClassInfo processor{};
    PClassInfo controller{};
    factory->getClassInfo(0, &processor);
    factory->getClassInfo(1, &controller);
    TUID unknown = {};
    unknown[0] = 1;

    const struct
    {
        const char* name;
        const char* cid;
        Uid iid;
        bool created;
    } cases[] = {
        {"processor as component", processor.cid, IComponent::iid, true},
        {"processor as audio processor", processor.cid, IAudioProcessor::iid, true},
        {"processor as controller", processor.cid, IEditController::iid, false},
        {"controller as controller", controller.cid, IEditController::iid, true},
        {"controller as component", controller.cid, IComponent::iid, false},
        {"unknown class", unknown, FUnknown::iid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer starts as a non-null dummy, so the null check after a refusal proves that
        // createInstance itself cleared it.
        void* obj = reinterpret_cast<void*>(1);
        const tresult result = factory->createInstance(c.cid, c.iid.bytes, &obj);
        if (!c.created) {
            EXPECT_NE(result, kResultOk);
            EXPECT_EQ(obj, nullptr);
            continue;
        }
        ASSERT_EQ(result, kResultOk);
        // The caller holds the only reference.
        EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    }
    factory->release();
}

} // namespace
} // namespace vst3test
