#pragma once
// The per-voice state of the sampled drum module, kept in the voice records
// of the instance's voice pool: one voice per hit, each with a layer voice
// for each of the pad's two sample layers.
#include "engine/core/BreakpointCurve.h"
#include "engine/core/Voices.h"

#include <cstdint>

namespace Nox::T8 {

class Sample;
struct DrumModulePad;
struct DrumModuleLayer;

struct DrumModuleLayerVoice
{
    int controlCountdown = 0; // samples to the next control update
    DrumModulePad* pad = nullptr;
    DrumModuleLayer* layer = nullptr;
    BreakpointCursor pitchCurve;
    BreakpointCursor filterCurve;
    BreakpointCursor ampCurve;
    double curveTime = 0.0;     // microseconds since the start
    float curveTimeStep = 0.0f; // microseconds per control update

    const Sample* sample = nullptr; // the sample the voice started with; null when silent
    const std::uint8_t* data = nullptr; // null: ended; the module's silence after the sample's end
    int format = 0;       // layout data is read in: 16, 24 or 32 (float)
    bool integerScale = false; // 16-bit data: values, gains and thresholds on the integer scale
    int readChannels = 1; // 1 (mono, or the first of several) or 2

    float fraction = 0.0f;
    float increment = 0.0f;
    float incrementBase = 0.0f; // natural log
    float pitchEnvelopeVelocity = 1.0f;

    int readPosition = 0; // index into the interleaved values
    int endIndex = 0;
    int step = 0;         // channel count, negative when reversed
    int loopStepBack = 0; // 0 without a loop
    float last[2] = {};

    // The exponents of the last control update and their powers: most
    // updates repeat them (flat curves, settled smoothing), and the same
    // exponent gives the same power without calling exp again.
    float pitchExponent = 0.0f;
    float pitchPower = 1.0f;
    float cutoffExponent = 0.0f;
    float cutoffPower = 1.0f;

    float smoothedCutoff = 0.0f;    // natural log
    float eventCutoffOffset = 0.0f; // natural log
    float filterEnvelopeVelocity = 1.0f;

    // Filter: pre-filter output and its previous value, band and low state per channel.
    float pre[2] = {};
    float prePrevious[2] = {};
    float band[2] = {};
    float low[2] = {};
    float preCoefficient = 0.0f;
    float frequency = 0.0f;
    float damping = 0.0f;
    float highPassCorrection = 0.0f;
    int filterMode = 0;

    float fadeIn = 1.0f;
    float fadeInStep = 0.0f;
    float envelopeGain = 0.0f;
    float decayFactor = 1.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float leftStep = 0.0f;
    float rightStep = 0.0f;
    // The gains the last update ramps to.
    float leftTarget = 0.0f;
    float rightTarget = 0.0f;
    float pan = 0.5f; // 0 left to 1 right, in use
    // For a smoothed pan: the target of the last update, and the hit's pan.
    float panTarget = 0.5f;
    float eventPan = 0.5f;
    bool extended = false;

    // Where the context asks for it: whether the last control update found
    // the voice steady (its curves flat for good, its cutoff smoothing
    // settled), and what it read then. While the same holds, an update
    // only moves the envelope and the gains (see updateLayerVoice).
    bool steady = false;
    bool steadyPlaying = false;
    int steadyChanges = 0;       // the pad's change counter
    float steadyContext[4] = {}; // the context's pitch, pitch event, cutoff and smoothing
    float steadyLevel = 0.0f;    // amp curve value squared times the layer's level
    float steadyDivisor = 1.0f;  // what the filter's limit divides the gain by
};

struct DrumModuleVoice
{
    DrumModulePad* pad = nullptr;
    int changeCount = 0;   // the pad's change counter when the decay was last set
    int holdCountdown = 0; // samples
    float rateFactor = 1.0f;
    // Ended by a choke, a kill note-off, all-sound-off or the voice limits:
    // it keeps its fast fade whatever changes on the pad meanwhile.
    bool killed = false;
    DrumModuleLayerVoice layers[2];
};

// A change on the voice's pad (its counter `padChanges`) reaches the voice:
// a held voice sustains, a released one takes the factor `release` gives;
// a killed voice keeps its fast fade.
template <class Release>
inline void followPadChange(DrumModuleVoice& v, int padChanges, Release release)
{
    if (v.changeCount == padChanges)
        return;
    v.changeCount = padChanges;
    if (!v.killed) {
        const float decay = v.holdCountdown > 0 ? 1.0f : release();
        v.layers[0].decayFactor = v.layers[1].decayFactor = decay;
    }
}

static_assert(fitsVoiceState<DrumModuleLayerVoice>, "a layer voice must fit the voice record");
static_assert(fitsVoiceState<DrumModuleVoice>, "the drum voice must fit the voice record");

} // namespace Nox::T8
