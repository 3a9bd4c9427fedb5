// The plug-in library's one registration call: the drum machine's init and
// plug-in objects and the engine modules its patch is built from.
#include "shell/vst3/ProductRegistration.h"

#include "product/ZokaPlugin.h"

void registerPluginProduct()
{
    registerZokaProduct();
}
