#pragma once
// One record of a module's static parameter table.
#include <cstdint>

class vxParameterType;

// Naturally aligned: the record never leaves the process in binary form, and
// packed pointer fields would be misaligned for every reference taken to them.
struct vxParameterInfo
{
    // Bit 0: the host may not automate it and the editor offers no MIDI learn.
    static constexpr std::int32_t kNotAutomatable = 1;
    // Bit 1: stepped parameter (switches, choice lists).
    static constexpr std::int32_t kStepped = 2;

    std::int32_t index;
    const char* key;          // stable name; null for a record without key
    std::int32_t controlHint; // 'text', 'butn' or 0
    float defaultValue;       // normalised
    const char* label;
    vxParameterType* type;    // null for data-only records
    const char* help;
    std::int32_t flags;
    const char* shortLabel;   // at most 7 characters used; null means label
};
