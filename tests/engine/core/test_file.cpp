/*
 * Checks a file object opened through a replaceable function, and a curve built from a raw block
 * of position and value records. The file tests share a file of known bytes that SetUp writes anew
 * for each of them. In the curve tests setData installs a blob, and cursors read through a pointer
 * to the curve, so a cursor made earlier follows later changes. A curve without points reads as
 * 0.5. The last test replaces the points on one thread while a cursor reads on another.
 */
#include "engine/core/BreakpointCurve.h"
#include "engine/core/DspHelpers.h"
#include "engine/core/T8File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Nox::T8::T8File;

namespace {

// Byte n of the file has the value n, so the contents of a read show whether it began at the right
// offset.
class StdioFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::path(std::getenv("HOME")) / "files";
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "hundred.bin").string();
        std::ofstream out(m_path, std::ios::binary);
        for (int i = 0; i < 100; ++i)
            out.put(char(i));
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

} // namespace

TEST_F(StdioFileTest, ReadStopsAtTheEnd)
{
    std::unique_ptr<T8File> file(Nox::T8::openFile(m_path.c_str(), false));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 100);
    ASSERT_TRUE(file->seek(90));
    char buffer[100] = {};
    // From 90, 10 of the 100 bytes asked for remain. A short read returns the number it got, and a
    // read at the end returns 0.
    EXPECT_EQ(file->read(buffer, 100), 10);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(buffer[9], 99);
    EXPECT_EQ(file->position(), file->size());
    EXPECT_EQ(file->read(buffer, 100), 0);

    EXPECT_TRUE(file->seek(150)) << "seeking past the end is allowed";
    EXPECT_EQ(file->read(buffer, 10), 0);
    EXPECT_FALSE(file->seek(-5));
    EXPECT_EQ(file->position(), 150);
}

TEST_F(StdioFileTest, RefusesWhatCannotBeOpened)
{
    EXPECT_EQ(Nox::T8::openFile((m_folder / "missing.bin").c_str(), false), nullptr);
    // On Linux fopen can open a folder for reading and the failure shows up at the first read, so
    // the refusal has to be made at open time.
    EXPECT_EQ(Nox::T8::openFile(m_folder.c_str(), false), nullptr) << "a folder is no file";
    EXPECT_EQ(Nox::T8::openFile((m_folder / "no" / "such.bin").c_str(), true), nullptr);
    EXPECT_EQ(Nox::T8::openFile("", false), nullptr);
    EXPECT_EQ(Nox::T8::openFile(nullptr, false), nullptr);
}

TEST_F(StdioFileTest, WritesWhatReadsBack)
{
    const std::string path = (m_folder / "written.bin").string();
    {
        // The inner scope ends this object's life before the path is opened again, so the 8 bytes
        // must have reached the file by then.
        std::unique_ptr<T8File> file(Nox::T8::openFile(path.c_str(), true));
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->write("abcdef", 6));
        EXPECT_TRUE(file->write("gh", 2));
        // A refused write must not move the position, which stays at 6 + 2 = 8.
        EXPECT_FALSE(file->write(nullptr, 3));
        EXPECT_FALSE(file->write("x", -1));
        EXPECT_EQ(file->position(), 8);
    }
    std::unique_ptr<T8File> file(Nox::T8::openFile(path.c_str(), false));
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(file->read(buffer, 16), 8);
    EXPECT_STREQ(buffer, "abcdefgh");
}

namespace {
std::string g_lastOpened;
// Returns null so that the test can tell whether openFile falls back to plain files when the
// installed function gives nothing; it must not.
T8File* recordingOpener(const char* path, bool)
{
    g_lastOpened = path;
    return nullptr;
}
} // namespace

TEST_F(StdioFileTest, OpensThroughTheInstalledFunction)
{
    const Nox::T8::FileOpenFunction plain = Nox::T8::fileOpenCallback();
    EXPECT_EQ(Nox::T8::setFileOpenCallback(&recordingOpener), plain);
    EXPECT_EQ(Nox::T8::fileOpenCallback(), &recordingOpener);
    EXPECT_EQ(Nox::T8::openFile(m_path.c_str(), false), nullptr);
    EXPECT_EQ(g_lastOpened, m_path);

    // The callback is shared by the whole process. Left installed, the recorder would make
    // openFile return null in later tests.
    EXPECT_EQ(Nox::T8::setFileOpenCallback(nullptr), &recordingOpener);
    EXPECT_EQ(Nox::T8::fileOpenCallback(), plain) << "null restores plain files";
    std::unique_ptr<T8File> file(Nox::T8::openFile(m_path.c_str(), false));
    EXPECT_NE(file, nullptr);
}

namespace {

// Has the blob's memory layout: a 32-bit position and a 32-bit float, 8 bytes per record.
struct Point
{
    std::int32_t position;
    float value;
};

// Record 0 carries the count; its position field is replaced here.
std::vector<Point> blob(std::vector<Point> points)
{
    // The first point's own position is lost here, and the curve takes it as 0: on kThreePoints,
    // 50 reads 0.75, exactly halfway from 0.5 at 0 to 1.0 at 100.
    points[0].position = static_cast<std::int32_t>(points.size());
    return points;
}

int bytes(const std::vector<Point>& points)
{
    return static_cast<int>(points.size() * sizeof(Point));
}

const std::vector<Point> kThreePoints = blob({{0, 0.5f}, {100, 1.0f}, {200, 0.0f}});

} // namespace

TEST(BreakpointCurve, ReadsBetweenAndBeyondItsPointsInEitherByteOrder)
{
    std::vector<Point> swapped = kThreePoints;
    // A record is two 32-bit words, so the word count is twice the record count.
    byteSwap32(swapped.data(), static_cast<int>(swapped.size()) * 2);
    // The cast gives both pointers one type; a braced list of two different pointer types cannot
    // be deduced for the loop.
    for (const std::vector<Point>* points : {&kThreePoints, static_cast<const std::vector<Point>*>(&swapped)}) {
        BreakpointCurve curve;
        ASSERT_TRUE(curve.setData(points->data(), bytes(*points)));
        const struct
        {
            double x;
            float expected;
        } reads[] = {{50, 0.75f}, {150, 0.5f}, {300, 0.0f}, {-10, 0.5f}, {0, 0.5f}, {100, 1.0f}, {200, 0.0f}};
        for (const auto& read : reads) {
            BreakpointCursor fresh(&curve);
            EXPECT_NEAR(fresh.valueAt(read.x), read.expected, 1e-6) << "x " << read.x;
        }
    }
}

TEST(BreakpointCurve, CursorWalksForwardAndBack)
{
    BreakpointCurve curve;
    ASSERT_TRUE(curve.setData(kThreePoints.data(), bytes(kThreePoints)));
    BreakpointCursor cursor(&curve);
    // The index is that of the last point at or before x, or 0 when x lies before the first. At
    // 120, a fifth of the fall from 1.0 at 100 to 0.0 at 200 is done, giving 0.8 at index 1. The
    // later steps jump back, which a cursor that searched forward alone would get wrong.
    const struct
    {
        double x;
        float expected;
        int index;
    } steps[] = {{10, 0.55f, 0}, {120, 0.8f, 1}, {250, 0.0f, 2}, {400, 0.0f, 2},
                 {150, 0.5f, 1}, {20, 0.6f, 0},  {180, 0.2f, 1}, {-5, 0.5f, 0}};
    for (const auto& step : steps) {
        EXPECT_NEAR(cursor.valueAt(step.x), step.expected, 1e-6) << "x " << step.x;
        EXPECT_EQ(cursor.index(), step.index) << "x " << step.x;
    }
}

TEST(BreakpointCurve, RefusesMalformedBlobsAndKeepsItsPoints)
{
    std::vector<Point> wrongCount = kThreePoints;
    wrongCount[0].position = 7;
    // Its count agrees with its length, so the limit of 1000 records is what refuses it.
    std::vector<Point> large(1001, Point{0, 0.0f});
    large[0].position = 1001;
    // 12 bytes is no whole number of 8-byte records and 4 is less than one. In the last case 24
    // bytes hold 3 records while the count says 7.
    const struct
    {
        const void* data;
        int length;
    } refused[] = {
        {kThreePoints.data(), 12}, {kThreePoints.data(), 4},  {kThreePoints.data(), -8},
        {large.data(), 8008},      {wrongCount.data(), 24},
    };
    BreakpointCurve curve;
    ASSERT_TRUE(curve.setData(kThreePoints.data(), bytes(kThreePoints)));
    for (const auto& blobCase : refused) {
        EXPECT_FALSE(curve.setData(blobCase.data, blobCase.length)) << blobCase.length;
        BreakpointCursor cursor(&curve);
        EXPECT_FLOAT_EQ(cursor.valueAt(50), 0.75f);
    }
    large.resize(1000);
    large[0].position = 1000;
    EXPECT_TRUE(curve.setData(large.data(), 8000));
}

TEST(BreakpointCurve, EmptyDataGivesTheDefaultAndEqualPositionsGiveNoSlope)
{
    BreakpointCurve curve;
    BreakpointCursor cursor(&curve);
    EXPECT_FLOAT_EQ(cursor.valueAt(1234), 0.5f);
    ASSERT_TRUE(curve.setData(kThreePoints.data(), bytes(kThreePoints)));
    // Null with length 0 is a valid call that empties the curve, unlike a malformed blob, which
    // leaves the old points in force.
    ASSERT_TRUE(curve.setData(nullptr, 0));
    EXPECT_FLOAT_EQ(cursor.valueAt(50), 0.5f);

    // Three points share position 100, where a slope would divide by zero. Beyond them the value
    // of the last one, 0.25, holds.
    const std::vector<Point> step = blob({{0, 0.0f}, {100, 0.0f}, {100, 1.0f}, {100, 0.25f}});
    ASSERT_TRUE(curve.setData(step.data(), bytes(step)));
    BreakpointCursor stepCursor(&curve);
    EXPECT_FLOAT_EQ(stepCursor.valueAt(50), 0.0f);
    EXPECT_FLOAT_EQ(stepCursor.valueAt(150), 0.25f);

    curve.free();
    EXPECT_FLOAT_EQ(stepCursor.valueAt(50), 0.5f);
}

TEST(BreakpointCurve, ACursorFollowsNewPointsWithoutAStaleSlope)
{
    BreakpointCurve curve;
    ASSERT_TRUE(curve.setData(kThreePoints.data(), bytes(kThreePoints)));
    BreakpointCursor cursor(&curve);
    EXPECT_FLOAT_EQ(cursor.valueAt(50), 0.75f);
    const std::vector<Point> rising = blob({{0, 0.0f}, {100, 1.0f}});
    ASSERT_TRUE(curve.setData(rising.data(), bytes(rising)));
    // The new points give 0.5 here; a segment remembered from the first curve would still give
    // 0.75.
    EXPECT_FLOAT_EQ(cursor.valueAt(50), 0.5f);
    const std::vector<Point> single = blob({{0, 0.25f}});
    ASSERT_TRUE(curve.setData(single.data(), bytes(single)));
    EXPECT_FLOAT_EQ(cursor.valueAt(50), 0.25f);
}

TEST(BreakpointCurve, RangeCoversEveryReadOfTheCurrentPoints)
{
    const float inf = std::numeric_limits<float>::infinity();
    // The first record counts toward the range although its position field holds the count: its
    // 0.9 is the highest value.
    const std::vector<Point> falling = blob({{0, 0.9f}, {50, -0.3f}, {80, 0.4f}});
    // A NaN compares false with any number, so a plain minimum and maximum could pass over it. The
    // range opens to infinity on both sides instead.
    const std::vector<Point> broken = blob({{0, 0.2f}, {50, std::nanf("")}});
    const std::vector<Point> endless = blob({{0, 0.2f}, {50, inf}});
    const struct
    {
        const char* name;
        const std::vector<Point>* points; // null: freed
        float lowest;
        float highest;
    } cases[] = {{"three points", &kThreePoints, 0.0f, 1.0f},
                 {"first value outside the rest", &falling, -0.3f, 0.9f},
                 {"a value that is no number", &broken, -inf, inf},
                 {"an infinite value", &endless, -inf, inf},
                 {"freed", nullptr, 0.5f, 0.5f}};
    for (const auto& c : cases) {
        BreakpointCurve curve;
        if (c.points)
            ASSERT_TRUE(curve.setData(c.points->data(), bytes(*c.points))) << c.name;
        else
            curve.free();
        EXPECT_EQ(curve.lowest(), c.lowest) << c.name;
        EXPECT_EQ(curve.highest(), c.highest) << c.name;
        if (c.points) {
            BreakpointCursor cursor(&curve);
            for (double x = 0.0; x <= 100.0; x += 7.0) {
                const float value = cursor.valueAt(x);
                if (std::isfinite(value)) {
                    EXPECT_GE(value, c.lowest) << c.name << " at " << x;
                    EXPECT_LE(value, c.highest) << c.name << " at " << x;
                }
            }
        }
    }
    BreakpointCurve curve;
    ASSERT_TRUE(curve.setData(kThreePoints.data(), bytes(kThreePoints)));
    curve.reset();
    EXPECT_EQ(curve.lowest(), 0.5f) << "reset: the default value alone";
    EXPECT_EQ(curve.highest(), 0.5f);
}

// Updates land while another thread reads, many within what would be one
// audio block. Every read must come whole from one of the two curves; the
// sanitizer builds catch a read of freed points or a racy hand-over.
TEST(BreakpointCurve, UpdatesWhileAnotherThreadReadsAreSafe)
{
    // The two lines are x / 1000 and 1 - x / 1000. With four points against two, an index kept
    // from one curve can lie outside the other, and away from their crossing at 500 a mix of both
    // can match neither.
    const std::vector<Point> rising = blob({{0, 0.0f}, {250, 0.25f}, {500, 0.5f}, {1000, 1.0f}});
    const std::vector<Point> falling = blob({{0, 1.0f}, {1000, 0.0f}});
    BreakpointCurve curve;
    ASSERT_TRUE(curve.setData(rising.data(), bytes(rising)));

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> wrong{0};
    std::thread reader([&] {
        BreakpointCursor cursor(&curve);
        double x = 0;
        while (!done.load(std::memory_order_acquire)) {
            x = std::fmod(x + 37.0, 1100.0);
            const float value = cursor.valueAt(x);
            const double expectedRising = std::min(x, 1000.0) / 1000.0;
            const double expectedFalling = 1.0 - std::min(x, 1000.0) / 1000.0;
            if (std::fabs(value - expectedRising) > 1e-4 && std::fabs(value - expectedFalling) > 1e-4)
                wrong.fetch_add(1, std::memory_order_relaxed);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    for (int i = 0; i < 20000; ++i) {
        const auto& points = (i % 2) ? rising : falling;
        ASSERT_TRUE(curve.setData(points.data(), bytes(points)));
    }
    // The updates may finish before the reader has done much. Without this wait, a count of zero
    // wrong reads could mean that hardly any were made.
    while (reads.load(std::memory_order_relaxed) < 1000)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(wrong.load(), 0);
    // The reader has joined, so this update can free points that an earlier read had kept waiting.
    ASSERT_TRUE(curve.setData(rising.data(), bytes(rising)));
    EXPECT_EQ(curve.pendingFrees(), 0) << "replaced points are freed once no read runs";
}
