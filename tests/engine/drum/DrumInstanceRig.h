#pragma once
// An engine instance whose patch holds one sampled drum module alone, so
// samples load through the instance's content store; files go to a folder
// of the test's, removed with the rig.
#include "engine/core/CoreModules.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModules.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace drum_test {

template <class Module>
struct DrumInstanceRig
{
    explicit DrumInstanceRig(const char* type, int maxBlockSize = 512)
    {
        Nox::T8::registerCoreModules();
        Nox::T8::registerDrumModules();
        info.sampleRate = 44100.0f;
        info.maxBlockSize = maxBlockSize;
        info.outputChannels = 2;
        instance = std::make_unique<Nox::T8::T8Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string xml = std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"") + type +
                                "\" id=\"drums\"/></T8Patch>";
        patch = instance->createPatch(xml.c_str(), int(xml.size()));
        if (patch) {
            instance->replacePatch(patch);
            drums = dynamic_cast<Module*>(patch->getPart(0));
        }
        char pattern[] = "/tmp/drumrig-XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
    }
    ~DrumInstanceRig()
    {
        instance.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    DrumInstanceRig(const DrumInstanceRig&) = delete;
    DrumInstanceRig& operator=(const DrumInstanceRig&) = delete;

    std::string file(const char* name) const { return folder + "/" + name; }

    // Renders in blocks of at most the prepared size and answers the left channel.
    std::vector<float> render(int frames)
    {
        const int block = info.maxBlockSize;
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block)), out;
        float* buffers[2] = {left.data(), right.data()};
        while (frames > 0) {
            const int n = std::min(frames, block);
            unsigned flags = 0;
            instance->process(nullptr, buffers, n, &flags, 0);
            out.insert(out.end(), left.begin(), left.begin() + n);
            frames -= n;
        }
        return out;
    }

    vxStreamInfo info;
    std::unique_ptr<Nox::T8::T8Instance> instance;
    Nox::T8::T8Patch* patch = nullptr;
    Module* drums = nullptr;
    std::string folder;
};

} // namespace drum_test
