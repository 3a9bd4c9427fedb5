// "Pumper": the trigger grid (rates, offset, skipping, re-alignment), the
// envelope's levels and times, the manual and note triggers, the data an
// editor reads, a tempo or bar the grid cannot use, and prepare starting
// over.
#include "ToneEffectRig.h"

#include "engine/fx-tone/Pumper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Nox::T8;
using namespace fxtone;

namespace {

Pumper& pumperOf(ToneRig& rig)
{
    auto* p = dynamic_cast<Pumper*>(rig.module);
    EXPECT_NE(p, nullptr);
    return *p;
}

// The Speed value of choice `index` of 11.
float speed(int index)
{
    return float(index) / 10.0f;
}

// The Trigger Offset value of `ms` (a hair beyond it, so the frames it
// gives are whole).
float shiftOf(float ms)
{
    const float y = std::sqrt(std::fabs(ms) / 100.0f) + 1e-6f;
    return 0.5f * (1.0f + (ms < 0.0f ? -y : y));
}

// A rig at `rate` and `tempo`; a short release so every trigger starts from
// rest.
std::unique_ptr<ToneRig> pumperRig(float rate, double tempo = 120.0, int maxBlock = 4096)
{
    auto rig = std::make_unique<ToneRig>("Pumper", rate, maxBlock, false);
    rig->info.setTempo(&tempo);
    rig->set(Pumper::kReleaseTime, 0.0f);
    rig->prepare(rate, maxBlock);
    return rig;
}

// Frames where a duck starts: the gain at rest there, falling right after.
std::vector<int> triggersIn(const std::vector<float>& gain)
{
    std::vector<int> at;
    for (size_t i = 0; i + 1 < gain.size(); ++i)
        if (gain[i] > 0.99f && gain[i + 1] < 0.99f)
            at.push_back(int(i));
    return at;
}

// Renders `frames` of a constant 1 in blocks of `block`; with `playing` the
// transport plays from `start` beats and moves on with each block.
std::vector<float> gainOf(ToneRig& rig, int frames, int block, bool playing = false, double start = 0.0)
{
    rig.info.playing = playing ? 1 : 0;
    rig.info.position = start;
    Audio audio(frames, 1.0f);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        rig.loud(audio, at, n);
        if (playing)
            rig.info.advance(n);
    }
    return audio.channel[0];
}

TEST(Pumper, AutoTriggersFallOnTheBeatGridShiftedByTheOffset)
{
    struct Case
    {
        float rate;
        int speedIndex;
        float shiftMs;
        int first;  // the first trigger on the grid
        int period;
    };
    const Case cases[] = {
        {44100.0f, 3, 0.0f, 0, 22050},     // 1/4
        {48000.0f, 3, 0.0f, 0, 24000},
        {44100.0f, 3, 10.0f, 441, 22050},
        {44100.0f, 3, -10.0f, 21609, 22050},
        {44100.0f, 6, 0.0f, 0, 7350},      // 1/8T
        {48000.0f, 9, 0.0f, 0, 3000},      // 1/32
        {48000.0f, 0, 0.0f, 0, 96000},     // Bar
    };
    for (const Case& c : cases) {
        for (int block : {1, 64, 4096}) {
            auto rig = pumperRig(c.rate);
            rig->set(Pumper::kSpeed, speed(c.speedIndex));
            rig->set(Pumper::kShift, shiftOf(c.shiftMs));
            rig->set(Pumper::kAttackTime, 0.0f);
            rig->set(Pumper::kHoldTime, 0.0f);
            const int frames = c.first + 3 * c.period + 10;
            const std::vector<int> at = triggersIn(gainOf(*rig, frames, block));
            std::vector<int> onGrid;
            for (int t : at)
                if (t >= c.first)
                    onGrid.push_back(t);
            const std::string what = std::to_string(int(c.rate)) + " Hz, speed " + std::to_string(c.speedIndex) +
                ", offset " + std::to_string(c.shiftMs) + " ms, blocks of " + std::to_string(block);
            ASSERT_EQ(onGrid.size(), 4u) << what;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(onGrid[size_t(k)], c.first + k * c.period) << what;
        }
    }
}

// With the transport playing the grid follows the bar: from half a beat in,
// the first trigger falls on the next beat.
TEST(Pumper, APlayingTransportPlacesTheGridOnTheBar)
{
    for (int block : {64, 500}) {
        auto rig = pumperRig(48000.0f);
        const std::vector<int> at = triggersIn(gainOf(*rig, 60000, block, true, 6.5));
        ASSERT_GE(at.size(), 2u);
        EXPECT_EQ(at[0], 12000);
        EXPECT_EQ(at[1], 36000);
    }
}

// A start, a stop or a jump beyond 0.01 beats re-aligns the grid, and so
// does a block that does not start where the last one ended; smaller moves
// do not.
TEST(Pumper, TransportMovesReAlignTheGrid)
{
    struct Case
    {
        const char* what;
        int kind;
        float jumpValue;
        double moved; // beats the host position moves at frame 5120
        int next;     // the trigger that follows
    };
    const Case cases[] = {
        {"jump without a transport call", 0, 0.0f, 0.25, 18000},
        {"jump with a transport call", 8, 0.25f, 0.25, 18000},
        {"move of 0.005 beats", 0, 0.0f, 0.005, 24000},
        {"transport call of 0.005 beats", 8, 0.005f, 0.005, 24000},
        {"start", 4, 0.0f, 0.0, 24000},
        {"start moving back", 4, 0.0f, -0.004, 24096},
    };
    for (const Case& c : cases) {
        auto rig = pumperRig(48000.0f);
        rig->info.playing = 1;
        Audio audio(48000, 1.0f);
        for (int at = 0; at < 48000; at += 512) {
            if (at == 5120) {
                rig->info.position += c.moved;
                if (c.kind != 0)
                    rig->module->transportChanged(c.kind, c.jumpValue);
            }
            const int n = std::min(512, 48000 - at);
            rig->loud(audio, at, n);
            rig->info.advance(n);
        }
        const std::vector<int> at = triggersIn(audio.channel[0]);
        ASSERT_GE(at.size(), 2u) << c.what;
        EXPECT_EQ(at[0], 0) << c.what;
        EXPECT_EQ(at[1], c.next) << c.what;
    }
}

// A trigger within the first tenth of a period after another is skipped.
TEST(Pumper, ATriggerSoonAfterAnotherIsSkipped)
{
    struct Case
    {
        int manualAt;
        bool autoFires; // the one at 24000
    };
    for (const Case& c : {Case{22016, false}, Case{20992, true}}) {
        auto rig = pumperRig(48000.0f);
        Audio audio(30000, 1.0f);
        for (int at = 0; at < 30000; at += 512) {
            if (at == c.manualAt)
                rig->set(Pumper::kTrigger, 1.0f);
            rig->loud(audio, at, std::min(512, 30000 - at));
        }
        const std::vector<int> at = triggersIn(audio.channel[0]);
        const bool fired = std::find(at.begin(), at.end(), 24000) != at.end();
        EXPECT_EQ(fired, c.autoFires) << "manual trigger at " << c.manualAt;
    }
}

// At 48 kHz with the defaults: down to D + 0.01 (1 - D) 6 ms after the
// trigger, held at D + 0.01 (1 - that) for 5.5 ms, back at 1 about 0.37 s
// later; every trigger ducks the same way.
TEST(Pumper, TheEnvelopeFallsHoldsAndReleasesInItsTimes)
{
    ToneRig rig("Pumper");
    rig.set(Pumper::kSpeed, speed(0)); // one trigger a bar
    const std::vector<float> gain = gainOf(rig, 200000, 512);
    const float depth = 0.2f * 0.2f;
    for (int trigger : {0, 96000, 192000}) {
        const int at = [&] {
            for (int i = trigger; i < trigger + 1000; ++i)
                if (gain[size_t(i)] < 0.99f)
                    return i - 1;
            return -1;
        }();
        ASSERT_EQ(at, trigger);
        EXPECT_GT(gain[size_t(at + 100)], 0.1f) << "the attack takes its time";
        const float ducked = depth + 0.01f * (1.0f - depth);
        EXPECT_NEAR(gain[size_t(at + 288)], ducked, 2e-4f);
        const float held = depth + 0.01f * (1.0f - ducked);
        for (int i = at + 292; i < at + 288 + 260; ++i)
            ASSERT_NEAR(gain[size_t(i)], held, 1e-5f) << i - at;
        if (trigger + 24000 < int(gain.size())) {
            EXPECT_LT(gain[size_t(at + 288 + 264 + int(0.3f * 48000))], 0.99f);
            EXPECT_NEAR(gain[size_t(at + 288 + 264 + int(0.372f * 48000))], 1.0f, 1e-6f);
        }
    }
}

// Depth 0 leaves the signal as it was, bit for bit.
TEST(Pumper, DepthZeroPassesBitForBit)
{
    ToneRig rig("Pumper");
    rig.set(Pumper::kDepth, 0.0f);
    rig.set(Pumper::kSpeed, 1.0f);
    Audio audio = noise(48000, 3);
    const Audio in = audio;
    rig.run(audio, {333});
    rig.set(Pumper::kTrigger, 1.0f);
    rig.run(audio, {64});
    EXPECT_EQ(audio.channel[0], in.channel[0]);
    EXPECT_EQ(audio.channel[1], in.channel[1]);
}

// A trigger while the gain lies below the new duck level raises it there
// first.
TEST(Pumper, ATriggerBelowTheNewDuckLevelRaisesTheGainToIt)
{
    ToneRig rig("Pumper");
    rig.set(Pumper::kAutoOn, 0.0f);
    rig.set(Pumper::kTrigger, 1.0f);
    Audio audio(600, 1.0f);
    rig.loud(audio, 0, 600);
    EXPECT_LT(pumperOf(rig).gain(), 0.06f);
    rig.set(Pumper::kDepth, 0.5f);
    rig.set(Pumper::kTrigger, 1.0f);
    Audio after(64, 1.0f);
    rig.loud(after, 0, 64);
    EXPECT_EQ(after.channel[0][0], 0.25f);
    EXPECT_EQ(after.channel[0][63], 0.25f);
}

// "Manual Trigger" fires once and its stored value returns to off; notes
// with a velocity trigger through handleEvent, anything else does not.
TEST(Pumper, ManualAndNoteTriggers)
{
    {
        ToneRig rig("Pumper");
        rig.set(Pumper::kAutoOn, 0.0f);
        EXPECT_EQ(pumperOf(rig).stage(), Pumper::kIdle);
        rig.set(Pumper::kTrigger, 1.0f);
        EXPECT_EQ(pumperOf(rig).stage(), Pumper::kAttack);
        EXPECT_EQ(rig.module->getParameter(Pumper::kTrigger), 0.0f);
    }
    struct Case
    {
        unsigned char bytes[4];
        bool taken;
    };
    const Case cases[] = {
        {{0x90, 60, 100, 0}, true},  {{0x93, 36, 1, 0}, true},   {{0x10, 60, 100, 0}, true},
        {{0x1F, 60, 127, 0}, true},  {{0x90, 60, 0, 0}, false},  {{0x10, 60, 0, 0}, false},
        {{0x80, 60, 100, 0}, false}, {{0xB0, 7, 100, 0}, false}, {{0x60, 60, 100, 0}, false},
    };
    for (const Case& c : cases) {
        ToneRig rig("Pumper");
        rig.set(Pumper::kAutoOn, 0.0f);
        EXPECT_EQ(rig.module->handleEvent(c.bytes, 0, true), c.taken) << std::hex << int(c.bytes[0]);
        EXPECT_EQ(pumperOf(rig).stage() == Pumper::kAttack, c.taken) << std::hex << int(c.bytes[0]);
    }
}

// "Auto Trigger" acts as the choice it shows, one half included.
TEST(Pumper, AutoTriggerActsAsTheChoiceItShows)
{
    ToneRig rig("Pumper");
    const vxParameterInfo* record = rig.module->getParameterInfo(Pumper::kAutoOn);
    for (float v : {0.0f, 0.49f, 0.5f, 0.51f, 1.0f}) {
        rig.set(Pumper::kAutoOn, v);
        char text[vxParameterType::kTextSize] = {};
        record->type->getValueText(text, v);
        EXPECT_EQ(pumperOf(rig).automatic(), std::string(text) == "Auto") << v;
        EXPECT_EQ(pumperOf(rig).countdown() < 0, !pumperOf(rig).automatic()) << v;
    }
}

// 10 / 'chgd' counts changes of the curve; 11 / 'crps' answers the seconds
// since the last trigger.
TEST(Pumper, DataAnswersTheChangeCounterAndTheTimeSinceTheTrigger)
{
    ToneRig rig("Pumper");
    auto counter = [&](int id) {
        int length = 0;
        const void* data = rig.module->getData(id, &length);
        EXPECT_EQ(length, 4);
        int value = -1;
        if (data)
            std::memcpy(&value, data, sizeof value);
        return value;
    };
    auto seconds = [&](int id) {
        int length = 0;
        const void* data = rig.module->getData(id, &length);
        EXPECT_EQ(length, 4);
        float value = -1.0f;
        if (data)
            std::memcpy(&value, data, sizeof value);
        return value;
    };
    const int before = counter(Pumper::kDataChanges);
    EXPECT_EQ(counter(Pumper::kDataChangesCode), before);
    for (int index : {Pumper::kDepth, Pumper::kAttackTime, Pumper::kHoldTime, Pumper::kReleaseTime,
                      Pumper::kReleaseShape})
        rig.set(index, 0.3f);
    EXPECT_EQ(counter(Pumper::kDataChanges), before + 5);
    for (int index : {Pumper::kSpeed, Pumper::kShift, Pumper::kAutoOn})
        rig.set(index, 0.7f);
    EXPECT_EQ(counter(Pumper::kDataChanges), before + 5) << "the curve did not change";

    rig.set(Pumper::kAutoOn, 0.0f);
    rig.set(Pumper::kTrigger, 1.0f);
    Audio audio = noise(48000);
    rig.run(audio, {480});
    EXPECT_NEAR(seconds(Pumper::kDataElapsed), 1.0f, 1e-4f);
    EXPECT_NEAR(seconds(Pumper::kDataElapsedCode), 1.0f, 1e-4f);
    int length = -1;
    EXPECT_EQ(rig.module->getData(12, &length), nullptr);
    EXPECT_EQ(length, 0);
}

// A tempo or bar length that is not a positive finite number keeps the
// grid; a position far from the bar start folds in one step.
TEST(Pumper, ATempoOrBarTheGridCannotUseKeepsIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -120.0, nan, inf}) {
        auto rig = pumperRig(48000.0f);
        rig->info.tempo = bad;
        rig->info.barLength = bad;
        rig->module->transportChanged(0x60, 0.0f);
        EXPECT_EQ(pumperOf(*rig).samplesPerBeat(), 24000.0) << bad;
        const std::vector<int> at = triggersIn(gainOf(*rig, 50000, 512));
        EXPECT_EQ(at, (std::vector<int>{0, 24000, 48000})) << bad;
    }
    auto rig = pumperRig(48000.0f);
    const std::vector<int> at = triggersIn(gainOf(*rig, 50000, 512, true, -1e6 + 0.5));
    EXPECT_EQ(at, (std::vector<int>{12000, 36000}));
}

// prepare takes the envelope and the grid back to where they started: a
// second render after it is the first one again.
TEST(Pumper, ARenderAfterPrepareRepeatsTheFirst)
{
    ToneRig rig("Pumper");
    rig.set(Pumper::kSpeed, speed(7));
    std::vector<float> first, second;
    for (std::vector<float>* out : {&first, &second}) {
        rig.prepare(48000.0f, 4096);
        Audio audio = noise(30000, 2);
        rig.run(audio, {300});
        *out = audio.channel[0];
    }
    EXPECT_EQ(first, second);
}

} // namespace
