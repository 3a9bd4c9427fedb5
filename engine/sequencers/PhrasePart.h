#pragma once
// The frame of a part that plays phrases from twelve stored MIDI files: its
// parameter intake (the value made sane and stored, the latch and swing
// switches taken, then the part's own effect), the phrase files and their
// names as data items, the host's rate, bar and tempo taken into the part's
// clocks and into the bar length the next files are read with, and the due
// time and queue record of a phrase's note. A part adds its parameters'
// effects, how its clocks follow a new tempo and how its playback stops;
// CurrentPhrasePart adds the cursor of a part that plays one phrase at a time.
//
// Threads: as T8MidiPartArp's; the data items come from the editing side.
#include "engine/core/EventQueue.h"
#include "engine/core/FourCC.h"
#include "engine/core/MidiPart.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/PhraseSlots.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Nox::T8 {

template <typename Phrase>
class PhrasePart : public T8MidiPartArp
{
public:
    using Files = phrase_slots::PhraseFiles<Phrase>;

    void setParameter(int index, float value) override
    {
        if (storeParameter(index, value))
            applyStored(index, value);
    }

    void transportChanged(int kind, float) override
    {
        vxStreamInfo* info = getStreamInfo();
        if (TempoIntake::hasTempo(info))
            takeStreamTempo(info);
        if (kind & 2)
            stopPlayback();
    }

    bool setData(int id, const void* data, int length) override
    {
        if (id >= m_firstPhrase && id < m_firstPhrase + phrase_slots::kSlots) {
            m_files.storeFile(id - m_firstPhrase, data, length);
            return true;
        }
        if (id >= m_firstName && id < m_firstName + phrase_slots::kSlots)
            return m_files.storeName(id - m_firstName, data, length);
        if (id == nox::fourcc("T8pc"))
            return T8MidiPart::setData(id, data, length);
        return false;
    }

    const void* getData(int id, int* length) override
    {
        if (id >= m_firstName && id < m_firstName + phrase_slots::kSlots)
            return m_files.name(id - m_firstName, length);
        if (id >= m_firstPhrase && id < m_firstPhrase + phrase_slots::kSlots)
            return m_files.file(id - m_firstPhrase, length);
        if (length)
            *length = 0;
        return nullptr;
    }

protected:
    // `table` holds the shared records where `places` puts them
    // (phrase_slots::playerTable).
    PhrasePart(vxDSP_Parent* parent, vxStreamInfo* streamInfo, typename Files::Convert convert,
               const phrase_slots::PlayerRecordPlaces& places, const vxParameterInfo* table, int publicCount,
               int count)
        : T8MidiPartArp(parent, streamInfo), m_files(convert), m_firstPhrase(places.firstPhrase),
          m_firstName(places.firstName), m_latchIndex(places.latch), m_swingIndex(places.swingDepth)
    {
        setParameterTable(table, publicCount, count);
    }

    // Stores the value made sane, and leaves it in `value`; false for an
    // index outside the table.
    bool storeParameter(int index, float& value)
    {
        int step = 0;
        return takeParameter(index, value, step);
    }
    // What a stored value does: the swing and the latch here, the part's
    // own parameters in applyParameter. The value is already sane.
    void applyStored(int index, float value)
    {
        if (!applySwing(index, value) && !applyLatch(index, value))
            applyParameter(index, value);
    }
    virtual void applyParameter(int index, float value) = 0;
    // Moves the play clocks onto the tempo about to be replaced.
    virtual void rebaseClocks() = 0;
    virtual void stopPlayback() = 0;

    void applyPublicParameters()
    {
        for (int i = 0; i < getParameterCount(false); ++i)
            applyStored(i, getParameter(i));
    }

    // The stream's rate, bar and tempo; files read from now on loop by the
    // new bar.
    void takeStreamTempo(vxStreamInfo* info)
    {
        rebaseClocks();
        m_tempo.takeRateAndBar(info);
        m_tempo.takeTempo(info, 1.0);
        m_files.setBarLength(m_tempo.barBeats);
    }

    // Takes the swing depth and the swing mode after it; false for any
    // other index.
    bool applySwing(int index, float value)
    {
        if (index == m_swingIndex) {
            m_swingDepth = value;
            return true;
        }
        if (index == m_swingIndex + 1) {
            m_swingUnit = phrase_slots::swingUnit(choiceOf(getParameterInfo(index), value));
            return true;
        }
        return false;
    }
    // The swing in beats of an event at `time` beats.
    double swingAt(double time) const { return triangleRamp(time, m_swingUnit) * m_swingDepth; }

    // Takes the Latch switch; false for any other index. What the switch
    // stops goes out from the audio thread.
    bool applyLatch(int index, float value)
    {
        if (index != m_latchIndex)
            return false;
        m_latch = value > 0.5f;
        m_latchSwitched.raise();
        return true;
    }

    // Where an event at `time` beats with its swing falls in this block, in
    // samples from the block's start and never before `offset`, on `clock`
    // (at `blockPosition` at the block's start). An event the clock has
    // passed by more than the tolerance is a loop of `length` ahead: the
    // clock goes back by a loop.
    std::int32_t dueAhead(PlayPosition& clock, double blockPosition, double length, double time, double swing,
                          int offset)
    {
        const double now = blockPosition + offset * m_tempo.beatsPerSample;
        // The slack of a resync: an event it took as ahead plays now, not a loop later.
        if (now > time + swing + kAheadTolerance) {
            clock.shift(-length);
            blockPosition -= length;
        }
        return std::max(sequencerDueTime(time, swing, blockPosition, m_tempo.samplesPerBeat), offset);
    }

    static constexpr std::int32_t kUntagged = INT32_MIN;
    // A phrase's note at `due`: a note-on as a step, a note-off as timed MIDI,
    // each with `tag` unless kUntagged. False when the queue refused it.
    bool postPhraseNote(bool on, std::uint8_t note, std::uint8_t velocity, std::int32_t due,
                        std::int32_t tag = kUntagged)
    {
        PartEvent out{};
        if (on) {
            out.bytes[0] = kEventStep;
            out.bytes[1] = note;
            out.bytes[2] = velocity;
            out.writeFloat(12, 1.0f);
            if (tag != kUntagged)
                out.writeInt(36, tag);
        } else {
            out.bytes[0] = kEventTimedMidi;
            out.bytes[1] = 0x80;
            out.bytes[2] = note;
            out.bytes[3] = velocity;
            if (tag != kUntagged)
                out.writeInt(12, tag);
        }
        out.setDueTime(due);
        return postEvent(out);
    }

    // A command (PartEventQueue) to the part's own queue.
    void queueCommand(std::uint8_t command, std::uint8_t argument = 0)
    {
        PartEvent e{};
        e.bytes[0] = kEventQueueCommand;
        e.bytes[1] = command;
        e.bytes[2] = argument;
        postEvent(e);
    }
    // A MIDI message to the targets now.
    void sendMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        const unsigned char bytes[4] = {status, data1, data2, 0};
        T8MidiPart::handleEvent(bytes, 0, true);
    }

    // An event this close behind a play position still counts as ahead.
    static constexpr double kAheadTolerance = 0.001;

    // Puts `clock` at `p` folded into the phrase's loop (0 for a position
    // that is not finite, left in `p`) and answers the first event ahead of
    // it; with none ahead the clock goes back a loop and the first is next.
    static int seek(const Phrase& phrase, double& p, PlayPosition& clock)
    {
        const double length = phrase.length;
        if (std::isfinite(p)) {
            while (p < 0.0)
                p += length;
            while (p > length)
                p -= length;
        } else {
            p = 0.0;
        }
        clock.set(p);
        for (int i = 0; i < phrase.count; ++i) {
            if (phrase.events[i].time > p - kAheadTolerance)
                return i;
        }
        clock.shift(-length);
        return 0;
    }

    // The choice a switch or list parameter's value stands for.
    static int choiceOf(const vxParameterInfo* info, float value)
    {
        return info && info->type ? info->type->toIndex(value) : 0;
    }

    // Editing side.
    Files m_files;
    // Audio thread.
    TempoIntake m_tempo;
    double m_swingDepth = 0.0;
    double m_swingUnit = 0.125;
    bool m_latch = false;
    PendingFlag m_latchSwitched;

private:
    const int m_firstPhrase;
    const int m_firstName;
    const int m_latchIndex;
    const int m_swingIndex;

protected:
    // Audio thread: the phrases taken from the files (large, so last).
    Phrase m_phrases[phrase_slots::kSlots];
};

// A player of one phrase at a time, the current one, from an event cursor
// on one clock. A part adds what an event sends (scheduleEvent).
template <typename Phrase>
class CurrentPhrasePart : public PhrasePart<Phrase>
{
protected:
    using Base = PhrasePart<Phrase>;
    using Event = std::decay_t<decltype(Phrase::events[0])>;
    using Base::Base;

    double position() const { return m_position.position(this->m_tempo.beatsPerSample); }
    void rebaseClocks() override { m_position.rebase(this->m_tempo.beatsPerSample); }

    // The current phrase; null when the choice names none or an empty one
    // (choice 12 is the empty phrase).
    const Phrase* currentPhrase() const
    {
        if (m_currentPhrase < 0 || m_currentPhrase >= phrase_slots::kSlots || this->m_phrases[m_currentPhrase].count <= 0)
            return nullptr;
        return &this->m_phrases[m_currentPhrase];
    }

    // Takes the phrases handed over; true when the current one was replaced.
    bool takePhrases()
    {
        bool current = false;
        for (int i = 0; i < phrase_slots::kSlots; ++i)
            if (this->m_files.take(i, this->m_phrases[i]) && i == m_currentPhrase)
                current = true;
        return current;
    }

    // The queue cleared by `command`, then the clock and the cursor put at
    // `p` in the current phrase (see seek); without one playback stops and
    // the answer is false.
    bool seekCurrent(double& p, std::uint8_t command)
    {
        const Phrase* phrase = currentPhrase();
        if (!phrase) {
            this->stopPlayback();
            return false;
        }
        this->queueCommand(command);
        m_cursor = Base::seek(*phrase, p, m_position);
        return true;
    }

    // The cursor's event at its due sample, then the cursor moves on.
    void scheduleNextEvent(int offset)
    {
        if (!m_playing)
            return;
        const Phrase* phrase = currentPhrase();
        if (!phrase) {
            this->stopPlayback();
            return;
        }
        if (m_cursor < 0 || m_cursor >= phrase->count)
            m_cursor = 0;
        const Event& stored = phrase->events[m_cursor];
        scheduleEvent(stored, this->dueAhead(m_position, position(), phrase->length, stored.time,
                                             this->swingAt(stored.time), offset));
        m_cursor = (m_cursor + 1) % phrase->count;
    }
    virtual void scheduleEvent(const Event& stored, std::int32_t due) = 0;

    // Audio thread.
    PlayPosition m_position;
    std::int32_t m_currentPhrase = 0;
    bool m_playing = false;
    std::int32_t m_cursor = 0;
};

} // namespace Nox::T8
