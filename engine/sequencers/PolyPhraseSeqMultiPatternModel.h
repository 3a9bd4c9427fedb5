#pragma once
// The phrase sequencer's set of twelve phrases as an editor sees it: which
// one is current, names, copy, paste and clear, Standard MIDI File import
// and export, the per-note list that travels beside a file, and loading a
// phrase from a stored blob.
//
// Threads: the editor's thread only. Changed phrases reach playback through
// the part's commitPhrase; selecting a phrase waits in the part's pending
// fields for its next block.
#include "engine/drum/PatternModel.h"

#include <cstdint>
#include <memory>

namespace Nox::T8 {

class PolyPhraseSeq;
struct PolyPhrase;

class PolyPhraseSeqMultiPatternModel : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel
{
public:
    explicit PolyPhraseSeqMultiPatternModel(PolyPhraseSeq& part);
    ~PolyPhraseSeqMultiPatternModel() override;

    // --- the set
    int addListener(PatternCallback callback, void* userData) override;
    void removeListener(PatternCallback callback, void* userData) override;
    void notifyPositionChanged() override;
    void notifyDataChanged() override;
    const std::int32_t* getChainedPatterns(int* count) override;
    int getCurrentPattern() override;
    const char* getPatternName(int n) override;
    // Phrases are not chained: a chain request is a plain select.
    void selectPattern(int n, int flags) override;
    void releasePattern() override;
    void copyPattern(int n) override;
    void pastePattern(int n) override;
    void clearPattern(int n) override;

    // --- MIDI files
    bool importMidiData(int n, const void* bytes, int length) override;
    void setNoteList(const void* bytes, int length) override;
    bool importMidiFile(int n, const char* path) override;
    const std::uint8_t* exportMidiFile(int n, int* length) override;
    const void* getNoteList(int n, int* length) override;

    // --- stored blobs
    void setPhraseData(int n, const void* blob, int length, const char* name, int transposition,
                       float velocityScale) override;

private:
    static bool validPhrase(int n);
    // Phrases changed wholesale: the pattern model shows them and its
    // randomize series ends.
    void afterReplace();

    PolyPhraseSeq& m_part;
    PatternListenerList m_listeners;
    std::unique_ptr<PolyPhrase> m_clipboard;
    std::int32_t m_chain[1] = {0};
};

} // namespace Nox::T8
