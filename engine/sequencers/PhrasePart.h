#pragma once
// The frame of a part that plays phrases from twelve stored MIDI files: its
// parameter intake (the value made sane and stored, then the part's own
// effect), the phrase files and their names as data items, and the host's
// rate, bar and tempo taken into the part's clocks and into the bar length
// the next files are read with. A part adds its parameters' effects, how its
// clocks follow a new tempo and how its playback stops.
//
// Threads: as T8MidiPartArp's; the data items come from the editing side.
#include "engine/core/EventQueue.h"
#include "engine/core/FourCC.h"
#include "engine/core/MidiPart.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/PhraseSlots.h"

#include <cmath>

namespace Nox::T8 {

template <typename Phrase>
class PhrasePart : public T8MidiPartArp
{
public:
    using Files = phrase_slots::PhraseFiles<Phrase>;

    void setParameter(int index, float value) override
    {
        if (storeParameter(index, value))
            applyParameter(index, value);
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
    PhrasePart(vxDSP_Parent* parent, vxStreamInfo* streamInfo, typename Files::Convert convert, int firstPhrase,
               int firstName)
        : T8MidiPartArp(parent, streamInfo), m_files(convert), m_firstPhrase(firstPhrase), m_firstName(firstName)
    {
    }

    // Stores the value made sane, and leaves it in `value`; false for an
    // index outside the table.
    bool storeParameter(int index, float& value)
    {
        if (index < 0 || index >= getParameterCount(true))
            return false;
        value = saneNormalised(value, getParameterInfo(index));
        vxDSP::setParameter(index, value);
        return true;
    }
    // What a stored value does; the value is already sane.
    virtual void applyParameter(int index, float value) = 0;
    // Moves the play clocks onto the tempo about to be replaced.
    virtual void rebaseClocks() = 0;
    virtual void stopPlayback() = 0;

    void applyPublicParameters()
    {
        for (int i = 0; i < getParameterCount(false); ++i)
            applyParameter(i, getParameter(i));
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

    // Takes the swing depth at `depthIndex` and the swing mode after it;
    // false for any other index.
    bool applySwing(int index, float value, int depthIndex)
    {
        if (index == depthIndex) {
            m_swingDepth = value;
            return true;
        }
        if (index == depthIndex + 1) {
            m_swingUnit = phrase_slots::swingUnit(choiceOf(getParameterInfo(index), value));
            return true;
        }
        return false;
    }
    // The swing in beats of an event at `time` beats.
    double swingAt(double time) const { return triangleRamp(time, m_swingUnit) * m_swingDepth; }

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

private:
    const int m_firstPhrase;
    const int m_firstName;
};

} // namespace Nox::T8
