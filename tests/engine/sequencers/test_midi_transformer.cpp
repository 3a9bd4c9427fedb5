// "MidiTransformer": one kind of MIDI value mapped through a four-point
// curve, rewritten in place, converted into another kind, or replacing or
// offsetting events of the output kind.
#include "MidiProcessorRig.h"

#include "engine/sequencers/MidiTransformer.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::intAt;
using seqtest::PartRowRig;

namespace {

// Normalised value of a choice of Input or Output.
float kindChoice(int choice) { return float(choice) / 8.0f; }
// Four choices spread over 0 to 1. As the tests use them, 0 rewrites the event in place, 1
// converts it to the output kind, 2 replaces the value of output events and 3 offsets it.
float convertChoice(int choice) { return float(choice) / 3.0f; }
// Choice numbers for both Input and Output, passed through kindChoice: kExpression, 5, becomes
// 0.625.
enum Kind { kPitch = 0, kVelocity = 1, kBend = 2, kAftertouch = 3, kModWheel = 4, kExpression = 5 };

// Sets input, convert mode and output before an event is sent. The default constructor leaves the
// module's own defaults, which the velocity tests rely on.
struct TransformerRig : PartRowRig<MidiTransformer>
{
    TransformerRig(int input, int convert, int output)
    {
        part->setParameter(MidiTransformer::kInput, kindChoice(input));
        part->setParameter(MidiTransformer::kConvert, convertChoice(convert));
        part->setParameter(MidiTransformer::kOutput, kindChoice(output));
    }
    TransformerRig() = default;
    std::string text()
    {
        int length = 0;
        const char* t = static_cast<const char*>(part->getData(MidiTransformer::kDataDisplayText, &length));
        // The reported length counts the terminator, so an empty text has length 1.
        EXPECT_EQ(length, int(std::strlen(t)) + 1);
        return t;
    }
    // The answer is a pair of floats, 8 bytes, and the first one is the input value before the
    // curve.
    float lastInput()
    {
        int length = 0;
        const auto* v = static_cast<const float*>(part->getData(MidiTransformer::kDataInOut, &length));
        EXPECT_EQ(length, 8);
        return v[0];
    }
};

// Velocities 1 to 127 map to 0 to 1 as (v - 1) / 126 and back as int(126 x + 1.5). With the
// default curve this must return each velocity exactly, without rounding drift.
TEST(MidiTransformer, DefaultsKeepEveryVelocity)
{
    TransformerRig rig;
    for (int velocity = 1; velocity <= 127; ++velocity) {
        rig.clear();
        rig.note(60, velocity);
        ASSERT_EQ(rig.at(0).size(), 1u);
        EXPECT_EQ(rig.at(0)[0].velocity(), velocity);
        EXPECT_EQ(rig.at(0)[0].key(), 60);
    }
}

TEST(MidiTransformer, NoteEndsPassUnchangedWhateverTheCurve)
{
    // Read as values, a note end lies below every curve and would be dropped.
    TransformerRig rig;
    rig.part->setParameter(MidiTransformer::kFirstPoint, 0.5f); // X0
    for (int convert = 0; convert < 4; ++convert) {
        rig.part->setParameter(MidiTransformer::kConvert, convertChoice(convert));
        rig.clear();
        // A note end arrives in three forms: an engine note with velocity 0, a MIDI note-off, and
        // a MIDI note-on with velocity 0.
        rig.note(60, 0);
        rig.midi(0x80, 60, 0);
        rig.midi(0x90, 60, 0);
        ASSERT_EQ(rig.at(0).size(), 3u) << convert;
        EXPECT_EQ(rig.at(0)[0].kind(), 0x10);
        EXPECT_EQ(rig.at(0)[0].velocity(), 0);
    }
}

TEST(MidiTransformer, AValueOutsideTheCurveRemovesTheEvent)
{
    TransformerRig rig;
    rig.part->setParameter(MidiTransformer::kFirstPoint, 0.5f);     // X0
    rig.part->setParameter(MidiTransformer::kFirstPoint + 6, 0.9f); // X3
    for (const int velocity : {10, 63, 64, 100, 114, 127}) {
        // The rig collects its output, so the previous velocity's event has to go before the count
        // means anything.
        rig.clear();
        rig.note(60, velocity);
        // Both ends of the curve belong to it. Velocity 64 is 63 / 126 = 0.5 and stays, while 63
        // is about 0.492 and goes. At the top 114 is about 0.897 and stays.
        const float f = float(velocity - 1) / 126.0f;
        EXPECT_EQ(rig.at(0).size(), f >= 0.5f && f <= 0.9f ? 1u : 0u) << velocity;
    }
}

TEST(MidiTransformer, ASegmentOfNoWidthTakesItsLeftValue)
{
    TransformerRig rig;
    // Moves X2 onto X3, so the last segment has no width and an input of 1 falls right on it.
    rig.part->setParameter(MidiTransformer::kFirstPoint + 4, 1.0f); // X2
    rig.part->setParameter(MidiTransformer::kFirstPoint + 5, 0.2f); // Y2
    rig.note(60, 127);
    ASSERT_EQ(rig.at(0).size(), 1u);
    // Y2 wins over Y3: 0.2 × 126 + 1.5 = 26.7, which truncates to velocity 26.
    EXPECT_EQ(rig.at(0)[0].velocity(), int(0.2f * 126.0f + 1.5f));
}

TEST(MidiTransformer, ConvertOnReplacesModWheelByAnEngineBend)
{
    // The wheel at 127 is 1.0 on the curve, and an engine bend runs from -1 to 1, so the bend is
    // 1.0 as well.
    TransformerRig rig(kModWheel, 1, kBend);
    rig.midi(0xB0, 1, 127);
    rig.midi(0xB0, 7, 127); // another controller passes
    ASSERT_EQ(rig.at(0).size(), 2u);
    const auto& bend = rig.at(0)[0];
    EXPECT_EQ(bend.kind(), 0x30);
    EXPECT_EQ(bend.bytes[1], 2);
    EXPECT_EQ(bend.bytes[2], 2);
    EXPECT_FLOAT_EQ(floatAt(bend, 4), 1.0f);
    EXPECT_FLOAT_EQ(floatAt(bend, 8), 0.0f);
    EXPECT_EQ(rig.at(0)[1].kind(), 0xB0);
    rig.clear();
    rig.run(44100, 441);
    EXPECT_TRUE(rig.at(0).empty()) << "without smoothing nothing more goes out";
}

TEST(MidiTransformer, SmoothingSendsABendEveryBlockUntilItArrives)
{
    TransformerRig rig(kModWheel, 1, kBend);
    rig.part->setParameter(MidiTransformer::kSmooth, 0.1f); // 1 s over the full range
    rig.midi(0xB0, 1, 127);
    ASSERT_EQ(rig.at(0).size(), 1u);
    EXPECT_FLOAT_EQ(floatAt(rig.at(0)[0], 4), -1.0f) << "the glide starts where the value was";
    rig.clear();
    // A tenth of a second at 44100 Hz, so a glide of one second takes about ten blocks. The run of
    // twenty lasts twice as long, to show that the bends stop on arrival.
    const int block = 4410;
    rig.run(20 * block, block);
    const auto& got = rig.at(0);
    // One more bend is allowed because the last small step may fall into an eleventh block through
    // rounding.
    ASSERT_GE(got.size(), 10u);
    ASSERT_LE(got.size(), 11u);
    float previous = -1.0f;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind(), 0x30);
        EXPECT_EQ(got[i].sample, std::int64_t(i) * block) << "one per block";
        // Strictly rising, so a bend that repeats the value already reached would fail.
        EXPECT_GT(floatAt(got[i], 4), previous);
        previous = floatAt(got[i], 4);
    }
    EXPECT_FLOAT_EQ(previous, 1.0f);
}

// The two data bytes form a 14-bit number, low seven bits first, with its centre at 8192. Bytes 0
// and 96 make 12288, which is 4096 above the centre; that gives about 0.754, and × 127 it rounds
// to controller value 96.
TEST(MidiTransformer, MidiPitchBendMapsToTheUnitRangeAndKeepsItsBytes)
{
    const struct
    {
        int data1, data2;
        float value;
        int controller;
        const char* text;
    } cases[] = {
        {127, 127, 1.0f, 127, "Pitch Bend = 8191"},
        {0, 64, 0.5f, 64, "Pitch Bend = 0"},
        {0, 0, 0.0f, 0, "Pitch Bend = -8192"},
        {0, 96, 0.5f + 4096.0f / 16128.0f, 96, "Pitch Bend = 4096"},
    };
    for (const auto& c : cases) {
        TransformerRig convert(kBend, 1, kModWheel);
        convert.midi(0xE0, c.data1, c.data2);
        EXPECT_FLOAT_EQ(convert.lastInput(), c.value) << c.text;
        ASSERT_EQ(convert.at(0).size(), 1u);
        EXPECT_EQ(convert.at(0)[0].kind(), 0xB0);
        EXPECT_EQ(convert.at(0)[0].velocity(), c.controller) << c.text;
        EXPECT_EQ(convert.text(), c.text);

        // Rewriting in place with the default curve must give back the same bytes, although the
        // value went through a float on the way.
        TransformerRig rewrite(kBend, 0, kModWheel);
        rewrite.midi(0xE0, c.data1, c.data2);
        ASSERT_EQ(rewrite.at(0).size(), 1u);
        const unsigned char expected[3] = {0xE0, std::uint8_t(c.data1), std::uint8_t(c.data2)};
        EXPECT_EQ(std::memcmp(rewrite.at(0)[0].bytes, expected, 3), 0) << c.text;
    }
}

TEST(MidiTransformer, ReplaceAndOffsetActOnEventsOfTheOutputKind)
{
    // Controller 7 events count as the kExpression kind here. Their own value 10 is dropped for
    // the last mapped input.
    TransformerRig replace(kModWheel, 2, kExpression);
    replace.midi(0xB0, 1, 127);
    replace.midi(0xB0, 7, 10);
    ASSERT_EQ(replace.at(0).size(), 2u);
    EXPECT_EQ(replace.at(0)[0].velocity(), 127) << "the input passes";
    EXPECT_EQ(replace.at(0)[1].velocity(), 127) << "the output kind takes the mapped value";

    // In offset mode the middle of the curve means no change. Wheel 64 lies just above it, and 2 ×
    // 64/127 - 1 = 1/127 raises 10 by one.
    TransformerRig offset(kModWheel, 3, kExpression);
    offset.midi(0xB0, 1, 64);
    offset.midi(0xB0, 7, 10);
    ASSERT_EQ(offset.at(0).size(), 2u);
    EXPECT_EQ(offset.at(0)[1].velocity(), 11) << "2 × 64/127 + 10/127 - 1";

    // The note's velocity becomes a key: 127 maps to 1.0 and so to key 127. The new note has a
    // velocity of 80, not the one that was played.
    TransformerRig pitch(kVelocity, 1, kPitch);
    pitch.note(60, 127);
    ASSERT_EQ(pitch.at(0).size(), 1u);
    EXPECT_EQ(pitch.at(0)[0].kind(), 0x10);
    EXPECT_EQ(pitch.at(0)[0].key(), 127);
    EXPECT_EQ(pitch.at(0)[0].velocity(), 80);
    EXPECT_EQ(pitch.at(0)[0].bytes[16], 1);
    EXPECT_FLOAT_EQ(floatAt(pitch.at(0)[0], 12), 1.0f);

    TransformerRig transpose(kPitch, 0, kModWheel);
    // 0.5 × 127 = 63.5 rounds to 64. The event keeps its key 127 and carries the difference, -63,
    // as a separate transposition.
    transpose.part->setParameter(MidiTransformer::kFirstPoint + 7, 0.5f); // Y3: the top key sounds at 64
    transpose.note(127, 100);
    ASSERT_EQ(transpose.at(0).size(), 1u);
    EXPECT_EQ(transpose.at(0)[0].key(), 127);
    EXPECT_EQ(intAt(transpose.at(0)[0], 4), 64 - 127);

    TransformerRig pressure(kModWheel, 1, kAftertouch);
    pressure.midi(0xB0, 1, 127);
    ASSERT_EQ(pressure.at(0).size(), 1u);
    EXPECT_EQ(pressure.at(0)[0].kind(), 0xD0);
    // Channel pressure has its value in the first data byte, where a note has its key, so key()
    // reads it.
    EXPECT_EQ(pressure.at(0)[0].key(), 127);
}

TEST(MidiTransformer, RandomOffsetsComeFromTheEngineGenerator)
{
    auto run = [] {
        TransformerRig rig;
        rig.part->setParameter(MidiTransformer::kRandom, 1.0f);
        // Seeded after the rig is set up and right before the notes, so both runs draw the same
        // numbers.
        platform::seedRandom15(3);
        std::vector<int> velocities;
        for (int i = 0; i < 32; ++i) {
            rig.clear();
            rig.note(60, 64);
            velocities.push_back(rig.at(0).at(0).velocity());
        }
        return velocities;
    };
    const auto first = run();
    EXPECT_EQ(run(), first);
    bool varied = false;
    for (int v : first) {
        // The offset is limited to 1 at the bottom, since a velocity of 0 would turn the note into
        // a note end.
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 127);
        // Without this the test would also pass if the random amount had no effect.
        varied = varied || v != 64;
    }
    EXPECT_TRUE(varied);
}

TEST(MidiTransformer, DisplayTextsFollowTheLastEvent)
{
    TransformerRig rig;
    EXPECT_EQ(rig.text(), "");
    // Builds an engine bend from a note event by changing the kind byte and writing the bend, -1
    // to 1, at byte 4. A full bend of 1.0 is shown as 8191, like its MIDI counterpart.
    auto bend = seqtest::engineNote(0, 0);
    bend.bytes[0] = 0x30;
    bend.writeFloat(4, 1.0f);
    const struct
    {
        std::function<void()> send;
        const char* text;
    } cases[] = {
        {[&] { rig.note(60, 100); }, "Note 60, vel = 100"},
        {[&] { rig.note(61, 0); }, "Note Off 61"},
        {[&] { rig.midi(0x80, 62, 0); }, "Note Off 62"},
        {[&] { rig.midi(0x90, 63, 5); }, "Note 63, vel = 5"},
        {[&] { rig.midi(0xB3, 7, 99); }, "Controller 7 = 99"},
        {[&] { rig.midi(0xD0, 42, 0); }, "Aftertouch = 42"},
        {[&] { rig.send(bend); }, "Pitch Bend = 8191"},
        {[&] { rig.midi(0xC0, 5, 0); }, ""},
    };
    // The rows share one rig and run in order, so each text must replace the one before. The
    // program change at the end has no text of its own and has to clear the bend's.
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(rig.text(), c.text);
    }
}

} // namespace
