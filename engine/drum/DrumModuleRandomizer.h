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
#include "engine/drum/AbstractRandomizerModel.h"

#include <cstdint>
#include <vector>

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

    explicit DrumModuleRandomizer(DrumModule* module);
    ~DrumModuleRandomizer() override;

    void randomize() override;
    void undo() override;
    void redo() override;
    void storeSnapshot() override;
    void setGroupEnabled(int n, int mode) override;
    void setAllGroupsEnabled(int value) override;

    // Whether a randomize of the given amount (0 to 0.8) varies parameter i.
    bool isVariable(int index, float amount) const;

private:
    void captureState();
    void applyState();
    // Sets every parameter to its stored value and tells the parent.
    void reapplyParameters();
    void setAndReport(int index, float value);
    float storedParameter(int i) const;
    std::int32_t itemLength(int item) const;

    DrumModule* m_module;
    std::vector<std::uint8_t> m_state;
};

} // namespace Nox::T8
