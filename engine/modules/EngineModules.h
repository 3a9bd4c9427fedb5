#pragma once
// Every engine module the build holds, registered from one place: a module
// subsystem adds its registration call here and its library to this
// folder's CMake list, and the render tool, the contract suite and the
// benchmark table reach it from then on.
#include "engine/core/ModuleRegistry.h"

#include <vector>

namespace Nox::T8 {

// Registers every type name and the creators of every built module; true.
bool registerEngineModules();

// The registered types that create a module, in registration order.
std::vector<const ModuleTypeEntry*> builtModuleTypes();

} // namespace Nox::T8
