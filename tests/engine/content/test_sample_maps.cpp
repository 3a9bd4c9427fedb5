// SFZ and Halion sample maps through the content store: the opcodes, notes
// and sample names, zone order and lookup, the path variants of Halion
// programs, maps that name maps, and tables of malformed maps.
#include "ContentTestSupport.h"

#include "engine/content/ContentStore.h"
#include "engine/content/SampleMaps.h"
#include "engine/core/Debug.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace content_test;
using Nox::T8::Sample;
using Nox::T8::SampleMapHalion;
using Nox::T8::SampleMapSFZ;
using Nox::T8::SampleZoneMap;
using Nox::T8::T8ContentItem;

namespace {

struct RecordingListener : T8ContentListener
{
    // Code and path in the order they came; a null path is kept as "(null)", since a std::string
    // cannot be built from a null pointer.
    std::vector<std::pair<int, std::string>> notices;
    void notify(int code, const char* path) override { notices.emplace_back(code, path ? path : "(null)"); }
    int count(int code) const
    {
        int n = 0;
        for (const auto& notice : notices)
            n += notice.first == code;
        return n;
    }
};

// Mono, 16-bit, 44100 Hz. The frame count serves as the file's identity: tests tell which file a
// zone got by sample->frames.
Bytes wav(int frames)
{
    return riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", rampData16(frames))});
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

std::vector<const SampleZone*> zonesOf(const SampleZoneMap& map)
{
    std::vector<const SampleZone*> zones;
    for (const SampleZone* z = map.firstZone(); z; z = z->next)
        zones.push_back(z);
    return zones;
}

// A fresh folder per test, with samples of distinct lengths to tell them apart.
class SampleMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = scratchPath(std::string("maps-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        folder += "/";
        writeFile(folder + "kick.wav", wav(100));
        writeFile(folder + "snare.wav", wav(200));
        writeFile(folder + "My Kick 01.wav", wav(300));
        store.setListener(&listener);
    }
    // Items go back while the store still exists. The members are destroyed after this, the store
    // before the listener, as it is declared later.
    void TearDown() override
    {
        for (T8ContentItem* item : held)
            item->release();
        store.setListener(nullptr);
    }

    // Writes the file, then loads it by its path. Null means that the store gave nothing or an
    // item that is no zone map; an item given is held either way and released in TearDown, so
    // tests do not release the result.
    SampleZoneMap* loadMap(const std::string& name, const Bytes& bytes)
    {
        writeFile(folder + name, bytes);
        T8ContentItem* item = store.load((folder + name).c_str(), true, false);
        if (!item)
            return nullptr;
        held.push_back(item);
        return dynamic_cast<SampleZoneMap*>(item);
    }

    SampleZoneMap* sfz(const std::string& body) { return loadMap("map.sfz", text(body)); }

    platform::ScopedDebugCapture capture;
    RecordingListener listener;
    T8ContentStore store;
    std::string folder;
    std::vector<T8ContentItem*> held;
};

} // namespace

TEST_F(SampleMapTest, SfzKeysNotesAndNames)
{
    // A note name gives (octave + 1) x 12 plus the step, so c4 is 60; key sets the low, high and
    // root key together.
    SampleZoneMap* map = sfz("<region> sample=kick.wav key=c4\n");
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->isSample());
    EXPECT_EQ(map->size(), 0u);
    auto zones = zonesOf(*map);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0]->lowKey, 60);
    EXPECT_EQ(zones[0]->highKey, 60);
    EXPECT_EQ(zones[0]->rootKey, 60);
    EXPECT_EQ(zones[0]->sample->frames, 100);
    EXPECT_EQ(map->zoneFor(60, 100), zones[0]);
    EXPECT_EQ(map->zoneFor(59, 100), nullptr);
    EXPECT_EQ(map->zoneFor(61, 100), nullptr);

    struct Row
    {
        const char* opcodes;
        int lowKey, highKey;
    };
    // g2 is 3 x 12 + 7 = 43. b9 would be 131 and is held at 127. A flat on c wraps within its
    // octave, so cb4 is 60 + 11 = 71, and with eb4 = 63 the range stays reversed: the ends are not
    // swapped.
    const Row rows[] = {
        {"lokey=g2 hikey=c#3", 43, 49}, {"lokey=G2 hikey=C#3", 43, 49}, {"lokey=c-1 hikey=b9", 0, 127},
        {"lokey=cb4 hikey=eb4", 71, 63}, {"lokey=36 hikey=48", 36, 48},  {"lokey=-5 hikey=300", 0, 127},
    };
    int n = 0;
    for (const Row& row : rows) {
        SampleZoneMap* m = loadMap("keys" + std::to_string(n++) + ".sfz",
                                   text(std::string("<region>\nsample=kick.wav\n") + row.opcodes + "\n"));
        ASSERT_NE(m, nullptr) << row.opcodes;
        ASSERT_NE(m->firstZone(), nullptr);
        EXPECT_EQ(m->firstZone()->lowKey, row.lowKey) << row.opcodes;
        EXPECT_EQ(m->firstZone()->highKey, row.highKey) << row.opcodes;
    }

    // A name of several words, digits included, and an opcode behind it.
    map = loadMap("words.sfz", text("<region> sample=My Kick 01.wav lokey=36\n"));
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->firstZone(), nullptr);
    EXPECT_EQ(map->firstZone()->sample->frames, 300);
    EXPECT_EQ(map->firstZone()->lowKey, 36);
    EXPECT_EQ(std::string(map->firstZone()->sample->name()), folder + "My Kick 01.wav");
}

TEST_F(SampleMapTest, SfzZoneValuesOrderAndLookup)
{
    // The group's lovel and volume reach the regions below it unless a region sets its own, as the
    // third and fourth do with lovel=0. The sample named in the comment must give no zone.
    SampleZoneMap* map = sfz("// a comment naming sample=snare.wav\n"
                             "<group> lovel=10 volume=-6\n"
                             "<region> sample=kick.wav lokey=60 hikey=90 tune=50 transpose=-2\n"
                             "<region> sample=snare.wav lokey=36 hikey=72 pitch_keytrack=0 pitch_keycenter=50\n"
                             "<region> sample=kick.wav lokey=36 hikey=48 lovel=0 hivel=63 pitch_keycenter=d#3\n"
                             "<region> sample=snare.wav lokey=36 hikey=72 lovel=0 hivel=127\n"
                             "<region> lokey=1\n"); // no sample: no zone
    ASSERT_NE(map, nullptr);
    auto zones = zonesOf(*map);
    ASSERT_EQ(zones.size(), 4u);
    // Sorted by low key x 128 + low velocity; the last of two equal ones behind.
    EXPECT_EQ(zones[0]->lowKey, 36);
    // The sort values here are 36 x 128 + 0 = 4608 twice, 36 x 128 + 10 = 4618 and 60 x 128 + 10 =
    // 7690.
    EXPECT_EQ(zones[0]->lowVelocity, 0);
    EXPECT_EQ(zones[0]->sample->frames, 100);
    EXPECT_EQ(zones[0]->rootKey, 51);
    EXPECT_EQ(zones[1]->lowVelocity, 0);
    EXPECT_EQ(zones[1]->sample->frames, 200);
    EXPECT_EQ(zones[2]->lowKey, 36);
    EXPECT_EQ(zones[2]->lowVelocity, 10);
    EXPECT_EQ(zones[2]->rootKey, 0); // key tracking off
    EXPECT_EQ(zones[3]->lowKey, 60);
    EXPECT_EQ(zones[3]->lowVelocity, 10);
    // transpose counts semitones and tune hundredths of one: -2 + 50 / 100.
    EXPECT_FLOAT_EQ(zones[3]->tuning, -1.5f);
    // The group's -6 dB as a factor: 10^(-6 / 20), about 0.501.
    for (const SampleZone* z : zones)
        EXPECT_NEAR(z->gain, std::pow(10.0, -0.3), 1e-6);

    // The first zone holding both values answers.
    EXPECT_EQ(map->zoneFor(40, 30), zones[0]);
    // Velocity 100 is above the 63 of the first zone, so the second answers. zones[2] can never
    // answer: its keys and velocities lie wholly within those of zones[1], which comes earlier.
    EXPECT_EQ(map->zoneFor(40, 100), zones[1]);
    EXPECT_EQ(map->zoneFor(65, 5), zones[1]);
    EXPECT_EQ(map->zoneFor(80, 50), zones[3]);
    EXPECT_EQ(map->zoneFor(80, 5), nullptr);
    EXPECT_EQ(map->zoneFor(20, 5), nullptr);
    // One reference per zone: kick twice, snare twice.
    EXPECT_EQ(zones[0]->sample->referenceCount(), 2);
    EXPECT_EQ(zones[1]->sample->referenceCount(), 2);
}

TEST_F(SampleMapTest, SfzKeysAndVelocitiesOutsideTheMidiRangeAreHeldAtItsEnds)
{
    struct Row
    {
        const char* opcodes;
        int lowKey, highKey, lowVelocity, highVelocity, rootKey;
    };
    // A value is clamped, not refused: lovel=200 hivel=255 becomes 127 to 127, which velocity 127
    // can still reach, where unclamped it would match no MIDI note. key carries its clamped value
    // into the root key too; with neither key nor pitch_keycenter the root is 60.
    const Row rows[] = {
        {"hikey=300", 0, 127, 0, 127, 60},
        {"lokey=-1 hikey=-3", 0, 0, 0, 127, 60},
        {"lovel=-1 hivel=128", 0, 127, 0, 127, 60},
        {"lovel=200 hivel=255", 0, 127, 127, 127, 60},
        {"key=256", 127, 127, 0, 127, 127},
        {"key=-1", 0, 0, 0, 127, 0},
        {"pitch_keycenter=1000", 0, 127, 0, 127, 127},
    };
    int n = 0;
    for (const Row& row : rows) {
        SampleZoneMap* m = loadMap("range" + std::to_string(n++) + ".sfz",
                                   text(std::string("<region> sample=kick.wav ") + row.opcodes + "\n"));
        ASSERT_NE(m, nullptr) << row.opcodes;
        const SampleZone* zone = m->firstZone();
        ASSERT_NE(zone, nullptr) << row.opcodes;
        EXPECT_EQ(zone->lowKey, row.lowKey) << row.opcodes;
        EXPECT_EQ(zone->highKey, row.highKey) << row.opcodes;
        EXPECT_EQ(zone->lowVelocity, row.lowVelocity) << row.opcodes;
        EXPECT_EQ(zone->highVelocity, row.highVelocity) << row.opcodes;
        EXPECT_EQ(zone->rootKey, row.rootKey) << row.opcodes;
        // The zone plays the notes at the ends of its ranges.
        EXPECT_EQ(m->zoneFor(row.highKey, row.highVelocity), zone) << row.opcodes;
    }
}

TEST_F(SampleMapTest, SfzNamesRelativeToTheMapOrAbsolute)
{
    std::filesystem::create_directories(folder + "sub/samples");
    writeFile(folder + "sub/samples/hat.wav", wav(400));
    writeFile(folder + "sub/inner.sfz", text("<region> sample=samples/hat.wav\n<region> sample=" + folder +
                                             "kick.wav\n<region> sample=samples\\hat.wav lokey=5\n"));
    T8ContentItem* item = store.load((folder + "sub/inner.sfz").c_str(), true, false);
    ASSERT_NE(item, nullptr);
    held.push_back(item);
    auto zones = zonesOf(*dynamic_cast<SampleZoneMap*>(item));
    ASSERT_EQ(zones.size(), 3u);
    EXPECT_EQ(zones[0]->sample->frames, 400);
    EXPECT_EQ(zones[1]->sample->frames, 100);
    EXPECT_EQ(zones[2]->sample, zones[0]->sample); // backslashes name the same file
}

TEST_F(SampleMapTest, AMapWithoutZonesIsDiscardedSilently)
{
    Nox::T8::setDebugMask(0);
    capture.clear();
    // Three ways to end without a zone: no sample named, no text at all, a sample that does not
    // exist. The store then returns null, not an empty map.
    EXPECT_EQ(sfz("<region> lokey=1\n<group>\n"), nullptr);
    EXPECT_EQ(sfz(""), nullptr);
    EXPECT_EQ(sfz("<region> sample=missing.wav\n"), nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(SampleMapTest, MapsNeverLoadMaps)
{
    writeFile(folder + "other.wav", text("not audio at all"));
    // Itself, a second map naming it back, a Halion program, a file that is
    // not a sample: none gives a zone; the sample beside them does.
    writeFile(folder + "b.sfz", text("<region> sample=a.sfz\n<region> sample=snare.wav\n"));
    writeFile(folder + "prog.fxp", text("<region> sample=kick.wav\n"));
    SampleZoneMap* a = loadMap("a.sfz", text("<region> sample=a.sfz\n<region> sample=b.sfz\n"
                                             "<region> sample=prog.fxp\n<region> sample=other.wav\n"
                                             "<region> sample=kick.wav\n"));
    ASSERT_NE(a, nullptr);
    auto zones = zonesOf(*a);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0]->sample->frames, 100);
    // The raw item was released again: idle now, and unloaded by the countdown.
    for (int i = 0; i < T8ContentStore::kIdlePassesBeforeUnload; ++i)
        store.collectUnused();
    bool unloaded = false;
    for (const auto& notice : listener.notices)
        unloaded |= notice.first == T8ContentListener::kUnloaded && notice.second == folder + "other.wav";
    EXPECT_TRUE(unloaded);

    // Loaded on its own, b is a map with its sample; a inside it is refused.
    SampleZoneMap* b = loadMap("b.sfz", text("<region> sample=a.sfz\n<region> sample=snare.wav\n"));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(zonesOf(*b).size(), 1u);
    EXPECT_EQ(b->firstZone()->sample->frames, 200);
}

// --- Halion programs ---------------------------------------------------------

namespace {

// One zone as the tests want it stored; halionRecord turns it into bytes. The defaults make a zone
// that loads, so a test changes just the fields it is about.
struct HalionZone
{
    std::int32_t version = 4110;
    std::string path = "C:\\Program\\Drums\\kick.wav";
    std::uint8_t lowKey = 36, highKey = 48, lowVelocity = 1, highVelocity = 127;
    std::uint8_t rootKey = 40;
    std::uint32_t fixedPitch = 0;
    // The expected tuning is (octave - 5) x 12 + semitone + 2 x fine - 1. The defaults give 0 + 2
    // + 0.5 - 1 = 1.5; octave 4, semitone -1 and fine -0.5 give -12 - 1 - 1 - 1 = -15.
    std::int32_t octave = 5, semitone = 2;
    float fine = 0.25f;
    double gain = 0.5;
};

// Overwrites in place and grows the buffer with zeros where it is too short, so fields can be
// written in any order and gaps read as 0. An empty value just extends the buffer as far as the
// given offset.
void putAt(Bytes& b, size_t at, const Bytes& value)
{
    if (b.size() < at + value.size())
        b.resize(at + value.size());
    std::copy(value.begin(), value.end(), b.begin() + std::ptrdiff_t(at));
}

Bytes be32(std::uint32_t v)
{
    Bytes b;
    putBE(b, v, 4);
    return b;
}

// Builds a record as tag, big endian data length and data. The data opens with the version, four
// zero bytes and two strings closed by a zero, so the fields behind them have no fixed place: most
// offsets count from the end of the second string.
Bytes halionRecord(const HalionZone& z)
{
    Bytes data;
    putBE(data, std::uint32_t(z.version), 4);
    putBE(data, 0, 4);
    data.insert(data.end(), z.path.begin(), z.path.end());
    data.push_back(0);
    const std::string second = "name";
    data.insert(data.end(), second.begin(), second.end());
    data.push_back(0);
    const size_t base = data.size();
    Bytes fine, gain;
    putFloatBE(fine, z.fine);
    putDoubleBE(gain, z.gain);
    Bytes fixed;
    putLE(fixed, z.fixedPitch, 4);
    if (z.version <= 4110) {
        putAt(data, base + 776, {}); // the fields' whole extent
        // Four values 4 bytes apart, at 687, 691, 695 and 699. The list stops at the last one with
        // no zeros behind it, because the octave begins at 700.
        putAt(data, base + 687, {z.lowKey, 0, 0, 0, z.highKey, 0, 0, 0, z.lowVelocity, 0, 0, 0, z.highVelocity});
        putAt(data, base + 715, {z.rootKey});
        putAt(data, base + 764, fixed);
        putAt(data, base + 700, be32(std::uint32_t(z.octave)));
        putAt(data, base + 772, be32(std::uint32_t(z.semitone)));
        putAt(data, base + 616, fine);
        putAt(data, base + 584, gain);
    } else {
        putAt(data, base + 39, {z.rootKey});
        putAt(data, base + 52, fixed);
        putAt(data, base + 40, be32(std::uint32_t(z.octave)));
        putAt(data, base + 44, be32(std::uint32_t(z.semitone)));
        putAt(data, base + 48, fine);
        putAt(data, base, gain);
        // Keeps data.size() - 1312 below from wrapping under zero: with the default path the
        // fields so far end at 39 + 56 = 95 bytes.
        data.resize(std::max<size_t>(data.size(), 1400));
        // In the new layout the key bytes are placed from the end of the data, not from base: 1400
        // - 1312 + 1157 = 1245.
        const size_t keys = data.size() - 1312 + 1157;
        putAt(data, keys, {z.lowKey, 0, 0, 0, z.highKey, 0, 0, 0, z.lowVelocity, 0, 0, 0, z.highVelocity});
    }
    Bytes record;
    putId(record, "HaSm");
    putBE(record, data.size(), 4);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// Lays out 60 zero bytes, the HaPa tag at 60, the header length at 64 and the header from 68, then
// the records. A HaXx record of 13 bytes comes first and has to be stepped over by its length;
// with 12 header bytes the first given record starts at 93.
Bytes halionProgram(const std::vector<Bytes>& records, std::uint32_t headerLength = 12)
{
    Bytes b(60, 0);
    putId(b, "HaPa");
    putBE(b, headerLength, 4);
    b.resize(b.size() + headerLength, 0);
    Bytes other;
    putId(other, "HaXx");
    putBE(other, 5, 4);
    other.resize(other.size() + 5, 7);
    b.insert(b.end(), other.begin(), other.end());
    for (const Bytes& r : records)
        b.insert(b.end(), r.begin(), r.end());
    b.resize(b.size() + 1000, 0); // records end 1000 bytes before the file does
    return b;
}

} // namespace

TEST_F(SampleMapTest, HalionRecordsOfBothLayouts)
{
    // The path variant that worked last is kept for the whole process: with
    // the sample in one place only, whatever ran before finds the same file.
    std::filesystem::remove(folder + "kick.wav");
    std::filesystem::create_directories(folder + "Drums");
    writeFile(folder + "Drums/kick.wav", wav(500));
    HalionZone oldZone;
    HalionZone newZone;
    newZone.version = 4200;
    // This zone comes first in the file but has the higher low key, so the sorted map must list it
    // second.
    newZone.lowKey = 60;
    newZone.highKey = 72;
    newZone.rootKey = 66;
    newZone.fixedPitch = 1;
    newZone.octave = 4;
    newZone.semitone = -1;
    newZone.fine = -0.5f;
    newZone.gain = 2.0;
    // This zone and the four below must be dropped: a high velocity of 0, a gain that is 0, below
    // 0 or not a number, and a sample that is not there.
    HalionZone silent = oldZone;
    silent.highVelocity = 0;
    HalionZone muted = oldZone;
    muted.gain = 0.0;
    HalionZone negative = oldZone;
    negative.gain = -1.0;
    HalionZone missing = oldZone;
    missing.path = "Drums/none.wav";
    HalionZone notANumber = oldZone;
    // A NaN fails each ordered comparison, so a check for gain <= 0 alone would let it through.
    notANumber.gain = std::nan("");

    SampleZoneMap* map = loadMap("prog.fxp", halionProgram({halionRecord(newZone), halionRecord(silent),
                                                            halionRecord(oldZone), halionRecord(muted),
                                                            halionRecord(negative), halionRecord(missing),
                                                            halionRecord(notANumber)}));
    ASSERT_NE(map, nullptr);
    auto zones = zonesOf(*map);
    ASSERT_EQ(zones.size(), 2u);
    const SampleZone& o = *zones[0];
    EXPECT_EQ(o.sample->frames, 500);
    EXPECT_EQ(o.lowKey, 36);
    EXPECT_EQ(o.highKey, 48);
    EXPECT_EQ(o.lowVelocity, 1);
    EXPECT_EQ(o.highVelocity, 127);
    EXPECT_EQ(o.rootKey, 40);
    EXPECT_FLOAT_EQ(o.tuning, 0.0f * 12 + 2 + 0.5f - 1);
    EXPECT_FLOAT_EQ(o.gain, 0.5f);
    const SampleZone& n = *zones[1];
    EXPECT_EQ(n.lowKey, 60);
    EXPECT_EQ(n.highKey, 72);
    EXPECT_EQ(n.rootKey, 0); // fixed pitch
    EXPECT_FLOAT_EQ(n.tuning, -12.0f - 1 - 1.0f - 1);
    EXPECT_FLOAT_EQ(n.gain, 2.0f);
    // Dropped zones gave their samples back: one reference per kept zone.
    EXPECT_EQ(o.sample->referenceCount(), 2);

    writeFile(folder + "nothapa.fxp", [] {
        Bytes b = halionProgram({halionRecord(HalionZone())});
        // Byte 60 is the first letter of the HaPa tag; without the tag the file is no program and
        // the load gives null.
        b[60] = 'X';
        return b;
    }());
    EXPECT_EQ(store.load((folder + "nothapa.fxp").c_str(), true, false), nullptr);
}

TEST_F(SampleMapTest, HalionKeyAndVelocityBytesAbove127AreHeldAt127)
{
    std::filesystem::create_directories(folder + "Drums");
    writeFile(folder + "Drums/kick.wav", wav(500));
    for (const std::int32_t version : {4110, 4200}) {
        HalionZone high;
        high.version = version;
        high.lowKey = 100;
        high.highKey = 255;
        high.lowVelocity = 128;
        high.highVelocity = 200;
        high.rootKey = 250;
        SampleZoneMap* map = loadMap("high" + std::to_string(version) + ".fxp", halionProgram({halionRecord(high)}));
        ASSERT_NE(map, nullptr) << version;
        const SampleZone* zone = map->firstZone();
        ASSERT_NE(zone, nullptr) << version;
        EXPECT_EQ(zone->lowKey, 100) << version;
        EXPECT_EQ(zone->highKey, 127) << version;
        EXPECT_EQ(zone->lowVelocity, 127) << version;
        EXPECT_EQ(zone->highVelocity, 127) << version;
        EXPECT_EQ(zone->rootKey, 127) << version;
        // A zone that loads also plays.
        EXPECT_EQ(map->zoneFor(110, 127), zone) << version;
    }
}

TEST_F(SampleMapTest, HalionPathVariantsRotateFromTheOneThatWorkedLast)
{
    // First a program whose samples lie beside it, so the variant that
    // worked last is the first (folder and file name) whatever ran before:
    // no other variant finds its sample.
    std::filesystem::remove(folder + "kick.wav");
    std::filesystem::create_directories(folder + "Drums");
    std::filesystem::create_directories(folder + "samples");
    writeFile(folder + "Drums/kick.wav", wav(100));
    HalionZone beside;
    // The stored path ends in Drums\kick.wav and is found as Drums/kick.wav in the program's
    // folder; the variant that matched becomes the starting point for the next lookup.
    ASSERT_NE(loadMap("beside.fxp", halionProgram({halionRecord(beside)})), nullptr);

    // Then one whose samples lie in "samples/" under their file names only.
    writeFile(folder + "samples/tom.wav", wav(600));
    writeFile(folder + "samples/ride.wav", wav(700));
    HalionZone tom;
    tom.path = "D:\\Old\\Toms\\tom.wav";
    HalionZone ride = tom;
    ride.path = "D:\\Old\\Rides\\ride.wav";
    ride.lowKey = 50;
    ride.highKey = 50;
    listener.notices.clear();
    SampleZoneMap* map = loadMap("moved.fxp", halionProgram({halionRecord(tom), halionRecord(ride)}));
    ASSERT_NE(map, nullptr);
    auto zones = zonesOf(*map);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0]->sample->frames, 600);
    EXPECT_EQ(zones[1]->sample->frames, 700);
    // Three failed variants for the first zone, none for the second.
    EXPECT_EQ(listener.count(T8ContentListener::kCannotOpen), 3);

    // "samples" as the folder part is dropped: "Samples/snare.wav" is the
    // file name alone, found beside the program.
    HalionZone snare;
    snare.path = "X:\\Lib\\Samples\\kick.wav";
    // 800 frames tell this file from Drums/kick.wav with its 100, which would show that another
    // variant had matched.
    writeFile(folder + "kick.wav", wav(800));
    map = loadMap("plain.fxp", halionProgram({halionRecord(snare)}));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->firstZone()->sample->frames, 800);
}

// Every cut of a program and a set of damaged bytes: the zones that are
// whole, nothing read outside the bytes (the address sanitizer build runs
// it too).
TEST_F(SampleMapTest, HalionProgramsCutOrDamagedGiveTheirWholeZones)
{
    std::filesystem::create_directories(folder + "Drums");
    writeFile(folder + "Drums/kick.wav", wav(100));
    HalionZone oldZone;
    HalionZone newZone;
    newZone.version = 5000;
    const Bytes program = halionProgram({halionRecord(oldZone), halionRecord(newZone)});
    const std::string path = folder + "cut.fxp";
    size_t previousZones = 0;
    // Single steps as far as 100, past the file header and the start of the first record at 93,
    // then steps of 7 through the bytes behind it.
    for (size_t n = 0; n <= program.size(); n += (n < 100 ? 1 : 7)) {
        // A heap block of exactly n bytes, so a read one byte too far leaves the allocation and
        // the sanitizer can report it; the empty cut still gets one byte.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<size_t>(n, 1)]);
        std::copy(program.begin(), program.begin() + std::ptrdiff_t(n), bytes.get());
        // Built directly and not through the store, which gives null for a map without zones. The
        // path is not written as a file here; it tells the map where to look for its samples.
        SampleMapHalion map(path.c_str(), std::move(bytes), std::int32_t(n), &store);
        const size_t zones = zonesOf(map).size();
        EXPECT_LE(zones, 2u) << n;
        EXPECT_GE(zones, previousZones) << n; // a longer cut never has fewer whole records
        previousZones = zones;
    }
    EXPECT_EQ(previousZones, 2u);

    struct Row
    {
        const char* what;
        size_t at;
        Bytes value;
    };
    // 68 bytes up to the header's data, 12 of header and 13 of the HaXx record. From here the
    // record's length lies 4 bytes on, its version 8 and its path 16.
    const size_t firstRecord = 68 + 12 + 13;
    // The 900 letters run from 109 to 1009, beyond the first record's end at 916, so no zero
    // closes the path inside it. Version 0x2000 is 8192 and selects the new layout for 815 data
    // bytes, fewer than the 1312 that layout counts back from the end.
    const std::vector<Row> rows = {
        {"header length beyond the file", 64, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"header length of 2^31", 64, {0x80, 0, 0, 0}},
        {"record length beyond the file", firstRecord + 4, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"record length 0", firstRecord + 4, {0, 0, 0, 0}},
        {"record length below the path", firstRecord + 4, {0, 0, 0, 9}},
        {"path without its zero", firstRecord + 8 + 8, Bytes(900, 'x')},
        {"version turned new", firstRecord + 8, {0, 0, 0x20, 0}},
        {"version negative", firstRecord + 8, {0x80, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        Bytes damaged = program;
        std::copy(row.value.begin(), row.value.end(), damaged.begin() + std::ptrdiff_t(row.at));
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[damaged.size()]);
        std::copy(damaged.begin(), damaged.end(), bytes.get());
        SampleMapHalion map(path.c_str(), std::move(bytes), std::int32_t(damaged.size()), &store);
        EXPECT_LE(zonesOf(map).size(), 2u) << row.what;
    }
    // Bytes flipped anywhere, by a fixed sequence.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = program;
        for (int i = 0; i < 8; ++i) {
            // Unsigned arithmetic wraps at 2^32, so each run damages the same bytes. The place
            // leaves out the lowest 8 bits, which repeat soonest in such a generator, and the
            // value is the top 8.
            seed = seed * 1664525u + 1013904223u;
            damaged[(seed >> 8) % damaged.size()] = std::uint8_t(seed >> 24);
        }
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[damaged.size()]);
        std::copy(damaged.begin(), damaged.end(), bytes.get());
        SampleMapHalion map(path.c_str(), std::move(bytes), std::int32_t(damaged.size()), &store);
        EXPECT_LE(zonesOf(map).size(), 2u);
    }
}

// Each row is an SFZ text that must give a map or nothing, never a read
// outside its bytes or a loop without end; every prefix of a full map too.
TEST_F(SampleMapTest, MalformedSfzTexts)
{
    struct Row
    {
        const char* text;
        size_t zones;
    };
    // No region header is needed for a zone. A name runs on over spaces, even over a header on the
    // same line, so the group row with its regions behind it seeks one long name, whereas on
    // separate lines both regions inherit the group's sample. A volume of 1e20 dB gives a gain no
    // float can hold, and no zone.
    const Row rows[] = {
        {"", 0},
        {"sample=", 0},
        {"sample=kick.wav", 1},
        {"sample=kick.wav lokey=", 1},
        {"<region", 0},
        {"<region> sample=kick.wav lokey=c", 1},
        {"<region> sample=kick.wav key=-", 1},
        {"<region> sample=kick.wav key=#", 1},
        {"<region> sample=kick.wav lokey=99999999999999999999999", 1},
        {"<region> sample=kick.wav volume=99999999999999999999", 0},
        {"<region> sample=kick.wav tune=1.2.3.4 volume=--6", 1},
        {"<region> sample=kick.wav /", 0}, // the name is "kick.wav /"
        {"<region> sample=kick.wav // sample=snare.wav", 1},
        {"////////", 0},
        {"=====", 0},
        {">>>><<<<", 0},
        {"<region> sample=  \n", 0},
        {"<region> sample=kick.wav =x\n", 1},
        {"<region>\tsample=kick.wav\tlokey=40", 1},
        {"<group> sample=kick.wav <region> <region> lokey=3", 0}, // one long name
        {"<group> sample=kick.wav\n<region>\n<region> lokey=3", 2},
        {"<region> sample=kick.wav\r\n<region> sample=snare.wav\r\n", 2},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string s = row.text;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<size_t>(s.size(), 1)]);
        std::copy(s.begin(), s.end(), bytes.get());
        SampleMapSFZ map((folder + "bad" + std::to_string(n++) + ".sfz").c_str(), std::move(bytes),
                         std::int32_t(s.size()), &store);
        EXPECT_EQ(zonesOf(map).size(), row.zones) << row.text;
    }

    // Mixes note names (g9 is 127), negative and fractional numbers, a name with spaces and a
    // comment, so that a cut falls inside each of them once.
    const std::string full = "<group> lovel=3 hivel=g9 volume=-3.5\n<region> sample=My Kick 01.wav lokey=c#2 "
                             "hikey=e3 tune=-12.5 // note\n<region> sample=snare.wav key=60 pitch_keytrack=0\n";
    // Runs from the empty text to the whole one. A cut inside a sample name can ask for a file
    // that does not exist and gives no zone for it, so just the upper limit is checked.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::max<size_t>(cut, 1)]);
        std::copy(full.begin(), full.begin() + std::ptrdiff_t(cut), bytes.get());
        SampleMapSFZ map((folder + "prefix.sfz").c_str(), std::move(bytes), std::int32_t(cut), &store);
        EXPECT_LE(zonesOf(map).size(), 2u);
    }
}

TEST(SfzValues, NotesAndDecimals)
{
    struct NoteRow
    {
        const char* text;
        int value;
        // How far p moved. Text that starts no value, such as x or h3, gives 0 and leaves p in
        // place, so a caller cannot count on progress.
        size_t consumed;
    };
    // The octave may be negative: c-1 is 0, the lowest MIDI key. a0 is 12 + 9 = 21 and B7 is 96 +
    // 11 = 107. A second minus undoes the first, so --5 is 5.
    const NoteRow notes[] = {
        {"c4", 60, 2},  {"C4", 60, 2},   {"c-1", 0, 3},  {"g2", 43, 2},  {"c#3", 49, 3},  {"db3", 49, 3},
        {"cb4", 71, 3}, {"a0", 21, 2},   {"B7", 107, 2}, {"36", 36, 2},  {"-12", -12, 3}, {"--5", 5, 3},
        {"x", 0, 0},    {"127abc", 127, 3}, {"h3", 0, 0},
    };
    for (const NoteRow& row : notes) {
        const char* p = row.text;
        EXPECT_EQ(SampleMapSFZ::parseNoteValue(p, row.text + std::strlen(row.text)), row.value) << row.text;
        EXPECT_EQ(size_t(p - row.text), row.consumed) << row.text;
    }
    struct FloatRow
    {
        const char* text;
        float value;
    };
    // A second point is skipped and the digits behind it go on as decimals, 1.2.3 being 1.23. A
    // minus counts even behind the digits, so 3- is -3. The letters of 7dB leave the 7 as it is.
    const FloatRow decimals[] = {
        {"-6", -6.0f}, {"12.5", 12.5f}, {"1.2.3", 1.23f}, {"-.5", -0.5f}, {"3-", -3.0f}, {"", 0.0f}, {"7dB", 7.0f},
    };
    for (const FloatRow& row : decimals) {
        const char* p = row.text;
        EXPECT_FLOAT_EQ(SampleMapSFZ::parseFloatValue(p, row.text + std::strlen(row.text)), row.value) << row.text;
    }
}
