#include "StressProbe.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"

#include <cmath>

namespace stress {

void StressProbe::registerType()
{
    // The registry keeps the first registration of a name.
    Nox::T8::registerModuleType(kTypeName, &Nox::T8::createModuleOf<StressProbe>, Nox::T8::kCategoryAudio);
}

void StressProbe::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!buffers || !flags || frames <= 0 || offset < 0 || (*flags & Nox::T8::kProcessNoOutput))
        return;
    m_blocksHeard.fetch_add(1, std::memory_order_relaxed);
    const int channels = Nox::T8::processChannelCount(*flags);
    bool clean = true;
    // The channels past the count are cleared too: a module that narrowed
    // the signal may have left a fault there for one that widens it again.
    for (int c = 0; c < kPatchChannels; ++c) {
        float* x = buffers[c];
        if (!x)
            continue;
        for (int i = offset; i < offset + frames; ++i) {
            if (!std::isfinite(x[i])) {
                x[i] = 0.0f;
                clean = clean && c >= channels;
            }
        }
    }
    if (!clean)
        m_nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
}

} // namespace stress
