// Each synthesised voice sounds like what its folder promises: the band its
// energy sits in, its length, and the shape that tells it apart.
#include "AudioMeasures.h"

#include "tools/contentbuilder/ContentArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace contentbuilder;

namespace {

std::vector<double> monoOf(const Audio& audio)
{
    std::vector<double> mono(size_t(audio.frames()), 0.0);
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < audio.channels; ++c)
            mono[i] += audio.values[i * size_t(audio.channels) + size_t(c)] / audio.channels;
    return mono;
}

struct Sound
{
    const InstrumentDefinition* instrument;
    Audio audio;
    std::vector<double> mono;
};

const std::vector<Sound>& sounds()
{
    static const std::vector<Sound> all = [] {
        std::vector<Sound> v;
        for (const InstrumentDefinition& d : instruments()) {
            Audio a = synthesise(d.recipe);
            std::vector<double> m = monoOf(a);
            v.push_back({&d, std::move(a), std::move(m)});
        }
        return v;
    }();
    return all;
}

std::string labelOf(const Sound& s)
{
    return std::string(voices()[size_t(s.instrument->voice)].word) + "/" + s.instrument->fileName;
}

// Per voice: length bounds, one band that holds most of the energy, and
// where the strongest bin lies.
struct Character
{
    int voice;
    double minSeconds, maxSeconds;
    double bandLowHz, bandHighHz, minBandShare;
    double peakLowHz, peakHighHz;
};

const Character kCharacters[] = {
    {0, 0.3, 1.0, 0, 200, 0.8, 40, 160},          // kick: a low sweep
    {1, 0.15, 0.5, 100, 12000, 0.95, 150, 12000}, // snare: tone and noise, checked apart below
    {2, 0.05, 0.2, 1000, 4000, 0.6, 1500, 1900},  // rim: click and a tone near 1.7 kHz
    {3, 0.25, 0.6, 500, 5000, 0.75, 700, 2500},   // clap: band-passed noise
    {4, 0.03, 0.1, 5000, 22050, 0.8, 5000, 22050}, // closed hi-hat
    {5, 0.3, 0.6, 5000, 22050, 0.8, 5000, 22050},  // open hi-hat
    {6, 0.3, 0.8, 150, 400, 0.7, 180, 280},        // high tom
    {7, 0.3, 0.9, 90, 260, 0.7, 110, 180},         // low tom
    {8, 1.2, 2.0, 1000, 22050, 0.7, 1000, 22050},  // ride
    {9, 1.5, 2.5, 2000, 22050, 0.8, 2000, 22050},  // crash
};

} // namespace

TEST(Sounds, EveryVoiceHasItsLengthBandAndPeak)
{
    std::map<int, int> checked;
    for (const Sound& s : sounds()) {
        const Character* c = nullptr;
        for (const Character& candidate : kCharacters)
            if (candidate.voice == s.instrument->voice)
                c = &candidate;
        ASSERT_NE(c, nullptr) << labelOf(s);
        ++checked[c->voice];
        const double seconds = double(s.audio.frames()) / kSampleRate;
        EXPECT_GE(seconds, c->minSeconds) << labelOf(s);
        EXPECT_LE(seconds, c->maxSeconds) << labelOf(s);
        const measure::Spectrum spectrum(s.mono, kSampleRate);
        EXPECT_GE(spectrum.share(c->bandLowHz, c->bandHighHz), c->minBandShare) << labelOf(s);
        const double peakHz = spectrum.peakHz();
        EXPECT_GE(peakHz, c->peakLowHz) << labelOf(s);
        EXPECT_LE(peakHz, c->peakHighHz) << labelOf(s);
    }
    EXPECT_EQ(checked.size(), size_t(kVoiceCount));
}

TEST(Sounds, LevelIsSensibleAndTheSoundEndsInSilence)
{
    for (const Sound& s : sounds()) {
        const double p = measure::peak(s.mono);
        EXPECT_GT(p, 0.3) << labelOf(s);
        EXPECT_LE(measure::peak(std::vector<double>(s.audio.values.begin(), s.audio.values.end())), 1.0);
        // No click at either end: the first value is near zero and the last
        // 2 ms are far below the peak.
        EXPECT_LT(std::fabs(s.mono.front()), 0.01) << labelOf(s);
        const double seconds = double(s.audio.frames()) / kSampleRate;
        EXPECT_LT(measure::rms(s.mono, kSampleRate, seconds - 0.002, seconds), 0.01 * p) << labelOf(s);
        for (float v : s.audio.values)
            ASSERT_TRUE(std::isfinite(v)) << labelOf(s);
    }
}

TEST(Sounds, DrumsSweepDownwards)
{
    for (const Sound& s : sounds()) {
        const int voice = s.instrument->voice;
        if (voice != 0 && voice != 6 && voice != 7)
            continue;
        const double early = measure::zeroCrossingHz(s.mono, kSampleRate, 0.0, 0.03);
        const double late = measure::zeroCrossingHz(s.mono, kSampleRate, 0.15, 0.3);
        EXPECT_GT(early, late * 1.15) << labelOf(s);
        if (voice == 0) {
            // About 150 Hz falling to about 50 Hz.
            EXPECT_GT(early, 80.0) << labelOf(s);
            EXPECT_LT(late, 70.0) << labelOf(s);
        }
    }
}

TEST(Sounds, SnareMixesALowToneWithNoise)
{
    for (const Sound& s : sounds()) {
        if (s.instrument->voice != 1)
            continue;
        const measure::Spectrum spectrum(s.mono, kSampleRate);
        EXPECT_GE(spectrum.share(120, 400), 0.15) << labelOf(s);
        EXPECT_GE(spectrum.share(1000, 22050), 0.3) << labelOf(s);
    }
}

TEST(Sounds, ClapIsThreeBursts)
{
    constexpr double kHop = 0.001;
    constexpr double kWindow = 0.002;
    for (const Sound& s : sounds()) {
        if (s.instrument->voice != 3)
            continue;
        std::vector<double> envelope;
        for (double t = 0.0; t < 0.045; t += kHop)
            envelope.push_back(measure::rms(s.mono, kSampleRate, t, t + kWindow));
        // An onset: a local maximum three times above the lowest level since
        // the previous onset (silence before the first).
        int onsets = 0;
        double valley = 1e-6;
        for (size_t i = 0; i + 1 < envelope.size(); ++i) {
            valley = std::min(valley, envelope[i]);
            const bool localMax = (i == 0 || envelope[i] >= envelope[i - 1]) && envelope[i] > envelope[i + 1];
            if (localMax && envelope[i] > 3.0 * valley) {
                ++onsets;
                valley = envelope[i];
            }
        }
        EXPECT_EQ(onsets, 3) << labelOf(s);
    }
}

TEST(Sounds, RideRingsOnPartialsAndCrashIsNoise)
{
    for (const Sound& s : sounds()) {
        const int voice = s.instrument->voice;
        if (voice != 8 && voice != 9)
            continue;
        const measure::Spectrum spectrum(s.mono, kSampleRate);
        const double top = spectrum.topShare(0.01);
        const double start = measure::rms(s.mono, kSampleRate, 0.0, 0.1);
        const double after = measure::rms(s.mono, kSampleRate, 1.0, 1.2);
        EXPECT_GT(after, start * 0.01) << labelOf(s) << ": still sounding after a second";
        if (voice == 8) {
            EXPECT_GT(top, 0.5) << labelOf(s);
        } else {
            EXPECT_LT(top, 0.2) << labelOf(s);
            EXPECT_EQ(s.audio.channels, 2) << labelOf(s);
        }
    }
}

TEST(Sounds, SameRecipeSameValues)
{
    // Reseeding per sound: what was made before does not change a sound.
    const InstrumentDefinition& hat = instruments()[10];
    const Audio first = synthesise(hat.recipe);
    synthesise(instruments()[3].recipe);
    const Audio again = synthesise(hat.recipe);
    EXPECT_EQ(first.values, again.values);
}
