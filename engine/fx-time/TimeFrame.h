#pragma once
// The frame the time-based effects stand on, beside what engine/core's
// EffectFrame gives every effect: the note-value tables of synced delays,
// the delay-time parameter types, the synced and free delay times, the
// interleaved stereo ring whose read positions cross-fade on every change,
// and the base steps every time effect (TimeEffect) and every delay over
// that ring (RingDelay) build on, so a module writes its table, its
// derivations and its DSP.
//
// Threads: the ring is sized in prepare (non-audio side, may allocate);
// everything else runs on the audio thread without allocation or lock,
// except where a declaration below says otherwise.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>

namespace Nox::T8 {

// ---------------------------------------------------------------------------
// Note-value tables, by position of their choice lists.

constexpr int kDelayNoteCount = 17;
// Note length in beats; exact single-precision thirds.
extern const float DelayNoteBeats[kDelayNoteCount];
extern const char* const kDelayNoteNames;

constexpr int kWideDelayNoteCount = 20;
// Twice the note length in beats.
extern const float WideDelayNoteBeats[kWideDelayNoteCount];
extern const char* const kWideDelayNoteNames;

constexpr int kNoteDivisorCount = 17;
// Divisors: note length in beats = 1 / number. The thirds are the
// six-decimal values 1.333333, 0.666667 and 0.333333.
extern const float NoteDivisors[kNoteDivisorCount];
extern const char* const kNoteDivisorNames;

vxParameterTypeString& delayNoteChoices();
vxParameterTypeString& wideDelayNoteChoices();
vxParameterTypeString& noteDivisorChoices();

// ---------------------------------------------------------------------------
// Delay-time types (milliseconds on a squared law, 1 to 4000 in the tables).

// Shows the time; from 999.5 ms in seconds ("%.2f" "s").
class vxParameterTypeDelayTime : public vxParameterTypeSquared
{
public:
    using vxParameterTypeSquared::vxParameterTypeSquared;

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;

protected:
    virtual float shown(float x) const { return toPlain(x); }
    virtual float plainOfShown(float shownValue) const { return shownValue; }
};

// Shows half the time, the echo period of the delays that read the ring at
// half and full time; below 1.5 ms it shows 1.
class ParameterInfoDelayTime : public vxParameterTypeDelayTime
{
public:
    using vxParameterTypeDelayTime::vxParameterTypeDelayTime;

protected:
    float shown(float x) const override;
    float plainOfShown(float shownValue) const override { return shownValue * 2.0f; }
};

extern vxParameterTypeDelayTime delayTimeType;     // 1..4000 ms
extern ParameterInfoDelayTime halfDelayTimeType;   // 1..4000 ms, shown halved

// ---------------------------------------------------------------------------
// Delay times in frames, as floats; offsets into a ring are their truncation.

// A note of `beats` at the stream's samples per beat, taken in single
// precision and halved while twice its whole frames exceed the ring (when
// there is one). The test runs in floating point, so any tempo fits.
float syncedDelayFrames(double samplesPerBeat, float beats, int ringLength);

// The free time of a delay-time value v: ((4000 - 1) v^2 + 1) ms. A ring too
// short for it (rates the ring was capped at) limits it to the ring.
float freeDelayFrames(float v, float rate, int ringLength);

// Samples per beat of a stream, or those of 120 BPM without one.
double samplesPerBeatOf(const vxStreamInfo* info, float rate);

// ---------------------------------------------------------------------------
// Interleaved stereo ring (even index left, odd index right) with two read
// offsets that cross-fade to new ones whenever a setting changes.
struct CrossfadeRing
{
    // Rings longer than this many seconds at this rate are not sized: times
    // are then limited to the ring.
    static constexpr double kLargestRate = 768000.0;

    DelayBuffer memory;
    int ringLength = 0; // floats; even
    int writeIndex = 0; // even

    int targetOffset[2] = {};  // in floats: left even, right odd
    int newOffset[2] = {};     // those the running cross-fade moves to
    int currentOffset[2] = {}; // those in use outside a cross-fade
    int changeCounter = 0;
    int appliedCount = 0;
    float position = 0.0f; // of the running cross-fade, 0..1
    float fadeIn = 0.0f;   // gain of what is written into the ring

    // Sizes (non-audio side) or, without a rate, clears the ring it has.
    // Both rewind it. `seconds` of stereo frames.
    void prepare(float rate, double seconds, bool sized);
    // Zeroes the memory; the write index stays.
    void clear();

    bool crossFadePending() const { return changeCounter != appliedCount || position != 0.0f; }
    // Start of a cross-fade block: the per-sample step of the position; a
    // cross-fade starting here takes the target offsets and the counter.
    float beginCrossFade(float controlStep, int frames);
    // End of a cross-fade block: true when the cross-fade has finished and
    // the new offsets became current.
    bool endCrossFade();
    // Start of every processed block: the per-sample step of the fade-in.
    float fadeInStep(float controlStep);
    // Offsets from a time in frames and a dead-zoned ratio (0.5: equal).
    void setOffsetsFromRatio(float frames, float ratio);
    // Everything in use takes the targets (after prepare).
    void settle();

    int readIndex(int offset) const
    {
        int r = writeIndex - offset;
        if (r < 0)
            r += ringLength;
        else if (r >= ringLength)
            r -= ringLength;
        return r;
    }
    void advance(int& index) const
    {
        index += 2;
        if (index >= ringLength)
            index -= ringLength;
    }
    // Longest offset read now or after the running change, in frames.
    int longestReadFrames() const;
};

// The ratio law's dead zone around the centre (0.495..0.505 read as 0.5).
float deadZoneRatio(float r);

// How long a delay's echoes may go on after its input fell silent: the
// silent-input countdown plus as many echo periods as a loop gain of
// `loopGain` needs to fall 120 dB (bounded: a gain of about 1 rings on).
int echoTailFrames(int countdown, float loopGain, int echoFrames);

// Added to what the delays write into their rings and to their echo filters'
// inputs: read positions can move into memory nothing was written to yet,
// and the filters would decay into denormals there.
constexpr float kDelayBias = 1e-8f;

// The limiter of a feedback loop whose gain a setting can push past one: an
// envelope of the louder channel (fast attack, slow release towards 0.99)
// that divides the loop's signal by itself while above 1, so the echoes
// never grow past full scale.
struct LoopLimiter
{
    float envelope = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;

    // Non-audio side or prepare: the rates and an idle envelope.
    void prepare(float inverseRate)
    {
        envelope = 0.0f;
        attack = 1.0f - std::exp(-1999.9999f * inverseRate);
        release = 1.0f - std::exp(-10.0f * inverseRate);
    }
    void hold(float y[2])
    {
        const float level = std::max(std::fabs(y[0]) + 0.01f, std::fabs(y[1]));
        envelope += level > envelope ? (level - envelope) * attack : (0.99f - envelope) * release;
        if (envelope > 1.0f) {
            y[0] /= envelope;
            y[1] /= envelope;
        }
    }
};

// The 0 to 24 ms type (squared law) of the chorus voices' depth and delay.
vxParameterTypeSquared& chorusTimeType();

// Start of process of an effect whose memory prepare sizes with a stream:
// false when there is nothing to process into, and while `sized` is false
// (never prepared with a stream: the input passes and the flags say whether
// it was heard).
bool memoryReady(float** buffers, int frames, unsigned* flags, bool sized);

// Start of a block: a NaN or an infinity in the input would stay in the
// memories and filters for good, so each one is read as silence. Nothing is
// read when the flags mark the input silent. True when any was found.
bool dropNonFiniteInput(float* const* buffers, int channels, int frames, int offset, unsigned flags);

// Sizes rings for indices 0..highest (non-audio side) when `sized`, or else
// zeroes the rings they have.
void prepareRings(std::initializer_list<DelayBuffer*> rings, bool sized, int highest);

// The LFO position a module shows its editor ('lfo '): the audio thread
// stores it; getData hands out a copy read whole, from any thread.
struct LfoIndicator
{
    std::atomic<float> value{0.0f};
    float answer = 0.0f;

    void show(float position) { value.store(position, std::memory_order_relaxed); }
    // The copy for 'lfo ', null (length 0) for any other id.
    const void* answerFor(int id, int* length);
};

// Control change 120 (all sound off) on channel 1.
inline bool isAllSoundOff(const unsigned char* event)
{
    return event && event[0] == 0xB0 && event[1] == 120;
}

// One block's walk over a CrossfadeRing, kept in locals while it runs: the
// write index, the reads at the current offsets and at those the running
// cross-fade moves to, which side reads further back before and after, the
// cross-fade's position and the fade-in gain. `rightShift` 1 moves the right
// reads one float back: the crossed reads of a shared odd offset.
struct RingPass
{
    float* memory;
    int write;
    int read[2];
    int fresh[2];
    int oldLonger;
    int newLonger;
    float position;
    float fadeIn;

    explicit RingPass(const CrossfadeRing& ring, int rightShift = 0)
        : memory(ring.memory.data.get())
        , write(ring.writeIndex)
        , read{ring.readIndex(ring.currentOffset[0]), ring.readIndex(ring.currentOffset[1] - rightShift)}
        , fresh{ring.readIndex(ring.newOffset[0]), ring.readIndex(ring.newOffset[1] - rightShift)}
        , oldLonger(ring.currentOffset[1] >= ring.currentOffset[0] ? 1 : 0)
        , newLonger(ring.newOffset[1] >= ring.newOffset[0] ? 1 : 0)
        , position(ring.position)
        , fadeIn(ring.fadeIn)
    {
    }

    // This sample's taps; in a cross-fade the position moves by `step` and
    // the taps mix the old reads into the new ones by it.
    void taps(float tap[2], bool crossFading, float step)
    {
        tap[0] = memory[read[0]];
        tap[1] = memory[read[1]];
        if (crossFading) {
            position += step;
            tap[0] += (memory[fresh[0]] - tap[0]) * position;
            tap[1] += (memory[fresh[1]] - tap[1]) * position;
        }
    }
    // The longer side's value of `y`; in a cross-fade mixed from the side
    // before to the side after.
    float longer(const float y[2], bool crossFading) const
    {
        float v = y[oldLonger];
        if (crossFading)
            v += (y[newLonger] - v) * position;
        return v;
    }
    void store(float left, float right)
    {
        memory[write] = left;
        memory[write + 1] = right;
    }
    void advance(const CrossfadeRing& ring)
    {
        ring.advance(write);
        ring.advance(read[0]);
        ring.advance(read[1]);
        ring.advance(fresh[0]);
        ring.advance(fresh[1]);
    }
    // Hands the write index, the position and the fade-in back.
    void finish(CrossfadeRing& ring) const
    {
        ring.writeIndex = write;
        ring.position = position;
        ring.fadeIn = fadeIn;
    }
};

// One block of a delay that glides EchoGlide's values, in locals: whether
// a change cross-fades, the per-sample steps of its position and of the
// fade-in, and the values with their increments per sample.
struct EchoBlock
{
    static constexpr int kCount = 5;
    bool crossFading;
    float step;
    float fadeStep;
    float increments[kCount];
    float current[kCount];

    // One sample further along the cross-fade.
    void glide()
    {
        for (int v = 0; v < kCount; ++v)
            current[v] += increments[v];
    }
};

// What Delay and JasperDelay glide along with their read positions: wet and
// dry gain, the two feedback gains and the width's cross term.
struct EchoGlide
{
    enum Value { kWet, kDry, kFeedbackLeft, kFeedbackRight, kWidthCross, kCount };
    float target[kCount] = {};
    float current[kCount] = {};

    void settle() { std::copy(target, target + kCount, current); }
    // Start of a rendered block: the fade-in's step and, in a cross-fade,
    // its step and the increment per sample that brings each value to its
    // target with it.
    EchoBlock beginBlock(CrossfadeRing& ring, bool crossFading, float controlStep, int frames) const;
    // End of it: the values it reached, or the targets once the cross-fade
    // has finished.
    void endBlock(CrossfadeRing& ring, const EchoBlock& block);
};

// High cut, then low cut, on both channels of an echo path.
struct EchoCuts
{
    float high[2] = {};
    float low[2] = {};
    float highCoefficient = 1.0f;
    float lowCoefficient = 0.0f;

    void clear()
    {
        high[0] = high[1] = 0.0f;
        low[0] = low[1] = 0.0f;
    }
    void filter(float tap[2])
    {
        for (int c = 0; c < 2; ++c) {
            high[c] += (tap[c] + kDelayBias - high[c]) * highCoefficient;
            low[c] += (high[c] - low[c]) * lowCoefficient;
            tap[c] = high[c] - low[c];
        }
    }
};

// The walk of Delay and JasperDelay over their ring in one block: the ring
// walk, the glide of their values and their echo cuts, in locals.
struct EchoPass : RingPass
{
    EchoBlock block;
    EchoCuts cuts;

    // `started` from EchoGlide::beginBlock, which settles what the walk
    // reads first.
    EchoPass(const CrossfadeRing& ring, const EchoBlock& started, const EchoCuts& echoCuts, int rightShift)
        : RingPass(ring, rightShift), block(started), cuts(echoCuts)
    {
    }

    // This sample's filtered taps, one sample further along the glide.
    void echoTaps(float tap[2])
    {
        if (block.crossFading)
            block.glide();
        taps(tap, block.crossFading, block.step);
        cuts.filter(tap);
    }
    // Hands everything back.
    void finish(CrossfadeRing& ring, EchoGlide& glide, EchoCuts& echoCuts) const
    {
        RingPass::finish(ring);
        glide.endBlock(ring, block);
        echoCuts = cuts;
    }
};

// ---------------------------------------------------------------------------
// The base step of the time effects, as ToneEffect is for the tone effects:
// this instance's records, parameter intake, the Sync switch and the value
// it switches between a note choice and a free type, the transport hook and
// re-deriving every value in prepare.
//
// - setParameter: an index outside the table is ignored; a value outside
//   0..1 is limited to it, a non-finite one takes the record's default; the
//   value is stored (observers hear of it) and derived. The frame derives
//   Sync itself: it re-derives the value Sync switches.
// - getParameterInfo shows the switched value with the type Sync chooses,
//   in this instance's own record; it may run on any thread.
// - transportChanged re-derives the switched value while synced.
// - The steps of process most time effects take alike: the start of a block
//   (blockRenders, recordingBlockStarts), its end and the glides.
//
// Threads: construction on the side that builds the module (allocates the
// records); setParameter and transportChanged on the audio thread.
class TimeEffect : public T8Effect
{
public:
    ~TimeEffect() override;

    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    void transportChanged(int kind, float value) override;

protected:
    // Where Sync and the value it switches sit, and that value's types.
    struct SyncSwitch
    {
        int sync;
        int value;
        vxParameterType* synced;
        vxParameterType* free;
    };

    TimeEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
               const SyncSwitch& sync);

    // Derives working values from the stored value of `index` (in range;
    // never Sync).
    virtual void parameterChanged(int index) = 0;
    // Derives every stored value in index order.
    void deriveAll();
    bool synced() const { return m_synced; }
    // This instance's records, for a module whose record follows a state
    // of its own.
    EffectRecords& records() { return m_records; }
    // The switched value as a delay time in frames, times `scale`: synced,
    // the note of `noteBeats` it selects at the stream's tempo; free, the
    // delay-time law. A ring (when there is one) limits it.
    float switchedDelayFrames(const float* noteBeats, int noteCount, int ringLength, float scale = 1.0f) const;

    // Whether the block renders: while the tail of `tail` frames runs or
    // `pending` work (a change still gliding or fading) needs it; buffers
    // nobody rendered into are zeroed first. Otherwise the output is marked
    // silent.
    bool blockRenders(float** buffers, int frames, int offset, unsigned* flags, int tail, bool pending);
    // Start of process of an effect that plays back what it records into
    // rings `sized` in prepare: true when the block renders. False when there
    // is nothing to process into, while the rings are not sized (silent
    // input is marked silent; other input passes with the flags as found),
    // and once the tail (tailFrames) has run out: the output is then marked
    // silent and the `glides` take their targets. A block that renders
    // starts their glide; its non-finite input samples read as silence.
    bool recordingBlockStarts(float** buffers, int frames, int offset, unsigned* flags, bool sized,
                              std::initializer_list<Glide*> glides);
    // End of a rendered block: the flags say so, and an audible tail of
    // `tail` frames reloads the countdown.
    void blockRendered(float** buffers, int frames, int offset, unsigned* flags, unsigned flagsAtStart, int tail);
    // Starts each glide's block: true while any of them moves.
    bool beginGlides(std::initializer_list<Glide*> glides) const;
    // Beats from the bar's start to this block; 0 without a stream.
    double barPosition() const;
    // The phase step per control tick of `tick` frames of an LFO whose phase
    // runs from -1 to 1, at the rate value v.
    float lfoTickIncrement(float v, int tick) const
    {
        return vxTypes::lfoRate.toPlain(v) * 2.0f * float(tick) * inverseRate;
    }
    // A chorusTimeType value in frames.
    float chorusFrames(float v) const { return chorusTimeType().toPlain(v) * 0.001f * rate; }
    // The first two values of a chorus, Rate (index 0) and Depth (1): Rate
    // as the LFO's phase step per control tick of `tick` frames, Depth as a
    // target in frames, whose glide sets `changed`. False for another index.
    bool chorusSweep(int index, int tick, float& increment, float& depthTarget, bool& changed) const
    {
        if (index == 0) {
            increment = lfoTickIncrement(loadValue(0), tick);
            return true;
        }
        if (index == 1) {
            depthTarget = chorusFrames(loadValue(1));
            changed = true;
            return true;
        }
        return false;
    }

private:
    void derive(int index);

    EffectRecords m_records;
    SyncSwitch m_switch;
    bool m_synced = false;
};

// ---------------------------------------------------------------------------
// The base step of the delays over a CrossfadeRing: the ring, sized in
// prepare for a fixed number of seconds; a request to empty it, taken up at
// the next block; and the start and end of a block.
//
// Threads: prepareRing on the non-audio side (allocates); setData and
// requestClear from any thread; the rest on the audio thread.
class RingDelay : public TimeEffect
{
public:
    static constexpr int kNoClearRequest = -1;

    ~RingDelay() override;

    // The clear request's id (when the module has one) empties the memory
    // at the next block.
    bool setData(int id, const void* data, int length) override;

protected:
    RingDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
              const SyncSwitch& sync, double ringSeconds, int clearRequestId = kNoClearRequest);

    // The frame's prepare, then the ring sized (with stream information) or
    // cleared; both rewind it and drop a pending clear request.
    void prepareRing(vxStreamInfo* info);
    void requestClear() { m_clearRequest.store(true, std::memory_order_release); }

    // Start of process: false when there is nothing to render into, and
    // while the ring is not sized (the input passes; the flags say so).
    // Empties the ring on a pending clear request; drops non-finite input.
    bool ringReady(float** buffers, int frames, int offset, unsigned* flags);

    CrossfadeRing m_ring;

private:
    double m_ringSeconds;
    int m_clearRequestId;
    std::atomic<bool> m_clearRequest{false};
};

} // namespace Nox::T8
