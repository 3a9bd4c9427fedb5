#pragma once
// The layer-voice kernels both sampled drum modules play their pads with:
// set-up of a layer voice at a hit, the control update every 32 samples and
// the rendering of a layer voice into a pad's interleaved scratch area. The
// modules differ only in what the context says.
#include "engine/content/Sample.h"
#include "engine/drum/DrumVoice.h"

#include <cstdint>
#include <cstring>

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
};

namespace DrumLayerKernels {

constexpr int kControlInterval = 32;
constexpr float kEnvelopeFloor = 0.000001f;

// One value of a sample layout, on the scale the voice reads it in: 16-bit
// values as integers (the gains carry 1/32768), packed 24-bit and floats at
// full scale.
template <int Format>
inline float readAt(const std::uint8_t* data, int index)
{
    if constexpr (Format == Sample::kFormat16) {
        std::int16_t v;
        std::memcpy(&v, data + 2 * size_t(index), sizeof v);
        return float(v);
    } else if constexpr (Format == Sample::kFormat24) {
        const std::uint8_t* b = data + 3 * size_t(index);
        const std::int32_t v =
            std::int32_t(std::uint32_t(b[0]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 24) >> 8;
        return float(v) * (1.0f / 8388608.0f);
    } else {
        float v;
        std::memcpy(&v, data + 4 * size_t(index), sizeof v);
        return v;
    }
}

void startLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, DrumModulePad& pad,
                     DrumModuleLayer& layer, const DrumLayerHit& hit);
void updateLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv);
// The voice's envelope gain after the block, 0 once it has ended.
float renderLayerVoice(const DrumLayerContext& ctx, DrumModuleLayerVoice& lv, float* scratch, int frames);

} // namespace DrumLayerKernels
} // namespace Nox::T8
