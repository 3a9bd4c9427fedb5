#pragma once
// A one-part rig for the detuned-saw and bass-line synthesizers.
#include "BassAndSawHarmonics.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace bass_and_saw_test {

struct SynthRig
{
    SynthRig(const std::string& type, float rate = 48000.0f, int block = 512) : rig(type, rate, block) {}

    vxDSP* module() const { return rig.module(); }
    bool event(std::initializer_list<unsigned char> bytes)
    {
        unsigned char e[128] = {};
        int i = 0;
        for (unsigned char b : bytes)
            e[i++] = b;
        return module()->handleEvent(e, 0, true);
    }
    bool noteOn(int note, int velocity = 100) { return event({0x90, (unsigned char)note, (unsigned char)velocity}); }
    bool noteOff(int note) { return event({0x80, (unsigned char)note, 64}); }
    bool cc(int controller, int value) { return event({0xB0, (unsigned char)controller, (unsigned char)value}); }

    // Renders `frames` in blocks of `block`; the left channel (or right) appended to `out`.
    std::vector<float> render(int frames, int block = 256, int channel = 0)
    {
        std::vector<float> out;
        out.reserve(size_t(frames));
        while (frames > 0) {
            const int n = std::min(frames, block);
            rig.processBlock(nullptr, 0, n);
            out.insert(out.end(), rig.output(channel), rig.output(channel) + n);
            frames -= n;
        }
        return out;
    }

    testsupport::ModuleRig rig;
};

// Values reaching setParameter: clamped to 0..1, infinities included, NaN
// to the record's default.
inline void expectOutOfRangeRule(vxDSP* module, int index, float defaultValue)
{
    const float cases[][2] = {{1.5f, 1.0f}, {-2.0f, 0.0f}, {INFINITY, 1.0f}, {-INFINITY, 0.0f}, {NAN, defaultValue}};
    for (const auto& c : cases) {
        module->setParameter(index, c[0]);
        EXPECT_FLOAT_EQ(module->getParameter(index), c[1]) << "index " << index << " given " << c[0];
    }
}

} // namespace bass_and_saw_test
