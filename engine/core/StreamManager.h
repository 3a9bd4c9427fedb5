#pragma once
// The output buses of an engine instance: the main bus on the host's main
// output (stereo or 3 to 8 surround channels), 31 auxiliary stereo buses that
// may go to further host outputs, four send buses, the master-effect input
// and scratch buffers.
//
// Threads: configure runs on the non-audio side (the instance's prepare) and
// is the only call that allocates. beginBlock, getBusBuffers, foldSurround
// and the accessors run on the audio thread and neither allocate nor lock.
// setAuxOutput and setAuxToMain may come from the message thread; they take
// effect at the next beginBlock.
//
// Host input: the context handed to beginBlock is the host's input, an
// array of channel buffers laid out like the host outputs (sample `offset`
// of the block at index `offset`). The audio input module reads it through
// the input fields; nothing else reads host audio.
//
// Blocks: every buffer holds the maximum block size given to configure. A
// block is the sample range [offset, offset + frames); the part of it that
// lies beyond the maximum block size is not rendered (beginBlock answers the
// frame count that is).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Nox::T8 {

// Mix-in with a virtual destructor only; base of the stream manager and of
// the effect base.
class T8Surround
{
public:
    virtual ~T8Surround() = default;
};

// dst[i] += src[i] * gain for i below n; nothing for n <= 0.
void mixAdd(float* dst, const float* src, int n, float gain);

class T8StreamManager : public T8Surround
{
public:
    enum Role { FrontLeft, FrontRight, SurroundLeft, SurroundRight, Centre, Lfe, CentreLeft, CentreRight };
    static constexpr int kRoles = 8;
    static constexpr int kBuses = 32; // 0 = main, 1 to 31 auxiliary
    static constexpr int kSendBuses = 4;
    static constexpr int kScratchSets = 3;
    static constexpr float kCentreFold = 0.7071067f;
    static constexpr float kLfeFold = 0.1f;
    static constexpr int kMaxInputChannels = 8;

    // Send buses and the master-effect input own all eight role buffers.
    struct OwnedBus
    {
        float* roles[kRoles] = {};
        int useCount = 0;
    };

    T8StreamManager();
    T8StreamManager(const T8StreamManager&) = delete;
    T8StreamManager& operator=(const T8StreamManager&) = delete;
    ~T8StreamManager() override;

    // Non-audio. Buffers are (re)allocated when the size changed and kept for
    // a size of 0 or less; every buffer is cleared.
    void configure(int maxBlockSize, int mainChannels, int outputChannels);

    // Clears the host's main (and switched-on auxiliary) outputs for the
    // block and binds the buses to them. `hostBuffers` holds at least the
    // output channel count (and the main channels in use) of buffers.
    // `context`, when not null, holds `inputChannels` host input buffers
    // (the stream information's count); a count outside 0..8 or a null
    // context gives no host input, and a null channel reads as silence.
    // Answers the frames that may be rendered: frames cut to the maximum
    // block size, 0 when nothing may be.
    int beginBlock(void* context, float** hostBuffers, int frames, int offset, int inputChannels = 0);
    // The eight roles of a bus for a module to mix into. Bus 0 gives the
    // master-effect input while it is active; a negative or unknown bus
    // gives the main bus. An auxiliary bus without its own host output, or
    // any while auxiliary-to-main is set, renders into the main bus. The
    // bus's channel count for the block is raised to `channels`.
    float** getBusBuffers(int bus, int channels);
    // The same for a caller that writes only the first `channels` roles:
    // one that leaves the centre and LFE roles alone spares the stereo fold
    // its look at them.
    float** getBusBuffersWriting(int bus, int channels);
    // Folds centre and LFE content that has no host channel into front
    // left and right, and clears it.
    void foldSurround(int frames, int offset);

    // The instance's 'auxo': turns the host output of the auxiliary bus at
    // `firstHostChannel` on or off. Channels below the main bus are ignored.
    void setAuxOutput(int firstHostChannel, bool on);
    // The instance's 'auxM': every auxiliary bus renders into the main bus.
    void setAuxToMain(bool on);
    bool auxToMain() const { return m_auxToMain.load(std::memory_order_relaxed); }
    bool auxOutputOn(int bus) const;

    // A patch switches it active while it renders the master aux effects.
    void setMasterEffectActive(bool active) { m_masterActive = active; }
    bool masterEffectActive() const { return m_masterActive; }
    OwnedBus& masterEffectInput()
    {
        lendMemory();
        return m_master;
    }
    OwnedBus* sendBus(int index)
    {
        lendMemory();
        return index >= 0 && index < kSendBuses ? &m_sends[index] : nullptr;
    }
    float** scratchBuffers(int set)
    {
        lendMemory();
        return set >= 0 && set < kScratchSets ? m_scratch[set] : nullptr;
    }

    // The host input of the current block: its channel count (0 to 8) and
    // one buffer per channel, in the host's order.
    int inputChannelCount() const { return m_inputChannels; }
    const float* hostInput(int channel) const
    {
        return channel >= 0 && channel < m_inputChannels ? m_hostInputs[channel] : nullptr;
    }
    // Eight input buffers in engine channel order, which the audio input
    // module fills for the block from the host input.
    const float** inputBuffers()
    {
        m_inputsLent = true;
        return m_inputBuffers;
    }
    // Zeros, at least one maximum block long; null until configured.
    const float* silentBuffer() const { return m_silent; }

    int maxBlockSize() const { return m_maxBlockSize; }
    int mainChannels() const { return m_mainChannels; }
    int outputChannels() const { return m_outputChannels; }
    int mainChannelsInUse() const { return m_mainInUse; }
    bool surround() const { return m_surround; }
    void* context() const { return m_context; }
    int useCount(int bus) const { return bus >= 0 && bus < kBuses ? m_buses[bus].useCount : 0; }
    // The scratch buffers behind the centre and LFE roles of a bus.
    const float* centreScratch(int bus) const { return bus >= 0 && bus < kBuses ? m_buses[bus].centreScratch : nullptr; }
    const float* lfeScratch(int bus) const { return bus >= 0 && bus < kBuses ? m_buses[bus].lfeScratch : nullptr; }

private:
    struct Bus
    {
        float* roles[kRoles] = {};
        float* centreScratch = nullptr;
        float* lfeScratch = nullptr;
        std::atomic<bool> outputOn{false};
        int useCount = 0;
        bool hostBound = false;   // bound to host outputs in this block
        bool intoMain = false;    // renders into the main bus in this block
    };

    // Whoever reaches the buffers may write them: the next configure clears.
    void lendMemory()
    {
        if (m_memoryClean.load(std::memory_order_relaxed))
            m_memoryClean.store(false, std::memory_order_relaxed);
    }
    // The block range that fits the buffers; false when none does.
    bool clampBlock(int& frames, int offset) const;
    void takeHostInput(float* const* channels, int count);
    void foldInto(float** roles, float* centre, float* lfe, int frames, int offset);
    float** lendBus(int bus, int channels);

    int m_maxBlockSize = 0;
    int m_mainChannels = 0;
    int m_outputChannels = 0;
    int m_mainInUse = 2;
    bool m_surround = false;
    bool m_blockOpen = false;
    void* m_context = nullptr;
    OwnedBus m_sends[kSendBuses];
    Bus m_buses[kBuses];
    static_assert(kBuses <= 32, "a bit per bus");
    // Auxiliary buses switched on, a bit per bus; set from any thread.
    std::atomic<std::uint32_t> m_auxOn{0};
    // Audio side: auxiliary buses this block used or bound.
    std::uint32_t m_auxTouched = 0;
    std::atomic<bool> m_auxToMain{false};
    bool m_blockAuxToMain = false;
    bool m_masterActive = false;
    // Audio side: a bus was lent with its centre or LFE role writable since
    // the last fold. Only such a lend can put content in a centre or LFE
    // scratch, so without one the fold has nothing to look at.
    bool m_wideLent = true;
    OwnedBus m_master;
    float* m_scratch[kScratchSets][kRoles] = {};
    int m_inputChannels = 0;
    const float* m_hostInputs[kMaxInputChannels] = {};
    const float* m_inputBuffers[kMaxInputChannels] = {};
    bool m_inputsLent = true; // inputBuffers() was called since they were last reset
    float* m_silent = nullptr; // never written after configure
    struct FreeMemory
    {
        void operator()(float* p) const { std::free(p); }
    };
    // Taken zeroed from the system, so a page no block reaches is never
    // touched; `m_memoryClean` holds until a block or a caller reaches it.
    std::unique_ptr<float, FreeMemory> m_memory;
    std::atomic<bool> m_memoryClean{false};
};

} // namespace Nox::T8
