#pragma once
// The root of the engine inside one plug-in instance. It owns the services
// shared by everything below it (content store, voice pool, output buses),
// runs patches, takes host MIDI and does the non-audio housekeeping.
//
// Threads: process, receiveEvent and the patch-list service run on the audio
// thread; createPatch, startPatch, stopPatch, replacePatch, the instance
// parameters, setData/getData and idle run on the UI thread. They meet only
// in lock-free lists: started patches are pushed onto the running list by
// compare-and-swap; only the audio thread takes entries off (idle does it
// while process has stopped being called); taken entries move to the
// finished list, which idle empties one patch per call. Whoever plays the
// patches or changes them whole (process, host MIDI, idle standing in for a
// stopped host, a whole-state load) first takes the engine's hold; the audio
// thread never waits for it.
#include "engine/core/KeptMidi.h"
#include "engine/core/vxDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class T8ContentStore;

namespace Nox::T8 {

class T8Patch;
class T8VoiceManager;
class T8StreamManager;

class T8Instance : public vxDSP
{
public:
    enum InstanceParameter
    {
        kMasterVolume = 0,
        kMasterFineTune = 1,
        kMasterTranspose = 2,
        kMaxPolyphony = 3,
        kBypassAllFX = 4,
        kKnob1DefaultCC = 5,
        kKeyswitchStart = 11,
        kKeyswitchDrums = 12,
        kOctaveDisplay = 13,
        kMaxCPUUsage = 14,
        kViewGroupName1 = 15,
        kNumericParameterCount = 15,
        kInstanceParameterCount = 23,
    };

    // Written by the audio thread (bank, pending), read by idle.
    struct MidiChannelState
    {
        std::int32_t reportedBank = 0;
        std::int32_t reportedProgram = -1;
        std::int32_t bank = 0;
        std::atomic<std::int32_t> bankAtProgramChange{0};
        std::atomic<std::int32_t> pendingProgram{-1};
    };

    struct RunningPatch
    {
        enum State
        {
            kNew = 0,
            kRunning = 1,
            kStopping = 2,
            kFinished = 3,
        };
        T8Patch* patch = nullptr;
        // Atomic: a UI-side walk may read it while the audio side moves the
        // entry to the finished list (the entry stays alive until idle frees it).
        std::atomic<RunningPatch*> next{nullptr};
        std::atomic<int> state{kNew};
    };

    // A stream info with its sample rate is needed from the start.
    T8Instance(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~T8Instance() override;

    // Builds a patch from patch XML; it stays the patch in build until
    // startPatch. Null when the patch refuses the XML.
    virtual T8Patch* createPatch(const void* xml, int length);
    virtual T8Patch* loadPatchFile(const char* path);
    virtual void startPatch(T8Patch* patch);
    // False when the patch is not running. Without `immediately` the patch
    // takes no more MIDI and leaves once it is silent.
    virtual bool stopPatch(T8Patch* patch, bool immediately);
    virtual void afterPatches(int frames, int offset);
    virtual int getInstanceParameterCount(bool all);
    virtual void setInstanceParameter(int index, float value);
    virtual float getInstanceParameter(int index);
    virtual const vxParameterInfo* getInstanceParameterInfo(int index);
    virtual void onProgramChange(int channel, int bank, int program, bool unchanged);
    virtual void onGeneralMidiMode(int mode, int bus, bool live);

    // The new patch takes the old one's placement and routing; the old one
    // stops once silent.
    void replacePatch(T8Patch* patch);
    void servicePatchList();
    void setCpuBudget(float maxCpu);

    // System-exclusive input with its length; receiveEvent passes a 0xF0
    // event on without parsing it, since its length is unknown there.
    bool receiveSysEx(const unsigned char* data, int length, int bus, bool live);

    bool prepare(vxStreamInfo* info) override;
    void onChildParameterChanged(vxDSP* child, int index, float value) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool receiveEvent(const unsigned char* event, int bus, bool live) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;

    // The thread rule for parameter writes and state loads. While the host's
    // audio side runs (active), a parameter write from any thread but the
    // audio thread lands in its part's parameter slot and reaches the module
    // at the start of the next block; while it does not, writes apply at once.
    void setProcessingActive(bool active) { m_processingActive.store(active, std::memory_order_release); }
    bool processingActive() const { return m_processingActive.load(std::memory_order_acquire); }
    // A whole-state load takes the engine for the calling thread. A block
    // that meets it is output as silence (the audio thread never waits); the
    // caller waits, yielding, for a block under way to end. Nests on its
    // thread, also inside any other hold of that thread.
    void beginExclusive();
    void endExclusive();
    bool exclusiveHere() const;
    // The audio side's hold on the engine. A host adapter takes it once for
    // its whole process call, so the call's events, parameter changes,
    // transport and blocks all meet the engine as one block does; process
    // and receiveEvent take it themselves when called alone. It never waits:
    // false while a load (or idle) holds the engine, and the caller outputs
    // silence and keeps what the call brought for the next call that holds
    // it. Nests on the holding thread.
    bool beginAudioHold();
    void endAudioHold();
    // True when the calling thread holds the engine, in whichever way.
    bool holdsEngine() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // True when a parameter write made on this thread may reach the modules
    // now: it holds the engine, or no audio runs.
    bool writesApplyNow() const;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    T8ContentStore* contentStore() const { return m_contentStore.get(); }
    T8VoiceManager* voiceManager() const { return m_voiceManager.get(); }
    T8StreamManager* streamManager() const { return m_streamManager.get(); }
    T8Patch* patchInBuild() const { return m_patchInBuild; }
    T8Patch* currentPatch() const { return m_slotCount > 0 ? m_slots[0] : nullptr; }
    bool anySolo() const { return m_anySolo; }
    // The ticks the last process call took.
    std::int64_t lastBlockTicks() const { return m_lastBlockTicks; }
    std::int64_t softBudget() const { return m_softBudget; }
    std::int64_t hardBudget() const { return m_hardBudget; }
    const MidiChannelState& channelState(int channel) const { return m_channels[channel & 15]; }
    // Running entries, newest first (tests and diagnostics).
    template <class F> void forEachRunning(F&& f)
    {
        for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
            f(*e);
    }

    // Takes a copy of `length` bytes of data; below 2 bytes the text is cleared.
    static void assignBytes(std::unique_ptr<char[]>& owned, const void* data, int length);

private:
    void applyMasterToPatches(int patchParameter, float value);
    void recomputeSolo();
    bool passToPatches(int id, const void* data, int length);
    const void* joinContentLists(int id, int* length);
    const char* writeSettings(int* length);
    bool readSettings(const void* data, int length);
    RunningPatch* popFinished();
    void pushFinished(RunningPatch* entry);
    void releaseEntry(RunningPatch* entry);
    void processPatches(float** buffers, int frames, unsigned* flags, int offset);
    // Takes the list for the calling thread if it is free (or nests); never waits.
    bool tryHold(int owner);
    void releaseHold();
    void passEventToPatches(const unsigned char* event, int bus, bool live);

    std::unique_ptr<T8ContentStore> m_contentStore;
    std::unique_ptr<T8VoiceManager> m_voiceManager;
    std::unique_ptr<T8StreamManager> m_streamManager;
    // Working buffers every patch renders into before its output stage.
    std::unique_ptr<float[]> m_busMemory;
    float* m_busBuffers[8] = {};
    int m_busBufferSize = 0;

    std::atomic<RunningPatch*> m_running{nullptr};
    std::atomic<RunningPatch*> m_finished{nullptr};
    std::atomic<bool> m_listChanged{false};
    // Who walks and changes the running list now: process, or idle while the
    // host has stopped calling process. Neither waits for the other.
    enum ListOwner
    {
        kListFree = 0,
        kListAudio = 1,
        kListIdle = 2,
        kListLoad = 3, // a whole-state load (beginExclusive)
    };
    std::atomic<int> m_listOwner{kListFree};
    // The thread that holds the list now; set after taking it, cleared
    // before giving it back, so only the holder ever finds its own id here.
    std::atomic<std::thread::id> m_holder{};
    int m_holdDepth = 0; // the holder's own
    // Host MIDI that met a load on the audio thread, for the next block.
    KeptMidi m_keptMidi;
    std::atomic<bool> m_processingActive{false};

    std::unique_ptr<T8Patch*[]> m_slots;
    int m_slotCount = 0;
    T8Patch* m_patchInBuild = nullptr;
    std::atomic<int> m_idleCount{0};

    MidiChannelState m_channels[16];
    std::atomic<int> m_programChanges{0};
    int m_reportedProgramChanges = 0;

    int m_knobControllers[6] = {};
    int m_keyswitchStart = 0;
    int m_keyswitchDrums = 0;
    int m_octaveChoice = 1;
    std::unique_ptr<char[]> m_viewGroupNames[8];
    int m_viewGroupLengths[8] = {};
    std::unique_ptr<char[]> m_settingsText;

    std::atomic<float> m_masterVolume{0.5f};
    std::atomic<float> m_masterFineTune{0.5f};
    std::atomic<float> m_masterTranspose{0.5f};
    std::atomic<float> m_bypassAllFX{0.0f};
    std::atomic<bool> m_anySolo{false};
    std::int64_t m_softBudget = 0;
    std::int64_t m_hardBudget = 0;
    std::int64_t m_lastBlockTicks = 0;
    int m_largestBlock = 0;
    float m_maxCpu = 1.0f;
};

} // namespace Nox::T8
