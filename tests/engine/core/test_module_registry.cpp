/*
 * Checks the table of module types: the names it knows, their categories, and how createModule
 * turns a name into an object through the creator stored for it. The registry outlives a single
 * test, so tests that swap a creator do it through a guard that restores the old one, and the
 * check of creatable names depends on that. MIDI routing is tested separately on hand-made entries
 * that hold no module.
 */
#include "engine/core/CoreModules.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/vxDSP.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

using namespace Nox::T8;

namespace {

// Passes both pointers to the base, so the test can read them back and see that creation handed
// them on.
class Probe : public vxDSP
{
public:
    Probe(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
};

vxDSP* throwingCreator(vxDSP_Parent*, vxStreamInfo*)
{
    throw std::runtime_error("no memory for delay lines");
}

// Puts a creator in place for one test and takes it out again.
class ScopedCreator
{
public:
    // The old creator is read in the initialiser list, before the body replaces it. The name must
    // belong to a registered type, and as only its pointer is kept, the text must outlive the
    // guard.
    ScopedCreator(const char* name, ModuleCreator creator) : m_name(name), m_old(findModuleType(name)->creator)
    {
        setModuleCreator(name, creator);
    }
    // Runs also when a failed assertion leaves the test early, so later tests find the registry as
    // it was.
    ~ScopedCreator() { setModuleCreator(m_name, m_old); }

private:
    const char* m_name;
    ModuleCreator m_old;
};

} // namespace

TEST(ModuleRegistry, KnowsAllTypesWithTheirCategoriesOnce)
{
    PartEntry probe;
    createModule(probe, "NoSuchModule", nullptr, nullptr); // first use fills the registry
    const auto& list = moduleTypeRegistry();
    ASSERT_EQ(list.size(), 125u);
    // A set drops duplicates, so a size equal to the list's proves that the names are unique.
    std::set<std::string> names;
    std::map<int, int> perCategory;
    for (const auto& entry : list) {
        names.insert(entry.typeName);
        perCategory[entry.category]++;
    }
    EXPECT_EQ(names.size(), 125u);
    EXPECT_EQ(perCategory, (std::map<int, int>{{0, 9}, {1, 17}, {2, 20}, {3, 4}, {4, 75}}));

    registerModuleTypes(); // again: nothing added
    // The name is taken, so neither the null creator nor category 4 may replace the entry; Sampler
    // stays in category 2.
    registerModuleType("Sampler", nullptr, 4);
    EXPECT_EQ(moduleTypeRegistry().size(), 125u);
    EXPECT_EQ(findModuleType("Sampler")->category, 2);

    // The counts per category would not notice two types that had traded places, so some names are
    // checked one by one.
    struct Telling
    {
        const char* name;
        int category;
    } telling[] = {
        {"T8Part", 4}, {"KillerMasterGroove", 1}, {"VocalSynth", 0}, {"NOXDrumModule", 2},
        {"TuningReference", 2}, {"AmpSimulator", 3}, {"Harmonizer", 3}, {"SimpleDrumSequencer", 1},
        {"DrumModule", 2}, {"DrumSynth", 2}, {"Pumper", 3}, {"Spectral", 3},
    };
    for (const auto& t : telling) {
        ASSERT_NE(findModuleType(t.name), nullptr) << t.name;
        EXPECT_EQ(findModuleType(t.name)->category, t.category) << t.name;
    }
}

TEST(ModuleRegistry, CreationMatchesWholeNamesAndSetsMidiFlags)
{
    ScopedCreator sampler("Sampler", &createModuleOf<Probe>);
    ScopedCreator sequencer("SimpleDrumSequencer", &createModuleOf<Probe>);
    ScopedCreator harmonizer("Harmonizer", &createModuleOf<Probe>);
    ScopedCreator part("T8Part", &createModuleOf<Probe>);
    vxDSP_Parent patch;
    vxStreamInfo info;

    struct Case
    {
        const char* name;
        bool created;
        int category;
        bool takesMidi;
        bool passesMidi;
    } cases[] = {
        {"Sampler", true, 2, true, false},
        {"SimpleDrumSequencer", true, 1, true, true},
        {"Harmonizer", true, 3, true, false},
        {"T8Part", true, 4, false, false},
        {"sampler", false, 0, false, false},
        {"Sampler ", false, 0, false, false},
        {"", false, 0, false, false},
        {nullptr, false, 0, false, false},
        {"AmpSimulator", false, 0, false, false}, // known, but no module built for it
    };
    for (const auto& c : cases) {
        PartEntry entry;
        // A std::string cannot be built from null, so the null case is traced as empty text while
        // createModule still receives the null.
        std::string given = c.name ? c.name : "";
        createModule(entry, c.name ? given.c_str() : nullptr, &patch, &info);
        SCOPED_TRACE(given);
        EXPECT_EQ(entry.object != nullptr, c.created);
        // A failed creation leaves no object to look at, so the checks that follow the pointer are
        // skipped.
        if (!c.created) {
            EXPECT_EQ(entry.typeName, nullptr);
            EXPECT_EQ(entry.takesMidi, 0);
            continue;
        }
        EXPECT_EQ(entry.category, c.category);
        EXPECT_EQ(entry.takesMidi != 0, c.takesMidi);
        EXPECT_EQ(entry.passesMidi != 0, c.passesMidi);
        EXPECT_STREQ(entry.typeName, c.name);
        EXPECT_NE(entry.typeName, given.c_str()); // the registry's own text, not the caller's
        EXPECT_EQ(entry.object->getParent(), &patch);
        EXPECT_EQ(entry.object->getStreamInfo(), &info);
        // Deleting the entry's object is left to the caller, here the test.
        delete entry.object;
    }
}

TEST(ModuleRegistry, FailingCreatorYieldsNothing)
{
    ScopedCreator failing("Delay", &throwingCreator);
    PartEntry entry;
    entry.fadeState = 3;
    // The exception must not get out of createModule; the caller sees a failure as an entry
    // without object or type name.
    createModule(entry, "Delay", nullptr, nullptr);
    EXPECT_EQ(entry.object, nullptr);
    EXPECT_EQ(entry.typeName, nullptr);
}

TEST(ModuleRegistry, NamesCreatableToday)
{
    // Grows as subsystems bring their modules; each adds its registration
    // function to the plug-in's start-up and its names here.
    registerCoreModules();
    std::set<std::string> creatable;
    for (const auto& entry : moduleTypeRegistry()) {
        if (entry.creator)
            creatable.insert(entry.typeName);
    }
    // Comparing whole sets catches a missing name as well as an unexpected one, including a
    // creator left behind by another test.
    EXPECT_EQ(creatable, std::set<std::string>{"T8Part"});
}

// Mute blocks direct MIDI. Under instrument solo, categories 1 to 3 fall silent unless the entry
// is soloed itself or the solo test is skipped, while category 0 keeps receiving. Category 4 gets
// nothing, even when soloed.
TEST(ModuleRegistry, MidiRoutingByCategoryMuteAndSolo)
{
    struct Case
    {
        int category;
        bool mute;
        bool solo;
        bool instrumentSolo;
        bool soloTest;
        bool receives;
    } cases[] = {
        {0, false, false, true, true, true},   // keeps receiving under instrument solo
        {1, false, false, true, true, false},
        {2, false, false, true, true, false},
        {2, false, true, true, true, true},    // the soloed instrument itself
        {3, false, false, true, true, false},
        {2, false, false, true, false, true},  // note-offs and controllers skip the solo test
        {1, false, false, false, true, true},
        {1, true, false, false, true, false},  // muted: nothing directly
        {0, true, false, false, true, false},
        {4, false, false, false, true, false}, // no MIDI ever
        {4, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        PartEntry entry;
        entry.category = c.category;
        // The flag is derived from the category because createModule, which otherwise sets it, is
        // not called here.
        entry.takesMidi = categoryTakesMidi(c.category);
        entry.mute = c.mute;
        entry.solo = c.solo;
        EXPECT_EQ(entryReceivesMidi(entry, c.instrumentSolo, c.soloTest), c.receives)
            << "category " << c.category << " mute " << c.mute << " solo " << c.solo << " instrument solo "
            << c.instrumentSolo << " solo test " << c.soloTest;
    }
}
