/*
 * Turns level, pan, bus and send settings into seven target gains, then mixes blocks of audio into
 * the send buses and one output bus while the current gains move towards those targets. Setters
 * recompute only `target`; `process` steps `current` after it, except on a bind, a bus change or
 * an empty call, where `current` jumps. `bind` has to come first, because without a manager
 * `process` mixes nothing and only settles the gains.
 */
#include "engine/core/SendAndOutput.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/StreamManager.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <xmmintrin.h>

namespace Nox::T8 {

namespace {
constexpr float kPanCurve = 0.8284f;
constexpr float kPanScale = 1.4142137f;
// These three must stay consecutive and just below kFirstSend, as loops run from kLeft to kRight
// over `target` and `current`.
constexpr int kLeft = 0;
constexpr int kCentre = 1;
constexpr int kRight = 2;
constexpr int kFirstSend = 3;
} // namespace

int T8SendAndOutput::gainOfChannel(int channel)
{
    // Tested before the parity rule, which would otherwise send 4 to the left and 5 to the right.
    if (channel == 4 || channel == 5)
        return kCentre;
    return (channel & 1) ? kRight : kLeft;
}

float applyGainRamp(float* destination, const float* source, int frames, float gain, float step)
{
    // Within a group of four each gain is derived from the group's first, so `gain` is updated
    // once per group; the second loop takes the zero to three samples left over.
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        destination[i] = source[i] * gain;
        destination[i + 1] = source[i + 1] * (gain + step);
        destination[i + 2] = source[i + 2] * (gain + 2.0f * step);
        destination[i + 3] = source[i + 3] * (gain + 3.0f * step);
        gain += 4.0f * step;
    }
    for (; i < frames; ++i) {
        destination[i] = source[i] * gain;
        gain += step;
    }
    return gain;
}

float mixGainRamp(float* destination, const float* source, int frames, float gain, float step)
{
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        destination[i] += source[i] * gain;
        destination[i + 1] += source[i + 1] * (gain + step);
        destination[i + 2] += source[i + 2] * (gain + 2.0f * step);
        destination[i + 3] += source[i + 3] * (gain + 3.0f * step);
        gain += 4.0f * step;
    }
    for (; i < frames; ++i) {
        destination[i] += source[i] * gain;
        gain += step;
    }
    return gain;
}

void T8SendAndOutput::bind(T8StreamManager* m, float step)
{
    manager = m;
    rampStep = step;
    updateGains();
    // updateGains skips pre-fader sends, and all sends when outputs are off, so each send target
    // is computed here before the copy into `current`.
    for (int s = 0; s < kSends; ++s)
        updateSendGain(s);
    std::copy(std::begin(target), std::end(target), current);
}

void T8SendAndOutput::setFixedBus(bool fixed)
{
    // Leaving the fixed bus falls back to bus 0, while clearing the flag on an ordinary bus keeps
    // its routing.
    if (fixed)
        bus = kFixedBus;
    else if (bus == kFixedBus)
        bus = 0;
    updateGains();
}

void T8SendAndOutput::setParameter(int index, float v)
{
    // A NaN or infinity would spread through the targets into the mix, so the old setting is kept.
    if (!std::isfinite(v))
        return;
    switch (index) {
    case kLevel:
        level = v;
        updateGains();
        return;
    case kPan:
        pan = std::clamp(v, 0.0f, 1.0f);
        updateGains();
        return;
    case kBus:
        if (bus != kFixedBus) {
            // Maps 0..1 to buses 0..32 with rounding: 0.1 gives 3.2 + 0.5, truncated to bus 3.
            bus = std::min(kMaxBus, std::max(0, static_cast<int>(kMaxBus * std::clamp(v, 0.0f, 1.0f) + 0.5f)));
            updateGains();
            // A bus change takes effect without a ramp.
            for (int g = kLeft; g <= kRight; ++g)
                current[g] = target[g];
        }
        return;
    case kSendsEnabled:
        sendsEnabled = vxTypes::onOff.isOn(v) ? 1 : 0;
        for (int s = 0; s < kSends; ++s)
            updateSendGain(s);
        return;
    case kOutputsEnabled:
        outputsEnabled = vxTypes::onOff.isOn(v) ? 1 : 0;
        updateGains();
        return;
    case kGainFactorA:
        gainFactorA = v;
        updateGains();
        return;
    case kGainFactorB:
        gainFactorB = v;
        updateGains();
        return;
    default:
        break;
    }
    // Each send owns three consecutive indices. Index 8 is 5 past kSend1On, so it sets the level
    // (5 % 3 = 2) of send 1, counted from zero.
    if (index >= kSend1On && index < kSend1On + 3 * kSends) {
        const int send = (index - kSend1On) / 3;
        switch ((index - kSend1On) % 3) {
        case 0: sendOn[send] = vxTypes::onOff.isOn(v) ? 1 : 0; break;
        case 1: sendPre[send] = vxTypes::onOff.isOn(v) ? 1 : 0; break;
        default: sendLevel[send] = v; break;
        }
        updateSendGain(send);
    }
}

void T8SendAndOutput::updateSendGain(int s)
{
    float gain = 0.0f;
    // A pre-fader send ignores the output level; a post-fader one follows it, and also gainFactorA
    // when `usedFlag` is bound. Pan affects neither.
    if (sendOn[s] && sendsEnabled)
        gain = sendLevel[s] * (sendPre[s] ? 1.0f : level * (usedFlag ? gainFactorA : 1.0f));
    target[kFirstSend + s] = gain;
}

void T8SendAndOutput::updateGains()
{
    if (!outputsEnabled) {
        target[kLeft] = target[kCentre] = target[kRight] = 0.0f;
        return;
    }
    float d;
    if (!usedFlag) {
        if (bus == 0 || (bus == 1 && !noMasterEffect))
            d = level;
        else
            d = level * gainFactorB * gainFactorA;
    } else {
        // kFixedBus is -1, so it lands in the last branch here, as in the one above, and takes
        // both gain factors.
        if (bus == 0)
            d = level;
        else if (bus == 1)
            d = level * gainFactorA;
        else
            d = level * gainFactorB * gainFactorA;
    }
    // The curve lifts the middle of the pan range: at 0.5, e is 0.2071, and 0.7071 * 1.4142 leaves
    // both sides at about d. At 0 or 1, e vanishes, one side gets 1.4142 * d and the other
    // nothing.
    const float a = pan;
    const float e = (a - a * a) * kPanCurve;
    target[kRight] = (a + e) * d * kPanScale;
    target[kLeft] = (1.0f - a + e) * d * kPanScale;
    target[kCentre] = d;
    // Post-fader sends scale with the level, so they have to follow each change made here.
    for (int s = 0; s < kSends; ++s) {
        if (!sendPre[s])
            updateSendGain(s);
    }
}

bool T8SendAndOutput::sendsLive() const
{
    // Four gains and their targets at once: most outputs send nothing.
    const __m128 zero = _mm_setzero_ps();
    // Targets count as well as current gains, so a send starting from silence or still fading out
    // is processed. The load takes exactly four floats, which ties it to kSends being 4.
    const __m128 live = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(current + kFirstSend), zero),
                                  _mm_cmpneq_ps(_mm_loadu_ps(target + kFirstSend), zero));
    return _mm_movemask_ps(live) != 0;
}

float** T8SendAndOutput::mainBusBuffers(int channels)
{
    if (bus == kFixedBus) {
        // The main bus itself, not the master-effect input it stands for.
        const bool master = manager->masterEffectActive();
        // The override lasts only for this lookup; the previous state must be restored before
        // returning.
        manager->setMasterEffectActive(false);
        float** roles = manager->getBusBuffersWriting(0, channels);
        manager->setMasterEffectActive(master);
        return roles;
    }
    // Bus numbers start at 1 here and the manager's at 0, so bus 32 asks for 31.
    if (bus >= 1)
        return manager->getBusBuffersWriting(bus - 1, channels);
    // Bus 0 has a destination only when `usedFlag` is bound, and the flag is raised to show that
    // something was mixed there.
    if (usedFlag) {
        *usedFlag = 1;
        return manager->getBusBuffersWriting(0, channels);
    }
    return nullptr;
}

void T8SendAndOutput::process(float** buffers, int frames, int offset, int channels)
{
    if (channels <= 0 || !manager || !buffers || frames <= 0) {
        std::copy(std::begin(target), std::end(target), current);
        return;
    }
    channels = std::min(channels, T8StreamManager::kRoles);
    const float span = static_cast<float>(frames);

    const int sends = sendsLive() ? kSends : 0;
    for (int s = 0; s < sends; ++s) {
        const int g = kFirstSend + s;
        if (current[g] == 0.0f && target[g] == 0.0f)
            continue;
        T8StreamManager::OwnedBus* send = manager->sendBus(s);
        if (!send)
            continue;
        send->useCount = std::max(send->useCount, channels);
        // The step is taken anew from the remaining distance each block, so the gain closes in by
        // a fraction: with rampStep 1/256 and 64 frames, a gap of 1 becomes 0.75, then 0.5625.
        const float step = (target[g] - current[g]) * rampStep;
        for (int c = 0; c < channels; ++c) {
            if (!buffers[c] || !send->roles[c])
                continue;
            if (current[g] != target[g])
                mixGainRamp(send->roles[c] + offset, buffers[c] + offset, frames, current[g], step);
            else
                mixAdd(send->roles[c] + offset, buffers[c] + offset, frames, current[g]);
        }
        // Advanced once after the channel loop, so all channels ramp from the same starting gain.
        // Landing within kSnap or beyond the target settles exactly on it, which ends the ramp and
        // lets a silent send be skipped.
        if (current[g] != target[g]) {
            const float end = current[g] + span * step;
            current[g] = std::fabs(end - target[g]) < kSnap || (step > 0.0f ? end > target[g] : end < target[g])
                ? target[g] : end;
        }
    }

    float** out = mainBusBuffers(channels);
    const bool ramping = current[kLeft] != target[kLeft] || current[kCentre] != target[kCentre]
        || current[kRight] != target[kRight];
    if (!ramping) {
        // With pan held to 0..1, left and right sum to zero only when the common gain is zero, so
        // the centre is silent too.
        if (out && current[kLeft] + current[kRight] != 0.0f) {
            for (int c = 0; c < channels; ++c) {
                if (buffers[c] && out[c])
                    mixAdd(out[c] + offset, buffers[c] + offset, frames, current[gainOfChannel(c)]);
            }
        }
        return;
    }
    float steps[3];
    for (int g = kLeft; g <= kRight; ++g)
        steps[g] = (target[g] - current[g]) * rampStep;
    if (out) {
        for (int c = 0; c < channels; ++c) {
            if (!buffers[c] || !out[c])
                continue;
            const int g = gainOfChannel(c);
            mixGainRamp(out[c] + offset, buffers[c] + offset, frames, current[g], steps[g]);
        }
    }
    // Runs even without an output buffer, so the gains still reach their targets while nothing is
    // mixed.
    for (int g = kLeft; g <= kRight; ++g) {
        const float end = current[g] + span * steps[g];
        const bool passed = steps[g] > 0.0f ? end > target[g] : end < target[g];
        current[g] = std::fabs(end - target[g]) < kSnap || passed ? target[g] : end;
    }
}

} // namespace Nox::T8
