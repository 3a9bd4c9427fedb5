#pragma once
// Registration of the tone and utility effect modules with the module
// registry.
namespace Nox::T8 {

// Fills in the creators of the tone effects built here. Called once at
// start-up, after the core types are registered.
void registerToneEffects();

// The type names registerToneEffects fills in, null-terminated.
const char* const* toneEffectTypes();

} // namespace Nox::T8
