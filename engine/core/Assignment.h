#pragma once
// A control assignment: maps the value of a control source onto one
// parameter. Assignments of one source form a chain; the chain owns the
// assignments after its head, so deleting the head deletes the chain.
//
// Relative assignments are also linked, through nextOfDestination, into the
// chain of the parameter slot they act on. That link is changed while the
// audio thread may walk it, so it is read and written with atomic loads and
// stores (see destinationNext / setDestinationNext).
#include <cstdint>

namespace Nox::T8 {

struct PartEntry;

enum AssignmentMode : std::int32_t
{
    kAssignScale = 0,
    kAssignSwitch = 1,
    kAssignRelative = 2,
    kAssignProportional = 3,
    kAssignCurrent = 4,
    kAssignTrigger = 5,
    kAssignToggle = 6,
    kAssignHeld = 7,
    kAssignVelocity = 8,
    kAssignGlide = 9,
    kAssignDrumPad = 10,
};

// The name a mode is stored under; null for the scale mode and unknown modes.
const char* assignmentModeName(std::int32_t mode);
// The mode a stored name selects, by its first letters; 0 when none.
std::int32_t assignmentModeFromText(const char* text);

class T8Assignment
{
public:
    // Answer of map when the destination keeps its value.
    static constexpr float kNoChange = -1.0f;

    T8Assignment() = default;
    // Deletes the rest of the source chain.
    virtual ~T8Assignment();

    T8Assignment(const T8Assignment&) = delete;
    T8Assignment& operator=(const T8Assignment&) = delete;

    // Links an assignment at the end of this source chain.
    virtual void append(T8Assignment* assignment);

    // The destination value for source value x, or kNoChange.
    float map(float x);
    // What a relative assignment adds to its slot's base value.
    float relativeOffset() const { return 2.0f * (min + (max - min) * sourceValue) - 1.0f; }
    // A copy of this assignment's settings, without either chain link.
    T8Assignment* copySettings() const;

    // A default assignment stays out of stored state until its controller
    // first moves (on the audio thread); saving reads the mark on another.
    bool isTransient() const { return __atomic_load_n(&transient, __ATOMIC_RELAXED) != 0; }
    // The audio thread switches an automation lane's assignments while the
    // building thread copies and stores them.
    bool isActive() const { return __atomic_load_n(&active, __ATOMIC_RELAXED) != 0; }
    void setActive(bool on) { __atomic_store_n(&active, on ? 1 : 0, __ATOMIC_RELAXED); }

    T8Assignment* destinationNext() const { return __atomic_load_n(&nextOfDestination, __ATOMIC_ACQUIRE); }
    void setDestinationNext(T8Assignment* a) { __atomic_store_n(&nextOfDestination, a, __ATOMIC_RELEASE); }

    T8Assignment* next = nullptr;            // next of the same source; owned
    T8Assignment* nextOfDestination = nullptr; // not owned
    std::int32_t active = 1;
    PartEntry* destinationEntry = nullptr;
    std::int32_t dest = -1;
    float min = 0.0f;
    float max = 1.0f;
    float sourceValue = 0.5f;
    std::int32_t mode = kAssignScale;
    std::uint8_t transient = 0;
};

} // namespace Nox::T8
