/*
 * Turns Time and Shape into a set of positions on one mono ring and runs a diffusing chain over
 * them, sample by sample. Parameter changes that would move a read position only raise a pending
 * flag; process acts on it once the gain concerned has faded, and rebuild then lays out the
 * positions that render walks. Both rings run backwards, so older samples lie at higher indices
 * and a delay is added to the write position. The spans computed for sizing the ring and the
 * positions laid out by rebuild must follow the same arithmetic. prepare has to run before
 * process, since it sizes both rings.
 */
#include "engine/fx-time/NonLinearReverb.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeSquared dryDelayType("%.0f", "ms", 0.0f, 1500.0f);
// Serves the table only; the geometry squares the stored 0 to 1 value itself.
vxParameterTypeSquared timeType("%.0f", "ms", 0.0f, 1000.0f);

vxParameterTypeString& shapeType()
{
    static vxParameterTypeString type("Gated|Reverse");
    return type;
}

const vxParameterInfo kTable[NonLinearReverb::kParameterCount] = {
    {0, "DryDelay", 0, 0.0f, "Dry Delay", &dryDelayType, nullptr, 0, nullptr},
    {1, "PreDelay", 0, 0.0f, "Pre-Delay", &SmallReverb::preDelayType(), nullptr, 0, nullptr},
    {2, "RevTime", 0, 0.5f, "Time", &timeType, nullptr, 0, nullptr},
    {3, "Diffusion", 0, 1.0f, "Diffusion", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.5f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {5, "HighCut", 0, 0.75f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {6, "Width", 0, 0.5f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {7, "Shape", 0, 0.0f, "Shape", &shapeType(), nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Has to exceed the 1.5 s that Dry Delay can reach, because the stereo ring is sized from this
// alone.
constexpr double kRingSeconds = 1.65;
constexpr float kRebuildBelow = 0.01f;
constexpr float kMuteSecondsPerTime = 1.2f;

// Gated geometry: rows of (base, m1 ... m5), stage lengths in multiples of
// base; the diffuser's six stages in units of k.
struct GateRow
{
    int base;
    int m[5];
};
// In each row m2 to m5 divide m1 without remainder: 1512 is 4 x 378, 6 x 252, 7 x 216 and 9 x 168.
// The running sums in render end only because of that, so a new row must keep it. Seven rows
// suffice, as 7560 / 1100 gives index 6 at most.
constexpr GateRow kGateRows[7] = {
    {1, {1512, 378, 252, 216, 168}}, {1, {1680, 336, 280, 240, 210}}, {1, {2520, 504, 360, 315, 280}},
    {1, {3465, 693, 495, 385, 315}}, {2, {2520, 504, 360, 315, 280}}, {2, {3465, 693, 495, 385, 315}},
    {3, {2520, 504, 360, 315, 280}},
};
// Row 6 is this same row with base 3, and longer times start at base 3 as well, so the geometry
// does not jump where the fixed rows end.
constexpr int kLongGateRow = 2;
constexpr float kGateShare = 0.716f;       // of the shown time, in samples
constexpr float kGateRowSpan = 7560.0f;    // up to here a row per 1100 samples
constexpr int kGateRowWidth = 1100;
constexpr int kGateBaseUnit = 2520;
constexpr float kGateScale = 2.0833334e-06f; // 1 / 480000
// Keeps even the shortest diffuser stage at 3 samples: 659 x 0.005 is 3.3, cut to 3.
constexpr float kGateScaleFloor = 0.005f;
constexpr int kDiffuserUnits[6] = {659, 971, 1433, 2113, 3119, 4603};

// Reverse geometry: seventeen stages in units of k.
constexpr int kReverseUnits[17] = {479, 719, 1069, 1567, 2309, 503, 757, 1123, 1657,
                                   2447, 3607, 659, 967, 1433, 2113, 3119, 4603};
constexpr float kReverseScale = 5.2083335e-05f; // 1 / 19200
constexpr float kReverseShortest = 0.04f;
constexpr float kRightLevel = 1.155f;

// Diffusion coefficients: c_n = slope_n d + offset_n.
constexpr float kSlopes[12] = {0.414f, 0.354f, 0.294f, 0.234f, 0.174f, 0.114f,
                               0.384f, 0.324f, 0.264f, 0.204f, 0.144f, 0.084f};
// With d at 1 the largest coefficient is 0.414 + 0.276 = 0.69, and with d at 0 the smallest is
// 0.056. They stay between 0 and 1, which keeps the all-pass loops decaying and the logarithm in
// updateTail negative.
constexpr float kOffsets[12] = {0.276f, 0.236f, 0.196f, 0.156f, 0.116f, 0.076f,
                                0.256f, 0.216f, 0.176f, 0.136f, 0.096f, 0.056f};

struct GateGeometry
{
    const GateRow* row;
    // Kept apart from row->base, because long times reuse one row with a larger multiplier.
    int base;
    float k;
};

// Picks the tap lengths for a time in 0 to 1. At 48 kHz, time 0.4 gives g = 5498, so row 4 with
// base 2 and k = 0.2; time 0.5 gives g = 8592, past the fixed rows, so row 2 with base 8592 / 2520
// = 3 and k = 0.3.
GateGeometry gateGeometry(float time, float rate)
{
    const float g = time * time * kGateShare * rate;
    GateGeometry geometry;
    if (g <= kGateRowSpan) {
        geometry.row = &kGateRows[int(g) / kGateRowWidth];
        geometry.base = geometry.row->base;
    } else {
        geometry.row = &kGateRows[kLongGateRow];
        geometry.base = int(g) / kGateBaseUnit;
    }
    geometry.k = std::max(float(geometry.base) * rate * kGateScale, kGateScaleFloor);
    return geometry;
}

// Cuts each stage to whole samples before adding, as rebuild does, so the sum equals the distance
// from the first to the last position.
int gateSpan(const GateGeometry& geometry)
{
    int span = 0;
    for (int units : kDiffuserUnits)
        span += int(float(units) * geometry.k);
    for (int m : geometry.row->m)
        span += m * geometry.base;
    return span;
}

float reverseScale(float time, float rate)
{
    // Without this lower limit a Time of 0 would give every stage length 0.
    const float t = std::max(time, kReverseShortest);
    return t * t * rate * kReverseScale;
}

int reverseSpan(float k)
{
    int span = 0;
    for (int units : kReverseUnits)
        span += int(float(units) * k);
    return span;
}

// Subtracts the length a single time, so the position passed in must be below twice the length.
int wrapOnce(int position, int length)
{
    return position >= length ? position - length : position;
}

} // namespace

NonLinearReverb::NonLinearReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SmallReverb(parent, streamInfo, kTable, kParameterCount, kMix, MixLaw{kWidth, kMix, 0.1f, 0.04f})
{
    prepare(streamInfo);
}

NonLinearReverb::~NonLinearReverb() = default;

// At 48 kHz the longest reverse chain is about 72800 samples and the longest gated one about
// 68500, so the 79200 samples of 1.65 s decide. The ring must stay longer than any span, or the
// last position would run into the first.
int NonLinearReverb::monoRingLength(float rate)
{
    // The gated geometry's longest span is the longest Time's or that of
    // the last fixed row; the reverse one grows with the time.
    int longest = std::max(gateSpan(gateGeometry(1.0f, rate)), reverseSpan(reverseScale(1.0f, rate)));
    const float lastRowTime = std::sqrt(kGateRowSpan / (kGateShare * rate));
    if (lastRowTime <= 1.0f)
        longest = std::max(longest, gateSpan(gateGeometry(lastRowTime, rate)));
    return std::max(int(kRingSeconds * rate), longest + 1) + 1;
}

bool NonLinearReverb::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    std::fill(std::begin(m_positions), std::end(m_positions), 0);
    m_monoWrap = monoRingLength(rate) - 1;
    m_mono.allocate(m_monoWrap + 1, 0);
    const int frames = int(kRingSeconds * rate);
    m_stereoWrite = 1;
    // The last index, and an odd one: a frame takes two samples, channel 0 at the odd index and
    // channel 1 just below. Positions therefore move by 2 and delays are even, which is why they
    // are built as 2 * int(...).
    m_stereoWrap = 2 * frames + 1;
    m_stereo.allocate(2 * frames + 2, 0);
    m_silenceTail = m_stereoWrap;
    m_highCutStates[0] = m_highCutStates[1] = 0.0f;
    m_lowCutState = 0.0f;
    deriveAll();
    settleMix();
    rebuild();
    // rebuild leaves the flag false for the gated shape; after a fresh start there is no old
    // geometry to wait out. The lines below likewise drop any mute or pending move and set the dry
    // delay at once.
    m_gateFilled = true;
    m_muteCountdown = 0;
    m_dryDelay = 2 * int(dryDelayType.toPlain(loadValue(kDryDelay)) * 0.001f * rate);
    m_dryDelayPending = false;
    return true;
}

void NonLinearReverb::parameterChanged(int index, float previous)
{
    const float v = loadValue(index);
    switch (index) {
    case kDryDelay:
        // Only noted here; the read position moves in process when the dry gain is low, as a jump
        // at full level would click.
        m_dryDelayPending = true;
        break;
    case kShape:
        // A value on the same step plays as that step: only a new shape
        // rebuilds.
        if (shapeType().toIndex(v) != shapeType().toIndex(previous))
            m_rebuildPending = true;
        break;
    case kPreDelay:
    case kRevTime:
        if (std::fabs(v - previous) > kChangeThreshold) {
            m_rebuildPending = true;
            // Grows with the new time: at 48 kHz a Time of 0.5 gives 28800 samples.
            if (index == kRevTime)
                m_muteCountdown = int(v * kMuteSecondsPerTime * rate);
        }
        break;
    case kDiffusion:
        // The process reads the stored value; the tail follows it.
        updateTail();
        break;
    case kLowCut:
        m_lowCut = coefficientOf(vxTypes::expLow.toPlain(v));
        break;
    case kHighCut:
        // A coefficient of 1 makes each one-pole section return its input unchanged, so the top of
        // the range switches the high cut off.
        m_highCut = v > 0.99f ? 1.0f : coefficientOf(vxTypes::expHigh.toPlain(v));
        break;
    default:
        mixChanged(index);
        break;
    }
}

// The wet level falls as the width grows, from 0.1 at width 0 to 0.06 at width 1, the same two
// constants the constructor gives to MixLaw.
void NonLinearReverb::takeFullyWet()
{
    m_dry.target = 0.0f;
    m_wet.target = 0.1f - 0.04f * loadValue(kWidth);
}

// Lays the stages end to end on the ring. The reverse chain starts from wherever p[0] stands, so
// some positions may pass the end, and the lowest one has to be searched for after wrapping. The
// gated chain starts at 0 and rises, so its lowest is p[0].
void NonLinearReverb::rebuild()
{
    m_rebuildPending = false;
    m_preDelay = 2 * int(rate * preDelayType().toPlain(loadValue(kPreDelay)) * 0.001f);
    // The value text shows a half as "Reverse" too.
    m_reverse = shapeType().toIndex(loadValue(kShape)) == 1;
    const float time = loadValue(kRevTime);
    const int length = m_monoWrap + 1;
    int* p = m_positions;
    if (m_reverse) {
        const float k = reverseScale(time, rate);
        m_scale = k;
        for (int n = 1; n < kPositions; ++n)
            p[n] = p[n - 1] + int(float(kReverseUnits[n - 1]) * k);
        for (int n = 1; n < kPositions; ++n)
            p[n] = wrapOnce(p[n], length);
        m_lowest = int(std::min_element(p, p + kPositions) - p);
    } else {
        const GateGeometry geometry = gateGeometry(time, rate);
        m_scale = geometry.k;
        // The ring still holds the old geometry's sound; render keeps the gated taps silent until
        // this turns true.
        m_gateFilled = false;
        p[0] = 0;
        for (int n = 1; n <= 6; ++n)
            p[n] = p[n - 1] + int(float(kDiffuserUnits[n - 1]) * geometry.k);
        for (int n = 7; n < kGatedPositions; ++n)
            p[n] = p[n - 1] + geometry.row->m[n - 7] * geometry.base;
        for (int n = 1; n < kGatedPositions; ++n)
            p[n] = wrapOnce(p[n], length);
        m_lowest = 0;
    }
    updateTail();
}

void NonLinearReverb::updateTail()
{
    // The stereo ring (dry delay and pre-delay), the whole geometry, and
    // every all-pass stage ringing down by its coefficient from a loud
    // level (+20 dB) to below 1e-5.
    const float d = loadValue(kDiffusion);
    // Divided by ln c this gives the passes a stage needs: for c = 0.69, 13.8 / 0.371 rounds up to
    // 38 passes of its length. The gated stages 7 to 11 count once, since their sums end by
    // themselves.
    const double floorLog = std::log(1e-6);
    double stages = 0.0;
    const int count = positionCount();
    for (int n = 1; n < count; ++n) {
        // Reverse: c1..c5, c7..c12, the plain link, c2..c5, c6.
        const int coefficient =
            m_reverse ? (n <= 5 ? n - 1 : n <= 11 ? n : n == 12 ? -1 : n <= 16 ? n - 12 : 5) : n - 1;
        // The choice of coefficient must mirror the one in render, or the tail is estimated for a
        // different chain.
        const float c = coefficient >= 0 && coefficient < 12 ? kSlopes[coefficient] * d + kOffsets[coefficient] : 0.0f;
        const double length = double(stageLength(n));
        stages += length;
        if (c > 0.0f && (m_reverse || n <= 6))
            stages += std::ceil(floorLog / std::log(double(c))) * length;
    }
    m_tailFrames = m_stereoWrap / 2 + int(stages) + m_silenceTail;
}

int NonLinearReverb::stageLength(int n) const
{
    if (n < 1 || n >= kPositions)
        return 0;
    // Negative when the ring's end lies between the two: with length 79201, positions 79000 and
    // 300 give -78700 + 79201 = 501.
    const int d = m_positions[n] - m_positions[n - 1];
    return d < 0 ? d + m_monoWrap + 1 : d;
}

void NonLinearReverb::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!usable(buffers, frames, flags) || m_stereoWrap <= 0)
        return;
    const unsigned atStart = *flags;
    bool audible = true;
    if (!beginBlock(buffers, frames, offset, flags, m_rebuildPending || m_dryDelayPending, audible))
        return;
    if (m_dryDelayPending && m_dry.current < kRebuildBelow) {
        m_dryDelayPending = false;
        m_dryDelay = 2 * int(dryDelayType.toPlain(loadValue(kDryDelay)) * 0.001f * rate);
    }
    serveRebuild(frames, kRebuildBelow);

    const int stereoLength = m_stereoWrap + 1;
    // Taken after the pending changes are served, since rebuild may have just set a new
    // m_preDelay.
    const int rd = wrapOnce(m_stereoWrite + m_dryDelay, stereoLength);
    const int rp = wrapOnce(m_stereoWrite + m_preDelay, stereoLength);

    // The reverse shape maps the width to 0.33 - 0.66 w, so 0, 0.5 and 1 become 0.33, 0 and -0.33.
    // The mapped value is lent to the glide for this call and the stored target put back,
    // otherwise the next block would map it twice.
    const float widthTarget = m_width.target;
    if (m_reverse)
        m_width.target = 0.33f - 0.66f * widthTarget;
    m_width.beginBlock(controlStep);
    m_width.target = widthTarget;
    // While a dry delay move is pending the dry gain heads for 0; the real target is restored so
    // that the gain can rise again once the move is done.
    const float dryTarget = m_dry.target;
    if (m_dryDelayPending)
        m_dry.target = 0.0f;
    m_dry.beginBlock(controlStep);
    m_dry.target = dryTarget;
    beginWetGlide();

    float* out0 = buffers[0] + offset;
    float* out1 = buffers[1] + offset;
    if (m_reverse)
        render<true>(out0, out1, frames, rd, rp);
    else
        render<false>(out0, out1, frames, rd, rp);
    endBlock(buffers, frames, offset, flags, atStart, audible);
}

template <bool Reverse>
void NonLinearReverb::render(float* out0, float* out1, int frames, int rd, int rp)
{
    float* S = m_stereo.data.get();
    float* M = m_mono.data.get();
    int* p = m_positions;
    constexpr int count = Reverse ? kPositions : kGatedPositions;
    const int stereoWrap = m_stereoWrap;
    const int monoWrap = m_monoWrap;
    const float feed = Reverse ? 8.0f : 2.0f;
    const float hc = m_highCut, lc = m_lowCut;
    float h1 = m_highCutStates[0], h2 = m_highCutStates[1], l = m_lowCutState;
    const float d = loadValue(kDiffusion);
    float c[12];
    for (int n = 0; n < 12; ++n)
        c[n] = kSlopes[n] * d + kOffsets[n];
    int ws = m_stereoWrite;
    int lowest = m_lowest;
    bool filled = m_gateFilled;

    // Stage n of the chain: reads M[pn], writes M[p(n-1)].
    auto stage = [&](int n, float coefficient, float in) {
        // All-pass with its delay on the shared ring. Stage n writes where stage n - 1 has just
        // read, so stages must run in rising order; the other way round a sample would be
        // overwritten before it was read.
        const float u = M[p[n]] - coefficient * in;
        M[p[n - 1]] = coefficient * u + in;
        return u;
    };

    for (int i = 0; i < frames; ++i) {
        const float x0 = out0[i], x1 = out1[i];
        // Written before either read position is used, so a delay of 0 returns the present frame.
        S[ws] = x0;
        S[ws - 1] = x1;
        ws -= 2;
        if (ws < 0)
            ws = stereoWrap;
        const float a = S[rp] + S[rp - 1];
        rp -= 2;
        if (rp < 0)
            rp = stereoWrap;
        // Two one-pole low-passes in a row form the high cut; taking a third one's output away
        // from them forms the low cut.
        h1 += (feed * a + kBias - h1) * hc;
        h2 += (h1 - h2) * hc;
        l += (h2 - l) * lc;
        const float v = h2 - l + kBias;

        float left, right, side;
        if constexpr (Reverse) {
            float u = v;
            for (int n = 1; n <= 5; ++n)
                u = stage(n, c[n - 1], u);
            for (int n = 6; n <= 11; ++n)
                u = stage(n, c[n], u);
            const float u11 = u;
            // The link into the second chain: stage 12 is a plain delay of
            // the first chain's output, so the second chain diffuses the
            // swell once more, later, for the width alone.
            M[p[11]] = u11;
            u = M[p[12]];
            for (int n = 13; n <= 16; ++n)
                u = stage(n, c[n - 12], u);
            side = stage(17, c[5], u);
            // Both sides carry the first chain's output, so without width the swell is mono.
            left = right = u11;
        } else {
            float u = v;
            for (int n = 1; n <= 6; ++n)
                u = stage(n, c[n - 1], u);
            // Reached once p[10] has wrapped. Until then zeros go in at p[6], because the loops
            // below have a gain of exactly 1 and would keep old remains circulating.
            if (!filled && lowest == kGatedPositions - 1)
                filled = true;
            if (filled) {
                M[p[6]] = u;
                // t is the diffused signal minus itself m1 later, and each of the four writes
                // below adds t to its own delayed output. With row 0 and base 1, an impulse comes
                // back from the first loop at 0, 378, 756 and 1134 samples; at 1512 the -1 in t
                // cancels the next one, and the burst stops dead.
                const float t = u - M[p[7]];
                const float e8 = M[p[8]], e9 = M[p[9]], e10 = M[p[10]], e11 = M[p[11]];
                M[p[7]] = e8 + t;
                M[p[8]] = t + e9;
                M[p[9]] = t + e10;
                M[p[10]] = t + e11;
                left = t + e8 - e9 + e11;
                right = t + e8 - e9 + e10;
            } else {
                M[p[6]] = 0.0f;
                left = right = 0.0f;
            }
            side = left - right;
        }
        for (int n = 0; n < count; ++n)
            --p[n];
        // Only the lowest positions can fall below 0; the order of wrapping
        // is the order of the positions. Short times at low rates give
        // stages of length 0, whose positions fall below 0 together.
        while (p[lowest] < 0) {
            p[lowest] = monoWrap;
            lowest = lowest + 1 == count ? 0 : lowest + 1;
        }

        const float width = m_width.next();
        const float dry = m_dry.next();
        const float wet = m_wet.next();
        // Taken from the left and added to the right: in the gated shape a width value of 0.5
        // makes both sides equal to their average.
        const float sw = side * width;
        if constexpr (Reverse) {
            out0[i] = dry * S[rd] + (left - sw) * wet;
            out1[i] = kRightLevel * (right + sw) * wet + dry * S[rd - 1];
        } else {
            out0[i] = dry * S[rd] + (left - sw) * wet;
            out1[i] = dry * S[rd - 1] + (right + sw) * wet;
        }
        rd -= 2;
        if (rd < 0)
            rd = stereoWrap;
    }
    // The positions were advanced in place through p; the other running values were local copies
    // and have to be stored for the next block.
    m_stereoWrite = ws;
    m_lowest = lowest;
    m_gateFilled = filled;
    m_highCutStates[0] = h1;
    m_highCutStates[1] = h2;
    m_lowCutState = l;
}

} // namespace Nox::T8
