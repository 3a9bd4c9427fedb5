#pragma once
// "BeatCutter": records its input and, at every slice boundary of a
// tempo-synced grid, decides what the next slice plays: the live input, a
// repeat, an earlier slice, a gated and auto-panned piece, a scratch or an
// octave, or a freeze whose pitch may sweep. Decisions are random, weighted
// by a per-slice intensity, or forced with buttons. Two voices alternate so
// consecutive slices cross-fade over 1 ms.
//
// Threads: setData, getData and idle come from the non-audio side, which
// keeps its own copy of the Steps and hands a change over whole; the audio
// thread takes it at the start of a block. The source slice it answers is
// stored whole by the audio thread.
#include "engine/content/GrooveOffset.h"
#include "engine/core/HandOver.h"
#include "engine/fx-time/GrooveFollow.h"
#include "engine/fx-time/TimeFrame.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class BeatCutter : public TimeEffect, public GrooveOffset
{
public:
    static constexpr int kPublicCount = 18;
    static constexpr int kParameterCount = 19;
    static constexpr int kSlicesMax = 16;
    static constexpr int kHistory = 8;
    enum Index
    {
        kSpeed,
        kRepeat,
        kRepeatNow,
        kReorder,
        kReorderNow,
        kGate,
        kGateNow,
        kGateTime,
        kAutoPan,
        kScratch,
        kScratchNow,
        kScratchType,
        kFreeze,
        kFreezeNow,
        kRate,
        kRandomRate,
        kSweep,
        kRandomSweep,
        kSteps, // data item: 16 intensity bytes
    };
    enum Data { kDataSourceSlice = 20 };
    enum Kind { kNormal, kScratching, kOctaveUp, kOctaveDown, kFrozen };

    BeatCutter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~BeatCutter() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // The slice the current one plays, for tests and displays.
    int currentSlice() const { return m_slice; }

private:
    struct Steps
    {
        std::uint8_t bytes[kSlicesMax];
    };
    struct Voice
    {
        int remaining = 0;
        int countdown = 0;
        float rateFactor = 1.0f;
        float level = 0.0f;
        float gain[2] = {};
        float fadeStep = 0.0f;
        int loopStart = 0;
        int read = 0;
        float fraction = 0.0f;
        float speed = 1.0f;
        float slope = 0.0f;
        float speedFactor = 1.0f;
        float dc[2] = {};
        float dcCoefficient = 0.0f;
    };

    void parameterChanged(int index) override;
    void startSlice(double position);
    void startVoice(Voice& v, int length, int framesBack, Kind kind, int scratch, float pan);
    void renderVoice(Voice& v, float* left, float* right, int frames);
    float draw() const;
    bool held(int index) const;

    // Non-audio side.
    Steps m_steps;
    std::int32_t m_answer = 0;
    GrooveFollow m_grooveFollow;
    HandOver<Steps> m_stepsHandOver;
    std::atomic<std::int32_t> m_source{0};

    // Audio thread.
    Steps m_audioSteps;
    DelayBuffer m_ring;
    int m_ringLength = 0;
    int m_write = 0;
    int m_samplesPerMs = 44;
    int m_slices = 16;
    float m_sliceBeats = 0.25f;
    float m_repeat = 0.0f, m_reorder = 0.0f, m_gate = 0.0f, m_scratch = 0.0f, m_freeze = 0.0f;
    float m_gateTime = 0.33f;
    float m_autoPan = 0.0f;
    int m_scratchType = 6;
    float m_rateFrames = 0.0f;
    float m_randomRate = 0.0f;
    float m_sweep = 0.0f;
    float m_randomSweep = 0.0f;

    int m_history[kHistory] = {};
    long long m_historyFrame[kHistory] = {};
    int m_historyCursor = 0;
    int m_historyCount = 0;
    long long m_frames = 0; // frames recorded, for the ring's reach
    int m_repeatRun = 0;
    float m_pan = 0.5f;
    double m_nextBoundary = -1.0;
    int m_slice = 0;
    int m_voice = 0;
    Voice m_voices[2];
};

} // namespace Nox::T8
