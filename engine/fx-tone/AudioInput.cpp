#include "engine/fx-tone/AudioInput.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/fx-tone/ToneFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

const vxParameterInfo kTable[AudioInput::kParameterCount] = {
    {AudioInput::kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, nullptr, 0, nullptr},
};

constexpr float kDcCutoff = 125.0f;     // times the sample period: a one-pole low-pass near 20 Hz
constexpr float kDcOffset = 1e-8f;      // keeps the filter state off denormals
constexpr float kSoundsAbove = 1e-6f;   // a peak above this is sound
// The DC filter's decay is heard out this far: an effect after the part may
// raise it by a thousand and still end it below the silence floor.
constexpr float kDecayFloor = 1e-9f;
constexpr int kMaxHostChannels = T8StreamManager::kMaxInputChannels;

// The gain at each sample of a block: the control-step ramp, which never
// passes its target however long the block.
struct GainRamp
{
    float gain;
    float step;
    float target;

    float next()
    {
        gain += step;
        if ((step > 0.0f && gain > target) || (step < 0.0f && gain < target))
            gain = target;
        return gain;
    }
};

} // namespace

const int AudioInput::kChannelMap[9][8] = {
    // L  R        Ls       Rs       C      LFE      6      7
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}, // no input
    {0, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {0, 1, kNone, kNone, kNone, kNone, kNone, kNone},
    {0, 2, kSilent, kSilent, 1, kNone, kNone, kNone},
    {0, 1, 2, 3, kNone, kNone, kNone, kNone},
    {0, 2, 3, 4, 1, kNone, kNone, kNone},
    {0, 2, 3, 4, 1, 5, kNone, kNone},
    {0, 4, 5, 6, 2, kSilent, 1, 3},
    {0, 4, 5, 6, 2, 7, 1, 3},
};

AudioInput::AudioInput(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_patch(patchAbove(parent))
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    AudioInput::prepare(streamInfo);
}

int AudioInput::engineChannels(int hostChannels)
{
    if (hostChannels < 1 || hostChannels > kMaxHostChannels)
        return 0;
    int channels = 0;
    while (channels < kMaxHostChannels && kChannelMap[hostChannels][channels] != kNone)
        ++channels;
    return channels;
}

float AudioInput::meterOf(float peak)
{
    return std::min(1.0f, 0.15f * std::log(peak + 1e-8f) + 1.0f);
}

bool AudioInput::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_dcCoefficient = kDcCutoff * inverseRate;
    std::fill(std::begin(m_dcState), std::end(m_dcState), kDcOffset);
    const float level = loadValue(kLevel);
    m_targetGain = 4.0f * level * level;
    m_currentGain = m_targetGain;
    m_peak.store(0.0f, std::memory_order_relaxed);
    m_meterValue = 0.0f;
    return true;
}

void AudioInput::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    const float v = saneNormalised(value, &kTable[index]);
    storeValue(index, v);
    m_targetGain = 4.0f * v * v;
    notifyParameterChanged(index, v);
}

void AudioInput::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || frames <= 0)
        return;
    T8StreamManager* streams = m_patch ? m_patch->streamManager() : nullptr;
    const int hostChannels = streams ? streams->inputChannelCount() : 0;
    const int channels = engineChannels(hostChannels);

    // The host's channels in engine order, for this block.
    const float* input[kMaxHostChannels] = {};
    for (int e = 0; e < channels; ++e) {
        const int host = kChannelMap[hostChannels][e];
        input[e] = host == kSilent ? streams->silentBuffer() : streams->hostInput(host);
    }
    if (streams) {
        for (int e = 0; e < kMaxHostChannels; ++e)
            streams->inputBuffers()[e] = e < channels ? input[e] : streams->silentBuffer();
    }

    GainRamp ramp{m_currentGain, (m_targetGain - m_currentGain) * controlStep, m_targetGain};
    if (std::fabs(ramp.step) < 1e-6f) {
        ramp.gain = m_targetGain;
        ramp.step = 0.0f;
    }

    // Whether the host sounds decides before anything is written.
    float peak = 0.0f;
    for (int e = 0; e < channels; ++e) {
        GainRamp g = ramp;
        const float* x = input[e] + offset;
        for (int i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(g.next() * x[i]));
    }
    const bool sounds = peak > kSoundsAbove;
    float unread = m_peak.load(std::memory_order_relaxed);
    while (!m_peak.compare_exchange_weak(unread, unread < 0.0f ? peak : std::max(unread, peak),
                                         std::memory_order_relaxed)) {
    }
    m_meterChanged.store(true, std::memory_order_relaxed);

    const unsigned given = *flags;
    const bool chainSilent = given & kProcessNoInput;
    if (chainSilent && !sounds && !decaying(channels)) {
        // Nothing to add to nothing: buffers and flags stay as they came.
        for (int i = 0; i < frames; ++i)
            ramp.next();
        m_currentGain = ramp.gain;
        return;
    }

    // Channels the chain's flags name hold its signal; any other channel this
    // block writes or claims held none.
    const bool unrendered = chainSilent && (given & kProcessNoOutput);
    const int holding = unrendered ? 0 : processChannelCount(given);
    const int claimed = sounds && channels > 2 ? kMaxHostChannels : processChannelCount(given);
    for (int c = holding; c < std::max(claimed, channels); ++c) {
        if (buffers[c])
            std::memset(buffers[c] + offset, 0, sizeof(float) * size_t(frames));
    }

    for (int e = 0; e < channels; ++e) {
        float* out = buffers[e];
        if (!out)
            continue;
        out += offset;
        const float* x = input[e] + offset;
        GainRamp g = ramp;
        float state = m_dcState[e];
        for (int i = 0; i < frames; ++i) {
            const float u = g.next() * x[i] + out[i] + kDcOffset;
            state += (u - state) * m_dcCoefficient;
            out[i] = u - state;
        }
        // A bad host sample would stay in the filter for good.
        m_dcState[e] = std::isfinite(state) ? state : kDcOffset;
    }
    for (int i = 0; i < frames; ++i)
        ramp.next();
    m_currentGain = ramp.gain;

    if (sounds && channels > 2)
        *flags |= kProcessChannelMask;
    EffectSilence::rendered(flags);
}

bool AudioInput::decaying(int channels) const
{
    // What the DC filter took out comes back as its decay once the input
    // stops; it is heard out, whatever the block length.
    for (int e = 0; e < channels; ++e)
        if (std::fabs(m_dcState[e] - kDcOffset) > kDecayFloor)
            return true;
    return false;
}

const void* AudioInput::getData(int id, int* length)
{
    if (id != kDataMeter)
        return T8Effect::getData(id, length);
    // Taking the peak marks it read; without a new block the reading stays.
    const float peak = m_peak.exchange(-1.0f, std::memory_order_relaxed);
    if (peak >= 0.0f)
        m_meterValue = meterOf(peak);
    if (length)
        *length = int(sizeof m_meterValue);
    return &m_meterValue;
}

void AudioInput::idle()
{
    if (m_meterChanged.exchange(false, std::memory_order_relaxed)) {
        if (T8ObserverChain* chain = getObserverChain())
            chain->notify(this, 5, kDataMeter, 0.0f, nullptr, 0);
    }
    T8Effect::idle();
}

} // namespace Nox::T8
