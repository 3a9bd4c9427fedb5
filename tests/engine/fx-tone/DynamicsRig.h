#pragma once
// What the dynamics modules' tests share: the module behind a rig, and the
// one value a data request answers.
#include "ToneEffectRig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fxtone {

template <class Module>
Module& moduleOf(ToneRig& rig)
{
    auto* m = dynamic_cast<Module*>(rig.module);
    EXPECT_NE(m, nullptr);
    return *m;
}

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
