#pragma once
// The layer-voice kernels both sampled drum modules play their pads with:
// set-up of a layer voice at a hit, the control update every 32 samples and
// the rendering of a layer voice into a pad's interleaved scratch area. The
// modules differ only in what the context says.
#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/drum/DrumVoice.h"

#include <cstddef>
#include <cstdint>

namespace Nox::T8 {

struct DrumModulePad;
struct DrumModuleLayer;

// What a layer voice reads of its module.
struct DrumLayerContext
{
    float sampleRate = 44100.0f;
    float globalPitch = 0.0f;        // natural log
    float pitchEventOffset = 0.0f;   // natural log
    float globalCutoffOffset = 0.0f; // natural log
    float cutoffSmoothing = 0.0f;    // per control update
    const float* silence = nullptr;  // two zero floats a voice reads after its data
    bool centreBoost = true;  // louder in the middle of the stereo field
    bool smoothedPan = false; // the pan follows pad and layer pan at every update
    // Every change of what a pad's and its layers' settings say bumps the
    // pad's change counter: a steady voice's updates may then skip what
    // none of them changed.
    bool steadyUpdates = false;
};

// The hit a layer voice starts from.
struct DrumLayerHit
{
    int velocity = 0;
    float pitchOffset = 0.0f; // semitones
    float gain = 1.0f;
    bool extended = false; // carries pan, cutoff scale and direction
    float pan = 0.5f;
    float cutoffScale = 1.0f;
    float direction = 0.0f;
    // 0 plays the layer's region; n >= 1 plays slice n - 1 of the sample,
    // forward and without the sample's loop.
    int slice = 0;
};

namespace DrumLayerKernels {

constexpr int kControlInterval = 32;
constexpr float kEnvelopeFloor = 0.000001f;
// The most a control update sets the increment to (source values per
// sub-sample): beyond it the pitch is inaudible anyway, and the bound keeps
// an extreme pitch from stalling the read loop. A read then steps at most
// this many frames and one more.
constexpr float kMaxIncrement = 64.0f;
constexpr int kMaxStepsPerRead = int(kMaxIncrement) + 1;

// One value of a sample layout, in the layout's read units: 16-bit values
// as integers (the gains carry the scale), packed 24-bit and floats at full
// scale.
template <int Format>
inline float readAt(const std::uint8_t* data, int index)
{
    return sample_layout::readUnits<Format>(data, std::size_t(index));
}

// A layer voice's sample reader between two control updates, the state
// copied into a local object so the compiler keeps it in registers (the
// voice record and the output buffers may alias). Each sub-sample moves the
// fraction on, steps to the next frame when it passes 1, loops back, or at
// the end goes on reading zeros from the silence. Every path that renders a
// layer voice reads through it, so they step alike.
template <int Format, int Channels>
struct LayerReader
{
    LayerReader(const DrumModuleLayerVoice& lv, const float* silenceValues)
        : data(lv.data)
        , silence(reinterpret_cast<const std::uint8_t*>(silenceValues))
        , step(lv.step)
        , endIndex(lv.endIndex)
        , loopStepBack(lv.loopStepBack)
        , fraction(lv.fraction)
        , increment(lv.increment)
        , position(lv.readPosition)
        , last{lv.last[0], lv.last[1]}
    {
        for (int ch = 0; ch < Channels; ++ch)
            current[ch] = readAt<Format>(data, position + ch);
    }

    // One interpolated sub-sample per channel; `current` always holds the
    // values at `position`.
    __attribute__((always_inline)) void read(float* out)
    {
        fraction += increment;
        while (fraction > 1.0f) {
            for (int ch = 0; ch < Channels; ++ch)
                last[ch] = current[ch];
            fraction -= 1.0f;
            position += step;
            const bool atEnd = step > 0 ? position >= endIndex : position <= endIndex;
            if (atEnd) {
                if (loopStepBack > 0) {
                    position -= loopStepBack;
                } else {
                    // Silence from here on: every layout reads zeros from it.
                    data = silence;
                    position = 0;
                    fraction = 0.0f;
                    increment = 0.0f;
                    last[0] = last[1] = 0.0f;
                    current[0] = current[1] = 0.0f;
                    ended = true;
                    break;
                }
            }
            for (int ch = 0; ch < Channels; ++ch)
                current[ch] = readAt<Format>(data, position + ch);
        }
        for (int ch = 0; ch < Channels; ++ch)
            out[ch] = last[ch] + (current[ch] - last[ch]) * fraction;
    }

    // The same sub-sample while steadyFor() holds: at most one step and the
    // end out of reach, so no loop and no end test. (Steps come at no steady
    // rhythm, yet a predicted branch here is cheaper than a select: that
    // would chain each fraction on the last.)
    __attribute__((always_inline)) void readSteady(float* out)
    {
        fraction += increment;
        const bool advance = fraction > 1.0f;
        fraction = advance ? fraction - 1.0f : fraction;
        position += advance ? step : 0;
        for (int ch = 0; ch < Channels; ++ch) {
            last[ch] = advance ? current[ch] : last[ch];
            current[ch] = readAt<Format>(data, position + ch);
            out[ch] = last[ch] + (current[ch] - last[ch]) * fraction;
        }
    }

    // Whether the next `subSamples` sub-samples may all use readSteady().
    bool steadyFor(int subSamples) const
    {
        const std::int64_t reach = std::int64_t(subSamples) * std::int64_t(step);
        return increment <= 1.0f && (step > 0 ? std::int64_t(position) + reach < endIndex
                                              : std::int64_t(position) + reach > endIndex);
    }

    // The reader's state back into the voice; after the end the voice reads
    // the silence as floats.
    void store(DrumModuleLayerVoice& lv) const
    {
        lv.fraction = fraction;
        lv.increment = increment;
        lv.readPosition = position;
        lv.last[0] = last[0];
        lv.last[1] = last[1];
        if (ended) {
            lv.data = silence;
            lv.format = Sample::kFormatFloat;
        }
    }

    const std::uint8_t* data;
    const std::uint8_t* silence;
    const int step;
    const int endIndex;
    const int loopStepBack;
    float fraction;
    float increment;
    int position;
    float last[2];
    float current[2] = {};
    bool ended = false;
};

void startLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, DrumModulePad& pad,
                     DrumModuleLayer& layer, const DrumLayerHit& hit);
// The control update every kControlInterval samples; where the voice is
// steady (see stillSteady) the short one.
void updateLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv);
// Whether the voice's next update is steady: all it reads but the envelope
// is as the last update that found the voice steady read it (the same
// settings by the pad's counter, the same context, playing or not as then,
// every curve flat from here on). Within a block it stays so for the
// updates a lane-read voice makes (the settings hold, the curves stay flat).
bool stillSteady(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv);

// The gains an update ramps to from the gain `u`.
inline void rampGains(DrumModuleLayerVoice& lv, float u)
{
    const float rightTarget = u * lv.pan;
    const float leftTarget = u - rightTarget;
    lv.leftTarget = leftTarget;
    lv.rightTarget = rightTarget;
    lv.leftStep = (leftTarget - lv.leftGain) / float(kControlInterval);
    lv.rightStep = (rightTarget - lv.rightGain) / float(kControlInterval);
}

// A steady voice's update: the pitch, the filter and the curves' values are
// those of the last update; the envelope moves on and the gains follow, by
// the same products in the same order as the full update.
inline void steadyUpdate(DrumModuleLayerVoice& lv)
{
    lv.envelopeGain *= lv.decayFactor;
    lv.curveTime += lv.curveTimeStep;
    float u = lv.steadyLevel * lv.envelopeGain;
    if (lv.steadyDivisor != 1.0f)
        u /= lv.steadyDivisor;
    if (lv.integerScale)
        u *= sample_layout::kInt16Scale;
    rampGains(lv, u);
}
// At least the largest increment the voice's control updates can set while
// the module's settings and the pitch curve's points stay as they are.
float mostIncrement(const DrumLayerContext& ctx, const DrumModuleLayerVoice& lv);
// The voice's envelope gain after the block, 0 once it has ended.
float renderLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, float* scratch, int frames);

} // namespace DrumLayerKernels
} // namespace Nox::T8
