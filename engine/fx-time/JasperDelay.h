#pragma once
// "JasperDelay": a compact synced stereo delay with a ping-pong switch. Its
// echo period is half the Time value: with ping-pong on the ring holds one
// mono signal read at half and full time, so echoes alternate right and left.
//
// Threads: prepare sizes the ring (non-audio side, allocates; without stream
// information it only clears). setParameter, transportChanged, handleEvent
// and process run on the audio thread and allocate nothing. setData (clear
// request) and getParameterInfo may come from any thread.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class JasperDelay : public RingDelay
{
public:
    static constexpr int kParameterCount = 7;
    enum Index { kMode, kSync, kTime, kFeedback, kLowCut, kHighCut, kMix };
    // setData id that empties the memory at the next block.
    static constexpr int kClearRequest = 8;

    JasperDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~JasperDelay() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // Control change 120 on channel 1 stops a silent-input tail and clears
    // the filters; the memory keeps its contents.
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

private:
    void parameterChanged(int index) override;
    void applyTime();
    template <bool PingPong>
    void render(float* left, float* right, int frames, bool crossFading);

    EchoGlide m_glide;
    EchoCuts m_cuts;
    bool m_pingPong = true;
    // 0.2 s; the tail adds the longest delay read to it.
    int m_baseTail = 0;
};

} // namespace Nox::T8
