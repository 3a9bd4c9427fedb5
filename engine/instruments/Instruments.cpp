/*
 * Binds the text name of each instrument module to a creator function for its class, so that
 * modules can be asked for by name.
 */
#include "engine/instruments/Instruments.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/instruments/Sampler.h"
#include "engine/instruments/SuperAnalog.h"
#include "engine/instruments/VintageBassline.h"
#include "engine/instruments/BasslineMKII.h"
#include "engine/instruments/TestSynth.h"
#include "engine/instruments/FMSynth.h"
#include "engine/instruments/TuningReference.h"
#include "engine/instruments/AudioInputSynth.h"
#include "engine/instruments/VocalCords.h"
#include "engine/instruments/Scratcher.h"
#include "engine/instruments/Stretcher.h"
#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/ElectricPianoModel.h"
#include "engine/instruments/TonewheelOrgan.h"
#include "engine/instruments/PhysicalModel.h"
#include "engine/instruments/FrequencyBinGate.h"
#include "engine/instruments/ChordDisplay.h"
#include "engine/instruments/AutoTune.h"
#include "engine/instruments/PitchDetectorDisplay.h"
#include "engine/instruments/TalkBox.h"
#include "engine/instruments/Vocoder.h"
#include "engine/instruments/VocalSynth.h"
#include "engine/instruments/SlicePlayer.h"
#include "engine/instruments/Preview.h"
#include "engine/instruments/VocalDoubler.h"
#include "engine/instruments/PitchShifter.h"
#include "engine/instruments/Harmonizer.h"
#include "engine/instruments/VocalHarmonizer.h"

namespace Nox::T8 {

// Nothing here runs by itself at start-up: the names are bound only once this function has been
// called, so the call has to come before the first request for one of these modules. A new
// instrument needs both its include above and a line here.
void registerInstruments()
{
    // What is handed over is a function instantiated for the class, not an instance. The string is
    // separate from the class name, so renaming a class leaves the module's name as it was, while
    // editing the string changes the name it is bound to.
    setModuleCreator("Sampler", createModuleOf<Sampler>);
    setModuleCreator("SuperAnalog", createModuleOf<SuperAnalog>);
    setModuleCreator("VintageBassline", createModuleOf<VintageBassline>);
    setModuleCreator("BasslineMKII", createModuleOf<BasslineMKII>);
    setModuleCreator("TestSynth", createModuleOf<TestSynth>);
    setModuleCreator("FMSynth", createModuleOf<FMSynth>);
    setModuleCreator("TuningReference", createModuleOf<TuningReference>);
    setModuleCreator("AudioInputSynth", createModuleOf<AudioInputSynth>);
    setModuleCreator("VocalCords", createModuleOf<VocalCords>);
    setModuleCreator("Scratcher", createModuleOf<Scratcher>);
    setModuleCreator("Stretcher", createModuleOf<Stretcher>);
    setModuleCreator("AnaloguePoly", createModuleOf<AnaloguePoly>);
    setModuleCreator("ElectricPianoModel", createModuleOf<ElectricPianoModel>);
    setModuleCreator("TonewheelOrgan", createModuleOf<TonewheelOrgan>);
    setModuleCreator("PhysicalModel", createModuleOf<PhysicalModel>);
    // The class comes from FrequencyBinGate.h, whose file name matches neither the class nor the
    // module name.
    setModuleCreator("Spectral", createModuleOf<Spectral>);
    setModuleCreator("ChordDisplay", createModuleOf<ChordDisplay>);
    setModuleCreator("AutoTune", createModuleOf<AutoTune>);
    // The module name is shorter than the class name here. PitchDetector is also the name of the
    // detector class that Harmonizer uses, which is not a module, so the template argument must
    // stay PitchDetectorDisplay.
    setModuleCreator("PitchDetector", createModuleOf<PitchDetectorDisplay>);
    setModuleCreator("TalkBox", createModuleOf<TalkBox>);
    setModuleCreator("Vocoder", createModuleOf<Vocoder>);
    // This class has no header of its own name in the list above; it arrives through one of the
    // others.
    setModuleCreator("MIDIVocoder", createModuleOf<MIDIVocoder>);
    setModuleCreator("VocalSynth", createModuleOf<VocalSynth>);
    setModuleCreator("SlicePlayer", createModuleOf<SlicePlayer>);
    setModuleCreator("Preview", createModuleOf<Preview>);
    setModuleCreator("VocalDoubler", createModuleOf<VocalDoubler>);
    setModuleCreator("PitchShifter", createModuleOf<PitchShifter>);
    setModuleCreator("Harmonizer", createModuleOf<Harmonizer>);
    setModuleCreator("VocalHarmonizer", createModuleOf<VocalHarmonizer>);
}

} // namespace Nox::T8
