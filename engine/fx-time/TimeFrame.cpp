#include "engine/fx-time/TimeFrame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

const float DelayNoteBeats[kDelayNoteCount] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
    2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f,
};
const char* const kDelayNoteNames = "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4";

const float WideDelayNoteBeats[kWideDelayNoteCount] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f, 2.0f,
    8.0f / 3.0f, 3.0f,  4.0f,   5.0f, 6.0f,        7.0f,  8.0f, 10.0f,       12.0f, 16.0f,
};
const char* const kWideDelayNoteNames = "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";

const float NoteDivisors[kNoteDivisorCount] = {
    16.0f, 8.0f, 6.0f, 16.0f / 3.0f, 4.0f, 3.0f, 8.0f / 3.0f, 2.0f, 1.5f,
    1.333333f, 1.0f, 0.75f, 0.666667f, 0.5f, 0.375f, 0.333333f, 0.25f,
};
const char* const kNoteDivisorNames =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";

vxParameterTypeString& delayNoteChoices()
{
    static vxParameterTypeString type(kDelayNoteNames);
    return type;
}

vxParameterTypeString& wideDelayNoteChoices()
{
    static vxParameterTypeString type(kWideDelayNoteNames);
    return type;
}

vxParameterTypeString& noteDivisorChoices()
{
    static vxParameterTypeString type(kNoteDivisorNames);
    return type;
}

// ---------------------------------------------------------------------------

namespace {

constexpr float kSecondsFrom = 999.5f; // shown values from here read in seconds

void copyText(char* out, const char* text)
{
    std::snprintf(out, vxParameterType::kTextSize, "%s", text ? text : "");
}

} // namespace

void vxParameterTypeDelayTime::getValueText(char* out, float x) const
{
    const float v = shown(x);
    if (v >= kSecondsFrom)
        vxNumberText::printNumber(out, "%.2f", v / 1000.0f);
    else
        vxNumberText::printNumber(out, m_format, v);
}

void vxParameterTypeDelayTime::getUnitText(char* out, float x) const
{
    copyText(out, shown(x) >= kSecondsFrom ? "s" : m_unit);
}

float vxParameterTypeDelayTime::parseText(const char* text, float x) const
{
    float v = shown(x);
    const char* end = nullptr;
    if (text && vxNumberText::readFloat(text, v, &end)) {
        // A unit of seconds typed after the number ("1.25 s", not "ms").
        while (end && *end == ' ')
            ++end;
        if (end && *end == 's')
            v *= 1000.0f;
    }
    float plain = plainOfShown(v);
    if (m_max == m_min)
        return 0.0f;
    plain = std::clamp(plain, std::min(m_min, m_max), std::max(m_min, m_max));
    return std::clamp(std::sqrt((plain - m_min) / (m_max - m_min)), 0.0f, 1.0f);
}

float ParameterInfoDelayTime::shown(float x) const
{
    const float v = toPlain(x) * 0.5f;
    return v < 1.5f ? 1.01f : v;
}

vxParameterTypeDelayTime delayTimeType("%.0f", "ms", 1.0f, 4000.0f);
ParameterInfoDelayTime halfDelayTimeType("%.0f", "ms", 1.0f, 4000.0f);

// ---------------------------------------------------------------------------

float syncedDelayFrames(double samplesPerBeat, float beats, int ringLength)
{
    float b = float(samplesPerBeat) * beats;
    if (std::isnan(b) || b < 0.0f)
        b = 0.0f;
    else if (std::isinf(b))
        b = FLT_MAX;
    // At most some 130 halvings from the largest float.
    while (ringLength != 0 && 2.0f * std::floor(b) > float(ringLength))
        b *= 0.5f;
    return b;
}

float freeDelayFrames(float v, float rate, int ringLength)
{
    const float b = ((4000.0f - 1.0f) * v * v + 1.0f) * 0.001f * rate;
    const float longest = float(ringLength / 2);
    return ringLength > 0 && b > longest ? longest : b;
}

double samplesPerBeatOf(const vxStreamInfo* info, float rate)
{
    const double spb = info ? info->getSamplesPerBeat() : 0.0;
    return spb > 0.0 ? spb : double(rate) * 0.5;
}

float deadZoneRatio(float r)
{
    if (r < 0.495f)
        return r * 1.010101f;
    if (r >= 0.505f)
        return 1.0f - (1.0f - r) * 1.010101f;
    return 0.5f;
}

int echoTailFrames(int countdown, float loopGain, int echoFrames)
{
    constexpr int kMostRepeats = 1000;
    int repeats = kMostRepeats;
    if (loopGain < 0.999f)
        repeats = loopGain > 1e-6f ? std::min(kMostRepeats, int(std::ceil(std::log(1e-6f) / std::log(loopGain)))) : 1;
    return countdown + repeats * echoFrames;
}

// ---------------------------------------------------------------------------

void CrossfadeRing::prepare(float rate, double seconds, bool sized)
{
    if (sized) {
        const double r = std::min(double(rate), kLargestRate);
        const int floats = 2 * int(seconds * r);
        memory.allocate(floats, 0);
        ringLength = memory.data ? memory.length : 0;
    } else {
        clear();
    }
    writeIndex = 0;
    memory.writePosition = 0;
}

void CrossfadeRing::clear()
{
    if (memory.data && memory.size() > 0)
        std::memset(memory.data.get(), 0, sizeof(float) * size_t(memory.size()));
}

float CrossfadeRing::beginCrossFade(float controlStep, int frames)
{
    float e = controlStep;
    if (e * float(frames) + position > 1.0f)
        e = (1.0f - position) / float(frames);
    if (position == 0.0f) {
        newOffset[0] = targetOffset[0];
        newOffset[1] = targetOffset[1];
        appliedCount = changeCounter;
    }
    return e;
}

bool CrossfadeRing::endCrossFade()
{
    if (!(position > 0.99f))
        return false;
    currentOffset[0] = newOffset[0];
    currentOffset[1] = newOffset[1];
    position = 0.0f;
    return true;
}

float CrossfadeRing::fadeInStep(float controlStep)
{
    const float step = (1.0f - fadeIn) * controlStep;
    if (std::fabs(step) < 1e-6f) {
        fadeIn = 1.0f;
        return 0.0f;
    }
    return step;
}

void CrossfadeRing::setOffsetsFromRatio(float frames, float ratio)
{
    const float c = deadZoneRatio(ratio);
    const int dL = c > 0.5f ? int(frames) : int((c + 0.5f) * frames);
    const int dR = c >= 0.5f ? int((1.5f - c) * frames) : int(frames);
    targetOffset[0] = 2 * dL;
    targetOffset[1] = 2 * dR - 1;
}

void CrossfadeRing::settle()
{
    for (int c = 0; c < 2; ++c)
        currentOffset[c] = newOffset[c] = targetOffset[c];
    position = 0.0f;
    fadeIn = 0.0f;
    appliedCount = changeCounter = 0;
}

int CrossfadeRing::longestReadFrames() const
{
    int longest = 0;
    for (int c = 0; c < 2; ++c)
        longest = std::max({longest, currentOffset[c] + c, newOffset[c] + c, targetOffset[c] + c});
    return longest / 2;
}

} // namespace Nox::T8
