/*
 * Computes a reverb from two memories: a ring that runs downward and holds the diffuser stages and
 * the pre-delay, and four lines that run upward and feed back into each other. parameterChanged
 * turns most values into coefficients at once, but Size and Pre-Delay just mark a rebuild, because
 * they move read positions. rebuild lays those positions out from the current write position, and
 * process advances them from block to block. prepare has to size the memory first, as the geometry
 * and the tail are worked out from its lengths.
 */
#include "engine/fx-time/EconomyReverb.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeSquared timeType("%.1f", "s", 0.5f, 10.0f);

const vxParameterInfo kTable[EconomyReverb::kParameterCount] = {
    {0, "PreDelay", 0, 0.0f, "Pre-Delay", &SmallReverb::preDelayType(), nullptr, 0, nullptr},
    {1, "RevTime", 0, 0.5f, "Time", &timeType, nullptr, 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {3, "HighCut", 0, 0.75f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {4, "Damping", 0, 0.75f, "Damping", &vxTypes::expHigh, nullptr, 0, nullptr},
    {5, "Size", 0, 1.0f, "Size", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

constexpr double kRingSeconds = 0.5;
constexpr double kLineSeconds = 0.2;
constexpr double kSizeMuteSeconds = 0.5;
constexpr double kPreDelayMuteSeconds = 0.2;
constexpr float kRebuildBelow = 0.01f;
// Diffuser stage lengths as fractions of q = 0.181 x the base length.
constexpr float kStageShare = 0.181f;
// The fractions add up to about 2.92, so with q at 0.181 of the base length the whole diffuser
// spans about 0.53 of it.
constexpr float kStageFractions[6] = {0.1706f, 0.2586f, 0.3344f, 0.4271f, 0.7309f, 1.0f};
// Each line is this much shorter than the one before; the short taps of
// lines three and four sit 0.72 and 0.72 x 0.79 below line four's.
constexpr float kLineRatio = 0.79f;
constexpr float kTapRatio = 0.72f;

inline int wrapBelow(int position, int length)
{
    return position >= length ? position - length : position;
}

inline int lineRead(int write, int distance, int length)
{
    const int r = write - distance;
    return r < 0 ? r + length : r;
}

} // namespace

EconomyReverb::EconomyReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SmallReverb(parent, streamInfo, kTable, kParameterCount, kNoMix, MixLaw{kWidth, kMix, 0.37f, 0.1f})
{
    // T8Effect's constructor ran its own prepare; the rings come with ours.
    prepare(streamInfo);
}

EconomyReverb::~EconomyReverb() = default;

bool EconomyReverb::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_memory.size(rate, kRingSeconds, kLineSeconds, 0);
    m_silenceTail = m_memory.ringWrap;
    m_lowCutState = m_highCutState = 0.0f;
    std::fill(std::begin(m_dampingStates), std::end(m_dampingStates), 0.0f);
    std::fill(std::begin(m_positions), std::end(m_positions), 0);
    deriveAll();
    settleMix();
    // The geometry is built directly here, so the mute that a Size or Pre-Delay change asks for is
    // cancelled afterwards.
    rebuild();
    m_muteCountdown = 0;
    return true;
}

void EconomyReverb::parameterChanged(int index, float previous)
{
    const float v = loadValue(index);
    const float plain = kTable[index].type->toPlain(v);
    switch (index) {
    case kPreDelay:
    case kSize:
        // Small steps are ignored; a larger one restarts the mute, 0.5 s for Size and 0.2 s for
        // Pre-Delay, or 24000 and 9600 frames at 48000 Hz.
        if (std::fabs(v - previous) > kChangeThreshold) {
            m_rebuildPending = true;
            m_muteCountdown = int((index == kSize ? kSizeMuteSeconds : kPreDelayMuteSeconds) * rate);
        }
        break;
    case kRevTime: {
        // The loop gain follows the normalised value, not the seconds shown.
        const float g = 1.0f - std::exp(-2.5f * v);
        // At 0.5 the gain is about 0.713 and at 1 about 0.918, so it stays below 1 and the tail
        // decays. The two all-pass coefficients rise with it, to about 0.83 and 0.78 at the top,
        // and stay below 1 as well.
        m_decay = g;
        const float h = ((g - g * g) * 0.5f + g) * 0.5f;
        m_allpassA = h + 0.35f;
        m_allpassB = h + 0.3f;
        updateTail();
        break;
    }
    case kLowCut:
        m_lowCut = coefficientOf(plain);
        break;
    case kHighCut:
        // Near the top the coefficient snaps to 1, where the low-pass hands its input through
        // unchanged.
        m_highCut = v > 0.99f ? 1.0f : coefficientOf(plain);
        break;
    case kDamping:
        m_damping = v > 0.99f ? 1.0f : coefficientOf(plain);
        break;
    default:
        mixChanged(index);
        break;
    }
}

void EconomyReverb::rebuild()
{
    m_rebuildPending = false;
    const float s = loadValue(kSize);
    // Size runs from 0.45 to 0.99 of a line, with 0.5 giving 0.855, so the longest read distance
    // stays shorter than the line.
    m_baseLength = ((2.0f * s - s * s) * 0.54f + 0.45f) * float(m_memory.lineLength);
    const float q = m_baseLength * kStageShare;
    const int length = m_memory.ringWrap + 1;
    const int write = m_positions[0];
    int p = write;
    for (int n = 0; n < 6; ++n) {
        p += int(kStageFractions[n] * q);
        m_positions[n + 1] = p;
    }
    const float preDelayMs = preDelayType().toPlain(loadValue(kPreDelay));
    // The extra frame puts the pre-delay tap behind the last stage even at 0 ms. It then reads
    // that stage's output one frame late, and its position stays distinct, as the wrap order in
    // process requires.
    m_positions[7] = p + int(preDelayMs * 0.001f * rate) + 1;
    for (int& position : m_positions)
        position = wrapBelow(position, length);
    // From this entry on the positions rise in index order, going round, which is the order
    // process wraps them in.
    m_lowest = int(std::min_element(std::begin(m_positions), std::end(m_positions)) - std::begin(m_positions));
    updateTail();
}

void EconomyReverb::updateTail()
{
    // The diffuser and pre-delay, a pass through the lines, then as many
    // passes through the longest line as the loop gain needs to fall from
    // a loud network (+20 dB) below 1e-5.
    int passes = 0;
    // At a gain of 0.713 this gives 41 passes; a gain of 0 has no usable logarithm and takes none.
    if (m_decay > 0.0f)
        passes = int(std::ceil(std::log(1e-6f) / std::log(m_decay)));
    m_tailFrames = m_memory.ringWrap + m_memory.lineLength + passes * int(std::ceil(m_baseLength)) + m_silenceTail;
}

int EconomyReverb::stageDistance(int n) const
{
    const int d = m_positions[n] - m_positions[0];
    return d < 0 ? d + m_memory.ringWrap + 1 : d;
}

void EconomyReverb::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    bool audible = true;
    if (!startBlock(buffers, frames, offset, flags, m_memory.lineLength > 0, kRebuildBelow, audible))
        return;
    const unsigned atStart = *flags;

    const int length = m_memory.lineLength;
    const int w2 = m_memory.lineWrite;
    const float b1 = kLineRatio * m_baseLength;
    const float b2 = kLineRatio * b1;
    const float b3 = kLineRatio * b2;
    const float b4 = kTapRatio * b3;
    // The write index and these read indexes all step forward once per frame before use, so the
    // distances set here hold through the block.
    int r1 = lineRead(w2, int(m_baseLength), length);
    int r2 = lineRead(w2, int(b1), length);
    int r3 = lineRead(w2, int(b2), length);
    int r4 = lineRead(w2, int(b3), length);
    int r4b = lineRead(w2, int(b4), length);
    int r3b = lineRead(w2, int(kLineRatio * b4), length);

    beginMixGlides();

    float* A = m_memory.ring.data.get();
    float* line[4];
    m_memory.lineData(line);
    int* p = m_positions;
    const int wrap = m_memory.ringWrap;
    const float a = m_allpassA, bb = m_allpassB, g = m_decay;
    const float hc = m_highCut, lc = m_lowCut, damping = m_damping;
    float h = m_highCutState, l = m_lowCutState;
    float d[4] = {m_dampingStates[0], m_dampingStates[1], m_dampingStates[2], m_dampingStates[3]};
    int lowest = m_lowest;
    int write = w2;
    float* out0 = buffers[0] + offset;
    float* out1 = buffers[1] + offset;

    for (int i = 0; i < frames; ++i) {
        const float x0 = out0[i], x1 = out1[i];
        h += (x1 + x0 + kBias - h) * hc;
        l += (h - l) * lc;
        const float v = h - l + kBias;

        // Each position is read by its own stage before the next stage overwrites it, so these
        // statements can't be reordered.
        const float u1 = A[p[1]] - 0.5f * v;
        A[p[0]] = 0.5f * u1 + v;
        const float u2 = A[p[2]] - 0.5f * u1;
        A[p[1]] = 0.5f * u2 + u1;
        const float u3 = A[p[3]] - 0.5f * u2;
        A[p[2]] = 0.5f * u3 + u2;
        const float u4 = A[p[4]] - 0.5f * u3;
        A[p[3]] = 0.5f * u4 + u3;
        const float u5 = A[p[5]] - a * u4;
        A[p[4]] = a * u5 + u4;
        const float u6 = A[p[6]] - bb * u5;
        A[p[5]] = bb * u6 + u5;
        A[p[6]] = u6;
        const float y = A[p[7]];
        for (int n = 0; n < kStages; ++n)
            --p[n];
        // Only the lowest position can fall below 0; the order of wrapping
        // is the order of the positions.
        if (p[lowest] < 0) {
            p[lowest] = wrap;
            lowest = lowest + 1 == kStages ? 0 : lowest + 1;
        }

        if (++write == length)
            write = 0;
        // Besides y, every line receives g times half the sum of the four states minus its own.
        // With d[0] at 1 and the rest at 0 that is -g/2 once and g/2 three times, whose energy is
        // g squared: the mixing adds none, and g sets the loss.
        const float f = (d[0] + d[1] + d[2] + d[3]) * g * 0.5f + y;
        for (int k = 0; k < 4; ++k)
            line[k][write] = f - g * d[k];

        if (++r1 == length)
            r1 = 0;
        if (++r2 == length)
            r2 = 0;
        if (++r3 == length)
            r3 = 0;
        if (++r4 == length)
            r4 = 0;
        if (++r3b == length)
            r3b = 0;
        if (++r4b == length)
            r4b = 0;
        // Updated after the lines are written, so the feedback uses the previous frame's states.
        d[0] += (line[0][r1] - d[0]) * damping;
        d[1] += (line[1][r2] - d[1]) * damping;
        d[2] += (line[2][r3] - d[2]) * damping;
        d[3] += (line[3][r4] - d[3]) * damping;

        // Subtracting two taps of one line cancels the constant offset the bias leaves in it.
        const float t3 = line[2][r3b] - line[2][r3];
        const float t4 = line[3][r4] - line[3][r4b];
        mixFrame(y, t4, t3, x0, x1, out0[i], out1[i]);
    }
    m_memory.lineWrite = write;
    m_lowest = lowest;
    m_highCutState = h;
    m_lowCutState = l;
    // Reverb states this small are set to 0.
    for (int k = 0; k < 4; ++k)
        m_dampingStates[k] = flushTiny(d[k]);
    endBlock(buffers, frames, offset, flags, atStart, audible);
}

} // namespace Nox::T8
