#pragma once
// "Pumper": a rhythmic ducker. Each trigger pulls the gain down to the duck
// level along an exponential attack, holds it, and releases it back to
// unity along a shaped curve; one gain for both channels. Triggers come
// from notes handed to handleEvent, from the manual trigger, or on a tempo
// grid aligned to the bar and shifted by the trigger offset.
//
// The grid runs on the module's own count of frames from the position it
// last aligned to. It aligns again on a transport start, stop or jump, and
// at a block whose position departs by more than 0.01 beats from where the
// grid expects it: while the transport plays, from where the last block
// ended; while it stands, from where it stood.
//
// Threads: process, handleEvent, transportChanged and setParameter on the
// audio thread; the change counter and the time since the last trigger are
// atomics an editor's data request reads.
#include "engine/core/FourCC.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class Pumper : public ToneEffect
{
public:
    enum Parameter
    {
        kDepth, kAttackTime, kHoldTime, kReleaseTime, kReleaseShape, kAutoOn, kShift, kSpeed, kTrigger,
        kParameterCount,
    };
    enum Stage
    {
        kAttack, kHold, kRelease, kIdle,
    };
    static const vxParameterInfo kTable[kParameterCount];

    // Data ids: the curve's change counter and the seconds since the last
    // trigger, each by number or by code.
    static constexpr int kDataChanges = 10;
    static constexpr int kDataChangesCode = nox::fourcc("chgd");
    static constexpr int kDataElapsed = 11;
    static constexpr int kDataElapsedCode = nox::fourcc("crps");

    Pumper(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;
    void transportChanged(int kind, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    // Working values, for checks on the audio thread.
    float gain() const { return m_gain; }
    int stage() const { return m_stage; }
    long long countdown() const { return m_countdown; }
    bool automatic() const { return m_auto; }
    double samplesPerBeat() const { return m_samplesPerBeat; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    void tailEnded(int frames) override;
    // Once per block: the transport is read here, not per piece.
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void trigger();
    float envelope();
    void advanceStage();
    // Frames from frame `offset` of this piece to the next grid point;
    // at least `least`.
    long long nextDistance(int offset, long long least) const;
    double positionAt(int offset) const;
    void takeTempo();
    void takeBarLength();
    void followTransport();
    void align();
    double hostPosition() const;

    // Envelope.
    float m_depth = 1.0f;     // duck level D
    float m_floor = 0.0f;     // F
    float m_gain = 1.0f;      // G
    float m_range = 1.0f;     // Q
    int m_stage = kIdle;
    float m_position = 1.0f;  // within the stage, 0..1
    float m_increment[4] = {};
    float m_shape = 1.0f;
    float m_releaseStart = 0.01f, m_releaseTarget = 0.01f, m_releaseFade = 1.0f;
    float m_previousAttack = 1.0f;

    // Grid.
    bool m_auto = true;
    double m_triggersPerBeat = 1.0;
    double m_offsetMs = 0.0;
    double m_tempo = 120.0;
    double m_samplesPerBeat = 22050.0;
    double m_beatsPerSample = 1.0 / 22050.0;
    double m_barLength = 4.0;
    double m_anchor = 0.0;          // beats into the bar where the grid last aligned
    long long m_sinceAnchor = 0;    // frames rendered since
    double m_lastHost = 0.0;
    bool m_hasLastHost = false;
    bool m_realign = true;
    long long m_countdown = 22050;  // -1: inactive
    long long m_sinceTrigger = 10000000;

    std::atomic<int> m_changes{0};
    std::atomic<float> m_elapsed{0.0f};
    int m_changesReply = 0;
    float m_elapsedReply = 0.0f;
};

} // namespace Nox::T8
