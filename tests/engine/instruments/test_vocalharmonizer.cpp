// The vocal harmonizer as a module: the pitch each mode sings at, the
// chord from MIDI, synced and free delays, the lead-only path, the chord
// text and meter, and each instance's own Note and Delay records.
#include "InstrumentRig.h"
#include "LiveInputRig.h"
#include "support/ModuleRig.h"

#include "engine/instruments/VocalHarmonizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using instruments_test::measuredPitch;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 512;

std::function<float(int)> sine(double hz, double level = 0.3)
{
    return [=](int i) { return float(level * std::sin(2.0 * M_PI * hz * i / kRate)); };
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The fundamental by normalised autocorrelation over lags for 50 Hz to
// 1 kHz: the shortest lag whose peak comes within 10 % of the best, so a
// signal with a strong upper partial still reads at its period.
double periodicPitch(const std::vector<float>& s, double rate)
{
    const size_t longest = size_t(rate / 50.0), from = s.size() / 4;
    const size_t n = s.size() - from - longest - 2;
    std::vector<double> r(longest + 2, 0.0);
    for (size_t lag = size_t(rate / 1000.0); lag < r.size(); ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < from + n; ++i) {
            xy += double(s[i]) * s[i + lag];
            xx += double(s[i]) * s[i];
            yy += double(s[i + lag]) * s[i + lag];
        }
        r[lag] = xy / std::sqrt(xx * yy + 1e-30);
    }
    const double best = *std::max_element(r.begin(), r.end());
    for (size_t lag = size_t(rate / 1000.0) + 1; lag + 1 < r.size(); ++lag) {
        if (r[lag] < best - 0.02 || r[lag] < r[lag - 1] || r[lag] < r[lag + 1])
            continue;
        const double d = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
        return rate / (double(lag) + (d != 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / d : 0.0));
    }
    return 0.0;
}

struct HarmonizerRig : instruments_test::LiveInputRig<VocalHarmonizer>
{
    HarmonizerRig() : LiveInputRig("VocalHarmonizer", kRate, kBlock) {}
    // Voice 1 alone, the lead silent.
    void soloVoiceOne()
    {
        for (int i = 1; i < VocalHarmonizer::kVoices; ++i)
            module->setParameter(VocalHarmonizer::kOn1 + i, 0.0f);
        module->setParameter(VocalHarmonizer::kLeadVol, 0.0f);
        module->setParameter(VocalHarmonizer::kPan1, 0.5f);
        module->prepare(nullptr);
    }
};

TEST(VocalHarmonizerModule, ChromaPlusSevenSingsAFifthAbove)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(VocalHarmonizer::kMode1, "Chroma");
    r.setText(VocalHarmonizer::kNote1, "+7");
    r.soloVoiceOne();
    r.render(sine(220.0), int(kRate / 2));
    const std::vector<float> out = r.render(sine(220.0), int(kRate));
    EXPECT_NEAR(cents(measuredPitch(out, kRate), 329.63), 0.0, 10.0);
}

TEST(VocalHarmonizerModule, FixedModeSingsItsNoteWhateverThePitchIn)
{
    // From end to end of each voice range. A formant-kept grain holds the
    // input's own cycles, so the output's period, not its zero crossings,
    // carries the note. Above 440 Hz a hop drifts by more than one input
    // period; at the bottom of a range the period is the search's longest.
    struct Row
    {
        const char* range;
        double hz;
    };
    const Row rows[] = {
        {"Mid", 108.0},       {"Mid", 112.0},        {"Mid", 118.0},  {"Mid", 125.0},   {"Mid", 160.0},
        {"Mid", 220.0},       {"Mid", 300.0},        {"Mid", 400.0},  {"Mid", 470.0},   {"Mid", 550.0},
        {"Mid", 600.0},       {"Very Low", 55.0},    {"Very Low", 300.0}, {"Low", 72.0}, {"Low", 400.0},
        {"High", 144.0},      {"High", 800.0},       {"Very High", 205.0}, {"Very High", 1100.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.range << " " << row.hz);
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.setText(VocalHarmonizer::kRange, row.range);
        ASSERT_EQ(r.text(VocalHarmonizer::kRange), row.range);
        r.setText(VocalHarmonizer::kMode1, "Fixed");
        r.setText(VocalHarmonizer::kNote1, "A3");
        ASSERT_EQ(r.text(VocalHarmonizer::kNote1), "A3");
        r.soloVoiceOne();
        r.render(sine(row.hz), int(kRate / 2));
        const std::vector<float> out = r.render(sine(row.hz), int(kRate));
        EXPECT_NEAR(cents(periodicPitch(out, kRate), 220.0), 0.0, 10.0);
    }
}

TEST(VocalHarmonizerModule, EntriesSoundTheIntervalsTheirLabelsName)
{
    struct Row
    {
        const char* mode;
        const char* note;
        float semitones; // above an input at A3
    };
    // Without MIDI the chord is A major: A, C#, E.
    const Row rows[] = {
        {"Chroma", "0", 0.0f},      {"Chroma", "+7", 7.0f},     {"Chroma", "+24", 24.0f},
        {"Chroma", "-12", -12.0f},  {"Triad", "Unison", 0.0f},  {"Triad", "High", 4.0f},
        {"Triad", "Higher", 7.0f},  {"Triad", "Highest", 12.0f}, {"Triad", "Low", -5.0f},
        {"Triad", "Lower", -8.0f},  {"Triad", "Lowest", -12.0f}, {"Scale", "Unison", 0.0f},
        {"Root", "0", 0.0f},        {"Root", "+7", 7.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.note);
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.setText(VocalHarmonizer::kKey, "A");
        r.setText(VocalHarmonizer::kScale, "Major");
        r.setText(VocalHarmonizer::kRootOctSplit, "G#");
        r.setText(VocalHarmonizer::kMode1, row.mode);
        r.setText(VocalHarmonizer::kNote1, row.note);
        ASSERT_EQ(r.text(VocalHarmonizer::kNote1), row.note);
        EXPECT_NEAR(r.module->intervalFor(0, 220.0f), row.semitones, 1e-3f);
    }
}

TEST(VocalHarmonizerModule, ChordsFromMidiNameTheTextAndMoveTheTriad)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    int length = -1;
    const char* text = static_cast<const char*>(r.module->getData(VocalHarmonizer::kDataText, &length));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 16);
    EXPECT_STREQ(text, "");
    for (unsigned char key : {60, 64, 67})
        r.rig.queueMidi(0, 0x90, key, 100);
    r.render(sine(220.0), kBlock);
    text = static_cast<const char*>(r.module->getData(VocalHarmonizer::kDataText, &length));
    EXPECT_STREQ(text, "C-Maj");
    r.setText(VocalHarmonizer::kMode1, "Triad");
    r.setText(VocalHarmonizer::kNote1, "High");
    // From A the next C major tone up is C, three semitones.
    EXPECT_NEAR(r.module->intervalFor(0, 220.0f), 3.0f, 1e-3f);
    const void* tune = r.module->getData(VocalHarmonizer::kDataTune, &length);
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(length, 4);
    float meter = -1.0f;
    std::memcpy(&meter, tune, 4);
    EXPECT_GE(meter, 0.0f);
    EXPECT_LE(meter, 1.0f);
}

TEST(VocalHarmonizerModule, SyncedDelaysFollowTheTempoAndStayWithinThreeSeconds)
{
    struct Row
    {
        double bpm;
        int samples;
    };
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(VocalHarmonizer::kDelay1, "4/4");
    for (const Row row : {Row{120.0, 88200}, Row{40.0, 132300}, Row{90.0, 117600}}) {
        r.rig.setTransport(false, row.bpm);
        r.render(sine(220.0), kBlock);
        EXPECT_EQ(r.module->outputDelay(0), row.samples) << row.bpm;
    }
    // Free time: 1000 ms at the top of its squared range.
    r.module->setParameter(VocalHarmonizer::kSync, 0.5f); // off: only above 0.5 is on
    r.module->setParameter(VocalHarmonizer::kDelay1, 1.0f);
    EXPECT_EQ(r.module->outputDelay(0), 44100);
}

TEST(VocalHarmonizerModule, ADelayChangeMovesTheTapWithin20Milliseconds)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    r.render(sine(220.0), 4096);
    r.setText(VocalHarmonizer::kDelay1, "1/4");
    const int target = r.module->outputDelay(0);
    ASSERT_EQ(target, 22050);
    r.render(sine(220.0), int(0.02f * kRate) + kBlock);
    EXPECT_EQ(r.module->currentTap(0), target);
}

TEST(VocalHarmonizerModule, ADelayChangeCrossfadesFromTheOldTapToTheNewOver20Milliseconds)
{
    // A 2 kHz tone is above the voice range, so the voice passes it on
    // unchanged. The delay line is silent for its first second: a 1000 ms
    // tap reads silence while a 0 ms tap reads the tone, so the output's
    // envelope is the crossfade itself.
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(VocalHarmonizer::kMode1, "Chroma");
    r.setText(VocalHarmonizer::kNote1, "0");
    r.module->setParameter(VocalHarmonizer::kSync, 0.0f);
    r.module->setParameter(VocalHarmonizer::kDelay1, 1.0f);
    r.soloVoiceOne();
    ASSERT_EQ(r.module->outputDelay(0), 44100);
    const auto tone = sine(2000.0);
    const int window = 22; // whole cycles of 2 kHz at 44.1 kHz: 22.05 samples
    const int fade = int(0.02f * kRate);
    auto envelope = [&](const std::vector<float>& out) {
        std::vector<float> e(out.size(), 0.0f);
        for (size_t i = 0; i + size_t(window) <= out.size(); ++i)
            for (int k = 0; k < window; ++k)
                e[i] = std::max(e[i], std::fabs(out[i + size_t(k)]));
        return e;
    };
    // The first index where the envelope crosses `level` of `full`, rising or falling.
    auto crossing = [](const std::vector<float>& e, float level, bool rising) {
        for (size_t i = 0; i < e.size(); ++i)
            if (rising ? e[i] >= level : e[i] <= level)
                return int(i);
        return -1;
    };
    struct Fade
    {
        float delay;
        bool rising;
    };
    r.render(tone, int(0.3f * kRate));
    float full = 0.0f;
    for (const Fade step : {Fade{0.0f, true}, Fade{1.0f, false}}) {
        SCOPED_TRACE(step.rising ? "fade in" : "fade out");
        r.module->setParameter(VocalHarmonizer::kDelay1, step.delay);
        const std::vector<float> e = envelope(r.render(tone, int(0.1f * kRate)));
        if (step.rising)
            full = e[e.size() - size_t(2 * window)];
        ASSERT_GT(full, 0.1f);
        // Before the fade: the old tap alone; after it: the new tap alone.
        EXPECT_NEAR(e[0], step.rising ? 0.0f : full, 0.02f * full);
        EXPECT_NEAR(e[e.size() - size_t(2 * window)], step.rising ? full : 0.0f, 0.02f * full);
        const int start = crossing(e, step.rising ? 0.05f * full : 0.95f * full, step.rising);
        const int middle = crossing(e, 0.5f * full, step.rising);
        const int end = crossing(e, step.rising ? 0.95f * full : 0.05f * full, step.rising);
        ASSERT_GE(start, 0);
        ASSERT_GE(end, 0);
        // The taps swap within 20 ms; the fade is linear and lasts 20 ms,
        // so its 5 % point comes a twentieth of it after the swap.
        EXPECT_LE(start, fade + fade / 20 + window);
        EXPECT_NEAR(end - start, 0.9 * fade, 2.0 * window);
        EXPECT_NEAR(middle - start, 0.45 * fade, 2.0 * window);
        EXPECT_EQ(r.module->currentTap(0), r.module->outputDelay(0));
    }
}

TEST(VocalHarmonizerModule, AllVoicesOffLeavesTheInputTimesTheLeadLevel)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    for (int i = 0; i < VocalHarmonizer::kVoices; ++i)
        r.module->setParameter(VocalHarmonizer::kOn1 + i, 0.5f); // off at exactly a half
    r.setText(VocalHarmonizer::kLeadVol, "-6");
    r.module->prepare(nullptr);
    const float lead = std::pow(10.0f, -6.0f / 20.0f);
    const auto in = sine(220.0);
    const std::vector<float> out = r.render(in, 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_NEAR(out[size_t(i)], in(i) * lead, 2e-5f) << i;
}

TEST(VocalHarmonizerModule, TheEqualiserActsOnlyAboveOneHalf)
{
    // The low band boosted 12 dB: the harmony differs with the equaliser on.
    auto render = [](float eqOn) {
        HarmonizerRig r;
        r.module->setParameter(VocalHarmonizer::kEQLow, 1.0f);
        r.module->setParameter(VocalHarmonizer::kEQOn, eqOn);
        return r.render(sine(220.0), 8192);
    };
    const std::vector<float> off = render(0.0f), on = render(1.0f);
    ASSERT_NE(off, on);
    EXPECT_EQ(render(0.5f), off);
    EXPECT_EQ(render(std::nextafter(0.5f, 1.0f)), on);
}

TEST(VocalHarmonizerModule, NoteAndDelayRecordsFollowModeAndSyncPerInstance)
{
    HarmonizerRig a, b;
    ASSERT_NE(a.module, nullptr);
    ASSERT_NE(b.module, nullptr);
    int countA = 0, countB = 0;
    a.setText(VocalHarmonizer::kMode1, "Fixed");
    a.module->getParameterInfo(VocalHarmonizer::kNote1)->type->getChoices(&countA);
    b.module->getParameterInfo(VocalHarmonizer::kNote1)->type->getChoices(&countB);
    EXPECT_EQ(countA, 62);
    EXPECT_EQ(countB, 15);
    EXPECT_EQ(std::string(a.module->getParameterInfo(VocalHarmonizer::kNote1)->label), "Note 1");
    a.module->setParameter(VocalHarmonizer::kSync, 0.0f);
    a.module->getParameterInfo(VocalHarmonizer::kDelay1)->type->getChoices(&countA);
    b.module->getParameterInfo(VocalHarmonizer::kDelay1)->type->getChoices(&countB);
    EXPECT_EQ(countA, 0);
    EXPECT_EQ(countB, 21);
}

} // namespace
