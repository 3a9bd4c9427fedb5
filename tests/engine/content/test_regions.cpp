// Region requests: the stereo pairing of region lines, reading region files
// with and without a header, the timeline limits, the output file's name,
// format and registration, the folder the output may go to, and a table of
// malformed requests.
#include "ContentTestSupport.h"

#include "engine/content/ContentStore.h"
#include "engine/content/ProToolsRegion.h"
#include "engine/core/Debug.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace content_test;
using Nox::T8::ProToolsRegion;
using Nox::T8::Sample;
using Nox::T8::T8ContentItem;

namespace {

struct RecordingListener : T8ContentListener
{
    std::vector<std::pair<int, std::string>> notices;
    void notify(int code, const char* path) override { notices.emplace_back(code, path ? path : "(null)"); }
};

// Answers "%Session" with a folder, as an application that renders regions
// would.
struct SessionHandler : Nox::T8::DefaultT8PathHandler
{
    std::string session;
    const char* resolveVariable(const char* name) override
    {
        return std::string(name) == "%Session" && !session.empty() ? session.c_str() : nullptr;
    }
};

Bytes constantWav(int frames, std::int16_t value)
{
    Bytes data;
    for (int i = 0; i < frames; ++i)
        putLE(data, std::uint16_t(value), 2);
    return riffFile({chunk("fmt ", fmtBody(1, 1, 48000, 16)), chunk("data", data)});
}

class RegionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = scratchPath(std::string("regions-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder + "/session");
        handler = new SessionHandler;
        handler->session = folder + "/session";
        store.setPathHandler(handler);
        store.setListener(&listener);
    }
    void TearDown() override
    {
        for (T8ContentItem* item : held)
            item->release();
        store.setListener(nullptr);
    }

    std::string file(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    Sample* render(const std::string& request)
    {
        T8ContentItem* item = store.load(("\x01" + request).c_str(), true, false);
        if (item)
            held.push_back(item);
        return static_cast<Sample*>(item);
    }

    platform::ScopedDebugCapture capture;
    RecordingListener listener;
    T8ContentStore store;
    SessionHandler* handler = nullptr; // owned by the store
    std::string folder;
    std::vector<T8ContentItem*> held;
};

std::string line(int position, int start, int end, const std::string& path)
{
    return std::to_string(position) + " " + std::to_string(start) + " " + std::to_string(end) + "\t" + path + "\n";
}

} // namespace

TEST_F(RegionTest, MarkedAndPairedLinesGiveStereo)
{
    const std::string left = file("Kick.L.wav", constantWav(100, 1000));
    const std::string right = file("Kick.R.wav", constantWav(100, -2000));
    const std::string a = file("Take a.wav", constantWav(100, 3000));
    const std::string b = file("Take b.wav", constantWav(100, 4000));
    struct Row
    {
        std::string lines;
        float left, right;
    };
    const Row rows[] = {
        {line(0, 0, 100, left) + line(0, 0, 100, right), 1000, -2000},
        {line(0, 0, 100, right) + line(0, 0, 100, left), 1000, -2000},
        {line(0, 0, 100, a) + line(0, 0, 100, b), 3000, 4000},
        {line(0, 0, 100, b) + line(0, 0, 100, a), 4000, 3000},
    };
    int n = 0;
    for (const Row& row : rows) {
        Sample* s = render("48000 Stereo" + std::to_string(n++) + "\n" + row.lines);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, 2);
        EXPECT_EQ(s->frames, 100);
        EXPECT_EQ(s->sampleRate, 48000.0f);
        EXPECT_EQ(s->format, Sample::kFormatFloat);
        const std::vector<float> v = decodedFrames(*s);
        EXPECT_FLOAT_EQ(v[0], row.left / 32768.0f);
        EXPECT_FLOAT_EQ(v[1], row.right / 32768.0f);
        EXPECT_FLOAT_EQ(v[198], row.left / 32768.0f);
        EXPECT_FLOAT_EQ(v[199], row.right / 32768.0f);
    }

    // Different numbers: not a pair, so mono, and the regions sum where
    // they overlap, placed from the earliest position.
    Sample* mono = render("48000 Mono\n" + line(1000, 0, 100, a) + line(1050, 10, 100, b));
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->channels, 1);
    EXPECT_EQ(mono->frames, 140);
    const std::vector<float> v = decodedFrames(*mono);
    EXPECT_FLOAT_EQ(v[49], 3000 / 32768.0f);
    EXPECT_FLOAT_EQ(v[50], 7000 / 32768.0f);
    EXPECT_FLOAT_EQ(v[139], 4000 / 32768.0f);
}

TEST_F(RegionTest, RegionFilesWithAndWithoutHeaders)
{
    // Headerless, long enough for 24 bits per frame up to the end frame:
    // big-endian 24-bit. Frame k holds k x 256.
    Bytes raw24;
    for (int k = 0; k < 40; ++k)
        putBE(raw24, std::uint32_t(k * 256), 3);
    const std::string headerless24 = file("raw24.pcm", raw24);
    // Too short for 24 bits: big-endian 16-bit.
    Bytes raw16;
    for (int k = 0; k < 25; ++k)
        putBE(raw16, std::uint32_t(k * 16), 2);
    const std::string headerless16 = file("raw16.pcm", raw16);
    // A big-endian AIFF file is read in its own byte order.
    Bytes comm;
    putBE(comm, 1, 2);
    putBE(comm, 40, 4);
    putBE(comm, 16, 2);
    const std::uint8_t rate[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}; // 48000
    comm.insert(comm.end(), rate, rate + 10);
    Bytes ssnd;
    putBE(ssnd, 0, 8);
    for (int k = 0; k < 40; ++k)
        putBE(ssnd, std::uint32_t(k * 8), 2);
    const std::string aiff = file("take.aif", formFile("AIFF", {chunk("COMM", comm, true), chunk("SSND", ssnd, true)}));
    // A 24-bit WAV file, little-endian.
    Bytes data24;
    for (int k = 0; k < 40; ++k)
        putLE(data24, std::uint32_t(k * 512), 3);
    const std::string wav24 = file("take24.wav", riffFile({chunk("fmt ", fmtBody(1, 1, 48000, 24)), chunk("data", data24)}));

    struct Row
    {
        std::string path;
        double step; // the value of frame k is k x step
    };
    const Row rows[] = {
        {headerless24, 256.0 / 8388608.0},
        {headerless16, 16.0 / 32768.0},
        {aiff, 8.0 / 32768.0},
        {wav24, 512.0 / 8388608.0},
    };
    int n = 0;
    for (const Row& row : rows) {
        Sample* s = render("48000 Take" + std::to_string(n++) + "\n" + line(0, 10, 20, row.path));
        ASSERT_NE(s, nullptr) << row.path;
        ASSERT_EQ(s->frames, 10);
        const std::vector<float> v = decodedFrames(*s);
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(v[size_t(i)], (10 + i) * row.step, 1e-9) << row.path << " frame " << i;
    }

    // An end frame beyond the file: what is there is read.
    Sample* s = render("48000 Short\n" + line(0, 30, 60, aiff));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frames, 30);
    const std::vector<float> v = decodedFrames(*s);
    EXPECT_NEAR(v[9], 39 * 8.0 / 32768.0, 1e-9);
    EXPECT_EQ(v[10], 0.0f);
}

TEST_F(RegionTest, OutputNamesFormatsAndRegistration)
{
    const std::string take = file("take.wav", constantWav(50, 1000));
    const std::string request = "48000 Render\n" + line(0, 0, 50, take);
    const std::string session = handler->session + "/";

    Sample* first = render(request);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->name()), session + "Render.wav");
    EXPECT_EQ(first->store(), &store);
    ASSERT_FALSE(listener.notices.empty());
    EXPECT_EQ(listener.notices.back(), std::make_pair(0, session + "Render.wav"));
    // A later load of that path shares the rendered sample.
    T8ContentItem* again = store.load((session + "Render.wav").c_str(), true, false);
    EXPECT_EQ(again, first);
    held.push_back(again);
    // 32-bit flag set: a floating-point file.
    Bytes written = readFile(session + "Render.wav");
    ASSERT_GE(written.size(), 44u);
    EXPECT_EQ(written[20], 3);  // format tag: float
    EXPECT_EQ(written[34], 32); // bits

    Sample* second = render(request);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second->name()), session + "Render.1.wav");
    store.setAllow32Bit(false);
    Sample* third = render(request);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::string(third->name()), session + "Render.2.wav");
    written = readFile(session + "Render.2.wav");
    ASSERT_GE(written.size(), 44u);
    EXPECT_EQ(written[20], 1);  // integer
    EXPECT_EQ(written[34], 24); // bits

    // Unshared: not in the store.
    T8ContentItem* own = store.load(("\x01" + request).c_str(), false, false);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->store(), nullptr);
    own->release();
}

TEST_F(RegionTest, WithoutASessionFolderNothingIsWritten)
{
    const std::string take = file("take.wav", constantWav(50, 1000));
    handler->session.clear();
    Nox::T8::setDebugMask(0);
    EXPECT_EQ(render("48000 Render\n" + line(0, 0, 50, take)), nullptr);
    EXPECT_TRUE(capture.contains("Render PT regions: No session path"));
    // An empty timeline gives nothing, without a message.
    capture.clear();
    EXPECT_EQ(render("48000 Render\n"), nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(RegionTest, OutputStaysInsideTheSessionFolder)
{
    const std::string take = file("take.wav", constantWav(50, 1000));
    const std::string names[] = {"", "../escape", "sub/name", "a\\b", "..", "x..y", "/abs"};
    for (const std::string& name : names) {
        capture.clear();
        EXPECT_EQ(render("48000 " + name + "\n" + line(0, 0, 50, take)), nullptr) << name;
        EXPECT_TRUE(capture.contains("Render PT regions: Could not create")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/escape.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/session/sub"));

    // A path longer than its buffer is refused whole, not cut.
    const std::string longName(1100 - handler->session.size(), 'n');
    capture.clear();
    EXPECT_EQ(render("48000 " + longName + "\n" + line(0, 0, 50, take)), nullptr);
    EXPECT_TRUE(capture.contains("Render PT regions: Could not create"));
    // A session folder that cannot be written to.
    handler->session = folder + "/no such folder";
    capture.clear();
    EXPECT_EQ(render("48000 Name\n" + line(0, 0, 50, take)), nullptr);
    EXPECT_TRUE(capture.contains("Render PT regions: Could not create"));
}

TEST(ProToolsRegionRequest, RatesAndTimelineLimits)
{
    // Region files need not exist: the timeline is decided by the numbers.
    EXPECT_EQ(ProToolsRegion("\x01" "39999 X\n0 0 10\tnone.wav\n").frames, 0);
    EXPECT_EQ(ProToolsRegion("\x01" "40000 X\n0 0 10\tnone.wav\n").frames, 10);
    // 1000 seconds are accepted, one frame more is refused before any
    // allocation.
    {
        ProToolsRegion longest("\x01" "40000 X\n0 0 40000000\tnone.wav\n");
        EXPECT_EQ(longest.frames, 40000000);
        EXPECT_EQ(longest.size(), 160000000u);
    }
    ProToolsRegion tooLong("\x01" "40000 X\n0 0 40000001\tnone.wav\n");
    EXPECT_EQ(tooLong.frames, 0);
    EXPECT_EQ(tooLong.data(), nullptr);
    // Measured from the earliest position: 40000001 frames.
    ProToolsRegion spread("\x01" "40000 X\n-20000000 0 10\tnone.wav\n20000000 0 1\tnone.wav\n");
    EXPECT_EQ(spread.frames, 0);
}

// Each row must give nothing or a sample of the frames its numbers give,
// never a read outside the text or the files.
TEST_F(RegionTest, MalformedRequests)
{
    const std::string take = file("take.wav", constantWav(50, 1000));
    struct Row
    {
        std::string request;
        int frames; // 0: nothing
    };
    const std::vector<Row> rows = {
        {"\x01", 0},
        {"\x01" "abc", 0},
        {"\x01" "48000", 0},
        {"\x01" "48000 X", 0},
        {"\x01" "48000 X\n", 0},
        {"\x01" "99999999999999 X\n0 0 10\t" + take + "\n", 0},
        {"\x01" "-48000 X\n0 0 10\t" + take + "\n", 0},
        {"\x01" "48000 X\n0 0 10 " + take + "\n", 0},   // no tab
        {"\x01" "48000 X\n0 10\t" + take + "\n", 0},    // two numbers
        {"\x01" "48000 X\n0 20 10\t" + take + "\n", 0}, // end before start
        {"\x01" "48000 X\n0 -10 10\t" + take + "\n", 0},
        {"\x01" "48000 X\n0 0 0\t" + take + "\n", 0},
        {"\x01" "48000 X\n2147483647 0 10\t" + take + "\n-2147483648 0 10\t" + take + "\n", 0},
        {"\x01" "48000 X\n-2147483648 0 10\t" + take + "\n", 10},
        {"\x01" "48000 X\n0 0 2147483647\t" + take + "\n", 0},
        {"\x01" "48000 X\n0 0 10\t", 10},
        {"\x01" "48000 X\n0 0 10\t\n", 10},
        {"\x01" "48000 X\n0 0 10\t" + take, 10},
        {"\x01" "48000 X\n0 0 10\t" + folder, 10},   // a folder, not a file
        {"\x01" "48000 X\n5 40 60\t" + take + "\n", 20}, // beyond the file's frames
        {"\x01" "48000 X\n\n\n0 0 10\t" + take + "\n\n", 10},
    };
    int n = 0;
    for (const Row& row : rows) {
        std::string request = row.request;
        // Every output gets its own name.
        const size_t x = request.find(" X");
        if (x != std::string::npos)
            request.replace(x, 2, " X" + std::to_string(n++));
        T8ContentItem* item = store.load(request.c_str(), false, false);
        if (row.frames == 0) {
            EXPECT_EQ(item, nullptr) << row.request;
            continue;
        }
        ASSERT_NE(item, nullptr) << row.request;
        EXPECT_EQ(static_cast<Sample*>(item)->frames, row.frames) << row.request;
        item->release();
    }
}
