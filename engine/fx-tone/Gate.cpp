/*
 * Applies one gain, shared by both channels, that moves between an open and a closed level.
 * Parameter changes are reduced to thresholds, coefficients and level targets, which the block
 * loop reads sample by sample. The loop takes the louder channel's key, picks opening, holding or
 * closing from it, and scales the input in place. Past the tail the same hold and release are
 * worked out for a whole stretch of frames at once. After each block a state value goes into an
 * atomic, from which data requests are answered.
 */
#include "engine/fx-tone/Gate.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat threshold("%.1f", "dB", -60.0f, 0.0f);
vxParameterTypeExp attackTime(nullptr, "s", 0.00001f, 1.0f);
vxParameterTypeExp holdTime(nullptr, "s", 0.001f, 10.0f);
vxParameterTypeExp releaseTime(nullptr, "s", 0.001f, 10.0f);
vxParameterTypeBiPercent range("%+.0f", "%", -100.0f, 100.0f);
vxParameterTypeExp keyFrequency(nullptr, "Hz", 20.0f, 20000.0f);
vxParameterTypeString keyFilters("Out|In|Listen");

// Added to the key ahead of its low-pass, so that in silence the filter states settle near this
// value instead of decaying into denormals.
constexpr float kFeed = 1e-8f;
// Below a thousandth of its range the attack is instant.
constexpr float kInstantAttack = 0.001f;

// 1 - e^(-1 / (t rate)): a time constant of t seconds.
float timeCoefficient(float seconds, float inverseRate)
{
    // At 48 kHz, 1 ms gives 1 - e^(-1/48), about 0.0206; after 48 such steps about 37 % of the
    // distance is left.
    return 1.0f - std::exp(-inverseRate / seconds);
}

// Moves `gain` toward `level` by `coefficient`; 1 lands on it exactly.
void approach(float& gain, float level, float coefficient)
{
    // The separate case for 1 avoids the rounding of gain + (level - gain), which can miss the
    // level by a last bit.
    gain = coefficient >= 1.0f ? level : gain + (level - gain) * coefficient;
}

} // namespace

const vxParameterInfo Gate::kTable[kParameterCount] = {
    {kThresh, "Thresh", 0, 0.5f, "Threshold", &threshold, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.0f, "Attack", &attackTime, nullptr, 0, nullptr},
    {kHold, "Hold", 0, 0.5f, "Hold", &holdTime, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.25f, "Release", &releaseTime, nullptr, 0, nullptr},
    {kRange, "Range", 0, 1.0f, "Range", &range, nullptr, 0, nullptr},
    {kHighpass, "Highpass", 0, 0.0f, "Highpass", &keyFrequency, nullptr, 0, nullptr},
    {kLowpass, "Lowpass", 0, 1.0f, "Lowpass", &keyFrequency, nullptr, 0, nullptr},
    {kKeyFilter, "KeyFilter", 0, 0.0f, "Key Filter", &keyFilters, nullptr, 0, nullptr},
};

Gate::Gate(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Gate::prepare(streamInfo);
}

bool Gate::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        m_s1[c] = m_s2[c] = 0.0f;
        m_crossovers[c].reset();
    }
    // The targets have to be derived before the snaps, and the snaps done before the gain is read
    // from the closed level.
    deriveAll();
    m_open.snap();
    m_closed.snap();
    // Starting at the closed level, a gate that gates nothing (Range 0) or
    // ducks passes its first samples untouched.
    m_gain = m_closed.current;
    // A gate prepared again starts closed, not held open from before.
    m_holdCounter = 0;
    // No frequency is negative, so the next rendered block is sure to set the crossovers.
    m_highpassApplied = -1.0f;
    m_state.store(kResting, std::memory_order_relaxed);
    return true;
}

const void* Gate::getData(int id, int* length)
{
    if (id != kDataState)
        return ToneEffect::getData(id, length);
    // The reply is a pointer, so the value is copied into a member that outlives the call; the
    // next request overwrites it.
    m_reply = m_state.load(std::memory_order_relaxed);
    *length = int(sizeof m_reply);
    return &m_reply;
}

void Gate::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kThresh:
        // Stored as a linear amplitude, so the loop compares without a logarithm: 0.5 is -30 dB,
        // about 0.0316.
        m_threshold = std::pow(10.0f, (60.0f * v - 60.0f) * 0.05f);
        break;
    case kAttack:
        m_attack = v < kInstantAttack ? 1.0f : timeCoefficient(attackTime.toPlain(v), inverseRate);
        break;
    case kHold:
        m_holdLength = int(holdTime.toPlain(v) * rate);
        break;
    case kRelease:
        m_release = timeCoefficient(releaseTime.toPlain(v), inverseRate);
        break;
    case kRange: {
        // The level is squared: at v = 0.75, r is 0.5 and the closed level 0.25 with the open one
        // at 1. At v = 0.25 the two swap, which makes the ducker. At v = 0.5 both are 1 and the
        // gate does nothing.
        const float r = 2.0f * v - 1.0f;
        if (r > 0.0f) {
            m_open.target = 1.0f;
            m_closed.target = std::max((1.0f - r) * (1.0f - r), kFloor);
        } else {
            m_closed.target = 1.0f;
            m_open.target = std::max((r + 1.0f) * (r + 1.0f), kFloor);
        }
        break;
    }
    case kHighpass:
        // As a fraction of the Nyquist frequency. The crossovers are set from it at the start of
        // the next rendered block.
        m_highpass = keyFrequency.toPlain(v) * 2.0f * inverseRate;
        break;
    case kLowpass:
        // At the top of the slider a coefficient of 1 makes the two-stage low-pass hand its input
        // straight through: s1 becomes y - s2, and s2 then becomes y.
        m_lowpass = v > 0.999f ? 1.0f : onePoleCoefficient(keyFrequency.toPlain(v) * inverseRate);
        break;
    case kKeyFilter:
        m_keyFilter = keyFilters.toIndex(v);
        break;
    default:
        break;
    }
}

void Gate::tailEnded(int frames)
{
    m_holdCounter = std::min(m_holdCounter, m_holdLength);
    m_open.snap();
    m_closed.snap();
    // The hold goes on through silence. With 100 samples left and 512 frames, the remaining 412
    // count as closing time.
    if (m_holdCounter > frames) {
        m_holdCounter -= frames;
        return;
    }
    const int rest = frames - m_holdCounter;
    m_holdCounter = 0;
    const float closed = m_closed.current;
    if (m_gain == closed)
        return;
    const float c = m_gain >= closed ? m_release : m_attack;
    // Each step of approach() leaves (1 - c) of the distance, so n steps leave (1 - c)^n: c = 0.01
    // over 100 samples leaves about 37 %.
    m_gain = closed + (m_gain - closed) * std::pow(1.0f - c, float(rest));
    if (m_gain - closed < kFloor)
        m_gain = closed;
}

void Gate::renderBlock(float** buffers, int frames, int offset)
{
    // The hold time may have been shortened while a longer hold was running; the counter must not
    // outlast the new length.
    m_holdCounter = std::min(m_holdCounter, m_holdLength);
    if (m_highpass != m_highpassApplied) {
        m_highpassApplied = m_highpass;
        for (AllpassCrossover& x : m_crossovers)
            x.setFrequency(m_highpass);
    }
    m_open.beginBlock(controlStep);
    m_closed.beginBlock(controlStep);
    float* out[2] = {buffers[0], buffers[1]};
    bool opened = false;
    for (int i = offset; i < offset + frames; ++i) {
        float key[2] = {out[0][i], out[1][i]};
        if (m_keyFilter != kOut) {
            for (int c = 0; c < 2; ++c) {
                const float y = key[c] + kFeed;
                // The second state is the low-passed key. It is updated from the first one's new
                // value, so these two lines must keep their order.
                m_s1[c] += (y - m_s1[c] - m_s2[c]) * m_lowpass;
                m_s2[c] += m_lowpass * m_s1[c];
                m_crossovers[c].split(double(m_s2[c]));
                key[c] = float(m_crossovers[c].highBand());
            }
        }
        // The louder channel decides for both, so the stereo image doesn't shift when the gate
        // moves.
        const float k = std::max(std::fabs(key[0]), std::fabs(key[1]));
        if (k > m_threshold) {
            m_holdCounter = m_holdLength;
            opened = true;
            approach(m_gain, m_open.current, m_attack);
        } else if (m_holdCounter != 0) {
            --m_holdCounter;
            approach(m_gain, m_keyFilter == kOut ? m_open.current : m_open.target, m_attack);
        } else {
            approach(m_gain, m_closed.current, m_release);
        }
        m_open.next();
        m_closed.next();
        if (m_keyFilter == kListen) {
            out[0][i] = key[0];
            out[1][i] = key[1];
        } else {
            out[0][i] *= m_gain;
            out[1][i] *= m_gain;
        }
    }
    if (m_keyFilter == kOut) {
        // The key filters tick on with nothing in them.
        for (int c = 0; c < 2; ++c) {
            // Cleared after each block with the filter out, so switching it in starts the low-pass
            // from rest and not from an old key.
            m_s1[c] = m_s2[c] = 0.0f;
            m_crossovers[c].split(0.0);
        }
    }
    m_state.store(opened ? kOpened : (m_holdLength != 0 ? kHolding : kResting), std::memory_order_relaxed);
}

} // namespace Nox::T8
