#pragma once
// "Metronome": a click on the beats of the host transport, added to the
// patch's signal or to one of the instance's output buses. A click is a
// decaying square-wave burst on every quarter note (every eighth in bars of
// an odd number of eighths), louder and an octave higher on the downbeat.
// Switching it on or off tells the patch's parent ('play', one byte), as the
// sequencers do.
//
// Clicks start where the transport's eighths fall, at the first sample at or
// after each; an eighth starts at most one click, so a transport standing
// still never repeats one, and none starts while the bar holds no whole
// eighth or the tempo is not a positive finite number.
//
// Threads: process on the audio thread; the 'play' messages are sent from
// idle (setData belongs to the non-audio side): process queues each switch,
// so a switch on and off between two idles still sends both, in order.
#include "engine/core/Effect.h"
#include "engine/core/HandOver.h"

#include <climits>

namespace Nox::T8 {

class T8Patch;

class Metronome : public T8Effect
{
public:
    enum Parameter
    {
        kOn = 0,
        kLevel = 1,
        kDecay = 2,
        kPitch = 3,
        kAccent = 4,
        kAccentPitch = 5,
        kOutputBus = 6,
        kParameterCount = 7,
    };
    static const vxParameterInfo kTable[kParameterCount];

    Metronome(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;

    // Working values, for checks.
    bool on() const { return m_on; }
    float gain() const { return m_gain; }
    float flipInterval() const { return m_flipInterval; }
    float accentFlipInterval() const { return m_accentFlipInterval; }
    int outputBus() const { return m_bus; }

private:
    static constexpr long long kNoEighth = LLONG_MIN;

    // The beat grid of the block: where it starts in eighths, and whether
    // clicks may start at all.
    struct Grid
    {
        bool valid = false;
        double position = 0.0;   // quarter notes from the bar grid's origin
        double samplesPerQuarter = 0.0;
        long long eighthsPerBar = 0;
        long long first = 0;     // the first eighth a click may start on
        bool standing = false;   // the transport has not moved since the last block
    };

    void derive(int index);
    Grid blockGrid(int frames);
    // The offset of the next click from eighth `eighth` on in a block of
    // `frames`, or -1; skipped eighths move `eighth` on.
    int nextClick(const Grid& grid, long long& eighth, int frames) const;
    void startClick(const Grid& grid, long long eighth);
    void render(float* left, float* right, int from, int to);
    void renderBlock(const Grid& grid, float* left, float* right, int frames, int offset);

    T8Patch* m_patch = nullptr;
    vxDSP_Parent* m_patchParent = nullptr;

    bool m_on = false;
    bool m_reportedOn = false;
    // The on states to send from idle; a full ring leaves the switch to the
    // next block, so the last state always goes out.
    SpscRing<unsigned char, 16> m_playMessages;
    float m_gain = 0.0f;
    float m_decay = 0.0f;
    float m_flipInterval = 44.1f;
    float m_accentFlipInterval = 22.05f;
    float m_accent = 0.0f;
    int m_bus = 0;

    float m_amplitude = 0.0f;
    float m_interval = 44.1f;
    float m_countdown = 0.0f;
    long long m_lastEighth = kNoEighth;
    double m_lastPosition = 0.0;
    bool m_hasLastPosition = false;
    int m_lastFrames = 0;
};

} // namespace Nox::T8
