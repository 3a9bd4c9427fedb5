// The stored defaults of every built module type against one table of the
// normalised defaults that presets and states hold. Each type is built by its
// registered name; every record the table names must exist, carry the
// table's default and hold it in a fresh module. A record that a table leaves
// out has no fixed default (data items, records whose default follows another
// setting).
#include "support/ModuleRig.h"

#include "engine/core/ParameterInfo.h"
#include "engine/core/vxDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using testsupport::ModuleRig;

namespace {

// One expected value for a record, looked up by name. Rows carry no index because the test finds
// the index in the live module through indicesByKey, so records may be reordered in a module
// without touching the table. The key has to match the module's own spelling exactly, including
// case: "ACCENTPATT" and "AccentPatt" would be two different records. Both fields are plain data,
// and the key points at a string literal, which lives for the whole run.
struct RecordDefault
{
    // A leading '*' stands for each pad letter A to P.
    const char* key;
    // Normalised value, compared with both the record's stored default and the value the fresh
    // module reports. It must be written precisely enough to land within kTolerance, which is
    // 1e-4. A table value of 0.666667 passes against a stored two thirds, since the gap is about
    // 3e-7, but 0.33 would fail against a stored third, since that gap is about 0.0033.
    float value;
};

// One block of expectations shared by one or more module types. The test picks blocks by type name
// and does not stop at the first match, so a type may be named in several blocks and is then held
// to all of them. Common records can therefore stay in a shared block while a second block adds
// records for just one of its types.
struct TypeDefaults
{
    // Registered names, used both to build the module and to label its test case, so a misspelt
    // name shows up as a type that builds no module. Types listed together, such as "Sampler" and
    // "SuperAnalog", are still built and checked one at a time. If one of them takes a different
    // default for a record, that record can no longer stay in the shared list, because one value
    // is expected of each type named here.
    std::vector<const char*> types;
    // Expectations applied to each type in the list above. The check runs from this list to the
    // module and not the other way round, so a record the module has but the list omits passes
    // unnoticed; a new parameter needs a row here before it is covered. Order has no effect on the
    // result. A key given twice is simply checked twice, so two rows with conflicting values
    // cannot both pass.
    std::vector<RecordDefault> records;
};

// Normalised defaults as the modules' parameter tables give them. The
// electric piano's tremolo rate is answered by its tremolo's own record,
// named "Rate".
const TypeDefaults kDefaults[] = {
    {{"SimpleDrumSequencer"},
     {
      {"Active", 1.0f}, {"Play", 0.0f}, {"Stop", 0.0f}, {"Latch", 0.0f}, {"GrooveDepth", 0.0f},
      {"Speed", 0.5f}, {"Sync", 0.0f}, {"Triplets", 0.0f}, {"Dynamics", 0.5f}, {"Solo1", 0.0f},
      {"Solo2", 0.0f}, {"Solo3", 0.0f}, {"Solo4", 0.0f}, {"Solo5", 0.0f}, {"Solo6", 0.0f}, {"Solo7", 0.0f},
      {"Solo8", 0.0f}, {"Solo9", 0.0f}, {"Solo10", 0.0f}, {"Mute1", 0.0f}, {"Mute2", 0.0f}, {"Mute3", 0.0f},
      {"Mute4", 0.0f}, {"Mute5", 0.0f}, {"Mute6", 0.0f}, {"Mute7", 0.0f}, {"Mute8", 0.0f}, {"Mute9", 0.0f},
      {"Mute10", 0.0f}, {"DUMMY1", 0.0f}, {"DUMMY2", 0.0f}, {"PattChaining", 1.0f}, {"NoteOffResponse", 0.0f},
      {"Patt1", 0.0f}, {"Patt2", 0.0f}, {"Patt3", 0.0f}, {"Patt4", 0.0f}, {"Patt5", 0.0f}, {"Patt6", 0.0f},
      {"Patt7", 0.0f}, {"Patt8", 0.0f}, {"Patt9", 0.0f}, {"Patt10", 0.0f}, {"Patt11", 0.0f}, {"Patt12", 0.0f},
      {"Patt13", 0.0f}, {"Patt14", 0.0f}, {"Patt15", 0.0f}, {"Patt16", 0.0f},
      {"RESET_NONSAVEABLE_PARAMS", 0.0f}}},
    {{"DrumModule"},
     {
      {"BaseKey", 0.378f}, {"PadSolo", 0.0f}, {"Pitch", 0.5f}, {"Cutoff", 1.0f}, {"Decay", 1.0f},
      {"DeGlitch", 0.0f}, {"LengthOn", 0.0f}, {"*_Poly", 0.0f}, {"*_Group", 0.0f}, {"*_Mute", 0.0f},
      {"*_Solo", 0.0f}, {"*_Pitch", 0.5f}, {"*_Cutoff", 1.0f}, {"*_Reso", 0.2f}, {"*_Hold", 0.25f},
      {"*_Decay", 1.0f}, {"*_EnvRateVel", 0.5f}, {"*_FX1On", 1.0f}, {"*_FX1Alg", 0.0f}, {"*_FX1p1", 0.5f},
      {"*_FX1p2", 0.5f}, {"*_FX1p3", 0.5f}, {"*_FX1p4", 0.5f}, {"*_FX1p5", 0.5f}, {"*_FX1p6", 0.5f},
      {"*_FX2On", 1.0f}, {"*_FX2Alg", 0.0f}, {"*_FX2p1", 0.5f}, {"*_FX2p2", 0.5f}, {"*_FX2p3", 0.5f},
      {"*_FX2p4", 0.5f}, {"*_FX2p5", 0.5f}, {"*_FX2p6", 0.5f}, {"*_FX3On", 1.0f}, {"*_FX3Alg", 0.0f},
      {"*_FX3p1", 0.5f}, {"*_FX3p2", 0.5f}, {"*_FX3p3", 0.5f}, {"*_FX3p4", 0.5f}, {"*_FX3p5", 0.5f},
      {"*_FX3p6", 0.5f}, {"*_Level", 0.5f}, {"*_Pan", 0.5f}, {"*_Output", 0.0f}, {"*_Send1", 0.0f},
      {"*_Send2", 0.0f}, {"*_Length", 1.0f}, {"*_Dummy2", 0.0f}, {"*_Dummy3", 0.5f}, {"*_Dummy4", 0.5f},
      {"*1_Start", 0.0f}, {"*2_Start", 0.0f}, {"*1_StartVel", 0.0f}, {"*2_StartVel", 0.0f},
      {"*1_StartRnd", 0.0f}, {"*2_StartRnd", 0.0f}, {"*1_End", 1.0f}, {"*2_End", 1.0f}, {"*1_Reverse", 0.0f},
      {"*2_Reverse", 0.0f}, {"*1_Pitch", 0.5f}, {"*2_Pitch", 0.5f}, {"*1_PitchEnvDepth", 1.0f},
      {"*2_PitchEnvDepth", 1.0f}, {"*1_PitchEnvVel", 0.0f}, {"*2_PitchEnvVel", 0.0f}, {"*1_Cutoff", 0.5f},
      {"*2_Cutoff", 0.5f}, {"*1_FiltEnvDepth", 1.0f}, {"*2_FiltEnvDepth", 1.0f}, {"*1_FiltEnvVel", 0.0f},
      {"*2_FiltEnvVel", 0.0f}, {"*1_FilterOn", 1.0f}, {"*2_FilterOn", 1.0f}, {"*1_FilterMode", 0.0f},
      {"*2_FilterMode", 0.0f}, {"*1_Level", 0.5f}, {"*2_Level", 0.5f}, {"*1_LevelVel", 0.95f},
      {"*2_LevelVel", 0.95f}, {"*1_Dummy1", 0.0f}, {"*2_Dummy1", 0.0f}, {"*1_Dummy2", 0.0f},
      {"*2_Dummy2", 0.0f}, {"*1_Pan", 0.5f}, {"*2_Pan", 0.5f}, {"*1_Dummy4", 0.5f}, {"*2_Dummy4", 0.5f}}},
    {{"NOXDrumModule"},
     {
      {"Pitch", 0.5f}, {"Cutoff", 1.0f}, {"Decay", 1.0f}, {"BaseKey", 0.378f}, {"Swing", 0.0f},
      {"*_Poly", 0.0f}, {"*_Group", 0.0f}, {"*_Mute", 0.0f}, {"*_Solo", 0.0f}, {"*_Pitch", 0.5f},
      {"*_Cutoff", 1.0f}, {"*_Reso", 0.2f}, {"*_Hold", 0.25f}, {"*_Decay", 1.0f}, {"*_EnvRateVel", 0.5f},
      {"*_FX1On", 1.0f}, {"*_FX1Alg", 0.0f}, {"*_FX1p1", 0.5f}, {"*_FX1p2", 0.5f}, {"*_FX1p3", 0.5f},
      {"*_FX1p4", 0.5f}, {"*_FX2On", 1.0f}, {"*_FX2Alg", 0.0f}, {"*_FX2p1", 0.5f}, {"*_FX2p2", 0.5f},
      {"*_FX2p3", 0.5f}, {"*_FX2p4", 0.5f}, {"*_FX3On", 1.0f}, {"*_FX3Alg", 0.0f}, {"*_FX3p1", 0.5f},
      {"*_FX3p2", 0.5f}, {"*_FX3p3", 0.5f}, {"*_FX3p4", 0.5f}, {"*_Level", 0.5f}, {"*_Pan", 0.5f},
      {"*_Output", 0.0f}, {"*_QuantMode", 0.0f}, {"*_Quantize", 0.0f}, {"*_LoopPlayMode", 1.0f},
      {"*1_Start", 0.0f}, {"*2_Start", 0.0f}, {"*1_StartVel", 0.0f}, {"*2_StartVel", 0.0f},
      {"*1_StartRnd", 0.0f}, {"*2_StartRnd", 0.0f}, {"*1_End", 1.0f}, {"*2_End", 1.0f}, {"*1_Reverse", 0.0f},
      {"*2_Reverse", 0.0f}, {"*1_Pitch", 0.5f}, {"*2_Pitch", 0.5f}, {"*1_PitchEnvDepth", 1.0f},
      {"*2_PitchEnvDepth", 1.0f}, {"*1_PitchEnvVel", 0.0f}, {"*2_PitchEnvVel", 0.0f}, {"*1_Cutoff", 0.5f},
      {"*2_Cutoff", 0.5f}, {"*1_FiltEnvDepth", 1.0f}, {"*2_FiltEnvDepth", 1.0f}, {"*1_FiltEnvVel", 0.0f},
      {"*2_FiltEnvVel", 0.0f}, {"*1_FilterOn", 1.0f}, {"*2_FilterOn", 1.0f}, {"*1_FilterMode", 0.0f},
      {"*2_FilterMode", 0.0f}, {"*1_Level", 0.5f}, {"*2_Level", 0.5f}, {"*1_LevelVel", 0.95f},
      {"*2_LevelVel", 0.95f}, {"*1_Pan", 0.5f}, {"*2_Pan", 0.5f}}},
    {{"DrumSynth"},
     {
      {"Instrument", 0.0f}, {"Model", 0.0f}, {"Volume", 0.7f}, {"Velo", 1.0f}, {"Velo2", 0.5f},
      {"Velo2Target", 0.0f}, {"Oneshot", 1.0f}, {"GlideTime", 0.3f}, {"Macro1", 0.5f}, {"Macro2", 0.5f},
      {"Macro3", 0.5f}, {"Macro4", 0.5f}, {"Macro5", 0.5f}, {"Macro6", 0.5f}, {"Macro7", 0.5f},
      {"Macro8", 0.5f}, {"KOn", 1.0f}, {"KLevel", 0.7f}, {"KHold", 0.25f}, {"KDecay", 0.5f}, {"KClick", 0.0f},
      {"KFreq", 0.3f}, {"KStartFreq", 1.0f}, {"KPitchSpeed", 0.5f}, {"KPitchSpeedTweak", 1.0f},
      {"KAttack", 0.6f}, {"KPunch", 0.7f}, {"KRumble", 0.0f}, {"KDist", 0.0f}, {"KDistType", 0.0f},
      {"KHarm", 0.0f}, {"KHarmTrack", 0.0f}, {"KHarmDecay", 0.3f}, {"KClickNoizLev", 0.5f},
      {"KClickNoizStyle", 1.0f}, {"KClickNoizFilt", 0.9f}, {"KClickNoizDec", 0.2f},
      {"KClickNoizFiltDec", 0.5f}, {"KClickNoizPitch", 0.5f}, {"KHarm05", 0.0f}, {"KRumbleFadeIn", 0.0f},
      {"KStartDec", 0.0f}, {"KReserved4", 0.5f}, {"KReserved5", 1.0f}, {"MKtOn", 0.0f}, {"MKt2On", 0.0f},
      {"MKtLevel", 0.5f}, {"MKt2Level", 0.5f}, {"MKtFreq", 0.1f}, {"MKt2Freq", 0.1f}, {"MKtFreqX10", 0.0f},
      {"MKt2FreqX10", 0.0f}, {"MKtDecay", 0.45f}, {"MKt2Decay", 0.45f}, {"MKtRelease", 0.5f},
      {"MKt2Release", 0.5f}, {"MKtAttack", 0.5f}, {"MKt2Attack", 0.5f}, {"MKtSpike", 0.0f},
      {"MKt2Spike", 0.0f}, {"MKtSpikeDecay", 0.2f}, {"MKt2SpikeDecay", 0.2f}, {"MKtHarmLevel", 0.8f},
      {"MKt2HarmLevel", 0.8f}, {"MKtHarmDamp", 0.7f}, {"MKt2HarmDamp", 0.7f}, {"MKtHarmHigh", 0.7f},
      {"MKt2HarmHigh", 0.7f}, {"MKtHarmWidth", 0.5f}, {"MKt2HarmWidth", 0.5f}, {"MKtSpectrum", 0.0f},
      {"MKt2Spectrum", 0.0f}, {"MKtHarmonizeSpeed", 0.0f}, {"MKt2HarmonizeSpeed", 0.0f}, {"MKtPitch", 0.15f},
      {"MKt2Pitch", 0.15f}, {"MKtPitchDecay", 0.3f}, {"MKt2PitchDecay", 0.3f}, {"MKtFM", 0.0f},
      {"MKt2FM", 0.0f}, {"MKtFMModFreq", 0.2f}, {"MKt2FMModFreq", 0.2f}, {"MKtFMModShape", 0.0f},
      {"MKt2FMModShape", 0.0f}, {"MKtFMDecay", 1.0f}, {"MKt2FMDecay", 1.0f}, {"MKtFMModPitchTrack", 0.0f},
      {"MKt2FMModPitchTrack", 0.0f}, {"MKtFM2", 0.0f}, {"MKt2FM2", 0.0f}, {"MKtFM2ModFreq", 0.2f},
      {"MKt2FM2ModFreq", 0.2f}, {"MKtFM2ModShape", 0.0f}, {"MKt2FM2ModShape", 0.0f}, {"MKtFM2Decay", 1.0f},
      {"MKt2FM2Decay", 1.0f}, {"MKtFM2ModPitchTrack", 0.0f}, {"MKt2FM2ModPitchTrack", 0.0f},
      {"MKtFM2ToFM1", 0.0f}, {"MKt2FM2ToFM1", 0.0f}, {"MKtDist", 0.0f}, {"MKt2Dist", 0.0f},
      {"MKtDistDecay", 1.0f}, {"MKt2DistDecay", 1.0f}, {"MKtHold", 0.0f}, {"MKt2Hold", 0.0f},
      {"MKtReserved2", 0.0f}, {"MKt2Reserved2", 0.0f}, {"MKtReserved3", 0.0f}, {"MKt2Reserved3", 0.0f},
      {"MKtReserved4", 0.5f}, {"MKt2Reserved4", 0.5f}, {"MKtReserved5", 1.0f}, {"MKt2Reserved5", 1.0f},
      {"MGnOn", 0.0f}, {"MGn2On", 0.0f}, {"MGnLevel", 0.5f}, {"MGn2Level", 0.5f}, {"MGnWidth", 1.0f},
      {"MGn2Width", 1.0f}, {"MGnHold", 0.25f}, {"MGn2Hold", 0.25f}, {"MGnDecay", 0.5f}, {"MGn2Decay", 0.5f},
      {"MGnRelease", 0.5f}, {"MGn2Release", 0.5f}, {"MGnMidFreq", 0.5f}, {"MGn2MidFreq", 0.5f},
      {"MGnBandWidth", 1.0f}, {"MGn2BandWidth", 1.0f}, {"MGnFilterReso", 0.0f}, {"MGn2FilterReso", 0.0f},
      {"MGnFilterDecay", 0.5f}, {"MGn2FilterDecay", 0.5f}, {"MGnFilterEnvDepth", 0.0f},
      {"MGn2FilterEnvDepth", 0.0f}, {"MGnGrainSmooth", 0.0f}, {"MGn2GrainSmooth", 0.0f},
      {"MGnGrainDecay", 0.5f}, {"MGn2GrainDecay", 0.5f}, {"MGnGrainSpeed", 1.0f}, {"MGn2GrainSpeed", 1.0f},
      {"MGnGrainSpeedVari", 0.5f}, {"MGn2GrainSpeedVari", 0.5f}, {"MGnGrainSpeedEnvDepth", 0.0f},
      {"MGn2GrainSpeedEnvDepth", 0.0f}, {"MGnGrainSpeedDecay", 0.5f}, {"MGn2GrainSpeedDecay", 0.5f},
      {"MGnDensity", 1.0f}, {"MGn2Density", 1.0f}, {"MGnDensityEnvDepth", 0.0f}, {"MGn2DensityEnvDepth", 0.0f},
      {"MGnDensityDecay", 0.75f}, {"MGn2DensityDecay", 0.75f}, {"MGnTune", 0.5f}, {"MGn2Tune", 0.5f},
      {"MGnAntiBoost", 0.0f}, {"MGn2AntiBoost", 0.0f}, {"MGnUnused", 0.3f}, {"MGn2Unused", 0.3f},
      {"MGnSpike", 0.5f}, {"MGn2Spike", 0.5f}, {"MGnSpikeLen", 0.5f}, {"MGn2SpikeLen", 0.5f},
      {"MGnSpektrum", 0.0f}, {"MGn2Spektrum", 0.0f}, {"MGnStart", 0.0f}, {"MGn2Start", 0.0f},
      {"MGnBandpass", 0.0f}, {"MGn2Bandpass", 0.0f}, {"MGnTweakVol", 0.5f}, {"MGn2TweakVol", 0.5f},
      {"MGnGrainMode", 1.0f}, {"MGn2GrainMode", 1.0f}, {"MSm1On", 0.0f}, {"MSm2On", 0.0f}, {"MSm3On", 0.0f},
      {"MSm1Sample", 0.0f}, {"MSm2Sample", 0.0f}, {"MSm3Sample", 0.0f}, {"MSm1Tune", 0.5f}, {"MSm2Tune", 0.5f},
      {"MSm3Tune", 0.5f}, {"MSm1Level", 0.5f}, {"MSm2Level", 0.5f}, {"MSm3Level", 0.5f}, {"MSm1FadeIn", 0.0f},
      {"MSm2FadeIn", 0.0f}, {"MSm3FadeIn", 0.0f}, {"MSm1Spike", 0.0f}, {"MSm2Spike", 0.0f},
      {"MSm3Spike", 0.0f}, {"MSm1SpikeDec", 0.5f}, {"MSm2SpikeDec", 0.5f}, {"MSm3SpikeDec", 0.5f},
      {"MSm1Hold", 0.5f}, {"MSm2Hold", 0.5f}, {"MSm3Hold", 0.5f}, {"MSm1Decay", 0.5f}, {"MSm2Decay", 0.5f},
      {"MSm3Decay", 0.5f}, {"MSm1HoldDecay", 0.5f}, {"MSm2HoldDecay", 0.5f}, {"MSm3HoldDecay", 0.5f},
      {"MSm1Release", 0.5f}, {"MSm2Release", 0.5f}, {"MSm3Release", 0.5f}, {"MSm1Width", 1.0f},
      {"MSm2Width", 1.0f}, {"MSm3Width", 1.0f}, {"MSm1FilterFreq", 0.0f}, {"MSm2FilterFreq", 0.0f},
      {"MSm3FilterFreq", 0.0f}, {"MSm1FilterReso", 0.0f}, {"MSm2FilterReso", 0.0f}, {"MSm3FilterReso", 0.0f},
      {"MSm1LevelTweak", 0.5f}, {"MSm2LevelTweak", 0.5f}, {"MSm3LevelTweak", 0.5f}, {"MSm1Clip", 0.0f},
      {"MSm2Clip", 0.0f}, {"MSm3Clip", 0.0f}, {"MSm1ClipLPFreq", 0.0f}, {"MSm2ClipLPFreq", 0.0f},
      {"MSm3ClipLPFreq", 0.0f}, {"MSm1ClipLPMode", 1.0f}, {"MSm2ClipLPMode", 1.0f}, {"MSm3ClipLPMode", 1.0f},
      {"MSm1ClipLPReso", 1.0f}, {"MSm2ClipLPReso", 1.0f}, {"MSm3ClipLPReso", 1.0f}, {"MRmOn", 0.0f},
      {"MRmFreq1", 0.0305f}, {"MRmFreq2", 0.067f}, {"MRmFreq3", 0.1865f}, {"MRmAtt", 0.0f}, {"MRmLev1", 0.51f},
      {"MRmLev2", 0.56f}, {"MRmLev3", 0.7f}, {"MRmDec1", 0.375f}, {"MRmDec2", 0.345f}, {"MRmDec3", 0.115f},
      {"MRmClip", 0.185f}, {"MRmLP", 0.67f}, {"MRmLinDec", 0.215f}, {"MRmHP", 0.5f}, {"MRmNoise", 0.0f},
      {"MRmFadeIn", 0.0f}, {"MRmFlam", 0.0f}, {"MRmFreq05", 0.0f}, {"MRmReserved5", 1.0f},
      {"MRmReserved6", 0.5f}, {"MRmReserved7", 0.5f}, {"MK9On", 1.0f}, {"MK9Level", 0.7f},
      {"MK9BodyLevel", 0.7f}, {"MK9Hold", 0.25f}, {"MK9Decay", 0.5f}, {"MK9Freq", 0.3f},
      {"MK9PostSatSoft", 0.1f}, {"MK9StartFreq", 1.0f}, {"MK9PitchSpeed", 0.5f}, {"MK9PitchSpeedTweak", 1.0f},
      {"MK9HiLev", 0.6f}, {"MK9MidLev", 0.7f}, {"MK9Sat", 0.5f}, {"MK9SatShape", 0.5f}, {"MK9NoiseLev", 0.5f},
      {"MK9NoiseLP", 0.5f}, {"MK9NoiseReso", 0.2f}, {"MK9PostSat", 0.0f}, {"MK9NoiseDec", 0.5f},
      {"MK9NoiseAtt", 0.4f}, {"MK9PulseLev", 0.5f}, {"MK9PulseDec", 0.5f}, {"MK9AttackFromStartFreq", 0.0f},
      {"MK9StartPhase", 0.0f}, {"MK9Alpha", 0.5f}, {"MK9AlphaDec", 1.0f}, {"MK9NineMode", 1.0f},
      {"MK9PostSatUnbalanced", 0.0f}}},
    {{"Delay"},
     {
      {"Mode", 0.0f}, {"Sync", 1.0f}, {"Time", 0.3532f}, {"Feedback", 0.5f}, {"Ratio", 0.5f}, {"Width", 1.0f},
      {"LowCut", 0.0f}, {"HighCut", 1.0f}, {"Mix", 0.5f}}},
    {{"DynamicDelay"},
     {
      {"Mode", 0.0f}, {"Sync", 1.0f}, {"Time", 0.3532f}, {"Feedback", 0.5f}, {"Ratio", 0.5f}, {"Width", 1.0f},
      {"LowCut", 0.0f}, {"HighCut", 1.0f}, {"EnvFbk", 0.25f}, {"EnvMix", 0.0f}, {"EnvRate", 0.5f},
      {"Mix", 0.5f}}},
    {{"JasperDelay"},
     {
      {"Mode", 1.0f}, {"Sync", 1.0f}, {"Time", 0.44f}, {"Feedback", 0.4f}, {"LowCut", 0.1f}, {"HighCut", 0.7f},
      {"Mix", 0.0f}}},
    {{"KillerMasterGroove"},
     {
      {"AccentDepth", 1.0f}, {"GrooveDepth", 0.5f}, {"DUMMY1", 0.0f}, {"DUMMY2", 0.0f}, {"ACCENTPATT", 0.0f},
      {"GROOVEPATT", 0.0f}, {"ACCENTNAME", 0.0f}, {"GROOVENAME", 0.0f}}},
    {{"VintageTremolo"},
     {
      {"Depth", 0.75f}, {"Sync", 0.0f}, {"Rate", 0.78f}, {"Shape", 1.0f}, {"SyncPhase", 0.5f}, {"Mode", 0.0f}}},
    {{"FinalDelay"},
     {
      {"Ratio", 0.5f}, {"Sync", 1.0f}, {"Time", 0.44f}, {"Feedback", 0.4f}, {"FdbkFilterFreq", 1.0f},
      {"FdbkFilterReso", 0.0f}, {"FdbkResoFreq", 0.5f}, {"LowCut", 0.0f}, {"Width", 1.0f}, {"Mix", 0.5f}}},
    {{"MultiTapDelay"},
     {
      {"Sync", 1.0f}, {"Delay", 0.5f}, {"Feedback", 0.5f}, {"From", 1.0f}, {"To", 0.0f}, {"LowCut", 0.0f},
      {"HighCut", 1.0f}, {"Mix", 0.25f}, {"Tap1", 1.0f}, {"Tap2", 1.0f}, {"Tap3", 1.0f}, {"Tap4", 1.0f},
      {"Tap5", 1.0f}, {"Tap1Delay", 0.25f}, {"Tap2Delay", 0.375f}, {"Tap3Delay", 0.625f}, {"Tap4Delay", 0.75f},
      {"Tap5Delay", 1.0f}, {"Tap1Level", 1.0f}, {"Tap2Level", 1.0f}, {"Tap3Level", 1.0f}, {"Tap4Level", 1.0f},
      {"Tap5Level", 1.0f}, {"Tap1Pan", 0.5f}, {"Tap2Pan", 0.5f}, {"Tap3Pan", 0.0f}, {"Tap4Pan", 1.0f},
      {"Tap5Pan", 0.5f}, {"Preset", 0.0f}}},
    {{"MultiTapSurround"},
     {
      {"Sync", 1.0f}, {"Delay", 0.5f}, {"Feedback", 0.5f}, {"From", 1.0f}, {"To", 0.0f}, {"LowCut", 0.0f},
      {"HighCut", 1.0f}, {"Mix", 0.25f}, {"Tap1", 1.0f}, {"Tap2", 1.0f}, {"Tap3", 1.0f}, {"Tap4", 1.0f},
      {"Tap5", 1.0f}, {"Tap1Delay", 0.25f}, {"Tap2Delay", 0.375f}, {"Tap3Delay", 0.625f}, {"Tap4Delay", 0.75f},
      {"Tap5Delay", 1.0f}, {"Tap1Level", 1.0f}, {"Tap2Level", 1.0f}, {"Tap3Level", 1.0f}, {"Tap4Level", 1.0f},
      {"Tap5Level", 1.0f}, {"Tap1Pan", 0.5f}, {"Tap2Pan", 0.5f}, {"Tap3Pan", 0.0f}, {"Tap4Pan", 1.0f},
      {"Tap5Pan", 0.5f}, {"Preset", 0.0f}, {"CentreOutput", 0.0f}, {"Tap1Rear", 0.0f}, {"Tap2Rear", 0.0f},
      {"Tap3Rear", 0.0f}, {"Tap4Rear", 0.0f}, {"Tap5Rear", 0.0f}}},
    {{"DiffuserDelay"},
     {
      {"Mix", 0.4f}, {"Delay", 0.4f}, {"Fdbk", 0.5f}, {"HiDamp", 0.35f}, {"Diffusion", 0.4f}}},
    {{"DiffusorDelayMKII"},
     {
      {"Mix", 0.4f}, {"Sync", 1.0f}, {"Delay", 0.4f}, {"Fdbk", 0.5f}, {"HiDamp", 0.35f}, {"LoCut", 0.0f},
      {"Pan", 0.5f}, {"Width", 1.0f}, {"Diffusion", 0.4f}}},
    {{"GrainCloud"},
     {
      {"RateSync", 0.0f}, {"Rate", 0.5f}, {"Length", 0.5f}, {"Attack", 0.5f}, {"Direction", 0.0f},
      {"Probability", 1.0f}, {"RandomPan", 0.0f}, {"Pitch", 0.5f}, {"RandomPitch", 0.0f},
      {"PitchQuantize", 0.0f}, {"DelaySync", 0.0f}, {"Delay", 0.0f}, {"RandomDelay", 0.0f}, {"AltDelay", 0.0f},
      {"Feedback", 0.0f}, {"FeedbackDelay", 0.0f}, {"LowCut", 0.0f}, {"HighCut", 1.0f}, {"Mix", 1.0f}}},
    {{"StereoReverb", "SurroundReverb"},
     {
      {"PreDelay", 0.0f}, {"ERGain", 0.5f}, {"RoomSize", 1.0f}, {"RTimeMain", 0.5f}, {"RTimeHigh", 0.5f},
      {"RTFreqHigh", 0.5f}, {"HighCut", 0.75f}, {"Mix", 0.5f}, {"InWidth", 0.5f}, {"ERType", 0.0f},
      {"ERSpread", 1.0f}, {"ReverbDelay", 0.0f}, {"Density", 1.0f}, {"Ambience", 0.0f}, {"RTimeLow", 0.5f},
      {"RTFreqLow", 0.5f}, {"OutWidth", 0.5f}}},
    {{"Sampler", "SuperAnalog"},
     {
      {"MidiMute", 0.0f}, {"KeyLow", 0.0f}, {"KeyLowFade", 0.0f}, {"KeyHigh", 1.0f}, {"KeyHighFade", 0.0f},
      {"VelLow", 0.0f}, {"VelLowFade", 0.0f}, {"VelHigh", 1.0f}, {"VelHighFade", 0.0f}, {"Mono", 0.0f},
      {"MonoMode", 0.0f}, {"Legato", 0.0f}, {"KeyPoly", 0.0f}, {"MaxPoly", 0.0f}, {"Priority", 0.5f},
      {"UnisonVoices", 0.0f}, {"UnisonDetune", 0.5f}, {"UnisonPan", 0.5f}, {"DelaySync", 0.0f},
      {"Delay", 0.0f}, {"Octave", 0.5f}, {"Semitones", 0.5f}, {"Cents", 0.5f}, {"PitchKeytrack", 0.5f},
      {"PitchBend", 1.0f}, {"GlideMode", 0.0f}, {"GlideTime", 0.25f}, {"FilterMode", 0.0f}, {"Cutoff", 1.0f},
      {"Resonance", 0.0f}, {"FilterKeytrack", 0.5f}, {"FilterRootKey", 0.475f}, {"FilterVelSens", 0.5f},
      {"FilterEnvDepth", 0.0f}, {"FilterEnvInvert", 0.0f}, {"FiltEnvOn", 1.0f}, {"Level", 0.5f}, {"Pan", 0.5f},
      {"Redamper", 0.0f}, {"Overlap", 0.0f}, {"OneShot", 0.0f}, {"OneShotAbove", 0.0f}, {"Mod3On", 1.0f},
      {"Mod4On", 1.0f}, {"Mod3Mode", 0.0f}, {"Mod4Mode", 0.0f}, {"Mod3Sync", 0.0f}, {"Mod4Sync", 0.0f},
      {"Mod3Rate", 0.5f}, {"Mod4Rate", 0.5f}, {"Mod3Trig", 0.0f}, {"Mod4Trig", 0.0f}, {"Mod3Delay", 0.0f},
      {"Mod4Delay", 0.0f}, {"Mod3Fade", 0.0f}, {"Mod4Fade", 0.0f}, {"Mod3RandomRate", 0.0f},
      {"Mod4RandomRate", 0.0f}, {"Mod3RandomDepth", 0.0f}, {"Mod4RandomDepth", 0.0f},
      {"Mod3RandomStart", 0.0f}, {"Mod4RandomStart", 0.0f}, {"FiltInitLevel", 0.0f}, {"FiltAttack", 0.0f},
      {"FiltAttackVel", 0.5f}, {"FiltAttackCurve", 0.25f}, {"FiltAttackLevel", 1.0f}, {"FiltHold", 0.0f},
      {"FiltHoldVel", 0.5f}, {"FiltHoldCurve", 0.0f}, {"FiltHoldLevel", 1.0f}, {"FiltDecay", 0.5f},
      {"FiltDecayVel", 0.5f}, {"FiltDecayCurve", 0.0f}, {"FiltSustain", 0.0f}, {"FiltSustainVel", 0.5f},
      {"FiltRelease", 0.25f}, {"FiltReleaseVel", 0.5f}, {"FiltReleaseCurve", 0.0f}, {"FiltReleaseKey", 0.5f},
      {"FiltEnvKeytrack", 0.5f}, {"FiltVelSens", 1.0f}, {"FiltVelCurve", 0.4f}, {"FiltSync", 0.0f},
      {"Detune", 0.5f}, {"Shape", 0.0f}, {"Sub", 0.0f}, {"AmpInitLevel", 0.0f}, {"AmpAttack", 0.0f},
      {"AmpAttackVel", 0.5f}, {"AmpAttackCurve", 0.25f}, {"AmpAttackLevel", 1.0f}, {"AmpHold", 0.0f},
      {"AmpHoldVel", 0.5f}, {"AmpHoldCurve", 0.0f}, {"AmpHoldLevel", 1.0f}, {"AmpDecay", 0.5f},
      {"AmpDecayVel", 0.5f}, {"AmpDecayCurve", 0.0f}, {"AmpSustain", 1.0f}, {"AmpSustainVel", 0.5f},
      {"AmpRelease", 0.158f}, {"AmpReleaseVel", 0.5f}, {"AmpReleaseCurve", 0.0f}, {"AmpReleaseKey", 0.5f},
      {"AmpEnvKeytrack", 0.5f}, {"AmpVelSens", 0.5f}, {"AmpVelCurve", 0.4f}, {"AmpSync", 0.0f},
      {"ModSource1", 0.0f}, {"ModModifier1", 0.0f}, {"ModAmount1", 0.5f}, {"ModDest1", 0.0f},
      {"ModDepth1", 0.5f}, {"ModSource2", 0.0f}, {"ModModifier2", 0.0f}, {"ModAmount2", 0.5f},
      {"ModDest2", 0.0f}, {"ModDepth2", 0.5f}, {"ModSource3", 0.0f}, {"ModModifier3", 0.0f},
      {"ModAmount3", 0.5f}, {"ModDest3", 0.0f}, {"ModDepth3", 0.5f}, {"ModSource4", 0.0f},
      {"ModModifier4", 0.0f}, {"ModAmount4", 0.5f}, {"ModDest4", 0.0f}, {"ModDepth4", 0.5f},
      {"ModSource5", 0.0f}, {"ModModifier5", 0.0f}, {"ModAmount5", 0.5f}, {"ModDest5", 0.0f},
      {"ModDepth5", 0.5f}, {"ModSource6", 0.0f}, {"ModModifier6", 0.0f}, {"ModAmount6", 0.5f},
      {"ModDest6", 0.0f}, {"ModDepth6", 0.5f}, {"ModSource7", 0.0f}, {"ModModifier7", 0.0f},
      {"ModAmount7", 0.5f}, {"ModDest7", 0.0f}, {"ModDepth7", 0.5f}, {"ModSource8", 0.0f},
      {"ModModifier8", 0.0f}, {"ModAmount8", 0.5f}, {"ModDest8", 0.0f}, {"ModDepth8", 0.5f},
      {"ModSource9", 0.0f}, {"ModModifier9", 0.0f}, {"ModAmount9", 0.5f}, {"ModDest9", 0.0f},
      {"ModDepth9", 0.5f}, {"ModSource10", 0.0f}, {"ModModifier10", 0.0f}, {"ModAmount10", 0.5f},
      {"ModDest10", 0.0f}, {"ModDepth10", 0.5f}, {"ModSource11", 0.0f}, {"ModModifier11", 0.0f},
      {"ModAmount11", 0.5f}, {"ModDest11", 0.0f}, {"ModDepth11", 0.5f}, {"ModSource12", 0.0f},
      {"ModModifier12", 0.0f}, {"ModAmount12", 0.5f}, {"ModDest12", 0.0f}, {"ModDepth12", 0.5f},
      {"ModSource13", 0.0f}, {"ModModifier13", 0.0f}, {"ModAmount13", 0.5f}, {"ModDest13", 0.0f},
      {"ModDepth13", 0.5f}, {"ModSource14", 0.0f}, {"ModModifier14", 0.0f}, {"ModAmount14", 0.5f},
      {"ModDest14", 0.0f}, {"ModDepth14", 0.5f}, {"ModSource15", 0.0f}, {"ModModifier15", 0.0f},
      {"ModAmount15", 0.5f}, {"ModDest15", 0.0f}, {"ModDepth15", 0.5f}, {"ModSource16", 0.0f},
      {"ModModifier16", 0.0f}, {"ModAmount16", 0.5f}, {"ModDest16", 0.0f}, {"ModDepth16", 0.5f}}},
    {{"ParametricEQ", "SurroundParametricEQ"},
     {
      {"LowCutFreq", 0.0f}, {"LowCutType", 0.4f}, {"LowCutIn", 0.0f}, {"LowFreq", 0.4114f}, {"LowGain", 0.5f},
      {"LowQ", 0.57f}, {"LowType", 0.0f}, {"LowIn", 1.0f}, {"LowMidFreq", 0.3038f}, {"LowMidGain", 0.5f},
      {"LowMidQ", 0.2839f}, {"LowMidIn", 1.0f}, {"HighMidFreq", 0.575f}, {"HighMidGain", 0.5f},
      {"HighMidQ", 0.2839f}, {"HighMidIn", 1.0f}, {"HighFreq", 0.5721f}, {"HighGain", 0.5f}, {"HighQ", 0.57f},
      {"HighType", 0.0f}, {"HighIn", 1.0f}, {"HighCutFreq", 1.0f}, {"HighCutType", 0.4f}, {"HighCutIn", 0.0f},
      {"Gain", 0.5f}}},
    {{"AudioInput", "TestSynth"},
     {
      {"Level", 0.5f}}},
    {{"Metronome"},
     {
      {"On", 0.0f}, {"Level", 0.5f}, {"Decay", 0.5f}, {"Pitch", 0.5f}, {"Accent", 0.2f}, {"AccentPitch", 0.5f},
      {"OutputBus", 0.0f}}},
    {{"TapeDelay"},
     {
      {"Sync", 0.0f}, {"Time", 0.25f}, {"Speed", 1.0f}, {"Input", 0.5f}, {"Output", 0.5f}, {"Feedback", 0.5f},
      {"Highpass", 0.5f}, {"Lowpass", 0.75f}, {"FlutRate", 0.5f}, {"Flutter", 0.5f}, {"WowRate", 0.5f},
      {"Wow", 0.0f}, {"Mix", 0.5f}, {"On1", 0.0f}, {"On2", 0.0f}, {"On3", 0.0f}, {"On4", 1.0f},
      {"Del1", 0.25f}, {"Del2", 0.5f}, {"Del3", 0.75f}, {"Del4", 1.0f}, {"Mix1", 1.0f}, {"Mix2", 1.0f},
      {"Mix3", 1.0f}, {"Mix4", 1.0f}, {"Pan1", 0.5f}, {"Pan2", 0.5f}, {"Pan3", 0.5f}, {"Pan4", 0.5f},
      {"Fbk1", 0.5f}, {"Fbk2", 0.5f}, {"Fbk3", 0.5f}, {"Fbk4", 1.0f}, {"Preset", 0.0f}}},
    {{"FilterTapDelay"},
     {
      {"Sync", 1.0f}, {"MasterDelay", 0.567f}, {"Feedback", 0.5f}, {"FeedbackDelay", 1.0f}, {"LowCut", 0.0f},
      {"HighCut", 1.0f}, {"ModMode", 0.0f}, {"ModRate", 0.5f}, {"ModDepth", 0.5f}, {"MasterCutoff", 0.5f},
      {"CutoffRate", 0.5f}, {"CutoffDepth", 0.0f}, {"MasterReso", 0.5f}, {"Mix", 0.33f}, {"Tap1", 1.0f},
      {"Tap2", 1.0f}, {"Tap3", 1.0f}, {"Tap4", 1.0f}, {"Tap5", 1.0f}, {"Tap6", 1.0f}, {"Tap7", 1.0f},
      {"Tap8", 1.0f}, {"Tap1Level", 0.5f}, {"Tap2Level", 0.5f}, {"Tap3Level", 0.5f}, {"Tap4Level", 0.5f},
      {"Tap5Level", 0.5f}, {"Tap6Level", 0.5f}, {"Tap7Level", 0.5f}, {"Tap8Level", 0.5f}, {"Tap1Phase", 0.0f},
      {"Tap2Phase", 0.0f}, {"Tap3Phase", 0.0f}, {"Tap4Phase", 0.0f}, {"Tap5Phase", 0.0f}, {"Tap6Phase", 0.0f},
      {"Tap7Phase", 0.0f}, {"Tap8Phase", 0.0f}, {"Tap1Filter", 0.67f}, {"Tap2Filter", 0.67f},
      {"Tap3Filter", 0.67f}, {"Tap4Filter", 0.67f}, {"Tap5Filter", 0.67f}, {"Tap6Filter", 0.67f},
      {"Tap7Filter", 0.67f}, {"Tap8Filter", 0.67f}, {"Tap1Delay", 0.125f}, {"Tap1Pan", 0.0f},
      {"Tap1Cutoff", 0.2f}, {"Tap1Reso", 0.7f}, {"Tap2Delay", 0.25f}, {"Tap2Pan", 0.25f}, {"Tap2Cutoff", 0.3f},
      {"Tap2Reso", 0.5f}, {"Tap3Delay", 0.375f}, {"Tap3Pan", 0.5f}, {"Tap3Cutoff", 0.4f}, {"Tap3Reso", 0.5f},
      {"Tap4Delay", 0.5f}, {"Tap4Pan", 0.75f}, {"Tap4Cutoff", 0.5f}, {"Tap4Reso", 0.5f}, {"Tap5Delay", 0.625f},
      {"Tap5Pan", 1.0f}, {"Tap5Cutoff", 0.6f}, {"Tap5Reso", 0.5f}, {"Tap6Delay", 0.75f}, {"Tap6Pan", 0.75f},
      {"Tap6Cutoff", 0.7f}, {"Tap6Reso", 0.5f}, {"Tap7Delay", 0.875f}, {"Tap7Pan", 0.5f}, {"Tap7Cutoff", 0.8f},
      {"Tap7Reso", 0.5f}, {"Tap8Delay", 1.0f}, {"Tap8Pan", 0.25f}, {"Tap8Cutoff", 0.9f}, {"Tap8Reso", 0.5f}}},
    {{"EconomyReverb"},
     {
      {"PreDelay", 0.0f}, {"RevTime", 0.5f}, {"LowCut", 0.5f}, {"HighCut", 0.75f}, {"Damping", 0.75f},
      {"Size", 1.0f}, {"Width", 0.5f}, {"Mix", 0.5f}}},
    {{"SpringReverb"},
     {
      {"PreDelay", 0.1f}, {"RevTime", 0.6f}, {"LowCut", 0.5f}, {"Diffusion", 1.0f}, {"Width", 0.0f},
      {"Mix", 0.5f}}},
    {{"NonLinearReverb"},
     {
      {"DryDelay", 0.0f}, {"PreDelay", 0.0f}, {"RevTime", 0.5f}, {"Diffusion", 1.0f}, {"LowCut", 0.5f},
      {"HighCut", 0.75f}, {"Width", 0.5f}, {"Shape", 0.0f}, {"Mix", 0.5f}}},
    {{"AudioRecorder"},
     {
      {"Bars", 0.5f}, {"Mode", 0.0f}, {"CompensateVolume", 0.5f}, {"OverviewScrollMode", 0.0f}}},
    {{"ThreeBandEQ"},
     {
      {"LowGain", 0.5f}, {"LowFreq", 0.5f}, {"MidGain", 0.5f}, {"MidFreq", 0.5f}, {"MidQ", 0.5f},
      {"HighGain", 0.5f}, {"HighFreq", 0.5f}, {"Output", 0.5f}}},
    {{"GraphicEQ"},
     {
      {"Band31", 0.5f}, {"Band63", 0.5f}, {"Band125", 0.5f}, {"Band250", 0.5f}, {"Band500", 0.5f},
      {"Band1k", 0.5f}, {"Band2k", 0.5f}, {"Band4k", 0.5f}, {"Band8k", 0.5f}, {"Band16k", 0.5f},
      {"Output", 0.5f}}},
    {{"KillEQ"},
     {
      {"Low", 0.0f}, {"Mid", 0.0f}, {"High", 0.0f}, {"LowGain", 0.5f}, {"LowFreq", 0.5f}, {"MidGain", 0.5f},
      {"HighFreq", 0.5f}, {"HighGain", 0.5f}, {"FreqOffset", 0.5f}, {"Output", 0.5001f}}},
    {{"Enhancer"},
     {
      {"LowGain", 0.0f}, {"LowFreq", 0.5f}, {"HighGain", 0.0f}, {"HighFreq", 0.5f}, {"Harmonics", 0.0f},
      {"HarmPhase", 0.0f}, {"Output", 1.0f}}},
    {{"TranceGate"},
     {
      {"Pattern", 0.0f}, {"Rate", 0.58f}, {"Swing", 0.0f}, {"Attack", 0.25f}, {"Gate", 0.5f},
      {"Release", 0.25f}, {"FilterMode", 0.25f}, {"Cutoff", 0.5f}, {"Reso", 0.5f}, {"EnvMod", 0.5f},
      {"LfoMod", 0.0f}, {"LfoSteps", 0.0f}, {"Mix", 1.0f}}},
    {{"BeatCutter"},
     {
      {"Speed", 0.33f}, {"Repeat", 0.0f}, {"RepeatNow", 0.0f}, {"Reorder", 0.0f}, {"ReorderNow", 0.0f},
      {"Gate", 0.0f}, {"GateNow", 0.0f}, {"GateTime", 0.33f}, {"AutoPan", 0.5f}, {"Scratch", 0.0f},
      {"ScratchNow", 0.0f}, {"ScratchType", 0.75f}, {"Freeze", 0.0f}, {"FreezeNow", 0.0f}, {"Rate", 0.5f},
      {"RandomRate", 0.0f}, {"Sweep", 0.5f}, {"RandomSweep", 0.0f}}},
    {{"Slicer"},
     {
      {"Pattern", 0.0f}, {"StepLength", 0.25f}, {"Mix", 1.0f}}},
    {{"Stutter"},
     {
      {"On", 1.0f}, {"IntervalLength", 0.5f}, {"NumSteps", 0.18f}, {"Width", 0.0f}, {"Length", 1.0f},
      {"Sweep", 0.5f}, {"Decay", 0.65f}, {"Freeze", 0.0f}, {"FreezeVol", 0.6f}, {"Mix", 1.0f}, {"Sync", 1.0f}}},
    {{"HalfTime"},
     {
      {"On", 0.0f}, {"LoopLength", 0.5f}, {"Mode", 0.58f}, {"FadeInTime", 0.0f}, {"FadeOutTime", 0.0f},
      {"Smooth", 0.3f}, {"HPF", 0.0f}, {"LPF", 1.0f}, {"Band", 0.0f}, {"Mix", 1.0f}}},
    {{"Chorus"},
     {
      {"Rate", 0.5f}, {"Depth", 0.25f}, {"PreDelay", 0.5f}, {"Feedback", 0.0f}, {"LfoWave", 1.0f},
      {"LfoPhase", 0.75f}, {"Mix", 0.5f}}},
    {{"Ensemble"},
     {
      {"Rate", 0.5f}, {"Depth", 0.5f}, {"Delay", 0.0f}, {"Shimmer", 0.5f}, {"Width", 1.0f}, {"Mix", 0.75f}}},
    {{"Flanger"},
     {
      {"Trigger", 0.0f}, {"Sync", 0.0f}, {"Rate", 0.5f}, {"Depth", 0.5f}, {"PreDelay", 0.25f},
      {"Feedback", 0.5f}, {"Invert", 0.0f}, {"LowCut", 0.0f}, {"LfoWave", 0.0f}, {"LfoPhase", 0.5f},
      {"Mix", 0.5f}}},
    {{"MultiChorus"},
     {
      {"Rate", 0.5f}, {"Depth", 0.5f}, {"PreDelay", 0.5f}, {"Width", 1.0f}, {"LowCut", 0.0f}, {"Mode", 0.5f},
      {"LfoWave", 1.0f}, {"Mix", 0.5f}}},
    {{"VintageChorus"},
     {
      {"Rate", 0.5f}, {"Depth", 0.5f}, {"Mix", 0.5f}, {"Feedback", 0.0f}}},
    {{"VintageFlanger"},
     {
      {"Rate", 0.5f}, {"Depth", 0.5f}, {"Feedback", 0.5f}, {"Headroom", 0.5f}, {"Mix", 0.5f}}},
    {{"Phaser"},
     {
      {"Sync", 0.0f}, {"Rate", 0.5f}, {"Depth", 0.5f}, {"Feedback", 0.5f}, {"LowCut", 0.0f}, {"Centre", 0.5f},
      {"Poles", 0.666667f}, {"LfoWave", 0.0f}, {"Offset", 0.5f}, {"Mix", 0.5f}}},
    {{"FrequencyShifter"},
     {
      {"Mode", 0.0f}, {"Freq", 0.25f}, {"Feedback", 0.0f}, {"Mix", 1.0f}}},
    {{"VintagePhaser"},
     {
      {"Rate", 0.5f}, {"Depth", 0.5f}, {"Feedback", 0.0f}, {"Offset", 0.5f}, {"OffsetType", 0.0f},
      {"Model", 0.67f}, {"Mix", 0.5f}}},
    {{"RotarySpeaker"},
     {
      {"Speed", 1.0f}, {"Slow", 0.5f}, {"Fast", 0.5f}, {"Xover", 0.5f}, {"Balance", 0.5f}, {"Drive", 0.2f},
      {"Width", 1.0f}, {"Mix", 1.0f}, {"Model", 0.0f}, {"Chorus", 0.5f}, {"FlaDepth", 0.45f},
      {"ChoDepth", 0.5f}}},
    {{"ConvolutionLeslie"},
     {
      {"Speed", 0.5f}}},
    {{"Vinyl"},
     {
      {"Drive", 0.0f}, {"Freq", 0.5f}, {"Reso", 0.5f}, {"Saturation", 0.5f}, {"Wide", 1.0f}, {"Noise", 0.5f},
      {"Density", 0.5f}, {"Tone", 1.0f}, {"Pops", 0.33f}, {"Hold", 0.334f}, {"Release", 0.667f}}},
    {{"Decimator"},
     {
      {"BitDepth", 1.0f}, {"Clip", 0.0f}, {"Rectify", 0.0f}, {"Noise", 0.0f}, {"SampleRate", 1.0f},
      {"AntiAlias", 0.0f}, {"PreFilter", 0.5f}, {"PostFilter", 0.75f}, {"LfoSync", 0.0f}, {"LfoRate", 0.5f},
      {"LfoWave", 0.0f}, {"LfoDepth", 0.5f}, {"EnvAttack", 0.33f}, {"EnvRelease", 0.33f}, {"EnvDepth", 0.5f},
      {"Mix", 1.0f}, {"DcBias", 0.5f}}},
    {{"Distortion"},
     {
      {"Mode", 0.0f}, {"PreShape", 0.5f}, {"Drive", 0.5f}, {"Headroom", 0.5f}, {"Bias", 0.0f},
      {"HighCut", 1.0f}, {"Output", 1.0f}, {"Stereo", 0.0f}, {"Mix", 1.0f}}},
    {{"TubeDrive"},
     {
      {"Drive", 0.0f}, {"Headroom", 0.5f}, {"Saturation", 0.5f}, {"Output", 0.5f}}},
    {{"Transient"},
     {
      {"Attack", 0.5f}, {"AttackLength", 0.5f}, {"Sustain", 0.5f}, {"Output", 0.5f}, {"Limit", 1.0f},
      {"FastEnv", 0.5f}, {"SlowEnv", 0.8f}, {"Smooth", 0.8f}, {"HPFilterCutoff", 0.5f}, {"Curve", 0.35f}}},
    {{"DiodeClip"},
     {
      {"InHP", 0.5f}, {"EnvRate", 0.5f}, {"OutHP", 0.33333f}, {"OutLP", 0.4f}, {"Wide", 0.0f}, {"Solo", 0.0f},
      {"Oversampling", 1.0f}, {"Level", 0.5f}}},
    {{"VintageFilter"},
     {
      {"Mode", 0.0f}, {"Cutoff", 0.5f}, {"Resonance", 0.5f}, {"Fat", 0.5f}, {"EnvDepth", 0.5f},
      {"Attack", 0.1f}, {"Release", 0.25f}, {"LfoDepth", 0.0f}, {"LfoRate", 0.5f}, {"LfoSync", 0.0f},
      {"Output", 1.0f}}},
    {{"SaturationFilter"},
     {
      {"FilterType", 0.0f}, {"FilterAlgorithm", 0.0f}, {"DistortionMode", 1.0f}, {"DistortionGain", 0.0f},
      {"CutoffFrequency", 1.0f}, {"ResonanceFactor", 0.1f}, {"OutputGain", 1.0f}}},
    {{"SafetyLimiter"},
     {
      {"Attack", 0.5f}, {"Release", 0.75f}}},
    {{"Maximizer"},
     {
      {"Threshold", 0.5f}, {"Ceiling", 0.75f}, {"LookAhead", 0.0f}, {"Release", 0.5f}, {"Knee", 0.0f},
      {"LowMono", 0.0f}}},
    {{"Pumper"},
     {
      {"Depth", 0.8f}, {"AttackTime", 0.05f}, {"HoldTime", 0.1f}, {"ReleaseTime", 0.6f},
      {"ReleaseShape", 0.1f}, {"AutoOn", 1.0f}, {"Shift", 0.5f}, {"Speed", 0.3f}, {"Trigger", 0.0f}}},
    {{"AmpSimulator"},
     {
      {"Drive", 0.0f}, {"SoftClip", 0.0f}, {"TopBoost", 0.0f}, {"Bias", 0.0f}, {"Feedback", 0.0f},
      {"Bass", 0.5f}, {"Mid", 0.5f}, {"MidFreq", 0.5f}, {"Treble", 0.5f}, {"Output", 0.5f}, {"Stereo", 0.0f},
      {"LowF", 0.25f}, {"LowQ", 0.5f}, {"MidF", 0.5f}, {"MidQ", 0.5f}, {"MidG", 0.5f}, {"MidShelf", 0.5f},
      {"Comb1", 1.0f}, {"Comb2", 1.0f}, {"CombMix", 0.5f}, {"HighF", 0.5f}, {"HighQ", 0.5f}, {"Trim", 0.5f},
      {"CabModel", 0.1f}}},
    {{"FuzzWah"},
     {
      {"Mix", 1.0f}, {"Order", 0.0f}, {"Fuzz", 0.0f}, {"FuzzMix", 1.0f}, {"Drive", 0.5f}, {"Tone", 0.5f},
      {"Output", 1.0f}, {"Wah", 1.0f}, {"WahMix", 1.0f}, {"Pedal", 0.5f}, {"MinFreq", 0.49f},
      {"MaxFreq", 0.85f}, {"MinReso", 0.55f}, {"MaxReso", 0.33f}, {"FilterMode", 0.5f}, {"ModMode", 0.0f},
      {"ModRate", 0.75f}, {"ModDepth", 0.5f}}},
    {{"SurroundPan"},
     {
      {"LRCmix", 1.0f}, {"FrontDivergence", 1.0f}, {"RearDivergence", 1.0f}, {"FrontRearDivergence", 1.0f},
      {"Center", 1.0f}, {"MasterDivergence", 1.0f}, {"RearOrder", 0.0f}, {"LFELevel", 0.0f}, {"Rotate", 0.5f},
      {"Auto", 0.0f}, {"Sync", 0.0f}, {"Rate", 0.5f}}},
    {{"StereoSurroundPan"},
     {
      {"InputWidth", 0.5f}, {"LeftRight", 0.5f}, {"FrontRear", 0.5f}, {"Center", 1.0f}, {"Divergence", 1.0f},
      {"RearOrder", 0.0f}, {"LFELevel", 0.0f}, {"Rotate", 0.5f}, {"Auto", 0.0f}, {"Sync", 0.0f},
      {"Rate", 0.5f}}},
    {{"SurroundDownmix"},
     {
      {"LevelL", 1.0f}, {"LevelR", 1.0f}, {"WidthLR", 0.5f}, {"LevelLs", 1.0f}, {"LevelRs", 1.0f},
      {"WidthLsRs", 0.5f}, {"DownmixLsRs", 1.0f}, {"LevelC", 0.708f}, {"DownmixC", 1.0f}, {"LevelLFE", 0.316f},
      {"DownmixLFE", 1.0f}, {"Output", 0.5f}}},
    {{"ChannelRouter"},
     {
      {"OutL", 0.166667f}, {"OutR", 0.333333f}, {"OutLs", 0.5f}, {"OutRs", 0.666667f}, {"OutC", 0.833333f},
      {"OutLFE", 1.0f}}},
    {{"StereoPanTrim"},
     {
      {"LevelL", 0.5f}, {"PanL", 0.0f}, {"PhaseLL", 0.0f}, {"PhaseLR", 0.0f}, {"LevelR", 0.5f}, {"PanR", 1.0f},
      {"PhaseRL", 0.0f}, {"PhaseRR", 0.0f}}},
    {{"StereoWidth"},
     {
      {"Mode", 0.0f}, {"Width", 0.5f}, {"Low", 0.5f}, {"Mid", 0.5f}, {"High", 0.5f}, {"Delay", 0.0f},
      {"LevelTrim", 0.5f}, {"PanTrim", 0.5f}}},
    {{"Compressor"},
     {
      {"Mode", 0.0f}, {"Knee", 0.5f}, {"Threshold", 0.5f}, {"Ratio", 0.505f}, {"Attack", 0.5f},
      {"Release", 0.5f}, {"LowSens", 0.5f}, {"HighSens", 0.5f}, {"Output", 0.5f}, {"Punch", 0.5f},
      {"Adapt", 0.0f}, {"AdaptRate", 0.33f}}},
    {{"Dyn3Compressor"},
     {
      {"Threshold", 0.8f}, {"Ratio", 0.75f}, {"Knee", 0.5f}, {"Attack", 0.5f}, {"Release", 0.5f},
      {"Output", 0.5f}}},
    {{"Gate"},
     {
      {"Thresh", 0.5f}, {"Attack", 0.0f}, {"Hold", 0.5f}, {"Release", 0.25f}, {"Range", 1.0f},
      {"Highpass", 0.0f}, {"Lowpass", 1.0f}, {"KeyFilter", 0.0f}}},
    {{"DeEsser"},
     {
      {"Mode", 0.0f}, {"Freq", 0.5f}, {"Thresh", 0.5f}, {"Pressure", 0.0f}}},
    {{"MonoStepSequencer"},
     {
      {"Active", 1.0f}, {"Latch", 1.0f}, {"MasterGrooveDepth", 1.0f}, {"GrooveMode", 0.0f},
      {"GrooveDepth", 0.0f}, {"HumanizeDepth", 0.0f}, {"Pitch", 0.0f}, {"ScaleRoot", 0.0f},
      {"ScaleType", 0.0f}, {"LaneActive1", 1.0f}, {"LaneActive2", 1.0f}, {"LaneActive3", 1.0f},
      {"LaneActive4", 1.0f}, {"LaneActive5", 1.0f}, {"LaneActive6", 1.0f}, {"LaneActive7", 1.0f},
      {"LaneActive8", 1.0f}, {"Speed", 0.5f}, {"Patt1", 0.0f}, {"Patt2", 0.0f}, {"Patt3", 0.0f},
      {"Patt4", 0.0f}, {"Patt5", 0.0f}, {"Patt6", 0.0f}, {"Patt7", 0.0f}, {"Patt8", 0.0f}, {"Patt9", 0.0f},
      {"Patt10", 0.0f}, {"Patt11", 0.0f}, {"Patt12", 0.0f}, {"PattName1", 0.0f}, {"PattName2", 0.0f},
      {"PattName3", 0.0f}, {"PattName4", 0.0f}, {"PattName5", 0.0f}, {"PattName6", 0.0f}, {"PattName7", 0.0f},
      {"PattName8", 0.0f}, {"PattName9", 0.0f}, {"PattName10", 0.0f}, {"PattName11", 0.0f},
      {"PattName12", 0.0f}, {"ViewStep", 0.0f}, {"ViewLane", 0.0f}, {"ViewPattern", 0.0f},
      {"CurOutputs", 0.0f}, {"RESET_NONSAVEABLE_PARAMS", 0.0f}, {"LaneType1", 0.0f}, {"LaneType2", 1.0f},
      {"LaneType3", 1.0f}, {"LaneType4", 1.0f}, {"LaneType5", 1.0f}, {"LaneType6", 1.0f}, {"LaneType7", 1.0f},
      {"LaneType8", 1.0f}}},
    {{"ChordDetection"},
     {
      {"TriggerMode", 0.0f}, {"Latency", 0.0f}, {"SequencerOn", 1.0f}, {"CurPhrase", 0.0f}, {"Latch", 0.0f},
      {"SwingDepth", 0.0f}, {"SwingMode", 0.0f}, {"Phrase1", 0.0f}, {"Phrase2", 0.0f}, {"Phrase3", 0.0f},
      {"Phrase4", 0.0f}, {"Phrase5", 0.0f}, {"Phrase6", 0.0f}, {"Phrase7", 0.0f}, {"Phrase8", 0.0f},
      {"Phrase9", 0.0f}, {"Phrase10", 0.0f}, {"Phrase11", 0.0f}, {"Phrase12", 0.0f}, {"PhraseName1", 0.0f},
      {"PhraseName2", 0.0f}, {"PhraseName3", 0.0f}, {"PhraseName4", 0.0f}, {"PhraseName5", 0.0f},
      {"PhraseName6", 0.0f}, {"PhraseName7", 0.0f}, {"PhraseName8", 0.0f}, {"PhraseName9", 0.0f},
      {"PhraseName10", 0.0f}, {"PhraseName11", 0.0f}, {"PhraseName12", 0.0f}}},
    {{"SliceSequencer"},
     {
      {"Active", 1.0f}, {"Latch", 0.0f}, {"Speed", 0.5f}, {"Sync", 0.0f}, {"Keytrack", 1.0f},
      {"GrooveDepth", 1.0f}, {"GrooveMode", 0.0f}, {"HQDepth", 0.0f}, {"HQGrid", 0.67f}, {"DUMMY1", 0.0f},
      {"DUMMY2", 0.0f}, {"ViewVari", 0.0f}, {"ViewShift", 0.0f}, {"ViewZoom", 0.01f}, {"ViewKey", 1.0f},
      {"ViewParam", 0.0f}, {"AutoGrid", 0.5f}, {"KeyFollow", 1.0f}, {"PosFollow", 1.0f}, {"EditTool", 0.0f},
      {"RandParamDepth", 0.3f}, {"RandParamReorder", 1.0f}, {"RandParamLev", 0.0f}, {"RandParamPit", 0.0f},
      {"RandParamFil", 0.0f}, {"RandParamDec", 0.0f}, {"RandParamPan", 0.0f}, {"RandParamRev", 0.0f},
      {"NoteRange", 0.0f}, {"VARIATION1", 0.0f}, {"VARIATION2", 0.0f}, {"VARIATION3", 0.0f},
      {"VARIATION4", 0.0f}, {"VARIATION5", 0.0f}, {"VARIATION6", 0.0f}, {"VARIATION7", 0.0f},
      {"VARIATION8", 0.0f}, {"VARIATION9", 0.0f}, {"VARIATION10", 0.0f}, {"VARIATION11", 0.0f},
      {"VARIATION12", 0.0f}, {"SLICE_TAGS", 0.0f}, {"VARIATIONNAME1", 0.0f}, {"VARIATIONNAME2", 0.0f},
      {"VARIATIONNAME3", 0.0f}, {"VARIATIONNAME4", 0.0f}, {"VARIATIONNAME5", 0.0f}, {"VARIATIONNAME6", 0.0f},
      {"VARIATIONNAME7", 0.0f}, {"VARIATIONNAME8", 0.0f}, {"VARIATIONNAME9", 0.0f}, {"VARIATIONNAME10", 0.0f},
      {"VARIATIONNAME11", 0.0f}, {"VARIATIONNAME12", 0.0f}, {"IMPORT_REXFILE", 0.0f},
      {"RESET_NONSAVEABLE_PARAMS", 0.0f}}},
    {{"PolyPhraseSeq"},
     {
      {"Active", 1.0f}, {"Latch", 0.0f}, {"Speed", 0.5f}, {"Sync", 0.0f}, {"GrooveDepth", 1.0f},
      {"GrooveMode", 0.0f}, {"HumanizeVelo", 0.0f}, {"HumanizeTime", 0.0f}, {"Scale", 0.0f}, {"DUMMY1", 0.0f},
      {"DUMMY2", 0.0f}, {"Grid", 0.67f}, {"NoteRange", 0.5f}, {"RandDepth", 0.5f}, {"RandParamReorder", 1.0f},
      {"RandParamLev", 0.0f}, {"RandParamFilter", 0.0f}, {"RandParamDecay", 0.0f}, {"RandParamPan", 0.0f},
      {"Phrase1", 0.0f}, {"Phrase2", 0.0f}, {"Phrase3", 0.0f}, {"Phrase4", 0.0f}, {"Phrase5", 0.0f},
      {"Phrase6", 0.0f}, {"Phrase7", 0.0f}, {"Phrase8", 0.0f}, {"Phrase9", 0.0f}, {"Phrase10", 0.0f},
      {"Phrase11", 0.0f}, {"Phrase12", 0.0f}, {"PhraseName1", 0.0f}, {"PhraseName2", 0.0f},
      {"PhraseName3", 0.0f}, {"PhraseName4", 0.0f}, {"PhraseName5", 0.0f}, {"PhraseName6", 0.0f},
      {"PhraseName7", 0.0f}, {"PhraseName8", 0.0f}, {"PhraseName9", 0.0f}, {"PhraseName10", 0.0f},
      {"PhraseName11", 0.0f}, {"PhraseName12", 0.0f}, {"FillMode1", 0.0f}, {"FillMode2", 0.0f},
      {"FillMode3", 0.0f}, {"FillMode4", 0.0f}, {"FillMode5", 0.0f}, {"FillMode6", 0.0f}, {"FillMode7", 0.0f},
      {"FillMode8", 0.0f}, {"FillMode9", 0.0f}, {"FillMode10", 0.0f}, {"FillMode11", 0.0f},
      {"FillMode12", 0.0f}, {"MaxNoteLength", 1.0f}, {"NoteRepeat", 1.0f}, {"NoteRepeatMode", 0.2f},
      {"NoteRepeatModeDepth", 0.0f}, {"VeloOffset", 0.5f}, {"Dynamics", 0.5f}, {"Accentuate", 0.0f},
      {"AccentuateMode", 0.0f}}},
    {{"MonoPianoRoll"},
     {
      {"Active", 1.0f}, {"Latch", 0.0f}, {"Speed", 0.5f}, {"Sync", 0.0f}, {"GrooveDepth", 1.0f},
      {"GrooveMode", 0.0f}, {"HumanizeVelo", 0.0f}, {"HumanizeTime", 0.0f}, {"Scale", 0.0f}, {"DUMMY1", 0.0f},
      {"DUMMY2", 0.0f}, {"Grid", 0.67f}, {"KeyFollow", 1.0f}, {"PosFollow", 1.0f}, {"ViewPhrase", 0.0f},
      {"ViewKey", 1.0f}, {"ViewBar", 0.0f}, {"ViewPage", 0.0f}, {"NoteRange", 0.0f}, {"EditTool", 0.34f},
      {"RandDepth", 0.5f}, {"RandParamReorder", 1.0f}, {"RandParamLev", 0.0f}, {"RandParamFilter", 0.0f},
      {"RandParamDecay", 0.0f}, {"RandParamPan", 0.0f}, {"RandParamGlide", 0.0f}, {"Phrase1", 0.0f},
      {"Phrase2", 0.0f}, {"Phrase3", 0.0f}, {"Phrase4", 0.0f}, {"Phrase5", 0.0f}, {"Phrase6", 0.0f},
      {"Phrase7", 0.0f}, {"Phrase8", 0.0f}, {"Phrase9", 0.0f}, {"Phrase10", 0.0f}, {"Phrase11", 0.0f},
      {"Phrase12", 0.0f}, {"PhraseName1", 0.0f}, {"PhraseName2", 0.0f}, {"PhraseName3", 0.0f},
      {"PhraseName4", 0.0f}, {"PhraseName5", 0.0f}, {"PhraseName6", 0.0f}, {"PhraseName7", 0.0f},
      {"PhraseName8", 0.0f}, {"PhraseName9", 0.0f}, {"PhraseName10", 0.0f}, {"PhraseName11", 0.0f},
      {"PhraseName12", 0.0f}, {"RESET_NONSAVEABLE_PARAMS", 0.0f}, {"FillMode1", 0.0f}, {"FillMode2", 0.5f},
      {"FillMode3", 0.0f}, {"FillMode4", 0.5f}, {"FillMode5", 0.0f}, {"FillMode6", 0.0f}, {"FillMode7", 0.5f},
      {"FillMode8", 0.0f}, {"FillMode9", 0.5f}, {"FillMode10", 0.0f}, {"FillMode11", 0.5f},
      {"FillMode12", 0.0f}}},
    {{"VintageBassline"},
     {
      {"Wave", 0.5f}, {"Sub", 0.0f}, {"Glide", 0.5f}, {"Cutoff", 0.5f}, {"Reso", 0.5f}, {"EnvMod", 0.5f},
      {"Invert", 0.0f}, {"Decay", 0.5f}, {"AccentDecay", 0.35f}, {"AccentLevel", 0.5f}, {"Drive", 0.0f},
      {"DriveType", 0.0f}, {"Level", 0.7071f}}},
    {{"BasslineMKII"},
     {
      {"Wave", 0.5f}, {"Sub", 0.0f}, {"Fifth", 0.0f}, {"StartPhaseMode", 0.0f}, {"Glide", 0.5f},
      {"EQGain", 0.0f}, {"EQFreq", 0.5f}, {"EQEnv", 0.5f}, {"Cutoff", 0.5f}, {"Reso", 0.5f}, {"EnvMod", 0.75f},
      {"HPFCutoff", 0.0f}, {"Attack", 0.5f}, {"AmpDecay", 0.8841f}, {"FilterDecay", 0.5f},
      {"PitchAttack", 0.0f}, {"Drive", 0.0f}, {"DriveType", 0.0f}, {"VeloToAmp", 0.5f}, {"VeloToFilter", 0.0f},
      {"VeloToEQ", 0.0f}, {"RetriggerEnv", 0.0f}, {"PitchBendRange", 0.2f}, {"Level", 0.7071f}}},
    {{"PhrasePlayer"},
     {
      {"Latch", 0.0f}, {"CurPhrase", 0.0f}, {"Polyphonic", 1.0f}, {"SwingDepth", 0.0f}, {"SwingMode", 0.0f},
      {"Phrase1", 0.0f}, {"Phrase2", 0.0f}, {"Phrase3", 0.0f}, {"Phrase4", 0.0f}, {"Phrase5", 0.0f},
      {"Phrase6", 0.0f}, {"Phrase7", 0.0f}, {"Phrase8", 0.0f}, {"Phrase9", 0.0f}, {"Phrase10", 0.0f},
      {"Phrase11", 0.0f}, {"Phrase12", 0.0f}, {"PhraseName1", 0.0f}, {"PhraseName2", 0.0f},
      {"PhraseName3", 0.0f}, {"PhraseName4", 0.0f}, {"PhraseName5", 0.0f}, {"PhraseName6", 0.0f},
      {"PhraseName7", 0.0f}, {"PhraseName8", 0.0f}, {"PhraseName9", 0.0f}, {"PhraseName10", 0.0f},
      {"PhraseName11", 0.0f}, {"PhraseName12", 0.0f}}},
    {{"DrumPlayer"},
     {
      {"Latch", 1.0f}, {"TriggerOctave", 0.3f}, {"SwingDepth", 0.0f}, {"SwingMode", 0.0f}, {"Phrase1", 0.0f},
      {"Phrase2", 0.0f}, {"Phrase3", 0.0f}, {"Phrase4", 0.0f}, {"Phrase5", 0.0f}, {"Phrase6", 0.0f},
      {"Phrase7", 0.0f}, {"Phrase8", 0.0f}, {"Phrase9", 0.0f}, {"Phrase10", 0.0f}, {"Phrase11", 0.0f},
      {"Phrase12", 0.0f}, {"PhraseName1", 0.0f}, {"PhraseName2", 0.0f}, {"PhraseName3", 0.0f},
      {"PhraseName4", 0.0f}, {"PhraseName5", 0.0f}, {"PhraseName6", 0.0f}, {"PhraseName7", 0.0f},
      {"PhraseName8", 0.0f}, {"PhraseName9", 0.0f}, {"PhraseName10", 0.0f}, {"PhraseName11", 0.0f},
      {"PhraseName12", 0.0f}}},
    {{"RexPlayer"},
     {
      {"Latch", 0.0f}, {"Speed", 0.5f}, {"SplitMode", 0.3f}, {"Keytrack", 1.0f}, {"Retrigger", 0.0f},
      {"SwingDepth", 0.0f}, {"SwingMode", 0.33f}, {"CurVariation", 0.0f}, {"HQDepth", 0.0f}, {"HQGrid", 0.0f},
      {"HostSync", 0.0f}, {"Length", 0.4f}, {"VARIATION1", 0.0f}, {"VARIATION2", 0.0f}, {"VARIATION3", 0.0f},
      {"VARIATION4", 0.0f}, {"VARIATIONNAME1", 0.0f}, {"VARIATIONNAME2", 0.0f}, {"VARIATIONNAME3", 0.0f},
      {"VARIATIONNAME4", 0.0f}, {"IMPORT_REXFILE", 0.0f}}},
    {{"ChordProcessor"},
     {
      {"Active", 1.0f}, {"Latch", 0.0f}, {"Speed", 0.5f}, {"Sync", 0.0f}, {"ChordMode", 0.0f}, {"Scale", 1.0f},
      {"Root", 0.0f}, {"Add76", 0.0f}, {"Add9", 0.0f}, {"ChordLayout", 0.0f}, {"Transpose", 0.21f},
      {"Mode", 1.0f}, {"ChordTime", 0.0f}, {"GrooveMode", 0.0f}, {"GrooveDepth", 1.0f},
      {"HumanizeDepth", 0.3f}, {"HumanizeMode", 0.0f}, {"CorrectMode", 0.5f}, {"BassLimit", 0.4f},
      {"AutoInversion", 1.0f}, {"DUMMY1", 0.0f}, {"DUMMY2", 0.0f}, {"Phrase1", 0.0f}, {"Phrase2", 0.0f},
      {"Phrase3", 0.0f}, {"Phrase4", 0.0f}, {"Phrase5", 0.0f}, {"Phrase6", 0.0f}, {"Phrase7", 0.0f},
      {"Phrase8", 0.0f}, {"Phrase9", 0.0f}, {"Phrase10", 0.0f}, {"Phrase11", 0.0f}, {"Phrase12", 0.0f},
      {"RandDepth", 0.5f}, {"RandParamReorder", 1.0f}, {"RandParamVelo", 1.0f}, {"RandParamType", 0.0f},
      {"Grid", 0.6f}}},
    {{"PolyArp"},
     {
      {"Active", 1.0f}, {"Rate", 0.67f}, {"Mode", 0.0f}, {"PolyMode", 1.0f}, {"Scale", 0.0f}, {"Swing", 0.0f},
      {"Gate", 0.5f}, {"Add2", 0.0f}, {"Add3", 1.0f}, {"Add4", 0.0f}, {"Add5", 1.0f}, {"Add6", 0.0f},
      {"Add7", 0.0f}, {"AddOctave1", 1.0f}, {"AddOctave2", 0.0f}, {"AddOctave3", 0.0f}, {"AccentEvery", 0.0f},
      {"BreakEvery", 0.0f}, {"CombineEvery", 0.0f}, {"ResetEvery", 0.0f}}},
    {{"TuningScales"},
     {
      {"Length", 0.086f}, {"Root", 0.0f}, {"Depth", 0.5f}, {"Mode", 0.0f}, {"Select", 0.0f}, {"ScaleA", 0.0f},
      {"ScaleB", 0.0f}, {"CommentA", 0.0f}, {"CommentB", 0.0f}}},
    {{"MidiTransformer"},
     {
      {"Input", 0.13f}, {"Random", 0.0f}, {"Smooth", 0.0f}, {"Convert", 0.0f}, {"Output", 0.5f}, {"X0", 0.0f},
      {"Y0", 0.0f}, {"X1", 0.3f}, {"Y1", 0.3f}, {"X2", 0.7f}, {"Y2", 0.7f}, {"X3", 1.0f}, {"Y3", 1.0f}}},
    {{"MidiChord"},
     {
      {"On1", 1.0f}, {"Semi1", 0.5f}, {"Cent1", 0.5f}, {"Vel1", 0.5f}, {"On2", 1.0f}, {"Semi2", 0.56f},
      {"Cent2", 0.5f}, {"Vel2", 0.5f}, {"On3", 1.0f}, {"Semi3", 0.65f}, {"Cent3", 0.5f}, {"Vel3", 0.5f},
      {"On4", 0.0f}, {"Semi4", 0.5f}, {"Cent4", 0.5f}, {"Vel4", 0.5f}, {"On5", 0.0f}, {"Semi5", 0.5f},
      {"Cent5", 0.5f}, {"Vel5", 0.5f}, {"On6", 0.0f}, {"Semi6", 0.5f}, {"Cent6", 0.5f}, {"Vel6", 0.5f}}},
    {{"ControllerToNote"},
     {
      {"SusDown", 0.28125f}, {"SusUp", 0.0f}, {"SostDown", 0.296875f}, {"SostUp", 0.0f}, {"SoftDown", 0.3125f},
      {"SoftUp", 0.0f}, {"UserCC", 0.0f}, {"UserDown", 0.476562f}, {"UserUp", 0.0f}, {"UserTrigger", 0.0f}}},
    {{"AlternationControl"},
     {
      {"MinTime", 0.5f}, {"MaxTime", 0.5f}, {"FirstAlt", 0.0f}, {"NumAlt", 0.0f}, {"Reset", 0.0f},
      {"Dest", 0.0f}, {"LoKey", 0.0f}, {"HiKey", 1.0f}, {"SyncMinTime", 0.0f}, {"SyncMaxTime", 0.0f}}},
    {{"LegatoIntervalControl"},
     {
      {"NoteChokeTime", 0.0f}, {"HasExtraLowPart", 1.0f}, {"HasExtraHighPart", 1.0f}, {"DownIntervals", 0.58f},
      {"UpIntervals", 0.42f}}},
    {{"SympatheticResonance"},
     {
      {"Minus24", 0.7f}, {"Minus19", 0.82f}, {"Minus12", 1.0f}, {"Minus7", 0.57f}, {"Minus5", 0.41f},
      {"Dummy", 0.0f}, {"Plus5", 0.41f}, {"Plus7", 0.57f}, {"Plus12", 1.0f}, {"Plus19", 0.82f}}},
    {{"SustainResonance"},
     {
      {"TimeToLevel", 0.5f}, {"TimeToVelocity", 0.5f}, {"TimeKeytrack", 0.5f}, {"SlowDelay", 0.5f},
      {"SlowDecay", 0.5f}}},
    {{"Arpeggiator"},
     {
      {"Active", 1.0f}, {"Rate", 0.67f}, {"Latch", 0.0f}, {"Retrig", 0.5f}, {"Mode", 0.0f}, {"Octaves", 0.0f}}},
    {{"FilterGroup"},
     {
      {"Filtering", 0.0f}, {"Condition1", 0.0f}, {"RangeLow1", 0.0f}, {"RangeHigh1", 1.0f}, {"FadeLow1", 0.0f},
      {"FadeHigh1", 0.0f}, {"Active1", 1.0f}, {"CustomCC1", 0.127f}, {"Condition3", 0.0f}, {"RangeLow3", 0.0f},
      {"RangeHigh3", 1.0f}, {"FadeLow3", 0.0f}, {"FadeHigh3", 0.0f}, {"Active3", 0.0f}, {"CustomCC3", 0.537f},
      {"SendNoteOn", 0.0f}, {"NoteOnVelocity", 0.0f}, {"HoldTimeToLevel", 1.0f}, {"HoldTimeToVelocity", 1.0f},
      {"HoldTimeKeytrack", 0.0f}, {"Octave", 0.5f}, {"Transpose", 0.5f}, {"FineTune", 0.5f},
      {"BendRangeUp", 0.0f}, {"BendRangeDown", 0.0f}, {"Level", 0.5f}, {"Pan", 0.5f}, {"OutputBus", 0.0f},
      {"Send1On", 0.0f}, {"Send1Pre", 0.0f}, {"Send1Level", 0.0f}, {"Send4On", 0.0f}, {"Send4Pre", 0.0f},
      {"Send4Level", 0.0f}, {"Condition2", 0.07f}, {"RangeLow2", 0.0f}, {"RangeHigh2", 1.0f},
      {"FadeLow2", 0.0f}, {"FadeHigh2", 0.0f}, {"Active2", 1.0f}, {"CustomCC2", 0.15f}, {"Send2On", 0.0f},
      {"Send2Pre", 0.0f}, {"Send2Level", 0.0f}, {"Send3On", 0.0f}, {"Send3Pre", 0.0f}, {"Send3Level", 0.0f}}},
    {{"FMSynth"},
     {
      {"M1Ratio", 0.05f}, {"M1Fine", 0.0f}, {"M1Depth", 0.2f}, {"M1VelSens", 0.5f}, {"M2Ratio", 0.5f},
      {"M2Fine", 0.0f}, {"M2Depth", 0.5f}, {"M2VelSens", 0.5f}}},
    {{"TuningReference"},
     {
      {"Reference", 0.5f}, {"Note", 0.5433f}, {"Level", 0.5f}, {"On", 0.0f}}},
    {{"AudioInputSynth"},
     {
      {"Pitch", 0.5f}, {"Fine", 0.5f}, {"Polyphony", 0.44f}, {"Input", 0.0f}, {"Mode", 0.0f}, {"Thru", 0.5f},
      {"Attack", 0.0f}, {"Hold", 0.1f}, {"Decay", 0.5f}, {"Sustain", 1.0f}, {"Release", 0.1f}, {"Level", 0.5f},
      {"VelSens", 0.5f}}},
    {{"VocalCords"},
     {
      {"Mono", 0.0f}, {"Octave", 0.5f}, {"Scoop", 0.5f}, {"Jitter", 0.5f}, {"VibRate", 0.5f},
      {"VibDepth", 0.2f}, {"VibAT", 0.4f}, {"Bright", 0.5f}, {"KeyBright", 0.5f}, {"VelBright", 1.0f},
      {"VelLevel", 0.25f}, {"Breath", 0.5f}, {"Buzz", 0.5f}, {"Nose", 0.5f}, {"Body", 0.5f}}},
    {{"Scratcher"},
     {
      {"Level", 0.5f}, {"Start", 0.0f}, {"Speed", 0.5f}, {"Pitch", 0.5f}, {"VelPitch", 0.5f}}},
    {{"LoopAutomator"},
     {
      {"Active", 1.0f}, {"LaneActive1", 1.0f}, {"LaneActive2", 1.0f}, {"LaneActive3", 1.0f},
      {"LaneActive4", 1.0f}, {"LaneActive5", 1.0f}, {"LaneActive6", 1.0f}, {"LaneActive7", 1.0f},
      {"LaneActive8", 1.0f}, {"LaneActive9", 1.0f}, {"LaneActive10", 1.0f}, {"LaneActive11", 1.0f},
      {"LaneActive12", 1.0f}, {"Speed", 0.5f}, {"DUMMY1", 0.0f}, {"DUMMY2", 0.0f}, {"LaneMode1", 0.0f},
      {"LaneMode2", 0.0f}, {"LaneMode3", 0.0f}, {"LaneMode4", 0.0f}, {"LaneMode5", 0.0f}, {"LaneMode6", 0.0f},
      {"LaneMode7", 0.0f}, {"LaneMode8", 0.0f}, {"LaneMode9", 0.0f}, {"LaneMode10", 0.0f},
      {"LaneMode11", 0.0f}, {"LaneMode12", 0.0f}, {"Patt1", 0.0f}, {"LaneName1", 0.0f}, {"LaneName2", 0.0f},
      {"LaneName3", 0.0f}, {"LaneName4", 0.0f}, {"LaneName5", 0.0f}, {"LaneName6", 0.0f}, {"LaneName7", 0.0f},
      {"LaneName8", 0.0f}, {"LaneName9", 0.0f}, {"LaneName10", 0.0f}, {"LaneName11", 0.0f},
      {"LaneName12", 0.0f}, {"ViewLane", 0.0f}, {"EditTool", 0.0f}, {"RESET_NONSAVEABLE_PARAMS", 0.0f},
      {"LaneKey1", 0.0f}, {"LaneKey2", 0.091f}, {"LaneKey3", 0.182f}, {"LaneKey4", 0.273f},
      {"LaneKey5", 0.364f}, {"LaneKey6", 0.455f}, {"LaneKey7", 0.546f}, {"LaneKey8", 0.637f},
      {"LaneKey9", 0.728f}, {"LaneKey10", 0.819f}, {"LaneKey11", 0.909f}, {"LaneKey12", 1.0f}}},
    {{"Stretcher"},
     {
      {"Pitch", 0.5f}, {"Fine", 0.5f}, {"BendRange", 1.0f}, {"Polyphony", 0.0f}, {"Mode", 0.0f},
      {"TempoSync", 1.0f}, {"SelfSync", 0.0f}, {"GrooveDepth", 1.0f}, {"Speed", 0.5f}, {"Window", 0.67f},
      {"Transients", 0.75f}, {"Random", 0.0f}, {"Formant", 0.5f}, {"KeyFormant", 1.0f}, {"Start", 0.0f},
      {"FiltOn", 1.0f}, {"FiltMode", 0.0f}, {"Cutoff", 1.0f}, {"Reso", 0.1f}, {"FiltAttack", 0.0f},
      {"FiltHold", 0.0f}, {"FiltDecay", 0.5f}, {"FiltSustain", 0.0f}, {"FiltRelease", 0.5f},
      {"FiltEnvDepth", 0.5f}, {"FiltEnvVel", 0.0f}, {"FiltKey", 1.0f}, {"Attack", 0.0f}, {"Hold", 0.0f},
      {"Decay", 0.5f}, {"Sustain", 1.0f}, {"Release", 0.1f}, {"Level", 0.5f}, {"VelSens", 0.5f},
      {"KeyPan", 0.0f}, {"Test", 0.0f}, {"ContentInfo", 0.0f}, {"Content", 0.0f}, {"ViewData", 0.0f},
      {"LevelCurve", 0.0f}, {"PanCurve", 0.0f}, {"LoopMode", 0.0f}, {"UserMode", 0.2f}, {"Tempo", 0.12f}}},
    {{"AnaloguePoly"},
     {
      {"EASY_COMPLEXITY", 0.5f}, {"EASY_TONE", 0.5f}, {"EASY_PUNCH", 0.5f}, {"EASY_LENGTH", 0.5f},
      {"EASY_FAT", 0.5f}, {"EASY_CONTOUR", 0.5f}, {"EASY_MOD", 0.5f}, {"EASY_EMPH", 0.5f}, {"Polyphony", 1.0f},
      {"Doubling", 1.0f}, {"DoublingDetune", 0.4f}, {"GlideTime", 0.1f}, {"Osc1Range", 0.6f},
      {"Osc1Fine", 0.5f}, {"Osc1Shape", 0.334f}, {"Osc1EnvShape", 0.5f}, {"Osc1Quad", 0.0f},
      {"Osc1QuadDetune", 0.25f}, {"Osc2Range", 0.6f}, {"Osc2Fine", 0.5f}, {"Osc2Shape", 0.334f},
      {"Osc2EnvShape", 0.5f}, {"Osc2Quad", 0.0f}, {"Osc2QuadDetune", 0.125f}, {"Osc2Sync", 0.0f},
      {"Osc2Phase", 0.0f}, {"MixOsc1", 1.0f}, {"MixOsc2", 1.0f}, {"MixRing", 0.0f}, {"MixDrive", 0.0f},
      {"LpfCutoff", 1.0f}, {"LpfReso", 0.0f}, {"LpfSlope", 1.0f}, {"LpfDrive", 0.0f}, {"LpfEnv", 0.5f},
      {"LpfKey", 1.0f}, {"Env1Att", 0.0f}, {"Env1Dec", 0.5f}, {"Env1Sus", 0.0f}, {"Env1Rel", 0.25f},
      {"Env2Att", 0.0f}, {"Env2Dec", 0.5f}, {"Env2Sus", 1.0f}, {"Env2Rel", 0.0f}, {"Env3StartLevel", 0.5f},
      {"Env3AttackTime", 0.0f}, {"Env3Slope1", 0.5f}, {"Env3Slope2", 0.5f}, {"Env3Dest", 0.0f},
      {"LFO1Dest", 0.333f}, {"LFO1Depth", 0.0f}, {"Mod1Source", 0.0f}, {"Mod1Depth", 0.5f}, {"Mod1Dest", 0.0f},
      {"Mod2Depth", 0.0f}, {"Mod2Dest", 1.0f}, {"LFO1DepthFade", 0.5f}, {"LFO2DepthFade", 0.5f},
      {"ModLfoMode", 0.0f}, {"ModLfo2Mode", 0.0f}, {"ModLfoRate", 0.524f}, {"ModLfo2Rate", 0.524f},
      {"AmpShape", 0.0f}, {"AmpLevel", 0.5f}, {"Width", 0.7f}, {"Velo2Amp", 0.0f}, {"Velo2Hpf", 0.0f},
      {"Velo2Lpf", 0.0f}}},
    {{"ElectricPianoModel"},
     {
      {"PickupOn", 1.0f}, {"PickupType", 0.0f}, {"PickupHeight", 1.0f}, {"PickupDistance", 0.5f},
      {"PickupKeytrack", 0.5f}, {"VeloToLevel", 0.3f}, {"VeloToCharacter", 1.0f}, {"Decay", 0.5f},
      {"DecayKeytrack", 0.5f}, {"Attack", 0.5f}, {"AttackMode", 0.1f}, {"AttackVelo", 0.0f}, {"Release", 0.1f},
      {"BellOn", 1.0f}, {"BellMix", 0.0f}, {"BellPUMix", 0.0f}, {"BellKeytrack", 0.5f}, {"BellDecay", 0.2f},
      {"BellTune", 0.5f}, {"BellKey2Tune", 1.0f}, {"NoiseOn", 1.0f}, {"NoiseMix", 0.0f}, {"NoiseDecay", 0.5f},
      {"NoiseFreq", 0.8f}, {"NoiseRand", 0.0f}, {"NoiseFreqKeytrack", 0.5f}, {"NoiseAttack", 1.0f},
      {"TremoloOn", 1.0f}, {"TremoloDepth", 0.0f}, {"TremoloSync", 1.0f}, {"TremoloMode", 1.0f},
      {"Polyphony", 0.25f}, {"Rate", 0.78f}}},
    {{"TonewheelOrgan"},
     {
      {"Drawbar1", 0.0f}, {"Drawbar2", 0.0f}, {"Drawbar3", 1.0f}, {"Drawbar4", 0.0f}, {"Drawbar5", 0.0f},
      {"Drawbar6", 0.0f}, {"Drawbar7", 0.0f}, {"Drawbar8", 0.0f}, {"Drawbar9", 0.0f}, {"Leakage", 0.0f},
      {"KeyClick", 0.0f}}},
    {{"PhysicalModel"},
     {
      {"Formant", 0.5f}, {"Damping", 0.95f}, {"Inharmonic", 0.0f}, {"Content", 0.0f}}},
    {{"Spectral"},
     {
      {"MinFreq", 0.0f}, {"MaxFreq", 1.0f}, {"MinLev", 0.0f}, {"MaxLev", 1.0f}, {"Attack", 0.0f},
      {"Release", 0.0f}, {"Dissolve", 0.0f}, {"Sync", 0.0f}, {"Rate", 0.0f}, {"Stereo", 0.0f},
      {"StereoLP", 0.0f}, {"Harm", 0.0f}, {"HarmOn", 0.0f}, {"Mix", 1.0f}, {"Gain", 0.5f}}},
    {{"AutoTune"},
     {
      {"RetuneTime", 0.5f}, {"Detection", 0.33f}, {"Range", 0.5f}, {"Key", 0.0f}, {"Scale", 0.08f},
      {"Reference", 0.5f}}},
    {{"PitchDetector"},
     {
      {"Range", 0.5f}}},
    {{"TalkBox"},
     {
      {"Vowel", 0.3f}, {"Formant", 0.5f}, {"LfoSync", 0.0f}, {"LfoRate", 0.5f}, {"LfoWave", 0.0f},
      {"LfoDepth", 0.5f}, {"EnvThresh", 0.5f}, {"EnvAttack", 0.33f}, {"EnvRelease", 0.33f}, {"EnvDepth", 0.5f},
      {"Mix", 1.0f}}},
    {{"Vocoder", "MIDIVocoder"},
     {
      {"Modulator", 0.0f}, {"Mode", 1.0f}, {"Bands", 0.5f}, {"LowBand", 0.25f}, {"HighBand", 0.793f},
      {"LogLin", 0.0f}, {"Resonance", 0.5f}, {"Attack", 0.2f}, {"Release", 0.2f}, {"Formant", 0.5f},
      {"ModMix", 0.0f}, {"ModHigh", 0.0f}, {"VocMix", 0.5f}, {"VocHigh", 0.5f}, {"CarMix", 0.0f}}},
    {{"VocalSynth"},
     {
      {"Stereo", 0.0f}, {"Body", 0.5f}, {"Formant", 0.5f}, {"Fricatives", 0.5f}, {"StopLength", 0.0f},
      {"Test1", 0.25f}, {"Test2", 0.25f}, {"Test3", 0.25f}}},
    {{"SlicePlayer"},
     {
      {"Pitch", 0.5f}, {"Fine", 0.5f}, {"BendRange", 1.0f}, {"PitchEnvDepth", 0.5f}, {"Polyphony", 0.5f},
      {"Start", 0.0f}, {"Extension", 1.0f}, {"FiltOn", 1.0f}, {"FiltMode", 0.0f}, {"Cutoff", 1.0f},
      {"Reso", 0.2f}, {"FiltAttack", 0.0f}, {"FiltHold", 0.0f}, {"FiltDecay", 0.25f}, {"FiltSustain", 0.0f},
      {"FiltRelease", 0.25f}, {"FiltEnvDepth", 0.5f}, {"FiltEnvVel", 0.0f}, {"Attack", 0.03f}, {"Hold", 0.1f},
      {"Decay", 1.0f}, {"Sustain", 0.0f}, {"Release", 0.2f}, {"Level", 0.5f}, {"VelSens", 0.5f}, {"Low", 1.0f},
      {"Mid", 1.0f}, {"High", 1.0f}, {"Snap", 0.0f}, {"ContentInfo", 0.0f}, {"Content", 0.0f},
      {"SliceInfo", 0.0f}, {"OriginalTempo", 0.12f}, {"PreviewInSync", 1.0f}, {"PreviewLooped", 1.0f},
      {"UseRootNote", 0.0f}}},
    {{"Preview"},
     {
      {"Play", 0.0f}, {"Pitch", 0.5f}, {"Level", 0.5f}, {"Sync", 1.0f}, {"Duck", 0.0f}, {"Out", 0.0f},
      {"Content", 0.0f}}},
    {{"VocalDoubler"},
     {
      {"Pitch", 0.15f}, {"PitchSpeed", 0.75f}, {"Delay", 0.28f}, {"Spread", 0.7f}, {"VoiceNum", 0.3f},
      {"LeadVol", 0.7071f}, {"DoubVol", 0.7071f}}},
    {{"PitchShifter"},
     {
      {"Shift", 0.5f}, {"Mode", 0.0f}, {"Mix", 1.0f}}},
    {{"Harmonizer"},
     {
      {"Thru", 0.0f}, {"Mode", 0.0f}, {"Poly", 0.0f}, {"Formant", 0.5f}, {"KeyFormant", 1.0f}, {"Test", 0.0f}}},
    {{"VocalHarmonizer"},
     {
      {"Range", 0.5f}, {"Key", 0.64f}, {"Scale", 0.08f}, {"TimeHumanize", 0.4f}, {"TuneHumanize", 0.2f},
      {"Smooth", 0.5f}, {"Reference", 0.5f}, {"Sync", 1.0f}, {"RootOctSplit", 0.64f}, {"LeadVol", 1.0f},
      {"HarmVol", 0.7f}, {"On1", 1.0f}, {"On2", 1.0f}, {"On3", 1.0f}, {"On4", 1.0f}, {"Mode1", 0.0f},
      {"Mode2", 0.0f}, {"Mode3", 0.0f}, {"Mode4", 0.0f}, {"Vol1", 1.0f}, {"Vol2", 1.0f}, {"Vol3", 1.0f},
      {"Vol4", 1.0f}, {"Pan1", 0.0f}, {"Pan2", 1.0f}, {"Pan3", 0.0f}, {"Pan4", 1.0f}, {"Formant1", 0.5f},
      {"Formant2", 0.5f}, {"Formant3", 0.5f}, {"Formant4", 0.5f}, {"Delay1", 0.0f}, {"Delay2", 0.0f},
      {"Delay3", 0.0f}, {"Delay4", 0.0f}, {"EQOn", 0.0f}, {"EQHigh", 0.5f}, {"EQHighF", 0.5f}, {"EQMid", 0.5f},
      {"EQMidF", 0.5f}, {"EQLow", 0.5f}, {"EQLowF", 0.5f}, {"Note1", 0.36f}, {"Note2", 0.36f},
      {"Note3", 0.72f}, {"Note4", 0.72f}}},
};

// Values a fresh module holds other than its record's default, because the
// default of another record writes them: the cabinet model writes the hidden
// cabinet records, the compressor's mode its punch and adapt, the stretcher's
// mode its grain size.
struct WrittenValue
{
    // Exact name of a single module type. The match is made per type and not per block of
    // kDefaults, so when two types share a block and both have a value written by another default,
    // each needs its own row here.
    const char* type;
    // Record name without the pad wildcard. It is matched against the expanded key during the
    // module check and against the key as spelt in kDefaults during the table check, so it has to
    // be a plain name that reads the same in both places, as "Punch" and "Window" do.
    const char* key;
    // Value that getParameter is expected to report on a fresh module. It replaces the table's
    // value for that comparison only; the record's stored default is still held to kDefaults. For
    // the stretcher's "Window" the stored default must be 0.67 while the live value must be 0.78.
    float value;
};

// These rows depend on the defaults of the records that do the writing. The compressor's and the
// stretcher's "Mode" both stand at 0.0 in kDefaults and the amplifier's "CabModel" at 0.1, so a
// change to one of those defaults means looking at the matching rows again. A row may repeat the
// table's value, as "Trim" does with 0.5, and then changes nothing in the outcome. Each type and
// key pair should appear once, because the lookup stops at the first match.
const WrittenValue kWrittenByAnother[] = {
    {"AmpSimulator", "LowF", 0.152f},    {"AmpSimulator", "LowQ", 0.47f},    {"AmpSimulator", "MidF", 0.455f},
    {"AmpSimulator", "MidQ", 0.106f},    {"AmpSimulator", "MidG", 0.492f},   {"AmpSimulator", "MidShelf", 0.515f},
    {"AmpSimulator", "Comb1", 0.303f},   {"AmpSimulator", "Comb2", 0.886f},  {"AmpSimulator", "CombMix", 0.621f},
    {"AmpSimulator", "HighF", 0.394f},   {"AmpSimulator", "HighQ", 0.4f},    {"AmpSimulator", "Trim", 0.5f},
    {"Compressor", "Punch", 0.0f},       {"Compressor", "Adapt", 0.75f},     {"Stretcher", "Window", 0.78f},
};

// Close enough to count as the same stored number, not merely the same step.
constexpr float kTolerance = 1e-4f;

// Record indices of a module by key.
std::map<std::string, int> indicesByKey(vxDSP* module)
{
    // Keys are copied into std::string, so lookups compare text and not pointers. That matters
    // because the table's literals and the module's key strings are separate objects even when
    // they spell the same name.
    std::map<std::string, int> byKey;
    // The count is read once and bounds the index loop. The indices gathered below are later
    // passed back to getParameterInfo and getParameter, so they must come from this same
    // numbering. With a count of zero the map stays empty, and each record the table names for the
    // type is then reported as missing.
    const int total = module->getParameterCount(true);
    // Entries without a record, without a key or with an empty key are skipped, and the checks run
    // in that order so that a null pointer is never read. Building a std::string from a null key
    // would be undefined behaviour. The index is stored as it stands, not renumbered, so gaps left
    // by skipped entries do no harm. If two records share a key, emplace leaves the first in
    // place, so the lower index is the one that gets checked.
    for (int i = 0; i < total; ++i)
        if (const vxParameterInfo* r = module->getParameterInfo(i); r && r->key && r->key[0])
            byKey.emplace(r->key, i);
    // The map is a snapshot of one module's layout and holds no pointer into the module. It
    // belongs only to the module it was built from, since another type may give the same key a
    // different index: "Mix" is the last record listed for "Delay" but the first for
    // "DiffuserDelay".
    return byKey;
}

// Turns a table key into the record names it stands for. A plain key gives one name and a key with
// a leading star gives sixteen, so the caller can loop over the result without telling the two
// cases apart. Only the first character is treated specially; a star further along would be kept
// as an ordinary character and searched for literally.
std::vector<std::string> expandKey(const char* key)
{
    // Looking at the first character is valid for an empty key too, since that character is then
    // the terminator. An empty key comes back as one empty name, which indicesByKey never stores,
    // so the test would report it as missing and not skip it silently.
    if (key[0] != '*')
        return {key};
    // Filled in pad order, so failures for a pad record are reported from A to P.
    std::vector<std::string> keys;
    // The upper bound is inclusive, which gives sixteen letters. The star is replaced and not
    // kept: key + 1 steps past it and the pad letter goes in front. "*_Pan" becomes "A_Pan",
    // "B_Pan" and so on to "P_Pan", while "*1_Start" becomes "A1_Start" to "P1_Start", the digit
    // being part of the fixed remainder. A module with fewer pads than this would fail on the
    // first letter it lacks.
    for (char pad = 'A'; pad <= 'P'; ++pad)
        keys.push_back(std::string(1, pad) + (key + 1));
    // Returned by value, so the result does not depend on the table's storage. The caller loops
    // directly over the returned vector, which a range-based for keeps alive until the loop ends.
    return keys;
}

// Looks up the value another default leaves in a record, or null when there is none. A pointer is
// returned because no number could serve as a marker for "not found": 0.0 is a real entry, as the
// compressor's "Punch" shows. Callers must therefore test the pointer and not the value behind it.
const float* writtenValue(const std::string& type, const std::string& key)
{
    // Both parts have to match, because short names such as "Window" or "Adapt" are not reserved
    // to one type. Comparing a std::string with a C string compares the text. The reference
    // matters as well: the address returned is that of the element in the static array, so it
    // stays valid after the function ends, whereas the address of a loop copy would not.
    for (const WrittenValue& w : kWrittenByAnother)
        if (type == w.type && key == w.key)
            return &w.value;
    // The usual outcome, since few records are written by another default. For "Delay" and "Mix",
    // for example, no row matches and the caller falls back on the table's 0.5.
    return nullptr;
}

// Collects the type names that become the parameters of the test suite, which makes kDefaults the
// only place where a type has to be added. A new block gets its own test case without any further
// registration.
std::vector<std::string> tableTypes()
{
    // A vector and not a set, so that test cases run and are listed in the order of the table; a
    // sorted container would put them in alphabetical order.
    std::vector<std::string> types;
    // A name already collected is dropped. Without this, a type named in two blocks would give two
    // test cases the same name, and GoogleTest requires the names in an instantiation to be
    // unique. No expectation is lost, because the test body visits each block that names its type.
    // The search compares text, so it also recognises a repeated name held in a different literal.
    // It is linear for each name, which is of no concern for a table of this size.
    for (const TypeDefaults& t : kDefaults)
        for (const char* type : t.types)
            if (std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(type);
    // One entry for each distinct type, whatever the number of blocks naming it. The shared block
    // for "Vocoder" and "MIDIVocoder" adds two entries, not one.
    return types;
}

// Carries the type name as its parameter and holds no state of its own. GoogleTest creates a new
// fixture object for each parameter, and the module is built inside the test body, so no value can
// pass from one type's check to the next. The parameter is a std::string, which lets the body
// compare it with the table's C strings by content.
class ModuleDefaults : public ::testing::TestWithParam<std::string>
{
};

// Every record the table names exists, carries the table's default, and a
// freshly built module holds it (or what another default writes into it).
TEST_P(ModuleDefaults, MatchTheTable)
{
    // A reference to the parameter GoogleTest holds for this case, so it stays valid throughout
    // the body. The name goes into each message because a failure is otherwise hard to place: keys
    // such as "Mix" and "Rate" occur in many types.
    const std::string& type = GetParam();
    // Built anew for each type and named as a local so that it stays in scope while the module
    // pointer taken from it is in use. The body only reads from the module. Setting a parameter
    // anywhere before the checks below would spoil them, since they are about the state straight
    // after construction.
    ModuleRig rig(type);
    // This has to be a fatal check. ASSERT_TRUE leaves the test at once, whereas an EXPECT would
    // carry on and use a module that was not built. The other types are separate test cases and
    // still run.
    ASSERT_TRUE(rig.valid()) << type << " builds no module";
    // Taken only after the rig has been found valid. The plain pointer is used for both kinds of
    // reading below, the record descriptions and the live values.
    vxDSP* module = rig.module();
    // Built once for the module instead of searching its records for each table row. Pad keys make
    // this worthwhile: one starred row alone needs sixteen lookups.
    const std::map<std::string, int> byKey = indicesByKey(module);

    // Counts the records actually compared, so that a case which compares nothing cannot pass
    // merely because no expectation failed. Rows whose record is missing are not counted.
    int checked = 0;
    // The whole table is walked even after a block has matched, since nothing prevents another
    // block from naming the same type.
    for (const TypeDefaults& t : kDefaults) {
        // Reset for each block; if it were declared outside the loop, one match would make every
        // later block count as a match too, and the module would be checked against records of
        // other types.
        bool listed = false;
        // The comparison is on the full name, so "Delay" does not pick up the blocks for
        // "DynamicDelay" or "TapeDelay". Once true the flag stays true. For "SuperAnalog" in the
        // block it shares with "Sampler", the first name gives false, the second gives true, and
        // the block is used.
        for (const char* name : t.types)
            listed = listed || type == name;
        // Blocks for other types are passed over quietly. Their records may not exist in this
        // module at all, so checking them here would report failures that mean nothing.
        if (!listed)
            continue;
        // From here on, failures are recorded without leaving the loop. One run therefore shows
        // all the records of a type that disagree with the table, which helps when a change to a
        // module moves several defaults at once.
        for (const RecordDefault& d : t.records) {
            // A starred row holds the same value for each pad, so the sixteen records are compared
            // one after another with the one d.value. The inner name is the expanded one, and it
            // is this name, not the row's own key, that is used for the lookups and messages
            // below.
            for (const std::string& key : expandKey(d.key)) {
                // find is used and not operator[], which on a missing key would insert index 0 and
                // so compare the wrong record; the const map rules that out in any case.
                const auto found = byKey.find(key);
                // A missing record is a failure in its own right, which catches a renamed or
                // removed parameter. Presets and states refer to the same defaults, so a vanished
                // name must not go by as merely untested.
                if (found == byKey.end()) {
                    // Non-fatal, so the rest of the records are still looked at. For a starred row
                    // the message names the exact pad record, for example "C_Pan", and not the
                    // pattern.
                    ADD_FAILURE() << type << " has no record " << key;
                    // Needed because the iterator is at the end of the map here, and reading an
                    // index from it would be undefined behaviour. It moves on to the next expanded
                    // name, so the other pads of a starred row are still checked.
                    continue;
                }
                // There is no null check because the map holds only indices for which this same
                // call gave a record with a usable key, and nothing in the body alters the module
                // between the two calls.
                const vxParameterInfo* record = module->getParameterInfo(found->second);
                // First of two separate checks: the default stored in the record's description.
                // The absolute difference is used so that an error in either direction counts.
                // Were the stored default not a number, the comparison would be false and the
                // check would fail, so such a value cannot slip through. Both numbers are printed,
                // which shows at once whether the table or the module needs attention.
                EXPECT_LT(std::fabs(record->defaultValue - d.value), kTolerance)
                    << type << " record " << key << ": table " << d.value << ", module " << record->defaultValue;
                // Asked with the expanded name and only for the live value. The stored default has
                // already been compared with the table's own figure, so a row in kWrittenByAnother
                // cannot excuse a wrong default.
                const float* written = writtenValue(type, key);
                // The condition tests whether a row was found, not whether its value is non-zero.
                // For the compressor's "Punch" the row holds 0.0, so held becomes 0.0 and not the
                // table's 0.5. For the compressor's "Knee" there is no row, and held is the
                // table's 0.5.
                const float held = written ? *written : d.value;
                // Second check: what the module reports right after construction. It is kept apart
                // from the first because a record can describe the right default while the module
                // starts with another value, or the reverse. The stretcher's "Window" shows both
                // at work: 0.67 is expected of the description and 0.78 of the live value. The
                // second getParameter call, in the message, is made only when the check fails.
                EXPECT_LT(std::fabs(module->getParameter(found->second) - held), kTolerance)
                    << type << " record " << key << " holds " << module->getParameter(found->second)
                    << " when fresh, not " << held;
                // Counted whether or not the two checks passed, since the number says how much was
                // compared and not how much was right. A starred row adds one for each pad record
                // found, up to sixteen.
                ++checked;
            }
        }
    }
    // Guards against a case that passes without testing anything. The type names come from the
    // table itself, so a block is found for each of them; the count can still end at zero if the
    // blocks list no records, or if none of the listed records exists in the module.
    // "ConvolutionLeslie", with a single row, reaches exactly one.
    EXPECT_GT(checked, 0) << type << " is not in the table";
}

// Makes one test case per type, so one type failing, even fatally, does not hide the rest. The
// lambda uses the type name as the suffix in place of GoogleTest's default running number, giving
// names such as EveryTabledType/ModuleDefaults.MatchTheTable/Phaser that can be used in a filter.
// Such suffixes must be unique and plain alphanumeric, so a registered name with a space or a
// hyphen would need converting here. GoogleTest evaluates the parameter list when it is
// initialised, after kDefaults has been constructed.
INSTANTIATE_TEST_SUITE_P(EveryTabledType, ModuleDefaults, ::testing::ValuesIn(tableTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The values written by another default belong to records the table names.
TEST(ModuleDefaultsTable, WrittenValuesBelongToTabledRecords)
{
    // Checks the exceptions against the table without building a module. It is needed because the
    // module check only asks for exceptions by names taken from kDefaults: a row with a misspelt
    // type or key would never be asked for, and nothing else would reveal that it had no effect.
    for (const WrittenValue& w : kWrittenByAnother) {
        // Starts afresh for each row, so one valid row cannot cover for a later one that matches
        // nothing.
        bool found = false;
        // Type and key must be found in the same block: a key that exists only under some other
        // type does not count. For "Compressor" and "Adapt", the block naming that type is
        // searched and its "Adapt" row sets the flag. The type is compared with strcmp because
        // both sides are C strings here, and == would compare addresses. Once the flag is set, the
        // short-circuit skips further key comparisons and the loops simply run out. Keys are
        // compared as spelt in the table, with no expansion of a star.
        for (const TypeDefaults& t : kDefaults)
            for (const char* type : t.types)
                if (std::strcmp(type, w.type) == 0)
                    for (const RecordDefault& d : t.records)
                        found = found || std::strcmp(d.key, w.key) == 0;
        // Non-fatal, so each row without a counterpart is named in a single run. Only the names
        // are checked here; whether the value is right is left to the module check, which compares
        // it with a live module.
        EXPECT_TRUE(found) << w.type << " " << w.key;
    }
}

} // namespace
