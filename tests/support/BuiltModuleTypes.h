#pragma once
// The module types the build creates. A type that stops being creatable, or
// one that becomes creatable without being added here, fails the contract
// suite and the render tool's test.
#include <string>

namespace testsupport {

inline const char* const kBuiltModuleTypes[] = {
    "SimpleDrumSequencer",
    "DrumModule",
    "NOXDrumModule",
    "DrumSynth",
    "T8Part",
    "Delay",
    "DynamicDelay",
    "JasperDelay",
    "KillerMasterGroove",
    "VintageTremolo",
    "FinalDelay",
    "MultiTapDelay",
    "MultiTapSurround",
    "DiffuserDelay",
    "DiffusorDelayMKII",
    "GrainCloud",
    "StereoReverb",
    "SurroundReverb",
    "Sampler",
    "ParametricEQ",
    "SurroundParametricEQ",
    "AudioInput",
    "Metronome",
    "TapeDelay",
    "FilterTapDelay",
    "EconomyReverb",
    "SpringReverb",
    "NonLinearReverb",
    // Patch utilities.
    "AudioRecorder",
    "Oscilloscope",
    // Light equalisers and the exciter.
    "ThreeBandEQ",
    "GraphicEQ",
    "KillEQ",
    "Enhancer",
    // Rhythmic effects.
    "TranceGate",
    "BeatCutter",
    "Slicer",
    "Stutter",
    "HalfTime",
    // Modulation effects.
    "Chorus",
    "Ensemble",
    "Flanger",
    "MultiChorus",
    "VintageChorus",
    "VintageFlanger",
    "Phaser",
    "FrequencyShifter",
    "VintagePhaser",
    "RotarySpeaker",
    "ConvolutionLeslie",
    // Lo-fi.
    "Vinyl",
    "Decimator",
    // Drive and transients.
    "Distortion",
    "TubeDrive",
    "Transient",
    "DiodeClip",
    // Character filters.
    "VintageFilter",
    "SaturationFilter",
    // Peak control and pumping.
    "SafetyLimiter",
    "Maximizer",
    "Pumper",
    // Guitar tones.
    "AmpSimulator",
    "FuzzWah",
    // Surround and stereo utilities.
    "SurroundPan",
    "StereoSurroundPan",
    "SurroundDownmix",
    "ChannelRouter",
    "SurroundTester",
    "StereoPanTrim",
    "StereoWidth",
    // Dynamics.
    "Compressor",
    "Dyn3Compressor",
    "Gate",
    "DeEsser",
    "MonoStepSequencer",
    "ChordDetection",
    "SliceSequencer",
    // Phrase sequencers.
    "PolyPhraseSeq",
    "MonoPianoRoll",
    // Synthesizers.
    "SuperAnalog",
    "VintageBassline",
    "BasslineMKII",
    // Phrase players.
    "PhrasePlayer",
    "DrumPlayer",
    "RexPlayer",
    "ChordProcessor",
    // Arpeggiators.
    "PolyArp",
    // MIDI processors.
    "TuningScales",
    "MidiTransformer",
    "MidiChord",
    "ControllerToNote",
    "Thru",
    "TestArp",
    "AlternationControl",
    "LegatoIntervalControl",
    "SympatheticResonance",
    "SustainResonance",
    "Arpeggiator",
    "FilterGroup",
    // Small instruments.
    "TestSynth",
    "FMSynth",
    "TuningReference",
    "AudioInputSynth",
    "VocalCords",
    "Scratcher",
    "LoopAutomator",
    "Stretcher",
    "AnaloguePoly",
    // Keyboard models.
    "ElectricPianoModel",
    "TonewheelOrgan",
    "PhysicalModel",
    // Spectral processing.
    "Spectral",
    "ChordDisplay",
    // Pitch correction and the pitch meter.
    "AutoTune",
    "PitchDetector",
    // Vowels and vocoding.
    "TalkBox",
    "Vocoder",
    "MIDIVocoder",
    "VocalSynth",
    "SlicePlayer",
    "Preview",
    // Voice thickening and pitch shifting.
    "VocalDoubler",
    "PitchShifter",
    "Harmonizer",
    "VocalHarmonizer",
};

// Built types with neither audio nor MIDI of their own: the suite does not
// ask them to sound, and checks the rest of the contract.
inline const char* const kSilentModuleTypes[] = {
    "KillerMasterGroove",
    // Plays only into its interval parts, and a one-part patch gives it none.
    "LegatoIntervalControl",
    // Sends only when the sustain pedal goes down or up, and the suite's busy input holds keys alone.
    "SustainResonance",
    // Auditions only a file given to it after prepare (which stops it), and
    // into an output bus of the instance rather than its own outputs.
    "Preview",
};

inline bool isSilentModuleType(const std::string& type)
{
    for (const char* silent : kSilentModuleTypes)
        if (type == silent)
            return true;
    return false;
}

} // namespace testsupport
