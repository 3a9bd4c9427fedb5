#pragma once
// The parameter types of four MIDI modules: the loop automator, the
// sustain resonance, the simple arpeggiator and the filter group. Each set
// is made once per library load, on first use (function-local statics; the
// registration of the sequencer modules asks for all of them, so they exist
// before any module installs a table) and lives until unload. Choice lists
// are split at '|' when made: entries = '|' count + 1, steps = entries - 1.
//
// The objects are read-only once made: any thread may use them.
#include "engine/core/ParameterTypes.h"

namespace Nox::T8 {

struct LoopAutomatorTypes
{
    vxParameterTypeOnOff& onOff;                // Active, LaneActive1 to 12
    vxParameterTypeString speed{"1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note"};
    vxParameterTypeString laneMode{"Constnt|Key Held|Key Trig"};
    vxParameterTypeString laneKey{"C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1"};
    vxParameterTypeInt viewLane{"%d", nullptr, 0, 8};
    vxParameterTypeString editTool{"Smart Tool|Select Tool|Delete Tool"};

    // Made with the others; no record refers to them.
    vxParameterTypeInt value{"%d", nullptr, 0, 127};
    vxParameterTypeInt beat{"%d", "(Beat)", 1, 16};
    vxParameterTypeString fill{"Off|Auto Fill|While Held"};
    vxParameterTypeString inputKey{"From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#"};
    vxParameterTypeString masterKey{"From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#"};
    vxParameterTypeString masterScale{"From Master|Chromatic|Major|Minor|Major b7|Blues"};
    // Six entries: the list has no '|' between "1/8T" and "1/4".
    vxParameterTypeString grid{"1/32|1/32T|1/16|1/16T|1/8|1/8T1/4"};
    vxParameterTypeString content{"Notes|Automation"};
    vxParameterTypeString bank{"1-16|17-32|33-48|49-64"};
};

struct SustainResonanceTypes
{
    vxParameterTypePercent& percent; // TimeKeytrack, SlowDelay, SlowDecay
    vxParameterTypeExp levelRate{"%.01f", "dB/sec", 0.01f, 100.0f};  // TimeToLevel
    vxParameterTypeExp velocityRate{"%.01f", "/sec", 0.01f, 100.0f}; // TimeToVelocity
};

struct ArpeggiatorTypes
{
    vxParameterTypeOnOff& onOff; // Active, Latch
    vxParameterTypeString rate{"1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|"
                               "1/32 dotted|1/16 triplet|1/32 note"};
    vxParameterTypeString retrigger{"Off|1st Note|Each Note"};
    vxParameterTypeString mode{"Up|Down|Up and Down|Up then Down|Play Order|Random|Chord"};
    vxParameterTypeInt octaves{"%d", nullptr, 1, 3};
};

struct FilterGroupTypes
{
    // The conditions, in the order of both condition lists.
    enum Condition
    {
        kKey = 0,
        kVelocity,
        kModWheel,
        kSustainPedal,
        kSoftPedal,
        kPlayingSpeed,
        kLegatoInterval,
        kHeldNotes,
        kRandomValue,
        kSmartKnob1,
        kSmartKnob6 = kSmartKnob1 + 5,
        kKeyswitch,
        kCustomCC,
    };

    // Shared with other modules.
    vxParameterTypePercent& percent;
    vxParameterTypeString condition{"Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|"
                                    "Held Notes|Random Value|Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|"
                                    "Smart Knob 5|Smart Knob 6|Keyswitch"};
    vxParameterTypeString conditionWithController{
        "Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato Interval|Held Notes|Random Value|"
        "Smart Knob 1|Smart Knob 2|Smart Knob 3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch|Custom CC"};
    vxParameterTypeString trigger{"Note On|Note Off|Key Up|Condition A True"};
    vxParameterTypeString velocitySource{"Note-on|Note-off"};
    vxParameterTypeString bendRange{"-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24"};
    vxParameterTypeString outputBus{"Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                    "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|"
                                    "Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32"};
    vxParameterTypeInt controller{"%d", nullptr, 0, 127};
    vxParameterTypeInt heldNoteCount{"%d", nullptr, 0, 10};
    vxParameterTypeInt keyswitch{"%d", nullptr, 1, 31};
    vxParameterTypeInt interval{"%+d", nullptr, -24, 48};
    vxParameterTypeExp decayTime{"%.2f", "s", 0.01f, 100.0f};
    // The range of a Key condition: note numbers.
    vxParameterTypeNote note{nullptr, 0, 127};

    // The type of the range and fade parameters of a condition (an index of
    // the list with "Custom CC"); one outside the list keeps percent.
    vxParameterType& rangeType(int condition);
};

LoopAutomatorTypes& loopAutomatorTypes();
SustainResonanceTypes& sustainResonanceTypes();
ArpeggiatorTypes& arpeggiatorTypes();
FilterGroupTypes& filterGroupTypes();

// Makes all four sets now; called before any module is created.
void createMidiModuleTypes();

} // namespace Nox::T8
