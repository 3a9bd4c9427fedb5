#pragma once
// Parameter types both sampled drum modules give their pads; read-only once
// built, so one set serves every instance of either module.
#include "engine/core/Envelope.h"
#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumEffects.h"

namespace Nox::T8::drumpad {

inline vxParameterTypeNote noteType(nullptr, 0, 127);
inline vxParameterTypeBiSquared semitoneType("%+.2f", "semi", -24.0f, 24.0f);
inline vxParameterTypeInt polyType("%d", nullptr, 1, 7);
inline vxParameterTypeExp padCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
inline T8EnvelopeTime holdType(32.0f);
inline vxParameterTypeExp releaseType(nullptr, "s", 0.001f, 32.0f);
inline vxParameterTypeFloat plainType("%.2f", nullptr, 0.0f, 1.0f);

inline vxParameterTypeString& groupType()
{
    static vxParameterTypeString type("Off|A|B|C|D");
    return type;
}
inline vxParameterTypeString& filterModeType()
{
    static vxParameterTypeString type("LP|BP|HP|EQ");
    return type;
}
inline vxParameterTypeString& fxKindType()
{
    static vxParameterTypeString type(PerVoiceFxParams::kKindChoices);
    return type;
}

} // namespace Nox::T8::drumpad
