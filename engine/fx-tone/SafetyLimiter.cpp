#include "engine/fx-tone/SafetyLimiter.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeExp attackTime(nullptr, "s", 0.00001f, 1.0f);
vxParameterTypeExp releaseTime(nullptr, "s", 0.001f, 10.0f);

// The envelope at rest: a hair below full scale, so the limiter never
// amplifies.
constexpr float kRest = 0.99f;
// Added to the left magnitude only, as the envelope has always done.
constexpr float kLeftMargin = 0.01f;
// Below this share of its range the attack holds nothing ahead of a peak.
constexpr float kInstantAttack = 0.01f;
// A module built without a stream still renders any block, in pieces of this.
constexpr int kUnsizedBlock = 4096;

} // namespace

const vxParameterInfo SafetyLimiter::kTable[kParameterCount] = {
    {kAttack, "Attack", 0, 0.5f, "Attack", &attackTime, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.75f, "Release", &releaseTime, nullptr, 0, nullptr},
};

SafetyLimiter::SafetyLimiter(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    SafetyLimiter::prepare(streamInfo);
}

bool SafetyLimiter::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    const int capacity = maxBlock() > 0 ? maxBlock() : kUnsizedBlock;
    if (capacity != m_block.length)
        m_block.allocate(capacity, 0);
    m_state = 0.0f;
    deriveAll();
    return true;
}

void SafetyLimiter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kAttack:
        m_decay = v < kInstantAttack ? 0.0f : std::exp(-inverseRate / attackTime.toPlain(v));
        break;
    case kRelease:
        m_release = 1.0f - std::exp(-inverseRate / releaseTime.toPlain(v));
        break;
    default:
        break;
    }
}

void SafetyLimiter::tailEnded(int)
{
    m_state = 0.0f;
}

void SafetyLimiter::renderBlock(float** buffers, int frames, int offset)
{
    if (!buffers[0] || !buffers[1])
        return;
    for (int done = 0; done < frames;) {
        const int n = std::min(m_block.length, frames - done);
        limit(buffers[0] + offset + done, buffers[1] + offset + done, n);
        done += n;
    }
}

void SafetyLimiter::limit(float* left, float* right, int frames)
{
    float* envelope = m_block.data.get();
    float e = 0.0f;
    for (int i = frames - 1; i >= 0; --i) {
        e = std::max({std::fabs(left[i]) + kLeftMargin, std::fabs(right[i]), e * m_decay});
        envelope[i] = e;
    }
    float state = m_state;
    for (int i = 0; i < frames; ++i) {
        float g = envelope[i];
        // Releasing below the envelope of this very sample would let it
        // pass above full scale.
        if (g <= state)
            g = std::max(state + (kRest - state) * m_release, g);
        state = g;
        if (g > 1.0f) {
            left[i] /= g;
            right[i] /= g;
        }
    }
    m_state = state;
}

} // namespace Nox::T8
