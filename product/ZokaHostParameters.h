#pragma once
// The drum machine's 75 host parameters and its default MIDI controller map.
// Each host parameter is a Router entry pointing at a parameter of the patch,
// the sequencer "seq" or the drum module "syn"; all but three carry a
// translator that gives the host its own name, type, default and
// automation flag.
//
// Built on the host's UI thread while the plug-in object builds its audio
// side, before any processing.
#include "shell/Router.h"

#include <string>

class InstanceAssignments;
class vxParameterType;

// Gives the host a record of its own; values pass as they are.
class ZokaParameterTranslator : public ParameterTranslator
{
public:
    ZokaParameterTranslator(std::string name, vxParameterType* type, float defaultValue, bool automatable);

    // Default, type, label, key and flags of the entry become the host's.
    void apply(RouterParameterInfo* info) override;

    std::string name;
    vxParameterType* type;
    float defaultValue;
    bool automatable;
};

namespace zoka {

inline constexpr int kHostParameterCount = 75;
inline constexpr int kVoiceCount = 10;
inline constexpr int kPadStride = 81;

// Engine indices behind the host parameters.
inline constexpr int kPatchLevel = 3;
inline constexpr int kSeqSwing = 4;    // GrooveDepth
inline constexpr int kSeqSpeed = 5;
inline constexpr int kSeqSync = 6;
inline constexpr int kSeqTriplets = 7;
inline constexpr int kSeqDynamics = 8;
inline constexpr int kSeqFirstSolo = 9;
inline constexpr int kSeqFirstMute = 19;
inline constexpr int kSeqPatternChaining = 31;
inline constexpr int kPadEffectSwitch = 15; // X_FX1On
inline constexpr int kPadEffectType = 16;   // X_FX1Alg
inline constexpr int kPadAdjuster = 17;     // X_FX1p1
inline constexpr int kPadLevel = 39;
inline constexpr int kPadPan = 40;
inline constexpr int kPadDecay = 44;        // X_Length
inline constexpr int kPadTune = 53;         // X1_Pitch

// Host names of the voices, Kick first.
extern const char* const kVoiceNames[kVoiceCount];

// Host-visible types of the translated parameters.
vxParameterType* levelType();
vxParameterType* panType();
vxParameterType* pitchType();
vxParameterType* percentType();
vxParameterType* switchType();

// Appends the 75 entries to the router in host order.
void addHostParameters(Router* router, noxPlugin::IDSPInterface* patch, noxPlugin::IDSPInterface* seq,
                       noxPlugin::IDSPInterface* syn);

// The default controller map; nothing without assignments.
void addDefaultMidiAssignments(InstanceAssignments* assignments, noxPlugin::IDSPInterface* patch,
                               noxPlugin::IDSPInterface* seq, noxPlugin::IDSPInterface* syn);

} // namespace zoka

// Factory value of a voice's Level, Pan or Adjuster by "syn" index; any
// other index gives the fallback.
float zokaDefaultParameterValue(int synIndex, float fallback);
