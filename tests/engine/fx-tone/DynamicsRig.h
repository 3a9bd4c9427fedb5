#pragma once
// What the dynamics modules' tests share: the one value a data request
// answers.
#include "ToneEffectRig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fxtone {

// The value of a 4-byte answer to data request `id`; `missing` when there
// is none.
template <class Value>
Value answerOf(ToneRig& rig, int id, Value missing)
{
    int length = 0;
    const void* data = rig.module->getData(id, &length);
    EXPECT_EQ(length, int(sizeof(Value))) << id;
    Value v = missing;
    if (data && length == int(sizeof(Value)))
        std::memcpy(&v, data, sizeof v);
    return v;
}

} // namespace fxtone
