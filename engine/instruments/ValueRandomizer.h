#pragma once
// The randomize button of an instrument whose whole state is its N
// parameter values: a series of randomizes varies one base (the state the
// user last set), every result is kept in a snapshot history for undo and
// redo, and each value written goes through the module's parameter slot and
// is reported to the parent, as a knob's change is. A subclass names its
// groups and draws the new values.
//
// Threads: the editor's thread, except parameterSet, which the module calls
// from its setParameter on the audio thread (it only reads an atomic).
#include "engine/core/vxDSP.h"
#include "engine/drum/AbstractRandomizerModel.h"
#include "engine/drum/EditHistory.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace Nox::T8 {

template <int N>
class ValueRandomizer : public AbstractRandomizerModel
{
public:
    static constexpr int kValues = N;
    static constexpr int kHistoryDepth = 30;

    void undo() override
    {
        if (m_history->undoCount() > 0 && m_history->undo(m_values))
            setAllAndReport();
        setSnapshotTaken();
    }

    void redo() override
    {
        if (m_history->redoCount() > 0 && m_history->redo(m_values))
            setAllAndReport();
        setSnapshotTaken();
    }

    // The module took a value. One this randomizer did not write last is
    // the user's: the next randomize takes a fresh base.
    void parameterSet(int index, float value)
    {
        if (index >= 0 && index < kValues && m_written[index].load(std::memory_order_relaxed) == value)
            return;
        clearSnapshotFlag();
    }

protected:
    explicit ValueRandomizer(vxDSP* module) : m_module(module)
    {
        for (auto& written : m_written)
            written.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
        m_history = std::make_unique<SnapshotHistory>(kHistoryDepth, int(sizeof m_values));
    }

    // Loads the values a randomize varies: within a series the base it
    // started from, otherwise the module's values, which start a new history.
    void takeBase()
    {
        if (snapshotTaken() && m_history->base()) {
            std::memcpy(m_values, m_history->base(), sizeof m_values);
        } else {
            for (int i = 0; i < kValues; ++i)
                m_values[i] = m_module->getParameterFromOutside(i);
            m_history->init(kHistoryDepth, int(sizeof m_values));
            m_history->push(m_values);
        }
    }

    // Keeps the values written as the newest step of the series.
    void keepResult()
    {
        m_history->push(m_values);
        setSnapshotTaken();
    }

    void setAndReport(int index, float value)
    {
        m_values[index] = value;
        m_written[index].store(value, std::memory_order_relaxed);
        m_module->setParameterFromOutside(index, value);
        if (vxDSP_Parent* parent = m_module->getDSPParent())
            parent->childParameterChanged(m_module, index, value);
    }

    void setAllAndReport()
    {
        for (int i = 0; i < kValues; ++i)
            setAndReport(i, m_values[i]);
    }

    // Keep first: 'rand' hands out the object by a fixed length.
    vxDSP* m_module;
    float m_values[N] = {};
    // What this randomizer last wrote to each value (NaN for nothing).
    std::atomic<float> m_written[N];
};

} // namespace Nox::T8
