/*
 * Tests of the 75 parameters the drum machine shows to a host, and of how values travel between
 * host index, router and engine module. One table written out by hand gives the expected order,
 * names, engine indexes and defaults, and the first test holds the router to it. The other tests
 * work on single paths: value texts, MIDI controllers, host notes, editor gestures, state reload
 * and writes made while the engine is held. Each builds its own Instance, drives it through the
 * router or a module, and then compares what the router reports with what the module itself holds.
 */
#include "ProductFixture.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "product/ZokaDSP.h"
#include "product/ZokaHostParameters.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"
#include "product/ZokaPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace producttest;

namespace {

// A voice's position here is the v in the index sums of expectedTable() and in kLevels and kPans,
// so the three lists must keep the same order.
const char* const kVoices[] = {"Kick", "Snare", "Rim", "Clap", "Closed Hi-Hat",
                               "Open Hi-Hat", "Hi Tom", "Low Tom", "Ride", "Crash"};
const float kLevels[] = {0.6f, 0.5f, 0.4f, 0.5f, 0.6f, 0.3f, 0.7f, 0.35f, 0.65f, 0.4f};
const float kPans[] = {0.5f, 0.5f, 0.3f, 0.5f, 0.65f, 0.35f, 0.8f, 0.2f, 0.4f, 0.7f};

// One row per host parameter; the row's position in the table is its host index.
struct Expected
{
    std::string name;
    char node; // 'p' patch, 'q' seq, 's' syn
    int engineIndex;
    // Real defaults lie in 0 to 1, so a negative number is free to mark the rows whose record must
    // match the engine's own.
    float defaultValue; // < 0: the engine's own
    bool automatable;
};

// Builds the rows in host order: five global ones, then seven blocks of ten voices. A host index
// is therefore 5 + 10 * block + voice. Clap Level, block 3 and voice 3, is host index 38 and
// engine index 39 + 81 * 3 = 282. Inserting or moving a row shifts the host indexes written as
// plain numbers in the tests below.
std::vector<Expected> expectedTable()
{
    std::vector<Expected> rows = {
        {"Volume", 'p', 3, 0.71f, true},    {"Dynamics", 'q', 8, -1, true}, {"Swing", 'q', 4, 0.35f, true},
        {"Speed", 'q', 5, -1, true},        {"Triplets", 'q', 7, -1, true},
    };
    // The synth's parameters repeat every 81 indexes, one stretch per voice, so the Crash's
    // Adjuster is 17 + 81 * 9 = 746. The Adjusters are the only rows not open to automation.
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Adjuster", 's', 17 + 81 * v, 0.5f, false});
    // Solo and Mute belong to the sequencer, where the voices follow each other directly: Solo
    // takes 9 to 18 and Mute 19 to 28.
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Solo", 'q', 9 + v, 0.0f, true});
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Mute", 'q', 19 + v, 0.0f, true});
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Level", 's', 39 + 81 * v, kLevels[v], true});
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Pan", 's', 40 + 81 * v, kPans[v], true});
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Tune", 's', 53 + 81 * v, 0.5f, true});
    for (int v = 0; v < 10; ++v)
        rows.push_back({std::string(kVoices[v]) + " Decay", 's', 44 + 81 * v, 1.0f, true});
    return rows;
}

// Formats a value through the record's own type, as the host would show it. The type must not be
// null.
std::string displayText(const vxParameterInfo* record, float value)
{
    char text[vxParameterType::kTextSize] = {};
    record->type->getDisplayText(text, value);
    return text;
}

} // namespace

// Walks the table and the router side by side. A row with a factory value must show it in three
// places: the published default, the router's current value and the engine module's value. A row
// marked -1 is compared with the module's own record instead.
TEST(HostParameters, HostSeesTheTableInOrderWithFactoryValues)
{
    Instance instance;
    const std::vector<Expected> rows = expectedTable();
    ASSERT_EQ(instance.router->getParameterCount(false), 75);
    for (int i = 0; i < 75; ++i) {
        const Expected& row = rows[static_cast<size_t>(i)];
        SCOPED_TRACE(row.name);
        const vxParameterInfo* record = instance.router->getParameterInfo(i);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->label, nullptr);
        EXPECT_EQ(std::string(record->label), row.name);
        RouterParameterInfo* entry = instance.router->entry(i);
        // The casts bring the three module types to one common base, which the conditional
        // expression needs.
        noxPlugin::IDSPInterface* node = row.node == 'p' ? static_cast<noxPlugin::IDSPInterface*>(instance.patch())
                                         : row.node == 'q' ? instance.seq()
                                                           : instance.syn();
        EXPECT_EQ(entry->target, node);
        EXPECT_EQ(entry->engineIndex, row.engineIndex);
        // The flag is a negative one: set means the host may not automate the parameter.
        EXPECT_EQ((record->flags & vxParameterInfo::kNotAutomatable) == 0, row.automatable);
        if (row.defaultValue >= 0) {
            EXPECT_FLOAT_EQ(record->defaultValue, row.defaultValue);
            EXPECT_FLOAT_EQ(instance.router->getParameter(i), row.defaultValue);
            EXPECT_FLOAT_EQ(node->getParameter(row.engineIndex), row.defaultValue) << "the engine holds it too";
            EXPECT_EQ(std::string(record->key), row.name);
        } else {
            // Published as the engine has it.
            const vxParameterInfo* own = node->getParameterInfo(row.engineIndex);
            // The type is compared by address: the published record has to share the module's type
            // object, not merely a similar one.
            EXPECT_EQ(record->type, own->type);
            EXPECT_EQ(record->flags, own->flags);
            EXPECT_FLOAT_EQ(record->defaultValue, own->defaultValue);
        }
    }
}

TEST(HostParameters, ValueTextsOfTheProductTypes)
{
    Instance instance;
    // The indexes come from the table's blocks: 5 Adjuster, 15 Solo, 25 Mute, 35 Level, 45 Pan, 55
    // Tune and 65 Decay, each for the Kick; 0 is Volume and 2 is Swing. Texts are compared
    // exactly, so the trailing spaces in "On " or "L 99 " count.
    const struct
    {
        int hostIndex;
        float value;
        const char* text;
    } cases[] = {
        {0, 1.0f, "+12.0 dB"},  {0, 0.0f, "-Inf dB"},    {35, 1.0f, "+12.0 dB"},
        {45, 0.0f, "L 99 "},    {45, 1.0f, "R 99 "},      {55, 1.0f, "+24.00 semi"},
        {55, 0.0f, "-24.00 semi"}, {65, 0.5f, "50 %"},   {2, 0.35f, "35 %"},
        {15, 1.0f, "On "},      {25, 0.0f, "Off "},        {5, 0.25f, "25 %"},
    };
    for (const auto& c : cases) {
        const vxParameterInfo* record = instance.router->getParameterInfo(c.hostIndex);
        EXPECT_EQ(displayText(record, c.value), c.text) << c.hostIndex << " at " << c.value;
    }
}

// Sends control changes into the default assignments and checks the change that reaches the host
// adapter. For the voice blocks the first and last voice stand for the ten: controllers 14 and 23
// are the Levels of Kick and Crash.
TEST(HostParameters, DefaultControllerMapMovesItsParameters)
{
    Instance instance;
    const struct
    {
        int controller;
        char node;
        int engineIndex;
    } cases[] = {
        {7, 'p', 3},          {1, 'q', 8},          {80, 'q', 4},         {70, 's', 17},
        {79, 's', 17 + 81 * 9}, {14, 's', 39},      {23, 's', 39 + 81 * 9}, {81, 's', 44},
        {90, 's', 44 + 81 * 9},
    };
    InstanceAssignments* assignments = instance.plugin->assignments();
    for (const auto& c : cases) {
        vxDSP* node = c.node == 'p' ? static_cast<vxDSP*>(instance.patch()) : c.node == 'q' ? instance.seq()
                                                                                          : instance.syn();
        // Turns module and engine index back into the host index; a negative result means the
        // router does not publish that parameter.
        const int hostIndex = instance.router->findParameter(node, c.engineIndex);
        ASSERT_GE(hostIndex, 0) << "controller " << c.controller;
        // The two ends of the controller range must arrive as exactly 0 and 1, since the value is
        // divided by 127.
        for (int value : {0, 127}) {
            // Cleared for each event, so that the count of one below shows that this event caused
            // a single change.
            instance.adapter.changes.clear();
            const unsigned char event[3] = {0xB0, static_cast<unsigned char>(c.controller),
                                            static_cast<unsigned char>(value)};
            assignments->receiveEvent(event, 0, true);
            // The host hears of it and sets the parameter through its own path.
            ASSERT_EQ(instance.adapter.changes.size(), 1u) << "controller " << c.controller;
            EXPECT_EQ(instance.adapter.changes[0].index, hostIndex);
            EXPECT_FLOAT_EQ(instance.adapter.changes[0].value, value / 127.0f);
        }
    }
    // Nothing without assignments.
    instance.dsp->installDefaultMidiAssignments(nullptr);
}

// Sends a program change and a bank select to the instance and expects channel 0 to stay
// untouched: no program reported (-1) and bank 0.
TEST(HostParameters, HostMidiSkipsTheInstancesChannelHandling)
{
    Instance instance;
    const unsigned char program[3] = {0xC0, 5, 0};
    instance.dsp->handleEvent(program, 0, true);
    // Run before the check, so that a report made only during idle() would show up too.
    instance.dsp->idle();
    EXPECT_EQ(instance.dsp->channelState(0).reportedProgram, -1);
    const unsigned char bank[3] = {0xB0, 0, 3};
    instance.dsp->handleEvent(bank, 0, true);
    EXPECT_EQ(instance.dsp->channelState(0).bank, 0);
}

// A gesture in the editor names a module and an engine index, while the host must see begin,
// perform and end under the host index. The Clap's Level goes in as synth 282 and comes out as 38.
TEST(HostParameters, EditorGesturesReachTheHostByHostIndex)
{
    Instance instance;
    const struct
    {
        char node;
        int engineIndex;
        int hostIndex;
    } cases[] = {
        {'p', 3, 0}, {'q', 8, 1}, {'q', 7, 4}, {'s', 17, 5}, {'q', 28, 34}, {'s', 39 + 81 * 3, 38}, {'s', 44 + 81 * 9, 74},
    };
    for (const auto& c : cases) {
        noxPlugin::IDSPInterface* node = c.node == 'p' ? static_cast<noxPlugin::IDSPInterface*>(instance.patch())
                                         : c.node == 'q' ? instance.seq()
                                                         : instance.syn();
        // The instance serves all cases, so the log is emptied to keep the count of three to this
        // gesture.
        instance.adapter.gestures.clear();
        instance.router->touchParameter(node, c.engineIndex);
        instance.router->editParameter(node, c.engineIndex, 0.25f);
        instance.router->releaseParameter(node, c.engineIndex);
        ASSERT_EQ(instance.adapter.gestures.size(), 3u) << c.hostIndex;
        EXPECT_EQ(instance.adapter.gestures[0].kind, 'b');
        EXPECT_EQ(instance.adapter.gestures[1].kind, 'p');
        EXPECT_FLOAT_EQ(instance.adapter.gestures[1].value, 0.25f);
        EXPECT_EQ(instance.adapter.gestures[2].kind, 'e');
        for (const auto& g : instance.adapter.gestures)
            EXPECT_EQ(g.index, c.hostIndex);
    }
}

// The lookup takes a synth index and a fallback. Passing -1, which is no valid parameter value,
// makes a miss easy to tell from a hit.
TEST(HostParameters, FactoryValueLookupAgreesWithThePublishedDefaults)
{
    for (int v = 0; v < 10; ++v) {
        EXPECT_FLOAT_EQ(zokaDefaultParameterValue(39 + 81 * v, -1.0f), kLevels[v]) << v;
        EXPECT_FLOAT_EQ(zokaDefaultParameterValue(40 + 81 * v, -1.0f), kPans[v]) << v;
        EXPECT_FLOAT_EQ(zokaDefaultParameterValue(17 + 81 * v, -1.0f), 0.5f) << v;
    }
    // Indexes that must give the fallback. Among them are the Kick's Decay (44) and Tune (53),
    // although the host table has defaults for both, and 39 + 81 * 10 = 849, the Level of an
    // eleventh voice that does not exist.
    for (int index : {0, 15, 44, 53, 39 + 81 * 10, 1315})
        EXPECT_FLOAT_EQ(zokaDefaultParameterValue(index, -1.0f), -1.0f) << index;
}

namespace {
// Collects the ids of kind 5 notices and drops the rest, so ids of another kind cannot be mistaken
// for a match.
struct NoticeLog : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 5)
            ids.push_back(id);
    }
    std::vector<int> ids;
};
} // namespace

// Sends a note-on for key 36 through the router and looks for the lane notice at an observer on
// the sequencer. The log is read only after both a render and an idle() call.
TEST(HostParameters, HostNotesReachTheSequencerThroughThePatch)
{
    Instance instance;
    NoticeLog log;
    vxDSPProxy proxy(instance.seq(), &log);
    proxy.attach();
    const unsigned char kick[3] = {0x90, 36, 100};
    instance.router->receiveEvent(kick, 0, true);
    instance.render(512);
    instance.seq()->idle();
    constexpr int kLaneTriggered = 57;
    // A plain EXPECT, so that a failure still goes on to detach the proxy while the sequencer and
    // the log are alive.
    EXPECT_NE(std::find(log.ids.begin(), log.ids.end(), kLaneTriggered), log.ids.end());
    proxy.detach();
}

// The host's stepped parameters whose step changes at one half, at one half
// and on either side of it: the value text the host shows, the step the
// engine's own module takes and the step after a state reload agree.
TEST(HostParameters, StepsAtOneHalfAgreeWithTheEngine)
{
    const float half = 0.5f;
    // One half and its nearest float neighbours on either side, the smallest distance at which two
    // ways of rounding could disagree.
    const float values[] = {std::nextafter(half, 0.0f), half, std::nextafter(half, 1.0f)};
    const int chnk = nox::fourcc("chnk");
    // Counts the comparisons after reload; the check at the end keeps the test from passing when
    // the filter below lets no parameter through.
    int checked = 0;
    for (float v : values) {
        Instance source;
        std::vector<std::pair<int, int>> steps; // host index, step
        for (int i = 0; i < 75; ++i) {
            const vxParameterInfo* record = source.router->getParameterInfo(i);
            ASSERT_NE(record, nullptr);
            const vxParameterType* t = record->type;
            // Skips parameters without a type, continuous ones, and stepped ones that give the
            // same step just below and just above one half, as they have no boundary there to
            // test.
            if (!t || t->getStepCount() == 0 || t->toIndex(values[0]) == t->toIndex(values[2]))
                continue;
            source.router->setParameter(i, v);
            const int step = t->toIndex(source.router->getParameter(i));
            EXPECT_EQ(step, t->toIndex(v)) << record->label << " at " << v;
            // The text for the raw value must equal the text for the exact value of its step, or
            // the host would show one step and store another.
            EXPECT_EQ(displayText(record, v), displayText(record, t->fromIndex(step))) << record->label << " at " << v;
            steps.push_back({i, step});
        }
        source.render(1024);
        for (const auto& [i, step] : steps) {
            const vxParameterInfo* record = source.router->getParameterInfo(i);
            RouterParameterInfo* entry = source.router->entry(i);
            auto* node = static_cast<vxDSP*>(entry->target);
            // The module's own type can differ from the one published to the host, so the module's
            // value is turned into a step with this one.
            const vxParameterType* own = node->getParameterInfo(entry->engineIndex)->type;
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->toIndex(node->getParameter(entry->engineIndex)), step)
                << record->label << " at " << v << " shows \"" << displayText(record, v)
                << "\" while the engine takes another step";
        }
        const QByteArray stored = source.chunk(chnk);
        // A fresh instance, so that a matching step can only come from the stored state or from
        // its defaults, not from the writes above.
        Instance target;
        ASSERT_TRUE(target.setChunk(chnk, stored));
        target.render(1024);
        for (const auto& [i, step] : steps) {
            const vxParameterInfo* record = target.router->getParameterInfo(i);
            EXPECT_EQ(record->type->toIndex(target.router->getParameter(i)), step)
                << record->label << " at " << v << " after a state reload";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

namespace {

// The audio thread's side of a process call: processing runs and this thread
// holds the engine, so writes apply at once.
struct AudioHold
{
    explicit AudioHold(Nox::T8::T8Instance* engine) : engine(engine)
    {
        // Processing is marked active before the hold is taken, and the destructor undoes the two
        // in reverse order.
        engine->setProcessingActive(true);
        held = engine->beginAudioHold();
    }
    ~AudioHold()
    {
        // A hold that was not obtained must not be ended. Tests assert held before they write.
        if (held)
            engine->endAudioHold();
        engine->setProcessingActive(false);
    }
    Nox::T8::T8Instance* engine;
    bool held = false;
};

// Finds a module in the patch's list by address; -1 means it is not there.
int partIndexOf(Nox::T8::T8Patch* patch, vxDSP* node)
{
    for (int i = 0; i < patch->getPartCount(); ++i)
        if (patch->getPart(i) == node)
            return i;
    return -1;
}

} // namespace

// The audio thread's path for automation points reaches every host
// parameter's module, slot and value just as the host's plain writes do.
TEST(HostParameters, AutomationWithTheEngineHeldLandsWhereOtherWritesDo)
{
    // Two instances get the same final values by different paths, so any difference between them
    // comes from the path.
    Instance automated;
    Instance written;
    // Gives each index its own value, from 0.03 at 0 to 0.955 at 74, so that a write landing in a
    // neighbour's slot is noticed.
    auto valueFor = [](int i) { return 0.03f + 0.0125f * static_cast<float>(i % 75); };
    {
        AudioHold hold(automated.dsp);
        ASSERT_TRUE(hold.held);
        // The first pass sets 0.9 everywhere and the second the real values, all within one hold:
        // the later write to a parameter must win.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 75; ++i)
                automated.router->setParameterHeld(i, pass == 0 ? 0.9f : valueFor(i));
    }
    for (int i = 0; i < 75; ++i)
        written.router->setParameter(i, valueFor(i));
    for (int i = 0; i < 75; ++i) {
        const RouterParameterInfo* a = automated.router->entry(i);
        const RouterParameterInfo* w = written.router->entry(i);
        ASSERT_NE(a, nullptr);
        // The router's value and the module's are compared separately, since either could be right
        // while the other is stale.
        EXPECT_FLOAT_EQ(automated.router->getParameter(i), written.router->getParameter(i)) << a->label;
        EXPECT_FLOAT_EQ(a->target->getParameter(a->engineIndex), w->target->getParameter(w->engineIndex)) << a->label;
    }
}

// A host index keeps reaching its module while the patch's parts change
// around it: a part inserted before it (before and after the audio thread
// takes the new list) and taken out again move it in the list, and the
// writes still land in its own slot and module.
TEST(HostParameters, AutomationFollowsItsModuleWhenThePartsAroundItChange)
{
    Instance instance;
    Nox::T8::T8Patch* patch = instance.patch();
    vxDSP* syn = instance.syn();
    const int kickLevel = instance.router->findParameter(syn, 39);
    ASSERT_GE(kickLevel, 0);
    const int volume = instance.router->findParameter(patch, 3);
    ASSERT_GE(volume, 0);
    static const char kPart[] = "<T8Part Type=\"T8Part\" Name=\"Inserted\"/>";

    float value = 0.2f;
    // Writes a new value under a hold, then reads it back from the module, the patch's slot for
    // it, the patch itself and the router. An ASSERT in here leaves only the lambda, so the later
    // steps still run.
    auto automateAndCheck = [&](const char* step) {
        SCOPED_TRACE(step);
        // Each call uses a fresh value, 0.25, 0.30, 0.35 and 0.40, so one left over from the
        // previous step cannot pass.
        value += 0.05f;
        {
            AudioHold hold(instance.dsp);
            ASSERT_TRUE(hold.held);
            instance.router->setParameterHeld(kickLevel, value);
            instance.router->setParameterHeld(volume, value);
        }
        // Looked up again on each call, because the synth's position changes between the steps.
        const int at = partIndexOf(patch, syn);
        ASSERT_GE(at, 0);
        EXPECT_FLOAT_EQ(syn->getParameter(39), value);
        EXPECT_FLOAT_EQ(patch->getPartParameter(at, 39), value);
        EXPECT_FLOAT_EQ(patch->getParameter(3), value);
        EXPECT_FLOAT_EQ(instance.router->getParameter(kickLevel), value);
    };

    automateAndCheck("as built");
    const int before = partIndexOf(patch, syn);
    // Inserted at the front, so that the synth moves up by one place.
    ASSERT_TRUE(patch->insertPart(0, kPart, 0, true));
    ASSERT_EQ(partIndexOf(patch, syn), before + 1);
    automateAndCheck("a part inserted before it, the list not yet taken");
    // The write above was made before this render and the next comes after it, which covers both
    // sides of the audio thread taking the new list.
    instance.render(64);
    automateAndCheck("the new list taken");
    ASSERT_TRUE(patch->removePart(0));
    instance.render(64);
    ASSERT_EQ(partIndexOf(patch, syn), before);
    automateAndCheck("the part taken out again");
}
