/*
 * Exercises a fixed pool of voice records shared by voice users that are grouped into patches.
 * Each test binds users to patches and a pool, starts voices with chosen levels and states, forces
 * one more allocation or a shed, and then checks which voice ended and that all counts still
 * agree. A voice sits in its user's list and its patch's list at once and is counted by the pool,
 * so an end or takeover has to update all three. Later tests cover the state area inside a voice
 * record, the store for states too large for it, and replacing a part that holds voices while
 * blocks are being rendered.
 */
#include "PatchTestSupport.h"
#include "engine/core/ThreadRole.h"
#include "engine/core/Voices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using Nox::T8::PatchVoiceState;
using Nox::T8::T8Voice;
using Nox::T8::T8VoiceManager;
using Nox::T8::T8VoiceStateStore;
using Nox::T8::T8VoiceUser;

namespace {

// A newly allocated voice carries this level until its user sets one, and the picking rules treat
// it differently from a real level.
constexpr float kUnset = T8Voice::kUnsetLevel;

// A module that records the voices it is asked to end; with `fade` it lets
// them fade (state 0) and keeps them, as modules do.
class TestUser : public T8VoiceUser
{
public:
    void freeVoice(T8Voice* voice, float* report) override
    {
        // Recorded before the branch, so a voice that is only told to fade is listed here as well.
        freed.push_back(voice);
        if (fade) {
            // The voice stays linked and counted. State 0 only marks it as released, which keeps
            // the user and patch limits from choosing it again.
            voice->state = 0;
            return;
        }
        T8VoiceUser::freeVoice(voice, report);
    }
    T8Voice* detachVoice(T8Voice* voice) override
    {
        // A null answer means the owner keeps its voice, and the allocation that wanted it then
        // fails.
        if (refuseDetach)
            return nullptr;
        return T8VoiceUser::detachVoice(voice);
    }
    // Ends a faded voice the way a module does when its fade is over.
    void finishFade(T8Voice* voice)
    {
        // The voice goes back to the pool only if it was really unlinked from this user's list, so
        // a call for a voice that isn't there returns nothing.
        if (removeFromUserList(voice))
            returnVoice(voice);
    }

    bool fade = false;
    bool refuseDetach = false;
    std::vector<T8Voice*> freed;
};

// Counts by walking the links, independently of the count the user keeps, so the two can be
// compared.
int userListLength(const T8VoiceUser& user)
{
    int n = 0;
    for (T8Voice* v = user.voices(); v; v = v->nextInUser)
        ++n;
    return n;
}

int patchListLength(const PatchVoiceState& patch)
{
    int n = 0;
    for (T8Voice* v = patch.voices; v; v = v->nextInPatch)
        ++n;
    return n;
}

class VoicePool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager has to be set before a voice is allocated, since a patch without one yields
        // no voices. Users a and b share patchA, while c is alone on patchB, so tests can tell
        // patch-wide effects from pool-wide ones.
        patchA.manager = &manager;
        patchB.manager = &manager;
        a.init(&patchA);
        b.init(&patchA);
        c.init(&patchB);
    }

    T8Voice* start(TestUser& user, float level, int group = 0)
    {
        T8Voice* v = user.allocateVoice(group, nullptr);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // The null test below then keeps a failure from becoming a crash.
        EXPECT_NE(v, nullptr);
        if (v)
            v->level = level;
        return v;
    }

    // Pool, users and patches agree about who holds what.
    void expectConsistent()
    {
        // The owner fields are the reference here. The pool's own owner table, its active count,
        // its iteration and the users' lists are each compared with them.
        int owned = 0;
        for (int i = 0; i < T8VoiceManager::kVoiceCount; ++i) {
            T8Voice* v = manager.voice(i);
            EXPECT_EQ(manager.userOf(i), v->owner) << "voice " << i;
            if (v->owner)
                ++owned;
        }
        EXPECT_EQ(manager.activeCount(), owned);
        int listed = 0;
        manager.forEachActive([&](T8Voice*) { ++listed; });
        EXPECT_EQ(listed, owned);
        for (TestUser* u : {&a, &b, &c}) {
            EXPECT_EQ(u->voiceCount(), userListLength(*u));
            for (T8Voice* v = u->voices(); v; v = v->nextInUser)
                EXPECT_EQ(v->owner, u);
        }
        // This sum only matches while a, b and c hold all the owned voices, so call it before
        // another user takes any from this manager.
        EXPECT_EQ(a.voiceCount() + b.voiceCount() + c.voiceCount(), owned);
        for (PatchVoiceState* p : {&patchA, &patchB})
            EXPECT_EQ(p->voiceCount, patchListLength(*p));
    }

    // Members are destroyed in reverse order, so the users hand back their voices while the
    // patches and this manager still exist.
    T8VoiceManager manager;
    PatchVoiceState patchA;
    PatchVoiceState patchB;
    TestUser a;
    TestUser b;
    TestUser c;
};

// ---------------------------------------------------------------------------
// Pool limit: the 33rd voice under MaxPolyphony 32 takes over the quietest.

struct StealCase
{
    const char* name;
    std::vector<std::pair<int, float>> levels; // voice (in start order) -> level; others 1 + order
    // Starts all 32 voices at kUnset instead of 1 + order. The entries in levels are applied
    // afterwards and override either start.
    bool allUnset;
    int expected; // start order of the voice taken over
};

TEST_F(VoicePool, FullPoolTakesOverTheQuietestVoice)
{
    // In the first row the levels run from 1 to 32 and voice 10 drops to 0.5, below the lowest
    // other level of 1. In the third row voice 5 is very loud, yet it is taken because it is the
    // only one with a level set.
    const StealCase cases[] = {
        {"lowest level", {{10, 0.5f}}, false, 10},
        {"equal lowest: the most recently taken", {{3, 0.1f}, {20, 0.1f}}, false, 20},
        {"unset voices are spared while one is set", {{5, 500000.0f}}, true, 5},
        {"all unset: the most recently taken", {}, true, 31},
    };
    for (const StealCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        T8VoiceManager pool;
        PatchVoiceState p1, p2;
        p1.manager = p2.manager = &pool;
        TestUser holder, newcomer;
        holder.init(&p1);
        newcomer.init(&p2);
        // Exactly as many as the loop below starts, so those 32 fill the pool without a takeover
        // and the newcomer's request is the first to need one.
        pool.setPolyphonyLimit(32);

        std::vector<T8Voice*> started;
        for (int i = 0; i < 32; ++i) {
            T8Voice* v = holder.allocateVoice(0, nullptr);
            ASSERT_NE(v, nullptr);
            v->level = tc.allUnset ? kUnset : 1.0f + float(i);
            started.push_back(v);
        }
        for (auto [i, level] : tc.levels)
            started[size_t(i)]->level = level;

        T8Voice* v = newcomer.allocateVoice(0, nullptr);
        // The same record has to come back under a new owner. ASSERT stops here on a mismatch
        // because the checks below read through v.
        ASSERT_EQ(v, started[size_t(tc.expected)]);
        EXPECT_EQ(v->owner, &newcomer);
        // The record restarts as a fresh voice: the old owner's level must not survive, or the
        // newcomer would be ranked by it.
        EXPECT_EQ(v->state, 4);
        EXPECT_EQ(v->level, kUnset);
        EXPECT_EQ(pool.activeCount(), 32);
        // The old owner no longer holds or counts it.
        EXPECT_EQ(holder.voiceCount(), 31);
        EXPECT_EQ(userListLength(holder), 31);
        EXPECT_EQ(p1.voiceCount, 31);
        EXPECT_EQ(patchListLength(p1), 31);
        EXPECT_EQ(newcomer.voiceCount(), 1);
        EXPECT_EQ(p2.voiceCount, 1);
        EXPECT_EQ(p2.voices, v);
    }
}

TEST_F(VoicePool, TakingOverOwnVoiceKeepsTheCount)
{
    // With two places, voices at 0.5 and 0.1 fill the pool. The third start takes the 0.1 record,
    // so the count loses one and gains one and stays at 2.
    manager.setPolyphonyLimit(2);
    start(a, 0.5f);
    T8Voice* quiet = start(a, 0.1f);
    EXPECT_EQ(start(a, 0.7f), quiet);
    EXPECT_EQ(a.voiceCount(), 2);
    expectConsistent();
}

TEST_F(VoicePool, OwnerThatKeepsItsVoiceGetsNoVoiceTaken)
{
    manager.setPolyphonyLimit(1);
    start(a, 0.5f);
    // The only candidate belongs to a, which now refuses, so b gets null and neither side's
    // bookkeeping may change.
    a.refuseDetach = true;
    EXPECT_EQ(b.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(b.voiceCount(), 0);
    EXPECT_EQ(a.voiceCount(), 1);
    expectConsistent();
}

// ---------------------------------------------------------------------------
// The user's own maximum.

struct OwnLimitCase
{
    const char* name;
    float levels[4]; // oldest first
    // 4 is the state of a freshly allocated voice and 0 that of a released one. A released voice
    // still fills a place in the user's maximum but can't be picked.
    int states[4];
    int expected; // index into levels of the voice ended
};

TEST_F(VoicePool, UserMaximumEndsItsQuietestVoice)
{
    // In the third row the voice at 0.1 is released and skipped, so the choice falls on 0.5 at
    // index 1. The tie in the second row goes to the older voice, unlike the pool limit, where the
    // most recently taken one loses.
    const OwnLimitCase cases[] = {
        {"quietest", {0.5f, 0.2f, 0.9f, 0.7f}, {4, 4, 4, 4}, 1},
        {"equal levels: the older", {0.3f, 0.3f, 0.8f, 0.9f}, {4, 4, 4, 4}, 0},
        {"released voices are not chosen", {0.1f, 0.5f, 0.6f, 0.7f}, {0, 4, 4, 4}, 1},
        {"the newest when it is quietest", {0.5f, 0.6f, 0.7f, 0.1f}, {4, 4, 4, 4}, 3},
    };
    for (const OwnLimitCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        T8VoiceManager pool;
        PatchVoiceState patch;
        patch.manager = &pool;
        TestUser user;
        user.init(&patch);
        user.setMaxVoices(4);
        T8Voice* voices[4];
        for (int i = 0; i < 4; ++i) {
            voices[i] = user.allocateVoice(0, nullptr);
            voices[i]->level = tc.levels[i];
            voices[i]->state = tc.states[i];
            // Different values for each voice let the report show whose figures were copied:
            // ending voice 1 must give 11 and 21.
            voices[i]->reportLevel = 10.0f + float(i);
            voices[i]->reportAge = 20.0f + float(i);
        }
        // Start values that no voice carries, so a report left unwritten is noticed.
        float report[2] = {-1.0f, -1.0f};
        T8Voice* fifth = user.allocateVoice(0, report);
        ASSERT_NE(fifth, nullptr);
        // Checked with ASSERT first, since the next line indexes the vector.
        ASSERT_EQ(user.freed.size(), 1u);
        EXPECT_EQ(user.freed[0], voices[tc.expected]);
        EXPECT_EQ(report[0], 10.0f + float(tc.expected));
        EXPECT_EQ(report[1], 20.0f + float(tc.expected));
        EXPECT_EQ(user.voiceCount(), 4);
        EXPECT_EQ(pool.activeCount(), 4);
        EXPECT_EQ(patch.voiceCount, 4);
    }
}

// ---------------------------------------------------------------------------
// Mute groups.

struct GroupVoice
{
    int group;
    // False leaves the voice at kUnset, which mute groups neither end nor count.
    bool levelSet;
};

struct GroupCase
{
    const char* name;
    int polyphony;                 // of group 1
    std::vector<GroupVoice> voices; // oldest first
    int newGroup;
    std::vector<int> ended; // indices into voices
};

TEST_F(VoicePool, MuteGroupPolyphonyEndsOlderVoicesOfTheGroup)
{
    // The new voice takes one place of the polyphony. With polyphony 3 and four older voices, two
    // places remain for voices 3 and 2, so 1 and 0 end. In the third row the unset voice 2 is
    // passed over, voice 1 fills the one place left and voice 0 ends.
    const GroupCase cases[] = {
        {"polyphony 1 ends every older voice with a level",
         1, {{1, true}, {1, true}, {2, true}, {1, false}}, 1, {0, 1}},
        {"polyphony 3 keeps the newest two", 3, {{1, true}, {1, true}, {1, true}, {1, true}}, 1, {0, 1}},
        {"unset voices neither end nor count", 2, {{1, true}, {1, true}, {1, false}}, 1, {0}},
        {"no group ends nothing", 1, {{1, true}, {1, true}}, 0, {}},
        {"groups out of range count as none", 1, {{1, true}}, 9, {}},
    };
    for (const GroupCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        T8VoiceManager pool;
        PatchVoiceState patch;
        patch.manager = &pool;
        patch.groupPolyphony[0] = 32; // nothing ends while the voices start
        TestUser user;
        user.init(&patch);
        std::vector<T8Voice*> voices;
        for (const GroupVoice& gv : tc.voices) {
            T8Voice* v = user.allocateVoice(gv.group, nullptr);
            v->level = gv.levelSet ? 0.5f : kUnset;
            voices.push_back(v);
        }
        // Group 1 uses entry 0. The limit is tightened only now, so all endings come from the
        // single allocation that follows.
        patch.groupPolyphony[0] = tc.polyphony;
        T8Voice* v = user.allocateVoice(tc.newGroup, nullptr);
        ASSERT_NE(v, nullptr);
        // Groups 0 to 8 are kept as given and others are stored as 0, so the 9 in the last row
        // becomes 0 and ends nothing.
        EXPECT_EQ(v->group, tc.newGroup >= 0 && tc.newGroup <= 8 ? tc.newGroup : 0);
        std::vector<T8Voice*> expected;
        for (int i = int(tc.ended.size()) - 1; i >= 0; --i) // visited newest first
            expected.push_back(voices[size_t(tc.ended[size_t(i)])]);
        // Compares order as well as identity, so ending the right voices oldest first would fail
        // too.
        EXPECT_EQ(user.freed, expected);
        // In the first row, four voices minus two ended plus the new one leaves 3.
        EXPECT_EQ(patch.voiceCount, int(tc.voices.size() - tc.ended.size()) + 1);
    }
}

// ---------------------------------------------------------------------------
// The patch's voice limit: older voices score their level plus 0.9^(k-1).

struct PatchLimitCase
{
    const char* name;
    float levels[3]; // oldest first
    int states[3];
    int expected;
};

TEST_F(VoicePool, PatchLimitEndsTheLowestScore)
{
    // The newest voice competes with its plain level, while older ones get a bonus of at most 1.
    // An old voice at 0.0 therefore stays below 2.0 and ends, but one at 1.5 rises above 2.0 and
    // the newest ends instead.
    const PatchLimitCase cases[] = {
        {"equal levels: the newest", {0.5f, 0.5f, 0.5f}, {4, 4, 4}, 2},
        {"a much quieter old voice", {0.0f, 2.0f, 2.0f}, {4, 4, 4}, 0},
        {"old voice not quiet enough for its age", {1.5f, 2.0f, 2.0f}, {4, 4, 4}, 2},
        {"released voices are not chosen", {0.0f, 2.0f, 2.0f}, {0, 4, 4}, 2},
    };
    for (const PatchLimitCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        T8VoiceManager pool;
        PatchVoiceState patch;
        patch.manager = &pool;
        patch.voiceLimit = 3;
        TestUser first, second;
        first.init(&patch);
        second.init(&patch);
        T8Voice* voices[3];
        for (int i = 0; i < 3; ++i) {
            // Voices alternate between two users, so voices 0 and 2 belong to first. The fourth
            // request comes from second, yet each expected victim is one of first's: the limit
            // spans the whole patch.
            voices[i] = (i % 2 ? second : first).allocateVoice(0, nullptr);
            voices[i]->level = tc.levels[i];
            voices[i]->state = tc.states[i];
        }
        ASSERT_NE(second.allocateVoice(0, nullptr), nullptr);
        std::vector<T8Voice*> freed = first.freed;
        freed.insert(freed.end(), second.freed.begin(), second.freed.end());
        // Both users' records are joined, so this proves that one voice ended in the patch as a
        // whole.
        ASSERT_EQ(freed.size(), 1u);
        EXPECT_EQ(freed[0], voices[tc.expected]);
        EXPECT_EQ(patch.voiceCount, 3);
        EXPECT_EQ(patchListLength(patch), 3);
    }
}

TEST_F(VoicePool, StampIsPatchCounterPlusPriorityOffset)
{
    // 100 from the counter plus the offset of 1 gives the 101 expected below.
    patchA.stampCounter = 100;
    a.setPriorityOffset(1);
    EXPECT_EQ(start(a, 0.5f)->stamp, 101);
}

// ---------------------------------------------------------------------------
// Processor limit.

struct ProcessorCase
{
    const char* name;
    int active;
    bool limit;
    // Chooses how the voice is shed: true goes through the owner, which may let it fade, while
    // false takes it away without leaving the owner that choice.
    bool underHardBudget;
    bool fade;
    int activeAfter;
    int processorLimit;
};

TEST_F(VoicePool, ProcessorLimitShedsTheQuietestVoice)
{
    // One call sheds at most one voice here, and the resulting processor limit equals the voices
    // still active: 20 becomes 19, or stays 20 when the owner only starts a fade. Without a limit
    // it reads 1024.
    const ProcessorCase cases[] = {
        {"16 active: nothing ended", 16, true, false, false, 16, 16},
        {"beyond the hard budget: stolen at once", 20, true, false, true, 19, 19},
        {"within the hard budget: the owner fades it", 20, true, true, true, 20, 20},
        {"within the hard budget: a plain owner returns it", 20, true, true, false, 19, 19},
        {"no limit", 20, false, false, false, 20, 1024},
    };
    for (const ProcessorCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        T8VoiceManager pool;
        PatchVoiceState patch;
        patch.manager = &pool;
        TestUser user;
        user.init(&patch);
        user.fade = tc.fade;
        // Far above the 20 voices used, so only the processor limit can end one. In the last row
        // it is also the smaller of the two, making the effective limit 600.
        pool.setPolyphonyLimit(600);
        T8Voice* quietest = nullptr;
        for (int i = 0; i < tc.active; ++i) {
            T8Voice* v = user.allocateVoice(0, nullptr);
            // Voice 7 is the one clear minimum. Rows need at least 8 active voices, or quietest
            // would stay null.
            v->level = i == 7 ? 0.01f : 1.0f;
            if (i == 7)
                quietest = v;
        }
        pool.enforceVoiceLimit(tc.limit, tc.underHardBudget);
        EXPECT_EQ(pool.activeCount(), tc.activeAfter);
        EXPECT_EQ(pool.processorLimit(), tc.processorLimit);
        EXPECT_EQ(pool.effectiveLimit(), std::min(600, tc.processorLimit));
        EXPECT_EQ(user.voiceCount(), userListLength(user));
        EXPECT_EQ(patch.voiceCount, patchListLength(patch));
        // A fading voice keeps its owner, so the check applies only to rows where a voice really
        // left the pool.
        if (tc.activeAfter < tc.active) {
            EXPECT_EQ(quietest->owner, nullptr);
        }
    }
}

TEST_F(VoicePool, PolyphonyLimitIsKeptWithinThePool)
{
    // Values are clamped to 1 through 1024: 2000 becomes 1024, and 0 and -5 become 1. No processor
    // limit has been applied to this manager, so the effective limit is the same.
    const std::pair<int, int> cases[] = {{32, 32}, {2000, 1024}, {0, 1}, {-5, 1}};
    for (auto [set, expected] : cases) {
        manager.setPolyphonyLimit(set);
        EXPECT_EQ(manager.polyphonyLimit(), expected) << set;
        EXPECT_EQ(manager.effectiveLimit(), expected) << set;
    }
}

// ---------------------------------------------------------------------------
// Bookkeeping under a long mixed run: allocations under every limit,
// fades, ends, processor shedding.

TEST_F(VoicePool, BookkeepingStaysConsistentUnderMixedUse)
{
    // The limits differ in size and scope, so that the run can meet the pool's, the users', the
    // patch's and a mute group's limit in varying combinations.
    manager.setPolyphonyLimit(40);
    a.setMaxVoices(12);
    c.setMaxVoices(30);
    patchA.voiceLimit = 20;
    // Entry 1 belongs to group 2, the highest of the groups 0 to 2 drawn below.
    patchA.groupPolyphony[1] = 3;
    b.fade = true;
    // A fixed seed makes the run repeatable, so a reported step number can be reached again.
    std::uint32_t seed = 12345;
    auto next = [&seed](int n) {
        // Unsigned arithmetic wraps by definition. The upper bits are used because the low bits of
        // such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 16) % std::uint32_t(n));
    };
    TestUser* users[] = {&a, &b, &c};
    for (int step = 0; step < 4000; ++step) {
        TestUser& u = *users[next(3)];
        // Three of the six values allocate, so the lists tend to fill and the limits come into
        // play.
        switch (next(6)) {
        case 0:
        case 1:
        case 2:
            if (T8Voice* v = u.allocateVoice(next(3), nullptr))
                v->level = float(next(100)) * 0.01f;
            break;
        case 3:
            // For b this may hit a voice that is already fading, which simply gets state 0 again
            // and stays listed.
            if (u.voices())
                u.freeVoice(u.voices(), nullptr);
            break;
        case 4: {
            // Faded voices of b finish.
            T8Voice* v = b.voices();
            // Stops at b's first faded voice, or at null when none is fading, in which case the
            // step changes nothing.
            while (v && v->state != 0)
                v = v->nextInUser;
            if (v)
                b.finishFade(v);
            break;
        }
        default:
            manager.enforceVoiceLimit(next(2) == 0, next(2) == 0);
            break;
        }
        expectConsistent();
        // EXPECT failures don't end a test by themselves. Stopping at the first bad step names the
        // operation that broke the books instead of its later effects.
        if (HasFailure())
            FAIL() << "at step " << step;
    }
    // Unlike freeVoice, this has to empty b as well although b lets its voices fade, or the pool
    // would not reach zero.
    a.freeAllVoices();
    b.freeAllVoices();
    c.freeAllVoices();
    EXPECT_EQ(manager.activeCount(), 0);
    EXPECT_EQ(patchA.voiceCount, 0);
    EXPECT_EQ(patchB.voiceCount, 0);
}

TEST_F(VoicePool, ReturningTwiceOrForeignVoicesChangesNothing)
{
    T8Voice* v = start(a, 0.5f);
    start(b, 0.5f);
    b.freeVoice(v, nullptr); // not b's
    b.returnVoice(v);
    EXPECT_EQ(v->owner, &a);
    // The first call really ends the voice. The two after it repeat the return through the user
    // and directly at the pool, and neither may list the record as free again.
    a.freeVoice(v, nullptr);
    a.returnVoice(v);
    manager.returnToPool(v);
    EXPECT_EQ(manager.activeCount(), 1);
    expectConsistent();
    // The record is free exactly once: the pool still hands out 1024 distinct voices.
    TestUser many;
    many.init(&patchB);
    std::vector<bool> seen(T8VoiceManager::kVoiceCount, false);
    // b still holds one voice, so 1023 are left. A record listed twice as free would show up as a
    // repeated index before the loop ends.
    for (int i = 0; i < T8VoiceManager::kVoiceCount - 1; ++i) {
        T8Voice* w = many.allocateVoice(0, nullptr);
        ASSERT_NE(w, nullptr);
        ASSERT_FALSE(seen[size_t(w->index)]) << "voice handed out twice";
        seen[size_t(w->index)] = true;
    }
    EXPECT_EQ(manager.activeCount(), T8VoiceManager::kVoiceCount);
}

TEST_F(VoicePool, UserGivesItsVoicesBackWhenDestroyedOrRebound)
{
    {
        // The inner scope destroys the user while its five voices are active, so its destructor
        // must return them to the pool and unlink them from patchA.
        TestUser shortLived;
        shortLived.init(&patchA);
        for (int i = 0; i < 5; ++i)
            start(shortLived, 0.5f);
        EXPECT_EQ(manager.activeCount(), 5);
    }
    EXPECT_EQ(manager.activeCount(), 0);
    EXPECT_EQ(patchA.voiceCount, 0);
    EXPECT_EQ(patchA.voices, nullptr);

    start(a, 0.5f);
    start(a, 0.5f);
    // Binding to another patch first gives back the voices held under the old one. They don't move
    // along to patchB.
    a.init(&patchB);
    EXPECT_EQ(manager.activeCount(), 0);
    EXPECT_EQ(patchA.voiceCount, 0);
    EXPECT_EQ(a.voiceCount(), 0);
}

TEST_F(VoicePool, StoppedPatchHandsBackOnlyItsOwnVoices)
{
    // Stopping a patch must succeed without the owner's consent, so a refusal that blocks a
    // takeover has no say here.
    a.refuseDetach = true; // a module that keeps voices it is asked for
    for (int i = 0; i < 3; ++i)
        start(a, 0.5f);
    start(b, 0.4f, 2);
    // c is on the other patch of the same pool, so its voice must survive the release and is the
    // one still active.
    start(c, 0.3f);
    Nox::T8::releasePatchVoices(&patchA);
    EXPECT_EQ(a.voiceCount(), 0);
    EXPECT_EQ(b.voiceCount(), 0);
    EXPECT_EQ(patchA.voices, nullptr);
    EXPECT_EQ(patchA.voiceCount, 0);
    EXPECT_EQ(c.voiceCount(), 1);
    EXPECT_EQ(manager.activeCount(), 1);
    expectConsistent();
    Nox::T8::releasePatchVoices(&patchA); // nothing left: nothing changes
    Nox::T8::releasePatchVoices(nullptr);
    expectConsistent();
}

TEST(VoiceUser, UnboundUserGetsNoVoice)
{
    TestUser user;
    EXPECT_EQ(user.allocateVoice(0, nullptr), nullptr);
    // Bound to a patch this time, but that patch has no manager, so the request still has to end
    // in null.
    PatchVoiceState noPool;
    user.init(&noPool);
    EXPECT_EQ(user.allocateVoice(0, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Per-voice state.

struct SmallState
{
    int pad;
    float gains[100];
};
struct TooLarge
{
    // The division rounds down and one float is added, so this exceeds the state area whatever its
    // size.
    float samples[T8Voice::kStateBytes / sizeof(float) + 1];
};
struct LargeState
{
    float memory[4096];
    // A nonzero start value shows that a reused state is initialised again and not merely cleared.
    int position = 7;
};

static_assert(Nox::T8::fitsVoiceState<SmallState>);
static_assert(!Nox::T8::fitsVoiceState<TooLarge>);
static_assert(!Nox::T8::fitsVoiceState<std::string>); // needs a destructor
// A pointer fits where the state itself may not, which is how a voice refers to a state kept in
// the store.
static_assert(Nox::T8::fitsVoiceState<LargeState*>);

TEST(VoiceState, StateAreaKeepsModuleStateApartFromTheHeader)
{
    T8VoiceManager pool;
    T8Voice* v = pool.voice(3);
    v->level = 0.25f;
    SmallState& s = v->startState<SmallState>();
    EXPECT_EQ(s.pad, 0);
    // Writes the whole array so that an area overlapping the voice's header would disturb the
    // level or index checked below.
    for (float& g : s.gains)
        g = -1.0f;
    s.pad = 9;
    EXPECT_EQ(v->stateAs<SmallState>().pad, 9);
    EXPECT_EQ(v->level, 0.25f);
    EXPECT_EQ(v->index, 3);
    EXPECT_EQ(pool.voice(4)->stateAs<SmallState>().pad, 0); // records are zeroed
}

TEST(VoiceState, StoreHandsOutLargeStatesWithinItsCapacity)
{
    T8VoiceStateStore<LargeState> store;
    EXPECT_EQ(store.acquire(), nullptr); // not reserved yet
    // The capacity is fixed at two: a third acquire returns null instead of growing the store.
    store.reserve(2);
    LargeState* first = store.acquire();
    LargeState* second = store.acquire();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(store.acquire(), nullptr);
    EXPECT_EQ(store.inUse(), 2);

    first->position = 99;
    first->memory[10] = 3.0f;
    store.release(first);
    // Neither this repeat nor the state from outside the store may lower the count, so it goes
    // from 2 to 1 and no further.
    store.release(first); // twice
    LargeState outside;
    store.release(&outside);
    EXPECT_EQ(store.inUse(), 1);
    LargeState* again = store.acquire();
    // The released slot is the only free one, so the same address must come back, with position at
    // 7 again and memory cleared.
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->position, 7);
    EXPECT_EQ(again->memory[10], 0.0f);
    // Would succeed if the double release had freed a second slot.
    EXPECT_EQ(store.acquire(), nullptr);

    // A voice keeps its link to the large state in its area.
    T8VoiceManager pool;
    pool.voice(0)->startState<LargeState*>() = again;
    EXPECT_EQ(pool.voice(0)->stateAs<LargeState*>(), again);
}

} // namespace

// ---------------------------------------------------------------------------
// A voiced part replaced in a patch while its instance's audio thread runs.

namespace {

using namespace patchtest;

// Starts a voice every block and lets its voices fade, so the pool fills
// and voices change hands between parts.
class VoicedProbe : public vxDSP, public T8VoiceUser
{
public:
    VoicedProbe(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info)
    {
        // Without a patch above it the probe stays unbound, and process then simply gets no
        // voices.
        if (T8Patch* patch = patchAbove(parent))
            init(patch->voiceState());
    }
    // A part retired by the audio thread has already lost its voices, so when idle destroys it
    // there is nothing left here to take from the pool.
    ~VoicedProbe() override { freeAllVoices(); }
    void process(void*, float**, int, unsigned*, int) override
    {
        // Older voices are decayed before the new one starts at 1.0, so after two more blocks a
        // voice is at 0.81 and the oldest are the quietest. The walk also finishes before the
        // allocation, which may unlink one of these voices.
        for (T8Voice* v = voices(); v; v = v->nextInUser)
            v->level *= 0.9f;
        if (T8Voice* v = allocateVoice(0, nullptr))
            v->level = 1.0f;
    }
};

class VoicedPartReplaced : public PatchFixture
{
protected:
    void SetUp() override
    {
        PatchFixture::SetUp();
        // The type must be registered before load, because the patch text creates its parts by
        // this name.
        registerModuleType("VoicedProbe", createModuleOf<VoicedProbe>, kCategoryInstrument);
        // Small enough to be reached quickly: two parts starting one voice each per block can fill
        // it in six blocks.
        manager.setPolyphonyLimit(12);
        patch = std::make_unique<T8Patch>(&instance, &info, nullptr, &manager, &buses);
        ASSERT_TRUE(load("<T8Patch><T8Part Type=\"VoicedProbe\"/><T8Part Type=\"VoicedProbe\"/></T8Patch>"));
    }
    void TearDown() override
    {
        // The manager belongs to this derived fixture and is destroyed before the members of
        // PatchFixture, so the patch has to be gone by the time TearDown ends.
        PatchFixture::TearDown();
        unregisterModuleType("VoicedProbe");
    }
    bool replaceSecond()
    {
        return patch->replacePart(1, kProbe, 0, true, true);
    }
    // Every active voice belongs to a part of the running list.
    void expectPoolHeldByParts()
    {
        // Only parts in the current list are added up, so a voice left with a replaced part makes
        // the active count larger than this sum.
        int held = 0;
        for (int i = 0; i < 2; ++i)
            held += part<VoicedProbe>(i)->voiceCount();
        EXPECT_EQ(manager.activeCount(), held);
        EXPECT_EQ(patch->voiceState()->voiceCount, held);
    }

    static constexpr const char* kProbe = "<T8Part Type=\"VoicedProbe\"/>";
    T8VoiceManager manager; // outlives the patch
};

} // namespace

TEST_F(VoicedPartReplaced, RetiredPartHoldsNoVoiceBeforeItIsFreed)
{
    for (int i = 0; i < 20; ++i)
        run(32);
    // Stays valid after the replacement only until idle runs, so everything read through it has to
    // come before that call.
    auto* replaced = part<VoicedProbe>(1);
    // Without a voice held at this point, the later checks for zero would prove nothing.
    ASSERT_GT(replaced->voiceCount(), 0);
    ASSERT_TRUE(replaceSecond());
    run(32); // the audio thread adopts the new list and retires the old part
    // Not yet freed (that is idle's work), but its voices are the pool's again.
    EXPECT_EQ(replaced->voiceCount(), 0);
    EXPECT_EQ(replaced->voices(), nullptr);
    manager.forEachActive([&](T8Voice* v) { EXPECT_NE(v->owner, static_cast<T8VoiceUser*>(replaced)); });
    expectPoolHeldByParts();
    // Destroying the old part must not disturb voices that other parts now own, which the next
    // block and check confirm.
    patch->idle();
    run(32);
    expectPoolHeldByParts();
}

// Run under the thread sanitizer: parts freed on the editing thread while the
// audio thread takes voices from the same pool must not race.
TEST_F(VoicedPartReplaced, PartsFreedOnTheEditingThreadWhileAudioTakesVoices)
{
    std::atomic<bool> done{false};
    // Counts finished blocks, which lets the editing thread tell how far the audio thread has got.
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioThreadScope audioThread;
        while (!done.load(std::memory_order_acquire)) {
            run(16);
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    int replaced = 0;
    for (int i = 0; i < 200; ++i) {
        // Failures are counted and checked after the join. An ASSERT here would leave the test
        // with the thread still joinable, which ends the program.
        if (replaceSecond())
            ++replaced;
        // Let the audio thread adopt the list before idle frees the old one.
        const int seen = blocks.load(std::memory_order_acquire);
        // One more block is not enough, as it may have begun before the replacement. With seen at
        // 5, block 6 may be that one, while block 7 surely started afterwards and has adopted the
        // new list.
        while (blocks.load(std::memory_order_acquire) < seen + 2)
            std::this_thread::yield();
        patch->idle();
    }
    done.store(true, std::memory_order_release);
    // After the join this thread alone uses the patch and pool, so it can render a last block and
    // read the counts without a race.
    audio.join();
    EXPECT_EQ(replaced, 200);
    run(16);
    patch->idle();
    expectPoolHeldByParts();
}
