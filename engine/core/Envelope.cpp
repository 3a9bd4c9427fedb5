/*
 * Turns normalised parameter values into envelope durations and levels, and runs a voice's
 * envelope from them tick by tick. EnvelopeParams keeps the derived values and counts changes;
 * EnvelopeState::start notes that count, and updateCoefficients compares against it to pick up
 * later edits. A stage is a phase falling from 1 to below 0, after which advance enters the next
 * one. start must come before advance, because it sets the params pointer that the stage functions
 * read.
 */
#include "engine/core/Envelope.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTextSize = vxParameterType::kTextSize;
constexpr float kLn100 = 4.60517f;
constexpr float kLn1e4 = 9.2103405f;         // the depth of the curved stages
constexpr float kVelocityDepthScale = -11.0524f; // depth 1 is 96 dB

void copyText(char* out, const char* text) { std::snprintf(out, kTextSize, "%s", text); }

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

} // namespace

using vxNumberText::printNumber;
using vxNumberText::readFloat;

namespace Nox::T8 {

// ---------------------------------------------------------------------------
// Velocity curve

int T8VelocityCurveType::toIndex(float x) const
{
    // Used to pick the velocity curve, so it must stay 0..5.
    const float curve = x * 5.9f;
    return curve >= 5.0f ? 5 : (curve > 0.0f ? static_cast<int>(curve) : 0);
}

const T8VelocityCurveType& T8VelocityCurveType::instance()
{
    static const T8VelocityCurveType type;
    return type;
}

// ---------------------------------------------------------------------------
// Envelope-time types

float T8EnvelopeTime::toPlain(float x) const
{
    if (x >= 0.5f) {
        const float u = x - 0.5f;
        // At u = 0 this gives exp(-ln 100), the 0.01 * max that the quadratic also reaches at 0.5;
        // at u = 0.5 the exponent is 0 and the result is max.
        return m_max * std::exp((u * 12.42068f + 3.0f) * u - kLn100);
    }
    return m_max * 0.04f * x * x;
}

void T8EnvelopeTime::getValueText(char* out, float x) const
{
    const float t = toPlain(x);
    // 0.08 s prints 80.0, 0.25 s prints 250 and 12 s prints 12.0. getUnitText must switch at the
    // same 0.995, or number and unit disagree.
    if (t >= 0.995f)
        printNumber(out, t >= 9.995f ? "%.1f" : "%.2f", t);
    else
        printNumber(out, t >= 0.0995f ? "%.0f" : "%.1f", t * 1000.0f);
}

void T8EnvelopeTime::getUnitText(char* out, float x) const { copyText(out, toPlain(x) >= 0.995f ? "s" : "ms"); }

float T8EnvelopeTime::parseText(const char* text, float x) const
{
    float v = toPlain(x);
    // Times below a second are shown in milliseconds: the display text
    // ("80.0 ms") must read back as what it shows.
    if (readFloat(text, v) && std::strstr(text, "ms"))
        v *= 0.001f;
    const float a = m_max;
    if (v >= a)
        return 1.0f;
    // Inverse of the exponential half, found by completing the square; its constants follow from
    // those in toPlain, so the two must change together.
    if (v >= 0.01f * a)
        return std::sqrt(std::log(v / a) + 4.7865f) * 0.28376f + 0.37918f;
    if (v >= 0.0f)
        return std::sqrt(25.0f * v / a);
    return 0.0f;
}

void T8EnvelopeTimeSync::getValueText(char* out, float x) const
{
    const float t = toPlain(x);
    printNumber(out, t >= 9.995f ? "%.1f" : "%.2f", t);
}

void T8EnvelopeTimeSync::getUnitText(char* out, float) const { copyText(out, "/16th"); }

// ---------------------------------------------------------------------------
// EnvelopeParams

EnvelopeParams::EnvelopeParams()
{
    // Stage records 0..5: time, timeVelocity, curve, level.
    stage[0] = {0.0f, 0.0f, 0.5f, 1.0f};
    stage[1] = {0.0f, 0.0f, 0.0f, 1.0f};
    stage[2] = {0.5f, 0.0f, 0.0f, 0.0f};
    stage[3] = {0.0f, 0.0f, 0.0f, 0.0f};
    stage[4] = {0.1f, 0.0f, 0.0f, 0.0f};
    stage[5] = {0.05f, 0.0f, 0.0f, 0.0f};
    changeCount = 1;
    rate = 44100.0f;
    sync = 0;
    syncFactor = 1.0f;
    startLevel = 0.0f;
    // Owners set it before the first voice; until then the envelope holds
    // its attack level rather than sustaining at an undefined one.
    sustainLevel = 1.0f;
    sustainVelocity = 0.0f;
    keyTimeScale = 0.0f;
    releaseKeyScale = 0.0f;
    velocityDepthLog = kVelocityDepthScale * 0.25f; // depth 0.5
    velocityDepthGain = std::exp(velocityDepthLog);
    velocityCurve = 2;
}

void EnvelopeParams::setValue(float x, int index)
{
    // Maps 0..1 to 1..-1. velocityInput is velocity - 1, so full velocity has no effect: x = 0.25
    // stores 0.5, which at velocity 0.6 shifts a time value by -0.2.
    const float bipolar = 1.0f - 2.0f * x;
    switch (index) {
    case 0: startLevel = x * x; break;
    case 1: case 5: stage[(index - 1) / 4].time = x; break;
    case 2: case 6: stage[(index - 1) / 4].timeVelocity = bipolar; break;
    case 3: case 7: stage[(index - 1) / 4].curve = x; break;
    case 4: case 8: stage[(index - 1) / 4].level = x * x; break;
    case 9: stage[2].time = x; break;
    case 10: stage[2].timeVelocity = bipolar; break;
    case 11: stage[2].curve = x; break;
    case 12: sustainLevel = x; break;
    case 13: sustainVelocity = bipolar; break;
    case 14: stage[4].time = x; break;
    case 15: stage[4].timeVelocity = (0.5f - x) * 2.0f; break;
    case 16: stage[4].curve = x; break;
    case 17: releaseKeyScale = bipolar; break;
    case 18: keyTimeScale = bipolar; break;
    case 19:
        velocityDepthLog = kVelocityDepthScale * x * x;
        velocityDepthGain = std::exp(velocityDepthLog);
        break;
    case 20: velocityCurve = T8VelocityCurveType::instance().toIndex(x); break;
    case 21: sync = vxTypes::onOff.isOn(x) ? 1 : 0; break;
    // Halved, so that without modulation the fade-out stays in the quadratic part of the time
    // curve.
    case 24: stage[5].time = x * 0.5f; break;
    default: break;
    }
    ++changeCount;
}

float EnvelopeParams::timeFromValue(float value) const
{
    return vxTypes::envelopeTime100.toPlain(clamp01(value)) * rate;
}

// ---------------------------------------------------------------------------
// EnvelopeState

float EnvelopeState::stageTime(int n) const
{
    const EnvelopeStageRecord& record = params->stage[n];
    // Velocity and modulation are added before the time curve, so the sum may leave 0..1 and
    // relies on the clamp in timeFromValue.
    float e = params->timeFromValue(velocityInput * record.timeVelocity + record.time + stageTimeOffset[n]) * timeScale;
    if (params->sync)
        e *= params->syncFactor;
    return e;
}

float EnvelopeState::stageLevel(int n) const
{
    if (n != 2)
        return params->stage[n].level;
    // Summed and clamped before squaring: sustain 0.8 with velocityInput -0.5 and sustainVelocity
    // 0.4 gives 0.6, hence level 0.36.
    const float s = velocityInput * params->sustainVelocity + params->sustainLevel;
    return s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s * s);
}

void EnvelopeState::setCurve(float ticks, float curve)
{
    float e = ticks;
    if (!(e <= kMaxStageTicks))
        e = kMaxStageTicks;
    const float g = (0.5f - curve) * 2.0f;
    // Near g = 0 the exponential form below tends to 0 / 0, so curve values from about 0.475 to
    // 0.525 run linear.
    if (g >= -0.05f && g <= 0.05f) {
        multiplier = 1.0f;
        increment = -1.0f / e;
        return;
    }
    const float bend = -kLn1e4 * g;
    multiplier = std::exp(bend / e);
    // Chosen so that the phase goes from 1 to 0 in e ticks whatever the bend. Curve 0 drops fast
    // first, to about 0.01 halfway; curve 1 mirrors it and is still near 0.99 there.
    increment = (multiplier - 1.0f) / (std::exp(-bend) - 1.0f);
    // A bend too slight for float precision would leave the phase standing.
    if (!(multiplier + increment < 1.0f)) {
        multiplier = 1.0f;
        increment = -1.0f / e;
    }
}

float EnvelopeState::start(const EnvelopeParams& p, float v, float k)
{
    params = &p;
    changeSnapshot = p.changeCount;
    velocityInput = v - 1.0f;
    const float g = p.velocityDepthGain;
    float c;
    switch (p.velocityCurve) {
    case 0: c = 1.0f - v * v; break;
    case 1: c = v; break;
    case 3: c = v * v; break;
    case 4: c = v * v * v; break;
    case 5: c = -1.0f; break;
    default: c = (v + 1.0f) * v * 0.5f; break;
    }
    // Depth 0 makes g = 1 and the scale 1 for any velocity. Curve 5 interpolates the logarithm
    // instead: the default depth at velocity 0.5 gives exp(-1.38), about 0.25.
    velocityScale = p.velocityCurve == 5 ? std::exp((1.0f - v) * p.velocityDepthLog) : c + (1.0f - c) * g;

    timeScale = std::exp(k * p.keyTimeScale);
    keyInput = k;
    oneShot = 0;
    gate = 1.0f;
    target = p.startLevel * velocityScale;
    distance = 0.0f;
    phase = 1.0f;
    enterStage(0);
    return distance * phase + target;
}

void EnvelopeState::enterStage(int n)
{
    stage = n;
    switch (n) {
    case 0:
    case 1:
    case 2: {
        if (n == 1) {
            const EnvelopeStageRecord& hold = params->stage[1];
            if (velocityInput * hold.timeVelocity + hold.time + stageTimeOffset[1] <= 0.0f) {
                enterStage(2);
                return;
            }
        }
        float b = target;
        target = stageLevel(n) * velocityScale;
        float e = stageTime(n);
        if (e < 1.0f) {
            // An attack shorter than one tick starts part of the way up: e = 0 starts at the
            // target, e = 0.5 a quarter of the way there.
            if (n == 0) {
                const float rest = 1.0f - e;
                b += (target - b) * rest * rest;
            }
            // Just under one tick, so the next advance takes the phase below 0 and leaves the
            // stage; with exactly 1 a linear phase would land on 0 and need another tick.
            e = 0.999f;
        }
        distance = b - target;
        phase = 1.0f;
        setCurve(e, params->stage[n].curve);
        break;
    }
    case 3:
        // With a target of 0, stage 4 finds no level left to release and goes straight on to
        // kFinished.
        if (oneShot || target <= 0.0f) {
            enterStage(4);
            return;
        }
        distance = 0.0f;
        phase = 1.0f;
        multiplier = 1.0f;
        increment = 0.0f;
        break;
    case 4:
    case 5: {
        gate = 0.0f;
        // advance arrives here with a phase below 0, which would carry the level past the old
        // target, hence the clamp. A release in mid-stage starts from the level reached.
        const float current = (phase > 0.0f ? phase : 0.0f) * distance + target;
        if (!(current > 0.0f)) {
            enterStage(kFinished);
            return;
        }
        distance = current;
        target = 0.0f;
        phase = 1.0f;
        // Replaces the key scaling of stages 0..2 and has to be set before stageTime reads it.
        timeScale = std::exp(params->releaseKeyScale * keyInput);
        float e = stageTime(n);
        if (!(e >= 1.0f))
            e = 1.0f;
        setCurve(e, params->stage[n].curve);
        break;
    }
    default:
        stage = kFinished;
        target = 0.0f;
        distance = 0.0f;
        phase = 1.0f;
        multiplier = 1.0f;
        increment = 0.0f;
        break;
    }
}

float EnvelopeState::advance()
{
    phase = phase * multiplier + increment;
    // After stage 4 this enters stage 5, where the level is already 0, so the envelope finishes
    // without running the fade-out.
    if (!(phase >= 0.0f))
        enterStage(stage + 1);
    return distance * phase + target;
}

void EnvelopeState::updateCoefficients()
{
    if (!params || params->changeCount == changeSnapshot)
        return;
    changeSnapshot = params->changeCount;
    const auto atLeastOneTick = [](float e) { return e >= 1.0f ? e : 1.0f; };
    switch (stage) {
    case 0:
        setCurve(atLeastOneTick(stageTime(0)), params->stage[0].curve);
        break;
    case 1:
    case 2: {
        const float newTarget = stageLevel(stage) * velocityScale;
        if (newTarget != target) {
            // Rebased so that the level is unbroken when phase returns to 1; the stage then runs
            // its full time again from there.
            distance = distance * phase + target - newTarget;
            target = newTarget;
            phase = 1.0f;
        }
        setCurve(atLeastOneTick(stageTime(stage)), params->stage[stage].curve);
        break;
    }
    case 3: {
        const float newTarget = stageLevel(2) * velocityScale;
        if (newTarget != target) {
            const float current = distance * phase + target;
            // Goes back to the decay stage to glide to the new sustain level; advance returns to
            // stage 3 once it arrives.
            stage = 2;
            target = newTarget;
            distance = current - newTarget;
            phase = 1.0f;
            setCurve(atLeastOneTick(stageTime(2)), params->stage[2].curve);
        }
        break;
    }
    case 4:
        setCurve(atLeastOneTick(stageTime(4)), params->stage[4].curve);
        break;
    default:
        break;
    }
}

} // namespace Nox::T8

namespace vxTypes {

Nox::T8::T8EnvelopeTime envelopeTimeDrum(32.0f);
Nox::T8::T8EnvelopeTime envelopeTimeNoxDrum(32.0f);
Nox::T8::T8EnvelopeTime envelopeTime100(100.0f);
Nox::T8::T8EnvelopeTime envelopeTime30(30.0f);
// 800 is the 100 of envelopeTime100 times the eight sixteenths in two beats, the unit of
// syncFactor, so the text agrees with stageTime's synced durations.
Nox::T8::T8EnvelopeTimeSync envelopeTimeSync(800.0f);

} // namespace vxTypes
