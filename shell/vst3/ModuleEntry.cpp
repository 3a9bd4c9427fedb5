// The exported entry points of the plug-in library. Compiled into the
// bundle itself (not a static library) so that nothing else is exported.
#include "platform/vst3/Interfaces.h"
#include "shell/vst2/Vst2Entry.h"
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

// The VST 2.4 entry. A VST 2 host never calls ModuleEntry, so the product
// registers here as well.
ZOKA_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    registerProductOnce();
    return Steinberg::Vst::noxVstPluginMain(host);
}
