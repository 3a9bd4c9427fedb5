/*
 * Configures the shared diffuser engine as its second model: the table gives the nine records, the
 * layout tells derive which record drives which value, and the engine calls delayTypeChanged
 * whenever it derives Sync.
 */
#include "engine/fx-time/DiffusorDelayMKII.h"

#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

namespace {

vxParameterTypeSquared& freeTimeType()
{
    // The range repeats the free-time formula in deriveDelay, 1 to 1000 ms on a square law;
    // changing one without the other makes the shown time differ from the heard one.
    static vxParameterTypeSquared type("%.0f", "ms", 1.0f, 1000.0f);
    return type;
}

const vxParameterInfo kTable[DiffusorDelayMKII::kParameterCount] = {
    {0, "Mix", 0, 0.4f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {2, "Delay", 0, 0.4f, "Delay", &noteDivisorChoices(), nullptr, 0, nullptr},
    {3, "Fdbk", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "HiDamp", 0, 0.35f, "High Damp", &vxTypes::percent, nullptr, 0, nullptr},
    {5, "LoCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {6, "Pan", 0, 0.5f, "Pan", &vxTypes::biPercent, nullptr, 0, nullptr},
    {7, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {8, "Diffusion", 0, 0.4f, "Diffusion", &vxTypes::percent, nullptr, 0, nullptr},
};

// A sync index of 0 or above makes secondModel() true, which turns on the free time and the low
// cut, width and pan path in process.
const DiffuserLayout kLayout = {
    DiffusorDelayMKII::kParameterCount, DiffusorDelayMKII::kSync,  DiffusorDelayMKII::kDelay,
    DiffusorDelayMKII::kFeedback,       DiffusorDelayMKII::kDamp,  DiffusorDelayMKII::kLowCut,
    DiffusorDelayMKII::kPan,            DiffusorDelayMKII::kWidth, DiffusorDelayMKII::kDiffusion,
};

} // namespace

DiffusorDelayMKII::DiffusorDelayMKII(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : DiffuserEngine(parent, streamInfo, kTable, kLayout)
{
}

void DiffusorDelayMKII::delayTypeChanged(bool synced)
{
    // This instance's record only: another instance keeps its own type.
    m_records.withType(kDelay, synced ? static_cast<vxParameterType*>(&noteDivisorChoices()) : &freeTimeType());
}

} // namespace Nox::T8
