// The master groove part, and how its groove reaches the sequencers of a patch.
#include "support/SequencerRig.h"
#include "support/TestSequencer.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/ThreadRole.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/MasterGroove.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using Groove = KillerMasterGroove;

// The module reports its length in bytes, so a 16-step groove is 64. A null pointer or any other
// length gives an empty vector, which expectAlternating then rejects by its size check.
std::vector<float> read16(Groove& g, int id)
{
    int length = 0;
    const auto* v = static_cast<const float*>(g.getData(id, &length));
    if (!v || length != 64)
        return {};
    return std::vector<float>(v, v + 16);
}

// Steps are numbered from 0, so the swung off-beat sixteenths are the odd indices.
void expectAlternating(const std::vector<float>& v, float even, float odd, float tolerance = 1e-6f)
{
    // A fatal check inside a helper leaves only the helper, not the calling test. Here it keeps
    // the loop from indexing an empty vector.
    ASSERT_EQ(v.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(v[size_t(i)], (i & 1) ? odd : even, tolerance) << i;
}

// True means only that the id was answered. Refused preset numbers get the same answer, so callers
// compare the groove itself to learn whether the preset was taken.
void setPreset(Groove& g, std::int32_t n)
{
    EXPECT_TRUE(g.setData(Groove::kDataPreset, &n, 4));
}

// Packs the 20-byte edit record in host byte order: mode at 0, step index at 4, flags at 8 and
// value at 12. The last four bytes stay zero but count towards the length, and a 19-byte record is
// refused.
std::string pointEdit(std::int32_t mode, std::int32_t index, std::int32_t flags, float value)
{
    std::string r(20, '\0');
    std::memcpy(&r[0], &mode, 4);
    std::memcpy(&r[4], &index, 4);
    std::memcpy(&r[8], &flags, 4);
    std::memcpy(&r[12], &value, 4);
    return r;
}

// Depth is centred on 0.5. The expected values fit a factor of 2 × depth - 1: depth 1 gives the
// groove itself, 0.5 gives no groove and 0 gives its mirror image.
TEST(MasterGroove, StartsAsSixteenthSwingAndScalesByDepth)
{
    Groove g(nullptr, nullptr);
    expectAlternating(read16(g, Groove::kDataRawGroove), 0.0f, 0.0833333f);
    EXPECT_EQ(g.grooveName(), "1/16 Swing");
    EXPECT_EQ(g.getParameter(Groove::kGrooveDepth), 0.5f);
    EXPECT_EQ(g.getParameterCount(false), 2);
    EXPECT_EQ(g.getParameterCount(true), 8);
    // The depth is set again after each preset, so the check holds whatever selecting a preset
    // does to it.
    for (std::int32_t preset = 0; preset < Groove::kPresetCount; ++preset) {
        setPreset(g, preset);
        g.setParameter(Groove::kGrooveDepth, 0.5f);
        for (float v : read16(g, Groove::kDataScaledGroove))
            EXPECT_EQ(v, 0.0f) << "preset " << preset;
    }
    setPreset(g, 0);
    g.setParameter(Groove::kGrooveDepth, 1.0f);
    // Once preset 0 is selected the swing is 0.08325, not the 0.0833333 a new module starts with.
    // The gap of about 0.00008 is far above the tolerance of 1e-6, so the two constants can't be
    // swapped.
    expectAlternating(read16(g, Groove::kDataScaledGroove), 0.0f, 0.08325f);
    g.setParameter(Groove::kGrooveDepth, 0.0f);
    expectAlternating(read16(g, Groove::kDataScaledGroove), 0.0f, -0.08325f);
    // Changing the depth isn't an edit: the name gets no star, unlike after a point edit.
    EXPECT_EQ(g.grooveName(), "1/16 Swing");
}

// Preset 4 is accepted and 5 refused, which pins the upper end of the range. Refusal shows only in
// the unchanged groove, since setData still returns true.
TEST(MasterGroove, PresetsAndRefusedPresetRecords)
{
    Groove g(nullptr, nullptr);
    setPreset(g, 4);
    EXPECT_EQ(g.grooveName(), "Ahead");
    EXPECT_NEAR(g.rawGroove().values[0], -0.1f, 1e-6);
    EXPECT_NEAR(g.rawGroove().values[9], -0.075f, 1e-6);
    // Copied by value, because rawGroove() gives access to the module's own steps and a reference
    // would follow any change.
    const Groove::Steps before = g.rawGroove();
    for (std::int32_t bad : {5, -1, 100})
        setPreset(g, bad);
    // On a little-endian machine the first four of these eight bytes read as preset 1. The groove
    // staying at preset 4 therefore shows that the record length is checked as well as the number.
    const std::int64_t wide = 1;
    EXPECT_TRUE(g.setData(Groove::kDataPreset, &wide, 8));
    EXPECT_EQ(std::memcmp(&before, &g.rawGroove(), sizeof before), 0);
}

// Mode 1 is the drag edit, and it may move later steps too. Mode 0, used further down, sets one
// step.
TEST(MasterGroove, DragEditClampsAndKeepsLaterStepsBehind)
{
    Groove g(nullptr, nullptr);
    const std::string edit = pointEdit(1, 3, 0, 1.0f);
    EXPECT_TRUE(g.setData(Groove::kDataPointEdit, edit.data(), 20));
    const float* v = g.rawGroove().values;
    // The requested offset of a whole beat is cut to a third of a beat, the largest a drag reaches
    // here.
    EXPECT_EQ(v[3], 0.33333334f);
    // Step 4 would have sounded before step 3: it is moved to 1/4 beat less.
    EXPECT_NEAR(v[4], 0.33333334f - 0.25f, 1e-6);
    // Step 3 now sounds at 0.75 + 0.3333 = 1.0833 beats, and the moved step 4 at 1.0 + 0.0833, the
    // same instant. Step 5 sounds at 1.25 + 0.0833 = 1.3333, already later, so it and the steps
    // after it keep their offsets.
    EXPECT_NEAR(v[5], 0.0833333f, 1e-6);
    EXPECT_NEAR(v[6], 0.0f, 1e-6);
    EXPECT_NEAR(v[7], 0.0833333f, 1e-6);
    EXPECT_EQ(g.grooveName(), "1/16 Swing*");
    EXPECT_TRUE(g.edited());
    const std::string set = pointEdit(0, 2, 0, 0.01f);
    g.setData(Groove::kDataPointEdit, set.data(), 20);
    EXPECT_EQ(g.grooveName(), "1/16 Swing*") << "one star only";
    EXPECT_NEAR(g.rawGroove().values[2], 0.01f, 1e-7);
    // Zeroing all steps with flags 1 | 4.
    const std::string zero = pointEdit(1, 0, 5, 0.3f);
    // With these flags neither the index 0 nor the value 0.3 matters: all sixteen steps end at
    // zero.
    g.setData(Groove::kDataPointEdit, zero.data(), 20);
    for (float x : g.rawGroove().values)
        EXPECT_EQ(x, 0.0f);
}

// A bad index, a value that is not a number or a wrong length leaves both the steps and the name
// alone, so a refused edit doesn't mark the groove as edited.
TEST(MasterGroove, MalformedEditsChangeNothing)
{
    Groove g(nullptr, nullptr);
    const Groove::Steps before = g.rawGroove();
    // Indices 16 and -1 lie just outside the sixteen steps. Index 99 repeats the test in drag mode
    // with a flag set.
    const std::string edits[] = {pointEdit(0, 16, 0, 0.2f), pointEdit(0, -1, 0, 0.2f), pointEdit(1, 99, 1, 0.2f),
                                 pointEdit(0, 2, 0, std::nanf(""))};
    for (const std::string& e : edits)
        EXPECT_TRUE(g.setData(Groove::kDataPointEdit, e.data(), 20));
    // The contents are valid and the same bytes at length 20 would be an edit, so only the length
    // can cause the refusal.
    const std::string shortRecord = pointEdit(0, 2, 0, 0.2f);
    EXPECT_TRUE(g.setData(Groove::kDataPointEdit, shortRecord.data(), 19));
    EXPECT_EQ(std::memcmp(&before, &g.rawGroove(), sizeof before), 0);
    EXPECT_EQ(g.grooveName(), "1/16 Swing");
    EXPECT_TRUE(g.setData(999, "x", 1)) << "every id is answered true";
}

// The stored groove doesn't say its byte order. The reader has to tell from the values which order
// gives plausible offsets, so the test feeds both orders and then data that fits neither.
TEST(MasterGroove, GroovesLoadInEitherByteOrderAndBadOnesAreRefused)
{
    float values[16];
    // Offsets run from -0.03 to 0.05 in a cycle of five, so both signs occur and steps that are
    // shifted or mixed up would show.
    for (int i = 0; i < 16; ++i)
        values[i] = 0.02f * (i % 5) - 0.03f;
    float swapped[16];
    for (int i = 0; i < 16; ++i) {
        // Swapped as an integer and copied by bytes, since a reversed float can be any bit
        // pattern, including one that isn't a number.
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        bits = __builtin_bswap32(bits);
        std::memcpy(&swapped[i], &bits, 4);
    }
    for (const float* source : {values, swapped}) {
        Groove g(nullptr, nullptr);
        EXPECT_TRUE(g.setData(Groove::kDataGroove, source, 64));
        // Exact equality is meant: picking the byte order must not rescale or round the values.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(g.rawGroove().values[i], values[i]) << i;
        // What getData returns for this id must be accepted by setData for the same id, bit for
        // bit, or a saved groove would change on reload.
        const std::vector<float> saved = read16(g, Groove::kDataGroove);
        Groove again(nullptr, nullptr);
        again.setData(Groove::kDataGroove, saved.data(), 64);
        EXPECT_EQ(std::memcmp(&again.rawGroove(), &g.rawGroove(), 64), 0) << "what is saved reads back";
    }
    Groove g(nullptr, nullptr);
    const Groove::Steps before = g.rawGroove();
    // One step that is not a number spoils the whole groove; the valid steps around it are not
    // taken over.
    float nan[16] = {};
    nan[3] = std::nanf("");
    nan[4] = 0.1f; // swapped, a huge negative value: neither order is a groove
    float huge[16] = {};
    huge[0] = 3.0e7f; // neither order gives offsets within a beat
    EXPECT_TRUE(g.setData(Groove::kDataGroove, nan, 64));
    EXPECT_TRUE(g.setData(Groove::kDataGroove, huge, 64));
    // Lengths 60 and 63 cut a valid groove short. Nothing is loaded from the part that is there.
    EXPECT_TRUE(g.setData(Groove::kDataGroove, values, 60));
    EXPECT_TRUE(g.setData(Groove::kDataGroove, values, 63));
    EXPECT_EQ(std::memcmp(&before, &g.rawGroove(), sizeof before), 0);
}

// A stored template (the layout the decoder reads), little-endian.
std::vector<std::uint8_t> grooveTemplate(double lengthBeats, const std::vector<std::array<double, 3>>& events)
{
    // Events start at byte 86 and take 43 bytes each, so two events make a template of 172 bytes.
    const int first = 86;
    std::vector<std::uint8_t> b(size_t(first + 43 * int(events.size())), 0);
    // Positions are whole ticks, 960000 to the beat: 0.25 beat is stored as 240000. The offsets
    // are not aligned for a 32-bit value, hence the byte copy.
    auto put = [&](int at, double beats) {
        const std::int32_t v = std::int32_t(std::llround(beats * 960000.0));
        std::memcpy(&b[size_t(at)], &v, 4);
    };
    put(53, lengthBeats);
    // The count is a single byte, so this helper can describe at most 255 events.
    b[61] = std::uint8_t(events.size());
    for (size_t e = 0; e < events.size(); ++e) {
        const int at = first + 43 * int(e);
        // Each event holds the start and end of the window it stands for and the position where it
        // really sounds, in that order.
        put(at, events[e][0]);
        put(at + 8, events[e][1]);
        put(at + 16, events[e][2]);
        b[size_t(at + 32)] = 100;
    }
    return b;
}

TEST(MasterGroove, TemplatesDenseAndSparse)
{
    {
        // Four events a beat over one beat: all 16 steps from the template.
        std::vector<std::array<double, 3>> events;
        // Each window is centred on its sixteenth. For k = 3 it runs from 0.625 to 0.875 and the
        // event sounds at 0.78, which is 0.03 behind the grid at 0.75.
        for (int k = 0; k < 4; ++k)
            events.push_back({k * 0.25 - 0.125, k * 0.25 + 0.125, k * 0.25 + 0.01 * k});
        const auto t = grooveTemplate(1.0, events);
        Groove g(nullptr, nullptr);
        EXPECT_TRUE(g.setData(Groove::kDataTemplate, t.data(), int(t.size())));
        // The template is one beat long, so its four offsets repeat on each of the four beats;
        // hence i % 4.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(g.rawGroove().values[i], 0.01f * (i % 4), 1e-6) << i;
    }
    {
        // Two events a beat: even steps from the template, odd ones averaged.
        const auto t = grooveTemplate(1.0, {{-0.25, 0.25, 0.04}, {0.25, 0.75, 0.5}});
        Groove g(nullptr, nullptr);
        EXPECT_TRUE(g.setData(Groove::kDataTemplate, t.data(), int(t.size())));
        // The second event sits exactly on 0.5, so the even steps alternate between 0.04 and 0.
        for (int i = 0; i < 16; i += 2)
            EXPECT_NEAR(g.rawGroove().values[i], (i % 4 == 0) ? 0.04f : 0.0f, 1e-6) << i;
        // Each odd step is the mean of its neighbours, (0.04 + 0) / 2 = 0.02. Step 15 has the same
        // value, so its right neighbour is step 0 again.
        for (int i = 1; i < 16; i += 2)
            EXPECT_NEAR(g.rawGroove().values[i], 0.02f, 1e-6) << i;
    }
    {
        // Refused by the decoder, or without events: nothing changes.
        Groove g(nullptr, nullptr);
        const Groove::Steps before = g.rawGroove();
        // A valid template whose event is 0.1 away from the grid, so accepting it would visibly
        // change the default groove. It is then sent one byte short.
        auto t = grooveTemplate(1.0, {{0.0, 0.5, 0.1}});
        EXPECT_TRUE(g.setData(Groove::kDataTemplate, t.data(), int(t.size()) - 1));
        const auto none = grooveTemplate(1.0, {});
        EXPECT_TRUE(g.setData(Groove::kDataTemplate, none.data(), int(none.size())));
        const auto zeroLength = grooveTemplate(0.0, {{0.0, 0.5, 0.1}});
        EXPECT_TRUE(g.setData(Groove::kDataTemplate, zeroLength.data(), int(zeroLength.size())));
        EXPECT_EQ(std::memcmp(&before, &g.rawGroove(), sizeof before), 0);
    }
}

TEST(MasterGroove, NamesAndTheRawCopy)
{
    Groove g(nullptr, nullptr);
    // Starts at -1 so that the 0 checked below must have been written by getData, even though it
    // returns null.
    int length = -1;
    EXPECT_EQ(g.getData(Groove::kDataAccentName, &length), nullptr);
    EXPECT_EQ(length, 0);
    // Seven characters go in without a terminator and the length read back is 8, because it counts
    // the terminator that getData supplies.
    g.setData(Groove::kDataAccentName, "Accents", 7);
    EXPECT_STREQ(static_cast<const char*>(g.getData(Groove::kDataAccentName, &length)), "Accents");
    EXPECT_EQ(length, 8);
    // The star at the end of the name is what marks a groove as edited, so setting a name can set
    // or clear that state without touching a step.
    g.setData(Groove::kDataGrooveName, "Mine*", 5);
    EXPECT_TRUE(g.edited());
    g.setData(Groove::kDataGrooveName, "Mine", 5);
    EXPECT_FALSE(g.edited());
    EXPECT_STREQ(static_cast<const char*>(g.getData(Groove::kDataGrooveName, &length)), "Mine");
}

// ---------------------------------------------------------------------------
// Through a patch and its instance.

// Records the ids it is sent.
class Listener : public vxDSP
{
public:
    Listener(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    bool setData(int id, const void*, int) override
    {
        // Only the announcement of a new groove is counted; other ids pass without trace, so
        // unrelated messages don't disturb the totals.
        if (id == nox::fourcc("nwgr"))
            newGrooves.fetch_add(1);
        return false;
    }
    // Atomic, so a count can be read whichever thread delivers the message.
    std::atomic<int> newGrooves{0};
};

// Gives each test a fresh instance at 44100 Hz with blocks of up to 512 samples. Module types have
// to be registered before a patch is created, since the patch finds its parts by type name.
class MasterGroovePatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerEngineModules();
        // Names no module type has: registering the engine's modules never
        // replaces these stand-ins.
        registerModuleType("ProbeArp", createModuleOf<seqtest::TestSequencer>, kCategoryMidiBypassed);
        registerModuleType("ProbeThru", createModuleOf<Listener>, kCategoryMidiBypassed);
        info.sampleRate = 44100.0f;
        info.maxBlockSize = 512;
        info.outputChannels = 2;
        const double tempo = 120.0;
        info.setTempo(&tempo);
        instance = std::make_unique<T8Instance>(nullptr, &info);
        instance->prepare(&info);
    }
    void TearDown() override
    {
        // The instance goes first, while the types of the parts in its patches are still
        // registered.
        instance.reset();
        unregisterModuleType("ProbeArp");
        unregisterModuleType("ProbeThru");
    }
    // Wraps the given parts in a patch element and starts the result. Null comes back to the
    // caller, which has to assert on it before use.
    T8Patch* patch(const std::string& parts)
    {
        const std::string xml = "<T8Patch Version=\"1.0\">" + parts + "</T8Patch>";
        T8Patch* p = instance->createPatch(xml.data(), int(xml.size()));
        if (p)
            instance->startPatch(p);
        return p;
    }
    // Runs one block of the largest size the instance was prepared for. The two buffers match its
    // two output channels, and there is no input.
    void block()
    {
        std::vector<float> l(512), r(512);
        float* out[2] = {l.data(), r.data()};
        unsigned flags = 0;
        instance->process(nullptr, out, 512, &flags, 0);
    }

    // Declared before the instance, which is built from its address, so it is destroyed after it.
    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
};

TEST_F(MasterGroovePatch, ThePatchAnswersWithTheFirstMasterGrooveOnly)
{
    T8Patch* without = patch("<T8Part Type=\"ProbeArp\" Name=\"Seq\"/>");
    ASSERT_NE(without, nullptr);
    block();
    int length = -1;
    EXPECT_EQ(without->getData(nox::fourcc("mgrv"), &length), nullptr);
    EXPECT_EQ(length, 0);

    T8Patch* with = patch("<T8Part Type=\"ProbeArp\" Name=\"Seq\"/><T8Part Type=\"KillerMasterGroove\" Name=\"G1\"/>"
                          "<T8Part Type=\"KillerMasterGroove\" Name=\"G2\"/>");
    ASSERT_NE(with, nullptr);
    block();
    auto* first = dynamic_cast<Groove*>(with->getPart(1));
    auto* second = dynamic_cast<Groove*>(with->getPart(2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The second groove is made to differ. At full depth it would answer 0 for step 2, where the
    // first one answers about 0.0916.
    second->setParameter(Groove::kGrooveDepth, 1.0f);
    first->setParameter(Groove::kGrooveDepth, 0.75f);
    setPreset(*first, 1);
    const auto* answer = static_cast<const float*>(with->getData(nox::fourcc("mgrv"), &length));
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(length, 64);
    // Step 2 of preset 1 is 0.55 × 0.333, and a depth of 0.75 scales it by 2 × 0.75 - 1 = 0.5.
    EXPECT_NEAR(answer[2], 0.55f * 0.333f * 0.5f, 1e-6);
    // The sequencer's groove table reads it through its parent.
    auto* seq = dynamic_cast<seqtest::TestSequencer*>(with->getPart(0));
    ASSERT_NE(seq, nullptr);
    const auto* table = static_cast<const float*>(seq->getData(nox::fourcc("grve"), &length));
    ASSERT_EQ(length, 64);
    EXPECT_NEAR(table[2], 0.55f * 0.333f * 0.5f, 1e-6);
    {
        // The audio thread gets the groove once it is handed over.
        AudioThreadScope audio;
        // No block runs between the edit and this read, so the audio side sees the new groove
        // without waiting for one.
        const auto* onAudio = static_cast<const float*>(with->getData(nox::fourcc("mgrv"), &length));
        ASSERT_EQ(length, 64);
        EXPECT_NEAR(onAudio[2], 0.55f * 0.333f * 0.5f, 1e-6);
    }
}

TEST_F(MasterGroovePatch, NewGroovesReachEveryPartOfTheInstancesPatches)
{
    T8Patch* a = patch("<T8Part Type=\"ProbeThru\" Name=\"A\"/><T8Part Type=\"KillerMasterGroove\" Name=\"G\"/>");
    // This patch has no master groove of its own. Its listener can only hear about the one in the
    // other patch, through the instance they share.
    T8Patch* b = patch("<T8Part Type=\"ProbeThru\" Name=\"B\"/>");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    block();
    auto* listenerA = dynamic_cast<Listener*>(a->getPart(0));
    auto* listenerB = dynamic_cast<Listener*>(b->getPart(0));
    auto* groove = dynamic_cast<Groove*>(a->getPart(1));
    ASSERT_TRUE(listenerA && listenerB && groove);
    // Counts are compared with a baseline, because creating and starting the patches may already
    // have announced grooves.
    const int beforeA = listenerA->newGrooves.load(), beforeB = listenerB->newGrooves.load();
    setPreset(*groove, 2);
    EXPECT_EQ(listenerA->newGrooves.load(), beforeA + 1);
    EXPECT_EQ(listenerB->newGrooves.load(), beforeB + 1);
    {
        // A depth change on the audio thread is announced from idle.
        AudioThreadScope audio;
        groove->setParameter(Groove::kGrooveDepth, 0.9f);
    }
    // Still only the preset's announcement: the audio thread must not call into the parts of other
    // patches from setParameter.
    EXPECT_EQ(listenerA->newGrooves.load(), beforeA + 1);
    instance->idle();
    EXPECT_EQ(listenerA->newGrooves.load(), beforeA + 2);
    EXPECT_EQ(listenerB->newGrooves.load(), beforeB + 2);
}

// The editing side changes the groove without pause while the audio thread
// reads the scaled groove: every answer is one whole groove.
TEST_F(MasterGroovePatch, TheAudioThreadNeverSeesAHalfUpdatedGroove)
{
    T8Patch* p = patch("<T8Part Type=\"KillerMasterGroove\" Name=\"G\"/>");
    ASSERT_NE(p, nullptr);
    block();
    auto* groove = dynamic_cast<Groove*>(p->getPart(0));
    // Full depth is needed here. At the default of 0.5 each scaled step would be zero and a torn
    // groove would look whole.
    groove->setParameter(Groove::kGrooveDepth, 1.0f);
    const float flat[16] = {};
    groove->setData(Groove::kDataGroove, flat, 64);
    // The audio thread holds the flat groove before the edits start: the
    // default groove it held until now is whole but not flat.
    block();
    std::atomic<bool> done{false};
    // Each round writes one value to all sixteen steps, for example 0.0234 in round 1234, so a
    // mixture of two different rounds shows as unequal steps. The values stay below 0.1 and are
    // accepted as offsets.
    std::thread editor([&] {
        float values[16];
        for (int round = 0; round < 4000; ++round) {
            for (float& v : values)
                v = 0.0001f * float(round % 1000);
            groove->setData(Groove::kDataGroove, values, 64);
        }
        done.store(true);
    });
    AudioThreadScope audio;
    int torn = 0, reads = 0;
    // Reads for as long as the editor runs, and at least 100 times in case it finishes before the
    // reader gets going.
    while (!done.load() || reads < 100) {
        int length = 0;
        const auto* v = static_cast<const float*>(p->getData(nox::fourcc("mgrv"), &length));
        ASSERT_EQ(length, 64);
        // Only equality within one answer counts. Which round the answer belongs to is left open,
        // since the reader may lag behind the editor.
        for (int i = 1; i < 16; ++i)
            torn += v[i] != v[0];
        ++reads;
    }
    editor.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
