#pragma once
// Registration of the time-based effect modules with the module registry.
namespace Nox::T8 {

// Fills in the creators of the time-based effects built here. Called once
// at start-up, after the core types are registered.
void registerTimeEffects();

} // namespace Nox::T8
