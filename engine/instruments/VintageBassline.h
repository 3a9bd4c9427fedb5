#pragma once
// The monophonic bass-line synthesizer: one band-limited oscillator from a
// saw with an added octave through a plain saw to a square, with a
// sub-octave square; a resonant filter whose cutoff falls from a per-note
// peak; a decaying amplitude; accents; glide between overlapping notes; two
// drive kinds; a DC blocker and a panner. One note sounds at a time, from a
// 16-note stack with last-note priority.
//
// Threads: parameters, events, data items and rendering arrive on the audio
// thread. The randomizer runs on the editor's thread and writes through the
// part's parameter slots, as a knob does.
#include "engine/core/DspHelpers.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/vxDSP.h"
#include "engine/instruments/ValueRandomizer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

// The bass lines' oscillator: phase runs from 1 to 0 per cycle; a
// mid-cycle step of height waveFactor - 1 and a cycle-end step land in a
// correction ring as band-limited edges.
struct BasslineOscillator
{
    float phase = 0.5f;
    float halfPoint = 0.5f;
    bool halfDone = false;
    float subSign = 0.0f;
    BandLimitedRing ring;

    void reset(float startPhase)
    {
        phase = startPhase;
        ring = BandLimitedRing();
    }
    // Advances by inc; the cycle-end step is subSign + 1 with a sub (whose
    // sign alternates, its height subLevel) or 1 without. Answers the ring's
    // current slot, which it clears and moves past.
    float step(float inc, float waveFactor, float subLevel, bool withSub);
};

// The bass lines' three-stage filter with damping.
struct BasslineFilter
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, previousIn = 0.0f;

    float run(float x, float a, float damping)
    {
        const float in = x + previousIn;
        s1 = ((in - s1) * damping + in - s2) * a + s1;
        previousIn = x;
        s2 = s1 * a + s2;
        s3 = (s2 - s3) * (a >= 0.5f ? 1.0f : 2.0f * a) + s3;
        return s3;
    }
};

// Shared bass-line formulas.
namespace bassline {
// Note frequency in cycles per sample, held at 8,000 Hz.
float noteIncrement(float semitonesFromA440, float sampleRate);
// The wave's factor: 1.5 at 0, 1 at 0.5 (a plain saw), 0 at 1 (a square).
inline float waveFactor(float x) { return x >= 0.5f ? 2.0f - 2.0f * x : 1.5f - x; }
// Per-sample glide coefficient of a glide value.
float glideCoefficient(float x, float sampleRate);
// Per-sample pull of a decay value towards its base.
float decayCoefficient(float x, float sampleRate);
// Controller 7: 1 at 127.
inline float volumeOf(int value) { return float(value * value) * 0.00006200012f; }
// Pushes a note-on (an engine note event, or a MIDI one) on the stack and
// answers its increment.
float pushNote(NoteStack& stack, const unsigned char* event, bool engineEvent, float sampleRate);
// Takes a key off the stack; true with the increment of the note that
// sounds now when one remains.
bool releaseNote(NoteStack& stack, int key, float sampleRate, float& increment);
// A pitch event's bend position (-1..1) and tuning offset, finite.
void readPitchEvent(const unsigned char* event, float& position, float& tuning);
// The two output channels at `offset`, zeroed when the flags ask for it;
// false when there are none.
bool outputChannels(float** buffers, int offset, int frames, const unsigned* flags, float*& left, float*& right);
} // namespace bassline

class VintageBassline;

class VintageBasslineRandomizer : public ValueRandomizer<13>
{
public:
    explicit VintageBasslineRandomizer(VintageBassline* module);
    ~VintageBasslineRandomizer() override;

    void randomize() override;
};

class VintageBassline : public vxDSP
{
public:
    enum Parameter
    {
        kWave = 0, kSub, kGlide, kCutoff, kReso, kEnvMod, kInvert, kDecay, kAccentDecay, kAccentLevel, kDrive,
        kDriveType, kLevel, kParameterCount
    };
    static constexpr int kRandomizerBytes = 56;

    VintageBassline(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VintageBassline() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;

    VintageBasslineRandomizer& randomizer() { return *m_randomizer; }

    // Inspection (tests).
    float targetIncrement() const { return m_targetInc; }
    float currentIncrement() const { return m_currentInc; }
    float ampEnvelope() const { return m_ampEnv; }
    int heldNotes() const { return m_stack.count; }

private:
    void apply(int index, float x);
    float value(int index) const { return loadValue(index); }
    void noteOn(const unsigned char* event, bool extended);
    void noteOff(int note);
    void allOff();
    // The values the display frame needs, stored for getData's thread.
    void publishDisplay();
    int displayFrame() const;

    float m_sr = 44100.0f;
    float m_rampFactor = 32.0f / 44100.0f;
    // From parameters.
    float m_waveFactor = 1.0f, m_releaseCoeff = 0.0f, m_subLevel = 0.0f, m_glideCoeff = 0.0f;
    float m_cutoffBase = 0.0f, m_damping = 1.0f, m_envAmount = 0.0f, m_normalDecay = 0.0f, m_accentDecay = 0.0f;
    float m_accentLevel = 0.0f, m_driveTarget = 1.0f, m_clipLevel = 40.0f, m_level = 0.0f;
    bool m_bright = false;
    float m_volume = 1.0f;
    // Notes.
    NoteStack m_stack;
    bool m_retriggerNext = false, m_portamentoArmed = false;
    float m_targetInc = 0.0f, m_currentInc = 0.0f, m_pitchFactor = 0.5f, m_lastInc = 0.0f;
    // Sound.
    BasslineOscillator m_osc;
    float m_oscOut = 0.0f;
    float m_cutoffEnv = 0.0f;
    bool m_accentSelected = false;
    BasslineFilter m_filter;
    float m_ampEnv = 0.0f, m_ampSmooth = 0.0f, m_decayCoeff = 0.0f, m_attackCoeff = 0.0f;
    float m_noteDecay = 0.0f, m_accentFall = 0.0f, m_leak = 0.0f, m_panStep = 0.0f;
    float m_driveGain = 1.0f, m_outGain = 0.0f, m_dcState = 0.0f, m_panTarget = 0.5f, m_pan = 0.5f;
    float m_idleTime = 100.0f;
    std::int32_t m_displayDescription[5] = {1, 1, 1, 1, 4};
    std::int32_t m_frame = 0;
    // Written by the audio thread with relaxed stores at the end of a block.
    float m_shownIdleTime = 100.0f, m_shownCutoffEnv = 0.0f, m_shownLastInc = 1.0f;
    std::unique_ptr<VintageBasslineRandomizer> m_randomizer;
};

static_assert(sizeof(VintageBasslineRandomizer) >= VintageBassline::kRandomizerBytes,
              "a client copying 'rand' by its length stays inside the object");

} // namespace Nox::T8
