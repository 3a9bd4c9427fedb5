// The time effects' frame: note tables, delay-time types, synced and free
// times, and the registration every later type joins.
#include "engine/fx-time/TimeFrame.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Nox::T8;

namespace {

// Entries are compared with ==, so a table must hold the very float that the quotient rounds to,
// not a decimal close to it.
TEST(TimeNoteTables, MatchTheirListsWithExactThirds)
{
    struct Row
    {
        vxParameterTypeString& type;
        int count;
        const char* first;
        const char* last;
    };
    for (const Row& r : {Row{delayNoteChoices(), kDelayNoteCount, "16", "8/4"},
                         Row{wideDelayNoteChoices(), kWideDelayNoteCount, "32", "8/4"},
                         Row{noteDivisorChoices(), kNoteDivisorCount, "1/64", "4/4"}}) {
        int count = 0;
        const char* const* names = r.type.getChoices(&count);
        ASSERT_EQ(count, r.count);
        EXPECT_STREQ(names[0], r.first);
        EXPECT_STREQ(names[count - 1], r.last);
        // Steps are the gaps between choices, one fewer than their number.
        EXPECT_EQ(r.type.getStepCount(), r.count - 1);
    }
    EXPECT_EQ(DelayNoteBeats[1], 1.0f / 3.0f);
    EXPECT_EQ(DelayNoteBeats[7], 4.0f / 3.0f);
    EXPECT_EQ(DelayNoteBeats[10], 8.0f / 3.0f);
    EXPECT_EQ(DelayNoteBeats[6], 1.0f); // "4"
    // With 16 steps, 0.5 lands on index 8.
    EXPECT_EQ(DelayNoteBeats[8], 1.5f); // "4D", picked by 0.5
    EXPECT_EQ(WideDelayNoteBeats[4], 2.0f / 3.0f);
    EXPECT_EQ(WideDelayNoteBeats[8], 1.5f); // "8D", JasperDelay's default
    EXPECT_EQ(WideDelayNoteBeats[19], 16.0f);
    // The divisors' thirds are six-decimal numbers, not exact thirds.
    EXPECT_EQ(NoteDivisors[9], 1.333333f);
    EXPECT_NE(NoteDivisors[9], 4.0f / 3.0f);
    EXPECT_EQ(NoteDivisors[12], 0.666667f);
    EXPECT_EQ(NoteDivisors[15], 0.333333f);
    // Unlike the three entries above, this one is the single-precision quotient itself.
    EXPECT_EQ(NoteDivisors[3], 16.0f / 3.0f);
}

// Joins value and unit as "361|ms", so one comparison covers both and shows whether they change
// over together.
std::string display(const vxParameterType& type, float x)
{
    char value[vxParameterType::kTextSize] = {};
    char unit[vxParameterType::kTextSize] = {};
    type.getValueText(value, x);
    type.getUnitText(unit, x);
    return std::string(value) + "|" + unit;
}

TEST(TimeTypes, ShowMillisecondsThenSeconds)
{
    struct Row
    {
        const vxParameterType& type;
        float x;
        const char* shown;
    };
    // The time is 1 + 3999 * x * x milliseconds, and the half type shows half of it. For x = 0.3
    // that is 360.9, shown as 361; for 0.6 it is 1440.6, shown as 720. At x = 0 the half type has
    // 0.5 ms and still shows 1, not 0.
    const Row rows[] = {
        {delayTimeType, 0.0f, "1|ms"},
        {delayTimeType, 0.3f, "361|ms"},
        {delayTimeType, 0.3532f, "500|ms"},
        {delayTimeType, 0.5f, "1.00|s"},
        {delayTimeType, 1.0f, "4.00|s"},
        {halfDelayTimeType, 0.0f, "1|ms"},
        {halfDelayTimeType, 0.01f, "1|ms"},
        {halfDelayTimeType, 0.6f, "720|ms"},
        {halfDelayTimeType, 0.44f, "388|ms"},
        {halfDelayTimeType, 1.0f, "2.00|s"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(display(r.type, r.x), r.shown) << r.x;

    // Seconds from the value where the shown time reaches 999.5 ms.
    const float plain = 999.5f * 2.0f;
    const float at = std::sqrt((plain - 1.0f) / 3999.0f);
    // One float to either side of the boundary. Skipping four characters drops "999|", so a value
    // of any other width would fail here too.
    EXPECT_EQ(display(halfDelayTimeType, std::nextafter(at, 0.0f)).substr(4), "ms");
    EXPECT_EQ(display(halfDelayTimeType, std::nextafter(at, 1.0f)), "1.00|s");
}

TEST(TimeTypes, ReadTypedTimesBack)
{
    struct Row
    {
        const vxParameterType& type;
        const char* text;
        float plain; // milliseconds of the squared law
    };
    // The half type takes the typed time as the shown one, so 720 ms means a plain 1440. A bare
    // "2" is read as milliseconds, and 9 s is clamped to the 4000 ms maximum.
    const Row rows[] = {
        {delayTimeType, "1.25 s", 1250.0f}, {delayTimeType, "361 ms", 361.0f}, {delayTimeType, "2", 2.0f},
        {delayTimeType, "9 s", 4000.0f},    {halfDelayTimeType, "720 ms", 1440.0f},
        {halfDelayTimeType, "1.5 s", 3000.0f},
    };
    for (const Row& r : rows) {
        const float x = r.type.parseText(r.text, 0.3f);
        EXPECT_NEAR(r.type.toPlain(x), r.plain, 0.01f) << r.text;
    }
    // Text without a number gives back the second argument unchanged.
    EXPECT_EQ(delayTimeType.parseText("soon", 0.3f), 0.3f);
}

TEST(TimeFrames, SyncedNotesAreHalvedInFloatingPointUntilTheyFit)
{
    // A delay of b frames needs 2 * b ring values, so this ring holds at most 176400 frames. A
    // delay of exactly that length fits; 352800 is halved once and 705600 twice.
    const int ring = 2 * 4 * 44100;
    EXPECT_EQ(syncedDelayFrames(22050.0, 1.0f, ring), 22050.0f);
    EXPECT_EQ(syncedDelayFrames(44100.0, 8.0f, ring), 176400.0f);  // 60 BPM "8/4"
    EXPECT_EQ(syncedDelayFrames(88200.0, 8.0f, ring), 176400.0f);  // 30 BPM
    EXPECT_EQ(syncedDelayFrames(88200.0, 8.0f, 0), 705600.0f);     // no ring: no halving
    // The product is taken in single precision.
    EXPECT_EQ(syncedDelayFrames(22050.3, 1.0f / 3.0f, ring), float(22050.3) * (1.0f / 3.0f));
    // Halving stops at the first fit, so the result lies above a quarter of the ring and at most
    // at half of it. Halving alone never brings infinity down, yet a finite delay must come back.
    for (double spb : {1e12, 1e300, std::numeric_limits<double>::infinity()}) {
        const float b = syncedDelayFrames(spb, 8.0f, ring);
        EXPECT_LE(2.0f * std::floor(b), float(ring)) << spb;
        EXPECT_GT(b, float(ring) / 4.0f) << spb;
    }
    // A beat length that is not a number or is negative gives no delay at all.
    EXPECT_EQ(syncedDelayFrames(std::numeric_limits<double>::quiet_NaN(), 1.0f, ring), 0.0f);
    EXPECT_EQ(syncedDelayFrames(-5.0, 1.0f, ring), 0.0f);

    EXPECT_FLOAT_EQ(freeDelayFrames(1.0f, 44100.0f, ring), 176400.0f);
    EXPECT_FLOAT_EQ(freeDelayFrames(0.0f, 44100.0f, ring), 44.1f);
    // Free times are clamped and not halved: repeated halving of 176400 would end at about 344.5,
    // not at the limit of 500.
    EXPECT_EQ(freeDelayFrames(1.0f, 44100.0f, 1000), 500.0f);
}

TEST(TimeEffectsRegistry, CreatesEveryTypeByName)
{
    // Registration has to come before the lookups by name.
    registerEngineModules();
    for (const char* name : {"Delay", "DynamicDelay", "JasperDelay"}) {
        const ModuleTypeEntry* type = findModuleType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_NE(type->creator, nullptr) << name;
        EXPECT_EQ(type->category, kCategoryAudio) << name;
    }
}

} // namespace
