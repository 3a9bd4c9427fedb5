#pragma once
// The sampled drum module's randomizer: blends the sound parameters of pads
// 1 to 12 towards random values, each pad a group of its own, always from
// the same base state until the user changes the module, with undo and redo
// over the results the caller keeps (storeSnapshot).
//
// A state is the module's parameter values 5 to 1300, then its 240 per-pad
// data items in 256-byte slots, then their lengths. An item longer than its
// slot (a long sample path) is not taken into a state, and restoring such a
// state leaves that item as it is.
//
// Threads: randomize, undo, redo and the snapshots run on the editor's
// thread. They write parameters as any outside write does, through the
// part's slots, so the module takes them at the start of a block on the
// audio thread; parameterSet tells the module's own writes from the user's
// there.
#include "engine/drum/AbstractRandomizerModel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Nox::T8 {

class DrumModule;

class DrumModuleRandomizer : public AbstractRandomizerModel
{
public:
    static constexpr int kFirstParameter = 5;
    static constexpr int kParameters = 1296; // 5 to 1300
    static constexpr int kItems = 240;       // 1301 to 1540
    static constexpr int kSlotBytes = 256;
    static constexpr int kStateBytes = kParameters * 4 + kItems * kSlotBytes + kItems * 4;
    static constexpr int kHistoryDepth = 30;
    static constexpr int kPresetsGroup = 0;
    static constexpr int kParametersGroup = 1;
    static constexpr int kRandomPads = 12; // pads 13 to 16 are never varied
    // The module's data item 'rand' answers this object with this length:
    // the fields up to the module pointer, then the state.
    static constexpr int kHeaderBytes = 56;
    static constexpr int kItemBytes = kHeaderBytes + kStateBytes;

    explicit DrumModuleRandomizer(DrumModule* module);
    ~DrumModuleRandomizer() override;

    // The state is zeroed whole as the object is made: its pages are mapped
    // in one call first instead of one fault each.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* block) noexcept;

    void randomize() override;
    void undo() override;
    void redo() override;
    void storeSnapshot() override;
    void setGroupEnabled(int n, int mode) override;
    void setAllGroupsEnabled(int value) override;

    // Whether a randomize of the given amount (0 to 0.8) varies parameter i.
    bool isVariable(int index, float amount) const;

    // The module took a parameter value (on whichever thread sets them). A
    // value other than the one this randomizer wrote last is the user's
    // change, so the next randomize takes a fresh base; the randomizer's own
    // writes, however late they land, leave the base as it is. Without a
    // snapshot there is no base to leave: a host's automation, passing here
    // at every point, reads nothing more.
    void parameterSet(int index, float value)
    {
        if (snapshotTaken())
            userChangeCheck(index, value);
    }

    // The last captured or restored state, kStateBytes long.
    const std::uint8_t* state() const { return m_state; }

private:
    SnapshotHistory& history();
    void userChangeCheck(int index, float value);
    void captureState();
    void applyState();
    // Sets every parameter to its stored value and tells the parent.
    void reapplyParameters();
    void setAndReport(int index, float value);
    float storedParameter(int i) const;
    std::int32_t itemLength(int item) const;

    // Keep these two first: 'rand' hands out the object up to the state's end.
    DrumModule* m_module;
    std::uint8_t m_state[kStateBytes] = {};
    // What this randomizer last wrote to each parameter (NaN for nothing):
    // stored before the write leaves, read by the thread it lands on.
    std::atomic<float> m_written[kParameters];
};

static_assert(sizeof(DrumModuleRandomizer) >= DrumModuleRandomizer::kItemBytes,
              "a client copying 'rand' by its length stays inside the object");

} // namespace Nox::T8
