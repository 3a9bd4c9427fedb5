#pragma once
// Fills in the creators of the module types the engine core itself builds.
namespace Nox::T8 {
void registerCoreModules();
}
