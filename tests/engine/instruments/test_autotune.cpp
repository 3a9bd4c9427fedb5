// The pitch-correcting voice on generated signals (voicing, grains, period
// search, crossfades, limits driven to their extremes), the correction law
// of key and scale, and the AutoTune module's parameters and meter.
#include "InstrumentRig.h"
#include "support/ModuleRig.h"

#include "engine/instruments/AutoTune.h"
#include "engine/instruments/AutoTuneCorrection.h"
#include "engine/instruments/AutoTuneInput.h"
#include "engine/instruments/AutoTuneVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace Nox::T8;
using instruments_test::measuredPitch;

constexpr float kRate = 44100.0f;

double centsBetween(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// The owner of a voice in a test: records every call and answers the
// frequency it was given times `factor`.
struct RecordingUser : AutoTuneVoiceUser
{
    struct Call
    {
        bool voiced;
        float frequency;
        int count; // the voice's voiced count at the call
    };
    float targetNote(int, bool voiced, float frequency, float) override
    {
        calls.push_back({voiced, frequency, voice ? voice->voicedCount() : -1});
        return frequency * factor;
    }
    const AutoTuneVoice* voice = nullptr;
    float factor = 1.0f;
    std::vector<Call> calls;
};

// A voice over its own input stage, driven sample by sample.
struct VoiceRig
{
    explicit VoiceRig(int detection = 1, float lowestHz = 108.0f, float highestHz = 600.0f)
    {
        input.allocate(kRate, int(0.1f * kRate));
        voice.prepare(kRate, true, 0.0f);
        voice.user = &user;
        user.voice = &voice;
        voice.fullRing = input.fullRing().data.get();
        voice.fullSize = input.fullRing().length;
        voice.decimatedRing = input.decimatedRing().data.get();
        voice.decimatedSize = input.decimatedRing().length;
        voice.setDetection(detection);
        setRange(lowestHz, highestHz);
        user.calls.reserve(20000);
    }
    void setRange(float lowestHz, float highestHz)
    {
        voice.setLagLimits(kRate / highestHz * 0.25f, kRate / lowestHz * 0.25f);
        voice.nominalDelay = 2.0f * kRate / lowestHz + 10.0f;
    }
    float step(float x)
    {
        input.push(x);
        return voice.process(input.fullWrite(), input.decimatedWrite());
    }
    // Renders `frames` of `signal` (by sample index); `afterHop` runs after
    // every sample that started a grain.
    std::vector<float> run(const std::function<float(int)>& signal, int frames,
                           const std::function<void()>& afterHop = nullptr)
    {
        std::vector<float> out;
        out.reserve(size_t(frames));
        for (int i = 0; i < frames; ++i) {
            const size_t before = user.calls.size();
            out.push_back(step(signal(at++)));
            if (afterHop && user.calls.size() != before)
                afterHop();
        }
        return out;
    }

    AutoTuneInputStage input;
    AutoTuneVoice voice;
    RecordingUser user;
    int at = 0;
};

std::function<float(int)> sine(double hz, double level = 0.4)
{
    return [=](int i) { return float(level * std::sin(2.0 * M_PI * hz * i / kRate)); };
}

std::function<float(int)> sawtooth(double hz)
{
    return [=](int i) {
        const double phase = hz * i / kRate;
        return float(0.4 * (2.0 * (phase - std::floor(phase)) - 1.0));
    };
}

// A sawtooth of the harmonics up to 5 kHz: no edge falls between samples.
std::function<float(int)> bandLimitedSawtooth(double hz)
{
    return [=](int i) {
        double x = 0.0;
        for (int k = 1; k * hz < 5000.0; ++k)
            x += std::sin(2.0 * M_PI * k * hz * i / kRate) / k;
        return float(0.25 * x);
    };
}

std::function<float(int)> silence()
{
    return [](int) { return 0.0f; };
}

std::vector<float> lastSecond(const std::vector<float>& s)
{
    return std::vector<float>(s.end() - int(kRate), s.end());
}

// ---------------------------------------------------------------------------
// The voice

TEST(AutoTuneVoice, SilenceScoresNothingAndStaysUnvoicedInShortGrainsAtUnity)
{
    VoiceRig rig;
    const std::vector<float> out = rig.run(silence(), int(kRate) / 2);
    for (int lag = 1; lag < 120; ++lag)
        EXPECT_EQ(rig.voice.periodScore(lag, -1, rig.voice.readDelay()), 0.0f) << lag;
    ASSERT_FALSE(rig.user.calls.empty());
    for (const auto& call : rig.user.calls) {
        EXPECT_FALSE(call.voiced);
        EXPECT_EQ(call.frequency, -1.0f);
    }
    EXPECT_EQ(rig.voice.currentGrain().length, int(kRate * 0.0033333334f));
    EXPECT_EQ(rig.voice.currentGrain().ratio, 1.0f);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST(AutoTuneVoice, UnvoicedInputComesOutDelayedAndUnchanged)
{
    // Noise that the strictest detection never calls voiced: the output is
    // the filtered input one sample short of the read delay later.
    VoiceRig rig(4);
    rig.voice.nominalDelay = 800.0f;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> in(size_t(kRate) / 2);
    for (float& v : in)
        v = noise(random);
    AutoTuneInputStage reference;
    reference.allocate(kRate, int(0.1f * kRate));
    std::vector<float> filtered;
    for (float v : in) {
        reference.push(v);
        filtered.push_back(reference.fullRing().data[size_t(reference.fullWrite())]);
    }
    const std::vector<float> out = rig.run([&](int i) { return in[size_t(i)]; }, int(in.size()));
    for (const auto& call : rig.user.calls)
        ASSERT_FALSE(call.voiced);
    const int delay = int(rig.voice.readDelay()) - 1;
    ASSERT_GT(delay, 0);
    for (size_t i = size_t(delay) + 2000; i < out.size(); ++i)
        ASSERT_NEAR(out[i], filtered[i - size_t(delay)], 1e-6f) << i;
}

TEST(AutoTuneVoice, ASteadyToneBecomesVoicedAfterTenHopsOrOneConfidentHop)
{
    struct Row
    {
        int detection;
        int hopsBeforeVoiced; // hops with a growing count before the voiced one
    };
    // A 220 Hz sine scores near 1, weighted by its lag to about 1.4: above
    // the high threshold of "Unworried", between the thresholds of "Blind".
    for (const Row row : {Row{0, 0}, Row{4, 9}}) {
        SCOPED_TRACE(row.detection);
        VoiceRig rig(row.detection);
        rig.run(sine(220.0), int(kRate) / 2);
        size_t firstVoiced = 0;
        while (firstVoiced < rig.user.calls.size() && !rig.user.calls[firstVoiced].voiced)
            ++firstVoiced;
        ASSERT_LT(firstVoiced, rig.user.calls.size());
        ASSERT_GE(firstVoiced, size_t(row.hopsBeforeVoiced));
        for (int k = 0; k < row.hopsBeforeVoiced; ++k)
            EXPECT_EQ(rig.user.calls[firstVoiced - size_t(row.hopsBeforeVoiced) + size_t(k)].count, k + 1);
        if (row.hopsBeforeVoiced == 0) {
            // Straight to voiced, not counted up.
            EXPECT_LT(rig.user.calls[firstVoiced - 1].count, AutoTuneVoice::kVoicedMaximum - 1);
        }
        EXPECT_EQ(rig.user.calls[firstVoiced].count, AutoTuneVoice::kVoicedMaximum);
        EXPECT_TRUE(rig.voice.voiced());
    }
}

TEST(AutoTuneVoice, ATargetAtTheInputFrequencyLeavesThePitchUnchanged)
{
    for (double hz : {140.0, 220.0, 330.0, 523.0}) {
        SCOPED_TRACE(hz);
        VoiceRig rig;
        const std::vector<float> out = rig.run(sine(hz), 2 * int(kRate));
        EXPECT_TRUE(rig.voice.voiced());
        EXPECT_NEAR(rig.voice.currentGrain().ratio, 1.0f, 1e-6f);
        EXPECT_NEAR(centsBetween(measuredPitch(lastSecond(out), kRate), hz), 0.0, 2.0);
    }
}

TEST(AutoTuneVoice, ATargetMovesThePitchByItsRatio)
{
    for (float factor : {0.8909f, 1.1225f, 1.5f}) {
        SCOPED_TRACE(factor);
        VoiceRig rig;
        rig.user.factor = factor;
        const std::vector<float> out = rig.run(sine(220.0), 2 * int(kRate));
        EXPECT_NEAR(centsBetween(measuredPitch(lastSecond(out), kRate), 220.0 * factor), 0.0, 5.0);
    }
}

TEST(AutoTuneVoice, APeriodBeyondThreePointSixTimesTheLongestLagIsUnvoiced)
{
    // 220 Hz: a period of about 200 samples, a lag of about 50.
    struct Row
    {
        float maximumLag;
        bool voiced;
    };
    for (const Row row : {Row{55.0f, false}, Row{56.0f, true}}) {
        SCOPED_TRACE(row.maximumLag);
        VoiceRig rig(0);
        rig.voice.setLagLimits(20.0f, row.maximumLag);
        rig.voice.nominalDelay = 900.0f;
        rig.run(sine(220.0), int(kRate) / 2);
        bool anyVoiced = false;
        for (const auto& call : rig.user.calls)
            anyVoiced = anyVoiced || call.voiced;
        EXPECT_EQ(anyVoiced, row.voiced);
    }
}

TEST(AutoTuneVoice, APeriodAtTheLongestLagIsFoundFromTheStart)
{
    // A tone at the bottom of the range, its lag the longest the search
    // allows, once the owner lets such a period be voiced.
    struct Row
    {
        float lowestHz;
        float highestHz;
    };
    for (const Row row : {Row{108.0f, 600.0f}, Row{55.0f, 300.0f}, Row{72.0f, 400.0f}}) {
        SCOPED_TRACE(row.lowestHz);
        VoiceRig rig(1, row.lowestHz, row.highestHz);
        rig.voice.voicedPeriodLimit = 4.0f * 1.0594631f;
        rig.run(sine(row.lowestHz), int(kRate));
        ASSERT_TRUE(rig.voice.voiced());
        const RecordingUser::Call& last = rig.user.calls.back();
        ASSERT_TRUE(last.voiced);
        EXPECT_NEAR(centsBetween(last.frequency, row.lowestHz), 0.0, 2.0);
    }
}

TEST(AutoTuneVoice, GrainsStartAtTheirExactHopsOnAverage)
{
    // A hop is one output period, rarely a whole number of samples: the
    // grains keep its fraction, so the pitch is the target's, not the rate
    // over a whole number.
    struct Row
    {
        double hz;
        float factor;
    };
    for (const Row row : {Row{550.0, 0.4f}, Row{220.0, 1.1225f}, Row{163.0, 1.5f}}) {
        SCOPED_TRACE(row.hz);
        VoiceRig rig(0);
        rig.user.factor = row.factor;
        std::vector<int> starts;
        std::vector<double> exactHops;
        const std::vector<float> out = rig.run(sine(row.hz), 2 * int(kRate), [&] {
            const RecordingUser::Call& call = rig.user.calls.back();
            if (call.voiced) {
                starts.push_back(rig.at);
                exactHops.push_back(kRate / (double(call.frequency) * row.factor));
            }
        });
        ASSERT_GT(starts.size(), 100u);
        // The time between the first and the last start is the sum of the
        // exact hops in between, within a sample.
        const size_t first = starts.size() / 2;
        double exact = 0.0;
        for (size_t i = first; i + 1 < starts.size(); ++i)
            exact += exactHops[i];
        EXPECT_NEAR(double(starts.back() - starts[first]), exact, 1.0);
        EXPECT_NEAR(centsBetween(measuredPitch(lastSecond(out), kRate), row.hz * row.factor), 0.0, 2.0);
    }
}

TEST(AutoTuneVoice, ATargetJumpOfTwiceTheSoundingRatioLeavesThatGrainAlone)
{
    struct Row
    {
        float newFactor;
        float soundingRatioAfter;
    };
    // 2x: |2/1 - 1| = 1 < 1.2, the sounding grain follows; 3x: 2 >= 1.2.
    for (const Row row : {Row{2.0f, 2.0f}, Row{3.0f, 1.0f}, Row{2.19f, 2.19f}, Row{2.21f, 1.0f}}) {
        SCOPED_TRACE(row.newFactor);
        VoiceRig rig(0);
        rig.run(sine(220.0), int(kRate) / 2);
        ASSERT_TRUE(rig.voice.voiced());
        ASSERT_NEAR(rig.voice.currentGrain().ratio, 1.0f, 1e-6f);
        rig.user.factor = row.newFactor;
        bool checked = false;
        rig.run(sine(220.0), 400, [&] {
            if (checked)
                return;
            checked = true;
            // The grain that was sounding is now the one faded out.
            EXPECT_NEAR(rig.voice.previousGrain().ratio, row.soundingRatioAfter, 1e-4f);
            EXPECT_NEAR(rig.voice.currentGrain().ratio, row.newFactor, 1e-4f);
        });
        EXPECT_TRUE(checked);
    }
}

TEST(AutoTuneVoice, FormantModeHoldsTheStepUpToOnePointEightAndFollowsBeyond)
{
    struct Row
    {
        bool formant;
        float factor;
        float ratio;
        float step;
    };
    const Row rows[] = {
        {false, 1.0f, 1.5f, 1.5f},  {false, 1.0f, 0.5f, 0.5f},         {true, 1.0f, 1.5f, 1.0f},
        {true, 0.9f, 1.5f, 0.9f},   {true, 1.0f, 1.0f / 1.5f, 1.0f},   {true, 1.0f, 2.0f, 1.24f},
        {true, 0.9f, 2.0f, 0.9f * 1.24f}, {true, 1.0f, 0.5f, 1.0f - 0.24f * 0.5f}, {true, 1.0f, 3.0f, 1.0f + 2.0f},
    };
    for (const Row& row : rows) {
        AutoTuneVoice voice;
        voice.formantMode = row.formant;
        voice.formantFactor = row.factor;
        EXPECT_NEAR(voice.formantStep(row.ratio), row.step, 1e-5f) << row.formant << " " << row.ratio;
    }
}

TEST(AutoTuneVoice, RefiningFindsASawtoothWithinOneCent)
{
    // At 44.1 kHz neither period is a whole number of samples: whole-sample
    // periods miss by several cents, the refined ones by less than one.
    for (double hz : {200.0, 163.0}) {
        for (bool refine : {true, false}) {
            SCOPED_TRACE(testing::Message() << hz << (refine ? " refined" : " whole samples"));
            VoiceRig rig(0);
            rig.voice.refine = refine;
            rig.run(bandLimitedSawtooth(hz), int(kRate));
            ASSERT_GT(rig.user.calls.size(), 100u);
            double worst = 0.0;
            for (size_t i = 40; i < rig.user.calls.size(); ++i) {
                ASSERT_TRUE(rig.user.calls[i].voiced) << i;
                worst = std::max(worst, std::fabs(centsBetween(rig.user.calls[i].frequency, hz)));
            }
            if (refine)
                EXPECT_LT(worst, 1.0);
            else
                EXPECT_GT(worst, 2.0);
        }
    }
}

TEST(AutoTuneVoice, CrossfadesFollowTheVoicingAndTheGrainRatios)
{
    const int millisecond = int(0.001f * kRate);
    VoiceRig rig(0);
    // Whole-sample periods: a steady tone at its own pitch keeps ratio 1.
    rig.voice.refine = false;
    struct Hop
    {
        bool voiced;
        bool jumped;
        int hop;
        int crossfade;
        float currentRatio;
        float previousRatio;
    };
    std::vector<Hop> hops;
    auto record = [&] {
        hops.push_back({rig.voice.voiced(), rig.voice.lastHopJumped(), rig.voice.lastHop(), rig.voice.crossfadeLength(),
                        rig.voice.currentGrain().ratio, rig.voice.previousGrain().ratio});
    };
    auto find = [&](size_t from, const std::function<bool(const Hop&, const Hop&)>& match) {
        for (size_t i = std::max<size_t>(from, 1); i < hops.size(); ++i)
            if (match(hops[i - 1], hops[i]))
                return i;
        return hops.size();
    };

    rig.run(sine(220.0), int(kRate) / 2, record);
    // Voicing gained: about rate / 6000.
    const size_t gained = find(0, [](const Hop& a, const Hop& b) { return !a.voiced && b.voiced; });
    ASSERT_LT(gained, hops.size());
    EXPECT_EQ(hops[gained].crossfade, int(kRate * 0.00016666666f));
    // Both grains at ratio 1: half a millisecond.
    const size_t steady = find(gained + 1, [](const Hop&, const Hop& b) {
        return b.voiced && !b.jumped && b.currentRatio == 1.0f && b.previousRatio == 1.0f;
    });
    ASSERT_LT(steady, hops.size());
    EXPECT_EQ(hops[steady].crossfade, int(0.0005f * kRate));

    // Shifted, without formant mode: a quarter hop, at least 1 ms.
    rig.user.factor = 1.2f;
    size_t from = hops.size();
    rig.run(sine(220.0), int(kRate) / 4, record);
    const size_t shifted = find(from + 2, [](const Hop&, const Hop& b) { return b.voiced && !b.jumped; });
    ASSERT_LT(shifted, hops.size());
    EXPECT_EQ(hops[shifted].crossfade, std::max(hops[shifted].hop / 4, millisecond));

    // Formant mode: the hop times the crossfade factor, no floor.
    rig.voice.formantMode = true;
    rig.voice.crossfadeFactor = 0.1f;
    from = hops.size();
    rig.run(sine(220.0), int(kRate) / 4, record);
    const size_t formant = find(from + 2, [](const Hop&, const Hop& b) { return b.voiced && !b.jumped; });
    ASSERT_LT(formant, hops.size());
    EXPECT_EQ(hops[formant].crossfade, int(float(hops[formant].hop) * 0.1f));
    EXPECT_LT(hops[formant].crossfade, millisecond);

    // A jump of the nominal delay while voiced: half a hop, at least 1 ms.
    rig.voice.nominalDelay += 1500.0f;
    from = hops.size();
    rig.run(sine(220.0), 600, record);
    const size_t jumped = find(from, [](const Hop& a, const Hop& b) { return a.voiced && b.voiced && b.jumped; });
    ASSERT_LT(jumped, hops.size());
    EXPECT_EQ(hops[jumped].crossfade, std::max(hops[jumped].hop / 2, millisecond));

    // Voicing lost: half a hop, at least 1 ms.
    from = hops.size();
    rig.run(silence(), int(kRate) / 4, record);
    const size_t lost = find(from, [](const Hop& a, const Hop& b) { return a.voiced && !b.voiced; });
    ASSERT_LT(lost, hops.size());
    EXPECT_EQ(hops[lost].crossfade, std::max(hops[lost].hop / 2, millisecond));
    // Unvoiced on both sides, no jump: one sample.
    const size_t quiet = find(lost + 1, [](const Hop& a, const Hop& b) { return !a.voiced && !b.voiced && !b.jumped; });
    ASSERT_LT(quiet, hops.size());
    EXPECT_EQ(hops[quiet].crossfade, 1);
}

TEST(AutoTuneVoice, LagLimitsAndDelaysAtTheirExtremesStayInsideTheTableAndTheGrains)
{
    struct Row
    {
        float minimumLag;
        float maximumLag;
        float nominalDelay;
    };
    const float huge = 1e9f;
    const Row rows[] = {
        {0.0f, huge, 0.0f},        {0.0f, huge, huge},        {-100.0f, -5.0f, 500.0f}, {huge, huge, 800.0f},
        {5.0f, 5.0f, -1000.0f},    {0.0f, 1.0f, 10.0f},       {1.0f, 2000.0f, 4000.0f}, {700.0f, 900.0f, 3000.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.minimumLag << " " << row.maximumLag << " " << row.nominalDelay);
        for (auto signal : {sine(60.0), sine(1000.0), sawtooth(90.0)}) {
            VoiceRig rig(0);
            rig.voice.setLagLimits(row.minimumLag, row.maximumLag);
            rig.voice.nominalDelay = row.nominalDelay;
            rig.user.factor = 0.25f;
            const std::vector<float> out = rig.run(signal, int(kRate) / 4, [&] {
                const AutoTuneGrain& grain = rig.voice.currentGrain();
                ASSERT_LE(grain.length + grain.seamLength + 2, grain.samples.size());
            });
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// ---------------------------------------------------------------------------
// The correction law

// A pitch in semitones with A at multiples of 12, for a note name of the
// key list ("A" = 0 ... "G#" = 11) and a deviation in semitones.
float pitchOf(int note, float deviation = 0.0f)
{
    return 120.0f + float(note) + deviation;
}

TEST(AutoTuneCorrection, ScalesPullEachPitchToItsNote)
{
    enum Note
    {
        A, As, B, C, Cs, D, Ds, E, F, Fs, G, Gs
    };
    struct Row
    {
        int key;
        int scale;
        float pitch;
        float correction;
    };
    const int major = 0, minor = 1, harmonicMinor = 2, penta = 10, majorTriad = 11;
    const Row rows[] = {
        // Chromatic: the nearest semitone, whatever the key.
        {A, kChromaticScale, pitchOf(A, 0.3f), -0.3f},
        {D, kChromaticScale, pitchOf(E, -0.3f), 0.3f},
        {A, kChromaticScale, pitchOf(Gs, 0.49f), -0.49f},
        {A, kChromaticScale, pitchOf(Gs, 0.51f), 0.49f},
        // Exactly between two semitones: the lower one.
        {A, kChromaticScale, pitchOf(C, 0.5f), -0.5f},
        // Root: every pitch class to the key note, the tritone going down.
        {A, kRootScale, pitchOf(B), -2.0f},
        {A, kRootScale, pitchOf(Ds), -6.0f},
        {A, kRootScale, pitchOf(E), 5.0f},
        {A, kRootScale, pitchOf(Gs), 1.0f},
        {C, kRootScale, pitchOf(Fs), -6.0f},
        {C, kRootScale, pitchOf(A), 3.0f},
        // Major: out-of-scale notes up to the next scale note.
        {C, major, pitchOf(Cs), 1.0f},
        {C, major, pitchOf(As), 1.0f},
        {C, major, pitchOf(Fs, 0.2f), 0.8f},
        {C, major, pitchOf(E), 0.0f},
        // Minor: C# over A goes down to C, G# down to G.
        {A, minor, pitchOf(Cs), -1.0f},
        {A, minor, pitchOf(Gs), -1.0f},
        {A, minor, pitchOf(B), 0.0f},
        // Harmonic minor keeps G#, and lifts G to it.
        {A, harmonicMinor, pitchOf(Gs), 0.0f},
        {A, harmonicMinor, pitchOf(G), 1.0f},
        // Pentatonic over A: F# up to G (nearer than E), B up to C.
        {A, penta, pitchOf(Fs), 1.0f},
        {A, penta, pitchOf(B), 1.0f},
        {C, majorTriad, pitchOf(D), -2.0f},
        {C, majorTriad, pitchOf(A), -2.0f},
        {C, majorTriad, pitchOf(As), 2.0f},
        // A deviation toward a neighbour whose target is nearer takes it.
        {A, kRootScale, pitchOf(Ds, 0.4f), 5.6f},
        {A, kRootScale, pitchOf(Ds, -0.4f), -5.6f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(scaleCorrection(row.pitch, row.key, row.scale, kNoTarget), row.correction, 1e-3f)
            << "key " << row.key << " scale " << row.scale << " pitch " << row.pitch;
}

TEST(AutoTuneCorrection, TheLastTargetsSideKeepsAnAdvantage)
{
    // 0.45 above a semitone: alone it goes down; after an upward target the
    // upward distance shrinks by 0.2 and wins.
    const float pitch = pitchOf(0, 0.45f);
    EXPECT_NEAR(scaleCorrection(pitch, 0, kChromaticScale, kNoTarget), -0.45f, 1e-4f);
    EXPECT_NEAR(scaleCorrection(pitch, 0, kChromaticScale, 0.3f), 0.55f, 1e-4f);
    EXPECT_NEAR(scaleCorrection(pitchOf(0, 0.3f), 0, kChromaticScale, 0.3f), -0.3f, 1e-4f);
    EXPECT_NEAR(scaleCorrection(pitchOf(0, -0.45f), 0, kChromaticScale, -0.3f), -0.55f, 1e-4f);
}

TEST(AutoTuneCorrection, RetuneTimesSlideFromTheFirstToTheSecondOverTwoHundredMs)
{
    struct Row
    {
        float ms;
        float first;
        float second;
    };
    for (const Row row : {Row{1.0f, 1.0f, 1.0f}, Row{4.9f, 4.9f, 4.9f}, Row{5.0f, 5.0f, 5.0f}, Row{10.0f, 10.0f, 30.0f},
                          Row{20.0f, 20.0f, 80.0f}, Row{50.0f, 50.0f, 80.0f}, Row{80.0f, 80.0f, 80.0f},
                          Row{300.0f, 300.0f, 300.0f}}) {
        const RetuneTimes t = RetuneTimes::of(row.ms);
        EXPECT_FLOAT_EQ(t.first, row.first) << row.ms;
        EXPECT_FLOAT_EQ(t.second, row.second) << row.ms;
    }
    // Speed 2 / retune time per ms of voiced signal.
    const RetuneTimes fifty = RetuneTimes::of(50.0f);
    EXPECT_NEAR(correctionStep(1.0f, 1.0f, 0.0f, fifty, 2.0f), 2.0f / 50.0f, 1e-6f);
    EXPECT_NEAR(correctionStep(1.0f, 1.0f, 100.0f, fifty, 2.0f), 2.0f / 65.0f, 1e-6f);
    EXPECT_NEAR(correctionStep(1.0f, 1.0f, 200.0f, fifty, 2.0f), 2.0f / 80.0f, 1e-6f);
    EXPECT_NEAR(correctionStep(-1.0f, 1.0f, 5000.0f, fifty, 2.0f), -2.0f / 80.0f, 1e-6f);
    const RetuneTimes three = RetuneTimes::of(3.0f);
    EXPECT_FLOAT_EQ(correctionStep(0.1f, 0.1f, 0.0f, three, 2.0f), correctionStep(0.1f, 0.1f, 1000.0f, three, 2.0f));
    // Never past the target, never more than the maximum step.
    EXPECT_FLOAT_EQ(correctionStep(0.01f, 10.0f, 0.0f, three, 2.0f), 0.01f);
    EXPECT_FLOAT_EQ(correctionStep(-0.01f, 10.0f, 0.0f, three, 2.0f), -0.01f);
    EXPECT_FLOAT_EQ(correctionStep(5.0f, 10.0f, 0.0f, three, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(correctionStep(-5.0f, 10.0f, 0.0f, three, 2.0f), -2.0f);
}

TEST(AutoTuneCorrection, UnvoicedPeriodsHalveTheCorrectionAndRestartTheVoicedTime)
{
    PitchCorrection c;
    c.scale = kRootScale;
    c.times = RetuneTimes::of(1.0f);
    const float b4 = 440.0f * std::pow(2.0f, 2.0f / 12.0f);
    EXPECT_NEAR(c.targetNote(true, b4, 5.0f), 440.0f, 0.01f);
    EXPECT_NEAR(c.applied(), -2.0f, 1e-4f);
    EXPECT_FLOAT_EQ(c.voicedMs(), 5.0f);
    EXPECT_EQ(c.targetNote(false, -1.0f, 5.0f), -1.0f);
    EXPECT_NEAR(c.applied(), -1.0f, 1e-4f);
    EXPECT_EQ(c.voicedMs(), 0.0f);
    EXPECT_EQ(c.previousTarget(), kNoTarget);
    EXPECT_EQ(c.display(), 0.0f);
}

// ---------------------------------------------------------------------------
// The module

struct AutoTuneRig
{
    AutoTuneRig() : rig("AutoTune", kRate, 512) { module = dynamic_cast<AutoTune*>(rig.module()); }
    void set(int index, float value) { module->setParameter(index, value); }
    void setText(int index, const char* text)
    {
        const vxParameterType* type = module->getParameterInfo(index)->type;
        set(index, type->parseText(text, 0.0f));
    }
    std::vector<float> render(const std::function<float(int)>& signal, int frames)
    {
        std::vector<float> out, left(512), right(512);
        for (int done = 0; done < frames; done += 512) {
            const int n = std::min(512, frames - done);
            for (int i = 0; i < n; ++i)
                left[size_t(i)] = right[size_t(i)] = signal(done + i);
            const float* input[2] = {left.data(), right.data()};
            rig.processBlock(input, 2, n);
            out.insert(out.end(), rig.output(0), rig.output(0) + n);
        }
        return out;
    }
    float tune()
    {
        int length = 0;
        const void* data = module->getData(AutoTune::kDataTune, &length);
        EXPECT_EQ(length, 4);
        float v = -1.0f;
        if (data)
            std::memcpy(&v, data, sizeof v);
        return v;
    }

    testsupport::ModuleRig rig;
    AutoTune* module = nullptr;
};

TEST(AutoTuneModule, TheTuneMeterCentresAtHalfAndReadsFullCorrectionsAtItsEnds)
{
    struct Row
    {
        double hz;
        float meter;
    };
    // Root scale in A: B needs 2 semitones down, G 2 up, A none.
    const double b4 = 440.0 * std::pow(2.0, 2.0 / 12.0), g4 = 440.0 * std::pow(2.0, -2.0 / 12.0);
    for (const Row row : {Row{440.0, 0.5f}, Row{b4, 0.0f}, Row{g4, 1.0f}, Row{0.0, 0.5f}}) {
        SCOPED_TRACE(row.hz);
        AutoTuneRig r;
        ASSERT_NE(r.module, nullptr);
        EXPECT_EQ(r.tune(), 0.5f);
        r.setText(AutoTune::kScale, "Root");
        r.setText(AutoTune::kRetuneTime, "1");
        r.render(row.hz > 0.0 ? sine(row.hz, 0.3) : silence(), int(kRate) / 2);
        EXPECT_NEAR(r.tune(), row.meter, 0.02f);
    }
}

TEST(AutoTuneModule, ARangeChangeReachesTheVoiceAtTheNextBlock)
{
    AutoTuneRig r;
    ASSERT_NE(r.module, nullptr);
    r.render(sine(220.0), 1024);
    EXPECT_FLOAT_EQ(r.module->voice().maximumLag, kRate / 108.0f * 0.25f);
    r.setText(AutoTune::kRange, "Very High");
    EXPECT_EQ(r.module->range(), 4);
    EXPECT_FLOAT_EQ(r.module->voice().maximumLag, kRate / 108.0f * 0.25f);
    r.render(sine(220.0), 64);
    EXPECT_FLOAT_EQ(r.module->voice().maximumLag, kRate / 205.0f * 0.25f);
    EXPECT_FLOAT_EQ(r.module->voice().minimumLag, kRate / 1100.0f * 0.25f);
    EXPECT_FLOAT_EQ(r.module->voice().nominalDelay, 2.0f * kRate / 205.0f + 10.0f);
}

TEST(AutoTuneModule, ChoicesTakeTheNearestIndexAndTheirTextsAgreeWithWhatPlays)
{
    AutoTuneRig r;
    ASSERT_NE(r.module, nullptr);
    int count = 0;
    const char* const* choices = r.module->getParameterInfo(AutoTune::kDetection)->type->getChoices(&count);
    ASSERT_EQ(count, 5);
    const char* expected[] = {"Unworried", "Default", "Seletive", "Picky", "Blind"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(choices[i], expected[i]);

    struct Row
    {
        float value;
        int index;
        float lowThreshold;
    };
    // min(trunc(4 v + 0.5), 4); out-of-range values are clamped, NaN takes
    // the default (0.33: "Default").
    for (const Row row : {Row{0.0f, 0, 0.4f}, Row{0.124f, 0, 0.4f}, Row{0.125f, 1, 0.7f}, Row{0.33f, 1, 0.7f},
                          Row{0.5f, 2, 0.85f}, Row{0.874f, 3, 1.0f}, Row{0.875f, 4, 1.1f}, Row{7.0f, 4, 1.1f},
                          Row{-3.0f, 0, 0.4f}, Row{std::nanf(""), 1, 0.7f}}) {
        SCOPED_TRACE(row.value);
        r.set(AutoTune::kDetection, row.value);
        const float stored = r.module->getParameter(AutoTune::kDetection);
        char text[vxParameterType::kTextSize];
        r.module->getParameterInfo(AutoTune::kDetection)->type->getValueText(text, stored);
        EXPECT_STREQ(text, expected[row.index]);
        EXPECT_FLOAT_EQ(r.module->voice().lowThreshold, row.lowThreshold);
    }

    // Defaults: Retune Time 31.6 ms, Mid, key A, Minor, 440 Hz.
    AutoTuneRig fresh;
    EXPECT_NEAR(fresh.module->correction().times.first, 31.62f, 0.01f);
    EXPECT_EQ(fresh.module->range(), 2);
    EXPECT_EQ(fresh.module->correction().key, 0);
    EXPECT_EQ(fresh.module->correction().scale, 1);
    EXPECT_FLOAT_EQ(fresh.module->correction().reference, 440.0f);
    fresh.set(AutoTune::kReference, std::nanf(""));
    EXPECT_FLOAT_EQ(fresh.module->correction().reference, 440.0f);
    fresh.set(AutoTune::kReference, 2.0f);
    EXPECT_FLOAT_EQ(fresh.module->correction().reference, 460.0f);
}

} // namespace
