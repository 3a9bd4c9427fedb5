#pragma once
// The drive and transient modules' tests: a module of a type with some
// values stored before prepare, so they hold from the first sample on.
#include "ToneEffectRig.h"

#include <memory>
#include <vector>

namespace fxtone {

struct StoredValue
{
    int index;
    float value;
};

inline std::unique_ptr<ToneRig> preparedWith(const char* type, const std::vector<StoredValue>& values,
                                             float rate = 48000.0f, int maxBlock = 4096)
{
    auto rig = std::make_unique<ToneRig>(type, rate, maxBlock, false);
    for (const StoredValue& v : values)
        rig->set(v.index, v.value);
    rig->prepare(rate, maxBlock);
    return rig;
}

} // namespace fxtone
