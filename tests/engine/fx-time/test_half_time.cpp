// HalfTime: half-speed bars restarting on the bar line, the three speeds,
// the band split, the fades, slow host tempos, long blocks, and reads that
// stay inside the ring when a restart is held back.
#include "TimeEffectRig.h"

#include "engine/fx-time/HalfTime.h"

#include <cmath>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

HalfTime* halfTime(TimeEffectRig& rig) { return dynamic_cast<HalfTime*>(rig.module); }

float loopValue(int index) { return float(index) / 14.0f; }
float modeValue(int index) { return float(index) / 2.0f; }
float fadeValue(int index) { return float(index) / 8.0f; }
enum { kOneBar = 11, kFourBars = 14 };

Signal tones(int frames, std::initializer_list<float> hz)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i) {
        float v = 0.0f;
        for (float f : hz)
            v += 0.25f * std::sin(2.0f * float(M_PI) * f * float(i) / 44100.0f);
        s.left[size_t(i)] = s.right[size_t(i)] = v;
    }
    return s;
}

// Level of one frequency in a stretch (Goertzel).
double levelAt(const std::vector<float>& x, int from, int to, double hz)
{
    const double w = 2.0 * M_PI * hz / 44100.0, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = from; i < to; ++i) {
        const double s0 = x[size_t(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

void switchOn(TimeEffectRig& rig)
{
    rig.set(HalfTime::kOn, 1.0f);
    rig.set(HalfTime::kLoopLength, loopValue(kOneBar));
}

} // namespace

TEST(HalfTime, ModeTwoPlaysEachBarsFirstHalfAtHalfSpeed)
{
    TimeEffectRig rig("HalfTime");
    ASSERT_NE(rig.module, nullptr);
    switchOn(rig);
    const int beat = 22050;
    Signal clicks(16 * beat);
    for (int b = 0; b < 16; ++b)
        clicks.left[size_t(b * beat)] = clicks.right[size_t(b * beat)] = 1.0f;
    const Signal out = rig.run(clicks, 512);
    const std::vector<int> heard = fxtime::echoes(out.left, 0.3f, 0, 1000);
    // Beats 0 and 2 of every bar, nothing between.
    std::vector<int> expected;
    for (int bar = 0; bar < 4; ++bar)
        for (int b : {0, 2})
            expected.push_back((4 * bar + b) * beat);
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR(heard[i], expected[i], 3) << "click " << i;
}

TEST(HalfTime, TheThreeModesPlayAtThreeQuartersHalfAndAQuarter)
{
    const Signal in = tones(4 * 88200, {1000.0f});
    for (const auto& [mode, speed] : {std::pair{0, 0.75}, std::pair{1, 0.5}, std::pair{2, 0.25}}) {
        TimeEffectRig rig("HalfTime");
        switchOn(rig);
        rig.set(HalfTime::kMode, modeValue(mode));
        const Signal out = rig.run(in, 512);
        const int from = 88200 + 20000, to = 88200 + 80000;
        EXPECT_GT(levelAt(out.left, from, to, 1000.0 * speed), 0.2) << "mode " << mode;
        EXPECT_LT(levelAt(out.left, from, to, 1000.0), 0.02) << "mode " << mode;
    }
}

TEST(HalfTime, TheBandSplitKeepsOrDropsWhatLiesBelowIt)
{
    // 100 Hz and 3 kHz in; at half speed they become 50 Hz and 1.5 kHz.
    const Signal in = tones(4 * 88200, {100.0f, 3000.0f});
    struct Case
    {
        const char* what;
        float hpf, band;
        bool live100, slowed50;
    };
    // HPF 200 Hz: 20 * 1000^x = 200 at x = 1/3.
    for (const Case& c : {Case{"both off", 0.0f, 0.0f, false, true}, Case{"HPF 200 Hz", 1.0f / 3.0f, 0.0f, true, false},
                          Case{"HPF 200 Hz, Band", 1.0f / 3.0f, 1.0f, false, false}}) {
        TimeEffectRig rig("HalfTime");
        switchOn(rig);
        rig.set(HalfTime::kHpf, c.hpf);
        rig.set(HalfTime::kBand, c.band);
        const Signal out = rig.run(in, 512);
        const int from = 88200 + 20000, to = 88200 + 80000;
        // The live band parts are taken at the wet gain (one half at full
        // mix) without the slowed read's doubling.
        EXPECT_NEAR(levelAt(out.left, from, to, 100.0), c.live100 ? 0.125 : 0.0, 0.03) << c.what;
        EXPECT_NEAR(levelAt(out.left, from, to, 50.0), c.slowed50 ? 0.25 : 0.0, 0.03) << c.what;
        EXPECT_NEAR(levelAt(out.left, from, to, 1500.0), 0.25, 0.03) << c.what;
    }
}

TEST(HalfTime, FadesBlendInOverABarAndOutAtOnce)
{
    TimeEffectRig rig("HalfTime");
    rig.set(HalfTime::kLoopLength, loopValue(kOneBar));
    rig.set(HalfTime::kFadeIn, fadeValue(6)); // "1 Bar"
    rig.set(HalfTime::kFadeOut, 0.0f);        // "Hard"
    rig.run(Signal(4096), 512);
    EXPECT_EQ(halfTime(rig)->onLevel(), 0.0f);
    rig.set(HalfTime::kOn, 1.0f);
    const Signal in = tones(88200, {440.0f});
    for (int beat = 1; beat <= 4; ++beat) {
        rig.run(Signal(22050), 441); // whole blocks: 50 per beat
        EXPECT_NEAR(halfTime(rig)->onLevel(), 0.25f * float(beat), 0.01f) << "beat " << beat;
    }
    rig.set(HalfTime::kOn, 0.0f);
    rig.run(Signal(64), 64);
    EXPECT_EQ(halfTime(rig)->onLevel(), 0.0f);
}

TEST(HalfTime, SlowHostTempoIsDoubledOnlyOnceTheTransportSpeaks)
{
    TimeEffectRig rig("HalfTime", 44100.0f, 40.0);
    EXPECT_EQ(halfTime(rig)->tempoMultiplier(), 1.0f);
    rig.setTempo(40.0);
    EXPECT_EQ(halfTime(rig)->tempoMultiplier(), 2.0f);
    // At 80 BPM a bar is 3 s: the clicks of beats 0 and 2 of a bar.
    switchOn(rig);
    const int beat = 33075; // at 80 BPM
    Signal clicks(8 * beat);
    for (int b = 0; b < 8; ++b)
        clicks.left[size_t(b * beat)] = clicks.right[size_t(b * beat)] = 1.0f;
    const Signal out = rig.run(clicks, 512);
    const std::vector<int> heard = fxtime::echoes(out.left, 0.3f, 0, 1000);
    ASSERT_GE(heard.size(), 4u);
    EXPECT_NEAR(heard[1], 2 * beat, 3);
    EXPECT_NEAR(heard[2], 4 * beat, 3);
}

TEST(HalfTime, LongBlocksRenderAsShortOnesAndReadsStayInTheRing)
{
    const Signal in = tones(3 * 88200, {300.0f, 2500.0f});
    TimeEffectRig small("HalfTime", 44100.0f, 120.0, 8192);
    TimeEffectRig large("HalfTime", 44100.0f, 120.0, 8192);
    for (TimeEffectRig* rig : {&small, &large}) {
        switchOn(*rig);
        rig->set(HalfTime::kHpf, 0.2f);
        rig->set(HalfTime::kLpf, 0.8f);
        // Taken in prepare, nothing glides: the block size alone differs.
        rig->module->prepare(&rig->info);
    }
    const Signal a = small.run(in, 512);
    const Signal b = large.run(in, 8192);
    float worst = 0.0f;
    for (int i = 10000; i < in.frames(); ++i)
        worst = std::max(worst, std::fabs(a.left[size_t(i)] - b.left[size_t(i)]));
    EXPECT_LT(worst, 1e-4f);

    // At 50 BPM, four-bar loops at a quarter speed lag twelve beats at the
    // loop's end, which the ring holds. A host that jumps back twelve beats
    // after a restart puts the next restart more than a loop away: the lag
    // would pass the ring, and stops short of it.
    TimeEffectRig slow("HalfTime", 44100.0f, 50.0);
    slow.setTempo(50.0);
    slow.set(HalfTime::kOn, 1.0f);
    slow.set(HalfTime::kLoopLength, loopValue(kFourBars));
    slow.set(HalfTime::kMode, modeValue(2));
    const int beat = 52920;
    slow.run(Signal(28 * beat), 4096); // the restart at beat 16, then 12 beats on
    const double back = 16.5;
    slow.info.setPosition(&back);
    float largest = 0.0f;
    for (int b = 0; b < 20; ++b) {
        slow.run(Signal(beat), 4096);
        largest = std::max(largest, halfTime(slow)->lagFrames());
    }
    const int ring = int((720.0 / 50.0 + 0.5) * 44100.0);
    EXPECT_GT(largest, float(ring - 100)); // it did reach the ring's end
    EXPECT_LE(largest, float(ring - 2));
}

TEST(HalfTimeRecords, ModeDefaultIsTheStoredNumberOfTwo)
{
    TimeEffectRig rig("HalfTime");
    const vxParameterInfo* record = rig.module->getParameterInfo(HalfTime::kMode);
    // Stored patches and presets hold 0.58.
    EXPECT_EQ(record->defaultValue, 0.58f);
    char text[vxParameterType::kTextSize] = {};
    record->type->getValueText(text, record->defaultValue);
    EXPECT_STREQ(text, "2");
}
