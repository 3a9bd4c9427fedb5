/*
 * Synthesises the drum synthesizer's noise files and writes them as 16-bit WAVs into a "Noises"
 * folder. White noise and sums of square waves are the sources; band filters shape them into
 * steady loops or into decaying hits, which are then levelled and interleaved. Random numbers come
 * from one shared generator that is reseeded at the start of each sound. The sounds therefore do
 * not depend on each other's order, but within one sound adding, dropping or moving a draw changes
 * everything drawn after it.
 */
#include "tools/contentbuilder/DrumSynthNoises.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace contentbuilder {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kLowestCentre = 150.0;
constexpr double kHighestCentre = 12000.0;
// The Q of one section; kBandSections of them in series make a narrower band than this alone.
constexpr double kBandQ = 3.0;
constexpr int kBandSections = 4;
// RMS of every looping noise band, about -16 dBFS.
constexpr double kLoopRms = 0.16;
constexpr double kPeak = 0.891; // -1 dBFS
constexpr double kFadeOutSeconds = 0.01;

// Maps a draw of 0 to -1 and a draw of kRandomMax to 1.
double noise()
{
    return double(platform::random15()) / (platform::kRandomMax / 2.0) - 1.0;
}

// A band-pass section with 0 dB at its centre, direct form I.
class BandPass
{
public:
    BandPass(double hz, double q)
    {
        const double w = kTwoPi * hz / kSampleRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        // The filter's middle input coefficient is zero and its last is -b0, so b0 alone is kept
        // and applied to x - x2. Everything is divided by a0 in advance.
        m_b0 = alpha / a0;
        m_a1 = -2.0 * std::cos(w) / a0;
        m_a2 = (1.0 - alpha) / a0;
    }
    // Carries its history from call to call, so each signal needs its own object. The older values
    // must be shifted before the newer ones are overwritten.
    double operator()(double x)
    {
        const double y = m_b0 * (x - m_x2) - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_b0, m_a1, m_a2;
    double m_x1 = 0.0, m_x2 = 0.0, m_y1 = 0.0, m_y2 = 0.0;
};

// First-order high-pass that tilts a source towards the top.
class Brighten
{
public:
    // m_c is the pole. The factor (1 + m_c) / 2 in the step brings the gain to 1 at half the
    // sample rate, while a constant input decays to nothing.
    explicit Brighten(double hz) : m_c(std::exp(-kTwoPi * hz / kSampleRate)) {}
    double operator()(double x)
    {
        const double y = (x - m_x1) * (1.0 + m_c) / 2.0 + m_c * m_y1;
        m_x1 = x;
        m_y1 = y;
        return y;
    }

private:
    double m_c;
    double m_x1 = 0.0, m_y1 = 0.0;
};

// A signal through the band around hz (kBandSections sections).
std::vector<double> bandOf(const std::vector<double>& x, double hz, double q, bool periodic)
{
    std::vector<double> y(x);
    // Each section runs over the whole signal before the next begins, so in a loop the later
    // sections settle on input that already repeats.
    for (int s = 0; s < kBandSections; ++s) {
        BandPass filter(hz, q);
        // A loop is filtered as if it had been playing forever: one pass to
        // settle on its own end, then the pass that is kept.
        if (periodic)
            for (double v : y)
                filter(v);
        for (double& v : y)
            v = filter(v);
    }
    return y;
}

double rmsOf(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

// The first channel sets the frame count; the others must be at least as long.
Audio interleave(const std::vector<std::vector<double>>& channels, double gain)
{
    Audio a;
    a.channels = int(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    a.values.resize(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            a.values[i * channels.size() + c] = float(channels[c][i] * gain);
    return a;
}

std::vector<double> whiteNoise(int frames)
{
    std::vector<double> x(static_cast<size_t>(frames), 0.0);
    for (double& v : x)
        v = noise();
    return x;
}

// Looping noise in the band around hz, one channel per element.
Audio noiseLoop(double hz, int channels, unsigned seed)
{
    // Seeded once for the whole sound: the second channel goes on in the sequence and so gets
    // different noise from the first.
    platform::seedRandom15(seed);
    std::vector<std::vector<double>> out;
    for (int c = 0; c < channels; ++c) {
        std::vector<double> band = bandOf(whiteNoise(kNoiseBandFrames), hz, kBandQ, true);
        const double rms = rmsOf(band);
        // Each channel is levelled by its own RMS, which makes narrow and wide bands equally
        // strong: a band measuring 0.04 is multiplied by 4.
        for (double& v : band)
            v *= kLoopRms / rms;
        out.push_back(std::move(band));
    }
    return interleave(out, 1.0);
}

// Square waves at inharmonic ratios: the metallic core of hats and cymbals.
// With a loop length each frequency is moved to a whole number of cycles in
// it, so the sum repeats exactly.
struct Metal
{
    std::vector<double> frequencies;
    std::vector<double> phases;
};

Metal metal(double base, const double* ratios, int count, int loopFrames)
{
    Metal m;
    for (int i = 0; i < count; ++i) {
        double f = base * ratios[i];
        // f * loopFrames / kSampleRate is the number of cycles in the loop: 12.4 becomes 12, and
        // 0.3 becomes 1, since 0 would leave a constant instead of a tone.
        if (loopFrames > 0)
            f = std::max(1.0, std::round(f * loopFrames / kSampleRate)) * kSampleRate / loopFrames;
        m.frequencies.push_back(f);
        // A random starting point within the cycle, so the squares do not all switch together at
        // frame 0.
        m.phases.push_back(double(platform::random15()) / platform::kRandomMax);
    }
    return m;
}

double metalAt(const Metal& m, int n)
{
    double sum = 0.0;
    for (size_t i = 0; i < m.frequencies.size(); ++i) {
        const double cycles = m.frequencies[i] * n / kSampleRate + m.phases[i];
        sum += (cycles - std::floor(cycles)) < 0.5 ? 1.0 : -1.0;
    }
    return sum / double(m.frequencies.size());
}

// These tables are passed as bare pointers with a separate count, 6 for this one and 7 for the
// next; a change of length has to be made at the callers too.
constexpr double kHatRatios[] = {1.0, 1.4836, 1.7994, 2.5453, 2.6290, 3.8944};
constexpr double kRideRatios[] = {1.0, 1.3419, 1.9017, 2.3322, 2.9764, 3.4116, 4.0981};

// A decaying hit: metal and noise, brightened, with an envelope that ends
// in silence (its last 30 % fade out smoothly).
std::vector<std::vector<double>> metallicHit(int frames, double base, const double* ratios, int count,
                                             double noiseShare, double decaySeconds, double brightHz, unsigned seed)
{
    platform::seedRandom15(seed);
    // Loop length 0 leaves the frequencies where the ratios put them, as a hit need not repeat.
    const Metal m = metal(base, ratios, count, 0);
    const double fadeStart = 0.7 * frames;
    std::vector<std::vector<double>> out(2, std::vector<double>(size_t(frames)));
    for (int c = 0; c < 2; ++c) {
        Brighten bright(brightHz);
        for (int n = 0; n < frames; ++n) {
            double env = std::exp(-double(n) / (decaySeconds * kSampleRate));
            if (n >= fadeStart) {
                // Runs from 1 to 0 and is squared. Measured to frames - 1 so that the last frame
                // itself reaches zero: with 22050 frames the fade goes from 15435 to 22049.
                const double f = std::cos(0.5 * kPi * (n - fadeStart) / (frames - 1 - fadeStart));
                env *= f * f;
            }
            // The second channel reads the same oscillators 7 frames ahead and draws noise of its
            // own, which sets the two sides apart.
            const double x = (1.0 - noiseShare) * metalAt(m, n + 7 * c) + noiseShare * noise();
            // The envelope comes after the filter; the other way round, the filter's tail would
            // outlast the fade.
            out[size_t(c)][size_t(n)] = bright(x) * env;
        }
    }
    return out;
}

// The hit split into the twelve bands, scaled together so the loudest band
// peaks at -1 dBFS.
std::vector<Audio> splitIntoBands(const std::vector<std::vector<double>>& hit)
{
    // The bands are held back until the last is filtered, because the common gain needs the peak
    // over all of them. One gain keeps the balance between the bands as it was in the hit.
    std::vector<std::vector<std::vector<double>>> bands;
    double peak = 0.0;
    for (int b = 0; b < kNoiseBands; ++b) {
        std::vector<std::vector<double>> channels;
        for (const auto& channel : hit) {
            channels.push_back(bandOf(channel, noiseBandCentre(b), kBandQ, false));
            for (double v : channels.back())
                peak = std::max(peak, std::fabs(v));
        }
        bands.push_back(std::move(channels));
    }
    std::vector<Audio> out;
    for (const auto& channels : bands)
        out.push_back(interleave(channels, peak > 0.0 ? kPeak / peak : 1.0));
    // The band filters ring on a little: the last frames fade to zero.
    const int fade = int(kFadeOutSeconds * kSampleRate);
    // With a fade of 441 frames the first is scaled by 440/441 and the last by 0. It can only
    // lower values, so the peak set above still holds. A sound shorter than the fade starts
    // partway down.
    for (Audio& a : out) {
        const int frames = a.frames();
        for (int n = std::max(0, frames - fade); n < frames; ++n)
            for (int c = 0; c < a.channels; ++c)
                a.values[size_t(n * a.channels + c)] *= float(double(frames - 1 - n) / fade);
    }
    return out;
}

// A metallic tone that repeats exactly every loopFrames: its oscillators
// fit the loop and its filters have settled on it.
Audio cymbalLoop(int index)
{
    constexpr int kLoopFrames = 44100;
    static const double kBases[kCymbalLoops] = {205.0, 245.0, 290.0, 340.0, 395.0};
    static const double kColours[kCymbalLoops] = {3500.0, 4500.0, 5500.0, 7000.0, 8500.0};
    platform::seedRandom15(700 + unsigned(index));
    std::vector<std::vector<double>> channels;
    for (int c = 0; c < 2; ++c) {
        // The second channel's base is 0.3 % higher for width; its frequencies are fitted to the
        // loop as well, so both sides still repeat together.
        const Metal m = metal(kBases[index] * (c == 0 ? 1.0 : 1.003), kHatRatios, 6, kLoopFrames);
        std::vector<double> x(kLoopFrames);
        for (int n = 0; n < kLoopFrames; ++n)
            x[size_t(n)] = metalAt(m, n);
        // A much lower Q than kBandQ: the loop is coloured around this frequency, not cut down to
        // a narrow band.
        std::vector<double> y = bandOf(x, kColours[index], 0.9, true);
        channels.push_back(std::move(y));
    }
    double peak = 0.0;
    for (const auto& ch : channels)
        for (double v : ch)
            peak = std::max(peak, std::fabs(v));
    return interleave(channels, peak > 0.0 ? 0.7 / peak : 1.0);
}

// Kept whole, not split into bands. Only a gain follows metallicHit, so its silent ending survives
// and no further fade is needed.
Audio cymbalHit(int frames, double decaySeconds, unsigned seed)
{
    std::vector<std::vector<double>> hit = metallicHit(frames, 420.0, kRideRatios, 7, 0.55, decaySeconds, 3000.0, seed);
    double peak = 0.0;
    for (const auto& ch : hit)
        for (double v : ch)
            peak = std::max(peak, std::fabs(v));
    return interleave(hit, peak > 0.0 ? kPeak / peak : 1.0);
}

std::string numbered(const char* prefix, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.wav", prefix, n);
    return name;
}

} // namespace

double noiseBandCentre(int band)
{
    return kLowestCentre * std::pow(kHighestCentre / kLowestCentre, double(band) / (kNoiseBands - 1));
}

std::vector<NoiseFile> drumSynthNoises()
{
    // The last field marks the sounds that loop. The 100 Hz band is the only mono one.
    std::vector<NoiseFile> files;
    files.push_back({"NoiseBand100Hz.wav", noiseLoop(100.0, 1, 100), true});
    for (int b = 0; b < kNoiseBands; ++b)
        files.push_back({numbered("NoiseBand", b), noiseLoop(noiseBandCentre(b), 2, 200 + unsigned(b)), true});
    const std::vector<Audio> hat =
        splitIntoBands(metallicHit(kOpenHatFrames, 540.0, kHatRatios, 6, 0.45, 0.22, 700.0, 300));
    for (int b = 0; b < kNoiseBands; ++b)
        files.push_back({numbered("OP", b), hat[size_t(b)], false});
    const std::vector<Audio> ride =
        splitIntoBands(metallicHit(kRideFrames, 330.0, kRideRatios, 7, 0.3, 0.4, 500.0, 400));
    for (int b = 0; b < kNoiseBands; ++b)
        files.push_back({numbered("RD", b), ride[size_t(b)], false});
    for (int c = 0; c < kCymbalLoops; ++c)
        files.push_back({numbered("CY", c), cymbalLoop(c), true});
    // The numbers 5 and 6 follow on from the five loops above, so they have to move if
    // kCymbalLoops changes.
    files.push_back({numbered("CY", 5), cymbalHit(22050, 0.09, 500), false});
    files.push_back({numbered("CY", 6), cymbalHit(110250, 0.5, 600), false});
    return files;
}

bool writeDrumSynthContent(const std::string& folder, std::string& log)
{
    const std::filesystem::path noises = std::filesystem::path(folder) / "Noises";
    std::error_code error;
    std::filesystem::create_directories(noises, error);
    if (error) {
        log += "cannot create " + noises.string() + ": " + error.message() + "\n";
        return false;
    }
    int written = 0;
    for (const NoiseFile& f : drumSynthNoises()) {
        const std::vector<std::uint8_t> bytes = encodeWav16(f.audio);
        const std::filesystem::path path = noises / f.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Empty bytes mean the encoder failed; a file that did not open fails at the write. Either
        // one ends the run, and the files written before it stay.
        if (bytes.empty() || !out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) {
            log += "cannot write " + path.string() + "\n";
            return false;
        }
        ++written;
    }
    log += "wrote " + std::to_string(written) + " drum synthesizer noises to " + noises.string() + "\n";
    return true;
}

} // namespace contentbuilder
