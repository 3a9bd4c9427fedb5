#pragma once
// The library's VST 2.4 entry: the effect of the configured processor
// class, made through the library's own VST 3 factory.
#include "platform/vst2/AEffect.h"

namespace Steinberg {
namespace Vst {

// The unique id of a four-character text read little-endian (the first
// character is the lowest byte); shorter texts are padded with zeros.
VstInt32 uniqueIdFromText(const char* text);

// A new effect for the host; null when the factory or the wrapper fails.
AEffect* createEffectInstance(audioMasterCallback host);

// What VSTPluginMain answers: null for a host that answers 0 to
// audioMasterVersion (or has no callback), else the new effect.
AEffect* noxVstPluginMain(audioMasterCallback host);

} // namespace Vst
} // namespace Steinberg
