/*
 * Creates the parameter type sets of four modules on demand and hands out references to them. Each
 * accessor owns one function-local static, built at the first call and shared by later ones. The
 * filter group's set can also pick the type that fits a given condition.
 */
#include "engine/sequencers/MidiModuleTypes.h"

namespace Nox::T8 {

LoopAutomatorTypes& loopAutomatorTypes()
{
    // The braces bind the reference member to the shared type; the remaining members come from
    // their default initialisers.
    static LoopAutomatorTypes types{vxTypes::onOff};
    return types;
}

SustainResonanceTypes& sustainResonanceTypes()
{
    static SustainResonanceTypes types{vxTypes::percent};
    return types;
}

ArpeggiatorTypes& arpeggiatorTypes()
{
    static ArpeggiatorTypes types{vxTypes::onOff};
    return types;
}

FilterGroupTypes& filterGroupTypes()
{
    static FilterGroupTypes types{vxTypes::percent};
    return types;
}

vxParameterType& FilterGroupTypes::rangeType(int condition)
{
    switch (condition) {
    case kKey:
        return note;
    case kVelocity:
    case kModWheel:
    case kSustainPedal:
    case kSoftPedal:
    case kCustomCC:
        return controller;
    case kPlayingSpeed:
        return decayTime;
    case kLegatoInterval:
        return interval;
    case kHeldNotes:
        return heldNoteCount;
    case kKeyswitch:
        return keyswitch;
    default:
        // Random Value and the smart knobs.
        return percent;
    }
}

void createMidiModuleTypes()
{
    loopAutomatorTypes();
    sustainResonanceTypes();
    arpeggiatorTypes();
    filterGroupTypes();
}

} // namespace Nox::T8
