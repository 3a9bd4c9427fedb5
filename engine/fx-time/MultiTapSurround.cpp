/*
 * Holds the fixed data that turns the shared multi-tap engine into a five-tap delay: the choice
 * lists, the parameter table, the preset rows and a layout record telling the engine where its
 * parameters sit. No audio is processed here; the constructor hands the table and the layout to
 * MultiTapEngine. The pieces agree with one another and with the Index enum by position alone, so
 * a record inserted in one place shifts what the others refer to.
 */
#include "engine/fx-time/MultiTapSurround.h"

namespace Nox::T8 {

namespace {

// Five entries and no Input, so a tap's index here is one lower than in the To list: Tap 1 is 0
// here and 1 there.
vxParameterTypeString& surroundFromChoices()
{
    static vxParameterTypeString type("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return type;
}

vxParameterTypeString& surroundToChoices()
{
    static vxParameterTypeString type("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return type;
}

// The names stand in the order of the rows of kPresets, and their number has to equal
// kPresetCount.
vxParameterTypeString& surroundPresetChoices()
{
    static vxParameterTypeString type("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");
    return type;
}

// Until the constructor points a record at the instance's own type.
vxParameterTypeDelay& unownedDelayType()
{
    // One object serves the table's six delay records and is shared by all instances, so nothing
    // that belongs to a single instance may be kept in it.
    static vxParameterTypeDelay type;
    return type;
}

// Each record's first number equals its place in the array. From kTap1 on there are five records
// per tap, so tap t starts at 9 + 5 (t - 1): Tap 3 at 19, Tap 5 at 29. Preset comes last, at 34,
// just past the kPublicCount records 0 to 33.
const vxParameterInfo kTable[MultiTapSurround::kTotalCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &surroundFromChoices(), nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &surroundToChoices(), nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {7, "CentreOutput", 0, 0.0f, "Center Output", &vxTypes::percent, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.25f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {9, "Tap1", 0, 1.0f, "Tap 1", &vxTypes::onOff, nullptr, 0, nullptr},
    {10, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {11, "Tap1Level", 0, 1.0f, "Tap 1 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {12, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {13, "Tap1Rear", 0, 0.0f, "Tap 1 Rear", &vxTypes::percent, nullptr, 0, nullptr},
    {14, "Tap2", 0, 1.0f, "Tap 2", &vxTypes::onOff, nullptr, 0, nullptr},
    {15, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {16, "Tap2Level", 0, 1.0f, "Tap 2 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {17, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {18, "Tap2Rear", 0, 0.0f, "Tap 2 Rear", &vxTypes::percent, nullptr, 0, nullptr},
    {19, "Tap3", 0, 1.0f, "Tap 3", &vxTypes::onOff, nullptr, 0, nullptr},
    {20, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {21, "Tap3Level", 0, 1.0f, "Tap 3 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {22, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {23, "Tap3Rear", 0, 0.0f, "Tap 3 Rear", &vxTypes::percent, nullptr, 0, nullptr},
    {24, "Tap4", 0, 1.0f, "Tap 4", &vxTypes::onOff, nullptr, 0, nullptr},
    {25, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {26, "Tap4Level", 0, 1.0f, "Tap 4 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {27, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {28, "Tap4Rear", 0, 0.0f, "Tap 4 Rear", &vxTypes::percent, nullptr, 0, nullptr},
    {29, "Tap5", 0, 1.0f, "Tap 5", &vxTypes::onOff, nullptr, 0, nullptr},
    {30, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {31, "Tap5Level", 0, 1.0f, "Tap 5 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {32, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {33, "Tap5Rear", 0, 0.0f, "Tap 5 Rear", &vxTypes::percent, nullptr, 0, nullptr},
    {34, "Preset", 0, 0.0f, "Preset", &surroundPresetChoices(), nullptr, 0, nullptr},
};

// Per record, taps 1 to 5: on, delay, level, pan, rear.
const float kPresets[MultiTapSurround::kPresetCount][25] = {
    {1, 0.25f, 1, 0.5f, 0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1, 0.625f, 1, 0, 0.5f, 1, 0.75f, 1, 1, 0.5f, 1, 1, 1, 0.5f, 0.5f}, // Init
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},             // One Tap
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},                // Ping-Pong
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},        // Shuffle
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},                 // L-C-R
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},                          // Four Taps
};

// Filled by position, so the values must keep the order of MultiTapLayout's fields. The presets go
// in as a pointer to their first float, which drops the row width of 25 from the type: L-C-R, row
// 4, begins at float 100.
const MultiTapLayout kLayout = {
    5, MultiTapSurround::kCentreOutput, MultiTapSurround::kMix, MultiTapSurround::kTap1, 5, MultiTapSurround::kPreset,
    MultiTapSurround::kPresetCount, &kPresets[0][0], 34, 36, 37,
};

} // namespace

MultiTapSurround::MultiTapSurround(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : MultiTapEngine(parent, streamInfo, kTable, kLayout)
{
}

} // namespace Nox::T8
