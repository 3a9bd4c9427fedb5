#pragma once
// The time-stretching sample player: one loaded sample played from notes
// so that pitch and playback speed are independent. The note sets the
// pitch; the speed follows the host tempo over the sample's own tempo (tempo
// sync) or the Speed parameter. Each voice reads the sample with a
// two-head StretchReader and picks where every next segment starts; a
// per-voice multimode filter with its own envelope, an amplitude envelope,
// level and pan curves over the sample position and key pan follow.
//
// Threads: construction, setData and idle on the non-audio side (a content
// path loads where setData runs); the sample reaches the audio thread by
// the shared content hand-over, and a replaced one is handed back once no
// voice plays it. Prepare, parameters, events and process run on the audio
// thread and neither allocate nor lock.
#include "engine/content/GrooveOffset.h"
#include "engine/content/Sample.h"
#include "engine/core/BreakpointCurve.h"
#include "engine/core/Envelope.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/PerThreadAnswer.h"
#include "engine/instruments/ContentHandOver.h"
#include "engine/instruments/StretchReader.h"
#include "engine/fx-time/GrooveFollow.h"
#include "engine/instruments/VoicedInstrument.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace Nox::T8 {

class Sample;

// The groove offsets are kept up to date for the editor; playback does not
// apply them.
class Stretcher : public VoicedInstrument, public GrooveOffset
{
public:
    enum Parameter
    {
        kPitch, kFine, kBendRange, kPolyphony, kMode, kTempoSync, kSelfSync, kGrooveDepth, kSpeed, kWindow,
        kTransients, kRandom, kFormant, kKeyFormant, kStart, kFiltOn, kFiltMode, kCutoff, kReso, kFiltAttack,
        kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel, kFiltKey, kAttack, kHold,
        kDecay, kSustain, kRelease, kLevel, kVelSens, kKeyPan, kTest, kContentInfo, kContent, kViewData,
        kLevelCurve, kPanCurve, kLoopMode, kUserMode, kTempo, kParameterCount
    };
    static constexpr int kPublicCount = 36;
    enum Mode { kPolyphonic, kMonophonic, kVocoder, kCyclic, kVarispeed };
    enum FilterMode { kLowPass, kBandPass, kHighPass, kEq };
    static constexpr int kViewBytes = 104;
    static constexpr int kZoomReset = 48;

    Stretcher(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Stretcher() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    const void* getStoredData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void transportChanged(int kind, float value) override;
    void idle() override;
    void freeVoice(T8Voice* voice, float* report) override;
    T8Voice* detachVoice(T8Voice* voice) override;
    void returnVoice(T8Voice* voice) override;

    // Non-audio: plays `sample` from the next block on, taking over the
    // caller's reference; sets root key, loop and view from it, and
    // its tempo from the next block (or prepare) on.
    void installSample(Sample* sample, const std::string& path = std::string());

    // Non-audio, set by an owning preview player: loads pass `loadFlag` as
    // the store's first flag and mark themselves as a preview's; a preview
    // in Varispeed builds no analyses.
    void setOwnedByPreview(bool owned) { m_ownedByPreview = owned; }
    void setLoadFlag(bool flag) { m_loadFlag = flag; }

    // Root key folded into the range the stretch modes are tuned for.
    static int foldRootKey(int key);

    // Inspection (tests).
    int rootKey() const { return m_rootKey.load(std::memory_order_relaxed); }
    float speed() const { return m_speed; }
    int activeMode() const { return m_mode; }
    const std::string& missingPath() const { return m_missingPath; }
    // Mode the newest voice plays in (after falling back), -1 without one.
    int newestVoiceMode() const;
    // The newest voice's reader, null without a voice.
    const StretchReader* newestReader() const;
    // Benchmarks: the newest voice, moved to `position` (source frames),
    // decides its next segment as its render does when a crossfade ends.
    // Polyphonic, Cyclic and Varispeed voices; others are left alone.
    void decideNextSegment(double position);

    struct View
    {
        double start = 0.0, end = 1.0, loopLength = 0.0, loopEnd = 1.0, zoomStart = 0.0, zoomEnd = 1.0;
    };
    View view() const;

    // Per-voice state, kept in the module's state store; the pool's voice
    // record holds its address.
    struct Voice;

private:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    void beginBlock(int frames) override;
    void endBlock() override;
    // extended: a note with step settings; engine: an engine note record
    // (fine offset, legato flag) rather than a raw note-on.
    void startNote(const unsigned char* event, int note, int velocity, bool extended, bool engine);
    void stopVoice(Voice& v, T8Voice* voice, bool hard);
    void releaseNote(int note, bool hard);
    // The voice plays `note` from now on; tuning sent for its old note goes.
    static void glideTo(Voice& v, T8Voice* voice, int note);
    void retune(const unsigned char* event);
    void releaseState(T8Voice* voice);
    void applySpeed();
    void applyVoiceLimit();
    void askParent(int index, float value);
    bool loadPath(const std::string& path);
    void setView(const View& v);
    // The view record (id 38); `stored`: the form a stored patch keeps.
    const void* viewAnswer(int* length, bool stored);
    // A voice's end frame and loop from the view (and its own loop mode).
    void setPlayRange(Voice& v, const View& view);
    // The view's loop changed under a looping voice: new range, and the
    // position and reader taps brought back inside it.
    void updateLoopRange(Voice& v, const View& view);
    static double wrapBelow(double x, double end, double loop);
    void placeNextSegment(Voice& v, double position, float readSpeed);
    std::int32_t renderChunk(Voice& v, float* left, float* right, int frames);
    // Source frames a voice reads per output frame.
    float readSpeedOf(const Voice& v, float pitchFactor, float formantFactor) const;
    void takeSample();
    // Non-audio: the missing analyses, at once (a load) ...
    static void buildAnalyses(Sample& sample, bool withPitch);
    // ... or one stage per idle call; true while stages remain.
    bool advanceAnalysis();
    float periodAt(const Voice& v, double x) const;
    double onsetFrame(const Voice& v, int index) const;
    // The next segment of an onset-following voice: its rate and start;
    // answers its length in source frames.
    double placeAtOnsets(Voice& v, double position, float readSpeed, float& rate, double& b);
    void placePeriod(Voice& v, float pitchFactor, float formantFactor, float readSpeed);
    // Segments per source frame for grains of the Grain Size.
    float windowRate(const Sample& sample) const;

    std::vector<vxParameterInfo> m_records;
    ContentHandOver m_content;
    const Sample* m_sample = nullptr; // audio side: the current sample
    std::string m_path, m_missingPath, m_contentInfo;
    std::array<unsigned char, kViewBytes> m_viewRecord{};
    std::vector<std::int32_t> m_answer;
    PerThreadAnswer m_answers;
    // The curves as last accepted, answered by their data ids.
    std::vector<unsigned char> m_levelBlob, m_panBlob;
    bool m_ownedByPreview = false, m_loadFlag = true;
    GrooveFollow m_grooveFollow;
    // Idle's analysis in stages: the sample (a reference of its own, so a
    // sample replaced or unloaded meanwhile lives until the job lets go),
    // its mono mix, the next stage.
    struct AnalysisJob
    {
        AnalysisJob() = default;
        explicit AnalysisJob(Sample* s) : sample(s)
        {
            if (sample)
                sample->addReference();
        }
        AnalysisJob(const AnalysisJob&) = delete;
        AnalysisJob& operator=(const AnalysisJob&) = delete;
        AnalysisJob& operator=(AnalysisJob&& other) noexcept
        {
            if (this != &other) {
                if (sample)
                    sample->release();
                sample = std::exchange(other.sample, nullptr);
                mono = std::move(other.mono);
                stage = std::exchange(other.stage, 0);
            }
            return *this;
        }
        ~AnalysisJob()
        {
            if (sample)
                sample->release();
        }
        Sample* sample = nullptr;
        std::unique_ptr<float[]> mono;
        int stage = 0;
    } m_job;

    // View (written by setData, read by voices as whole doubles).
    std::atomic<double> m_viewStart{0.0}, m_viewEnd{1.0}, m_loopLength{0.0}, m_loopEnd{1.0};
    std::atomic<double> m_zoomStart{0.0}, m_zoomEnd{1.0};
    std::atomic<double> m_playPosition{-1.0};
    std::atomic<std::int32_t> m_viewChanges{0};
    std::atomic<int> m_rootKey{60};
    std::atomic<float> m_beats{0.0f};
    std::atomic<std::int32_t> m_loadedFrames{0};
    std::atomic<float> m_loadedRate{0.0f};
    std::atomic<bool> m_unloaded{false};
    std::atomic<bool> m_analysisWanted{false};
    std::atomic<Sample*> m_installed{nullptr};
    // A loaded sample's Tempo value (normalised) for the next block; below 0: none.
    std::atomic<float> m_pendingTempo{-1.0f};

    BreakpointCurve m_levelCurve, m_panCurve;
    EnvelopeParams m_filterEnvelope, m_ampEnvelope;

    // Derived from parameters (audio thread).
    float m_transpose = 0.0f, m_bendRange = 12.0f, m_bend = 0.0f, m_bendOffset = 0.0f, m_pitchTotal = 0.0f;
    float m_levelGain = 1.0f, m_speed = 1.0f, m_windowSeconds = 0.044f, m_randomDepth = 0.0f;
    float m_start = 0.0f, m_cutoffTarget = 0.0f, m_cutoffNow = 0.0f, m_damping = 0.0f, m_envDepth = 0.0f;
    float m_formantShift = 0.0f, m_formantKeyscale = 0.057762265f;
    float m_keyTrack = 0.0f, m_altPan = 0.5f, m_secondsPerBeat = 0.5f, m_outputInvRate = 1.0f / 44100.0f;
    int m_mode = kPolyphonic, m_loopMode = 0, m_filterMode = kLowPass, m_keyPanMode = 0;
    bool m_tempoSync = true, m_selfSync = false, m_filterOn = true, m_monoPlay = true, m_sustain = false;
    std::int32_t m_changeCount = 0;
    double m_hostTempoSeen = 0.0;
    NoteStack m_noteStack;

    static constexpr int kWorkFrames = 512;
    std::unique_ptr<float[]> m_work;
    T8VoiceStateStore<Voice> m_states;
};

} // namespace Nox::T8
