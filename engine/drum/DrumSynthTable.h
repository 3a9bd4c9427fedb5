#pragma once
// The drum synthesizer's parameter table, built once for the process, and
// the types its per-instance records switch between.
#include "engine/core/ParameterInfo.h"

class vxParameterType;

namespace Nox::T8::DrumSynthTable {

// 281 records; the control-hint field holds the layer group number.
const vxParameterInfo* records();

// The instrument list and each instrument's model list (choice types).
vxParameterType* instrumentType();
vxParameterType* modelType(int instrument);
// MKtFreq and MKt2Freq: 30 to 1000 Hz, or 300 to 10000 Hz with x10 on.
vxParameterType* toneFrequencyType(bool x10);

} // namespace Nox::T8::DrumSynthTable
