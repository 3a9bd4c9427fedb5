#pragma once

namespace Nox::T8 {

// Fills in the creators of the instrument module types.
void registerInstruments();

} // namespace Nox::T8
