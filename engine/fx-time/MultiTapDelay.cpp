/*
 * Turns a master Delay and a set of normalised values into integer read offsets and gains, then
 * renders a mono echo line with a feedback loop and five panned taps. Setting a value stores it
 * and runs the derive functions, which write targets; the audio path picks the targets up at a
 * piece boundary and cross-fades or glides to them. Within a piece the input and the loop are
 * written first and the taps read afterwards, so both sides share one write position that runs
 * downwards through the lines. The delay value type computes its texts from the same stored Sync
 * and Delay values, and the stereo module at the end supplies the tables.
 */
#include "engine/fx-time/MultiTapDelay.h"

#include "engine/fx-time/TimeFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

// Also the 4 s range that maximumNow states as a plain number, so the two have to change together
// or the texts and the sound disagree.
constexpr float kLineSeconds = 4.0f;
constexpr float kWetScale = 0.6675f;
// Chosen so that a tap panned to the middle is at equal power: at pan 0.5 the cross term is 0.25 *
// 0.82843 = 0.2071, and 0.5 + 0.2071 = 0.7071 on both sides.
constexpr float kPanCross = 0.82843f;
// Floor for the normalised Delay, not for seconds: free running at 48 kHz it gives 0.01 * 0.01 * 4
// * 48000, about 19 samples.
constexpr float kMinimumDelay = 0.01f;
// Lines of rates above this are not sized longer: the times are then limited
// to the line.
constexpr float kLargestRate = 768000.0f;
// getData hands out the address of this item to say "yes" and a null pointer to say "no", so it
// needs static storage.
const int kItemPresent = 4;

// The buffer must hold kTextSize characters; longer text is cut and still terminated.
void copyText(char* out, const char* text)
{
    std::snprintf(out, vxParameterType::kTextSize, "%s", text);
}

} // namespace

// ---------------------------------------------------------------------------

bool vxParameterTypeDelay::synced() const
{
    // A type without an owner counts as synced, which is what the shared static type in the table
    // reports.
    return !m_owner || m_owner->syncedNow();
}

// Tells whether a free time grows with the square of x. A tap's time is linear in x, because the
// square already sits in the master's share that maximumNow returns.
bool vxParameterTypeDelay::squared() const
{
    if (m_master)
        return true;
    return m_owner && m_owner->storedValue(MultiTapEngine::kDelay) < 0.0f;
}

// The plain value at x = 1. For a tap it is the master's present time: with Delay at 0.5 that is 8
// sixteenths when synced, or 4 * 0.25 = 1 s when free.
float vxParameterTypeDelay::maximumNow() const
{
    const bool sync = synced();
    if (m_master || !m_owner)
        return sync ? 16.0f : 4.0f;
    const float x = m_owner->storedValue(MultiTapEngine::kDelay);
    if (x < 0.0f)
        return sync ? 16.0f : 4.0f;
    return sync ? 16.0f * x : 4.0f * x * x;
}

// With Delay at 0.5 and a tap at 0.25 this gives 2 sixteenths synced or 0.25 s free, in the same
// proportions deriveTap uses for the sound.
float vxParameterTypeDelay::toPlain(float x) const
{
    const float maximum = maximumNow();
    if (synced())
        return maximum * x;
    return (squared() ? maximum * x : maximum) * x;
}

// Seconds take over at 0.9995 because 999.5 ms would already print as "1000"; getUnitText has to
// use the same threshold, or number and unit part ways.
void vxParameterTypeDelay::getValueText(char* out, float x) const
{
    const float t = toPlain(x);
    if (synced())
        vxNumberText::printNumber(out, "%.2f", t);
    else if (t >= 0.9995f)
        vxNumberText::printNumber(out, "%.2f", t);
    else
        vxNumberText::printNumber(out, "%.0f", t * 1000.0f);
}

void vxParameterTypeDelay::getUnitText(char* out, float x) const
{
    if (synced())
        copyText(out, "/16th");
    else
        copyText(out, toPlain(x) >= 0.9995f ? "s" : "ms");
}

// Inverse of toPlain for typed text; unreadable text leaves the value at x.
float vxParameterTypeDelay::parseText(const char* text, float x) const
{
    float number = 0.0f;
    if (!vxNumberText::readFloat(text, number))
        return x;
    const float maximum = maximumNow();
    if (number < 0.0f)
        number = maximum < 0.0f ? maximum : 0.0f;
    // A number beyond the range is taken as thousandths, which lets milliseconds be typed: with a
    // 4 s maximum, "250" becomes 0.25 s, and the master's square root of 0.25 / 4 gives x = 0.25.
    // "3" is within the range and stays 3 s.
    if (number > maximum)
        number = std::min(number * 0.001f, maximum);
    // A master Delay of 0 gives its taps a maximum of 0; the test avoids dividing by it.
    const float v = maximum > 0.0f ? number / maximum : 0.0f;
    return squared() && !synced() ? std::sqrt(v) : v;
}

// ---------------------------------------------------------------------------

MultiTapEngine::MultiTapEngine(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                               const MultiTapLayout& layout)
    : T8Effect(parent, streamInfo), m_records(table, layout.preset + 1), m_layout(layout)
{
    // Attaches this instance to its six value types and puts them in place of the table's shared
    // one before the records are published. Preset is the last record, so its index is also the
    // count of the records before it.
    m_delayTypes[0].attach(this, true);
    m_records.setBaseType(kDelay, &m_delayTypes[0]);
    for (int t = 0; t < kTaps; ++t) {
        m_delayTypes[1 + t].attach(this, false);
        m_records.setBaseType(tapIndex(t, kTapDelay), &m_delayTypes[1 + t]);
    }
    setParameterTable(m_records.table(), layout.preset, layout.preset + 1);
    m_synced = vxTypes::onOff.isOn(m_records.record(kSync)->defaultValue);
}

MultiTapEngine::~MultiTapEngine() = default;

// Reads the stored value rather than m_synced, which is a plain bool that derive writes for the
// audio path.
bool MultiTapEngine::syncedNow() const
{
    return vxTypes::onOff.isOn(loadValue(kSync));
}

// The order matters: the line length must be known before the derive calls, since deriveDelay
// limits times to it, and settle must follow them so that the derived targets become the starting
// state without a fade.
bool MultiTapEngine::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info) {
        m_maxBlock = std::max(1, info->maxBlockSize);
        // The extra block is spare room: a piece is written in full before the taps read it, and
        // the longest delay must not find its samples overwritten. At 48 kHz with blocks of 512
        // this is 192000 + 512 samples.
        m_lineLength = m_maxBlock + int(kLineSeconds * std::min(rate, kLargestRate));
        m_lineA.allocate(m_lineLength, 0);
        m_lineB.allocate(m_lineLength, 0);
        // A length of zero marks failed memory; process then leaves through memoryReady.
        if (!m_lineA.data || !m_lineB.data)
            m_lineLength = 0;
    } else {
        // Without stream information the lines keep the lengths they have.
        m_lineA.allocate(m_lineA.length, m_lineA.guard);
        m_lineB.allocate(m_lineB.length, m_lineB.guard);
    }
    m_write = 0;
    m_tail = m_lineLength;
    counter = 0;
    m_lowState[0] = m_lowState[1] = 0.0f;
    m_highState[0] = m_highState[1] = 0.0f;
    for (int i = 0; i <= m_layout.preset; ++i)
        derive(i);
    settle();
    // Starts the input fade from zero, after settle, so the first sound enters the lines through a
    // ramp.
    m_inputFade = m_inputFadeStep = 0.0f;
    m_idle = false;
    // Pieces never pass the line's spare room.
    m_grid.reset(std::min(ControlGrid::kFrames, m_maxBlock));
    return true;
}

// Jumps to the pending target and ends a running fade. A target of -1 means nothing is pending, so
// the delays stay, while the gains can be copied regardless because targetGains keeps its last
// values.
void MultiTapEngine::Tap::settle()
{
    if (target != -1) {
        oldDelay = newDelay = target;
    }
    std::copy(targetGains, targetGains + kMaxOutputs, oldGains);
    std::copy(targetGains, targetGains + kMaxOutputs, newGains);
    target = -1;
    position = 0.0f;
}

// Brings loop, glides and taps to their targets at once, which is inaudible only while nothing
// sounds: prepare and the silent branch of process call it.
void MultiTapEngine::settle()
{
    m_from[0] = m_from[1] = m_from[2];
    m_to[0] = m_to[1] = m_to[2];
    m_feedback.snap();
    m_dry.snap();
    m_loopPosition = 0.0f;
    m_loopMoving = false;
    for (Tap& tap : m_taps) {
        tap.settle();
        tap.step = controlStep;
    }
}

void MultiTapEngine::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    // The value must be stored before derive runs, because the derive functions read the stored
    // values and not an argument.
    vxDSP::setParameter(index, saneNormalised(value, record));
    derive(index);
}

const vxParameterInfo* MultiTapEngine::getParameterInfo(int index)
{
    // The delay records carry this instance's own types, which follow its
    // Sync and Delay by themselves: nothing to rewrite here.
    return vxDSP::getParameterInfo(index);
}

// A free delay does not depend on the transport. A synced one is worked out again, and Delay is
// announced with its stored value unchanged.
void MultiTapEngine::transportChanged(int, float)
{
    if (!m_synced)
        return;
    deriveDelay();
    notifyParameterChanged(kDelay, loadValue(kDelay));
}

void MultiTapEngine::derive(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kSync:
        m_synced = vxTypes::onOff.isOn(v);
        deriveDelay();
        return;
    case kDelay:
        deriveDelay();
        return;
    case kFeedback:
        // Caps the gain at 0.99, so repeats in the loop lose level even at full Feedback.
        m_feedback.target = v * 0.99f;
        return;
    case kFrom:
        deriveFrom();
        return;
    case kTo:
        deriveTo();
        return;
    case kLowCut:
        m_lowCoefficient = onePoleCoefficient(vxTypes::expLow.toPlain(v) * inverseRate);
        return;
    case kHighCut:
        // Above 0.99 the coefficient is 1, which makes the low-pass follow its input exactly: the
        // high cut is off.
        m_highCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(vxTypes::expHigh.toPlain(v) * inverseRate);
        return;
    default:
        break;
    }
    // These positions depend on the module's layout and so cannot be case labels. A centre of -1
    // matches no valid index.
    if (index == m_layout.centre) {
        m_centre = v;
        for (int t = 0; t < kTaps; ++t)
            deriveTap(t);
    } else if (index == m_layout.mix) {
        // Mix 0 gives dry 1 and wet 0; Mix 0.5 gives dry 0.75 and wet 0.75 * 0.6675, about 0.5;
        // Mix 1 gives dry 0 and wet 0.6675. The dry gain glides, while the wet gain is part of the
        // tap gains and moves with their cross-fades.
        m_dry.target = 1.0f - v * v;
        m_wetGain = (2.0f * v - v * v) * kWetScale;
        for (int t = 0; t < kTaps; ++t)
            deriveTap(t);
    } else if (index >= m_layout.tapBase && index < m_layout.tapBase + kTaps * m_layout.tapStride) {
        // In the stereo layout index 13 gives (13 - 8) / 4 = 1, the second tap, and remainder 1,
        // its delay. From and To may point at that tap, so they are derived again too.
        const int tap = (index - m_layout.tapBase) / m_layout.tapStride;
        if ((index - m_layout.tapBase) % m_layout.tapStride == kTapDelay) {
            deriveFrom();
            deriveTo();
        }
        deriveTap(tap);
    }
    // Preset: stored only; a client applies the record it selects.
}

// Recomputes the master time in samples and everything that is a share of it: both ends of the
// loop and the five taps.
void MultiTapEngine::deriveDelay()
{
    const float v = std::max(loadValue(kDelay), kMinimumDelay);
    bool fits = true;
    float d;
    if (m_synced) {
        d = v * float(samplesPerBeatOf(m_streamInfo, rate)) * 4.0f;
        // A synced time too long for the line is halved until it fits, which keeps it on a related
        // note length. At 48 kHz and 60000 samples per beat, full Delay asks for 240000 samples,
        // more than 192000, and becomes 120000; the flag then reports that it did not fit.
        while (d > kLineSeconds * rate) {
            d *= 0.5f;
            fits = false;
        }
    } else {
        d = v * v * kLineSeconds * rate;
    }
    // Rates above the largest sized one: the line limits the time.
    if (m_lineLength > 0)
        d = std::min(d, float(m_lineLength - m_maxBlock));
    m_delayTime = d;
    m_timeFits.store(fits, std::memory_order_relaxed);
    deriveFrom();
    deriveTo();
    for (int t = 0; t < kTaps; ++t)
        deriveTap(t);
}

void MultiTapEngine::deriveFrom()
{
    const int i = choiceIndex(loadValue(kFrom), kTaps);
    // Same product and same truncation as in deriveTap, so the loop reads exactly where the chosen
    // tap does: a share of 0.25 of 48000 samples is 12000 for both.
    m_from[2] = int(loadValue(tapIndex(i, kTapDelay)) * m_delayTime);
    m_fromBehindTo.store(m_from[2] > m_to[2], std::memory_order_relaxed);
}

void MultiTapEngine::deriveTo()
{
    const int i = choiceIndex(loadValue(kTo), kTaps + 1);
    // Choice 0 is the input, at distance 0, so the taps start at choice 1.
    m_to[2] = i == 0 ? 0 : int(loadValue(tapIndex(i - 1, kTapDelay)) * m_delayTime);
    m_fromBehindTo.store(m_from[2] > m_to[2], std::memory_order_relaxed);
}

void MultiTapEngine::deriveTap(int t)
{
    const float on = loadValue(tapIndex(t, kTapOn));
    const float level = loadValue(tapIndex(t, kTapLevel));
    const float pan = loadValue(tapIndex(t, kTapPan));
    // Level acts squared: 0.7 gives a gain of 0.49. A tap that is switched off gets zero gains and
    // keeps its delay, so it fades out instead of stopping.
    const float g = (vxTypes::onOff.isOn(on) ? m_wetGain : 0.0f) * level * level;
    const float c = (pan - pan * pan) * kPanCross;
    const float left = ((1.0f - pan) + c) * g;
    const float right = (c + pan) * g;
    Tap& tap = m_taps[t];
    if (m_layout.outputs == 2) {
        tap.targetGains[0] = left;
        tap.targetGains[1] = right;
    } else {
        const float r = loadValue(tapIndex(t, kTapRear));
        float frontL = left * (1.0f - r);
        float frontR = right * (1.0f - r);
        // The centre takes a share of the front power; the tap keeps its
        // power whatever the share.
        const float centre = std::sqrt(m_centre * (frontL * frontL + frontR * frontR));
        const float keep = std::sqrt(1.0f - m_centre);
        frontL *= keep;
        frontR *= keep;
        tap.targetGains[0] = frontL;
        tap.targetGains[1] = frontR;
        tap.targetGains[2] = left * r;
        tap.targetGains[3] = right * r;
        tap.targetGains[4] = centre;
    }
    // Setting the target arms a cross-fade even when the values are the same. A fade already under
    // way finishes first, and just the latest target follows it.
    tap.target = int(loadValue(tapIndex(t, kTapDelay)) * m_delayTime);
    // A copy for readers, since the tap resets its own target to -1 once the fade starts.
    m_tapDelayTarget[t] = tap.target;
}

// Returns pointers to static data that the caller must not free, with the size in bytes; length
// may be null. The preset answer is the record the stored Preset value selects, 20 floats in the
// stereo layout.
const void* MultiTapEngine::getData(int id, int* length)
{
    int unused = 0;
    int& n = length ? *length : unused;
    if (id == m_layout.dataPreset) {
        const int record = choiceIndex(loadValue(m_layout.preset), m_layout.presetCount);
        const int floats = m_layout.tapStride * kTaps;
        n = int(sizeof(float)) * floats;
        return m_layout.presets + record * floats;
    }
    if (id == m_layout.dataBehind || id == m_layout.dataFits) {
        const bool present = id == m_layout.dataBehind ? m_fromBehindTo.load(std::memory_order_relaxed)
                                                        : m_timeFits.load(std::memory_order_relaxed);
        // Presence is the whole answer for the two flags: an item of non-zero size for yes, null
        // and 0 for no.
        n = present ? int(sizeof(kItemPresent)) : 0;
        return present ? &kItemPresent : nullptr;
    }
    n = 0;
    return nullptr;
}

int MultiTapEngine::tailFrames() const
{
    // Takes the farther From and the nearer To of the active and target positions, so that a
    // pending change cannot shorten the estimate. From 48000 and To 12000 make a loop of 36000
    // samples.
    const int from = std::max(m_from[1], m_from[2]);
    const int to = std::min(m_to[1], m_to[2]);
    const int loop = from > to ? from - to : from + m_lineLength - to;
    int longestTap = 0;
    for (const Tap& tap : m_taps)
        longestTap = std::max({longestTap, tap.oldDelay, tap.newDelay, tap.target});
    const float gain = std::max(m_feedback.current, m_feedback.target);
    return echoTailFrames(m_tail + longestTap, gain, std::max(loop, 1));
}

void MultiTapEngine::Tap::process(const float* line, int w0, int length, float* const* out, int outputs,
                                  const ControlGrid::Piece& piece)
{
    auto wrap = [length](int i) { return i >= length ? i - length : i; };
    const int frames = piece.frames;
    // Settled case: one read position and constant gains, so a silent output can be skipped
    // altogether.
    if (target == -1 && position == 0.0f) {
        for (int k = 0; k < outputs; ++k) {
            const float g = oldGains[k];
            float* o = out[k];
            if (g == 0.0f || !o)
                continue;
            // Writing runs downwards, so a sample written d steps ago lies d above the write
            // position, and the read index falls along with it.
            int r = wrap(w0 + oldDelay);
            for (int i = 0; i < frames; ++i) {
                o[i] += line[r] * g;
                if (--r < 0)
                    r = length - 1;
            }
        }
        return;
    }
    // Takes over the target and clears it. Values that arrive during the fade set it again and
    // wait for the next one.
    if (position == 0.0f) {
        std::copy(targetGains, targetGains + kMaxOutputs, newGains);
        newDelay = target;
        target = -1;
        position = step;
    }
    // The position stops at 1 within the block: a change never takes longer
    // than 1 / step samples.
    const float s = step;
    int ro = wrap(w0 + oldDelay);
    int rn = wrap(w0 + newDelay);
    float p = position;
    for (int i = 0; i < frames; ++i) {
        // Delay and gains move on the same position: the signal goes from the old place to the new
        // one while the gain does the same.
        const float x = line[ro] + (line[rn] - line[ro]) * p;
        for (int k = 0; k < outputs; ++k) {
            if (out[k] && (oldGains[k] != 0.0f || newGains[k] != 0.0f))
                out[k][i] += x * (oldGains[k] + p * (newGains[k] - oldGains[k]));
        }
        p = std::min(p + s, 1.0f);
        if (--ro < 0)
            ro = length - 1;
        if (--rn < 0)
            rn = length - 1;
    }
    position = p;
    // The fade is closed only where a control block ends. If the position reaches 1 earlier, it
    // stays there and the new delay and gains are already heard in full.
    if (piece.ends && position > 0.99f) {
        oldDelay = newDelay;
        std::copy(newGains, newGains + kMaxOutputs, oldGains);
        position = 0.0f;
    }
}

void MultiTapEngine::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_lineLength > 0))
        return;
    // Kept apart because the calls below change the flags, while the channel handling and the tail
    // scan need the state on entry.
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(atStart, frames, counter, m_tail)) {
        EffectSilence::goneSilent(flags);
        // On the first silent block pending changes are applied without a fade, as there is
        // nothing to hear, and the input fade is set to open so that the next sound enters with
        // its attack whole.
        if (!m_idle) {
            settle();
            m_inputFade = 1.0f;
            m_inputFadeStep = 0.0f;
            m_idle = true;
        }
        return;
    }
    m_idle = false;
    const int outputs = m_layout.outputs;
    const int live = (atStart & kProcessNoOutput) ? 2 : processChannelCount(atStart);
    dropNonFiniteInput(buffers, std::min(live, outputs), frames, offset, atStart);
    EffectSilence::clearUnrendered(buffers, outputs, frames, offset, atStart);
    // Channels beyond the live ones may hold stale memory: the taps add into
    // silence there.
    for (int c = std::max(2, live); c < outputs; ++c)
        if (buffers[c])
            std::memset(buffers[c] + offset, 0, sizeof(float) * size_t(frames));
    // Decides how many channels feed the mono sum and are scaled by the dry gain; with more than
    // two live it covers the cleared ones too, which add zero.
    const int dryChannels = live > 2 ? outputs : 2;

    // In pieces along the control grid, which are never longer than the
    // line's spare room.
    for (int done = 0; done < frames;) {
        const ControlGrid::Piece piece = m_grid.next(frames - done);
        float* out[kMaxOutputs] = {};
        for (int c = 0; c < outputs; ++c)
            out[c] = buffers[c] ? buffers[c] + offset + done : nullptr;
        renderPiece(out, dryChannels, piece);
        done += piece.frames;
    }

    EffectSilence::rendered(flags);
    if (outputs > 2)
        *flags = addChannelGroups(*flags, outputs);
    EffectSilence::rescanTail(buffers, outputs, frames, offset, atStart, counter, m_tail);
}

void MultiTapEngine::renderPiece(float* const* out, int dryChannels, const ControlGrid::Piece& piece)
{
    const int frames = piece.frames;
    if (piece.begins) {
        m_dry.beginBlock(controlStep);
        m_feedback.beginBlock(controlStep);
        // Recomputed from the distance left at the start of a control block; once the step is
        // negligible the fade is pinned to 1.
        m_inputFadeStep = (1.0f - m_inputFade) * controlStep;
        if (std::fabs(m_inputFadeStep) < 1e-6f) {
            m_inputFade = 1.0f;
            m_inputFadeStep = 0.0f;
        }
    }
    // A change starts moving with the piece it arrives in.
    if (!m_loopMoving && (m_from[1] != m_from[2] || m_to[1] != m_to[2])) {
        m_loopMoving = true;
        m_from[0] = m_from[2];
        m_to[0] = m_to[2];
    }
    const float fadeStep = m_inputFadeStep;
    float* a = m_lineA.data.get();
    float* b = m_lineB.data.get();
    const int length = m_lineLength;
    const int w0 = m_write;
    int w = w0;
    const float hc = m_highCoefficient, lc = m_lowCoefficient;
    float h = m_highState[0], l = m_lowState[0];
    float h2 = m_highState[1], l2 = m_lowState[1];
    float dry = m_dry.current;
    const float dryStep = m_dry.step;
    float feedback = m_feedback.current;
    const float feedbackStep = m_feedback.step;
    float fade = m_inputFade;

    // One sample's input: the dry path, then the filtered mono feed written
    // into both lines.
    auto input = [&](int i) {
        dry += dryStep;
        float mono = 0.0f;
        for (int c = 0; c < dryChannels; ++c) {
            if (!out[c])
                continue;
            // The sample must enter the mono sum before it is scaled in place, or Mix would also
            // change the level sent into the lines.
            mono += out[c][i];
            out[c][i] *= dry;
        }
        fade += fadeStep;
        // The high cut is a one-pole low-pass; the low cut subtracts a second low-pass from its
        // result.
        h += (mono + kDelayBias - h) * hc;
        const float v = flushTiny(h - l);
        l += v * lc;
        const float s = fade * v;
        // The assignment drops the oldest sample along with any feedback added to it, so the
        // feedback has to be added after this call.
        a[w] = s;
        b[w] = s;
        if (--w < 0)
            w = length - 1;
    };

    // With To at the input, toIdx is the cell input has just written, so the order of these two
    // steps within a sample is essential.
    if (!m_loopMoving) {
        int fromIdx = wrapped(w0 + m_from[1]);
        int toIdx = wrapped(w0 + m_to[1]);
        for (int i = 0; i < frames; ++i) {
            input(i);
            const float x = a[fromIdx];
            h2 += (x + kDelayBias - h2) * hc;
            l2 += (h2 - l2) * lc;
            a[toIdx] += flushTiny(h2 - l2) * feedback;
            feedback += feedbackStep;
            if (--fromIdx < 0)
                fromIdx = length - 1;
            if (--toIdx < 0)
                toIdx = length - 1;
        }
    } else {
        const float step = controlStep;
        int fromOld = wrapped(w0 + m_from[1]), fromNew = wrapped(w0 + m_from[0]);
        int toOld = wrapped(w0 + m_to[1]), toNew = wrapped(w0 + m_to[0]);
        float p = m_loopPosition;
        for (int i = 0; i < frames; ++i) {
            input(i);
            p = std::min(p + step, 1.0f);
            const float x = a[fromOld] + (a[fromNew] - a[fromOld]) * p;
            h2 += (x + kDelayBias - h2) * hc;
            l2 += (h2 - l2) * lc;
            feedback += feedbackStep;
            const float y = flushTiny(h2 - l2) * feedback;
            // The two write positions share y: at p = 0.25 the old one gets 0.75 y and the new one
            // 0.25 y, together the full amount.
            a[toOld] += y - p * y;
            a[toNew] += p * y;
            for (int* index : {&fromOld, &fromNew, &toOld, &toNew})
                if (--*index < 0)
                    *index = length - 1;
        }
        m_loopPosition = p;
        if (piece.ends && m_loopPosition > 0.99f) {
            m_from[1] = m_from[0];
            m_to[1] = m_to[0];
            m_loopPosition = 0.0f;
            m_loopMoving = false;
        }
    }
    m_write = w;
    m_highState[0] = h;
    m_lowState[0] = l;
    m_highState[1] = h2;
    m_lowState[1] = l2;
    m_dry.current = dry;
    m_feedback.current = feedback;
    m_inputFade = fade;

    // The taps come last: they add onto outputs already scaled by the dry gain, and a tap with no
    // delay reads samples written in this piece. They start from w0, as m_write has already moved
    // on.
    for (Tap& tap : m_taps) {
        // A tap ahead of the feedback's entry hears no feedback.
        const float* line = m_to[1] < tap.oldDelay ? a : b;
        tap.process(line, w0, length, out, m_layout.outputs, piece);
    }
}

// ---------------------------------------------------------------------------

namespace {

// A function-local static is built on first use, so the table below can take its address during
// its own initialisation. The number of choices must equal kTaps, which deriveFrom assumes.
vxParameterTypeString& stereoFromChoices()
{
    static vxParameterTypeString type("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return type;
}

vxParameterTypeString& stereoToChoices()
{
    static vxParameterTypeString type("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return type;
}

vxParameterTypeString& stereoPresetChoices()
{
    // Names in the order of the rows in kStereoPresets; a preset added here needs a row there and
    // a new kPresetCount.
    static vxParameterTypeString type("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                      "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|"
                                      "Three Slow|Three Early|Three Swung");
    return type;
}

// Until the constructor points a record at the instance's own type.
vxParameterTypeDelay& unownedDelayType()
{
    static vxParameterTypeDelay type;
    return type;
}

// The position of a record is its parameter index, so the order has to match the Index enums and
// the layout: seven engine records, Mix, five groups of four in TapField order, then Preset.
const vxParameterInfo kStereoTable[MultiTapDelay::kTotalCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &stereoFromChoices(), nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &stereoToChoices(), nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {7, "Mix", 0, 0.25f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {8, "Tap1", 0, 1.0f, "Tap 1", &vxTypes::onOff, nullptr, 0, nullptr},
    {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {12, "Tap2", 0, 1.0f, "Tap 2", &vxTypes::onOff, nullptr, 0, nullptr},
    {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {16, "Tap3", 0, 1.0f, "Tap 3", &vxTypes::onOff, nullptr, 0, nullptr},
    {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {20, "Tap4", 0, 1.0f, "Tap 4", &vxTypes::onOff, nullptr, 0, nullptr},
    {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {24, "Tap5", 0, 1.0f, "Tap 5", &vxTypes::onOff, nullptr, 0, nullptr},
    {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", &unownedDelayType(), nullptr, 0, nullptr},
    {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", &vxTypes::pan, nullptr, 0, nullptr},
    {28, "Preset", 0, 0.0f, "Preset", &stereoPresetChoices(), nullptr, 0, nullptr},
};

// Per record, taps 1 to 5: on, delay, level, pan.
const float kStereoPresets[MultiTapDelay::kPresetCount][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},           // Init
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},                       // One Tap
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},                          // Ping Pong
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},                  // Shuffle
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},                   // L-C-R
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},            // Four Taps
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},          // Four-And Pan
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},     // Four Swing Pan
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},                  // Four Autopan
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},      // Five Fade
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},     // Checkin' It Out
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},   // House Pattern
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},     // Gallop Cloud
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},                // Three Fast
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},                  // Three Slow
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},                 // Three Early
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},               // Three Swung
};

// No centre output and no rear field: two outputs with a stride of 4, so kTapRear is never read
// for this module.
const MultiTapLayout kStereoLayout = {
    2, -1, MultiTapDelay::kMix, MultiTapDelay::kTap1, 4, MultiTapDelay::kPreset, MultiTapDelay::kPresetCount,
    &kStereoPresets[0][0], 28, 30, 31,
};

} // namespace

// Stereo behaviour comes from the table and layout alone; the engine copies the layout and does
// the rest.
MultiTapDelay::MultiTapDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : MultiTapEngine(parent, streamInfo, kStereoTable, kStereoLayout)
{
}

} // namespace Nox::T8
