#pragma once
// The double-trigger guard of the step sequencers: a ring of recent triggers
// telling whether a trigger repeats one that happened a moment ago. Ages are
// in the owner's time unit: a trigger at time t of the current block is
// stored with age -t, and the owner adds each block's duration.
#include <cstdint>

namespace Nox::T8 {

class TriggerHistory
{
public:
    static constexpr int kCapacity = 64;

    enum Result
    {
        kNew = 0,
        kRepeat = 1,    // same key and id inside the window: block it
        kRetrigger = 2, // same key, new id inside the window
    };

    struct TriggerEntry
    {
        std::int32_t key;
        std::int32_t id;
        float age;
    };

    explicit TriggerHistory(float window = 0.0f) : window(window) {}

    // `nearest`, when given, receives the shortest time since a trigger of the key (100 when none).
    Result check(float t, std::int32_t key, std::int32_t id, float* nearest = nullptr);
    void advance(float dt);
    void clear()
    {
        head = 0;
        count = 0;
    }

    TriggerEntry entries[kCapacity] = {};
    std::int32_t head = 0;
    std::int32_t count = 0;
    float window;

private:
    TriggerEntry& entry(int i) { return entries[(head + i) % kCapacity]; }
};

} // namespace Nox::T8
