#pragma once
// The output stage of a patch (and of other modules): level, pan, output bus
// and four sends, with gains that ramp per sample towards their targets.
//
// Threads: setParameter and updateGains run wherever the owner's parameters
// are set; process runs on the audio thread and neither allocates nor locks.
// Gains are single 32-bit stores, read by process once per block.
#include <cstdint>

namespace Nox::T8 {

class T8StreamManager;

class T8SendAndOutput
{
public:
    enum Index
    {
        kLevel = 0,
        kPan = 1,
        kBus = 2,
        kSend1On = 3, // then Pre and Level, for sends 1 to 4
        kSendsEnabled = 15,
        kOutputsEnabled = 16,
        kGainFactorA = 17,
        kGainFactorB = 18,
    };
    static constexpr int kSends = 4;
    static constexpr int kFixedBus = -1;
    static constexpr int kMaxBus = 32;
    static constexpr float kSnap = 0.0001f;

    void setParameter(int index, float value);
    void updateGains();
    // Mixes `channels` channels of buffers (from offset, frames samples) into
    // the output bus and the send buses. channels 0 lets the gains jump to
    // their targets.
    void process(float** buffers, int frames, int offset, int channels);

    // Binds the output-bus manager and the ramp step; the gains start at
    // their targets.
    void bind(T8StreamManager* manager, float rampStep);
    // A patch that renders the Master aux effects mixes into the main bus
    // itself; its bus cannot be routed.
    void setFixedBus(bool fixed);
    // The gain (index into target and current) that channel `channel` of a
    // layout takes: left for 0, 2 and 6, right for 1, 3 and 7, centre for
    // 4 and 5.
    static int gainOfChannel(int channel);

    T8StreamManager* manager = nullptr;
    std::uint8_t* usedFlag = nullptr;
    std::uint8_t sendsEnabled = 1;
    std::uint8_t outputsEnabled = 1;
    std::uint8_t noMasterEffect = 1;
    std::uint8_t sendOn[kSends] = {};
    std::uint8_t sendPre[kSends] = {};
    float sendLevel[kSends] = {};
    std::int32_t bus = 0;
    float level = 1.0f;
    float pan = 0.5f;
    float gainFactorA = 1.0f;
    float gainFactorB = 1.0f;
    float rampStep = 0.0f;
    // Left, centre, right, then the four sends.
    float target[3 + kSends] = {};
    float current[3 + kSends] = {};

private:
    void updateSendGain(int send);
    // Whether any send gain or its target is not zero.
    bool sendsLive() const;
    float** mainBusBuffers(int channels);
};

// Each destination sample is the source sample times the gain, and the gain
// grows by step after each sample. Answers the gain after the block.
float applyGainRamp(float* destination, const float* source, int frames, float gain, float step);
// destination += source * gain, ramping the gain by step per sample; answers
// the gain after the block.
float mixGainRamp(float* destination, const float* source, int frames, float gain, float step);

} // namespace Nox::T8
