#pragma once
// The frame of a pattern model that edits a part's twelve phrases, one at a
// time, over the part's own phrase type: the current phrase's cells, play
// marker and cursors read lazily, the loop range and its edits, the edit
// undo of the current phrase and the randomize series with its options. A
// model adds how its phrase becomes cells (rebuild) and cursors
// (refreshCursors), how an edited phrase reaches playback (publish), what a
// randomize writes (generate), and its edits and macro actions.
//
// `Part` gives currentPhrase(), editPhrase(n), playPositionNormalized(),
// getParameter/setParameter and kPhrases; `Phrase` its start, end, count and
// kCapacity.
//
// Threads: the editor's thread only; forgetRandomizeBaseLater from any.
#include "engine/drum/PatternModel.h"
#include "engine/sequencers/PhraseModelHistories.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Nox::T8 {

template <typename Part, typename Phrase>
class PhrasePatternModel : public AbstractPatternDataModel,
                           public MacroActionSequencerDataModel,
                           public NewUndoableSequencerDataModel,
                           public RandomizableSequencerDataModel,
                           public EditStateBufferingDataModel
{
public:
    // Beats of the editor's view; loop positions are fractions of it.
    static constexpr float kPhraseBeats = 16.0f;

    // --- pattern model
    int addListener(PatternCallback callback, void* userData) override
    {
        return m_core.listeners.add(callback, userData);
    }
    void removeListener(PatternCallback callback, void* userData) override
    {
        m_core.listeners.remove(callback, userData);
    }
    void notifyPositionChanged() override { m_core.positionChanged(); }
    int getLaneCount() override
    {
        rebuild();
        return 1;
    }
    LaneInfo getLaneInfo(int) override
    {
        rebuild();
        return m_laneInfo;
    }
    int getEventCount(int) override
    {
        rebuild();
        return m_eventCount;
    }
    PatternCell getEvent(int, int index) override
    {
        rebuild();
        if (index < 0 || index >= m_eventCount)
            return PatternCell{};
        return m_cells[size_t(index)];
    }
    PatternCell getPlayMarker(int) override
    {
        refreshCursors();
        PatternCell marker;
        marker.start = 0.0f;
        return marker;
    }
    CursorInfo getCursorInfo() override
    {
        refreshCursors();
        CursorInfo info;
        info.count = static_cast<std::int32_t>(m_cursor.size());
        info.list = m_cursor;
        return info;
    }
    int getCurrentPattern() override { return m_part.currentPhrase(); }
    float getPlayPositionNormalized() override { return m_part.playPositionNormalized(); }
    std::vector<float> getLoopRange() override
    {
        const Phrase& p = current();
        return {p.start / kPhraseBeats, p.end / kPhraseBeats};
    }
    // Whole beats; the loop keeps at least one.
    void setLoopStart(float position) override
    {
        if (!std::isfinite(position))
            return;
        RandomizableSequencerDataModel::clearRandomizeFlag();
        Phrase& p = current();
        float s = std::max(std::floor(position * kPhraseBeats + 0.5f), 0.0f);
        if (p.end - s < 1.0f)
            s = p.end - 1.0f;
        p.start = s;
        publish(phraseIndex());
    }
    void setLoopEnd(float position) override
    {
        if (!std::isfinite(position))
            return;
        RandomizableSequencerDataModel::clearRandomizeFlag();
        Phrase& p = current();
        float e = std::floor(position * kPhraseBeats + 0.5f);
        if (e - p.start < 1.0f)
            e = p.start + 1.0f;
        p.end = e;
        publish(phraseIndex());
    }

    // --- edit undo of the current phrase
    bool canUndo() override { return m_core.canUndo(phraseIndex()); }
    bool canRedo() override { return m_core.canRedo(phraseIndex()); }
    void undo() override
    {
        RandomizableSequencerDataModel::clearRandomizeFlag();
        const int p = phraseIndex();
        if (m_core.undo(p, &current()))
            publish(p);
    }
    void redo() override
    {
        RandomizableSequencerDataModel::clearRandomizeFlag();
        const int p = phraseIndex();
        if (m_core.redo(p, &current()))
            publish(p);
    }

    // --- randomize: every step of a series starts from the phrase as it was
    // before the series, and is an edit step as well
    void randomize() override
    {
        takeOptionChange();
        const int p = phraseIndex();
        Phrase& phrase = current();
        m_core.beginRandomize(m_randomizeSnapshotTaken, &phrase);
        baseline(p);
        m_core.restoreBase(&phrase);
        generate(phrase);
        publish(p);
        m_core.pushRandomized(&phrase);
        pushEdit(p);
    }
    void undoRandomize() override { stepRandomize(false); }
    void redoRandomize() override { stepRandomize(true); }
    std::vector<RandomizeOption> getRandomizeOptions() override
    {
        std::vector<RandomizeOption> out;
        for (int i = 0; i < m_optionCount; ++i)
            out.push_back({m_optionNames[i], i, m_part.getParameter(m_firstOption + i) > 0.5f});
        return out;
    }
    void setRandomizeOption(int option, float value) override
    {
        if (option >= 0 && option < m_optionCount)
            m_part.setParameter(m_firstOption + option, value);
    }
    int getRandomizeStepCount(bool redo) override { return m_core.randomizeSteps(redo, m_randomizeSnapshotTaken); }

    // Phrase p was loaded whole: neither undo nor a randomize series reaches
    // back past it.
    void phraseReplaced(int p)
    {
        m_core.forget(p);
        RandomizableSequencerDataModel::clearRandomizeFlag();
    }
    // Any thread: a randomize option changed, so the next randomize starts a
    // new series.
    void forgetRandomizeBaseLater() { m_core.forgetBaseLater(); }
    // The clock that groups edits into undo steps, for histories made from
    // now on.
    void setClock(EditUndoHistory::TimeSource clock) { m_core.setClock(std::move(clock)); }

protected:
    // Cells for every note a phrase can hold, each with `values` value lanes;
    // room for `cursorRoom` cursors. The randomize options are
    // `optionCount` switches of the part from parameter `firstOption`.
    PhrasePatternModel(Part& part, EditUndoHistory::TimeSource clock, int values, int cursorRoom,
                       const char* const* optionNames, int optionCount, int firstOption)
        : m_part(part), m_core(static_cast<int>(sizeof(Phrase)), std::move(clock)), m_cells(Phrase::kCapacity),
          m_optionNames(optionNames), m_optionCount(optionCount), m_firstOption(firstOption)
    {
        for (PatternCell& cell : m_cells)
            cell.values.assign(size_t(values), 0.0f);
        m_cursor.reserve(size_t(cursorRoom));
    }

    Phrase& current() { return m_part.editPhrase(phraseIndex()); }
    int phraseIndex() const { return std::clamp(m_part.currentPhrase(), 0, Part::kPhrases - 1); }
    // The phrase before its first edit, and after each.
    void baseline(int p) { m_core.baseline(p, &m_part.editPhrase(p)); }
    void pushEdit(int p) { m_core.push(p, &m_part.editPhrase(p)); }
    void takeOptionChange()
    {
        if (m_core.takeForgetBase())
            RandomizableSequencerDataModel::clearRandomizeFlag();
    }

    // The cells of the current phrase, when the data changed since.
    virtual void rebuild() = 0;
    // The cursor list, when the position changed since.
    virtual void refreshCursors() = 0;
    // Hands phrase p to playback and tells the listeners.
    virtual void publish(int p) = 0;
    // What a randomize writes into the phrase.
    virtual void generate(Phrase& phrase) = 0;

    Part& m_part;
    PhraseModelHistories m_core;
    int m_eventCount = 0;
    std::vector<PatternCell> m_cells;
    std::vector<std::int32_t> m_cursor;
    LaneInfo m_laneInfo;

private:
    void stepRandomize(bool forward)
    {
        takeOptionChange();
        auto scratch = std::make_unique<Phrase>();
        // An empty state is never applied.
        if (!m_core.stepRandomize(forward, m_randomizeSnapshotTaken, scratch.get()) || scratch->count == 0)
            return;
        current() = *scratch;
        publish(phraseIndex());
    }

    const char* const* m_optionNames;
    const int m_optionCount;
    const int m_firstOption;
};

} // namespace Nox::T8
