#include "engine/drum/DrumModulePatch.h"

#include "engine/core/Patch.h"
#include "engine/core/vxDSP.h"

#include <cstring>

namespace Nox::T8::DrumPatchLink {

namespace {

// The answer of a parent-interface getData when it is at least `size` bytes.
const void* ask(vxDSP_Parent* node, std::int32_t id, int size)
{
    if (!node)
        return nullptr;
    int length = 0;
    const void* answer = node->getData(id, &length);
    return answer && length >= size ? answer : nullptr;
}

} // namespace

vxDSP_Parent* patchOf(vxDSP_Parent* parent)
{
    // The patch answers with itself: a node of the tree, which every parent
    // interface of the engine is.
    return static_cast<vxDSP_Parent*>(const_cast<void*>(ask(parent, kPatch, int(sizeof(void*)))));
}

PatchVoiceState* voiceStateOf(vxDSP_Parent* patch)
{
    // A null patch fails the cast as well and goes on to ask, which answers null for it.
    if (auto* real = dynamic_cast<T8Patch*>(patch))
        return real->voiceState();
    // The answer's address is the object itself and is never read through here; the pointer size
    // is only the least length accepted.
    return static_cast<PatchVoiceState*>(const_cast<void*>(ask(patch, kVoiceState, int(sizeof(void*)))));
}

T8StreamManager* outputBusesOf(vxDSP_Parent* patch)
{
    if (auto* real = dynamic_cast<T8Patch*>(patch))
        return real->streamManager();
    return static_cast<T8StreamManager*>(const_cast<void*>(ask(patch, kOutputBuses, int(sizeof(void*)))));
}

bool readPartSettings(const void* block, int length, bool* partSends, bool* partOutputs)
{
    // The outputs float lies last, so 36 + 4 = 40 bytes cover both reads.
    if (!block || length < kPartOutputsOffset + int(sizeof(float)))
        return false;
    float sends = 0.0f;
    float outputs = 0.0f;
    std::memcpy(&sends, static_cast<const char*>(block) + kPartSendsOffset, sizeof sends);
    std::memcpy(&outputs, static_cast<const char*>(block) + kPartOutputsOffset, sizeof outputs);
    if (partSends)
        *partSends = sends >= 0.5f;
    if (partOutputs)
        *partOutputs = outputs >= 0.5f;
    return true;
}

void partSettingsOf(vxDSP_Parent* patch, bool* partSends, bool* partOutputs)
{
    if (auto* real = dynamic_cast<T8Patch*>(patch)) {
        const PatchState& state = real->patchState();
        *partSends = state.partSends >= 0.5f;
        *partOutputs = state.partOutputs >= 0.5f;
        return;
    }
    int length = 0;
    // Without a patch the block stays null and the length 0, which readPartSettings refuses, so
    // the defaults apply.
    const void* block = patch ? patch->getData(kPartSettings, &length) : nullptr;
    if (!readPartSettings(block, length, partSends, partOutputs)) {
        *partSends = true;
        *partOutputs = true;
    }
}

} // namespace Nox::T8::DrumPatchLink
