/*
 * Turns the 25 normalised parameter values into the settings of eight filter bands and an output
 * gain, and computes the combined response in dB. Both uses go through applyGroup, which writes to
 * whichever bands it is handed: parameterChanged passes the live ones, computeEqualiserCurve a
 * local set, so sound and picture follow the same rules. A change to one parameter derives its
 * whole group again from the loaded values. prepare has to initialise the bands for the new rate
 * before it derives them, and does so with ramping off.
 */
#include "engine/fx-tone/ParametricEQBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Glide factor times the rate: about 20 ms from a change to its target.
constexpr float kGlideRateTimesRate = 89.37601f;

// Band order.
enum Band
{
    // These index the band arrays, and the derived class runs its bands in array order, so this is
    // also the order of the filters in the signal path.
    kLowCutA, kLowCutB, kLow, kLowMid, kHighMid, kHigh, kHighCutA, kHighCutB,
};

// EqBand types.
enum BandType
{
    // The numbers reach EqBand::set as plain ints, so they must match its own numbering; the
    // compiler would not notice a mismatch.
    kFirstLowPass = 0,
    kFirstHighPass = 1,
    kSecondLowPass = 2,
    kSecondHighPass = 3,
    kPeaking = 4,
    kLowShelf = 5,
    kHighShelf = 6,
};

// Bandwidths (1/Q) of the cut slopes: Butterworth sections.
constexpr float kButterworth2 = 1.414f;
// The second-order half of the 18 dB slope, a Q of about 0.9; a first-order band supplies the
// other 6 dB.
constexpr float kThirdOrderSection = 1.111f;
// The fourth-order pair is 2 cos(pi/8) and 2 sin(pi/8), or Qs of about 0.541 and 1.307. Their
// product is 0.707, which puts the 24 dB cut at -3 dB at its corner frequency.
constexpr float kFourthOrderFirst = 1.847759f;
constexpr float kFourthOrderSecond = 0.765367f;

// A band's switch, read through its "Out|In" type.
bool isIn(const vxParameterType& type, float v)
{
    return type.toIndex(v) == 1;
}

// The two bands of a cut: `first` the first-order type, `second` the
// second-order one, by the slope choice "6 dB|12 dB|18 dB|24 dB".
void setCut(EqBand& a, EqBand& b, float f, int slope, bool on, int first, int second)
{
    // Both bands are set for each slope, even when one is enough: going from 24 dB to 12 dB must
    // switch the second band off, or it would go on filtering.
    switch (slope) {
    case 0:
        a.set(f, kButterworth2, 0.0f, first, on);
        b.set(f, kButterworth2, 0.0f, second, false);
        break;
    case 1:
        a.set(f, kButterworth2, 0.0f, second, on);
        b.set(f, kButterworth2, 0.0f, second, false);
        break;
    case 2:
        a.set(f, kButterworth2, 0.0f, first, on);
        b.set(f, kThirdOrderSection, 0.0f, second, on);
        break;
    // 24 dB, and also the fallback for an index outside 0 to 2.
    default:
        a.set(f, kFourthOrderFirst, 0.0f, second, on);
        b.set(f, kFourthOrderSecond, 0.0f, second, on);
        break;
    }
}

float glideRateFor(float rate)
{
    // The lower limit keeps a rate of zero out of the division. At 44100 Hz the factor is about
    // 0.00203.
    return kGlideRateTimesRate / std::max(rate, EqBand::kMinimumRate);
}

} // namespace

// The records point at the type members of this same object. A copied table would still point into
// the original, which is why copying is deleted.
ParametricEQBase::Types::Types(bool flagged)
{
    const std::int32_t stepped = flagged ? vxParameterInfo::kStepped : 0;
    // Defaults are positions from 0 to 1 on each type's range. On the exponential ones, LowFreq
    // 0.4114 gives 20 * 50^0.4114, about 100 Hz, and LowQ 0.57 gives 0.4 * 5^0.57, about 1.
    // Changing a range therefore moves the default with it.
    const vxParameterInfo records[kParameterCount] = {
        {kLowCutFreq, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &lowCutFreq, nullptr, 0, nullptr},
        {kLowCutType, "LowCutType", 0, 0.4f, "Low Cut Type", &slope, nullptr, stepped, nullptr},
        {kLowCutIn, "LowCutIn", 0, 0.0f, "Low Cut", &inOut, nullptr, 0, nullptr},
        {kLowFreq, "LowFreq", 0, 0.4114f, "Low Freq", &lowFreq, nullptr, 0, nullptr},
        {kLowGain, "LowGain", 0, 0.5f, "Low Gain", &shelfGain, nullptr, 0, nullptr},
        {kLowQ, "LowQ", 0, 0.57f, "Low Q", &shelfQ, nullptr, 0, nullptr},
        {kLowType, "LowType", 0, 0.0f, "Low Type", &shelfBell, nullptr, stepped, nullptr},
        {kLowIn, "LowIn", 0, 1.0f, "Low", &inOut, nullptr, 0, nullptr},
        {kLowMidFreq, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &lowMidFreq, nullptr, 0, nullptr},
        {kLowMidGain, "LowMidGain", 0, 0.5f, "Low Mid Gain", &midGain, nullptr, 0, nullptr},
        {kLowMidQ, "LowMidQ", 0, 0.2839f, "Low Mid Q", &midQ, nullptr, 0, nullptr},
        {kLowMidIn, "LowMidIn", 0, 1.0f, "Low Mid", &inOut, nullptr, 0, nullptr},
        {kHighMidFreq, "HighMidFreq", 0, 0.575f, "High Mid Freq", &highMidFreq, nullptr, 0, nullptr},
        {kHighMidGain, "HighMidGain", 0, 0.5f, "High Mid Gain", &midGain, nullptr, 0, nullptr},
        {kHighMidQ, "HighMidQ", 0, 0.2839f, "High Mid Q", &midQ, nullptr, 0, nullptr},
        {kHighMidIn, "HighMidIn", 0, 1.0f, "High Mid", &inOut, nullptr, 0, nullptr},
        {kHighFreq, "HighFreq", 0, 0.5721f, "High Freq", &highFreq, nullptr, 0, nullptr},
        {kHighGain, "HighGain", 0, 0.5f, "High Gain", &shelfGain, nullptr, 0, nullptr},
        {kHighQ, "HighQ", 0, 0.57f, "High Q", &shelfQ, nullptr, 0, nullptr},
        {kHighType, "HighType", 0, 0.0f, "High Type", &shelfBell, nullptr, stepped, nullptr},
        {kHighIn, "HighIn", 0, 1.0f, "High", &inOut, nullptr, 0, nullptr},
        {kHighCutFreq, "HighCutFreq", 0, 1.0f, "High Cut Freq", &highCutFreq, nullptr, 0, nullptr},
        {kHighCutType, "HighCutType", 0, 0.4f, "High Cut Type", &slope, nullptr, stepped, nullptr},
        {kHighCutIn, "HighCutIn", 0, 0.0f, "High Cut", &inOut, nullptr, 0, nullptr},
        {kGain, "Gain", 0, 0.5f, "Output", &output, nullptr, 0, nullptr},
    };
    std::copy(std::begin(records), std::end(records), table);
}

// ---------------------------------------------------------------------------

ParametricEQBase::ParametricEQBase(vxDSP_Parent* parent, vxStreamInfo* streamInfo, Types& types)
    : ToneEffect(parent, streamInfo), m_types(types), m_records(types.table, kParameterCount)
{
    // Until a parameter is set or the module is prepared, everything passes.
    m_gain.init(glideRateFor(rate));
    for (EqBand& b : m_bands)
        b.init(rate);
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
}

ParametricEQBase::~ParametricEQBase() = default;

bool ParametricEQBase::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    m_gain.init(glideRateFor(rate));
    for (EqBand& b : m_bands)
        b.init(rate);
    // The stored values land at once: no glide from the old rate's designs.
    m_gain.setRamping(false);
    for (EqBand& b : m_bands)
        b.setRamping(false);
    // Must stay between the two ramping switches: before it the bands hold no settings for the new
    // rate, and after it later changes have to glide again.
    deriveAll();
    m_gain.setRamping(true);
    for (EqBand& b : m_bands)
        b.setRamping(true);
    std::fill(std::begin(m_curve), std::end(m_curve), 0.0f);
    return true;
}

const vxParameterInfo* ParametricEQBase::getParameterInfo(int index)
{
    // Taken from this instance's records, not from the shared table, because parameterChanged
    // swaps the gain and Q types of the low and high bands.
    return m_records.record(index);
}

void ParametricEQBase::loadValues(float* values) const
{
    // Values are loaded one by one, so a change made during the loop can leave old and new ones
    // side by side in the result.
    for (int i = 0; i < kParameterCount; ++i)
        values[i] = loadValue(i);
}

// The chain of comparisons relies on the Index enum keeping each group together and in this order.
// Any index of a group sets the whole group: kLowType (6) is past kLowCutIn (2) but not past
// kLowIn (7), so it sets the low band.
void ParametricEQBase::applyGroup(int index, const float* v, float inverseRate, EqBand* bands, EqGain* gain) const
{
    // At 48000 Hz, 1000 Hz becomes 1000 * 2 / 48000, about 0.042.
    const Types& t = m_types;
    // Frequencies go to the bands as fractions of the Nyquist frequency.
    const float toBand = 2.0f * inverseRate;
    if (index <= kLowCutIn) {
        setCut(bands[kLowCutA], bands[kLowCutB], t.lowCutFreq.toPlain(v[kLowCutFreq]) * toBand,
               choiceIndex(v[kLowCutType], 4), isIn(t.inOut, v[kLowCutIn]), kFirstHighPass, kSecondHighPass);
    } else if (index <= kLowIn) {
        // The switch picks the ranges as well as the filter shape, so the same stored gain is read
        // on -12 to 12 dB as a shelf and on -18 to 18 dB as a bell.
        const bool bell = choiceIndex(v[kLowType], 2) == 1;
        const float gainDb = (bell ? t.bellGain : t.shelfGain).toPlain(v[kLowGain]);
        const float q = (bell ? t.bellQ : t.shelfQ).toPlain(v[kLowQ]);
        // The band takes a bandwidth, 1/Q. The Q ranges start at 0.4, so it is at most 2.5 and the
        // division never meets zero.
        bands[kLow].set(t.lowFreq.toPlain(v[kLowFreq]) * toBand, 1.0f / q, gainDb, bell ? kPeaking : kLowShelf,
                        isIn(t.inOut, v[kLowIn]));
    } else if (index <= kLowMidIn) {
        bands[kLowMid].set(t.lowMidFreq.toPlain(v[kLowMidFreq]) * toBand, 1.0f / t.midQ.toPlain(v[kLowMidQ]),
                           t.midGain.toPlain(v[kLowMidGain]), kPeaking, isIn(t.inOut, v[kLowMidIn]));
    } else if (index <= kHighMidIn) {
        bands[kHighMid].set(t.highMidFreq.toPlain(v[kHighMidFreq]) * toBand, 1.0f / t.midQ.toPlain(v[kHighMidQ]),
                            t.midGain.toPlain(v[kHighMidGain]), kPeaking, isIn(t.inOut, v[kHighMidIn]));
    } else if (index <= kHighIn) {
        const bool bell = choiceIndex(v[kHighType], 2) == 1;
        const float gainDb = (bell ? t.bellGain : t.shelfGain).toPlain(v[kHighGain]);
        const float q = (bell ? t.bellQ : t.shelfQ).toPlain(v[kHighQ]);
        bands[kHigh].set(t.highFreq.toPlain(v[kHighFreq]) * toBand, 1.0f / q, gainDb, bell ? kPeaking : kHighShelf,
                         isIn(t.inOut, v[kHighIn]));
    } else if (index <= kHighCutIn) {
        // A high cut lets the lows pass, hence the low-pass types here and the high-pass ones for
        // the low cut.
        setCut(bands[kHighCutA], bands[kHighCutB], t.highCutFreq.toPlain(v[kHighCutFreq]) * toBand,
               choiceIndex(v[kHighCutType], 4), isIn(t.inOut, v[kHighCutIn]), kFirstLowPass, kSecondLowPass);
    } else if (gain) {
        // Curve requests pass no gain, so this group does nothing for them.
        gain->setGainDb(t.output.toPlain(v[kGain]));
    }
}

void ParametricEQBase::parameterChanged(int index)
{
    float values[kParameterCount];
    loadValues(values);
    // The records of the low and high bands show the range of the band type.
    if (index >= kLowFreq && index <= kLowIn) {
        // The choice must be made as in applyGroup, or the displayed gain and Q would not be the
        // ones the band is set to.
        const bool bell = choiceIndex(values[kLowType], 2) == 1;
        m_records.withType(kLowGain, bell ? &m_types.bellGain : &m_types.shelfGain);
        m_records.withType(kLowQ, bell ? &m_types.bellQ : &m_types.shelfQ);
    } else if (index >= kHighFreq && index <= kHighIn) {
        const bool bell = choiceIndex(values[kHighType], 2) == 1;
        m_records.withType(kHighGain, bell ? &m_types.bellGain : &m_types.shelfGain);
        m_records.withType(kHighQ, bell ? &m_types.bellQ : &m_types.shelfQ);
    }
    applyGroup(index, values, inverseRate, m_bands, &m_gain);
}

bool ParametricEQBase::workPending() const
{
    // A gain change waits too: taken up in silence, it does not reach the
    // next sound late, gliding in from the old level.
    if (m_gain.changePending() || m_gain.gliding())
        return true;
    for (const EqBand& b : m_bands)
        if (b.changePending() || b.gliding())
            return true;
    return false;
}

void ParametricEQBase::computeEqualiserCurve(float* out, int n)
{
    if (!out)
        return;
    // The upper limit leaves room for n + 1 points in the local arrays. Because of the lower one,
    // `out` needs room for at least 11 values even if fewer are asked for.
    n = std::clamp(n, 10, kMaxCurvePoints - 1);
    const float sampleRate = rate;
    // Stays just below the Nyquist frequency: 20000 Hz at a rate of 44100, but 15984 Hz at 32000.
    const float top = std::min(0.4995f * sampleRate, 20000.0f);
    const float bottom = std::min(20.0f, top);
    float frequencies[kMaxCurvePoints];
    float response[kMaxCurvePoints];
    const float toNyquist = 2.0f / sampleRate;
    // Equal steps in ratio, not in Hz: from 20 to 20000 Hz the middle point lies at about 632 Hz.
    for (int k = 0; k <= n; ++k)
        frequencies[k] = bottom * std::pow(top / bottom, float(k) / float(n)) * toNyquist;

    // The bands the stored values give, built here: the live ones belong to
    // the audio thread.
    float values[kParameterCount];
    loadValues(values);
    EqBand bands[kBandCount];
    // No audio runs through these bands to carry a glide to its end, so their settings have to
    // land at once.
    for (EqBand& b : bands) {
        b.init(sampleRate);
        b.setRamping(false);
    }
    // One index from each group is enough to set all eight bands.
    for (int first : {kLowCutFreq, kLowFreq, kLowMidFreq, kHighMidFreq, kHighFreq, kHighCutFreq})
        applyGroup(first, values, 1.0f / sampleRate, bands, nullptr);

    // Starts from a gain of 1, so with all bands out the curve is flat at 0 dB.
    std::fill(out, out + n + 1, 1.0f);
    for (const EqBand& b : bands) {
        if (!b.latestActive())
            continue;
        b.magnitudeResponse(frequencies, response, n + 1);
        for (int k = 0; k <= n; ++k)
            out[k] *= response[k];
    }
    // The floor keeps the logarithm finite: a response of zero reads -300 dB.
    for (int k = 0; k <= n; ++k)
        out[k] = 20.0f * std::log10(std::max(out[k], 1e-15f));
}

bool ParametricEQBase::setData(int id, const void* data, int length)
{
    if (id != kDataCurvePoints)
        return false;
    if (!data || length != int(sizeof(std::int32_t)))
        return false;
    std::int32_t count = 0;
    // Copied bytewise, so the caller's data need not be aligned for an int32.
    std::memcpy(&count, data, sizeof count);
    if (count < 1 || count > kMaxCurvePoints)
        return false;
    m_curvePoints.store(count, std::memory_order_relaxed);
    return true;
}

const void* ParametricEQBase::getData(int id, int* length)
{
    int unused = 0;
    int& n = length ? *length : unused;
    n = 0;
    if (id == kDataCurvePoints) {
        m_curvePointsReply = curvePoints();
        n = int(sizeof m_curvePointsReply);
        // The reply is a member because the pointer has to stay valid after the call; the next
        // request overwrites it.
        return &m_curvePointsReply;
    }
    if (id == kDataCurve) {
        // Loaded once, so the curve and its reported length agree even if setData changes the
        // count meanwhile. With 512, 512 points are computed and the first 511 reported, 2044
        // bytes.
        const int count = curvePoints();
        computeEqualiserCurve(m_curve, count - 1);
        n = (count - 1) * int(sizeof(float));
        return m_curve;
    }
    return nullptr;
}

} // namespace Nox::T8
