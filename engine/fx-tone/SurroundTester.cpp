#include "engine/fx-tone/SurroundTester.h"

#include "engine/core/EffectFrame.h"

namespace Nox::T8 {

namespace {

// Phase per sample of channel n is (n + 1) times this over the rate: two
// phase units a cycle, so channel n sounds at (n + 1) 250 Hz.
constexpr float kPhasePerChannel = 500.0f;
// 0.326 (p - p^3) over p in -1..1 peaks near 0.1255.
constexpr float kLevel = 0.326f;

} // namespace

SurroundTester::SurroundTester(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    SurroundTester::prepare(streamInfo);
}

bool SurroundTester::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    m_state = 0;
    m_count = 0;
    m_limit = int(rate);
    // From the start of a cycle, so a render after prepare repeats.
    m_phase = 0.0f;
    m_increment = 0.0f;
    return true;
}

void SurroundTester::renderingFlags(unsigned* flags)
{
    *flags = addChannelGroups(*flags, kChannels);
}

void SurroundTester::renderBlock(float** buffers, int frames, int offset)
{
    // The tone moves on at the sample its second ends, so where the host
    // cuts its blocks changes nothing.
    for (int i = offset; i < offset + frames; ++i) {
        if (++m_count > m_limit) {
            m_count -= m_limit;
            if (++m_state > kPause)
                m_state = 0;
            if (m_state == kPause)
                m_phase = 0.0f;
        }
        if (m_state == kPause)
            continue;
        m_increment = float(m_state + 1) * kPhasePerChannel * inverseRate;
        float* x = buffers[m_state];
        if (!x)
            continue;
        m_phase += m_increment;
        if (m_phase > 1.0f)
            m_phase -= 2.0f;
        x[i] += kLevel * (m_phase - m_phase * m_phase * m_phase);
    }
    if (m_state == kPause)
        m_increment = 0.0f;
}

} // namespace Nox::T8
