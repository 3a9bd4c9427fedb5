// The formant voice: its pitch once the scoop has settled, the level target,
// scoop and release pitch, mono legato, the pedal, and silence until the
// patch's pitch event.
#include "SmallInstrumentRig.h"

#include "engine/instruments/VocalCords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::VocalCords;

constexpr float kRate = 44100.0f;

// Gives access to single voices by key. The voices belong to the module, so a pointer or state
// reference kept by a test is good only while that voice is alive.
struct VoiceRig : SmallInstrumentRig<VocalCords>
{
    VoiceRig() : SmallInstrumentRig<VocalCords>("VocalCords", kRate, 512) {}
    void set(int index, float value) { module->setParameter(index, value); }
    Nox::T8::T8Voice* voiceOf(int key) const
    {
        // Walks the module's linked list of voices and answers the first with this key, or null
        // once the voice has gone.
        for (auto* v = module->voices(); v; v = v->nextInUser)
            if (v->key == key)
                return v;
        return nullptr;
    }
};

// The period near `expected` samples with the best normalised
// autocorrelation, refined between lags by a parabola.
double periodNear(const std::vector<float>& s, size_t from, double expected)
{
    // Correlates over half of what follows `from`, so that s[i + lag] stays inside the signal for
    // lags up to n.
    const size_t n = (s.size() - from) / 2;
    const auto correlation = [&](size_t lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < from + n; ++i) {
            xy += double(s[i]) * s[i + lag];
            xx += double(s[i]) * s[i];
            yy += double(s[i + lag]) * s[i + lag];
        }
        // The 1e-30 keeps silence from dividing 0 by 0: the result is then 0 and not NaN.
        return xy / std::sqrt(xx * yy + 1e-30);
    };
    size_t best = 0;
    double bestValue = -2.0;
    // Searches within 10 percent of the expected period, which keeps out lags of half or twice the
    // period. The start value of -2 is below any possible correlation, so the first lag is always
    // taken.
    for (size_t lag = size_t(expected * 0.9); lag <= size_t(expected * 1.1) + 1; ++lag) {
        const double c = correlation(lag);
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    const double a = correlation(best - 1), b = bestValue, c = correlation(best + 1);
    const double denominator = a - 2.0 * b + c;
    // The parabola's peak, as an offset from the best lag: with a = 0.8, b = 1 and c = 0.9 it is
    // 0.5 x -0.1 / -0.3 = +0.17. A flat top has no offset. At 440 Hz the period is 100.2 samples,
    // so whole lags alone, 1 percent apart, could not meet a 0.5 percent tolerance.
    return double(best) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

TEST(VocalCordsPlay, WithoutJitterAndVibratoTheKeySoundsItsPitch)
{
    for (const auto& [key, hz] : {std::pair{69, 440.0}, std::pair{60, 261.63}, std::pair{48, 130.81}}) {
        SCOPED_TRACE(key);
        VoiceRig r;
        // Both sources of pitch movement are turned off, so the period is steady enough to
        // measure.
        r.set(VocalCords::kJitter, 0.0f);
        r.set(VocalCords::kVibDepth, 0.0f);
        r.midi(0x90, static_cast<unsigned char>(key), 100);
        const std::vector<float> out = r.rendered(int(kRate));
        ASSERT_NE(r.module->voices(), nullptr);
        EXPECT_NEAR(VocalCords::stateOf(r.module->voices()).p2 * kRate, hz, hz * 0.005);
        // Measures the sound itself, over the second half only, when the scoop at the start of the
        // note has settled.
        EXPECT_NEAR(kRate / periodNear(out, size_t(kRate / 2), kRate / hz), hz, hz * 0.005);
        EXPECT_GT(peakOf(out, size_t(kRate / 2)), 0.01f);
    }
}

TEST(VocalCordsPlay, VelocityAndVelLevelSetTheLevelTarget)
{
    VoiceRig r;
    r.midi(0x90, 60, 127);
    // One frame is enough for the note to take effect and its target to be set.
    r.render(1);
    EXPECT_NEAR(VocalCords::stateOf(r.voiceOf(60)).levelTarget, 0.305f, 1e-5f);
    r.midi(0x90, 62, 1);
    r.render(1);
    const float quiet = VocalCords::stateOf(r.voiceOf(62)).levelTarget;
    EXPECT_LT(quiet, 0.305f);
    // Velocity 1 must lower the target, but at the default VelLevel only slightly: it stays
    // between 0.29 and 0.305.
    EXPECT_GT(quiet, 0.29f);
}

TEST(VocalCordsPlay, FullScoopStartsASemitoneLowAndReleaseDropsThePitch)
{
    VoiceRig r;
    r.set(VocalCords::kScoop, 1.0f);
    r.set(VocalCords::kJitter, 0.0f);
    r.set(VocalCords::kVibDepth, 0.0f);
    r.midi(0x90, 69, 100);
    r.render(1);
    // The reference is kept across the renders below; the voice lives through all of them, also
    // after the key is released.
    const auto& v = VocalCords::stateOf(r.voiceOf(69));
    const float f0 = 440.0f / kRate;
    EXPECT_NEAR(v.f0, f0, f0 * 1e-4f);
    // e^-0.06: about one semitone (e^-0.0578) below.
    EXPECT_NEAR(v.p2 / v.f0, std::exp(-0.06f), 0.003f);
    // 16384 frames are about 0.37 s, time enough for the scoop to close to within 0.5 percent.
    r.render(16384);
    EXPECT_NEAR(v.p2 / v.f0, 1.0f, 0.005f);
    r.midi(0x80, 69, 64);
    r.render(1);
    // e^-0.03 is a drop of about half a semitone, applied at once on release.
    EXPECT_NEAR(v.f0, f0 * std::exp(-0.03f), f0 * 1e-4f);
    EXPECT_EQ(v.levelTarget, 0.0f);
}

TEST(VocalCordsPlay, MonoRetargetsOneVoiceAndReturnsToTheHeldNote)
{
    VoiceRig r;
    r.set(VocalCords::kMono, 1.0f);
    r.midi(0x90, 60, 100);
    r.render(4096);
    // Kept to compare addresses later: mono mode must retarget this very voice and not replace it
    // by another with the new key.
    Nox::T8::T8Voice* voice = r.module->voices();
    ASSERT_NE(voice, nullptr);
    r.midi(0x90, 64, 100);
    r.render(64);
    EXPECT_EQ(r.voiceCount(), 1);
    EXPECT_EQ(r.module->voices(), voice);
    EXPECT_EQ(voice->key, 64);
    const float level = VocalCords::stateOf(voice).level;
    EXPECT_GT(level, 0.2f) << "no new attack";
    // Key 60 is still held, so releasing 64 hands the voice back to it. Only the release of 60
    // below lets the voice go.
    r.midi(0x80, 64, 64);
    r.render(64);
    EXPECT_EQ(r.voiceCount(), 1);
    EXPECT_EQ(voice->key, 60);
    EXPECT_EQ(voice->state, VocalCords::kRetriggered);
    EXPECT_GT(VocalCords::stateOf(voice).level, 0.2f);
    r.midi(0x80, 60, 64);
    r.render(64);
    EXPECT_EQ(voice->state, VocalCords::kReleasing);
}

TEST(VocalCordsPlay, ThePedalHoldsReleasedNotesAndLiftingItReleasesThemFast)
{
    VoiceRig r;
    r.midi(0x90, 60, 100);
    // Controller 64 is the sustain pedal. It goes down while the key is held, so the later
    // note-off must find it pressed.
    r.midi(0xB0, 64, 127);
    r.render(2048);
    r.midi(0x84, 60, 64); // a note-off on another channel
    r.render(64);
    Nox::T8::T8Voice* voice = r.voiceOf(60);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->state, VocalCords::kSustained);
    // A sustained voice keeps a positive target: it goes on sounding and does not fade slowly.
    EXPECT_GT(VocalCords::stateOf(voice).levelTarget, 0.0f);
    r.midi(0xB0, 64, 0);
    r.render(1);
    EXPECT_EQ(voice->state, VocalCords::kReleasing);
    EXPECT_EQ(VocalCords::stateOf(voice).levelCoefficient, VocalCords::kHardRelease);
    r.render(4096);
    // With the fast release the voice must have ended within 4096 frames, about 93 ms.
    EXPECT_EQ(r.voiceCount(), 0);
}

TEST(VocalCordsPlay, SilentUntilThePatchsPitchEventAndKeepsItAcrossAReset)
{
    VoiceRig r;
    // A second instance in the same patch that has not had its pitch event.
    VocalCords fresh(r.rig.patch(), &r.rig.streamInfo());
    fresh.prepare(&r.rig.streamInfo());
    EXPECT_EQ(fresh.pitchFactor(), 0.0f);
    unsigned char note[128] = {0x10, 60, 100};
    ASSERT_TRUE(fresh.handleEvent(note, 0, true));
    std::vector<float> left(512), right(512);
    float* buffers[2] = {left.data(), right.data()};
    // Renders one block and answers its peak. The left channel is cleared first, so sound from an
    // earlier block cannot count.
    const auto block = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        unsigned flags = 0;
        fresh.process(nullptr, buffers, 512, &flags, 0);
        return peakOf(left);
    };
    float peak = 0.0f;
    for (int i = 0; i < 8; ++i)
        peak = std::max(peak, block());
    // Compared with exactly 0: a pitch factor of 0 must give no sound at all, even though the note
    // was accepted.
    EXPECT_EQ(peak, 0.0f);
    // The pitch event has a range of 2 semitones and, with its other bytes zero, a bend position
    // of 0, hence a factor of 1.
    unsigned char pitch[128] = {0x30, 2, 2};
    ASSERT_TRUE(fresh.handleEvent(pitch, 0, true));
    EXPECT_EQ(fresh.pitchFactor(), 1.0f);
    for (int i = 0; i < 8; ++i)
        peak = std::max(peak, block());
    EXPECT_GT(peak, 0.01f);
    // A bend of +1 over a range of 2 semitones.
    const float position = 1.0f;
    std::memcpy(pitch + 4, &position, 4);
    ASSERT_TRUE(fresh.handleEvent(pitch, 0, true));
    // The position scales the range, so +1 bends by two semitones: 2^(2/12) = 1.1225.
    EXPECT_NEAR(fresh.pitchFactor(), std::pow(2.0f, 2.0f / 12.0f), 1e-4f);
    // The patch resets a silent part without a new pitch event: it still sounds.
    fresh.prepare(nullptr);
    ASSERT_TRUE(fresh.handleEvent(note, 0, true));
    // The peak is set back to 0, or the sound from before the reset would satisfy the check by
    // itself.
    peak = 0.0f;
    for (int i = 0; i < 8; ++i)
        peak = std::max(peak, block());
    EXPECT_GT(peak, 0.01f);
}

TEST(VocalCordsPlay, ModeIsMonoOnlyAboveHalf)
{
    VoiceRig r;
    const vxParameterInfo* info = r.module->getParameterInfo(VocalCords::kMono);
    struct Row
    {
        float value;
        bool mono;
        const char* text;
    };
    // Exactly 0.5 is still Poly and the next row is Mono. NaN must also give Poly, which a plain
    // "greater than half" test does, as comparisons with NaN are false.
    for (const Row row : {Row{0.0f, false, "Poly"}, Row{0.5f, false, "Poly"}, Row{0.5001f, true, "Mono"},
                          Row{1.0f, true, "Mono"}, Row{NAN, false, "Poly"}}) {
        r.set(VocalCords::kMono, row.value);
        EXPECT_EQ(r.module->mono(), row.mono) << row.value;
        char text[vxParameterType::kTextSize] = {};
        // The text and the index are read from the stored parameter value and must agree with
        // `mono()`, so the display cannot differ from the behaviour.
        info->type->getValueText(text, r.module->getParameter(VocalCords::kMono));
        EXPECT_STREQ(text, row.text) << row.value;
        EXPECT_EQ(info->type->toIndex(r.module->getParameter(VocalCords::kMono)), row.mono ? 1 : 0);
    }
}

} // namespace
