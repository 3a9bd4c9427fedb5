/*
 * Captures a drum module's parameters and data items into one flat byte block, mixes random values
 * into the enabled pads and writes the results back through the module. The first randomize
 * captures a base and later ones restart from it while the snapshot flag stands; userChangeCheck
 * clears that flag when a value arrives that was not written here. Undo and redo load a state from
 * the history into the same block and then write it out, items before parameters. The block is
 * shared by all these operations, so each one overwrites what the last left there.
 */
#include "engine/drum/DrumModuleRandomizer.h"

#include "engine/drum/DrumModule.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/Random.h"

#include <cstring>
#include <limits>

namespace Nox::T8 {

namespace {

// With 1296 parameters of 4 bytes the items begin at byte 5184, and 240 slots of 256 bytes put the
// lengths at 66624.
constexpr int kItemBytesAt = DrumModuleRandomizer::kParameters * 4;
constexpr int kLengthsAt = kItemBytesAt + DrumModuleRandomizer::kItems * DrumModuleRandomizer::kSlotBytes;
// Length of an item too long for its slot: not captured, not restored.
constexpr std::int32_t kNotCaptured = -1;

} // namespace

DrumModuleRandomizer::DrumModuleRandomizer(DrumModule* module)
    : m_module(module)
{
    // NaN equals nothing, not even itself, so a parameter not yet written here can't pass for one
    // of the randomizer's own writes.
    for (auto& written : m_written)
        written.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    // The order fixes the indices: the two modes take 0 and 1, and pad p, counted from 0, is found
    // at 2 + p by isVariable.
    m_groups.push_back({"Presets", kPresetsGroup, 1});
    m_groups.push_back({"Parameters", kParametersGroup, 0});
    for (int p = 0; p < kRandomPads; ++p)
        m_groups.push_back({"Pad " + std::to_string(p + 1), 2 + p, 1});
}

DrumModuleRandomizer::~DrumModuleRandomizer()
{
    m_history.reset();
}

static_assert(alignof(DrumModuleRandomizer) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "the plain allocation suits the object");

SnapshotHistory& DrumModuleRandomizer::history()
{
    // Made on the first use of the randomizer: most modules never see one,
    // and its base state is zeroed whole.
    if (!m_history)
        m_history = std::make_unique<SnapshotHistory>(kHistoryDepth, kStateBytes);
    return *m_history;
}

void* DrumModuleRandomizer::operator new(std::size_t bytes)
{
    void* block = ::operator new(bytes);
    platform::prefaultForWriting(block, bytes);
    return block;
}

void DrumModuleRandomizer::operator delete(void* block) noexcept
{
    ::operator delete(block);
}

float DrumModuleRandomizer::storedParameter(int i) const
{
    // Takes the module's parameter index, not an offset: 5 reads byte 0 and 1300 reads byte 5180.
    // The copy avoids a float access into a plain byte array.
    float value = 0.0f;
    std::memcpy(&value, m_state + 4 * (i - kFirstParameter), 4);
    return value;
}

std::int32_t DrumModuleRandomizer::itemLength(int item) const
{
    std::int32_t length = 0;
    std::memcpy(&length, m_state + kLengthsAt + 4 * item, 4);
    return length;
}

void DrumModuleRandomizer::captureState()
{
    for (int i = 0; i < kParameters; ++i) {
        // The slot's value: the module's own may still wait for a block.
        const float value = m_module->getParameterFromOutside(kFirstParameter + i);
        std::memcpy(m_state + 4 * i, &value, 4);
    }
    for (int k = 0; k < kItems; ++k) {
        std::uint8_t* slot = m_state + kItemBytesAt + kSlotBytes * k;
        int length = 0;
        const void* data = m_module->getData(DrumModule::kDataBase + k, &length);
        std::int32_t kept = 0;
        if (data && length > kSlotBytes) {
            kept = kNotCaptured;
        } else if (data && length > 0) {
            std::memcpy(slot, data, size_t(length));
            kept = length;
        }
        // An item that is absent or too long leaves a zeroed slot, so no bytes of an earlier
        // capture remain in the state.
        if (kept <= 0)
            std::memset(slot, 0, size_t(kSlotBytes));
        std::memcpy(m_state + kLengthsAt + 4 * k, &kept, 4);
    }
}

void DrumModuleRandomizer::applyState()
{
    // The parameters follow through the part's slots (every caller writes
    // each one next): the module's own values belong to the audio thread.
    for (int k = 0; k < kItems; ++k) {
        // Both 0 and kNotCaptured fail the test below, so only items whose bytes were captured are
        // written.
        const std::int32_t length = itemLength(k);
        if (length > 0)
            m_module->setData(DrumModule::kDataBase + k, m_state + kItemBytesAt + kSlotBytes * k, length);
    }
}

void DrumModuleRandomizer::setAndReport(int index, float value)
{
    m_written[index - kFirstParameter].store(value, std::memory_order_relaxed);
    m_module->setParameterFromOutside(index, value);
    if (vxDSP_Parent* parent = m_module->getDSPParent())
        parent->childParameterChanged(m_module, index, value);
}

void DrumModuleRandomizer::reapplyParameters()
{
    for (int i = 0; i < kParameters; ++i)
        setAndReport(kFirstParameter + i, storedParameter(kFirstParameter + i));
}

void DrumModuleRandomizer::userChangeCheck(int index, float value)
{
    // The comparison is exact, and an index outside the parameters, such as a data item's, counts
    // as a user change without touching the array.
    if (index >= kFirstParameter && index < kFirstParameter + kParameters &&
        m_written[index - kFirstParameter].load(std::memory_order_relaxed) == value)
        return;
    clearSnapshotFlag();
}

bool DrumModuleRandomizer::isVariable(int index, float amount) const
{
    if (index < kFirstParameter || index >= kFirstParameter + kParameters)
        return false;
    const int p = (index - DrumModule::kPadBase) / DrumModule::kPadParameters;
    const int r = (index - DrumModule::kPadBase) % DrumModule::kPadParameters;
    // The pad limit is tested first, which keeps the group index at 13 or below.
    if (p >= kRandomPads || !m_groups[size_t(2 + p)].enabled)
        return false;
    if (r >= DrumModule::kPadPitch && r <= DrumModule::kPan)
        return true;
    if (amount <= 0.5f || r < DrumModule::kLayerBase)
        return false;
    // The strong randomizations vary the layers' sound too; start, end,
    // output and sends stay.
    const int m = (r - DrumModule::kLayerBase) % DrumModule::kLayerParameters;
    return m == DrumModule::kStartVel || m == DrumModule::kStartRnd ||
           (m >= DrumModule::kReverse && m <= DrumModule::kLevelVel);
}

void DrumModuleRandomizer::randomize()
{
    // The flag alone is not enough: without a base in the history a fresh capture is made.
    if (snapshotTaken() && history().base()) {
        // Every randomization starts from the same base.
        std::memcpy(m_state, history().base(), size_t(kStateBytes));
        applyState();
    } else {
        captureState();
        history().init(kHistoryDepth, kStateBytes);
        history().push(m_state);
    }
    // Drawn once for the whole run, so all varied parameters move with the same strength, from 0
    // to 0.8.
    const float amount = float(platform::random15()) * 0.8f / float(platform::kRandomMax);
    const bool vary = m_groups[size_t(kParametersGroup)].enabled != 0;
    for (int i = kFirstParameter; i < kFirstParameter + kParameters; ++i) {
        const float value = storedParameter(i);
        // The base value is written even when a random one follows, which brings parameters that
        // don't vary this time back from an earlier randomization.
        setAndReport(i, value);
        if (vary && isVariable(i, amount)) {
            const float r = float(platform::random15());
            // The weights add up to 1, so a value within 0 to 1 stays there. With amount 0.5, a
            // base of 1.0 and a random 0.2 this gives 0.3 * 1.0 + 0.7 * 0.2 = 0.44; at 0.8 the
            // base no longer counts.
            setAndReport(i, (0.8f - amount) * value + (0.2f + amount) * r / float(platform::kRandomMax));
        }
    }
    setSnapshotTaken();
}

void DrumModuleRandomizer::undo()
{
    // The history fills m_state before anything is written; with nothing to undo the module is
    // left alone and only the flag is set.
    if (history().undoCount() > 0 && history().undo(m_state)) {
        applyState();
        reapplyParameters();
    }
    setSnapshotTaken();
}

void DrumModuleRandomizer::redo()
{
    if (history().redoCount() > 0 && history().redo(m_state)) {
        applyState();
        reapplyParameters();
    }
    setSnapshotTaken();
}

void DrumModuleRandomizer::storeSnapshot()
{
    // The capture reads the outside values, so results the audio thread has not taken yet are
    // already part of it.
    captureState();
    history().push(m_state);
    setSnapshotTaken();
}

void DrumModuleRandomizer::setGroupEnabled(int n, int mode)
{
    AbstractRandomizerModel::setGroupEnabled(n, mode);
    // "Presets" and "Parameters" exclude each other.
    if (n == kPresetsGroup)
        m_groups[kParametersGroup].enabled = m_groups[kPresetsGroup].enabled ? 0 : 1;
    else if (n == kParametersGroup)
        m_groups[kPresetsGroup].enabled = m_groups[kParametersGroup].enabled ? 0 : 1;
    // The present sound becomes the base, so a randomize after a group change starts from here and
    // not from the older base.
    captureState();
    history().setBase(m_state);
}

void DrumModuleRandomizer::setAllGroupsEnabled(int value)
{
    // Starts past the two mode groups, whose mutual exclusion a common value would break.
    for (size_t g = 2; g < m_groups.size(); ++g)
        m_groups[g].enabled = value;
    captureState();
    history().setBase(m_state);
}

} // namespace Nox::T8
