#pragma once
// What both sampled drum modules hold alike besides their pads: the sound
// of the module as a whole (rate, global pitch, cutoff and decay, release
// scale, smoothing), mute and solo, the editor's read-outs, and the voice
// steps they take alike: mute and solo at a hit, the hold and release of a
// voice, a kill and a release. Each module derives from it and keeps what
// its own Part gives it.
//
// Threads: the masks, lights, positions and audition are atomics read by
// displays and written by the editor's thread; everything else belongs to
// the audio thread once prepared.
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/DrumLayerKernels.h"
#include "engine/drum/DrumSampleReleases.h"
#include "engine/drum/DrumVoice.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Nox::T8 {

class T8StreamManager;

namespace drumpad {

// Where a module keeps its pads' parameters in its table, and its layer and
// effect parameters within a pad's.
struct PadLayout
{
    int layerBase;       // k of layer A's first parameter
    int layerParameters; // per layer
    int layerPan;        // m of the layer pan
    int effectOn;        // k of slot 1's on switch; its kind follows
    int effectFirst;     // k of slot 1's first effect parameter
    int effectStride;    // k from one slot's to the next
    int effectCount;     // effect parameters per slot
    int padLevel;        // k of the pad's level; its pan follows
    int padBase;         // index of pad 1's first parameter
    int padParameters;   // per pad
    int padEnd;          // index past the last pad's
};

} // namespace drumpad

// Storage that comes zeroed from the system (calloc), and elements made
// without a value left as the memory holds them: a vector sized up once
// after its block is reserved reads as zeros without a pass writing them.
// Only memory never written since its reserve is known to be zero.
template <class T>
struct ZeroedAllocator
{
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&)
    {
    }
    T* allocate(std::size_t n)
    {
        if (void* block = std::calloc(n, sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t) { std::free(block); }
    template <class U>
    void construct(U* at)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const ZeroedAllocator<U>&) const
    {
        return false;
    }
};

class SampledDrumCore
{
public:
    static constexpr int kCorePads = 16;
    static constexpr int kCoreDefaultBaseKey = 48;

    // Replaced samples waiting for their voices to end.
    int pendingReleaseCount() const { return m_releases.count(); }

protected:
    static constexpr float kKillDecay = 0.95f; // per control update: a fast fade
    static constexpr float kPadLevelSnap = 0.0001f;

    // Whether mute or solo keep pad p silent.
    bool padSilenced(int p) const
    {
        const std::uint32_t bit = 1u << p;
        const std::uint32_t solo = m_soloMask.load(std::memory_order_relaxed);
        return (m_muteMask.load(std::memory_order_relaxed) & bit) || (solo != 0 && !(solo & bit));
    }

    // What the layer kernels read of the module.
    DrumLayerContext layerContext(bool centreBoost, bool smoothedPan) const
    {
        DrumLayerContext ctx;
        ctx.sampleRate = m_sampleRate;
        ctx.globalPitch = m_globalPitch;
        ctx.pitchEventOffset = m_pitchEventOffset;
        ctx.globalCutoffOffset = m_globalCutoffOffset;
        ctx.cutoffSmoothing = m_cutoffSmoothing;
        ctx.silence = m_silence;
        ctx.centreBoost = centreBoost;
        ctx.smoothedPan = smoothedPan;
        return ctx;
    }

    // A voice's rate factor from its starting one, the hit's velocity and
    // the pad's velocity to envelope rate.
    static float velocityRate(float rateFactor, int velocity, float sensitivity)
    {
        const float v = float(velocity) / 127.0f;
        if (sensitivity > 0.01f)
            rateFactor *= (v - 1.0f) * sensitivity + 1.0f;
        else if (sensitivity < -0.01f)
            rateFactor *= sensitivity * v + 1.0f;
        return rateFactor;
    }

    // The hold of a voice in samples; `decay` is the module's decay times
    // whatever the pad adds to it.
    static int holdSamples(double decay, float rateFactor, float hold)
    {
        const double factor = decay * rateFactor;
        const double v = factor * factor * hold;
        if (!(v > 0.0))
            return 0;
        return v >= double(INT_MAX) ? INT_MAX : int(v);
    }

    // The per-update release factor of a voice; `padRelease` is the pad's
    // release times whatever the pad adds to it.
    float releaseFactor(float padRelease, const DrumModuleVoice& v) const
    {
        const float x = padRelease * m_globalDecayFactor * v.rateFactor;
        return std::exp(std::pow(32000.0f, -x) * m_releaseScale);
    }

    static void killVoice(DrumModuleVoice& v)
    {
        v.holdCountdown = 0;
        v.killed = true;
        v.layers[0].decayFactor = kKillDecay;
        v.layers[1].decayFactor = kKillDecay;
    }

    // Ends the hold; the release is set at the next block.
    static void releaseVoice(DrumModuleVoice& v)
    {
        v.holdCountdown = 0;
        --v.changeCount;
    }

    // T8VoiceUser::freeVoice of both: reports the voice's level and age and
    // fades it out fast when it is the owner's.
    static void freeVoice(T8VoiceUser* owner, T8Voice* voice, float* report)
    {
        if (!voice)
            return;
        if (report) {
            report[0] = voice->getLevel();
            report[1] = voice->getAge();
        }
        if (voice->owner == owner)
            killVoice(voice->stateAs<DrumModuleVoice>());
    }

    // Kills every voice of a user's list; releases those that play `note`.
    static void killVoices(T8Voice* first);
    static void releaseNote(T8Voice* first, int note);
    // Whether a voice of a user's list plays `sample`.
    static bool voicesPlay(T8Voice* first, const Sample* sample);

    // The first steps of a hit on `note`: the pad it plays, its light lit,
    // and its last-hit read-out set; -1 when it sounds nothing, with whether
    // the event counts as taken in *taken (a muted pad takes it silently).
    int padForHit(int note, const DrumLayerHit& hit, bool* taken);
    // An audition from the editor as a note-on of its pad; false when none
    // is waiting.
    bool takeAudition(unsigned char event[3]);

    // What both take alike of the events besides notes: all notes off and
    // all sound off (controllers 120 and 123) fade every voice out fast; a
    // pitch record. False for any other.
    bool moduleEvent(const unsigned char* event, T8Voice* voices);
    // Whether a sample set for layer l of pad p has a layer; one that has
    // none is given back at once.
    static bool takesLayer(int p, int l, Sample* sample);

    // A float of an engine note record at byte `offset`.
    static float eventFloat(const unsigned char* event, int offset)
    {
        float v;
        std::memcpy(&v, event + offset, sizeof v);
        return v;
    }
    // The hit of a step or extended note-on record: its velocity, both pitch
    // offsets and gain, and an extended one's pan, cutoff scale and
    // direction. The envelope rate and slice are each module's own.
    static DrumLayerHit readHit(const unsigned char* event);
    // A pitch record: octaves and semitones, for every voice from now on.
    void takePitchEvent(const unsigned char* event);

    // Destruction, after the voices are freed: gives back the sample each
    // layer of `pads` holds in `held(layer)`.
    template <class Pads, class Held>
    static void releaseLayerSamples(Pads& pads, Held held)
    {
        for (auto& pad : pads)
            for (auto& layer : pad.layers)
                if (auto* s = held(layer).exchange(nullptr))
                    s->release();
    }

    // Gives a replaced sample back once no voice plays it (see
    // DrumSampleReleases).
    void queueRelease(Sample* sample) { m_releases.queue(sample); }

    // Construction: joins the voices and output buses of the patch the
    // module stands in, a step above other voices; the patch.
    vxDSP_Parent* joinPatch(T8VoiceUser& user, vxDSP_Parent* parent);
    // The editor cleared the pad lights.
    void clearPadLights()
    {
        for (std::atomic<int>& light : m_padLights)
            light.store(0, std::memory_order_relaxed);
    }

    // Prepare, non-audio: the rate and block size from the stream (8192
    // frames without one), and what follows from them.
    void takeStream(const vxStreamInfo* info);
    void prepareRates();
    // A pad's effect slots over their parameters, `stride` values apart
    // from `first`, reset.
    void prepareEffectSlots(DrumModulePad& pad, float* first, int stride);
    // Construction: the same before any stream, without a block size.
    void attachEffectSlots(DrumModulePad& pad, float* first, int stride);
    // Pad p and its local number k of parameter `index`; false when it is
    // no pad's.
    static bool padIndex(int index, const drumpad::PadLayout& layout, int* p, int* k)
    {
        if (index < layout.padBase || index >= layout.padEnd)
            return false;
        *p = (index - layout.padBase) / layout.padParameters;
        *k = (index - layout.padBase) % layout.padParameters;
        return true;
    }
    // Record `index` of an instance's table of `count` (null past its end),
    // a pad's effect parameter rewritten for the effect its slot plays:
    // label, default and type. padAt(p): pad p's sound part.
    template <class PadAt>
    static vxParameterInfo* tableRecord(vxParameterInfo* table, int count, int index, const drumpad::PadLayout& layout,
                                        PadAt padAt)
    {
        if (index < 0 || index >= count)
            return nullptr;
        vxParameterInfo& record = table[index];
        int p = 0;
        int k = 0;
        if (padIndex(index, layout, &p, &k))
            effectRecord(record, padAt(p), k, layout);
        return &record;
    }
    static void effectRecord(vxParameterInfo& record, const DrumModulePad& pad, int k,
                             const drumpad::PadLayout& layout);
    // Construction: this instance's copy of the module's parameter table
    // (the module rewrites records when asked for them).
    static std::unique_ptr<vxParameterInfo[]> copyTable(const std::vector<vxParameterInfo>& records);

    // A voice whose hold ends within the block: held up to the end of the
    // hold and released from there at `release()`; the layers' levels in
    // result.
    template <class Release>
    static void renderThroughRelease(const DrumLayerContext& ctx, DrumModuleVoice& v, float* scratch, int frames,
                                     float result[2], Release release)
    {
        const int start = v.holdCountdown;
        DrumLayerKernels::renderLayerVoice(ctx, v.layers[1], scratch, start);
        DrumLayerKernels::renderLayerVoice(ctx, v.layers[0], scratch, start);
        v.holdCountdown = 0;
        v.layers[0].decayFactor = v.layers[1].decayFactor = release();
        result[1] = DrumLayerKernels::renderLayerVoice(ctx, v.layers[1], scratch + 2 * start, frames - start);
        result[0] = DrumLayerKernels::renderLayerVoice(ctx, v.layers[0], scratch + 2 * start, frames - start);
    }
    // After a voice's block: its level for the voice manager from its
    // layers' levels, above the module's priority; the position noted when
    // the voice plays the selected pad. False when it is silent: the module
    // gives it back.
    static bool voiceSounds(T8Voice* voice, const float result[2], int priority, bool selected, float position[2]);

    // Renders a block longer than the scratch area in pieces:
    // render(frames, offset) for each.
    template <class Render>
    void inPieces(int frames, int offset, Render render) const
    {
        while (frames > 0) {
            const int n = std::min(frames, m_maxBlockSize);
            render(n, offset);
            frames -= n;
            offset += n;
        }
    }
    // The track level the parent patch asks for ('trlv'); 1 without one.
    static float trackTarget(vxDSP_Parent* parent);
    // The track level a pad on output bus `output` follows through the
    // block: only pads on an output bus follow it.
    void trackRamp(int output, float trackTarget, float* track, float* trackStep) const;
    // The pad's effect slots over its scratch area; a slot switched off is
    // reset once. Whether any slot ran.
    static bool runPadEffects(DrumModulePad& pad, float* scratch, int frames);
    // Where the selected pad's layers play, the earliest of its voices.
    static void notePosition(const DrumModuleVoice& v, float position[2]);
    // Mixes the pad's interleaved scratch area into its output (the
    // module's outputs or output bus n) at the pad's level, ramped towards
    // its target, and the track level, and clears the area. `silent`: the
    // area holds only zeros, so at steady gains there is nothing to add.
    void mixPadOut(DrumModulePad& pad, bool toOutput, float** buffers, unsigned* flags, int offset, int frames,
                   float* scratch, float* track, float trackStep, bool silent = false);
    // Whether the pad's level has come close enough to `target` to snap.
    static bool levelSettled(const DrumModulePad& pad, float target);
    // The module's own outputs from `offset` (null without both), cleared
    // by the first pad of a block whose outputs came uninitialised.
    static void moduleOutputs(float** buffers, unsigned* flags, int offset, int frames, float** left,
                              float** right);
    // A sounding pad's block: its hold-over counted down and its effects
    // run over its scratch area. Whether any effect ran.
    static bool padEffects(DrumModulePad& pad, float* scratch, int frames);
    // Then the mix of the area into the pad's output at the track level the
    // pad follows.
    // True where the module's outputs are left to clear (moduleOutputs)
    // once the block's pads have mixed.
    bool padMix(DrumModulePad& pad, bool toOutput, float trackTarget, float** buffers, unsigned* flags, int offset,
                int frames, float* scratch, bool silent = false);
    void busPadMix(DrumModulePad& pad, bool toOutput, float trackTarget, float** buffers, unsigned* flags, int offset,
                   int frames, float* scratch, bool silent);

    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    int m_maxBlockSize = 0;
    std::atomic<int> m_selectedPad{0};
    int m_displayValues[2] = {1, 1}; // kept for the editor
    // An audition note (note x 256 + velocity, 0 when none): set by the
    // editor's thread, taken by the audio thread at the next block.
    std::atomic<int> m_audition{0};
    int m_baseKey = kCoreDefaultBaseKey;
    std::atomic<std::uint32_t> m_soloMask{0};
    std::atomic<std::uint32_t> m_muteMask{0};
    int m_padHoldOver = 22050;
    float m_globalPitch = 0.0f;
    float m_pitchEventOffset = 0.0f;
    float m_globalCutoffOffset = 0.0f;
    float m_globalDecayFactor = 1.0f;
    float m_releaseScale = 0.0f;
    float m_rampRate = 0.0f;
    float m_cutoffSmoothing = 0.0f;
    T8StreamManager* m_outputBuses = nullptr;
    std::vector<float, ZeroedAllocator<float>> m_scratch; // per pad, interleaved stereo
    // Each pad's area starts on a cache line (the scratch holds room to
    // move its start there): the pad mix's eight-frame loads and stores
    // then never straddle two lines.
    float* padScratch(int pad);
    size_t scratchStride() const;
    size_t scratchValues() const;
    // Sized at construction from a fresh block and not yet written: the
    // first preparation need not zero it.
    bool m_scratchFresh = false;
    const float m_silence[2] = {0.0f, 0.0f};
    // Written by the audio thread, read (and the lights counted down) by
    // displays on another.
    std::atomic<float> m_displayPosition[2] = {-1.0f, -1.0f};
    std::atomic<int> m_lastPad{-1};
    std::atomic<int> m_padLights[kCorePads] = {};
    float m_trackLevel = 1.0f;
    DrumSampleReleases m_releases;
};

} // namespace Nox::T8
