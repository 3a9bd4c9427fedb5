/*
 * Connects type names to the functions that build the sequencer modules. One call to
 * registerSequencerModules hands the registry a name and a creator for each class listed, and has
 * createMidiModuleTypes run among them.
 */
#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/PolyArp.h"
#include "engine/sequencers/MidiModuleTypes.h"
#include "engine/sequencers/TuningScales.h"
#include "engine/sequencers/MidiTransformer.h"
#include "engine/sequencers/MidiChord.h"
#include "engine/sequencers/ControllerToNote.h"
#include "engine/sequencers/Thru.h"
#include "engine/sequencers/TestArp.h"
#include "engine/sequencers/AlternationControl.h"
#include "engine/sequencers/LegatoIntervalControl.h"
#include "engine/sequencers/SympatheticResonance.h"
#include "engine/sequencers/SustainResonance.h"
#include "engine/sequencers/Arpeggiator.h"
#include "engine/sequencers/FilterGroup.h"
#include "engine/sequencers/LoopAutomator.h"

namespace Nox::T8 {

// Has to run before a module of these types is looked up by name. A new module needs its header
// included above and a line of its own here, since the list is written out by hand and nothing
// adds a class to it automatically.
void registerSequencerModules()
{
    // The string is the key a creator is filed under and is separate from the C++ class name, even
    // though the two match throughout this list. Renaming a class can leave its string alone;
    // changing the string changes the name that the type is found by. Taking the address of
    // createModuleOf makes the compiler generate that function for the class, and this line itself
    // builds no module.
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
    setModuleCreator("MonoStepSequencer", &createModuleOf<MonoStepSequencer>);
    setModuleCreator("ChordDetection", &createModuleOf<ChordDetection>);
    setModuleCreator("SliceSequencer", &createModuleOf<SliceSequencer>);
    setModuleCreator("PolyPhraseSeq", &createModuleOf<PolyPhraseSeq>);
    setModuleCreator("MonoPianoRoll", &createModuleOf<MonoPianoRoll>);
    setModuleCreator("PhrasePlayer", &createModuleOf<PhrasePlayer>);
    setModuleCreator("DrumPlayer", &createModuleOf<DrumPlayer>);
    setModuleCreator("RexPlayer", &createModuleOf<RexPlayer>);
    setModuleCreator("ChordProcessor", &createModuleOf<ChordProcessor>);
    setModuleCreator("PolyArp", &createModuleOf<PolyArp>);
    // Takes no name or creator, unlike its neighbours: what it sets up is decided in its own code,
    // so a change to those types is not made in this list.
    createMidiModuleTypes();
    setModuleCreator("TuningScales", &createModuleOf<TuningScales>);
    setModuleCreator("MidiTransformer", &createModuleOf<MidiTransformer>);
    setModuleCreator("MidiChord", &createModuleOf<MidiChord>);
    setModuleCreator("ControllerToNote", &createModuleOf<ControllerToNote>);
    setModuleCreator("Thru", &createModuleOf<Thru>);
    setModuleCreator("TestArp", &createModuleOf<TestArp>);
    setModuleCreator("AlternationControl", &createModuleOf<AlternationControl>);
    setModuleCreator("LegatoIntervalControl", &createModuleOf<LegatoIntervalControl>);
    setModuleCreator("SympatheticResonance", &createModuleOf<SympatheticResonance>);
    setModuleCreator("SustainResonance", &createModuleOf<SustainResonance>);
    setModuleCreator("Arpeggiator", &createModuleOf<Arpeggiator>);
    setModuleCreator("FilterGroup", &createModuleOf<FilterGroup>);
    setModuleCreator("LoopAutomator", &createModuleOf<LoopAutomator>);
}

} // namespace Nox::T8
