#pragma once
// "AudioInput": brings the host's audio input into a patch. The host's
// channels are put in engine order (L, R, Ls, Rs, C, LFE, 6, 7), scaled by
// the ramped level, added to what the chain carries, and the sum is freed of
// DC; a peak meter shows the added input.
//
// Its tail is the DC filter's decay: a block whose host input and chain are
// both silent is rendered while that decay is above 1e-9, and
// after it leaves the buffers and the flags as they came (the level ramp and
// the meter go on).
//
// Threads: the meter (data id 2) is read from an editor's thread: the block's
// peak is an atomic the audio thread raises until a read takes it. The notice
// that the meter changed goes out from idle, never from process.
#include "engine/core/Effect.h"

#include <atomic>

namespace Nox::T8 {

class T8Patch;

class AudioInput : public T8Effect
{
public:
    enum Parameter { kLevel = 0, kParameterCount = 1 };
    static constexpr int kDataMeter = 2;
    // Host channel of each engine channel for 1 to 8 host channels; kSilent
    // reads the silent buffer, kNone ends the channels processed.
    static constexpr int kSilent = -1;
    static constexpr int kNone = -2;
    static const int kChannelMap[9][8];

    AudioInput(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    const void* getData(int id, int* length) override;
    void idle() override;
    int tailFrames() const override { return 0; }

    // Engine channels processed for n host channels: those the map lists
    // (n, but 5 for 3 and 8 for 7, so every host channel lands), 0 for a
    // count outside 1..8.
    static int engineChannels(int hostChannels);
    // The meter reading of a peak: min(1, 0.15 ln(peak + 1e-8) + 1).
    static float meterOf(float peak);

private:
    void processPiece(float** buffers, int frames, unsigned* flags, int offset);
    // Whether the DC filter of any of the first `channels` still decays.
    bool decaying(int channels) const;

    T8Patch* m_patch = nullptr;
    float m_currentGain = 1.0f;
    float m_targetGain = 1.0f;
    float m_dcCoefficient = 0.0f;
    float m_dcState[8] = {};
    // The unread peak of the blocks since the last read; -1 once read.
    std::atomic<float> m_peak{0.0f};
    std::atomic<bool> m_meterChanged{false};
    float m_meterValue = 0.0f; // the reader's own
};

} // namespace Nox::T8
