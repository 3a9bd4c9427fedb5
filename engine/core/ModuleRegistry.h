#pragma once
#include <atomic>
// The engine's one table of module types. Every type name is known from the
// start with its category; a subsystem fills in the creators of the modules
// it builds through its own registration function (called explicitly, so the
// static-library link cannot drop it). A name without a creator creates
// nothing.
#include <cstdint>
#include <string>
#include <vector>

class vxDSP;
class vxDSP_Parent;
class vxStreamInfo;

namespace Nox::T8 {

class T8Assignment;

// How a part takes part in MIDI routing, mute and solo.
enum ModuleCategory : std::int32_t
{
    kCategoryMidiKeepsSolo = 0,   // MIDI module that keeps receiving while an instrument is soloed
    kCategoryMidiBypassed = 1,    // MIDI module bypassed while muted
    kCategoryInstrument = 2,      // takes part in instrument solo
    kCategoryAudioWithMidi = 3,
    kCategoryAudio = 4,           // and the plain part "T8Part"
};

// Returns a new module owned by the caller, or null when it cannot be built.
using ModuleCreator = vxDSP* (*)(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

struct ModuleTypeEntry
{
    const char* typeName;
    ModuleCreator creator;
    std::int32_t category;
};

// One value per parameter of a part, with the assignments acting on it; the
// last two slots stand for mute and solo.
struct ParameterSlot
{
    // Written and read from any thread: each value is stored and loaded whole.
    float get() const
    {
        float v;
        __atomic_load(&value, &v, __ATOMIC_RELAXED);
        return v;
    }
    void set(float v) { __atomic_store(&value, &v, __ATOMIC_RELAXED); }
    // A write from another thread: its stamp first, then the value, so a
    // reader that sees the value also sees the stamp it came with.
    void setStamped(float v, std::uint64_t s)
    {
        stamp.store(s, std::memory_order_relaxed);
        __atomic_store(&value, &v, __ATOMIC_RELEASE);
    }
    float getStamped(std::uint64_t* s) const
    {
        float v;
        __atomic_load(&value, &v, __ATOMIC_ACQUIRE);
        *s = stamp.load(std::memory_order_relaxed);
        return v;
    }
    // Stores v only while the slot still holds expected, so a value read for
    // the audio thread never overwrites a newer write from another thread.
    void replace(float expected, float v)
    {
        __atomic_compare_exchange(&value, &expected, &v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }

    float value = 0.0f;
    T8Assignment* assignments = nullptr;
    // A write from outside the audio thread waits here for the next block.
    std::atomic<std::uint8_t> pending{0};
    // Order of that write among all writes to the patch.
    std::atomic<std::uint64_t> stamp{0};
};

// What a patch keeps per part, and a MIDI part per target.
struct PartEntry
{
    vxDSP* object = nullptr;          // owned
    const char* typeName = nullptr;   // the registry's text
    char* name = nullptr;             // owned
    std::int32_t fadeState = 3;       // 0 playing, 1 fading, 2 silent, 3 about to start; see below
    float fadeLevel = 0.0f;           // 0 audible .. 1 silent
    ParameterSlot* parameterSlots = nullptr; // owned, parameterCount + 2
    std::int32_t parameterCount = 0;
    std::int32_t category = kCategoryAudio;
    std::uint8_t mute = 0;
    std::uint8_t solo = 0;
    std::uint8_t takesMidi = 0;
    std::uint8_t passesMidi = 0;
};

// A silent part is reset on the building thread (its idle) and handed there
// and back at block starts, so the audio thread never calls into a module
// while it is reset: asked (the audio thread still plays it as silent),
// handed over (its voices are back in the pool; the audio thread makes no
// call into it), reset (likewise, until the audio thread binds it again and
// it is about to start).
enum PartFadeState : std::int32_t
{
    kFadePlaying = 0,
    kFadeFading = 1,
    kFadeSilent = 2,
    kFadeStarting = 3,
    kFadeResetAsked = 4,
    kFadeHandedOver = 5,
    kFadeReset = 6,
};

// The fade state is written by the audio thread and by idle: each access is whole.
inline std::int32_t fadeStateOf(const PartEntry& entry)
{
    return __atomic_load_n(&entry.fadeState, __ATOMIC_ACQUIRE);
}
inline void setFadeState(PartEntry& entry, std::int32_t state)
{
    __atomic_store_n(&entry.fadeState, state, __ATOMIC_RELEASE);
}
// True while the audio thread must make no call into the entry's module.
inline bool partHandedOver(const PartEntry& entry) { return fadeStateOf(entry) >= kFadeHandedOver; }

// Builds the module named `typeName` into `entry`; success sets entry.object.
// An unknown name, a name without creator or a failing creator leaves the
// entry as it was.
void createModule(PartEntry& entry, const char* typeName, vxDSP_Parent* parent, vxStreamInfo* streamInfo);

// Adds a type unless the name is present (then the first registration stays).
void registerModuleType(const char* typeName, ModuleCreator creator, std::int32_t category);
// Takes a type out again (a test's own type, so the process's list stays as
// it was); false for an unknown name.
bool unregisterModuleType(const char* typeName);
// Registers the built-in types; true.
bool registerModuleTypes();
// Fills in the creator of a known type; false for an unknown name.
bool setModuleCreator(const char* typeName, ModuleCreator creator);
const std::vector<ModuleTypeEntry>& moduleTypeRegistry();
const ModuleTypeEntry* findModuleType(const char* typeName);

// The MIDI flags a category gives a part.
bool categoryTakesMidi(std::int32_t category);
bool categoryPassesMidi(std::int32_t category);

// Whether an entry receives an event directly. `instrumentSolo` is the
// patch's solo state; `soloTest` is false for the messages that skip it
// (note-offs and controllers the patch forwards). A muted category-1 entry
// receives nothing itself but passes the event to its own targets.
bool entryReceivesMidi(const PartEntry& entry, bool instrumentSolo, bool soloTest);

// Creator for module class T: constructs it with the parent and stream info.
template <typename T>
vxDSP* createModuleOf(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
{
    return new T(parent, streamInfo);
}

} // namespace Nox::T8
