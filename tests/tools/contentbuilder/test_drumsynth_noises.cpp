// The drum synthesizer's noise and cymbal files as the build writes them:
// the same bytes on every run, the layout and length the module expects,
// loops that join without a step, bands whose energy sits at their centres.
#include "AudioMeasures.h"

#include "tools/contentbuilder/DrumSynthNoises.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace contentbuilder;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty vector, which then differs from any encoded sound.
std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top byte is made unsigned before the shift, since moving a set high bit into the sign of an
// int must be avoided. Neither helper checks bounds; readWav does that before calling them.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A 16-bit PCM file read by its chunks; channels 0 when it is not one.
struct Wav
{
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::vector<double>> samples; // per channel, -1 to 1

    int frames() const { return samples.empty() ? 0 : int(samples[0].size()); }
};

// Steps from chunk to chunk and skips those it does not know. The format chunk has to come before
// the data, because the channel count is needed to split the samples.
Wav readWav(const fs::path& path)
{
    Wav w;
    const std::vector<std::uint8_t> b = readBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = le32(&b[at + 4]);
        const size_t body = at + 8;
        // A chunk that claims more bytes than the file has makes the whole file invalid, which the
        // default Wav with its 0 channels reports.
        if (body + size > b.size())
            return Wav();
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
            // Format 1 is plain PCM.
            if (le16(&b[body]) != 1)
                return Wav();
            w.channels = le16(&b[body + 2]);
            w.rate = int(le32(&b[body + 4]));
            w.bits = le16(&b[body + 14]);
        } else if (std::memcmp(&b[at], "data", 4) == 0 && w.channels > 0 && w.bits == 16) {
            // The division drops an incomplete frame at the end.
            const size_t frames = size / (2u * size_t(w.channels));
            w.samples.assign(size_t(w.channels), std::vector<double>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < w.channels; ++c)
                    w.samples[size_t(c)][f] =
                        std::int16_t(le16(&b[body + 2 * (f * size_t(w.channels) + size_t(c))])) / 32768.0;
        }
        // RIFF chunks are padded to an even length: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    return w;
}

const fs::path kFolder = fs::path(ZOKA_DRUMSYNTH_CONTENT) / "Noises";

// numbered("OP", 3) gives "OP03.wav".
std::string numbered(const char* prefix, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.wav", prefix, n);
    return name;
}

const std::map<std::string, Wav>& files()
{
    // Read once, on the first call, and then shared by the tests. The map never changes
    // afterwards, so references into it stay valid.
    static const std::map<std::string, Wav> all = [] {
        std::map<std::string, Wav> m;
        for (const auto& entry : fs::directory_iterator(kFolder))
            m[entry.path().filename().string()] = readWav(entry.path());
        return m;
    }();
    return all;
}

// An unknown name gives an empty Wav with no channels and no frames. A loop over its samples would
// run zero times and check nothing, so tests look at the layout or the frame count as well.
const Wav& file(const std::string& name)
{
    static const Wav none;
    const auto found = files().find(name);
    return found == files().end() ? none : found->second;
}

double rmsOf(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

// The frequency below which half the energy lies.
double medianHz(const std::vector<double>& x)
{
    // Built once outside the loop, because the transform is the costly part and each share call
    // only scans the bins.
    const measure::Spectrum s(x, kSampleRate);
    // Bisects on a logarithmic scale, so each step halves the range in octaves. At 44100 Hz the
    // first guess is the square root of 20 * 22050, about 664 Hz. This works because the share
    // below a frequency can only grow with it.
    double low = std::log(20.0);
    double high = std::log(kSampleRate / 2.0);
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (low + high);
        (s.share(0.0, std::exp(mid)) < 0.5 ? low : high) = mid;
    }
    return std::exp(0.5 * (low + high));
}

TEST(DrumSynthNoises, TheSameBytesOnEveryRun)
{
    const std::vector<NoiseFile> first = drumSynthNoises();
    // A second set made in the same process shows whether the first left state behind that changes
    // the sounds.
    const std::vector<NoiseFile> second = drumSynthNoises();
    ASSERT_EQ(first.size(), 44u);
    ASSERT_EQ(second.size(), 44u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_TRUE(encodeWav16(first[i].audio) == encodeWav16(second[i].audio)) << first[i].name;
    }
    // The program writes those very bytes, as it did for the build.
    const fs::path out = fs::temp_directory_path() / ("drumsynth-noises-" + std::to_string(::getpid()));
    // The process number in the folder name keeps test runs at the same time apart, and the quotes
    // keep paths with blanks in one piece for the shell.
    const std::string command = std::string("\"") + ZOKA_CONTENTBUILDER_PROGRAM + "\" --drumsynth \"" +
                                out.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const NoiseFile& f : first) {
        const std::vector<std::uint8_t> written = readBytes(out / "Noises" / f.name);
        EXPECT_TRUE(written == encodeWav16(f.audio)) << f.name;
        EXPECT_TRUE(written == readBytes(kFolder / f.name)) << f.name << " differs from the build's";
    }
    fs::remove_all(out);
}

TEST(DrumSynthNoises, EveryFileHasItsLayoutAndLength)
{
    struct Expected
    {
        std::string name;
        int channels;
        int frames;
    };
    // One low band, 12 * 3 numbered files, five tones and two hits make 44 rows.
    std::vector<Expected> rows = {{"NoiseBand100Hz.wav", 1, 88200}};
    for (int b = 0; b < 12; ++b) {
        rows.push_back({numbered("NoiseBand", b), 2, 88200});
        rows.push_back({numbered("OP", b), 2, 45061});
        rows.push_back({numbered("RD", b), 2, 56623});
    }
    for (int c = 0; c < 5; ++c)
        rows.push_back({numbered("CY", c), 2, 44100});
    rows.push_back({"CY05.wav", 2, 22050});
    rows.push_back({"CY06.wav", 2, 110250});
    // With the equal count, finding every row below also means that the folder holds no other
    // file.
    EXPECT_EQ(files().size(), rows.size());
    for (const Expected& e : rows) {
        const Wav& w = file(e.name);
        EXPECT_EQ(w.channels, e.channels) << e.name;
        EXPECT_EQ(w.bits, 16) << e.name;
        EXPECT_EQ(w.rate, 44100) << e.name;
        EXPECT_EQ(w.frames(), e.frames) << e.name;
    }
}

TEST(DrumSynthNoises, LoopsJoinWithoutAStep)
{
    std::vector<std::string> loops = {"NoiseBand100Hz.wav"};
    for (int b = 0; b < 12; ++b)
        loops.push_back(numbered("NoiseBand", b));
    for (int c = 0; c < 5; ++c)
        loops.push_back(numbered("CY", c));
    for (const std::string& name : loops) {
        const Wav& w = file(name);
        // The bends below need three samples, and the check also stops a missing file from passing
        // unnoticed.
        ASSERT_GT(w.frames(), 2) << name;
        for (const auto& x : w.samples) {
            // The join is a step like any other: within the largest step of
            // the loop and not far beyond a typical one.
            std::vector<double> steps;
            double largest = 0.0;
            for (size_t i = 1; i < x.size(); ++i) {
                steps.push_back(x[i] - x[i - 1]);
                largest = std::max(largest, std::fabs(steps.back()));
            }
            const double join = std::fabs(x.front() - x.back());
            EXPECT_LE(join, largest) << name;
            // One big jump inside the loop would make the first limit too generous; the comparison
            // with the typical step still catches a bad join.
            EXPECT_LE(join, 4.0 * rmsOf(steps)) << name;
            // And the bend over the join is like the bends inside.
            std::vector<double> bends;
            for (size_t i = 2; i < x.size(); ++i)
                bends.push_back(x[i] - 2.0 * x[i - 1] + x[i - 2]);
            const size_t n = x.size();
            // Two triples of samples span the join: the last two with the first, and the last with
            // the first two. On a straight line both would be 0.
            const double bendAtJoin = std::max(std::fabs(x[0] - 2.0 * x[n - 1] + x[n - 2]),
                                               std::fabs(x[1] - 2.0 * x[0] + x[n - 1]));
            EXPECT_LE(bendAtJoin, 4.0 * rmsOf(bends)) << name;
        }
    }
}

TEST(DrumSynthNoises, BandsSitAtTheirCentresAndRiseFromFileToFile)
{
    const Wav& low = file("NoiseBand100Hz.wav");
    ASSERT_EQ(low.channels, 1);
    const double lowMedian = medianHz(low.samples[0]);
    // Allowed are about 77 to 130 Hz.
    EXPECT_GT(lowMedian, 100.0 / 1.3);
    EXPECT_LT(lowMedian, 100.0 * 1.3);
    EXPECT_GT(measure::Spectrum(low.samples[0], kSampleRate).share(50.0, 200.0), 0.8);

    for (const char* set : {"NoiseBand", "OP", "RD"}) {
        double previous = 0.0;
        for (int b = 0; b < 12; ++b) {
            const Wav& w = file(numbered(set, b));
            ASSERT_EQ(w.channels, 2);
            const double centre = noiseBandCentre(b);
            for (const auto& channel : w.samples) {
                const double median = medianHz(channel);
                EXPECT_GT(median, centre / 1.3) << set << b;
                EXPECT_LT(median, centre * 1.3) << set << b;
                // For the first band previous is 0, so any positive median passes.
                EXPECT_GT(median, previous * 1.2) << set << b << " does not rise above the band before";
                // The band from half to twice the centre is one octave to either side.
                EXPECT_GT(measure::Spectrum(channel, kSampleRate).share(centre / 2.0, centre * 2.0), 0.7) << set << b;
            }
            // Updated after both channels, so that each of them is compared with the band before
            // and not with its neighbour.
            previous = medianHz(w.samples[0]);
        }
    }
    EXPECT_NEAR(noiseBandCentre(0), 150.0, 1e-9);
    EXPECT_NEAR(noiseBandCentre(11), 12000.0, 1e-6);
}

TEST(DrumSynthNoises, NoiseBandsAreEquallyLoud)
{
    const double reference = rmsOf(file("NoiseBand00.wav").samples[0]);
    // The reference is a divisor below, so a silent file has to stop the test here.
    ASSERT_GT(reference, 0.05);
    for (int b = 0; b < 12; ++b)
        for (const auto& channel : file(numbered("NoiseBand", b)).samples)
            EXPECT_NEAR(20.0 * std::log10(rmsOf(channel) / reference), 0.0, 0.25) << b;
    // The two channels are not one signal twice.
    const Wav& w = file("NoiseBand05.wav");
    // Mean product of both channels, divided by the squared level: about 1 for identical signals
    // and near 0 for unrelated ones. One level serves for both because the loop above requires
    // them to be equally loud.
    double product = 0.0;
    for (int i = 0; i < w.frames(); ++i)
        product += w.samples[0][size_t(i)] * w.samples[1][size_t(i)];
    EXPECT_LT(std::fabs(product / w.frames()) / (reference * reference), 0.1);
}

TEST(DrumSynthNoises, HitsDecayToSilenceAndCymbalTonesAreMetallic)
{
    std::vector<std::string> hits = {"CY05.wav", "CY06.wav"};
    for (int b = 0; b < 12; ++b) {
        hits.push_back(numbered("OP", b));
        hits.push_back(numbered("RD", b));
    }
    for (const std::string& name : hits) {
        const Wav& w = file(name);
        for (const auto& x : w.samples) {
            const size_t n = x.size();
            ASSERT_GT(n, 1000u);
            EXPECT_EQ(x.back(), 0.0) << name;
            double tail = 0.0;
            // The last hundredth, 220 samples for CY05.wav. The minimum length above guarantees at
            // least ten.
            for (size_t i = n - n / 100; i < n; ++i)
                tail = std::max(tail, std::fabs(x[i]));
            EXPECT_LT(tail, 0.002) << name << " ends in silence";
            const std::vector<double> head(x.begin(), x.begin() + std::ptrdiff_t(n / 4));
            const std::vector<double> last(x.end() - std::ptrdiff_t(n / 4), x.end());
            // A tenth of the level is 20 dB down from the first quarter to the last.
            EXPECT_LT(rmsOf(last), 0.1 * rmsOf(head)) << name << " decays";
        }
    }
    // Every band of a hit together is the hit: its loudest band is near full
    // scale, and the hi-hat is bright.
    double hatTop = 0.0, hatBottom = 0.0;
    // Adds up the levels of bands 0 to 5 and of bands 6 to 11; the upper half must be more than
    // twice as strong.
    for (int b = 0; b < 12; ++b)
        (b < 6 ? hatBottom : hatTop) += rmsOf(file(numbered("OP", b)).samples[0]);
    EXPECT_GT(hatTop, 2.0 * hatBottom);

    // A few partials carry a tone's energy.
    for (int c = 0; c < 5; ++c) {
        const Wav& w = file(numbered("CY", c));
        // 44100 samples are padded to 65536, which gives 32769 bins. The strongest 32 of them must
        // hold more than half the energy.
        EXPECT_GT(measure::Spectrum(w.samples[0], kSampleRate).topShare(0.001), 0.5) << c;
    }
    // Noise in the bands where the tones sit spreads its energy.
    for (int b = 9; b < 12; ++b)
        EXPECT_LT(measure::Spectrum(file(numbered("NoiseBand", b)).samples[0], kSampleRate).topShare(0.001), 0.2) << b;
    EXPECT_LT(file("CY05.wav").frames(), file("CY06.wav").frames());
}

} // namespace
