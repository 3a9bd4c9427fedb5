#pragma once
// "MultiTapDelay" and the engine it shares with "MultiTapSurround": the
// input summed to mono, filtered and written into two four-second lines
// (one with the feedback loop, one without); a feedback loop read at one
// tap ("From") and written back at the input or at another tap ("To"); five
// taps, each a share of the master Delay, with level, pan and switch. Every
// change of a tap, of From or of To cross-fades between the old and the new
// read position, so nothing clicks.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the lines). setParameter, transportChanged and process run
// on the audio thread and allocate nothing. getParameterInfo and getData may
// come from any thread: they read stored values and flags the audio thread
// stores whole.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"

#include <atomic>

namespace Nox::T8 {

class MultiTapEngine;

// The value type of Delay and of the tap delays. Each record of each
// instance has its own object; it reads that instance's Sync and Delay when
// asked, so its texts always describe the instance that owns it.
// Delay: synced "%.2f" sixteenths of 16 v; free 4 v^2 seconds ("s" from
// 0.9995 s, else "ms"). A tap delay: its share of the master, 16 x v
// sixteenths or 4 x^2 v seconds, x the stored Delay value.
class vxParameterTypeDelay : public vxParameterTypeFloat
{
public:
    vxParameterTypeDelay() : vxParameterTypeFloat("%.2f", nullptr, 0.0f, 4.0f) {}
    void attach(const MultiTapEngine* owner, bool master)
    {
        m_owner = owner;
        m_master = master;
    }

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

    // The type's state for the owner's current settings.
    bool synced() const;
    bool squared() const;
    float maximumNow() const;

private:
    const MultiTapEngine* m_owner = nullptr;
    bool m_master = true;
};

// Where a module's records sit, and its outputs.
struct MultiTapLayout
{
    int outputs;      // 2 or 5
    int centre;       // "CentreOutput", or -1
    int mix;
    int tapBase;      // index of "Tap1"
    int tapStride;    // records per tap
    int preset;       // "Preset"; the public count
    int presetCount;  // records in the preset table
    const float* presets; // tapStride * 5 floats per record
    int dataPreset;   // getData ids
    int dataBehind;
    int dataFits;
};

class MultiTapEngine : public T8Effect
{
public:
    static constexpr int kTaps = 5;
    static constexpr int kMaxOutputs = 5;
    enum Index { kSync, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut };
    // Offsets within one tap's records.
    enum TapField { kTapOn, kTapDelay, kTapLevel, kTapPan, kTapRear };

    ~MultiTapEngine() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    void transportChanged(int kind, float value) override;
    const void* getData(int id, int* length) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // The silence countdown (the line length) plus as many loop turns as the
    // feedback needs to fall 120 dB.
    int tailFrames() const override;

    // For the delay type and tests.
    bool syncedNow() const;
    float storedValue(int index) const { return loadValue(index); }
    float masterDelayFrames() const { return m_delayTime; }
    int tapTargetDelay(int tap) const { return m_tapDelayTarget[tap]; }
    int fromTarget() const { return m_from[2]; }
    int toTarget() const { return m_to[2]; }
    int lineLength() const { return m_lineLength; }
    const MultiTapLayout& layout() const { return m_layout; }
    int tapIndex(int tap, int field) const { return m_layout.tapBase + m_layout.tapStride * tap + field; }

protected:
    MultiTapEngine(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                   const MultiTapLayout& layout);

private:
    struct Tap
    {
        int oldDelay = 0;
        int newDelay = 0;
        int target = 0;
        float oldGains[kMaxOutputs] = {};
        float newGains[kMaxOutputs] = {};
        float targetGains[kMaxOutputs] = {};
        float position = 0.0f;
        float step = 0.0f;

        void settle();
        // A change starts with the piece it arrives in and is finished
        // where a control block ends.
        void process(const float* line, int w0, int length, float* const* out, int outputs,
                     const ControlGrid::Piece& piece);
    };

    void derive(int index);
    void deriveDelay();
    void deriveFrom();
    void deriveTo();
    void deriveTap(int tap);
    void settle();
    // One piece of a block inside one control block (so at most the line's
    // spare room long).
    void renderPiece(float* const* out, int dryChannels, const ControlGrid::Piece& piece);
    int wrapped(int index) const { return index >= m_lineLength ? index - m_lineLength : index; }

    EffectRecords m_records;
    MultiTapLayout m_layout;
    vxParameterTypeDelay m_delayTypes[1 + kTaps];

    DelayBuffer m_lineA; // input and feedback
    DelayBuffer m_lineB; // input only
    int m_write = 0;
    int m_lineLength = 0;
    int m_maxBlock = 1;
    int m_from[3] = {}; // new, active, target
    int m_to[3] = {};
    Glide m_dry;
    Glide m_feedback;
    float m_wetGain = 0.0f;
    float m_loopPosition = 0.0f;
    float m_loopStep = 0.0f;
    float m_inputFade = 0.0f;
    float m_inputFadeStep = 0.0f;
    // Glides and the fade-in step at this grid's blocks, whatever the
    // host's; cross-fades end with one of its blocks.
    ControlGrid m_grid;
    bool m_loopMoving = false;
    float m_delayTime = 0.0f;
    float m_lowState[2] = {};
    float m_lowCoefficient = 0.0f;
    float m_highState[2] = {};
    float m_highCoefficient = 1.0f;
    float m_centre = 0.0f;
    bool m_synced = true;
    bool m_idle = false;
    int m_tail = 0;
    Tap m_taps[kTaps];
    int m_tapDelayTarget[kTaps] = {};
    // Stored whole by the audio thread, read by getData on any thread.
    std::atomic<bool> m_timeFits{true};
    std::atomic<bool> m_fromBehindTo{false};
};

class MultiTapDelay : public MultiTapEngine
{
public:
    static constexpr int kPublicCount = 28;
    static constexpr int kTotalCount = 29;
    enum Index { kMix = 7, kTap1 = 8, kPreset = 28 };
    static constexpr int kPresetCount = 17;

    MultiTapDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
};

} // namespace Nox::T8
