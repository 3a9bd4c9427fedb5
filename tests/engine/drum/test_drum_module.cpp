#include "DrumModuleRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/drum/DrumLayerKernels.h"
#include "engine/drum/DrumModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

using namespace drum_test;
using Nox::T8::DrumModuleVoice;
using Nox::T8::T8Voice;

namespace {

constexpr int kA = 0;
constexpr int kB = 1;
constexpr int kC = 2;
constexpr int kNoteA = 48;
constexpr float kPi = 3.14159265f;

float polyValue(int n) { return float(n - 1) / 7.0f; }
float groupValue(int g) { return float(g) / 4.0f; }
float outputValue(int bus) { return float(bus) / 8.0f; }

// A constant level: steady output makes gains easy to read.
Wave dc(float level) { return [level](int, int) { return level; }; }

Wave decayingTone(float hz)
{
    return [hz](int f, int c) {
        const float t = float(f) / 44100.0f;
        return (c == 0 ? 0.8f : 0.4f) * std::sin(2.0f * kPi * hz * t) * std::exp(-8.0f * t);
    };
}

// A pad that holds a long constant sample for its whole length.
void loadHeldPad(Rig& rig, int pad, float level = 0.25f, int frames = 88200)
{
    rig.module->setLayerSample(pad, 0, makeSample(Sample::kFormatFloat, 1, frames, dc(level)));
    rig.setLayer(pad, 0, DrumModule::kFilterOn, 0.0f);
    rig.setPad(pad, DrumModule::kHold, 1.0f);
}

int voicesOfPad(DrumModule& m, int pad)
{
    int n = 0;
    for (T8Voice* v = m.voices(); v; v = v->nextInUser)
        if (v->stateAs<DrumModuleVoice>().pad == &m.pad(pad))
            ++n;
    return n;
}

// Each of `blocks` renders what blocks of 512 render (`whole`).
template <class Render>
void expectAlikeAtBlocks(const Render& render, const Recording& whole, std::initializer_list<int> blocks)
{
    for (int block : blocks) {
        SCOPED_TRACE(block);
        const Recording split = render(block);
        ASSERT_EQ(split.left.size(), whole.left.size());
        EXPECT_LT(largestDifference(split, whole), 1e-5f);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Parameter table

TEST(DrumModuleTable, RecordsFollowThePadAndLayerPattern)
{
    Rig rig;
    DrumModule& m = *rig.module;
    EXPECT_EQ(m.getParameterCount(false), 1301);
    EXPECT_EQ(m.getParameterCount(true), 1544);

    const int text = nox::fourcc("text");
    struct Case
    {
        int index;
        const char* key;
        const char* label;
        float defaultValue;
        int flags;
        int hint;
    } cases[] = {
        {0, "BaseKey", "Base Key", 0.378f, 0, 0},
        {4, "Decay", "Decay", 1.0f, 0, 0},
        {5, "A_Poly", "Pad 1 Poly", 0.0f, 3, 0},
        {5 + 8, "A_Decay", "Pad 1 Release", 1.0f, 0, 0},
        {5 + 11, "A_FX1Alg", "Pad 1 FX1 Type", 0.0f, 2, 0},
        {5 + 81 + 20, "B_FX2p1", "", 0.5f, 0, 0},
        {5 + 81 * 15 + 34, "P_Level", "Pad 16 Level", 0.5f, 0, 0},
        {5 + 81 * 2 + 39, "C_Length", "Length", 1.0f, 0, 0},
        {5 + 42, "A_Dummy4", "Dummy 4", 0.5f, 0, 0},
        {5 + 43, "A1_Start", "Pad 1 A Start", 0.0f, 0, 0},
        {5 + 43 + 14, "A1_LevelVel", "Pad 1 A Vel Sens", 0.95f, 0, 0},
        {5 + 43 + 15, "A1_Dummy1", "Dummy 1", 0.0f, 0, 0},
        {5 + 62 + 12, "A2_FilterMode", "Pad 1 B Filter Mode", 0.0f, 2, 0},
        {1300, "P2_Dummy4", "Dummy 4", 0.5f, 0, 0},
        {1301, "A1_WaveInfo", "", 0.0f, 0, text},
        {1302 + 15 * 9, "J1_Wave", "", 0.0f, 0, text},
        {1301 + 9, "A2_View", "", 0.0f, 0, 0},
        {1315 + 15 * 15, "P_LastPreset", "", 0.0f, 0, text},
        {1541, "DeGlitch", "De-Glitch Startpoint", 0.0f, 0, 0},
        {1543, "MAKE_KIT_FROM_LOOP", "", 0.0f, 0, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const vxParameterInfo* info = m.getParameterInfo(c.index);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->index, c.index);
        EXPECT_STREQ(info->key, c.key);
        EXPECT_STREQ(info->label, c.label);
        EXPECT_FLOAT_EQ(info->defaultValue, c.defaultValue);
        EXPECT_EQ(info->flags, c.flags);
        EXPECT_EQ(info->controlHint, c.hint);
        EXPECT_EQ(m.findParameterIndex(c.key, 0), c.index);
    }
}

TEST(DrumModuleTable, EffectRecordsFollowTheSlotKindOfTheirOwnInstanceOnly)
{
    Rig first;
    Rig second;
    const int p1 = DrumModule::padParameterIndex(kA, DrumModule::kFx1First);
    const int p4 = p1 + 3;
    first.setPad(kA, DrumModule::kFx1Alg, 1.0f / 12.0f); // EQ

    const vxParameterInfo* eq = first.module->getParameterInfo(p1);
    EXPECT_STREQ(eq->label, "Low");
    EXPECT_STREQ(first.module->getParameterInfo(p4)->label, "M Freq");
    EXPECT_FLOAT_EQ(eq->defaultValue, 0.5f);

    const vxParameterInfo* none = second.module->getParameterInfo(p1);
    EXPECT_STREQ(none->label, "");
    EXPECT_FLOAT_EQ(none->defaultValue, 0.5f);
    ASSERT_NE(none->type, nullptr);
    EXPECT_FLOAT_EQ(none->type->toPlain(1.0f), 1.0f);
    // The first instance's record is not touched by the second's request.
    EXPECT_STREQ(first.module->getParameterInfo(p1)->label, "Low");

    // Back to None: the first instance's record shows the empty descriptor again.
    first.setPad(kA, DrumModule::kFx1Alg, 0.0f);
    EXPECT_STREQ(first.module->getParameterInfo(p1)->label, "");
}

TEST(DrumModuleParameters, MasksBaseKeyLengthAndChangeCounters)
{
    Rig rig;
    DrumModule& m = *rig.module;
    EXPECT_EQ(m.baseKey(), 48);

    rig.setPad(5, DrumModule::kMute, 1.0f);
    rig.setPad(9, DrumModule::kSolo, 1.0f);
    rig.setPad(15, DrumModule::kMute, 1.0f);
    EXPECT_EQ(m.muteMask(), (1u << 5) | (1u << 15));
    EXPECT_EQ(m.soloMask(), 1u << 9);
    rig.setPad(5, DrumModule::kMute, 0.0f);
    EXPECT_EQ(m.muteMask(), 1u << 15);

    // Length acts only while LengthOn is set; the stored value comes back.
    rig.setPad(kB, DrumModule::kLength, 0.3f);
    EXPECT_FLOAT_EQ(m.pad(kB).lengthFactor, 1.0f);
    rig.set(DrumModule::kLengthOn, 1.0f);
    EXPECT_FLOAT_EQ(m.pad(kB).lengthFactor, 0.3f);
    rig.set(DrumModule::kLengthOn, 0.0f);
    EXPECT_FLOAT_EQ(m.pad(kB).lengthFactor, 1.0f);

    // A global marks every pad changed; a pad parameter only its own pad.
    const int beforeA = m.pad(kA).changeCount;
    const int beforeP = m.pad(15).changeCount;
    rig.set(DrumModule::kDecay, 0.5f);
    EXPECT_EQ(m.pad(kA).changeCount, beforeA + 1);
    EXPECT_EQ(m.pad(15).changeCount, beforeP + 1);
    rig.setPad(kA, DrumModule::kReso, 0.4f);
    EXPECT_EQ(m.pad(kA).changeCount, beforeA + 2);
    EXPECT_EQ(m.pad(15).changeCount, beforeP + 1);
}

// A patch restoring a part stores the defaults, then sets every parameter to
// its stored value: that second write must still apply, or the module keeps
// what the earlier settings derived.
TEST(DrumModuleParameters, ARestoreAppliesValuesEqualToTheStoredDefaults)
{
    Rig rig;
    DrumModule& m = *rig.module;
    rig.set(DrumModule::kBaseKey, 1.0f);
    rig.setPad(kB, DrumModule::kLength, 0.3f);
    rig.set(DrumModule::kLengthOn, 1.0f);
    rig.setPad(5, DrumModule::kMute, 1.0f);
    ASSERT_NE(m.baseKey(), 48);
    ASSERT_FLOAT_EQ(m.pad(kB).lengthFactor, 0.3f);

    m.resetToDefaults();
    for (int i = 0; i < m.getParameterCount(true); ++i)
        m.setParameter(i, m.getParameter(i));
    EXPECT_EQ(m.baseKey(), 48);
    EXPECT_FLOAT_EQ(m.pad(kB).lengthFactor, 1.0f);
    EXPECT_EQ(m.muteMask(), 0u);
}

// ---------------------------------------------------------------------------
// Notes and voices

TEST(DrumModuleNotes, NotesMapToPadsAndMuteAndSoloConsumeSilently)
{
    struct Case
    {
        const char* name;
        int note;
        unsigned mute;
        unsigned solo;
        bool handled;
        bool sounds;
    } cases[] = {
        {"below the base key", 47, 0, 0, false, false},
        {"pad A", 48, 0, 0, true, true},
        {"pad P", 63, 0, 0, true, true},
        {"above pad P", 64, 0, 0, false, false},
        {"muted pad", 50, 1u << 2, 0, true, false},
        {"soloed pad", 50, 0, 1u << 2, true, true},
        {"pad outside the solo", 51, 0, 1u << 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (int p = 0; p < DrumModule::kPads; ++p) {
            loadHeldPad(rig, p);
            rig.setPad(p, DrumModule::kMute, (c.mute >> p) & 1u ? 1.0f : 0.0f);
            rig.setPad(p, DrumModule::kSolo, (c.solo >> p) & 1u ? 1.0f : 0.0f);
        }
        const unsigned char on[3] = {0x90, std::uint8_t(c.note), 100};
        EXPECT_EQ(rig.module->handleEvent(on, 0, true), c.handled);
        EXPECT_EQ(rig.module->voiceCount(), c.sounds ? 1 : 0);
        EXPECT_EQ(rig.module->lastTriggeredPad(), c.handled ? c.note - 48 : -1);
        const Recording r = rig.run(1024);
        EXPECT_EQ(peak(r.left) > 0.01f, c.sounds);
    }
}

TEST(DrumModuleNotes, SoundStartsAtTheEventsSamplePosition)
{
    struct Case
    {
        int at;
        int block;
    } cases[] = {{0, 64}, {37, 64}, {63, 64}, {511, 512}, {512, 512}, {1000, 64}, {777, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " block " << c.block);
        Rig rig;
        loadHeldPad(rig, kA);
        const Recording r = rig.run(2048, {noteOn(c.at, kNoteA)}, c.block);
        EXPECT_EQ(firstAbove(r.left, 0.0f), c.at);
        EXPECT_EQ(firstAbove(r.right, 0.0f), c.at);
    }
}

TEST(DrumModuleNotes, OutputDoesNotDependOnTheBlockSize)
{
    auto render = [](int block) {
        Rig rig;
        rig.module->setLayerSample(kA, 0, makeSample(Sample::kFormat16, 1, 6000, decayingTone(180.0f)));
        rig.module->setLayerSample(kB, 0, makeSample(Sample::kFormat24, 2, 9000, decayingTone(700.0f)));
        rig.module->setLayerSample(kB, 1, makeSample(Sample::kFormatFloat, 1, 3000, decayingTone(2500.0f)));
        rig.setPad(kB, DrumModule::kHold, 0.1f);
        rig.setPad(kB, DrumModule::kRelease, 0.3f);
        rig.setPad(kA, DrumModule::kFx1Alg, 9.0f / 12.0f); // Clip
        const std::vector<Event> pattern = {noteOn(10, kNoteA),     noteOn(700, kNoteA + 1, 90),
                                            noteOn(1500, kNoteA, 60), noteOn(5000, kNoteA + 1),
                                            noteOn(5001, kNoteA),   noteOn(9000, kNoteA + 1, 30)};
        return rig.run(16000, pattern, block);
    };
    const Recording whole = render(512);
    ASSERT_GT(peak(whole.left), 0.01f);
    expectAlikeAtBlocks(render, whole, {64, 100, 1, 333});
}

// A pitch raised within a chunk the lanes begin to read can carry a voice to
// its end before the chunk is out: the chunk is then read again on its own,
// from the voice as it began the chunk, and the updates after the end see a
// voice that has stopped. Whether the lanes begin the chunk depends on how
// long it is, so the block sizes must all sound alike.
TEST(DrumModuleNotes, APitchRaisedNearTheEndSoundsAlikeAtEveryBlockSize)
{
    constexpr int kRaise = 2048; // on a control update of a hit at 0
    auto render = [](int block) {
        Rig rig;
        // About a hundred frames left when the pitch rises three octaves.
        rig.module->setLayerSample(kA, 0, makeSample(Sample::kFormatFloat, 1, kRaise + 100, decayingTone(300.0f)));
        rig.setPad(kA, DrumModule::kPadCutoff, 0.4f);
        rig.setPad(kA, DrumModule::kReso, 0.8f);
        Event raise{kRaise, std::vector<unsigned char>(64, 0)};
        raise.bytes[0] = Nox::T8::kEventPitch;
        const float octaves = 3.0f;
        std::memcpy(raise.bytes.data() + 4, &octaves, sizeof octaves);
        return rig.run(4096, {noteOn(0, kNoteA), raise}, block);
    };
    const Recording whole = render(512);
    ASSERT_GT(peak(whole.left, kRaise + 20), 1e-4f) << "the filter rings on after the end";
    expectAlikeAtBlocks(render, whole, {32, 48, 1, 100});
}

// The constructor leaves the module ready to play: its pads' scratch reads as
// zeros from the first block though nothing has been prepared.
TEST(DrumModuleNotes, AModulePlayedStraightAfterConstructionMatchesAPreparedOne)
{
    auto render = [](bool prepared) {
        Rig rig;
        if (!prepared)
            rig.module = std::make_unique<DrumModule>(&rig.patch, &rig.patch.stream);
        rig.module->setLayerSample(kA, 0, makeSample(Sample::kFormat16, 1, 6000, decayingTone(180.0f)));
        rig.module->setLayerSample(kB, 0, makeSample(Sample::kFormatFloat, 2, 3000, decayingTone(900.0f)));
        rig.setPad(kA, DrumModule::kFx1Alg, 9.0f / 12.0f); // Clip
        return rig.run(4096, {noteOn(0, kNoteA), noteOn(300, kNoteA + 1), noteOn(2000, kNoteA)});
    };
    const Recording prepared = render(true);
    const Recording fresh = render(false);
    ASSERT_GT(peak(prepared.left), 0.01f);
    EXPECT_EQ(fresh.left, prepared.left);
    EXPECT_EQ(fresh.right, prepared.right);
    EXPECT_EQ(fresh.busLeft, prepared.busLeft);
}

TEST(DrumModuleNotes, PolyKeepsTheNewestVoicesOfAPad)
{
    struct Case
    {
        int poly;
        int hits;
        int killed;
    } cases[] = {{1, 2, 1}, {1, 4, 3}, {3, 4, 1}, {3, 3, 0}, {8, 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "poly " << c.poly << " hits " << c.hits);
        Rig rig;
        loadHeldPad(rig, kA);
        rig.setPad(kA, DrumModule::kPoly, polyValue(c.poly));
        std::vector<Event> hits;
        for (int h = 0; h < c.hits; ++h)
            hits.push_back(noteOn(100 * h, kNoteA));
        rig.run(100 * c.hits, hits);
        int killed = 0;
        int index = 0;
        for (T8Voice* v = rig.module->voices(); v; v = v->nextInUser, ++index) {
            const bool k = v->stateAs<DrumModuleVoice>().killed;
            killed += k;
            EXPECT_EQ(k, index >= c.poly) << "voice " << index << " from the newest";
        }
        EXPECT_EQ(killed, c.killed);
    }
}

TEST(DrumModuleNotes, ChokeGroupsFadeOutTheOtherPadsOfTheGroup)
{
    struct Case
    {
        const char* name;
        int groupA;
        int groupB;
        bool choked;
    } cases[] = {
        {"same group", 1, 1, true},
        {"group D", 4, 4, true},
        {"different groups", 1, 2, false},
        {"group off", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.recordedBus = 2;
        loadHeldPad(rig, kA);
        loadHeldPad(rig, kB, 0.1f);
        rig.setPad(kB, DrumModule::kOutput, outputValue(2)); // pad B heard on bus 2 only
        rig.setPad(kA, DrumModule::kGroup, groupValue(c.groupA));
        rig.setPad(kB, DrumModule::kGroup, groupValue(c.groupB));
        const Recording r = rig.run(44100, {noteOn(0, kNoteA), noteOn(4410, kNoteA + 1)});
        const float before = peak(r.left, 2000, 4410);
        const float after = peak(r.left, 30000, 44100);
        ASSERT_GT(before, 0.01f);
        if (c.choked) {
            EXPECT_LT(after, before * 1e-4f);
            EXPECT_EQ(voicesOfPad(*rig.module, kA), 0);
        } else {
            EXPECT_NEAR(after, before, before * 0.01f);
        }
        EXPECT_GT(peak(r.busLeft, 30000), 0.001f); // pad B keeps sounding
    }
}

TEST(DrumModuleNotes, AKilledVoiceStaysKilledWhenAPadParameterChanges)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> kill;
        int voicesLeft; // pad A's voices once the killed one has faded
    } cases[] = {
        {"kill note-off", {0x80, kNoteA, 0x80}, 0},
        {"all sound off", {0xB0, 120, 0}, 0},
        {"all notes off", {0xB3, 123, 0}, 0},
        {"choke", {0x90, kNoteA + 1, 100}, 0},
        {"second hit on poly 1", {0x90, kNoteA, 100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        loadHeldPad(rig, kA);
        rig.setPad(kA, DrumModule::kGroup, groupValue(1));
        rig.setPad(kB, DrumModule::kGroup, groupValue(1));
        rig.run(2000, {noteOn(0, kNoteA)});
        const unsigned char* bytes = c.kill.data();
        ASSERT_TRUE(rig.module->handleEvent(bytes, 0, true));
        rig.run(256);
        // Every pad parameter change marks the pad changed.
        rig.setPad(kA, DrumModule::kReso, 0.3f);
        rig.run(256);
        rig.setPad(kA, DrumModule::kLevel, 0.6f);
        rig.run(256);
        rig.set(DrumModule::kDecay, 0.9f);
        const Recording r = rig.run(22050);
        // The killed voice fades within a fifth of a second; the pad's
        // release (32 s) would keep it sounding.
        EXPECT_EQ(voicesOfPad(*rig.module, kA), c.voicesLeft);
        for (T8Voice* v = rig.module->voices(); v; v = v->nextInUser)
            EXPECT_FALSE(v->stateAs<DrumModuleVoice>().killed);
        if (c.voicesLeft == 0) {
            EXPECT_LT(peak(r.left, 20000), 1e-4f);
        }
    }
}

TEST(DrumModuleNotes, AnOrdinaryNoteOffEndsTheHoldAndStartsTheRelease)
{
    Rig rig;
    loadHeldPad(rig, kA);
    rig.setPad(kA, DrumModule::kRelease, 0.3f); // about 22 ms
    Recording r = rig.run(4000, {noteOn(0, kNoteA)});
    const float held = peak(r.left, 3000, 4000);
    const unsigned char off[3] = {0x80, kNoteA, 64};
    EXPECT_TRUE(rig.module->handleEvent(off, 0, true));
    r = rig.run(8820);
    EXPECT_FALSE(rig.module->voices() && rig.module->voices()->stateAs<DrumModuleVoice>().killed);
    EXPECT_LT(peak(r.left, 8000), held * 0.001f);
    EXPECT_GT(peak(r.left, 0, 200), held * 0.5f); // not cut off at once
}

// A held voice settles into its steady updates (flat curves, no moving
// setting): a change of its layer's level, or of its amplitude curve's
// points, still reaches it from the next block on.
TEST(DrumModuleNotes, AHeldVoiceFollowsItsLevelAndCurveChanges)
{
    Rig rig;
    loadHeldPad(rig, kA);
    rig.setLayer(kA, 0, DrumModule::kLayerLevel, 0.5f); // a level of 0.5
    Recording r = rig.run(8192, {noteOn(0, kNoteA)});
    const float before = peak(r.left, 6000);
    ASSERT_GT(before, 0.0f);
    rig.setLayer(kA, 0, DrumModule::kLayerLevel, 0.25f); // 0.125
    r = rig.run(8192);
    EXPECT_NEAR(peak(r.left, 2048) / before, 0.25f, 0.001f);
    // One point at 0.25 where the default curve holds 0.5: the gain goes
    // with its square.
    const struct
    {
        std::int32_t count;
        float value;
    } quarter = {1, 0.25f};
    constexpr int kAmpCurveA = 6;
    ASSERT_TRUE(rig.module->setData(DrumModule::kDataBase + DrumModule::kDataPerPad * kA + kAmpCurveA, &quarter,
                                    int(sizeof quarter)));
    r = rig.run(8192);
    EXPECT_NEAR(peak(r.left, 2048) / before, 0.25f * 0.25f, 0.001f);
}

// ---------------------------------------------------------------------------
// Levels, pan, outputs and sends

// The outputs come to the module uninitialised at every block: whatever
// they held, each block holds exactly the pads' mix, whether the first pad
// to mix is silent in its hold-over, mixes a voice or ramps its level.
TEST(DrumModuleLevels, UninitialisedOutputsHoldExactlyThePadsMix)
{
    const auto render = [](float held) {
        Rig rig;
        loadHeldPad(rig, kA, 0.25f, 6000); // over before B starts: A's hold-over is silent
        loadHeldPad(rig, kB, 0.3f);
        // At the starts of blocks: the rig's blocks split at an event share
        // one flag of uninitialised outputs.
        const std::vector<Event> events = {noteOn(0, kNoteA), noteOn(9216, kNoteA + 1)};
        std::vector<float> out;
        size_t next = 0;
        for (int start = 0; start < 30000; start += 512) {
            if (start == 15360)
                rig.setPad(kB, DrumModule::kLevel, 0.3f); // a ramp
            for (int c = 0; c < 2; ++c)
                std::fill(rig.host[size_t(c)].begin(), rig.host[size_t(c)].end(), held);
            rig.processBlock(start, 512, events, next);
            out.insert(out.end(), rig.host[0].begin(), rig.host[0].begin() + 512);
            out.insert(out.end(), rig.host[1].begin(), rig.host[1].begin() + 512);
        }
        return out;
    };
    const std::vector<float> clear = render(0.0f);
    const std::vector<float> dirty = render(std::nanf(""));
    ASSERT_EQ(clear.size(), dirty.size());
    EXPECT_EQ(std::memcmp(clear.data(), dirty.data(), clear.size() * sizeof(float)), 0);
    EXPECT_GT(peak(clear), 0.0f);
}

// A pad level moved while a held voice sounds glides there: within each
// block the gain moves by one step per frame, the next block goes on from
// where it ended with a step a little shorter (the rest of the way shrinks
// by the same share each block), and no frame of the glide jumps. Blocks
// of 61 frames take every frame's share of the mix, not only whole groups.
TEST(DrumModuleLevels, ALevelChangeGlidesThereFrameByFrame)
{
    for (int block : {61, 64}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        Rig rig;
        loadHeldPad(rig, kA);
        rig.setPad(kA, DrumModule::kLevel, 0.5f);
        const Recording before = rig.run(61 * 40, {noteOn(0, kNoteA)}, block);
        const float steady = before.left.back();
        ASSERT_GT(steady, 0.01f);
        ASSERT_NEAR(before.left[before.left.size() - 61], steady, 1e-6f * steady) << "the voice has settled";
        rig.setPad(kA, DrumModule::kLevel, 0.8f);
        const Recording after = rig.run(61 * 600, {}, block);
        std::vector<double> ratio;
        for (float v : after.left)
            ratio.push_back(double(v) / double(steady));
        const double goal = (0.8 * 0.8) / (0.5 * 0.5);
        EXPECT_NEAR(ratio[0], 1.0, 1e-6) << "the glide starts where the level stood";
        double previous = ratio[1] - ratio[0];
        ASSERT_GT(previous, 0.0);
        // Until the steps come near the values' rounding.
        for (size_t i = 2; i < ratio.size() && previous > 2e-4; ++i) {
            const double step = ratio[i] - ratio[i - 1];
            if (i % size_t(block) == 1) {
                EXPECT_LT(step, previous) << "frame " << i;
                EXPECT_GT(step, 0.9 * previous) << "frame " << i;
            } else {
                EXPECT_NEAR(step, previous, 0.01 * previous) << "frame " << i;
            }
            previous = step;
        }
        EXPECT_NEAR(ratio.back(), goal, 1e-3 * goal);
    }
}

TEST(DrumModuleLevels, PadLevelAndPanSetTheOutputGains)
{
    struct Case
    {
        float level;
        float pan;
    } cases[] = {{0.5f, 0.5f}, {0.25f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, 0.75f},
                 {0.8f, 0.2f}, {0.0f, 0.5f}};
    // Centre boost of a layer and the linear split between the channels.
    auto expected = [](float level, float pan, int channel) {
        const float c = pan; // pad pan 2x - 1 and layer pan 0 give c = x
        const float split = channel == 0 ? 1.0f - c : c;
        return 4.0f * level * level * (1.0f + 1.65f * c * (1.0f - c)) * split;
    };
    auto steady = [](float level, float pan, int channel) {
        Rig rig;
        loadHeldPad(rig, kA);
        rig.setPad(kA, DrumModule::kLevel, level);
        rig.setPad(kA, DrumModule::kPan, pan);
        // A block before the hit lets the idle pad's level settle on its target.
        const Recording r = rig.run(8512, {noteOn(512, kNoteA)});
        return rms(channel == 0 ? r.left : r.right, 4512, 8512);
    };
    const double reference = steady(0.5f, 0.5f, 0) / expected(0.5f, 0.5f, 0);
    ASSERT_GT(reference, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " pan " << c.pan);
        for (int channel = 0; channel < 2; ++channel) {
            const double want = expected(c.level, c.pan, channel) * reference;
            EXPECT_NEAR(steady(c.level, c.pan, channel), want, 1e-4 + want * 1e-3) << "channel " << channel;
        }
    }
}

TEST(DrumModuleLevels, EverySampleLayoutPlaysAtTheSameLevel)
{
    struct Case
    {
        int format;
        int channels;
    } cases[] = {{Sample::kFormat16, 1}, {Sample::kFormat24, 1}, {Sample::kFormat16, 2},
                 {Sample::kFormat24, 2}, {Sample::kFormatFloat, 2}};
    auto render = [](int format, int channels) {
        Rig rig;
        rig.module->setLayerSample(kA, 0, makeSample(format, channels, 11025, decayingTone(330.0f)));
        rig.setPad(kA, DrumModule::kPan, 0.3f);
        return rig.run(12000, {noteOn(5, kNoteA)});
    };
    for (int channels : {1, 2}) {
        const Recording reference = render(Sample::kFormatFloat, channels);
        const float top = peak(reference.left);
        ASSERT_GT(top, 0.01f);
        for (const Case& c : cases) {
            if (c.channels != channels)
                continue;
            SCOPED_TRACE(testing::Message() << "format " << c.format << " channels " << c.channels);
            const Recording r = render(c.format, c.channels);
            EXPECT_LT(largestDifference(r, reference), top * 2e-3f);
        }
    }
}

TEST(DrumModuleLevels, OutputsAndSendsFollowThePartSettings)
{
    struct Case
    {
        const char* name;
        int output;
        bool partSends;
        bool partOutputs;
        float send1;
        bool main;
        bool bus;
        bool send;
    } cases[] = {
        {"own outputs ignore PartOutputs", 0, true, false, 0.7f, true, false, true},
        {"bus 3 silent without PartOutputs, sends still fed", 3, true, false, 0.7f, false, false, true},
        {"bus 3 with PartOutputs", 3, true, true, 0.7f, false, true, true},
        {"send at -Inf writes nothing", 0, true, true, 0.0f, true, false, false},
        {"no sends without PartSends", 0, false, true, 0.7f, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.recordedBus = 3;
        float settings[29] = {};
        settings[8] = c.partSends ? 1.0f : 0.0f;
        settings[9] = c.partOutputs ? 1.0f : 0.0f;
        ASSERT_TRUE(rig.module->setData(nox::fourcc("T8ps"), settings, int(sizeof settings)));
        loadHeldPad(rig, kA);
        rig.setPad(kA, DrumModule::kOutput, outputValue(c.output));
        rig.setPad(kA, DrumModule::kSend1, c.send1);
        const Recording r = rig.run(4096, {noteOn(512, kNoteA)});
        EXPECT_EQ(peak(r.left) > 0.001f, c.main);
        EXPECT_EQ(peak(r.busLeft) > 0.001f, c.bus);
        EXPECT_EQ(peak(r.send1Left) > 0.001f, c.send);
        EXPECT_EQ(r.send1Use >= 2, c.send);
        EXPECT_EQ(peak(r.send2Left), 0.0f);
        if (c.send && c.main) {
            // The send takes the pad before its level: Level 0.5 is unity, so
            // the send is the output scaled by the send gain.
            EXPECT_NEAR(rms(r.send1Left, 2048, 4096), rms(r.left, 2048, 4096) * c.send1 * c.send1, 1e-4);
        }
    }
}

// ---------------------------------------------------------------------------
// Samples are given back only when no voice reads them, never on the audio thread

namespace {
class TrackedSample : public Sample
{
public:
    TrackedSample(bool* deleted, std::unique_ptr<std::uint8_t[]> data, std::uint32_t size)
        : Sample("tracked", std::move(data), size), m_deleted(deleted)
    {
    }
    ~TrackedSample() override { *m_deleted = true; }

private:
    bool* m_deleted;
};
} // namespace

TEST(DrumModuleSamples, AReplacedSampleWaitsForItsVoicesAndIsFreedByIdle)
{
    Rig rig;
    bool deleted = false;
    rig.module->setLayerSample(kA, 0, makeSample<TrackedSample>(Sample::kFormatFloat, 1, 88200, dc(0.25f), &deleted));
    rig.setPad(kA, DrumModule::kHold, 1.0f);
    rig.run(2048, {noteOn(0, kNoteA)});

    rig.module->setLayerSample(kA, 0, makeSample(Sample::kFormatFloat, 1, 1000, dc(0.1f)));
    EXPECT_EQ(rig.module->pendingReleaseCount(), 1);
    Recording r = rig.run(2048);
    EXPECT_EQ(rig.module->pendingReleaseCount(), 1);
    EXPECT_FALSE(deleted);
    EXPECT_GT(peak(r.left, 1500), 0.01f); // the old sample still plays

    const unsigned char allOff[3] = {0xB0, 120, 0};
    rig.module->handleEvent(allOff, 0, true);
    rig.run(22050);
    EXPECT_EQ(rig.module->voiceCount(), 0);
    EXPECT_EQ(rig.module->pendingReleaseCount(), 0);
    EXPECT_FALSE(deleted); // handed over, not freed on the audio thread
    rig.module->idle();
    EXPECT_TRUE(deleted);
}

TEST(DrumModuleSamples, ALayerWithoutSampleOrWithAnEmptyRangeIsSilent)
{
    struct Case
    {
        const char* name;
        bool sample;
        float start;
        float end;
        bool reverse;
    } cases[] = {
        {"no sample", false, 0.0f, 1.0f, false},
        {"start after end", true, 0.8f, 0.2f, false},
        {"reverse with start after end", true, 0.8f, 0.2f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.sample)
            rig.module->setLayerSample(kC, 1, makeSample(Sample::kFormat16, 2, 5000, dc(0.5f)));
        rig.setLayer(kC, 1, DrumModule::kStart, c.start);
        rig.setLayer(kC, 1, DrumModule::kEnd, c.end);
        rig.setLayer(kC, 1, DrumModule::kReverse, c.reverse ? 1.0f : 0.0f);
        const Recording r = rig.run(2048, {noteOn(0, kNoteA + kC)});
        EXPECT_EQ(peak(r.left), 0.0f);
        EXPECT_EQ(rig.module->voiceCount(), 0);
    }
}

// A reversed layer plays the frames a forward one plays of the reversed
// sample, through its start and on while its filter rings on the silence,
// in every layout.
TEST(DrumModuleSamples, AReversedLayerPlaysToItsStartAsTheReversedSampleForward)
{
    struct Case
    {
        int format;
        int channels;
    } cases[] = {{Sample::kFormat16, 1}, {Sample::kFormat24, 1}, {Sample::kFormatFloat, 1},
                 {Sample::kFormat16, 2}, {Sample::kFormat24, 2}, {Sample::kFormatFloat, 2}};
    constexpr int kFrames = 3001;
    const Wave tone = decayingTone(330.0f);
    const Wave reversedTone = [&tone](int f, int c) { return tone(kFrames - 1 - f, c); };
    auto render = [](Sample* sample, bool reverse, int block) {
        Rig rig;
        rig.module->setLayerSample(kA, 0, sample);
        rig.setLayer(kA, 0, DrumModule::kReverse, reverse ? 1.0f : 0.0f);
        rig.setLayer(kA, 0, DrumModule::kFilterOn, 1.0f);
        rig.setPad(kA, DrumModule::kReso, 0.9f);
        return rig.run(4 * kFrames, {noteOn(3, kNoteA)}, block);
    };
    for (const Case& c : cases) {
        for (int block : {512, 37}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " channels " << c.channels << " block "
                                            << block);
            const Recording forward = render(makeSample(c.format, c.channels, kFrames, reversedTone), false, block);
            const Recording reversed = render(makeSample(c.format, c.channels, kFrames, tone), true, block);
            const float top = peak(forward.left);
            ASSERT_GT(top, 0.01f);
            for (size_t i = 0; i < reversed.left.size(); ++i) {
                ASSERT_TRUE(std::isfinite(reversed.left[i]) && std::isfinite(reversed.right[i])) << i;
            }
            EXPECT_LT(largestDifference(reversed, forward), top * 1e-5f);
            // The start reached, it rings on and then falls silent.
            EXPECT_GT(peak(reversed.left, kFrames + 3, kFrames + 200), 0.0f);
            EXPECT_LT(peak(reversed.left, 3 * kFrames), top * 1e-3f);
        }
    }
}

TEST(DrumModuleRegistry, RegistrationCreatesTheModuleByName)
{
    Nox::T8::registerModuleTypes();
    Nox::T8::registerDrumModules();
    const Nox::T8::ModuleTypeEntry* entry = Nox::T8::findModuleType("DrumModule");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->creator, nullptr);
    EXPECT_EQ(entry->category, Nox::T8::kCategoryInstrument);
    FakePatch patch(48000.0f, 256);
    std::unique_ptr<vxDSP> module(entry->creator(&patch, &patch.stream));
    ASSERT_NE(dynamic_cast<DrumModule*>(module.get()), nullptr);
    EXPECT_EQ(module->getParameterCount(true), 1544);
}

// A pad whose voices have ended still mixes while its effect rings on: only
// a pad with neither voices nor a running effect is left out of the mix.
TEST(DrumModuleLevels, APadsEffectRingsOnAfterItsVoicesEnd)
{
    for (const bool withEffect : {true, false}) {
        SCOPED_TRACE(withEffect ? "resonant filter effect" : "no effect");
        Rig rig;
        // A click the voice plays through at once; no layer filter to ring.
        rig.module->setLayerSample(kA, 0, makeSample(Sample::kFormatFloat, 1, 16, [](int, int) { return 1.0f; }));
        rig.setLayer(kA, 0, DrumModule::kFilterOn, 0.0f);
        if (withEffect) {
            rig.setPad(kA, DrumModule::kFx1Alg, 3.0f / 12.0f); // Filter
            rig.setPad(kA, DrumModule::kFx1First, 0.1f);
            rig.setPad(kA, DrumModule::kFx1First + 1, 1.0f);
            rig.setPad(kA, DrumModule::kFx1First + 2, 0.0f);
            rig.setPad(kA, DrumModule::kFx1First + 3, 1.0f);
        }
        const Recording hit = rig.run(64, {noteOn(0, kNoteA)}, 64);
        ASSERT_GT(peak(hit.left), 0.01f);
        ASSERT_EQ(rig.module->voiceCount(), 0);
        const Recording after = rig.run(2048, {}, 64);
        if (withEffect)
            EXPECT_GT(peak(after.left), 1e-3f);
        else
            EXPECT_EQ(peak(after.left), 0.0f);
    }
}

// A pad at rest keeps its level and sends on their targets without work; a
// change made while it rests must still reach its next hit from the first
// sample.
TEST(DrumModuleLevels, APadHitAgainAfterRestingPlaysTheChangesMadeMeanwhile)
{
    struct Case
    {
        const char* name;
        int k;
        float before;
        float after;
        bool send;
    } cases[] = {
        {"level down", DrumModule::kLevel, 0.5f, 0.25f, false},
        {"level up", DrumModule::kLevel, 0.25f, 0.75f, false},
        {"send down", DrumModule::kSend1, 0.7f, 0.3f, true},
        {"send up", DrumModule::kSend1, 0.3f, 0.9f, true},
    };
    // A short hit, then long enough for the pad's hold-over to end.
    constexpr int kHit = 512;
    constexpr int kRun = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        loadHeldPad(rig, kA, 0.25f, 2000);
        rig.setPad(kA, c.k, c.before);
        const Recording first = rig.run(kRun, {noteOn(kHit, kNoteA)});
        rig.setPad(kA, c.k, c.after);
        const Recording second = rig.run(kRun, {noteOn(kHit, kNoteA)});
        const std::vector<float>& a = c.send ? first.send1Left : first.left;
        const std::vector<float>& b = c.send ? second.send1Left : second.left;
        const float ratio = (c.after * c.after) / (c.before * c.before);
        ASSERT_GT(peak(a, kHit, kHit + 1000), 0.005f);
        float worst = 0.0f;
        for (int i = kHit; i < kHit + 1000; ++i)
            worst = std::max(worst, std::fabs(b[size_t(i)] - a[size_t(i)] * ratio));
        EXPECT_LT(worst, 1e-5f);
        EXPECT_EQ(peak(b, kRun - 4000), 0.0f) << "the pad rests again";
    }
}

// Sends resting at zero are passed over while their pad sounds: one raised
// meanwhile feeds its bus from the next block, and one lowered to zero stops
// feeding it once its ramp has ended.
TEST(DrumModuleLevels, ASendChangedWhileItsPadSoundsFollowsWithinTheHit)
{
    struct Case
    {
        const char* name;
        float before;
        float after;
    } cases[] = {
        {"raised from zero", 0.0f, 0.7f},
        {"lowered to zero", 0.7f, 0.0f},
    };
    constexpr int kBlock = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        loadHeldPad(rig, kA, 0.25f, 88200);
        rig.setPad(kA, DrumModule::kSend1, c.before);
        const Recording first = rig.run(4096, {noteOn(0, kNoteA)}, kBlock);
        ASSERT_GT(peak(first.left, 2048), 0.01f);
        EXPECT_EQ(peak(first.send1Left) > 0.0f, c.before > 0.0f);
        rig.setPad(kA, DrumModule::kSend1, c.after);
        // Long enough for the gain's ramp to end.
        constexpr int kRamped = 24576;
        const Recording second = rig.run(32768, {}, kBlock);
        ASSERT_GT(peak(second.left, kRamped), 0.01f) << "the pad still sounds";
        EXPECT_GT(peak(second.send1Left, 0, kBlock), 0.0f) << "from the first block after the change";
        if (c.after > 0.0f)
            EXPECT_NEAR(rms(second.send1Left, kRamped, 32768), rms(second.left, kRamped, 32768) * c.after * c.after,
                        1e-4);
        else
            EXPECT_EQ(peak(second.send1Left, kRamped), 0.0f);
    }
}

// A steady voice's control updates (only the envelope and the gains
// move) leave every value the lanes read as the full update leaves it:
// two voices on one pad, one updated in full and one allowed to be steady,
// through a change of each thing an update reads. Settings changes bump
// the pad's counter, as the module's parameter path does; the context, the
// curves' points and the voice's own state are seen without it.
TEST(DrumLayerSteadyUpdates, GiveWhatTheFullUpdateGives)
{
    namespace kernels = Nox::T8::DrumLayerKernels;
    using Nox::T8::DrumLayerContext;
    using Nox::T8::DrumModuleLayer;
    using Nox::T8::DrumModuleLayerVoice;
    using Nox::T8::DrumModulePad;
    struct Point
    {
        std::int32_t position; // microseconds; the first holds the count
        float value;
    };
    static const Point sloped[] = {{3, 0.2f}, {40000, 0.9f}, {90000, 0.6f}};
    struct Scene
    {
        DrumModulePad pad;
        DrumModuleLayer layer;
        DrumLayerContext context;
        float silence[2] = {};
    };
    const struct
    {
        const char* name;
        std::function<void(Scene&, DrumModuleLayerVoice&)> change;
    } cases[] = {
        {"nothing", [](Scene&, DrumModuleLayerVoice&) {}},
        {"pad cutoff", [](Scene& s, DrumModuleLayerVoice&) { s.pad.cutoff -= 1.5f; ++s.pad.changeCount; }},
        {"pad resonance", [](Scene& s, DrumModuleLayerVoice&) { s.pad.resonance = 0.7f; ++s.pad.changeCount; }},
        {"pad pitch", [](Scene& s, DrumModuleLayerVoice&) { s.pad.pitch += 0.3f; ++s.pad.changeCount; }},
        {"layer level", [](Scene& s, DrumModuleLayerVoice&) { s.layer.level = 0.4f; ++s.pad.changeCount; }},
        {"band-pass, cutoff at the top",
         [](Scene& s, DrumModuleLayerVoice&) {
             s.layer.filterMode = 1;
             s.pad.cutoff += 4.0f;
             ++s.pad.changeCount;
         }},
        {"filter off", [](Scene& s, DrumModuleLayerVoice&) { s.layer.filterOn = false; ++s.pad.changeCount; }},
        {"global pitch", [](Scene& s, DrumModuleLayerVoice&) { s.context.globalPitch += 0.2f; }},
        {"pitch event", [](Scene& s, DrumModuleLayerVoice&) { s.context.pitchEventOffset = -0.1f; }},
        {"global cutoff", [](Scene& s, DrumModuleLayerVoice&) { s.context.globalCutoffOffset = -2.0f; }},
        {"smoothing", [](Scene& s, DrumModuleLayerVoice&) { s.context.cutoffSmoothing = 0.5f; }},
        {"amp curve", [](Scene& s, DrumModuleLayerVoice&) { s.layer.ampCurve.setData(sloped, sizeof sloped); }},
        {"pitch curve",
         [](Scene& s, DrumModuleLayerVoice&) {
             s.layer.pitchEnvelopeDepth = 1.0f;
             ++s.pad.changeCount;
             s.layer.pitchCurve.setData(sloped, sizeof sloped);
         }},
        {"filter curve",
         [](Scene& s, DrumModuleLayerVoice&) {
             s.layer.filterEnvelopeDepth = 2.0f;
             ++s.pad.changeCount;
             s.layer.filterCurve.setData(sloped, sizeof sloped);
         }},
        {"release", [](Scene&, DrumModuleLayerVoice& v) { v.decayFactor = 0.9f; }},
        {"the sample's end",
         [](Scene& s, DrumModuleLayerVoice& v) { v.data = reinterpret_cast<const std::uint8_t*>(s.silence); }},
    };
    std::unique_ptr<Sample> sample(makeSample(Sample::kFormat16, 1, 48000, [](int, int) { return 0.1f; }));
    for (const auto& c : cases) {
        Scene scene;
        scene.context.sampleRate = 48000.0f;
        scene.context.globalPitch = -std::log(48000.0f);
        scene.context.cutoffSmoothing = 1024.0f / 48000.0f;
        scene.context.silence = scene.silence;
        scene.pad.cutoff = -1.0f;
        scene.layer.level = 1.0f;
        scene.layer.filterOn = true;
        scene.layer.sample.store(sample.get());
        Nox::T8::DrumLayerHit hit;
        hit.velocity = 100;
        DrumModuleLayerVoice full;
        DrumModuleLayerVoice steady;
        kernels::startLayerVoice(scene.context, full, scene.pad, scene.layer, hit);
        steady = full;
        bool wasSteady = false;
        for (int update = 0; update < 600; ++update) {
            if (update == 200) {
                c.change(scene, full);
                steady.decayFactor = full.decayFactor;
                steady.data = full.data;
            }
            DrumLayerContext fullContext = scene.context;
            fullContext.steadyUpdates = false;
            DrumLayerContext steadyContext = scene.context;
            steadyContext.steadyUpdates = true;
            wasSteady = wasSteady || steady.steady;
            kernels::updateLayerVoice(fullContext, full);
            kernels::updateLayerVoice(steadyContext, steady);
            const float expected[] = {full.increment, full.preCoefficient, full.frequency, full.damping,
                                      full.highPassCorrection, float(full.filterMode), full.leftTarget,
                                      full.rightTarget, full.leftStep, full.rightStep, full.envelopeGain,
                                      float(full.curveTime)};
            const float got[] = {steady.increment, steady.preCoefficient, steady.frequency, steady.damping,
                                 steady.highPassCorrection, float(steady.filterMode), steady.leftTarget,
                                 steady.rightTarget, steady.leftStep, steady.rightStep, steady.envelopeGain,
                                 float(steady.curveTime)};
            ASSERT_EQ(std::memcmp(expected, got, sizeof expected), 0) << c.name << " at update " << update;
            // The gains move on between updates as the lanes would move them.
            full.leftGain = steady.leftGain = full.leftTarget;
            full.rightGain = steady.rightGain = full.rightTarget;
        }
        EXPECT_TRUE(wasSteady) << c.name << ": the steady voice never took the short way";
    }
}

// The fastest pitch a layer voice's control updates can reach, which the
// voice batch takes to judge whether a voice may end before a release that
// starts within a block: never below an increment the updates set while
// the pitch curve moves, and close to the fastest where the curve reaches
// its farthest value on the side the depth bends to.
TEST(DrumLayerPitchReach, BoundsEveryIncrementTheUpdatesSet)
{
    namespace kernels = Nox::T8::DrumLayerKernels;
    struct Point
    {
        std::int32_t position; // microseconds; the first holds the count
        float value;
    };
    const Point rising[] = {{3, 0.1f}, {300000, 0.95f}, {600000, 0.3f}};
    const Point broken[] = {{2, 0.5f}, {100000, std::nanf("")}};
    const struct
    {
        const char* name;
        float depth;
        float pitch; // the layer's, natural log
        const Point* points;
        int count;
        bool tight;
    } cases[] = {
        {"no envelope", 0.0f, 0.0f, rising, 3, true},
        {"bends up to the curve's top", 2.77f, 0.0f, rising, 3, true},
        {"bends down, bound by the farther side", -3.0f, 0.0f, rising, 3, false},
        {"at the limit", 2.77f, 7.0f, rising, 3, true},
        {"the default curve", 2.77f, 0.0f, nullptr, 0, true},
        {"a value that is no number", 2.77f, 0.0f, broken, 2, true},
    };
    std::unique_ptr<Sample> sample(makeSample(Sample::kFormat16, 1, 48000, [](int, int) { return 0.1f; }));
    const float silence[2] = {};
    Nox::T8::DrumLayerContext context;
    context.sampleRate = 48000.0f;
    context.globalPitch = -std::log(48000.0f);
    context.silence = silence;
    for (const auto& c : cases) {
        Nox::T8::DrumModulePad pad;
        Nox::T8::DrumModuleLayer layer;
        layer.level = 1.0f;
        layer.pitch = c.pitch;
        layer.pitchEnvelopeDepth = c.depth;
        if (c.points) {
            ASSERT_TRUE(layer.pitchCurve.setData(c.points, int(c.count * sizeof(Point)))) << c.name;
        }
        layer.sample.store(sample.get());
        Nox::T8::DrumModuleLayerVoice voice;
        Nox::T8::DrumLayerHit hit;
        hit.velocity = 100;
        kernels::startLayerVoice(context, voice, pad, layer, hit);
        ASSERT_NE(voice.data, nullptr) << c.name;
        const float most = kernels::mostIncrement(context, voice);
        float fastest = 0.0f;
        for (int update = 0; update < 1200; ++update) {
            kernels::updateLayerVoice(context, voice);
            fastest = std::max(fastest, voice.increment);
            ASSERT_LE(voice.increment, most) << c.name << " at update " << update;
        }
        if (c.tight) {
            EXPECT_LE(most, fastest * 1.002f) << c.name;
        }
    }
}
