#pragma once
// The library's VST 3 factory: the processor ("Audio Module Class") and the
// edit controller ("Component Controller Class"), their class ids, name,
// category and version from the compiled-in configuration.
#include "platform/vst3/Interfaces.h"

namespace Steinberg {

inline constexpr const char* kPluginVersionText = "1.4.0.15ceeea";
inline constexpr const char* kPluginSdkVersionText = "VST 3.7.7";
inline constexpr const char* kPluginVendor = "Noxtone";

// The first call builds the factory (one reference); later calls add a
// reference to it. When its last reference goes, the next call builds a
// new one. Host UI thread.
IPluginFactory* getNoxPluginFactory();

// Entry and exit of the library (counted); the last exit deletes the
// process-wide init object when an instance left it behind.
void noxModuleEntered();
void noxModuleLeft();

} // namespace Steinberg
