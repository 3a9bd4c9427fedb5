/*
 * Thickens a signal by mixing it with up to 32 detuned copies read from one mono delay line. A
 * copy is detuned by letting its read delay shrink or grow by a small deviation per frame; before
 * the delay strays too far, render crossfades to a second read point, as a rule whole pitch
 * periods away, using the period that m_tracker measures. blockUpdate redraws the deviation and
 * wanted delay at random on a fixed frame grid. process feeds tracker and line before the copies
 * read, and it starts and ends the fades that a change of voice count asks for.
 */
#include "engine/instruments/VocalDoubler.h"

#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Shown with a "+/-" in front, which the reading side skips.
class SpreadCentsType : public vxParameterTypeFloat
{
public:
    using vxParameterTypeFloat::vxParameterTypeFloat;
    float parseText(const char* text, float x) const override
    {
        if (text && std::strncmp(text, "+/-", 3) == 0)
            text += 3;
        return vxParameterTypeFloat::parseText(text, x);
    }
};

SpreadCentsType pitchType("+/- %.0f", "Cents", 0.0f, 250.0f);
vxParameterTypePercent percentType;
vxParameterTypeSquared timingType("%.0f", "ms", 0.0f, 800.0f);
vxParameterTypeString voiceNumChoices("1|2|4|6|8|12|16|24|32");
vxParameterTypedB volumeType("%+.1f", "dB", -100.0f, 6.0f);

// Choice i of voiceNumChoices, kCounts and kVoiceGains belong together, so the three lists must
// keep the same length and order.
constexpr int kCounts[] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
constexpr float kVoiceGains[] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};
constexpr int kChoiceCount = int(sizeof(kCounts) / sizeof(kCounts[0]));
constexpr float kSemitoneLog = 0.057762265f;
// Sets the length of both the jumps' crossfades and the fades of added or removed copies: 2,558
// frames at 44,100 Hz.
constexpr float kFadeSeconds = 0.058f;
constexpr float kGainSmoothing = 0.1f;
constexpr int kExtraPeriods = 4;
// The copies' slow updates run every this many frames, wherever blocks
// start or end: once a block, a long block would overshoot the deviation's
// smoothing and the sound would change with the block length.
constexpr int kUpdateFrames = 32;

float uniform() { return float(platform::random15()) * 3.051851e-05f; }

// One step of a per-frame smoothing, landing on the target once it is
// close so the value never decays into denormals.
void smooth(float& value, float target)
{
    value += (target - value) * kGainSmoothing;
    if (std::fabs(target - value) < 1e-6f)
        value = target;
}

} // namespace

const vxParameterInfo VocalDoubler::kTable[kParameterCount] = {
    {kPitch, "Pitch", 0, 0.15f, "Pitch Vari", &pitchType, "", 0, nullptr},
    {kPitchSpeed, "PitchSpeed", 0, 0.75f, "Pitch Vari Speed", &percentType, "", 0, nullptr},
    {kDelay, "Delay", 0, 0.28f, "Timing Vari", &timingType, "", 0, nullptr},
    {kSpread, "Spread", 0, 0.7f, "Stereo Spread", &percentType, "", 0, nullptr},
    {kVoiceNum, "VoiceNum", 0, 0.3f, "Voice Num", &voiceNumChoices, "", vxParameterInfo::kStepped, nullptr},
    {kLeadVol, "LeadVol", 0, 0.7071f, "Lead Vol", &volumeType, "", 0, nullptr},
    {kDoubVol, "DoubVol", 0, 0.7071f, "Doubler Vol", &volumeType, "", 0, nullptr},
};

// Puts the copy at delay 0 with no crossfade running, which is a step of 0 and a position of 1.
// With fadeIn the gains are left as they are and fade climbs from 0; without it the copy sounds at
// once.
void VocalDoublerVoice::reset(const VocalDoubler& owner, bool fadeIn)
{
    delay = nextDelay = 0.0f;
    crossfadeStep = 0.0f;
    crossfadePos = 1.0f;
    deviation = 0.0f;
    up = owner.m_up;
    down = owner.m_down;
    timing = owner.m_timing;
    deviationTarget = side == 1 ? up : down;
    // Both counters start at their limits, so the next blockUpdate draws a new deviation target
    // and delay straight away.
    shortCounter = int(owner.rate * 0.2f);
    longCounter = int(owner.rate * 0.4f);
    maxDelay = timing * owner.rate;
    if (fadeIn) {
        fade = 0.0f;
        fadeStep = owner.m_fadeRate;
    } else {
        fade = 1.0f;
        fadeStep = 0.0f;
        gainL = gainR = 1.0f;
    }
    start = false;
}

void VocalDoublerVoice::blockUpdate(const VocalDoubler& owner, int frames)
{
    if (start)
        reset(owner, true);
    const float rate = owner.rate;
    // Every 0.4 seconds the target moves part of the way to a random point between 0 and the
    // extreme times 1 + m_retargetSpan. The extreme's sign is kept, so side 1 copies go up in
    // pitch and the others down.
    if (longCounter >= int(rate * 0.4f)) {
        longCounter = 0;
        const float extreme = side == 1 ? up : down;
        if (extreme == 0.0f)
            deviationTarget = 0.0f;
        else
            deviationTarget += (uniform() * (1.0f + owner.m_retargetSpan) * extreme - deviationTarget)
                               * owner.m_retargetFraction;
    }
    longCounter += frames;
    // A copy with no deviation yet takes the target at once; after that it closes the gap with a
    // time constant of about 40 ms, or 32 / 1763 = 1.8 percent per update at 44,100 Hz.
    if (deviation == 0.0f && deviationTarget != 0.0f)
        deviation = deviationTarget;
    else
        deviation += (deviationTarget - deviation) * float(frames) / (rate * 0.04f - 1.0f);
    if (std::fabs(deviation - deviationTarget) < 1e-9f)
        deviation = deviationTarget;
    if (shortCounter >= int(rate * 0.2f)) {
        shortCounter = 0;
        const float u = float(platform::random15()) * 3.0213325e-05f;
        // Between 1 and 99 percent of the timing range: 100 ms at 44,100 Hz gives 44 to 4,366
        // frames.
        maxDelay = timing > 0.0f ? (u * 0.99f + 0.01f) * rate * timing : 0.0f;
    }
    shortCounter += frames;
}

// Starts a crossfade to a longer delay, one period on and up to four more while still short of
// maxDelay. Whole periods keep the two read points in phase. It expects no crossfade to be
// running, since it overwrites nextDelay.
void VocalDoublerVoice::forwardJump(const VocalDoubler& owner, float d)
{
    const float period = owner.m_tracker.period;
    const float highest = float(owner.m_lineFrames - 1);
    // d is added because render takes it off nextDelay again in the same frame.
    nextDelay = delay + period + d;
    for (int i = 0; i < kExtraPeriods && nextDelay < maxDelay; ++i)
        nextDelay += period;
    float span = owner.m_fadeLength;
    // A rising copy's delay shrinks by d per frame and could reach 0 during the fade, so the fade
    // is shortened: delay 10 at d = 0.01 lasts 1,000 frames, and the span becomes 900.
    if (d > 0.0f && delay < d * span)
        span = std::max(1.0f, delay / d * 0.9f);
    // The new read point also needs room: it must outlast the crossfade and about as long again,
    // unless the end of the line comes first.
    while (nextDelay < 2.0f * span * d && nextDelay < highest)
        nextDelay += period;
    nextDelay = std::min(nextDelay, highest);
    crossfadeStep = crossfadePos = 1.0f / span;
}

// Advances the copy by one frame and answers its sample before fade and gains, which process
// applies. The order matters: a finished crossfade hands over to nextDelay first, so that a new
// jump can start in the same frame.
float VocalDoublerVoice::render(const VocalDoubler& owner)
{
    const float d = deviation;
    const float width = std::clamp((d + 1.0f) * 0.5f, 0.0f, 1.0f);
    const float period = owner.m_tracker.period;
    const float span = owner.m_fadeLength;
    const float highest = float(owner.m_lineFrames - 1);
    delay -= d;
    crossfadePos += crossfadeStep;
    const bool completed = crossfadeStep != 0.0f && crossfadePos >= 1.0f;
    // A falling copy's delay grows, so it jumps back once it reaches maxDelay and forward while it
    // is below. One of the two applies whenever no crossfade is running, so a new one begins as
    // soon as the last ends.
    if (side == 0) {
        if (completed || delay > highest) {
            // nextDelay has not moved yet in this frame, so it takes its step of d here.
            delay = nextDelay - d;
            crossfadeStep = 0.0f;
            crossfadePos = 1.0f;
        }
        if (crossfadeStep == 0.0f && delay >= maxDelay) {
            nextDelay = delay - period + d;
            for (int i = 0; i < kExtraPeriods && nextDelay >= maxDelay; ++i)
                nextDelay -= period;
            if (nextDelay <= 0.0f)
                nextDelay = owner.m_tracker.minPeriod;
            crossfadeStep = crossfadePos = 1.0f / span;
        }
        if (crossfadeStep == 0.0f && delay < maxDelay)
            forwardJump(owner, d);
    } else {
        if (completed || delay < 0.0f) {
            delay = nextDelay - d;
            crossfadeStep = 0.0f;
            crossfadePos = 1.0f;
        }
        // The second test leaves time for a full crossfade before the delay runs out: d * span
        // frames are used up on the way, and 0.01 * span is the margin. At d = 0.01 and a span of
        // 2,558 that is 51 frames.
        if (crossfadeStep == 0.0f && (delay < maxDelay || (d > 0.0f && delay < (d + 0.01f) * span)))
            forwardJump(owner, d);
        if (crossfadeStep == 0.0f) {
            const float longest = std::max(owner.m_tracker.sinceCrossing, period);
            // A delay can end up too long when a smaller maxDelay is drawn. The slack of at least
            // 10 ms above maxDelay keeps this backward jump from answering each forward one.
            const float limit = std::max(longest, owner.rate * 0.01f) + maxDelay;
            if (delay > limit) {
                nextDelay = delay - longest + d;
                for (int i = 0; i < kExtraPeriods && nextDelay > limit; ++i)
                    nextDelay -= longest;
                crossfadeStep = crossfadePos = 1.0f / span;
            }
        }
    }
    // Reads stay inside the line whatever the jumps left behind.
    const float* ring = owner.m_line.data.get();
    const int write = owner.m_line.writePosition;
    const int last = owner.m_lineFrames;
    const float a = readInterpolated(std::clamp(delay, 0.0f, highest), width, write, ring, last);
    const bool crossfading = crossfadePos < 1.0f && (side == 0 || crossfadeStep > 0.0f);
    float value = a;
    if (crossfading) {
        nextDelay -= d;
        const float b = readInterpolated(std::clamp(nextDelay, 0.0f, highest), width, write, ring, last);
        const float t = 1.0f - crossfadePos;
        // A smoothstep whose weights add up to 1: at position 0.25, t is 0.75 and the old read
        // point still has 0.84 of the sum.
        value = (3.0f - 2.0f * t) * t * t * (a - b) + b;
    }
    // fadeStep returns to 0 at either end; process relies on that to see that a fade-out is
    // complete.
    if (fadeStep != 0.0f) {
        fade += fadeStep;
        if (fade <= 0.0f || fade >= 1.0f) {
            fade = std::clamp(fade, 0.0f, 1.0f);
            fadeStep = 0.0f;
        }
    }
    smooth(gainL, gainTargetL);
    smooth(gainR, gainTargetR);
    return value;
}

VocalDoubler::VocalDoubler(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    // Sides run 1, 0, 0, 1 and repeat, so a pair holds one rising and one falling copy, and the
    // rising one changes places from pair to pair. computeVoiceGains leans even copies right and
    // odd ones left, which spreads both directions over both channels.
    for (int i = 0; i < kVoices; ++i)
        m_voices[i].side = (i % 4 == 0 || i % 4 == 3) ? 1 : 0;
    setParameterTable(kTable, kParameterCount, kParameterCount);
    VocalDoubler::prepare(streamInfo);
}

bool VocalDoubler::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_pendingCount = -1;
    m_fading = false;
    // Buffer size, fade rates and derived parameters are redone just for a new rate; the state
    // below is cleared in any case.
    if (rate != m_lastRate) {
        m_voiceCount = 1;
        m_lineFrames = int(rate);
        m_line.allocate(m_lineFrames + 1, 2);
        m_fadeLength = rate * kFadeSeconds;
        m_fadeRate = 1.0f / m_fadeLength;
        // A copy may read anywhere in the line: its input stays audible
        // until the whole line has taken in silence.
        m_tail = m_lineFrames + 1;
        // VoiceNum raises the count from 1 here and marks the added copies for a fade-in; the
        // reset further down clears that mark, so they sound from the first frame.
        for (int i = 0; i < kParameterCount; ++i)
            setParameter(i, loadValue(i));
    }
    m_tracker.reset(665.0f / rate, rate * 0.002f);
    m_updateCountdown = 0;
    m_lead.snap();
    m_doub.snap();
    m_lastRate = rate;
    m_leadPanL = m_leadPanR = 1.0f;
    std::fill(m_line.data.get(), m_line.data.get() + m_line.size(), 0.0f);
    m_line.writePosition = 0;
    computeVoiceGains();
    // The copies start at their placement: from a gain of 1 the first
    // frames of many coherent copies would be far too loud.
    for (VocalDoublerVoice& v : m_voices) {
        // reset sets both gains to 1, so the targets must be copied after it, and
        // computeVoiceGains must have run before.
        v.reset(*this, false);
        v.gainL = v.gainTargetL;
        v.gainR = v.gainTargetR;
    }
    return true;
}

void VocalDoubler::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const vxParameterType* type = kTable[index].type;
    switch (index) {
    case kPitch: {
        // The deviation is a change of delay per frame: 50 cents gives c = 0.0289, so up is 0.0293
        // and the copy reads at 1.0293 times normal speed, while down is -0.0285.
        const float c = type->toPlain(value) * 0.01f * kSemitoneLog;
        m_up = std::exp(c) - 1.0f;
        m_down = std::exp(-c) - 1.0f;
        for (VocalDoublerVoice& v : m_voices) {
            v.up = m_up;
            v.down = m_down;
        }
        break;
    }
    case kPitchSpeed: {
        const float speed = value;
        // At 1 the target jumps right to each new draw; at 0 it moves a tenth of the way, with
        // draws of up to twice the extreme to make up for the smaller steps.
        m_retargetFraction = 1.0f - (1.0f - speed) * 0.9f;
        m_retargetSpan = 1.0f - speed;
        break;
    }
    case kDelay:
        m_timing = type->toPlain(value) * 0.001f;
        for (VocalDoublerVoice& v : m_voices)
            v.timing = m_timing;
        break;
    case kSpread:
        m_spread = 1.0f - (1.0f - value) * (1.0f - value);
        m_spreadGain = 0.5f * m_spread + 1.0f;
        computeVoiceGains();
        break;
    // m_voiceCount is the number of copies rendered, m_pendingCount the smaller number to reach,
    // or -1, and m_fading tells that the fade-out has begun. Going from 8 to 4 notes 4 here, and
    // process fades copies 4 to 7; a change to 6 during that fade brings 4 and 5 back from their
    // present level while 6 and 7 go on fading.
    case kVoiceNum: {
        m_voiceIndex = std::clamp(type->toIndex(value), 0, kChoiceCount - 1);
        const int count = kCounts[m_voiceIndex];
        if (count > m_voiceCount) {
            for (int i = m_voiceCount; i < count; ++i)
                m_voices[i].start = true;
            // Voices still fading out come back from where they are.
            if (m_fading)
                for (int i = m_pendingCount; i < m_voiceCount; ++i)
                    m_voices[i].fadeStep = m_fadeRate;
            m_voiceCount = count;
            m_pendingCount = -1;
            m_fading = false;
        } else if (m_fading) {
            for (int i = m_pendingCount; i < count; ++i)
                m_voices[i].fadeStep = m_fadeRate;
            for (int i = count; i < m_voiceCount; ++i)
                m_voices[i].fadeStep = -m_fadeRate;
            m_pendingCount = count < m_voiceCount ? count : -1;
            m_fading = m_pendingCount >= 0;
        } else {
            m_pendingCount = count < m_voiceCount ? count : -1;
        }
        computeVoiceGains();
        break;
    }
    case kLeadVol:
        // 0.7071 gives a gain of 1, and the top of the range gives 2, or +6 dB as volumeType
        // shows.
        m_lead.target = 2.0f * value * value;
        break;
    case kDoubVol:
        m_doub.target = 2.0f * value * value;
        break;
    default:
        break;
    }
}

// Sets the targets that render and process smooth towards. Copies beyond the chosen count are not
// touched, so those fading out keep their place.
void VocalDoubler::computeVoiceGains()
{
    const int n = kCounts[m_voiceIndex];
    const float k = m_spreadGain * 0.5f;
    const float s = m_spread;
    // With a single copy the lead moves left and the copy right as the spread grows; at spread 0
    // both sit in the middle.
    if (n == 1) {
        m_leadPanTargetL = 1.0f;
        m_leadPanTargetR = 1.0f - s;
        m_voices[0].gainTargetL = (1.0f - s) * k;
        m_voices[0].gainTargetR = k;
        return;
    }
    m_leadPanTargetL = m_leadPanTargetR = 1.0f;
    const float g = kVoiceGains[m_voiceIndex];
    const int pairs = n / 2;
    const int step = 15 / pairs;
    const float w = 16.0f * s * s * s;
    for (int j = 0; j < pairs; ++j) {
        const float t = float(j * step) / 16.0f;
        // f is what remains in a copy's weaker channel, 1 being the centre. With 4 voices and
        // m_spread 0.25, w is 0.25: the first pair keeps 0.75 and the second, at t = 0.4375, keeps
        // 0.86, so it sits nearer the middle.
        const float f = t >= 1.0f ? t : std::max(0.0f, 1.0f - (1.0f - t) * w);
        m_voices[2 * j].gainTargetL = k * g * f;
        m_voices[2 * j].gainTargetR = k * g;
        m_voices[2 * j + 1].gainTargetL = k * g;
        m_voices[2 * j + 1].gainTargetR = k * g * f;
    }
}

void VocalDoubler::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1] || !m_line.data)
        return;
    // Once the tail has run out the volumes are snapped to their targets, so that sound coming
    // back does not start with an old ramp.
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        m_lead.snap();
        m_doub.snap();
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    // A lower voice count waits for the start of a block; from here m_fading makes setParameter
    // redirect running fades instead of noting a new one.
    if (m_pendingCount >= 0 && !m_fading) {
        for (int i = m_pendingCount; i < m_voiceCount; ++i)
            m_voices[i].fadeStep = -m_fadeRate;
        m_fading = true;
    }
    m_lead.beginBlock(controlStep);
    m_doub.beginBlock(controlStep);
    // Added copies fade in from the block's start, not from the next update.
    for (int i = 0; i < m_voiceCount; ++i)
        if (m_voices[i].start)
            m_voices[i].reset(*this, true);

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* ring = m_line.data.get();
    for (int f = 0; f < frames; ++f) {
        if (--m_updateCountdown <= 0) {
            m_updateCountdown = kUpdateFrames;
            for (int i = 0; i < m_voiceCount; ++i)
                m_voices[i].blockUpdate(*this, kUpdateFrames);
        }
        // The line keeps a second of input: a sample that is no number
        // reaches the lead of its own block alone.
        const float input = (left[f] + right[f]) * 0.5f;
        const float mono = std::isfinite(input) ? input : 0.0f;
        m_tracker.push(mono);
        writeBackwards(ring, m_lineFrames, m_line.writePosition, mono);
        float sumL = 0.0f, sumR = 0.0f;
        for (int i = 0; i < m_voiceCount; ++i) {
            VocalDoublerVoice& v = m_voices[i];
            const float value = v.render(*this) * v.fade;
            sumL += v.gainL * value;
            sumR += v.gainR * value;
        }
        smooth(m_leadPanL, m_leadPanTargetL);
        smooth(m_leadPanR, m_leadPanTargetR);
        const float lead = m_lead.current;
        const float doub = m_doub.current;
        left[f] = m_leadPanL * lead * left[f] + doub * sumL;
        right[f] = m_leadPanR * lead * right[f] + doub * sumR;
        m_lead.next();
        m_doub.next();
    }
    if (m_fading) {
        const VocalDoublerVoice& last = m_voices[m_voiceCount - 1];
        // Both tests are needed: a copy can stand at 0 with a step that is about to raise it
        // again.
        if (last.fade <= 0.0f && last.fadeStep == 0.0f) {
            m_voiceCount = m_pendingCount;
            m_pendingCount = -1;
            m_fading = false;
        }
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
