#pragma once
// Every parameter of a tone effect at 0, 0.5, 1 and random values, set a
// few at a time between blocks of 64 while a -6 dBFS sine or noise plays:
// the output stays finite, free of denormals and below the module's
// largest gain (with 6 dB of room for peaks). For equalisers whose top
// settings reach further than the contract suite's +24 dBFS bound.
#include "ToneEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace fxtone {

inline void sweepWithinGain(const char* type, double largestGainDb)
{
    const float bound = float(0.5 * std::pow(10.0, largestGainDb / 20.0) * 2.0);
    const int block = 64;
    for (float value : {0.0f, 0.5f, 1.0f, -1.0f}) {
        for (int signal = 0; signal < 2; ++signal) {
            ToneRig rig(type, 48000.0f, 4096);
            const int count = rig.module->getParameterCount(true);
            std::mt19937 random(3);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            Audio audio = signal ? noise(48000) : sine(48000, 440.0f, 48000.0f);
            for (int b = 0; b * block < audio.frames(); ++b) {
                for (int k = 0; k < 3; ++k)
                    rig.set((b * 3 + k) % count, value < 0.0f ? unit(random) : value);
                rig.loud(audio, b * block, block);
            }
            for (int c = 0; c < 2; ++c)
                for (float v : audio.channel[c]) {
                    ASSERT_TRUE(std::isfinite(v) && std::fpclassify(v) != FP_SUBNORMAL) << type << ": " << v;
                    ASSERT_LT(std::fabs(v), bound) << type << " at " << value << (signal ? ", noise" : ", sine");
                }
        }
    }
}

} // namespace fxtone
