/*
 * Renders the spring sample by sample, with the chirp convolution alone at a reduced rate. One
 * ring serves both the delayed input and the four all-pass stages, in separate stretches; the
 * feedback network has four lines of its own. Positions count down, so a higher index (before
 * wrapping) is an older frame. prepare sizes the memory and settles all gains, parameterChanged
 * moves glide targets or requests a rebuild, and process works on local copies of the positions
 * and filter states, written back at the end.
 */
#include "engine/fx-time/SpringReverb.h"

#include "engine/fx-time/SpringChirp.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeExp timeType("%.1f", "s", 1.0f, 10.0f);

// Rows follow the order of Index, since one number picks both the record here and the case in
// parameterChanged.
const vxParameterInfo kTable[SpringReverb::kParameterCount] = {
    {0, "PreDelay", 0, 0.1f, "Pre Delay", &SmallReverb::preDelayType(), nullptr, 0, nullptr},
    {1, "RevTime", 0, 0.6f, "Time", &timeType, nullptr, 0, nullptr},
    {2, "LowCut", 0, 0.5f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Width", 0, 0.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {5, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

constexpr double kRingSeconds = 0.65;
constexpr double kLineSeconds = 0.2;
constexpr double kMuteSeconds = 0.1;
constexpr double kSecondTapSeconds = 0.038;
// Start of the all-pass chain in the shared ring. The input taps reach back at most 0.25 + 0.038 =
// 0.288 s, so they end before it; the stages add 0.718 x 0.2 s and end near 0.434 s, inside the
// ring's 0.65 s.
constexpr double kChainSeconds = 0.29;
constexpr float kRebuildBelow = 0.0001f;
constexpr float kLineDampingHz = 2500.0f;
constexpr float kLimiterHz = 11000.0f;
// Rates above this are halved (and the rate factor doubled) before the
// chirp runs; a halved rate above the second takes the long table.
constexpr float kHalvingAbove = 64000.0f;
constexpr float kLongTableAbove = 46000.0f;
// The all-pass chain's stage lengths, 0.275 x 0.72^k of the base length,
// and the lines', 0.72^k of it.
constexpr float kChainShares[4] = {0.275f, 0.198f, 0.14256f, 0.1026432f};
constexpr float kLineShares[4] = {1.0f, 0.72f, 0.5184f, 0.373248f};
// Early tap of the lines.
constexpr float kEarlyTap = 0.0186624f;

inline int wrapOnce(int position, int length)
{
    // One subtraction is enough only while position stays below twice the length.
    return position >= length ? position - length : position;
}

// Moves a position that counts down: from -1 to `wrap`.
inline void down(int& position, int wrap)
{
    if (--position < 0)
        position = wrap;
}

} // namespace

SpringReverb::SpringReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SmallReverb(parent, streamInfo, kTable, kParameterCount, kMix, MixLaw{kWidth, kMix, 0.4f, 0.07f})
{
    // Runs here and not in the base constructor because it calls parameterChanged, which is still
    // pure virtual there.
    prepare(streamInfo);
}

SpringReverb::~SpringReverb() = default;

bool SpringReverb::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_ringWrite = 0;
    // The extra frame lets the first line delay by its full length: the slot it reads is the one
    // written next, so the oldest value survives until then.
    m_memory.size(rate, kRingSeconds, kLineSeconds, 1);
    // The silence countdown lasts one ring length, so sound still travelling through the pre-delay
    // and the chain comes out before the effect counts as silent.
    m_silenceTail = m_memory.ringWrap;
    m_lowCutState = 0.0f;
    std::fill(std::begin(m_lineStates), std::end(m_lineStates), 0.0f);
    m_lineDamping = coefficientOf(kLineDampingHz);
    m_inputLimiter.reset();
    m_outputSmoother.reset();
    m_inputLimiter.setFrequency(kLimiterHz * inverseRate);
    m_outputSmoother.setFrequency(kLimiterHz * inverseRate);
    m_held = 0.0f;
    std::fill(std::begin(m_history), std::end(m_history), 0.0f);
    // With 1 the first frame already runs the convolution instead of holding 0.
    m_rateCountdown = 1;
    m_historyIndex = 1;
    m_rateFactor = 3;
    float reduced = rate;
    while (reduced > kHalvingAbove) {
        reduced *= 0.5f;
        m_rateFactor *= 2;
    }
    // At 48000 Hz nothing is halved: factor 3, 16000 Hz, long table. At 88200 Hz one halving gives
    // 44100, factor 6, 14700 Hz and the short table.
    const bool longTable = reduced > kLongTableAbove;
    m_chirp = SpringChirp::table(longTable);
    m_chirpLength = SpringChirp::taps(longTable);
    m_baseLength = float(m_memory.lineLength);
    deriveAll();
    for (Glide* g : {&m_width, &m_dry, &m_wet, &m_decay, &m_allpass1, &m_allpass2, &m_lowCutCoefficient, &m_lowCutMix})
        g->snap();
    m_rebuildPending = false;
    m_muteCountdown = 0;
    // Set directly, because deriveAll reports the pre-delay as unchanged and so never requests the
    // rebuild that would set it.
    m_preDelay = int(preDelayType().toPlain(loadValue(kPreDelay)) * 0.001f * rate);
    // Repeated after the snap, since the tail also depends on the current decay gain, which was
    // still the old one during deriveAll.
    updateTail();
    return true;
}

void SpringReverb::parameterChanged(int index, float previous)
{
    const float v = loadValue(index);
    switch (index) {
    case kPreDelay:
        // The read position does not move here, as a jump would click; it waits for rebuild while
        // the wet gain is down. Each further change restarts the mute.
        if (std::fabs(v - previous) > kChangeThreshold) {
            m_rebuildPending = true;
            m_muteCountdown = int(kMuteSeconds * rate);
        }
        break;
    case kRevTime:
        // Runs from 0.5 to 0.9, so the loop gain stays below 1 and the network dies away.
        m_decay.target = 0.4f * v + 0.5f;
        // The second all-pass gain depends on the time as well, and this call also renews the
        // tail.
        parameterChanged(kDiffusion, loadValue(kDiffusion));
        break;
    case kLowCut: {
        // The corner runs from 100 to 1100 Hz whatever the record shows; the
        // mix boosts the lows at 3, is flat at 0 and a high-pass at -1.
        m_lowCutCoefficient.target = coefficientOf(1000.0f * v * v + 100.0f);
        // At v = 0.5 the mix is 4 x 0.25 - 1 = 0, which leaves the signal flat.
        const float u = 1.0f - v;
        m_lowCutMix.target = 4.0f * u * u - 1.0f;
        break;
    }
    case kDiffusion:
        m_allpass1.target = 0.5f * v;
        // At most (0.15 + 0.25) x 2 = 0.8, so these stages decay too.
        m_allpass2.target = (loadValue(kRevTime) * 0.15f + 0.25f) * (v + 1.0f);
        updateTail();
        break;
    default:
        mixChanged(index);
        break;
    }
}

void SpringReverb::takeFullyWet()
{
    m_dry.target = 0.0f;
    // What the mix law yields at m = 1, where the shape is 0.5: 0.4 x 0.5 and 0.07 x 0.5.
    m_wet.target = 0.2f - 0.035f * loadValue(kWidth);
}

void SpringReverb::rebuild()
{
    m_rebuildPending = false;
    m_preDelay = int(preDelayType().toPlain(loadValue(kPreDelay)) * 0.001f * rate);
    m_baseLength = float(m_memory.lineLength);
}

void SpringReverb::updateTail()
{
    // The ring (pre-delay and taps), the chirp, each all-pass stage ringing
    // down by its coefficient, and the network by its loop gain, each from
    // a loud level (+20 dB) to below 1e-5.
    const double floorLog = std::log(1e-6);
    // Counts the passes until the gain has fallen by 1e-6, times the frames per pass. A gain of
    // 0.5 needs 20 passes; one outside 0 to 1 adds nothing.
    auto rings = [&](float gain, double period) {
        return gain > 0.0f && gain < 1.0f ? std::ceil(floorLog / std::log(double(gain))) * period : 0.0;
    };
    const double base = double(m_memory.lineLength);
    double chain = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double stage = kChainShares[k] * base;
        chain += rings(k < 2 ? m_allpass1.target : m_allpass2.target, stage) + stage;
    }
    // The larger of the two, because while the gain glides down the longer decay is still ringing.
    const double network = rings(std::max(m_decay.target, m_decay.current), base) + base;
    const double chirp = double(SpringChirp::kLongTaps) * 6.0;
    m_tailFrames = int(double(m_memory.ringWrap) + chirp + chain + network) + m_silenceTail;
}

void SpringReverb::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    bool audible = true;
    if (!startBlock(buffers, frames, offset, flags, m_memory.lineLength > 0, kRebuildBelow, audible))
        return;
    const unsigned atStart = *flags;

    const int ringLength = m_memory.ringWrap + 1;
    const int lineLength = m_memory.lineLength + 1;
    int w = m_ringWrite;
    int tap1 = wrapOnce(w + m_preDelay, ringLength);
    int tap2 = wrapOnce(tap1 + int(kSecondTapSeconds * rate), ringLength);
    const float b = m_baseLength;
    int a[5];
    a[0] = wrapOnce(w + int(kChainSeconds * rate), ringLength);
    // The sum stays unwrapped so the stages add up from w; it remains below two ring lengths, as
    // wrapOnce requires.
    for (int k = 1, at = w + int(kChainSeconds * rate); k < 5; ++k) {
        at += int(kChainShares[k - 1] * b);
        a[k] = wrapOnce(at, ringLength);
    }
    int w3 = m_memory.lineWrite;
    int r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = wrapOnce(w3 + int(kLineShares[k] * b), lineLength);
    int re = wrapOnce(w3 + int(kEarlyTap * b), lineLength);

    m_allpass1.beginBlock(controlStep);
    m_allpass2.beginBlock(controlStep);
    m_decay.beginBlock(controlStep);
    m_lowCutCoefficient.beginBlock(controlStep);
    m_lowCutMix.beginBlock(controlStep);
    // Has to follow startBlock, which may have just served the rebuild and counted down the mute
    // that steer the wet gain.
    beginMixGlides();

    float* A = m_memory.ring.data.get();
    float* line[4];
    m_memory.lineData(line);
    const int ringWrap = m_memory.ringWrap;
    const int lineWrap = m_memory.lineLength;
    const float damping = m_lineDamping;
    const float* chirp = m_chirp;
    const int chirpLength = m_chirpLength;
    float s = m_lowCutState;
    float d[4] = {m_lineStates[0], m_lineStates[1], m_lineStates[2], m_lineStates[3]};
    float* out0 = buffers[0] + offset;
    float* out1 = buffers[1] + offset;

    for (int i = 0; i < frames; ++i) {
        const float x0 = out0[i], x1 = out1[i];
        // Written before the taps are read, so a pre-delay of 0 hears the current frame.
        A[w] = x1 + x0 + kBias;
        down(w, ringWrap);
        const float t1 = A[tap1], t2 = A[tap2];
        down(tap1, ringWrap);
        down(tap2, ringWrap);
        const float y = m_inputLimiter.lowPass(t1 + 0.5f * t2);

        if (--m_rateCountdown <= 0) {
            m_rateCountdown = m_rateFactor;
            if (--m_historyIndex < 0)
                m_historyIndex = kHistory - 1;
            // The newest value sits at the index and h[k] is k reduced steps older. At index 900
            // the long table takes 100 values straight and the other 166 from the start of the
            // history.
            m_history[m_historyIndex] = y;
            // The history wraps at most once over the chirp.
            const int straight = std::min(chirpLength, kHistory - m_historyIndex);
            const float* h = m_history + m_historyIndex;
            float sum = 0.0f;
            for (int k = 0; k < straight; ++k)
                sum += h[k] * chirp[k];
            for (int k = straight; k < chirpLength; ++k)
                sum += m_history[k - straight] * chirp[k];
            m_held = sum;
        }
        const float z = m_outputSmoother.lowPass(m_held);

        s += (z - s) * m_lowCutCoefficient.current;
        // s holds the lows: a mix of -1 takes them out, 3 makes them four times as strong.
        const float q = z + s * m_lowCutMix.current + kBias;
        m_lowCutCoefficient.next();
        m_lowCutMix.next();

        const float k1 = m_allpass1.current, k2 = m_allpass2.current;
        // Each stage reads its end slot before the next stage overwrites that slot with its own
        // input, so the order of these lines matters.
        const float u1 = A[a[1]] - k1 * q;
        A[a[0]] = k1 * u1 + q;
        const float u2 = A[a[2]] - k1 * u1;
        A[a[1]] = k1 * u2 + u1;
        const float u3 = A[a[3]] - k2 * u2;
        A[a[2]] = k2 * u3 + u2;
        const float u4 = A[a[4]] - k2 * u3;
        A[a[3]] = k2 * u4 + u3;
        for (int& position : a)
            down(position, ringWrap);
        m_decay.next();
        m_allpass1.next();
        m_allpass2.next();
        const float g = m_decay.current;

        down(w3, lineWrap);
        // Each line gets half the sum of all four minus its own output, times g. This mixing keeps
        // the energy, so g alone sets the loop gain: with g = 0.9, outputs 1, 0, 0, 0 feed back
        // -0.45, 0.45, 0.45, 0.45, an energy of 0.81.
        const float f = ((d[0] + d[1] + d[2] + d[3]) * g + u4) * 0.5f;
        for (int k = 0; k < 4; ++k)
            line[k][w3] = f - g * d[k];

        for (int& position : r)
            down(position, lineWrap);
        down(re, lineWrap);
        d[0] = line[0][r[0]];
        const float e1 = line[0][re];
        d[1] = line[1][r[1]];
        const float e2 = line[1][re];
        // Only the two shorter lines are damped; as they feed the shared sum, the highs of the
        // whole network fade sooner.
        d[2] += (line[2][r[2]] - d[2]) * damping;
        d[3] += (line[3][r[3]] - d[3]) * damping;

        mixFrame(q, e1, e2, x0, x1, out0[i], out1[i]);
    }
    m_ringWrite = w;
    m_memory.lineWrite = w3;
    m_lowCutState = s;
    // Kept across blocks because the next block's first frame feeds them back before reading the
    // lines.
    for (int k = 0; k < 4; ++k)
        m_lineStates[k] = flushTiny(d[k]);
    endBlock(buffers, frames, offset, flags, atStart, audible);
}

} // namespace Nox::T8
