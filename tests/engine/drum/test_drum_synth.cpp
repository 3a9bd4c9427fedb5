// The drum synthesizer as a module: its table, general parameters, macros,
// sound presets (small files of the tests' own), data items, state chunk,
// noise samples and what a patch XML keeps of it.
#include "support/ModuleRig.h"

#include "engine/content/ContentStore.h"
#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Nox::T8;
namespace fs = std::filesystem;

namespace {

// Base id of the macro names: macro n, counted from zero, is read at this id plus n, so the name
// of Macro2 is at + 1.
constexpr int kPercentMacroName = DrumSynth::kDataMacroName;

// Records the ids of the module's own notices in order of arrival and drops every other kind. A
// test clears ids just before the step it checks, so that notices from earlier steps don't count.
struct Notices : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == DrumSynth::kNoticeKind)
            ids.push_back(id);
    }
    std::vector<int> ids;
};

std::string dataText(DrumSynth& m, int id)
{
    int length = 0;
    const auto* data = static_cast<const char*>(m.getData(id, &length));
    return data && length > 0 ? std::string(data, strnlen(data, size_t(length))) : std::string("<none>");
}

// Gives each test a module of its own and an empty temporary folder to use as content folder. The
// module doesn't know the folder until giveFolder is called, and several tests rely on that gap.
class DrumSynthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/drumsynth-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        rig = std::make_unique<testsupport::ModuleRig>("DrumSynth");
        // Borrowed from the rig: the pointer is valid only as long as this rig lives, and a test
        // that replaces the rig must fetch it again.
        synth = dynamic_cast<DrumSynth*>(rig->module());
        ASSERT_NE(synth, nullptr);
    }
    void TearDown() override
    {
        // The module goes before its folder, so nothing is deleted under a module that is still
        // alive.
        rig.reset();
        fs::remove_all(folder);
    }

    int index(const char* key) const { return synth->findParameterIndex(key, 0); }
    float value(const char* key) const { return synth->getParameter(index(key)); }

    // Writes the text byte for byte, with zero bytes and line feeds as given. The stream is a
    // temporary that closes at the end of its statement, so the file is complete on return and the
    // module may read it at once.
    void writeFile(const std::string& relative, const std::string& text)
    {
        const fs::path path = fs::path(folder) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Writes a preset where the module looks for it, Content/<instrument>/<model>. An empty adsm
    // writes no macro file at all, which is a different case from an empty one.
    void writePreset(const char* instrument, const char* model, const std::string& adss, const std::string& adsm)
    {
        writeFile(std::string("Content/") + instrument + "/" + model + ".adss", adss);
        if (!adsm.empty())
            writeFile(std::string("Content/") + instrument + "/" + model + ".adsm", adsm);
    }
    // Passes the length without a terminating zero, so the module has to go by the length. Calling
    // it again with the same folder makes the module load its noise samples again.
    void giveFolder(DrumSynth& m) { m.setData(DrumSynth::kDataContentFolder, folder.c_str(), int(folder.size())); }
    // Instrument and model as a host sets them, then the idle call that loads.
    void select(int instrument, int model)
    {
        // The instrument has to come first: changing it puts the model back to 0 and would undo a
        // model chosen before.
        rig->patch()->setPartParameter(0, DrumSynth::kInstrument,
                                       synth->getParameterInfo(DrumSynth::kInstrument)->type->fromIndex(instrument));
        // The model's index is turned into a value only now, because the list behind the type
        // depends on the instrument: the kick has 10 models, the snare 7, so the same index gives
        // another value in each.
        rig->patch()->setPartParameter(0, DrumSynth::kModel,
                                       synth->getParameterInfo(DrumSynth::kModel)->type->fromIndex(model));
        // Setting the parameters only marks a reload as pending; the preset files are read here.
        synth->idle();
    }

    std::string folder;
    std::unique_ptr<testsupport::ModuleRig> rig;
    DrumSynth* synth = nullptr;
};

// Snare "Ringy": tone 1 and noise 1 on, the kick off; two macros and the
// tone's frequency as the pitch parameter.
const char* kRingyAdss = "Param 0: 0\n"        // KOn
                         "Param 28: 1\n"       // MKtOn
                         "Param 29: 0.25\n"    // MKtLevel
                         "Param 30: 0.4226804\n" // MKtFreq, 440 Hz
                         "Param 63: 1\n";      // MGnOn
// The offset is added to each parameter number that follows it: 29 becomes 45 (MKtLevel), 30
// becomes 46 (MKtFreq). The fields after the number are low end, high end and curve code, then the
// macro's position after Def and its name. The two lines for macro 0 give it two targets.
const char* kRingyAdsm = "ParamOffset\t16\n"
                         "Macro\t0\tParam\t29\t0.1\t0.9\t0\tDef\t0.25\tTone\n"
                         "Macro\t0\tParam\t33\t0.0\t1.0\t1\tDef\t0.25\tTone\n"
                         "Macro\t1\tParam\t73\t0.2\t0.6\t3\tDef\t0.75\tNoiseDecay\n"
                         "Pitch\t30\n";

// ---------------------------------------------------------------------------
// Table

TEST(DrumSynthTable, IsRegisteredAsAnInstrumentWithItsEntries)
{
    const ModuleTypeEntry* type = findModuleType("DrumSynth");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->category, kCategoryInstrument);
    testsupport::ModuleRig rig("DrumSynth");
    ASSERT_TRUE(rig.valid()) << "created by name from a patch XML";
    vxDSP* m = rig.module();
    // The argument chooses between the whole table and the 16 general parameters, which are
    // entries 0 to 15 and form group 0.
    ASSERT_EQ(m->getParameterCount(true), 281);
    ASSERT_EQ(m->getParameterCount(false), 16);

    // Sample rows from every group. Key and label are compared apart because they differ on
    // several rows, such as 139, "MKt2Hold" shown as "MKtHold". A display text is the value, a
    // space and the unit, so a value without a unit keeps its space at the end, as in "On ".
    const struct
    {
        int index;
        const char* key;
        const char* label;
        int group;
        float defaultValue;
        float probe;
        const char* display; // at the probe value
    } rows[] = {
        {0, "Instrument", "Instrument", 0, 0.0f, 1.0f, "Percussion "},
        {1, "Model", "Model", 0, 0.0f, 1.0f, "Realish B "},
        {2, "Volume", "Volume", 0, 0.7f, 0.5f, "50 %"},
        {4, "Velo2", "Velo2", 0, 0.5f, 0.0f, "-100 %"},
        {5, "Velo2Target", "Velo2Target", 0, 0.0f, 1.0f, "Param 8 "},
        {6, "Oneshot", "Oneshot", 0, 1.0f, 1.0f, "On "},
        {7, "GlideTime", "GlideTime", 0, 0.3f, 0.0005f, "Off "},
        {15, "Macro8", "Macro8", 0, 0.5f, 0.5f, "50 %"},
        {16, "KOn", "Kick On", 1, 1.0f, 0.0f, "Off "},
        {17, "KLevel", "Kick Level", 1, 0.7f, 0.0f, "-Inf dB"},
        {21, "KFreq", "Kick Freq", 1, 0.3f, 1.0f, "80 Hz"},
        {25, "KAttack", "Kick Attach", 1, 0.6f, 0.6f, "60 %"},
        {33, "KClickNoizLev", "Kick Click-Noize Level", 1, 0.5f, 0.5f, "50 %"},
        {44, "MKtOn", "MKtOn", 2, 0.0f, 1.0f, "On "},
        {50, "MKtAttack", "MKtAttack", 2, 0.5f, 0.5f, "5.00 ms"},
        {54, "MKtHarmDamp", "MKtHarmDecay", 2, 0.7f, 0.7f, "70 %"},
        {58, "MKtHarmonizeSpeed", "Harmonize Speed", 2, 0.0f, 0.0f, "0 %"},
        {62, "MKtFMModFreq", "MKtFMModFreq", 2, 0.2f, 0.0f, "0.125 *Freq"},
        {81, "MGnWidth", "MGnLevel", 3, 1.0f, 1.0f, "100 %"},
        {104, "MGnSpektrum", "MGnSpektrum", 3, 0.0f, 0.2f, "OH909 "},
        {108, "MGnGrainMode", "MGnGrainMode", 3, 1.0f, 1.0f, "Env "},
        {119, "MKt2HarmDamp", "MKt2HarmDecay", 4, 0.7f, 0.7f, "70 %"},
        {123, "MKt2HarmonizeSpeed", "MKt2HarmonizeSpeed", 4, 0.0f, 0.0f, "0 %"},
        {139, "MKt2Hold", "MKtHold", 4, 0.0f, 1.0f, "500 ms"},
        {146, "MGn2Width", "MGn2Level", 5, 1.0f, 1.0f, "100 %"},
        {175, "MSm1Sample", "MSm1Sample", 6, 0.0f, 1.0f, " "},
        {178, "MSm1FadeIn", "MSm1FadeIn", 6, 0.0f, 1.0f, "500.0 ms"},
        {187, "MSm1FilterReso", "MSm2FilterReso", 6, 0.0f, 0.0f, "0 %"},
        {206, "MSm2FilterReso", "MSm2FilterReso", 7, 0.0f, 0.0f, "0 %"},
        {230, "MSm3ClipLPReso", "MSm31ClipLPReso", 8, 1.0f, 1.0f, "100 %"},
        {232, "MRmFreq1", "MRmFreq1", 9, 0.0305f, 1.0f, "4000 Hz"},
        {233, "MRmFreq2", "MRmFreq2", 9, 0.067f, 0.0f, "1.00 "},
        {251, "MRmReserved6", "MRmReserved5", 9, 0.5f, 0.5f, "50 %"},
        {272, "MK9NoiseAtt", "MK9NoiseAtt", 10, 0.4f, 1.0f, "5000 us"},
        {279, "MK9NineMode", "MK9NineMode", 10, 1.0f, 0.34f, "808 "},
        {280, "MK9PostSatUnbalanced", "MK9PostSatUnbalanced", 10, 0.0f, 0.0f, "0 %"},
    };
    for (const auto& r : rows) {
        const vxParameterInfo* info = m->getParameterInfo(r.index);
        // Stops the test here, since the next lines read through the pointer.
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key) << r.index;
        EXPECT_STREQ(info->label, r.label) << r.index;
        EXPECT_EQ(info->controlHint, r.group) << r.key;
        EXPECT_FLOAT_EQ(info->defaultValue, r.defaultValue) << r.key;
        char text[vxParameterType::kTextSize] = {};
        info->type->getDisplayText(text, r.probe);
        EXPECT_STREQ(text, r.display) << r.key;
    }

    // Every entry: a unique key, an empty help text, no flags, its group by
    // its range, and the default as its value.
    const int firsts[] = {0, 16, 44, 79, 109, 144, 174, 193, 212, 231, 253, 281};
    std::set<std::string> keys;
    for (int i = 0; i < 281; ++i) {
        const vxParameterInfo* info = m->getParameterInfo(i);
        // insert reports false for a key that is already in the set, which is how a duplicate
        // shows.
        EXPECT_TRUE(keys.insert(info->key).second) << info->key;
        EXPECT_STREQ(info->help, "");
        EXPECT_EQ(info->flags, 0);
        EXPECT_EQ(info->index, i);
        // upper_bound finds the first group that starts after i, and the one before it holds i.
        // For i = 43 that is the entry 44 at position 2, so group 1; for i = 44 it is 79 at
        // position 3, so group 2.
        const int group = int(std::upper_bound(std::begin(firsts), std::end(firsts), i) - std::begin(firsts)) - 1;
        EXPECT_EQ(info->controlHint, group) << info->key;
        EXPECT_FLOAT_EQ(m->getParameter(i), info->defaultValue) << info->key;
    }
    int choices = 0;
    const char* const* names = m->getParameterInfo(175)->type->getChoices(&choices);
    ASSERT_EQ(choices, 16);
    // The last choice has an empty name, which is why row 175 above shows a lone space at probe
    // value 1.
    EXPECT_STREQ(names[15], "");
    EXPECT_STREQ(names[6], "909-CR");
}

// ---------------------------------------------------------------------------
// General parameters

TEST_F(DrumSynthTest, GeneralParametersDeriveTheirSettings)
{
    synth->setParameter(DrumSynth::kVolume, 0.5f);
    EXPECT_FLOAT_EQ(synth->volumeGain(), 0.5f);
    synth->setParameter(DrumSynth::kVelo, 0.3f);
    EXPECT_FLOAT_EQ(synth->velocitySensitivity(), 0.3f);
    synth->setParameter(DrumSynth::kVelo2, 0.25f);
    // The range 0 to 1 maps to a depth of -1 to 1: 2 * 0.25 - 1 = -0.5. The middle, 0.5, is
    // therefore no effect.
    EXPECT_FLOAT_EQ(synth->velo2Depth(), -0.5f);
    synth->setParameter(DrumSynth::kOneshot, 0.0f);
    EXPECT_FALSE(synth->oneshot());
    // Glide counts as off near zero and not just at zero: 0.0009 is still off, and so is the
    // 0.0005 probed in the table test.
    synth->setParameter(DrumSynth::kGlideTime, 0.0009f);
    EXPECT_TRUE(synth->glideOff());
    synth->setParameter(DrumSynth::kGlideTime, 0.5f);
    EXPECT_FALSE(synth->glideOff());
    // Expected coefficient, worked out here on its own in double precision: at 0.5 the rate is
    // exp(8.16 - 3.684), about 87.9 per second, and at 48000 samples a second that gives about
    // 0.00183 per sample.
    const double r = std::exp(8.16 - 0.8 * 0.5 * 9.21);
    EXPECT_NEAR(synth->glideCoefficient(), 1.0 - std::exp(-r / 48000.0), 1e-7);
    synth->setParameter(DrumSynth::kVelo2Target, synth->getParameterInfo(5)->type->fromIndex(3));
    EXPECT_EQ(synth->velo2Target(), 3);
    synth->setParameter(DrumSynth::kOnSwitch[DrumSynth::kRing], 0.7f);
    EXPECT_TRUE(synth->layerOn(DrumSynth::kRing));
    // Exactly one half still reads as off; a switch has to be above the middle to be on.
    synth->setParameter(DrumSynth::kOnSwitch[DrumSynth::kKick], 0.5f);
    EXPECT_FALSE(synth->layerOn(DrumSynth::kKick));
}

// Checks the step between a parameter change and its load. Both presets set MKtLevel, to 0.125 and
// 0.875, so the value tells which file was read last.
TEST_F(DrumSynthTest, AnInstrumentChangeResetsTheModelAndReloadsEvenAtModelZero)
{
    writePreset("Snare", "Eightish", "Param 29: 0.125\n", "");
    writePreset("Clap", "Noisy", "Param 29: 0.875\n", "");
    giveFolder(*synth);
    // Starts from a model other than 0, so that the reset further down can be seen.
    select(1, 4); // Snare, "Comp A": no files, nothing changes
    EXPECT_EQ(synth->currentModel(), 4);

    // Sets the instrument without the idle call that select makes, so the pending state can be
    // looked at before anything loads.
    auto setInstrument = [&](int instrument) {
        rig->patch()->setPartParameter(0, DrumSynth::kInstrument,
                                       synth->getParameterInfo(0)->type->fromIndex(instrument));
    };
    // Hosts may send a value again that is already set. That must neither reset the model nor
    // start a load.
    setInstrument(1); // unchanged: the model stays
    EXPECT_EQ(synth->currentModel(), 4);
    EXPECT_FALSE(synth->reloadPending());

    setInstrument(2); // Clap
    EXPECT_EQ(synth->currentModel(), 0);
    EXPECT_EQ(synth->getParameterInfo(DrumSynth::kModel)->type->toIndex(synth->getParameter(1)), 0);
    EXPECT_EQ(rig->patch()->getPartParameter(0, DrumSynth::kModel), 0.0f) << "the patch sees the reset too";
    EXPECT_TRUE(synth->reloadPending());
    // File access is kept out of the parameter change, so the old value has to be in place until
    // idle runs.
    EXPECT_NE(value("MKtLevel"), 0.875f) << "the load waits for idle";
    synth->idle();
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.875f);

    // Model 0 already: another instrument still reloads.
    setInstrument(1);
    // The model value doesn't change here, as it is 0 before and after, so the reload has to come
    // from the instrument change alone. Otherwise MKtLevel would keep the clap's 0.875.
    EXPECT_TRUE(synth->reloadPending());
    synth->idle();
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.125f);

    // The Model record names this instance's current list.
    int count = 0;
    const char* const* names = synth->getParameterInfo(DrumSynth::kModel)->type->getChoices(&count);
    ASSERT_EQ(count, 7);
    EXPECT_STREQ(names[3], "Ringy");
    testsupport::ModuleRig other("DrumSynth");
    other.module()->getParameterInfo(DrumSynth::kModel)->type->getChoices(&count);
    // The list belongs to the instance and not to a shared table; changing the instrument in one
    // module must not rename the models in another.
    EXPECT_EQ(count, 10) << "another instance still has the kick models";
}

// ---------------------------------------------------------------------------
// Sound presets

TEST_F(DrumSynthTest, APresetSetsLayersMacrosAndThePitchParameter)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    giveFolder(*synth);
    // These values are moved away from what a preset load sets them to (1, 0.5 and 0), so the
    // checks below can't pass on defaults.
    synth->setParameter(DrumSynth::kVelo, 0.2f);
    synth->setParameter(DrumSynth::kVelo2, 0.9f);
    synth->setParameter(DrumSynth::kVelo2Target, 1.0f);
    // Switches on a layer the preset file doesn't mention. The loop below then shows that a load
    // turns off the layers its file leaves out.
    synth->setParameter(index("MSm2On"), 1.0f);
    // Reading this item clears it, so the 1 read further down can only come from the load.
    synth->getData(DrumSynth::kDataChanged, nullptr);
    select(1, 3);

    EXPECT_FLOAT_EQ(value("Velo"), 1.0f);
    EXPECT_FLOAT_EQ(value("Velo2"), 0.5f);
    EXPECT_FLOAT_EQ(value("Velo2Target"), 0.0f);
    // The patch keeps its own view of the part's parameters, and it has to follow what the load
    // changed inside the module.
    EXPECT_FLOAT_EQ(rig->patch()->getPartParameter(0, DrumSynth::kVelo), 1.0f);
    for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
        EXPECT_EQ(synth->layerOn(layer), layer == DrumSynth::kTone1 || layer == DrumSynth::kNoise1) << layer;

    // Macro 1 at its default 0.25: two targets, the second along curve 1.
    EXPECT_FLOAT_EQ(value("Macro1"), 0.25f);
    // Gives 0.3 and not the 0.25 that the .adss file holds for the same parameter, so the macros
    // are applied after the layer values.
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.1f + 0.8f * 0.25f);
    // Curve 1 doubles the position and stops at 1: 0.25 becomes 0.5, on a range of 0 to 1.
    EXPECT_FLOAT_EQ(value("MKtRelease"), 0.5f);
    EXPECT_FLOAT_EQ(value("Macro2"), 0.75f);
    EXPECT_FLOAT_EQ(value("MGnDecay") , 0.5f) << "untouched";
    // Curve 3 is 1 - (1 - x)^2. At the default 0.75 that is 1 - 0.0625 = 0.9375, so the value is
    // 0.2 + 0.4 * 0.9375 = 0.575.
    EXPECT_NEAR(value("MGnFilterEnvDepth"), 0.2f + 0.4f * (1.0f - 0.25f * 0.25f), 1e-6f);
    EXPECT_EQ(dataText(*synth, kPercentMacroName), "Tone");
    EXPECT_EQ(dataText(*synth, kPercentMacroName + 1), "NoiseDecay");
    EXPECT_EQ(dataText(*synth, kPercentMacroName + 2), "");
    EXPECT_EQ(synth->pitchParameter(), index("MKtFreq"));
    // The stored 0.4226804 is 30 + 970 * 0.4226804 = 440 Hz, an exact A, so no cents are shown.
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataPitchDisplay), "A");

    int length = 0;
    const auto* changed = static_cast<const unsigned char*>(synth->getData(DrumSynth::kDataChanged, &length));
    ASSERT_EQ(length, 1);
    EXPECT_EQ(*changed, 1);
    // The second read finds the flag taken back by the first, so a host that polls it sees each
    // change once.
    changed = static_cast<const unsigned char*>(synth->getData(DrumSynth::kDataChanged, &length));
    EXPECT_EQ(*changed, 0);
}

TEST_F(DrumSynthTest, APresetLoadWaitsForTheContentFolder)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    select(1, 3);
    EXPECT_TRUE(synth->reloadPending());
    // A second idle without a folder shows that the request is kept and not used up by a failed
    // try.
    synth->idle();
    EXPECT_TRUE(synth->reloadPending());
    giveFolder(*synth);
    synth->idle();
    EXPECT_FALSE(synth->reloadPending());
    EXPECT_EQ(synth->macro(0).count, 2);
}

TEST_F(DrumSynthTest, MissingFilesAreSkippedAndParametersKeepTheirValues)
{
    giveFolder(*synth);
    synth->setParameter(index("MKtLevel"), 0.33f);
    synth->setParameter(DrumSynth::kVelo, 0.2f);
    select(4, 2); // Ride "Complex": no files
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.33f);
    EXPECT_FLOAT_EQ(value("Velo"), 0.2f);
    EXPECT_TRUE(synth->layerOn(DrumSynth::kKick));

    // A macro file alone is not read.
    writeFile("Content/Ride/Bandpass.adsm", kRingyAdsm);
    select(4, 3);
    EXPECT_EQ(synth->macro(0).count, 0);
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.33f);
}

TEST_F(DrumSynthTest, MalformedPresetLinesChangeOnlyWhatWellFormedLinesName)
{
    // Each line tests one way to read or refuse a number. File numbers are 16 below the table
    // index, so 40 sets entry 56. A space missing after the colon is accepted, a space before it
    // is not, and a value above 1 is limited while a negative one is refused.
    std::string adss = "Param 40: 0.75\n"            // MKtFMModFreq -> 56
                       "Param -1: 0.5\n"             // Macro8: refused
                       "Param 265: 0.5\n"            // 281: past the table
                       "Param 99999999999: 0.5\n"
                       "Param 41: -1\n"              // value -1: refused
                       "Param 42:0.125\n"            // 58
                       "Param 43 : 0.5\n"            // no match
                       "Param 45: 7.5\n"             // 61, limited to 1
                       "Param 46: nan\n"
                       "Param 47\n"
                       "param 48: 0.5\n";
    // The explicit length keeps the zero byte in the middle, 3 odd bytes plus 14 of text; a plain
    // literal would end at it. With bytes in front of it the Param text doesn't start its line, so
    // entry 65 keeps its default.
    adss += std::string("\x01\xff\0Param 49: 0.5\n", 17);
    adss += "\x7f\x45\x4c\x46 binary \xfe\xfe\n";
    adss += "Param 50: 0.625"; // the last line has no line feed
    // The offset can change in mid-file and holds for the lines below it: 100 is entry 116 under
    // the first offset, and 50 is entry -50 under -100. The last offset, 0, also holds for the
    // lines the loop adds after this text.
    std::string adsm = "ParamOffset\t16\n"
                       "Macro\t0\tParam\t265\t0\t1\t0\tDef\t0.5\tPast\n"   // target 281
                       "Macro\t0\tParam\t-8\t0\t1\t0\tDef\t0.5\tSelf\n"   // target 8: a macro
                       "Macro\t8\tParam\t40\t0\t1\t0\tDef\t0.5\tNinth\n"  // macro index 8
                       "Macro\t2\tParam\t100\t0\t1\t0\tDef\t0.5\tAnExtremelyLongMacroNameOfFortyChars\n"
                       "Macro\t4\tParam\t41\t0.2\t0.8\n"                  // fields missing
                       "Macro\t5\tParam\t41\t0.2\t0.8\t0\tDef\t-1\tNoDefault\n"
                       "ParamOffset\t-100\n"
                       "Macro\t6\tParam\t50\t0\t1\t0\tDef\t0.5\tBelowZero\n"
                       "ParamOffset\tx\n"
                       "Pitch\t400\n"                                     // past the table
                       "ParamOffset\t0\n"
                       "Pitch\t0\n";
    // Eight well-formed targets for macro 3, entries 90 to 97 now that the offset is 0. A macro
    // holds seven, so entry 96 is the last to be moved and 97 must stay as it was.
    for (int k = 0; k < 8; ++k)
        adsm += "Macro\t3\tParam\t" + std::to_string(90 + k) + "\t0.2\t0.8\t0\tDef\t0.5\tSeven\n";
    writePreset("Tom", "Pitchy", adss, adsm);
    giveFolder(*synth);

    // The process locale must not change how numbers read.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // These locales write a decimal comma. A number reader that follows the locale would stop at
    // the point and take "0.75" as 0. If none of them is installed, the load simply runs under the
    // locale already set.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    select(6, 3);
    // Put back before the checks, as the locale belongs to the whole process and would reach the
    // tests that follow.
    std::setlocale(LC_ALL, previous.c_str());

    // The defaults are taken from the module's own table, so a refused line is checked as
    // "unchanged" without copying the numbers here.
    const vxParameterInfo* table = synth->getParameterTable();
    EXPECT_FLOAT_EQ(synth->getParameter(56), 0.75f);
    EXPECT_FLOAT_EQ(synth->getParameter(15), table[15].defaultValue);
    EXPECT_FLOAT_EQ(synth->getParameter(57), table[57].defaultValue);
    EXPECT_FLOAT_EQ(synth->getParameter(58), 0.125f);
    EXPECT_FLOAT_EQ(synth->getParameter(59), table[59].defaultValue);
    EXPECT_FLOAT_EQ(synth->getParameter(61), 1.0f);
    // A value of nan passes neither a lower nor an upper limit test in the usual way, as every
    // comparison with it is false. It has to be refused by itself, and the entry keeps its
    // default.
    EXPECT_FLOAT_EQ(synth->getParameter(62), table[62].defaultValue);
    EXPECT_FLOAT_EQ(synth->getParameter(65), table[65].defaultValue);
    EXPECT_FLOAT_EQ(synth->getParameter(66), 0.625f);

    for (int m : {0, 1, 4, 5, 6, 7})
        EXPECT_EQ(synth->macro(m).count, 0) << "macro " << m + 1;
    ASSERT_EQ(synth->macro(2).count, 1);
    // A name is cut to 31 characters, and the data item below gives the same cut name.
    EXPECT_EQ(std::string(synth->macro(2).name), std::string("AnExtremelyLongMacroNameOfForty").substr(0, 31));
    EXPECT_EQ(dataText(*synth, kPercentMacroName + 2).size(), 31u);
    EXPECT_EQ(synth->macro(3).count, 7) << "an eighth target is ignored";
    // Macro 3 is at 0.5, so a target it moves gets 0.2 + 0.6 * 0.5 = 0.5.
    EXPECT_FLOAT_EQ(synth->getParameter(96), 0.5f) << "seventh target applied";
    EXPECT_FLOAT_EQ(synth->getParameter(97), table[97].defaultValue) << "eighth target not applied";
    // Entry 116 is 100 + 16: the long name was cut, but its line still took effect.
    EXPECT_FLOAT_EQ(synth->getParameter(116), 0.5f);
    EXPECT_EQ(synth->pitchParameter(), 0);
}

TEST_F(DrumSynthTest, MacroCurvesAndTheirCodes)
{
    std::string adsm = "ParamOffset\t16\n";
    // One macro drives five entries, 56 to 60, over the same range, so a single position shows all
    // curves side by side. The fifth uses code 9, which names no curve.
    for (int curve = 0; curve < 5; ++curve)
        adsm += "Macro\t0\tParam\t" + std::to_string(40 + curve) + "\t0.2\t0.8\t" +
                std::to_string(curve == 4 ? 9 : curve) + "\tDef\t0\tCurves\n";
    writePreset("Percussion", "Cowbell", "Param 0: 1\n", adsm);
    giveFolder(*synth);
    select(7, 3);
    ASSERT_EQ(synth->macro(0).count, 5);
    // Between 0.2 and 0.8, code 0 is linear, 1 reaches the top at half way, 2 starts at half way
    // and 3 rises fast and flattens. At x = 0.75 they give 0.65, 0.8, 0.2 + 0.6 * 0.5 = 0.5 and
    // 0.2 + 0.6 * 0.9375 = 0.7625. An unknown code gives 0, below even the low end.
    const struct
    {
        float x;
        float expected[5];
    } rows[] = {
        {0.0f, {0.2f, 0.2f, 0.2f, 0.2f, 0.0f}},
        {0.25f, {0.35f, 0.5f, 0.2f, 0.2f + 0.6f * 0.4375f, 0.0f}},
        {0.5f, {0.5f, 0.8f, 0.2f, 0.2f + 0.6f * 0.75f, 0.0f}},
        {0.75f, {0.65f, 0.8f, 0.5f, 0.2f + 0.6f * 0.9375f, 0.0f}},
        {1.0f, {0.8f, 0.8f, 0.8f, 0.8f, 0.0f}},
    };
    for (const auto& r : rows) {
        // Moving a macro writes its targets at once; unlike a preset load it doesn't wait for
        // idle.
        rig->patch()->setPartParameter(0, DrumSynth::kMacro1, r.x);
        for (int curve = 0; curve < 5; ++curve)
            EXPECT_NEAR(synth->getParameter(56 + curve), r.expected[curve], 1e-6f) << "curve " << curve << " at " << r.x;
    }
}

TEST_F(DrumSynthTest, AVelo2TargetChangeFirstReappliesEveryMacro)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    giveFolder(*synth);
    select(1, 3);
    synth->setParameter(index("MKtLevel"), 0.95f); // as a velocity offset would leave it
    synth->setParameter(DrumSynth::kVelo2Target, synth->getParameterInfo(5)->type->fromIndex(2));
    // Macro 1 still stands at 0.25, so applying it again gives 0.1 + 0.8 * 0.25 = 0.3 and wipes
    // out the offset left on the old target.
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.3f);
    EXPECT_EQ(synth->velo2Target(), 2);
    synth->setParameter(index("MKtLevel"), 0.95f);
    // The same target a second time must not touch the parameters, or a repeated value from the
    // host would undo them.
    synth->setParameter(DrumSynth::kVelo2Target, synth->getParameterInfo(5)->type->fromIndex(2));
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.95f) << "no change, nothing re-applied";
}

// A macro aimed at a parameter whose change applies the macros again would
// never end (Velo2Target re-applies every macro; a new instrument or model
// loads a preset whose macros are applied): such a line is refused, the
// model loads with the rest of its file.
TEST_F(DrumSynthTest, AMacroThatWouldReapplyItselfIsRefusedAndTheModelLoads)
{
    const struct
    {
        int target;
        const char* name;
    } cases[] = {
        {DrumSynth::kInstrument, "Instrument"},
        {DrumSynth::kModel, "Model"},
        {DrumSynth::kVelo2Target, "Velo2Target"},
        {DrumSynth::kMacro1 + 1, "Macro2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh module, so nothing carries over from the one before.
        // Assigning the rig destroys the old module, which is why synth is fetched again straight
        // away.
        rig = std::make_unique<testsupport::ModuleRig>("DrumSynth");
        synth = dynamic_cast<DrumSynth*>(rig->module());
        ASSERT_NE(synth, nullptr);
        const std::string bad = "Macro 0 Param " + std::to_string(c.target) + " 0.0 1.0 0 Def 0.5 X\n";
        // No ParamOffset line here: the offset starts at 0, so 45 is the table index itself, as
        // the check on target[0] confirms.
        writePreset("Snare", "Ringy", kRingyAdss, bad + "Macro\t0\tParam\t45\t0.2\t0.8\t0\tDef\t0.5\tLevel\n");
        giveFolder(*synth);
        select(1, 3);

        EXPECT_EQ(synth->currentInstrument(), 1);
        EXPECT_EQ(synth->currentModel(), 3);
        EXPECT_TRUE(synth->layerOn(DrumSynth::kTone1)) << "the preset's layer values are taken";
        ASSERT_EQ(synth->macro(0).count, 1) << "only the well-formed target";
        EXPECT_EQ(synth->macro(0).target[0], 45);
        // The remaining target at the default position: 0.2 + 0.6 * 0.5 = 0.5.
        EXPECT_FLOAT_EQ(value("MKtLevel"), 0.5f);
        EXPECT_EQ(synth->velo2Target(), 0);
        // One more idle, because a load that set the model or instrument again would leave a new
        // request behind.
        synth->idle();
        EXPECT_FALSE(synth->reloadPending()) << "no second load";
        EXPECT_EQ(synth->currentModel(), 3);

        // The velocity target now names the macro: choosing it re-applies
        // the macros once.
        synth->setParameter(DrumSynth::kVelo2Target, synth->getParameterInfo(5)->type->fromIndex(1));
        EXPECT_EQ(synth->velo2Target(), 1);
        EXPECT_FLOAT_EQ(value("MKtLevel"), 0.5f);
    }
}

// ---------------------------------------------------------------------------
// Pitch display and frequency ranges

TEST_F(DrumSynthTest, ThePitchParameterShowsItsNote)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    giveFolder(*synth);
    // This preset is what makes MKtFreq the pitch parameter, through its Pitch line.
    select(1, 3);
    Notices notices;
    vxDSPProxy proxy(synth, &notices);
    proxy.attach();

    const int freq = index("MKtFreq");
    // Cents are 1200 * log2(f / note), rounded: 450 Hz is 38.9 above A and shown as 39, 430 Hz is
    // 39.8 below and shown as 40. The octave isn't shown, so 440, 880 and 3520 Hz all read "A".
    const struct
    {
        float hz;
        bool x10;
        const char* text;
    } rows[] = {
        {440.0f, false, "A"},      {450.0f, false, "A + 39 cents"}, {430.0f, false, "A - 40 cents"},
        {261.63f, false, "C"},     {3520.0f, true, "A"},            {880.0f, true, "A"},
    };
    for (const auto& r : rows) {
        // Set before the frequency, since the switch decides the range the next value is read in.
        synth->setParameter(index("MKtFreqX10"), r.x10 ? 1.0f : 0.0f);
        const float low = r.x10 ? 300.0f : 30.0f;
        const float high = r.x10 ? 10000.0f : 1000.0f;
        // Turns hertz into the 0 to 1 value by inverting the linear range: 440 Hz is 410 / 970 =
        // 0.4227 normally, and 3520 Hz is 3220 / 9700 = 0.332 with the switch on.
        synth->setParameter(freq, (r.hz - low) / (high - low));
        EXPECT_EQ(dataText(*synth, DrumSynth::kDataPitchDisplay), r.text) << r.hz << (r.x10 ? " x10" : "");
    }
    notices.ids.clear();
    synth->idle();
    // The loop changed the pitch many times, yet idle sends a single notice: changes are gathered
    // and reported once.
    EXPECT_EQ(notices.ids, std::vector<int>{DrumSynth::kDataPitchDisplay});
    // Detached while both the module and the observer still exist.
    proxy.detach();
}

// The switch changes the range of a frequency's type, so the type can't be shared between modules.
// The second rig stays untouched and has to keep 1000 Hz as its top.
TEST_F(DrumSynthTest, TheTimesTenSwitchesBelongToTheirInstance)
{
    testsupport::ModuleRig other("DrumSynth");
    for (const char* pair : {"MKt", "MKt2"}) {
        const int freq = index((std::string(pair) + "Freq").c_str());
        const int x10 = index((std::string(pair) + "FreqX10").c_str());
        EXPECT_FLOAT_EQ(synth->getParameterInfo(freq)->type->toPlain(1.0f), 1000.0f);
        synth->setParameter(x10, 1.0f);
        EXPECT_FLOAT_EQ(synth->getParameterInfo(freq)->type->toPlain(1.0f), 10000.0f) << pair;
        EXPECT_FLOAT_EQ(synth->getParameterInfo(freq)->type->toPlain(0.0f), 300.0f) << pair;
        EXPECT_FLOAT_EQ(other.module()->getParameterInfo(freq)->type->toPlain(1.0f), 1000.0f) << pair;
        char text[vxParameterType::kTextSize];
        synth->getParameterInfo(freq)->type->getDisplayText(text, 0.5f);
        // Half way in the wide range: 300 + 9700 * 0.5 = 5150.
        EXPECT_STREQ(text, "5150 Hz");
    }
}

// ---------------------------------------------------------------------------
// Data items and the state chunk

TEST_F(DrumSynthTest, NameAndPathItemsWithTheirNotices)
{
    Notices notices;
    vxDSPProxy proxy(synth, &notices);
    proxy.attach();
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataName), "Default");
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataPath), "Default");
    int length = 0;
    synth->getData(DrumSynth::kDataName, &length);
    // "Default" has 7 characters and its terminating zero makes 8.
    EXPECT_EQ(length, 8) << "the zero counts";

    // The name is what follows the last separator, whether slash or backslash, even when a path
    // mixes the two. The extension stays. A path that ends in a separator gives an empty name,
    // which is still an item and not a missing one.
    const struct
    {
        std::string path;
        const char* name;
    } rows[] = {{"Kits/My Snare.ads", "My Snare.ads"}, {"C:\\Sounds\\Deep\\Kick", "Kick"},
                {"a/b\\c", "c"}, {"plain", "plain"}, {"ends/", ""}};
    for (const auto& r : rows) {
        notices.ids.clear();
        EXPECT_TRUE(synth->setData(DrumSynth::kDataPath, r.path.data(), int(r.path.size())));
        EXPECT_EQ(dataText(*synth, DrumSynth::kDataPath), r.path);
        EXPECT_EQ(dataText(*synth, DrumSynth::kDataName), r.name) << r.path;
        // Setting a path changes two items, and the name is reported before the path.
        EXPECT_EQ(notices.ids, std::vector<int>({DrumSynth::kDataName, DrumSynth::kDataPath}));
    }
    notices.ids.clear();
    // The ten bytes include a zero after "Crack"; the text ends there although the length goes on.
    // Setting the name alone sends no notice for the path.
    EXPECT_TRUE(synth->setData(DrumSynth::kDataName, "Crack\0tail", 10));
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataName), "Crack");
    EXPECT_EQ(notices.ids, std::vector<int>{DrumSynth::kDataName});
    synth->setData(DrumSynth::kDataPath, "", 0);
    // An empty path gives a null pointer and length 0, unlike an empty name.
    EXPECT_EQ(synth->getData(DrumSynth::kDataPath, &length), nullptr);
    EXPECT_EQ(length, 0);

    // An id the module doesn't know is answered with false or null, and the length is set to 0 so
    // that a caller can't go on with an old one.
    EXPECT_FALSE(synth->setData(4711, "x", 1));
    EXPECT_EQ(synth->getData(4711, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(synth->setData(DrumSynth::kDataContentFolder, "", 1)) << "an empty folder is ignored";
    proxy.detach();
}

TEST_F(DrumSynthTest, StateChunkCarriesThePathAndRefusesOtherBlocks)
{
    const int chnk = int(nox::fourcc("chnk"));
    const int chna = int(nox::fourcc("chna"));
    const std::string path = "Presets/Drums/Snappy";
    // This time the length includes the terminating zero, and the path must read the same as
    // without it.
    synth->setData(DrumSynth::kDataPath, path.c_str(), int(path.size()) + 1);
    int length = 0;
    const auto* block = static_cast<const unsigned char*>(synth->getData(chnk, &length));
    // Four bytes of leading value and 256 bytes of text.
    ASSERT_EQ(length, 260);
    std::int32_t magic = 0;
    // Copied out because a byte block needn't be aligned for an int and shouldn't be read through
    // a pointer to one.
    std::memcpy(&magic, block, 4);
    EXPECT_EQ(magic, 1089);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + 4), path);
    // The unused tail has to be zero, so no bytes of an earlier, longer path end up in a saved
    // state.
    EXPECT_TRUE(std::all_of(block + 4 + path.size(), block + 260, [](unsigned char c) { return c == 0; }));
    // A copy, since the block belongs to the module and the next getData may write over it.
    const std::vector<unsigned char> saved(block, block + 260);

    // A path longer than the block holds is cut, never written past it.
    const std::string longPath(300, 'p');
    synth->setData(DrumSynth::kDataPath, longPath.c_str(), int(longPath.size()));
    block = static_cast<const unsigned char*>(synth->getData(chna, &length));
    ASSERT_EQ(length, 260);
    // 255 characters and a zero at byte 259 fill the block to its last byte. "chna" gives the same
    // layout as "chnk".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + 4), longPath.substr(0, 255));
    EXPECT_EQ(block[259], 0);

    // Other lengths and leading values are ignored, and still taken.
    std::vector<unsigned char> wrongMagic = saved;
    // One flipped bit is enough to make the leading value wrong; the length stays right, so only
    // that check can refuse the block.
    wrongMagic[0] ^= 1;
    std::vector<unsigned char> shortBlock(saved.begin(), saved.begin() + 259);
    std::vector<unsigned char> longBlock = saved;
    longBlock.push_back(0);
    // The return value says that the id is known, not that the block was used. The path from
    // before shows that it was ignored.
    for (const auto* refused : {&wrongMagic, &shortBlock, &longBlock}) {
        EXPECT_TRUE(synth->setData(chnk, refused->data(), int(refused->size())));
        EXPECT_EQ(dataText(*synth, DrumSynth::kDataPath), longPath);
    }
    EXPECT_TRUE(synth->setData(chnk, nullptr, 260));
    // None of the refused blocks may put the module into its loading state, in which it treats a
    // model change differently.
    EXPECT_FALSE(synth->loading());

    // A full block of text without a zero reads 256 characters at most.
    std::vector<unsigned char> unterminated = saved;
    std::fill(unterminated.begin() + 4, unterminated.end(), 'x');
    EXPECT_TRUE(synth->setData(chna, unterminated.data(), 260));
    // Writing leaves room for a zero, 255 characters, but reading takes all 256 and must stop at
    // the end of the block.
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataPath), std::string(256, 'x'));
    EXPECT_TRUE(synth->setData(chnk, saved.data(), 260));
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataPath), path);
    EXPECT_EQ(dataText(*synth, DrumSynth::kDataName), "Snappy");
    EXPECT_TRUE(synth->loading());
}

// Plays through what a host does when it restores a state: the chunk first, then the parameters
// one by one, then idle. The macros must keep the restored positions and not take the preset's
// defaults.
TEST_F(DrumSynthTest, AfterAStateChunkTheRestoredModelStaysAndMacrosKeepTheirPlaces)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    giveFolder(*synth);
    int length = 0;
    const auto* block = static_cast<const unsigned char*>(synth->getData(int(nox::fourcc("chnk")), &length));
    const std::vector<unsigned char> chunk(block, block + length);
    // The module's own chunk is enough to put it into the loading state; the path in it doesn't
    // matter here.
    ASSERT_TRUE(synth->setData(int(nox::fourcc("chnk")), chunk.data(), int(chunk.size())));
    synth->setParameter(DrumSynth::kInstrument, synth->getParameterInfo(0)->type->fromIndex(1));
    synth->setParameter(DrumSynth::kModel, synth->getParameterInfo(1)->type->fromIndex(3));
    synth->setParameter(DrumSynth::kMacro1, 0.9f);
    EXPECT_EQ(synth->currentModel(), 3) << "the instrument change kept the restored model";
    // Loads the Ringy preset and ends the loading state with it.
    synth->idle();
    EXPECT_FALSE(synth->loading());
    EXPECT_FLOAT_EQ(value("Macro1"), 0.9f);
    // The macro was applied from its restored position: 0.1 + 0.8 * 0.9 = 0.82. The preset's
    // default of 0.25 would give 0.3.
    EXPECT_FLOAT_EQ(value("MKtLevel"), 0.1f + 0.8f * 0.9f);
}

// ---------------------------------------------------------------------------
// Noise and cymbal samples

class DrumSynthNoises : public DrumSynthTest
{
protected:
    // A copy, because the tests rename and delete files in it and must not change the real
    // content.
    void copyContent()
    {
        fs::copy(fs::path(ZOKA_DRUMSYNTH_CONTENT) / "Noises", fs::path(folder) / "Noises");
    }
};

TEST_F(DrumSynthNoises, AllFortyFourLoadThroughTheContentStore)
{
    const std::string content = ZOKA_DRUMSYNTH_CONTENT; // no separator at its end
    EXPECT_FALSE(synth->samplesLoaded());
    // The samples load within this call, without an idle, unlike the sound presets.
    EXPECT_TRUE(synth->setData(DrumSynth::kDataContentFolder, content.c_str(), int(content.size())));
    EXPECT_EQ(synth->contentFolder(), content + "/");
    ASSERT_TRUE(synth->samplesLoaded());
    for (int item = 0; item < DrumSynth::kNoiseSamples; ++item) {
        int frames = 0;
        int channels = 0;
        EXPECT_NE(synth->noiseFrames(item, &frames, &channels), nullptr) << item;
        // Item 0 is the single mono sample; the other 43 are stereo.
        EXPECT_EQ(channels, item == 0 ? 1 : 2) << item;
        EXPECT_GT(frames, 0);
    }
    int frames = 0;
    // Item 0 comes before the numbered sets, hence the 1 +. The frame counts pin the order, as two
    // swapped files would otherwise go unnoticed.
    synth->noiseFrames(1 + 12, &frames, nullptr);
    EXPECT_EQ(frames, 45061) << "OP00";
    synth->noiseFrames(1 + 24, &frames, nullptr);
    EXPECT_EQ(frames, 56623) << "RD00";
}

// Each row breaks one file, checks that the set counts as not loaded, mends it and loads again.
// The second load shows that a failure doesn't stick.
TEST_F(DrumSynthNoises, AMissingOrMisshapenFileStopsTheLoad)
{
    copyContent();
    const fs::path noises = fs::path(folder) / "Noises";
    // The functions hold noises by reference, so they may only run inside this test. Each undo
    // must restore the folder exactly, as the rows share it.
    const struct
    {
        const char* change;
        std::function<void()> apply;
        std::function<void()> undo;
    } rows[] = {
        {"RD05 missing", [&] { fs::rename(noises / "RD05.wav", noises / "x.wav"); },
         [&] { fs::rename(noises / "x.wav", noises / "RD05.wav"); }},
        {"CY06 missing", [&] { fs::rename(noises / "CY06.wav", noises / "x.wav"); },
         [&] { fs::rename(noises / "x.wav", noises / "CY06.wav"); }},
        {"CY03 mono", [&] {
             // The 100 Hz band is the mono sample, so its copy is a valid file with the wrong
             // channel count for this place.
             fs::rename(noises / "CY03.wav", noises / "x.wav");
             fs::copy_file(noises / "NoiseBand100Hz.wav", noises / "CY03.wav");
         }, [&] {
             fs::remove(noises / "CY03.wav");
             fs::rename(noises / "x.wav", noises / "CY03.wav");
         }},
        {"100 Hz band stereo", [&] {
             // The reverse case: a stereo file where the mono one belongs.
             fs::rename(noises / "NoiseBand100Hz.wav", noises / "x.wav");
             fs::copy_file(noises / "NoiseBand03.wav", noises / "NoiseBand100Hz.wav");
         }, [&] {
             fs::remove(noises / "NoiseBand100Hz.wav");
             fs::rename(noises / "x.wav", noises / "NoiseBand100Hz.wav");
         }},
        {"OP11 not a sample", [&] {
             fs::rename(noises / "OP11.wav", noises / "x.wav");
             // The file exists and starts like a WAV file, but has no sample data to read.
             writeFile("Noises/OP11.wav", "RIFF but nothing else");
         }, [&] {
             fs::remove(noises / "OP11.wav");
             fs::rename(noises / "x.wav", noises / "OP11.wav");
         }},
    };
    for (const auto& r : rows) {
        r.apply();
        giveFolder(*synth);
        EXPECT_FALSE(synth->samplesLoaded()) << r.change;
        r.undo();
        giveFolder(*synth);
        EXPECT_TRUE(synth->samplesLoaded()) << "after " << r.change;
    }
}

// The module holds its items alone: a reload gives back the earlier set and
// the module gives back the last; the address sanitizer's leak check and
// use-after-free reports are the judges.
TEST_F(DrumSynthNoises, EveryLoadedSetIsGivenBack)
{
    copyContent();
    // Three loads of the same folder, so two sets are replaced while the module lives.
    for (int n = 0; n < 3; ++n) {
        giveFolder(*synth);
        ASSERT_TRUE(synth->samplesLoaded());
    }
    int frames = 0;
    // Fetched after the last load; a pointer from an earlier one would refer to a set already
    // given back.
    const std::int16_t* first = synth->noiseFrames(0, &frames, nullptr);
    ASSERT_NE(first, nullptr);
    long long sum = 0;
    // Touches every sample, so memory released too early would be reported. A sum other than zero
    // also shows that the data isn't blank.
    for (int i = 0; i < frames; ++i)
        sum += first[i]; // still readable: the current set is held
    EXPECT_NE(sum, 0);
    // CY06 is the last item, so the load fails with the 43 others already held.
    fs::remove(fs::path(folder) / "Noises" / "CY06.wav");
    giveFolder(*synth);
    EXPECT_FALSE(synth->samplesLoaded());
    // Destroyed here, in the state after a partial load; the reset in TearDown then finds nothing
    // left to do.
    rig.reset(); // with the 43 it did load
}

// ---------------------------------------------------------------------------
// Patch XML

TEST_F(DrumSynthTest, APatchXmlBringsBackInstrumentModelAndMacroPositions)
{
    writePreset("Snare", "Ringy", kRingyAdss, kRingyAdsm);
    giveFolder(*synth);
    select(1, 3);
    // Both macros are moved off the preset's defaults of 0.25 and 0.75, so positions that were
    // restored can be told from ones the preset set again.
    rig->patch()->setPartParameter(0, DrumSynth::kMacro1, 0.8f);
    rig->patch()->setPartParameter(0, DrumSynth::kMacro1 + 1, 0.1f);
    ASSERT_FLOAT_EQ(value("MKtLevel"), 0.1f + 0.8f * 0.8f);

    int length = 0;
    const char* text = rig->patch()->writeState(&length);
    ASSERT_NE(text, nullptr);
    // Built from the reported length and kept as a copy of the module's text, as the patch is used
    // further on.
    const std::string xml(text, size_t(length));
    T8Patch* copy = rig->instance()->createPatch(xml.c_str(), length);
    ASSERT_NE(copy, nullptr);
    auto* restored = dynamic_cast<DrumSynth*>(copy->getPart(0));
    ASSERT_NE(restored, nullptr);
    // The new module has to be given the folder too; without it the preset load would stay
    // pending.
    giveFolder(*restored);
    restored->idle();

    EXPECT_EQ(restored->currentInstrument(), 1);
    EXPECT_EQ(restored->currentModel(), 3);
    EXPECT_EQ(restored->macro(0).count, 2) << "the preset was loaded";
    EXPECT_FALSE(restored->loading());
    // Compares exactly and not within a tolerance: each of the 281 values must survive the way
    // through text bit for bit, and the preset load must not disturb any of them.
    for (int i = 0; i < DrumSynth::kParameterCount; ++i)
        EXPECT_EQ(restored->getParameter(i), synth->getParameter(i)) << synth->getParameterInfo(i)->key;

    // From then on a model chosen anew takes its preset's macro positions.
    rig->instance()->startPatch(copy); // the instance owns it now
    // Goes through model 0 so that 3 is a real change again. There is no idle in between, so only
    // the last choice is loaded.
    restored->setParameter(DrumSynth::kModel, restored->getParameterInfo(1)->type->fromIndex(0));
    restored->setParameter(DrumSynth::kModel, restored->getParameterInfo(1)->type->fromIndex(3));
    restored->idle();
    EXPECT_FLOAT_EQ(restored->getParameter(DrumSynth::kMacro1), 0.25f);
}

} // namespace
