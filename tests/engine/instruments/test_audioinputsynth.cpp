// The audio-input synth over a host input: ring and resonator pitches, the
// input choices, the through-path switch, the meter and the choke flag.
#include "SmallInstrumentRig.h"

#include "engine/core/FourCC.h"
#include "engine/instruments/AudioInputSynth.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::AudioInputSynth;

// Plays generated tones, noise or no input through the synth and judges what comes out: spectral
// magnitudes for pitch, sample-by-sample comparison for routing, and voice states for note
// handling. Every case builds a fresh InputRig, so parameters and voices do not carry over. Order
// matters within a case: settings and notes act on the blocks that play() renders afterwards, and
// several checks depend on whether a voice has rendered yet.
constexpr float kRate = 44100.0f;

struct InputRig : SmallInstrumentRig<AudioInputSynth>
{
    InputRig() : SmallInstrumentRig<AudioInputSynth>("AudioInputSynth", kRate, 512) {}

    void set(int index, float value) { module->setParameter(index, value); }
    // Spreads the choices evenly over 0 to 1, so choice 1 of 4 is stored as 1/3. `count` must be
    // at least 2, or the division is by zero.
    void choose(int index, int choice, int count) { set(index, float(choice) / float(count - 1)); }

    // Renders `input` (one buffer per channel; none for no input bus) in
    // blocks of 512; answers the left and right outputs.
    std::vector<float> play(const std::vector<std::vector<float>>& input, int frames, std::vector<float>* right = nullptr)
    {
        std::vector<float> out;
        for (int done = 0; done < frames; done += 512) {
            // The last block may be short: 44100 frames are 86 full blocks and one of 68. Each
            // input buffer must therefore hold at least `frames` samples.
            const int n = std::min(512, frames - done);
            // Room for two channels, so `input` may not hold more; with a mono input the second
            // pointer stays null.
            const float* channels[2] = {};
            for (size_t c = 0; c < input.size(); ++c)
                channels[c] = input[c].data() + done;
            rig.processBlock(input.empty() ? nullptr : channels, int(input.size()), n);
            out.insert(out.end(), rig.output(0), rig.output(0) + n);
            if (right)
                right->insert(right->end(), rig.output(1), rig.output(1) + n);
        }
        return out;
    }
    float meter()
    {
        int length = 0;
        const void* data = module->getData(AudioInputSynth::kDataMeter, &length);
        // Stays at -1 when the data is absent or not four bytes long, a value that fails both
        // checks on the meter.
        float v = -1.0f;
        if (data && length == 4)
            std::memcpy(&v, data, 4);
        return v;
    }
};

std::vector<float> sine(double hz, int frames, float level = 0.5f)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = level * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return s;
}

// Magnitude at `hz` over a Hann window of the signal from `from` on.
double magnitudeAt(const std::vector<float>& s, size_t from, double hz)
{
    double re = 0.0, im = 0.0;
    const size_t n = s.size() - from;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double a = 2.0 * M_PI * hz * double(i) / kRate;
        re += w * s[from + i] * std::cos(a);
        im += w * s[from + i] * std::sin(a);
    }
    return std::sqrt(re * re + im * im);
}

TEST(AudioInputSynthPlay, RingModeGivesTheSumAndDifferenceButNotTheInput)
{
    InputRig r;
    r.choose(AudioInputSynth::kMode, AudioInputSynth::kRing, 3);
    // With the through-path open, the 1000 Hz input itself would reach the output and hide what
    // the ring voice does.
    r.set(AudioInputSynth::kThru, 0.0f);
    r.midi(0x90, 69, 127);
    const std::vector<float> input = sine(1000.0, 44100);
    const std::vector<float> out = r.play({input, input}, 44100);
    // Key 69 is 440 Hz, so a 1000 Hz input gives 1000 - 440 = 560 and 1000 + 440 = 1440. The first
    // 4410 samples, a tenth of a second, are left out to skip the onset.
    const double low = magnitudeAt(out, 4410, 560.0), high = magnitudeAt(out, 4410, 1440.0);
    const double carrier = magnitudeAt(out, 4410, 1000.0);
    EXPECT_GT(low, 0.0);
    EXPECT_NEAR(low / high, 1.0, 0.05);
    // -40 dB asks for a carrier below a hundredth of the weaker sideband.
    EXPECT_LT(20.0 * std::log10(carrier / std::min(low, high)), -40.0);
}

TEST(AudioInputSynthPlay, ResoModeRingsNoiseAtTheKeysPitch)
{
    for (int key : {69, 57}) {
        // The noise comes from the engine's shared source: seeded, the
        // measure does not depend on what ran before in this process.
        platform::seedRandom15(1);
        InputRig r;
        r.choose(AudioInputSynth::kMode, AudioInputSynth::kReso, 3);
        r.choose(AudioInputSynth::kInput, AudioInputSynth::kNoise, 4);
        r.set(AudioInputSynth::kThru, 0.0f);
        r.rig.prepareModule(); // the through-path starts at its target
        r.midi(0x90, key, 127);
        const std::vector<float> out = r.play({}, 44100);
        const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        // The strongest component within half an octave either way.
        double strongest = 0.0, at = 0.0;
        // For key 69 this scans 308 to 616 Hz. The 0.9 s window resolves roughly 1 Hz, so steps of
        // 1 Hz do not jump over a narrow peak.
        for (double f = hz * 0.7; f < hz * 1.4; f += 1.0) {
            const double m = magnitudeAt(out, 4410, f);
            if (m > strongest) {
                strongest = m;
                at = f;
            }
        }
        // One noise run's peak wanders by a few hertz around the resonance.
        EXPECT_NEAR(at, hz, hz * 0.02) << key;
        // Halfway between the pitch and its octave, outside the scanned range: a broad, unpitched
        // noise spectrum would fail here.
        EXPECT_GT(strongest, 10.0 * magnitudeAt(out, 4410, hz * 1.5));
    }
}

TEST(AudioInputSynthPlay, InputChoicesReadTheirChannelsAndAMonoInputForAll)
{
    // Different frequencies and levels make swapped or mixed channels show up in the comparison.
    const std::vector<float> a = sine(300.0, 4096, 0.4f), b = sine(700.0, 4096, 0.2f);
    struct Row
    {
        int choice;
        int channels;
        const std::vector<float>* left;
        const std::vector<float>* right;
    };
    for (const Row row : {Row{AudioInputSynth::kStereo, 2, &a, &b}, Row{AudioInputSynth::kLeft, 2, &a, &a},
                          Row{AudioInputSynth::kRight, 2, &b, &b}, Row{AudioInputSynth::kRight, 1, &a, &a},
                          Row{AudioInputSynth::kStereo, 1, &a, &a}}) {
        SCOPED_TRACE(row.choice * 10 + row.channels);
        InputRig r;
        r.choose(AudioInputSynth::kInput, row.choice, 4);
        std::vector<std::vector<float>> input = {a, b};
        // Dropping `b` leaves a mono input, for which even the right choice must deliver `a`.
        input.resize(size_t(row.channels));
        std::vector<float> right;
        // No note is played, so the output holds the through-path alone.
        const std::vector<float> left = r.play(input, 4096, &right);
        // Thru at unity adds each chosen channel to its side.
        for (size_t i = 0; i < left.size(); i += 97) {
            ASSERT_NEAR(left[i], (*row.left)[i], 1e-6f) << i;
            ASSERT_NEAR(right[i], (*row.right)[i], 1e-6f) << i;
        }
    }
}

TEST(AudioInputSynthPlay, AfterTheSwitchOffMessageThruStaysSilent)
{
    InputRig r;
    const std::vector<float> input = sine(500.0, 8192);
    EXPECT_GT(peakOf(r.play({input, input}, 2048)), 0.4f);
    EXPECT_TRUE(r.module->setData(nox::fourcc("T8zz"), nullptr, 0));
    r.play({input, input}, 2048);
    // Opening the parameter again after the message must not move the target away from zero.
    r.set(AudioInputSynth::kThru, 1.0f);
    EXPECT_EQ(r.module->thruTarget(), 0.0f);
    // The path glides shut and stays shut.
    const std::vector<float> longer = sine(500.0, 44100);
    // A full second lets the glide finish, because the next check demands exact zeros.
    r.play({longer, longer}, 44100);
    EXPECT_EQ(peakOf(r.play({input, input}, 2048)), 0.0f);
}

TEST(AudioInputSynthPlay, TheMeterFallsToZeroAsReadsHalveThePeak)
{
    InputRig r;
    const std::vector<float> loud = sine(500.0, 2048, 0.9f);
    r.play({loud, loud}, 2048);
    EXPECT_GT(r.meter(), 0.9f);
    r.set(AudioInputSynth::kThru, 0.0f);
    const std::vector<float> quiet(2048, 0.0f);
    float last = 1.0f;
    // If each read halves the peak, ten bring 0.9 down to about 0.0009; forty leave a wide margin.
    for (int read = 0; read < 40; ++read) {
        r.play({quiet, quiet}, 512);
        last = r.meter();
    }
    EXPECT_NEAR(last, 0.0f, 0.001f);
    int length = 0;
    const void* info = r.module->getData(nox::fourcc("CADi"), &length);
    // Must stop the test on a mismatch, since the comparison below reads 20 bytes.
    ASSERT_EQ(length, 20);
    const std::int32_t expected[5] = {0, 0, 1, 1, 1};
    EXPECT_EQ(std::memcmp(info, expected, 20), 0);
}

TEST(AudioInputSynthPlay, AChokeNoteReleasesEarlierChokeVoicesThatHaveRendered)
{
    InputRig r;
    const auto chokeNote = [&](int key) {
        unsigned char e[128] = {0x10, static_cast<unsigned char>(key), 100};
        const float gain = 1.0f;
        std::memcpy(e + 12, &gain, 4);
        // This byte is the choke flag; the bytes not set here stay zero.
        e[16] = 1;
        return r.module->handleEvent(e, 0, true);
    };
    ASSERT_TRUE(chokeNote(60));
    ASSERT_TRUE(chokeNote(62)); // 60 has not rendered yet: stays
    // The list is read newest first: behind the head, 62, comes 60, still held in state 4.
    EXPECT_EQ(r.module->voices()->nextInUser->state, 4);
    r.play({}, 512);
    ASSERT_TRUE(r.event({0x10, 64, 100})); // no choke flag: nobody is released
    for (auto* v = r.module->voices()->nextInUser; v; v = v->nextInUser)
        EXPECT_EQ(v->state, 4);
    ASSERT_TRUE(chokeNote(65));
    // 60 and 62 have rendered a block and are released to state 1. 64 stays held, having neither
    // the flag nor a rendered block, and 65 is the new note itself.
    for (auto* v = r.module->voices(); v; v = v->nextInUser)
        EXPECT_EQ(v->state, v->key == 60 || v->key == 62 ? 1 : 4) << v->key;
}

TEST(AudioInputSynthPlay, NoteOffsOfAnyChannelReleaseAndNoInputBusIsSilence)
{
    // 0x9C is a note-on status: sent with velocity 0 below, it has to count as a note-off.
    for (unsigned char off : {0x80, 0x85, 0x9C}) {
        InputRig r;
        r.midi(0x90 | (off & 0x0F), 60, 100);
        r.play({}, 512);
        r.midi(off, 60, 0);
        // One frame is enough for the voice to take up the release, and too short for it to fade
        // out and leave the list.
        r.play({}, 1);
        ASSERT_NE(r.module->voices(), nullptr);
        EXPECT_EQ(r.module->voices()->state, 1);
        EXPECT_EQ(AudioInputSynth::stateOf(r.module->voices()).env.stage, 4);
    }
    InputRig r;
    r.midi(0x90, 60, 127);
    const std::vector<float> out = r.play({}, 4096);
    EXPECT_LT(peakOf(out), 1e-6f) << "voices read the module's silent buffer";
}

} // namespace
