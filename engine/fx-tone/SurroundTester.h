#pragma once
// "SurroundTester": names the channels of a surround bus by ear. A tone is
// added to one channel at a time for a second each, through all eight bus
// channels with a pitch rising by channel, then a second of silence, and
// again. It has no parameters and sounds whether or not input arrives.
//
// Threads: everything on the audio thread.
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class SurroundTester : public ToneEffect
{
public:
    static constexpr int kChannels = 8;
    // The state after channel 7: a second without tone.
    static constexpr int kPause = kChannels;

    SurroundTester(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // 0..7: the channel that sounds; kPause: none.
    int state() const { return m_state; }
    int sampleCount() const { return m_count; }
    float phase() const { return m_phase; }

protected:
    void parameterChanged(int) override {}
    int renderedChannels() const override { return kChannels; }
    // It never falls silent: the tone goes on without input.
    bool workPending() const override { return true; }
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    int m_state = 0;
    int m_count = 0;
    int m_limit = 0;
    float m_phase = 0.0f;
    float m_increment = 0.0f;
};

} // namespace Nox::T8
