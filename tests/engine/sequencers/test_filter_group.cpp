// "FilterGroup": conditions gate and scale the notes reaching the parts
// behind it; release and condition triggers make notes of their own.
#include "MidiProcessorRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SequencerModules.h"
#include "engine/sequencers/Arpeggiator.h"
#include "engine/sequencers/FilterGroup.h"
#include "engine/sequencers/MidiModuleTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::intAt;
using seqtest::PartRowRig;
using seqtest::Received;

namespace {

using Rig = PartRowRig<FilterGroup>;

constexpr int kA = 1; // first record of condition A; B and C follow 7 apart
// Scales a key number to the 0 to 1 range of a parameter. It also serves for controller values and
// for fade widths, where key(2) means two notes.
float key(int n) { return float(n) / 127.0f; }
// Scales a trigger mode, 0 to 3, to its parameter value.
float trigger(int mode) { return float(mode) / 3.0f; }

// The fields of a note event that the tests check; flag is 0 for a note from a key press and 1 for
// one made by a release.
struct Note
{
    int key;
    int velocity;
    float gain;
    int offset;
    int flag;
};

// Collects what the first target received and keeps the note events, kind 0x10, in order.
// Note-offs passed on as 0x80 are left out, so an empty result does not mean that nothing arrived.
// Offset, gain and flag are read from places 4, 12 and 16 of the event.
std::vector<Note> notesOut(Rig& rig)
{
    std::vector<Note> out;
    for (const Received& r : rig.at(0))
        if (r.kind() == 0x10)
            out.push_back({r.key(), r.velocity(), floatAt(r, 12), intAt(r, 4), intAt(r, 16)});
    return out;
}

// Condition 0 is A, 1 is B and 2 is C, with their records starting at 1, 8 and 15. The condition's
// type is left as it is, so the limits count as keys only where the type is Key. Fades not passed
// are written as 0.
void keyRange(Rig& rig, int condition, float low, float high, float fadeLow = 0.0f, float fadeHigh = 0.0f)
{
    const int base = kA + 7 * condition;
    rig.part->setParameter(base + FilterGroup::kRangeLow, low);
    rig.part->setParameter(base + FilterGroup::kRangeHigh, high);
    rig.part->setParameter(base + FilterGroup::kFadeLow, fadeLow);
    rig.part->setParameter(base + FilterGroup::kFadeHigh, fadeHigh);
}

// Inside a range the gain rises as (key - low) / fade-low and falls as (high - key) / fade-high,
// up to 1. With low 60 and a fade of 2, key 60 gives 0, 61 gives 0.5 and 62 gives 1. A high limit
// below the low one lets through the keys from low upwards and from high downwards.
TEST(FilterGroup, KeyRangesGateAndFadeNotes)
{
    const struct
    {
        const char* what;
        float low, high, fadeLow, fadeHigh;
        std::vector<std::pair<int, float>> notes; // key, gain (0: blocked)
    } cases[] = {
        {"60 to 72, fade-low of 2 notes", key(60), key(72), key(2), 0.0f,
         {{59, 0.0f}, {60, 0.0f}, {61, 0.5f}, {62, 1.0f}, {72, 1.0f}, {73, 0.0f}}},
        {"fade-high of 4 notes", key(60), key(72), 0.0f, key(4), {{60, 1.0f}, {68, 1.0f}, {70, 0.5f}, {72, 0.0f}}},
        {"wrapped: high below low", key(72), key(60), 0.0f, 0.0f,
         {{40, 1.0f}, {60, 1.0f}, {61, 0.0f}, {71, 0.0f}, {72, 1.0f}, {100, 1.0f}}},
        {"empty fades never divide", key(64), key(64), 0.0f, 0.0f, {{63, 0.0f}, {64, 1.0f}, {65, 0.0f}}},
    };
    for (const auto& c : cases) {
        for (const auto& [n, gain] : c.notes) {
            // A new rig for each key keeps earlier held notes out of the result.
            Rig rig;
            rig.part->setParameter(FilterGroup::kFiltering, 0.5f);
            keyRange(rig, 0, c.low, c.high, c.fadeLow, c.fadeHigh);
            rig.note(n, 100);
            const auto got = notesOut(rig);
            // A gain of 0 means that no note event is sent at all, not that one is sent with gain
            // 0.
            if (gain == 0.0f) {
                EXPECT_TRUE(got.empty()) << c.what << ", key " << n;
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << c.what << ", key " << n;
            EXPECT_FLOAT_EQ(got[0].gain, gain) << c.what << ", key " << n;
            EXPECT_EQ(got[0].velocity, 100);
            EXPECT_EQ(got[0].flag, 0) << "note-on notes carry no trigger flag";
        }
    }
}

// Note ends are told by their status nibble, whatever the channel.
TEST(FilterGroup, NoteOffsOnAnyChannelReleaseAndPass)
{
    // Note-offs on channels 1 and 6, and a note-on with velocity 0 on channel 16, which MIDI also
    // counts as a note end. All three must arrive as 0x80 without their channel.
    for (const int status : {0x80, 0x85, 0x9F}) {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
        rig.note(60, 100);
        rig.clear();
        rig.midi(status, 60, 0);
        ASSERT_EQ(rig.at(0).size(), 1u) << std::hex << status;
        EXPECT_EQ(rig.at(0)[0].kind(), 0x80) << "passed as a plain note-off";

        // The key left the memory: a key-up release finds nothing to drop.
        Rig keyUp;
        keyUp.part->setParameter(FilterGroup::kFiltering, 1.0f);
        keyUp.part->setParameter(FilterGroup::kTriggerOn, trigger(FilterGroup::kKeyUp));
        keyUp.note(60, 100);
        // This first note-off finds the key in the memory and removes it. The rig is then cleared,
        // so whatever the repeat causes would stand alone in the log.
        keyUp.midi(status, 60, 0);
        keyUp.clear();
        keyUp.midi(status, 60, 0);
        EXPECT_TRUE(keyUp.at(0).empty()) << std::hex << status << ": a second note-off is a never-held key";
    }
}

// The two release modes differ in what they wait for. Note Off waits for the key and the pedal,
// Key Up is tested with the key alone, and both need the key press to have been remembered before
// a release note can sound.
TEST(FilterGroup, ReleaseTriggersFollowPedalAndMemory)
{
    // Note Off: the pedal holds release notes back until it goes up.
    {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
        rig.part->setParameter(FilterGroup::kTriggerOn, trigger(FilterGroup::kNoteOff));
        rig.note(60, 100);
        EXPECT_TRUE(notesOut(rig).empty()) << "no note on the key press";
        // Controller 64 is the sustain pedal. It goes down on channel 1 and the note-off comes on
        // channel 4, yet the release is still held back, so the pedal counts for all channels
        // here.
        rig.midi(0xB0, 64, 127);
        rig.midi(0x83, 60, 0);
        EXPECT_TRUE(notesOut(rig).empty()) << "deferred while the pedal is down";
        rig.midi(0xB0, 64, 0);
        const auto got = notesOut(rig);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].key, 60);
        EXPECT_EQ(got[0].flag, 1);
    }
    // Key Up: note-offs of keys never remembered are dropped.
    {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
        rig.part->setParameter(FilterGroup::kTriggerOn, trigger(FilterGroup::kKeyUp));
        rig.midi(0x80, 61, 0);
        EXPECT_TRUE(rig.at(0).empty());
        rig.note(62, 90);
        rig.midi(0x80, 62, 0);
        ASSERT_EQ(notesOut(rig).size(), 1u);
        // The note-off carried velocity 0, so the 90 comes from the remembered key press.
        EXPECT_EQ(notesOut(rig)[0].velocity, 90);
    }
}

// The gain is 0.2 to the power of held time / level decay time, so 2 s at a decay of 1 s gives
// 0.04. The velocity falls in a straight line to 0 at its own decay time: 101 held for 1 s of 2 s
// leaves 50.5, sent as 50. At full keytrack key 72 halves both times, so 0.5 s acts like 1 s at
// key 60.
TEST(FilterGroup, ReleaseNotesDecayWithTheHeldTime)
{
    // Turns the decay time's scale around. A value v means 0.01 * 10000^v seconds, from 0.01 s to
    // 100 s, so 2 s needs v = ln(200) / ln(10000), about 0.575, and the level's 0.5 is 1 s.
    const double twoSeconds = std::log(2.0 / 0.01) / std::log(10000.0);
    const struct
    {
        const char* what;
        int key;
        double seconds;
        float keytrack;
        int velocity;
        float gain;
    } cases[] = {
        {"held the level decay time", 60, 1.0, 0.0f, 50, 0.2f},
        {"held at once", 60, 0.0, 0.0f, 101, 1.0f},
        {"held the velocity decay time", 60, 2.0, 0.0f, 0, 0.04f},
        // Full keytrack: an octave up decays in half the time.
        {"an octave up at full keytrack", 72, 0.5, 1.0f, 50, 0.2f},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
        rig.part->setParameter(FilterGroup::kTriggerOn, trigger(FilterGroup::kKeyUp));
        rig.part->setParameter(FilterGroup::kLevelDecay, 0.5f);
        rig.part->setParameter(FilterGroup::kVelocityDecay, float(twoSeconds));
        rig.part->setParameter(FilterGroup::kDecayKeytrack, c.keytrack);
        rig.note(c.key, 101);
        // The time passes between the press and the release, because the decay is worked out from
        // how long the key was held.
        rig.run(std::int64_t(std::llround(c.seconds * 44100.0)), 512);
        rig.midi(0x80, c.key, 0);
        const auto got = notesOut(rig);
        // A release note whose velocity has fallen to 0 is still sent, as the two-second case
        // expects one event.
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].velocity, c.velocity) << c.what;
        EXPECT_NEAR(got[0].gain, c.gain, 1e-4f) << c.what;
    }
}

// The held keys sound when the condition changes from false to true, not while it stays true. Keys
// 60 and 67 are pressed while the wheel is below 64 and are never released, so they are still
// remembered for the second entry.
TEST(FilterGroup, ConditionATrueSoundsTheHeldKeysOnceOnEntering)
{
    Rig rig;
    rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
    rig.part->setParameter(FilterGroup::kTriggerOn, trigger(FilterGroup::kConditionATrue));
    // The condition types are spread over 0 to 1 in steps of 1/15. With the mod wheel chosen, the
    // range below is in controller values, so A is true from 64 upwards.
    rig.part->setParameter(kA, float(FilterGroupTypes::kModWheel) / 15.0f);
    keyRange(rig, 0, key(64), 1.0f);
    rig.note(60, 100);
    rig.note(67, 80);
    EXPECT_TRUE(notesOut(rig).empty());
    const struct
    {
        // The wheel enters at 100, stays inside at 110 and 127, leaves at 10 and enters again at
        // 90; only the two entries give notes.
        int wheel;
        size_t notes;
    } moves[] = {{100, 2}, {110, 0}, {127, 0}, {10, 0}, {90, 2}};
    for (const auto& m : moves) {
        rig.clear();
        rig.midi(0xB0, 1, m.wheel);
        const auto got = notesOut(rig);
        ASSERT_EQ(got.size(), m.notes) << "wheel to " << m.wheel;
        if (m.notes) {
            EXPECT_EQ(got[0].key, 60);
            EXPECT_EQ(got[1].key, 67);
            EXPECT_EQ(got[1].velocity, 80);
        }
    }
}

// Octave 5/8 is step 5 of -4 to +4, so +1, and semi 10/24 is step 10 of -12 to +12, so -2.
// Together they make 12 - 2 = 10 semitones. The note's own offset of 3 is added to that, not
// replaced, which gives 13.
TEST(FilterGroup, TransposeAppliesFilteredOrNot)
{
    for (const float filtering : {0.0f, 1.0f}) {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, filtering);
        rig.part->setParameter(FilterGroup::kOctave, 5.0f / 8.0f);
        rig.part->setParameter(FilterGroup::kSemi, 10.0f / 24.0f);
        EXPECT_EQ(rig.part->transpose(), 10);
        rig.note(60, 100, 3);
        const auto got = notesOut(rig);
        ASSERT_EQ(got.size(), 1u) << filtering;
        EXPECT_EQ(got[0].offset, 13) << filtering;
    }
}

// Key 200 lies outside MIDI's 0 to 127 and far from the range 10 to 20. If condition A judged it,
// it would be blocked; instead it goes through with its key unchanged.
TEST(FilterGroup, NotesAboveTheMemoryPassUnfiltered)
{
    Rig rig;
    rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
    keyRange(rig, 0, key(10), key(20));
    rig.note(200, 100);
    const auto got = notesOut(rig);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, 200);
}

// The two kinds of switch treat 0.5 differently: Filtering is on from 0.5 upwards, while a
// condition's Active is on only above 0.5.
TEST(FilterGroup, SwitchesActAtTheirThresholds)
{
    const struct
    {
        int index;
        float value;
        bool blocks; // note 30 against a 60 to 72 key range in condition A
    } cases[] = {
        {FilterGroup::kFiltering, 0.49f, false}, {FilterGroup::kFiltering, 0.5f, true},
        {kA + FilterGroup::kActive, 0.5f, false}, {kA + FilterGroup::kActive, 0.51f, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
        keyRange(rig, 0, key(60), key(72));
        // Written last so that it replaces the Filtering value of 1 set above. A condition's
        // Active is not set beforehand, so the 0.5 Filtering case also relies on condition A being
        // active by default.
        rig.part->setParameter(c.index, c.value);
        rig.note(30, 100);
        EXPECT_EQ(notesOut(rig).empty(), c.blocks) << c.index << " at " << c.value;
    }
}

// A level of 0.5 is unity gain and 1.0 is a gain of 4, about +12 dB.
TEST(FilterGroup, LevelAndRangeTypesPerInstance)
{
    Rig rig;
    Rig other;
    rig.part->setParameter(FilterGroup::kLevel, 0.5f);
    EXPECT_FLOAT_EQ(rig.part->output().level, 1.0f);
    rig.part->setParameter(FilterGroup::kLevel, 1.0f);
    EXPECT_FLOAT_EQ(rig.part->output().level, 4.0f);

    FilterGroupTypes& t = filterGroupTypes();
    EXPECT_EQ(rig.part->getParameterInfo(kA + FilterGroup::kRangeLow)->type, &t.note);
    // Choosing another condition changes the value type of its range records, but only in this
    // instance. The second rig's records must keep the note type, which would fail if the
    // parameter table were shared between instances.
    rig.part->setParameter(kA, float(FilterGroupTypes::kPlayingSpeed) / 15.0f);
    EXPECT_EQ(rig.part->getParameterInfo(kA + FilterGroup::kRangeHigh)->type, &t.decayTime);
    EXPECT_EQ(other.part->getParameterInfo(kA + FilterGroup::kRangeHigh)->type, &t.note);
    EXPECT_EQ(rig.part->getParameterInfo(8 + FilterGroup::kRangeLow)->type, &t.controller) << "B is Velocity";

    // The pointer leads to a plain int, not to a part. Both ids for an import, kDataImport and
    // "reci", must turn it down.
    int dummy = 0;
    EXPECT_FALSE(rig.part->setData(FilterGroup::kDataImport, &dummy, 4)) << "an import from a stranger is refused";
    EXPECT_FALSE(rig.part->setData(nox::fourcc("reci"), &dummy, 4));
}

// The records outside the conditions: their types, and the text a value
// shows. A send level is a linear gain in the output stage, so its text
// must be 20 log10 of it.
TEST(FilterGroup, RecordsShowWhatTheyDo)
{
    // The records can be read without an instance or a patch, so null is enough for both
    // arguments.
    FilterGroup group(nullptr, nullptr);
    FilterGroupTypes& t = filterGroupTypes();
    const struct
    {
        int index;
        const vxParameterType* type; // null: only the text is checked
        float value;
        const char* text;
        const char* unit;
    } cases[] = {
        {FilterGroup::kFiltering, &vxTypes::onOff, 1.0f, "On", ""},
        {kA, &t.condition, 1.0f, "Keyswitch", ""},
        {kA + FilterGroup::kFadeLow, &t.percent, 0.25f, "25", "%"},
        {kA + FilterGroup::kCustomCC, &t.controller, 1.0f, "127", ""},
        {FilterGroup::kTriggerOn, &t.trigger, 1.0f, "Condition A True", ""},
        {FilterGroup::kVelocitySource, &t.velocitySource, 1.0f, "Note-off", ""},
        {FilterGroup::kLevelDecay, &t.decayTime, 0.5f, "1.00", "s"},
        {FilterGroup::kVelocityDecay, &t.decayTime, 1.0f, "100.00", "s"},
        {FilterGroup::kDecayKeytrack, &t.percent, 1.0f, "100", "%"},
        {FilterGroup::kOctave, nullptr, 0.0f, "-4", "oct"},
        {FilterGroup::kSemi, nullptr, 1.0f, "+12", "semi"},
        {FilterGroup::kFineTune, nullptr, 0.0f, "-100.0", "cents"},
        {FilterGroup::kBendUp, &t.bendRange, 0.0f, "-", ""},
        {FilterGroup::kBendDown, &t.bendRange, 1.0f, "24", ""},
        {FilterGroup::kLevel, &vxTypes::dB12, 1.0f, "+12.0", "dB"},
        {FilterGroup::kPan, &vxTypes::pan, 0.5f, nullptr, nullptr},
        {FilterGroup::kOutputBus, &t.outputBus, 1.0f, "Out 32", ""},
        {FilterGroup::kSend1On + 1, &vxTypes::onOff, 0.0f, "Off", ""},
        {FilterGroup::kSend1On + 2, nullptr, 0.5f, "-6.0", "dB"},
        {FilterGroup::kSend1On + 11, nullptr, 0.1f, "-20.0", "dB"},
    };
    for (const auto& c : cases) {
        const vxParameterInfo* info = group.getParameterInfo(c.index);
        ASSERT_NE(info, nullptr) << c.index;
        ASSERT_NE(info->type, nullptr) << info->key;
        if (c.type) {
            // Compares addresses, so the record has to use the shared type object itself and not
            // an equal copy.
            EXPECT_EQ(info->type, c.type) << info->key;
        }
        if (c.text) {
            char text[vxParameterType::kTextSize] = {};
            info->type->getValueText(text, c.value);
            EXPECT_STREQ(text, c.text) << info->key;
            // The unit goes into the buffer that still holds the value text. Where the unit is
            // empty, the call must therefore write the terminator, or the old text would remain.
            info->type->getUnitText(text, c.value);
            EXPECT_STREQ(text, c.unit) << info->key;
        }
    }

    // What the send level's text says is what the stage applies.
    for (const float level : {0.5f, 0.1f}) {
        // Taken before the fader, the send's gain does not include the group level, so target[3],
        // the slot of send 1, depends on the send level alone. A level of 0.5 is then about -6.02
        // dB both in the output and in the type's plain value.
        group.setParameter(FilterGroup::kSend1On, 1.0f);
        group.setParameter(FilterGroup::kSend1On + 1, 1.0f); // before the fader
        group.setParameter(FilterGroup::kSend1On + 2, level);
        const vxParameterType* type = group.getParameterInfo(FilterGroup::kSend1On + 2)->type;
        EXPECT_NEAR(20.0f * std::log10(group.output().target[3]), type->toPlain(level), 1e-3f) << level;
    }
}

} // namespace

namespace {

// An import takes another part's settings of the same patch; the next
// target list applies them.
TEST(FilterGroupImport, TakesSettingsOnlyFromAPartOfTheSamePatch)
{
    // Both registrations come before createPatch, which has to find the type named "FilterGroup"
    // in the XML.
    registerModuleTypes();
    registerSequencerModules();
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"FilterGroup\" Name=\"Group\"/>"
                            "<T8Part Type=\"FilterGroup\" Name=\"Source\"/></T8Patch>";
    T8Patch* patch = instance->createPatch(xml.data(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance->startPatch(patch); // started before the next is built: the instance owns it
    // Built from the same XML, so its second part differs from the accepted source only in
    // belonging to another patch.
    T8Patch* stranger = instance->createPatch(xml.data(), int(xml.size())); // freed with the instance
    ASSERT_NE(stranger, nullptr);
    auto* group = dynamic_cast<FilterGroup*>(patch->getPart(0));
    vxDSP* source = patch->getPart(1);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(source, nullptr);
    // The import reads the source by index and writes other records of the group: 28 to 31 become
    // condition A's key range, and 3 and 27 both go to Level. The import's own order decides which
    // of those wins, not the order of these calls, so the result is 0.3 although 0.9 is set later
    // here.
    source->setParameter(3, 0.3f);  // lands on Level, after
    source->setParameter(27, 0.9f); // this one's earlier write
    source->setParameter(28, 0.2f); // key range: low, fade-low, high, fade-high
    source->setParameter(29, 0.1f);
    source->setParameter(30, 0.8f);
    source->setParameter(31, 0.0f);
    source->setParameter(5, 0.75f); // becomes the output bus: forced to "Patch"
    // A range of 0 to 1 without fades lets every velocity through, so the import has no need of
    // condition B and leaves it off.
    const float plainRange[4] = {0.0f, 0.0f, 1.0f, 0.0f}; // velocity range: low, fade-low, high, fade-high
    for (int i = 0; i < 4; ++i)
        source->setParameter(32 + i, plainRange[i]);

    EXPECT_FALSE(group->setData(FilterGroup::kDataImport, stranger->getPart(1), 0));
    EXPECT_FALSE(group->setData(nox::fourcc("reci"), group, 0)) << "not from itself";
    // Accepting the source does not yet apply its settings; the target list sent next does.
    ASSERT_TRUE(group->setData(nox::fourcc("reci"), source, 0));
    // Hands the group its own targets again, as a list of one item, purely to bring on that step.
    // A block is then processed before the results are read.
    group->setData(nox::fourcc("T8pc"), group->targets(), int(sizeof(PartListItem)));
    std::vector<float> l(512), r(512);
    float* out[2] = {l.data(), r.data()};
    unsigned flags = 0;
    instance->process(nullptr, out, 512, &flags, 0);

    EXPECT_FLOAT_EQ(group->getParameter(FilterGroup::kLevel), 0.3f);
    EXPECT_FLOAT_EQ(group->getParameter(FilterGroup::kOutputBus), 0.0f);
    EXPECT_FLOAT_EQ(group->getParameter(FilterGroup::kFiltering), 1.0f);
    // The imported key range is not the full one, so the import has to switch on both Filtering
    // and condition A for it to have an effect.
    EXPECT_FLOAT_EQ(group->getParameter(kA + FilterGroup::kActive), 1.0f);
    EXPECT_FLOAT_EQ(group->getParameter(kA + FilterGroup::kRangeLow), 0.2f);
    EXPECT_FLOAT_EQ(group->getParameter(kA + FilterGroup::kFadeLow), 0.1f);
    EXPECT_FLOAT_EQ(group->getParameter(kA + FilterGroup::kRangeHigh), 0.8f);
    EXPECT_FLOAT_EQ(group->getParameter(8 + FilterGroup::kActive), 0.0f) << "a plain velocity range turns B off";
}

} // namespace

namespace {

// Every switch of the two types: its value text, its stored step and what
// plays agree on either side of its threshold.
TEST(MidiProcessorSwitchesOfFilterGroupAndArpeggiator, TextStepAndBehaviourAgree)
{
    using Probe = std::function<bool(float)>; // true when the switch acted as on
    // Note 30 against a 60 to 72 key range in condition `n`, set to Key.
    const auto blocksOutside = [](int index, int n) {
        // Captures by value, because the returned probe is called after blocksOutside has
        // returned. Each call builds its own rig, so no state passes from one value to the next.
        return Probe([index, n](float value) {
            Rig rig;
            rig.part->setParameter(FilterGroup::kFiltering, 1.0f);
            // 0 selects Key. B has to be told so, since its default is Velocity and its range
            // would not be read as keys.
            rig.part->setParameter(kA + 7 * n, 0.0f);
            rig.part->setParameter(kA + 7 * n + FilterGroup::kActive, 1.0f);
            keyRange(rig, n, key(60), key(72));
            // The switch under test comes after the settings that turn both switches on, so it
            // overrides its own and leaves the other on. If the note is blocked, the switch acted
            // as on.
            rig.part->setParameter(index, value);
            rig.note(30, 100);
            return notesOut(rig).empty();
        });
    };
    // The send's gain with the group at +12 dB and the send at 0 dB: 4
    // after the fader, 1 before it, 0 while off.
    const auto sendGain = [](int send, bool pre) {
        return Probe([send, pre](float value) {
            Rig rig;
            rig.part->setParameter(FilterGroup::kLevel, 1.0f);
            // Each send has three records: on, before the fader, level. Send 3 has number 2 here,
            // so its Pre switch is 3 * 2 + 1 = 7 places after kSend1On.
            const int first = FilterGroup::kSend1On + 3 * send;
            rig.part->setParameter(first + 2, 1.0f);
            // When Pre is tested, the send itself must be on, or the gain would be 0 at either
            // value. When On is tested, Pre keeps its default, and a gain of 4 needs that default
            // to be after the fader.
            rig.part->setParameter(first, pre ? 1.0f : value);
            if (pre)
                rig.part->setParameter(first + 1, value);
            const float gain = rig.part->output().target[3 + send];
            return pre ? gain == 1.0f : gain == 4.0f;
        });
    };
    using Arp = PartRowRig<Arpeggiator>;
    const auto arpNotes = [](Arp& rig) {
        int n = 0;
        for (const Received& r : rig.at(0))
            n += r.kind() == 0x10;
        return n;
    };
    // A held key gives more than one note only if the arpeggiator repeats it; one note or none
    // counts as off. The capture by reference holds because arpNotes lives until the end of the
    // test.
    const Probe arpActive = [&](float value) {
        Arp rig;
        rig.part->setParameter(Arpeggiator::kActive, value);
        rig.run(64, 64); // the switch itself is taken at the next block
        rig.note(60, 100);
        rig.run(6 * 2757, 64);
        return arpNotes(rig) > 1;
    };
    // The key is released before any time passes, so only a latched arpeggio can go on to further
    // notes. Active is not set here, so the probe needs it to be on by default.
    const Probe arpLatch = [&](float value) {
        Arp rig;
        rig.part->setParameter(Arpeggiator::kLatch, value);
        rig.note(60, 100);
        rig.midi(0x80, 60, 0);
        rig.run(6 * 2757, 64);
        return arpNotes(rig) > 1;
    };

    // These two only store values and show their text. What a switch does is tried by the probes
    // on rigs of their own.
    FilterGroup group(nullptr, nullptr);
    Arpeggiator arp(nullptr, nullptr);
    const struct
    {
        const char* what;
        vxDSP* part;
        int index;
        float below, on; // the highest value that is off, the lowest that is on
        Probe acts;
    } cases[] = {
        {"Filtering", &group, FilterGroup::kFiltering, 0.49f, 0.5f, blocksOutside(FilterGroup::kFiltering, 0)},
        {"Active1", &group, kA + FilterGroup::kActive, 0.5f, 0.51f, blocksOutside(kA + FilterGroup::kActive, 0)},
        {"Active2", &group, kA + 7 + FilterGroup::kActive, 0.5f, 0.51f, blocksOutside(kA + 7 + FilterGroup::kActive, 1)},
        {"Active3", &group, kA + 14 + FilterGroup::kActive, 0.5f, 0.51f,
         blocksOutside(kA + 14 + FilterGroup::kActive, 2)},
        {"Send1On", &group, FilterGroup::kSend1On, 0.49f, 0.5f, sendGain(0, false)},
        {"Send1Pre", &group, FilterGroup::kSend1On + 1, 0.49f, 0.5f, sendGain(0, true)},
        {"Send2On", &group, FilterGroup::kSend1On + 3, 0.49f, 0.5f, sendGain(1, false)},
        {"Send3Pre", &group, FilterGroup::kSend1On + 7, 0.49f, 0.5f, sendGain(2, true)},
        {"Send4On", &group, FilterGroup::kSend1On + 9, 0.49f, 0.5f, sendGain(3, false)},
        {"Arpeggiator Active", &arp, Arpeggiator::kActive, 0.49f, 0.5f, arpActive},
        {"Arpeggiator Latch", &arp, Arpeggiator::kLatch, 0.49f, 0.5f, arpLatch},
    };
    for (const auto& c : cases) {
        for (const float value : {c.below, c.on}) {
            // An exact comparison works because value is a copy of one of the two fields. It needs
            // below and on to differ, or both passes would count as on.
            const bool on = value == c.on;
            c.part->setParameter(c.index, value);
            // Text and step are taken from the value read back, which need not equal the one
            // written, while the probe gets the written value. All three must agree on which side
            // of the threshold it lies.
            const float stored = c.part->getParameter(c.index);
            const vxParameterInfo* info = c.part->getParameterInfo(c.index);
            ASSERT_NE(info, nullptr) << c.what;
            char text[64] = {};
            info->type->getValueText(text, stored);
            EXPECT_STREQ(text, on ? "On" : "Off") << c.what << " at " << value;
            EXPECT_EQ(info->type->toIndex(stored), on ? 1 : 0) << c.what << " at " << value;
            EXPECT_EQ(c.acts(value), on) << c.what << " at " << value;
        }
    }
}

} // namespace
