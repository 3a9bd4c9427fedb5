#pragma once
// "StereoReverb": the algorithmic stereo reverb. An input width matrix feeds
// the early reflections (ReverbEarlyReflections), whose tail tap feeds the
// late tail (ReverbTail); reflections and tail are blended ("ER/Tail Mix"),
// cut by a one-pole high cut, spread by an output width matrix and mixed
// with the dry input.
//
// Threads: prepare sizes the work buffers and the engines (non-audio side);
// setParameter and process run on the audio thread and allocate nothing.
// setData (clear, decay limit, 'PTCC') may come from any thread: clear and
// decay limit are atomic requests served at the next block.
#include "engine/fx-time/ReverbEarlyReflections.h"
#include "engine/fx-time/ReverbEffect.h"

namespace Nox::T8 {

class StereoReverb : public ReverbEffect
{
public:
    // setData id that empties the reverb at the next block.
    static constexpr int kClearRequest = 18;
    static constexpr int kFullyWet = nox::fourcc("PTCC");

    StereoReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~StereoReverb() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // 18: clear; 'T8zz': decay limit; 'PTCC': this instance fully wet, and
    // 100 % its Mix default from then on.
    bool setData(int id, const void* data, int length) override;
    int tailFrames() const override;

    // For tests and displays.
    const ReverbEarlyReflections& earlyReflections() const { return m_early; }
    const ReverbTail& tail() const { return m_tail; }
    ReverbWidth inputWidth() const { return m_inputWidth; }

private:
    void parameterChanged(int index) override;
    void clearAll();

    enum Work { kFeedLeft, kFeedRight, kReflectLeft, kReflectRight, kWorkBuffers };

    DelayBuffer m_work[kWorkBuffers];
    ReverbEarlyReflections m_early;
    ReverbTail m_tail;
    std::atomic<bool> m_clearRequest{false};
    float m_cutIn[2] = {};
    float m_cutOut[2] = {};
    float m_cutPole = 0.0f;
    float m_cutGain = 0.0f;
    ReverbWidth m_inputWidth;
};

} // namespace Nox::T8
