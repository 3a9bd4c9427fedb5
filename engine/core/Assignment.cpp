/*
 * Turns controller values into parameter values by mode, and converts modes to and from their
 * stored names. map also records sourceValue in most modes; Toggle reads it back to know its
 * state, and relativeOffset is computed from it. In the modes from Current to Velocity a negative
 * x acts as the release.
 */
#include "engine/core/Assignment.h"

namespace Nox::T8 {

namespace {
// Indexed by mode, so the order must follow AssignmentMode.
const char* const kModeNames[] = {nullptr, "Switch", "Relative", "Proportional", "Current", "Trigger",
                                  "Toggle", "Held", "Velocity", "Glide", "DrumPad"};
}

const char* assignmentModeName(std::int32_t mode)
{
    if (mode <= 0 || mode > kAssignDrumPad)
        return nullptr;
    return kModeNames[mode];
}

std::int32_t assignmentModeFromText(const char* text)
{
    if (!text)
        return kAssignScale;
    switch (text[0]) {
    case 'C': return kAssignCurrent;
    case 'D': return kAssignDrumPad;
    case 'G': return kAssignGlide;
    case 'H': return kAssignHeld;
    case 'P': return kAssignProportional;
    case 'R': return kAssignRelative;
    case 'S': return kAssignSwitch;
    // T is the one letter that starts two names. A lone T has the terminator at text[1] and reads
    // as Toggle.
    case 'T': return text[1] == 'r' ? kAssignTrigger : kAssignToggle;
    case 'V': return kAssignVelocity;
    default: return kAssignScale;
    }
}

T8Assignment::~T8Assignment()
{
    // Iteratively, so a long chain cannot exhaust the stack.
    T8Assignment* rest = next;
    next = nullptr;
    while (rest) {
        T8Assignment* following = rest->next;
        // Cut before the delete, or the destructor it runs would free the rest of the chain and
        // leave following dangling.
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

void T8Assignment::append(T8Assignment* assignment)
{
    T8Assignment* last = this;
    while (last->next)
        last = last->next;
    // A tail the assignment brings comes along and is owned from here on. One that is already in
    // the chain would close a loop.
    last->next = assignment;
}

float T8Assignment::map(float x)
{
    // Returns before sourceValue or the transient mark is touched.
    if (!isActive())
        return kNoChange;
    if (isTransient())
        __atomic_store_n(&transient, std::uint8_t(0), __ATOMIC_RELAXED);
    switch (mode) {
    case kAssignScale:
        sourceValue = x;
        return min + (max - min) * x;
    case kAssignSwitch:
        sourceValue = x;
        return x >= 0.5f ? max : min;
    case kAssignRelative:
        sourceValue = x;
        return x;
    case kAssignProportional:
    case kAssignGlide:
    case kAssignDrumPad:
        return x;
    case kAssignCurrent:
        if (x < 0.0f)
            return kNoChange;
        sourceValue = 1.0f;
        return max;
    case kAssignTrigger:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            return kNoChange;
        }
        sourceValue = 1.0f;
        return max;
    case kAssignToggle:
        if (x < 0.0f)
            return kNoChange;
        // The default of 0.5 counts as off, so the first press gives max and the next one min.
        if (sourceValue != 1.0f) {
            sourceValue = 1.0f;
            return max;
        }
        sourceValue = 0.0f;
        return min;
    case kAssignHeld:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            return min;
        }
        sourceValue = 1.0f;
        return max;
    case kAssignVelocity:
        if (x < 0.0f) {
            sourceValue = 0.0f;
            return kNoChange;
        }
        sourceValue = 1.0f;
        return min + (max - min) * x;
    default:
        return kNoChange;
    }
}

T8Assignment* T8Assignment::copySettings() const
{
    auto* copy = new T8Assignment;
    copy->active = isActive() ? 1 : 0;
    copy->destinationEntry = destinationEntry;
    copy->dest = dest;
    copy->min = min;
    copy->max = max;
    copy->sourceValue = sourceValue;
    copy->mode = mode;
    copy->transient = isTransient() ? 1 : 0;
    return copy;
}

} // namespace Nox::T8
