/*
 * Keeps recent triggers in a ring in order of insertion: check matches or appends an entry, and
 * advance ages them and drops expired ones from the head.
 */
#include "engine/core/TriggerHistory.h"

namespace Nox::T8 {

TriggerHistory::Result TriggerHistory::check(float t, std::int32_t key, std::int32_t id, float* nearest)
{
    if (nearest)
        *nearest = 100.0f;
    for (int i = 0; i < count; ++i) {
        TriggerEntry& e = entry(i);
        if (e.key != key)
            continue;
        // The stored age is minus the trigger time: added at 0.25 and checked at 0.75 in the same
        // block gives 0.5.
        const float since = t + e.age;
        if (nearest && since < *nearest)
            *nearest = since;
        if (since < window) {
            e.age = 0.0f;
            if (e.id == id)
                return kRepeat;
            e.id = id;
            return kRetrigger;
        }
    }
    // A full ring forgets its oldest trigger to make room.
    if (count == kCapacity) {
        head = (head + 1) % kCapacity;
        --count;
    }
    entry(count) = {key, id, -t};
    ++count;
    return kNew;
}

void TriggerHistory::advance(float dt)
{
    for (int i = 0; i < count; ++i)
        entry(i).age += dt;
    while (count > 0 && entry(0).age >= window) {
        head = (head + 1) % kCapacity;
        --count;
    }
}

} // namespace Nox::T8
