#include "tools/contentbuilder/LeslieImpulses.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace contentbuilder {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The horn's mouth turns on a circle of about 18 cm: 23 samples of travel
// at 44.1 kHz either side of its mean distance.
constexpr double kMeanDelay = 64.0;
constexpr double kTurnDelay = 23.0;
// The cabinet's reflection of the back of the horn comes later and weaker.
constexpr double kReflectionDelay = 40.0;
constexpr double kReflectionLevel = 0.35;
// Facing the listener the horn is loudest; its back still leaks a little.
constexpr double kLeak = 0.2;
// Band limit of the horn's path, as a share of half the rate.
constexpr double kBand = 0.36;
constexpr int kKernelHalf = 16;
constexpr double kPeak = 0.9;

// A windowed sinc of the band limit centred at `delay`, added into h.
void addPath(std::vector<double>& h, double delay, double level)
{
    const int centre = int(std::floor(delay));
    for (int n = centre - kKernelHalf; n <= centre + kKernelHalf + 1; ++n) {
        if (n < 0 || n >= int(h.size()))
            continue;
        const double t = double(n) - delay;
        const double sinc = t == 0.0 ? kBand : std::sin(kPi * kBand * t) / (kPi * t);
        const double window = 0.5 + 0.5 * std::cos(kPi * t / (kKernelHalf + 1));
        h[size_t(n)] += level * sinc * window;
    }
}

void putLE32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(std::uint8_t(v >> (8 * k)));
}

} // namespace

Audio leslieImpulses()
{
    std::vector<std::vector<double>> responses;
    double loudest = 0.0;
    for (int a = 0; a < kLeslieAngles; ++a) {
        const double angle = 2.0 * kPi * a / kLeslieAngles;
        const double facing = std::cos(angle);
        std::vector<double> h(size_t(kLeslieImpulseFrames), 0.0);
        const double front = 0.5 + 0.5 * facing;
        addPath(h, kMeanDelay - kTurnDelay * facing, kLeak + (1.0 - kLeak) * front * front);
        const double back = 1.0 - front;
        addPath(h, kMeanDelay + kReflectionDelay + kTurnDelay * facing,
                kReflectionLevel * (kLeak + (1.0 - kLeak) * back * back));
        for (double v : h)
            loudest = std::max(loudest, std::fabs(v));
        responses.push_back(std::move(h));
    }
    Audio audio;
    audio.channels = 1;
    for (const auto& h : responses)
        for (double v : h)
            audio.values.push_back(float(v * kPeak / loudest));
    return audio;
}

std::vector<std::uint8_t> encodeLeslieImpulses()
{
    std::vector<std::uint8_t> bytes = encodeWav16(leslieImpulses());
    if (bytes.size() < 12)
        return {};
    // 'smpl': manufacturer, product, period, root key 60, fine tune,
    // SMPTE format and offset, one loop, no extra data; the loop: id, type
    // forward, start, end (inclusive), fraction, play count.
    std::vector<std::uint8_t> chunk = {'s', 'm', 'p', 'l'};
    putLE32(chunk, 60);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, std::uint32_t(1000000000.0 / kSampleRate));
    putLE32(chunk, 60);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, 1);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    putLE32(chunk, std::uint32_t(kLeslieImpulseFrames - 1));
    putLE32(chunk, 0);
    putLE32(chunk, 0);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    const std::uint32_t riff = std::uint32_t(bytes.size() - 8);
    for (int k = 0; k < 4; ++k)
        bytes[size_t(4 + k)] = std::uint8_t(riff >> (8 * k));
    return bytes;
}

bool writeLeslieImpulses(const std::string& folder, std::string& log)
{
    const std::filesystem::path path = std::filesystem::path(folder) / kLeslieFile;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        log += "cannot create " + path.parent_path().string() + ": " + error.message() + "\n";
        return false;
    }
    const std::vector<std::uint8_t> bytes = encodeLeslieImpulses();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (bytes.empty() || !out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) {
        log += "cannot write " + path.string() + "\n";
        return false;
    }
    log += "wrote " + std::to_string(kLeslieAngles) + " rotary speaker impulses to " + path.string() + "\n";
    return true;
}

} // namespace contentbuilder
