#pragma once
// A part of the stress patches that stands after each module of the engine
// and judges that module's output alone: it counts the blocks in which a
// sample is not finite and clears those samples, so the modules after it get
// a clean signal and the next probe judges only its own module.
//
// Threads: the test sets what a probe watches before any audio runs; process
// runs on whichever audio thread holds its instance; the counts are read
// from any thread.
#include "engine/core/vxDSP.h"

#include <atomic>
#include <string>

namespace stress {

class StressProbe : public vxDSP
{
public:
    static constexpr const char* kTypeName = "StressProbe";
    // The working buffers a patch renders its parts in.
    static constexpr int kPatchChannels = 8;

    StressProbe(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo) {}

    // Registers the type (once per process) so a patch can hold probes.
    static void registerType();

    // Before audio runs: the type name of the part whose output this probe
    // judges.
    void watch(const std::string& typeName) { m_watched = typeName; }
    const std::string& watched() const { return m_watched; }

    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // Blocks that held a sample that was not finite, and blocks that held
    // any output at all.
    long nonFiniteBlocks() const { return m_nonFiniteBlocks.load(std::memory_order_relaxed); }
    long blocksHeard() const { return m_blocksHeard.load(std::memory_order_relaxed); }

private:
    std::string m_watched;
    std::atomic<long> m_nonFiniteBlocks{0};
    std::atomic<long> m_blocksHeard{0};
};

} // namespace stress
