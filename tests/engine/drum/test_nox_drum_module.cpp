// The second sampled drum module: its table, parameter rules, pad items,
// kits made from a sliced loop, a sample spread over the pads, and playing
// pads without loops on the drum module's layer-voice kernels.
#include "DrumInstanceRig.h"
#include "NoxDrumRig.h"
#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentItem.h"
#include "engine/content/SynthSamples.h"
#include "engine/core/CoreModules.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Observer.h"
#include "engine/core/Patch.h"
#include "engine/core/PartEvent.h"
#include "engine/drum/DrumModules.h"
#include "engine/drum/NOXDrumModule.h"
#include "support/SlicedAiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using drum_test::Event;
using drum_test::FakePatch;
using drum_test::makeSample;
using drum_test::noteOn;
using drum_test::NoxRig;
using drum_test::peak;
using M = NOXDrumModule;
using testsupport::writeSlicedAiff;

// Puts the level in frame 0 and zeros after it, so the first loud output frame tells when a hit
// started. With the default single frame the sample is over at once, and later silence checks meet
// no leftover tone.
Sample* impulse(int format = Sample::kFormatFloat, int channels = 1, int frames = 1, float level = 1.0f)
{
    return makeSample(format, channels, frames, [level](int f, int) { return f == 0 ? level : 0.0f; });
}

// Advances 0.05 radians per frame, about 126 frames to a cycle at the sample's own rate. The wave
// is the same in every format, so levels and zero crossings can be compared between layouts.
Sample* tone(int format, int frames = 20000, float level = 0.5f)
{
    return makeSample(format, 1, frames, [level](int f, int) { return level * std::sin(0.05f * float(f)); });
}

// Normalised value of index k of a parameter's choice list.
float choice(M& m, int index, int k)
{
    // Searches 0 to 1 in steps of 0.001 and takes the first value that maps to k, the low end of
    // that step. A k the list does not have gives -1, which is no valid parameter value.
    const vxParameterInfo* info = m.getParameterInfo(index);
    for (int i = 0; i <= 1000; ++i) {
        const float x = float(i) / 1000.0f;
        if (info->type->toIndex(x) == k)
            return x;
    }
    return -1.0f;
}

// Sorts notices by kind: 1 goes to the parameter ids, 5 to the item ids, other kinds are dropped.
// The tests keep it on the stack, so they must take it off the chain before it goes out of scope.
struct CountingObserver : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 1)
            parameters.push_back(id);
        else if (kind == 5)
            items.push_back(id);
    }
    // The tests compare the vectors straight after a set call, with no idle pass between, so
    // notices have to arrive within the call.
    bool wantsImmediate() override { return true; }
    std::vector<int> parameters;
    std::vector<int> items;
};

// Reads a four-byte item by copy, which needs no alignment. Null or short data gives -99, kept
// apart from -1, which id 15 returns as a real answer for no new hit.
std::int32_t int32Of(M& m, int id)
{
    int length = 0;
    const void* data = m.getData(id, &length);
    std::int32_t v = -99;
    if (data && length >= 4)
        std::memcpy(&v, data, 4);
    return v;
}

// As int32Of, for a float item; -99 marks a missing or short answer, out of reach of the positive
// curve lengths read here.
float floatOf(M& m, int id)
{
    int length = 0;
    const void* data = m.getData(id, &length);
    float v = -99.0f;
    if (data && length >= 4)
        std::memcpy(&v, data, 4);
    return v;
}

// Demands a length of exactly one byte, so an item that answers with a longer record shows up as
// -1 and not as a plausible flag.
int byteOf(M& m, int id)
{
    int length = 0;
    const auto* data = static_cast<const unsigned char*>(m.getData(id, &length));
    return data && length == 1 ? data[0] : -1;
}

// Stops at the terminator or at the reported length, whichever comes first, so an item stored
// without a terminator is not read past its end. Null and empty items both give an empty string.
std::string text(M& m, int id)
{
    int length = 0;
    const auto* data = static_cast<const char*>(m.getData(id, &length));
    return data && length > 0 ? std::string(data, strnlen(data, size_t(length))) : std::string();
}

// Lays out the 20 bytes a view is set with, in the host's byte order: start at 0, end at 8, marker
// at 16. Start and end are fractions of the sample, so 0.25 and 0.75 keep its middle half. Marker
// 1 goes with loop mode on and 2 turns it off.
std::vector<unsigned char> viewRecord(double start, double end, std::int32_t marker = 1)
{
    std::vector<unsigned char> record(20);
    std::memcpy(record.data(), &start, 8);
    std::memcpy(record.data() + 8, &end, 8);
    std::memcpy(record.data() + 16, &marker, 4);
    return record;
}

// ---------------------------------------------------------------------------
// Files: a mono 16-bit WAV (sliced loops: support/SlicedAiff.h).

bool writeBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the expression so that it also runs after a short write; a failure
    // while the last bytes are flushed then counts as a failed write too.
    return std::fclose(f) == 0 && ok;
}

std::int16_t to16(float v)
{
    // Clamping has to come before the conversion, or a level above 1 would wrap to the opposite
    // sign. Full scale is 32767 both ways: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
    // 16383.5, rounded to 16384.
    return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// Builds the whole file in memory, a 44-byte header and then the frames, and writes it in one go.
// The rate is fixed at 44100, so a test sets the duration by the number of frames: 22050 frames
// last half a second.
bool writeWav(const std::string& path, const std::vector<float>& mono)
{
    std::string b;
    // Appends the lowest n bytes of v, low byte first, whatever the host's byte order: 44100 is
    // 0xAC44 and goes out as 44 AC 00 00 in four bytes.
    auto le = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    const auto dataBytes = std::uint32_t(mono.size() * 2);
    b += "RIFF";
    // The size field leaves out its own 8 bytes of chunk header: 4 for the form type, 24 for the
    // format chunk and 8 for the data chunk's header make 36. For 22050 frames that is 36 + 44100
    // = 44136.
    le(36 + dataBytes, 4);
    b += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    // Bytes per second must agree with the fields around it: 44100 frames of one 2-byte channel
    // are 88200.
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    b += "data";
    le(dataBytes, 4);
    // The cast to unsigned 16 bits keeps a negative value's bit pattern, so -1 is written as FF
    // FF.
    for (float v : mono)
        le(std::uint16_t(to16(v)), 2);
    return writeBytes(path, b);
}

// The module alone in an instance's patch.
struct InstanceRig : drum_test::DrumInstanceRig<M>
{
    InstanceRig() : DrumInstanceRig("NOXDrumModule") {}
    // Counts the terminator in the length, as the module's text and path items are set throughout
    // these tests.
    bool set(int id, const std::string& value) { return drums->setData(id, value.c_str(), int(value.size()) + 1); }
};

// A square wave, 8 frames up and 8 down. No frame is zero, so the file holds signal from its first
// frame to its last.
std::vector<float> burst(int frames, float level = 0.5f)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = level * (i % 16 < 8 ? 1.0f : -1.0f);
    return v;
}

} // namespace

// ---------------------------------------------------------------------------
// The table

TEST(NOXDrumModuleTable, KeysLabelsShortLabelsTypesAndDefaults)
{
    NoxRig rig;
    M& m = *rig.module;
    // The counts follow from the layout: 3 global parameters and 16 pads of 66 make 1059; 16 pads
    // of 15 items and the 3 entries from BaseKey on bring the full table to 1302.
    EXPECT_EQ(m.getParameterCount(false), 1059);
    EXPECT_EQ(m.getParameterCount(true), 1302);

    struct Case
    {
        int index;
        const char* key;
        const char* label;
        const char* shortLabel; // null: none
        float defaultValue;
        int flags;
    };
    // Keys letter the pads and number the layers, labels do the reverse: A2_Start is Pad 1 B
    // Start. Keys are what a patch stores, so a label can differ from its key, as with A_Decay,
    // shown as Release.
    const Case cases[] = {
        {0, "Pitch", "Pitch", "Pitch", 0.5f, 0},
        {2, "Decay", "Decay", "Decay", 1.0f, 0},
        {3, "A_Poly", "Pad 1 Poly", "1Poly", 0.0f, 3},
        {M::padParameterIndex(0, M::kRelease), "A_Decay", "Pad 1 Release", "1Rel", 1.0f, 0},
        {M::padParameterIndex(2, M::kLevel), "C_Level", "Pad 3 Level", "3Level", 0.5f, 0},
        {M::padParameterIndex(1, M::kFx2Alg), "B_FX2Alg", "Pad 2 FX2 Type", "2FX2Type", 0.0f, 2},
        {M::padParameterIndex(0, M::kOutput), "A_Output", "Pad 1 Output", "1Output", 0.0f, 2},
        {M::padParameterIndex(15, M::kQuantize), "P_Quantize", "Pad 16 Quantize", "16Quantiz", 0.0f, 0},
        {M::padParameterIndex(15, M::kLoopPlayMode), "P_LoopPlayMode", "Pad 16 Play Mode", "16PlayMd", 1.0f, 0},
        {M::layerParameterIndex(0, 0, M::kStart), "A1_Start", "Pad 1 A Start", "1AStart", 0.0f, 0},
        {M::layerParameterIndex(0, 1, M::kStart), "A2_Start", "Pad 1 B Start", "1BStart", 0.0f, 0},
        {M::layerParameterIndex(3, 1, M::kLevelVel), "D2_LevelVel", "Pad 4 B Vel Sens", "4BVSens", 0.95f, 0},
        {M::layerParameterIndex(3, 0, M::kFilterMode), "D1_FilterMode", "Pad 4 A Filt Mode", "4AFMode", 0.0f, 2},
        {M::dataIndex(0, 1), "A1_Wave", "", nullptr, 0.0f, 0},
        {M::dataIndex(1, 9), "B2_View", "", nullptr, 0.0f, 0},
        {M::dataIndex(15, 14), "P_LastPreset", "", nullptr, 0.0f, 0},
        {1299, "BaseKey", "Base Key", "BaseKey", 0.378f, 0},
        {1300, "Swing", "Swing", "Swing", 0.0f, 0},
        {1301, "MAKE_KIT_FROM_LOOP", "", nullptr, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const vxParameterInfo* info = m.getParameterInfo(c.index);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->index, c.index);
        EXPECT_STREQ(info->key, c.key);
        EXPECT_STREQ(info->label, c.label);
        // The data items have an empty label but a null short label, so the two texts need
        // different checks.
        if (c.shortLabel)
            EXPECT_STREQ(info->shortLabel, c.shortLabel);
        else
            EXPECT_EQ(info->shortLabel, nullptr);
        EXPECT_FLOAT_EQ(info->defaultValue, c.defaultValue);
        EXPECT_EQ(info->flags, c.flags);
    }
    // 1302 is one past the last index, so both ends of the valid range are tried.
    EXPECT_EQ(m.getParameterInfo(1302), nullptr);
    EXPECT_EQ(m.getParameterInfo(-1), nullptr);

    // Every key once, so every parameter and item finds its way back from a patch.
    std::set<std::string> keys;
    for (int i = 0; i < 1302; ++i)
        EXPECT_TRUE(keys.insert(m.getParameterInfo(i)->key).second) << i;
    // The table's default of 0.378 reads back as key 48, which is why note 48 plays pad 0
    // throughout these tests.
    EXPECT_EQ(m.baseKey(), 48);
}

TEST(NOXDrumModuleTable, IndexDecoding)
{
    struct Case
    {
        int index, pad, local;
    };
    // The local index is the one the same entry has on pad 0. So 69 = 3 + 66 gives pad 1 and local
    // 3, and 1074 = 1059 + 15 gives pad 1 and local 1059. From 1299 on the entries belong to no
    // pad: they report pad 0 and keep their index.
    const Case cases[] = {
        {0, 0, 0},       {3, 0, 3},       {4, 0, 4},       {68, 0, 68},     {69, 1, 3},
        {3 + 66 * 15 + 65, 15, 68},       {1059, 0, 1059}, {1073, 0, 1073}, {1074, 1, 1059},
        {1298, 15, 1073}, {1299, 0, 1299}, {1301, 0, 1301},
    };
    for (const Case& c : cases) {
        // Starting from -1, which no row expects, an output that is left unwritten fails the
        // check.
        int pad = -1, local = -1;
        M::decodeIndex(c.index, &pad, &local);
        EXPECT_EQ(pad, c.pad) << c.index;
        EXPECT_EQ(local, c.local) << c.index;
    }
    // Data id 7 + 66 k acts as 7 (the audition): it plays its note at the next block.
    NoxRig rig;
    // The id used below is 7 + 66 x 3 = 205. The impulse sits on pad 0 and the record names note
    // 48, so sound in the output shows that the id was folded back to 7 and the note reached pad
    // 0.
    rig.module->setLayerSample(0, 0, impulse());
    const unsigned char audition[8] = {0, 48, 100, 0, 0, 0, 0, 0};
    ASSERT_TRUE(rig.module->setData(7 + 66 * 3, audition, 8));
    EXPECT_GT(peak(rig.run(256).left), 0.0f);
}

TEST(NOXDrumModuleTable, NodeNameLettersTheLabels)
{
    NoxRig rig;
    M& m = *rig.module;
    // A node name ending in 2 gives the letter B, and one ending in 1 gives A. The letter takes
    // the place of the word Pad, so Pad 3 Level turns into A3 Level with a space at its end. The
    // entry is fetched anew after each rename, because its texts depend on the name.
    m.setName("NOX2");
    const vxParameterInfo* swing = m.getParameterInfo(1300);
    EXPECT_STREQ(swing->label, "B Swing ");
    EXPECT_STREQ(swing->shortLabel, "BSwing");
    m.setName("NOX1");
    const vxParameterInfo* level = m.getParameterInfo(M::padParameterIndex(2, M::kLevel));
    EXPECT_STREQ(level->label, "A3 Level ");
    EXPECT_STREQ(level->shortLabel, "A3Level");
    // The table itself keeps its texts.
    m.setName("");
    EXPECT_STREQ(m.getParameterInfo(1300)->label, "Swing");
}

// ---------------------------------------------------------------------------
// setParameter

TEST(NOXDrumModuleParameters, SameValueDoesNothingUntilPrepareAppliesEverythingAgain)
{
    NoxRig rig;
    M& m = *rig.module;
    CountingObserver observer;
    m.getOrCreateObserverChain()->addObserver(&observer);
    const int index = M::padParameterIndex(4, M::kReso);
    rig.set(index, 0.7f);
    // The pad's change counter and the observer are watched together: a repeated value must
    // neither send a notice nor move the counter.
    const int count = m.pad(4).core.changeCount;
    EXPECT_EQ(observer.parameters.size(), 1u);
    rig.set(index, 0.7f);
    EXPECT_EQ(observer.parameters.size(), 1u);
    EXPECT_EQ(m.pad(4).core.changeCount, count);

    // Pitch, Cutoff and Decay bump every pad's counter.
    std::vector<int> before;
    for (int p = 0; p < 16; ++p)
        before.push_back(m.pad(p).core.changeCount);
    // Exactly one step per pad is required, so a global change may not be applied twice.
    rig.set(M::kCutoff, 0.3f);
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(m.pad(p).core.changeCount, before[size_t(p)] + 1) << p;

    // After prepare every public parameter was applied again.
    for (int p = 0; p < 16; ++p)
        before[size_t(p)] = m.pad(p).core.changeCount;
    // The values themselves have not changed here, so the same-value shortcut has to be bypassed
    // for the counters to move at all.
    m.prepare(&rig.patch.stream);
    // Each pad has 66 parameters of its own, all applied again. The global ones bump every pad as
    // well, hence at least 66 and not exactly 66.
    for (int p = 0; p < 16; ++p)
        EXPECT_GE(m.pad(p).core.changeCount, before[size_t(p)] + 66) << p;
    EXPECT_FLOAT_EQ(m.pad(4).core.resonance, 0.7f);
    // The observer was declared after the rig and is destroyed before it, so it has to leave the
    // chain while both exist.
    m.getOrCreateObserverChain()->removeObserver(&observer);
}

TEST(NOXDrumModuleParameters, EffectTypeChangeTakesItsDefaultsOnItsOwnPad)
{
    NoxRig rig;
    M& m = *rig.module;
    // 0.9 is none of the defaults expected below, so a slot that was reset and a slot that was
    // left alone can be told apart.
    for (int p = 0; p < 16; ++p)
        for (int q = 0; q < 4; ++q)
            rig.setPad(p, M::kFx1First + q, 0.9f);
    const int type = M::padParameterIndex(5, M::kFx1Alg);
    const float filter = choice(m, type, 3);
    // choice gives -1 when the list has no index 3; stopping here keeps that value from being set
    // as a parameter.
    ASSERT_GE(filter, 0.0f);
    rig.set(type, filter);
    const float expected[4] = {0.5f, 0.5f, 0.0f, 0.5f};
    // Pads 4 and 6 are the neighbours on either side: a reset written with a wrong pad offset
    // would show there.
    for (int q = 0; q < 4; ++q) {
        EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(5, M::kFx1First + q)), expected[q]) << q;
        EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(4, M::kFx1First + q)), 0.9f) << q;
        EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(6, M::kFx1First + q)), 0.9f) << q;
    }
    // The same type again (another value of the same step) changes nothing.
    rig.setPad(5, M::kFx1First, 0.8f);
    // The small offset makes the float differ from the stored one, so the check for an equal value
    // does not catch it and the comparison of steps has to. choice returns the low end of the
    // step, which leaves room to go up.
    rig.set(type, choice(m, type, 3) + 0.0001f);
    EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(5, M::kFx1First)), 0.8f);
}

TEST(NOXDrumModuleParameters, QuantGridMuteSoloAndSwing)
{
    NoxRig rig;
    M& m = *rig.module;
    const float grids[6] = {0.25f, 0.125f, 0.0625f, 1.0f / 3.0f, 1.0f / 6.0f, 1.0f / 12.0f};
    const int index = M::padParameterIndex(2, M::kQuantMode);
    for (int k = 0; k < 6; ++k) {
        rig.set(index, choice(m, index, k));
        EXPECT_FLOAT_EQ(m.pad(2).grid, grids[k]) << k;
    }
    rig.setPad(3, M::kMute, 1.0f);
    rig.setPad(9, M::kSolo, 1.0f);
    // One bit per pad, counted from bit 0: pad 3 gives 8 and pad 9 gives 512. Clearing the mute
    // must take out its own bit again.
    EXPECT_EQ(m.muteMask(), 1u << 3);
    EXPECT_EQ(m.soloMask(), 1u << 9);
    rig.setPad(3, M::kMute, 0.0f);
    EXPECT_EQ(m.muteMask(), 0u);
    rig.set(M::kSwing, 0.4f);
    EXPECT_FLOAT_EQ(m.swing(), 0.4f);
}

// ---------------------------------------------------------------------------
// Data items

TEST(NOXDrumModuleItems, SmallIdsLightsAndReset)
{
    NoxRig rig;
    M& m = *rig.module;
    // Id 16 holds the selected pad, counted from 0; the curve length read through id 19 is that of
    // the pad selected here.
    EXPECT_EQ(int32Of(m, 16), 0);
    EXPECT_EQ(int32Of(m, 17), 1);
    EXPECT_EQ(int32Of(m, 18), 1);
    const std::int32_t selected = 3;
    ASSERT_TRUE(m.setData(16, &selected, 4));
    EXPECT_EQ(int32Of(m, 16), 3);
    EXPECT_FLOAT_EQ(floatOf(m, 19), 10.0f); // curve lengths before any load
    EXPECT_FLOAT_EQ(floatOf(m, 20), 10.0f);

    // A hit shows once; lights fade one per request.
    m.setLayerSample(2, 0, impulse());
    EXPECT_EQ(int32Of(m, 15), -1);
    // Note 50 is pad 2, two above the base key. The velocity 0x50 is 80, which the light's value
    // below is worked out from.
    rig.run(64, {noteOn(0, 50, 0x50)});
    EXPECT_EQ(int32Of(m, 15), 2);
    // Reading takes the hit away, so the second request finds nothing until another pad is hit.
    EXPECT_EQ(int32Of(m, 15), -1);
    int length = 0;
    const auto* lights = static_cast<const std::int32_t*>(m.getData(nox::fourcc("PADs"), &length));
    ASSERT_EQ(length, 64);
    // A hit sets the light to velocity / 16 + 2, here 5 + 2 = 7, and the request itself has
    // already faded it by one, so 6 is read. The 64 bytes are 16 lights of four bytes.
    EXPECT_EQ(lights[2], (0x50 >> 4) + 2 - 1);
    ASSERT_TRUE(m.setData(nox::fourcc("PADs"), nullptr, 0));
    EXPECT_EQ(m.padLight(2), 0);

    // Reset: a Comp slot back to None, its parameters at 0.5, items cleared.
    const int type = M::padParameterIndex(7, M::kFx2Alg);
    // The slot, one of its parameters and a name are moved off their resting values first, so that
    // the reset through id 11 has something to undo.
    rig.set(type, choice(m, type, 5));
    rig.setPad(7, M::kFx2First + 2, 0.1f);
    ASSERT_TRUE(m.setData(M::dataIndex(7, 3), "Snare", 6));
    ASSERT_TRUE(m.setData(11, nullptr, 0));
    // Slot 1 is the second effect, since the slots count from 0; kind 0 is the empty slot.
    EXPECT_EQ(m.pad(7).core.effectSlots[1].kind, 0);
    for (int q = 0; q < 4; ++q)
        EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(7, M::kFx2First + q)), 0.5f);
    EXPECT_EQ(text(m, M::dataIndex(7, 3)), "");
}

TEST(NOXDrumModuleItems, NamesTextsCurvesAndPatchXmlRoundTrip)
{
    NoxRig rig;
    M& m = *rig.module;
    CountingObserver observer;
    m.getOrCreateObserverChain()->addObserver(&observer);
    ASSERT_TRUE(m.setData(M::dataIndex(1, 3), "Kick", 5));
    ASSERT_TRUE(m.setData(M::dataIndex(1, 10), "Layer B", 8)); // X2_Name: stored, no notice
    ASSERT_TRUE(m.setData(M::dataIndex(1, 14), "Preset", 7));
    EXPECT_EQ(text(m, M::dataIndex(1, 3)), "Kick");
    EXPECT_EQ(text(m, M::dataIndex(1, 10)), "Layer B");
    // The whole list is compared, so an additional notice, a doubled one or a changed order fails
    // as well as a missing one.
    EXPECT_EQ(observer.items, (std::vector<int>{M::dataIndex(1, 3), M::dataIndex(1, 14)}));
    m.getOrCreateObserverChain()->removeObserver(&observer);

    // A curve of three points round-trips; a broken one is refused.
    const std::int32_t curve[6] = {3, 0, 500000, 0, 900000, 0};
    // The blob is a count, the first point's value, then a time in microseconds and a value for
    // each later point. Three points take 4 + 4 + 2 x 8 = 24 bytes, or 8 per point. The first
    // point has no time of its own.
    std::vector<unsigned char> blob(24);
    std::memcpy(blob.data(), curve, 24);
    const float values[3] = {0.5f, 1.0f, 0.0f};
    // The values belong at offsets 4, 12 and 20, between the times, and replace the zeros copied
    // from the integer array. The curve runs from 0.5 to 1.0 at half a second and to 0 at 0.9
    // seconds.
    for (int i = 0; i < 3; ++i)
        std::memcpy(blob.data() + 8 * i + 4, &values[i], 4);
    ASSERT_TRUE(m.setData(M::dataIndex(1, 6), blob.data(), 24));
    int length = 0;
    const void* back = m.getData(M::dataIndex(1, 6), &length);
    ASSERT_EQ(length, 24);
    EXPECT_EQ(std::memcmp(back, blob.data(), 24), 0);
    // The count still says three points, so 23 bytes are one short of what it calls for.
    EXPECT_FALSE(m.setData(M::dataIndex(1, 6), blob.data(), 23));
}

TEST(NOXDrumModuleItems, WaveLoadsMarkLoopsCutCurvesAndViewsChooseLoopMode)
{
    InstanceRig r;
    ASSERT_NE(r.drums, nullptr);
    M& m = *r.drums;
    std::vector<float> loop = burst(44100);
    ASSERT_TRUE(writeSlicedAiff(r.file("loop.aif"), loop, {0, 11025, 22050, 33075}, 2));
    ASSERT_TRUE(writeWav(r.file("hit.wav"), burst(22050)));

    // A curve running past two seconds on pad 2's layer A.
    const std::int32_t points[6] = {3, 0, 1000000, 0, 3000000, 0};
    std::vector<unsigned char> blob(24);
    std::memcpy(blob.data(), points, 24);
    // The curve has to be in place before the wave is set, because it is the load that cuts it to
    // the new length.
    ASSERT_TRUE(m.setData(M::dataIndex(2, 4), blob.data(), 24));

    ASSERT_TRUE(r.set(M::dataIndex(2, 1), r.file("loop.aif")));
    // Ids from 24 on give loop mode for layer A of the 16 pads, and from 24 + 16 = 40 on for layer
    // B. Layer B was given no sample, so loading layer A must leave its flag at 0.
    EXPECT_EQ(byteOf(m, 24 + 2), 1);
    EXPECT_EQ(byteOf(m, 40 + 2), 0);
    const std::int32_t selected = 2;
    // Selects pad 2, whose layer A was just loaded, so that id 19 answers with this pad's curve
    // length.
    m.setData(16, &selected, 4);
    EXPECT_FLOAT_EQ(floatOf(m, 19), 2.0f);
    int length = 0;
    m.getData(M::dataIndex(2, 4), &length);
    // Two points remain, at 8 bytes each.
    EXPECT_EQ(length, 16) << "the point at 3 s is cut at the 2 s curve length";
    int viewLength = 0;
    const auto* view = static_cast<const unsigned char*>(m.getData(M::dataIndex(2, 2), &viewLength));
    // The record read back is 64 bytes though 20 are enough to set it; the first 20 have the same
    // layout both ways.
    ASSERT_EQ(viewLength, 64);
    std::int32_t marker = 0;
    std::memcpy(&marker, view + 16, 4);
    EXPECT_EQ(marker, 1);
    for (int i = 24; i < 64; ++i)
        EXPECT_EQ(view[i], 0) << "no address in the view record, byte " << i;

    // A marker 2 view turns loop mode off, and the view says so from then on.
    const auto two = viewRecord(0.25, 0.75, 2);
    ASSERT_TRUE(m.setData(M::dataIndex(2, 2), two.data(), 20));
    EXPECT_EQ(byteOf(m, 24 + 2), 0);
    // Fetched again after the change: both the marker and the region must come from the view just
    // set.
    view = static_cast<const unsigned char*>(m.getData(M::dataIndex(2, 2), &viewLength));
    std::memcpy(&marker, view + 16, 4);
    EXPECT_EQ(marker, 2);
    double start = 0.0;
    std::memcpy(&start, view, 8);
    EXPECT_DOUBLE_EQ(start, 0.25);
    // Neither 1 nor 2, in either byte order: refused.
    EXPECT_FALSE(m.setData(M::dataIndex(2, 2), viewRecord(0.1, 0.2, 3).data(), 20));
    // 0x03000000 is 3 with its bytes reversed, so the refusal has to hold after swapping too.
    EXPECT_FALSE(m.setData(M::dataIndex(2, 2), viewRecord(0.1, 0.2, 0x03000000).data(), 20));
    auto swapped = viewRecord(0.0, 0.5, 0x02000000);
    std::reverse(swapped.begin(), swapped.begin() + 8);
    std::reverse(swapped.begin() + 8, swapped.begin() + 16);
    const double zero = 0.0, half = 0.5;
    std::memcpy(swapped.data(), &zero, 8);
    std::memcpy(swapped.data() + 8, &half, 8);
    // Turns each double end to end. With the marker 0x02000000, which is 2 reversed, every field
    // of the record is then in the opposite byte order, and such a record must be accepted.
    std::reverse(swapped.begin(), swapped.begin() + 8);
    std::reverse(swapped.begin() + 8, swapped.begin() + 16);
    EXPECT_TRUE(m.setData(M::dataIndex(2, 2), swapped.data(), 20));
    EXPECT_FALSE(m.setData(M::dataIndex(2, 2), two.data(), 19));

    // A plain sample: loop off, curve length its duration.
    ASSERT_TRUE(r.set(M::dataIndex(2, 1), r.file("loop.aif")));
    // Loading the sliced file again switches loop mode back on after the views with marker 2.
    // Without this step the plain sample's load would find the mode already off and prove nothing.
    ASSERT_EQ(byteOf(m, 24 + 2), 1);
    ASSERT_TRUE(r.set(M::dataIndex(2, 1), r.file("hit.wav")));
    EXPECT_EQ(byteOf(m, 24 + 2), 0);
    // 22050 frames at 44100 per second last half a second.
    EXPECT_FLOAT_EQ(floatOf(m, 19), 0.5f);
    EXPECT_EQ(text(m, M::dataIndex(2, 1)), r.file("hit.wav"));

    // A path that does not load keeps the sample and is kept as missing.
    EXPECT_FALSE(r.set(M::dataIndex(2, 1), r.file("none.wav")));
    // The wave item now names the missing file while the layer goes on holding the earlier sample;
    // the two lists below show both sides of this.
    EXPECT_EQ(text(m, M::dataIndex(2, 1)), r.file("none.wav"));

    // 'T8ls' lists the playing samples, 'T8ms' the missing ones.
    int listLength = 0;
    // The caller owns the returned list, hence the unique_ptr; the cast takes off the const that
    // getData puts on every answer.
    std::unique_ptr<ContentPathNode> used(
        static_cast<ContentPathNode*>(const_cast<void*>(m.getData(nox::fourcc("T8ls"), &listLength))));
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->path, r.file("hit.wav"));
    std::unique_ptr<ContentPathNode> missing(
        static_cast<ContentPathNode*>(const_cast<void*>(m.getData(nox::fourcc("T8ms"), &listLength))));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->path, r.file("none.wav"));
}

TEST(NOXDrumModuleItems, SpreadSampleOverEveryPad)
{
    InstanceRig r;
    ASSERT_NE(r.drums, nullptr);
    M& m = *r.drums;
    ASSERT_TRUE(writeWav(r.file("hit.wav"), burst(4410)));
    ASSERT_TRUE(r.set(M::dataIndex(0, 1), r.file("hit.wav")));
    // The region and the resonance are set to values of their own beforehand: the region must
    // reach all the pads, the resonance must not survive.
    ASSERT_TRUE(m.setData(M::dataIndex(0, 2), viewRecord(0.1, 0.6).data(), 20));
    r.drums->setParameter(M::padParameterIndex(4, M::kReso), 0.9f);

    ASSERT_TRUE(r.set(23, r.file("hit.wav")));
    // Undoes the pitch curve, 24 times the signed square of the distance from the middle. At 0.5
    // the pitch is 0; one semitone up needs a distance of the root of 1/24, about 0.204, which is
    // a value near 0.602.
    auto semitones = [&m](int p) {
        return 24.0f * (m.getParameter(M::padParameterIndex(p, M::kPadPitch)) - 0.5f) * 2.0f *
               std::fabs(m.getParameter(M::padParameterIndex(p, M::kPadPitch)) - 0.5f) * 2.0f;
    };
    for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(text(m, M::dataIndex(p, 1)), r.file("hit.wav"));
        // Pad 7 plays the sample at its own pitch, with the pads running from -7 semitones on pad
        // 0 to +8 on pad 15.
        EXPECT_NEAR(semitones(p), float(p - 7), 1e-3f);
        EXPECT_DOUBLE_EQ(m.pad(p).layers[0].regionStart.load(), 0.1);
        EXPECT_DOUBLE_EQ(m.pad(p).layers[0].regionEnd.load(), 0.6);
    }
    // The 0.9 set before is gone: spreading puts the pad's parameters back instead of adding to
    // what was there.
    EXPECT_FLOAT_EQ(m.getParameter(M::padParameterIndex(4, M::kReso)), 0.2f);
    // Without a path nothing changes.
    EXPECT_TRUE(m.setData(23, nullptr, 0));
    EXPECT_EQ(text(m, M::dataIndex(5, 1)), r.file("hit.wav"));
}

TEST(NOXDrumModuleItems, KitsFromASlicedLoop)
{
    InstanceRig r;
    ASSERT_NE(r.drums, nullptr);
    M& m = *r.drums;
    std::vector<synth::Hit> hits;
    // drumLoop fills in the hits along with the audio, so the slice starts can be collected only
    // after this call.
    const std::vector<float> loop = synth::drumLoop(120.0, 44100.0f, hits);
    std::vector<int> starts;
    for (const synth::Hit& h : hits)
        starts.push_back(h.frame);
    ASSERT_TRUE(writeSlicedAiff(r.file("loop.aif"), loop, starts));
    ASSERT_TRUE(writeSlicedAiff(r.file("short.aif"), burst(22050), {0, 5000, 10000}));
    ASSERT_TRUE(writeSlicedAiff(r.file("one.aif"), burst(44100), {0}));
    ASSERT_TRUE(writeWav(r.file("plain.wav"), loop));

    // Nothing happens with a file that does not load or has too few slices.
    ASSERT_TRUE(m.setData(M::dataIndex(9, 3), "Keep", 5));
    for (const char* name : {"none.aif", "one.aif", "plain.wav"}) {
        // The call reports success even when it makes no kit, so its result says nothing about the
        // pads and the name has to be checked.
        ASSERT_TRUE(r.set(1301, r.file(name)));
        EXPECT_EQ(text(m, M::dataIndex(9, 3)), "Keep") << name;
    }

    ASSERT_TRUE(r.set(1301, r.file("loop.aif")));
    EXPECT_EQ(text(m, M::dataIndex(0, 3)), "Kick");
    EXPECT_EQ(text(m, M::dataIndex(1, 3)), "Snare");
    EXPECT_EQ(text(m, M::dataIndex(2, 3)), "Hat");
    EXPECT_EQ(text(m, M::dataIndex(3, 3)), "Open Hat");
    // rfind from position 0 is a test for a prefix: pads past the four named ones are called after
    // their slice, and the number is left open here.
    EXPECT_EQ(text(m, M::dataIndex(9, 3)).rfind("Slice ", 0), 0u) << text(m, M::dataIndex(9, 3));
    // The same kind of file turns loop mode on when it is loaded as a wave, so the kit has to hold
    // it off for one-slice regions.
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(byteOf(m, 24 + p), 0) << "loop mode stays off on the kit's pads";
    EXPECT_EQ(text(m, M::dataIndex(0, 1)), r.file("loop.aif"));
    // The kick pad's region starts at a refined onset start.
    EXPECT_GT(m.pad(0).layers[0].regionEnd.load(), m.pad(0).layers[0].regionStart.load());

    // Slice mode: slice by slice.
    ASSERT_TRUE(r.set(22, r.file("loop.aif")));
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(text(m, M::dataIndex(p, 3)), "Slice " + std::to_string(p + 1));
    EXPECT_LT(m.pad(0).layers[0].regionStart.load(), m.pad(1).layers[0].regionStart.load());

    // Shorter than a second: whole on the first pad.
    ASSERT_TRUE(r.set(1301, r.file("short.aif")));
    EXPECT_EQ(text(m, M::dataIndex(0, 1)), r.file("short.aif"));
    EXPECT_EQ(text(m, M::dataIndex(1, 1)), "");
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionStart.load(), 0.0);
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionEnd.load(), 1.0);
}

// ---------------------------------------------------------------------------
// Playing

TEST(NOXDrumModulePlaying, NotesFromTheBaseKeyPlayTheirPadAtTheirSample)
{
    NoxRig rig;
    M& m = *rig.module;
    m.setLayerSample(0, 0, impulse());
    m.setLayerSample(15, 0, impulse());
    rig.setLayer(0, 0, M::kFilterOn, 0.0f);

    const auto a = rig.run(2048, {noteOn(300, 48)});
    // The hit is placed inside the block, not at its start, so it must wait for its own frame. Up
    // to two frames of delay are allowed.
    const int first = drum_test::firstAbove(a.left, 1e-6f);
    EXPECT_GE(first, 300);
    EXPECT_LE(first, 302);
    EXPECT_EQ(drum_test::firstAbove(a.left, 1e-6f), drum_test::firstAbove(a.right, 1e-6f));
    for (size_t i = 0; i < a.left.size(); ++i)
        ASSERT_FLOAT_EQ(a.left[i], a.right[i]) << i;

    // 47 is one below the base key and 64 = 48 + 16 is one above the last pad; 63 is pad 15, the
    // last that may sound. The hits share one rig, so the exact zeros rely on earlier one-frame
    // samples having died out.
    EXPECT_EQ(peak(rig.run(2048, {noteOn(10, 47)}).left), 0.0f);
    EXPECT_EQ(peak(rig.run(2048, {noteOn(10, 64)}).left), 0.0f);
    EXPECT_GT(peak(rig.run(2048, {noteOn(10, 63)}).left), 0.0f);

    // A base key of 60 moves the pads up.
    rig.set(1299, choice(m, 1299, 60));
    EXPECT_EQ(m.baseKey(), 60);
    // The same note that played pad 0 before is now 12 keys below it and must be silent.
    EXPECT_EQ(peak(rig.run(2048, {noteOn(10, 48)}).left), 0.0f);
    EXPECT_GT(peak(rig.run(2048, {noteOn(10, 60)}).left), 0.0f);
}

TEST(NOXDrumModulePlaying, EveryLayoutPlaysAtItsTrueLevel)
{
    std::vector<float> peaks;
    for (int format : {Sample::kFormat16, Sample::kFormat24, Sample::kFormatFloat}) {
        NoxRig rig;
        rig.module->setLayerSample(0, 0, tone(format));
        rig.setLayer(0, 0, M::kFilterOn, 0.0f);
        // Every layout gets a fresh rig and the same hit, and the peak is taken from frame 1000
        // on, past the start of the note.
        const auto out = rig.run(8192, {noteOn(1, 48, 127)});
        peaks.push_back(peak(out.left, 1000));
    }
    // The float layout is the reference for both ratios; this keeps them from being taken against
    // silence.
    ASSERT_GT(peaks[2], 0.05f);
    // The 16-bit layout is allowed one percent, the finer 24-bit one a tenth of that.
    EXPECT_NEAR(peaks[0] / peaks[2], 1.0f, 0.01f);
    EXPECT_NEAR(peaks[1] / peaks[2], 1.0f, 0.001f);
}

TEST(NOXDrumModulePlaying, MuteSoloPolyChokeAndRetrigger)
{
    NoxRig rig;
    M& m = *rig.module;
    for (int p = 0; p < 3; ++p)
        m.setLayerSample(p, 0, tone(Sample::kFormatFloat, 40000));

    auto voicesAfter = [&](const std::vector<Event>& events) {
        rig.run(1024, events);
        // Voices still sounding on their own terms (not ended by a limit).
        int n = 0;
        // A voice ended by a limit stays in the list while it fades, so counting the list alone
        // would give too many.
        for (T8Voice* v = m.voices(); v; v = v->nextInUser)
            n += !v->stateAs<DrumModuleVoice>().killed;
        return n;
    };
    rig.setPad(1, M::kMute, 1.0f);
    EXPECT_EQ(peak(rig.run(1024, {noteOn(1, 49)}).left), 0.0f);
    rig.setPad(1, M::kMute, 0.0f);
    // With pad 2 on solo, pad 0 must fall silent though nothing muted it.
    rig.setPad(2, M::kSolo, 1.0f);
    EXPECT_EQ(peak(rig.run(1024, {noteOn(1, 48)}).left), 0.0f);
    EXPECT_GT(peak(rig.run(1024, {noteOn(1, 50)}).left), 0.0f);
    rig.setPad(2, M::kSolo, 0.0f);
    // Pad 2's tone is 40000 frames long and would still be sounding; prepare has to end it, or the
    // next count would be 2 and not 1.
    m.prepare(&rig.patch.stream);

    // Poly 1: a re-trigger releases the voice and the limit ends it.
    EXPECT_EQ(voicesAfter({noteOn(1, 48), noteOn(100, 48), noteOn(200, 48)}), 1);
    m.prepare(&rig.patch.stream);
    rig.setPad(0, M::kPoly, choice(m, M::padParameterIndex(0, M::kPoly), 3));
    // The same three hits as under poly 1: with the higher limit none of them may end another.
    EXPECT_EQ(voicesAfter({noteOn(1, 48), noteOn(100, 48), noteOn(200, 48)}), 3);

    // Choke group A: pad 2 ends pad 1.
    m.prepare(&rig.patch.stream);
    rig.setPad(1, M::kGroup, choice(m, M::padParameterIndex(1, M::kGroup), 1));
    rig.setPad(2, M::kGroup, choice(m, M::padParameterIndex(1, M::kGroup), 1));
    rig.run(4096, {noteOn(1, 49)});
    rig.run(1024, {noteOn(1, 50)});
    // Notes 49 and 50 are pads 1 and 2. Pad 1's voice may still be in the list here, but it must
    // already be marked as killed.
    int sounding = 0;
    for (T8Voice* v = m.voices(); v; v = v->nextInUser)
        sounding += v->key == 49 && !v->stateAs<DrumModuleVoice>().killed;
    EXPECT_EQ(sounding, 0) << "the choked pad's voice fades out";
    // 4096 + 1024 + 32768 = 37888 frames have passed by now, fewer than the tone's 40000, so the
    // voice is gone because of the choke and not because its sample ran out.
    rig.run(32768);
    for (T8Voice* v = m.voices(); v; v = v->nextInUser)
        EXPECT_NE(v->key, 49) << "the choked voice is gone";
    // Full velocity gives 127 / 16 = 7, plus 2, so 9. No lights were requested in this test, so
    // none of it has faded.
    EXPECT_EQ(m.padLight(2), (127 >> 4) + 2);
}

TEST(NOXDrumModulePlaying, ReleasesFadesAndPitch)
{
    // 200000 frames outlast the longest run here, so a tone that falls silent was released or
    // faded and did not simply end.
    auto sustained = [](NoxRig& rig) {
        rig.module->setLayerSample(0, 0, tone(Sample::kFormatFloat, 200000));
        rig.setLayer(0, 0, M::kFilterOn, 0.0f);
        rig.setPad(0, M::kRelease, 0.3f);
    };
    // A note-off with velocity byte 0x80 releases like any other.
    for (unsigned char velocity : {0x00, 0x40, 0x80}) {
        NoxRig rig;
        sustained(rig);
        const auto r = rig.run(44100, {noteOn(1, 48), {2000, {0x80, 48, velocity}}});
        // The note-off falls at frame 2000: the first window ends there and must be loud, the
        // second begins 38000 frames later and must be quiet.
        EXPECT_GT(peak(r.left, 1000, 2000), 0.1f);
        EXPECT_LT(peak(r.left, 40000), 0.01f) << int(velocity);
    }
    // All sound off fades at 0.95 per update; a pad change does not turn it
    // back into the slower release.
    {
        NoxRig rig;
        sustained(rig);
        // A release of 1.0 rather than 0.3 sets the slow release apart from the fast fade that
        // follows.
        rig.setPad(0, M::kRelease, 1.0f);
        rig.run(2048, {noteOn(1, 48)});
        rig.run(512, {{0, {0xB0, 123, 0}}});
        // The pan is changed while the voice is fading, so the voice takes up the pad's new
        // settings in the middle of its fade.
        rig.setPad(0, M::kPan, 0.2f);
        const auto r = rig.run(8192);
        // At 0.95 per update a level of 0.5 needs about 122 updates to fall below 0.001.
        EXPECT_LT(peak(r.left, 4096), 1e-3f);
    }
    // A pitch event of one octave doubles the read rate: the tone's period halves.
    {
        // Counts sign changes from the given frame on, a measure of frequency that does not depend
        // on level. At 0.05 radians a frame the sign turns about every 63 frames, so 6144 frames
        // hold about 98 changes, and twice that an octave up.
        auto crossings = [](const std::vector<float>& v, size_t from) {
            int n = 0;
            for (size_t i = from + 1; i < v.size(); ++i)
                n += (v[i - 1] < 0.0f) != (v[i] < 0.0f);
            return n;
        };
        NoxRig plain;
        sustained(plain);
        const int base = crossings(plain.run(8192, {noteOn(1, 48)}).left, 2048);
        NoxRig shifted;
        sustained(shifted);
        // The event is 12 bytes with its kind in byte 0 and the shift in octaves as a float at
        // offset 4. It is due at frame 0, ahead of the note at frame 1, so the note starts under
        // the new pitch.
        std::vector<unsigned char> pitch(12, 0);
        pitch[0] = kEventPitch;
        const float octave = 1.0f;
        std::memcpy(pitch.data() + 4, &octave, 4);
        const int up = crossings(shifted.run(8192, {{0, pitch}, noteOn(1, 48)}).left, 2048);
        EXPECT_NEAR(double(up) / double(base), 2.0, 0.1);
    }
}

TEST(NOXDrumModulePlaying, OutputsGoToTheirBusesUnderPartOutputs)
{
    NoxRig rig;
    M& m = *rig.module;
    m.setLayerSample(0, 0, impulse(Sample::kFormatFloat, 1, 100));
    const int output = M::padParameterIndex(0, M::kOutput);
    rig.set(output, choice(m, output, 1)); // "3/4"
    // The rig records one additional bus besides the main pair; it has to be the one chosen by the
    // pad's output, index 1.
    rig.recordedBus = 1;
    auto r = rig.run(1024, {noteOn(1, 48)});
    // The pad must leave the main pair altogether, not be added to both.
    EXPECT_EQ(peak(r.left), 0.0f);
    EXPECT_GT(peak(r.busLeft), 0.0f);

    // Without part outputs a pad on a bus is silent.
    rig.patch.setPartSettings(true, false);
    std::vector<float> settings(29, 0.0f);
    settings[9] = 0.0f;
    m.setData(nox::fourcc("T8ps"), settings.data(), int(settings.size() * 4));
    r = rig.run(44100, {noteOn(1, 48)});
    EXPECT_EQ(peak(r.busLeft, 2048), 0.0f);
}

TEST(NOXDrumModuleSamples, ReplacedSamplesWaitForTheAudioThreadAndItsVoices)
{
    NoxRig rig;
    M& m = *rig.module;
    // 100000 frames keep the voice alive well past the frames rendered below, so the old sample
    // stays in use until controller 120 ends the voice.
    m.setLayerSample(0, 0, tone(Sample::kFormatFloat, 100000));
    rig.run(512, {noteOn(1, 48)});
    m.setLayerSample(0, 0, tone(Sample::kFormat16, 100000));
    // Replacing a sample parks the old one and does not free it on the spot, as a voice is still
    // reading it.
    EXPECT_EQ(m.pendingReleaseCount(), 1);
    rig.run(512);
    EXPECT_EQ(m.pendingReleaseCount(), 1) << "a voice still plays the old sample";
    rig.run(512, {{0, {0xB0, 120, 0}}});
    // Leaves time for the fade to finish; the old sample can be let go once no voice holds it.
    rig.run(32768);
    EXPECT_EQ(m.pendingReleaseCount(), 0);
    m.idle();
    // The new sample plays.
    EXPECT_GT(peak(rig.run(2048, {noteOn(1, 48)}).left), 0.0f);
}

TEST(NOXDrumModuleSamples, SamplesReplacedWhileTheAudioThreadPlaysAreHandedOverSafely)
{
    NoxRig rig(44100.0f, 256);
    M& m = *rig.module;
    for (int p = 0; p < 4; ++p)
        m.setLayerSample(p, 0, tone(Sample::kFormatFloat, 3000));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // From here until the join this thread alone renders. Every fourth block hits the next of
        // four pads, and 3000 frames last nearly 12 blocks of 256, so voices overlap the
        // replacements.
        for (int block = 0; block < 600; ++block) {
            std::vector<Event> events;
            if (block % 4 == 0)
                events.push_back(noteOn(1, 48 + block / 4 % 4, 100));
            rig.run(256, events);
        }
        done = true;
    });
    // The setting side: new samples of every layout, and the idle pass.
    const int formats[3] = {Sample::kFormat16, Sample::kFormat24, Sample::kFormatFloat};
    // Stops when the audio side is done or after 300 samples. Pad and layer both follow n, so pads
    // 0 and 2 are given new samples on layer A and pads 1 and 3 on layer B. The format changes
    // every turn and the length grows by 10 frames.
    for (int n = 0; !done && n < 300; ++n) {
        m.setLayerSample(n % 4, n % 2, tone(formats[n % 3], 2000 + 10 * n));
        if (n % 8 == 0)
            m.idle();
        std::this_thread::yield();
    }
    // The join has to come before the rig is rendered from this thread, since two threads may not
    // run it at once.
    audio.join();
    rig.run(256, {{0, {0xB0, 120, 0}}});
    // Renders until the replaced samples are let go, but for no more than 200 blocks, so a sample
    // that stays stuck fails the check below and does not hang the test.
    for (int i = 0; i < 200 && m.pendingReleaseCount() > 0; ++i)
        rig.run(256);
    m.idle();
    EXPECT_EQ(m.pendingReleaseCount(), 0);
    // After all the replacements pad 0 must still hold a sample that plays.
    EXPECT_GT(peak(rig.run(2048, {noteOn(1, 48)}).left), 0.0f);
}
