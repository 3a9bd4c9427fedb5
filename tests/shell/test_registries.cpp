/*
 * Tests the registries that create objects from a name. Each factory type keeps a separate map of
 * names to creator functions, reached through a shared instance that outlives the single test, so
 * the names a test adds or removes are put back before it ends. The last test takes the same route
 * with the test product's plug-in and its host adapter.
 */
#include "TestProduct.h"
#include "shell/Factory.h"
#include "shell/InitObject.h"
#include "shell/Plugin.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The tag tells which creator function made the object.
struct Widgetish
{
    explicit Widgetish(int tag) : tag(tag) {}
    int tag;
};

Widgetish* makeFirst(int) { return new Widgetish(1); }
Widgetish* makeSecond(int) { return new Widgetish(2); }

struct Other
{
    int tag = 7;
};
Other* makeOther() { return new Other; }

using PageLikeFactory = nox::CFactory1<Widgetish, int>;

} // namespace

TEST(CreatorRegistry, SecondRegistrationReplacesAndNamesAreExact)
{
    auto& factory = PageLikeFactory::instance();
    factory.registerCreator("MainPage", &makeFirst);
    factory.registerCreator("MainPage", &makeSecond);

    // create() returns a plain pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<Widgetish> made(factory.create("MainPage", 0));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->tag, 2);

    // Names differing in case, cut short or with a trailing space must not match.
    for (const char* other : {"mainpage", "MainPag", "MainPage ", ""})
        EXPECT_EQ(factory.create(other, 0), nullptr) << other;

    // Removing a name that was never registered leaves the others in place.
    factory.unregisterCreator("NeverRegistered");
    std::unique_ptr<Widgetish> still(factory.create("MainPage", 0));
    EXPECT_TRUE(still);

    factory.unregisterCreator("MainPage");
    EXPECT_EQ(factory.create("MainPage", 0), nullptr);
}

TEST(CreatorRegistry, EachRegistryTypeHasItsOwnNames)
{
    nox::CFactory<Other>::instance().registerCreator("Shared", &makeOther);
    PageLikeFactory::instance().registerCreator("Shared", &makeFirst);

    std::unique_ptr<Other> other(nox::CFactory<Other>::instance().create("Shared"));
    std::unique_ptr<Widgetish> widget(PageLikeFactory::instance().create("Shared", 0));
    ASSERT_TRUE(other && widget);
    EXPECT_EQ(other->tag, 7);
    EXPECT_EQ(widget->tag, 1);

    // Removing the name from one factory type must not affect the creator registered under the
    // same name in the other.
    PageLikeFactory::instance().unregisterCreator("Shared");
    std::unique_ptr<Other> kept(nox::CFactory<Other>::instance().create("Shared"));
    EXPECT_TRUE(kept);
    nox::CFactory<Other>::instance().unregisterCreator("Shared");
}

TEST(CreatorRegistry, UnknownNameGivesNullAndLeavesAnEmptyMap)
{
    // A type local to this test cannot have been used with a factory elsewhere, which the first
    // hasType() check depends on.
    struct Unused
    {
    };
    const std::string key = nox::CFactory<Unused>::typeKey();
    EXPECT_FALSE(nox::FactoryRegistry::instance().hasType(key));
    // The failed lookup itself adds the type to the registry, with no creators in it.
    EXPECT_EQ(nox::CFactory<Unused>::instance().create("Anything"), nullptr);
    EXPECT_TRUE(nox::FactoryRegistry::instance().hasType(key));
    EXPECT_TRUE(nox::FactoryRegistry::instance().creators(key).empty());
}

TEST(CreatorRegistry, TestProductIsCreatedByNameWithItsHostAdapter)
{
    testproduct::registerTestProduct();
    testproduct::HostAdapter adapter;
    noxPlugin::CPlugin* plugin = noxPlugin::PluginFactory::instance().create(noxPlugin::kPluginInstanceName, &adapter);
    ASSERT_NE(plugin, nullptr);
    auto* foundry = dynamic_cast<CFoundryPlugin*>(plugin);
    ASSERT_NE(foundry, nullptr);
    EXPECT_EQ(foundry->hostAdapter(), &adapter);
    // The plug-in is let go through release() rather than delete.
    plugin->release();

    // Once removed, the plug-in name is gone while other registries keep theirs.
    noxPlugin::PluginFactory::instance().unregisterCreator(noxPlugin::kPluginInstanceName);
    EXPECT_EQ(noxPlugin::PluginFactory::instance().create(noxPlugin::kPluginInstanceName, &adapter), nullptr);
    // Registered again so that later tests in the same process find the plug-in name.
    testproduct::registerTestProduct();
}
