/*
 * Keeps the undo state for a bank of phrases and tells listeners when something changed. Edits go
 * through a baseline and then pushes into one history per phrase, created on first use.
 * Randomizing uses a single separate history shared by all phrases, and the caller holds the flag
 * that says whether a series is open.
 */
#include "engine/sequencers/PhraseModelHistories.h"

#include <cstring>

namespace Nox::T8 {

PhraseModelHistories::PhraseModelHistories(int stateBytes, EditUndoHistory::TimeSource clock)
    : m_stateBytes(stateBytes), m_clock(std::move(clock))
{
}

PhraseModelHistories::~PhraseModelHistories() = default;

void PhraseModelHistories::dataChanged(bool positionToo)
{
    // Flags are set before notifying, so a listener that reads back during the call already finds
    // the data stale.
    m_dataDirty = true;
    if (positionToo)
        m_positionDirty = true;
    listeners.notify(1);
}

void PhraseModelHistories::positionChanged()
{
    m_positionDirty = true;
    listeners.notify(0);
}

bool PhraseModelHistories::takeDataDirty()
{
    const bool dirty = m_dataDirty;
    m_dataDirty = false;
    return dirty;
}

bool PhraseModelHistories::takePositionDirty()
{
    const bool dirty = m_positionDirty;
    m_positionDirty = false;
    return dirty;
}

EditUndoHistory& PhraseModelHistories::history(int p)
{
    // The index is not checked here; callers must have range-checked p.
    if (!m_histories[p])
        m_histories[p] = std::make_unique<EditUndoHistory>(m_stateBytes, m_clock);
    return *m_histories[p];
}

void PhraseModelHistories::baseline(int p, const void* state)
{
    if (p < 0 || p >= kPhrases || m_baselineStored[p])
        return;
    m_baselineStored[p] = true;
    history(p).push(state, EditUndoHistory::kUntimedEdit, p, true);
}

// Call baseline first: with only this state stored, canUndo has nothing earlier to return to.
void PhraseModelHistories::push(int p, const void* state)
{
    if (p >= 0 && p < kPhrases)
        history(p).push(state, m_actionId, p, false);
}

void PhraseModelHistories::forget(int p)
{
    if (p < 0 || p >= kPhrases)
        return;
    if (m_histories[p])
        m_histories[p]->clear();
    // Lets the next baseline call store the new phrase as the starting state.
    m_baselineStored[p] = false;
}

bool PhraseModelHistories::canUndo(int p) const
{
    if (p < 0 || p >= kPhrases)
        return false;
    const auto& h = m_histories[p];
    // One state is the current one, so a step back needs another before it: baseline plus one edit
    // gives 2 >= 0 + 2, but after one undo 2 >= 1 + 2 fails.
    return h && h->count() >= h->undoDepth() + 2;
}

bool PhraseModelHistories::canRedo(int p) const
{
    if (p < 0 || p >= kPhrases)
        return false;
    const auto& h = m_histories[p];
    return h && h->undoDepth() > 0;
}

// canUndo runs first and guards both the index and the null pointer.
bool PhraseModelHistories::undo(int p, void* phrase) { return canUndo(p) && m_histories[p]->undo(phrase); }

bool PhraseModelHistories::redo(int p, void* phrase) { return canRedo(p) && m_histories[p]->redo(phrase); }

int PhraseModelHistories::editHistoryCount() const
{
    int n = 0;
    for (const auto& h : m_histories)
        n += h ? 1 : 0;
    return n;
}

void PhraseModelHistories::beginRandomize(bool& baseTaken, const void* phrase)
{
    if (baseTaken)
        return;
    if (!m_randomHistory)
        m_randomHistory = std::make_unique<SnapshotHistory>();
    // Restarts the history for each series, so the phrase pushed next becomes its base.
    m_randomHistory->init(kStates, m_stateBytes);
    m_randomHistory->push(phrase);
    baseTaken = true;
}

void PhraseModelHistories::restoreBase(void* phrase) const
{
    if (const std::uint8_t* base = m_randomHistory ? m_randomHistory->base() : nullptr)
        std::memcpy(phrase, base, size_t(m_stateBytes));
}

void PhraseModelHistories::pushRandomized(const void* phrase)
{
    if (m_randomHistory)
        m_randomHistory->push(phrase);
}

bool PhraseModelHistories::stepRandomize(bool forward, bool baseTaken, void* scratch)
{
    // Without an open series, the history may still hold states from an earlier one.
    if (!m_randomHistory || !baseTaken)
        return false;
    return forward ? m_randomHistory->redo(scratch) : m_randomHistory->undo(scratch);
}

int PhraseModelHistories::randomizeSteps(bool redo, bool baseTaken) const
{
    if (!m_randomHistory || !baseTaken)
        return 0;
    return redo ? m_randomHistory->redoCount() : m_randomHistory->undoCount();
}

} // namespace Nox::T8
