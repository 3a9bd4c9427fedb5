/*
 * Checks the parameter types that the loop automator, arpeggiator, sustain resonance and filter
 * group modules show their values with. Each accessor returns a set of shared type objects, and
 * the tests compare their choices, ranges, units and texts with tables written out here. Small
 * helpers turn the types' character buffers and choice arrays into strings that can be compared.
 * Values go in normalised from 0 to 1, and the types turn them into an index, a plain value or a
 * text. Object identity matters too: the last tests compare addresses, because modules are meant
 * to share these types.
 */
#include "engine/sequencers/MidiModuleTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

// Starts with one empty entry and adds another at each bar, so the result always has one entry
// more than there are bars. "a||b" gives three entries, the middle one empty, and an empty text
// gives one.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '|')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The array belongs to the type; its entries are copied into strings so that a mismatch prints as
// text.
std::vector<std::string> choicesOf(const vxParameterType& type)
{
    int count = 0;
    const char* const* choices = type.getChoices(&count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(choices[i]);
    return out;
}

// The type writes into a buffer of the size it prescribes itself. The string is copied out before
// the buffer goes away.
std::string valueText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getValueText(text, x);
    return text;
}

// A type without a unit is expected to give an empty string here.
std::string unitText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getUnitText(text, x);
    return text;
}

TEST(MidiModuleTypes, ChoiceListsAreSplitAtEveryBar)
{
    LoopAutomatorTypes& la = loopAutomatorTypes();
    ArpeggiatorTypes& arp = arpeggiatorTypes();
    FilterGroupTypes& fg = filterGroupTypes();
    // Rows hold references to the shared types, not copies, so the dynamic casts below see each
    // object's real class.
    const struct
    {
        const char* name;
        const vxParameterType& type;
        const char* list;
        int entries;
    } cases[] = {
        {"L1 speed", la.speed, "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note", 5},
        {"L2 lane mode", la.laneMode, "Constnt|Key Held|Key Trig", 3},
        {"L3 lane key", la.laneKey, "C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1", 12},
        {"L4 edit tool", la.editTool, "Smart Tool|Select Tool|Delete Tool", 3},
        {"fill", la.fill, "Off|Auto Fill|While Held", 3},
        {"input key", la.inputKey, "From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#", 13},
        {"master key", la.masterKey, "From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#", 13},
        {"master scale", la.masterScale, "From Master|Chromatic|Major|Minor|Major b7|Blues", 6},
        {"grid, its missing bar kept", la.grid, "1/32|1/32T|1/16|1/16T|1/8|1/8T1/4", 6},
        {"content", la.content, "Notes|Automation", 2},
        {"bank", la.bank, "1-16|17-32|33-48|49-64", 4},
        {"A1 rate", arp.rate,
         "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|1/16 triplet|"
         "1/32 note",
         10},
        {"A2 retrigger", arp.retrigger, "Off|1st Note|Each Note", 3},
        {"A3 mode", arp.mode, "Up|Down|Up and Down|Up then Down|Play Order|Random|Chord", 7},
        {"F1 condition", fg.condition,
         "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|Random Value|"
         "Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch",
         16},
        {"F2 condition with Custom CC", fg.conditionWithController,
         "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|Random Value|"
         "Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch|Custom CC",
         17},
        {"F3 trigger", fg.trigger, "Note On|Note Off|Key Up|Condition A True", 4},
        {"F4 velocity source", fg.velocitySource, "Note-on|Note-off", 2},
        {"F5 bend range", fg.bendRange, "-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24", 26},
        {"F6 output bus",
         fg.outputBus,
         "Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|Out 15|"
         "Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|"
         "Out 31|Out 32",
         33},
    };
    for (const auto& c : cases) {
        const std::string list = c.list;
        // Checks the table against itself first: the hand-written count must fit the hand-written
        // list. For the grid, "1/8T1/4" is one entry, so five bars make six entries.
        const int bars = int(std::count(list.begin(), list.end(), '|'));
        EXPECT_EQ(c.entries, bars + 1) << c.name;
        EXPECT_EQ(choicesOf(c.type), split(list)) << c.name;
        // Steps are the gaps between choices, so five speeds have four steps.
        EXPECT_EQ(c.type.getStepCount(), c.entries - 1) << c.name;
        EXPECT_NE(dynamic_cast<const vxParameterTypeString*>(&c.type), nullptr) << c.name;
        // The top of the range must reach the last choice and not run past it.
        EXPECT_EQ(valueText(c.type, 1.0f), split(list).back()) << c.name;
    }
}

// A choice type's value v selects entry min(steps, int(steps v + 0.5)):
// the lane-key defaults of lanes 1 to 12 select C-1 to B-1 in order.
TEST(MidiModuleTypes, LaneKeyDefaultsSelectTheirKeys)
{
    // Twelve keys make 11 steps. The defaults are rounded to three decimals, and the rounding in
    // the type absorbs that: 0.364 × 11 + 0.5 = 4.504 selects entry 4, and 0.545 × 11 + 0.5 =
    // 6.495 selects entry 6.
    const vxParameterTypeString& laneKey = loopAutomatorTypes().laneKey;
    const float defaults[] = {0.0f, 0.091f, 0.182f, 0.273f, 0.364f, 0.455f,
                              0.545f, 0.636f, 0.727f, 0.818f, 0.909f, 1.0f};
    const char* const keys[] = {"C-1", "C#-1", "D-1", "D#-1", "E-1", "F-1", "F#-1", "G-1", "G#-1", "A-1", "A#-1", "B-1"};
    for (int lane = 0; lane < 12; ++lane) {
        EXPECT_EQ(laneKey.toIndex(defaults[lane]), lane) << "lane " << lane + 1;
        EXPECT_EQ(valueText(laneKey, defaults[lane]), keys[lane]) << "lane " << lane + 1;
    }
}

TEST(MidiModuleTypes, NumberTypesHaveTheirRangesUnitsAndFormats)
{
    LoopAutomatorTypes& la = loopAutomatorTypes();
    SustainResonanceTypes& sr = sustainResonanceTypes();
    ArpeggiatorTypes& arp = arpeggiatorTypes();
    FilterGroupTypes& fg = filterGroupTypes();
    // Says which class a row's type must have and whether its range is checked as whole steps or
    // as a continuous value.
    enum Kind { kInt, kExp, kPercent, kOnOff, kNote };
    const struct
    {
        const char* name;
        const vxParameterType& type;
        Kind kind;
        float low, high;   // plain values at 0 and 1
        const char* format;
        const char* unit;  // null: none
        float at;          // a value and its text
        const char* text;
    } cases[] = {
        {"lane on/off", la.onOff, kOnOff, 0, 1, "%d", nullptr, 1.0f, "On"},
        {"view lane", la.viewLane, kInt, 0, 8, "%d", nullptr, 0.5f, "4"},
        {"unused value", la.value, kInt, 0, 127, "%d", nullptr, 1.0f, "127"},
        {"unused beat", la.beat, kInt, 1, 17, "%d", "(Beat)", 0.0f, "1"},
        {"level rate", sr.levelRate, kExp, 0.01f, 100.0f, "%.01f", "dB/sec", 0.5f, "1.0"},
        {"velocity rate", sr.velocityRate, kExp, 0.01f, 100.0f, "%.01f", "/sec", 1.0f, "100.0"},
        {"resonance percent", sr.percent, kPercent, 0, 100, "%.0f", "%", 0.25f, "25"},
        {"arpeggiator on/off", arp.onOff, kOnOff, 0, 1, "%d", nullptr, 0.0f, "Off"},
        {"octaves", arp.octaves, kInt, 1, 4, "%d", nullptr, 1.0f, "4"},
        {"controller", fg.controller, kInt, 0, 127, "%d", nullptr, 0.0f, "0"},
        {"held-note count", fg.heldNoteCount, kInt, 0, 10, "%d", nullptr, 0.3f, "3"},
        {"keyswitch", fg.keyswitch, kInt, 1, 32, "%d", nullptr, 1.0f, "32"},
        {"interval", fg.interval, kInt, -24, 24, "%+d", nullptr, 1.0f, "+24"},
        {"decay time", fg.decayTime, kExp, 0.01f, 100.0f, "%.2f", "s", 0.5f, "1.00"},
        {"group percent", fg.percent, kPercent, 0, 100, "%.0f", "%", 1.0f, "100"},
        {"key", fg.note, kNote, 0, 127, "%s%d", nullptr, 0.0f, nullptr},
    };
    for (const auto& c : cases) {
        const vxParameterType& t = c.type;
        switch (c.kind) {
        case kInt:
        case kNote:
        case kOnOff:
            // On/off and note types have to be integer types as well, so they share the index
            // checks.
            EXPECT_NE(dynamic_cast<const vxParameterTypeInt*>(&t), nullptr) << c.name;
            EXPECT_EQ(t.firstIndex(), int(c.low)) << c.name;
            // The step count is the width of the range, not its top: -24 to 24 has 48 steps, and 1
            // to 4 has 3.
            EXPECT_EQ(t.getStepCount(), int(c.high - c.low)) << c.name;
            EXPECT_EQ(t.toIndex(0.0f), int(c.low)) << c.name;
            EXPECT_EQ(t.toIndex(1.0f), int(c.high)) << c.name;
            break;
        case kExp:
        case kPercent:
            EXPECT_NEAR(t.toPlain(0.0f), c.low, 1e-6f) << c.name;
            // The tolerance grows with the upper limit, as float rounding does: for 100 it is
            // 0.001.
            EXPECT_NEAR(t.toPlain(1.0f), c.high, c.high * 1e-5f) << c.name;
            break;
        }
        // Each line reads as "if the row is of this kind, the cast must succeed"; rows of other
        // kinds pass it. Plain integer rows need no line because the switch has already checked
        // their class.
        const bool classHolds = (c.kind != kExp || dynamic_cast<const vxParameterTypeExp*>(&t))
            && (c.kind != kPercent || dynamic_cast<const vxParameterTypePercent*>(&t))
            && (c.kind != kOnOff || dynamic_cast<const vxParameterTypeOnOff*>(&t))
            && (c.kind != kNote || dynamic_cast<const vxParameterTypeNote*>(&t));
        EXPECT_TRUE(classHolds) << c.name;
        EXPECT_STREQ(t.formatText(), c.format) << c.name;
        EXPECT_EQ(unitText(t, c.at), c.unit ? c.unit : "") << c.name;
        // The key row gives no text, so only its class, range, format and missing unit are
        // checked.
        if (c.text) {
            EXPECT_EQ(valueText(t, c.at), c.text) << c.name;
        }
    }
    // Halfway along an exponential range lies the geometric mean, the square root of 0.01 × 100 =
    // 1. A linear range would give about 50.
    EXPECT_NEAR(sr.levelRate.toPlain(0.5f), 1.0f, 1e-5f);
}

// The filter group asks one function for the type of a condition's range
// and fade parameters.
TEST(MidiModuleTypes, EveryConditionAnswersItsRangeType)
{
    FilterGroupTypes& fg = filterGroupTypes();
    const struct
    {
        const char* condition;
        // An address, because the answer has to be the shared object itself and not another type
        // with the same range.
        const vxParameterType* expected;
    } cases[] = {
        {"Key", &fg.note},
        {"Velocity", &fg.controller},
        {"ModWheel", &fg.controller},
        {"Sustain Pedal", &fg.controller},
        {"Soft Pedal", &fg.controller},
        {"Playing Speed", &fg.decayTime},
        {"Legato Interval", &fg.interval},
        {"Held Notes", &fg.heldNoteCount},
        {"Random Value", &fg.percent},
        {"Smart Knob 1", &fg.percent},
        {"Smart Knob 2", &fg.percent},
        {"Smart Knob 3", &fg.percent},
        {"Smart Knob 4", &fg.percent},
        {"Smart Knob 5", &fg.percent},
        {"Smart Knob 6", &fg.percent},
        {"Keyswitch", &fg.keyswitch},
        {"Custom CC", &fg.controller},
    };
    // The longer condition list is used since it includes Custom CC, which gives the table its
    // last row, index 16.
    const std::vector<std::string> names = choicesOf(fg.conditionWithController);
    ASSERT_EQ(names.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Ties each index to its condition name. If the list were reordered without rangeType
        // following, the rows would no longer match.
        EXPECT_EQ(names[i], cases[i].condition);
        EXPECT_EQ(&fg.rangeType(int(i)), cases[i].expected) << cases[i].condition;
    }
    // Indices on either side of the list, -1 and 17, fall back to the percent type instead of
    // reading outside it.
    EXPECT_EQ(&fg.rangeType(-1), &fg.percent);
    EXPECT_EQ(&fg.rangeType(17), &fg.percent);
}

TEST(MidiModuleTypes, EachSetIsMadeOncePerLoad)
{
    // Made explicitly here, so the addresses compared below belong to sets that already exist.
    createMidiModuleTypes();
    // Modules keep using these objects by reference, so a second call has to return the same set.
    EXPECT_EQ(&loopAutomatorTypes(), &loopAutomatorTypes());
    EXPECT_EQ(&filterGroupTypes().outputBus, &filterGroupTypes().outputBus);
    // Shared with every module that shows a percentage or a switch.
    EXPECT_EQ(&sustainResonanceTypes().percent, &vxTypes::percent);
    // The shared percent type is also what rangeType answers for random values and smart knobs, so
    // they show the same object.
    EXPECT_EQ(&filterGroupTypes().percent, &vxTypes::percent);
    EXPECT_EQ(&arpeggiatorTypes().onOff, &vxTypes::onOff);
    EXPECT_EQ(&loopAutomatorTypes().onOff, &vxTypes::onOff);
}

} // namespace
