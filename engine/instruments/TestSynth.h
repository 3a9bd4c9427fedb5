#pragma once
// The minimal instrument: one smooth oscillator per note, held until the
// note-off and then ringing out by a factor per sample. It serves to check
// note routing and voice handling: it counts its blocks, answers the count
// through getData('nRen') and raises an 'nRen' notice after every block.
//
// Threads: as VoicedInstrument. getData may be called from any thread; the
// count is an atomic.
#include "engine/instruments/VoicedInstrument.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

struct TestSynthVoice
{
    float phase = 0.0f; // -1 .. 1
    float step = 0.0f;
    float gain = 0.0f;
    float decay = 1.0f; // 1 while held, kReleaseDecay after the release
};

class TestSynth : public VoicedInstrument
{
public:
    static constexpr int kLevel = 0;
    static constexpr int kParameterCount = 1;
    static constexpr float kReleaseDecay = 0.99f;
    static const vxParameterInfo kTable[kParameterCount];

    TestSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;
    // The pool takes a voice back: it rings out instead of stopping.
    void freeVoice(T8Voice* voice, float* report) override;

    float level() const { return m_level; }
    static TestSynthVoice& stateOf(T8Voice* voice) { return voice->stateAs<TestSynthVoice>(); }

protected:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    void endBlock() override;

private:
    void releaseKey(int key, bool kill);
    void releaseAll();

    float m_level = 1.0f;
    std::atomic<std::int32_t> m_renderCount{0};
    std::int32_t m_answer = 0; // getData's reply
};

static_assert(fitsVoiceState<TestSynthVoice>, "the test synth's voice fits the voice record");

} // namespace Nox::T8
