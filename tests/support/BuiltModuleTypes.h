#pragma once
// The module types the build creates. A type that stops being creatable, or
// one that becomes creatable without being added here, fails the contract
// suite and the render tool's test.
namespace testsupport {

inline const char* const kBuiltModuleTypes[] = {
    "SimpleDrumSequencer",
    "DrumModule",
    "T8Part",
    "Delay",
    "DynamicDelay",
    "JasperDelay",
    "Sampler",
};

} // namespace testsupport
