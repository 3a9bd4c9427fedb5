#pragma once
// "LegatoIntervalControl": plays legato transitions from sampled interval
// recordings. Its targets are a row of parts, one per interval; a note that
// starts while another is held goes only to the part for the interval from
// the held note, and the held note is released after a waiting time so the
// two overlap. A note with nothing held goes to part 0 ("Normal").
//
// Threads: MIDI, process and parameters on the audio thread; ids 6 and 7
// from any thread (they read atomics).
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class LegatoIntervalControl : public T8MidiPart
{
public:
    enum Parameter
    {
        kNoteChokeTime = 0,
        kHasExtraLowPart = 1,
        kHasExtraHighPart = 2,
        kDownIntervals = 3,
        kUpIntervals = 4,
        kParameterCount = 5,
    };
    static constexpr int kDataPartLabel = 6;
    static constexpr int kDataLayoutValid = 7;
    static constexpr int kLabelBytes = 100;
    static constexpr int kKeys = 128;
    static constexpr int kMaxPending = 127;

    LegatoIntervalControl(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // The part a new key goes to after a held one.
    int partFor(int key, int heldKey) const;
    bool layoutValid() const { return m_valid; }
    int pendingCount() const { return m_pendingCount; }

private:
    struct PendingRelease
    {
        std::int32_t part = 0;
        std::int32_t countdown = 0;
        bool pending = false;
    };

    void updateValidity();
    void scheduleRelease(int key, int part);
    void cancelRelease(int key);
    void startNote(int key, const unsigned char* event, int bus, bool live);
    void setCurrent(int part, int key);
    int labelOf(int part) const;

    float m_waitMs = 0.0f;
    bool m_extraDown = true;
    bool m_extraUp = true;
    std::int32_t m_down = -5;
    std::int32_t m_up = 5;
    std::int32_t m_partCount = 0;
    bool m_valid = false;
    std::int32_t m_currentKey = -1;
    std::int32_t m_currentPart = -1;
    std::int32_t m_keyPart[kKeys];
    NoteStack m_stack;
    double m_sampleRate = 44100.0;
    PendingRelease m_pending[kKeys];
    std::int32_t m_pendingKeys[kMaxPending] = {};
    std::int32_t m_pendingCount = 0;

    std::atomic<std::int32_t> m_labelIndex{-1};
    std::atomic<bool> m_validAnswer{false};
    char m_labelAnswer[kLabelBytes] = {};
    std::uint8_t m_validByte = 0;
};

} // namespace Nox::T8
