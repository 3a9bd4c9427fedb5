#pragma once
// Multi-stage envelopes and the parameter types that show envelope times.
//
// EnvelopeParams is one envelope's parameter block, shared by every voice of
// its owner; EnvelopeState is the generator one voice runs from it. Both work
// in envelope ticks: the owner chooses its control rate (one tick per 32
// samples in the synthesizer base), writes it into EnvelopeParams::rate when
// it prepares and calls EnvelopeState::advance once per tick.
//
// Threads: setValue runs on the thread that sets parameters, everything on
// EnvelopeState on the audio thread. Nothing here allocates or locks.
//
// Stages: 0 attack, 1 hold, 2 decay, 3 sustain, 4 release, 5 mute fade-out,
// 6 finished. The output level is always target + distance * phase.
#include "engine/core/ParameterTypes.h"

#include <cstdint>

namespace Nox::T8 {

// Envelope time in seconds: quadratic below the middle (0.01 * max at 0.5),
// exponential above it (max at 1). Shown in ms below one second.
class T8EnvelopeTime : public vxParameterTypeFloat
{
public:
    constexpr explicit T8EnvelopeTime(float maximumTime) : vxParameterTypeFloat("%.2f", "s", 0.0f, maximumTime) {}

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    // The number typed is taken in seconds, or in milliseconds when "ms"
    // follows it as in the display text.
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
};

// The same curve counted in sixteenth notes, for tempo-synced times.
class T8EnvelopeTimeSync : public T8EnvelopeTime
{
public:
    constexpr explicit T8EnvelopeTimeSync(float maximumSixteenths) : T8EnvelopeTime(maximumSixteenths) {}

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
};

// The velocity curve of an envelope: six curves chosen as int(5.9 x), not
// at the nearest entry; the text and the envelope both take this step.
class T8VelocityCurveType : public vxParameterTypeString
{
public:
    T8VelocityCurveType() : vxParameterTypeString("Inverse|Linear|Normal|Squared|Cubed|dB") {}

    int toIndex(float x) const override;

    static const T8VelocityCurveType& instance();
};

struct EnvelopeStageRecord
{
    float time = 0.0f;         // normalised
    float timeVelocity = 0.0f; // stored as 1 - 2x
    float curve = 0.5f;        // normalised, 0.5 linear
    float level = 0.0f;        // stored squared
};

class EnvelopeParams
{
public:
    static constexpr int kStageRecords = 6; // stages 0..5; record 3 is unused
    static constexpr int kParameterCount = 25;

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    // Stores a normalised value by parameter index 0..24 in its derived form;
    // every call counts as a change, whatever the index.
    void setValue(float value, int index);
    // Stage time value (normalised, clamped to 0..1) to a duration in ticks.
    float timeFromValue(float value) const;

    int32_t changeCount = 1;
    float rate = 44100.0f;   // ticks per second, set by the owner when it prepares
    uint8_t sync = 0;        // stage times follow the tempo
    float syncFactor = 1.0f; // seconds per two beats, kept by the owner
    EnvelopeStageRecord stage[kStageRecords];
    float startLevel = 0.0f;      // squared
    float sustainLevel = 1.0f;    // as set
    float sustainVelocity = 0.0f; // 1 - 2x
    float keyTimeScale = 0.0f;    // 1 - 2x, stages 0..2
    float releaseKeyScale = 0.0f; // 1 - 2x, stages 4 and 5
    float velocityDepthLog = 0.0f;
    float velocityDepthGain = 1.0f;
    int32_t velocityCurve = 2; // 0..5
};

class EnvelopeState
{
public:
    static constexpr int kStageCount = 7;
    static constexpr int kFinished = 6;
    // Longest stage in ticks. Beyond it one tick's step would vanish in the
    // float phase near 1, and the stage would never end.
    static constexpr float kMaxStageTicks = 4.0e6f;

    // velocity 0..1; key as a natural-log frequency ratio from the centre key.
    // Returns the first level.
    float start(const EnvelopeParams& params, float velocity, float key);
    void enterStage(int n);
    // Follows parameter changes; the owner calls it once per block.
    void updateCoefficients();
    // One tick; returns the level.
    float advance();

    float level() const { return target + distance * phase; }
    bool finished() const { return stage >= kFinished; }

    float stageTimeOffset[6] = {}; // added to each stage's time value by modulation
    float gate = 0.0f;
    float phase = 1.0f;
    float multiplier = 1.0f;
    float increment = 0.0f;
    float target = 0.0f;
    float distance = 0.0f;
    float velocityScale = 1.0f;
    float timeScale = 1.0f;
    float velocityInput = 0.0f;
    float keyInput = 0.0f;
    uint8_t oneShot = 0;
    int32_t stage = kFinished;
    const EnvelopeParams* params = nullptr;
    int32_t changeSnapshot = 0;

private:
    float stageTime(int n) const;
    float stageLevel(int n) const; // stage 0, 1 or 2, before velocity scaling
    void setCurve(float ticks, float curve);
};

} // namespace Nox::T8

namespace vxTypes {

extern Nox::T8::T8EnvelopeTime envelopeTimeDrum;    // 32 s, the sampled drum module's pads
extern Nox::T8::T8EnvelopeTime envelopeTimeNoxDrum; // 32 s, the second drum module's pads
extern Nox::T8::T8EnvelopeTime envelopeTime100;     // 100 s, synthesizer envelopes and timeFromValue
extern Nox::T8::T8EnvelopeTime envelopeTime30;      // 30 s, decay and release of the simpler instruments
extern Nox::T8::T8EnvelopeTimeSync envelopeTimeSync; // 800 sixteenths, synced synthesizer times

} // namespace vxTypes
