#pragma once
// Registration of the tone and utility effect modules with the module
// registry.
namespace Nox::T8 {

// Fills in the creators of the tone effects built here. Called once at
// start-up, after the core types are registered.
void registerToneEffects();

} // namespace Nox::T8
