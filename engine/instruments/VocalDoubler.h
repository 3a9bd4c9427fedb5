#pragma once
// Thickens a voice with up to 32 delayed copies whose pitch and timing
// wander slowly; each copy jumps by whole input periods with a crossfade
// when it strays from its target delay. Audio thread only.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/instruments/ZeroCrossingTracker.h"

namespace Nox::T8 {

class VocalDoubler;

struct VocalDoublerVoice
{
    void reset(const VocalDoubler& owner, bool fadeIn);
    // The slow updates, once every `frames` frames.
    void blockUpdate(const VocalDoubler& owner, int frames);
    // One frame's value of this copy, before its gains.
    float render(const VocalDoubler& owner);

    int side = 0;
    float up = 0.0f, down = 0.0f;
    float deviationTarget = 0.0f;
    float deviation = 0.0f;
    float timing = 0.0f;
    float maxDelay = 0.0f;
    float gainTargetL = 1.0f, gainTargetR = 1.0f;
    float gainL = 1.0f, gainR = 1.0f;
    bool start = false;
    float fade = 1.0f;
    float fadeStep = 0.0f;
    float delay = 0.0f;
    float nextDelay = 0.0f;
    float crossfadeStep = 0.0f;
    float crossfadePos = 1.0f;
    int shortCounter = 0; // 0.2 s retarget of the delay
    int longCounter = 0;  // 0.4 s retarget of the pitch

private:
    void forwardJump(const VocalDoubler& owner, float d);
};

class VocalDoubler : public T8Effect
{
public:
    enum Parameter
    {
        kPitch,
        kPitchSpeed,
        kDelay,
        kSpread,
        kVoiceNum,
        kLeadVol,
        kDoubVol,
        kParameterCount
    };
    static constexpr int kVoices = 32;
    static const vxParameterInfo kTable[kParameterCount];

    VocalDoubler(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override { return m_tail; }

    int voiceCount() const { return m_voiceCount; }
    int pendingCount() const { return m_pendingCount; }
    const VocalDoublerVoice& voice(int i) const { return m_voices[i]; }
    float leadGainTarget() const { return m_lead.target; }
    float leadPanLeft() const { return m_leadPanL; }
    float leadPanRight() const { return m_leadPanR; }

private:
    friend struct VocalDoublerVoice;
    void computeVoiceGains();

    DelayBuffer m_line;
    int m_lineFrames = 0;
    float m_up = 0.0f, m_down = 0.0f;
    float m_retargetFraction = 1.0f, m_retargetSpan = 0.0f;
    float m_timing = 0.0f;
    float m_spread = 0.0f, m_spreadGain = 1.0f;
    int m_voiceCount = 1;
    int m_voiceIndex = 0;
    int m_pendingCount = -1;
    bool m_fading = false;
    Glide m_lead, m_doub;
    float m_leadPanTargetL = 1.0f, m_leadPanTargetR = 1.0f;
    float m_leadPanL = 1.0f, m_leadPanR = 1.0f;
    ZeroCrossingTracker m_tracker;
    float m_fadeLength = 1.0f;
    float m_fadeRate = 1.0f;
    float m_lastRate = -1.0f;
    int m_updateCountdown = 0;
    int m_tail = 0;
    VocalDoublerVoice m_voices[kVoices];
};

} // namespace Nox::T8
