#include "engine/fx-time/ConvolutionLeslie.h"

#include "engine/content/ContentStore.h"
#include "engine/content/SampleValues.h"
#include "engine/core/Debug.h"
#include "engine/core/Patch.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// The zone asked of the impulse file: middle C at a middle velocity.
constexpr int kZoneKey = 60;
constexpr int kZoneVelocity = 64;
// Impulses a second at full Speed, per impulse of the series plus one.
constexpr float kStepsPerSecond = 10.0f;
constexpr float kInputScale = 0.1f;
// Below any audible level, above the denormal range: the history never
// holds exact zeros for the convolution to decay into denormals.
constexpr float kNoiseScale = 1e-6f / float(platform::kRandomMax + 1);

const vxParameterInfo kTable[ConvolutionLeslie::kParameterCount] = {
    {0, "Speed", 0, 0.5f, "Speed", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

ConvolutionLeslie::ConvolutionLeslie(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    const char* reason = nullptr;
    T8Patch* patch = patchAbove(parent);
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    if (!store) {
        reason = "no content store";
    } else {
        m_item = store->load(kImpulsePath, true, false);
        if (!m_item)
            reason = "the file cannot be loaded";
        else
            takeImpulses(&reason);
    }
    if (reason)
        debugPrint(0, "ConvolutionLeslie: %s: %s; the input passes unchanged", kImpulsePath, reason);
    deriveAll();
}

ConvolutionLeslie::~ConvolutionLeslie()
{
    if (m_item)
        m_item->release();
}

bool ConvolutionLeslie::takeImpulses(const char** reason)
{
    auto* map = dynamic_cast<SampleMap*>(m_item);
    const SampleZone* zone = map ? map->zoneFor(kZoneKey, kZoneVelocity) : nullptr;
    const Sample* sample = zone ? zone->sample : nullptr;
    if (!sample) {
        *reason = "it holds no sample";
        return false;
    }
    const int frames = sample_values::readableFrames(*sample);
    const int length = sample->loopLength;
    // The history holds kHistory samples, and the loop length divides the
    // frames: a length of 0 or one longer than the history cannot be used.
    if (length <= 0 || length > kHistory) {
        *reason = "its loop length is not 1 to 1024 frames";
        return false;
    }
    const int count = frames / length;
    if (count < 1) {
        *reason = "it holds less than one impulse";
        return false;
    }
    m_impulses.reset(new float[size_t(count) * size_t(length)]);
    const std::size_t channels = std::size_t(sample->channels);
    for (std::size_t i = 0; i < std::size_t(count) * std::size_t(length); ++i)
        m_impulses[i] = sample_values::asFloat(sample->data(), sample->format, i * channels);
    m_count = count;
    m_length = length;
    return true;
}

bool ConvolutionLeslie::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    std::fill(m_history, m_history + kHistory, 0.0f);
    m_write = 0;
    // The rotor stays where it was.
    return true;
}

void ConvolutionLeslie::parameterChanged(int index)
{
    if (index != kSpeed)
        return;
    const float v = loadValue(kSpeed);
    m_increment = float(m_count + 1) * kStepsPerSecond * v * v * inverseRate;
}

int ConvolutionLeslie::tailFrames() const
{
    return fifthOfSecond + m_length;
}

void ConvolutionLeslie::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_impulses != nullptr))
        return;
    const float count = float(m_count);
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        // The rotor keeps turning through skipped blocks.
        m_position = std::fmod(float(frames) * m_increment + m_position, count);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    const int length = m_length;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int i = 0; i < frames; ++i) {
        m_history[m_write] = (left[i] + right[i]) * kInputScale + float(platform::random15()) * kNoiseScale;
        if (--m_write < 0)
            m_write = length - 1;
        m_position += m_increment;
        if (m_position >= count)
            m_position -= count;
        const int k = std::min(int(m_position), m_count - 1);
        const float* h = m_impulses.get() + k * length;
        // history[(write + m) mod L] x h[m], in the two runs the wrap leaves.
        const int first = length - m_write;
        const float* past = m_history + m_write;
        float y = 0.0f;
        for (int m = 0; m < first; ++m)
            y += past[m] * h[m];
        for (int m = first; m < length; ++m)
            y += m_history[m - first] * h[m];
        left[i] += y;
        right[i] += y;
    }
    if (holdsNonFinite(buffers, 2, offset, frames))
        std::fill(m_history, m_history + kHistory, 0.0f);
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
