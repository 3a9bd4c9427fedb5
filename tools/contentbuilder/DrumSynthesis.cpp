/*
 * Renders drum sounds from recipes and packs them as 16-bit WAV files in memory. synthesise seeds
 * the random source, hands the recipe to the renderer for its kind, then fades and normalises the
 * result. The renderers build their signals frame by frame from swept or plain sines, filtered
 * noise and exponential decays, leaving the final level to that last step. encodeWav16 quantises
 * the values and runs the engine's WAV writer against a byte vector by swapping the global
 * file-open callback. That callback and g_memoryTarget are shared state, so two encodes must not
 * overlap.
 */
#include "tools/contentbuilder/DrumSynthesis.h"

#include "engine/content/WavWriter.h"
#include "engine/core/T8File.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace contentbuilder {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kPeak = 0.891;          // -1 dBFS
constexpr double kFadeOutSeconds = 0.005;
constexpr double kFadeInSeconds = 0.0003; // keeps the first value from jumping
// An exponential decay over the whole sample reaches about -40 dB at its end.
constexpr double kDecaysPerLength = 4.6;

// Maps a draw of 0 to -1 and a draw of kRandomMax to 1. Each call advances the seeded sequence, so
// adding, removing or reordering calls changes the noise that follows.
double noise()
{
    return double(platform::random15()) / (platform::kRandomMax / 2.0) - 1.0;
}

// Second-order sections from the usual analogue prototypes (bilinear, with
// prewarping), direct form I.
class Biquad
{
public:
    enum class Shape { LowPass, HighPass, BandPass };

    // The cutoff must lie above 0 and below half the sample rate, and q must be above 0 because
    // alpha divides by it.
    Biquad(Shape shape, double hz, double q)
    {
        const double w = kTwoPi * hz / kSampleRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        double b0 = 0, b1 = 0, b2 = 0;
        switch (shape) {
        case Shape::LowPass:
            b0 = (1 - c) / 2;
            b1 = 1 - c;
            b2 = b0;
            break;
        case Shape::HighPass:
            b0 = (1 + c) / 2;
            b1 = -(1 + c);
            b2 = b0;
            break;
        case Shape::BandPass: // 0 dB at the centre
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
            break;
        }
        // Dividing every coefficient by a0 lets the recursion use the new output without a factor
        // of its own.
        const double a0 = 1 + alpha;
        m_b0 = b0 / a0;
        m_b1 = b1 / a0;
        m_b2 = b2 / a0;
        m_a1 = -2 * c / a0;
        m_a2 = (1 - alpha) / a0;
    }

    // Keeps the last two inputs and outputs, so each signal and each channel needs its own
    // instance, fed once per frame in order.
    double operator()(double x)
    {
        const double y = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        // The older slot takes its value before the newer one is overwritten; swapped, both would
        // hold the same sample.
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_b0, m_b1, m_b2, m_a1, m_a2;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

// One over the square root of two: the flattest pass band, 3 dB down at the cutoff.
constexpr double kButterworthQ = 0.70710678118654752;

// Never returns less than 1, so a length of zero still gives one frame and finish can divide by
// its fade lengths.
int framesFor(double seconds)
{
    return std::max(1, int(std::lround(seconds * kSampleRate)));
}

// A sine whose frequency glides exponentially from startHz to endHz.
class SweptSine
{
public:
    SweptSine(double startHz, double endHz, double glideSeconds)
        : m_start(startHz), m_end(endHz), m_glide(glideSeconds)
    {
    }
    // t only selects the current frequency; the phase moves on by one frame per call, so call it
    // exactly once per frame. Accumulating phase keeps the wave continuous while the pitch moves.
    // Gliding from 150 to 50 Hz, the pitch is about 87 Hz after one glideSeconds.
    double operator()(double t)
    {
        const double hz = m_end + (m_start - m_end) * std::exp(-t / m_glide);
        const double value = std::sin(m_phase);
        // Wrapping at a full turn leaves the sine unchanged and keeps the phase small, so
        // precision does not fall on long sounds.
        m_phase = std::fmod(m_phase + kTwoPi * hz / kSampleRate, kTwoPi);
        return value;
    }

private:
    double m_start, m_end, m_glide;
    double m_phase = 0.0;
};

// Gives 1 at t = 0, about 0.1 halfway and about 0.01 at t = seconds.
double decay(double t, double seconds)
{
    return std::exp(-t * kDecaysPerLength / seconds);
}

Audio kick(const Recipe& r)
{
    // The body drops to a third of its starting pitch: 150 Hz falls towards 50 Hz.
    const double endHz = r.pitchHz / 3.0;
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    SweptSine body(r.pitchHz, endHz, 0.045);
    Biquad clickFilter(Biquad::Shape::LowPass, 3000.0, kButterworthQ);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        // The click has a fixed 1.5 ms time constant, so it is below one percent after 7 ms
        // whatever the recipe's length; colour sets its level.
        const double click = r.colour * clickFilter(noise()) * std::exp(-t / 0.0015);
        out.values[size_t(i)] = float(body(t) * decay(t, r.seconds) + click);
    }
    return out;
}

Audio snare(const Recipe& r)
{
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    SweptSine low(r.pitchHz * 1.15, r.pitchHz, 0.02);
    // With a pitch of 200 Hz this glides from 352 to 320 Hz, while the low tone goes from 230 to
    // 200 Hz.
    SweptSine high(r.pitchHz * 1.6 * 1.1, r.pitchHz * 1.6, 0.02);
    Biquad highPass(Biquad::Shape::HighPass, 1000.0, kButterworthQ);
    Biquad lowPass(Biquad::Shape::LowPass, 9000.0, kButterworthQ);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double tone = low(t) * std::exp(-t / 0.06) + 0.4 * high(t) * std::exp(-t / 0.035);
        const double rattle = lowPass(highPass(noise())) * decay(t, r.seconds);
        // colour crossfades from pure tone at 0 to pure rattle at 1. Only the rattle follows the
        // recipe's length; both tones die at fixed rates.
        out.values[size_t(i)] = float((1.0 - r.colour) * tone + r.colour * 2.0 * rattle);
    }
    return out;
}

Audio rim(const Recipe& r)
{
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    Biquad clickFilter(Biquad::Shape::HighPass, 2000.0, kButterworthQ);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double click = clickFilter(noise()) * std::exp(-t / 0.0006);
        // The pitch is constant here, so the phase can come straight from t. The 2.37 ratio keeps
        // the short overtone out of tune with the fundamental.
        const double tone = std::sin(kTwoPi * r.pitchHz * t) * decay(t, r.seconds) +
                            0.25 * std::sin(kTwoPi * r.pitchHz * 2.37 * t) * std::exp(-t / 0.008);
        out.values[size_t(i)] = float(0.6 * click + tone);
    }
    return out;
}

Audio clap(const Recipe& r)
{
    // Three hands a few milliseconds apart; the last one rings on.
    constexpr double kBurstStarts[] = {0.0, 0.011, 0.022};
    constexpr double kBurstDecay = 0.0035;
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    Biquad band(Biquad::Shape::BandPass, r.pitchHz, 1.2);
    Biquad band2(Biquad::Shape::BandPass, r.pitchHz, 1.2);
    const double tailStart = kBurstStarts[2];
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        double envelope = 0.0;
        // Only the first two hands use the short burst. When the second starts at 11 ms the first
        // has fallen to about 0.04, so the hits stay distinct.
        for (double start : {kBurstStarts[0], kBurstStarts[1]})
            if (t >= start)
                envelope += std::exp(-(t - start) / kBurstDecay);
        // The tail decays over what remains after 22 ms, so it still ends near -40 dB. A shorter
        // recipe runs out of frames before reaching this branch.
        if (t >= tailStart)
            envelope += decay(t - tailStart, r.seconds - tailStart);
        out.values[size_t(i)] = float(band2(band(noise())) * envelope);
    }
    return out;
}

Audio hiHat(const Recipe& r)
{
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    // Two equal high passes in series double the slope, leaving little below pitchHz.
    Biquad first(Biquad::Shape::HighPass, r.pitchHz, kButterworthQ);
    Biquad second(Biquad::Shape::HighPass, r.pitchHz, kButterworthQ);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        out.values[size_t(i)] = float(second(first(noise())) * decay(t, r.seconds));
    }
    return out;
}

Audio tom(const Recipe& r)
{
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    SweptSine body(r.pitchHz * 1.25, r.pitchHz, 0.06);
    // The attack noise is centred two octaves above the drum's pitch, at 400 Hz for a 100 Hz tom.
    Biquad skin(Biquad::Shape::BandPass, r.pitchHz * 4.0, 0.8);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double attack = 0.15 * skin(noise()) * std::exp(-t / 0.01);
        out.values[size_t(i)] = float(body(t) * decay(t, r.seconds) + attack);
    }
    return out;
}

Audio ride(const Recipe& r)
{
    // Partials of a struck plate: ratios far from whole numbers.
    struct Partial
    {
        // decayShare is the fraction of the recipe's length in which a partial falls to about -40
        // dB, so the partials fade at different times.
        double ratio, level, decayShare;
    };
    constexpr Partial kPartials[] = {
        {1.000, 0.35, 0.6}, {1.483, 0.45, 0.7}, {1.932, 0.55, 0.8}, {2.546, 0.7, 1.0},
        {3.171, 0.8, 0.9},  {4.053, 0.7, 0.8},  {5.270, 0.6, 0.7},  {6.614, 0.5, 0.6},
        {8.119, 0.4, 0.5},  {10.33, 0.3, 0.4},
    };
    const int n = framesFor(r.seconds);
    Audio out;
    out.values.resize(size_t(n));
    Biquad sizzleFilter(Biquad::Shape::HighPass, 6000.0, kButterworthQ);
    // Random starting phases keep the partials from all rising together at the first frame. These
    // draws come before any noise, so changing the number of partials also shifts the sizzle.
    std::vector<double> phases(std::size(kPartials));
    for (size_t k = 0; k < phases.size(); ++k)
        phases[k] = kTwoPi * double(platform::random15()) / platform::kRandomMax;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        double value = 0.0;
        for (size_t k = 0; k < phases.size(); ++k) {
            const Partial& p = kPartials[k];
            value += p.level * std::sin(phases[k] + kTwoPi * r.pitchHz * p.ratio * t) *
                     decay(t, r.seconds * p.decayShare);
        }
        value += 0.25 * sizzleFilter(noise()) * decay(t, r.seconds * 0.5);
        out.values[size_t(i)] = float(value);
    }
    return out;
}

Audio crash(const Recipe& r)
{
    const int n = framesFor(r.seconds);
    Audio out;
    out.channels = 2;
    out.values.resize(size_t(n) * 2);
    // One filter per channel, because each carries its own history.
    Biquad highPass[2] = {{Biquad::Shape::HighPass, 2500.0, kButterworthQ}, {Biquad::Shape::HighPass, 2500.0, kButterworthQ}};
    Biquad body[2] = {{Biquad::Shape::BandPass, 5000.0, 0.7}, {Biquad::Shape::BandPass, 5200.0, 0.7}};
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double attack = 1.0 - std::exp(-t / 0.002);
        for (int c = 0; c < 2; ++c) {
            // A separate draw per channel makes left and right differ, which gives the stereo
            // width.
            const double x = noise();
            const double value = (highPass[c](x) + 0.6 * body[c](x)) * attack * decay(t, r.seconds);
            // Channels are interleaved: frame 3 on the right lands at index 7.
            out.values[size_t(i) * 2 + size_t(c)] = float(value);
        }
    }
    return out;
}

// Peak to kPeak, a fade-in of a few values and a fade-out to silence.
void finish(Audio& audio)
{
    const int frames = audio.frames();
    const int fadeIn = std::min(frames, framesFor(kFadeInSeconds));
    const int fadeOut = std::min(frames, framesFor(kFadeOutSeconds));
    // In a very short sound the two fades overlap and their gains multiply. The first and last
    // frames both come out as zero.
    for (int i = 0; i < frames; ++i) {
        double gain = 1.0;
        if (i < fadeIn)
            gain *= double(i) / fadeIn;
        const int fromEnd = frames - 1 - i;
        if (fromEnd < fadeOut)
            gain *= 0.5 - 0.5 * std::cos(kPi * fromEnd / fadeOut);
        for (int c = 0; c < audio.channels; ++c)
            audio.values[size_t(i) * size_t(audio.channels) + size_t(c)] *= float(gain);
    }
    // Measured after the fades, so the peak that survives them is what reaches kPeak. One factor
    // for all channels keeps their balance.
    float peak = 0.0f;
    for (float v : audio.values)
        peak = std::max(peak, std::fabs(v));
    // Pure silence is left as it is, which avoids dividing by zero.
    if (peak > 0.0f)
        for (float& v : audio.values)
            v = float(v * kPeak / peak);
}

// Collects what the WAV writer writes. Installed as the engine's file-open
// function only while one file is written.
class MemoryFile : public Nox::T8::T8File
{
public:
    // Clears the target at once. The vector is only referenced, so it must outlive this object.
    explicit MemoryFile(std::vector<std::uint8_t>& target) : m_bytes(target) { m_bytes.clear(); }
    int size() override { return int(m_bytes.size()); }
    int position() override { return m_position; }
    bool seek(int offset) override
    {
        if (offset < 0 || size_t(offset) > m_bytes.size())
            return false;
        m_position = offset;
        return true;
    }
    int read(void* buffer, int n) override
    {
        const int count = std::max(0, std::min(n, size() - m_position));
        if (count > 0)
            std::memcpy(buffer, m_bytes.data() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    // Overwrites at the current position and grows the vector only past its end: 4 bytes at
    // position 4 of a 44-byte file leave the size at 44 and the position at 8.
    bool write(const void* data, int n) override
    {
        if (n < 0)
            return false;
        const size_t end = size_t(m_position) + size_t(n);
        if (end > m_bytes.size())
            m_bytes.resize(end);
        if (n > 0)
            std::memcpy(m_bytes.data() + m_position, data, size_t(n));
        m_position = int(end);
        return true;
    }

private:
    std::vector<std::uint8_t>& m_bytes;
    int m_position = 0;
};

std::vector<std::uint8_t>* g_memoryTarget = nullptr;

// Ignores the name. Yields null for reading, or when no encode has set a target.
Nox::T8::T8File* openMemoryFile(const char*, bool forWriting)
{
    return forWriting && g_memoryTarget ? new MemoryFile(*g_memoryTarget) : nullptr;
}

} // namespace

Audio synthesise(const Recipe& recipe)
{
    // Seeding before rendering makes a recipe give the same values each time, independent of what
    // was rendered earlier.
    platform::seedRandom15(recipe.seed);
    Audio audio;
    switch (recipe.kind) {
    case SoundKind::Kick: audio = kick(recipe); break;
    case SoundKind::Snare: audio = snare(recipe); break;
    case SoundKind::Rim: audio = rim(recipe); break;
    case SoundKind::Clap: audio = clap(recipe); break;
    case SoundKind::HiHat: audio = hiHat(recipe); break;
    case SoundKind::Tom: audio = tom(recipe); break;
    case SoundKind::Ride: audio = ride(recipe); break;
    case SoundKind::Crash: audio = crash(recipe); break;
    }
    finish(audio);
    return audio;
}

std::vector<std::uint8_t> encodeWav16(const Audio& audio)
{
    constexpr int kBits = 16;
    std::vector<std::uint8_t> pcm;
    pcm.reserve(audio.values.size() * 2);
    for (float v : audio.values) {
        // Clamping comes first so the result fits 16 bits. The scale is symmetric: -1 becomes
        // -32767, and 0.891 becomes 29195.
        const long q = std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0);
        // Low byte first, as WAV requires: 29195 is stored as 0x0B, 0x72.
        pcm.push_back(std::uint8_t(q & 0xFF));
        pcm.push_back(std::uint8_t((q >> 8) & 0xFF));
    }
    std::vector<std::uint8_t> file;
    // Must be set before the writer opens its file, since openMemoryFile returns null without it.
    g_memoryTarget = &file;
    const Nox::T8::FileOpenFunction previous = Nox::T8::setFileOpenCallback(&openMemoryFile);
    Nox::T8::T8File* out = WavFileWriter::open("memory.wav", kSampleRate, kBits, audio.channels);
    bool ok = out && WavFileWriter::writeDataHeader(out, std::uint32_t(pcm.size())) &&
              (pcm.empty() || out->write(pcm.data(), int(pcm.size())));
    // close stands first so that it runs even after a failed write; the other way round, a false
    // ok would skip it.
    ok = WavFileWriter::close(out) && ok;
    // Restored only after close, so the writer sees the memory callback throughout. The target is
    // then cleared because it points at a local vector.
    Nox::T8::setFileOpenCallback(previous);
    g_memoryTarget = nullptr;
    // A failure is reported as an empty vector, never as a partial file.
    if (!ok)
        file.clear();
    return file;
}

} // namespace contentbuilder
