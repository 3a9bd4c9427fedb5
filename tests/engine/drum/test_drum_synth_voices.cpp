// The drum synthesizer playing: notes and voices, level envelopes, the
// render cache with its background recording, and the kick layer.
#include "DrumSynthRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Voices.h"
#include "engine/drum/DrumSynth.h"
#include "engine/drum/DrumSynthKickFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;

namespace {

using drum_synth_test::magnitudeAt;
using drum_synth_test::peak;
using drum_synth_test::Stereo;

// Makes the synthesizer without its samples.
const std::string kNoContent;

// Tests built on this fixture isolate one layer through the switches, strike a note, render, and
// then check either the samples or the state kept with the voice. Each make starts again from a
// fresh module, so layer switches and settings have to be applied after it and before the note
// they should affect.
class DrumSynthVoices : public drum_synth_test::DrumSynthFixture
{
protected:
    // Only the kick: every other layer off.
    void kickAlone()
    {
        // Writes all the switches, the ones to turn off included, so the result does not depend on
        // which layers a fresh module starts with.
        for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
            synth->setParameter(DrumSynth::kOnSwitch[layer], layer == DrumSynth::kKick ? 1.0f : 0.0f);
    }
    bool off(int n)
    {
        // A MIDI note-off on channel 1 with release velocity 0. The result is what handleEvent
        // returns, so a test can check that the event was taken.
        const unsigned char e[3] = {0x80, std::uint8_t(n), 0};
        return synth->handleEvent(e, 0, true);
    }
    int voiceCount() const { return synth->voiceCount(); }
    // Tells how a hit is being played: the tests expect 0 for a voice that records into the cache,
    // 1 for one that plays uncached and 3 for one that replays the cache.
    int modeOf(int i) const
    {
        // The list starts with the newest note, so index 0 is the last hit and index 1 the one
        // before it.
        T8Voice* v = synth->voices();
        while (v && i-- > 0)
            v = v->nextInUser;
        // With too few voices the answer is -1, which matches no expected mode, so the test fails
        // instead of following a null pointer.
        return v ? DrumSynth::stateOf(v)->mode : -1;
    }
    // Renders until every voice is gone (at most `seconds`).
    void renderOut(Stereo& out, float seconds = 12.0f)
    {
        // The limit counts whole blocks: 12 s at 44100 Hz is 529200 frames, or 129 blocks of 4096.
        // Reaching it is not reported here, so a test that depends on silence checks voiceCount
        // itself. The output grows by whole blocks and so usually runs past the end of the last
        // voice.
        for (int i = 0; voiceCount() > 0 && i < int(seconds * rate / 4096.0f); ++i)
            render(out, 4096, {4096});
    }
};

// Rising zero crossings per second over [from, to) frames.
double crossingFrequency(const std::vector<float>& x, size_t from, size_t to, float rate)
{
    // Crossing positions in fractions of a frame, by linear interpolation. With x = -1 at frame 9
    // and 3 at frame 10, the crossing lies at 10 - 3/4 = 9.25. Whole frames would be too coarse
    // for the 1 % tolerances over short windows.
    std::vector<double> at;
    // Starts one past `from` because each step looks at the sample before it. The signs on the two
    // sides differ, so the divisor in the interpolation is above zero.
    for (size_t i = from + 1; i < std::min(to, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            at.push_back(double(i) - double(x[i]) / double(x[i] - x[i - 1]));
    // One crossing gives no period. The 0 returned instead fails any comparison with a real pitch.
    if (at.size() < 2)
        return 0.0;
    // n crossings enclose n - 1 periods: crossings at 100, 200 and 300 frames at 1000 Hz give 2 /
    // 0.2 s = 10 Hz.
    return double(at.size() - 1) / ((at.back() - at.front()) / double(rate));
}

// A quarter second from `start` frame by frame and again in slices of
// assorted lengths: the two agree bit for bit, and the sound is heard.
template <class State, class Frame, class Slice>
void expectSlicesGiveTheFrames(const State& start, float sampleRate, Frame frame, Slice slice, const char* what)
{
    // Full slices stand beside lengths that are no multiple of four, so both the four-at-once work
    // and the leftover frames are exercised, and the state is handed over at uneven positions.
    static constexpr int kLengths[] = {DrumSynth::kSlice, 1, 7, DrumSynth::kSlice, 3, 16, 5, DrumSynth::kSlice - 1};
    // Compares the representation, not the value: 0 and -0 count as different, and a NaN equals an
    // identical NaN, neither of which == would give. memcpy reads the bits without breaking the
    // aliasing rules.
    const auto bits = [](float x) {
        std::uint32_t b = 0;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    const float period = 1.0f / sampleRate;
    const size_t frames = size_t(0.25f * sampleRate);

    // Each run works on its own copy, so both begin from exactly the same state and the caller's
    // stays unchanged.
    State byFrame = start;
    std::vector<float> expected(frames);
    for (float& x : expected)
        x = frame(byFrame, sampleRate, period);

    State bySlice = start;
    std::vector<float> got;
    // The lengths repeat in a cycle, and the last slice is cut to what remains, so got ends at
    // exactly the same number of frames as expected.
    for (size_t k = 0; got.size() < frames; ++k) {
        const int n = int(std::min(size_t(kLengths[k % std::size(kLengths)]), frames - got.size()));
        float out[DrumSynth::kSlice];
        slice(bySlice, sampleRate, period, out, n);
        got.insert(got.end(), out, out + n);
    }
    // ASSERT leaves only this function, at the first differing frame. Callers that loop over rows
    // still go on to the next row.
    for (size_t i = 0; i < frames; ++i)
        ASSERT_EQ(bits(got[i]), bits(expected[i]))
            << what << " at " << sampleRate << " Hz, frame " << i << ": " << got[i] << " " << expected[i];
    // Two silent runs would agree as well, so the sound itself has to be checked.
    EXPECT_GT(peak(expected), 0.01) << what;
}

// ---------------------------------------------------------------------------
// Notes and voices

TEST_F(DrumSynthVoices, VelocityGainFollowsVeloEventGainAndVolume)
{
    kickAlone();
    set("Velo", 1.0f);
    set("Volume", 0.5f); // volume gain 2 x 0.25 = 0.5
    // The reference hit: at velocity 100 and full Velo the velocity factor is 1, so the peaks
    // below divide directly into relative gains.
    note(48, 100);
    Stereo full = render(2048);
    // A fresh module for each comparison: the second hit would replay.
    const struct
    {
        int velocity;
        float velo;
        float gain;
        // Follows velo x (velocity / 100)^2 + (1 - velo), times the event gain. Velocity 50 at
        // Velo 1 gives 0.25. Velocity 20 at Velo 0.5 gives 0.5 x 0.04 + 0.5 = 0.52. At Velo 0 the
        // velocity drops out.
        double expected; // relative to velocity 100, Velo 1, gain 1
    } cases[] = {
        {50, 1.0f, 1.0f, 0.25},
        {100, 1.0f, 0.5f, 0.5},
        {10, 0.0f, 1.0f, 1.0},
        {100, 0.5f, 1.0f, 1.0},
        {0 + 20, 0.5f, 1.0f, 0.02 + 0.5},
    };
    // The last row's voice is still there after the loop, where its stored gain is checked: volume
    // gain 0.5 times 0.52 is 0.26.
    for (const auto& c : cases) {
        make(44100.0f);
        kickAlone();
        set("Velo", c.velo);
        set("Volume", 0.5f);
        note(48, c.velocity, c.gain);
        Stereo s = render(2048);
        EXPECT_NEAR(peak(s.left) / peak(full.left), c.expected, 1e-4) << c.velocity << " " << c.velo;
    }
    // Velocity 100 at full Velo and full volume gain is the layer itself.
    EXPECT_NEAR(DrumSynth::stateOf(synth->voices())->velocityGain, 0.5f * (0.02f + 0.5f), 1e-6f);
}

TEST_F(DrumSynthVoices, TwoVoicesAtMostAndAThirdStopsTheOlderWhileAllThreeSound)
{
    kickAlone();
    set("Oneshot", 1.0f);
    set("KDecay", 1.0f); // long hits
    T8VoiceManager* manager = synth->voiceManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(note(48));
    render(256);
    // A second note does not cut the first one off. Both stay in the list, the first with state 1
    // and a fast decay.
    EXPECT_TRUE(note(50)); // the first is released hard, still sounding
    render(256);
    ASSERT_EQ(voiceCount(), 2);
    // Both pointers are taken before the third note and read before the next render, which removes
    // the stopped voice. After that render, older must not be used.
    T8Voice* older = synth->voices()->nextInUser;
    T8Voice* newer = synth->voices();
    EXPECT_EQ(older->state, 1);
    EXPECT_TRUE(note(52));
    // Both report the same level: the older is the one stopped.
    EXPECT_EQ(voiceCount(), 3);
    // State 0 marks a stopped voice, state 1 one that was only released hard.
    EXPECT_EQ(older->state, 0);
    // A stopped voice gets the decay 0.95, a steeper fade than the 0.99 set by a release, so it
    // makes room sooner.
    EXPECT_NEAR(DrumSynth::stateOf(older)->decay[DrumSynth::kKick], 0.95f, 1e-7f);
    EXPECT_EQ(newer->state, 1) << "released hard by the third note";
    // The manager's own count must agree with the synthesizer's list, both while three voices
    // sound and after all are gone. A difference would mean a voice left one of them but not the
    // other.
    EXPECT_EQ(manager->activeCount(), 3);
    // The stopped voice is gone after its fast fade; nothing leaks.
    Stereo s;
    render(s, 256);
    EXPECT_EQ(voiceCount(), 2);
    // The 40 s are a generous limit for the long decay. The loop ends as soon as the last voice is
    // gone.
    renderOut(s, 40.0f);
    EXPECT_EQ(voiceCount(), 0);
    EXPECT_EQ(manager->activeCount(), 0);
}

TEST_F(DrumSynthVoices, NoteOffsDependOnOneshotAndControllersStopEverything)
{
    kickAlone();
    set("KDecay", 1.0f);
    set("Oneshot", 1.0f);
    note(48);
    render(256);
    EXPECT_TRUE(off(48));
    T8Voice* v = synth->voices();
    ASSERT_NE(v, nullptr);
    // The note-off is still noted in one-shot mode: held drops to 0 although the voice state does
    // not change. The gliding nine-kick depends on this to tell whether a key is down.
    EXPECT_EQ(DrumSynth::stateOf(v)->held, 0);
    EXPECT_EQ(v->state, T8Voice::kStateStarted) << "a one-shot hit is not shortened";

    make(44100.0f);
    kickAlone();
    set("KDecay", 1.0f);
    set("Oneshot", 0.0f);
    note(48);
    render(256);
    // A note-off for another key must leave the sounding voice alone. Only the matching one below
    // releases it.
    off(47);
    EXPECT_EQ(synth->voices()->state, T8Voice::kStateStarted);
    off(48);
    EXPECT_EQ(synth->voices()->state, 1);
    // Releasing replaces the kick's decay with 0.99, so the long KDecay setting no longer governs
    // the tail.
    EXPECT_NEAR(DrumSynth::stateOf(synth->voices())->decay[DrumSynth::kKick], 0.99f, 1e-7f);

    // MIDI controllers 120 (all sound off) and 123 (all notes off). Both stop the voice outright
    // with state 0, not with the softer release of a note-off.
    for (int controller : {120, 123}) {
        make(44100.0f);
        kickAlone();
        note(48);
        const unsigned char cc[3] = {0xB0, std::uint8_t(controller), 0};
        EXPECT_TRUE(synth->handleEvent(cc, 0, true));
        EXPECT_EQ(synth->voices()->state, 0);
        Stereo s = render(4096);
        EXPECT_EQ(voiceCount(), 0) << controller;
        // The first 400 frames are left out because the stopped voice still fades there.
        EXPECT_LT(peak(s.left, 400), 1e-6);
    }
    // A centred pitch bend: the event is reported as handled although it is no note or controller.
    const unsigned char other[3] = {0xE0, 0, 64};
    EXPECT_TRUE(synth->handleEvent(other, 0, true));
}

TEST_F(DrumSynthVoices, AVoiceEndsOnceEveryLevelIsBelowItsThreshold)
{
    kickAlone();
    set("KDecay", 0.0f);
    set("KHold", 0.0f);
    note(48);
    ASSERT_EQ(voiceCount(), 1);
    EXPECT_EQ(synth->voiceManager()->activeCount(), 1);
    Stereo s;
    // The output grows in blocks of 4096, so the bound below allows ten blocks, 40960 frames, and
    // fails at the eleventh.
    renderOut(s, 5.0f);
    EXPECT_EQ(voiceCount(), 0);
    EXPECT_EQ(synth->voiceManager()->activeCount(), 0);
    // The fast fade took over below -60 dB: the tail ends well within a
    // second even at the slowest decay setting.
    EXPECT_LT(s.left.size(), size_t(44100));
}

TEST_F(DrumSynthVoices, AFreshModuleIsSilentAndOnlyTonesSoundWithoutNoises)
{
    make(44100.0f, kNoContent);
    // Struck with the switches and settings a fresh module has, while the second hit below turns
    // the kick on explicitly. Silence there comes from the missing samples, not from a layer being
    // off.
    note(48);
    Stereo s = render(8192);
    EXPECT_EQ(peak(s.left), 0.0);
    EXPECT_EQ(voiceCount(), 0);
    kickAlone();
    note(48);
    s = render(8192);
    EXPECT_EQ(peak(s.left), 0.0) << "the kick needs the noise samples";
}

// ---------------------------------------------------------------------------
// Render cache

TEST_F(DrumSynthVoices, ASecondIdenticalHitReplaysTheRecordedOneSampleForSample)
{
    kickAlone();
    set("KDecay", 0.2f);
    note(48);
    EXPECT_EQ(modeOf(0), 0);
    Stereo first;
    renderOut(first);
    // The cache is checked only after one more short render following the end of the voice. The
    // other cache tests keep the same order.
    render(first, 64);
    EXPECT_TRUE(synth->cacheValid());
    EXPECT_GT(synth->recordLength(), 0);
    note(48);
    EXPECT_EQ(modeOf(0), 3);
    Stereo second;
    renderOut(second);
    // Guards the loop below, which indexes the second output up to the recorded length. Both
    // buffers begin empty at their note, so equal indices mean equal times since the hit.
    ASSERT_GE(second.left.size(), size_t(synth->recordLength()));
    for (int i = 0; i < synth->recordLength(); ++i) {
        ASSERT_EQ(first.left[size_t(i)], second.left[size_t(i)]) << i;
        ASSERT_EQ(first.right[size_t(i)], second.right[size_t(i)]) << i;
    }
    // A parameter changed in between: recorded again.
    set("KPunch", 0.3f);
    // The same note as before, so only the changed parameter can have made the cache unusable.
    note(48);
    EXPECT_EQ(modeOf(0), 0);
}

TEST_F(DrumSynthVoices, ANoteWhileRecordingHandsTheHitToThePreRenderVoice)
{
    kickAlone();
    set("KDecay", 0.2f);
    note(48);
    Stereo reference;
    renderOut(reference);
    const int length = synth->recordLength();
    // Copied out, because the next recording writes over the cache.
    std::vector<float> recorded(synth->cache(0), synth->cache(0) + length);

    set("KPunch", 0.7f); // any change: the next hit records again
    note(48);
    // Short enough to leave the recording unfinished when the next note arrives.
    render(1000);
    note(48);
    EXPECT_TRUE(synth->backgroundRecording());
    // Neither voice records any more: the new one plays live, and the old one fades out by
    // replayDecay while the recording goes on without it.
    EXPECT_EQ(modeOf(0), 1) << "the new note plays uncached";
    EXPECT_EQ(modeOf(1), 1);
    EXPECT_NEAR(DrumSynth::stateOf(synth->voices()->nextInUser)->replayDecay, 0.99f, 1e-7f);
    // Eight slices of 256 frames per idle call.
    const int before = synth->recordLength();
    synth->idle();
    EXPECT_EQ(synth->recordLength(), before + 8 * 256);
    // The limit turns a recording that never ends into a failure instead of a hang. 1000 calls of
    // 2048 frames reach far beyond the ten seconds a cache holds.
    for (int i = 0; i < 1000 && synth->backgroundRecording(); ++i)
        synth->idle();
    EXPECT_FALSE(synth->backgroundRecording());
    Stereo s;
    renderOut(s);
    render(s, 64);
    EXPECT_TRUE(synth->cacheValid());
    ASSERT_EQ(synth->recordLength(), length);
    for (int i = 0; i < length; ++i)
        ASSERT_EQ(synth->cache(0)[i], recorded[size_t(i)]) << i;
}

TEST_F(DrumSynthVoices, PitchedLayersRecordEachNoteAndUncacheableSettingsNeverRecord)
{
    kickAlone();
    set("KDecay", 0.1f);
    note(48);
    Stereo s;
    renderOut(s);
    render(s, 64);
    note(60);
    // The recording of note 48 is complete but cannot serve note 60, so a new one is made. The
    // same note once more then replays it.
    EXPECT_EQ(modeOf(0), 0) << "the kick follows the note";
    renderOut(s);
    render(s, 64);
    note(60);
    EXPECT_EQ(modeOf(0), 3);
    renderOut(s);

    // Settings that make every hit different.
    const std::vector<std::pair<const char*, std::function<void()>>> uncacheable = {
        {"nine-kick", [&] { set("MK9On", 1.0f); }},
        {"Velo2Target", [&] { set("Velo2Target", 1.0f); }},
        {"Env-Rand", [&] { set("MGnOn", 1.0f); set("MGnGrainMode", 0.5f); }},
        {"Env-Rand 2", [&] { set("MGn2On", 1.0f); set("MGn2GrainMode", 0.5f); }},
    };
    // The settings act on the module made just before them. Since it is fresh, no recording from
    // an earlier row can make cacheValid true.
    for (const auto& [name, settings] : uncacheable) {
        make(44100.0f);
        kickAlone();
        settings();
        // Two hits, because the second is the one that would replay if the first had left a
        // recording.
        for (int i = 0; i < 2; ++i) {
            note(48);
            EXPECT_EQ(modeOf(0), 1) << name;
            EXPECT_FALSE(synth->recording());
            off(48);
            Stereo s;
            renderOut(s);
            render(s, 64);
        }
        EXPECT_FALSE(synth->cacheValid()) << name;
    }
}

TEST_F(DrumSynthVoices, ARecordingThatWouldPassTenSecondsStopsSilently)
{
    make(8000.0f); // a short cache: 80000 frames
    kickAlone();
    set("KDecay", 1.0f);
    set("KHold", 1.0f);
    set("KLevel", 1.0f);
    note(48);
    Stereo s;
    // Stops at 75904 frames, just short of the capacity. The 8192 that follow lead to 84096, past
    // the limit of 80000, so the voice must end within them.
    render(s, 80000 - 4096, {4096});
    EXPECT_EQ(voiceCount(), 1);
    render(s, 8192, {4096});
    EXPECT_EQ(voiceCount(), 0);
    EXPECT_LE(synth->recordLength(), synth->cacheCapacity());
    render(s, 64);
    // The shortened recording still counts as complete, and the next hit replays it instead of
    // recording up to the limit again.
    EXPECT_TRUE(synth->cacheValid());
    note(48);
    EXPECT_EQ(modeOf(0), 3);
}

// Notes on one thread, idle on another: the background recording and the
// cache hand-over must hold up (run under the thread sanitizer too).
TEST_F(DrumSynthVoices, NotesAndIdleOnTwoThreads)
{
    kickAlone();
    set("KDecay", 0.0f);
    std::atomic<bool> done{false};
    // The lambda uses the fixture's synthesizer, so the thread has to be joined before the test
    // ends. An ASSERT between here and the join could return early and destroy a running thread,
    // which terminates the program.
    std::thread idler([&] {
        while (!done.load(std::memory_order_acquire))
            synth->idle();
    });
    Stereo s;
    // The render lengths run through 128, 428, 728, 1028 and 1328 frames, so notes fall at
    // different stages of a recording or replay. KPunch takes the values 0, 0.3 and 0.6 in turn at
    // hits 0, 7 and 14.
    for (int i = 0; i < 400; ++i) {
        // Now and then a change: the next hits record again, the ones after
        // replay, and quick notes hand recordings to idle while replays fade.
        if (i % 7 == 0)
            set("KPunch", float(i % 3) * 0.3f);
        note(48);
        render(s, 128 + (i % 5) * 300, {128});
        // The samples are not checked here; clearing them keeps the buffers from growing over 400
        // hits.
        s.left.clear();
        s.right.clear();
    }
    done.store(true, std::memory_order_release);
    // The final render and voice count run after the join, so they no longer race with idle.
    idler.join();
    renderOut(s);
    EXPECT_EQ(voiceCount(), 0);
}

// ---------------------------------------------------------------------------
// Kick layer

TEST_F(DrumSynthVoices, TheKickSettlesAtItsFrequencyTimesThePitchRatio)
{
    kickAlone();
    note(48);
    Stereo s = render(int(0.3f * rate));
    // Measured from 0.15 s on, once the pitch sweep has settled. Note 48 is the reference with
    // ratio 1, which leaves 45 Hz.
    EXPECT_NEAR(crossingFrequency(s.left, size_t(0.15f * rate), s.left.size(), rate), 45.0, 45.0 * 0.01);

    make(44100.0f);
    kickAlone();
    // An octave above note 48, so the ratio is 2 and the pitch 90 Hz.
    note(60);
    s = render(int(0.3f * rate));
    EXPECT_NEAR(crossingFrequency(s.left, size_t(0.15f * rate), s.left.size(), rate), 90.0, 90.0 * 0.01);
    // Outside -24..+24 the offset is limited.
    make(44100.0f);
    kickAlone();
    // 48 semitones up would be 720 Hz. Limited to 24, the ratio is 4 and the pitch 180 Hz.
    note(96);
    s = render(int(0.3f * rate));
    EXPECT_NEAR(crossingFrequency(s.left, size_t(0.15f * rate), s.left.size(), rate), 180.0, 180.0 * 0.01);
}

TEST_F(DrumSynthVoices, KickCasesOfItsSettings)
{
    // Makes a new module for each hit, so no cached recording is replayed and no earlier setting
    // stays on. That is what allows whole outputs to be compared for exact equality.
    auto hit = [&](std::function<void()> settings) {
        make(44100.0f);
        kickAlone();
        settings();
        note(48);
        return render(8192).left;
    };
    const std::vector<float> plain = hit([] {});
    // The click noise and the reserved parameters change nothing.
    for (const char* key : {"KClickNoizLev", "KClickNoizStyle", "KClickNoizFilt", "KClickNoizDec",
                            "KClickNoizFiltDec", "KClickNoizPitch", "KReserved4", "KReserved5"})
        EXPECT_EQ(hit([&] { set(key, 0.123f); }), plain) << key;
    // Distortion 0 leaves the fundamental unshaped with either type.
    EXPECT_EQ(hit([&] { set("KDist", 0.0f); set("KDistType", 1.0f); }), plain);
    EXPECT_NE(hit([&] { set("KDist", 0.8f); }), plain);
    EXPECT_NE(hit([&] { set("KDist", 0.8f); set("KDistType", 1.0f); }),
              hit([&] { set("KDist", 0.8f); }));

    // Start equal to end: no sweep; the punch window weights that frequency
    // (80 Hz, w = 0.25), the low attack term does not.
    auto flat = [&](float punch) {
        return hit([&] {
            set("KFreq", 1.0f); // 80 Hz
            // setParameter takes the normalized value, so the parameter's own type converts the 80
            // Hz first.
            const int start = synth->findParameterIndex("KStartFreq", 0);
            synth->setParameter(start, synth->getParameterInfo(start)->type->fromPlain(80.0f));
            set("KPunch", punch);
            set("KAttack", 0.0f);
            set("KRumble", 0.0f);
        });
    };
    const std::vector<float> none = flat(0.0f);
    const std::vector<float> full = flat(1.0f);
    EXPECT_NEAR(crossingFrequency(none, 0, none.size(), 44100.0f), 80.0, 0.8);
    // Punch 0 scales by 1 - w = 0.75 against punch 1.
    EXPECT_NEAR(peak(none, 2000, 4000) / peak(full, 2000, 4000), 0.75, 0.01);
}

// The kick renders a slice at a time, a kick at rest four frames at once:
// whatever its settings and note, any run of slice lengths gives the
// frame-by-frame output bit for bit.
TEST_F(DrumSynthVoices, KickSlicesGiveTheFramesBitForBit)
{
    const struct
    {
        const char* name;
        int note;
        std::function<void()> settings;
    } rows[] = {
        {"defaults", 48, [] {}},
        {"high note, slow sweep", 72,
         [&] {
             set("KPitchSpeed", 0.0f);
             set("KPitchSpeedTweak", 0.2f);
         }},
        {"drive and harmonics", 48,
         [&] {
             set("KDist", 0.8f);
             set("KHarm", 0.7f);
             set("KHarm05", 0.5f);
             set("KHarmTrack", 1.0f);
         }},
        {"alternative drive, rumble, fades", 36,
         [&] {
             set("KDist", 0.5f);
             set("KDistType", 1.0f);
             set("KRumble", 0.6f);
             set("KRumbleFadeIn", 0.4f);
             set("KStartDec", 0.5f);
         }},
    };
    for (float sampleRate : {44100.0f, 192000.0f}) {
        for (const auto& row : rows) {
            make(sampleRate);
            kickAlone();
            row.settings();
            note(row.note);
            // The state is taken straight after the note, before anything is rendered, so the
            // comparison covers the hit from its first frame, attack and sweep included.
            expectSlicesGiveTheFrames(
                DrumSynth::stateOf(synth->voices())->kick, sampleRate,
                [](DrumKickState& k, float r, float p) { return kickFrame(k, r, p); },
                [](DrumKickState& k, float r, float p, float* out, int n) { kickSlice(k, r, p, out, n); }, row.name);
        }
    }
}

TEST_F(DrumSynthVoices, BelowSixtyHertzTheWeightingStaysOne)
{
    auto hit = [&](float punch) {
        make(44100.0f);
        kickAlone();
        set("KFreq", 0.2f); // 40 Hz
        set("KPunch", punch);
        set("KRumble", 0.0f);
        set("KPitchSpeed", 1.0f); // a slow sweep from 200 Hz: 60 Hz after about 0.4 s
        const int start = synth->findParameterIndex("KStartFreq", 0);
        synth->setParameter(start, synth->getParameterInfo(start)->type->fromPlain(200.0f));
        note(48);
        return render(int(1.0f * rate)).left;
    };
    const std::vector<float> a = hit(0.0f);
    const std::vector<float> b = hit(1.0f);
    // Once the sweep passed 60 Hz, the punch no longer matters.
    const size_t late = size_t(0.6f * rate);
    // Each output is divided by its own late peak: the punch may leave a different overall level,
    // but the wave shapes must match. The lower bound of 1e-9 avoids a division by zero if an
    // output is silent.
    for (size_t i = late; i < a.size(); ++i)
        ASSERT_NEAR(a[i] / std::max(peak(a, late), 1e-9), b[i] / std::max(peak(b, late), 1e-9), 1e-6) << i;
    // While the sweep is still above 60 Hz the punch must make a difference; otherwise the
    // agreement above would prove nothing.
    EXPECT_NE(peak(a, 0, 2000), peak(b, 0, 2000));
}

// ---------------------------------------------------------------------------
// Nine-kick layer

class DrumSynthNineKick : public DrumSynthVoices
{
protected:
    void nineAlone(float mode)
    {
        for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
            synth->setParameter(DrumSynth::kOnSwitch[layer], layer == DrumSynth::kNineKick ? 1.0f : 0.0f);
        set("MK9NineMode", mode);
    }
    // The struck voice belongs to the module made here, so a test can read its state through synth
    // after the call, until the next hit replaces the module.
    std::vector<float> hit(float mode, const std::function<void()>& settings, int frames = 4096)
    {
        make(44100.0f);
        nineAlone(mode);
        settings();
        note(48);
        return render(frames).left;
    }
    // The four modes spread evenly over the normalized range, mode number / 3.
    static constexpr float k80old = 0.0f, k808 = 1.0f / 3.0f, k909 = 2.0f / 3.0f, k90old = 1.0f;
};

TEST_F(DrumSynthNineKick, ModesShapeTheAttackOrPulse)
{
    // A long noise attack (5 ms) with the noise and body apart.
    const auto attack = [&] {
        set("MK9NoiseAtt", 1.0f);
        set("MK9NoiseLev", 0.0f);
    };
    // 5 ms are 220 whole frames at 44100 Hz. Two fewer, 218, keep the comparison inside the
    // attack.
    const int attackFrames = int(0.005f * 44100.0f) - 2;
    const std::vector<float> old80 = hit(k80old, attack);
    const std::vector<float> new808 = hit(k808, attack);
    // Both start from 0 without pulse; the cubic-quadratic shape rises
    // faster early on than the fourth-power one... both are body only.
    EXPECT_NE(std::vector<float>(old80.begin(), old80.begin() + attackFrames),
              std::vector<float>(new808.begin(), new808.begin() + attackFrames));
    for (float mode : {k80old, k808}) {
        EXPECT_EQ(hit(mode, [&] { attack(); set("MK9PulseLev", 1.0f); }),
                  hit(mode, [&] { attack(); set("MK9PulseLev", 0.0f); })) << "no pulse in " << mode;
    }
    for (float mode : {k909, k90old}) {
        EXPECT_NE(hit(mode, [&] { attack(); set("MK9PulseLev", 1.0f); }),
                  hit(mode, [&] { attack(); set("MK9PulseLev", 0.0f); })) << "the pulse in " << mode;
        // No attack shape: the oscillator runs through the attack.
        const std::vector<float> x = hit(mode, [&] { attack(); set("MK9PulseLev", 0.0f); });
        EXPECT_GT(peak(x, 0, size_t(attackFrames)), 0.01) << mode;
        // Reads the voice of the hit just made for x, so this check has to come before the next
        // call to hit.
        EXPECT_EQ(DrumSynth::stateOf(synth->voices())->nineKick.attack, 0.0f);
        // The hi emphasis above 375 Hz.
        EXPECT_NE(hit(mode, [&] { attack(); set("MK9HiLev", 1.0f); }),
                  hit(mode, [&] { attack(); set("MK9HiLev", 0.0f); })) << mode;
    }
}

// The nine kinds render a slice at a time, their stateless steps four frames
// at once: from a fresh hit through its attack, sweep, glide and punch, any
// run of slice lengths gives the frame-by-frame output bit for bit.
TEST_F(DrumSynthNineKick, SlicesOfTheNineKindsGiveTheFramesBitForBit)
{
    const struct
    {
        const char* name;
        float mode;
        std::function<void()> settings;
        float glide; // the glide target times this, reached slowly
    } rows[] = {
        {"defaults", k90old, [] {}, 1.0f},
        {"long noise attack, pulse, resonance", k909,
         [&] {
             set("MK9NoiseAtt", 1.0f);
             set("MK9PulseLev", 1.0f);
             set("MK9NoiseReso", 0.8f);
         },
         1.0f},
        {"hi and mid, falling alpha, hard clippers", k90old,
         [&] {
             set("MK9HiLev", 1.0f);
             set("MK9MidLev", 0.1f);
             set("MK9Alpha", 0.9f);
             set("MK9AlphaDec", 0.4f);
             set("MK9Sat", 1.0f);
             set("MK9PostSat", 0.8f);
             set("MK9PostSatUnbalanced", 0.7f);
         },
         1.0f},
        {"slow sweep, gliding down", k909,
         [&] {
             set("MK9PitchSpeed", 0.0f);
             set("MK9PitchSpeedTweak", 0.3f);
             set("MK9StartFreq", 0.4f);
         },
         0.5f},
        {"gliding up", k90old, [] {}, 2.0f},
    };
    for (float sampleRate : {44100.0f, 96000.0f}) {
        for (const auto& row : rows) {
            make(sampleRate);
            nineAlone(row.mode);
            row.settings();
            note(48);
            // A copy, not a reference: the glide changes below must not reach the voice itself.
            DrumNineKickState start = DrumSynth::stateOf(synth->voices())->nineKick;
            // nineKindSlice is compared only for states of the nine kinds, so the state has to be
            // one before any slice is rendered.
            ASSERT_TRUE(start.s.nine) << row.name;
            // A fresh hit has no glide under way. Halving or doubling the target with a small
            // factor makes the frequency keep moving through many slices.
            if (row.glide != 1.0f) {
                start.glideTarget *= row.glide;
                start.glideFactor = 0.002f;
            }
            expectSlicesGiveTheFrames(
                start, sampleRate, [](DrumNineKickState& k, float r, float p) { return nineKickFrame(k, r, p); },
                [](DrumNineKickState& k, float r, float p, float* out, int n) { nineKindSlice(k, r, p, out, n); },
                row.name);
        }
    }
}

TEST_F(DrumSynthNineKick, AlphaDecayAtOneKeepsAlpha)
{
    hit(k90old, [&] {
        set("MK9AlphaDec", 1.0f);
        set("MK9Alpha", 0.7f);
    });
    // Alpha 0.7 maps to 0.2 x 6 + 1 = 2.2. After 4096 rendered frames it must still be that value
    // to float precision, so even a slight decay per frame would show.
    EXPECT_FLOAT_EQ(DrumSynth::stateOf(synth->voices())->nineKick.alpha, (0.7f - 0.5f) * 6.0f + 1.0f);
    hit(k90old, [&] {
        set("MK9AlphaDec", 0.5f);
        set("MK9Alpha", 0.7f);
    });
    EXPECT_LT(DrumSynth::stateOf(synth->voices())->nineKick.alpha, (0.7f - 0.5f) * 6.0f + 1.0f);
}

TEST_F(DrumSynthNineKick, ASecondHeldNoteOnlyMovesTheGlideTarget)
{
    nineAlone(k90old);
    set("Instrument", 0.0f);
    set("GlideTime", 0.5f);
    set("Oneshot", 1.0f);
    note(48);
    render(256);
    ASSERT_EQ(voiceCount(), 1);
    EXPECT_EQ(modeOf(0), 1) << "the nine-kick is never cached";
    // The first key is still down, so no second voice starts: the sounding one is retuned towards
    // note 60, an octave up, from 45 to 90 Hz.
    note(60);
    EXPECT_EQ(voiceCount(), 1);
    const DrumNineKickState& k = DrumSynth::stateOf(synth->voices())->nineKick;
    EXPECT_NEAR(k.glideTarget, 90.0f, 1e-3f);
    EXPECT_FLOAT_EQ(k.glideFactor, synth->glideCoefficient());
    EXPECT_EQ(synth->voices()->state, T8Voice::kStateStarted) << "not released";
    // Only the second half of the 0.4 s is measured, when the glide has had time to arrive. The 5
    // % tolerance allows for what remains of it.
    Stereo s = render(int(0.4f * rate));
    EXPECT_NEAR(crossingFrequency(s.left, size_t(0.2f * rate), s.left.size(), rate), 90.0, 4.5);
    // Once the first note is released the next note starts a voice.
    off(48);
    // In one-shot mode the released voice sounds on, so the new note makes two voices.
    note(55);
    EXPECT_EQ(voiceCount(), 2);
}

// ---------------------------------------------------------------------------
// Tone layers

class DrumSynthTones : public DrumSynthVoices
{
protected:
    // The tones need no samples, so these tests run without them, which also shows that no sample
    // is involved.
    void SetUp() override { make(44100.0f, kNoContent); }
    void toneAlone()
    {
        for (int layer = 0; layer < DrumSynth::kLayers; ++layer)
            synth->setParameter(DrumSynth::kOnSwitch[layer], layer == DrumSynth::kTone1 ? 1.0f : 0.0f);
    }
    std::vector<float> hit(const std::function<void()>& settings, int frames, bool right = false, int n = 48)
    {
        make(44100.0f, kNoContent);
        toneAlone();
        settings();
        note(n);
        Stereo s = render(frames);
        return right ? s.right : s.left;
    }
};

TEST_F(DrumSynthTones, ToneOneSoundsItsFrequencyWithoutTheNoiseSamples)
{
    // Without the harmonics and the pitch movement the zero crossings count the fundamental alone.
    // The first 4410 frames, 0.1 s, are left out as the start of the hit.
    auto plain = [&] {
        set("MKtHarmLevel", 0.0f);
        set("MKtPitch", 0.0f);
    };
    const std::vector<float> low = hit(plain, 22050);
    EXPECT_NEAR(crossingFrequency(low, 4410, low.size(), 44100.0f), 127.0, 1.27);
    const std::vector<float> high = hit(plain, 22050, false, 60);
    EXPECT_NEAR(crossingFrequency(high, 4410, high.size(), 44100.0f), 254.0, 2.54);
}

TEST_F(DrumSynthTones, TheAttackGivesAClickRampAndAtItsTopAFadeIn)
{
    const auto quiet = [&](float attack) {
        return hit([&] {
            set("MKtAttack", attack);
            set("MKtHarmLevel", 0.0f);
            set("MKtPitch", 0.0f);
            set("MKtSpike", 0.0f);
            set("MKtDecay", 1.0f);
        }, 4410);
    };
    // 0.5: a ramp over 0.5 ms (22 frames) towards the spike value, then the
    // tone at full level (its first value is the table at phase 0.75).
    const std::vector<float> half = quiet(0.5f);
    EXPECT_GT(half[10], half[5]);
    EXPECT_GT(half[20], half[10]);
    const std::vector<float> loud = quiet(0.0f);
    EXPECT_NEAR(peak(half, 100, 4410), peak(loud, 100, 4410), 0.01 * peak(loud, 100, 4410));
    // 1.0: a 0.9 ms click (40 frames), then a 50 ms fade-in.
    const std::vector<float> top = quiet(1.0f);
    EXPECT_GT(top[38], top[20]);
    // Frames 100 to 300 lie early in the 50 ms fade, which runs from about frame 40 to 2245. The
    // next check starts at 2400, where the tone has to be back at full level.
    EXPECT_LT(peak(top, 100, 300), 0.2 * peak(loud, 100, 300));
    EXPECT_NEAR(peak(top, 2400, 4410), peak(loud, 2400, 4410), 0.02 * peak(loud, 2400, 4410));
}

TEST_F(DrumSynthTones, TheSpectrumKeepsItsStartOrMovesToItsEnd)
{
    // Measures one partial at its start ratio 2.44 and its end ratio 2.5, about 310 and 317.5 Hz.
    // The half second used resolves roughly 2 Hz, enough to keep the two apart.
    auto partials = [&](float speed) {
        const std::vector<float> x = hit([&] {
            set("MKtHarmLevel", 1.0f);
            set("MKtHarmHigh", 0.0f); // slope 1: every partial as loud
            set("MKtHarmDamp", 1.0f);
            set("MKtPitch", 0.0f);
            set("MKtDecay", 1.0f);
            set("MKtHarmonizeSpeed", speed);
        }, 44100);
        return std::pair{magnitudeAt(x, 22050, 44100, 127.0 * 2.44, 44100.0f),
                         magnitudeAt(x, 22050, 44100, 127.0 * 2.5, 44100.0f)};
    };
    const auto still = partials(0.005f);
    EXPECT_GT(still.first, 10.0 * still.second) << "the start spectrum for the whole hit";
    const auto moving = partials(0.9f);
    EXPECT_GT(moving.second, 10.0 * moving.first);
}

TEST_F(DrumSynthTones, WidthZeroIsMonoAndModulatorTwoIntoAnIdleModulatorOneIsInaudible)
{
    const auto narrow = [&] { set("MKtHarmWidth", 0.0f); };
    EXPECT_EQ(hit(narrow, 8192, false), hit(narrow, 8192, true));
    EXPECT_NE(hit([] {}, 8192, false), hit([] {}, 8192, true));

    // The second modulator feeds only the first one, whose own depth is 0, so no setting of the
    // second may change a single sample.
    const auto routed = [&](float fm2) {
        return hit([&] {
            set("MKtFM", 0.0f);
            set("MKtFM2", fm2);
            set("MKtFM2ToFM1", 1.0f);
        }, 8192);
    };
    EXPECT_EQ(routed(0.8f), routed(0.0f));
    const auto direct = hit([&] { set("MKtFM2", 0.8f); }, 8192);
    EXPECT_NE(direct, routed(0.0f));
}

TEST_F(DrumSynthTones, VariantsLeaveTheOutputAsTheFullComputation)
{
    // Short decays on the modulators, the drive and the partials let them die away while the tone
    // itself still sounds, which is when a reduced variant can take over.
    const auto settings = [&] {
        set("MKtFM", 0.3f);
        set("MKtFMDecay", 0.2f);
        set("MKtFM2", 0.2f);
        set("MKtFM2Decay", 0.2f);
        set("MKtDist", 0.5f);
        set("MKtDistDecay", 0.2f);
        set("MKtHarmDamp", 0.1f);
        set("MKtDecay", 0.6f);
    };
    for (float width : {0.5f, 0.0f}) {
        std::vector<float> out[2];
        for (int full = 0; full < 2; ++full) {
            make(44100.0f, kNoContent);
            toneAlone();
            settings();
            set("MKtHarmWidth", width);
            // Has to follow make, which brings a fresh module, and precede the note. Pass 0 allows
            // the variants, pass 1 computes everything.
            synth->setToneVariants(full == 0);
            note(48);
            Stereo s = render(44100);
            out[full] = s.left;
            // Both channels go into one vector, so a single loop compares left and right.
            out[full].insert(out[full].end(), s.right.begin(), s.right.end());
            if (full == 0) {
                EXPECT_EQ(DrumSynth::stateOf(synth->voices())->tone[0].variant, 5)
                    << "partials, modulators and drive died away";
            }
        }
        for (size_t i = 0; i < out[0].size(); ++i)
            ASSERT_NEAR(out[0][i], out[1][i], 1e-6) << width << " at " << i;
    }
}

// ---------------------------------------------------------------------------
// Block sizes

TEST_F(DrumSynthVoices, OutputDoesNotDependOnTheBlockSize)
{
    for (float r : {44100.0f, 48000.0f, 96000.0f}) {
        std::vector<Stereo> live;
        std::vector<Stereo> replay;
        std::vector<Stereo> nine;
        // The first entry is the reference for the others. The last one mixes odd lengths, so
        // block edges fall at changing places in the sound.
        for (const std::vector<int>& blocks :
             std::vector<std::vector<int>>{{4096}, {1}, {64}, {7, 300, 13, 1, 555}}) {
            // The nine-kick live only: with it no hit is cached.
            make(r);
            kickAlone();
            set("MK9On", 1.0f);
            note(48);
            Stereo n;
            render(n, int(0.3f * r), blocks);
            nine.push_back(n);

            make(r);
            kickAlone();
            set("KDecay", 0.1f);
            set("MKtOn", 1.0f);
            set("MKt2On", 1.0f);
            set("MKtFM", 0.4f);
            set("MKt2FM2", 0.4f);
            set("MKtDist", 0.5f);
            note(48);
            Stereo a;
            render(a, int(0.6f * r), blocks);
            // Stored before the rest of the hit is rendered into the same buffer, so the live
            // comparison covers the first 0.6 s, the part rendered with the block sizes under
            // test.
            live.push_back(a);
            // The recording has to run to its end, or the next note would not find a cache to
            // replay.
            renderOut(a);
            render(a, 64);
            note(48);
            EXPECT_EQ(modeOf(0), 3);
            Stereo b;
            render(b, int(0.6f * r), blocks);
            replay.push_back(b);
        }
        for (size_t k = 1; k < live.size(); ++k) {
            EXPECT_EQ(live[k].left, live[0].left) << r << " " << k;
            EXPECT_EQ(live[k].right, live[0].right) << r << " " << k;
            EXPECT_EQ(nine[k].left, nine[0].left) << r << " " << k;
            EXPECT_EQ(replay[k].left, replay[0].left) << r << " " << k;
        }
    }
}

} // namespace
