#pragma once
// A small sequencer on the shared base, for the tests of the base itself and
// of what reaches sequencers through a patch: a loop of up to 16 notes at
// given beats, started by the host transport (or by a test), grooved and
// guarded by the base. Parameters: 0 GrooveDepth, 1 GrooveMode, 2 Scale,
// 3 Latch.
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/SequencerPart.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace seqtest {

class TestSequencer : public Nox::T8::SequencerPart
{
public:
    enum Parameter
    {
        kGrooveDepth = 0,
        kGrooveMode = 1,
        kScale = 2,
        kLatch = 3,
        kParameterCount = 4,
    };
    static constexpr int kMaxNotes = 16;

    struct Note
    {
        double beat;
        int pitch;
    };

    TestSequencer(vxDSP_Parent* parent, vxStreamInfo* info) : SequencerPart(parent, info)
    {
        static const vxParameterInfo table[kParameterCount] = {
            {0, "GrooveDepth", 0, 1.0f, "Groove", &vxTypes::percent, nullptr, 0, nullptr},
            {1, "GrooveMode", 0, 0.0f, "Groove Mode", &Nox::T8::SequencerGroove::modeType(), nullptr, 2, nullptr},
            {2, "Scale", 0, 0.0f, "Scale", &Nox::T8::SequencerScale::choiceType(), nullptr, 2, nullptr},
            {3, "Latch", 0, 0.0f, "Latch", &vxTypes::onOff, nullptr, 2, nullptr},
        };
        setParameterTable(table, kParameterCount, kParameterCount);
        setScaleParameterIndex(kScale);
        for (int i = 0; i < kParameterCount; ++i)
            setParameter(i, getParameter(i));
        m_notes[0] = {0.25, 60};
        m_noteCount = 1;
    }

    void setParameter(int index, float value) override
    {
        vxDSP::setParameter(index, value);
        switch (index) {
        case kGrooveDepth: m_groove.setDepth(value); break;
        case kGrooveMode: m_groove.setModeValue(value); break;
        case kScale: setScaleValue(value, true); break;
        case kLatch: setLatch(value > 0.5f); break;
        default: break;
        }
    }

    // The loop, set before playing (tests only).
    void setNotes(const std::vector<Note>& notes, double loopBeats)
    {
        m_noteCount = 0;
        for (const Note& n : notes)
            if (m_noteCount < kMaxNotes)
                m_notes[m_noteCount++] = n;
        m_loop = loopBeats;
    }
    // Starts at the next block, at the host's position.
    void requestStart() { m_pendingStart.store(true); }

    void transportChanged(int flags, float delta) override
    {
        const bool wasPlaying = isPlaying();
        SequencerPart::transportChanged(flags, delta);
        if ((flags & 4) && !wasPlaying && !isPlaying())
            start();
    }

    int rederived = 0;
    int resyncs = 0;
    std::vector<std::string>* idleLog = nullptr;

protected:
    void beginBlock() override
    {
        if (m_pendingStart.exchange(false) && !isPlaying())
            start();
    }
    void rederivePosition() override
    {
        ++rederived;
        SequencerPart::rederivePosition();
    }
    void resync() override
    {
        ++resyncs;
        schedule();
    }
    void notifyPatternChanged() override
    {
        if (idleLog)
            idleLog->push_back("pattern");
    }
    void notifyMultiPatternChanged(int) override
    {
        if (idleLog)
            idleLog->push_back("multi-pattern");
    }

    void handleDueEvent(int offset) override
    {
        const Nox::T8::PartEvent event = m_queue.head();
        m_queue.popHead();
        if (event.kind() != Nox::T8::kEventPlayer || !isPlaying())
            return;
        const int index = event.readInt(16);
        if (index < 0 || index >= m_noteCount)
            return;
        Nox::T8::SequencerNoteEvent note;
        note.setKey(m_notes[index].pitch).setVelocity(100).setSequencerFlag(1);
        playNote(offset, 0, index, note);
        m_next = index + 1;
        if (m_next >= m_noteCount) {
            m_next = 0;
            m_cycle += 1;
        }
        scheduleNext();
    }

private:
    void start()
    {
        const vxStreamInfo* info = getStreamInfo();
        startPlayback(info ? (info->position - info->barOffset) * speedFactor() : 0.0);
        schedule();
    }

    // The first note at or after the position, in the cycle the position is in.
    void schedule()
    {
        Nox::T8::PartEvent clear{};
        clear.bytes[0] = Nox::T8::kEventQueueCommand;
        clear.bytes[1] = Nox::T8::PartEventQueue::kCancelPlayerEvents;
        postEvent(clear);
        if (m_noteCount == 0)
            return;
        const double p = position();
        m_cycle = std::floor(p / m_loop);
        const double inCycle = p - m_cycle * m_loop;
        m_next = 0;
        while (m_next < m_noteCount && m_notes[m_next].beat < inCycle - 1e-9)
            ++m_next;
        if (m_next >= m_noteCount) {
            m_next = 0;
            m_cycle += 1;
        }
        scheduleNext();
    }

    void scheduleNext()
    {
        const double t = grooveTime(m_cycle * m_loop + m_notes[m_next].beat);
        Nox::T8::PartEvent e{};
        e.bytes[0] = Nox::T8::kEventPlayer;
        e.writeInt(4, dueTime(t));
        e.writeInt(16, m_next);
        postEvent(e);
    }

    Note m_notes[kMaxNotes] = {};
    int m_noteCount = 0;
    double m_loop = 4.0;
    int m_next = 0;
    double m_cycle = 0.0;
    std::atomic<bool> m_pendingStart{false};
};

} // namespace seqtest
