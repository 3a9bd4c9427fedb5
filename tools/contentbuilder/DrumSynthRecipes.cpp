/*
 * Describes 54 drum sounds as settings on the drum synthesizer's parameters and writes each as a
 * pair of text presets, ".adss" for the parameter values and ".adsm" for the macros and pitch key.
 * Small scale functions turn Hz, milliseconds and ratios into 0..1 values. Layer sketches put
 * those into a Recipe, and the instrument functions adjust the sketches and add macros.
 * drumSynthRecipes() gathers the results once, and the file functions turn parameter keys into
 * numbers through the synthesizer's own table. A key the table lacks throws std::invalid_argument,
 * which writeDrumSynthPresets() turns into a log line and a false result.
 */
#include "tools/contentbuilder/DrumSynthRecipes.h"

#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumSynth.h"
#include "engine/drum/DrumSynthTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace contentbuilder {

namespace {

using Nox::T8::DrumSynth;

// Parameters below this index do not belong to a layer. Both preset files count from here, so
// parameter kFirstLayer is written as number 0, and a setting or macro target below it is refused.
constexpr int kFirstLayer = DrumSynth::kFirstLayerParameter;
constexpr int kParameters = DrumSynth::kParameterCount;

// Finds a parameter's index in the table by its exact key and throws std::invalid_argument when
// there is none. Recipe calls it as soon as a key is set, so a misspelt key stops the build of the
// recipes instead of yielding a preset that lacks the setting.
int indexOf(const std::string& key)
{
    // Built on the first call and kept, since the many settings would otherwise each search the
    // whole table.
    static const std::map<std::string, int> indices = [] {
        std::map<std::string, int> m;
        const vxParameterInfo* records = Nox::T8::DrumSynthTable::records();
        // Records without a key are passed over, because a std::string cannot be made from a null
        // pointer. If two records shared a key, the later index would win.
        for (int i = 0; i < kParameters; ++i)
            if (records[i].key)
                m[records[i].key] = i;
        return m;
    }();
    const auto found = indices.find(key);
    if (found == indices.end())
        throw std::invalid_argument("no drum synthesizer parameter \"" + key + "\"");
    return found->second;
}

// Plain values to normalised ones, by the ranges of the parameter table.
float linear(float value, float low, float high) { return std::clamp((value - low) / (high - low), 0.0f, 1.0f); }
// Equal frequency ratios give equal steps. On the 80 to 14000 Hz scale of sweepHz, the halfway
// value 0.5 is the geometric mean, about 1058 Hz, not the arithmetic 7040 Hz. Both value and low
// must be above zero for the logarithm to exist.
float exponential(float value, float low, float high)
{
    return std::clamp(std::log(value / low) / std::log(high / low), 0.0f, 1.0f);
}
// 47 Hz gives (47 - 30) / 50 = 0.34. Anything under 30 Hz or over 80 Hz is clamped to an end of
// the range without notice.
float kickHz(float hz) { return linear(hz, 30.0f, 80.0f); }          // KFreq, MK9Freq
// 3000 Hz gives ln(37.5) / ln(175), about 0.70.
float sweepHz(float hz) { return exponential(hz, 80.0f, 14000.0f); } // KStartFreq, MK9StartFreq
// This scale and toneHz10 drive the same parameter, and the x10 switch decides which one holds. A
// value made with the wrong one is still a valid 0..1 number, so nothing reports the mix-up: 500
// Hz is about 0.48 here but only about 0.02 on the x10 scale.
float toneHz(float hz) { return linear(hz, 30.0f, 1000.0f); }        // MKtFreq, x10 off
float toneHz10(float hz) { return linear(hz, 300.0f, 10000.0f); }    // MKtFreq, x10 on
float ringHz(float hz) { return linear(hz, 100.0f, 4000.0f); }       // MRmFreq1
float ratio(float r) { return linear(r, 1.0f, 20.0f); }              // MRmFreq2, MRmFreq3
// The scale is logarithmic over a span of 800 to 1, so a ratio of 1.7 lands at ln(13.6) / ln(800),
// about 0.39.
float fmRatio(float r) { return exponential(r, 0.125f, 100.0f); }    // MKtFMModFreq
// 90 grains a second gives ln(45) / ln(500), about 0.61.
float grainHz(float hz) { return exponential(hz, 2.0f, 1000.0f); }   // MGnGrainSpeed
float holdMs(float ms) { return linear(ms, 0.0f, 500.0f); }          // the Hold parameters

// Index of a noise layer's band (0 = 150 Hz to 11 = 12 kHz) as MGnDensity.
float band(float b) { return b / 11.0f; }
// A noise filter frequency in Hz as the 0..1 cutoff the layer's filters take.
float cutoff(float hz) { return (std::log(hz) - 3.1514f) / 8.0f; }
// MGnMidFreq and MGnBandWidth for a band from lowHz to highHz ("24LH"
// modes: the high-pass at the low edge, the low-pass at the high edge).
float midOf(float lowHz, float highHz) { return ((cutoff(lowHz) + cutoff(highHz)) / 2.0f - 0.3f) / 0.6f; }
// The low 0.15 is the narrowest gap between the two cutoffs that the parameter can express. As
// cutoff() divides the logarithm by 8, that gap is a frequency ratio of e^1.2, about 3.3. A band
// of 7000 to 16000 Hz has a ratio of only 2.3, so its width clamps to 0 while midOf still centres
// it.
float widthOf(float lowHz, float highHz) { return std::clamp(((cutoff(highHz) - cutoff(lowHz)) - 0.15f) / 0.65f, 0.0f, 1.0f); }

// A recipe written as a chain: settings by key, macros, the pitch key.
class Recipe
{
public:
    // Starts with no settings, macros or pitch key. The instrument and model also become the
    // folder and file name of the preset, so the pair has to be unique among the recipes or one
    // preset would overwrite another.
    Recipe(const char* instrument, const char* model)
    {
        m_r.instrument = instrument;
        m_r.model = model;
    }
    // Holds one entry per key: setting a key again replaces its value in place. The sketches
    // depend on this, because a recipe calls noise() or kick() first and then overrides single
    // values, as when a ride changes the 20 ms hold of noise() to 200 ms. An override must
    // therefore come after the sketch, or the sketch would replace it.
    Recipe& set(const std::string& key, float x)
    {
        // Called only for its exception; the index itself is not needed until the files are
        // written.
        indexOf(key);
        for (DrumSynthSetting& s : m_r.settings)
            if (s.key == key) {
                s.value = x;
                return *this;
            }
        m_r.settings.push_back({key, x});
        return *this;
    }
    // Sets a parameter that selects from a list. The parameter's own type converts the list index
    // to the normalised value, so recipes need not know how many entries the list has. indexOf
    // throws on an unknown key before the table is read.
    Recipe& choice(const std::string& key, int index)
    {
        return set(key, Nox::T8::DrumSynthTable::records()[indexOf(key)].type->fromIndex(index));
    }
    Recipe& on(const std::string& prefix) { return set(prefix + "On", 1.0f); }
    // Macros are numbered by the order of these calls, so moving one within a chain changes its
    // number in the ".adsm" file. Keys, name and target count are not checked here but in
    // drumSynthMacroFile(), so a mistake in them shows up only when the presets are written.
    Recipe& macro(const char* name, float position, std::vector<DrumSynthMacroTarget> targets)
    {
        m_r.macros.push_back({name, position, std::move(targets)});
        return *this;
    }
    // Names the parameter that follows the pitch. Recipes that never call this get no "Pitch" line
    // in the macro file, as with the claps, rides and crashes.
    Recipe& pitch(const char* key)
    {
        indexOf(key);
        m_r.pitch = key;
        return *this;
    }
    // Returns a copy, so the builder keeps its own recipe and is left unchanged.
    DrumSynthRecipe done() const { return m_r; }

private:
    DrumSynthRecipe m_r;
};

// ---------------------------------------------------------------------------
// Layer sketches the models start from.

// A pitch-swept kick of the kick layer.
Recipe& kick(Recipe& r, float hz, float decay)
{
    // The 60 ms hold becomes 60 / 500 = 0.12. The returned reference is the caller's own builder,
    // so the recipe can go on chaining and override what was set here.
    return r.on("K").set("KLevel", 0.72f).set("KFreq", kickHz(hz)).set("KDecay", decay).set("KHold", holdMs(60.0f));
}

// A tone layer: prefix "MKt" or "MKt2"; frequencies above 1000 Hz take the
// x10 range.
Recipe& tone(Recipe& r, const std::string& t, float hz, float level, float decay)
{
    // The prefix is joined to each parameter name, so one sketch serves both tone layers: "MKt2"
    // with "Level" gives the key "MKt2Level".
    r.on(t).set(t + "Level", level).set(t + "Decay", decay);
    // 2500 Hz takes the x10 range and becomes 2200 / 9700, about 0.23. Exactly 1000 Hz stays in
    // the plain range, as its top value 1.0. In the plain case the x10 switch is not touched and
    // keeps the table's default. A macro that moves the frequency must use the scale chosen here.
    if (hz > 1000.0f)
        r.set(t + "FreqX10", 1.0f).set(t + "Freq", toneHz10(hz));
    else
        r.set(t + "Freq", toneHz(hz));
    return r;
}

// A noise layer: prefix "MGn" or "MGn2"; source band, filter band in Hz,
// level and decay. "Env" grains: the same noise on every hit.
Recipe& noise(Recipe& r, const std::string& n, float sourceBand, float lowHz, float highHz, float level, float decay)
{
    // For the filter band 1800 to 12000 Hz the cutoffs are about 0.543 and 0.780. Their mean 0.662
    // gives MidFreq (0.662 - 0.3) / 0.6, about 0.60, and their gap 0.237 gives BandWidth (0.237 -
    // 0.15) / 0.65, about 0.13. The source band may fall between two bands: 8.5 becomes 8.5 / 11,
    // about 0.77.
    return r.on(n)
        .set(n + "Level", level)
        .set(n + "Decay", decay)
        .set(n + "Density", band(sourceBand))
        .set(n + "MidFreq", midOf(lowHz, highHz))
        .set(n + "BandWidth", widthOf(lowHz, highHz))
        .set(n + "Hold", holdMs(20.0f))
        .choice(n + "GrainMode", 2)
        .set(n + "GrainSpeed", 1.0f);
}

// A noise layer through a band-pass network ("2BP Mix" or "BP Mix") around
// centreHz, wholly filtered.
Recipe& bandNoise(Recipe& r, const std::string& n, int mode, float sourceBand, float centreHz, float level, float decay)
{
    // Passing the centre as both edges gives noise() a band of no width, so BandWidth comes out as
    // 0 there and has to be replaced by 1 afterwards. MidFreq is worked out again by the same
    // formula, this time clamped: 9000 Hz has a cutoff of about 0.744 and so a MidFreq of about
    // 0.74. The mode index is handed to choice() as it is.
    return noise(r, n, sourceBand, centreHz, centreHz, level, decay)
        .choice(n + "Bandpass", mode)
        .set(n + "MidFreq", std::clamp((cutoff(centreHz) - 0.3f) / 0.6f, 0.0f, 1.0f))
        .set(n + "BandWidth", 1.0f);
}

// A sample layer playing cymbal sample `sample` ("808-1" = 0 ... "909-CR" = 6),
// its level falling by `decay` alone after a short hold.
Recipe& cymbal(Recipe& r, const std::string& s, int sample, float level, float decay)
{
    // The sample number goes through choice(), so it is an index into the parameter's list and not
    // a 0..1 value. The 40 ms hold becomes 0.08; recipes that need another one set it after this
    // call.
    return r.on(s)
        .choice(s + "Sample", sample)
        .set(s + "Level", level)
        .set(s + "Decay", decay)
        .set(s + "Hold", holdMs(40.0f))
        .set(s + "HoldDecay", 1.0f)
        .choice(s + "ClipLPMode", 0);
}

// ---------------------------------------------------------------------------
// Kick

std::vector<DrumSynthRecipe> kicks()
{
    // Each block below builds one sound in a local Recipe and appends a finished copy. The order
    // of the blocks is the order in which the presets are listed and written.
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Kick", "Hybrid");
        // These overrides have to follow kick(), which sets the shared level, frequency, decay and
        // hold.
        kick(r, 47.0f, 0.42f).set("KStartFreq", sweepHz(3000.0f)).set("KPunch", 0.6f).set("KAttack", 0.75f);
        tone(r, "MKt", 160.0f, 0.3f, 0.12f).set("MKtPitch", 0.3f).set("MKtHarmLevel", 0.3f);
        // A macro carries its own start and end values, apart from the settings above. Here the
        // middle of Tune is 49 Hz while the recipe sets 47 Hz. The settings go to the ".adss" file
        // and the macros to the ".adsm" file, and no code compares the two, so a change to one
        // calls for a look at the other.
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(36.0f), kickHz(62.0f)}, {"MKtFreq", toneHz(120.0f), toneHz(210.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.3f, 0.55f}})
            .macro("Punch", 0.5f, {{"KPunch", 0.2f, 1.0f}, {"KAttack", 0.4f, 1.0f}})
            .macro("Click", 0.5f, {{"MKtLevel", 0.0f, 0.6f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Trancy");
        kick(r, 52.0f, 0.36f).set("KStartFreq", sweepHz(5000.0f)).set("KPitchSpeed", 0.65f).set("KDist", 0.3f)
            .set("KHarm", 0.3f).set("KHarmDecay", 0.2f);
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(40.0f), kickHz(66.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.25f, 0.5f}})
            .macro("Drive", 0.4f, {{"KDist", 0.0f, 0.8f}})
            .macro("Pitch", 0.5f, {{"KPitchSpeed", 0.4f, 0.9f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Eightish");
        // Uses the MK9 layer alone, so the K parameters stay at the table's defaults and their
        // layer stays off. The macros and the pitch key must then name MK9 parameters to reach the
        // layer that is on.
        r.on("MK9").choice("MK9NineMode", 1).set("MK9Freq", kickHz(48.0f)).set("MK9Decay", 0.55f)
            .set("MK9StartFreq", sweepHz(300.0f)).set("MK9Level", 0.7f);
        // A macro may move a parameter the recipe does not set. MK9Sat is missing above, so the
        // ".adss" file holds the table's default for it, and only the macro brings in the range
        // 0.2 to 0.9.
        r.macro("Tune", 0.5f, {{"MK9Freq", kickHz(36.0f), kickHz(62.0f)}})
            .macro("Decay", 0.5f, {{"MK9Decay", 0.4f, 0.7f}})
            .macro("Drive", 0.3f, {{"MK9Sat", 0.2f, 0.9f}})
            .pitch("MK9Freq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Ninish");
        r.on("MK9").choice("MK9NineMode", 2).set("MK9Freq", kickHz(52.0f)).set("MK9Decay", 0.45f)
            .set("MK9Level", 0.7f);
        r.macro("Tune", 0.5f, {{"MK9Freq", kickHz(40.0f), kickHz(66.0f)}})
            .macro("Decay", 0.5f, {{"MK9Decay", 0.3f, 0.6f}})
            .macro("Attack", 0.5f, {{"MK9PulseLev", 0.0f, 1.0f}, {"MK9HiLev", 0.0f, 1.0f}, {"MK9NoiseLev", 0.0f, 1.0f}})
            .macro("Drive", 0.3f, {{"MK9Sat", 0.2f, 0.9f}})
            .pitch("MK9Freq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Hard 1");
        kick(r, 55.0f, 0.4f).set("KDist", 0.5f).set("KAttack", 1.0f).set("KPunch", 0.9f).set("KClick", 0.6f);
        // A target's start may lie above its end. In Click the KPitchSpeed goes from 0.7 down to
        // 0.4 while the other three targets rise. drumSynthMacroFile() clamps both ends to 0..1
        // but does not put them in order.
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(42.0f), kickHz(68.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.28f, 0.52f}})
            .macro("Drive", 0.5f, {{"KDist", 0.1f, 0.9f}})
            .macro("Click", 0.5f, {{"KClick", 0.0f, 1.0f}, {"KAttack", 0.3f, 1.0f},
                                   {"KStartFreq", sweepHz(600.0f), sweepHz(10000.0f)}, {"KPitchSpeed", 0.7f, 0.4f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Hard 2");
        kick(r, 50.0f, 0.42f).set("KDistType", 1.0f).set("KDist", 0.6f).set("KHarm", 0.4f).set("KHarmTrack", 1.0f);
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(38.0f), kickHz(64.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.3f, 0.55f}})
            .macro("Drive", 0.5f, {{"KDist", 0.2f, 1.0f}})
            .macro("Harmonics", 0.5f, {{"KHarm", 0.0f, 0.8f}, {"KHarm05", 0.0f, 0.5f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Clipped");
        // Replaces the level of 0.72 that kick() has just set.
        kick(r, 50.0f, 0.42f).set("KDist", 1.0f).set("KLevel", 0.62f);
        tone(r, "MKt", 100.0f, 0.25f, 0.2f).set("MKtDist", 0.8f).set("MKtHarmLevel", 0.0f);
        // The two Tune ranges keep the tone layer an octave above the kick: 38 to 76 Hz at the
        // start, 64 to 128 Hz at the end, as with the 50 and 100 Hz set above. Changing one range
        // alone would make the interval drift as the macro turns.
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(38.0f), kickHz(64.0f)}, {"MKtFreq", toneHz(76.0f), toneHz(128.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.3f, 0.55f}, {"MKtDecay", 0.1f, 0.3f}})
            .macro("Drive", 0.7f, {{"KDist", 0.5f, 1.0f}, {"MKtDist", 0.3f, 1.0f}})
            .macro("Pitch", 0.5f, {{"KPitchSpeed", 0.3f, 0.8f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Driven 8");
        r.on("MK9").choice("MK9NineMode", 1).set("MK9Freq", kickHz(47.0f)).set("MK9Decay", 0.55f)
            .set("MK9Sat", 0.85f).set("MK9PostSat", 0.5f).set("MK9Level", 0.62f);
        r.macro("Tune", 0.5f, {{"MK9Freq", kickHz(36.0f), kickHz(62.0f)}})
            .macro("Decay", 0.5f, {{"MK9Decay", 0.4f, 0.7f}})
            .macro("Drive", 0.6f, {{"MK9Sat", 0.4f, 1.0f}, {"MK9PostSat", 0.0f, 1.0f}})
            .pitch("MK9Freq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Realish A");
        kick(r, 55.0f, 0.35f).set("KStartFreq", sweepHz(900.0f)).set("KPunch", 0.8f);
        tone(r, "MKt", 90.0f, 0.35f, 0.3f).set("MKtHarmLevel", 0.5f).set("MKtHarmWidth", 0.3f).set("MKtPitch", 0.1f);
        // At 2500 Hz this layer takes the x10 range inside tone(), while the 90 Hz layer before it
        // stays in the plain one. The two layers have separate switches, so they do not disturb
        // each other.
        tone(r, "MKt2", 2500.0f, 0.4f, 0.08f).set("MKt2HarmLevel", 0.0f).set("MKt2Attack", 0.05f);
        // Tune keeps the ratio between the layers: 44 to 72, 55 to 90 and 66 to 108 Hz are all 1
        // to 1.64. MKtDecay is a target of both Decay and Shell, so the macro file gets a line for
        // it under each of them, with different ranges.
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(44.0f), kickHz(66.0f)}, {"MKtFreq", toneHz(72.0f), toneHz(108.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.25f, 0.5f}, {"MKtDecay", 0.2f, 0.45f}})
            .macro("Beater", 0.5f, {{"MKt2Level", 0.0f, 0.8f}})
            .macro("Shell", 0.5f, {{"MKtLevel", 0.0f, 0.7f}, {"MKtDecay", 0.1f, 0.5f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Kick", "Realish B");
        kick(r, 48.0f, 0.4f).set("KRumble", 0.4f).set("KStartFreq", sweepHz(1200.0f));
        tone(r, "MKt", 75.0f, 0.3f, 0.3f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.4f);
        r.macro("Tune", 0.5f, {{"KFreq", kickHz(38.0f), kickHz(60.0f)}, {"MKtFreq", toneHz(60.0f), toneHz(94.0f)}})
            .macro("Decay", 0.5f, {{"KDecay", 0.28f, 0.55f}})
            .macro("Pitch", 0.5f, {{"KPitchSpeed", 0.3f, 0.8f}})
            .macro("Shell", 0.5f, {{"MKtLevel", 0.0f, 0.7f}, {"MKtDecay", 0.1f, 0.5f}})
            .pitch("KFreq");
        out.push_back(r.done());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Snare

std::vector<DrumSynthRecipe> snares()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Snare", "Eightish");
        tone(r, "MKt", 238.0f, 0.35f, 0.2f).set("MKtHarmLevel", 0.0f).set("MKtPitch", 0.05f);
        tone(r, "MKt2", 476.0f, 0.25f, 0.15f).set("MKt2HarmLevel", 0.0f).set("MKt2Pitch", 0.05f);
        noise(r, "MGn", 9.0f, 1800.0f, 12000.0f, 0.8f, 0.35f).set("MGnHold", holdMs(20.0f));
        // The second tone stays an octave above the first at both ends, 180 with 360 Hz and 300
        // with 600 Hz, matching the 238 and 476 Hz of the settings. Both layers are below 1000 Hz
        // throughout, so both ranges use toneHz.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(180.0f), toneHz(300.0f)}, {"MKt2Freq", toneHz(360.0f), toneHz(600.0f)}})
            .macro("Snap", 0.5f, {{"MGnLevel", 0.5f, 0.95f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.15f, 0.55f}})
            .macro("Tone", 0.5f, {{"MKtLevel", 0.1f, 0.5f}, {"MKt2Level", 0.05f, 0.4f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Ninish");
        tone(r, "MKt", 190.0f, 0.35f, 0.18f).set("MKtPitch", 0.2f).set("MKtHarmLevel", 0.4f);
        // The noise() sketch does not set a Bandpass mode, so recipes that do not choose one,
        // unlike this one, keep the table's default.
        noise(r, "MGn", 8.0f, 1500.0f, 11000.0f, 0.8f, 0.38f).choice("MGnBandpass", 2);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(150.0f), toneHz(250.0f)}})
            .macro("Snap", 0.5f, {{"MGnLevel", 0.5f, 0.95f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.25f, 0.5f}})
            .macro("Tone", 0.5f, {{"MKtLevel", 0.1f, 0.5f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Realish");
        tone(r, "MKt", 200.0f, 0.3f, 0.2f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.6f).set("MKtHarmWidth", 0.4f);
        noise(r, "MGn", 8.5f, 1200.0f, 12000.0f, 0.75f, 0.42f);
        // The second noise layer has parameters of its own under the prefix "MGn2", so nothing set
        // here replaces the first layer's values.
        noise(r, "MGn2", 10.0f, 3000.0f, 14000.0f, 0.5f, 0.15f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(160.0f), toneHz(260.0f)}})
            .macro("Snares", 0.5f, {{"MGnLevel", 0.45f, 0.95f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.3f, 0.55f}, {"MKtDecay", 0.12f, 0.3f}})
            .macro("Tone", 0.5f, {{"MKtLevel", 0.1f, 0.5f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Ringy");
        tone(r, "MKt", 330.0f, 0.3f, 0.35f).set("MKtHarmLevel", 0.9f).set("MKtHarmDamp", 0.85f);
        noise(r, "MGn", 9.0f, 1500.0f, 12000.0f, 0.75f, 0.35f);
        // Ring moves two parameters together, the decay of the tone and the damping of its
        // harmonics. The noise layer has its own decay under the Decay macro.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(250.0f), toneHz(420.0f)}})
            .macro("Ring", 0.5f, {{"MKtDecay", 0.2f, 0.5f}, {"MKtHarmDamp", 0.6f, 0.95f}})
            .macro("Snap", 0.5f, {{"MGnLevel", 0.45f, 0.95f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.1f, 0.6f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Comp A");
        tone(r, "MKt", 210.0f, 0.3f, 0.2f).set("MKtHarmLevel", 0.5f).set("MKtPitch", 0.15f);
        tone(r, "MKt2", 1800.0f, 0.12f, 0.05f).set("MKt2HarmLevel", 0.3f);
        noise(r, "MGn", 9.0f, 1600.0f, 12000.0f, 0.75f, 0.36f);
        noise(r, "MGn2", 6.0f, 500.0f, 4000.0f, 0.45f, 0.25f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(160.0f), toneHz(270.0f)}})
            .macro("Snap", 0.5f, {{"MGnLevel", 0.45f, 0.95f}, {"MKt2Level", 0.0f, 0.3f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.25f, 0.5f}, {"MGn2Decay", 0.15f, 0.4f}})
            .macro("Body", 0.5f, {{"MKtLevel", 0.1f, 0.5f}, {"MGn2Level", 0.2f, 0.7f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Comp B");
        tone(r, "MKt", 185.0f, 0.3f, 0.25f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.5f);
        noise(r, "MGn", 8.0f, 1200.0f, 10000.0f, 0.75f, 0.4f);
        // The ring modulator has no sketch function, so it is switched on and set by hand. Its
        // frequency of 540 Hz becomes 440 / 3900, about 0.11. The levels that Metal moves are not
        // set here and keep the table's defaults in the ".adss" file.
        r.on("MRm").set("MRmFreq1", ringHz(540.0f)).set("MRmLinDec", 0.2f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(140.0f), toneHz(240.0f)}})
            .macro("Snap", 0.5f, {{"MGnLevel", 0.45f, 0.95f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.28f, 0.52f}})
            .macro("Metal", 0.3f, {{"MRmLev1", 0.0f, 0.8f}, {"MRmLev2", 0.0f, 0.8f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Snare", "Bandpass");
        tone(r, "MKt", 220.0f, 0.25f, 0.18f).set("MKtHarmLevel", 0.3f);
        // The resonance has to be set here because bandNoise() leaves it at the table's default.
        // The Band macro below gives raw MidFreq values, not Hz.
        bandNoise(r, "MGn", 4, 9.0f, 3500.0f, 0.8f, 0.35f).set("MGnFilterReso", 0.5f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(170.0f), toneHz(280.0f)}})
            .macro("Band", 0.5f, {{"MGnMidFreq", 0.55f, 0.85f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.25f, 0.5f}})
            .macro("Tone", 0.5f, {{"MKtLevel", 0.05f, 0.45f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Clap: bursts of noise ("Count" grains) through the clap filter.

Recipe& clap(Recipe& r, const std::string& n, int bursts, float burstHz, float level)
{
    // Starts from noise() and then replaces its grain mode, grain speed, filter position, width
    // and hold. What remains of the sketch is the switch, the level, the decay of 0.4 and the
    // source band 6.5. The 700 to 5000 Hz passed here does not reach the result, since MidFreq and
    // BandWidth are set again below; change those two to move the filter. The burst count is
    // written in ninths, half a step above bursts - 1: four bursts give 3.5 / 9, about 0.39, and
    // nine are the most that stay within 1.
    noise(r, n, 6.5f, 700.0f, 5000.0f, level, 0.4f)
        .choice(n + "GrainMode", 0)
        .choice(n + "Bandpass", 3)
        .set(n + "TweakVol", 0.55f)
        .set(n + "GrainSpeed", grainHz(burstHz))
        .set(n + "GrainSpeedVari", 0.15f)
        .set(n + "GrainSpeedEnvDepth", (float(bursts - 1) + 0.5f) / 9.0f)
        .set(n + "GrainDecay", 0.25f)
        .set(n + "GrainSpeedDecay", 0.6f)
        .set(n + "MidFreq", 0.4f)
        .set(n + "BandWidth", 0.5f)
        .set(n + "FilterReso", 0.3f)
        .set(n + "Hold", holdMs(90.0f));
    return r;
}

// The clap recipes set no pitch key, so their macro files end without a "Pitch" line.
std::vector<DrumSynthRecipe> claps()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Clap", "Noisy");
        clap(r, "MGn", 4, 90.0f, 0.8f);
        // 25 on a scale from 0 to 200 gives 0.125. The general linear() is used directly because
        // there is no named helper for this range.
        noise(r, "MGn2", 7.0f, 800.0f, 6000.0f, 0.45f, 0.4f).set("MGn2Start", linear(25.0f, 0.0f, 200.0f));
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.25f, 0.6f}})
            .macro("Decay", 0.5f, {{"MGnGrainSpeedDecay", 0.3f, 0.9f}, {"MGn2Decay", 0.3f, 0.55f}})
            .macro("Noise", 0.5f, {{"MGn2Level", 0.05f, 0.95f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Clap", "Clappy");
        clap(r, "MGn", 5, 80.0f, 0.85f);
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.25f, 0.6f}})
            .macro("Decay", 0.5f, {{"MGnGrainSpeedDecay", 0.3f, 0.9f}})
            .macro("Snap", 0.5f, {{"MGnGrainDecay", 0.05f, 0.45f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Clap", "Clicky");
        // Overrides the grain decay of 0.25 from clap(), so it must come after that call.
        clap(r, "MGn", 3, 120.0f, 0.8f).set("MGnGrainDecay", 0.15f);
        tone(r, "MKt", 3500.0f, 0.3f, 0.05f).set("MKtHarmLevel", 0.5f);
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.3f, 0.65f}})
            .macro("Decay", 0.5f, {{"MGnGrainSpeedDecay", 0.2f, 0.8f}})
            .macro("Click", 0.5f, {{"MKtLevel", 0.0f, 0.6f}})
            .macro("Snap", 0.5f, {{"MGnGrainDecay", 0.05f, 0.35f}});
        out.push_back(r.done());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Hi-hat, ride, crash

std::vector<DrumSynthRecipe> hats()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Hi-Hat", "Eightish");
        // The second and third frequencies are ratios from 1 to 20, not Hz: 1.48 becomes 0.48 /
        // 19, about 0.025. Small changes of the ratio are therefore tiny changes of the parameter.
        // The first frequency, 3600 Hz, becomes about 0.90.
        r.on("MRm").set("MRmFreq1", ringHz(3600.0f)).set("MRmFreq2", ratio(1.48f)).set("MRmFreq3", ratio(2.35f))
            .set("MRmLev1", 0.3f).set("MRmHP", 0.85f).set("MRmLP", 0.9f).set("MRmClip", 0.5f).set("MRmLinDec", 0.15f);
        noise(r, "MGn", 11.0f, 7000.0f, 16000.0f, 0.8f, 0.25f);
        r.macro("Tune", 0.75f, {{"MRmFreq1", ringHz(2400.0f), ringHz(4000.0f)}})
            .macro("Decay", 0.3f, {{"MRmLinDec", 0.08f, 0.45f}, {"MGnDecay", 0.2f, 0.45f}})
            .macro("Tone", 0.5f, {{"MRmHP", 0.62f, 0.8f}})
            .macro("Noise", 0.5f, {{"MGnLevel", 0.2f, 0.8f}})
            .pitch("MRmFreq1");
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Noisy");
        noise(r, "MGn", 10.0f, 5000.0f, 13000.0f, 0.8f, 0.28f);
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.6f, 0.85f}})
            .macro("Decay", 0.3f, {{"MGnDecay", 0.2f, 0.5f}})
            .macro("Tune", 0.5f, {{"MGnTune", 0.35f, 0.65f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Ninish");
        // The noise layer's key is spelt MGnSpektrum and the tone layer's MKtSpectrum. Keys are
        // matched letter for letter against the parameter table, so evening out the spelling here
        // would make indexOf throw.
        noise(r, "MGn", 10.5f, 6000.0f, 16000.0f, 0.8f, 0.3f).choice("MGnSpektrum", 1);
        // Tone moves the source band of the noise, from 9.5 / 11, about 0.86, to 1.0, while Filter
        // moves the band filter. The recipe's own band 10.5 lies between the ends.
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.5f), band(11.0f)}})
            .macro("Decay", 0.3f, {{"MGnDecay", 0.2f, 0.55f}})
            .macro("Filter", 0.5f, {{"MGnMidFreq", 0.7f, 1.0f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Ninish 2");
        noise(r, "MGn", 10.0f, 5000.0f, 16000.0f, 0.8f, 0.5f).choice("MGnSpektrum", 1);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.0f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.35f, 0.65f}})
            .macro("Filter", 0.5f, {{"MGnMidFreq", 0.65f, 1.0f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Electric");
        // The pitched layer sits at 6200 Hz in the x10 range, so the Tune macro below has to use
        // toneHz10 as well; toneHz would clamp both its ends to 1.0 and leave the macro without
        // effect.
        tone(r, "MKt", 6200.0f, 0.3f, 0.2f).set("MKtFM2", 0.6f).set("MKtFM2ModShape", 1.0f)
            .set("MKtFM2ModFreq", fmRatio(1.7f)).set("MKtHarmLevel", 0.8f);
        noise(r, "MGn", 11.0f, 7000.0f, 16000.0f, 0.5f, 0.25f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz10(5000.0f), toneHz10(7800.0f)}})
            .macro("Decay", 0.3f, {{"MKtDecay", 0.1f, 0.4f}, {"MGnDecay", 0.15f, 0.45f}})
            .macro("Buzz", 0.5f, {{"MKtFM2", 0.2f, 1.0f}})
            .macro("Noise", 0.5f, {{"MGnLevel", 0.2f, 0.8f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Complex");
        noise(r, "MGn", 10.5f, 6000.0f, 16000.0f, 0.7f, 0.3f).choice("MGnSpektrum", 1);
        // The zero hold replaces the 40 ms that cymbal() has just set.
        cymbal(r, "MSm1", 1, 0.2f, 0.35f).set("MSm1Hold", 0.0f);
        r.on("MRm").set("MRmFreq1", ringHz(800.0f)).set("MRmFreq2", ratio(1.52f)).set("MRmFreq3", ratio(2.1f))
            .set("MRmHP", 0.75f).set("MRmLinDec", 0.12f).set("MRmLev1", 0.3f).set("MRmLev2", 0.3f).set("MRmLev3", 0.4f);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.5f), band(11.0f)}, {"MSm1Tune", 0.4f, 0.7f}})
            .macro("Decay", 0.3f, {{"MGnDecay", 0.2f, 0.5f}, {"MSm1Decay", 0.25f, 0.5f}, {"MRmLinDec", 0.08f, 0.3f}})
            .macro("Metal", 0.5f, {{"MSm1Level", 0.05f, 0.3f}, {"MRmLev3", 0.1f, 0.7f}})
            .pitch("MRmFreq1");
        out.push_back(r.done());
    }
    {
        Recipe r("Hi-Hat", "Bandpass");
        bandNoise(r, "MGn", 5, 11.0f, 9000.0f, 0.8f, 0.3f).set("MGnFilterReso", 0.4f);
        // By the cutoff formula these ends stand for roughly 5050 and 16000 Hz, and the middle,
        // 0.74, is the 9000 Hz the layer is built on.
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.62f, 0.86f}})
            .macro("Decay", 0.3f, {{"MGnDecay", 0.2f, 0.5f}})
            .macro("Resonance", 0.5f, {{"MGnFilterReso", 0.0f, 0.9f}});
        out.push_back(r.done());
    }
    return out;
}

// The ride recipes use decays from 0.65 up for their noise and cymbal layers, where the hi-hats
// stay at 0.5 or less. None of them names a pitch key.
std::vector<DrumSynthRecipe> rides()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Ride", "Ninish");
        noise(r, "MGn", 9.0f, 2000.0f, 16000.0f, 0.7f, 0.72f).choice("MGnSpektrum", 2).set("MGnHold", holdMs(200.0f));
        cymbal(r, "MSm1", 0, 0.15f, 0.7f);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(8.0f), band(10.5f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.68f, 0.88f}, {"MSm1Decay", 0.66f, 0.86f}})
            .macro("Ping", 0.5f, {{"MSm1Level", 0.05f, 0.3f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Ride", "Eightish");
        cymbal(r, "MSm1", 0, 0.2f, 0.72f);
        // The two sample layers are independent, so the second can play another sample with its
        // own tuning. Both Tune ranges in the Tone macro are centred on 0.5 and 0.6, and the
        // latter is the value set here.
        cymbal(r, "MSm2", 2, 0.15f, 0.7f).set("MSm2Tune", 0.6f);
        noise(r, "MGn", 10.0f, 3000.0f, 16000.0f, 0.45f, 0.65f);
        r.macro("Tone", 0.5f, {{"MSm1Tune", 0.4f, 0.6f}, {"MSm2Tune", 0.5f, 0.7f}})
            .macro("Decay", 0.5f, {{"MSm1Decay", 0.66f, 0.88f}, {"MSm2Decay", 0.64f, 0.86f}})
            .macro("Wash", 0.5f, {{"MGnLevel", 0.2f, 0.75f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Ride", "Complex");
        noise(r, "MGn", 9.5f, 2000.0f, 16000.0f, 0.6f, 0.72f);
        cymbal(r, "MSm1", 3, 0.18f, 0.7f);
        // Frequencies two and three are inharmonic ratios to the first, 1.37 and 2.76. The Tone
        // macro moves only the first, from 900 to 1600 Hz, and leaves both ratio parameters as
        // they are.
        r.on("MRm").set("MRmFreq1", ringHz(1200.0f)).set("MRmFreq2", ratio(1.37f)).set("MRmFreq3", ratio(2.76f))
            .set("MRmHP", 0.6f).set("MRmLinDec", 0.6f).set("MRmDec1", 0.8f).set("MRmDec2", 0.75f).set("MRmDec3", 0.7f)
            .set("MRmLev1", 0.3f).set("MRmLev2", 0.3f).set("MRmLev3", 0.3f);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(8.5f), band(10.5f)}, {"MRmFreq1", ringHz(900.0f), ringHz(1600.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.68f, 0.88f}, {"MSm1Decay", 0.66f, 0.86f}})
            .macro("Bell", 0.5f, {{"MRmLev1", 0.0f, 0.6f}, {"MRmLev2", 0.0f, 0.6f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Ride", "Bandpass");
        bandNoise(r, "MGn", 4, 9.5f, 5000.0f, 0.75f, 0.72f).choice("MGnSpektrum", 2).set("MGnFilterReso", 0.4f);
        cymbal(r, "MSm1", 1, 0.15f, 0.68f);
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.6f, 0.85f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.68f, 0.88f}, {"MSm1Decay", 0.64f, 0.86f}})
            .macro("Resonance", 0.5f, {{"MGnFilterReso", 0.0f, 0.85f}});
        out.push_back(r.done());
    }
    return out;
}

// The crashes reuse the ride's building blocks with decays from 0.72 to 0.8 on those layers. Like
// the rides, they name no pitch key.
std::vector<DrumSynthRecipe> crashes()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Crash", "Eightish");
        noise(r, "MGn", 10.0f, 3000.0f, 16000.0f, 0.75f, 0.75f).set("MGnHold", holdMs(150.0f));
        cymbal(r, "MSm1", 4, 0.15f, 0.75f);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.0f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.71f, 0.91f}, {"MSm1Decay", 0.71f, 0.91f}})
            .macro("Metal", 0.5f, {{"MSm1Level", 0.05f, 0.3f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Crash", "Ninish");
        // 300 ms becomes a hold of 0.6, in place of the 0.08 from cymbal().
        cymbal(r, "MSm1", 6, 0.16f, 0.8f).set("MSm1Hold", holdMs(300.0f));
        noise(r, "MGn", 10.0f, 3000.0f, 16000.0f, 0.5f, 0.72f);
        r.macro("Tone", 0.5f, {{"MSm1Tune", 0.35f, 0.7f}})
            .macro("Decay", 0.5f, {{"MSm1Decay", 0.74f, 0.94f}, {"MGnDecay", 0.68f, 0.88f}})
            .macro("Wash", 0.5f, {{"MGnLevel", 0.1f, 0.9f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Crash", "Noisy");
        noise(r, "MGn", 10.0f, 2500.0f, 16000.0f, 0.75f, 0.76f).set("MGnHold", holdMs(100.0f));
        noise(r, "MGn2", 11.0f, 5000.0f, 16000.0f, 0.6f, 0.8f);
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.0f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.72f, 0.92f}, {"MGn2Decay", 0.76f, 0.94f}})
            .macro("Sizzle", 0.5f, {{"MGn2Level", 0.2f, 0.8f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Crash", "Complex");
        cymbal(r, "MSm1", 6, 0.2f, 0.8f);
        cymbal(r, "MSm2", 2, 0.12f, 0.75f);
        noise(r, "MGn", 10.0f, 3000.0f, 16000.0f, 0.55f, 0.75f).choice("MGnSpektrum", 1);
        r.on("MRm").set("MRmFreq1", ringHz(2600.0f)).set("MRmFreq2", ratio(1.41f)).set("MRmFreq3", ratio(2.9f))
            .set("MRmHP", 0.78f).set("MRmLinDec", 0.7f).set("MRmNoise", 0.5f).set("MRmDec1", 0.85f)
            .set("MRmDec2", 0.8f).set("MRmDec3", 0.75f).set("MRmLev1", 0.2f).set("MRmLev2", 0.2f).set("MRmLev3", 0.2f);
        // Decay below moves four parameters in one macro. drumSynthMacroFile() refuses a macro
        // with more targets than MacroSlot::kTargets, so check that limit before adding another.
        r.macro("Tone", 0.5f, {{"MRmFreq1", ringHz(1500.0f), ringHz(4000.0f)}, {"MGnDensity", band(8.0f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MSm1Decay", 0.66f, 0.95f}, {"MSm2Decay", 0.66f, 0.95f}, {"MGnDecay", 0.66f, 0.95f},
                                   {"MRmLinDec", 0.5f, 0.9f}})
            .macro("Metal", 0.5f, {{"MRmLev1", 0.0f, 0.5f}, {"MRmLev2", 0.0f, 0.5f}, {"MSm2Level", 0.0f, 0.25f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Crash", "Bandpass");
        bandNoise(r, "MGn", 4, 10.0f, 6500.0f, 0.8f, 0.76f).set("MGnFilterReso", 0.35f);
        cymbal(r, "MSm1", 6, 0.1f, 0.78f);
        r.macro("Tone", 0.5f, {{"MGnMidFreq", 0.62f, 0.9f}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.72f, 0.92f}, {"MSm1Decay", 0.72f, 0.92f}})
            .macro("Resonance", 0.4f, {{"MGnFilterReso", 0.0f, 1.0f}});
        out.push_back(r.done());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Tom

std::vector<DrumSynthRecipe> toms()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Tom", "Ninish");
        tone(r, "MKt", 140.0f, 0.72f, 0.35f).set("MKtPitch", 0.2f).set("MKtPitchDecay", 0.4f).set("MKtHarmLevel", 0.4f)
            .set("MKtDist", 0.3f);
        // The range is linear in Hz, so halfway between 90 and 220 Hz is 155 Hz, a little above
        // the 140 Hz the recipe sets.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(90.0f), toneHz(220.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.2f, 0.5f}})
            .macro("Bend", 0.5f, {{"MKtPitch", 0.0f, 0.45f}})
            .macro("Tone", 0.5f, {{"MKtHarmLevel", 0.0f, 0.9f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Tom", "Realish");
        tone(r, "MKt", 120.0f, 0.67f, 0.38f).set("MKtPitch", 0.08f).set("MKtHarmLevel", 0.7f).set("MKtHarmWidth", 0.5f)
            .set("MKtHarmonizeSpeed", 0.3f);
        tone(r, "MKt2", 1800.0f, 0.19f, 0.03f).set("MKt2HarmLevel", 0.4f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(80.0f), toneHz(190.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.25f, 0.5f}})
            .macro("Attack", 0.5f, {{"MKt2Level", 0.0f, 0.3f}})
            .macro("Tone", 0.5f, {{"MKtHarmLevel", 0.2f, 1.0f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Tom", "Eightish");
        tone(r, "MKt", 130.0f, 0.8f, 0.4f).set("MKtPitch", 0.06f).set("MKtHarmLevel", 0.0f).set("MKtHarmWidth", 0.0f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(80.0f), toneHz(200.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.25f, 0.55f}})
            .macro("Bend", 0.3f, {{"MKtPitch", 0.0f, 0.3f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Tom", "Pitchy");
        // Bend moves how far the pitch parameter is turned up and Speed moves its decay, so the
        // macros below split between them the two values set here.
        tone(r, "MKt", 110.0f, 0.72f, 0.38f).set("MKtPitch", 0.5f).set("MKtPitchDecay", 0.55f).set("MKtHarmLevel", 0.3f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(75.0f), toneHz(180.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.25f, 0.5f}})
            .macro("Bend", 0.5f, {{"MKtPitch", 0.2f, 0.9f}})
            .macro("Speed", 0.5f, {{"MKtPitchDecay", 0.35f, 0.75f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Percussion

std::vector<DrumSynthRecipe> percussion()
{
    std::vector<DrumSynthRecipe> out;
    {
        Recipe r("Percussion", "Rim-9");
        tone(r, "MKt", 1700.0f, 0.56f, 0.05f).set("MKtHarmLevel", 0.3f).set("MKtDist", 0.5f);
        tone(r, "MKt2", 480.0f, 0.48f, 0.06f).set("MKt2HarmLevel", 0.2f);
        // The two layers use different scales: MKt is at 1700 Hz and so in the x10 range, MKt2 at
        // 480 Hz in the plain one. With toneHz instead, 1300 and 2200 Hz would both clamp to 1.0;
        // with toneHz10 they become about 0.10 and 0.20.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz10(1300.0f), toneHz10(2200.0f)}, {"MKt2Freq", toneHz(380.0f), toneHz(600.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.0f, 0.15f}, {"MKt2Decay", 0.0f, 0.18f}})
            .macro("Tone", 0.5f, {{"MKt2Level", 0.05f, 0.5f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Stick-8");
        tone(r, "MKt", 1660.0f, 0.56f, 0.04f).set("MKtHarmLevel", 0.0f).set("MKtHarmWidth", 0.0f);
        tone(r, "MKt2", 455.0f, 0.56f, 0.05f).set("MKt2HarmLevel", 0.0f).set("MKt2HarmWidth", 0.0f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz10(1300.0f), toneHz10(2100.0f)}, {"MKt2Freq", toneHz(360.0f), toneHz(580.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.0f, 0.14f}, {"MKt2Decay", 0.0f, 0.16f}})
            .macro("Tone", 0.5f, {{"MKtLevel", 0.1f, 0.55f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Rim");
        tone(r, "MKt", 820.0f, 0.56f, 0.06f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.6f).set("MKtSpike", 0.3f);
        noise(r, "MGn", 9.0f, 2000.0f, 10000.0f, 0.45f, 0.08f).set("MGnHold", 0.0f);
        // The range ends at 1000 Hz, the top of the plain scale that tone() chose for 820 Hz. A
        // higher end would be clamped to the same value unless the whole recipe moved to the x10
        // range.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(620.0f), toneHz(1000.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.0f, 0.15f}})
            .macro("Noise", 0.5f, {{"MGnLevel", 0.1f, 0.7f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Cowbell");
        tone(r, "MKt", 540.0f, 0.56f, 0.2f).set("MKtHarmLevel", 0.5f).set("MKtHarmDamp", 0.6f).set("MKtDist", 0.4f);
        tone(r, "MKt2", 800.0f, 0.48f, 0.18f).set("MKt2HarmLevel", 0.5f).set("MKt2HarmDamp", 0.6f).set("MKt2Dist", 0.4f);
        // Tune keeps the interval of the two tones. 800 / 540 is about 1.48, and so are 667 / 450
        // and 948 / 640. Both scales are linear in Hz, so the ratio also holds between the ends.
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(450.0f), toneHz(640.0f)}, {"MKt2Freq", toneHz(667.0f), toneHz(948.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.1f, 0.35f}, {"MKt2Decay", 0.08f, 0.32f}})
            .macro("Tone", 0.5f, {{"MKtHarmLevel", 0.0f, 0.9f}, {"MKt2HarmLevel", 0.0f, 0.9f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Clave-8");
        tone(r, "MKt", 2500.0f, 0.72f, 0.08f).set("MKtHarmLevel", 0.0f).set("MKtHarmWidth", 0.0f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz10(1900.0f), toneHz10(3200.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.0f, 0.2f}})
            .macro("Click", 0.5f, {{"MKtSpike", 0.0f, 0.6f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Conga-8");
        tone(r, "MKt", 330.0f, 0.72f, 0.3f).set("MKtHarmLevel", 0.0f).set("MKtHarmWidth", 0.0f).set("MKtPitch", 0.02f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(240.0f), toneHz(430.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.15f, 0.45f}})
            .macro("Click", 0.5f, {{"MKtSpike", 0.0f, 0.6f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Conga");
        tone(r, "MKt", 260.0f, 0.67f, 0.32f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.5f).set("MKtSpike", 0.2f)
            .set("MKtPitch", 0.05f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(190.0f), toneHz(360.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.18f, 0.45f}})
            .macro("Slap", 0.5f, {{"MKtSpike", 0.0f, 0.6f}, {"MKtHarmLevel", 0.2f, 0.9f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Bongo");
        tone(r, "MKt", 430.0f, 0.67f, 0.25f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.4f).set("MKtPitch", 0.04f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(330.0f), toneHz(600.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.12f, 0.4f}})
            .macro("Slap", 0.5f, {{"MKtSpike", 0.0f, 0.6f}, {"MKtHarmLevel", 0.1f, 0.9f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Tambourine");
        noise(r, "MGn", 11.0f, 5000.0f, 16000.0f, 0.65f, 0.42f).set("MGnHold", holdMs(30.0f));
        tone(r, "MKt", 6500.0f, 0.32f, 0.3f).set("MKtHarmLevel", 0.8f).set("MKtFM2", 0.5f).set("MKtFM2ModShape", 1.0f);
        // Tone shifts the tone layer and the source band of the noise together. There is no pitch
        // key, although a tone layer is in use.
        r.macro("Tone", 0.5f, {{"MKtFreq", toneHz10(5000.0f), toneHz10(8000.0f)}, {"MGnDensity", band(10.0f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.3f, 0.55f}, {"MKtDecay", 0.2f, 0.45f}})
            .macro("Jingle", 0.5f, {{"MKtLevel", 0.0f, 0.35f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Shaker");
        noise(r, "MGn", 10.5f, 4500.0f, 16000.0f, 0.7f, 0.3f).set("MGnSpike", 0.8f).set("MGnHold", holdMs(40.0f));
        r.macro("Tone", 0.5f, {{"MGnDensity", band(9.5f), band(11.0f)}})
            .macro("Decay", 0.5f, {{"MGnDecay", 0.2f, 0.45f}})
            .macro("Attack", 0.5f, {{"MGnSpike", 0.6f, 0.95f}});
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Darbuka");
        tone(r, "MKt", 240.0f, 0.67f, 0.3f).choice("MKtSpectrum", 1).set("MKtHarmLevel", 0.55f).set("MKtPitch", 0.04f)
            .set("MKtHarmonizeSpeed", 0.4f);
        tone(r, "MKt2", 1300.0f, 0.16f, 0.04f).set("MKt2HarmLevel", 0.6f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(180.0f), toneHz(330.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.15f, 0.45f}})
            .macro("Slap", 0.5f, {{"MKt2Level", 0.0f, 0.3f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Timpani");
        tone(r, "MKt", 110.0f, 0.72f, 0.55f).set("MKtHarmLevel", 0.6f).set("MKtHarmDamp", 0.8f).set("MKtHarmWidth", 0.5f)
            .set("MKtHarmonizeSpeed", 0.2f).set("MKtPitch", 0.03f).set("MKtAttack", 0.3f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(75.0f), toneHz(160.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.45f, 0.62f}})
            .macro("Tone", 0.5f, {{"MKtHarmLevel", 0.2f, 1.0f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "Tabla");
        tone(r, "MKt", 300.0f, 0.67f, 0.4f).set("MKtHarmLevel", 0.7f).set("MKtHarmDamp", 0.8f)
            .set("MKtHarmonizeSpeed", 0.6f).set("MKtPitch", 0.04f).set("MKtPitchDecay", 0.6f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(220.0f), toneHz(420.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.25f, 0.5f}})
            .macro("Ring", 0.5f, {{"MKtHarmLevel", 0.2f, 1.0f}, {"MKtHarmDamp", 0.6f, 0.95f}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    {
        Recipe r("Percussion", "FM-Synth");
        // The modulator's frequency is given as a ratio, 1.41, which becomes ln(11.28) / ln(800),
        // about 0.36. The Ratio macro runs from 0.5 to 3.5 on the same logarithmic scale, so its
        // middle is the geometric mean, about 1.32, and not 2.0.
        tone(r, "MKt", 220.0f, 0.64f, 0.35f).set("MKtHarmLevel", 0.0f).set("MKtFM", 0.35f)
            .set("MKtFMModFreq", fmRatio(1.41f)).set("MKtFMDecay", 0.5f).set("MKtFMModPitchTrack", 1.0f);
        r.macro("Tune", 0.5f, {{"MKtFreq", toneHz(150.0f), toneHz(330.0f)}})
            .macro("Decay", 0.5f, {{"MKtDecay", 0.2f, 0.5f}})
            .macro("FM", 0.5f, {{"MKtFM", 0.1f, 0.7f}})
            .macro("Ratio", 0.5f, {{"MKtFMModFreq", fmRatio(0.5f), fmRatio(3.5f)}})
            .pitch("MKtFreq");
        out.push_back(r.done());
    }
    return out;
}

// A value as the module's "%f" reads it, written without the process locale.
std::string number(float x)
{
    // Rounds to whole millionths first, so a carry reaches the integer part by itself: 0.9999999
    // becomes 1000000 millionths and prints as 1.000000. Splitting first and rounding the fraction
    // later could give seven digits. The value must be finite and small enough for a long long.
    const long long micro = std::llround(double(x) * 1e6);
    const long long whole = micro / 1000000;
    const long long fraction = (micro < 0 ? -micro : micro) % 1000000;
    char text[40];
    // The sign needs care only when the whole part is 0, because an integer zero carries no minus.
    // -0.5 is -500000 millionths and prints "-" and then "0.500000", while -1.25 gets its minus
    // from the whole part, -1. Integer formats do not depend on the locale's decimal point.
    std::snprintf(text, sizeof text, "%s%lld.%06lld", micro < 0 && whole == 0 ? "-" : "", whole, fraction);
    return text;
}

// Listed in the order of DrumSynth::kOnSwitch, since drumSynthRecipeLayers() uses one index for
// both. If kLayers grew without a new name here, the last entries would be null pointers, from
// which no std::string can be made.
const char* const kLayerNames[DrumSynth::kLayers] = {"Kick",    "Nine-kick", "Tone 1",   "Noise 1",  "Tone 2",
                                                    "Noise 2", "Sample 1",  "Sample 2", "Sample 3", "Ring modulator"};

} // namespace

// Builds the list on the first call and returns the same one afterwards, so the reference stays
// valid until the program ends. If a recipe throws while the list is being built, the exception
// reaches the caller and the next call starts over.
const std::vector<DrumSynthRecipe>& drumSynthRecipes()
{
    static const std::vector<DrumSynthRecipe> all = [] {
        std::vector<DrumSynthRecipe> v;
        // This order of instruments is the order of the whole list. The inner loop keeps the
        // returned vector alive while it runs, so its recipes can be moved out instead of copied.
        for (auto list : {kicks, snares, claps, hats, rides, crashes, toms, percussion})
            for (DrumSynthRecipe& r : list())
                v.push_back(std::move(r));
        return v;
    }();
    return all;
}

// Names the layers a recipe switches on, in layer order and not in the order of the settings,
// because the layers form the outer loop. A layer shows up once at most for recipes made with
// Recipe, which holds one entry per key. An unknown key throws.
std::vector<std::string> drumSynthRecipeLayers(const DrumSynthRecipe& recipe)
{
    std::vector<std::string> names;
    for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
        for (const DrumSynthSetting& s : recipe.settings)
            if (indexOf(s.key) == DrumSynth::kOnSwitch[layer] && s.value > 0.5f)
                names.push_back(kLayerNames[layer]);
    return names;
}

// Gives one line per layer parameter, numbered from 0 at kFirstLayer, such as "Param 0: 0.720000".
// Throws std::invalid_argument for an unknown key or one that belongs to no layer.
std::string drumSynthParameterFile(const DrumSynthRecipe& recipe)
{
    // Every layer parameter, so that a preset sets the whole sound whatever
    // was loaded before: the table's defaults, every layer off, then the
    // recipe's own values.
    const vxParameterInfo* records = Nox::T8::DrumSynthTable::records();
    float values[kParameters];
    for (int i = 0; i < kParameters; ++i)
        values[i] = records[i].defaultValue;
    // Has to come after the defaults and before the recipe: a default that switches a layer on
    // would otherwise be heard in a preset that does not use it, and the recipe's own switches
    // would be wiped out.
    for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
        values[DrumSynth::kOnSwitch[layer]] = 0.0f;
    for (const DrumSynthSetting& s : recipe.settings) {
        const int i = indexOf(s.key);
        if (i < kFirstLayer)
            throw std::invalid_argument(recipe.model + ": " + s.key + " is not a layer parameter");
        // The scale helpers clamp for the most part, but midOf() and plain numbers do not, so the
        // range is enforced here. If a recipe held a key twice, the later value would win.
        values[i] = std::clamp(s.value, 0.0f, 1.0f);
    }
    std::string text;
    for (int i = kFirstLayer; i < kParameters; ++i)
        text += "Param " + std::to_string(i - kFirstLayer) + ": " + number(values[i]) + "\n";
    return text;
}

// Writes the offset, then one "Macro" line per target and, if a pitch key is set, a "Pitch" line.
// Fields are separated by tabs. The second macro of the Hybrid kick gives macro number 1, its
// parameter number, 0.300000, 0.550000, the curve, "Def", 0.500000 and the name "Decay".
std::string drumSynthMacroFile(const DrumSynthRecipe& recipe)
{
    // Parameter numbers count from the first layer parameter, as in the
    // ".adss" file.
    std::string text = "ParamOffset\t" + std::to_string(kFirstLayer) + "\n";
    for (size_t m = 0; m < recipe.macros.size(); ++m) {
        const DrumSynthMacro& macro = recipe.macros[m];
        // Checks what the synthesizer's macro slots can take: the number of macros, one target at
        // least and kTargets at most, and a name shorter than kNameSize, so that a buffer of that
        // size still has room for a closing zero. Blanks, tabs and line breaks in a name are
        // refused because the file separates its fields and lines with such characters.
        if (m >= size_t(DrumSynth::kMacros) || macro.targets.empty() ||
            macro.targets.size() > size_t(Nox::T8::MacroSlot::kTargets) ||
            macro.name.empty() || macro.name.size() >= size_t(Nox::T8::MacroSlot::kNameSize) ||
            macro.name.find_first_of(" \t\r\n") != std::string::npos)
            throw std::invalid_argument(recipe.model + ": macro \"" + macro.name + "\" does not fit the file");
        for (const DrumSynthMacroTarget& t : macro.targets) {
            const int i = indexOf(t.key);
            if (i < kFirstLayer)
                throw std::invalid_argument(recipe.model + ": " + t.key + " is not a layer parameter");
            // Position and name belong to the macro but are repeated on the line of each target,
            // so a macro with three targets gives three lines with the same number, "Def" value
            // and name.
            text += "Macro\t" + std::to_string(m) + "\tParam\t" + std::to_string(i - kFirstLayer) + "\t" +
                    number(std::clamp(t.start, 0.0f, 1.0f)) + "\t" + number(std::clamp(t.end, 0.0f, 1.0f)) + "\t" +
                    std::to_string(t.curve) + "\tDef\t" + number(std::clamp(macro.position, 0.0f, 1.0f)) + "\t" +
                    macro.name + "\n";
        }
    }
    if (!recipe.pitch.empty())
        text += "Pitch\t" + std::to_string(indexOf(recipe.pitch) - kFirstLayer) + "\n";
    return text;
}

// The path without its extension, for instance "Content/Kick/Hard 1"; writePresets() adds ".adss"
// and ".adsm". The instrument folder keeps models of the same name apart, such as the Ninish kick
// and the Ninish snare.
std::string drumSynthPresetPath(const DrumSynthRecipe& recipe)
{
    return "Content/" + recipe.instrument + "/" + recipe.model;
}

namespace {

// Writes two files per recipe and stops at the first that fails, returning false. Files written
// before that stay on disk, and existing presets of the same name are overwritten.
bool writePresets(const std::string& folder, std::string& log)
{
    int written = 0;
    for (const DrumSynthRecipe& r : drumSynthRecipes()) {
        const std::filesystem::path base = std::filesystem::path(folder) / drumSynthPresetPath(r);
        std::error_code error;
        std::filesystem::create_directories(base.parent_path(), error);
        // The error code is tested and not the return value, because create_directories also
        // returns false when the folder already exists, which is the normal case from the second
        // model of an instrument on.
        if (error) {
            log += "cannot create " + base.parent_path().string() + ": " + error.message() + "\n";
            return false;
        }
        // Both texts are made before either file is opened, so a recipe that throws leaves no
        // half-written pair behind.
        const std::pair<const char*, std::string> files[] = {{".adss", drumSynthParameterFile(r)},
                                                             {".adsm", drumSynthMacroFile(r)}};
        for (const auto& [extension, text] : files) {
            // The extension is appended to the string instead of set on the path, so a dot in a
            // model name would not be cut off.
            const std::string path = base.string() + extension;
            // Binary mode keeps the "\n" line ends as they are on Windows too, so the files have
            // the same bytes on each platform.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            // A stream that failed to open stays in its failed state, so this one test also covers
            // a path that could not be opened.
            if (!out.write(text.data(), std::streamsize(text.size()))) {
                log += "cannot write " + path + "\n";
                return false;
            }
            ++written;
        }
    }
    log += "wrote " + std::to_string(written) + " drum synthesizer sound presets to " + folder + "/Content\n";
    return true;
}

} // namespace

// Creates the presets under the folder's "Content" directory and adds the outcome to log, without
// clearing what is already there.
bool writeDrumSynthPresets(const std::string& folder, std::string& log)
{
    // A recipe naming no parameter of the table is a fault of this program.
    try {
        // The recipes themselves are first built inside this call if nothing has asked for them
        // yet, so the try block covers unknown keys in the recipe code as well as errors found
        // while the texts are made.
        return writePresets(folder, log);
    } catch (const std::invalid_argument& e) {
        log += std::string("drum synthesizer presets: ") + e.what() + "\n";
        return false;
    }
}

} // namespace contentbuilder
