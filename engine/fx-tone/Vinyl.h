#pragma once
// "Vinyl": a record player. A resonant filter per channel whose shaped
// output is added back (Drive; "Wide" turns the right channel's addition
// over), and surface noise that follows the music: a low rumble, thumps,
// sparse crackle and pops, all under an envelope that jumps to the noise
// level while there is signal, holds it for Hold after the signal stops and
// then falls by the release factor per sample.
//
// Noise draws from the engine's random source (platform::random15) on the
// thread that processes; the start of the event timing is drawn at the
// first block after prepare, so a seeded render repeats after a prepare.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter and process on the audio thread (no allocation, no lock).
// setData ('T8zz') may come from any thread: it leaves a request that the
// next block takes up.
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class Vinyl : public ToneEffect
{
public:
    enum Parameter
    {
        kDrive, kFreq, kReso, kSaturation, kWide, kNoise, kDensity, kTone, kPops, kHold, kRelease,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    Vinyl(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // 'T8zz' (a patch whose MIDI input is disabled): at the next block the
    // hold is limited to one second and, with Release above one half, the
    // release becomes fast. True for 'T8zz', false for any other id.
    bool setData(int id, const void* data, int length) override;
    // The hold and the release down to the envelope floor (or the last
    // thump's decay when that is longer), or the frame's fifth of a second
    // when that is longer (the colour filter's ring).
    int tailFrames() const override { return m_tailFrames; }

    // Working values, for checks on the audio thread.
    float envelope() const { return m_envelope; }
    int holdFrames() const { return m_holdFrames; }
    float releaseFactor() const { return m_release; }
    float rightSign() const { return m_rightSign; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // The noise decays audibly past the frame's tail: rendered until the
    // envelope and the last thump are below the floor.
    bool workPending() const override;
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void takeRequests();
    void updateTail();

    // Colour filter.
    float m_g = 0.0f, m_q = 0.0f, m_drive = 0.0f, m_blend = 0.0f, m_rightSign = -1.0f;
    float m_s1[2] = {}, m_s2[2] = {};

    // Noise envelope.
    float m_envelope = 0.0f, m_noise = 0.0f, m_release = 0.0f;
    int m_holdFrames = 0, m_holdCounter = 0;
    int m_tailFrames = 0;

    // Rumble and thump.
    float m_rumble = 0.0f, m_u1 = 0.0f, m_u2 = 0.0f, m_rumbleCoefficient = 0.0f;
    float m_thump = 0.0f, m_thumpCoefficient = 0.0f;
    int m_gate = 0;

    // Event timing.
    int m_period = 0, m_mark = -1, m_popCountdown = 0;
    bool m_periodDrawn = false;
    float m_crackle = 0.0f, m_popRate = 0.0f;

    // Pops.
    float m_p1[2] = {}, m_p2[2] = {};
    float m_popCoefficient = 0.0f, m_popDamping = 0.0f, m_tone = 0.0f, m_toneSpread = 0.0f;

    bool m_dirty = false;
    std::atomic<bool> m_limitRequest{false};
};

} // namespace Nox::T8
