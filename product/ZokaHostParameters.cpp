/*
 * Maps the drum machine's engine parameters to the list a host sees, and to MIDI controllers. Host
 * order is simply the order of the addParameter calls, while the engine side is computed from a
 * voice number: pad parameters lie 81 apart per voice, solo and mute switches 1 apart.
 * ZokaParameterTranslator carries the host's name, type, default and flags into a router entry.
 * The parameter types are single static objects shared by all entries that use them.
 */
#include "product/ZokaHostParameters.h"

#include "engine/core/ParameterTypes.h"
#include "shell/InstanceAssignments.h"

#include <utility>
#include <vector>

namespace zoka {

// The position is the voice number used throughout: it selects the name, the defaults and the
// engine index. Closed Hi-Hat is voice 4, so its pad parameters start at 4 * 81 = 324. Reordering
// the names alone would label the wrong sounds.
const char* const kVoiceNames[kVoiceCount] = {
    "Kick", "Snare", "Rim", "Clap", "Closed Hi-Hat", "Open Hi-Hat", "Hi Tom", "Low Tom", "Ride", "Crash",
};

namespace {

// Factory mix of the voices.
constexpr float kLevelDefaults[kVoiceCount] = {0.6f, 0.5f, 0.4f, 0.5f, 0.6f, 0.3f, 0.7f, 0.35f, 0.65f, 0.4f};
// In the order of kVoiceNames: 0.8 belongs to Hi Tom and 0.2 to Low Tom.
constexpr float kPanDefaults[kVoiceCount] = {0.5f, 0.5f, 0.3f, 0.5f, 0.65f, 0.35f, 0.8f, 0.2f, 0.4f, 0.7f};
constexpr float kAdjusterDefault = 0.5f;
constexpr float kTuneDefault = 0.5f;
constexpr float kDecayDefault = 1.0f;
constexpr float kVolumeDefault = 0.71f;
constexpr float kSwingDefault = 0.35f;

vxParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
// 198, not 200: the host sees the same balance range the editor always did.
vxParameterTypePan s_pan("LCR", nullptr, 0.0f, 198.0f);
vxParameterTypeBiSquared s_pitch("%+.2f", "semi", -24.0f, 24.0f);
vxParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
// The sequencer's solo and mute switches, On only above one half as there.
vxParameterTypeOnOff s_switch("%d", nullptr, true);

// A null translator adds the entry without a host record of its own.
void add(Router* router, noxPlugin::IDSPInterface* target, int index, ParameterTranslator* translator)
{
    router->addParameter(new RouterParameterInfo(target, index, std::string(), translator));
}

ZokaParameterTranslator* voiceTranslator(int voice, const char* family, vxParameterType* type, float value,
                                         bool automatable = true)
{
    // The first operand has to be a std::string for + to join text; voice 0 with "Level" gives
    // "Kick Level".
    return new ZokaParameterTranslator(std::string(kVoiceNames[voice]) + ' ' + family, type, value, automatable);
}

} // namespace

// These hand out the addresses of the static objects above, which callers must not delete.
vxParameterType* levelType() { return &s_level; }
vxParameterType* panType() { return &s_pan; }
vxParameterType* pitchType() { return &s_pitch; }
vxParameterType* percentType() { return &s_percent; }
vxParameterType* switchType() { return &s_switch; }

void addHostParameters(Router* router, noxPlugin::IDSPInterface* patch, noxPlugin::IDSPInterface* seq,
                       noxPlugin::IDSPInterface* syn)
{
    if (!router)
        return;
    // Five global entries come first, then seven groups of ten voices: 5 + 7 * 10 = 75. Counting
    // from 0, the adjusters take 5 to 14 and the decays 65 to 74. Inserting or moving a call
    // shifts every later position.
    add(router, patch, kPatchLevel, new ZokaParameterTranslator("Volume", &s_level, kVolumeDefault, true));
    add(router, seq, kSeqDynamics, nullptr);
    add(router, seq, kSeqSwing, new ZokaParameterTranslator("Swing", &s_percent, kSwingDefault, true));
    add(router, seq, kSeqSpeed, nullptr);
    add(router, seq, kSeqTriplets, nullptr);
    // The one group passed as not automatable.
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, syn, kPadAdjuster + kPadStride * v,
            voiceTranslator(v, "Adjuster", &s_percent, kAdjusterDefault, false));
    // Consecutive engine indices without the pad stride: solos use 9 to 18 and mutes 19 to 28, so
    // an eleventh voice would run its solo into the first mute.
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, seq, kSeqFirstSolo + v, voiceTranslator(v, "Solo", &s_switch, 0.0f));
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, seq, kSeqFirstMute + v, voiceTranslator(v, "Mute", &s_switch, 0.0f));
    // The Snare's level, for example, is engine index 39 + 81 = 120.
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, syn, kPadLevel + kPadStride * v, voiceTranslator(v, "Level", &s_level, kLevelDefaults[v]));
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, syn, kPadPan + kPadStride * v, voiceTranslator(v, "Pan", &s_pan, kPanDefaults[v]));
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, syn, kPadTune + kPadStride * v, voiceTranslator(v, "Tune", &s_pitch, kTuneDefault));
    for (int v = 0; v < kVoiceCount; ++v)
        add(router, syn, kPadDecay + kPadStride * v, voiceTranslator(v, "Decay", &s_percent, kDecayDefault));
}

void addDefaultMidiAssignments(InstanceAssignments* assignments, noxPlugin::IDSPInterface* patch,
                               noxPlugin::IDSPInterface* seq, noxPlugin::IDSPInterface* syn)
{
    if (!assignments)
        return;
    // With ten voices the ranges just fit together: levels take controllers 14 to 23, adjusters 70
    // to 79, swing 80 and decays 81 to 90. One more voice would make the last adjuster collide
    // with swing.
    constexpr int kVolumeController = 7;
    constexpr int kFirstAdjusterController = 70;
    constexpr int kFirstLevelController = 14;
    constexpr int kFirstDecayController = 81;
    constexpr int kDynamicsController = 1;
    constexpr int kSwingController = 80;
    const InstanceAssignments::DefaultPair patchPairs[] = {{kVolumeController, kPatchLevel}, {0, 0}};
    std::vector<InstanceAssignments::DefaultPair> synPairs;
    for (int v = 0; v < kVoiceCount; ++v)
        synPairs.push_back({kFirstAdjusterController + v, kPadAdjuster + kPadStride * v});
    for (int v = 0; v < kVoiceCount; ++v)
        synPairs.push_back({kFirstLevelController + v, kPadLevel + kPadStride * v});
    for (int v = 0; v < kVoiceCount; ++v)
        synPairs.push_back({kFirstDecayController + v, kPadDecay + kPadStride * v});
    // The list is passed as a bare pointer without a length, so the {0, 0} pair marks its end and
    // has to stay last, after the 30 real pairs.
    synPairs.push_back({0, 0});
    const InstanceAssignments::DefaultPair seqPairs[] = {
        {kDynamicsController, kSeqDynamics}, {kSwingController, kSeqSwing}, {0, 0}};
    assignments->addDefaultAssignments(patchPairs, patch);
    assignments->addDefaultAssignments(synPairs.data(), syn);
    assignments->addDefaultAssignments(seqPairs, seq);
}

} // namespace zoka

// In the initialisers the bare names mean the arguments, not the members; name is moved, so the
// argument is spent afterwards.
ZokaParameterTranslator::ZokaParameterTranslator(std::string name, vxParameterType* type, float defaultValue,
                                                 bool automatable)
    : ParameterTranslator(true)
    , name(std::move(name))
    , type(type)
    , defaultValue(defaultValue)
    , automatable(automatable)
{
}

void ZokaParameterTranslator::apply(RouterParameterInfo* info)
{
    constexpr std::int32_t kNotAutomatableFlags = 3;
    info->defaultValue = defaultValue;
    info->type = type;
    // Label and key are the same text, so renaming a parameter changes its key as well.
    info->setLabel(name.c_str());
    info->setKey(name.c_str());
    // Replaces the whole flag value, dropping whatever the entry held before.
    info->flags = automatable ? 0 : kNotAutomatableFlags;
}

float zokaDefaultParameterValue(int synIndex, float fallback)
{
    using namespace zoka;
    // Tests each voice's block in turn. Index 120 fails for voice 0, then matches 81 + 39 for
    // voice 1 and gives the Snare's level, 0.5. The offsets are smaller than the stride of 81, so
    // an index can match only one voice. Tune and Decay are not tested: index 53, the Kick's tune,
    // gives the fallback.
    for (int v = 0; v < kVoiceCount; ++v) {
        const int base = kPadStride * v;
        if (synIndex == base + kPadLevel)
            return kLevelDefaults[v];
        if (synIndex == base + kPadPan)
            return kPanDefaults[v];
        if (synIndex == base + kPadAdjuster)
            return kAdjusterDefault;
    }
    return fallback;
}
