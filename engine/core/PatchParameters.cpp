// The patch's parameter table, what each parameter sets, the work a block
// does first, and the patch's MIDI input.
#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/MidiPart.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/core/PartEvent.h"
#include "engine/core/RelaxedValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

using nox::kMuteCode;
using nox::kSoloCode;
constexpr std::int32_t kTextHint = nox::fourcc("text");
constexpr float kMinimumWeight = 0.001f;
constexpr int kNoRegisteredParameter = 0x3FFF;

std::string joined(const char* prefix, int first, int last, const char* lead)
{
    std::string s = lead ? lead : "";
    for (int i = first; i <= last; ++i) {
        if (!s.empty())
            s += '|';
        s += prefix + std::to_string(i);
    }
    return s;
}

// Source mix: "100:0" .. "0:100".
class SourceMixType : public vxParameterTypeFloat
{
public:
    SourceMixType() : vxParameterTypeFloat("%d:%d", nullptr, 0.0f, 100.0f) {}
    void getValueText(char* out, float x) const override
    {
        const int a = static_cast<int>(100.0f * x + 0.5f);
        std::snprintf(out, kTextSize, "%d:%d", 100 - a, a);
    }
};

struct PatchTypes
{
    vxParameterTypedB levelTrim{"%+.1f", "dB", -100.0f, 12.0f};
    vxParameterTypedB level{"%+.1f", "dB", -100.0f, 6.0f};
    vxParameterTypeString outputBus{joined("Out ", 1, 32, "None").c_str()};
    vxParameterTypeLin_dB sendLevel{"%.1f", "dB", -100.0f, 0.0f};
    vxParameterTypeOff123 midiChannel{"OMNI", nullptr, 0, 16};
    vxParameterTypeString midiBus{"A|B|C|D|E|F|G|H|FX"};
    vxParameterTypeInt octave{"%+d", "oct", -4, 8};
    vxParameterTypeInt transpose{"%+d", "semi", -12, 24};
    vxParameterTypeString liveTranspose{
        "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|-2  (A#)|"
        "-1  (B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|+8  (G#)|+9  (A)|"
        "+10  (A#)|+11  (B)|+12  (C)"};
    vxParameterTypeFloat cents{"%+.1f", "cents", -100.0f, 100.0f};
    vxParameterTypeInt bendRange{"%d", "semi", 0, 24};
    vxParameterTypeNote note{nullptr, 0, 127};
    vxParameterTypeInt fade{"%d", nullptr, 0, 127};
    vxParameterTypeInt velocity{"%d", nullptr, 1, 126};
    vxParameterTypeString monoMode{"-|Poly|Mono"};
    vxParameterTypeString glideMode{"-|Off|Legato|On"};
    vxParameterTypePower glideTime{"%.0f", "%", 0.0f, 1000.0f, 3.0f};
    vxParameterTypeOff123 maxPoly{"Any", nullptr, 0, 256};
    vxParameterTypeString priority{"Low|Normal|High"};
    vxParameterTypeString lfoMode{"Ramp|Step"};
    Nox::T8::vxParameterTypeLfoRate lfoRate{"%.2f", "Hz", 0.01f, 20.0f};
    vxParameterTypeString syncChoice{"8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16"};
    vxParameterTypeString lfoTrig{"Off|1st|On"};
    vxParameterTypeFloat lfoTime{"%.2f", "s", 0.0f, 10.0f};
    SourceMixType sourceMix;
    vxParameterTypeString lfoDest{"-|Pitch|Cutoff|Reso|Amp|Pan"};
    vxParameterTypeBiPercent depth{"%+.0f", "%", -100.0f, 100.0f};
    vxParameterTypeBiSquared pitchDepth{"%+.2f", "semi", -12.0f, 12.0f};
    vxParameterTypeInt masterTranspose{"%+d", "semi", -24, 48};
    vxParameterTypeString automationChannel{"-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P"};
    vxParameterTypeInt currentKeyswitch{"%+d", nullptr, -1, 32};
    vxParameterTypeString auxEffect{"-|Master|Send 1|Send 2|Send 3|Send 4"};
    vxParameterTypeString knobDisplay{"Value|Percent|Bipolar"};
    vxParameterTypeInt muteGroupPoly{"%d", nullptr, 1, 31};
    vxParameterTypeString uiGroup{"A|B|C|D|E|F|G|H"};
    vxParameterTypeString filterMode{"OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|"
                                     "HQ BP24|HQ BP12|HQ HP24|HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|"
                                     "Multiple"};
};

PatchTypes& types()
{
    static PatchTypes t;
    return t;
}

bool isStepped(const vxParameterType* type) { return type && type->getStepCount() > 0; }

// The shared table the patches copy. Built once, never changed afterwards.
const vxParameterInfo* sharedTable()
{
    static vxParameterInfo table[T8Patch::kParameterCount];
    static bool built = [] {
        PatchTypes& t = types();
        auto set = [](int i, const char* key, const char* label, vxParameterType* type, float def,
                      std::int32_t hint = 0) {
            vxParameterInfo& r = table[i];
            r.index = i;
            r.key = key;
            r.label = label;
            r.type = type;
            r.defaultValue = def;
            r.controlHint = hint;
            r.help = nullptr;
            r.flags = isStepped(type) ? vxParameterInfo::kStepped : 0;
            r.shortLabel = nullptr;
        };
        set(0, "Mute", "Mute", &vxTypes::onOff, 0.0f);
        set(1, "Solo", "Solo", &vxTypes::onOff, 0.0f);
        set(2, "LevelTrim", "Level Trim", &t.levelTrim, 0.5f);
        set(3, "Level", "Level", &t.level, 0.7072f);
        set(4, "Pan", "Pan", &vxTypes::pan, 0.5f);
        set(5, "OutputBus", "Output", &t.outputBus, 0.03f);
        static const char* const sendKeys[4][3] = {{"Send1On", "Send1Pre", "Send1Level"},
                                                   {"Send2On", "Send2Pre", "Send2Level"},
                                                   {"Send3On", "Send3Pre", "Send3Level"},
                                                   {"Send4On", "Send4Pre", "Send4Level"}};
        static const char* const sendLabels[4][3] = {{"Send 1", "Send 1 Pre", "Send 1 Level"},
                                                     {"Send 2", "Send 2 Pre", "Send 2 Level"},
                                                     {"Send 3", "Send 3 Pre", "Send 3 Level"},
                                                     {"Send 4", "Send 4 Pre", "Send 4 Level"}};
        for (int s = 0; s < 4; ++s) {
            set(6 + 3 * s, sendKeys[s][0], sendLabels[s][0], &vxTypes::onOff, 1.0f);
            set(7 + 3 * s, sendKeys[s][1], sendLabels[s][1], &vxTypes::onOff, 0.0f);
            set(8 + 3 * s, sendKeys[s][2], sendLabels[s][2], &t.sendLevel, 0.0f);
        }
        set(18, "PartSends", "Enable Part Sends", &vxTypes::onOff, 1.0f);
        set(19, "PartOutputs", "Enable Part Outputs", &vxTypes::onOff, 1.0f);
        set(20, "MidiChannel", "MIDI Channel", &t.midiChannel, 0.0f);
        set(21, "MidiBus", "MIDI Bus", &t.midiBus, 0.0f);
        set(22, "Octave", "Octave", &t.octave, 0.5f);
        set(23, "Transpose", "Semitones", &t.transpose, 0.5f);
        set(24, "LiveTranspose", "Semitones", &t.liveTranspose, 0.5f);
        set(25, "FineTune", "Fine Tune", &t.cents, 0.5f);
        set(26, "BendRangeUp", "Pitch Bend Up", &t.bendRange, 0.1f);
        set(27, "BendRangeDown", "Pitch Bend Down", &t.bendRange, 0.1f);
        set(28, "KeyLow", "Key Range Low", &t.note, 0.0f);
        set(29, "KeyLowFade", "Key Fade Low", &t.fade, 0.0f);
        set(30, "KeyHigh", "Key Range High", &t.note, 1.0f);
        set(31, "KeyHighFade", "Key Fade High", &t.fade, 0.0f);
        set(32, "VelLow", "Vel Range Low", &t.velocity, 0.0f);
        set(33, "VelLowFade", "Vel Fade Low", &t.fade, 0.0f);
        set(34, "VelHigh", "Vel Range High", &t.velocity, 1.0f);
        set(35, "VelHighFade", "Vel Fade High", &t.fade, 0.0f);
        set(36, "MonoMode", "Mono/Poly Mode", &t.monoMode, 0.0f);
        set(37, "GlideMode", "Glide Mode", &t.glideMode, 0.0f);
        set(38, "GlideTime", "Glide Time", &t.glideTime, 0.5f);
        set(39, "MaxPoly", "Max Polyphony", &t.maxPoly, 0.125f);
        set(40, "Priority", "Priority", &t.priority, 0.5f);
        static const char* const knobKeys[6] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6"};
        static const char* const knobLabels[6] = {"Smart Knob 1", "Smart Knob 2", "Smart Knob 3",
                                                  "Smart Knob 4", "Smart Knob 5", "Smart Knob 6"};
        for (int k = 0; k < 6; ++k)
            set(41 + k, knobKeys[k], knobLabels[k], &vxTypes::percent, 0.5f);
        static const char* const lfoKeys[2][13] = {
            {"Mod1On", "Mod1Mode", "Mod1Sync", "Mod1Rate", "Mod1Trig", "Mod1Delay", "Mod1Fade", "Mod1RandomRate",
             "Mod1RandomDepth", "Mod1RandomStart", "Mod1Source", "Mod1Dest", "Mod1Depth"},
            {"Mod2On", "Mod2Mode", "Mod2Sync", "Mod2Rate", "Mod2Trig", "Mod2Delay", "Mod2Fade", "Mod2RandomRate",
             "Mod2RandomDepth", "Mod2RandomStart", "Mod2Source", "Mod2Dest", "Mod2Depth"}};
        static const char* const lfoLabels[2][13] = {
            {"LFO1 On", "LFO1 Mode", "LFO1 Sync", "LFO1 Rate", "LFO1 Key Trig", "LFO1 Delay", "LFO1 Fade",
             "LFO1 Random Rate", "LFO1 Random Depth", "LFO1 Random Start", "LFO1 Source Mix", "LFO1 Dest",
             "LFO1 Depth"},
            {"LFO2 On", "LFO2 Mode", "LFO2 Sync", "LFO2 Rate", "LFO2 Key Trig", "LFO2 Delay", "LFO2 Fade",
             "LFO2 Random Rate", "LFO2 Random Depth", "LFO2 Random Start", "LFO2 Source Mix", "LFO2 Dest",
             "LFO2 Depth"}};
        for (int l = 0; l < 2; ++l) {
            const int b = l == 0 ? 47 : 60;
            vxParameterType* lfoTypes[13] = {&vxTypes::onOff, &t.lfoMode, &vxTypes::onOff, &t.lfoRate,
                                             &t.lfoTrig, &t.lfoTime, &t.lfoTime, &vxTypes::percent,
                                             &vxTypes::floatPercent200, &vxTypes::percent, &t.sourceMix,
                                             &t.lfoDest, &t.depth};
            const float defaults[13] = {1.0f, 0.0f, 0.0f, l == 0 ? 0.8004f : 0.5f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        0.0f, 0.0f, 0.5f, l == 0 ? 0.2f : 0.4f, 0.5f};
            for (int p = 0; p < 13; ++p)
                set(b + p, lfoKeys[l][p], lfoLabels[l][p], lfoTypes[p], defaults[p]);
        }
        set(73, "MasterVolume", "Master Volume", &t.levelTrim, 0.5f);
        set(74, "MasterTranspose", "Master Transpose", &t.masterTranspose, 0.5f);
        set(75, "MasterFineTune", "Master Fine Tune", &t.cents, 0.5f);
        set(76, "AutomationChannel", "Automation Channel", &t.automationChannel, 0.0f);
        set(77, "SendAllCCsToParts", "Also Send Assigned CCs to Parts", &vxTypes::onOff, 0.0f);
        set(78, "KeyswitchStartNote", "Keyswitch Start Note", &t.note, 0.1875f);
        set(79, "KeyswitchMidiEnable", "Keyswitch MIDI Enable", &vxTypes::onOff, 1.0f);
        set(80, "CurrentKeyswitch", "Current Keyswitch", &t.currentKeyswitch, 0.0f);
        set(81, "SoloSafe", "Solo Safe", &vxTypes::onOff, 0.0f);
        set(82, "AuxEffectPatch", "Patch Renders Aux FX", &t.auxEffect, 0.0f);
        set(83, "AuxMasterSend", "Master Send Level", &t.level, 0.7072f);
        set(84, "BypassAllFX", "Disable All Effects", &vxTypes::onOff, 0.0f);
        set(85, "Disabled", "Disable Patch MIDI Input", &vxTypes::onOff, 0.0f);
        set(86, "SoloActive", nullptr, nullptr, 0.0f);
        static const char* const displayKeys[6] = {"Edit1Display", "Edit2Display", "Edit3Display",
                                                   "Edit4Display", "Edit5Display", "Edit6Display"};
        static const char* const displayLabels[6] = {"Smart Knob 1 Display", "Smart Knob 2 Display",
                                                     "Smart Knob 3 Display", "Smart Knob 4 Display",
                                                     "Smart Knob 5 Display", "Smart Knob 6 Display"};
        for (int k = 0; k < 6; ++k)
            set(87 + k, displayKeys[k], displayLabels[k], &t.knobDisplay, 0.5f);
        static const char* const groupKeys[8] = {"MuteGroup1Poly", "MuteGroup2Poly", "MuteGroup3Poly",
                                                 "MuteGroup4Poly", "MuteGroup5Poly", "MuteGroup6Poly",
                                                 "MuteGroup7Poly", "MuteGroup8Poly"};
        static const char* const groupLabels[8] = {
            "Mute Group 1 Polyphony", "Mute Group 2 Polyphony", "Mute Group 3 Polyphony", "Mute Group 4 Polyphony",
            "Mute Group 5 Polyphony", "Mute Group 6 Polyphony", "Mute Group 7 Polyphony", "Mute Group 8 Polyphony"};
        for (int g = 0; g < 8; ++g)
            set(93 + g, groupKeys[g], groupLabels[g], &t.muteGroupPoly, 0.0f);
        static const char* const dataKeys[11] = {"Mod1Name", "Mod1Data", "Mod2Name", "Mod2Data", "Comment",
                                                 "Keywords", "Author", "Name", "MetaData", "LogoBitmap", "UiRef"};
        for (int d = 0; d < 11; ++d) {
            const bool text = d != 1 && d != 3 && d != 9;
            set(101 + d, dataKeys[d], nullptr, nullptr, 0.0f, text ? kTextHint : 0);
        }
        set(112, "UiGroup", "UI Group", &t.uiGroup, 0.0f);
        set(113, "SFFiltMode", "Filter Mode", &t.filterMode, 1.0f);
        static const char* const sfKeys[14] = {"SFCutoff", "SFReso", "SFFiltEnvDepth", "SFFiltAttack",
                                               "SFFiltHold", "SFFiltDecay", "SFFiltSustain", "SFFiltRelease",
                                               "SFAmpAttack", "SFAmpHold", "SFAmpDecay", "SFAmpSustain",
                                               "SFAmpRelease", "SFAmpVel"};
        static const char* const sfLabels[14] = {"Cutoff", "Resonance", "Filter Env Depth", "Filter Attack",
                                                 "Filter Hold", "Filter Decay", "Filter Sustain", "Filter Release",
                                                 "Attack", "Hold", "Decay", "Sustain", "Release", "Vel Sens"};
        for (int s = 0; s < 14; ++s)
            set(114 + s, sfKeys[s], sfLabels[s], &t.depth, 0.5f);
        set(128, "SFPartParamTable", nullptr, nullptr, 0.0f);
        return true;
    }();
    (void)built;
    return table;
}

} // namespace

const vxParameterInfo* patchParameterTable() { return sharedTable(); }

// ---------------------------------------------------------------------------
// LFO parameters

void PatchLfo::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    m_values[index] = value;
    if (index == kRate || index == kSync)
        deriveRate();
}

float PatchLfo::parameter(int index) const
{
    return index >= 0 && index < kParameterCount ? m_values[index] : 0.0f;
}

double PatchLfo::phase() const
{
    if (!m_block.played)
        return 0.0;
    const double seconds = m_block.tempo > 0.0 ? m_block.position * 60.0 / m_block.tempo : 0.0;
    const double sampleRate = m_block.sampleRate > 0.0 ? m_block.sampleRate : 44100.0;
    const double rate = m_block.rateHz;
    const double p = seconds * rate + 8.0;
    double phase = p - std::floor(p);
    phase += m_block.frames * rate / sampleRate;
    return phase - std::floor(phase);
}

void PatchLfo::setSampleRate(float sampleRate)
{
    if (sampleRate > 0.0f && std::isfinite(sampleRate))
        m_controlRate = sampleRate / 32.0f;
    deriveRate();
}

void PatchLfo::setTempo(double tempo)
{
    if (tempo > 0.0 && std::isfinite(tempo))
        m_beatsPerSecond = tempo / 60.0;
    deriveRate();
}

bool PatchLfo::loadData(const void* data, int length)
{
    if (!data || length < 8 || (length - 8) % 8 != 0)
        return false;
    return m_shape.assign(data, length);
}

const void* PatchLfo::data(int* length) const
{
    if (length)
        *length = m_shape.length();
    return m_shape.length() > 0 ? m_shape.data() : nullptr;
}

float PatchLfo::computeRateHz() const
{
    if (synced()) {
        // Note values of the sync choices, in beats.
        static const float kBeats[16] = {8.0f, 6.0f, 5.0f, 4.0f, 3.0f, 8.0f / 3.0f, 2.0f, 1.5f,
                                         4.0f / 3.0f, 1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f};
        const int choice = std::clamp(static_cast<int>(m_values[kRate] * 15.0f + 0.5f), 0, 15);
        return static_cast<float>(m_beatsPerSecond / kBeats[choice]);
    }
    return types().lfoRate.toPlain(m_values[kRate]);
}

void PatchLfo::deriveRate()
{
    m_rateHz = computeRateHz();
    m_ratePerStep = m_controlRate > 0.0f ? m_rateHz / m_controlRate : 0.0f;
}

// ---------------------------------------------------------------------------
// Smart knob display

void vxParameterTypeMacroKnobDisplay::setDestination(const vxParameterInfo* record, std::int32_t code, float value)
{
    // Any thread that asks for the knob's record may set it while another
    // draws its text: each field goes in whole.
    storeRelaxed(m_record, record);
    storeRelaxed(m_code, code);
    storeRelaxed(m_value, value);
}

void vxParameterTypeMacroKnobDisplay::getValueText(char* out, float x) const
{
    const std::int32_t code = loadRelaxed(m_code);
    const float value = loadRelaxed(m_value);
    if (code == kMuteCode || code == kSoloCode) {
        std::snprintf(out, kTextSize, "%s", value < 0.5f ? "On" : (code == kMuteCode ? "Mute" : "Solo"));
        return;
    }
    const vxParameterInfo* record = loadRelaxed(m_record);
    if (record && record->type) {
        record->type->getValueText(out, value);
        return;
    }
    vxParameterTypePercent::getValueText(out, x);
}

void vxParameterTypeMacroKnobDisplay::getUnitText(char* out, float x) const
{
    const std::int32_t code = loadRelaxed(m_code);
    if (code == kMuteCode || code == kSoloCode) {
        out[0] = '\0';
        return;
    }
    const vxParameterInfo* record = loadRelaxed(m_record);
    if (record && record->type) {
        record->type->getUnitText(out, loadRelaxed(m_value));
        return;
    }
    vxParameterTypePercent::getUnitText(out, x);
}

// ---------------------------------------------------------------------------
// Parameters

float T8Patch::effectiveValue(PartEntry* entry, int slot, float base) const
{
    if (!entry || !entry->parameterSlots)
        return base;
    float g = base;
    for (T8Assignment* a = __atomic_load_n(&entry->parameterSlots[slot].assignments, __ATOMIC_ACQUIRE); a;
         a = a->destinationNext())
        g += a->relativeOffset();
    return g;
}

void T8Patch::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &m_table[index]);
    if (index < kPublicParameterCount && !writesApplyNow()) {
        setEntryParameter(&m_ownEntry, index, value); // waits in its slot for the next block
        return;
    }
    // The others have no slot: off the audio thread while audio runs, the
    // write holds processing off while it lands.
    const WriteHold hold = holdForWrite();
    if (hold == kWriteNowhere)
        return;
    applyOwnParameter(index, value, nullptr);
    endHoldForWrite(hold);
}

void T8Patch::applyOwnParameter(int index, float value, const float* replacing)
{
    if (index == kKeyLow)
        value = std::min(value, m_ownEntry.parameterSlots[kKeyHigh].get());
    else if (index == kKeyHigh)
        value = std::max(value, m_ownEntry.parameterSlots[kKeyLow].get());

    float effective = value;
    if (index < kPublicParameterCount) {
        storeSlot(m_ownEntry.parameterSlots[index], value, replacing);
        if (__atomic_load_n(&m_ownEntry.parameterSlots[index].assignments, __ATOMIC_ACQUIRE))
            effective = std::clamp(effectiveValue(&m_ownEntry, index, value), 0.0f, 1.0f);
    }
    // Read whole by getParameter and getParameterInfo on threads that do not
    // hold the engine.
    storeRelaxed(m_stored[index], effective);
    storeValue(index, effective);
    notifyParameterChanged(index, effective);
    applyParameter(index, effective);
}

float T8Patch::getParameter(int index)
{
    if (index < 0 || index >= kParameterCount)
        return 0.0f;
    if (index < kPublicParameterCount)
        return m_ownEntry.parameterSlots[index].get();
    return loadRelaxed(m_stored[index]);
}

void T8Patch::applyLevelGain()
{
    const float trim = m_stored[kLevelTrim];
    const float level = m_stored[kLevel];
    float gain = 8.0f * (level * trim) * (level * trim);
    if (m_silenced)
        gain = m_auxMode == 1 ? 8.0f * (0.7072f * trim) * (0.7072f * trim) : 0.0f;
    m_state.levelGain = gain;
    m_output.level = gain;
    m_output.updateGains();
}

void T8Patch::applySilence()
{
    const bool silenced = m_stored[kMute] >= 0.5f
        || (m_stored[kSolo] < 0.5f && m_stored[kSoloActive] >= 0.5f && !m_soloSafe);
    if (silenced && !m_silenced) {
        m_allSoundOff.store(true, std::memory_order_release);
        m_pendingWork.store(true, std::memory_order_release);
    }
    m_silenced = silenced;
    m_state.partSends = m_silenced ? 0.0f : m_ownEntry.parameterSlots[kPartSends].get();
    m_state.partOutputs = m_silenced ? 0.0f : m_ownEntry.parameterSlots[kPartOutputs].get();
    applyLevelGain();
    m_stateChanges.fetch_add(1, std::memory_order_relaxed);
    m_pendingWork.store(true, std::memory_order_release);
}

void T8Patch::deriveTransposition()
{
    const PatchTypes& t = types();
    m_transposition = 12 * t.octave.toIndex(m_stored[kOctave]) + t.transpose.toIndex(m_stored[kTranspose])
        + t.masterTranspose.toIndex(m_stored[kMasterTranspose]);
}

void T8Patch::deriveTuning()
{
    m_tuning = (2.0f * m_stored[kFineTune] - 1.0f) + (2.0f * m_stored[kMasterFineTune] - 1.0f)
        + static_cast<float>(types().liveTranspose.toIndex(m_stored[kLiveTranspose]) - 12);
    m_tuningChanges.fetch_add(1, std::memory_order_relaxed);
    m_pendingWork.store(true, std::memory_order_release);
}

void T8Patch::applyLfoState(int l)
{
    const int base = l == 0 ? kMod1On : kMod2On;
    const float source = m_stored[base + 10];
    const int dest = types().lfoDest.toIndex(m_stored[base + 11]);
    const int destCode = dest == 0 ? 0 : dest + 1;
    const float v = m_stored[base + 12];
    float depth;
    if (destCode == 2)
        depth = std::fabs(v - 0.5f) * (v - 0.5f) * 2.7725887f;
    else if (destCode == 3) {
        const float y = 2.0f * v - 1.0f;
        depth = y * (1.0f + std::fabs(y) * std::fabs(y) * std::fabs(y)) * 3.80045f;
    } else
        depth = 2.0f * v - 1.0f;
    const float mix = source >= 0.5f ? 1.5f - source : source + 0.5f;
    const int primary = l == 0 ? 10 : 8;
    const int secondary = l == 0 ? 1 : 2;
    std::int32_t* sources = l == 0 ? m_state.lfo1Sources : m_state.lfo2Sources;
    sources[0] = source >= 0.5f ? primary : secondary;
    sources[1] = source >= 0.5f ? secondary : primary;
    const std::int32_t amp = destCode == 5 ? (sources[0] == primary ? 4 : 3) : 0;
    // The destinations are read by getParameterInfo on any thread.
    if (l == 0) {
        storeRelaxed(m_state.lfo1Dest, destCode);
        m_state.lfo1AmpCode = amp;
        m_state.lfo1SourceMix = mix;
        m_state.lfo1Depth = depth;
    } else {
        storeRelaxed(m_state.lfo2Dest, destCode);
        m_state.lfo2AmpCode = amp;
        m_state.lfo2SourceMix = mix;
        m_state.lfo2Depth = depth;
    }
}

void T8Patch::applyParameter(int index, float v)
{
    // The step comes from the shared table: getParameterInfo switches the
    // types of this patch's own records on other threads, and the parameters
    // whose types switch take their value as it is, not a step.
    const vxParameterInfo& record = patchParameterTable()[index];
    const int i = record.type ? record.type->toIndex(v) : 0;
    auto stateChanged = [this] {
        m_stateChanges.fetch_add(1, std::memory_order_relaxed);
        m_pendingWork.store(true, std::memory_order_release);
    };

    switch (index) {
    case kMute:
    case kSoloActive:
        applySilence();
        return;
    case kSolo:
        // The re-application at construction and prepare is no new solo.
        if (m_dspParent && !m_preparing)
            m_dspParent->setData(nox::fourcc("T8so"), nullptr, 0);
        applySilence();
        return;
    case kLevelTrim:
    case kLevel:
        applyLevelGain();
        stateChanged();
        return;
    case kPartSends:
        m_state.partSends = m_silenced ? 0.0f : v;
        stateChanged();
        return;
    case kPartOutputs:
        m_state.partOutputs = m_silenced ? 0.0f : v;
        stateChanged();
        return;
    case kMidiChannel:
        if (i != m_midiChannel) {
            m_midiChannel = i;
            if (i != kOmni)
                m_releaseHeld.store(true, std::memory_order_release);
        }
        m_pendingWork.store(true, std::memory_order_release);
        return;
    case kMidiBus:
        if (i != m_midiBus) {
            m_midiBus = i;
            m_releaseHeld.store(true, std::memory_order_release);
        }
        m_pendingWork.store(true, std::memory_order_release);
        return;
    case kOctave:
    case kTranspose:
    case kMasterTranspose:
        deriveTransposition();
        return;
    case kLiveTranspose:
    case kFineTune:
    case kMasterFineTune:
        deriveTuning();
        return;
    case kBendRangeUp:
    case kBendRangeDown:
        (index == kBendRangeUp ? m_bendUp : m_bendDown) = i;
        m_tuningChanges.fetch_add(1, std::memory_order_relaxed);
        m_pendingWork.store(true, std::memory_order_release);
        return;
    case kKeyLow: m_keyLow = i; return;
    case kKeyLowFade: m_keyLowFade = 1.0f / static_cast<float>(i + 1); return;
    case kKeyHigh: m_keyHigh = i; return;
    case kKeyHighFade: m_keyHighFade = 1.0f / static_cast<float>(i + 1); return;
    case kVelLow: m_velLow = i; return;
    case kVelLowFade: m_velLowFade = 1.0f / static_cast<float>(i + 1); return;
    case kVelHigh: m_velHigh = i; return;
    case kVelHighFade: m_velHighFade = 1.0f / static_cast<float>(i + 1); return;
    case kMonoMode:
        m_state.monoMode = i;
        stateChanged();
        return;
    case kGlideMode:
        m_state.glideMode = i;
        stateChanged();
        return;
    case kGlideTime: {
        float g = std::exp(6.1f * (v - 0.5f));
        if (v <= 0.04f)
            g *= 25.0f * v;
        m_state.glideTime = g;
        stateChanged();
        return;
    }
    case kMaxPoly:
        m_maxPolyIndex = i;
        m_voiceState.voiceLimit = i;
        return;
    case kPriority: m_priorityIndex = i; return;
    case kMasterVolume:
        m_state.masterVolumeGain = 4.0f * v * v;
        m_output.gainFactorB = m_state.masterVolumeGain;
        m_output.updateGains();
        stateChanged();
        return;
    case kSendAllCCsToParts: m_sendAllCCs = i != 0; return;
    case kKeyswitchStartNote: m_keyswitchStart = i; return;
    case kKeyswitchMidiEnable: m_keyswitchMidi = i != 0; return;
    case kCurrentKeyswitch:
        if (i != m_currentKeyswitch) {
            if (m_currentKeyswitch >= 0 && m_currentKeyswitch < kKeyswitchSources) {
                for (T8Assignment* a = sourceHead(kFirstKeyswitchSource + m_currentKeyswitch); a; a = a->next) {
                    if (a->active && a->mode == kAssignCurrent) {
                        a->sourceValue = 0.0f;
                        if (a->min != -1.0f) {
                            if (a->destinationEntry == &m_ownEntry)
                                setParameter(a->dest, a->min);
                            else
                                setEntryParameter(a->destinationEntry, a->dest, a->min);
                        }
                    }
                }
            }
            storeRelaxed(m_currentKeyswitch, i); // read by part edits on other threads
        }
        m_state.currentKeyswitch = i;
        stateChanged();
        return;
    case kSoloSafe:
        m_soloSafe = i != 0 || m_auxMode != 0;
        applySilence();
        return;
    case kAuxEffectPatch:
        m_auxMode = i;
        m_soloSafe = m_stored[kSoloSafe] >= 0.5f || i != 0;
        m_output.setFixedBus(i == 1);
        if (i == 1 && m_streamManager)
            m_streamManager->setMasterEffectActive(true);
        applySilence();
        return;
    case kAuxMasterSend: m_auxSendGain = 2.0f * v * v; return;
    case kBypassAllFX: m_effectsDisabled = i != 0; return;
    case kDisabled: {
        const bool disabled = i != 0;
        const bool switchedOn = disabled && !m_midiDisabled;
        m_midiDisabled = disabled;
        if (switchedOn) {
            if (PartList* list = readerList()) {
                for (int n = 0; n < list->count && list->items[n].entry; ++n) {
                    PartEntry* e = list->items[n].entry;
                    if (e->object && !partHandedOver(*e))
                        e->object->setData(nox::fourcc("T8zz"), nullptr, 0);
                }
            }
        }
        return;
    }
    default:
        break;
    }
    if (index >= kPan && index <= kSend4Level) {
        m_output.setParameter(index - kPan + T8SendAndOutput::kPan, v);
        return;
    }
    if (index >= kEdit1 && index <= kEdit6) {
        const int knob = index - kEdit1;
        if (v != m_state.knobValues[knob]) {
            if (!m_preparing)
                applyAssignments(kFirstKnobSource + knob, v);
            m_state.knobValues[knob] = v;
            m_state.knobChangeCount++;
        }
        stateChanged();
        return;
    }
    if ((index >= kMod1On && index < kMod1On + PatchLfo::kParameterCount)
        || (index >= kMod2On && index < kMod2On + PatchLfo::kParameterCount)) {
        const int l = index >= kMod2On ? 1 : 0;
        const int p = index - (l ? kMod2On : kMod1On);
        if (p < 10)
            m_lfo[l].setParameter(p, v);
        applyLfoState(l);
        if (p == PatchLfo::kSync) // the rate's text follows the switched type
            notifyParameterChanged(index + 1, m_stored[index + 1]);
        if (p == 12)
            notifyParameterChanged(index, v);
        stateChanged();
        return;
    }
    if (index >= kEdit1Display && index <= kEdit6Display) {
        storeRelaxed(m_knobDisplayIndex[index - kEdit1Display], i);
        return;
    }
    if (index >= kMuteGroup1Poly && index <= kMuteGroup8Poly) {
        m_muteGroupPoly[index - kMuteGroup1Poly] = i;
        m_voiceState.groupPolyphony[static_cast<size_t>(index - kMuteGroup1Poly)] = i;
        return;
    }
}

void T8Patch::switchKnobDisplay(int knob)
{
    // Any thread but the audio thread asks; the audio thread never reads
    // this record's type (applyParameter steps by the shared table).
    vxParameterInfo& record = m_table[kEdit1 + knob];
    static vxParameterTypeBiPercent bipolar("%+.0f", "%", -100.0f, 100.0f);
    const int display = loadRelaxed(m_knobDisplayIndex[knob]);
    if (display == 2) {
        storeRelaxed(record.type, &bipolar);
        return;
    }
    storeRelaxed(record.type, &vxTypes::percent);
    if (display != 0)
        return;
    const T8Assignment* a = sourceHead(kFirstKnobSource + knob);
    if (!a || !a->destinationEntry)
        return;
    PartEntry* e = a->destinationEntry;
    const vxParameterInfo* destRecord = nullptr;
    float value = 0.0f;
    if (a->dest == kMuteCode || a->dest == kSoloCode) {
        if (e->parameterSlots)
            value = e->parameterSlots[e->parameterCount + (a->dest == kSoloCode ? 1 : 0)].get();
    } else {
        if (e == &m_ownEntry) {
            destRecord = a->dest >= 0 && a->dest < kParameterCount ? &m_table[a->dest] : nullptr;
            value = getParameter(a->dest);
        } else if (e->object) {
            destRecord = e->object->getParameterInfo(a->dest);
            value = e->object->getParameter(a->dest);
        }
        if (!destRecord || destRecord->controlHint == nox::fourcc("offs"))
            return;
    }
    m_knobDisplay[knob].setDestination(destRecord, a->dest, value);
    storeRelaxed(record.type, static_cast<vxParameterType*>(&m_knobDisplay[knob]));
}

const vxParameterInfo* T8Patch::getParameterInfo(int index)
{
    if (index < 0 || index >= kParameterCount)
        return nullptr;
    // The records rewritten here are this patch's own copies; the values
    // they follow are written by whoever holds the engine, so each is read
    // whole.
    vxParameterInfo& record = m_table[index];
    PatchTypes& t = types();
    if (index >= kEdit1 && index <= kEdit6) {
        switchKnobDisplay(index - kEdit1);
    } else if (index == kMod1Rate || index == kMod2Rate) {
        const bool synced = loadRelaxed(m_stored[index - 1]) >= 0.5f;
        storeRelaxed(record.type, synced ? static_cast<vxParameterType*>(&t.syncChoice) : &t.lfoRate);
    } else if (index == kMod1Depth || index == kMod2Depth) {
        const std::int32_t dest = loadRelaxed(index == kMod1Depth ? m_state.lfo1Dest : m_state.lfo2Dest);
        storeRelaxed(record.type, dest == 2 ? static_cast<vxParameterType*>(&t.pitchDepth) : &t.depth);
    }
    return &record;
}

// ---------------------------------------------------------------------------
// Work at the start of a block

void T8Patch::sendTuningToParts()
{
    PartEvent e{};
    e.bytes[0] = kEventPitch;
    e.bytes[1] = static_cast<std::uint8_t>(m_bendUp);
    e.bytes[2] = static_cast<std::uint8_t>(m_bendDown);
    e.writeFloat(4, m_pitchBend);
    e.writeFloat(8, m_tuning);
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list)
        return;
    for (int n = 0; n < list->count;) {
        const PartListItem& item = list->items[n];
        if (!item.entry)
            break;
        if (item.entry->object && !partHandedOver(*item.entry))
            item.entry->object->handleEvent(e.bytes, 0, true);
        n += std::max(0, item.nested) + 1;
    }
}

void T8Patch::sendPatchStateToParts()
{
    float pan = 0.0f;
    for (int l = 0; l < 2; ++l) {
        const int dest = l == 0 ? m_state.lfo1Dest : m_state.lfo2Dest;
        const float source = m_stored[(l == 0 ? kMod1Source : kMod2Source)];
        const float depth = m_stored[(l == 0 ? kMod1Depth : kMod2Depth)];
        if (dest == 6 && source > 0.5f)
            pan += (0.5f - depth) * (2.0f * source - 1.0f);
    }
    // Parts read the state in place, a part being built on another thread
    // too: a value that has not changed is not written again.
    if (pan != loadRelaxed(m_state.staticPanOffset))
        storeRelaxed(m_state.staticPanOffset, pan);
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list)
        return;
    for (int n = 0; n < list->count && list->items[n].entry; ++n) {
        vxDSP* module = list->items[n].entry->object;
        if (module && !partHandedOver(*list->items[n].entry))
            module->setData(nox::fourcc("T8ps"), &m_state, sizeof(PatchState));
    }
}

void T8Patch::processPending()
{
    m_pendingWork.store(false, std::memory_order_relaxed);
    handOverSilentParts();
    const int tuning = m_tuningChanges.load(std::memory_order_acquire);
    if (tuning != m_tuningSent) {
        m_tuningSent = tuning;
        sendTuningToParts();
    }
    const int stateChanges = m_stateChanges.load(std::memory_order_acquire);
    if (stateChanges != m_stateSeen) {
        m_stateSeen = stateChanges;
        applyLfoState(0);
        applyLfoState(1);
        sendPatchStateToParts();
    }
    if (m_releaseHeld.exchange(false, std::memory_order_acq_rel)) {
        while (m_heldNotes.length > 0) {
            const std::uint8_t off[3] = {
                static_cast<std::uint8_t>(0x80 + (m_midiChannel == kOmni ? 0 : m_midiChannel - 1)),
                m_heldNotes.keys[m_heldNotes.length - 1], 64};
            const int before = m_heldNotes.length;
            handleEvent(off, 0, true);
            if (m_heldNotes.length == before) // filtered out: drop the note all the same
                m_heldNotes.removeNote(off[1]);
        }
        const std::uint8_t sustainOff[3] = {0xB0, 64, 0};
        handleEvent(sustainOff, 0, true);
    }
    if (m_allSoundOff.exchange(false, std::memory_order_acq_rel)) {
        const std::uint8_t allSoundOff[3] = {0xB0, 120, 0};
        handleEvent(allSoundOff, 0, true);
    }
    // Drain the ring (this thread is its only consumer).
    int read = m_ringRead.load(std::memory_order_relaxed);
    const int write = m_ringWrite.load(std::memory_order_acquire);
    while (read != write) {
        std::uint8_t m[3];
        std::memcpy(m, m_ring[read].bytes, 3);
        read = (read + 1) % kMidiRingSize;
        m_ringRead.store(read, std::memory_order_release);
        if (m[0] < m_entryCount && m[0] < 0x80) {
            const int part = m[0];
            m[0] = static_cast<std::uint8_t>(0x90 + (m_midiChannel == kOmni ? 0 : m_midiChannel - 1));
            sendToPart(m, part);
            continue;
        }
        if (m_midiChannel != kOmni && m[0] < 0xF0)
            m[0] = static_cast<std::uint8_t>((m[0] & 0xF0) | (m_midiChannel - 1));
        if (!m_keyswitchMidi) {
            const int kind = m[0] & 0xF0;
            if (kind == 0x90 && m[2] > 0)
                keyswitch(m[1], m[2]);
            else if (kind == 0x80 || kind == 0x90)
                keyswitch(m[1], 0);
        }
        handleEvent(m, 0, true);
    }
}

void T8Patch::queueMessage(const std::uint8_t* bytes)
{
    // Single producer (the building thread), single consumer (the block).
    const int write = m_ringWrite.load(std::memory_order_relaxed);
    const int next = (write + 1) % kMidiRingSize;
    if (next == m_ringRead.load(std::memory_order_acquire))
        return; // full: drop rather than overwrite what the block has not read
    std::memcpy(m_ring[write].bytes, bytes, 3);
    m_ring[write].bytes[3] = 0;
    m_ringWrite.store(next, std::memory_order_release);
    m_pendingWork.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// MIDI input

void T8Patch::setParameterFromMidi(int index, float value)
{
    if (getParameter(index) == value || !m_dspParent)
        setParameter(index, value);
    else
        m_dspParent->childParameterChanged(this, index, value);
}

bool T8Patch::receiveEvent(const unsigned char* event, int bus, bool live)
{
    if (bus != m_midiBus)
        return false;
    return handleEvent(event, bus, live);
}

float T8Patch::noteWeight(int key, int velocity) const
{
    auto rangeWeight = [](int v, int low, int high, float lowFade, float highFade) {
        if (v < low || v > high)
            return 0.0f;
        const float fromLow = static_cast<float>(v - low + 1) * lowFade;
        const float fromHigh = static_cast<float>(high - v + 1) * highFade;
        return std::min(1.0f, std::min(fromLow, fromHigh));
    };
    return rangeWeight(velocity, m_velLow, m_velHigh, m_velLowFade, m_velHighFade)
        * rangeWeight(key, m_keyLow, m_keyHigh, m_keyLowFade, m_keyHighFade);
}

bool T8Patch::keyswitch(int note, int velocity)
{
    const int k = note - m_keyswitchStart;
    if (k < 0 || k >= kKeyswitchSources)
        return false;
    const int source = kFirstKeyswitchSource + k;
    if (sourceHead(source)) {
        if (velocity > 0)
            setParameter(kCurrentKeyswitch, static_cast<float>(k + 1) / 32.0f);
        applyAssignments(source, static_cast<float>(velocity - 1) / 126.0f);
        return true;
    }
    if (m_sourceNames[source].length() > 1) {
        if (velocity > 0)
            setParameter(kCurrentKeyswitch, static_cast<float>(k + 1) / 32.0f);
        return true;
    }
    return false;
}

void T8Patch::applyRegisteredParameter()
{
    const int v = m_dataEntry;
    if (m_registeredParameter == 0) {
        const float range = v < 25 ? static_cast<float>(v) / 24.0f : 1.0f;
        setParameterFromMidi(kBendRangeUp, range);
        setParameterFromMidi(kBendRangeDown, range);
    } else if (m_registeredParameter == 1) {
        setParameterFromMidi(kFineTune, static_cast<float>(v) / 128.0f);
    }
}

bool T8Patch::forwardToParts(const unsigned char* event, int bus, bool live)
{
    unsigned char message[3] = {static_cast<unsigned char>(event[0] & 0xF0), event[1], event[2]};
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list)
        return true;
    for (int n = 0; n < list->count;) {
        const PartListItem& item = list->items[n];
        const PartEntry* e = item.entry;
        if (!e)
            break;
        if (e->object && e->takesMidi && !partHandedOver(*e)) {
            if (!e->mute)
                e->object->handleEvent(message, bus, live);
            else if (e->category == kCategoryMidiBypassed)
                forwardToNested(&item, message, bus, live);
        }
        n += std::max(0, item.nested) + 1;
    }
    return true;
}

void T8Patch::deliverNote(const unsigned char* event, int bus, bool live, int onlyIndex)
{
    const float weight = noteWeight(event[1], event[2]);
    if (weight < kMinimumWeight)
        return;
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = event[1];
    e.bytes[2] = event[2];
    e.writeFloat(12, weight);
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list)
        return;
    if (onlyIndex >= 0) {
        if (onlyIndex < list->count) {
            const PartEntry* p = list->items[onlyIndex].entry;
            if (p && p->object && p->takesMidi && !p->mute && !partHandedOver(*p))
                p->object->handleEvent(e.bytes, bus, live);
        }
        return;
    }
    const bool solo = m_instrumentSolo != 0;
    for (int n = 0; n < list->count;) {
        const PartListItem& item = list->items[n];
        const PartEntry* p = item.entry;
        if (!p)
            break;
        if (p->object && p->takesMidi && !partHandedOver(*p)) {
            if (entryReceivesMidi(*p, solo, true))
                p->object->handleEvent(e.bytes, bus, live);
            else if (p->mute && p->category == kCategoryMidiBypassed)
                forwardToNested(&item, e.bytes, bus, live);
        }
        n += std::max(0, item.nested) + 1;
    }
}

bool T8Patch::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    swapInPartList();
    const int status = event[0];
    if (status < 0x80)
        return false;
    if (status >= 0xF0)
        return false;
    if (m_midiChannel != kOmni && (status & 0x0F) != m_midiChannel - 1)
        return false;
    ++m_midiCounter;

    const int kind = status & 0xF0;
    const int data1 = event[1] & 0x7F;
    const int data2 = event[2] & 0x7F;
    if (kind == 0x90 && data2 > 0) {
        m_heldNotes.addNote(data1);
        if (m_keyswitchMidi && keyswitch(data1, data2))
            return true;
        if (m_midiDisabled || m_silenced)
            return false;
        deliverNote(event, bus, live, -1);
        return true;
    }
    if (kind == 0x80 || kind == 0x90) {
        m_heldNotes.removeNote(data1);
        if (m_keyswitchMidi) {
            const int k = data1 - m_keyswitchStart;
            if (k >= 0 && k < kKeyswitchSources) {
                const int source = kFirstKeyswitchSource + k;
                if (sourceHead(source)) {
                    applyAssignments(source, -1.0f / 126.0f);
                    return true;
                }
                if (m_sourceNames[source].length() > 1)
                    return true;
            }
        }
        return forwardToParts(event, bus, live);
    }
    if (kind == 0xB0) {
        switch (data1) {
        case 6:
            m_dataEntry = data2;
            applyRegisteredParameter();
            return true;
        case 38:
            return true;
        case 96:
            m_dataEntry = std::min(127, m_dataEntry + 1);
            applyRegisteredParameter();
            return true;
        case 97:
            m_dataEntry = std::max(0, m_dataEntry - 1);
            applyRegisteredParameter();
            return true;
        case 98:
        case 99:
            m_registeredParameter = kNoRegisteredParameter;
            return true;
        case 100:
            m_registeredParameter = (m_registeredParameter & 0x3F80) | data2;
            return true;
        case 101:
            m_registeredParameter = (m_registeredParameter & 0x7F) | (data2 << 7);
            return true;
        case 120:
        case 123:
            m_heldNotes.clear();
            return forwardToParts(event, bus, live);
        case 121: {
            const std::uint8_t channel = static_cast<std::uint8_t>(m_midiChannel == kOmni ? 0 : m_midiChannel - 1);
            const std::uint8_t resets[7][3] = {
                {static_cast<std::uint8_t>(0xB0 | channel), 1, 0},
                {static_cast<std::uint8_t>(0xB0 | channel), 64, 0},
                {static_cast<std::uint8_t>(0xB0 | channel), 66, 0},
                {static_cast<std::uint8_t>(0xB0 | channel), 67, 0},
                {static_cast<std::uint8_t>(0xB0 | channel), 11, 127},
                {static_cast<std::uint8_t>(0xD0 | channel), 0, 0},
                {static_cast<std::uint8_t>(0xE0 | channel), 0, 64},
            };
            for (const auto& r : resets)
                handleEvent(r, bus, live);
            m_registeredParameter = kNoRegisteredParameter;
            return true;
        }
        case 124:
        case 125:
        case 126:
        case 127: {
            if (data1 == 126)
                setParameterFromMidi(kMonoMode, 1.0f);
            else if (data1 == 127)
                setParameterFromMidi(kMonoMode, 0.5f);
            const std::uint8_t allNotesOff[3] = {static_cast<std::uint8_t>(status), 123, 0};
            handleEvent(allNotesOff, bus, live);
            return true;
        }
        default: {
            const float value = static_cast<float>(data2) / 127.0f;
            m_lastController.source = data1;
            m_lastController.value = value;
            m_lastController.counter++;
            const bool assigned = sourceHead(data1) != nullptr;
            applyAssignments(data1, value);
            if (assigned && !m_sendAllCCs)
                return true;
            return forwardToParts(event, bus, live);
        }
        }
    }
    if (kind == 0xD0) {
        const float value = static_cast<float>(data1) / 127.0f;
        m_lastController.source = kPressureSource;
        m_lastController.value = value;
        m_lastController.counter++;
        const bool assigned = sourceHead(kPressureSource) != nullptr;
        applyAssignments(kPressureSource, value);
        if (assigned && !m_sendAllCCs)
            return true;
        return forwardToParts(event, bus, live);
    }
    if (kind == 0xE0) {
        const int b = data1 + 128 * data2 - 8192;
        float value;
        if (b > 8064)
            value = 1.0f;
        else if (b > 0)
            value = static_cast<float>(b) / 8064.0f;
        else
            value = static_cast<float>(b) / 8192.0f;
        m_pitchBend = value;
        if (sourceHead(kPitchBendSource))
            applyAssignments(kPitchBendSource, value);
        if (sourceHead(kPitchBendSource + 1))
            applyAssignments(kPitchBendSource + 1, std::max(value, 0.0f));
        if (sourceHead(kPitchBendSource + 2))
            applyAssignments(kPitchBendSource + 2, std::max(-value, 0.0f));
        sendTuningToParts();
        return true;
    }
    return forwardToParts(event, bus, live);
}

void T8Patch::sendToPart(const unsigned char* message, int partIndex)
{
    if (partIndex < 0 || partIndex >= m_entryCount || m_midiBus == kBusFx)
        return;
    const int status = message[0];
    if (m_midiChannel != kOmni && status < 0xF0 && (status & 0x0F) != m_midiChannel - 1)
        return;
    ++m_midiCounter;
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list || partIndex >= list->count)
        return;
    const PartEntry* p = list->items[partIndex].entry;
    if ((status & 0xF0) == 0x90 && message[2] > 0) {
        m_heldNotes.addNote(message[1] & 0x7F);
        if (m_silenced || m_midiDisabled)
            return;
        deliverNote(message, 0, true, partIndex);
        return;
    }
    m_heldNotes.removeNote(message[1] & 0x7F);
    if (p && p->object && p->takesMidi && !partHandedOver(*p))
        p->object->handleEvent(message, 0, true);
}

} // namespace Nox::T8
