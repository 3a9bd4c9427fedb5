#pragma once
// Shifts the pitch of a stereo input by up to four octaves: two short delay
// lines read at the shifted rate, jumping by whole input periods with a
// crossfade when the read point runs out of room.
//
// Threads: parameters, prepare and process on the audio thread. A mode
// change fades out, and the idle call (another thread) rebuilds the lines
// for the new mode. The hand-over is the atomic state: the audio side stores
// "silent until rebuilt" with release once it no longer touches the lines;
// the idle side rebuilds them and stores "rebuilt" with release; each reads
// the state with acquire before touching what the other wrote.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/instruments/ZeroCrossingTracker.h"

#include <atomic>

namespace Nox::T8 {

class PitchShifter : public T8Effect
{
public:
    enum Parameter
    {
        kShift,
        kMode,
        kMix,
        kParameterCount
    };
    enum Mode
    {
        kVocal,
        kInstrument,
        kBass,
        kBeats,
        kChords,
        kTextures,
        kFsu,
        kModeCount
    };
    enum State
    {
        kRunning = 0,
        kFadingOut = 1,
        kAwaitingRebuild = 2,
        kRebuilt = 3,
        kFadingIn = 4,
    };
    static const vxParameterInfo kTable[kParameterCount];

    PitchShifter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;
    int tailFrames() const override { return m_tail; }

    int state() const { return m_state.load(std::memory_order_acquire); }
    int appliedMode() const { return m_appliedMode; }
    int lineFrames() const { return m_lineFrames; }
    float delay() const { return m_delay; }
    float nextDelay() const { return m_nextDelay; }
    float shift() const { return m_shift; }
    bool switching() const { return m_switching; }
    bool upward() const { return m_up; }
    float wetTarget() const { return m_wet.target; }
    float dryTarget() const { return m_dry.target; }

private:
    // Sizes and clears the lines for a mode and restarts the read points.
    void configure(int mode);
    void armRebuild();
    // The lines and the pitch tracker's filters, after a block that held a
    // non-finite sample; read points and fades go on.
    void clearSignal();

    DelayBuffer m_lineL, m_lineR;
    int m_lineFrames = 0;
    float m_span = 1.0f; // crossfade length in frames
    bool m_longJumps = false;
    ZeroCrossingTracker m_tracker;
    float m_shiftTarget = 0.0f;
    float m_shift = 0.0f;
    Glide m_wet, m_dry;
    float m_delay = 0.0f, m_nextDelay = 0.0f;
    float m_crossfadeStep = 0.0f, m_crossfadePos = 1.0f;
    bool m_up = true;
    bool m_switching = false;
    bool m_switchTo = true;
    float m_switchFade = 0.0f, m_switchStep = 0.0f;
    float m_heldShift = 0.0f;
    int m_mode = kVocal;
    int m_appliedMode = kVocal;
    std::atomic<int> m_state{kFadingIn};
    std::atomic<int> m_idleCountdown{0};
    float m_level = 0.0f, m_levelStep = 0.0f;
    int m_tail = 0;
};

} // namespace Nox::T8
