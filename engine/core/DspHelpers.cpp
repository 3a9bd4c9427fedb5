#include "engine/core/DspHelpers.h"

#include "platform/os/Random.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr int kImpulseSize = kImpulseTaps * kImpulsePhases;
constexpr double kPi = 3.14159265358979323846;

// Reference rows of the impulse at phases 0 and 32, one value per tap.
constexpr double kPhase0[kImpulseTaps] = {
    0.0,     -0.0065, -0.0154, 0.0266,  -0.0433, 0.0620,  -0.0797, 0.0952,
    0.9081,  0.0806,  -0.0738, 0.0594,  -0.0423, 0.0264,  -0.0157, -0.0063,
};
constexpr double kPhase32[kImpulseTaps] = {
    -0.0011, -0.0157, 0.0062,  0.0039,  -0.0272, 0.0741,  -0.1769, 0.6324,
    0.6166,  -0.1784, 0.0764,  -0.0292, 0.0053,  0.0053,  -0.0155, -0.0010,
};

// The impulse is a windowed sinc symmetric about the middle of the table
// (entry n equals entry 1023 - n): a cutoff of 0.9047 of the Nyquist
// frequency, a Lanczos window of 7.34 samples and a gain of 1.0008 fit the
// reference rows to within a hundredth. The remaining difference is known
// at the reference entries and their mirror images and is interpolated
// linearly in between, so the reference rows hold exactly.
constexpr double kCutoff = 0.9047;
constexpr double kWindow = 7.34;
constexpr double kGain = 1.0008;

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

double impulseModel(int n)
{
    const double x = (n - (kImpulseSize - 1) * 0.5) / kImpulsePhases;
    return kGain * kCutoff * sinc(kCutoff * x) * sinc(x / kWindow);
}

// Reference value of entry n when n is a reference entry or its mirror.
double referenceAt(int n)
{
    if (n % kImpulsePhases != 0 && n % kImpulsePhases != kImpulsePhases / 2)
        n = kImpulseSize - 1 - n;
    const int tap = n / kImpulsePhases;
    return n % kImpulsePhases == 0 ? kPhase0[tap] : kPhase32[tap];
}

std::array<float, kImpulseSize> makeImpulse()
{
    std::array<float, kImpulseSize> table{};
    constexpr int half = kImpulsePhases / 2;
    for (int n = 0; n < kImpulseSize; ++n) {
        // Known entries at phases 0, 31, 32 and 63 of every tap.
        const int low = n - n % half;
        const int high = low + half - 1;
        const double lowDifference = referenceAt(low) - impulseModel(low);
        const double highDifference = referenceAt(high) - impulseModel(high);
        const double t = double(n - low) / (high - low);
        table[n] = static_cast<float>(impulseModel(n) + lowDifference + (highDifference - lowDifference) * t);
    }
    return table;
}

// Built at load time, so the audio thread never builds it.
const std::array<float, kImpulseSize> g_impulse = makeImpulse();

float impulseEntry(int n)
{
    return n >= 0 && n < kImpulseSize ? g_impulse[n] : 0.0f;
}

constexpr float kInverseRandomMax = 3.051851e-05f; // 1 / 32767

float uniformRandom()
{
    return static_cast<float>(platform::random15()) * kInverseRandomMax;
}

} // namespace

float gaussianRandom()
{
    float u;
    float s;
    do {
        u = 2.0f * uniformRandom() - 1.0f;
        const float v = 2.0f * uniformRandom() - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f);
    const float g = std::fabs(std::sqrt(-2.0f * std::log(s) / s) * u * 0.6f);
    return g <= 1.0f ? g : uniformRandom();
}

void byteSwap32(void* data, int count)
{
    if (!data)
        return;
    auto* bytes = static_cast<unsigned char*>(data);
    for (int i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}

const float* bandLimitedImpulseTable()
{
    return g_impulse.data();
}

void addBandLimitedImpulse(BandLimitedRing* ring, float position, float gain)
{
    if (!ring)
        return;
    // Written so that NaN lands on 0 too.
    if (!(position >= 0.0f))
        position = 0.0f;
    if (position > 1.0f)
        position = 1.0f;
    const float p = position * kImpulsePhases;
    const int phase = static_cast<int>(p);
    const float t = p - static_cast<float>(phase);
    for (int tap = 0; tap < kImpulseTaps; ++tap) {
        const int n = kImpulsePhases * tap + phase;
        const float before = impulseEntry(n - 1);
        const float value = before + (impulseEntry(n) - before) * t;
        ring->samples[(ring->head + tap) & (kImpulseTaps - 1)] += gain * value;
    }
}

AllpassCrossover::AllpassCrossover(double prototypeA, double prototypeB)
    : m_kA(prototypeA)
    , m_kB(prototypeB)
{
    reset();
}

void AllpassCrossover::setPrototype(double prototypeA, double prototypeB)
{
    m_kA = prototypeA;
    m_kB = prototypeB;
}

void AllpassCrossover::reset()
{
    m_x0 = m_x1 = 0.0;
    m_a0 = m_a1 = 0.0;
    m_b0 = m_b1 = 0.0;
    m_c0 = 0.0;
    setFrequency(0.5f);
    m_offset = static_cast<double>(-1e-10f);
}

void AllpassCrossover::setFrequency(float f)
{
    constexpr float kLowest = 0.0004f;
    constexpr float kHighest = 0.999f;
    constexpr float kHalfPi = 1.5707963705f;
    if (!(f >= kLowest))
        f = kLowest;
    if (f > kHighest)
        f = kHighest;
    const double theta = static_cast<double>(f * kHalfPi);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    m_w = (c - s) / (c + s);
    const double w2 = m_w * m_w;
    // 2 (1 + k) w / (k w^2 + 1) and -(w^2 + k) / (k w^2 + 1) per branch.
    const double scaleA = 1.0 / (m_kA * w2 + 1.0);
    m_gA1 = 2.0 * (1.0 + m_kA) * m_w * scaleA;
    m_gA2 = -(w2 + m_kA) * scaleA;
    const double scaleB = 1.0 / (m_kB * w2 + 1.0);
    m_gB1 = 2.0 * (1.0 + m_kB) * m_w * scaleB;
    m_gB2 = -(w2 + m_kB) * scaleB;
}

float AllpassCrossover::lowPass(float x)
{
    split(static_cast<double>(x));
    return static_cast<float>(m_c0 + m_a0);
}

void AllpassCrossover::split(double x)
{
    const double xNew = x * 0.5 + m_offset;
    const double aNew = (m_a0 - m_x0) * m_gA1 + m_x1 + (m_a1 - xNew) * m_gA2;
    const double bNew = (m_b0 - m_x0) * m_gB1 + m_x1 + (m_b1 - xNew) * m_gB2;
    const double cNew = (m_c0 - bNew) * m_w + m_b0;
    m_x1 = m_x0;
    m_x0 = xNew;
    m_a1 = m_a0;
    m_a0 = aNew;
    m_b1 = m_b0;
    m_b0 = bNew;
    m_c0 = cNew;
}

float readInterpolated(float position, float width, int base, const float* samples, int count)
{
    const int d = static_cast<int>(position);
    const float t = position - static_cast<float>(d);
    int i = base + d;
    if (i > count)
        i -= count + 1;
    if (t + width > 1.0f)
        return (2.0f - width) * samples[i + 1] + (1.0f - t) * samples[i] + (t + width - 1.0f) * samples[i + 2];
    return 2.0f * samples[i] + 2.0f * (width * 0.5f + t) * (samples[i + 1] - samples[i]);
}
