#pragma once
// How the drum module reaches the patch it plays in. A part finds its patch
// by asking its parent for 'T8pp'; the patch's shared services are asked of
// the patch through its parent interface with the ids below, so that any
// node standing in for a patch (a test's, another host's) can give them.
//
// Until the patch answers these ids itself, a module under a patch that does
// not know them runs without voices or buses and treats the part settings
// as on (the patch's defaults).
#include "engine/core/FourCC.h"

#include <cstdint>

class vxDSP_Parent;

namespace Nox::T8 {

struct PatchVoiceState;
class T8StreamManager;

namespace DrumPatchLink {

constexpr std::int32_t kPatch = nox::fourcc("T8pp");        // the patch itself
constexpr std::int32_t kVoiceState = nox::fourcc("T8pv");   // its PatchVoiceState
constexpr std::int32_t kOutputBuses = nox::fourcc("T8pb");  // its T8StreamManager
constexpr std::int32_t kPartSettings = nox::fourcc("T8ps"); // its part settings block

// Byte offsets of the two floats the module reads in the part settings block
// (the patch's PatchState; 116 bytes).
constexpr int kPartSendsOffset = 32;
constexpr int kPartOutputsOffset = 36;

// The patch above parent, or null.
vxDSP_Parent* patchOf(vxDSP_Parent* parent);
PatchVoiceState* voiceStateOf(vxDSP_Parent* patch);
T8StreamManager* outputBusesOf(vxDSP_Parent* patch);
// Reads PartSends and PartOutputs from a part settings block; false (and
// nothing written) when the block is too short.
bool readPartSettings(const void* block, int length, bool* partSends, bool* partOutputs);
// The patch's current part settings; both on when the patch gives none.
void partSettingsOf(vxDSP_Parent* patch, bool* partSends, bool* partOutputs);

} // namespace DrumPatchLink
} // namespace Nox::T8
