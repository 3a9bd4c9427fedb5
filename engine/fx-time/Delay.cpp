/*
 * Describes the nine parameters of a stereo delay and hands them to StereoDelay, which the class
 * derives from and adds no processing to.
 */
#include "engine/fx-time/Delay.h"

namespace Nox::T8 {

namespace {

// Each row's position equals its id, and the constructor's Layout names the rows by the same
// numbers 0 to 8, so moving or inserting a row means changing both.
const vxParameterInfo kTable[Delay::kParameterCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &stereoDelayModes(), nullptr, vxParameterInfo::kStepped, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &delayNoteChoices(), nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "L/R Ratio", &vxTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

Delay::Delay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : StereoDelay(parent, streamInfo, kTable, kParameterCount, Layout{0, 1, 2, 3, 4, 5, 6, 7, 8})
{
}

} // namespace Nox::T8
