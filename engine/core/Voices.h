#pragma once
// The instance's voice pool and the mix-in through which modules take voices.
//
// One pool of kVoiceCount records serves every patch and module of an engine
// instance. A module that renders voices derives from T8VoiceUser; its voices
// are limited by its own maximum, by its patch (overall and per mute group)
// and by the pool (polyphony limit, lowered by the processor budget). When a
// limit is reached the quietest voice is ended or taken over.
//
// Threads: everything here runs on the audio thread (process and event
// handling) except construction, destruction and setPolyphonyLimit, which the
// instance may call from the UI thread. A user freed on another thread must
// hold no voices by then: the audio thread hands them back when the user
// leaves the running set (releaseRetiredVoices, releasePatchVoices), so its
// destructor touches nothing audio threads use. Nothing allocates or locks
// after construction: records live as long as the pool and all lists are
// intrusive.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace Nox::T8 {

class T8VoiceUser;
class T8VoiceManager;
struct PartList;

// One voice record of the pool. Modules keep their per-voice state in the
// fixed state area; a module checks at compile time that its state fits
// (static_assert(fitsVoiceState<MyVoiceState>)). State larger than the area
// lives in a T8VoiceStateStore of the module and the area keeps a pointer.
class T8Voice
{
public:
    static constexpr std::size_t kRecordBytes = 2048;
    static constexpr std::size_t kHeaderBytes = 80;
    static constexpr std::size_t kStateBytes = kRecordBytes - kHeaderBytes;
    static constexpr std::size_t kStateAlignment = 16;

    // Level given to a voice when it starts; no module has measured it yet.
    static constexpr float kUnsetLevel = 999999.9f;
    // State of a voice just handed out (held).
    static constexpr int kStateStarted = 4;

    T8Voice() = default;
    T8Voice(const T8Voice&) = delete;
    T8Voice& operator=(const T8Voice&) = delete;
    virtual ~T8Voice() = default;

    virtual float getLevel() const { return reportLevel; }
    virtual float getAge() const { return reportAge; }

    // Fields the pool and the voice users keep.
    int state = 0;            // kStateStarted when taken; above 0 the voice may be chosen to end
    float level = 0.0f;       // current loudness, kept by the owning module
    int stamp = 0;            // patch stamp counter + the user's priority offset
    T8Voice* nextInUser = nullptr;  // the owner's list, newest first
    T8Voice* nextInPatch = nullptr; // the patch's list, newest first
    T8VoiceUser* owner = nullptr;   // null while free
    int index = 0;            // position in the pool
    float reportLevel = 0.0f;
    float reportAge = 0.0f;
    int group = 0;            // mute group the voice started in, 0 = none
    int key = 0;              // the note that started the voice (module's use)

    // Starts a module state of type S in the area (value-initialised).
    template <class S> S& startState();
    // The module state of type S that startState put in the area.
    template <class S> S& stateAs();

private:
    alignas(kStateAlignment) unsigned char m_state[kStateBytes] = {};
};

static_assert(sizeof(T8Voice) == T8Voice::kRecordBytes, "the header grew: adjust kHeaderBytes");

// True when a module's per-voice state can live in a voice record.
template <class S>
inline constexpr bool fitsVoiceState = sizeof(S) <= T8Voice::kStateBytes
    && alignof(S) <= T8Voice::kStateAlignment && std::is_trivially_destructible_v<S>;

template <class S> S& T8Voice::startState()
{
    static_assert(fitsVoiceState<S>, "per-voice state does not fit the voice record");
    return *new (m_state) S();
}

template <class S> S& T8Voice::stateAs()
{
    static_assert(fitsVoiceState<S>, "per-voice state does not fit the voice record");
    return *std::launder(reinterpret_cast<S*>(m_state));
}

// Fixed-capacity storage for per-voice state too large for a voice record.
// Sized on the non-audio side (the module's prepare); acquire and release
// run on the audio thread without allocating.
template <class State> class T8VoiceStateStore
{
public:
    // Non-audio: room for `capacity` states, all free. Earlier states are gone.
    void reserve(int capacity)
    {
        if (capacity < 0)
            capacity = 0;
        m_states.reset(capacity > 0 ? new State[capacity] : nullptr);
        m_free.reset(capacity > 0 ? new int[capacity] : nullptr);
        m_capacity = capacity;
        m_freeCount = capacity;
        for (int i = 0; i < capacity; ++i)
            m_free[i] = capacity - 1 - i;
    }

    // A free state reset to its initial value, or null when all are in use.
    State* acquire()
    {
        if (m_freeCount == 0)
            return nullptr;
        State* s = &m_states[m_free[--m_freeCount]];
        *s = State();
        return s;
    }

    // Gives back a state from acquire; anything else is ignored.
    void release(State* s)
    {
        if (!s || m_capacity == 0 || s < &m_states[0] || s >= &m_states[0] + m_capacity)
            return;
        const int i = int(s - &m_states[0]);
        for (int k = 0; k < m_freeCount; ++k)
            if (m_free[k] == i)
                return; // already free
        m_free[m_freeCount++] = i;
    }

    int capacity() const { return m_capacity; }
    int inUse() const { return m_capacity - m_freeCount; }

private:
    std::unique_ptr<State[]> m_states;
    std::unique_ptr<int[]> m_free;
    int m_capacity = 0;
    int m_freeCount = 0;
};

// The voice bookkeeping of one patch. The patch embeds it and hands it to
// the voice users of its modules.
struct PatchVoiceState
{
    static constexpr int kMuteGroups = 8;

    T8VoiceManager* manager = nullptr;
    T8Voice* voices = nullptr; // newest first, linked through nextInPatch
    int voiceCount = 0;
    int voiceLimit = 0;        // 0 = no limit
    std::array<int, kMuteGroups> groupPolyphony = {1, 1, 1, 1, 1, 1, 1, 1}; // groups 1 to 8
    int stampCounter = 0;
};

class T8VoiceManager
{
public:
    static constexpr int kVoiceCount = 1024;
    // Processor limit never goes below this while voices are being shed.
    static constexpr int kMinimumProcessorLimit = 16;

    T8VoiceManager();
    T8VoiceManager(const T8VoiceManager&) = delete;
    T8VoiceManager& operator=(const T8VoiceManager&) = delete;
    virtual ~T8VoiceManager();

    // Called at the start of a block. limit false lifts the processor limit;
    // true sheds the quietest voice when more than the minimum are active:
    // within the hard budget its owner may let it fade, beyond it the voice
    // goes back to the pool at once.
    void enforceVoiceLimit(bool limit, bool underHardBudget);
    // Frees the record: the voice's owner and the entry's user become null.
    void returnToPool(T8Voice* voice);

    // UI or audio thread: the instance's MaxPolyphony, 1 to kVoiceCount.
    void setPolyphonyLimit(int n);

    int activeCount() const { return m_activeCount; }
    int effectiveLimit() const { return m_effectiveLimit.load(std::memory_order_relaxed); }
    int polyphonyLimit() const { return m_polyphonyLimit.load(std::memory_order_relaxed); }
    int processorLimit() const { return m_processorLimit.load(std::memory_order_relaxed); }
    T8Voice* voice(int i) { return i >= 0 && i < kVoiceCount ? &m_voices[i] : nullptr; }
    // The user an entry is taken by, null when free.
    T8VoiceUser* userOf(int i) const { return i >= 0 && i < kVoiceCount ? m_entries[i].user : nullptr; }
    // The active voices, most recently taken first (tests and diagnostics).
    template <class F> void forEachActive(F&& f)
    {
        for (Entry* e = m_activeHead; e; e = e->next)
            f(e->voice);
    }

private:
    friend class T8VoiceUser;

    struct Entry
    {
        T8Voice* voice = nullptr;
        T8VoiceUser* user = nullptr;
        Entry* next = nullptr;
        Entry* previous = nullptr;
    };

    // Takes a free record, or the quietest active one from its owner.
    T8Voice* takeVoice(T8VoiceUser* user);
    Entry* quietestActive();
    void updateEffectiveLimit();

    // The records live in one large block (platform/os/LargeBlocks.h).
    struct PoolRelease
    {
        void operator()(T8Voice* voices) const;
    };
    std::unique_ptr<T8Voice, PoolRelease> m_pool;
    T8Voice* m_voices = nullptr;
    std::unique_ptr<Entry[]> m_entries;
    Entry* m_freeHead = nullptr;
    Entry* m_activeHead = nullptr;
    int m_activeCount = 0;
    std::atomic<int> m_effectiveLimit{kVoiceCount};
    std::atomic<int> m_polyphonyLimit{kVoiceCount};
    std::atomic<int> m_processorLimit{kVoiceCount};
};

// Mix-in of modules that render voices.
class T8VoiceUser
{
public:
    T8VoiceUser() = default;
    T8VoiceUser(const T8VoiceUser&) = delete;
    T8VoiceUser& operator=(const T8VoiceUser&) = delete;

    // Takes the voice off this user's and the patch's lists when it is this
    // user's; it stays taken in the pool. Null when it is not this user's.
    virtual T8Voice* detachVoice(T8Voice* voice);
    // Ends a voice: writes its level and age to report[0..1] when report is
    // not null, then returns it. Modules override it to fade the voice and
    // return it later themselves.
    virtual void freeVoice(T8Voice* voice, float* report);
    // Returns every voice of this user.
    virtual ~T8VoiceUser();
    // Binds to a patch and its pool; voices held before are returned.
    virtual void init(PatchVoiceState* patch);
    virtual void freeAllVoices();
    // A voice in state 4 at the head of this user's and the patch's lists,
    // after ending what the limits require. report receives the level and
    // age of a voice this user's own maximum ended. Null when not bound to a
    // pool, or when the quietest voice's owner would not give it up.
    virtual T8Voice* allocateVoice(int group, float* report);
    // The caller has taken the voice off this user's list already.
    virtual void returnVoice(T8Voice* voice);
    virtual void setMaxVoices(int n);
    virtual void setPriorityOffset(int n);
    // Audio thread: every voice goes back to the pool at once (no fade),
    // through detachVoice so modules drop what they keep per voice.
    void releaseVoices();

    T8Voice* voices() const { return m_voices; }
    int voiceCount() const { return m_voiceCount; }
    int maxVoices() const { return m_maxVoices; }
    int priorityOffset() const { return m_priorityOffset; }
    PatchVoiceState* patchVoices() const { return m_patch; }
    T8VoiceManager* voiceManager() const { return m_manager; }

protected:
    // Unlinks the voice from this user's list; false when it is not there.
    bool removeFromUserList(T8Voice* voice);

private:
    void removeFromPatchList(T8Voice* voice);
    void endOneOfOwnVoices(float* report);
    void applyGroupPolyphony(int group);
    void applyPatchLimit();

    PatchVoiceState* m_patch = nullptr;
    T8VoiceManager* m_manager = nullptr;
    T8Voice* m_voices = nullptr;
    int m_voiceCount = 0;
    int m_maxVoices = 0;
    int m_priorityOffset = 0;
};

// Audio thread, when a list of parts is retired: the voices of the parts
// that list frees go back to the pool before another thread frees them.
void releaseRetiredVoices(const PartList* retired);
// Audio thread, when a patch stops for good: every voice of its users goes
// back to the pool before another thread frees the patch.
void releasePatchVoices(PatchVoiceState* patch);

} // namespace Nox::T8
