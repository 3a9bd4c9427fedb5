// The Sampler's notes, voices and sound: event sequences checked on the
// voices' states and gains, the pitch of rendered notes, the ladder filter
// and the content hand-over.
#include "InstrumentRig.h"

#include "engine/content/SampleMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace instruments_test;

namespace {

// A sampler playing a long 441 Hz sine at root 60.
struct Playing : SamplerRig
{
    // The sample has to be in place before a note is played, so the constructor installs it and
    // renders once. Tests that need another length, pitch or layout pass their own sample.
    explicit Playing(float rate = 48000.0f, Sample* sample = nullptr) : SamplerRig(rate)
    {
        sampler->installContent(sample ? sample : sineSample(441.0f, 44100.0f, 4.0f));
        render(64); // the audio side takes the content
    }
};

// Level over the half-open range from from to to, which must not be empty because the sum is
// divided by its length.
float rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return float(std::sqrt(sum / double(to - from)));
}

} // namespace

TEST(SamplerNotes, EventSequencesLeaveTheVoicesInTheirStates)
{
    {   // A note-on of velocity 0 releases with release velocity -1.
        Playing s;
        s.noteOn(60);
        s.render(64);
        s.noteOn(60, 0);
        T8Voice* v = s.voiceFor(60);
        ASSERT_NE(v, nullptr);
        // The states as these tests see them: 4 for a held key, 3 for a note held by sostenuto, 2
        // for one held by sustain, 1 for a release and 0 for a fast release.
        EXPECT_EQ(v->state, 1);
        // Velocities are scaled as (v - 1) / 126, so the -1 that stands for "none" gives -2/126.
        EXPECT_FLOAT_EQ(T8Synth::synthVoice(v).releaseVelocity, -2.0f / 126.0f);
    }
    {   // Key zone with a fade: 61 at half gain, 59 refused.
        Playing s;
        // Keys are set as normalised values over 127, here key 60 as the lowest.
        s.set(T8Synth::kKeyLow, 60.0f / 127.0f);
        s.set(T8Synth::kKeyLowFade, 3.0f / 127.0f);
        // A refused key answers false and leaves no voice behind; it is tried first so that the
        // voice list is still empty.
        EXPECT_FALSE(s.noteOn(59));
        EXPECT_TRUE(s.voices().empty());
        EXPECT_TRUE(s.noteOn(61));
        ASSERT_NE(s.voiceFor(61), nullptr);
        EXPECT_FLOAT_EQ(T8Synth::synthVoice(s.voiceFor(61)).noteGain, 0.5f);
    }
    {   // Sustain: state 2 until the pedal lifts.
        Playing s;
        s.cc(64, 127);
        s.noteOn(60);
        s.noteOff(60);
        ASSERT_NE(s.voiceFor(60), nullptr);
        EXPECT_EQ(s.voiceFor(60)->state, 2);
        s.cc(64, 0);
        EXPECT_EQ(s.voiceFor(60)->state, 1);
    }
    {   // Sostenuto holds the note held when it went down, not a later one.
        Playing s;
        s.noteOn(60);
        // The pedal goes down between the two note-ons, so it catches 60 and misses 62.
        s.cc(66, 127);
        s.noteOn(62);
        s.noteOff(60);
        s.noteOff(62);
        EXPECT_EQ(s.voiceFor(60)->state, 3);
        EXPECT_EQ(s.voiceFor(62)->state, 1);
        s.cc(66, 0);
        EXPECT_EQ(s.voiceFor(60)->state, 1);
    }
    {   // Controller 121 lifts both pedals and releases what they held.
        Playing s;
        s.cc(64, 127);
        s.noteOn(60);
        s.cc(66, 127);
        s.noteOn(64);
        s.noteOff(60);
        s.noteOff(64);
        // Note 60 was down when the sostenuto pedal went down, so it reports 3 although the
        // sustain pedal is down too. Note 64 came later and depends on sustain alone.
        EXPECT_EQ(s.voiceFor(60)->state, 3);
        EXPECT_EQ(s.voiceFor(64)->state, 2);
        s.cc(121, 0);
        EXPECT_EQ(s.voiceFor(60)->state, 1);
        EXPECT_EQ(s.voiceFor(64)->state, 1);
    }
    {   // Poly pressure reaches its note's voice; no controller touches it.
        Playing s;
        s.noteOn(60);
        s.event({0xA0, 60, 64});
        // The controllers are sent with 100 after a pressure of 64, so any of them that wrote to
        // the pressure would change the value compared below.
        for (int c : {1, 2, 11, 64, 66, 121})
            s.cc(c, 100);
        EXPECT_FLOAT_EQ(T8Synth::synthVoice(s.voiceFor(60)).polyPressure, 64.0f / 127.0f);
    }
}

TEST(SamplerNotes, MonoLegatoRetargetsAndMonoRetriggerStartsAnew)
{
    {
        Playing s;
        s.set(T8Synth::kMono, 1.0f);
        s.set(T8Synth::kLegato, 1.0f);
        s.noteOn(60);
        s.render(320);
        T8Voice* first = s.voiceFor(60);
        ASSERT_NE(first, nullptr);
        // The stage is noted before the second note, so that a restarted envelope would show as a
        // difference.
        const int stage = T8Synth::synthVoice(first).big->ampEnv.stage;
        s.noteOn(64);
        ASSERT_EQ(s.voices().size(), 1u);
        // Legato reuses the voice: the same object takes the new note, and the list does not grow.
        EXPECT_EQ(s.voices()[0], first);
        EXPECT_EQ(T8Synth::synthVoice(first).note, 64);
        EXPECT_EQ(T8Synth::synthVoice(first).big->ampEnv.stage, stage); // envelopes go on
        // Key 60 is still down, so releasing 64 sends the voice back to it and keeps it in the
        // held state.
        s.noteOff(64);
        EXPECT_EQ(T8Synth::synthVoice(first).note, 60);
        EXPECT_EQ(first->state, 4);
    }
    {
        Playing s;
        s.set(T8Synth::kMono, 1.0f);
        s.noteOn(60);
        T8Voice* first = s.voiceFor(60);
        // Without legato the second note gets a voice of its own at the head of the list, while
        // the first one is let go.
        s.noteOn(64);
        ASSERT_EQ(s.voices().size(), 2u);
        EXPECT_EQ(first->state, 0); // released fast
        EXPECT_EQ(s.voices()[0], s.voiceFor(64));
        EXPECT_EQ(s.voiceFor(64)->state, 4);
    }
}

TEST(SamplerNotes, MonoNoteOffStartsTheNextVoiceWithoutDisturbingTheWalk)
{
    Playing s;
    s.set(T8Synth::kMono, 1.0f);
    // Three held notes; releasing one starts the next note's voice at the
    // head of the list while the list is walked.
    s.noteOn(60);
    s.noteOn(62);
    s.noteOn(64);
    const size_t before = s.voices().size();
    s.noteOff(64);
    const auto after = s.voices();
    // The release adds a voice and removes none: note 62, the latest key still held, starts at the
    // head while 64 is still fading.
    EXPECT_EQ(after.size(), before + 1);
    EXPECT_EQ(T8Synth::synthVoice(after[0]).note, 62);
    EXPECT_EQ(after[0]->state, 4);
    // However many voices are fading, exactly one may be in the held state in mono mode.
    int sounding = 0;
    for (T8Voice* v : after)
        sounding += v->state == 4;
    EXPECT_EQ(sounding, 1);
    // Sorting brings equal pointers together, so unique() finds a voice that is linked into the
    // list twice.
    std::vector<T8Voice*> unique = after;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
}

TEST(SamplerNotes, GlideLegatoNeverGlidesTheFirstNote)
{
    Playing s;
    s.set(T8Synth::kGlideMode, 0.5f); // "Legato"
    s.noteOn(60);
    const auto& first = T8Synth::synthVoice(s.voiceFor(60));
    // No earlier note was held, so the pitch starts on its target.
    EXPECT_EQ(first.glidePitch, first.targetPitch);
    s.noteOn(72);
    const auto& second = T8Synth::synthVoice(s.voiceFor(72));
    // The second note begins its glide at the target of the first and still has the way to its own
    // target ahead of it.
    EXPECT_FLOAT_EQ(second.glidePitch, first.targetPitch);
    EXPECT_NE(second.glidePitch, second.targetPitch);
}

TEST(SamplerNotes, DelayHoldsTheVoiceSilentAndANoteOffStillReleasesIt)
{
    Playing s;
    s.set(T8Synth::kDelay, 0.5f);
    s.noteOn(60);
    // Half of the range is one second, 48000 frames at this rate.
    EXPECT_EQ(T8Synth::synthVoice(s.voiceFor(60)).delayRemaining, 48000);
    std::vector<float> out;
    // Ends 1000 frames before the delay runs out, so every sample has to be exactly zero.
    s.render(47000, &out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    // The note is released while it is still waiting. Two seconds later its voice must be gone, so
    // the delay may not keep it alive.
    s.noteOff(60);
    EXPECT_EQ(s.voiceFor(60)->state, 1);
    s.render(48000 * 2);
    EXPECT_TRUE(s.voices().empty());

    SamplerRig synced;
    synced.sampler->installContent(sineSample(441.0f, 44100.0f, 1.0f));
    synced.render(64);
    // With sync on, the same setting of 0.5 is counted in beats and means two of them.
    synced.set(T8Synth::kDelaySync, 1.0f);
    synced.set(T8Synth::kDelay, 0.5f);
    synced.noteOn(60);
    EXPECT_EQ(T8Synth::synthVoice(synced.voiceFor(60)).delayRemaining,
              int(2.0 * synced.rig.streamInfo().samplesPerBeat));
}

TEST(SamplerNotes, OneShotAboveIgnoresTheNoteOffAboveItsKeyOnly)
{
    Playing s;
    s.set(T8Synth::kOneShot, 1.0f);
    s.set(T8Synth::kOneShotAbove, 60.0f / 127.0f);
    s.noteOn(60);
    s.noteOn(61);
    s.render(64);
    s.noteOff(60);
    s.noteOff(61);
    // Key 60 is the limit itself and is released, which shows as envelope stage 4. Key 61 lies
    // above it and stays in an earlier stage.
    EXPECT_EQ(T8Synth::synthVoice(s.voiceFor(60)).big->ampEnv.stage, 4);
    EXPECT_LT(T8Synth::synthVoice(s.voiceFor(61)).big->ampEnv.stage, 4);
}

TEST(SamplerNotes, ExpressionReachesVoicesThroughTheBlockSmoothing)
{
    Playing s;
    s.noteOn(60);
    s.render(256);
    const float before = s.sampler->smoothedLevelGain();
    s.cc(11, 0);
    // One block of 64 frames makes one smoothing step, a tenth of the way to the target. The
    // target is 0 here, so 0.9 of the old gain is left, and the voice must have received the same
    // value.
    s.render(64, nullptr, 64);
    EXPECT_NEAR(s.sampler->smoothedLevelGain(), before * 0.9f, 1e-6f);
    EXPECT_NEAR(T8Synth::synthVoice(s.voiceFor(60)).levelGain, before * 0.9f, 1e-6f);
    // The smoothing ends once the summed distance is at most 0.01.
    for (int i = 0; i < 200 && s.sampler->smoothingActive(); ++i)
        s.render(64, nullptr, 64);
    // The loop above is bounded at 200 blocks, so a smoothing that does not end is reported here.
    // When it ends, the gain is set to its target, which is why the next check asks for exactly 0.
    EXPECT_FALSE(s.sampler->smoothingActive());
    EXPECT_EQ(s.sampler->smoothedLevelGain(), 0.0f);
}

TEST(SamplerSound, PitchFollowsTheKeyAtEitherRate)
{
    // The sample was made at 44100, so at 48000 the pitch is right only if the reader accounts for
    // both rates. The tolerance of 0.2 % is about 3.5 cents.
    for (float rate : {44100.0f, 48000.0f}) {
        for (const auto& [note, hz] : {std::pair{60, 441.0}, std::pair{72, 882.0}}) {
            Playing s(rate);
            s.noteOn(note);
            std::vector<float> out;
            s.render(int(rate / 2), &out);
            EXPECT_NEAR(measuredPitch(out, rate), hz, hz * 0.002) << rate << " " << note;
        }
    }
    // A root key of 0 counts as 60; changing Octave leaves a sounding note.
    Sample* sample = sineSample(441.0f, 44100.0f, 4.0f);
    // Changed before the sample is handed to the sampler.
    sample->ownZone.rootKey = 0;
    Playing s(48000.0f, sample);
    s.noteOn(60);
    std::vector<float> out;
    // The note is already sounding when Octave changes; a voice that followed the parameter would
    // be measured far from 441 Hz.
    s.render(4800);
    s.set(T8Synth::kOctave, 1.0f);
    s.render(24000, &out);
    EXPECT_NEAR(measuredPitch(out, 48000.0), 441.0, 441.0 * 0.002);
}

TEST(SamplerSound, OneShotVoiceEndsWhileTheKeyIsHeld)
{
    // A sample of 0.1 seconds without a note-off: the voice has to end by itself within the second
    // rendered, and its state must return to the store.
    Playing s(48000.0f, sineSample(441.0f, 44100.0f, 0.1f));
    s.noteOn(60);
    s.render(48000);
    EXPECT_TRUE(s.voices().empty());
    EXPECT_EQ(s.sampler->stateStoreInUse(), 0);
}

TEST(SamplerSound, EveryLayoutPlaysAtTheSameLevel)
{
    float levels[3] = {};
    int i = 0;
    for (int format : {16, 24, 32}) {
        Playing s(48000.0f, sineSample(441.0f, 48000.0f, 1.0f, format));
        s.noteOn(60, 127);
        std::vector<float> out;
        s.render(24000, &out);
        // The first tenth of a second is left out so that the start of the note does not weigh on
        // the level.
        levels[i++] = rms(out, 4800, 24000);
    }
    // Three silent renders would agree with each other, so the first level must be shown to be
    // above zero.
    EXPECT_GT(levels[0], 0.01f);
    EXPECT_NEAR(levels[1], levels[0], levels[0] * 1e-3f);
    EXPECT_NEAR(levels[2], levels[0], levels[0] * 1e-3f);
}

TEST(SamplerFilter, LadderResponse)
{
    const float rate = 48000.0f;
    // Response of the filter in decibels at one frequency: a sine of amplitude 0.5 goes through a
    // fresh channel, and input and output energy are compared. These are energies, hence the
    // factor 10.
    auto gainDb = [&](float omega, float resonance, float hz) {
        float g = 0.0f, k = 0.0f;
        Sampler::filterCoefficients(omega, resonance, g, k);
        Nox::T8::LadderChannel channel;
        double in = 0.0, out = 0.0;
        for (int i = 0; i < 24000; ++i) {
            const float x = 0.5f * float(std::sin(2.0 * M_PI * hz * i / rate));
            const float y = channel.run(x, g, k);
            // The first 12000 frames let the filter settle and are not counted.
            if (i >= 12000) {
                in += double(x) * x;
                out += double(y) * y;
            }
        }
        return 10.0 * std::log10(out / in);
    };
    // Cutoff at its top.
    const float top = std::exp(std::log(125.66371f / rate) + 7.6f);
    EXPECT_NEAR(gainDb(top, 0.0f, 10000.0f), 0.0, 1.0);
    // Near 1 kHz without resonance: 4 kHz at least 30 dB under 100 Hz.
    const float omega1k = float(2.0 * M_PI * 1000.0 / rate);
    // 4 kHz lies two octaves above the cutoff and 100 Hz far below it, so the difference measures
    // the slope without depending on the overall gain.
    EXPECT_GE(gainDb(omega1k, 0.0f, 100.0f) - gainDb(omega1k, 0.0f, 4000.0f), 30.0);
    // Full resonance at any cutoff stays finite and bounded.
    for (float hz : {30.0f, 300.0f, 3000.0f, 15000.0f, 40000.0f}) {
        float g = 0.0f, k = 0.0f;
        // The last frequency, 40 kHz, is above half the sample rate, so the coefficients are also
        // tried with an omega greater than pi.
        Sampler::filterCoefficients(float(2.0 * M_PI * hz / rate), 1.0f, g, k);
        Nox::T8::LadderChannel channel;
        float peak = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            // A full-scale square wave of 480 Hz: it changes sign every 50 frames.
            const float x = (i / 50) % 2 ? 1.0f : -1.0f;
            const float y = channel.run(x, g, k);
            // Checked on each frame, because std::max(peak, y) keeps the old peak when y is not a
            // number and the limit below would not notice it.
            ASSERT_TRUE(std::isfinite(y)) << hz;
            peak = std::max(peak, std::fabs(y));
        }
        EXPECT_LT(peak, 10.0f) << hz;
    }
}

TEST(SamplerContent, AReplacedItemKeepsItsVoicesAndGoesBackAfterThem)
{
    Playing s(48000.0f, sineSample(441.0f, 44100.0f, 0.2f));
    // Kept to tell the old item from the new one after the replacement.
    const auto* first = s.sampler->currentItem();
    s.noteOn(60);
    s.render(256);
    s.sampler->installContent(sineSample(882.0f, 44100.0f, 0.2f));
    s.render(256);
    EXPECT_NE(s.sampler->currentItem(), first);
    // The old item is waiting because the voice of note 60 still reads from it. New content is
    // current at once, while the sounding note keeps what it started with.
    EXPECT_EQ(s.sampler->waitingReleases(), 1);
    ASSERT_NE(s.voiceFor(60), nullptr);
    EXPECT_EQ(static_cast<const Nox::T8::SamplerVoiceState*>(T8Synth::synthVoice(s.voiceFor(60)).big)->playingItem,
              first);
    // One second outlasts the 0.2 seconds of the sample, so the voice ends and the old item can be
    // given back.
    s.render(48000);
    EXPECT_TRUE(s.voices().empty());
    EXPECT_EQ(s.sampler->waitingReleases(), 0);

    // Without content a note starts no voice; paths that do not load answer
    // false and leave the content playing.
    SamplerRig empty;
    // The note is accepted, which is a different answer from the false given for a key outside the
    // zone, although neither starts a voice.
    EXPECT_TRUE(empty.noteOn(60));
    EXPECT_TRUE(empty.voices().empty());
    // The length of 18 is the 17 characters of the path and its terminating zero.
    EXPECT_FALSE(s.sampler->setData(Sampler::kContent, "/no/such/file.wav", 18));
    EXPECT_FALSE(s.sampler->setData(Sampler::kContent, "", 1));
    EXPECT_FALSE(s.sampler->setData(Sampler::kContent, nullptr, 0));
    // A block is rendered first, so a change of content that was still pending would take effect
    // before the check.
    s.render(64);
    EXPECT_NE(s.sampler->currentItem(), nullptr);
    // The same path again answers true without a new attempt.
    EXPECT_TRUE(s.sampler->setData(Sampler::kContent, "/no/such/file.wav", 18));
}

TEST(SamplerContent, ContentSetFromAnotherThreadReachesTheAudioThreadWhole)
{
    Playing s(48000.0f, sineSample(441.0f, 44100.0f, 0.05f));
    std::atomic<bool> done{false};
    // Replaces the content 40 times while the main thread plays notes. The samples last 0.05
    // seconds, so voices begin and end on many different items.
    std::thread loader([&] {
        for (int i = 0; i < 40; ++i)
            s.sampler->installContent(sineSample(441.0f + float(i), 44100.0f, 0.05f));
        // Set after the last install, so when the main loop ends all the content has been handed
        // over.
        done = true;
    });
    int note = 0;
    while (!done) {
        // Runs through keys 48 to 71 again and again, so new voices keep starting on whatever item
        // is current.
        s.noteOn(48 + note++ % 24);
        s.render(128, nullptr, 64);
        // The main thread plays both the audio side and the idle side here; the loader is the one
        // that runs in parallel.
        s.sampler->idle();
    }
    loader.join();
    // Lets the remaining voices run out before a last idle call, after which no item may be left
    // waiting for its release.
    s.render(48000);
    s.sampler->idle();
    EXPECT_TRUE(s.voices().empty());
    EXPECT_EQ(s.sampler->waitingReleases(), 0);
    EXPECT_NE(s.sampler->currentItem(), nullptr);
}
