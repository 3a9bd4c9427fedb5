#pragma once
// "PhrasePlayer": keys start one of twelve phrases read from MIDI files
// (notes, controllers and pitch bends) and loop it in tempo, transposed to
// every key held (or only the last one), with an optional swing.
//
// Threads: MIDI, process, transport and the parameters' effects on the
// audio thread. setData and getData of phrases and names come from the
// editing side: a file is read and converted there and handed over whole
// (HandOver); the audio thread takes it at the start of a block.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/PhrasePart.h"
#include "engine/sequencers/PhraseSlots.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Nox::T8 {

// A phrase as the phrase player keeps it: notes, controllers and bends.
struct PhrasePlayerEvent
{
    float time = 0.0f; // beats
    float bend = 0.0f; // -1..1 for bends
    std::uint8_t kind = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t extra = 0; // the byte after the data in the file's record
};
struct PhrasePlayerPhrase
{
    // Events kept of one file; the rest are dropped.
    static constexpr int kMaxEvents = 8192;
    std::int32_t count = 0;
    double length = 4.0;
    PhrasePlayerEvent events[kMaxEvents];
};

class PhrasePlayer : public CurrentPhrasePart<PhrasePlayerPhrase>
{
public:
    static constexpr int kPhrases = 12;
    static constexpr int kMaxPhraseEvents = PhrasePlayerPhrase::kMaxEvents;
    static constexpr int kMaxNameLength = 125;
    static constexpr double kRestartWindow = 0.05; // beats: a key this early restarts

    enum Parameter
    {
        kLatch = 0,
        kCurPhrase = 1,
        kPolyphonic = 2,
        kSwingDepth = 3,
        kSwingMode = 4,
        kFirstPhrase = 5,
        kFirstPhraseName = 17,
        kParameterCount = 29,
        kPublicParameterCount = 5,
    };

    enum EventKind : std::uint8_t
    {
        kNoteOn = 0x10,
        kBend = 0x30,
        kNoteOff = 0x80,
        kController = 0xB0,
    };
    using PhraseEvent = PhrasePlayerEvent;
    using Phrase = PhrasePlayerPhrase;

    PhrasePlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void handleDueEvent(int offset) override;

    // A file's note, controller and bend events; `barLength` sets the loop.
    static void convert(const void* data, int length, double barLength, Phrase& phrase);
    // A MIDI pitch bend's data bytes as -1..1.
    static float bendValue(int data1, int data2);

    // Audio-thread state, for tests.
    bool playing() const { return m_playing; }

private:
    void applyParameter(int index, float value) override;
    void stopPlayback() override;
    void keyDown(int key);
    void keyUp(int key);
    void resync(double position);
    void scheduleEvent(const PhraseEvent& stored, std::int32_t due) override;
    void releaseSoundingNotes();

    // Audio thread.
    HeldNotes m_pressedKeys;
    HeldNotes m_playKeys;
    HeldNotes m_soundingNotes;
    std::uint8_t m_triggerKeyOf[128] = {};
    std::uint8_t m_lastBend[12] = {kBend};
    bool m_polyphonic = true;
    PendingFlag m_phraseSwitched;
};

} // namespace Nox::T8
