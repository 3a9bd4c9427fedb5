/*
 * Holds what the time-based effects share: note tables, delay time display and parsing, delay and
 * tail arithmetic, the crossfading stereo ring, and the base classes TimeEffect and RingDelay. A
 * parameter is cleaned, stored and then passed through derive to the effect's parameterChanged,
 * where switchedDelayFrames turns the value into frames, by tempo or freely depending on m_synced.
 * Rings hold interleaved stereo, so their lengths and offsets count floats, two per frame. A block
 * first passes a guard that may decline it, and after rendering blockRendered updates the flags
 * and the tail.
 */
#include "engine/fx-time/TimeFrame.h"

#include "engine/core/FourCC.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

// In quarter notes and in the order of kDelayNoteNames, which must stay in step: "8T" is a third
// of a beat, "4/4" is 4.
const float DelayNoteBeats[kDelayNoteCount] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
    2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f,
};
const char* const kDelayNoteNames = "16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4";

// In eighth notes, half the unit of DelayNoteBeats: "4/4" is 8 here and 4 there.
const float WideDelayNoteBeats[kWideDelayNoteCount] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f, 2.0f,
    8.0f / 3.0f, 3.0f,  4.0f,   5.0f, 6.0f,        7.0f,  8.0f, 10.0f,       12.0f, 16.0f,
};
const char* const kWideDelayNoteNames = "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4";

// Notes per quarter, the reciprocal of a length in beats: "1/16" is 4, "4/4" is 0.25. Same order
// as kNoteDivisorNames.
const float NoteDivisors[kNoteDivisorCount] = {
    16.0f, 8.0f, 6.0f, 16.0f / 3.0f, 4.0f, 3.0f, 8.0f / 3.0f, 2.0f, 1.5f,
    1.333333f, 1.0f, 0.75f, 0.666667f, 0.5f, 0.375f, 0.333333f, 0.25f,
};
const char* const kNoteDivisorNames =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";

vxParameterTypeString& delayNoteChoices()
{
    // Built on the first call, so it does not depend on the order in which globals of other files
    // are initialised; all callers share the one object.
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

// From 999.5 on, "%.0f" would round to "1000"; switching here shows "1.00" with "s" instead.
constexpr float kSecondsFrom = 999.5f; // shown values from here read in seconds

// Null becomes an empty string; out must hold kTextSize characters, and longer text is cut.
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
    // Uses the same threshold as getValueText, so number and unit always switch together.
    copyText(out, shown(x) >= kSecondsFrom ? "s" : m_unit);
}

float vxParameterTypeDelayTime::parseText(const char* text, float x) const
{
    // Starts from the current value, which is what null text leaves in place.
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
    // Equal limits would divide by zero below.
    if (m_max == m_min)
        return 0.0f;
    // The limits may be given in falling order, which std::clamp does not allow, so they are
    // sorted first.
    plain = std::clamp(plain, std::min(m_min, m_max), std::max(m_min, m_max));
    // Undoes the squared time law: with limits 1 and 4000, 1000.75 gives the root of 0.25, so 0.5.
    return std::clamp(std::sqrt((plain - m_min) / (m_max - m_min)), 0.0f, 1.0f);
}

// Shows half the plain time: 4000 reads as 2000 ms, printed "2.00" s. Results below 1.5 are held
// at 1.01, which prints as "1".
float ParameterInfoDelayTime::shown(float x) const
{
    const float v = toPlain(x) * 0.5f;
    return v < 1.5f ? 1.01f : v;
}

// The limits 1 and 4000 are repeated as constants in freeDelayFrames; change them together, or the
// display and the delay part ways.
vxParameterTypeDelayTime delayTimeType("%.0f", "ms", 1.0f, 4000.0f);
ParameterInfoDelayTime halfDelayTimeType("%.0f", "ms", 1.0f, 4000.0f);

// ---------------------------------------------------------------------------

float syncedDelayFrames(double samplesPerBeat, float beats, int ringLength)
{
    // A delay too long for the ring is halved until it fits, which keeps it in time with the beat.
    // With 24000 samples per beat, 8 beats and a ring of 200000 floats, 192000 frames need 384000
    // floats, so 96000 is returned. A ringLength of 0 sets no limit. Infinity is replaced first
    // because halving it would never end.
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
    // Squared law from 1 to 4000 ms: v = 0.5 is 1000.75 ms, or 48036 frames at 48 kHz. A free time
    // has no beat to keep, so it is cut at the ring's length and not halved.
    const float b = ((4000.0f - 1.0f) * v * v + 1.0f) * 0.001f * rate;
    const float longest = float(ringLength / 2);
    return ringLength > 0 && b > longest ? longest : b;
}

double samplesPerBeatOf(const vxStreamInfo* info, float rate)
{
    const double spb = info ? info->getSamplesPerBeat() : 0.0;
    // Without a usable tempo a beat lasts half a second, which is 120 BPM.
    return spb > 0.0 ? spb : double(rate) * 0.5;
}

// Widens the centre so that 0.495 up to 0.505 gives exactly 0.5. Both sides are stretched by 0.5 /
// 0.495 to meet it without a jump, and 0 and 1 stay where they are.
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
    // 1e-6 is -120 dB. A gain of 0.5 needs 19.93 repeats, so 20. The logarithm is avoided near 1,
    // where the count explodes, and near 0, where one repeat is enough.
    if (loopGain < 0.999f)
        repeats = loopGain > 1e-6f ? std::min(kMostRepeats, int(std::ceil(std::log(1e-6f) / std::log(loopGain)))) : 1;
    // Long echoes at high rates pass the int range: held at half of it.
    return int(std::min(double(countdown) + double(repeats) * double(echoFrames), double(INT_MAX / 2)));
}

// ---------------------------------------------------------------------------

void CrossfadeRing::prepare(float rate, double seconds, bool sized)
{
    if (sized) {
        const double r = std::min(double(rate), kLargestRate);
        const int floats = 2 * int(seconds * r);
        memory.allocate(floats, 0);
        // A length of 0 after a failed allocation makes ringReady decline to render.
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

// Returns the fade's step per frame, shortened in the last block so that position ends on 1: at
// 0.9 with 64 frames, 0.01 becomes 0.0015625.
float CrossfadeRing::beginCrossFade(float controlStep, int frames)
{
    float e = controlStep;
    if (e * float(frames) + position > 1.0f)
        e = (1.0f - position) / float(frames);
    // Targets are taken only at the start of a fade; a change during one waits for the next, so
    // the head being faded in never jumps.
    if (position == 0.0f) {
        newOffset[0] = targetOffset[0];
        newOffset[1] = targetOffset[1];
        appliedCount = changeCounter;
    }
    return e;
}

bool CrossfadeRing::endCrossFade()
{
    // Not compared with 1, since the summed steps can end slightly below it.
    if (!(position > 0.99f))
        return false;
    currentOffset[0] = newOffset[0];
    currentOffset[1] = newOffset[1];
    position = 0.0f;
    return true;
}

float CrossfadeRing::fadeInStep(float controlStep)
{
    // Each block covers a share of what is left, so the fade never quite arrives; a tiny step ends
    // it at 1.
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
    // At the centre both sides get the full time; away from it one side shrinks, to half at the
    // end. The right sample lies one float after the left, hence the -1: 1000 frames at ratio 1
    // give offsets 2000 and 999.
    const int dL = c > 0.5f ? int(frames) : int((c + 0.5f) * frames);
    const int dR = c >= 0.5f ? int((1.5f - c) * frames) : int(frames);
    targetOffset[0] = 2 * dL;
    targetOffset[1] = 2 * dR - 1;
}

void CrossfadeRing::settle()
{
    // Jumps to the targets with no crossfade outstanding, and restarts the fade-in from zero.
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

// ---------------------------------------------------------------------------

EchoBlock EchoGlide::beginBlock(CrossfadeRing& ring, bool crossFading, float controlStep, int frames) const
{
    static_assert(EchoBlock::kCount == kCount);
    EchoBlock block{crossFading, 0.0f, ring.fadeInStep(controlStep), {}, {}};
    std::copy(current, current + kCount, block.current);
    if (crossFading) {
        block.step = ring.beginCrossFade(controlStep, frames);
        // The share of the remaining fade covered per frame, so the values arrive together with
        // position: at 0.5 with step 0.01 it is 0.02, done in 50 frames. beginCrossFade must run
        // first, as it sets the step.
        const float k = block.step / (1.0f - ring.position);
        for (int v = 0; v < kCount; ++v)
            block.increments[v] = (target[v] - current[v]) * k;
    }
    return block;
}

void EchoGlide::endBlock(CrossfadeRing& ring, const EchoBlock& block)
{
    // Without a crossfade the increments were zero, so there is nothing to store.
    if (!block.crossFading)
        return;
    std::copy(block.current, block.current + kCount, current);
    if (ring.endCrossFade())
        settle();
}

// ---------------------------------------------------------------------------

vxParameterTypeSquared& chorusTimeType()
{
    static vxParameterTypeSquared type("%.2f", "ms", 0.0f, 24.0f);
    return type;
}

bool memoryReady(float** buffers, int frames, unsigned* flags, bool sized)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return false;
    if (!sized) {
        // No prepare with a stream yet: the input passes.
        if (*flags & kProcessNoInput)
            EffectSilence::goneSilent(flags);
        else
            EffectSilence::rendered(flags);
        return false;
    }
    return true;
}

// Zeroes NaN and infinite samples, which would otherwise circulate in a feedback loop, and tells
// whether it found one.
bool dropNonFiniteInput(float* const* buffers, int channels, int frames, int offset, unsigned flags)
{
    if (!buffers || (flags & kProcessNoInput))
        return false;
    bool found = false;
    for (int c = 0; c < channels; ++c) {
        float* x = buffers[c];
        if (!x)
            continue;
        for (int i = offset; i < offset + frames; ++i) {
            // Written so that a NaN fails the test too.
            if (!(std::fabs(x[i]) <= FLT_MAX)) {
                x[i] = 0.0f;
                found = true;
            }
        }
    }
    return found;
}

void prepareRings(std::initializer_list<DelayBuffer*> rings, bool sized, int highest)
{
    for (DelayBuffer* ring : rings) {
        // Indices run up to and including highest, hence one more.
        if (sized)
            ring->allocate(highest + 1, 2);
        else if (ring->data)
            std::fill(ring->data.get(), ring->data.get() + ring->size(), 0.0f);
    }
}

const void* LfoIndicator::answerFor(int id, int* length)
{
    if (id != nox::fourcc("lfo ")) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // The answer is kept in a member so that the returned pointer outlives the call; the next call
    // overwrites it.
    answer = value.load(std::memory_order_relaxed);
    if (length)
        *length = int(sizeof answer);
    return &answer;
}

// ---------------------------------------------------------------------------

TimeEffect::TimeEffect(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                       const SyncSwitch& sync)
    : T8Effect(parent, streamInfo), m_records(table, count), m_switch(sync)
{
    setParameterTable(m_records.table(), m_records.count(), m_records.count());
    // Only the switch state is set here. parameterChanged is virtual, and an override is not
    // reachable from this base constructor.
    if (const vxParameterInfo* record = m_records.record(sync.sync))
        m_synced = vxTypes::onOff.isOn(record->defaultValue);
}

TimeEffect::~TimeEffect() = default;

bool TimeEffect::blockRenders(float** buffers, int frames, int offset, unsigned* flags, int tail, bool pending)
{
    // Counted in every block, also while a change is pending, so a block
    // with input always reloads it. A pending change is still rendered when
    // the tail has run out.
    if (!EffectSilence::tailRunning(*flags, frames, counter, tail) && !pending) {
        EffectSilence::goneSilent(flags);
        return false;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    return true;
}

bool TimeEffect::recordingBlockStarts(float** buffers, int frames, int offset, unsigned* flags, bool sized,
                                      std::initializer_list<Glide*> glides)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return false;
    if (!sized) {
        if (*flags & kProcessNoInput)
            EffectSilence::goneSilent(flags);
        return false;
    }
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        // Glides finish at once when the tail ends, so the next sound does not start with an old
        // movement.
        for (Glide* g : glides)
            g->snap();
        return false;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    for (Glide* g : glides)
        g->beginBlock(controlStep);
    return true;
}

bool TimeEffect::beginGlides(std::initializer_list<Glide*> glides) const
{
    bool moving = false;
    for (Glide* g : glides) {
        // Kept apart from the test below so that every glide begins its block, even after a moving
        // one was found.
        g->beginBlock(controlStep);
        moving = moving || g->step != 0.0f;
    }
    return moving;
}

double TimeEffect::barPosition() const
{
    return m_streamInfo ? m_streamInfo->getPosition() - m_streamInfo->getBarOffset() : 0.0;
}

void TimeEffect::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    // Stored before deriving, because derive reads the value back with loadValue.
    vxDSP::setParameter(index, saneNormalised(value, record));
    derive(index);
}

const vxParameterInfo* TimeEffect::getParameterInfo(int index)
{
    if (index == m_switch.value) {
        // Reads the stored switch and not m_synced, which derive updates only while parameters are
        // being set.
        const bool synced = vxTypes::onOff.isOn(loadValue(m_switch.sync));
        return m_records.withType(index, synced ? m_switch.synced : m_switch.free);
    }
    return vxDSP::getParameterInfo(index);
}

void TimeEffect::transportChanged(int, float)
{
    // A free time does not depend on the transport.
    if (m_synced)
        parameterChanged(m_switch.value);
}

void TimeEffect::deriveAll()
{
    // The switched value is derived by its own index and again by the sync switch, so the result
    // is right whichever comes first in the table.
    for (int i = 0; i < m_records.count(); ++i)
        derive(i);
}

void TimeEffect::derive(int index)
{
    if (index == m_switch.sync) {
        m_synced = vxTypes::onOff.isOn(loadValue(index));
        parameterChanged(m_switch.value);
    } else {
        parameterChanged(index);
    }
}

float TimeEffect::switchedDelayFrames(const float* noteBeats, int noteCount, int ringLength, float scale) const
{
    const float v = loadValue(m_switch.value);
    if (m_synced)
        return syncedDelayFrames(samplesPerBeatOf(m_streamInfo, rate), noteBeats[choiceIndex(v, noteCount)] * scale,
                                 ringLength);
    // Here scale is applied after the ring limit, so the result stays inside the ring for scales
    // up to 1; the synced path scales before limiting.
    return freeDelayFrames(v, rate, ringLength) * scale;
}

// ---------------------------------------------------------------------------

RingDelay::RingDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                     const SyncSwitch& sync, double ringSeconds, int clearRequestId)
    : TimeEffect(parent, streamInfo, table, count, sync), m_ringSeconds(ringSeconds), m_clearRequestId(clearRequestId)
{
}

RingDelay::~RingDelay() = default;

bool RingDelay::setData(int id, const void* data, int length)
{
    // kNoClearRequest is tested first, so an id that happens to equal it is not taken for a
    // request.
    if (m_clearRequestId == kNoClearRequest || id != m_clearRequestId)
        return TimeEffect::setData(id, data, length);
    requestClear();
    return true;
}

void RingDelay::prepareRing(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Sized here only, never on the audio thread; a prepare without stream
    // information (a reset) clears the ring it has and starts over as well.
    m_ring.prepare(rate, m_ringSeconds, info != nullptr);
    // The ring has just started over, so a request still waiting is dropped.
    m_clearRequest.store(false, std::memory_order_relaxed);
}

bool RingDelay::ringReady(float** buffers, int frames, int offset, unsigned* flags)
{
    if (!memoryReady(buffers, frames, flags, m_ring.ringLength > 0))
        return false;
    // Reads and resets the request in one step, so one that arrives during the clearing is kept
    // for the next block.
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        m_ring.clear();
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    return true;
}

// flagsAtStart is the caller's copy from before rendering, since *flags has already been handed to
// rendered when the tail is rescanned.
void TimeEffect::blockRendered(float** buffers, int frames, int offset, unsigned* flags, unsigned flagsAtStart,
                               int tail)
{
    EffectSilence::rendered(flags);
    EffectSilence::rescanTail(buffers, 2, frames, offset, flagsAtStart, counter, tail);
}

} // namespace Nox::T8
