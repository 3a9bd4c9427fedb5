#pragma once
// The modulation matrix, drawn-shape LFOs (modulators) and the key/velocity
// zone weight.
//
// ModMatrix and ModulatorParams are parameter blocks shared by every voice of
// their owner; ModulatorState is the per-voice run of one modulator. Like the
// envelopes they work per control tick: the owner hands its tick rate to the
// blocks when it prepares (ModulatorParams::prepare) and runs
// ModulatorState::tick once per tick.
//
// Threads: setCell, setParameter and loadData run on the thread that sets
// parameters and data; startModulator, tick, release and advancePhases on
// the audio thread. Nothing here allocates or locks.
#include "engine/core/ModMatrixTypes.h"

#include <cstdint>

class vxStreamInfo;

namespace Nox::T8 {

// Index lists of the matrix, as the synthesizer base names them.
namespace ModSource {
enum : int32_t {
    None = 0, Lfo1, Lfo2, Lfo3, Lfo4, FilterEnvelope, AmpEnvelope, PitchBend, Aftertouch, PolyPressure,
    ModWheel, BreathController, Wheel3, FootController, SustainPedal, SoftPedal, Knob1, Knob2, Knob3, Knob4,
    Knob5, Knob6, BusA, BusB, Gate, Legato, Velocity, OffVelocity, Key, Pitch, Constant, Alternate, Random,
    Count
};
} // namespace ModSource

namespace ModModifier {
enum : int32_t {
    None = 0,
    FirstFunction = 33, // below: the sources
    Switch = 33, Offset, Scale, ClipPlus, ClipMinus, Drive, Wrap, CrossFade, Curve, Exp, Quantize,
    SampleAndHold, Drift, FadeIn, FadeOut, Lag, Smooth, PeakHold,
    Count
};
} // namespace ModModifier

namespace ModDestination {
enum : int32_t {
    None = 0, Delay, Pitch, Cutoff, Reso, Amp, Pan, FilterAttack, FilterHold, FilterDecay, FilterRelease,
    AmpAttack, AmpHold, AmpDecay, AmpRelease, Lfo3Rate, Lfo4Rate, BusA, BusB,
    Count
};
} // namespace ModDestination

// Polarity class of a source: 0 unipolar, 1 bipolar, 2 centred.
int modSourcePolarity(int source);
// Depth of a row from its normalised depth d, by destination.
float modDepthForDestination(int destination, float d);
// y = 2d - 1, (y + sign(y) y^4) * 3.80045: +-ln 2000 at the ends.
float cutoffDepthCurve(float d);

struct ModMatrix
{
    static constexpr int kRows = 16;
    static constexpr int kFieldsPerRow = 5; // source, modifier, amount, destination, depth

    ModMatrix() { init(); }

    void init();
    // index = row * 5 + field. Amount and depth take `value`; source,
    // modifier and destination take the choice index `choice`. Indices
    // outside the matrix are refused; choices are limited to their lists.
    void setCell(int index, float value, int choice);

    ModMatrixRow rows[kRows];
    int32_t usedRows = 0;    // one more than the last row with a destination
    int32_t changeCount = 0; // voices rebuild their slots when it changes
};

struct ModulatorPoint
{
    float time;  // 0..1, ascending
    float value; // -1..1
};

// The stored shape's header, eight bytes in this order.
struct ModulatorShapeHeader
{
    uint8_t version;
    uint8_t byteOrder;
    uint8_t pointSlots;
    int8_t pointCount;
    int8_t loopStart;
    int8_t loopEnd;
    int8_t stepGrid;
    uint8_t reserved;
};

class ModulatorParams
{
public:
    static constexpr int kMaxPoints = 33;
    static constexpr int kHeaderBytes = 8;
    static constexpr int kPointBytes = 8;
    static constexpr int kMinBlockBytes = 24;
    static constexpr int kParameterCount = 10;

    ModulatorParams();
    virtual ~ModulatorParams() = default;

    // Sets the tick and sample rates and the tempo source, then derives again
    // every value that depends on them.
    void prepare(float sampleRate, float tickRate, const vxStreamInfo* info);
    // Derives the cycle rates again from rateValue; call on tempo changes.
    void updateRate();
    // Once per block: moves the shared free-running phase on and sets the
    // tempo-synced phase from the beats since the reference position.
    void advancePhases(int frames, double beatsSinceReference);

    // The default triangle shape.
    void reset();
    void setParameter(int index, float x);
    // A stored shape. Point count and loop points are limited to what the
    // block and the point array hold; a block that cannot hold a shape of
    // at least two points resets to the default.
    void loadData(const void* block, int length);
    int dataSize() const { return kHeaderBytes + kPointBytes * header.pointCount; }
    // The shape as stored (byte order 0); answers the bytes written, 0 when
    // `capacity` is too small.
    int writeData(void* out, int capacity) const;

    int32_t changeCount = 0;
    float tickRatio = 0.0f;  // ticks per sample
    float rate = 0.0f;       // ticks per second
    float tickTime = 0.0f;   // seconds per tick
    float sampleTime = 0.0f; // seconds per sample
    ModulatorShapeHeader header{};
    ModulatorPoint points[kMaxPoints]{};
    uint8_t on = 1;
    uint8_t stepMode = 0;
    uint8_t sync = 0;
    float rateValue = 0.5f;
    float delayTicks = 0.0f;
    float fadeIncrement = 1.0f;
    float randomRate = 0.0f;
    float randomDepth = 0.0f;
    float randomStart = 0.0f;
    int32_t trigger = 0; // 0 free-running, 1 restart with the first voice, 2 with every voice
    const vxStreamInfo* streamInfo = nullptr;
    double freePhase = 0.0;
    double freePhaseStep = 0.0;
    double cyclesPerTick = 0.0;
    double cyclesPerSample = 0.0;
    double syncPhase = 0.0;
    double cyclesPerBeat = 1.0;

private:
    void updateDelayAndFade();

    // Kept so that delay and fade follow a change of the tick rate.
    float m_delayValue = 0.0f;
    float m_fadeValue = 0.0f;
};

struct ModulatorState
{
    // One control tick; `rateFactor` multiplies this tick's phase step.
    float tick(float rateFactor = 1.0f)
    {
        if (gain < 1.0f) {
            gain += gainIncrement;
            if (gain < 0.0f)
                return 0.0f;
            if (gain > 1.0f)
                gain = 1.0f;
        }
        remaining -= static_cast<float>(increment * rateFactor);
        if (!(remaining >= 0.0f))
            nextStage();
        return (remaining * slope + value) * gain;
    }
    void nextStage();
    // Note-off: leaves the loop and holds the point after loopEnd.
    void release();
    float output() const { return (remaining * slope + value) * gain; }
    // Value and slope of the current segment, in step or ramp form.
    void setSegmentValues();

    float value = 0.0f;
    float slope = 0.0f;
    float remaining = 0.0f;
    float increment = 0.0f;
    float gain = 0.0f;
    float gainIncrement = 0.0f;
    int32_t segment = 0;
    double rateFactor = 1.0;
    float depthFactor = 1.0f;
    const ModulatorParams* params = nullptr;

private:
    void holdAt(int heldSegment);
};

// Starts a run of `params` for a voice; `firstVoice` is true when the voice
// is its owner's only sounding one. Returns the first output.
float startModulator(ModulatorState& state, ModulatorParams& params, bool firstVoice);

struct KeyRange
{
    // 0..1: 0 outside low..high, rising and falling over the fades.
    float fadeWeight(int n) const;

    int32_t low = 0;
    int32_t high = 127;
    float fadeInFactor = 1.0f;  // 1 / (fade + 1)
    float fadeOutFactor = 1.0f;
};

} // namespace Nox::T8
