#pragma once
// The second sampled drum module: sixteen pads (A to P) of two sample layers
// each, played with the drum module's layer-voice kernels (no centre boost,
// a smoothed pan, no sends, no length factor). A layer whose sample carries
// beat slices is marked as a loop; it is scheduled through the module's own
// event queue, which is why the module is a queued MIDI part that renders
// itself.
//
// Threads: construction, prepare, setData of the pad items and idle run on
// the non-audio side; process, handleEvent and the queue on the audio
// thread, which neither allocates nor locks. A new sample reaches the audio
// thread through the layer's loaded-sample reference and its changed flag,
// taken at the start of the next process call; a replaced sample goes
// through the shared release queue and is never freed on the audio thread.
#include "engine/content/ContentItem.h"
#include "engine/core/MidiPart.h"
#include "engine/core/PartEvent.h"
#include "engine/core/SequencerSupport.h"
#include "engine/core/Voices.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumPadItems.h"
#include "engine/drum/DrumSampleReleases.h"
#include "engine/drum/SampledDrumCore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class T8ContentStore;

namespace Nox::T8 {

class Sample;
class T8StreamManager;

// A layer's loop record. Everything but the two flags belongs to the audio
// thread.
struct NOXLayerLoop
{
    enum State { kIdle = 0, kStartRequested = 1, kRunning = 2 };

    std::atomic<int> loopOn{0};
    int state = kIdle;
    // Beats since the loop started, up to the start of the current block:
    // counted in whole samples so that where a slice lands never depends on
    // the block size.
    PlayPosition position;
    int slice = -1; // the slice most recently scheduled
    int velocity = 0;
    std::atomic<int> sampleChanged{0};
    // Step events played in the current block; never more than the slice count.
    int stepsThisBlock = 0;
};

struct NOXDrumLayerItems : drumpad::LayerTexts
{
    float curveLength = 10.0f; // seconds
    // The region as set (fractions of the sample); the audio side copies it
    // into the layer with the sample at its next process call.
    std::atomic<double> regionStart{0.0};
    std::atomic<double> regionEnd{1.0};
    std::atomic<int> regionChanged{0};
    void setRegion(double start, double end)
    {
        regionStart.store(start, std::memory_order_relaxed);
        regionEnd.store(end, std::memory_order_relaxed);
        regionChanged.store(1, std::memory_order_release);
    }
    std::atomic<Sample*> loaded{nullptr}; // the module holds one reference
};

struct NOXDrumPad
{
    // The fields the shared kernels read: pitch, cutoff, resonance, hold,
    // release, pan, level, effect slots and the two layers.
    DrumModulePad core;
    float quantize = 0.0f;
    float grid = 0.25f; // beats
    int playMode = 1;   // 0 Note On, 1 One Shot
    std::vector<char> lastPreset;
    NOXDrumLayerItems layers[2];
};

class NOXDrumModule : public T8MidiPartArp, public T8VoiceUser, protected SampledDrumCore
{
public:
    static constexpr int kPads = 16;
    static_assert(kPads == kCorePads, "the core's scratch holds an area per pad");
    static constexpr int kPadBase = 3;
    static constexpr int kPadParameters = 66;
    static constexpr int kLayerBase = 34; // layer B at 50
    static constexpr int kLayerParameters = 16;
    static constexpr int kDataBase = 1059;
    static constexpr int kDataPerPad = 15;
    static constexpr int kBaseKey = 1299;
    static constexpr int kSwing = 1300;
    static constexpr int kMakeKitFromLoop = 1301;
    static constexpr int kPublicCount = 1059;
    static constexpr int kTotalCount = 1302;
    static constexpr int kDefaultBaseKey = 48;

    enum GlobalParameter { kPitch = 0, kCutoff = 1, kDecay = 2 };
    enum PadParameter
    {
        kPoly = 0, kGroup, kMute, kSolo, kPadPitch, kPadCutoff, kReso, kHold, kRelease, kEnvRateVel,
        kFx1On = 10, kFx1Alg = 11, kFx1First = 12, kFx2On = 16, kFx2Alg = 17, kFx2First = 18,
        kFx3On = 22, kFx3Alg = 23, kFx3First = 24,
        kLevel = 28, kPan, kOutput, kQuantMode, kQuantize, kLoopPlayMode
    };
    enum LayerParameter
    {
        kStart = 0, kStartVel, kStartRnd, kEnd, kReverse, kLayerPitch, kPitchEnvDepth, kPitchEnvVel,
        kLayerCutoff, kFiltEnvDepth, kFiltEnvVel, kFilterOn, kFilterMode, kLayerLevel, kLevelVel, kLayerPan
    };

    NOXDrumModule(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~NOXDrumModule() override;

    static int padParameterIndex(int pad, int k) { return kPadBase + kPadParameters * pad + k; }
    static int layerParameterIndex(int pad, int layer, int m)
    {
        return padParameterIndex(pad, kLayerBase + kLayerParameters * layer + m);
    }
    static int dataIndex(int pad, int j) { return kDataBase + kDataPerPad * pad + j; }
    // The pad and local number of an index or data id: 0 to 3 are pad 0's
    // own number, pad parameters 3 + k, pad items 1059 + j.
    static void decodeIndex(int index, int* pad, int* local);

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void renderSubBlock(float** buffers, int frames, unsigned* flags, int offset) override;
    void handleDueEvent(int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;
    void freeVoice(T8Voice* voice, float* report) override;

    // Non-audio: the sample at `path` on all sixteen pads, a semitone apart
    // (pad 8 at the sample's own pitch), each with the selected pad's region.
    void spreadSample(const char* path, int length);
    // Non-audio: pads from the hits of a sliced loop, in kit mode (kick,
    // snare, hats, then slices) or slice mode (slice by slice). A path that
    // does not load, has no frames or fewer than two slices changes nothing.
    void makeKitFromLoop(const char* path, int length, bool kitMode);

    // Non-audio: gives a pad's layer (0 = A, 1 = B) a sample, taking over one
    // reference the caller holds (null clears the layer); the region becomes
    // the whole sample. The audio thread takes it at its next process call.
    void setLayerSample(int pad, int layer, Sample* sample);

    // The length in beats of a sample's slice loop (its slice table's last
    // beat position); 0 when the sample cannot loop: fewer than two slices,
    // or a length that is not positive and finite.
    static double loopBeats(const Sample* sample);

    // Read-outs for displays and tests.
    const NOXDrumPad& pad(int p) const { return m_pads[p]; }
    std::uint32_t muteMask() const { return m_muteMask.load(std::memory_order_relaxed); }
    std::uint32_t soloMask() const { return m_soloMask.load(std::memory_order_relaxed); }
    int baseKey() const { return m_baseKey; }
    float swing() const { return m_swing; }
    bool loopOn(int pad, int layer) const { return m_loops[pad + 16 * layer].loopOn.load() != 0; }
    // Audio-thread read-outs of a loop record (layer 0 = A, 1 = B).
    int loopState(int pad, int layer) const { return m_loops[pad + 16 * layer].state; }
    int loopSlice(int pad, int layer) const { return m_loops[pad + 16 * layer].slice; }
    double loopPosition(int pad, int layer) const { return m_loops[pad + 16 * layer].position.position(m_beatsPerSample); }
    double samplesPerBeat() const { return m_samplesPerBeat; }
    bool transportPlaying() const { return m_transportPlaying; }
    int padLight(int p) const { return m_padLights[p].load(std::memory_order_relaxed); }
    int changeCount() const { return m_changeCount; }
    using SampledDrumCore::pendingReleaseCount;

private:
    struct NoteOn
    {
        int note = 0;
        int velocity = 0;
        float rate = 1.0f; // envelope rate value of an extended note-on
        DrumLayerHit hit;
    };
    static NoteOn readNoteOn(const unsigned char* event);

    void applyParameter(int index, float x);
    void applyPadParameter(int p, int k, float x);
    int indexValue(int index, float x) const;
    void prepareState();
    DrumLayerContext layerContext() const;

    bool setPadItem(int p, int j, const void* data, int length);
    const void* padItem(int p, int j, int* length);
    bool loadLayerWave(int p, int l, const char* path, int length);
    void setLoaded(int p, int l, Sample* sample);
    T8ContentStore* contentStore() const;
    void resetAll();
    void cutCurves(int p);
    void* contentList(bool missing) const;
    bool relink(const void* data, int length);
    void clearPadsForKit();
    void setRegion(int p, double start, double end);

    bool noteOn(const NoteOn& e);
    bool noteOff(int note, int velocity);
    void startPadVoice(const NoteOn& e, int pad, int layers);
    void startVoice(T8Voice* voice, const NoteOn& e, int pad, int layers);
    void startLayerLoop(int record, int velocity);
    void scheduleNextSlice(int record);
    void stopLayerLoop(int pad, int layer);
    void cancelQueued(int record);
    std::int32_t sliceDueTime(const NOXLayerLoop& loop, double beat) const;
    void dropCancelledEvents();
    void takeTempo(double beatsPerSample);
    float releaseFactor(const DrumModulePad& pad, const DrumModuleVoice& v) const;
    void renderBlock(float** buffers, int frames, unsigned* flags, int offset);
    void takeNewSamples();
    void releaseOneSample();
    bool samplePlays(const Sample* sample) const;

    std::unique_ptr<vxParameterInfo[]> m_table;
    std::vector<float> m_lastApplied;
    bool m_applyAlways = true;
    vxParameterInfo m_info{};
    std::string m_label;
    std::string m_shortLabel;

    NOXLayerLoop m_loops[32];
    float m_swing = 0.0f;
    // Until the host gives a tempo the loops count 120 beats per minute.
    double m_beatsPerSample = 2.0 / 44100.0;
    double m_samplesPerBeat = 22050.0;
    bool m_hostTempo = false;
    // Reused for every slice: the step event queued and the note-on it plays.
    PartEvent m_stepTemplate{};
    PartEvent m_noteOnTemplate{};
    // Where the audio thread is inside the current process call (0 between
    // calls: a hit then arrives at the start of the next block).
    bool m_inProcess = false;
    int m_blockFrames = 0;
    int m_blockOffset = 0;
    int m_callOffset = 0;
    // Live step events kept while the queue drops its cancelled ones.
    PartEvent m_kept[32];
    int m_changeCount = 0;
    unsigned char m_viewAnswer[64] = {};
    bool m_partOutputs = true;
    NOXDrumPad m_pads[kPads];
    std::int32_t m_answer = 0;
    std::int32_t m_lightsAnswer[kPads] = {};
    float m_floatAnswer[2] = {};
    unsigned char m_byteAnswer = 0;
    bool m_kitBuilding = false;
    bool m_transportPlaying = false;

};

} // namespace Nox::T8
