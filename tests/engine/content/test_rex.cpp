// REX loops through the content store, decoded by a stand-in decoder of our
// own (tests/platform/rex): the refusal without a library, the loop's
// properties, joined and grid-placed slices, the codes and their messages,
// the library's use count, and a table of malformed decoder answers.
#include "ContentTestSupport.h"
#include "RexStandIn.h"
#include "RexStandInFolder.h"

#include "engine/content/ContentStore.h"
#include "engine/content/SampleREX.h"
#include "engine/core/Debug.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace content_test;
using Nox::T8::Sample;
using Nox::T8::SampleREX;
using Nox::T8::T8ContentItem;
using platform::rex::RexLibrary;
using rex_standin::Loop;

namespace {

// Keeps each notice the store sends, in order, so a test can count refusals by code after the
// loads are done.
struct RecordingListener : T8ContentListener
{
    std::vector<std::pair<int, std::string>> notices;
    // A null path is stored as "(null)", because building a std::string from a null pointer is
    // undefined.
    void notify(int code, const char* path) override { notices.emplace_back(code, path ? path : "(null)"); }
    int count(int code) const
    {
        return int(std::count_if(notices.begin(), notices.end(), [&](const auto& n) { return n.first == code; }));
    }
};

// Builds a loop whose slice count agrees with its records. A test that wants them to disagree
// changes info.sliceCount afterwards, as the malformed table does.
Loop loopOf(std::vector<rex_standin::Slice> slices, int channels = 1)
{
    Loop loop;
    loop.info.channels = channels;
    // Read before the move below, which leaves the parameter's contents unspecified.
    loop.info.sliceCount = std::int32_t(slices.size());
    loop.slices = std::move(slices);
    return loop;
}

// Slice positions are whole numbers in this unit, so kBeat / 4 lies a quarter of a beat in and 3 *
// kBeat on the fourth beat of a 4/4 bar.
constexpr std::int32_t kBeat = platform::rex::kSlicePositionsPerBeat;

// Counts occurrences, where contains() could not tell one library load from two. The search
// resumes one character after each hit, so overlapping matches would count too.
int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs loops through a real store with the debug text and the notices recorded. Loaded items stay
// referenced until the fixture is destroyed, so a test may use its samples to the end of its body.
// No library is installed here; tests that need one use the derived fixture or install their own.
class RexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests that look for "Loaded REX dll" and "Unloaded REX dll" run under this mask. The
        // one about a missing library sets it back to 0.
        Nox::T8::setDebugMask(32);
        store.setListener(&listener);
    }
    void TearDown() override
    {
        // Detached before the destructor releases the held items, so nothing that happens then
        // reaches the listener.
        store.setListener(nullptr);
        Nox::T8::setDebugMask(0);
    }

    // Tests that load several loops give each its own name: loads are shared and earlier samples
    // are still held, so a reused path could give back the earlier sample instead of decoding the
    // new bytes.
    std::string write(const Loop& loop, const std::string& name = "loop.rx2")
    {
        const std::string path = scratchPath(name);
        writeFile(path, rex_standin::encode(loop));
        return path;
    }

    // The loaded sample; the test owns one reference.
    Sample* load(const std::string& path)
    {
        // The first flag asks for a shared item, one the store hands out again for the same path.
        T8ContentItem* item = store.load(path.c_str(), true, false);
        // Recorded before the type is looked at, so an item that is not a sample is released as
        // well.
        if (item)
            held.push_back(item);
        // Null means either that nothing was loaded or that the item is not a sample.
        return item && item->isSample() ? static_cast<Sample*>(item) : nullptr;
    }

    // The body runs before the members are destroyed, so the items are released while the store
    // still exists. In the derived fixture the installed library is already gone by then, so
    // releasing a sample must not need it.
    ~RexTest() override
    {
        for (T8ContentItem* item : held)
            item->release();
    }

    // Members are destroyed in reverse order: the store goes before the listener it was given and
    // before the capture.
    platform::ScopedDebugCapture capture;
    RecordingListener listener;
    T8ContentStore store;
    std::vector<T8ContentItem*> held;
};

class RexWithLibraryTest : public RexTest
{
protected:
    rex_standin::InstalledLibrary library{rex_standin::kComplete};
};

// The values are interleaved: frame f of a stereo loop is at 2f and 2f + 1.
std::vector<float> frameValues(const Sample& s)
{
    return decodedFrames(s);
}

} // namespace

// A missing library must cost one message and one notice per loop, and must leave other formats
// working.
TEST_F(RexTest, WithoutALibraryEveryLoopIsRefusedAndTheRestLoads)
{
    rex_standin::resetRexLibrary();
    Nox::T8::setDebugMask(0); // the refusal is written at level 0
    // The three names cover the three extensions, two of them with capitals, so the match must
    // ignore case.
    const std::string rex = write(loopOf({{0, 100, 0.5f}}), "a.rex");
    const std::string rcy = write(loopOf({{0, 100, 0.5f}}), "b.RCY");
    const std::string rx2 = write(loopOf({{0, 100, 0.5f}}), "c.Rx2");
    // The first path comes round again as the fourth load: a refusal must not be remembered, so
    // four loads give four messages and four notices.
    for (const std::string& path : {rex, rcy, rx2, rex})
        EXPECT_EQ(load(path), nullptr) << path;
    // Each load tried the library again and said why.
    EXPECT_EQ(countOf(capture.text(), "REX DLL not found. Please re-install"), 4);
    EXPECT_EQ(listener.count(T8ContentListener::kCannotRead), 4);
    EXPECT_FALSE(capture.contains("Loaded REX dll"));

    const std::string wav = scratchPath("after-rex.wav");
    writeFile(wav, riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", rampData16(64))}));
    Sample* sample = load(wav);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frames, 64);
}

// With the store's default setting the slices are put end to end, whatever their positions: 100 +
// 50 + 30 frames make 180. The positions survive only as the beats in the slice table.
TEST_F(RexWithLibraryTest, JoinedSlicesKeepTheirOwnLengths)
{
    for (int channels : {1, 2}) {
        Loop loop = loopOf({{0, 100, 0.25f}, {kBeat / 4, 50, 0.5f}, {kBeat, 30, -0.75f}}, channels);
        loop.info.sampleRate = 48000;
        // Tempo is given in thousandths: 123456 is read as 123.456.
        loop.info.tempo = 123456;
        loop.info.bitDepth = 24;
        Sample* s = load(write(loop, "joined" + std::to_string(channels) + ".rex"));
        ASSERT_NE(s, nullptr) << capture.text();
        EXPECT_EQ(s->channels, channels);
        EXPECT_EQ(s->sampleRate, 48000.0f);
        EXPECT_FLOAT_EQ(s->tempo, 123.456f);
        EXPECT_EQ(s->shownBitDepth, 24);
        EXPECT_EQ(s->format, Sample::kFormatFloat);
        EXPECT_EQ(s->frames, 180);
        // Four bytes for each float: 720 for the mono loop, 1440 for the stereo one.
        EXPECT_EQ(s->size(), std::uint32_t(180 * channels * 4));
        EXPECT_EQ(s->loopEnd, 180);
        EXPECT_EQ(s->loopLength, 180);
        ASSERT_EQ(s->sliceCount, 3u);
        // One entry more than sliceCount: the last marks the end, at frame 180 and beat 4, the
        // length of a 4/4 bar.
        ASSERT_EQ(s->slices.size(), 4u);
        const std::int32_t starts[] = {0, 100, 150, 180};
        const float beats[] = {0.0f, 0.25f, 1.0f, 4.0f};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s->slices[size_t(i)].startFrame, starts[i]);
            EXPECT_FLOAT_EQ(s->slices[size_t(i)].beat, beats[i]);
        }
        const std::vector<float> v = frameValues(*s);
        for (int f = 0; f < 180; ++f) {
            // These levels are exact in binary floating point, so the values can be compared
            // without a tolerance.
            const float expected = f < 100 ? 0.25f : f < 150 ? 0.5f : -0.75f;
            ASSERT_EQ(v[size_t(f * channels)], expected) << f;
            if (channels == 2) {
                ASSERT_EQ(v[size_t(f * 2 + 1)], -expected) << f;
            }
        }
    }
    EXPECT_TRUE(capture.contains("Loaded REX dll"));
}

// The end beat starts as one bar, numerator x 4 / denominator, and doubles while the last slice
// lies beyond it. 3/4 with a slice at 7 goes 3, 6, 12; 5/16 with one at 1.3 goes 1.25, 2.5. A
// slice exactly on the end, as in 4/4 at 4.0, does not double it.
TEST_F(RexWithLibraryTest, OneBarIsDoubledUntilItHoldsTheLastSlice)
{
    struct Row
    {
        int numerator, denominator;
        double lastBeat;
        float bars;
    };
    const Row rows[] = {
        {4, 4, 3.0, 4.0f}, {4, 4, 4.0, 4.0f}, {4, 4, 5.0, 8.0f},  {4, 4, 9.0, 16.0f},
        {3, 4, 7.0, 12.0f}, {6, 8, 2.5, 3.0f}, {7, 8, 14.0, 14.0f}, {5, 16, 1.3, 2.5f},
    };
    int n = 0;
    for (const Row& row : rows) {
        Loop loop = loopOf({{0, 10, 0.1f}, {std::int32_t(row.lastBeat * kBeat), 10, 0.2f}});
        loop.info.numerator = row.numerator;
        loop.info.denominator = row.denominator;
        Sample* s = load(write(loop, "bars" + std::to_string(n++) + ".rex"));
        ASSERT_NE(s, nullptr);
        // The last entry is the end marker, not the second slice, so its beat is the length of the
        // whole loop.
        EXPECT_FLOAT_EQ(s->slices.back().beat, row.bars) << row.numerator << "/" << row.denominator;
    }
}

// Each slice starts at its own beat. One that would run into the next is cut there, one that is
// shorter leaves silence after it, and both get the fade at their end.
TEST_F(RexWithLibraryTest, GridPlacementCutsLongSlicesAndFadesThem)
{
    // False selects placement on the grid; true, as the malformed table uses it, joins the slices.
    store.setRexRendering(false);
    // 44100 Hz at an own tempo of 120: 22050 frames a beat, fade 30 frames.
    Loop loop = loopOf({{0, 30000, 0.5f}, {kBeat, 1000, 0.25f}, {3 * kBeat, 5000, -0.5f}}, 2);
    // Were it used, a beat would be 44100 x 60 / 100 = 26460 frames instead of 22050.
    loop.info.tempo = 100000; // the shown tempo plays no part in the grid
    Sample* s = load(write(loop, "grid.rx2"));
    ASSERT_NE(s, nullptr) << capture.text();
    constexpr int kFramesPerBeat = 22050;
    constexpr int kFade = 30;
    EXPECT_EQ(s->frames, 4 * kFramesPerBeat);
    EXPECT_FLOAT_EQ(s->tempo, 100.0f);
    ASSERT_EQ(s->slices.size(), 4u);
    EXPECT_EQ(s->slices[0].startFrame, 0);
    EXPECT_EQ(s->slices[1].startFrame, kFramesPerBeat);
    EXPECT_EQ(s->slices[2].startFrame, 3 * kFramesPerBeat);
    EXPECT_EQ(s->slices[3].startFrame, s->frames);

    const std::vector<float> v = frameValues(*s);
    auto left = [&](int f) { return v[size_t(2 * f)]; };
    auto right = [&](int f) { return v[size_t(2 * f + 1)]; };
    // The first slice is cut to its beat and faded over its last 30 frames.
    EXPECT_EQ(left(0), 0.5f);
    // The fade factor is the distance to the end over 30: 30/30 here, so still full level, then
    // 2/30 and 1/30 in the last two frames. It does not reach zero inside the slice.
    EXPECT_EQ(left(kFramesPerBeat - kFade), 0.5f);
    EXPECT_FLOAT_EQ(left(kFramesPerBeat - 2), 0.5f * 2.0f / kFade);
    EXPECT_FLOAT_EQ(left(kFramesPerBeat - 1), 0.5f / kFade);
    EXPECT_FLOAT_EQ(right(kFramesPerBeat - 1), -0.5f / kFade);
    // The short one is whole (its end faded too), then silence up to the
    // next slice.
    EXPECT_EQ(left(kFramesPerBeat), 0.25f);
    EXPECT_EQ(left(kFramesPerBeat + 1000 - kFade), 0.25f);
    EXPECT_FLOAT_EQ(left(kFramesPerBeat + 999), 0.25f / kFade);
    // The second slice ends at frame 23050 and the third starts at 66150; the frames between must
    // be zero.
    EXPECT_EQ(left(kFramesPerBeat + 1000), 0.0f);
    EXPECT_EQ(left(3 * kFramesPerBeat - 1), 0.0f);
    EXPECT_EQ(left(3 * kFramesPerBeat + 4000), -0.5f);
    EXPECT_FLOAT_EQ(left(3 * kFramesPerBeat + 4999), -0.5f / kFade);
    EXPECT_EQ(left(3 * kFramesPerBeat + 5000), 0.0f);
}

// Codes 100 to 109 have texts of their own. Anything else falls to the general text with the
// number in it, which the rows below, between and above check with 7, 200 and a large negative
// code.
TEST_F(RexWithLibraryTest, CodesGiveTheirTexts)
{
    struct Row
    {
        std::int32_t code;
        const char* text;
    };
    const Row rows[] = {
        {100, "Not enough memory to load REX DLL"},
        {101, "REX DLL corrupt. Please re-install"},
        {102, "REX DLL is too old. Please update it"},
        {103, "REX DLL not found. Please re-install"},
        {104, "REX DLL too new for this application"},
        {105, "REX DLL is out of memory"},
        {106, "REX file is corrupt, or unknown format"},
        {107, "REX file is too new for this REX DLL"},
        {108, "REX file bars/beats undefined"},
        {109, "REX DLL does not support this OS"},
        {7, "REX DLL used incorrectly (error 7)"},
        {200, "REX DLL used incorrectly (error 200)"},
        {-2147483647, "REX DLL used incorrectly (error -2147483647)"},
    };
    int n = 0;
    for (const Row& row : rows) {
        Loop loop = loopOf({{0, 10, 0.1f}});
        // Both answers carry the code, so the text is the same whichever of the two calls the
        // reader stops at.
        loop.createAnswer = row.code;
        loop.infoAnswer = row.code;
        // Without this, a text left from an earlier row could satisfy the check.
        capture.clear();
        EXPECT_EQ(load(write(loop, "code" + std::to_string(n++) + ".rex")), nullptr);
        EXPECT_TRUE(capture.contains(row.text)) << row.code << ": " << capture.text();
    }
    // Zero slices is a valid answer with its own message, unlike the negative count in the
    // malformed table, which is reported as corrupt.
    Loop empty = loopOf({});
    EXPECT_EQ(load(write(empty, "empty.rex")), nullptr);
    EXPECT_TRUE(capture.contains("REX file has no unmuted slices to play"));
    // Every refusal told the listener.
    EXPECT_EQ(listener.count(T8ContentListener::kCannotRead), n + 1);
}

// All loops together count as one user, however many are loaded, while a module's own
// loadLibrary() counts separately. unloadLibrary() gives up the loop reader's use, and the library
// is freed when the count falls to zero.
TEST_F(RexWithLibraryTest, TheLibraryIsCountedOncePerUserAndFreedAtZero)
{
    const std::string path = write(loopOf({{0, 10, 0.1f}}));
    ASSERT_NE(load(path), nullptr);
    EXPECT_EQ(countOf(capture.text(), "Loaded REX dll"), 1);
    ASSERT_NE(load(write(loopOf({{0, 20, 0.1f}}), "second.rex")), nullptr);
    // The capture has not been cleared, so 1 here means that the second loop loaded nothing anew.
    EXPECT_EQ(countOf(capture.text(), "Loaded REX dll"), 1);
    {
        // The query needs a held lock. The braces end it before the next call into SampleREX.
        RexLibrary::Lock lock;
        EXPECT_EQ(RexLibrary::useCount(lock), 1);
    }
    SampleREX::unloadLibrary();
    EXPECT_TRUE(capture.contains("Unloaded REX dll"));
    {
        RexLibrary::Lock lock;
        EXPECT_FALSE(RexLibrary::isLoaded(lock));
    }
    // Nothing to do while no reader counts itself a user.
    capture.clear();
    // The count is already zero, so a repeated call must neither free again nor write the message.
    SampleREX::unloadLibrary();
    EXPECT_FALSE(capture.contains("Unloaded REX dll"));

    // A module's own load, then a loop: the loop reader becomes a second user.
    EXPECT_EQ(SampleREX::loadLibrary(), platform::rex::kOk);
    ASSERT_NE(load(write(loopOf({{0, 30, 0.1f}}), "third.rex")), nullptr);
    EXPECT_TRUE(capture.contains("Loaded REX dll"));
    {
        RexLibrary::Lock lock;
        // One use from loadLibrary() and one from the loop reader.
        EXPECT_EQ(RexLibrary::useCount(lock), 2);
    }
    SampleREX::unloadLibrary();
    RexLibrary::Lock lock;
    // The reader's use is gone and the module's remains, so the library must stay loaded.
    EXPECT_EQ(RexLibrary::useCount(lock), 1);
    EXPECT_TRUE(RexLibrary::isLoaded(lock));
}

// Uses the plain fixture because each row installs a library of its own. A refusal for version,
// missing parts or failed start must leave nothing loaded, so that a good library put in place
// later works without a restart.
TEST_F(RexTest, RefusedLibrariesAreTriedAgainAtTheNextLoop)
{
    struct Row
    {
        const char* built;
        const char* version;
        const char* text;
    };
    const Row rows[] = {
        {rex_standin::kComplete, "1.6.3", "REX DLL is too old. Please update it"},
        {rex_standin::kComplete, "2.0.0", "REX DLL too new for this application"},
        {rex_standin::kIncomplete, "1.7.0", "REX DLL corrupt. Please re-install"},
        {rex_standin::kInitFails, "1.7.0", "REX DLL corrupt. Please re-install"},
    };
    const std::string path = write(loopOf({{0, 10, 0.1f}}));
    for (const Row& row : rows) {
        // Removed at the end of each pass, before the next row installs its own.
        rex_standin::InstalledLibrary library(row.built, row.version);
        capture.clear();
        EXPECT_EQ(load(path), nullptr);
        EXPECT_TRUE(capture.contains(row.text)) << row.version << ": " << capture.text();
        // Declared after the library, so the lock is given up before the library is removed.
        RexLibrary::Lock lock;
        EXPECT_FALSE(RexLibrary::isLoaded(lock));
    }
    // The same version as two refused rows, which shows that those were refused for their
    // contents.
    rex_standin::InstalledLibrary good(rex_standin::kComplete, "1.7.0");
    EXPECT_NE(load(path), nullptr);
}

// Each row: what the stand-in answers, and the refusal expected. None may
// allocate from an unchecked answer, read outside the bytes or loop without
// end; the address sanitizer build runs the same table.
TEST_F(RexWithLibraryTest, MalformedDecoderAnswersAreRefused)
{
    struct Row
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // An int, since the enum with its values is declared further down.
        int refusedIn; // kBoth, or only one way of placing the slices
        const char* text;
    };
    const char* corrupt = "REX file is corrupt, or unknown format";
    enum { kBoth, kGridOnly, kJoinedOnly };
    // Starts from a sound loop of two slices, lets the row spoil it, then encodes it. The slice
    // count was set before the change, so a row can make the header and the records disagree.
    auto loop = [](auto change) {
        Loop l = loopOf({{0, 100, 0.5f}, {kBeat, 100, 0.25f}});
        change(l);
        return rex_standin::encode(l);
    };
    std::vector<std::uint8_t> truncatedHeader = loop([](Loop&) {});
    truncatedHeader.resize(30);
    std::vector<std::uint8_t> truncatedSlices = loop([](Loop&) {});
    // Five bytes off the end leave the header whole and the last slice record incomplete.
    truncatedSlices.resize(truncatedSlices.size() - 5);
    std::vector<std::uint8_t> wrongMagic = loop([](Loop&) {});
    wrongMagic[0] = 'X';

    // Rows marked for one placement hold values that the other never depends on: positions do not
    // matter when slices are joined. The two lengths of 0x40000000 add up to 2147483648, one more
    // than a signed 32-bit frame count holds.
    const std::vector<Row> rows = {
        {"header cut short", truncatedHeader, kBoth, corrupt},
        {"slice records cut short", truncatedSlices, kBoth, corrupt},
        {"not the stand-in's format", wrongMagic, kBoth, corrupt},
        {"negative slice count", loop([](Loop& l) { l.info.sliceCount = -3; }), kBoth, corrupt},
        {"slice count beyond any loop", loop([](Loop& l) { l.info.sliceCount = 2000000000; }), kBoth, corrupt},
        {"more slices than records", loop([](Loop& l) { l.info.sliceCount = 3; }), kBoth, corrupt},
        {"no channels", loop([](Loop& l) { l.info.channels = 0; }), kBoth, corrupt},
        {"three channels", loop([](Loop& l) { l.info.channels = 3; }), kBoth, corrupt},
        {"negative channels", loop([](Loop& l) { l.info.channels = -1; }), kBoth, corrupt},
        {"rate 0", loop([](Loop& l) { l.info.sampleRate = 0; }), kBoth, corrupt},
        {"negative rate", loop([](Loop& l) { l.info.sampleRate = -44100; }), kBoth, corrupt},
        {"own tempo 0", loop([](Loop& l) { l.info.originalTempo = 0; }), kBoth, corrupt},
        {"negative own tempo", loop([](Loop& l) { l.info.originalTempo = -5; }), kBoth, corrupt},
        {"numerator 0", loop([](Loop& l) { l.info.numerator = 0; }), kBoth, corrupt},
        {"denominator 0", loop([](Loop& l) { l.info.denominator = 0; }), kBoth, corrupt},
        {"negative slice length", loop([](Loop& l) { l.slices[1].length = -100; }), kBoth, corrupt},
        {"negative slice position", loop([](Loop& l) { l.slices[1].position = -kBeat; }), kBoth, corrupt},
        {"slices of no length", loop([](Loop& l) { l.slices[0].length = l.slices[1].length = 0; }),
         kJoinedOnly, corrupt},
        {"more frames than a sample counts",
         loop([](Loop& l) { l.slices[0].length = l.slices[1].length = 0x40000000; }), kBoth, corrupt},
        {"a grid longer than a sample counts", loop([](Loop& l) { l.info.originalTempo = 1; }), kGridOnly, corrupt},
        {"slices far beyond the bar", loop([](Loop& l) { l.slices[1].position = 0x7FFFFFFF; }), kGridOnly, corrupt},
    };
    int n = 0;
    for (const Row& row : rows) {
        for (bool rendering : {true, false}) {
            store.setRexRendering(rendering);
            // A new name for each pass as well as each row, so that the second placement decodes
            // again and does not share a sample held from the first.
            const std::string path = scratchPath("bad" + std::to_string(n++) + ".rex");
            writeFile(path, row.bytes);
            capture.clear();
            Sample* s = load(path);
            // The other way of placing the slices makes a usable loop of it
            // (zero-length slices leave a silent grid).
            if ((row.refusedIn == kGridOnly && rendering) || (row.refusedIn == kJoinedOnly && !rendering)) {
                EXPECT_NE(s, nullptr) << row.what;
                continue;
            }
            EXPECT_EQ(s, nullptr) << row.what << (rendering ? " (joined)" : " (grid)");
            EXPECT_TRUE(capture.contains(row.text)) << row.what << ": " << capture.text();
        }
    }
    // An empty file gives no bytes to decode: refused before the library.
    const std::string empty = scratchPath("empty-file.rex");
    writeFile(empty, {});
    // Drops the notices of the table, so that the count of 1 belongs to the empty file alone.
    listener.notices.clear();
    EXPECT_EQ(load(empty), nullptr);
    EXPECT_EQ(listener.count(T8ContentListener::kCannotRead), 1);
}

// Loads and unloads overlap on four threads. Every load must succeed even when another thread has
// just given the library up, so the reader has to load it again when needed.
TEST_F(RexWithLibraryTest, StoresOnSeveralThreadsShareTheLibrary)
{
    const std::string path = write(loopOf({{0, 500, 0.5f}, {kBeat, 500, 0.25f}}, 2));
    std::vector<std::thread> threads;
    std::atomic<int> loaded{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread has its own store, so the library is what they share.
            T8ContentStore own;
            for (int i = 0; i < 20; ++i) {
                // Unshared, so each of the 20 rounds decodes the file again instead of reusing an
                // item.
                T8ContentItem* item = own.load(path.c_str(), false, false);
                if (item) {
                    ++loaded;
                    item->release();
                }
                // True for rounds 4, 9, 14 and 19: four unloads a thread, with loads still to come
                // after the first three.
                if (i % 5 == 4)
                    SampleREX::unloadLibrary();
            }
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads x 20 rounds; a single refused load would lower it.
    EXPECT_EQ(loaded.load(), 80);
}
