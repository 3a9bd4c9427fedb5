#pragma once
// The one function through which a product registers its creators (the
// init object "NOXInitObject", the plug-in object "NOXPluginInstance", its
// modules and pages). The plug-in library's entry code calls it once
// before the first factory is handed out; each product library defines it.
void registerPluginProduct();
