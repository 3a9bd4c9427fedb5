// StereoReverb and its engines: the reflection table and its times, the
// delays of the tail network and its fades, the decay the Rev Time setting
// stands for, the mix and width curves, the data messages and the silence
// protocol.
#include "TimeEffectRig.h"

#include "engine/fx-time/ReverbEarlyReflections.h"
#include "engine/fx-time/ReverbTail.h"
#include "engine/fx-time/StereoReverb.h"

#include <gtest/gtest.h>

#include <random>

using namespace fxtime;
using Nox::T8::ReverbEarlyReflections;
using Nox::T8::ReverbEffect;
using Nox::T8::ReverbTail;
using Nox::T8::ReverbTapLine;
using Nox::T8::ReverbWidth;
using Nox::T8::StereoReverb;

namespace {

constexpr float kBooth = 1.0f / 15.0f; // "ER Type" index 1

Signal noise(int frames, float level, unsigned seed = 5)
{
    Signal s(frames);
    // The fixed seed makes two calls with the same arguments give the same signal, which the tests
    // comparing two rigs need. Left and right take turns drawing from one generator, so the sides
    // differ.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-level, level);
    for (int i = 0; i < frames; ++i) {
        s.left[size_t(i)] = u(random);
        s.right[size_t(i)] = u(random);
    }
    return s;
}

StereoReverb* reverb(TimeEffectRig& rig)
{
    // Null when the rig holds another module. Callers use the result without a check, so the rig
    // must be made with "StereoReverb".
    return dynamic_cast<StereoReverb*>(rig.module);
}

// A rig whose settings are made before its prepare, so none of them fades.
struct PreparedWith
{
    TimeEffectRig rig;
    PreparedWith(float rate, std::initializer_list<std::pair<int, float>> settings, int maxBlock = 512)
        : rig("StereoReverb", rate, 120.0, maxBlock, false)
    {
        // The settings are applied in list order while the rig is still unprepared, as the false
        // passed to its constructor leaves the first prepare to this struct. Setting a value after
        // prepare would start a fade and change the first part of the output.
        for (const auto& [index, value] : settings)
            rig.set(index, value);
        rig.module->prepare(&rig.info);
    }
};

int firstAbove(const std::vector<float>& x, float level)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > level)
            return int(i);
    // No sample above the level gives -1, which cannot match an expected position, so a silent
    // output fails the checks that use this.
    return -1;
}

// Reverberation time from the backward-integrated energy of an impulse
// response: the slope between -5 and -25 dB, extended to 60 dB.
float reverbTime(const std::vector<float>& x, float rate)
{
    // energy[i] holds the energy from sample i to the end, with one extra zero at the end to start
    // the sum from. It never rises with i, so the first index below a level is the only crossing.
    // The response must run well past the -25 dB point, or the cut end makes the time read short.
    std::vector<double> energy(x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        energy[i] = energy[i + 1] + double(x[i]) * x[i];
    auto crossing = [&](double dB) {
        const double level = energy[0] * std::pow(10.0, dB / 10.0);
        for (size_t i = 0; i < x.size(); ++i)
            if (energy[i] < level)
                return double(i);
        return double(x.size());
    };
    // The slope covers 20 dB, so three times its length stands for 60 dB. Crossings at samples
    // 1600 and 12800 at 32 kHz give 11200 * 3 / 32000 = 1.05 s. A silent response never crosses,
    // both ends equal the length, and the result is 0.
    return float((crossing(-25.0) - crossing(-5.0)) * 3.0 / rate);
}

} // namespace

// ---------------------------------------------------------------------------
// Early reflections

TEST(ReverbEarlyReflections, TableRowsAreAsListedWithTheirScales)
{
    const auto& rooms = ReverbEarlyReflections::rooms();
    struct Row { int type, line, tap; float seconds, rawGain, scale; };
    const Row rows[] = {
        {1, 0, 0, 0.011667f, 0.416268f, 2.0f},     // Booth left, first
        {1, 1, 7, 0.032125f, 0.0974f, 2.0f},       // Booth right, last
        {12, 1, 1, 0.032604f, 0.0965248f, 2.0f},   // Church right, out of order:
        {12, 1, 2, 0.029375f, 0.3109184f, 2.0f},   // 29.375 ms after 32.604 ms
        {13, 0, 7, 0.109667f, -0.131815f, 2.0f},   // Opera House left, last
        {14, 1, 1, 0.066f, 0.16f, 1.41253f},       // Vintage 1 right
        {15, 0, 4, 0.184f, 0.16f, 1.41253f},       // Vintage 2, the longest tap
        {15, 0, 5, 0.0f, 0.0f, 1.41253f},          // five taps, then nothing
    };
    for (const Row& r : rows) {
        // Types count from 1 and rows from 0. The taps are kept in listed order, not sorted by
        // time, so code walking them must not assume rising delays.
        const Nox::T8::RoomTaps& taps = rooms.rows[r.type - 1][r.line];
        EXPECT_EQ(taps.seconds[r.tap], r.seconds) << "type " << r.type << " line " << r.line << " tap " << r.tap;
        // The stored gain already includes the room's scale, 2 or 1.41253 (6 dB or 3 dB). Equality
        // is exact, so the table has to be built by this same float product.
        EXPECT_EQ(taps.gains[r.tap], r.rawGain * r.scale) << "type " << r.type << " line " << r.line;
    }
}

TEST(ReverbEarlyReflections, BoothFirstReflectionsComeAtTheirSamples)
{
    // ER/Tail Mix 0 and Mix 100 %: the reflections alone.
    PreparedWith p(44100.0f, {{ReverbEffect::kERType, kBooth}, {ReverbEffect::kERGain, 0.0f}, {ReverbEffect::kMix, 1.0f}});
    // With any dry signal left, the impulse itself would be found at sample 0. Booth's first left
    // tap is 0.011667 s, 514.5 samples at 44.1 kHz, and the fraction is dropped.
    const Signal out = p.rig.run(impulse(2048), 512);
    const float minus40dB = 0.01f;
    EXPECT_EQ(firstAbove(out.left, minus40dB), 514);
    EXPECT_EQ(firstAbove(out.right, minus40dB), 455);
}

TEST(ReverbEarlyReflections, PreAndReverbDelayDelayTheTailFeed)
{
    // Full pre-delay and full reverb delay are 0.249 s each. At 44.1 kHz that is 10980.9, cut to
    // 10980 and doubled to 21960; at 48 kHz it is 2 * 11952. For 22050 Hz the count is made at 32
    // kHz, 2 * 7968, and Booth's first tap is 373.
    struct Case { float rate; int tailSamples; int boothLeft; };
    // Below 32 kHz everything is computed for 32 kHz: times stretch.
    const Case cases[] = {{44100.0f, 21960, 514}, {48000.0f, 23904, 560}, {22050.0f, 2 * 7968, 373}};
    for (const Case& c : cases) {
        ReverbEarlyReflections er;
        er.prepare(c.rate);
        // While not live, changes take hold at once, so the taps can be read right after the
        // setters. Left live, the type change would wait for a fade that only render() advances.
        er.setLive(false);
        er.setPreDelay(1.0f);
        er.setReverbDelay(1.0f);
        er.setType(1);
        er.setLive(true);
        EXPECT_EQ(er.line(0).tailTap, c.tailSamples) << c.rate;
        // Half of tailSamples is the pre-delay alone: the reflections wait for the pre-delay,
        // while the tail feed waits for the reverb delay as well.
        EXPECT_EQ(er.line(0).taps[0], c.tailSamples / 2 + c.boothLeft) << c.rate;

        const int frames = c.tailSamples + 100;
        std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
        std::vector<float> rl(static_cast<size_t>(frames)), rr(static_cast<size_t>(frames));
        left[0] = right[0] = 1.0f;
        float* io[2] = {left.data(), right.data()};
        float* reflections[2] = {rl.data(), rr.data()};
        er.render(io, reflections, frames);
        // render() works in place, so the input buffer now holds the delayed feed for the tail,
        // while the reflections arrive in buffers of their own.
        EXPECT_EQ(firstAbove(left, 0.5f), c.tailSamples) << c.rate;
        EXPECT_EQ(firstAbove(rl, 0.1f), c.tailSamples / 2 + c.boothLeft) << c.rate;
    }
}

TEST(ReverbEarlyReflections, LengthZeroGathersEveryReflectionRightAfterThePreDelay)
{
    ReverbEarlyReflections er;
    er.prepare(48000.0f);
    er.setLive(false);
    er.setPreDelay(0.25f);
    er.setSpread(0.0f);
    // 0.00184 s at 48 kHz is 88.3 samples, cut to 88, plus one for rounding: at most 89 samples
    // after the pre-delay.
    const int within = int(0.00184f * 48000.0f) + 1;
    for (int type = 1; type <= 15; ++type) {
        er.setType(type);
        for (int l = 0; l < 2; ++l) {
            const ReverbTapLine& line = er.line(l);
            for (int k = 0; k < ReverbTapLine::kTaps; ++k) {
                // Rooms with fewer than the full number of taps are covered too. Their unused
                // entries have 0 s and must still land at the pre-delay, not before it.
                EXPECT_GE(line.taps[k], line.preDelay);
                EXPECT_LE(line.taps[k] - line.preDelay, within) << "type " << type;
            }
        }
    }
}

TEST(ReverbEarlyReflections, ATypeChangeFadesOutAndInAndAChangeDuringAFadeWaits)
{
    const float rate = 48000.0f;
    const int block = 64;
    ReverbEarlyReflections er;
    er.prepare(rate);
    er.setLive(false);
    er.setType(1);
    er.setLive(true);
    // A steady input makes the reflection sum the sum of the gains.
    auto gainSum = [](int type) {
        float s = 0.0f;
        for (float g : ReverbEarlyReflections::rooms().rows[type - 1][0].gains)
            s += g;
        return s;
    };
    std::vector<float> trace;
    auto run = [&](int frames) {
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block)), rl(static_cast<size_t>(block)), rr(static_cast<size_t>(block));
        // Whole blocks are rendered, so a count that is not a multiple of 64 is rounded up. The
        // input is filled with ones again each time because render() overwrites it.
        for (int done = 0; done < frames; done += block) {
            std::fill(l.begin(), l.end(), 1.0f);
            std::fill(r.begin(), r.end(), 1.0f);
            float* io[2] = {l.data(), r.data()};
            float* refl[2] = {rl.data(), rr.data()};
            er.render(io, refl, block);
            trace.insert(trace.end(), rl.begin(), rl.end());
        }
    };
    // 4800 frames are 100 ms, longer than Booth's last reflections at about 32 ms, so by the end
    // each tap reads ones and the output equals the sum of the gains.
    run(4800);
    EXPECT_NEAR(trace.back(), gainSum(1), 1e-5f);
    trace.clear();
    er.setType(2); // Club
    run(block);    // the block the change was counted in stays steady
    // Then the old reflections fall to 0 in about 20 ms and the new rise.
    int silentAt = -1;
    // The limit of one second keeps a fade that never reaches exact zero from hanging the test;
    // the assertion after the loop then reports it.
    while (silentAt < 0 && trace.size() < 48000) {
        run(block);
        for (size_t i = size_t(block); i < trace.size(); ++i)
            if (trace[i] == 0.0f) {
                silentAt = int(i);
                break;
            }
    }
    ASSERT_GT(silentAt, 0);
    // 20 ms are 960 frames, counted from the end of the steady block. The tolerance of 1.5 ms is
    // 72 frames, a little over one block.
    EXPECT_NEAR(float(silentAt - block) / rate, 0.020f, 0.0015f);
    // Change again during the fade-in: it waits for the fade-in's end, so
    // the first change is heard whole before the second fades in.
    run(8 * block);
    // The 512 frames just run are 10.7 ms, about halfway through a 20 ms fade-in, so the next
    // change arrives while the fade is still moving.
    trace.clear();
    er.setType(3); // Room
    run(4800);
    // Reaching the second room's full sum proves that the fade-in was not cut off. The search for
    // zero then starts from that point, so the first fade-out cannot be mistaken for the second.
    const auto whole = std::find_if(trace.begin(), trace.end(), [&](float v) { return std::fabs(v - gainSum(2)) < 1e-5f; });
    ASSERT_NE(whole, trace.end()) << "the fade-in completes with the first change";
    EXPECT_NE(std::find(whole, trace.end(), 0.0f), trace.end()) << "then a second fade-out";
    EXPECT_NEAR(trace.back(), gainSum(3), 1e-5f) << "and the second change fades in";
}

// ---------------------------------------------------------------------------
// Tail network

TEST(ReverbTail, DelaysComeFromTheSecondsOfTheTable)
{
    struct Case { float rate; float size; int delays[6]; };
    // At 48 kHz the first stage is 487 samples, where the prime's rule
    // 1 + 487 would give 488; Room Size 0 leaves 1 %, never below a sample.
    const Case cases[] = {
        {48000.0f, 1.0f, {487, 720, 1070, 1568, 2310, 3407}},
        {44100.0f, 1.0f, {448, 661, 983, 1440, 2122, 3131}},
        {48000.0f, 0.0f, {5, 8, 11, 16, 24, 35}},
        {44100.0f, 0.0f, {5, 7, 10, 15, 22, 32}},
    };
    for (const Case& c : cases) {
        ReverbTail tail;
        tail.prepare(c.rate);
        tail.setLive(false);
        // The small sizes are 1 % rounded up: 487 gives 4.87 and becomes 5, 720 gives 7.2 and
        // becomes 8.
        tail.setSize(c.size);
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(tail.chain(0).delays[j], c.delays[j]) << c.rate << " Hz, size " << c.size << ", stage " << j;
        for (int k = 0; k < ReverbTail::kChains; ++k)
            for (int d : tail.chain(k).delays)
                EXPECT_GE(d, 1);
    }
}

TEST(ReverbTail, ASizeOrDensityChangeFadesTheNetworkOutAndBackIn)
{
    for (bool size : {true, false}) {
        const float rate = 48000.0f;
        const int block = 32;
        ReverbTail tail;
        tail.prepare(rate);
        const Signal in = noise(block, 0.3f);
        Signal buffer = in;
        tail.render(buffer.left.data(), buffer.right.data(), block);
        if (size)
            tail.setSize(0.4f);
        else
            tail.setDensity(0.4f);
        // The change has only been noted so far. The old delays stay in use until the network is
        // silent, since moving them while it sounds would make a jump in the output.
        EXPECT_EQ(tail.chain(0).delays[0], 487) << "not before the fade's midpoint";
        int frames = 0;
        // pending() turns false only through render(), so the loop has to keep feeding blocks. The
        // frame limit ends it if the fade never finishes.
        while (tail.pending() && frames < 48000) {
            buffer = in;
            tail.render(buffer.left.data(), buffer.right.data(), block);
            frames += block;
        }
        // Fade-out and fade-in take 20 ms each, together 1920 frames or 60 blocks of 32. The
        // tolerance of 144 frames covers the blocks at the edges.
        EXPECT_NEAR(float(frames) / rate, 0.040f, 0.003f) << (size ? "size" : "density");
        if (size) {
            EXPECT_LT(tail.chain(0).delays[0], 487);
        } else {
            // The gain is the density times 0.7, so 0.4 gives 0.28.
            EXPECT_FLOAT_EQ(tail.chain(0).gains[0], 0.4f * 0.7f);
        }
    }
}

TEST(ReverbTail, DecayAndAmbienceGains)
{
    ReverbTail tail;
    tail.prepare(44100.0f);
    // Rev Time Low 0 takes the low band out of the feedback: w + t = 0.
    for (float main : {0.2f, 0.5f, 0.9f}) {
        tail.decayMain = main;
        tail.decayLow = 0.0f;
        tail.decayHigh = 1.0f;
        // Writing the decay fields has no effect on the gains until this call. The low and high
        // gains are offsets to the main gain: a main decay of 0.5 gives 0.35, so a low decay of 0
        // needs -0.35 to reach 0, and a high decay of 1 needs +0.35 to reach 0.7.
        tail.updateDecayGains();
        EXPECT_FLOAT_EQ(tail.gainMain, 0.7f * main);
        EXPECT_NEAR(tail.gainMain + tail.gainLow, 0.0f, 1e-7f);
        EXPECT_NEAR(tail.gainMain + tail.gainHigh, 0.7f, 1e-6f);
    }
    // Ambience moves the output between two gains: at 0 the middle one is 1 and the end one 0, and
    // at 0.5 they meet at 0.70625.
    tail.setAmbience(0.5f);
    EXPECT_FLOAT_EQ(tail.midGain, 0.70625f);
    EXPECT_FLOAT_EQ(tail.endGain, 0.70625f);
    tail.setAmbience(0.0f);
    EXPECT_EQ(tail.midGain, 1.0f);
    EXPECT_NEAR(tail.endGain, 0.0f, 1e-7f);
}

TEST(ReverbTail, RevTimeLowZeroLeavesATailWithoutLowEnd)
{
    // The tail of a low tone, late: with the low band out of the loop it has
    // died where the default still rings.
    auto lateLevel = [](float decayLow) {
        const float rate = 32000.0f;
        ReverbTail tail;
        tail.prepare(rate);
        tail.decayLow = decayLow;
        tail.updateDecayGains();
        // The crossover is given as a fraction of half the sample rate: 400 Hz at 32 kHz is 0.025.
        // The 50 Hz tone below lies three octaves under it, well inside the low band.
        tail.setLowCrossover(2.0f * 400.0f / rate);
        const int frames = 2 * int(rate);
        std::vector<float> l(static_cast<size_t>(frames), 0.0f), r(static_cast<size_t>(frames), 0.0f);
        for (int i = 0; i < 3200; ++i)
            l[size_t(i)] = r[size_t(i)] = std::sin(float(i) * 6.2831855f * 50.0f / rate);
        tail.render(l.data(), r.data(), frames);
        double e = 0.0;
        // The tone stops after 0.1 s and the sum starts at 1 s, so what is measured is purely what
        // the loop kept. The factor of 1e-3 asks for at least 30 dB less.
        for (int i = frames / 2; i < frames; ++i)
            e += double(l[size_t(i)]) * l[size_t(i)];
        return e;
    };
    EXPECT_LT(lateLevel(0.0f), 1e-3 * lateLevel(0.5f));
}

TEST(ReverbTail, SilentInputBringsTheFilterStatesToExactZeros)
{
    const float rate = 32000.0f;
    ReverbTail tail;
    tail.prepare(rate);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    l[0] = r[0] = 1.0f;
    // Low tones pass the all-passes slowest: about 40 s to fall 300 dB.
    for (int n = 0; n < 60 * 32000 / 512; ++n) {
        // The first pass carries the impulse. Since render() leaves its output in the buffers,
        // they are cleared afterwards, or the tail would be fed back in as new input and never
        // die.
        tail.render(l.data(), r.data(), 512);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
    }
    for (int k = 0; k < ReverbTail::kChains; ++k) {
        // Exact zeros are asked for, so a tiny leftover value, denormals included, fails here.
        EXPECT_EQ(tail.path(k).lowOut, 0.0f) << k;
        EXPECT_EQ(tail.path(k).highOut, 0.0f) << k;
    }
}

// ---------------------------------------------------------------------------
// Decay

TEST(StereoReverbDecay, RevTimeSetsTheDecayItShows)
{
    struct Case { float v; const char* shown; float seconds; };
    const Case cases[] = {{0.25f, "0.9", 0.9333f}, {0.5f, "1.9", 1.9f}, {0.75f, "4.8", 4.8f}};
    const float rate = 32000.0f;
    float previous = 0.0f;
    for (const Case& c : cases) {
        PreparedWith p(rate, {{ReverbEffect::kRTimeMain, c.v}, {ReverbEffect::kERGain, 1.0f}, {ReverbEffect::kMix, 1.0f}});
        char text[64] = {};
        p.rig.module->getParameterInfo(ReverbEffect::kRTimeMain)->type->getValueText(text, c.v);
        EXPECT_STREQ(text, c.shown);
        // Three times the shown time leaves the -25 dB point well inside the response: for 4.8 s
        // it falls near 2 s of the 14.4 s rendered.
        const Signal out = p.rig.run(impulse(int(3.0f * c.seconds * rate)), 512);
        const float measured = reverbTime(out.left, rate);
        EXPECT_GT(measured, c.seconds / 2.0f) << c.shown;
        EXPECT_LT(measured, c.seconds * 2.0f) << c.shown;
        // The factor of two either way lets neighbouring cases overlap, 0.93 s reaching up to 1.87
        // s and 1.9 s down to 0.95 s. Comparing with the previous case makes sure a higher setting
        // really rings longer.
        EXPECT_GT(measured, previous) << c.shown;
        previous = measured;
    }
}

TEST(StereoReverbDecay, FullRevTimeStillDecays)
{
    const float rate = 32000.0f;
    PreparedWith p(rate, {{ReverbEffect::kRTimeMain, 1.0f}, {ReverbEffect::kERGain, 1.0f}, {ReverbEffect::kMix, 1.0f}});
    // The bound on the loop gain must stay below 1 even at the top setting, otherwise the tail
    // would hold or grow.
    EXPECT_NEAR(reverb(p.rig)->tail().loopGainBound(), 0.99f, 0.001f);
    const Signal out = p.rig.run(impulse(int(30.0f * rate)), 512);
    auto energy = [&](float from) {
        double e = 0.0;
        for (int i = int(from * rate); i < int((from + 2.0f) * rate); ++i)
            e += double(out.left[size_t(i)]) * out.left[size_t(i)];
        return e;
    };
    // The two windows of 2 s start 24 s apart. Over that time the energy has to drop by more than
    // 3 dB and by less than 60 dB.
    EXPECT_GT(energy(2.0f), 0.0);
    EXPECT_LT(energy(26.0f), 0.5 * energy(2.0f));
    EXPECT_GT(energy(26.0f), 1e-6 * energy(2.0f)) << "slowly";
}

// ---------------------------------------------------------------------------
// The module

TEST(StereoReverbModule, MixZeroPassesTheInputAndMixFullIsTheReverbAlone)
{
    PreparedWith dry(44100.0f, {{ReverbEffect::kMix, 0.0f}});
    const Signal in = noise(8192, 0.5f);
    const Signal out = dry.rig.run(in, 512);
    for (int i = 0; i < in.frames(); ++i) {
        ASSERT_NEAR(out.left[size_t(i)], in.left[size_t(i)], 1e-6f) << i;
        ASSERT_NEAR(out.right[size_t(i)], in.right[size_t(i)], 1e-6f) << i;
    }
    // The muted path's gain is -2^-25 and not 0, a leftover of computing the mix curve in float.
    // That is why the pass-through above is compared within 1e-6 and not for equality. Index 0 is
    // the dry gain and index 1 the wet one.
    EXPECT_FLOAT_EQ(reverb(dry.rig)->targetGain(1), -2.9802322e-8f);
    PreparedWith wet(44100.0f, {{ReverbEffect::kMix, 1.0f}});
    EXPECT_FLOAT_EQ(reverb(wet.rig)->targetGain(0), -2.9802322e-8f);
    EXPECT_EQ(reverb(wet.rig)->targetGain(1), 1.0f);
}

TEST(StereoReverbModule, WidthCurveRows)
{
    struct Row { float v, a, b; };
    const Row rows[] = {{0.0f, 0.5082f, 0.4918f}, {0.25f, 0.6751f, 0.2707f}, {0.5f, 0.8716f, 0.0013f},
                        {0.75f, 1.0879f, -0.3254f}, {1.0f, 1.1912f, -0.5956f}};
    for (const Row& r : rows) {
        // At 0 the two weights are nearly equal, so the sides almost merge. Near the middle b is
        // close to 0, and above it b turns negative, which subtracts and widens.
        const ReverbWidth w = ReverbWidth::of(r.v);
        EXPECT_NEAR(w.a, r.a, 6e-5f) << r.v;
        EXPECT_NEAR(w.b, r.b, 6e-5f) << r.v;
    }
    // Input and output width share this curve but hold separate settings, so opposite ends are set
    // here to catch the two being swapped.
    PreparedWith p(44100.0f, {{ReverbEffect::kInWidth, 0.0f}, {ReverbEffect::kOutWidth, 1.0f}});
    EXPECT_NEAR(reverb(p.rig)->inputWidth().a, 0.5082f, 6e-5f);
    EXPECT_NEAR(reverb(p.rig)->outputWidth().b, -0.5956f, 6e-5f);
}

TEST(StereoReverbModule, RevTimeTextsAndParsing)
{
    TimeEffectRig rig("StereoReverb");
    const vxParameterType* type = rig.module->getParameterInfo(ReverbEffect::kRTimeMain)->type;
    char text[64] = {};
    // The text switches to "+inf" near the top of the range although the tail still decays there;
    // 0.99 still shows a number.
    type->getValueText(text, 0.995f);
    EXPECT_STREQ(text, "+inf");
    type->getValueText(text, 0.99f);
    EXPECT_STREQ(text, "144.0");
    // 2 s is slightly more than the 1.9 s shown at 0.5, so the parsed setting lies just above 0.5.
    // Times outside the range are clamped to 0 or 1.
    EXPECT_NEAR(type->parseText("2", 0.5f), 0.51667f, 1e-5f);
    EXPECT_EQ(type->parseText("0.1", 0.5f), 0.0f);
    EXPECT_EQ(type->parseText("500", 0.5f), 1.0f);
}

TEST(StereoReverbModule, DecayLimitHoldsTheTailAtSeventyPercentUntilSetAgain)
{
    const float rate = 32000.0f;
    auto render = [&](float revTime, bool limited) {
        PreparedWith p(rate, {{ReverbEffect::kRTimeMain, revTime}, {ReverbEffect::kMix, 1.0f}});
        if (limited) {
            EXPECT_TRUE(p.rig.module->setData(ReverbEffect::kDecayLimit, nullptr, 0));
        }
        Signal out = p.rig.run(impulse(3 * 32000), 512);
        // The limit works on the tail alone. The parameter still reports the value that was set,
        // so the host sees no change.
        EXPECT_FLOAT_EQ(p.rig.module->getParameter(ReverbEffect::kRTimeMain), revTime);
        if (limited) {
            EXPECT_EQ(reverb(p.rig)->tail().decayMain, 0.7f);
            // The same value is set again on purpose: a setter that skipped unchanged values would
            // leave the limit in place.
            p.rig.set(ReverbEffect::kRTimeMain, revTime);
            EXPECT_EQ(reverb(p.rig)->tail().decayMain, revTime) << "setting it again lifts the limit";
        }
        return out;
    };
    const Signal limited = render(0.9f, true);
    const Signal seventy = render(0.7f, false);
    // Equality to the last bit shows that the limited tail runs exactly as if 0.7 had been set
    // before prepare.
    EXPECT_EQ(limited.left, seventy.left);
    EXPECT_EQ(limited.right, seventy.right);
}

TEST(StereoReverbModule, DataEighteenEmptiesTheReverbAtTheNextBlock)
{
    auto lateEnergy = [](bool clear) {
        PreparedWith p(44100.0f, {{ReverbEffect::kMix, 1.0f}, {ReverbEffect::kERType, kBooth}});
        p.rig.run(noise(44100, 0.5f), 512);
        if (clear) {
            EXPECT_TRUE(p.rig.module->setData(StereoReverb::kClearRequest, nullptr, 0));
        }
        // Half a second of zeros follows one second of noise, so the energy counted comes from
        // what the module still held. The cleared one must be at least 40 dB lower.
        const Signal after = p.rig.run(Signal(22050), 512);
        double e = 0.0;
        for (float v : after.left)
            e += double(v) * v;
        return e;
    };
    EXPECT_LT(lateEnergy(true), 1e-4 * lateEnergy(false));
}

TEST(StereoReverbModule, ABlockLongerThanPreparedGivesSilenceAndTouchesNothingElse)
{
    PreparedWith p(44100.0f, {}, 256);
    p.rig.run(noise(4096, 0.5f), 256);
    const int offset = 16, frames = 512, guard = 16;
    Signal buffer(offset + frames + guard);
    // The value 7 marks the 16 frames on each side of the block, so a write outside frames 16 to
    // 527 shows up as a changed marker.
    std::fill(buffer.left.begin(), buffer.left.end(), 7.0f);
    std::fill(buffer.right.begin(), buffer.right.end(), 7.0f);
    // 512 frames are twice what was prepared. The earlier noise left a ringing reverb, so zeros
    // here mean that the output was silenced and not that there was nothing to play.
    p.rig.block(buffer.left.data(), buffer.right.data(), frames, false, offset);
    for (int i = 0; i < buffer.frames(); ++i) {
        const float expected = i >= offset && i < offset + frames ? 0.0f : 7.0f;
        ASSERT_EQ(buffer.left[size_t(i)], expected) << i;
        ASSERT_EQ(buffer.right[size_t(i)], expected) << i;
    }
}

TEST(StereoReverbModule, SilentInputRunsOnAFifthOfASecondPastTheLastAudibleSample)
{
    const float rate = 44100.0f;
    const int block = 64;
    PreparedWith p(rate, {{ReverbEffect::kRTimeMain, 0.2f}});
    p.rig.run(noise(22050, 0.5f), block);
    // rendered counts blocks, not frames, so it is multiplied by the block size before it is
    // compared.
    int rendered = 0;
    const Signal tail = p.rig.runSilent(10 * 44100, block, &rendered);
    int lastAudible = -1;
    for (int i = 0; i < tail.frames(); ++i)
        if (std::fabs(tail.left[size_t(i)]) > 1e-6f || std::fabs(tail.right[size_t(i)]) > 1e-6f)
            lastAudible = i;
    ASSERT_GT(lastAudible, 0);
    // 8820 frames at 44.1 kHz. The upper limit adds two blocks, because the end of the tail is
    // noticed block by block.
    const int fifth = int(0.2f * rate);
    EXPECT_GE(rendered * block, lastAudible + fifth);
    EXPECT_LE(rendered * block, lastAudible + fifth + 2 * block);
}

TEST(StereoReverbModule, SilentInputStillRendersUntilAPendingFadeEnds)
{
    const float rate = 48000.0f;
    const int block = 64;
    TimeEffectRig rig("StereoReverb", rate, 120.0, block);
    // Set after prepare, so it fades. The rig has had no sound, which leaves the pending fade as
    // the one reason to keep rendering.
    rig.set(ReverbEffect::kRoomSize, 0.3f);
    int rendered = 0;
    rig.runSilent(48000, block, &rendered);
    // The block the change waits in, then fade-out and fade-in.
    EXPECT_NEAR(float(rendered * block) / rate, 0.040f + float(block) / rate, 0.003f);
}

TEST(StereoReverbModule, FullyWetMessageChangesThisInstanceOnly)
{
    TimeEffectRig first("StereoReverb");
    EXPECT_TRUE(first.module->setData(StereoReverb::kFullyWet, nullptr, 0));
    EXPECT_EQ(first.module->getParameter(ReverbEffect::kMix), 1.0f);
    EXPECT_EQ(first.module->getParameterInfo(ReverbEffect::kMix)->defaultValue, 1.0f);
    // The gain targets are already in place without a block having been rendered in between.
    EXPECT_FLOAT_EQ(reverb(first)->targetGain(0), -2.9802322e-8f);
    EXPECT_EQ(reverb(first)->targetGain(1), 1.0f);
    TimeEffectRig second("StereoReverb");
    EXPECT_EQ(second.module->getParameterInfo(ReverbEffect::kMix)->defaultValue, 0.5f);
    EXPECT_EQ(second.module->getParameter(ReverbEffect::kMix), 0.5f);
    // Code 19 is not handled, so the answer is false and the caller can tell that nothing was
    // done.
    EXPECT_FALSE(second.module->setData(19, nullptr, 0));
}

TEST(StereoReverbModule, BlockSizeDoesNotChangeTheOutput)
{
    const Signal in = noise(20000, 0.5f);
    PreparedWith whole(44100.0f, {{ReverbEffect::kERType, 3.0f / 15.0f}}, 4096);
    PreparedWith split(44100.0f, {{ReverbEffect::kERType, 3.0f / 15.0f}}, 4096);
    const Signal a = whole.rig.run(in, 4096);
    // 37 does not divide 20000, so the last block is a short one as well. Exact equality needs
    // state that advances by sample and not by block. A pending fade would break this, since a
    // change waits for a block to end, hence the settings made before prepare.
    const Signal b = split.rig.run(in, 37);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(StereoReverbModule, TailFramesGrowWithRevTimeAndDelays)
{
    TimeEffectRig rig("StereoReverb", 48000.0f);
    const int defaults = reverb(rig)->tailFrames();
    rig.set(ReverbEffect::kRTimeMain, 0.8f);
    const int longer = reverb(rig)->tailFrames();
    EXPECT_GT(longer, defaults);
    rig.set(ReverbEffect::kPreDelay, 1.0f);
    // 11952 frames are the full pre-delay, 0.249 s at 48 kHz. The reported tail has to contain all
    // of it on top of the decay, or a host relying on the figure could stop before the delayed
    // sound is over.
    EXPECT_GE(reverb(rig)->tailFrames(), longer + 11952);
}
