// "Decimator": its table and the records that follow the sync switch, the
// rate and hold limits, the quantiser, the rectifier, the hold length, the
// LFO waves free and on the bar grid, and the band-limited steps of the
// anti-alias mode.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/Observer.h"
#include "engine/fx-tone/Decimator.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

Decimator& decimatorOf(ToneRig& rig)
{
    auto* d = dynamic_cast<Decimator*>(rig.module);
    EXPECT_NE(d, nullptr);
    return *d;
}

std::unique_ptr<ToneRig> decimator(std::initializer_list<std::pair<int, float>> settings, float rate = 48000.0f,
                                   int maxBlock = 4096)
{
    auto rig = std::make_unique<ToneRig>("Decimator", rate, maxBlock, false);
    for (const auto& [index, value] : settings)
        rig->set(index, value);
    rig->prepare(rate, maxBlock);
    return rig;
}

// The normalised Sample Rate that gives the hold ratio `ratio` at `rate`.
float sampleRateFor(float ratio, float rate)
{
    return std::log(rate / 500.0f / ratio) / 4.60517f;
}

class Notices : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 1)
            seen.push_back(id);
    }
    std::vector<int> seen;
};

TEST(Decimator, TableHidesDcBiasAndStoresItWithoutANotice)
{
    ToneRig rig("Decimator");
    EXPECT_EQ(rig.module->getParameterCount(true), 17);
    EXPECT_EQ(rig.module->getParameterCount(false), 16);
    EXPECT_STREQ(rig.module->getParameterInfo(Decimator::kDcBias)->key, "DcBias");
    EXPECT_STREQ(rig.module->getParameterInfo(Decimator::kAntiAlias)->label, "Anti-Alias");

    Notices notices;
    rig.module->getOrCreateObserverChain()->addObserver(&notices);
    rig.set(Decimator::kMix, 0.5f);
    rig.set(Decimator::kDcBias, 0.25f);
    EXPECT_EQ(notices.seen, std::vector<int>{Decimator::kMix});
    EXPECT_EQ(rig.module->getParameter(Decimator::kDcBias), 0.25f);
    // Stored and derived: the quantiser's offset is 100 + 0.001 + 0.499 v^2.
    const float offset = 100.0f + 0.001f + 0.499f * 0.0625f;
    EXPECT_FLOAT_EQ(decimatorOf(rig).quantised(0.0f), (100.0f - offset) / std::exp(15.942f));
    rig.module->getOrCreateObserverChain()->removeObserver(&notices);
}

// LFO Rate shows the note choices while this instance is synced, and the
// rate type otherwise; Sync is on from one half and takes the rate up
// again, and so does a new wave (the random waves at twice the rate). A
// transport change while synced re-announces the rate.
TEST(Decimator, SyncSwitchesTheRateRecordAndIncrement)
{
    ToneRig rig("Decimator");
    ToneRig other("Decimator");
    Decimator& d = decimatorOf(rig);
    const int tick = d.controlTick();
    EXPECT_EQ(tick, int(48000.0f * 0.00073f));
    const double tempo = 90.0;
    rig.info.setTempo(&tempo);
    struct Case
    {
        float sync;
        float wave;
        bool synced;
        float perSample; // increment per sample
    };
    const float free = vxTypes::lfoRate.toPlain(0.7f) / 48000.0f;
    const float noteCycles = RateNoteCycles[choiceIndex(0.7f, kRateNoteCount)];
    const float synced = float(noteCycles * 1.5 / 48000.0); // 1.5 beats per second
    const Case cases[] = {
        {0.0f, 0.0f, false, free},
        {0.49f, 2.0f / 6.0f, false, free},
        {0.49f, 4.0f / 6.0f, false, 2.0f * free}, // Morse
        {0.5f, 4.0f / 6.0f, true, 2.0f * synced},
        {1.0f, 1.0f, true, 2.0f * synced},        // Random
        {1.0f, 3.0f / 6.0f, true, synced},        // Square
    };
    rig.set(Decimator::kLfoRate, 0.7f);
    for (const Case& k : cases) {
        rig.set(Decimator::kLfoWave, k.wave);
        rig.set(Decimator::kLfoSync, k.sync);
        EXPECT_EQ(d.synced(), k.synced) << k.sync;
        EXPECT_NEAR(d.lfoIncrement() / float(tick), k.perSample, k.perSample * 1e-5f) << k.sync << ", " << k.wave;
        const vxParameterType* type = rig.module->getParameterInfo(Decimator::kLfoRate)->type;
        EXPECT_EQ(type, k.synced ? static_cast<const vxParameterType*>(&rateNoteChoices())
                                 : static_cast<const vxParameterType*>(&vxTypes::lfoRate));
        EXPECT_EQ(other.module->getParameterInfo(Decimator::kLfoRate)->type, &vxTypes::lfoRate)
            << "another instance keeps its record";
    }

    Notices notices;
    rig.module->getOrCreateObserverChain()->addObserver(&notices);
    const double faster = 180.0;
    rig.info.setTempo(&faster);
    rig.module->transportChanged(0, 0.0f);
    EXPECT_EQ(notices.seen, std::vector<int>{Decimator::kLfoRate});
    EXPECT_NEAR(d.lfoIncrement(), 2.0f * synced * float(tick), 1e-6f) << "twice the tempo";
    rig.set(Decimator::kLfoSync, 0.0f);
    notices.seen.clear();
    rig.module->transportChanged(0, 0.0f);
    EXPECT_TRUE(notices.seen.empty()) << "free: nothing to announce";
    rig.module->getOrCreateObserverChain()->removeObserver(&notices);
}

// At the defaults the rate is limited to the stream's: every sample is held
// once, and a 1 kHz sine passes at its level (quantised to 2^23 levels, DC
// blocked).
TEST(Decimator, DefaultsPassASineAtItsLevel)
{
    auto rig = decimator({}, 44100.0f);
    Audio audio = sine(44100, 1000.0f, 44100.0f);
    const Audio dry = audio;
    rig->run(audio, {512});
    EXPECT_EQ(decimatorOf(*rig).holdRatio(), 1.0f);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(decibels(rms(audio.channel[c], 22050, 44100) / rms(dry.channel[c], 22050, 44100)), 0.0, 0.05)
            << c;
}

// Sample Rate 0 holds 88.2 samples at 44.1 kHz; the LFO and the envelope
// lengthen the hold at most to rate / 440 (100.2), however deep they go.
TEST(Decimator, HoldRatioStaysWithinItsLimits)
{
    struct Case
    {
        float lfoDepth, envDepth;
        float lowest, highest;
    };
    const float most = 44100.0f / 440.0f;
    const Case cases[] = {
        {0.5f, 0.5f, 88.19f, 88.21f},
        {0.0f, 0.5f, 88.19f, most}, // the LFO raises the ratio
        {0.5f, 0.0f, 88.19f, most}, // so does the envelope
        {0.0f, 0.0f, 88.19f, most},
        {1.0f, 1.0f, 1.0f, 88.21f}, // both lower it
    };
    for (const Case& k : cases) {
        auto rig = decimator({{Decimator::kSampleRate, 0.0f}, {Decimator::kLfoDepth, k.lfoDepth},
                              {Decimator::kEnvDepth, k.envDepth}, {Decimator::kLfoRate, 1.0f}},
                             44100.0f);
        Decimator& d = decimatorOf(*rig);
        EXPECT_NEAR(d.maximumRatio(), 100.2273f, 1e-3f);
        float low = 1e9f, high = 0.0f;
        Audio audio = sine(44100, 200.0f, 44100.0f, 0.9f);
        for (int at = 0; at < audio.frames(); at += d.controlTick()) {
            rig->loud(audio, at, std::min(d.controlTick(), audio.frames() - at));
            low = std::min(low, d.holdRatio());
            high = std::max(high, d.holdRatio());
        }
        EXPECT_GE(low, k.lowest - 1e-3f) << k.lfoDepth << ", " << k.envDepth;
        EXPECT_LE(high, k.highest + 1e-3f) << k.lfoDepth << ", " << k.envDepth;
        if (k.highest == most) {
            EXPECT_NEAR(high, most, 1e-3f) << "reaches the limit";
        }
    }
}

// Sample Rate 0 at 48 kHz: each value is held 96 samples, give or take one.
TEST(Decimator, HoldsEachValueForTheReducedRate)
{
    auto rig = decimator({{Decimator::kSampleRate, 0.0f}});
    EXPECT_NEAR(decimatorOf(*rig).holdRatio(), 96.0f, 1e-3f);
    // A slow ramp: within a hold the output moves only by the DC blocker,
    // at an instant by a whole hold's rise.
    const int frames = 24000;
    Audio audio(frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.channel[c][size_t(i)] = 0.9f * float(i) / float(frames);
    rig->run(audio, {256});
    const float rise = 96.0f * 0.9f / float(frames);
    std::vector<int> instants;
    for (int i = 1; i < frames; ++i)
        if (audio.channel[0][size_t(i)] - audio.channel[0][size_t(i - 1)] > 0.5f * rise)
            instants.push_back(i);
    ASSERT_GT(instants.size(), 200u);
    for (size_t n = 1; n < instants.size(); ++n) {
        const int held = instants[n] - instants[n - 1];
        ASSERT_GE(held, 95) << "at " << instants[n];
        ASSERT_LE(held, 97) << "at " << instants[n];
    }
}

// Bit Depth 0 quantises to steps of 0.25; the integer conversion never sees
// a value beyond its range, so inputs far past full scale give the largest
// step instead of undefined results, while everything below 256 keeps its
// step at full depth.
TEST(Decimator, QuantiserStepsAndItsRange)
{
    auto coarse = decimator({{Decimator::kBitDepth, 0.0f}});
    const float zero = decimatorOf(*coarse).quantised(0.0f);
    for (float y : {-3.3f, -1.0f, -0.2f, 0.1f, 0.13f, 0.6f, 0.9f, 2.0f}) {
        const float steps = (decimatorOf(*coarse).quantised(y) - zero) / 0.25f;
        EXPECT_FLOAT_EQ(steps, std::round(steps)) << y;
        // One level: a quarter of the input, in quarters.
        EXPECT_NEAR(decimatorOf(*coarse).quantised(y), 0.25f * y, 0.25f + 0.05f) << y;
    }

    auto fine = decimator({});
    Decimator& d = decimatorOf(*fine);
    const float step = 1.0f / std::exp(15.942f);
    for (float y : {-255.5f, -1.0f, -0.25f, 0.0f, 0.3f, 1.0f, 200.0f, 255.5f})
        EXPECT_NEAR(d.quantised(y), y, 2.0f * step + 1e-7f * std::fabs(y)) << y;
    // The largest step: the integer range over the levels, about 256.
    const float largest = 2147483520.0f * step;
    for (float y : {256.5f, 1e4f, 1e30f, INFINITY})
        EXPECT_NEAR(d.quantised(y), largest, 1e-3f) << y;
    for (float y : {-256.5f, -1e4f, -1e30f, -INFINITY})
        EXPECT_NEAR(d.quantised(y), -largest, 1e-3f) << y;
}

// At the full rate every sample is an instant: the held value follows the
// rectifier (q' = (1 - r) q + 2 r |q|, r = 2/3 v^2 + v/3), 2|q| at 100 %.
TEST(Decimator, RectifyFoldsTheHeldValues)
{
    struct Case
    {
        float rectify;
        float amount;
    };
    for (const Case& k : {Case{0.0f, 0.0f}, Case{0.5f, 1.0f / 3.0f}, Case{1.0f, 1.0f}}) {
        auto rig = decimator({{Decimator::kRectify, k.rectify}, {Decimator::kBitDepth, 0.5f}});
        Decimator& d = decimatorOf(*rig);
        for (float x : {0.7f, -0.7f, -0.05f, 0.3f, -1.0f}) {
            Audio audio(1, x);
            rig->loud(audio, 0, 1);
            const float q = d.quantised(x);
            const float expected = (1.0f - k.amount) * q + 2.0f * k.amount * std::fabs(q);
            EXPECT_NEAR(d.heldValue(0), expected, 1e-5f) << k.rectify << " at " << x;
            EXPECT_NEAR(d.heldValue(1), expected, 1e-5f) << k.rectify << " at " << x;
        }
    }
}

// The waves over the phase, given the previous and the current random value.
TEST(Decimator, LfoWavesFollowTheirShapes)
{
    struct Case
    {
        int wave;
        float phase, previous, current;
        float value;
    };
    const Case cases[] = {
        {Decimator::kSine, 0.0f, 0, 0, 0.5f},  {Decimator::kSine, 0.25f, 0, 0, 1.0f},
        {Decimator::kSine, 0.5f, 0, 0, 0.5f},  {Decimator::kSine, 0.75f, 0, 0, 0.0f},
        {Decimator::kSine, 0.125f, 0, 0, 0.875f},
        {Decimator::kTri, 0.0f, 0, 0, 0.0f},   {Decimator::kTri, 0.25f, 0, 0, 0.5f},
        {Decimator::kTri, 0.5f, 0, 0, 1.0f},   {Decimator::kTri, 0.75f, 0, 0, 0.5f},
        {Decimator::kSaw, 0.0f, 0, 0, 0.0f},   {Decimator::kSaw, 0.6f, 0, 0, 0.6f},
        {Decimator::kSquare, 0.0f, 0, 0, 1.0f}, {Decimator::kSquare, 0.49f, 0, 0, 1.0f},
        {Decimator::kSquare, 0.5f, 0, 0, 0.0f}, {Decimator::kSquare, 0.9f, 0, 0, 0.0f},
        {Decimator::kMorse, 0.2f, 0.9f, 0.51f, 1.0f}, {Decimator::kMorse, 0.8f, 0.9f, 0.5f, 0.0f},
        {Decimator::kSampleAndHold, 0.1f, 0.9f, 0.3f, 0.3f}, {Decimator::kSampleAndHold, 0.9f, 0.9f, 0.3f, 0.3f},
        // Random glides from the previous value at phase 0 to the current at 1.
        {Decimator::kRandom, 0.0f, 0.9f, 0.3f, 0.9f}, {Decimator::kRandom, 0.5f, 0.9f, 0.3f, 0.6f},
        {Decimator::kRandom, 1.0f, 0.9f, 0.3f, 0.3f}, {Decimator::kRandom, 0.25f, 0.2f, 0.6f, 0.3f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(Decimator::lfoShape(k.wave, k.phase, k.previous, k.current), k.value, 1e-6f)
            << "wave " << k.wave << " at " << k.phase;
}

// Running: Random moves by the same step at every control tick within a
// cycle (a straight glide); Morse is 0 or 1 for a whole cycle and changes
// only where a cycle starts. Both draw from the seeded source.
TEST(Decimator, RandomWavesGlideOrHoldPerCycle)
{
    for (int wave : {int(Decimator::kRandom), int(Decimator::kMorse)}) {
        auto rig = decimator({{Decimator::kLfoWave, float(wave) / 6.0f}, {Decimator::kLfoRate, 1.0f}});
        Decimator& d = decimatorOf(*rig);
        platform::seedRandom15(3);
        const int tick = d.controlTick();
        std::vector<float> values, phases;
        Audio audio = noise(48000);
        for (int at = 0; at + tick <= audio.frames(); at += tick) {
            rig->loud(audio, at, tick);
            values.push_back(d.lfoValue());
            phases.push_back(d.lfoPhase());
        }
        int cycles = 0, changes = 0;
        for (size_t n = 2; n < values.size(); ++n) {
            const bool newCycle = phases[n] < phases[n - 1];
            const bool previousNew = phases[n - 1] < phases[n - 2];
            cycles += newCycle;
            if (wave == Decimator::kMorse) {
                ASSERT_TRUE(values[n] == 0.0f || values[n] == 1.0f) << values[n];
                if (values[n] != values[n - 1]) {
                    ++changes;
                    ASSERT_TRUE(newCycle) << "Morse changes only where a cycle starts, tick " << n;
                }
            } else if (!newCycle && !previousNew) {
                ASSERT_NEAR(values[n] - values[n - 1], values[n - 1] - values[n - 2], 1e-4f) << "tick " << n;
            }
        }
        EXPECT_GT(cycles, 15) << wave;
        if (wave == Decimator::kMorse) {
            EXPECT_GT(changes, 3);
        }
    }
}

// Synced at "6/4" the LFO completes one cycle every six quarter notes, its
// phase on the bar grid: (position - bar offset) / 6, whatever the phase
// it had before.
TEST(Decimator, SyncedLfoFollowsTheBarGrid)
{
    const double tempo = 120.0;
    for (double barOffset : {0.0, 1.5}) {
        ToneRig rig("Decimator", 48000.0f, 4096, false, true, nullptr);
        rig.info.setTempo(&tempo);
        rig.info.barOffset = barOffset;
        rig.set(Decimator::kLfoWave, 2.0f / 6.0f); // Saw: the value is the phase
        rig.set(Decimator::kLfoSync, 1.0f);
        rig.set(Decimator::kLfoRate, 1.0f / 15.0f); // "6/4"
        rig.prepare(48000.0f, 4096);
        Decimator& d = decimatorOf(rig);
        ASSERT_NEAR(d.lfoIncrement(), float(d.controlTick()) / 24000.0f / 6.0f, 1e-9f);
        int wraps = 0;
        float last = -1.0f;
        const int block = 480;
        // At most this far past the grid after a block's ticks.
        const double ahead = double(block / d.controlTick() + 1) * double(d.lfoIncrement()) + 1e-4;
        // Fourteen quarter notes.
        for (int n = 0; n < 14 * 50; ++n) {
            Audio audio = noise(block, unsigned(n));
            const double grid = std::fmod((rig.info.position - barOffset) / 6.0 + 1.0, 1.0);
            rig.loud(audio, 0, block);
            rig.info.advance(block);
            const double past = std::fmod(double(d.lfoPhase()) - grid + 2.0, 1.0);
            ASSERT_LE(past, ahead) << "block " << n;
            if (last >= 0.0f && d.lfoValue() < last)
                ++wraps;
            last = d.lfoValue();
        }
        // Cycles end every six quarter notes from the bar offset: at 6 and
        // 12, or at 1.5, 7.5 and 13.5.
        EXPECT_EQ(wraps, barOffset == 0.0 ? 2 : 3) << barOffset;
    }
}

// Past the tail a free LFO runs on by the whole control ticks of each
// skipped block; a synced one waits for the bar grid of the next sound.
TEST(Decimator, PastTheTailTheFreeLfoKeepsTime)
{
    for (float sync : {0.0f, 1.0f}) {
        auto rig = decimator({{Decimator::kLfoSync, sync}, {Decimator::kLfoRate, 0.9f}});
        Decimator& d = decimatorOf(*rig);
        Audio audio = noise(512);
        rig->loud(audio, 0, 512);
        Audio quiet(1000);
        while (!(rig->silent(quiet, 0, 1000) & 2u)) {
        }
        for (int n = 0; n < 5; ++n) {
            const float before = d.lfoPhase();
            ASSERT_TRUE(rig->silent(quiet, 0, 1000) & 2u);
            const float expected =
                sync > 0.0f ? before : std::fmod(float(1000 / d.controlTick()) * d.lfoIncrement() + before, 1.0f);
            EXPECT_FLOAT_EQ(d.lfoPhase(), expected) << "sync " << sync << ", block " << n;
        }
    }
}

// In anti-alias mode a sample instant at hold position F (-1 <= F < 0)
// adds a band-limited step of height q' - previous q' at -F into the
// channel's correction ring; the ring's head is integrated at once.
TEST(Decimator, AntiAliasAddsBandLimitedStepsAtTheInstant)
{
    // A hold of 2.25: instants at samples 0 (F = -0.5) and 2 (F = -0.25).
    auto rig = decimator({{Decimator::kAntiAlias, 1.0f}, {Decimator::kSampleRate, sampleRateFor(2.25f, 48000.0f)}});
    Decimator& d = decimatorOf(*rig);
    Audio audio(3, 0.6f);
    rig->loud(audio, 0, 1);
    rig->loud(audio, 1, 1);
    ASSERT_NEAR(d.holdRatio(), 2.25f, 1e-4f);
    const BandLimitedRing before = d.correctionRing(0);
    const float stepBefore = d.heldValue(0);
    rig->loud(audio, 2, 1);
    const BandLimitedRing& after = d.correctionRing(0);
    const float height = d.heldValue(0) - stepBefore;
    ASSERT_GT(std::fabs(height), 0.01f) << "the filtered input still rises";
    EXPECT_EQ(after.head, (before.head + 1) % kImpulseTaps);

    BandLimitedRing quarter, threeQuarters;
    addBandLimitedImpulse(&quarter, 0.25f, 1.0f);
    addBandLimitedImpulse(&threeQuarters, 0.75f, 1.0f);
    double error = 0.0, otherError = 0.0;
    for (int tap = 1; tap < kImpulseTaps; ++tap) {
        const int slot = (before.head + tap) % kImpulseTaps;
        const float added = after.samples[slot] - before.samples[slot];
        error = std::max(error, double(std::fabs(added - height * quarter.samples[tap])));
        otherError = std::max(otherError, double(std::fabs(added - height * threeQuarters.samples[tap])));
    }
    EXPECT_LT(error, 1e-6);
    EXPECT_GT(otherError, 1e-3) << "the position tells";
}

// Anti-Alias is on from one half, and it changes the sound.
TEST(Decimator, AntiAliasSwitchesOnFromOneHalf)
{
    auto render = [](float antiAlias) {
        auto rig = decimator({{Decimator::kAntiAlias, antiAlias}, {Decimator::kSampleRate, 0.3f}});
        Audio audio = noise(4800);
        platform::seedRandom15(1);
        rig->run(audio, {256});
        return audio.channel[0];
    };
    EXPECT_EQ(render(0.0f), render(0.49f));
    EXPECT_EQ(render(0.5f), render(1.0f));
    EXPECT_NE(render(0.0f), render(1.0f));
}

} // namespace
