#pragma once
// The frame of the small instruments that take voices straight from the
// instance's pool (no synthesizer block): the patch's voice pool bound at
// construction, the stream's rate, prepare that hands every voice back and
// re-applies the stored values, and the block loop that renders each voice
// added into the first two channels and returns the ones that ended.
//
// Threads: construction on the non-audio side; prepare, events, parameters
// and process on the audio thread. Nothing here allocates or locks.
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"

#include <cmath>

namespace Nox::T8 {

class T8Patch;

namespace small_instruments {

constexpr float kLogSemitone = 0.057762265f; // ln 2 / 12
constexpr float kDefaultRate = 44100.0f;

// A phase that runs from -1 to 1 wraps by one cycle of 2.
inline float wrapPhase(float p) { return p > 1.0f ? p - 2.0f : p; }
// The same for steps of any size (high notes at low rates, modulation):
// folded back by whole cycles; a value that is not finite restarts at 0.
float foldPhaseFar(float p);
inline float foldPhase(float p) { return std::fabs(p) <= 1.0f ? p : foldPhaseFar(p); }
// The smooth odd wave of the small oscillators; its peak is 2 / (3 sqrt 3).
inline float cubicWave(float p) { return p - p * p * p; }

// A MIDI note-off whatever its channel: 0x8n, or 0x9n with velocity 0.
inline bool isNoteOff(const unsigned char* event)
{
    const int status = event[0] & 0xF0;
    return status == 0x80 || (status == 0x90 && event[2] == 0);
}
// The float of an event record at a byte offset; 0 when it is not finite.
float eventFloat(const unsigned char* event, int at);

// A note-off that stops at once instead of releasing.
inline bool isKill(const unsigned char* event) { return (event[0] & 0xF0) == 0x80 && event[2] == 0x80; }

} // namespace small_instruments

class VoicedInstrument : public vxDSP, public T8VoiceUser
{
public:
    VoicedInstrument(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VoicedInstrument() override;

    // Hands every voice back, keeps the stream (the last one when null) and
    // re-applies every stored value; answers true.
    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    float sampleRate() const { return m_sampleRate; }
    T8Patch* patchOf() const { return m_patch; }

protected:
    // Adds n frames of the voice into left and right; false when it ended.
    virtual bool renderVoice(T8Voice* voice, float* left, float* right, int frames) = 0;
    // Start of every block, voices or not.
    virtual void beginBlock(int /*frames*/) {}
    // After the voices of a block.
    virtual void endBlock() {}
    void endVoice(T8Voice* voice);
    // The common start of setParameter: false for an index outside the
    // table; else the value made sane (design's out-of-range rule), stored
    // and announced.
    bool storeParameter(int index, float& value);
    // Writes the voice's level and age for the pool, when it asks.
    static void reportVoice(const T8Voice* voice, float* report);

    T8Patch* m_patch = nullptr;
    float m_sampleRate = small_instruments::kDefaultRate;
};

} // namespace Nox::T8
