// The exported entry points of the plug-in library. Compiled into the
// bundle itself (not a static library) so that nothing else is exported.
#include "platform/vst3/Interfaces.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/ProductRegistration.h"

#define ZOKA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void registerProductOnce()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        registerPluginProduct();
    }
}
} // namespace

ZOKA_EXPORT bool ModuleEntry(void*)
{
    registerProductOnce();
    Steinberg::noxModuleEntered();
    return true;
}

ZOKA_EXPORT bool ModuleExit()
{
    Steinberg::noxModuleLeft();
    return true;
}

ZOKA_EXPORT Steinberg::IPluginFactory* GetPluginFactory()
{
    registerProductOnce();
    return Steinberg::getNoxPluginFactory();
}

// The VST 2.4 entry answers no effect until the VST 2 wrapper is built.
ZOKA_EXPORT void* VSTPluginMain(void*)
{
    return nullptr;
}
