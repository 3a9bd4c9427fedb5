#pragma once
// "DrumPlayer": twelve trigger keys, one octave chosen by a parameter, each
// loop one of twelve drum phrases read from MIDI files, in tempo and with
// swing; several phrases run at once, each on its own clock.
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

class DrumPlayer : public PhrasePart<phrase_slots::NotePhrase>
{
public:
    static constexpr int kPhrases = 12;
    // Events kept of one file; the rest are dropped.
    static constexpr int kMaxPhraseEvents = phrase_slots::kMaxNoteEvents;

    enum Parameter
    {
        kLatch = 0,
        kTriggerOctave = 1,
        kSwingDepth = 2,
        kSwingMode = 3,
        kFirstPhrase = 4,
        kFirstPhraseName = 16,
        kParameterCount = 28,
        kPublicParameterCount = 4,
    };

    using PhraseEvent = phrase_slots::NoteEvent;
    using Phrase = phrase_slots::NotePhrase;

    DrumPlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void handleDueEvent(int offset) override;

    // Audio-thread state, for tests.
    bool active(int phrase) const { return phrase >= 0 && phrase < kPhrases && m_play[phrase].active; }
    const HeldNotes& soundingNotes(int phrase) const { return m_play[phrase].sounding; }

private:
    struct PlayState
    {
        bool active = false;
        std::int32_t next = 0;
        PlayPosition clock;
        HeldNotes sounding;
    };

    void applyParameter(int index, float value) override;
    void rebaseClocks() override;
    void stopPlayback() override;
    void applyLatchRule();
    void startPhrase(int phrase);
    void stopPhrase(int phrase);
    void scheduleNext(int phrase, int offset);
    void takePhrases();

    // Audio thread.
    PlayState m_play[kPhrases];
    HeldNotes m_pressedKeys;
    std::int32_t m_triggerBase = 36;
};

} // namespace Nox::T8
