#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

// What `play` renders in blocks of 7, 64 and 512 frames is what it renders in
// blocks of one frame, sample for sample within 1e-5.
inline void expectSameAtEveryBlockLength(const std::function<std::vector<float>(int block)>& play)
{
    const std::vector<float> reference = play(1);
    for (int block : {7, 64, 512}) {
        const std::vector<float> out = play(block);
        ASSERT_EQ(out.size(), reference.size()) << "blocks of " << block;
        size_t first = out.size();
        for (size_t i = 0; i < out.size() && first == out.size(); ++i)
            if (std::fabs(out[i] - reference[i]) > 1e-5f)
                first = i;
        EXPECT_EQ(first, out.size()) << "blocks of " << block << " part from blocks of 1 at sample " << first;
    }
}
