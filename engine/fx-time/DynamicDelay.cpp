/*
 * Sets up StereoDelay with twelve records, three of them for an envelope, and answers one data
 * message by turning Sync off.
 */
#include "engine/fx-time/DynamicDelay.h"

#include "engine/core/FourCC.h"

namespace Nox::T8 {

namespace {

vxParameterTypeExp envelopeRateType(nullptr, "s", 0.01f, 1.0f);

const vxParameterInfo kTable[DynamicDelay::kParameterCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &stereoDelayModes(), nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &delayNoteChoices(), nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "Ratio", &vxTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {8, "EnvFbk", 0, 0.25f, "Env > Fbk", &vxTypes::biPercent, nullptr, 0, nullptr},
    {9, "EnvMix", 0, 0.0f, "Env > Mix", &vxTypes::biPercent, nullptr, 0, nullptr},
    {10, "EnvRate", 0, 0.5f, "Env Rate", &envelopeRateType, nullptr, 0, nullptr},
    {11, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

// The layout's numbers are rows of kTable. Mix is row 11 yet stands ahead of the envelope rows 8,
// 9 and 10, so inserting or moving a row means renumbering here too.
DynamicDelay::DynamicDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : StereoDelay(parent, streamInfo, kTable, kParameterCount, Layout{0, 1, 2, 3, 4, 5, 6, 7, 11, 8, 9, 10})
{
}

// Returns true for the one id it handles and false for all others; the data pointer and length are
// ignored, so the id alone triggers the switch.
bool DynamicDelay::setData(int id, const void*, int)
{
    if (id != int(nox::fourcc("PTCC")))
        return false;
    // Through the part's slot when the patch keeps one, so the switch lands
    // on the audio thread at the next block; otherwise at once.
    setParameterFromOutside(kSync, 0.0f);
    return true;
}

} // namespace Nox::T8
