#pragma once
// "SurroundReverb": the five-channel counterpart of StereoReverb. Its buses
// are left, right, left surround, right surround, centre; a five-channel
// input mix feeds the surround engines (engine order left, right, centre,
// left surround, right surround); reflections and tail are blended, cut by a
// five-channel high cut, spread by a front/rear width matrix with an output
// gain (not the centre) and mixed with the dry input. Only the first eight
// parameters are host-visible.
//
// Threads: prepare sizes the work buffers and the engines (non-audio side);
// setParameter and process run on the audio thread and allocate nothing.
// setData ('T8zz') may come from any thread and is served at the next block.
#include "engine/fx-time/ReverbEffect.h"
#include "engine/fx-time/SurroundReverbEngines.h"

namespace Nox::T8 {

class SurroundReverb : public ReverbEffect
{
public:
    static constexpr int kPublicParameters = 8;
    enum Bus { kBusLeft, kBusRight, kBusLeftSurround, kBusRightSurround, kBusCentre };
    // The bus each engine channel takes and gives.
    static constexpr int kBusOfEngine[kSurroundChannels] = {kBusLeft, kBusRight, kBusCentre, kBusLeftSurround,
                                                            kBusRightSurround};

    SurroundReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~SurroundReverb() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // For tests and displays: the input mix (own, neighbours, common) and the
    // output gain.
    float ownWeight() const { return m_own; }
    float neighbourWeight() const { return m_neighbours; }
    float commonWeight() const { return m_common; }
    float outputGain() const { return m_outputGain; }
    const SurroundEarlyReflections& earlyReflections() const { return m_early; }
    const SurroundReverbTail& tail() const { return m_tail; }

private:
    void parameterChanged(int index) override;

    static constexpr int kWorkBuffers = 2 * kSurroundChannels;

    DelayBuffer m_work[kWorkBuffers];
    SurroundEarlyReflections m_early;
    SurroundReverbTail m_tail;
    SurroundLowpass m_highCut;
    float m_own = 1.0f;
    float m_neighbours = 0.0f;
    float m_common = 0.0f;
    float m_outputGain = 1.0f;
};

} // namespace Nox::T8
