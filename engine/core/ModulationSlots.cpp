/*
 * Turns a modulation matrix row into a slot that is cheap to run, and supplies the functions that
 * run it. configureModSlot reduces amount and depth to coefficients and picks a callback; on a
 * tick that callback shapes the live source value and adds it to the destination or scales the
 * destination by it. The state fields are memory between ticks for time-dependent modifiers but
 * configured constants for others, so a change of callback has to set them anew. Source values
 * must be filled in before configuring, because some modifiers start from the current one.
 */
#include "engine/core/ModulationSlots.h"

#include "platform/os/Random.h"

#include <cmath>

namespace Nox::T8 {

const float kModSlotZero = 0.0f;

namespace {

// ln(10000), so exp(-a * kLn1e4) equals 10^(-4a).
constexpr float kLn1e4 = 9.21034f;
// 2 / 32767: a random value of 0 maps to -1 and 32767 to 1.
constexpr float kRandomToBipolar = 6.103702e-5f;
constexpr float kGolden = 0.618f;
constexpr float kSmoothBias = 1e-8f;  // keeps a filter settling on 0 off denormals
constexpr float kDenormalFloor = 1e-15f;

// Centre and width of the "X-Fade" zones: n zones for n = 2 .. 6.
struct Zone
{
    float centre;
    float width;
};
// Neighbouring centres lie 1 / width apart, so after scaling by width * kGolden they are always
// about 0.618 apart, which is where crossFadeTerm reaches 0. The order matters, since the amount
// selects an entry by index.
constexpr Zone kZones[20] = {
    {0.0f, 1.0f},   {1.0f, 1.0f},                                                    // 2 zones
    {0.0f, 2.0f},   {0.5f, 2.0f},  {1.0f, 2.0f},                                     // 3
    {0.0f, 3.0f},   {0.333f, 3.0f}, {0.667f, 3.0f}, {1.0f, 3.0f},                     // 4
    {0.0f, 4.0f},   {0.25f, 4.0f}, {0.5f, 4.0f},   {0.75f, 4.0f}, {1.0f, 4.0f},       // 5
    {0.0f, 5.0f},   {0.2f, 5.0f},  {0.4f, 5.0f},   {0.6f, 5.0f},  {0.8f, 5.0f}, {1.0f, 5.0f}, // 6
};

float randomBipolar() { return platform::random15() * kRandomToBipolar - 1.0f; }

// Lets a decaying filter state end at exactly 0 instead of shrinking into denormals, which can be
// slow to compute with.
float flushTiny(float v) { return std::fabs(v) < kDenormalFloor ? 0.0f : v; }

inline float S(const ModSlot& s) { return *s.source; }
inline float M(const ModSlot& s) { return *s.modifierSource; }
inline float atLeastZero(float v) { return v > 0.0f ? v : 0.0f; }

// ---- the modifier terms: what the adding form adds (memory updated) -----

float switchTerm(ModSlot& s) { return S(s) > s.a ? s.d : 0.0f; }
float offsetTerm(ModSlot& s) { return (S(s) + s.a) * s.d; }
float scaleTerm(ModSlot& s) { return S(s) * s.d * s.a; }
// Limits the source from above at a; clipMinusTerm limits it from below.
float clipPlusTerm(ModSlot& s) { return std::fmin(S(s), s.a) * s.d; }
float clipMinusTerm(ModSlot& s) { return std::fmax(S(s), s.a) * s.d; }

// Hard clip after a gain of 1 to 10. Amount 0.5 gives a gain of 3.25, so a source of 0.4 becomes
// 1.3 and is held at 1.
float driveTerm(ModSlot& s)
{
    const float v = S(s) * s.a;
    return (v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v)) * s.d;
}

// Triangle fold, 0 at S = 0.
float wrapTerm(ModSlot& s)
{
    // 101 leaves remainder 1 when divided by 4, which puts S = 0 on the zero crossing, and it
    // keeps the fmod operand positive for negative sources. S * a of 1 gives w = 2 and t = 1, 2
    // gives 0, and 3 wraps to w = 0 and t = -1.
    const float w = std::fmod(S(s) * s.a + 101.0f, 4.0f);
    const float t = w >= 2.0f ? 3.0f - w : w - 1.0f;
    return t * s.d;
}

float crossFadeTerm(ModSlot& s)
{
    const float r = (S(s) - s.state1) * s.a;
    const float size = std::fabs(r);
    // 1 - r - r * r is practically 0 at r = 0.618, so the weight meets the cut-off without a jump.
    // At a zone's centre the weight is 1 and its neighbour's is 0; halfway between them both are
    // about 0.6.
    const float w = size > kGolden ? 0.0f : 1.0f - size - r * r;
    return w * s.d;
}

float curveTerm(ModSlot& s)
{
    const float v = S(s);
    // state1 is a flag set at configuration, not memory. At 0 the curve bends from v towards v
    // cubed; otherwise it bends towards a cube centred on 1 or -1, which rises fast near 0. With a
    // = 1, v = 0.5 gives 0.125 in the first case and 0.875 in the second.
    const float k = s.state1 == 0.0f ? 0.0f : (v > 0.0f ? 1.0f : -1.0f);
    const float bent = v - k;
    return ((bent * bent * bent + k - v) * s.a + v) * s.d;
}

float expTerm(ModSlot& s) { return (std::exp(S(s) * s.a) - 1.0f) * s.d; }

float quantizeTerm(ModSlot& s)
{
    // With h = 1 from configureModSlot, a is just under 1.5, state1 is 0.5 and d equals the depth
    // x: sources of -1, 0 and 1 give -x, 0 and x.
    const float q = std::floor(S(s) * s.a + s.state1);
    return (q + 0.5f - s.state1) * s.d;
}

float sampleHoldTerm(ModSlot& s)
{
    // state1 counts down from 1, so a new sample is taken every 1 / a ticks. Adding 1 rather than
    // assigning it carries the remainder over, which keeps the average period exact. With a = 0
    // the first sample is held for good.
    s.state1 -= s.a;
    if (s.state1 <= 0.0f) {
        s.state1 += 1.0f;
        s.state2 = S(s);
    }
    return s.state2 * s.d;
}

float driftTerm(ModSlot& s)
{
    // state2 glides towards the random target in state1. A new target is drawn once the gap is
    // below 0.1, because an exponential approach would take ever longer to close it.
    s.state2 += (s.state1 - s.state2) * s.a;
    if (std::fabs(s.state1 - s.state2) < 0.1f)
        s.state1 = randomBipolar();
    return S(s) * s.d * s.state2;
}

float fadeInTerm(ModSlot& s)
{
    // The ramp is linear in state1 and squared on output, so the fade starts gently. The clamp
    // makes it stop exactly at 1.
    if (s.state1 < 1.0f)
        s.state1 = std::fmin(s.state1 + s.a, 1.0f);
    return s.state1 * s.state1 * s.d * S(s);
}

float fadeOutTerm(ModSlot& s)
{
    if (s.state1 > 0.0f)
        s.state1 = std::fmax(s.state1 - s.a, 0.0f);
    return s.state1 * s.state1 * s.d * S(s);
}

float lagTerm(ModSlot& s)
{
    const float v = S(s);
    // Moves by at most a per tick and lands on v once within one step; without that last case the
    // state would swing around the target.
    if (s.state1 < v - s.a)
        s.state1 += s.a;
    else if (s.state1 > v + s.a)
        s.state1 -= s.a;
    else
        s.state1 = v;
    return s.state1 * s.d;
}

float smoothTerm(ModSlot& s)
{
    s.state1 = flushTiny(s.state1 + (S(s) + kSmoothBias - s.state1) * s.a);
    return s.state1 * s.d;
}

float peakHoldTerm(ModSlot& s)
{
    const float v = S(s);
    // Rises at once to a higher source value and falls back exponentially at rate a.
    if (v > s.state1)
        s.state1 = v;
    else
        s.state1 = flushTiny(s.state1 + (v + kSmoothBias - s.state1) * s.a);
    return s.state1 * s.d;
}

// ---- forms ------------------------------------------------------------------

using Term = float (*)(ModSlot&);

// The term is a template argument, so each modifier and form has a function of its own.
// configureModSlot relies on this when it compares callbacks to decide whether memory survives.
template <Term term>
void addForm(ModSlot& s)
{
    *s.destination += term(s);
}

template <Term term>
void multiplyForm(ModSlot& s)
{
    *s.destination *= atLeastZero(term(s) + s.offset);
}

// Leaves the destination alone where the fold would raise it to 1 or more.
void wrapMultiply(ModSlot& s)
{
    const float g = wrapTerm(s) + s.offset;
    if (g < 1.0f)
        *s.destination *= atLeastZero(g);
}

// The ramp moves the factor from 1 to its full value.
template <Term term>
void fadeMultiply(ModSlot& s)
{
    // Called only to advance state1; the returned value is not needed. It must come before the
    // ramp is read.
    term(s);
    const float ramp = s.state1 * s.state1;
    *s.destination *= atLeastZero((S(s) * s.d + s.offset - 1.0f) * ramp + 1.0f);
}

// Amplitude forms for a source as modifier, or none.
void ampCentred(ModSlot& s) // code 1, and code 2 with a depth of 0 or more
{
    // The 1 - |g| part keeps the peak at 1 for a source within -1..1: g = 0.5 gives gains from 0
    // to 1 over that range, and 0.5 at S = 0.
    const float g = M(s) * s.a + s.d;
    *s.destination *= atLeastZero(1.0f - std::fabs(g) + g * S(s));
}

// Rests at 1 when the source is 0 and drops as it rises: g = -0.5 gives 0.5 at S = 1.
void ampInverted(ModSlot& s) // code 2 with a negative depth
{
    *s.destination *= atLeastZero((M(s) * s.a + s.d) * S(s) + 1.0f);
}

// state2 is a constant here, the resting gain taken away as the modifier rises. With amount 1 and
// depth 1, M = 0 gives a gain of 1 and M = 1 gives 0.5 * S + 0.5.
void ampMixed(ModSlot& s) // code 3
{
    *s.destination *= atLeastZero((M(s) * s.a + s.d) * S(s) + s.offset + M(s) * s.state2);
}

// A parabola in S whose curvature is state1, again a constant. At amount 0.5, depth 1 gives S * S
// and depth -1 gives (1 - S) squared.
void ampShaped(ModSlot& s) // code 4
{
    *s.destination *= atLeastZero((S(s) * s.state1 + s.d + M(s) * s.a) * S(s) + s.offset);
}

struct ModifierForms
{
    ModSlotFunction add;
    ModSlotFunction multiply;
};

// Indexed by modifier code - 33.
constexpr ModifierForms kForms[18] = {
    {addForm<switchTerm>, multiplyForm<switchTerm>},
    {addForm<offsetTerm>, multiplyForm<offsetTerm>},
    {addForm<scaleTerm>, multiplyForm<scaleTerm>},
    {addForm<clipPlusTerm>, multiplyForm<clipPlusTerm>},
    {addForm<clipMinusTerm>, multiplyForm<clipMinusTerm>},
    {addForm<driveTerm>, multiplyForm<driveTerm>},
    {addForm<wrapTerm>, wrapMultiply},
    {addForm<crossFadeTerm>, multiplyForm<crossFadeTerm>},
    {addForm<curveTerm>, multiplyForm<curveTerm>},
    {addForm<expTerm>, multiplyForm<expTerm>},
    {addForm<quantizeTerm>, multiplyForm<quantizeTerm>},
    {addForm<sampleHoldTerm>, multiplyForm<sampleHoldTerm>},
    {addForm<driftTerm>, multiplyForm<driftTerm>},
    {addForm<fadeInTerm>, fadeMultiply<fadeInTerm>},
    {addForm<fadeOutTerm>, fadeMultiply<fadeOutTerm>},
    {addForm<lagTerm>, multiplyForm<lagTerm>},
    {addForm<smoothTerm>, multiplyForm<smoothTerm>},
    {addForm<peakHoldTerm>, multiplyForm<peakHoldTerm>},
};

} // namespace

void ModSlotTiming::setTickRate(float tickRate)
{
    // A rejected rate, including NaN or infinity, leaves the previous time base in force.
    if (tickRate > 0.0f && std::isfinite(tickRate))
        m_logTickScale = std::log(100.0f / tickRate);
}

float ModSlotTiming::timeCoefficient(float a) const
{
    if (a > 0.99f)
        return 0.0f;
    // At amount 0.5 this is 1 / tick rate, so a full count from 1 to 0 lasts one second; amount 0
    // gives 10 ms.
    return std::exp(m_logTickScale - a * kLn1e4);
}

float ModSlotTiming::decayCurveGain(float a) const
{
    if (a > 0.99f)
        return 0.0f;
    // Both pieces give 0.25 at a = 0.25, so the curve has no jump there. Below it times shrink
    // twice as fast, reaching ten times the plain coefficient at a = 0.
    return std::exp(m_logTickScale - (a >= 0.25f ? a : 2.0f * a - 0.25f) * kLn1e4);
}

void configureModSlot(ModSlot& slot, const float* source, const float* modifierSource, float amount,
                      float* destination, float depth, int code, const ModSlotTiming& timing)
{
    // Read before any path overwrites the callback, since the comparison further down needs the
    // old one.
    const ModSlotFunction previous = slot.callback;
    const float a = amount;
    const float x = depth;
    slot.d = x;
    // The slot keeps pointers, so the values must outlive it. The fallback to a constant zero lets
    // the callbacks read both sources without a null test.
    slot.source = source ? source : &kModSlotZero;
    slot.modifierSource = modifierSource ? modifierSource : &kModSlotZero;
    slot.destination = destination;
    slot.offset = 0.0f;

    bool multiply = false;
    if (code >= 256) {
        multiply = true;
        // Chosen so that a term running from 0 to x peaks at a gain of 1. Depth 0.6 gives offset
        // 0.4 and gains 0.4 to 1; depth -0.6 gives offset 1 and gains 1 down to 0.4.
        slot.offset = (code <= 511 && x < 0.0f) ? 1.0f : 1.0f - std::fabs(x);
        code &= 0xFF;
    }
    slot.a = 9.0f * a * a + 1.0f;

    switch (code) {
    case 1:
    case 2:
        if (modifierSource) {
            slot.a = (2.0f * a - 1.0f) * x;
            if (a > 0.0f)
                slot.d = x - slot.a;
        } else {
            slot.a = 0.0f;
        }
        slot.callback = (code == 2 && x < 0.0f) ? ampInverted : ampCentred;
        return;
    case 3:
        slot.a = (a - 0.5f) * x;
        slot.state2 = -std::fabs(slot.a);
        slot.d = (1.0f - a) * x;
        slot.offset = 1.0f - std::fabs(slot.d);
        slot.callback = ampMixed;
        return;
    case 4: {
        slot.a = (a - 0.5f) * x;
        slot.offset = x < 0.0f ? 1.0f : 1.0f - 2.0f * x * (1.0f - a);
        const float t = x >= 0.0f ? (2.5f - 3.0f * a) * x : (1.5f - a) * x;
        slot.d = t > 0.0f ? 0.0f : 2.0f * t;
        slot.state1 = std::fabs(t);
        slot.callback = ampShaped;
        return;
    }
    default:
        break;
    }

    if (code < ModModifier::FirstFunction || code >= ModModifier::Count) {
        // The default sum: depth x at a = 0.5, x * M at 1, x * (1 - M) at 0.
        slot.callback = nullptr;
        if (modifierSource) {
            slot.a = (2.0f * a - 1.0f) * x;
            // Above 0.5 the fixed part shrinks so that a full modifier still yields x: amount 0.75
            // gives a = 0.5x and d = 0.5x.
            if (a > 0.5f)
                slot.d = (2.0f - 2.0f * a) * x;
        } else {
            slot.a = 0.0f;
        }
        return;
    }

    // The range test above keeps the index from going negative; the table needs one entry, in code
    // order, for every code up to Count.
    const ModifierForms& forms = kForms[code - ModModifier::FirstFunction];
    const ModSlotFunction function = multiply ? forms.multiply : forms.add;
    // Depends on the function alone, so editing amount or depth during a note changes the speed of
    // a fade or filter without restarting it.
    const bool fresh = function != previous; // memory starts anew
    slot.callback = function;

    switch (code) {
    // Thresholds stop at -0.99 and 0.99, so a source of 1 can still switch on and one of -1 can
    // still be off.
    case ModModifier::Switch: slot.a = 1.98f * a - 0.99f; break;
    case ModModifier::Offset:
    case ModModifier::ClipPlus:
    case ModModifier::ClipMinus: slot.a = 2.0f * a - 1.0f; break;
    case ModModifier::CrossFade: {
        // Rounds to the nearest of 20 zones: amount 0.5 gives index 10, the zone centred on 0.25
        // in the set of five.
        int k = static_cast<int>(19.0f * a + 0.5f);
        k = k < 0 ? 0 : (k > 19 ? 19 : k);
        slot.state1 = kZones[k].centre;
        slot.a = kZones[k].width * kGolden;
        break;
    }
    case ModModifier::Curve:
        slot.state1 = a >= 0.5f ? 1.0f : 0.0f;
        slot.a = std::fabs(2.0f * a - 1.0f);
        break;
    case ModModifier::Exp:
        slot.a = (a - 0.5f) * 4.60517f;
        // The multiplying form rests at 1 whatever the depth.
        if (multiply)
            slot.offset = 1.0f;
        break;
    case ModModifier::Quantize: {
        const int h = static_cast<int>(30.0f * a + 0.5f);
        // The small subtraction keeps a source of exactly 1 in the top step instead of opening
        // another. There are h + 2 levels, from 2 to 32, and d scales them to span -x to x.
        slot.a = (h + 2) * 0.5f - 0.000001f;
        slot.state1 = (h % 2) ? 0.5f : 0.0f;
        slot.d = 2.0f * x / (h + 1);
        break;
    }
    case ModModifier::SampleAndHold:
        slot.a = timing.timeCoefficient(a);
        if (fresh) {
            // A countdown of 0 makes the very first tick take a sample.
            slot.state1 = 0.0f;
            slot.state2 = 0.0f;
        }
        break;
    case ModModifier::Drift:
        slot.a = timing.decayCurveGain(a);
        if (fresh) {
            slot.state1 = randomBipolar();
            // Starting on the target means the drift begins at a random level, and the first tick
            // already draws the next target.
            slot.state2 = slot.state1;
        }
        break;
    case ModModifier::FadeIn:
        slot.a = timing.timeCoefficient(a);
        if (fresh)
            slot.state1 = 0.0f;
        break;
    case ModModifier::FadeOut:
        slot.a = timing.timeCoefficient(a);
        if (fresh)
            slot.state1 = 1.0f;
        break;
    case ModModifier::Lag:
    case ModModifier::Smooth:
    case ModModifier::PeakHold:
        slot.a = timing.decayCurveGain(a);
        if (code == ModModifier::PeakHold)
            slot.a *= 2.0f;
        // Starts at the source's present value, so the output doesn't glide up from 0 when the
        // voice begins.
        if (fresh)
            slot.state1 = *slot.source;
        break;
    default: // Scale, Drive, Wrap: 9a^2 + 1
        break;
    }
}

void configureModSlotFromRow(ModSlot& slot, const ModMatrixRow& row, const float* sourceValues,
                             float* destinationValues, const ModSlotTiming& timing)
{
    // Out-of-range source and destination indexes are pulled to the nearest valid one, while an
    // out-of-range modifier counts as having none.
    const auto within = [](int v, int count) { return v < 0 ? 0 : (v >= count ? count - 1 : v); };
    const int source = within(row.source, ModSource::Count);
    const bool modifierIsSource = row.modifier > ModSource::None && row.modifier < ModSource::Count;
    configureModSlot(slot, &sourceValues[source], modifierIsSource ? &sourceValues[row.modifier] : nullptr,
                     row.amount, &destinationValues[within(row.destination, ModDestination::Count)], row.depth,
                     row.modifierCode, timing);
}

} // namespace Nox::T8
