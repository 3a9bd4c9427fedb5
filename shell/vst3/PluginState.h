#pragma once
// The plug-in state stream the host stores for an instance: the host
// parameter values, then size-prefixed blocks ('chnk' envelope, 'midi'
// envelope, the editor's page state, one block per chunk id the Router
// lists). 32-bit little-endian integers and floats.
//
// Reading takes in the whole record and checks it before anything is
// applied: a stream cut inside a value array, a length field or a block, a
// negative or implausible count or length, is refused and leaves the
// instance as it was. A stream that ends cleanly after the values or after
// any complete block counts the missing blocks as empty.
#include "platform/vst3/Base.h"

namespace noxPlugin {
class CPlugin;
class IDSPInterface;
class IRTASGUIInterface;
}

namespace Steinberg {
namespace Vst {

struct PluginStateTarget
{
    noxPlugin::CPlugin* plugin = nullptr;
    noxPlugin::IDSPInterface* router = nullptr;
    // Writes and takes the editor's block; without one the block is written
    // empty and read over.
    noxPlugin::IRTASGUIInterface* editor = nullptr;
    // The host's is-preset flag, handed to the editor with its block.
    bool isPreset = false;
};

// Where the value count is read anew after a leading "VstW".
inline constexpr int64 kWrappedStateOffset = 192;
// Where it is read after "CcnK" found there.
inline constexpr int64 kBankStateOffset = 76;
inline constexpr int32 kMaxStateValues = 1 << 20;
inline constexpr int32 kMaxStateBlock = 256 << 20;
// A chunk list that never ends is cut here.
inline constexpr int kMaxStateChunkIds = 1024;

// False when a write fell short.
bool writePluginState(IBStream* stream, const PluginStateTarget& target);
// announceSession sends the Router 'sess' before the state is applied.
// False, with nothing applied, for a refused stream.
bool readPluginState(IBStream* stream, const PluginStateTarget& target, bool announceSession);

} // namespace Vst
} // namespace Steinberg
