#pragma once
// "ChordDetection": names the chord held at its input and either sends it on
// as one root note that carries the chord type (sequencer off), or plays one
// of twelve phrases read from MIDI files, each note moved onto the held
// chord (sequencer on). A trigger window gathers the keys of one chord
// played slightly apart into one root note.
//
// Threads: MIDI, process, transport and parameters on the audio thread.
// setData and getData of phrases and names come from the editing side: a
// file is read and converted there and handed over whole (HandOver); the
// audio thread takes it at the start of a block. The chord text is kept in
// atomics so getData may read it from any thread.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/ChordVocabulary.h"
#include "engine/sequencers/PhrasePart.h"
#include "engine/sequencers/PhraseSlots.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Nox::T8 {

class ChordDetection : public CurrentPhrasePart<phrase_slots::NotePhrase>
{
public:
    static constexpr int kPhrases = 12;
    // Events kept of one file; the rest are dropped.
    static constexpr int kMaxPhraseEvents = phrase_slots::kMaxNoteEvents;
    static constexpr int kMaxNameLength = 125;

    enum Parameter
    {
        kTriggerMode = 0,
        kLatency = 1,
        kSequencerOn = 2,
        kCurPhrase = 3,
        kLatch = 4,
        kSwingDepth = 5,
        kSwingMode = 6,
        kFirstPhrase = 7,
        kFirstPhraseName = 19,
        kParameterCount = 31,
        kPublicParameterCount = 7,
    };
    static constexpr int kDataChordText = 32;

    using PhraseEvent = phrase_slots::NoteEvent;
    using Phrase = phrase_slots::NotePhrase;

    ChordDetection(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;
    void handleDueEvent(int offset) override;

    // Audio-thread state, for tests.
    const Chord& chord() const { return m_chord; }
    bool playing() const { return m_playing; }

private:
    void applyParameter(int index, float value) override;
    void stopPlayback() override;
    void keyDown(int key, int velocity);
    void keyUp(int key);
    void recogniseHeldChord();
    void updateChordName();
    void triggerChordRoot();
    void releaseChordRoot();
    void resync(double position, bool keepNoteOffs);
    void scheduleEvent(const PhraseEvent& stored, std::int32_t due) override;
    int transposeToChord(int note) const;
    bool hasLiveEvents() const;
    void takePhrases();

    // Editing side.
    char m_chordTextAnswer[chords::kTextSize] = {};

    // Audio thread.
    HeldNotes m_held;
    Chord m_chord;
    Chord m_mappedChord{0, 0, 0}; // what the phrase follows; an empty chord keeps it
    chords::SharedText m_chordText;
    std::int32_t m_triggerMode = 0;
    std::int64_t m_windowSamples = 0;
    bool m_sequencerOn = true;
    // Raised by a switch; the audio thread acts on it at its next block.
    PendingFlag m_sequencerSwitched;
    std::int64_t m_elapsed = 0;
    std::int32_t m_rootNote = -1;
    std::int32_t m_maxVelocity = 0;
};

} // namespace Nox::T8
