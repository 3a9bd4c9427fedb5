/*
 * Turns normalised parameter values into per-tick modulation quantities and runs drawn LFO shapes
 * from them. Matrix edits derive each row's scaled depth and function code at once and bump a
 * change count. A modulator's shared block holds the shape, rate, delay and fade; startModulator
 * copies what a voice needs into its state and picks the starting segment, after which each tick
 * counts the segment's remaining time down and calls nextStage when it runs out. Voices also share
 * the block's free-running and synced phases, so advancePhases has to run every block. KeyRange
 * stands apart and only computes a zone weight.
 */
#include "engine/core/Modulation.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/StreamInfo.h"
#include "platform/os/Random.h"

#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// The two factors are 2/32767 and 1/32767, scaling a 15-bit random number so that its top value
// lands on 1.
constexpr float kRandomToBipolar = 6.103702e-5f; // r * this - 1: -1..1
constexpr float kRandomToUnit = 3.051851e-5f;    // r * this: 0..1
constexpr float kLn10 = 2.3025851f;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Polarity classes of the sources: 0 unipolar, 1 bipolar, 2 centred.
constexpr int8_t kSourcePolarity[ModSource::Count] = {
    0,          // "-"
    1, 1, 1, 1, // LFO 1..4
    0, 0,       // Filt Env, Amp Env
    2,          // Pitch Bend
    0, 0, 0, 0, 0, 0, 0, 0, // Aftertouch .. Soft Pedal
    0, 0, 0, 0, 0, 0,       // Knob 1..6
    1, 1,       // Bus A, Bus B
    0, 0, 0, 0, // Gate, Legato, Vel, Off Vel
    2, 2,       // Key, Pitch
    0, 0,       // Constant, Alternate
    1,          // Random
};

// Cycles per beat of the sync choices "8/4" .. "16".
constexpr double kNoteValues[16] = {0.125, 1.0 / 6.0, 0.2,       0.25, 1.0 / 3.0, 0.375,     0.5, 2.0 / 3.0,
                                    0.75,  1.0,       4.0 / 3.0, 1.5,  2.0,       8.0 / 3.0, 3.0, 4.0};

// Seconds of the delay and fade parameters: 0..10 s, 1 s in the middle.
float lfoTimeSeconds(float x)
{
    // Cubic above the middle, linear below: x = 1 gives 1 + 0.5 * (16 + 2) = 10 s, x = 0.75 gives
    // 2.5 s and x = 0 gives 0 s.
    const float u = x - 0.5f;
    return u >= 0.0f ? 1.0f + u * (64.0f * u * u + 2.0f) : 1.0f + 2.0f * u;
}

float sanitised(float v, float lo, float hi)
{
    // NaN and infinity become 0, which lies inside both ranges used by loadData (0..1 for times,
    // -1..1 for values).
    if (!std::isfinite(v))
        return 0.0f;
    return v < lo ? lo : (v > hi ? hi : v);
}

float readStoredFloat(const uint8_t* bytes, bool reversed)
{
    // Copies byte by byte because a stored block has no guaranteed float alignment.
    uint8_t raw[4];
    if (reversed) {
        raw[0] = bytes[3];
        raw[1] = bytes[2];
        raw[2] = bytes[1];
        raw[3] = bytes[0];
    } else {
        std::memcpy(raw, bytes, 4);
    }
    float v;
    std::memcpy(&v, raw, 4);
    return v;
}

double wrapPhase(double p)
{
    // fmod keeps the sign of its argument, so a negative phase needs the extra cycle: -0.25
    // becomes 0.75. An infinite phase yields NaN and ends as 0.
    double r = std::fmod(p, 1.0);
    if (r < 0.0)
        r += 1.0;
    return std::isfinite(r) ? r : 0.0;
}

} // namespace

int modSourcePolarity(int source)
{
    // A source outside the table counts as unipolar.
    return (source >= 0 && source < ModSource::Count) ? kSourcePolarity[source] : 0;
}

float cutoffDepthCurve(float d)
{
    // The fourth power drops the sign, so it is put back by hand to keep the curve symmetric about
    // d = 0.5. For d = 0.75, y = 0.5 and the result is (0.5 + 0.0625) * 3.80045, about 2.14.
    const float y = 2.0f * d - 1.0f;
    const float y4 = y * y * y * y;
    return (y + (y < 0.0f ? -y4 : y4)) * 3.80045f;
}

float modDepthForDestination(int destination, float d)
{
    // Pitch uses a signed square for fine control near the middle: d = 1 gives 0.25 * 2.7725887 =
    // ln 2, d = 0.75 only a quarter of that. The LFO rates reach +-ln 10, and the remaining
    // destinations a plain -1..1.
    switch (destination) {
    case ModDestination::None: return 0.0f;
    case ModDestination::Pitch: return std::fabs(d - 0.5f) * (d - 0.5f) * 2.7725887f;
    case ModDestination::Cutoff: return cutoffDepthCurve(d);
    case ModDestination::Lfo3Rate:
    case ModDestination::Lfo4Rate: return (d - 0.5f) * 2.0f * kLn10;
    default: return 2.0f * d - 1.0f;
    }
}

// ---------------------------------------------------------------------------
// ModMatrix

void ModMatrix::init()
{
    for (ModMatrixRow& row : rows) {
        row.source = 0;
        row.modifier = 0;
        row.amount = 0.5f;
        row.destination = 0;
        row.depth = 0.0f;
        row.modifierCode = 0;
        row.rawDepth = 0.5f;
    }
    usedRows = 0;
    changeCount = 0;
}

void ModMatrix::setCell(int index, float value, int choice)
{
    if (index < 0 || index >= kRows * kFieldsPerRow)
        return;
    // Index 13, for instance, is row 2, field 3: the destination of the third row.
    const int rowIndex = index / kFieldsPerRow;
    ModMatrixRow& row = rows[rowIndex];
    switch (index % kFieldsPerRow) {
    case 0: row.source = clampInt(choice, 0, ModSource::Count - 1); break;
    case 1: row.modifier = clampInt(choice, 0, ModModifier::Count - 1); break;
    case 2: row.amount = value; break;
    case 3:
        row.destination = clampInt(choice, 0, ModDestination::Count - 1);
        // Depth is scaled again from rawDepth, so destination and depth may be set in either order
        // with the same result.
        row.depth = modDepthForDestination(row.destination, row.rawDepth);
        break;
    default:
        row.rawDepth = value;
        row.depth = modDepthForDestination(row.destination, row.rawDepth);
        break;
    }

    // Derived after every edit, whichever field it touched, since the code depends on source,
    // modifier and destination together.
    const bool modifierIsFunction = row.modifier >= ModModifier::FirstFunction;
    row.modifierCode = modifierIsFunction ? row.modifier : 0;
    if (row.destination == ModDestination::Amp) {
        // The classes are combined as bits, so bipolar with centred gives 3. With a source as
        // modifier, 0 gives code 2, 2 gives code 0, and 1 or 3 give code 1. With a function, LFO 1
        // and Switch give 512 + 33 = 545, Velocity and Switch 256 + 33 = 289.
        const int polarity = modSourcePolarity(row.source) | (modifierIsFunction ? 0 : modSourcePolarity(row.modifier));
        if (modifierIsFunction)
            row.modifierCode = (polarity == 0 ? 256 : 512) + row.modifier;
        else
            row.modifierCode = polarity == 2 ? 0 : (polarity == 0 ? 2 : 1);
    }

    if (row.destination != ModDestination::None) {
        if (rowIndex >= usedRows)
            usedRows = rowIndex + 1;
    } else if (rowIndex == usedRows - 1) {
        // Clearing the last used row also drops empty rows before it: with rows 0 and 3 in use,
        // clearing row 3 takes usedRows from 4 to 1. Clearing a row further up leaves a gap that
        // still counts.
        while (usedRows > 0 && rows[usedRows - 1].destination == ModDestination::None)
            --usedRows;
    }
    ++changeCount;
}

// ---------------------------------------------------------------------------
// ModulatorParams

ModulatorParams::ModulatorParams()
{
    reset();
    on = 1;
    stepMode = 0;
    sync = 0;
    rateValue = 0.5f;
    trigger = 0;
    randomRate = 0.0f;
    randomDepth = 0.0f;
    randomStart = 0.0f;
    m_delayValue = 0.0f;
    m_fadeValue = 0.0f;
    freePhase = 0.0;
    freePhaseStep = 0.0;
    syncPhase = 0.0;
    // A control tick of 32 samples at 44.1 kHz until the owner prepares.
    constexpr float kDefaultSampleRate = 44100.0f;
    // Comes last because it derives rates and times from the values set above. With no stream info
    // yet, a synced rate would assume 120 beats per minute.
    prepare(kDefaultSampleRate, kDefaultSampleRate / 32.0f, nullptr);
}

void ModulatorParams::prepare(float sampleRate, float tickRate, const vxStreamInfo* info)
{
    streamInfo = info;
    // Unusable rates leave the previous ones in place, so tickTime and sampleTime stay finite; the
    // derived values are still refreshed below.
    if (sampleRate > 0.0f && tickRate > 0.0f && std::isfinite(sampleRate) && std::isfinite(tickRate)) {
        tickRatio = tickRate / sampleRate;
        rate = tickRate;
        tickTime = 1.0f / tickRate;
        sampleTime = 1.0f / sampleRate;
    }
    updateRate();
    updateDelayAndFade();
}

void ModulatorParams::updateRate()
{
    // Rounds to the nearest of 16 note values: 0.5 gives k = 8, or 0.75 cycles per beat, which is
    // 1.5 Hz at 120 beats per minute. It is looked up even when sync is off, because advancePhases
    // needs cyclesPerBeat regardless.
    int k = static_cast<int>(15.0f * rateValue + 0.5f);
    k = clampInt(k, 0, 15);
    cyclesPerBeat = kNoteValues[k];
    double frequency;
    if (sync) {
        const double tempo = streamInfo ? streamInfo->getTempo() : 120.0;
        frequency = cyclesPerBeat * tempo / 60.0;
    } else {
        // Free rate in Hz: 0.01 at the bottom, 1 in the middle, and 1 + 0.5 * (36.02 + 1.98) = 20
        // at the top.
        const double u = rateValue - 0.5;
        frequency = u >= 0.0 ? 1.0 + u * (144.08 * u * u + 1.98) : 1.0 + 1.98 * u;
    }
    cyclesPerTick = frequency * tickTime;
    cyclesPerSample = cyclesPerTick * tickRatio;
}

void ModulatorParams::updateDelayAndFade()
{
    // The added tick in the fade keeps the division defined and makes a zero fade give exactly 1,
    // the value startModulator tests for.
    delayTicks = lfoTimeSeconds(m_delayValue) * rate;
    fadeIncrement = 1.0f / (lfoTimeSeconds(m_fadeValue) * rate + 1.0f);
}

void ModulatorParams::advancePhases(int frames, double beatsSinceReference)
{
    // Adds the step of the previous block before storing this block's, so freePhase is the phase
    // at the start of the current block. The 8.0 below is whole cycles and does not shift the
    // synced phase.
    freePhase = wrapPhase(freePhase + freePhaseStep);
    freePhaseStep = frames * cyclesPerSample;
    syncPhase = wrapPhase(beatsSinceReference * cyclesPerBeat + 8.0);
}

void ModulatorParams::reset()
{
    // The loop spans the whole shape, with loopEnd on the last point, so release finds nothing
    // after it and the LFO keeps cycling. Only the shape is reset here; rate, trigger and the
    // other parameters stay.
    header = {1, 0, kMaxPoints, 4, 0, 3, 0, 0};
    points[0] = {0.0f, 0.0f};
    points[1] = {0.25f, 1.0f};
    points[2] = {0.75f, -1.0f};
    points[3] = {1.0f, 0.0f};
    for (int i = 4; i < kMaxPoints; ++i)
        points[i] = {1.0f, 0.0f};
    ++changeCount;
}

void ModulatorParams::setParameter(int index, float x)
{
    switch (index) {
    case 0: on = vxTypes::onOff.isOn(x) ? 1 : 0; break;
    case 1: stepMode = x >= 0.5f ? 1 : 0; break;
    case 2:
        sync = vxTypes::onOff.isOn(x) ? 1 : 0;
        updateRate();
        break;
    case 3:
        rateValue = x;
        updateRate();
        break;
    // Rounds to three choices: below 0.25 is 0, from 0.25 is 1, from 0.75 is 2.
    case 4: trigger = clampInt(static_cast<int>(2.0f * x + 0.5f), 0, 2); break;
    case 5:
        m_delayValue = x;
        updateDelayAndFade();
        break;
    case 6:
        m_fadeValue = x;
        updateDelayAndFade();
        break;
    // At full setting the exponent spans +-1.1513, half of ln 10, so the rate varies between about
    // 0.32 and 3.16 times. Random depth reaches 2, which lets the depth factor fall from 1 to -1
    // and invert the shape.
    case 7: randomRate = 1.1513f * x * x; break;
    case 8: randomDepth = 2.0f * x; break;
    case 9: randomStart = x; break;
    default: break;
    }
    ++changeCount;
}

void ModulatorParams::loadData(const void* block, int length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    // The 24-byte minimum is the header plus two points, the fewest that form a segment.
    if (!bytes || length < kMinBlockBytes || bytes[0] != 1) {
        reset();
        return;
    }
    // The count is limited to the array and to the points the block holds.
    int count = static_cast<int8_t>(bytes[3]);
    count = clampInt(count, 0, kMaxPoints);
    // Integer division ignores a partial last point: a 40-byte block that claims 10 points yields
    // 4.
    const int held = (length - kHeaderBytes) / kPointBytes;
    if (count > held)
        count = held;
    if (count < 2) {
        reset();
        return;
    }

    // Must run before header.pointCount is overwritten, as it needs the old count. It moves
    // leftover points to the end of the cycle.
    for (int i = count; i < header.pointCount && i < kMaxPoints; ++i)
        points[i].time = 1.0f;

    header.pointSlots = bytes[2];
    header.pointCount = static_cast<int8_t>(count);
    // The loop points are limited separately, so the start may still lie at or after the end;
    // nextStage treats that as no loop.
    header.loopStart = static_cast<int8_t>(clampInt(static_cast<int8_t>(bytes[4]), 0, count - 1));
    header.loopEnd = static_cast<int8_t>(clampInt(static_cast<int8_t>(bytes[5]), 0, count - 1));
    header.stepGrid = static_cast<int8_t>(bytes[6]);
    header.reserved = bytes[7];

    // A nonzero order byte means the floats are stored reversed. They are converted here, and the
    // flag is not copied to the header.
    const bool reversed = bytes[1] != 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = bytes + kHeaderBytes + i * kPointBytes;
        points[i].time = sanitised(readStoredFloat(p, reversed), 0.0f, 1.0f);
        points[i].value = sanitised(readStoredFloat(p + 4, reversed), -1.0f, 1.0f);
    }
    ++changeCount;
}

int ModulatorParams::writeData(void* out, int capacity) const
{
    const int size = dataSize();
    // All or nothing: a buffer that is too small is left untouched.
    if (!out || capacity < size)
        return 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    // Copying the struct works because its eight fields are one byte each, in stored order.
    std::memcpy(bytes, &header, kHeaderBytes);
    bytes[1] = 0;
    for (int i = 0; i < header.pointCount; ++i) {
        std::memcpy(bytes + kHeaderBytes + i * kPointBytes, &points[i].time, 4);
        std::memcpy(bytes + kHeaderBytes + i * kPointBytes + 4, &points[i].value, 4);
    }
    return size;
}

// ---------------------------------------------------------------------------
// ModulatorState

void ModulatorState::setSegmentValues()
{
    const int s = clampInt(segment, 0, ModulatorParams::kMaxPoints - 2);
    const ModulatorPoint& from = params->points[s];
    const ModulatorPoint& to = params->points[s + 1];
    if (params->stepMode) {
        value = from.value * depthFactor;
        slope = 0.0f;
        return;
    }
    // Output is remaining * slope + value with remaining counting down, so value is the segment's
    // end and slope points backwards. From (0, 0) to (0.25, 1), value is 1 and slope -4: half way,
    // 0.125 * -4 + 1 = 0.5.
    value = to.value * depthFactor;
    const float length = to.time - from.time;
    slope = length != 0.0f ? depthFactor * (from.value - to.value) / length : 0.0f;
}

void ModulatorState::holdAt(int heldSegment)
{
    // Holds the segment's end point with no slope. The finite wait makes tick call nextStage
    // again, so a loop changed in the meantime can be picked up.
    segment = clampInt(heldSegment, 0, ModulatorParams::kMaxPoints - 2);
    value = params->points[segment + 1].value * depthFactor;
    slope = 0.0f;
    // Looks again after 100 ticks.
    remaining = increment * 100.0f;
    if (!std::isfinite(remaining))
        remaining = 0.0f;
}

void ModulatorState::nextStage()
{
    if (!params)
        return;
    const ModulatorParams& p = *params;
    const int loopStart = p.header.loopStart;
    const int loopEnd = p.header.loopEnd;
    int loopBacks = 0;
    // On a normal entry remaining is at or below zero, and the overshoot is carried into the next
    // segment so no time is lost: -0.01 plus a length of 0.25 leaves 0.24. The loop-back count
    // bounds the search.
    for (;;) {
        const int current = segment;
        int next = current + 1;
        if (next >= loopEnd) {
            bool loops = next == loopEnd && loopStart < loopEnd && loopStart >= 0;
            if (loops && loopBacks > 0) {
                // A whole pass found no time: the step spans more than a
                // cycle, or the loop has no length at all.
                const float cycle = p.points[loopEnd].time - p.points[loopStart].time;
                // Whole cycles are dropped once: with a cycle of 1, -2.4 becomes -0.4, and the
                // next pass finds its segment. A second failure, or a remaining time that is not
                // finite, ends in a hold.
                if (loopBacks == 1 && cycle > 0.0f && std::isfinite(remaining))
                    remaining = std::fmod(remaining, cycle);
                else
                    loops = false;
            }
            if (!loops) {
                holdAt(current);
                return;
            }
            ++loopBacks;
            next = loopStart;
            if (p.randomDepth > 0.0f)
                depthFactor = 1.0f - platform::random15() * p.randomDepth * kRandomToUnit;
            if (p.randomRate > 0.0f)
                rateFactor = std::exp((platform::random15() * kRandomToBipolar - 1.0f) * p.randomRate);
            // Reads cyclesPerTick afresh, so a rate or tempo change reaches a running voice at the
            // loop point even without random rate.
            increment = static_cast<float>(rateFactor * p.cyclesPerTick);
        }
        if (next > ModulatorParams::kMaxPoints - 2) {
            holdAt(current);
            return;
        }
        segment = next;
        remaining += p.points[next + 1].time - p.points[next].time;
        // Segments of zero length are passed over, so two points at the same time make a jump.
        if (remaining > 0.0f) {
            setSegmentValues();
            return;
        }
    }
}

void ModulatorState::release()
{
    if (!params)
        return;
    if (params->header.loopEnd < params->header.pointCount - 1) {
        // Starting from loopEnd makes the next index pass the loop's end, so nextStage holds the
        // following point at once instead of ramping to it. With no point after loopEnd the loop
        // simply goes on.
        segment = params->header.loopEnd;
        nextStage();
    }
}

float startModulator(ModulatorState& state, ModulatorParams& params, bool firstVoice)
{
    state.params = &params;
    state.rateFactor = 1.0;
    if (params.randomRate > 0.0f)
        state.rateFactor = std::exp((platform::random15() * kRandomToBipolar - 1.0f) * params.randomRate);
    // Must be set before setSegmentValues, which multiplies it into value and slope.
    state.depthFactor = 1.0f;
    if (params.randomDepth > 0.0f)
        state.depthFactor = 1.0f - platform::random15() * params.randomDepth * kRandomToUnit;
    state.increment = static_cast<float>(state.rateFactor * params.cyclesPerTick);

    double phase;
    // A shape with a lead-in before its loop starts from the beginning whatever the trigger, or
    // the lead-in could be skipped.
    if (params.trigger == 2 || params.header.loopStart > 0) {
        phase = 0.0;
    } else if (params.trigger == 1) {
        // The first voice restarts the shared phase; later voices join it where it stands.
        if (firstVoice)
            params.freePhase = 0.0;
        phase = firstVoice ? 0.0 : params.freePhase;
    } else {
        phase = params.sync ? params.syncPhase : params.freePhase;
    }
    if (params.randomStart > 0.0f) {
        double shift = platform::random15() * params.randomStart * kRandomToUnit;
        // In step mode the shift snaps down to the grid: 0.7 on a grid of 4 becomes 0.5.
        if (params.stepMode && params.header.stepGrid > 1)
            shift = std::floor(shift * params.header.stepGrid) / params.header.stepGrid;
        phase += shift;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    const int count = clampInt(params.header.pointCount, 2, ModulatorParams::kMaxPoints);
    const ModulatorPoint* points = params.points;
    int segment = 0;
    if (!(phase < points[1].time)) {
        // Guesses the segment as if points were evenly spaced, then walks to the right one. In the
        // default shape, phase 0.8 guesses 1 and moves on to 2, leaving 0.2 remaining and an
        // output of -0.8.
        segment = clampInt(static_cast<int>((count - 2) * phase), 0, count - 2);
        while (segment > 0 && phase < points[segment].time)
            --segment;
        while (segment < count - 2 && phase > points[segment + 1].time)
            ++segment;
    }
    state.segment = segment;
    state.remaining = static_cast<float>(points[segment + 1].time - phase);
    state.setSegmentValues();

    if (!params.on) {
        // With no increment the gain stays at 0, so this run is silent while its phase still
        // advances.
        state.gain = 0.0f;
        state.gainIncrement = 0.0f;
        return 0.0f;
    }
    if (params.delayTicks <= 0.0f && params.fadeIncrement >= 1.0f) {
        state.gain = 1.0f;
        state.gainIncrement = 0.0f;
        return state.output();
    }
    state.gainIncrement = params.fadeIncrement;
    // The delay is a negative gain climbing to zero: 1000 ticks at an increment of 1/1001 start at
    // -1000/1001. While it is negative, tick returns before moving the phase, so the shape begins
    // only after the delay.
    state.gain = -params.fadeIncrement * params.delayTicks;
    return 0.0f;
}

// ---------------------------------------------------------------------------
// KeyRange

float KeyRange::fadeWeight(int n) const
{
    if (n < low || n > high)
        return 0.0f;
    // With a fade of 3 the factor is 0.25, so the lowest key gets 0.25 and the fourth reaches 1.
    // Where the fades overlap, the fade-in wins and the two are not multiplied.
    float w = (n - low + 1) * fadeInFactor;
    if (w < 1.0f)
        return w;
    w = (high - n + 1) * fadeOutFactor;
    if (w < 1.0f)
        return w;
    return 1.0f;
}

} // namespace Nox::T8
