/*
 * Keeps the process-wide list of module types and builds modules from it by name. Built-in names
 * are entered without creators the first time a creator is set, a type is looked up or a module is
 * built; setModuleCreator then makes a name buildable. createModule finds the type, runs its
 * creator and copies the type's category and MIDI flags into the part, where entryReceivesMidi
 * later reads them. The list has no lock, so changes to it must not overlap with use on another
 * thread.
 */
#include "engine/core/ModuleRegistry.h"

#include "engine/core/Debug.h"
#include "engine/core/vxDSP.h"

#include <cstring>
#include <new>

namespace Nox::T8 {

namespace {

struct BuiltInType
{
    const char* name;
    std::int32_t category;
};

// Registration order: by category.
const BuiltInType kBuiltInTypes[] = {
    {"VocalSynth", 0}, {"AlternationControl", 0}, {"LegatoIntervalControl", 0}, {"DrumPlayer", 0},
    {"FilterGroup", 0}, {"PhrasePlayer", 0}, {"RexPlayer", 0}, {"SustainResonance", 0},
    {"SympatheticResonance", 0},

    {"Arpeggiator", 1}, {"ChordDetection", 1}, {"ChordProcessor", 1}, {"PolyPhraseSeq", 1},
    {"ControllerToNote", 1}, {"KillerMasterGroove", 1}, {"LoopAutomator", 1}, {"MidiChord", 1},
    {"MidiTransformer", 1}, {"MonoPianoRoll", 1}, {"MonoStepSequencer", 1}, {"SimpleDrumSequencer", 1},
    {"SliceSequencer", 1}, {"TestArp", 1}, {"Thru", 1}, {"TuningScales", 1}, {"PolyArp", 1},

    {"AudioInputSynth", 2}, {"VintageBassline", 2}, {"DrumModule", 2}, {"NOXDrumModule", 2},
    {"ElectricPianoModel", 2}, {"FMSynth", 2}, {"PhysicalModel", 2}, {"Preview", 2}, {"Sampler", 2},
    {"Scratcher", 2}, {"SlicePlayer", 2}, {"Stretcher", 2}, {"SuperAnalog", 2}, {"TestSynth", 2},
    {"TonewheelOrgan", 2}, {"VocalCords", 2}, {"AnaloguePoly", 2}, {"DrumSynth", 2},
    {"BasslineMKII", 2}, {"TuningReference", 2},

    // The pumper's trigger and the spectral gate's harmonizer follow notes, so
    // their parts take MIDI too.
    {"AmpSimulator", 3}, {"Harmonizer", 3}, {"Pumper", 3}, {"Spectral", 3},

    {"T8Part", 4}, {"AudioInput", 4}, {"AudioRecorder", 4}, {"BeatCutter", 4}, {"ChannelRouter", 4},
    {"Chorus", 4}, {"ChordDisplay", 4}, {"Compressor", 4}, {"ConvolutionLeslie", 4}, {"Decimator", 4},
    {"DeEsser", 4}, {"Delay", 4}, {"Distortion", 4}, {"Dyn3Compressor", 4}, {"DynamicDelay", 4},
    {"FinalDelay", 4}, {"EconomyReverb", 4}, {"Enhancer", 4}, {"Ensemble", 4}, {"FilterTapDelay", 4},
    {"Flanger", 4}, {"FrequencyShifter", 4}, {"FuzzWah", 4}, {"Gate", 4}, {"GrainCloud", 4},
    {"GraphicEQ", 4}, {"KillEQ", 4}, {"Maximizer", 4}, {"Metronome", 4}, {"MultiChorus", 4},
    {"MultiTapDelay", 4}, {"MultiTapSurround", 4}, {"NonLinearReverb", 4}, {"Oscilloscope", 4},
    {"ParametricEQ", 4}, {"Phaser", 4}, {"RotarySpeaker", 4}, {"SafetyLimiter", 4},
    {"SaturationFilter", 4}, {"SpringReverb", 4}, {"StereoPanTrim", 4},
    {"StereoReverb", 4}, {"StereoSurroundPan", 4}, {"StereoWidth", 4}, {"SurroundDownmix", 4},
    {"SurroundPan", 4}, {"SurroundParametricEQ", 4}, {"SurroundReverb", 4}, {"SurroundTester", 4},
    {"TalkBox", 4}, {"TapeDelay", 4}, {"ThreeBandEQ", 4}, {"TranceGate", 4}, {"TubeDrive", 4},
    {"VintageChorus", 4}, {"VintageFilter", 4}, {"VintageFlanger", 4}, {"VintagePhaser", 4},
    {"VintageTremolo", 4}, {"Vinyl", 4}, {"Vocoder", 4}, {"JasperDelay", 4}, {"DiffuserDelay", 4},
    {"DiffusorDelayMKII", 4}, {"PitchShifter", 4}, {"Transient", 4}, {"VocalDoubler", 4},
    {"Stutter", 4}, {"Slicer", 4}, {"AutoTune", 4}, {"VocalHarmonizer", 4}, {"PitchDetector", 4},
    {"MIDIVocoder", 4}, {"DiodeClip", 4}, {"HalfTime", 4},
};

// A function-local static is built on first use, so registration works even during static
// initialisation elsewhere. Adding or erasing types can move the entries, so don't keep pointers
// to them across such a change.
std::vector<ModuleTypeEntry>& registry()
{
    static std::vector<ModuleTypeEntry> list;
    return list;
}

bool g_typesRegistered = false;

ModuleTypeEntry* find(const char* typeName)
{
    if (!typeName)
        return nullptr;
    for (auto& entry : registry()) {
        if (std::strcmp(entry.typeName, typeName) == 0)
            return &entry;
    }
    return nullptr;
}

// registerModuleTypes must not call this in turn, directly or through registerModuleType, because
// the flag is set only after its loop.
void ensureRegistered()
{
    if (!g_typesRegistered)
        registerModuleTypes();
}

} // namespace

// Relies on the numeric order of the categories: 0 to 3 take MIDI, and only plain audio, 4, does
// not.
bool categoryTakesMidi(std::int32_t category)
{
    return category >= kCategoryMidiKeepsSolo && category <= kCategoryAudioWithMidi;
}

bool categoryPassesMidi(std::int32_t category)
{
    return category == kCategoryMidiKeepsSolo || category == kCategoryMidiBypassed;
}

// Stores the pointer, not a copy of the text, so typeName must live as long as the entry and any
// part built from it.
void registerModuleType(const char* typeName, ModuleCreator creator, std::int32_t category)
{
    if (!typeName || find(typeName))
        return;
    registry().push_back({typeName, creator, category});
}

bool unregisterModuleType(const char* typeName)
{
    const ModuleTypeEntry* entry = find(typeName);
    if (!entry)
        return false;
    // The entry's distance from the start of the vector gives the index to erase. Later entries
    // shift down by one, so pointers to them no longer match their types.
    registry().erase(registry().begin() + (entry - registry().data()));
    return true;
}

// Can be called again: names already present keep their creator and category, and a built-in type
// that was taken out comes back without a creator.
bool registerModuleTypes()
{
    for (const auto& type : kBuiltInTypes)
        registerModuleType(type.name, nullptr, type.category);
    g_typesRegistered = true;
    return true;
}

bool setModuleCreator(const char* typeName, ModuleCreator creator)
{
    ensureRegistered();
    ModuleTypeEntry* entry = find(typeName);
    if (!entry)
        return false;
    // The latest call wins, and a null creator makes the type unbuildable again.
    entry->creator = creator;
    return true;
}

// Returns the list as it stands without triggering registration, so call registerModuleTypes first
// if the built-in names are needed.
const std::vector<ModuleTypeEntry>& moduleTypeRegistry()
{
    return registry();
}

const ModuleTypeEntry* findModuleType(const char* typeName)
{
    ensureRegistered();
    return find(typeName);
}

void createModule(PartEntry& entry, const char* typeName, vxDSP_Parent* parent, vxStreamInfo* streamInfo)
{
    ensureRegistered();
    const ModuleTypeEntry* type = find(typeName);
    if (!type || !type->creator)
        return;
    vxDSP* module = nullptr;
    // A failing constructor must not unwind through the engine.
    try {
        module = type->creator(parent, streamInfo);
    } catch (const std::exception& e) {
        debugPrint(0, "createModule: %s failed (%s)", type->typeName, e.what());
        module = nullptr;
    } catch (...) {
        debugPrint(0, "createModule: %s failed", type->typeName);
        module = nullptr;
    }
    if (!module)
        return;
    // The part is written only after the creator has succeeded. The name comes from the registry
    // rather than the argument, so the caller's string may be temporary. The object pointer is
    // replaced without deleting the old one, which the caller must have dealt with.
    entry.typeName = type->typeName;
    entry.object = module;
    entry.category = type->category;
    entry.takesMidi = categoryTakesMidi(type->category) ? 1 : 0;
    entry.passesMidi = categoryPassesMidi(type->category) ? 1 : 0;
}

// Mute outranks everything, including solo. With an instrument soloed, an unsoloed category 2 part
// is skipped while category 0 still receives; messages sent with soloTest false reach both, so
// notes begun before the solo can still end.
bool entryReceivesMidi(const PartEntry& entry, bool instrumentSolo, bool soloTest)
{
    if (!entry.takesMidi || entry.mute)
        return false;
    if (!soloTest || !instrumentSolo)
        return true;
    return entry.solo || entry.category == kCategoryMidiKeepsSolo;
}

} // namespace Nox::T8
