#pragma once
// A module that takes a live input, in a one-part patch: a mono signal (by
// sample index) fed to both channels block by block, the left output kept,
// parameters set and read by their value texts.
#include "support/ModuleRig.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace instruments_test {

template <class Module>
struct LiveInputRig
{
    LiveInputRig(const char* type, float rate, int block) : rig(type, rate, block), block(block)
    {
        module = dynamic_cast<Module*>(rig.module());
    }
    void setText(int index, const char* text)
    {
        const vxParameterType* type = module->getParameterInfo(index)->type;
        module->setParameter(index, type->parseText(text, 0.0f));
    }
    std::string text(int index)
    {
        char out[64] = {};
        module->getParameterInfo(index)->type->getValueText(out, module->getParameter(index));
        return out;
    }
    // The next `frames` of `signal`, counted on from the last render.
    std::vector<float> render(const std::function<float(int)>& signal, int frames)
    {
        std::vector<float> out, left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        for (int at = 0; at < frames; at += block) {
            const int n = std::min(block, frames - at);
            for (int i = 0; i < n; ++i)
                left[size_t(i)] = right[size_t(i)] = signal(done + i);
            done += n;
            const float* input[2] = {left.data(), right.data()};
            rig.processBlock(input, 2, n);
            out.insert(out.end(), rig.output(0), rig.output(0) + n);
        }
        return out;
    }

    testsupport::ModuleRig rig;
    Module* module = nullptr;
    int block;
    int done = 0;
};

} // namespace instruments_test
