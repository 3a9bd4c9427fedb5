#pragma once
// A tonewheel organ: a bank of 12 pitch classes by 8 octave wheels, loaded
// as content, runs continuously at the bank's own rate in integer
// arithmetic; drawbars and held keys set each wheel's gain. The sum goes
// through a ring read out with interpolation at the pitch factor.
//
// Bank layout (little-endian): a float at byte 4, the natural logarithm of
// the bank's rate over 44100 Hz; 12 ints from byte 16, each class's table
// start in 16-bit units from the start of the item; 12 ints from byte 64,
// each table's length in 16-bit units (8 per frame, wheel 0 first); then
// the 16-bit tables.
//
// Threads: construction, setData and idle on the non-audio side; prepare,
// parameters, events and process on the audio thread. A loaded bank passes
// to the audio thread through the content hand-over; nothing there
// allocates or locks.
#include "engine/core/Effect.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/vxDSP.h"
#include "engine/instruments/ContentHandOver.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Nox::T8 {

class T8Patch;

namespace tonewheel {
constexpr int kClasses = 12;
constexpr int kWheels = 8;
constexpr int kHeaderBytes = 112;
// The MIDI note of wheel (class k, octave j): 24 + 12 j + k.
constexpr int kLowestWheelNote = 24;

// A bank in the layout above: equal temperament at A = 440 Hz, each
// class's table holding whole cycles of all its wheels (octaves of one
// another), `cycles` of the lowest, at `rate` Hz.
std::vector<std::uint8_t> makeBank(float rate, int cycles = 4);

// The bank's tables when each lies inside `size` bytes; false otherwise.
struct Layout
{
    float logRate = 0.0f;
    int start[kClasses] = {};
    int length[kClasses] = {};
};
bool readLayout(const std::uint8_t* data, std::uint32_t size, Layout& layout);
} // namespace tonewheel

class TonewheelOrgan : public vxDSP
{
public:
    enum Parameter
    {
        kDrawbar1 = 0, kLeakage = 9, kKeyClick = 10, kContent = 11, kParameterCount = 12
    };
    static constexpr int kDrawbars = 9;
    static constexpr int kPublicParameters = 11;
    // Above this the wheels run beyond any use; it bounds the ring's pieces.
    static constexpr float kMaxStep = 64.0f;
    static const vxParameterInfo kTable[kParameterCount];
    // Semitones of each drawbar's footage above the key.
    static const int kFootage[kDrawbars];
    static const int kLevels[9];
    // Wheel gain per level-table unit.
    static constexpr int kGainScale = 1;

    TonewheelOrgan(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~TonewheelOrgan() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // Non-audio: plays a loaded item from the next block; takes over the
    // caller's reference. A bank whose tables do not fit is refused
    // (released) and false answered.
    bool installContent(T8ContentItem* item);

    // Inspection (tests).
    int wheelGain(int pitchClass, int wheel) const { return m_gains[pitchClass][wheel]; }
    int leakage() const { return m_leakage; }
    float pitchFactor() const { return m_pitchFactor; }
    float rateFactor() const { return m_rateFactor; }
    bool hasBank() const { return m_bank != nullptr; }
    int ringSize() const { return m_ringSize; }
    // The most frames the ring held ahead of the read position, and whether a
    // read ever went past what was written.
    int mostAhead() const { return m_mostAhead; }
    bool readPastWritten() const { return m_readPastWritten; }
    int waitingItems() const { return m_content.waiting(); }

private:
    void updateGains();
    void takeBank();
    bool renderWheels(int frames, int at);
    void renderPiece(float* left, float* right, int frames, float step, bool add);

    T8Patch* m_patch = nullptr;
    float m_sampleRate = 44100.0f;
    ContentHandOver m_content;
    std::string m_contentPath;
    const T8ContentItem* m_bank = nullptr;
    // A failed load leaves the organ without a bank: the current item is
    // set aside (still held by the hand-over, never read) until replaced.
    std::atomic<bool> m_dropBank{false};
    const T8ContentItem* m_setAside = nullptr;
    tonewheel::Layout m_layout;
    float m_rateFactor = 1.0f;
    float m_pitchFactor = 1.0f;
    HeldNotes m_held;
    bool m_gainsDirty = true;
    int m_gains[tonewheel::kClasses][tonewheel::kWheels] = {};
    int m_positions[tonewheel::kClasses] = {};
    int m_leakage = 0;
    float m_keyClick = 0.0f;
    int m_notches[kDrawbars] = {};
    // Key click: frames left and its length.
    int m_clickLeft = 0;
    int m_clickLength = 1;
    std::uint32_t m_clickNoise = 1;
    // The ring.
    DelayBuffer m_ring;
    int m_ringSize = 0;
    int m_write = 0;
    int m_read = 0;
    float m_fraction = 0.0f;
    float m_held0 = 0.0f;
    // Frames since the wheels last sounded: the ring still plays them out.
    int m_quietFrames = 1 << 30;
    int m_mostAhead = 0;
    bool m_readPastWritten = false;
};

} // namespace Nox::T8
