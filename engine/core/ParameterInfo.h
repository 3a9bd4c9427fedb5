#pragma once
// One record of a module's static parameter table.
#include <cmath>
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

// A normalised value as every module and the patch take it, from a host, a
// file or an editor: clamped to 0..1, infinities included, and NaN taking
// the record's default. Runs on any thread; allocates nothing.
inline float saneNormalised(float value, float defaultValue)
{
    if (std::isnan(value))
        return defaultValue;
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// The same for a record; a missing record has the default 0.
inline float saneNormalised(float value, const vxParameterInfo* record)
{
    // The record is read only for a NaN: a host's automation point passes
    // here on every write, and the record would be one more line to fetch.
    if (!std::isnan(value))
        return saneNormalised(value, 0.0f);
    // Read whole: a module may rewrite its own record's default on another thread.
    float defaultValue = 0.0f;
    if (record)
        __atomic_load(&record->defaultValue, &defaultValue, __ATOMIC_RELAXED);
    return saneNormalised(value, saneNormalised(defaultValue, 0.0f));
}
