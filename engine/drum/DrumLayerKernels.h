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

// One value of a sample layout, in the layout's read units: 16-bit values
// as integers (the gains carry the scale), packed 24-bit and floats at full
// scale.
template <int Format>
inline float readAt(const std::uint8_t* data, int index)
{
    return sample_layout::readUnits<Format>(data, std::size_t(index));
}

void startLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, DrumModulePad& pad,
                     DrumModuleLayer& layer, const DrumLayerHit& hit);
void updateLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv);
// The voice's envelope gain after the block, 0 once it has ended.
float renderLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, float* scratch, int frames);

} // namespace DrumLayerKernels
} // namespace Nox::T8
