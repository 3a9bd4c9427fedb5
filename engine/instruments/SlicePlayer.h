#pragma once
// The slice player: one loaded loop cut into slices, one slice per key from
// key 48 up. Each slice plays through a StretchReader (reversed, faded short
// or lengthened by reading its tail backwards), a resonant state-variable
// filter with its own envelope, an amplitude envelope and a pan. The slice
// list comes from the loop's beat analysis or from its stored text, and is
// edited through data items; an audition plays the slices in sequence.
//
// Threads: construction, setData (loads, analyses, list edits) on the
// non-audio side. Slice arrays are swapped whole through an atomic pointer;
// the array current before a swap is freed only at the next swap. The loop
// reaches the audio thread by the shared content hand-over and a replaced
// one waits until no voice plays it. Prepare, parameters, events and
// process run on the audio thread and neither allocate nor lock.
#include "engine/core/Envelope.h"
#include "engine/core/PerThreadAnswer.h"
#include "engine/instruments/ContentHandOver.h"
#include "engine/instruments/StretchReader.h"
#include "engine/instruments/VoicedInstrument.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SmfWriter;

namespace Nox::T8 {

class Sample;

// One slice; also the 64-byte block of data item 49.
struct SliceRecord
{
    float beat = 0.0f;
    std::int32_t cue = 0, start = 0, end = 0, rev = 0;
    float tail = 0.0f;
    std::int32_t tag = 2;
    std::uint8_t mute = 0, reserved = 0;
    std::uint8_t reserved2[2] = {};
    float pitch = 0.5f, cutoff = 1.0f, resonance = 0.0f, decay = 1.0f, level = 0.5f, pan = 0.5f;
    const Sample* sample = nullptr;
};
static_assert(sizeof(SliceRecord) == 64, "the slice record is a 64-byte data block");

// What an editor reads (data 44): the current array and the view.
struct SliceView
{
    const SliceRecord* slices = nullptr;
    std::int32_t count = 0;
    std::int32_t currentSlice = -1;
    std::int32_t editorSlice = -1;
    std::int32_t editorWord1 = 0;
    double viewStart = 0.0;
    double viewWidth = 1.0;
    std::int32_t displayPoints = 0;
    std::int32_t displayValue = 0;
    std::int32_t changeCount = 0;
    std::uint8_t editorFlag = 0;
    std::int32_t editorWord2 = 0;
    double playStart = 0.0;
    double playEnd = 1.0;
    std::int32_t editorWord3 = 0;
};
static_assert(sizeof(SliceView) == 88, "the view record is 88 bytes");

class SlicePlayer : public VoicedInstrument
{
public:
    enum Parameter
    {
        kPitch, kFine, kBendRange, kPitchEnvDepth, kPolyphony, kStart, kExtension, kFiltOn, kFiltMode, kCutoff,
        kReso, kFiltAttack, kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel,
        kAttack, kHold, kDecay, kSustain, kRelease, kLevel, kVelSens, kLow, kMid, kHigh, kSnap, kContentInfo,
        kContent, kSliceInfo, kOriginalTempo, kPreviewInSync, kPreviewLooped, kUseRootNote, kParameterCount
    };
    static constexpr int kPublicCount = 29;
    enum FilterMode { kLowPass, kBandPass, kHighPass, kEq };
    enum DataId
    {
        kAudition = 38, kSequence = 39, kOverview = 40, kExportFirstChannel = 41, kExportAll = 42,
        kApplyTempo = 43, kViewRecord = 44, kInsert = 45, kTailSearch = 47, kRemove = 48, kReplace = 49,
        kReanalyse = 50, kReload = 51, kCrop = 52, kLoopSixteenths = 37
    };
    static constexpr int kMaxSlices = 1000;
    static constexpr int kCells = 14;
    static constexpr int kAuditionKey = 255;

    SlicePlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~SlicePlayer() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;
    void freeVoice(T8Voice* voice, float* report) override;

    // Non-audio: plays `sample` from the next block on (taking over the
    // caller's reference) and slices it from its analysis.
    void installSample(Sample* sample, const std::string& path = std::string());
    // Set by an owning preview: passed to the content store's loads.
    void setLoadFlag(bool preview) { m_loadFlag = preview; }

    // Read-outs for tests and the file audition.
    int sliceCount() const;
    std::vector<SliceRecord> slices() const;
    float loopTempo() const { return m_loopTempo; }
    float loopSixteenths() const { return m_loopSixteenths.load(std::memory_order_relaxed); }
    int currentSlice() const { return m_currentSlice.load(std::memory_order_relaxed); }
    const std::string& missingPath() const { return m_missingPath; }
    int retiredWaiting() const { return m_content.waiting(); }

    struct Voice;

private:
    struct SliceArray
    {
        std::vector<SliceRecord> records; // count + 1: the last one is the sentinel
        int count() const { return int(records.size()) - 1; }
    };

    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    void renderSpan(float* left, float* right, int frames);
    void beginBlock(int frames) override;

    void startNote(const unsigned char* event, bool extended);
    void releaseVoice(T8Voice* voice, bool kill);
    void releaseKey(int key, bool kill);
    void chokeAll();
    void markActivity(int slice, int count, int velocity);
    void stepPreview(bool trigger);
    void sendSliceNote(int key, int velocity, int sliceNumber);
    void applyPitch();
    void applyDamping();
    void takeSample();

    // Non-audio side: the list and the loop.
    const SliceArray* current() const { return m_slices.load(std::memory_order_acquire); }
    void installSlices(std::unique_ptr<SliceArray> array);
    void clearSlices();
    bool loadPath(const std::string& path);
    bool loadItem(const std::string& path, Sample*& out);
    bool parseSliceText(const char* text, int length);
    const std::string& sliceText();
    bool applyTempo();
    // The current list when an edit at fraction f of the loop may go on (p:
    // its beat); null when there is nothing to edit or, with refused set,
    // when f lies outside the loop.
    const SliceArray* editTarget(double f, double& p, bool& refused) const;
    bool insertAt(double f);
    bool removeAt(double f);
    bool replaceCurrent(const void* data, int length);
    bool cropTo(double a, double b);
    void searchTail(SliceArray& array, int n) const;
    bool relocate(int id, const void* data, int length);
    const void* exportMidi(int id, int* length);
    bool overview(void* data, int length);
    void clampToSample(SliceArray& array) const;
    void tellPatch(std::int32_t id, const void* data, int length);

    std::vector<vxParameterInfo> m_records;
    ContentHandOver m_content;
    const Sample* m_sample = nullptr;   // audio side: the loop voices play
    Sample* m_loaded = nullptr;         // non-audio side: the newest installed loop
    std::atomic<bool> m_unloaded{true};
    std::atomic<const SliceArray*> m_slices{nullptr};
    std::unique_ptr<SliceArray> m_ownedCurrent, m_previous;
    std::string m_path, m_missingPath, m_contentInfo, m_pendingText, m_text;
    SliceView m_view;
    std::unique_ptr<SmfWriter> m_export;
    std::vector<std::int32_t> m_answer;
    PerThreadAnswer m_answers;
    bool m_loadFlag = false;

    std::atomic<int> m_currentSlice{-1};
    std::atomic<std::int32_t> m_changes{0};
    std::atomic<float> m_loopSixteenths{32.0f};
    std::atomic<float> m_loopFramesPerBeat{22050.0f};
    std::atomic<std::int32_t> m_tailWindow{44};
    float m_loopTempo = 120.0f;

    EnvelopeParams m_filterEnvelope, m_ampEnvelope;
    float m_invRate = 1.0f / 44100.0f;
    float m_pitchSemis = 0.0f, m_bendRange = 12.0f, m_bend = 0.0f, m_pitchExtra = 0.0f, m_pitchRatio = 1.0f;
    bool m_useRootNote = false, m_filterOn = true, m_previewInSync = true, m_previewLooped = true;
    bool m_reverseHold = false;
    std::array<bool, 3> m_bandOn{{true, true, true}};
    int m_filterMode = kLowPass;
    float m_start = 0.0f, m_cutoffTarget = 0.0f, m_cutoffNow = 0.0f, m_damping = 0.0f;
    float m_filterEnvDepth = 0.0f, m_pitchEnvDepth = 0.0f, m_level = 0.5f;
    std::int32_t m_changeCount = 0;
    int m_previewIndex = -1, m_previewCountdown = -1, m_previewVelocity = 100;
    std::atomic<std::int32_t> m_auditionRequest{0}, m_previewRequest{0};
    std::atomic<float> m_tempoRequest{-1.0f}; // a load's tempo value; negative: none
    // Written by notes on the audio thread, decayed by an editor's reads.
    std::array<std::atomic<std::int32_t>, kCells> m_cells{};
    std::array<std::int32_t, kCells> m_cellAnswer{};
    std::array<std::int32_t, 5> m_cadInfo{{3, 3, 1, kCells, 2}};

    static constexpr int kWorkFrames = 512;
    std::unique_ptr<float[]> m_work;
};

} // namespace Nox::T8
