/*
 * Checks the controller as a host sees it: the parameter list, MIDI mapping, value texts, value
 * transfer and the program list. Each test gets a fresh host and an initialised processor and
 * controller from the fixture. Parameter ids fall into two runs: 0 to 15 are the engine's and go
 * through the router, while 9999 to 12078 are the MIDI mappings, whose values stay apart from it.
 * Many tests probe the edges of these runs, so changing the parameter count or the mapping layout
 * shifts the literal ids here.
 */
#include "Vst3Fixture.h"

#include <clocale>
#include <cmath>

namespace vst3test {
namespace {

class Vst3Controller : public ::testing::Test
{
protected:
    Vst3Controller() : instance(host) {}

    ParameterInfo infoAt(int32 index)
    {
        ParameterInfo info{};
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. On failure the caller gets a zeroed info.
        EXPECT_EQ(instance.controller->getParameterInfo(index, info), kResultOk);
        return info;
    }

    // The "<refused>" marker keeps a refusal apart from an accepted but empty text, which an
    // untyped parameter gives.
    std::string valueText(ParamID id, ParamValue value)
    {
        String128 text{};
        if (instance.controller->getParamStringByValue(id, value, text) != kResultOk)
            return "<refused>";
        return utf16ToUtf8(text);
    }

    // Declared before the instance, which is constructed with it and, being destroyed first, can
    // still reach it while shutting down.
    RecordingHost host;
    Instance instance;
};

// The mapping rows take the first, one in the middle and the last: index 16 + 2079 has id 9999 +
// 2079 = 12078, and its title is the offset as text.
TEST_F(Vst3Controller, PublishesOneParameterPerRouterParameterThenTheMidiMappings)
{
    NoxVstController* controller = instance.controller;
    ASSERT_EQ(controller->getParameterCount(), SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount);
    const struct
    {
        int32 index;
        ParamID id;
        const char* title;
        const char* shortTitle;
        const char* units;
        int32 steps;
        double defaultValue;
        int32 flags;
    } cases[] = {
        {SynthDSP::kLevel, 0, "Level", "Level", "%", 0, 0.8, ParameterInfo::kCanAutomate},
        {SynthDSP::kDecay, 1, "Decay", "Dcy", "ms", 0, 0.5, ParameterInfo::kCanAutomate},
        {SynthDSP::kMode, 2, "Mode", "Mode", "", 3, 0.0, ParameterInfo::kCanAutomate},
        {SynthDSP::kLocked, 3, "Locked", "Locked", "%", 0, 0.5, 0},
        {SynthDSP::kParameterCount, 9999, "0", "", "", 0, 0.0, ParameterInfo::kIsHidden},
        {SynthDSP::kParameterCount + 1000, 10999, "1000", "", "", 0, 0.0, ParameterInfo::kIsHidden},
        {SynthDSP::kParameterCount + 2079, 12078, "2079", "", "", 0, 0.0, ParameterInfo::kIsHidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ParameterInfo info = infoAt(c.index);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(utf16ToUtf8(info.title), c.title);
        EXPECT_EQ(utf16ToUtf8(info.shortTitle), c.shortTitle);
        EXPECT_EQ(utf16ToUtf8(info.units), c.units);
        EXPECT_EQ(info.stepCount, c.steps);
        // Compared as floats because the table holds 0.8f, which does not equal the double 0.8
        // once widened.
        EXPECT_FLOAT_EQ(static_cast<float>(info.defaultNormalizedValue), static_cast<float>(c.defaultValue));
        EXPECT_EQ(info.flags, c.flags);
    }
    ParameterInfo outside{};
    // The count is one past the last valid index.
    EXPECT_NE(controller->getParameterInfo(controller->getParameterCount(), outside), kResultOk);
    EXPECT_EQ(controller->parameterByIndex(-1), nullptr);
    // This lookup covers the engine's parameters alone, so index 16 gives null although
    // getParameterInfo accepts it as the first mapping.
    EXPECT_EQ(controller->parameterByIndex(SynthDSP::kParameterCount), nullptr);
    EXPECT_NE(controller->parameterByIndex(SynthDSP::kParameterCount - 1), nullptr);
}

// The id is 9999 + channel * 130 + number: channel 2 with number 129 gives 9999 + 260 + 129 =
// 10388. The refused rows step just outside each range: bus 1, number 130, channel 16 and the two
// negatives.
TEST_F(Vst3Controller, MapsEveryChannelControllerToItsMappingParameter)
{
    const struct
    {
        int32 bus;
        int16 channel;
        CtrlNumber number;
        bool mapped;
        ParamID id;
    } cases[] = {
        {0, 2, 129, true, 10388}, {0, 0, 0, true, 9999},  {0, 15, 127, true, 9999 + 15 * 130 + 127},
        {1, 0, 0, false, 0},      {0, 0, 130, false, 0},  {0, 16, 0, false, 0},
        {0, -1, 0, false, 0},     {0, 0, -1, false, 0},
    };
    for (const auto& c : cases) {
        ParamID id = 0;
        const tresult result = instance.controller->getMidiControllerAssignment(c.bus, c.channel, c.number, id);
        EXPECT_EQ(result == kResultOk, c.mapped) << c.bus << " " << c.channel << " " << c.number;
        if (c.mapped) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST_F(Vst3Controller, ValueTextsComeFromTheParameterTypesWhateverTheLocale)
{
    // A comma-decimal locale must not reach the texts.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the string setlocale returns may be overwritten by the next call.
    const std::string restore = previous ? previous : "C";
    // If the system lacks this locale the call changes nothing, and the checks run under the
    // previous one.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(valueText(SynthDSP::kLevel, 0.5), "50");
    // 0.0 is the low end of the decay range, 10 ms; the unit is not part of the text.
    EXPECT_EQ(valueText(SynthDSP::kDecay, 0.0), "10");
    EXPECT_EQ(valueText(SynthDSP::kParameterCount - 1, 0.5), ""); // no type
    EXPECT_EQ(valueText(9999, 0.5), "<refused>");
    EXPECT_EQ(valueText(SynthDSP::kParameterCount, 0.5), "<refused>");
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // use EXPECT so that a failure cannot skip this line.
    std::setlocale(LC_NUMERIC, restore.c_str());

    // Starts outside the normalised range, so a call that succeeds without writing would be
    // noticed.
    ParamValue value = -1.0;
    String128 text{};
    copyUtf8ToUtf16(text, 128, "25");
    ASSERT_EQ(instance.controller->getParamValueByString(SynthDSP::kLevel, text, value), kResultOk);
    EXPECT_NEAR(value, 0.25, 1e-6);
    EXPECT_NE(instance.controller->getParamValueByString(9999, text, value), kResultOk);
}

TEST_F(Vst3Controller, ValuesGoStraightToAndFromTheRouter)
{
    NoxVstController* controller = instance.controller;
    // The write goes in through the controller and is read at the router, then the other way round
    // with Mode, so both directions are covered.
    ASSERT_EQ(controller->setParamNormalized(SynthDSP::kDecay, 0.375), kResultOk);
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kDecay), 0.375f);
    instance.router()->setParameter(SynthDSP::kMode, 1.0f);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(SynthDSP::kMode), 1.0);
    // Mapping parameters keep their own value.
    ASSERT_EQ(controller->setParamNormalized(10000, 0.5), kResultOk);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(10000), 0.5);
    // 50000 lies in neither run: writing is refused, and reading gives 0.
    EXPECT_NE(controller->setParamNormalized(50000, 0.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(50000), 0.0);
}

TEST_F(Vst3Controller, MappingParametersClampTheirValuesEachOnItsOwn)
{
    NoxVstController* controller = instance.controller;
    // 9999 + 2080 - 1 = 12078.
    const ParamID last = NoxVstProcess::kMidiMappingFirstId + NoxVstProcess::kMidiMappingCount - 1;
    EXPECT_EQ(controller->getParamNormalized(last), 0.0); // before any write
    const struct
    {
        ParamID id;
        ParamValue written;
        ParamValue read;
    } writes[] = {
        {9999, 0.25, 0.25},
        {9999, -1.0, 0.0},
        {12078, 2.0, 1.0},
        {12078, std::nan(""), 1.0}, // ignored: the value stays
        {10388, 0.125, 0.125},
    };
    // The rows run in order and build on each other: 12078 is first clamped from 2.0 to 1.0, and
    // the NaN row then expects that 1.0 to remain. Even the ignored write returns kResultOk.
    for (const auto& w : writes) {
        SCOPED_TRACE(w.id);
        EXPECT_EQ(controller->setParamNormalized(w.id, w.written), kResultOk);
        EXPECT_DOUBLE_EQ(controller->getParamNormalized(w.id), w.read);
    }
    // Neighbours of written ones, inside and outside the run, are untouched.
    EXPECT_EQ(controller->getParamNormalized(10000), 0.0);
    // One below the written 10388, so a write that spilled into its neighbour would show.
    EXPECT_EQ(controller->getParamNormalized(10387), 0.0);
    EXPECT_NE(controller->setParamNormalized(last + 1, 0.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(last + 1), 0.0);
    EXPECT_NE(controller->setParamNormalized(NoxVstProcess::kMidiMappingFirstId - 1, 0.5), kResultOk);
}

// The unit points to the list by id, and the list holds one program, so index 0 is the sole valid
// one.
TEST_F(Vst3Controller, OffersOneProgramListWithTheDefaultProgram)
{
    NoxVstController* controller = instance.controller;
    ASSERT_EQ(controller->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(controller->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.programListId, NoxVstController::kProgramListId);
    ASSERT_EQ(controller->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(controller->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, NoxVstController::kProgramListId);
    EXPECT_EQ(list.programCount, 1);
    String128 name{};
    ASSERT_EQ(controller->getProgramName(NoxVstController::kProgramListId, 0, name), kResultOk);
    EXPECT_EQ(utf16ToUtf8(name), "default");
    // Replaces the name of program 0, which the next query must return.
    controller->setSingleProgramName("Rock Kit");
    ASSERT_EQ(controller->getProgramName(NoxVstController::kProgramListId, 0, name), kResultOk);
    EXPECT_EQ(utf16ToUtf8(name), "Rock Kit");
    EXPECT_NE(controller->getProgramName(NoxVstController::kProgramListId, 1, name), kResultOk);

    // Views are the view tests' subject; only the editor's name makes one.
    for (const char* viewName : {"other", static_cast<const char*>(nullptr)})
        EXPECT_EQ(controller->createView(viewName), nullptr);
}

// The fixture has already initialised the controller. A second run that registered the parameters
// again would raise the count above 16 + 2080 = 2096.
TEST_F(Vst3Controller, ASecondInitializeIsRefusedAndHarmless)
{
    EXPECT_EQ(instance.controller->initialize(host.context()), kResultFalse);
    EXPECT_EQ(instance.controller->getParameterCount(), SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount);
}

} // namespace
} // namespace vst3test
