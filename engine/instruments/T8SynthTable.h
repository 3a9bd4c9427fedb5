/*
 * Declares the shared description of the synth block: its row records and the parameter types
 * those rows can show. The records start with one type each, while Types also holds alternatives
 * for rows whose meaning depends on another row, such as a matrix amount. Both functions return
 * process-wide data that all instances share, so an instance that changes a type or index does so
 * in its own records.
 */
#pragma once
// The synth block's 192 records and the types its rows switch between.
#include "engine/core/Envelope.h"
#include "engine/core/ModMatrixTypes.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"

namespace Nox::T8::synth_table {

// The block's records, index fields 0..191 (the owner renumbers them).
const vxParameterInfo* blockRows();

struct Types
{
    T8EnvelopeTime envelopeTime{100.0f};
    T8EnvelopeTimeSync envelopeTimeSync{100.0f};
    // Read as note lengths, with D for dotted and T for triplet, the entries run from longest to
    // shortest.
    vxParameterTypeString lfoSyncRate{"8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"};
    vxParameterTypeString sources{"-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|"
                                  "Mod Wheel|Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|"
                                  "Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|"
                                  "Alternate|Random"};
    // The first 33 entries repeat the source list in the same order, so an index below 33 names
    // the same signal in both; the processing functions start at 33 with "Switch". Keep the two
    // lists in step.
    vxParameterTypeString modifiers{"-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|"
                                    "Mod Wheel|Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|"
                                    "Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|"
                                    "Alternate|Random|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|X-Fade|Curve|"
                                    "Exp|Quantize|S&H|Drift|Fade In|Fade Out|Lag|Smooth|Peak Hold"};
    vxParameterTypeString destinations{"-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|"
                                       "Filt Release|Amp Attack|Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|"
                                       "LFO 4 Rate|Bus A|Bus B"};
    // The 19 common destinations plus "Detune" at index 19, which is T8Synth's kDestinationDetune;
    // a new common entry would move it.
    vxParameterTypeString destinationsWithDetune{"-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|"
                                                 "Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
                                                 "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune"};
    vxParameterTypeBiPercent amountPercent{"%+.1f", "%", -100.0f, 100.0f};
    vxParameterTypeSquared amountFactor{"%.2f", "x", 1.0f, 10.0f};
    // Steps n/m for m from 2 to 6, which makes 2 + 3 + 4 + 5 + 6 = 20 entries.
    vxParameterTypeString amountCrossFade{"1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|"
                                          "4/6|5/6|6/6"};
    vxParameterTypeInt amountSteps{"%d", "steps", 2, 30};
    ModMatrixRow::vxParameterTypeExpInf amountTime{"%.2f", "s", 0.01f, 100.0f};
    vxParameterTypeBiSquared depthPitch{"%+.2f", "semi", -12.0f, 12.0f};
    vxParameterTypeBiPercent depthPercent{"%+.1f", "%", -100.0f, 100.0f};
};

const Types& types();

} // namespace Nox::T8::synth_table
