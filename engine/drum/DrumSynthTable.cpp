/*
 * Builds the drum synthesizer's parameter table and hands out the choice and frequency types that
 * go with it. Static blocks describe one layer each; texts() lays them end to end, with a prefix
 * in front of the keys of blocks that serve several layers, and turns each entry into a record at
 * a fixed index. The records point into strings kept beside them, so the strings are completed
 * first and the pointers are set last. The work happens once, on the first call that needs the
 * table, and later calls read the same constant data.
 */
#include "engine/drum/DrumSynthTable.h"

#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumSynth.h"

#include <string>
#include <vector>

namespace Nox::T8::DrumSynthTable {

namespace {

// ---------------------------------------------------------------------------
// Types

vxParameterTypeFloat hz30To80("%.0f", "Hz", 30.0f, 80.0f);
// This range and the next are the pair toneFrequencyType() chooses between. Both bounds of the
// second are ten times those of the first.
vxParameterTypeFloat hz30To1000("%.0f", "Hz", 30.0f, 1000.0f);
vxParameterTypeFloat hz300To10000("%.0f", "Hz", 300.0f, 10000.0f);
vxParameterTypeFloat hz100To4000("%.0f", "Hz", 100.0f, 4000.0f);
vxParameterTypeFloat ms0To10("%.2f", "ms", 0.0f, 10.0f);
vxParameterTypeFloat ms0To50("%.0f", "ms", 0.0f, 50.0f);
vxParameterTypeFloat ms0To100("%.0f", "ms", 0.0f, 100.0f);
vxParameterTypeFloat ms0To200("%.0f", "ms", 0.0f, 200.0f);
vxParameterTypeFloat ms0To500("%.0f", "ms", 0.0f, 500.0f);
vxParameterTypeFloat us0To5000("%.0f", "us", 0.0f, 5000.0f);
vxParameterTypeFloat ratio1To20("%.2f", nullptr, 1.0f, 20.0f);
DrumSynthExpType hz80To14000("%.0f", "Hz", 80.0f, 14000.0f);
DrumSynthExpType hz2To1000("%.2f", "Hz", 2.0f, 1000.0f);
DrumSynthExpType ms01To500("%.1f", "ms", 0.1f, 500.0f);
// A modulator's frequency as a multiple of its tone's frequency. The tone code multiplies the
// phase step by this plain value, so 0.125 runs three octaves below the tone.
DrumSynthExpType freqRatio("%.3f", "*Freq", 0.125f, 100.0f);
vxParameterTypeGlide glide;

// The nine-kick's variants sit in bands of the value, not at the nearest
// entry: 808 strictly between 0.2 and 0.4, 909 strictly between 0.6 and
// 0.8, 90old elsewhere above one half, 80old elsewhere.
class NineModeType : public vxParameterTypeString
{
public:
    NineModeType() : vxParameterTypeString("80old|808|909|90old") {}

    // The comparisons are strict, so 0.2 and 0.4 give 80old, while 0.6 and 0.8 give 90old. 0.3
    // gives 808 and 0.5 still gives 80old. The block's default of 1.0 therefore selects 90old.
    int toIndex(float x) const override
    {
        if (x > 0.2f && x < 0.4f)
            return 1;
        if (x > 0.6f && x < 0.8f)
            return 2;
        return x > 0.5f ? 3 : 0;
    }
};

enum List
{
    // Positions in the array inside choices(). Models take 1 to 8 in the order of the instrument
    // names, which is why the next list is pinned to 9; the rest count on from there to
    // kNineModeList at 17. Adding an instrument means moving these numbers and the array together.
    kInstrumentList = 0, kFirstModelList = 1, kVelo2TargetList = 9, kSpectrumList, kNoiseSourceList,
    kBandPassList, kGrainModeList, kSampleList, kClipList, kClipFilterList, kNineModeList
};

// Returns a reference to a shared object, so callers may keep its address for the life of the
// process. The argument must be one of the List values; it is not checked.
vxParameterTypeString& choices(int list)
{
    // The order must match the List enum: 17 lists at positions 0 to 16. The objects are built on
    // the first call, so it does not matter which caller comes first.
    static vxParameterTypeString lists[] = {
        vxParameterTypeString("Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion"),
        vxParameterTypeString("Hybrid|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B"),
        vxParameterTypeString("Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass"),
        vxParameterTypeString("Noisy|Clappy|Clicky"),
        vxParameterTypeString("Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass"),
        vxParameterTypeString("Ninish|Eightish|Complex|Bandpass"),
        vxParameterTypeString("Eightish|Ninish|Noisy|Complex|Bandpass"),
        vxParameterTypeString("Ninish|Realish|Eightish|Pitchy"),
        vxParameterTypeString("Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|"
                              "Timpani|Tabla|FM-Synth"),
        vxParameterTypeString("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8"),
        vxParameterTypeString("Kettle|Conga"),
        vxParameterTypeString("Noise|OH909|RD909|4|5|6"),
        vxParameterTypeString("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix"),
        vxParameterTypeString("Count|Env-Rand|Env"),
        vxParameterTypeString("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|"),
        vxParameterTypeString("Normal|Clip|Swing"),
        vxParameterTypeString("24|18|12|LIN-DEC"),
    };
    // Kept outside the array because the array stores plain vxParameterTypeString objects. Storing
    // this one there would slice it down to its base and lose the banded toIndex().
    static NineModeType nineMode;
    // This test has to come before the array access, since kNineModeList is 17 and the array ends
    // at 16.
    if (list == kNineModeList)
        return nineMode;
    return lists[list];
}

// One entry of a layer block: key, type (null: Percent), default, and the
// label when it is not the key.
struct Entry
{
    const char* key;
    vxParameterType* type;
    float defaultValue;
    const char* label;
};

// A null that add() replaces with vxTypes::percent, which keeps the rows below short.
vxParameterType* const percent = nullptr;
// Every switch of the synthesizer is On only above one half.
vxParameterType* onOff() { return &vxTypes::onOffAboveHalf; }
vxParameterType* dB() { return &vxTypes::dB12; }

// The 28 entries fill indices 16 to 43. An entry's place in the block is its index, so a row may
// be renamed or given another default, but inserting or removing one shifts the rows after it and
// breaks the start numbers in texts().
const std::vector<Entry>& kickBlock()
{
    static const std::vector<Entry> block = {
        {"KOn", onOff(), 1.0f, "Kick On"},
        {"KLevel", dB(), 0.7f, "Kick Level"},
        {"KHold", &ms0To500, 0.25f, "Kick Hold"},
        {"KDecay", percent, 0.5f, "Kick Decay"},
        {"KClick", percent, 0.0f, nullptr},
        {"KFreq", &hz30To80, 0.3f, "Kick Freq"},
        {"KStartFreq", &hz80To14000, 1.0f, "Kick Start Pitch"},
        {"KPitchSpeed", percent, 0.5f, "Kick Pitch Speed"},
        {"KPitchSpeedTweak", percent, 1.0f, nullptr},
        {"KAttack", percent, 0.6f, "Kick Attach"},
        {"KPunch", percent, 0.7f, "Kick Punch"},
        {"KRumble", percent, 0.0f, "Kick Rumble"},
        {"KDist", percent, 0.0f, "Kick Dist"},
        {"KDistType", onOff(), 0.0f, "Kick Dist Alt"},
        {"KHarm", percent, 0.0f, "Kick Harm"},
        {"KHarmTrack", onOff(), 0.0f, "Kick Harm Track"},
        {"KHarmDecay", percent, 0.3f, "Kick Harm Decay"},
        {"KClickNoizLev", percent, 0.5f, "Kick Click-Noize Level"},
        {"KClickNoizStyle", percent, 1.0f, "Kick Click-Noize Style"},
        {"KClickNoizFilt", percent, 0.9f, "Kick Click-Noize Colour"},
        {"KClickNoizDec", percent, 0.2f, "Kick Click-Noize Decay"},
        {"KClickNoizFiltDec", percent, 0.5f, "Kick Click-Noize Filter Decay"},
        {"KClickNoizPitch", percent, 0.5f, "Kick Click-Noize Tune"},
        {"KHarm05", percent, 0.0f, nullptr},
        {"KRumbleFadeIn", &ms0To100, 0.0f, nullptr},
        {"KStartDec", &ms0To50, 0.0f, nullptr},
        {"KReserved4", percent, 0.5f, nullptr},
        {"KReserved5", percent, 1.0f, nullptr},
    };
    return block;
}

// Keys without their "MKt" prefix.
const std::vector<Entry>& toneBlock()
{
    // Used for both tone layers. DrumSynth::applyTone() switches on the position in this list:
    // Freq must stay at 2, Attack at 6 and Hold at 30, counting On as 0. The 35 entries have to
    // keep this order even where a row is reserved.
    static const std::vector<Entry> block = {
        {"On", onOff(), 0.0f, nullptr},
        {"Level", percent, 0.5f, nullptr},
        {"Freq", &hz30To1000, 0.1f, nullptr},
        {"FreqX10", onOff(), 0.0f, nullptr},
        {"Decay", percent, 0.45f, nullptr},
        {"Release", percent, 0.5f, nullptr},
        {"Attack", &ms0To10, 0.5f, nullptr},
        {"Spike", percent, 0.0f, nullptr},
        {"SpikeDecay", percent, 0.2f, nullptr},
        {"HarmLevel", percent, 0.8f, nullptr},
        {"HarmDamp", percent, 0.7f, nullptr},
        {"HarmHigh", percent, 0.7f, nullptr},
        {"HarmWidth", percent, 0.5f, nullptr},
        {"Spectrum", &choices(kSpectrumList), 0.0f, nullptr},
        {"HarmonizeSpeed", percent, 0.0f, nullptr},
        {"Pitch", percent, 0.15f, nullptr},
        {"PitchDecay", percent, 0.3f, nullptr},
        {"FM", percent, 0.0f, nullptr},
        {"FMModFreq", &freqRatio, 0.2f, nullptr},
        {"FMModShape", percent, 0.0f, nullptr},
        {"FMDecay", percent, 1.0f, nullptr},
        {"FMModPitchTrack", onOff(), 0.0f, nullptr},
        {"FM2", percent, 0.0f, nullptr},
        {"FM2ModFreq", &freqRatio, 0.2f, nullptr},
        {"FM2ModShape", percent, 0.0f, nullptr},
        {"FM2Decay", percent, 1.0f, nullptr},
        {"FM2ModPitchTrack", onOff(), 0.0f, nullptr},
        {"FM2ToFM1", onOff(), 0.0f, nullptr},
        {"Dist", percent, 0.0f, nullptr},
        {"DistDecay", percent, 1.0f, nullptr},
        {"Hold", &ms0To500, 0.0f, nullptr},
        {"Reserved2", percent, 0.0f, nullptr},
        {"Reserved3", percent, 0.0f, nullptr},
        {"Reserved4", percent, 0.5f, nullptr},
        {"Reserved5", percent, 1.0f, nullptr},
    };
    return block;
}

// Keys without their "MGn" prefix.
const std::vector<Entry>& noiseBlock()
{
    // Used for both noise layers, 30 entries each time. A changed default here changes both, since
    // the block has no values of its own per layer.
    static const std::vector<Entry> block = {
        {"On", onOff(), 0.0f, nullptr},
        {"Level", dB(), 0.5f, nullptr},
        {"Width", percent, 1.0f, nullptr},
        {"Hold", &ms0To500, 0.25f, nullptr},
        {"Decay", percent, 0.5f, nullptr},
        {"Release", percent, 0.5f, nullptr},
        {"MidFreq", percent, 0.5f, nullptr},
        {"BandWidth", percent, 1.0f, nullptr},
        {"FilterReso", percent, 0.0f, nullptr},
        {"FilterDecay", percent, 0.5f, nullptr},
        {"FilterEnvDepth", percent, 0.0f, nullptr},
        {"GrainSmooth", percent, 0.0f, nullptr},
        {"GrainDecay", percent, 0.5f, nullptr},
        {"GrainSpeed", &hz2To1000, 1.0f, nullptr},
        {"GrainSpeedVari", percent, 0.5f, nullptr},
        {"GrainSpeedEnvDepth", percent, 0.0f, nullptr},
        {"GrainSpeedDecay", percent, 0.5f, nullptr},
        {"Density", percent, 1.0f, nullptr},
        {"DensityEnvDepth", percent, 0.0f, nullptr},
        {"DensityDecay", percent, 0.75f, nullptr},
        {"Tune", &vxTypes::biPercent, 0.5f, nullptr},
        {"AntiBoost", percent, 0.0f, nullptr},
        {"Unused", percent, 0.3f, nullptr},
        {"Spike", percent, 0.5f, nullptr},
        {"SpikeLen", percent, 0.5f, nullptr},
        {"Spektrum", &choices(kNoiseSourceList), 0.0f, nullptr},
        {"Start", &ms0To200, 0.0f, nullptr},
        {"Bandpass", &choices(kBandPassList), 0.0f, nullptr},
        {"TweakVol", percent, 0.5f, nullptr},
        {"GrainMode", &choices(kGrainModeList), 1.0f, nullptr},
    };
    return block;
}

// Keys without their "MSm1" prefix.
const std::vector<Entry>& sampleBlock()
{
    // Used three times, 19 entries each, so the layers differ only in prefix and in the labels
    // that repeatedLabel() supplies.
    static const std::vector<Entry> block = {
        {"On", onOff(), 0.0f, nullptr},
        {"Sample", &choices(kSampleList), 0.0f, nullptr},
        {"Tune", &vxTypes::biPercent, 0.5f, nullptr},
        {"Level", dB(), 0.5f, nullptr},
        {"FadeIn", &ms01To500, 0.0f, nullptr},
        {"Spike", percent, 0.0f, nullptr},
        {"SpikeDec", percent, 0.5f, nullptr},
        {"Hold", &ms0To500, 0.5f, nullptr},
        {"Decay", percent, 0.5f, nullptr},
        {"HoldDecay", percent, 0.5f, nullptr},
        {"Release", percent, 0.5f, nullptr},
        {"Width", percent, 1.0f, nullptr},
        {"FilterFreq", percent, 0.0f, nullptr},
        {"FilterReso", percent, 0.0f, nullptr},
        {"LevelTweak", percent, 0.5f, nullptr},
        {"Clip", &choices(kClipList), 0.0f, nullptr},
        {"ClipLPFreq", percent, 0.0f, nullptr},
        {"ClipLPMode", &choices(kClipFilterList), 1.0f, nullptr},
        {"ClipLPReso", percent, 1.0f, nullptr},
    };
    return block;
}

const std::vector<Entry>& ringBlock()
{
    // This block appears once, so its keys are written out in full and texts() passes an empty
    // prefix. The same holds for the kick and nine-kick blocks.
    static const std::vector<Entry> block = {
        {"MRmOn", onOff(), 0.0f, nullptr},
        {"MRmFreq1", &hz100To4000, 0.0305f, nullptr},
        {"MRmFreq2", &ratio1To20, 0.067f, nullptr},
        {"MRmFreq3", &ratio1To20, 0.1865f, nullptr},
        {"MRmAtt", percent, 0.0f, nullptr},
        {"MRmLev1", percent, 0.51f, nullptr},
        {"MRmLev2", percent, 0.56f, nullptr},
        {"MRmLev3", percent, 0.7f, nullptr},
        {"MRmDec1", percent, 0.375f, nullptr},
        {"MRmDec2", percent, 0.345f, nullptr},
        {"MRmDec3", percent, 0.115f, nullptr},
        {"MRmClip", percent, 0.185f, nullptr},
        {"MRmLP", percent, 0.67f, nullptr},
        {"MRmLinDec", percent, 0.215f, nullptr},
        {"MRmHP", percent, 0.5f, nullptr},
        {"MRmNoise", percent, 0.0f, nullptr},
        {"MRmFadeIn", percent, 0.0f, nullptr},
        {"MRmFlam", percent, 0.0f, nullptr},
        {"MRmFreq05", onOff(), 0.0f, nullptr},
        {"MRmReserved5", percent, 1.0f, nullptr},
        {"MRmReserved6", percent, 0.5f, "MRmReserved5"},
        {"MRmReserved7", percent, 0.5f, nullptr},
    };
    return block;
}

const std::vector<Entry>& nineKickBlock()
{
    // The On entry defaults to 1 here and in the kick block, and to 0 in the tone, noise, sample
    // and ring blocks. With untouched defaults those two switches are the ones set.
    static const std::vector<Entry> block = {
        {"MK9On", onOff(), 1.0f, nullptr},
        {"MK9Level", dB(), 0.7f, nullptr},
        {"MK9BodyLevel", percent, 0.7f, nullptr},
        {"MK9Hold", &ms0To500, 0.25f, nullptr},
        {"MK9Decay", percent, 0.5f, nullptr},
        {"MK9Freq", &hz30To80, 0.3f, nullptr},
        {"MK9PostSatSoft", percent, 0.1f, nullptr},
        {"MK9StartFreq", &hz80To14000, 1.0f, nullptr},
        {"MK9PitchSpeed", percent, 0.5f, nullptr},
        {"MK9PitchSpeedTweak", percent, 1.0f, nullptr},
        {"MK9HiLev", percent, 0.6f, nullptr},
        {"MK9MidLev", percent, 0.7f, nullptr},
        {"MK9Sat", percent, 0.5f, nullptr},
        {"MK9SatShape", percent, 0.5f, nullptr},
        {"MK9NoiseLev", percent, 0.5f, nullptr},
        {"MK9NoiseLP", percent, 0.5f, nullptr},
        {"MK9NoiseReso", percent, 0.2f, nullptr},
        {"MK9PostSat", percent, 0.0f, nullptr},
        {"MK9NoiseDec", percent, 0.5f, nullptr},
        {"MK9NoiseAtt", &us0To5000, 0.4f, nullptr},
        {"MK9PulseLev", percent, 0.5f, nullptr},
        {"MK9PulseDec", percent, 0.5f, nullptr},
        {"MK9AttackFromStartFreq", percent, 0.0f, nullptr},
        {"MK9StartPhase", percent, 0.0f, nullptr},
        {"MK9Alpha", percent, 0.5f, nullptr},
        {"MK9AlphaDec", percent, 1.0f, nullptr},
        {"MK9NineMode", &choices(kNineModeList), 1.0f, nullptr},
        {"MK9PostSatUnbalanced", percent, 0.0f, nullptr},
    };
    return block;
}

// Owns the text that the records refer to. A record holds bare character pointers into keys and
// labels, so the three vectors must live together and the strings must not change once the
// pointers are taken.
struct TableTexts
{
    std::vector<std::string> keys;
    std::vector<std::string> labels;
    std::vector<vxParameterInfo> records;
};

// Fills one slot of the three parallel vectors. The index must be below
// DrumSynth::kParameterCount, and a second call with the same index replaces the first. The
// record's key and label pointers are not set here; texts() does that after the last call.
void add(TableTexts& t, int index, const std::string& key, const std::string& label, int group,
         vxParameterType* type, float defaultValue)
{
    t.keys[size_t(index)] = key;
    t.labels[size_t(index)] = label;
    vxParameterInfo& r = t.records[size_t(index)];
    r.index = index;
    r.controlHint = group;
    r.defaultValue = defaultValue;
    r.type = type ? type : &vxTypes::percent;
    r.help = "";
    r.flags = 0;
    r.shortLabel = nullptr;
}

// Labels of the repeated blocks that differ from their keys.
const char* repeatedLabel(const std::string& key)
{
    static const struct
    {
        const char* key;
        const char* label;
    } labels[] = {
        {"MKtHarmDamp", "MKtHarmDecay"},   {"MKtHarmonizeSpeed", "Harmonize Speed"},
        {"MGnWidth", "MGnLevel"},          {"MKt2HarmDamp", "MKt2HarmDecay"},
        {"MKt2Hold", "MKtHold"},           {"MGn2Width", "MGn2Level"},
        {"MSm1FilterReso", "MSm2FilterReso"}, {"MSm3ClipLPReso", "MSm31ClipLPReso"},
    };
    for (const auto& l : labels)
        if (key == l.key)
            return l.label;
    return nullptr;
}

const TableTexts& texts()
{
    // The language runs this initializer once, even when several threads make the first call
    // together; the others wait until the table is complete.
    static const TableTexts table = [] {
        TableTexts t;
        // Sized before anything is added, because add() assigns by index and does not append.
        t.keys.resize(DrumSynth::kParameterCount);
        t.labels.resize(DrumSynth::kParameterCount);
        t.records.resize(DrumSynth::kParameterCount);

        add(t, 0, "Instrument", "Instrument", 0, &choices(kInstrumentList), 0.0f);
        // The model type starts as the first instrument's list, in line with the Instrument
        // default of 0. modelType() supplies the list for another instrument.
        add(t, 1, "Model", "Model", 0, &choices(kFirstModelList), 0.0f);
        add(t, 2, "Volume", "Volume", 0, &vxTypes::percent, 0.7f);
        add(t, 3, "Velo", "Velo", 0, &vxTypes::percent, 1.0f);
        add(t, 4, "Velo2", "Velo2", 0, &vxTypes::biPercent, 0.5f);
        add(t, 5, "Velo2Target", "Velo2Target", 0, &choices(kVelo2TargetList), 0.0f);
        add(t, 6, "Oneshot", "Oneshot", 0, onOff(), 1.0f);
        add(t, 7, "GlideTime", "GlideTime", 0, &glide, 0.3f);
        // Macros start at index 8 and the kick block at 16, so eight of them fill the gap exactly.
        // Names count from one: index 8 is Macro1 and index 15 is Macro8.
        for (int m = 0; m < DrumSynth::kMacros; ++m) {
            const std::string key = "Macro" + std::to_string(m + 1);
            add(t, 8 + m, key, key, 0, &vxTypes::percent, 0.5f);
        }

        auto addBlock = [&t](int first, int group, const std::vector<Entry>& block, const std::string& prefix) {
            for (size_t n = 0; n < block.size(); ++n) {
                const Entry& e = block[n];
                const std::string key = prefix + e.key;
                // The entry's own label wins, then the per-layer table, then the key itself.
                // MGn2Width is shown as MGn2Level, while MKtOn has neither and is shown as MKtOn.
                const char* label = e.label ? e.label : repeatedLabel(key);
                add(t, first + int(n), key, label ? label : key, group, e.type, e.defaultValue);
            }
        };
        // Each start is the previous start plus the previous block's length: 16 + 28 = 44, 44 + 35
        // = 79, 79 + 30 = 109, and so on to 253 + 28 = 281, the table's size. The numbers are
        // literal, so a change in a block's length must be carried through the rows below it.
        addBlock(16, 1, kickBlock(), "");
        addBlock(44, 2, toneBlock(), "MKt");
        addBlock(79, 3, noiseBlock(), "MGn");
        addBlock(109, 4, toneBlock(), "MKt2");
        addBlock(144, 5, noiseBlock(), "MGn2");
        addBlock(174, 6, sampleBlock(), "MSm1");
        addBlock(193, 7, sampleBlock(), "MSm2");
        addBlock(212, 8, sampleBlock(), "MSm3");
        addBlock(231, 9, ringBlock(), "");
        addBlock(253, 10, nineKickBlock(), "");

        // Done after the last add(), since assigning to a string can move its characters and leave
        // an earlier pointer dangling.
        for (size_t i = 0; i < t.records.size(); ++i) {
            t.records[i].key = t.keys[i].c_str();
            t.records[i].label = t.labels[i].c_str();
        }
        // The pointers survive the return because the result is built in place or moved. A moved
        // vector hands over its storage, so the strings stay at the same addresses; copying the
        // struct would leave the records pointing into the old strings.
        return t;
    }();
    return table;
}

} // namespace

// Points to the first of the records in index order. The table owns them, so callers read them and
// do not free them.
const vxParameterInfo* records() { return texts().records.data(); }

vxParameterType* instrumentType() { return &choices(kInstrumentList); }

vxParameterType* modelType(int instrument)
{
    // An index outside the range falls back to the kick's list, so the result is a valid type for
    // any argument. Index 7 reaches list 8, the percussion models.
    if (instrument < 0 || instrument >= DrumSynth::kInstruments)
        instrument = 0;
    return &choices(kFirstModelList + instrument);
}

// Chooses only how the value is read and shown; the record in the shared table keeps the 30 to
// 1000 Hz type.
vxParameterType* toneFrequencyType(bool x10) { return x10 ? &hz300To10000 : &hz30To1000; }

} // namespace Nox::T8::DrumSynthTable
