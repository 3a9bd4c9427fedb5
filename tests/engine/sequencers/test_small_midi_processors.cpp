// The small MIDI processors: "MidiChord" (one note becomes up to six),
// "ControllerToNote" (notes from pedals), "Thru" (passes everything, shows
// activity) and "TestArp" (mirrors note numbers).
#include "MidiProcessorRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/AlternationControl.h"
#include "engine/sequencers/ControllerToNote.h"
#include "engine/sequencers/LegatoIntervalControl.h"
#include "engine/sequencers/MidiChord.h"
#include "engine/sequencers/MidiTransformer.h"
#include "engine/sequencers/TestArp.h"
#include "engine/sequencers/Thru.h"
#include "engine/sequencers/TuningScales.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::intAt;
using seqtest::PartRowRig;

namespace {

// ---------------------------------------------------------------------------
// MidiChord

int chordIndex(int voice, int record) { return voice * MidiChord::kRecordsPerVoice + record; }

// One input note comes out as one record for each voice that is on, in voice order. The semitone
// offset travels in the integer at byte 4 and the cents in the float at byte 8, so three records
// with key 60 still sound three pitches.
TEST(MidiChord, DefaultsPlayAMinorTriadOnTheNotesSample)
{
    PartRowRig<MidiChord> rig;
    // Moving the clock first gives the note a position other than zero, so a voice that lost the
    // input's sample position would not show 100 below.
    rig.run(100, 64);
    rig.note(60, 100);
    const auto& got = rig.at(0);
    ASSERT_EQ(got.size(), 3u);
    const int coarse[] = {0, 3, 7};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind(), 0x10);
        EXPECT_EQ(got[i].key(), 60) << "the key stays; the transposition moves";
        EXPECT_EQ(got[i].velocity(), 100);
        EXPECT_EQ(intAt(got[i], 4), coarse[i]);
        EXPECT_FLOAT_EQ(floatAt(got[i], 8), 0.0f);
        EXPECT_FLOAT_EQ(floatAt(got[i], 12), 1.0f);
        EXPECT_EQ(got[i].sample, 100);
    }
}

// Offsets are added to what the incoming note holds, not written over it: -2 semitones plus 12
// gives 10, and 0.25 plus 50 cents gives 0.75. Velocity is added in the same way and then kept at
// 1 or above.
TEST(MidiChord, VoicesAddTheirOffsetsToWhatTheNoteCarries)
{
    PartRowRig<MidiChord> rig;
    // Only voice 1, at -64 velocity, +12 semitones, +50 cents.
    for (int v = 1; v < MidiChord::kVoices; ++v)
        rig.part->setParameter(chordIndex(v, 0), 0.0f);
    // The range is -24 to +24 semitones over 48 steps, so +12 sits at 36 / 48 = 0.75.
    rig.part->setParameter(chordIndex(0, 1), (12.0f + 24.0f) / 48.0f);
    // In cents the middle, 0.5, is no shift, so 0.75 is half of the way up: +50 cents, or 0.5 in
    // the float at byte 8.
    rig.part->setParameter(chordIndex(0, 2), 0.75f);
    rig.part->setParameter(chordIndex(0, 3), 0.0f);
    const struct
    {
        // With the offset of -64, 127 gives 63, 100 gives 36 and 65 gives 1. 10 would give -54 and
        // is raised to 1, because a note start with velocity 0 would read as a note end.
        int velocity;
        int expected;
    } cases[] = {{10, 1}, {127, 63}, {65, 1}, {100, 36}};
    for (const auto& c : cases) {
        rig.clear();
        rig.send(seqtest::engineNote(48, c.velocity, -2, 0.25f));
        ASSERT_EQ(rig.at(0).size(), 1u) << c.velocity;
        const auto& r = rig.at(0)[0];
        EXPECT_EQ(r.velocity(), c.expected) << c.velocity;
        EXPECT_EQ(intAt(r, 4), 10);
        EXPECT_FLOAT_EQ(floatAt(r, 8), 0.75f);
    }
}

// Only the engine's own note event, kind 0x10, is spread into a chord. A plain MIDI 0x90 passes as
// a single record even with velocity 90, although three voices are on by default and would have
// made three records.
TEST(MidiChord, NoteEndsAndOtherEventsPassOnceUnchanged)
{
    PartRowRig<MidiChord> rig;
    const unsigned char events[][3] = {{0x80, 60, 0}, {0x90, 60, 0}, {0x90, 62, 90}, {0xB0, 64, 127}};
    for (const auto& e : events) {
        rig.clear();
        rig.midi(e[0], e[1], e[2]);
        ASSERT_EQ(rig.at(0).size(), 1u);
        EXPECT_EQ(std::memcmp(rig.at(0)[0].bytes, e, 3), 0);
    }
}

TEST(MidiChord, SwitchesTakeTheStepIndexSoOneHalfIsOn)
{
    // Six voices are set just under the threshold except the one with index 4, which sits exactly
    // on it. One resulting note therefore shows both that 0.5 is on and that 0.49 is off.
    PartRowRig<MidiChord> rig;
    for (int v = 0; v < MidiChord::kVoices; ++v)
        rig.part->setParameter(chordIndex(v, 0), v == 4 ? 0.5f : 0.49f);
    rig.note(60, 100);
    ASSERT_EQ(rig.at(0).size(), 1u);
    char text[64] = {};
    // The text is asked for at the same 0.5, so what the user reads and what the processor plays
    // must switch at the same point.
    rig.part->getParameterInfo(chordIndex(4, 0))->type->getValueText(text, 0.5f);
    EXPECT_STREQ(text, "On");
}

// ---------------------------------------------------------------------------
// TestArp

TEST(TestArp, MirrorsNoteNumbersAndPassesEverythingElse)
{
    // Mirroring means 127 minus the key: 60 becomes 67 and 0 becomes 127. It applies to engine
    // notes and to MIDI note starts and ends, so a mirrored start still meets its mirrored end.
    PartRowRig<TestArp> rig;
    auto note = seqtest::engineNote(60, 90, 5);
    // The copy is needed because the processor works on the caller's event; after the send, the
    // event must hold key 60 again and not 67.
    const auto original = note;
    rig.send(note);
    EXPECT_EQ(std::memcmp(note.bytes, original.bytes, sizeof note.bytes), 0) << "the event is given back unchanged";
    // 0x9F covers a channel other than the first. The controller and pitch bend events carry 60 in
    // the same byte as a key would be, which shows that the choice is made by status: their 60
    // must stay.
    const unsigned char events[][3] = {{0x90, 60, 100}, {0x80, 60, 0}, {0x9F, 0, 1}, {0xB0, 60, 10}, {0xE0, 60, 64}};
    for (const auto& e : events)
        rig.midi(e[0], e[1], e[2]);
    const auto& got = rig.at(0);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].kind(), 0x10);
    EXPECT_EQ(got[0].key(), 67);
    EXPECT_EQ(intAt(got[0], 4), 5);
    // These belong to the five MIDI events only; the engine note sent earlier is record 0, hence
    // the + 1 in the loop below.
    const int keys[] = {67, 67, 127, 60, 60};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[size_t(i) + 1].kind(), events[i][0]);
        EXPECT_EQ(got[size_t(i) + 1].key(), keys[i]) << i;
        EXPECT_EQ(got[size_t(i) + 1].velocity(), events[i][2]);
    }
}

// ---------------------------------------------------------------------------
// Thru

std::int32_t activity(Thru& thru)
{
    int length = 0;
    // Asking changes the state: once there has been activity, each request answers one more than
    // the request before. The tests below therefore count calls to this helper, and an extra call
    // would shift the later expectations.
    const void* answer = thru.getData(nox::fourcc("CADs"), &length);
    EXPECT_EQ(length, 4);
    std::int32_t v = -1;
    std::memcpy(&v, answer, sizeof v);
    return v;
}

TEST(Thru, PassesEverythingAndCountsActivityUntilAModeMessage)
{
    // The counter is driven by requests, not by the number of events. Two events followed by four
    // requests give 1, 2, 3, 4, and a further event in the middle of the count leaves it running.
    PartRowRig<Thru> rig;
    EXPECT_EQ(activity(*rig.part), 0);
    EXPECT_EQ(activity(*rig.part), 0) << "quiet stays quiet";
    rig.note(60, 100);
    rig.midi(0xB0, 1, 64);
    for (int expected : {1, 2, 3, 4})
        EXPECT_EQ(activity(*rig.part), expected);
    rig.midi(0x90, 60, 0); // activity again does not start it over
    EXPECT_EQ(activity(*rig.part), 5);
    // The answers from 6 up to the last value are thrown away here, so that the request after the
    // loop is the one that wraps.
    for (int i = 6; i <= Thru::kLastActivity; ++i)
        activity(*rig.part);
    EXPECT_EQ(activity(*rig.part), 0) << "after 30 it wraps to quiet";

    // Controllers 120 to 127 are the MIDI channel mode messages. The request before each one
    // leaves the counter running, so the 0 that follows can only come from the mode message.
    for (int controller : {120, 123, 127}) {
        rig.note(61, 1);
        activity(*rig.part);
        rig.midi(0xB0, controller, 0);
        EXPECT_EQ(activity(*rig.part), 0) << controller;
    }
    // Three events before the loop and two in each of its three rounds make 9, so the mode
    // messages that reset the counter are passed on as well.
    ASSERT_EQ(rig.at(0).size(), 9u);
    EXPECT_EQ(rig.at(0)[0].kind(), 0x10);
    EXPECT_EQ(rig.at(0)[0].key(), 60);

    int length = 0;
    const auto* info = static_cast<const std::int32_t*>(rig.part->getData(nox::fourcc("CADi"), &length));
    // Five 32-bit integers, 20 bytes in all. The length is asserted before the comparison so that
    // it does not read past a shorter answer.
    ASSERT_EQ(length, 20);
    const std::int32_t expected[] = {0, 0, 1, 1, 3};
    EXPECT_EQ(std::memcmp(info, expected, sizeof expected), 0);
}

// ---------------------------------------------------------------------------
// ControllerToNote

struct PedalRig : PartRowRig<ControllerToNote>
{
    // One block is run and its output dropped, so a test starts with an empty record list and a
    // processor that has already been through its first block.
    PedalRig() { run(64, 64); clear(); }
    // Leaves out the passed controllers and keeps the order of the rest, since the tests depend on
    // whether an end comes before a start.
    std::vector<seqtest::Received> notes()
    {
        std::vector<seqtest::Received> out;
        for (const auto& r : at(0))
            if (r.kind() != 0xB0)
                out.push_back(r);
        return out;
    }
};

// Notes follow crossings of the pedal's halfway point, not controller values: 127 starts the down
// note, 0 ends it, and 0 to 10 stays on the same side and plays nothing. The controller event is
// passed on in each case, after the note it caused.
TEST(ControllerToNote, SustainPlaysItsNotesOnPressAndRelease)
{
    PedalRig rig;
    rig.midi(0xB0, 64, 127);
    auto got = rig.notes();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind(), 0x10);
    EXPECT_EQ(got[0].key(), 35);
    EXPECT_EQ(got[0].velocity(), 64);
    EXPECT_FLOAT_EQ(floatAt(got[0], 12), 1.0f);
    EXPECT_EQ(got[0].bytes[16], 0) << "a press marks its note only when the up note is 64";
    ASSERT_EQ(rig.at(0).back().kind(), 0xB0) << "the controller itself passes";

    rig.clear();
    rig.run(1000, 100);
    rig.midi(0xB0, 64, 0);
    got = rig.notes();
    ASSERT_EQ(got.size(), 1u) << "the up note is none: only the down note ends";
    EXPECT_EQ(got[0].kind(), 0x90);
    EXPECT_EQ(got[0].key(), 35);
    EXPECT_EQ(got[0].velocity(), 0);
    EXPECT_EQ(rig.at(0).size(), 2u);

    rig.clear();
    rig.midi(0xB0, 64, 10); // no crossing: nothing but the controller
    // Controller 7 is not one of the pedals, so even a full-range value is only passed on.
    rig.midi(0xB0, 7, 127);
    EXPECT_TRUE(rig.notes().empty());
    EXPECT_EQ(rig.at(0).size(), 2u);
}

// The velocity is the distance moved divided by the time taken, scaled by 0.1 × 44100 and limited
// to 1 to 127. 60 steps in 441 samples would give 600 and become 127; one step in 44100 samples
// gives 0.1 and becomes 1.
TEST(ControllerToNote, AFasterPedalPlaysALouderNote)
{
    const struct
    {
        int from, to, samples, velocity;
    } cases[] = {
        {30, 90, 4410, 60},  // the worked case: 60 × 0.1 × 44100 / 4410
        {30, 90, 441, 127},  // clamped at the top
        {63, 64, 44100, 1},  // clamped at the bottom
        {0, 127, 4410, 64},  // from a pedal at rest: the standard velocity
    };
    for (const auto& c : cases) {
        // A new rig for each case, because the previous pedal position and its time are part of
        // the calculation.
        PedalRig rig;
        // The starting value is below 64 in these cases, so it plays nothing and only sets the
        // position and time that the next value is measured from.
        rig.midi(0xB0, 64, c.from);
        rig.run(c.samples, 441);
        rig.clear();
        rig.midi(0xB0, 64, c.to);
        const auto got = rig.notes();
        ASSERT_EQ(got.size(), 1u) << c.from << " to " << c.to;
        EXPECT_EQ(got[0].velocity(), c.velocity) << c.from << " to " << c.to << " in " << c.samples;
    }
}

TEST(ControllerToNote, EachSourceUsesItsOwnNotes)
{
    PedalRig rig;
    // Note settings have "none" as step 0, so a key is stored one step higher: key 64 is 65 / 128.
    rig.part->setParameter(ControllerToNote::kSostUp, float(64 + 1) / 128.0f); // up note 64
    // The controller number runs from 1 to 119, which makes 118 steps; number 20 is 19 / 118.
    rig.part->setParameter(ControllerToNote::kUserCC, (20.0f - 1.0f) / 118.0f);
    // A changed note setting sends an All Notes Off in the next block. This run takes it out of
    // the way before the cases are counted.
    rig.run(64, 64);
    rig.clear();
    const struct
    {
        int controller;
        int downKey;
        int upKey;
        int pressFlag;
    } cases[] = {{66, 37, 64, 1}, {67, 39, -1, 0}, {20, 60, -1, 0}};
    for (const auto& c : cases) {
        rig.clear();
        rig.midi(0xB0, c.controller, 100);
        auto got = rig.notes();
        size_t i = 0;
        // With an up note set, a press first ends that up note and then starts the down note, so
        // the start moves from index 0 to index 1.
        if (c.upKey >= 0) {
            ASSERT_GE(got.size(), 2u) << c.controller;
            EXPECT_EQ(got[0].kind(), 0x90);
            EXPECT_EQ(got[0].key(), c.upKey);
            i = 1;
        }
        ASSERT_EQ(got.size(), i + 1) << c.controller;
        EXPECT_EQ(got[i].kind(), 0x10);
        EXPECT_EQ(got[i].key(), c.downKey) << c.controller;
        EXPECT_EQ(got[i].bytes[16], c.pressFlag) << c.controller;
        rig.clear();
        rig.midi(0xB0, c.controller, 0);
        got = rig.notes();
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0].kind(), 0x90);
        EXPECT_EQ(got[0].key(), c.downKey);
        if (c.upKey >= 0) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1].key(), c.upKey);
            EXPECT_EQ(got[1].bytes[16], 1) << "a release marks its note";
        }
    }
}

// The button is a parameter, so its effect appears in the next block and not when it is set.
// Unlike the sostenuto press above, this press yields the down note alone, without an end for the
// up note 62.
TEST(ControllerToNote, UserTriggerPlaysTheUserNotesOnPressAndRelease)
{
    PedalRig rig;
    rig.part->setParameter(ControllerToNote::kUserUp, float(62 + 1) / 128.0f);
    rig.run(64, 64);
    rig.clear();
    rig.part->setParameter(ControllerToNote::kUserTrigger, 0.5f); // on from one half
    rig.run(64, 64);
    auto got = rig.notes();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind(), 0x10);
    EXPECT_EQ(got[0].key(), 60);
    EXPECT_EQ(got[0].bytes[16], 0);
    EXPECT_EQ(rig.at(0).size(), 1u) << "the button sends no All Notes Off";

    rig.clear();
    rig.part->setParameter(ControllerToNote::kUserTrigger, 0.0f);
    rig.run(64, 64);
    got = rig.notes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind(), 0x90);
    EXPECT_EQ(got[0].key(), 60);
    EXPECT_EQ(got[0].velocity(), 0);
    EXPECT_EQ(got[1].kind(), 0x10);
    EXPECT_EQ(got[1].key(), 62);
    EXPECT_EQ(got[1].bytes[16], 1);
}

// The setting may change while a note from the old key sounds, and its later release would name
// the new key. The processor therefore sends controller 123, value 0, once after the change.
TEST(ControllerToNote, ANoteSettingChangeEndsSoundingNotes)
{
    PedalRig rig;
    rig.part->setParameter(ControllerToNote::kSusDown, float(40 + 1) / 128.0f);
    EXPECT_TRUE(rig.at(0).empty()) << "sent from the audio thread's next block";
    rig.run(64, 64);
    ASSERT_EQ(rig.at(0).size(), 1u);
    const unsigned char allNotesOff[3] = {0xB0, 123, 0};
    EXPECT_EQ(std::memcmp(rig.at(0)[0].bytes, allNotesOff, 3), 0);
    rig.run(64, 64);
    EXPECT_EQ(rig.at(0).size(), 1u) << "once";
}

} // namespace

namespace {

// Defaults as the tables give them, read back through each record's type.
TEST(MidiProcessorTables, DefaultsReadAsTheirValueTexts)
{
    PartRowRig<MidiChord> chord;
    PartRowRig<ControllerToNote> pedals;
    PartRowRig<TuningScales> scales;
    PartRowRig<MidiTransformer> transformer;
    PartRowRig<LegatoIntervalControl> legato;
    PartRowRig<AlternationControl> alternation;
    // The chord indices are voice × 4 + record: 5 is the second voice's semitones, 9 the third
    // voice's semitones and 12 the fourth voice's switch.
    const struct
    {
        vxDSP* part;
        int index;
        const char* key;
        const char* label;
        const char* text;
    } cases[] = {
        {chord.part.get(), 5, "Semi2", "Note 2 Semi", "+3"},
        {chord.part.get(), 9, "Semi3", "Note 3 Semi", "+7"},
        {chord.part.get(), 12, "On4", "Note 4", "Off"},
        {chord.part.get(), 2, "Cent1", "Note 1 Cents", "0"},
        {pedals.part.get(), 0, "SusDown", "Sus Down", "35"},
        {pedals.part.get(), 7, "UserDown", "User On", "60"},
        {pedals.part.get(), 6, "UserCC", "User CC", "1"},
        {scales.part.get(), 0, "Length", "Length", "12"},
        {scales.part.get(), 2, "Depth", "Depth", "100.0"},
        {scales.part.get(), 4, "Select", "Select Scale", "Scale A"},
        {transformer.part.get(), 0, "Input", "Input", "Note Vel"},
        {transformer.part.get(), 4, "Output", "Output", "Mod Wheel"},
        {transformer.part.get(), 3, "Convert", "Convert", "Off"},
        {legato.part.get(), 3, "DownIntervals", "Down Intervals", "-5"},
        {legato.part.get(), 4, "UpIntervals", "Up Intervals", "5"},
        {alternation.part.get(), 2, "FirstAlt", "First Alternate", "1"},
        {alternation.part.get(), 3, "NumAlt", "Reset After", "-"},
        {alternation.part.get(), 5, "Dest", "Destination", "Zones"},
    };
    // Notes as plain numbers here; the process-wide setting is put back.
    const int octaveLabel = vxParameterTypeNote::octaveLabel();
    // Note texts depend on this setting, which is shared by the process. It is fixed here so that
    // 35 and 60 can be compared, and put back after the loop for other tests.
    vxParameterTypeNote::setOctaveLabel(0);
    for (const auto& c : cases) {
        const vxParameterInfo* r = c.part->getParameterInfo(c.index);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->key, c.key);
        EXPECT_STREQ(r->label, c.label);
        char text[vxParameterType::kTextSize] = {};
        // The current value goes through the type of its own record, so a wrong default and a
        // wrong range or format would both show up in the text.
        r->type->getValueText(text, c.part->getParameter(c.index));
        EXPECT_STREQ(text, c.text) << c.key;
    }
    vxParameterTypeNote::setOctaveLabel(octaveLabel);
    EXPECT_STREQ(transformer.part->getParameterInfo(2)->help, "Smoothing of output values");
    EXPECT_STREQ(pedals.part->getParameterInfo(9)->help, "Trigger the user-defined note(s)");
    EXPECT_STREQ(legato.part->getParameterInfo(0)->help, "Time to wait until previous note gets turned off");
    EXPECT_EQ(scales.part->getParameterCount(false), 5);
    EXPECT_EQ(scales.part->getParameterCount(true), 9);
}

} // namespace
