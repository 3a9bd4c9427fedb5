#pragma once
// Registration of the drum engine's module types with the module registry.
namespace Nox::T8 {

// Fills in the creators of the drum modules built here. Called once at
// start-up, after the core types are registered.
void registerDrumModules();

} // namespace Nox::T8
