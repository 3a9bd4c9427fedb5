#pragma once
// Modulation slots: one per used matrix row of a voice (after the owner's
// fixed slots). Once per control tick each slot reads its source, shapes it
// by the row's modifier and adds the result into a destination accumulator
// of the voice, or, for the amplitude, multiplies the accumulator by it.
//
// The owner keeps, per voice, the source values (ModSource::Count floats)
// and the destination accumulators (ModDestination::Count floats; the
// amplitude accumulator starts each tick at 1, the others at 0), configures
// the slots when the voice starts and again whenever the matrix's
// changeCount differs from the one the voice saw, and runs runModSlots once
// per tick. Everything here runs on the audio thread and neither allocates
// nor locks.
#include "engine/core/Modulation.h"

namespace Nox::T8 {

struct ModSlot;
using ModSlotFunction = void (*)(ModSlot&);

// A value that always reads 0: the modifier source of a slot without one.
extern const float kModSlotZero;

struct ModSlot
{
    ModSlotFunction callback = nullptr; // none: dest += (M * a + d) * S
    const float* source = &kModSlotZero;
    const float* modifierSource = &kModSlotZero;
    float a = 0.0f;
    float d = 0.0f;
    float* destination = nullptr;
    float state1 = 0.0f; // memory between ticks
    float state2 = 0.0f;
    float offset = 0.0f; // resting gain of the multiplying forms
};

// The time base of the slots' time-dependent modifiers, L = ln(100 / tick
// rate). Each owner keeps its own and sets it when it prepares, so owners at
// different rates each get their own times.
class ModSlotTiming
{
public:
    explicit ModSlotTiming(float tickRate = 44100.0f / 32.0f) { setTickRate(tickRate); }

    // Ignores rates that are not above 0.
    void setTickRate(float tickRate);
    float logTickScale() const { return m_logTickScale; }

    // Per-tick coefficient: 0 above 0.99, else (100 / tick rate) * 10^(-4a).
    float timeCoefficient(float a) const;
    // The same with 2a - 0.25 in place of a below 0.25.
    float decayCurveGain(float a) const;

private:
    float m_logTickScale = 0.0f;
};

// Sets one slot. `modifierSource` null means the row has no source as its
// modifier; `amount` is 0..1, `depth` the row's scaled depth, `code` the
// row's modifierCode. A slot that keeps its function keeps its memory.
void configureModSlot(ModSlot& slot, const float* source, const float* modifierSource, float amount,
                      float* destination, float depth, int code, const ModSlotTiming& timing);

// Sets a slot from a matrix row, with the voice's source values and
// destination accumulators indexed as the matrix lists them.
void configureModSlotFromRow(ModSlot& slot, const ModMatrixRow& row, const float* sourceValues,
                             float* destinationValues, const ModSlotTiming& timing);

// One control tick of `count` slots, in order.
inline void runModSlots(ModSlot* modSlots, int count)
{
    for (int i = 0; i < count; ++i) {
        ModSlot& slot = modSlots[i];
        if (slot.callback)
            slot.callback(slot);
        else if (slot.destination)
            *slot.destination += (*slot.modifierSource * slot.a + slot.d) * *slot.source;
    }
}

} // namespace Nox::T8
