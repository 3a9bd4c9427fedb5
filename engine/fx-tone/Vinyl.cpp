#include "engine/fx-tone/Vinyl.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeExp colourFreq(nullptr, "Hz", 50.0f, 5000.0f);
vxParameterTypeExp toneFreq(nullptr, "Hz", 3500.0f, 14000.0f);
vxParameterTypeExp seconds(nullptr, "s", 0.01f, 10.0f);

constexpr std::int32_t kLimitId = nox::fourcc("T8zz");

// Added to the inputs and the states' drives: keeps them off denormals.
constexpr float kFeed = 1e-8f;
// Signal above this (both channels summed) holds the noise at its level.
constexpr float kSignalLevel = 0.003f;
// Below this the envelope, and the thump it struck, have faded out: the
// module may stop. The noise they drive stays a few times below it, under
// -100 dBFS, so stopping cuts nothing audible.
constexpr float kEnvelopeFloor = 1e-6f;
// The largest thump an event strikes, as a multiple of the envelope (Pops at
// its top, every kick of the same sign within one mark).
constexpr float kThumpPerEnvelope = 4.0f;
// A released envelope, and the rumble level that follows it, drop to 0
// here instead of running into denormals.
constexpr float kStateFloor = 1e-20f;
// rand() / 32767 as a multiplication.
constexpr float kUnit = 0.000030518509f;
constexpr float kCrackleGain = 40.0f;
constexpr float kRumbleCorner = 500.0f;
constexpr float kThumpCorner = 32.0f;
// The fast release 'T8zz' switches to, as exp(-kFastRelease / rate).
constexpr float kFastRelease = 7.3f;

float randomUnit()
{
    return float(platform::random15()) * kUnit;
}

} // namespace

const vxParameterInfo Vinyl::kTable[kParameterCount] = {
    {kDrive, "Drive", 0, 0.0f, "Drive", &vxTypes::percent, nullptr, 0, nullptr},
    {kFreq, "Freq", 0, 0.5f, "Freq", &colourFreq, nullptr, 0, nullptr},
    {kReso, "Reso", 0, 0.5f, "Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {kSaturation, "Saturation", 0, 0.5f, "Saturation", &vxTypes::percent, nullptr, 0, nullptr},
    {kWide, "Wide", 0, 1.0f, "Wide", &vxTypes::onOff, nullptr, 0, nullptr},
    {kNoise, "Noise", 0, 0.5f, "Noise Level", &vxTypes::percent, nullptr, 0, nullptr},
    {kDensity, "Density", 0, 0.5f, "Density", &vxTypes::percent, nullptr, 0, nullptr},
    {kTone, "Tone", 0, 1.0f, "Tone", &toneFreq, nullptr, 0, nullptr},
    {kPops, "Pops", 0, 0.33f, "Pops", &vxTypes::percent, nullptr, 0, nullptr},
    {kHold, "Hold", 0, 0.334f, "Hold", &seconds, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.667f, "Release", &seconds, nullptr, 0, nullptr},
};

Vinyl::Vinyl(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Vinyl::prepare(streamInfo);
}

bool Vinyl::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (int c = 0; c < 2; ++c)
        m_s1[c] = m_s2[c] = m_p1[c] = m_p2[c] = 0.0f;
    m_u1 = m_u2 = 0.0f;
    m_thump = 0.0f;
    m_rumbleCoefficient = kRumbleCorner * inverseRate;
    m_thumpCoefficient = kThumpCorner * inverseRate;
    m_limitRequest.store(false, std::memory_order_relaxed);
    deriveAll();
    m_rumble = 0.25f * m_noise;
    m_envelope = 0.0f;
    m_holdCounter = m_holdFrames;
    m_periodDrawn = false;
    m_period = 0;
    m_popCountdown = 0;
    m_mark = -1;
    m_gate = 0;
    m_popCoefficient = 0.0f;
    return true;
}

bool Vinyl::setData(int id, const void* data, int length)
{
    if (id != kLimitId)
        return ToneEffect::setData(id, data, length);
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

void Vinyl::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kDrive:
    case kReso: {
        const float reso = loadValue(kReso);
        const float drive = loadValue(kDrive);
        m_q = 1.0f - 0.7f * reso;
        m_drive = drive * drive * (16.0f - 4.8f * reso);
        break;
    }
    case kFreq:
        m_g = std::min(1.0f, kTwoPi * colourFreq.toPlain(v) * inverseRate);
        break;
    case kSaturation:
        m_blend = 1.0f - v * v;
        break;
    case kWide:
        m_rightSign = vxTypes::onOff.isOn(v) ? -1.0f : 1.0f;
        break;
    case kNoise:
        m_noise = v < 0.5f ? v * v : 10.0f * (v - 0.5f) * (v - 0.5f) + 0.25f;
        m_dirty = true;
        updateTail();
        break;
    case kDensity:
        m_popRate = std::exp(1.69f - 4.69f * v);
        m_crackle = 0.01f + 0.07f * v;
        break;
    case kTone: {
        m_toneSpread = 0.16f + 0.5f * v;
        m_popDamping = 0.35f * (v + 1.0f);
        // Past the limit the curve turns negative and the filter unstable.
        const float f = belowNyquist(toneFreq.toPlain(v) * inverseRate);
        m_tone = (6.7f - 8.0f * f) * f;
        m_dirty = true;
        break;
    }
    case kHold:
        m_holdFrames = int(seconds.toPlain(v) * rate);
        updateTail();
        break;
    case kRelease:
        m_release = std::exp(-std::exp(5.44f - 6.9077f * v) * inverseRate);
        updateTail();
        break;
    default:
        break;
    }
}

void Vinyl::updateTail()
{
    int tail = fifthOfSecond;
    if (m_noise >= kEnvelopeFloor && m_release > 0.0f) {
        // Samples until the level falls below the floor, from the factor as
        // it is stored: near 1 its rounding decides the decay.
        const double perSample = std::log(double(m_release));
        const double longest = 600.0 * double(rate);
        const double decay = perSample < 0.0 ? std::log(double(kEnvelopeFloor) / m_noise) / perSample + 2.0 : longest;
        // A fast release leaves the last thump ringing on its own decay.
        const double thump = std::log(double(kEnvelopeFloor) / (kThumpPerEnvelope * m_noise)) /
                             std::log(1.0 - double(m_thumpCoefficient));
        tail = std::max(tail, int(std::min(longest, double(m_holdFrames) + std::ceil(std::max(decay, thump)))));
    }
    m_tailFrames = tail;
}

void Vinyl::takeRequests()
{
    if (!m_limitRequest.exchange(false, std::memory_order_acquire))
        return;
    m_holdFrames = std::min(m_holdFrames, int(rate));
    if (loadValue(kRelease) > 0.5f)
        m_release = std::exp(-kFastRelease * inverseRate);
    updateTail();
}

bool Vinyl::workPending() const
{
    return m_envelope >= kEnvelopeFloor || std::fabs(m_thump) >= kEnvelopeFloor;
}

void Vinyl::tailEnded(int)
{
    takeRequests();
}

void Vinyl::renderBlock(float** buffers, int frames, int offset)
{
    takeRequests();
    if (!m_periodDrawn) {
        // A random start within one second.
        m_period = int(float(platform::random15()) * rate / float(platform::kRandomMax));
        m_periodDrawn = true;
    }
    if (m_dirty || float(m_popCountdown) > rate * m_popRate) {
        m_popCountdown = 0;
        m_dirty = false;
    }

    const float pops = loadValue(kPops);
    const float thumpStep = 4.0f * pops * pops;
    const float inverseSquare = 1.0f / (float(platform::kRandomMax) * float(platform::kRandomMax));
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float in[2] = {left[i] + kFeed, right[i] + kFeed};
        // Per sample, so the rumble follows a release alike in any block.
        m_rumble = std::min(m_rumble, 0.4f * m_envelope);

        if (std::fabs(in[0] + in[1]) > kSignalLevel) {
            m_envelope = m_noise;
            m_holdCounter = 0;
            if (m_rumble < 0.2f * m_noise)
                m_rumble = 0.4f * m_noise;
        } else if (m_holdCounter < m_holdFrames) {
            ++m_holdCounter;
        } else {
            m_envelope *= m_release;
            if (m_envelope < kStateFloor)
                m_envelope = 0.0f;
        }

        float out[2];
        for (int c = 0; c < 2; ++c) {
            const float x = in[c];
            const float h = x - m_q * m_s1[c] - m_s2[c];
            m_s1[c] += m_g * h;
            m_s2[c] += m_g * m_s1[c];
            const float magnitude = std::fabs(h);
            const float shaped = magnitude + m_blend * (4.0f * h * h - magnitude);
            out[c] = x + (c == 0 ? 1.0f : m_rightSign) * m_drive * shaped;
        }

        float a = randomUnit();
        --m_period;
        if (m_period < 0 || m_period == m_mark) {
            m_thump += (a - 0.5f) * thumpStep * m_envelope;
            if (m_period < 0)
                m_period = int((a + 0.8f) * rate);
            a = randomUnit();
            m_mark = a > 0.75f ? -1 : int(rate * 0.04f * a + 0.02f);
            m_gate = m_mark % 2 != 0 ? 1 : 0;
        }

        m_thump += (kFeed - m_thump) * m_thumpCoefficient;

        const float gated = m_thump * float(m_gate);
        m_u1 += ((gated + (a - 0.5f)) * m_rumble + kFeed - m_u1 - m_u2) * m_rumbleCoefficient;
        m_u2 += m_rumbleCoefficient * m_u1;
        out[0] += m_u2;
        out[1] += m_u2;

        float excitation[2] = {kFeed, kFeed};
        if (a < m_crackle) {
            const float z = kCrackleGain * (a - m_crackle);
            excitation[0] = (m_u2 + m_u1) * z;
            excitation[1] = (m_u2 - m_u1) * z;
        }

        if (--m_popCountdown < 0) {
            m_popCoefficient = m_tone * (1.0f - m_toneSpread * (1.0f - a));
            m_rumble += (0.4f * m_envelope * a - m_rumble) * 0.33f;
            const float a2 = a * a;
            m_popCountdown = int(a2 * a2 * m_popRate * rate);
            for (float& e : excitation) {
                const float r = float(platform::random15());
                e = r * r * inverseSquare * a2 * m_envelope;
            }
        }

        const float struck = float(1 - m_gate) * m_thump;
        for (int c = 0; c < 2; ++c) {
            m_p1[c] += (struck + excitation[c] - m_popDamping * m_p1[c] - m_p2[c]) * m_popCoefficient;
            m_p2[c] += m_popCoefficient * m_p1[c];
            out[c] += m_p2[c];
        }

        left[i] = out[0];
        right[i] = out[1];
    }
    if (m_rumble < kStateFloor)
        m_rumble = 0.0f;
}

} // namespace Nox::T8
