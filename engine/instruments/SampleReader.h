#pragma once
// The per-voice reader of one sample: linear interpolation between two
// cached frames, a fixed speed set at the start, a loop over the sample's
// last loopLength frames or silence after its end. Every layout is decoded
// by the content library's shared routine, at its true level.
//
// Audio thread only; a plain record that lives inside a voice's state.
#include <cstdint>

namespace Nox::T8 {

class Sample;

struct SampleReader
{
    // semitones from the sample's own pitch; rateFactor is 1 / output rate.
    // False (and a silent reader) for a sample without readable frames or in
    // a layout no player decodes.
    bool start(const Sample* sample, float semitones, float rateFactor);
    // One output sample. Mono samples (and any count but two channels, read
    // from their first channel) give the same value on both sides.
    void read(float& left, float& right);
    bool ended() const { return speed == 0.0f; }

    const Sample* sample = nullptr;
    const std::uint8_t* data = nullptr;
    int format = 0;
    int channels = 0;
    std::int32_t position = -1;
    std::int32_t end = 0;
    std::int32_t loopLength = 0;
    float frac = 1.0f;
    float speed = 0.0f;
    float previousLeft = 0.0f;
    float currentLeft = 0.0f;
    float previousRight = 0.0f;
    float currentRight = 0.0f;

private:
    void fetch();
};

} // namespace Nox::T8
