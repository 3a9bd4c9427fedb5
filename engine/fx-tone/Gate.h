#pragma once
// "Gate": a stereo noise gate, or a ducker with a negative Range. A peak
// detector on the input, or on a band-limited key taken from it, opens the
// gain toward the open level with the attack, holds it for the hold time
// once the key falls under the threshold, then lets it go toward the closed
// level with the release. "Listen" outputs the key.
//
// Threads: the gate state is asked for from an editor's thread; the audio
// thread stores it whole after each block, and a request only reads it, so
// every view of the gate sees the same.
#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class Gate : public ToneEffect
{
public:
    enum Parameter
    {
        kThresh, kAttack, kHold, kRelease, kRange, kHighpass, kLowpass, kKeyFilter,
        kParameterCount,
    };
    enum KeyFilter
    {
        kOut, kIn, kListen,
    };
    enum State
    {
        kResting, kHolding, kOpened,
    };
    static constexpr int kDataState = 9;
    // The lowest level Range gives: about -160 dB, never silence.
    static constexpr float kFloor = 1e-8f;
    static const vxParameterInfo kTable[kParameterCount];

    Gate(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;

    // Working values, for checks on the audio thread.
    float gain() const { return m_gain; }
    const Glide& openLevel() const { return m_open; }
    const Glide& closedLevel() const { return m_closed; }
    float attackCoefficient() const { return m_attack; }
    float releaseCoefficient() const { return m_release; }
    int holdLength() const { return m_holdLength; }
    int holdCounter() const { return m_holdCounter; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the hold runs out and the gain closes in closed form.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    float m_threshold = 0.0f;
    float m_attack = 1.0f;
    float m_release = 1.0f;
    int m_holdLength = 0;
    int m_holdCounter = 0;
    Glide m_open, m_closed;
    float m_gain = 0.0f;
    int m_keyFilter = kOut;
    float m_lowpass = 1.0f;
    float m_s1[2] = {}, m_s2[2] = {};
    float m_highpass = 0.0f;
    float m_highpassApplied = -1.0f;
    AllpassCrossover m_crossovers[2];
    // What the last block left: kOpened when it opened the gate.
    std::atomic<int> m_state{kResting};
    int m_reply = 0;
};

} // namespace Nox::T8
