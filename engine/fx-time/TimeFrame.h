#pragma once
// The frame the time-based effects stand on, beside what engine/core's
// EffectFrame gives every effect: the note-value tables of synced delays,
// the delay-time parameter types, the synced and free delay times, and the
// interleaved stereo ring whose read positions cross-fade on every change.
//
// Threads: the ring is sized in prepare (non-audio side, may allocate);
// everything else runs on the audio thread without allocation or lock.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"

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

} // namespace Nox::T8
