#pragma once
// One small instrument in a one-part patch, fed MIDI as a host sends it (the
// patch turns note-ons into engine notes and passes the rest on with their
// channel), rendered block by block; the left channel is collected.
#include "InstrumentRig.h"
#include "support/ModuleRig.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace instruments_test {

template <class Module> struct SmallInstrumentRig
{
    SmallInstrumentRig(const char* type, float rate = 44100.0f, int block = 256) : rig(type, rate, block)
    {
        module = dynamic_cast<Module*>(rig.module());
        rig.deliverThroughPatch(true);
    }

    void midi(unsigned char status, unsigned char data1, unsigned char data2)
    {
        rig.queueMidi(rig.now(), status, data1, data2);
    }
    // Straight to the module, as raw bytes.
    bool event(std::initializer_list<unsigned char> bytes)
    {
        unsigned char e[128] = {};
        int i = 0;
        for (unsigned char b : bytes)
            e[i++] = b;
        return module->handleEvent(e, 0, true);
    }
    void render(int frames, std::vector<float>* out = nullptr)
    {
        while (frames > 0) {
            const int n = std::min(frames, rig.maxBlock());
            rig.processBlock(nullptr, 0, n);
            if (out)
                out->insert(out->end(), rig.output(0), rig.output(0) + n);
            frames -= n;
        }
    }
    std::vector<float> rendered(int frames)
    {
        std::vector<float> out;
        render(frames, &out);
        return out;
    }
    int voiceCount() const
    {
        int n = 0;
        for (auto* v = module->voices(); v; v = v->nextInUser)
            ++n;
        return n;
    }

    testsupport::ModuleRig rig;
    Module* module = nullptr;
};

inline float peakOf(const std::vector<float>& s, size_t from = 0, size_t to = size_t(-1))
{
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    return peak;
}

} // namespace instruments_test
