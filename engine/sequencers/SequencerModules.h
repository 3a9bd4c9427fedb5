#pragma once
// Fills in the registry's creators of the module types engine/sequencers
// builds; the plug-in and the render tool call it beside the core and drum ones.
namespace Nox::T8 {
void registerSequencerModules();
}
