#pragma once
// A small sequencer on the shared base, for the tests of the base itself and
// of what reaches sequencers through a patch. It keeps one phrase the way
// every sequencer of engine/sequencers keeps stored data: the editing side
// owns a copy and hands every change over whole; the audio thread adopts it
// at a block start and resyncs; notes it records travel back through a ring
// and join the owned copy at idle. The phrase loops, started by the host
// transport (or by a test), grooved and guarded by the base.
// Parameters: 0 GrooveDepth, 1 GrooveMode, 2 Scale, 3 Latch.
#include "engine/core/HandOver.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/SequencerPart.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace seqtest {

struct TestNote
{
    double beat;
    int pitch;
};

struct TestPhrase
{
    static constexpr int kCapacity = 64;
    std::int32_t count = 0;
    double loop = 4.0;
    TestNote notes[kCapacity] = {};
    // Over the notes: a copy that fails it was seen half written.
    std::uint32_t checksum = 0;

    std::uint32_t sum() const
    {
        std::uint32_t s = std::uint32_t(count) * 2654435761u;
        for (int i = 0; i < count && i < kCapacity; ++i)
            s = s * 31u + std::uint32_t(notes[i].pitch) + std::uint32_t(notes[i].beat * 1024.0);
        return s;
    }
    bool whole() const
    {
        if (count < 0 || count > kCapacity || checksum != sum())
            return false;
        for (int i = 1; i < count; ++i)
            if (notes[i].beat < notes[i - 1].beat)
                return false;
        return true;
    }
    // Keeps the notes in time order; false when full.
    bool insert(const TestNote& note)
    {
        if (count >= kCapacity)
            return false;
        int at = count;
        while (at > 0 && notes[at - 1].beat > note.beat)
            --at;
        for (int i = count; i > at; --i)
            notes[i] = notes[i - 1];
        notes[at] = note;
        ++count;
        return true;
    }
};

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
    using Note = TestNote;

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
        setNotes({{0.25, 60}}, 4.0);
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

    // --- editing operations (any thread but the audio thread, one at a time)
    const TestPhrase& phrase() const { return m_phrase; }
    void setNotes(const std::vector<Note>& notes, double loopBeats)
    {
        m_phrase.count = 0;
        m_phrase.loop = loopBeats;
        for (const Note& n : notes)
            m_phrase.insert(n);
        commit();
    }
    bool insertNote(double beat, int pitch)
    {
        const bool done = m_phrase.insert({beat, pitch});
        commit();
        return done;
    }
    bool deleteNote(int index)
    {
        if (index < 0 || index >= m_phrase.count)
            return false;
        for (int i = index; i + 1 < m_phrase.count; ++i)
            m_phrase.notes[i] = m_phrase.notes[i + 1];
        --m_phrase.count;
        commit();
        return true;
    }
    // The first bar repeated over four bars.
    void copyToFourBars()
    {
        TestPhrase bar = m_phrase;
        m_phrase.count = 0;
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < bar.count && bar.notes[i].beat < 4.0; ++i)
                m_phrase.insert({bar.notes[i].beat + 4.0 * b, bar.notes[i].pitch});
        m_phrase.loop = 16.0;
        commit();
    }
    // A stored phrase: int32 count, then per note a float beat and an int32 pitch.
    bool loadBlob(const void* data, int length)
    {
        std::int32_t count = 0;
        if (!data || length < 4)
            return false;
        std::memcpy(&count, data, 4);
        if (count < 0 || count > TestPhrase::kCapacity || length != 4 + 8 * count)
            return false;
        TestPhrase loaded;
        loaded.loop = m_phrase.loop;
        for (int i = 0; i < count; ++i) {
            float beat;
            std::int32_t pitch;
            std::memcpy(&beat, static_cast<const char*>(data) + 4 + 8 * i, 4);
            std::memcpy(&pitch, static_cast<const char*>(data) + 8 + 8 * i, 4);
            if (!std::isfinite(beat) || beat < 0.0f || pitch < 0 || pitch > 127)
                return false;
            loaded.insert({beat, pitch});
        }
        m_phrase = loaded;
        commit();
        return true;
    }
    // Records notes played while running into the phrase.
    void setRecording(bool on) { m_recording.store(on); }

    // Starts at the next block, at the host's position.
    void requestStart() { m_pendingStart.store(true); }

    void transportChanged(int flags, float delta) override
    {
        const bool wasPlaying = isPlaying();
        SequencerPart::transportChanged(flags, delta);
        if ((flags & 4) && !wasPlaying && !isPlaying())
            start();
    }

    bool handleEvent(const unsigned char* event, int bus, bool live) override
    {
        if ((event[0] & 0xF0) == 0x90 && event[2] > 0 && m_recording.load() && isPlaying()) {
            // Into what plays now, and back to the owned copy at idle.
            const TestNote note{std::fmod(std::max(position(), 0.0), m_play.loop), event[1]};
            if (m_play.insert(note)) {
                m_play.checksum = m_play.sum();
                m_recorded.push(note);
                resync();
            }
            return true;
        }
        return SequencerPart::handleEvent(event, bus, live);
    }

    void idle() override
    {
        TestNote note;
        bool any = false;
        while (m_recorded.pop(note))
            any = m_phrase.insert(note) || any;
        if (any)
            commit();
        SequencerPart::idle();
    }

    int rederived = 0;
    int resyncs = 0;
    std::vector<std::string>* idleLog = nullptr;
    std::function<void()> onPatternNotice;
    // Audio thread: phrases adopted, and those that were not whole.
    std::atomic<int> adopted{0};
    std::atomic<int> broken{0};

protected:
    void beginBlock() override
    {
        if (adoptPhrase() && isPlaying())
            resync();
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
        if (onPatternNotice)
            onPatternNotice();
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
        if (index < 0 || index >= m_play.count)
            return;
        Nox::T8::SequencerNoteEvent note;
        note.setKey(m_play.notes[index].pitch).setVelocity(100).setSequencerFlag(1);
        playNote(offset, 0, index, note);
        m_next = index + 1;
        if (m_next >= m_play.count) {
            m_next = 0;
            m_cycle += 1;
        }
        scheduleNext();
    }

private:
    void commit()
    {
        m_phrase.checksum = m_phrase.sum();
        m_handOver.publish(m_phrase);
    }
    // Audio thread: true when a new phrase was taken.
    bool adoptPhrase()
    {
        if (m_handOver.take(m_play) != Nox::T8::HandOver<TestPhrase>::Take::kTaken)
            return false;
        adopted.fetch_add(1, std::memory_order_relaxed);
        if (!m_play.whole())
            broken.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    void start()
    {
        adoptPhrase();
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
        if (m_play.count <= 0 || !(m_play.loop > 0.0))
            return;
        const double p = position();
        m_cycle = std::floor(p / m_play.loop);
        const double inCycle = p - m_cycle * m_play.loop;
        m_next = 0;
        while (m_next < m_play.count && m_play.notes[m_next].beat < inCycle - 1e-9)
            ++m_next;
        if (m_next >= m_play.count) {
            m_next = 0;
            m_cycle += 1;
        }
        scheduleNext();
    }

    void scheduleNext()
    {
        const double t = grooveTime(m_cycle * m_play.loop + m_play.notes[m_next].beat);
        Nox::T8::PartEvent e{};
        e.bytes[0] = Nox::T8::kEventPlayer;
        e.writeInt(4, dueTime(t));
        e.writeInt(16, m_next);
        postEvent(e);
    }

    // Editing side.
    TestPhrase m_phrase;
    Nox::T8::HandOver<TestPhrase> m_handOver;
    Nox::T8::SpscRing<TestNote, 64> m_recorded;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_pendingStart{false};

    // Audio side.
    TestPhrase m_play;
    int m_next = 0;
    double m_cycle = 0.0;
};

} // namespace seqtest
