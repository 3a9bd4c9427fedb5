#pragma once
// The sampled drum module: sixteen pads (A to P), each playing two sample
// layers through a resonant filter, a hold-and-release envelope, curves, pan
// and level, then three per-pad effects, two sends and a level into the
// module's outputs or an output bus of the patch.
//
// Notes play pads from the base key up (note - BaseKey = pad). The module
// takes its voices from the patch's voice pool; per-pad polyphony, mute,
// solo and choke groups decide which voices sound.
//
// Threads: construction, prepare, setLayerSample and idle run on the
// non-audio side (prepare allocates the scratch buffer); process and
// handleEvent run on the audio thread and neither allocate nor lock;
// setParameter may come from either. A sample replaced while voices may
// read it is given back only once no voice plays it, and never freed on the
// audio thread: items of a content store go to the store's hand-over list,
// other items to the module's own, which idle empties.
#include "engine/content/ContentItem.h"
#include "engine/core/BreakpointCurve.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/DrumEffects.h"
#include "engine/drum/DrumLayerKernels.h"
#include "engine/drum/DrumPadItems.h"
#include "engine/drum/DrumSampleReleases.h"
#include "engine/drum/SampledDrumCore.h"
#include "engine/drum/DrumVoice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class T8ContentStore;

namespace Nox::T8 {

class Sample;
class T8StreamManager;
class DrumModule;
class DrumModuleRandomizer;

struct DrumModuleLayer
{
    // Fractions of the sample. Set by the view item on the loading side and
    // read as a voice starts: a hit that meets a change halfway may take one
    // end from each region, which the voice start keeps inside the sample.
    std::atomic<double> regionStart{0.0};
    std::atomic<double> regionEnd{1.0};
    float start = 0.0f;
    float startVelocity = 0.0f;
    float end = 1.0f;
    float pitch = 0.0f;              // natural-log ratio
    float pitchEnvelopeDepth = 0.0f; // natural log
    float pitchEnvelopeVelocity = 0.0f;
    float pan = 0.0f;          // -1 to 1
    float cutoffOffset = 0.0f; // natural log
    float filterEnvelopeDepth = 0.0f;
    float filterEnvelopeVelocity = 0.0f;
    float level = 0.0f;
    float levelVelocity = 0.0f; // -1 to 1
    bool randomStart = false;
    bool reverse = false;
    bool filterOn = true;
    int filterMode = 0; // 0 LP, 1 BP, 2 HP, 3 EQ
    std::atomic<Sample*> sample{nullptr}; // the module holds one reference
    BreakpointCurve pitchCurve;
    BreakpointCurve filterCurve;
    BreakpointCurve ampCurve;
};

struct DrumModuleFxSlot
{
    int kind = 0;
    bool enabled = true;
    bool running = false;
    PerVoiceFxParams params;
    PerVoiceFx fx;
};

struct DrumModulePad
{
    static constexpr int kSlots = 3;

    DrumModule* owner = nullptr;
    int changeCount = 0;
    int activeCountdown = 0; // samples
    int poly = 1;
    int group = 0;  // 0 none, 1 to 4 = A to D
    int output = 0; // 0 the module's outputs, 1 to 8 output bus n
    float pitch = 0.0f;  // ln(1 / sample rate) + pad pitch
    float cutoff = 0.0f; // ln of the cutoff as an angular frequency per sample
    float resonance = 0.0f;
    float hold = 0.0f; // samples
    float release = 1.0f;
    float lengthFactor = 1.0f;
    float velocityRateSensitivity = 0.0f;
    float levelTarget = 1.0f;
    float level = 1.0f;
    float pan = 0.0f;
    float sendTarget[2] = {};
    float send[2] = {};
    DrumModuleFxSlot effectSlots[kSlots];
    DrumModuleLayer layers[2];
};

inline bool SampledDrumCore::padEffects(DrumModulePad& pad, float* scratch, int frames)
{
    pad.activeCountdown = std::max(pad.activeCountdown - frames, 0);
    // Most pads have no slot on and none to reset: no call for them.
    for (const DrumModuleFxSlot& slot : pad.effectSlots) {
        if ((slot.kind != 0 && slot.enabled) || slot.running)
            return runPadEffects(pad, scratch, frames);
    }
    return false;
}

inline bool SampledDrumCore::levelSettled(const DrumModulePad& pad, float target)
{
    return std::fabs(target - pad.level) < kPadLevelSnap;
}

inline void SampledDrumCore::moduleOutputs(float** buffers, unsigned* flags, int offset, int frames, float** left,
                                           float** right)
{
    *left = *right = nullptr;
    if (!buffers || !buffers[0] || !buffers[1])
        return;
    *left = buffers[0] + offset;
    *right = buffers[1] + offset;
    if (flags && (*flags & noxPlugin::IDSPInterface::kOutputsUninitialised)) {
        std::fill(*left, *left + frames, 0.0f);
        std::fill(*right, *right + frames, 0.0f);
    }
    if (flags)
        *flags &= ~noxPlugin::IDSPInterface::kOutputsUninitialised;
}

inline bool SampledDrumCore::padMix(DrumModulePad& pad, bool toOutput, float trackTarget, float** buffers,
                                    unsigned* flags, int offset, int frames, float* scratch, bool silent)
{
    if (pad.output >= 1) {
        busPadMix(pad, toOutput, trackTarget, buffers, flags, offset, frames, scratch, silent);
        return false;
    }
    if (silent) {
        // A settled level adds nothing to the outputs from a clear area:
        // only their first clearing of the block is left to do, which a
        // later pad's mix may do as it writes them.
        const float target = toOutput ? pad.levelTarget : 0.0f;
        if (levelSettled(pad, target)) {
            pad.level = target;
            return true;
        }
    }
    // The module's own outputs: unity track level, which stays as it is.
    float track = 1.0f;
    mixPadOut(pad, toOutput, buffers, flags, offset, frames, scratch, &track, 0.0f, silent);
    return false;
}

class DrumModule : public vxDSP, public T8VoiceUser, protected SampledDrumCore
{
public:
    static constexpr int kPads = 16;
    static_assert(kPads == kCorePads, "the core's scratch holds an area per pad");
    static constexpr int kGlobalParameters = 5;
    static constexpr int kPadBase = 5;
    static constexpr int kPadParameters = 81;
    static constexpr int kLayerBase = 43; // k of layer A's first parameter; layer B at 62
    static constexpr int kLayerParameters = 19;
    static constexpr int kDataBase = 1301;
    static constexpr int kDataPerPad = 15;
    static constexpr int kDeGlitch = 1541;
    static constexpr int kLengthOn = 1542;
    static constexpr int kMakeKitFromLoop = 1543;
    static constexpr int kPublicCount = 1301;
    static constexpr int kTotalCount = 1544;
    static constexpr int kDefaultBaseKey = 48;

    enum GlobalParameter { kBaseKey = 0, kPadSolo = 1, kPitch = 2, kCutoff = 3, kDecay = 4 };
    // k of the pad parameters (index = 5 + 81 pad + k).
    enum PadParameter
    {
        kPoly = 0, kGroup, kMute, kSolo, kPadPitch, kPadCutoff, kReso, kHold, kRelease, kEnvRateVel,
        kFx1On = 10, kFx1Alg = 11, kFx1First = 12, kFx2On = 18, kFx2Alg = 19, kFx2First = 20,
        kFx3On = 26, kFx3Alg = 27, kFx3First = 28,
        kLevel = 34, kPan, kOutput, kSend1, kSend2, kLength, kDummy2, kDummy3, kDummy4
    };
    // m of the layer parameters (k = 43 + m for layer A, 62 + m for layer B).
    enum LayerParameter
    {
        kStart = 0, kStartVel, kStartRnd, kEnd, kReverse, kLayerPitch, kPitchEnvDepth, kPitchEnvVel,
        kLayerCutoff, kFiltEnvDepth, kFiltEnvVel, kFilterOn, kFilterMode, kLayerLevel, kLevelVel,
        kLayerDummy1, kLayerDummy2, kLayerPan, kLayerDummy4
    };

    DrumModule(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~DrumModule() override;

    static int padParameterIndex(int pad, int k) { return kPadBase + kPadParameters * pad + k; }
    static int layerParameterIndex(int pad, int layer, int m)
    {
        return padParameterIndex(pad, kLayerBase + kLayerParameters * layer + m);
    }

    // vxDSP
    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    // The View records without the overview's address, which belongs to
    // this process only; every other item as getData answers it.
    const void* getStoredData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;

    // T8VoiceUser: fades the voice out fast; it goes back to the pool once silent.
    void freeVoice(T8Voice* voice, float* report) override;

    // Non-audio: gives a pad's layer (0 = A, 1 = B) a sample, taking over one
    // reference the caller holds (null clears the layer). The layer's region
    // becomes the whole sample. The sample it replaces is given back once no
    // voice plays it.
    void setLayerSample(int pad, int layer, Sample* sample);

    // Non-audio: pads A to L from the hits of a drum loop (each layer A
    // plays the loop from one hit to the next), or the whole loop on pad A
    // when it is short or has few hits. A path that does not load changes
    // nothing.
    void makeKitFromLoop(const char* path, int length);

    // Non-audio: every pad parameter back to its default and every pad data
    // item cleared.
    void resetPads();

    // Non-audio, for the randomizer: writes stored values of the parameters
    // from `first` on without applying them (a setParameter follows).
    void restoreStoredValues(int first, const float* values, int count);

    DrumModuleRandomizer& randomizer() { return *m_randomizer; }

    // Read-outs for displays and tests.
    const DrumModulePad& pad(int p) const { return m_pads[p]; }
    std::uint32_t muteMask() const { return m_muteMask.load(std::memory_order_relaxed); }
    std::uint32_t soloMask() const { return m_soloMask.load(std::memory_order_relaxed); }
    int baseKey() const { return m_baseKey; }
    int lastTriggeredPad() const { return m_lastPad.load(std::memory_order_relaxed); }
    int padLight(int p) const { return m_padLights[p].load(std::memory_order_relaxed); }
    bool partSends() const { return m_partSends; }
    bool partOutputs() const { return m_partOutputs; }
    T8StreamManager* outputBuses() const { return m_outputBuses; }
    float displayPosition(int layer) const { return m_displayPosition[layer].load(std::memory_order_relaxed); }
    // Samples waiting until no voice plays them.
    using SampledDrumCore::pendingReleaseCount;

private:
    // The per-pad data items (1301 + 15 pad + j): texts, waves, views and
    // curves of both layers and the pad's last preset text. Set and read on
    // the non-audio side.
    using LayerItems = drumpad::LayerTexts;
    struct PadItems
    {
        LayerItems layers[2];
        std::vector<char> lastPreset;
    };
    bool setPadItem(int p, int j, const void* data, int length);
    // withOverview false leaves the view record's overview pointer null and
    // the overview unbuilt, as a stored state holds no pointer.
    const void* padItem(int p, int j, int* length, bool withOverview = true);
    bool loadLayerWave(int p, int l, const char* path, int length);
    bool relink(const void* data, int length);
    void* contentList(bool missing) const;
    T8ContentStore* contentStore() const;
    const void* smallItem(int id, int* length);
    bool setSmallItem(int id, const void* data, int length);
    const void* takeLights(std::atomic<int>* lights, int* length);

    struct NoteOn
    {
        int note = 0;
        float envelopeRate = 0.0f; // of an extended note-on
        DrumLayerHit hit;
    };

    // A pad's own setting, most writes, is dispatched in line; the module's
    // wide settings out of line.
    inline void applyParameter(int index, float value);
    void applyModuleParameter(int index, float value);
    void applyPadParameter(int p, int k, float x);
    int indexValue(int index, float x) const;
    void prepareState();

    bool noteOn(const NoteOn& event);
    void noteOff(int note, bool kill);
    void startLayerVoice(DrumModuleLayerVoice& lv, DrumModulePad& pad, DrumModuleLayer& layer, const NoteOn& e);
    void updateLayerVoice(DrumModuleLayerVoice& lv);
    float renderLayerVoice(DrumModuleLayerVoice& lv, float* scratch, int frames);
    DrumLayerContext layerContext() const;

    // Layer voices rendered side by side (defined with the module's code).
    struct VoiceBatch;
    // A voice met in the block, in the order met, and its layers' levels.
    // Left unset where made: each block writes every entry it reads.
    struct BatchEntry
    {
        T8Voice* voice;
        int pad;
        float result[2];
    };
    // `releaseAt`: the sample of the block from which the voice's control
    // updates decay by `release` instead (its hold ends there).
    void addBatchJob(DrumModuleLayerVoice& lv, float* scratch, float* result, int releaseAt = kNoRelease,
                     float release = 1.0f);
    static constexpr int kNoRelease = 1 << 30;
    // Whether the batch renders a voice whose hold ends `start` samples into
    // the block as the voice would render alone, split there: neither layer
    // can end before it.
    bool releasesInBatch(const DrumModuleVoice& v, int start) const;
    // Whether a voice gathered for the batch plays into this scratch area.
    bool batchWritesTo(const float* scratch) const;
    void renderBatch();
    // A job's voice state into its lanes and back.
    void loadJob(VoiceBatch& b, int job);
    void storeJob(VoiceBatch& b, int job);
    // The voice's rates into a slot of its lanes.
    void takeRates(VoiceBatch& b, int job, int slot);
    // The voice's control update at sample k of the chunk; `steady`: known
    // steady (DrumLayerKernels::stillSteady), its short update.
    void updateJob(VoiceBatch& b, int job, int k, bool steady = false);
    // Control updates, decoding and lone reading before the lanes run.
    void readyChunk(VoiceBatch& b, int count);
    // `updated`: the chunk's control updates are made, their rates in the
    // job's slots.
    template <int Format, int Channels>
    void readJobAlone(VoiceBatch& b, int job, int count, bool updated);
    float releaseFactor(const DrumModulePad& pad, const DrumModuleVoice& v) const;

    void renderBlock(float** buffers, int frames, unsigned* flags, int offset);
    // Adds the effected pad to the two send buses, ramped to its send levels.
    void sendPad(DrumModulePad& pad, const float* scratch, int offset, int frames);
    // Where send `s` of the pad heads: nowhere while the part's sends are off.
    float sendTarget(const DrumModulePad& pad, int s) const { return m_partSends ? pad.sendTarget[s] : 0.0f; }
    // Whether sendPad has anything to do: a send that rests at a target of
    // zero neither moves nor adds.
    bool sendsMove(const DrumModulePad& pad) const
    {
        for (int s = 0; s < 2; ++s) {
            const float target = sendTarget(pad, s);
            if (pad.send[s] != target || target > 0.0f)
                return true;
        }
        return false;
    }
    void releaseOneSample();

    std::unique_ptr<vxParameterInfo[]> m_table; // this instance's copy
    bool m_partSends = true;
    bool m_partOutputs = true;
    // Pads at rest whose level and sends already sit on their targets: the
    // render skips them until a voice or a change wakes them. The part
    // settings they were set with go beside them.
    std::uint32_t m_padsSettled = 0;
    int m_settledParts = -1;
    static constexpr std::uint32_t kAllPads = (1u << kPads) - 1;
    int partBits() const { return (m_partSends ? 1 : 0) | (m_partOutputs ? 2 : 0); }
    bool m_deGlitch = false;
    bool m_lengthOn = false;
    DrumModulePad m_pads[kPads];
    std::unique_ptr<VoiceBatch> m_batch;
    // kVoiceCount entries each, made once: a block touches only the pages
    // of the entries it uses.
    std::unique_ptr<BatchEntry[]> m_entries; // by pad
    std::unique_ptr<BatchEntry[]> m_met;     // in list order, before sorting
    std::atomic<int> m_lightGrid[kPads] = {};
    std::int32_t m_answer[kPads] = {}; // the last answer of a small data item
    unsigned char m_storedView[64] = {};
    PadItems m_items[kPads];
    std::unique_ptr<DrumModuleRandomizer> m_randomizer;
};

} // namespace Nox::T8
