#pragma once
// The groove (swing) offsets of a module that places steps in time. The
// owning module fills the values and applies them; this only holds them.
#include <cstdint>

namespace Nox::T8 {

class GrooveOffset
{
public:
    static constexpr int kDefaultStepCount = 16;
    // One value per step of a bar of sixteenths and one more after the last.
    static constexpr int kValueCount = 17;

    GrooveOffset() = default;
    virtual ~GrooveOffset() = default;

    std::int32_t stepCount = kDefaultStepCount;
    float offsets[kValueCount] = {};
};

} // namespace Nox::T8
