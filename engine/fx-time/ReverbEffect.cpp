/*
 * Holds what the reverbs have in common around their audio code: the parameter rows, the path from
 * a parameter change to the derived values, the decay limit request, the tail estimate and the
 * work buffers. setParameter cleans and stores a value before parameterChanged derives from it. A
 * decay limit travels separately: setData merely raises a flag, and serveDecayLimit later picks it
 * up and lowers the tail control's decays.
 */
#include "engine/fx-time/ReverbEffect.h"

#include "engine/fx-time/TimeFrame.h"

#include <cstdio>

namespace Nox::T8 {

void vxParameterTypeW2RevT::getValueText(char* out, float x) const
{
    if (x > 0.99f) {
        std::snprintf(out, kTextSize, "+inf");
        return;
    }
    vxNumberText::printNumber(out, m_format, seconds(x));
}

float vxParameterTypeW2RevT::parseText(const char* text, float x) const
{
    // At x = 1 the preset comes from m_max, not from seconds().
    float t = x < 1.0f ? seconds(x) : m_max;
    vxNumberText::readFloat(text, t);
    // Written as a negated test so that a NaN also ends at 0.
    if (!(t >= 0.45f))
        return 0.0f;
    if (t > 144.0f)
        return 1.0f;
    // 2 s gives 1.55 / 3 = 0.517. The limit of 144 s gives 143.55 / 145 = 0.99, the point above
    // which getValueText shows "+inf".
    return (t - 0.45f) / (t + 1.0f);
}

// Bends v into p, which keeps 0 and 1 in place, and reads the gain curve at q and 1 - q. The two
// results always add up to c, which falls from 1 at v = 0 to about 0.596 at v = 1. At v = 0.5, p
// is 0.3142 and q 0.4993, almost its own mirror, so the second result is close to zero and the
// first close to c = 0.873.
ReverbWidth ReverbWidth::of(float v)
{
    const float p = v - 0.49558f * (v - v * v * v);
    const float q = 0.730056f * p + 0.269944f;
    const float c = 1.0f - 0.40440202f * p;
    const float fq = reverbGainCurve(q);
    const float fr = reverbGainCurve(1.0f - q);
    return ReverbWidth{(1.0f - fq + fr) * c, (fq - fr) * c};
}

// ---------------------------------------------------------------------------

void ReverbEffect::fillTable(vxParameterInfo* t, ReverbTypes& types, vxParameterType& revTime, std::int32_t erFlags)
{
    // The rows keep pointers to types and revTime, so both must live as long as the table. t needs
    // room for kParameterCount entries.
    const vxParameterInfo rows[kParameterCount] = {
        {kPreDelay, "PreDelay", 0, 0.0f, "Pre-Delay", &types.preDelay, nullptr, 0, nullptr},
        {kERGain, "ERGain", 0, 0.5f, "ER/Tail Mix", &vxTypes::percent, nullptr, 0, nullptr},
        {kRoomSize, "RoomSize", 0, 1.0f, "Room Size", &vxTypes::percent, nullptr, 0, nullptr},
        {kRTimeMain, "RTimeMain", 0, 0.5f, "Rev Time", &revTime, nullptr, 0, nullptr},
        {kRTimeHigh, "RTimeHigh", 0, 0.5f, "Rev Time High", &vxTypes::biPercent, nullptr, 0, nullptr},
        {kRTFreqHigh, "RTFreqHigh", 0, 0.5f, "Rev Freq High", &types.highFrequency, nullptr, 0, nullptr},
        {kHighCut, "HighCut", 0, 0.75f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
        {kMix, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
        {kInWidth, "InWidth", 0, 0.5f, "Input Width", &vxTypes::biPercent, nullptr, 0, nullptr},
        {kERType, "ERType", 0, 0.0f, "ER Type", &types.roomTypes, nullptr, erFlags, nullptr},
        {kERSpread, "ERSpread", 0, 1.0f, "ER Length", &vxTypes::percent, nullptr, 0, nullptr},
        {kReverbDelay, "ReverbDelay", 0, 0.0f, "Reverb Delay", &types.reverbDelay, nullptr, 0, nullptr},
        {kDensity, "Density", 0, 1.0f, "Density", &vxTypes::percent, nullptr, 0, nullptr},
        {kAmbience, "Ambience", 0, 0.0f, "Ambience", &vxTypes::percent, nullptr, 0, nullptr},
        {kRTimeLow, "RTimeLow", 0, 0.5f, "Rev Time Low", &vxTypes::biPercent, nullptr, 0, nullptr},
        {kRTFreqLow, "RTFreqLow", 0, 0.5f, "Rev Freq Low", &types.lowFrequency, nullptr, 0, nullptr},
        {kOutWidth, "OutWidth", 0, 0.5f, "Output Width", &vxTypes::biPercent, nullptr, 0, nullptr},
    };
    std::copy(rows, rows + kParameterCount, t);
}

ReverbEffect::ReverbEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                           int publicCount, ReverbTailControl& tail)
    : T8Effect(parent, streamInfo), m_records(table, kParameterCount), m_tailControl(tail)
{
    setParameterTable(m_records.table(), publicCount, kParameterCount);
}

ReverbEffect::~ReverbEffect() = default;

// An index without a record is dropped. The value is stored before parameterChanged runs, so code
// that reads it back with loadValue sees the new one.
void ReverbEffect::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    vxDSP::setParameter(index, saneNormalised(value, record));
    parameterChanged(index);
}

bool ReverbEffect::setData(int id, const void*, int)
{
    if (id != kDecayLimit)
        return false;
    // Requests made before the next serveDecayLimit merge into one.
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

void ReverbEffect::deriveAll()
{
    for (int i = 0; i < kParameterCount; ++i)
        parameterChanged(i);
}

void ReverbEffect::serveDecayLimit()
{
    // Reads and clears the flag in one step, so a request arriving during the work below stays set
    // for the next call.
    if (!m_limitRequest.exchange(false, std::memory_order_acquire))
        return;
    ReverbTailControl& tail = m_tailControl;
    // The stored parameter is compared but not changed; only the tail's working decay drops. A
    // setting at or below its limit leaves that decay as it is.
    if (loadValue(kRTimeMain) > kLimitMain)
        tail.decayMain = kLimitMain;
    if (loadValue(kRTimeLow) > kLimitBand)
        tail.decayLow = kLimitBand;
    if (loadValue(kRTimeHigh) > kLimitBand)
        tail.decayHigh = kLimitBand;
    // Once, after all three decays are settled.
    tail.updateDecayGains();
}

int ReverbEffect::estimateTail(int longestTap, int longestPass) const
{
    return echoTailFrames(fifthOfSecond + longestTap, m_tailControl.loopGainBound(), longestPass);
}

// Grows only: after 512 frames, a call with 256 keeps the buffers and one with 1024 allocates
// again. One size is remembered for the whole set, so each call must pass the same buffers.
void ReverbEffect::sizeWork(const vxStreamInfo* info, DelayBuffer* work, int count)
{
    if (info && info->getMaxBlockSize() > m_allocatedBlock) {
        m_allocatedBlock = info->getMaxBlockSize();
        for (int w = 0; w < count; ++w)
            work[w].allocate(m_allocatedBlock, 1);
    }
}

void ReverbEffect::snapGains()
{
    for (Glide& g : m_gains)
        g.snap();
}

void ReverbEffect::beginGlides()
{
    for (Glide& g : m_gains)
        g.beginBlock(controlStep);
}

} // namespace Nox::T8
