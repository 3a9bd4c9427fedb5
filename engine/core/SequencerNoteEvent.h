#pragma once
// The engine note (kind 0x60) with which sequencers play their targets;
// receivers treat it like a note-on. 52 bytes are defined, the rest of the
// 128-byte record stays 0. Each sequencer fills the fields it uses:
//   0 kind 0x60, 1 key, 2 velocity, 3 sequencer flag,
//   4 int32 slice offset, 8 float pitch in semitones, 12 float level (1.0),
//   16 slice flag, 20 int32 slice number + 1 (0 none),
//   32/36/40 three expression values, 44 timing value, 48 float slice gain.
#include "engine/core/PartEvent.h"

#include <cstdint>

namespace Nox::T8 {

class SequencerNoteEvent
{
public:
    static constexpr int kSize = 52;
    enum Offset
    {
        kKey = 1,
        kVelocity = 2,
        kSequencerFlag = 3,
        kSliceOffset = 4,
        kPitch = 8,
        kLevel = 12,
        kSliceFlag = 16,
        kSliceNumber = 20,
        kExpression1 = 32,
        kExpression2 = 36,
        kExpression3 = 40,
        kTiming = 44,
        kSliceGain = 48,
    };

    SequencerNoteEvent()
    {
        m_event.bytes[0] = kEventNoteOnExtended;
        m_event.writeFloat(kLevel, 1.0f);
    }

    SequencerNoteEvent& setKey(int key)
    {
        m_event.bytes[kKey] = static_cast<std::uint8_t>(key);
        return *this;
    }
    SequencerNoteEvent& setVelocity(int velocity)
    {
        m_event.bytes[kVelocity] = static_cast<std::uint8_t>(velocity);
        return *this;
    }
    SequencerNoteEvent& setSequencerFlag(std::uint8_t flag)
    {
        m_event.bytes[kSequencerFlag] = flag;
        return *this;
    }
    SequencerNoteEvent& setSliceOffset(std::int32_t offset)
    {
        m_event.writeInt(kSliceOffset, offset);
        return *this;
    }
    SequencerNoteEvent& setPitch(float semitones)
    {
        m_event.writeFloat(kPitch, semitones);
        return *this;
    }
    SequencerNoteEvent& setLevel(float level)
    {
        m_event.writeFloat(kLevel, level);
        return *this;
    }
    SequencerNoteEvent& setSliceFlag(std::uint8_t flag)
    {
        m_event.bytes[kSliceFlag] = flag;
        return *this;
    }
    SequencerNoteEvent& setSliceNumber(std::int32_t numberPlusOne)
    {
        m_event.writeInt(kSliceNumber, numberPlusOne);
        return *this;
    }
    SequencerNoteEvent& setExpression(float first, float second, float third)
    {
        m_event.writeFloat(kExpression1, first);
        m_event.writeFloat(kExpression2, second);
        m_event.writeFloat(kExpression3, third);
        return *this;
    }
    SequencerNoteEvent& setTiming(float value)
    {
        m_event.writeFloat(kTiming, value);
        return *this;
    }

    // A second gain factor the slice sequencer sends (1.0).
    SequencerNoteEvent& setSliceGain(float gain)
    {
        m_event.writeFloat(kSliceGain, gain);
        return *this;
    }
    const PartEvent& event() const { return m_event; }
    const unsigned char* bytes() const { return m_event.bytes; }

private:
    PartEvent m_event{};
};

} // namespace Nox::T8
