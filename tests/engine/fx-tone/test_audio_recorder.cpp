// The loop recorder in a patch with the transport moving: recording through
// the ring, the stop at the bar line, the loop, the overview, its data items
// and the WAV file a save writes, with the paths and failures a save meets.
#include "support/ModuleRig.h"

#include "engine/core/T8File.h"
#include "engine/fx-tone/AudioRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Nox::T8;
using testsupport::ModuleRig;
namespace fs = std::filesystem;

namespace {

constexpr float kRate = 44100.0f;
// One bar of 4/4 at 120 BPM and 44.1 kHz.
constexpr int kBar = 88200;
constexpr int kBlock = 512;

// A signal no stretch of which repeats another, different on each side.
float signal(int channel, long long i)
{
    const double t = double(i);
    return float(0.45 * std::sin(0.00091 * t * (channel + 1) + channel) + 0.3 * std::sin(0.0173 * t));
}

class Recorder : public ::testing::Test
{
protected:
    Recorder() : rig("AudioRecorder", kRate, kBlock)
    {
        rig.setTransport(true, 120.0);
        folder = fs::temp_directory_path() / ("recorder-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~Recorder() override { fs::remove_all(folder); }

    AudioRecorder& recorder() { return *dynamic_cast<AudioRecorder*>(rig.module()); }
    void set(int index, float value) { rig.module()->setParameter(index, value); }

    // Feeds `frames` of the signal from the rig's clock on; answers the
    // largest difference between what went in and what came out, and keeps
    // the left output.
    float feed(long long frames, float (*source)(int, long long) = signal)
    {
        float worst = 0.0f;
        std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
        for (long long done = 0; done < frames;) {
            const int n = int(std::min<long long>(kBlock, frames - done));
            const long long at = rig.now();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    in[c][size_t(i)] = source(c, at + i);
            const float* pointers[2] = {in[0].data(), in[1].data()};
            rig.processBlock(pointers, 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    worst = std::max(worst, std::fabs(rig.output(c)[i] - in[c][size_t(i)]));
            left.insert(left.end(), rig.output(0), rig.output(0) + n);
            done += n;
        }
        return worst;
    }

    // Blocks without input, keeping the left output.
    void silence(long long frames)
    {
        for (long long done = 0; done < frames;) {
            const int n = int(std::min<long long>(kBlock, frames - done));
            rig.processBlock(nullptr, 0, n);
            left.insert(left.end(), rig.output(0), rig.output(0) + n);
            done += n;
        }
    }

    bool save(const std::string& path)
    {
        return rig.module()->setData(AudioRecorder::kDataSave, path.c_str(), int(path.size()) + 1);
    }

    static std::vector<std::uint8_t> bytesOf(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> filesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    ModuleRig rig;
    fs::path folder;
    std::vector<float> left;
};

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float sample24(const std::uint8_t* p)
{
    std::int32_t v = std::int32_t(p[0]) | std::int32_t(p[1]) << 8 | std::int32_t(p[2]) << 16;
    if (v & 0x800000)
        v -= 0x1000000;
    return float(v) / 8388608.0f;
}

// The take in a file the recorder wrote: its frames (left, right) from
// byte 44 on.
std::vector<float> framesOf(const std::vector<std::uint8_t>& file)
{
    std::vector<float> values;
    if (file.size() < 44)
        return values;
    const std::uint32_t bytes = le32(file.data() + 40);
    for (std::uint32_t k = 0; k + 3 <= bytes && 44 + k + 3 <= file.size(); k += 3)
        values.push_back(sample24(file.data() + 44 + k));
    return values;
}

// Largest difference between a take and the signal's frames from `first`;
// dithered to 24 bits, a faithful copy stays within a few steps.
float takeError(const std::vector<float>& take, long long first)
{
    float worst = 0.0f;
    for (size_t k = 0; k < take.size(); ++k)
        worst = std::max(worst, std::fabs(take[k] - signal(int(k % 2), first + long(k / 2))));
    return worst;
}

constexpr float kDitherSteps = 3.0f / 8388608.0f;

TEST_F(Recorder, RingHoldsSixteenSecondsOfStereoAndDefaultsPassAtUnityGain)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        rig.prepare(rate, kBlock);
        EXPECT_EQ(recorder().ringLength(), int(rate) * 32) << rate;
    }
    EXPECT_EQ(recorder().recordGain(), 1.0f);
    EXPECT_EQ(recorder().playGain(), 1.0f);
    struct Gains
    {
        float value, record, play;
    };
    for (const Gains& g : {Gains{0.25f, 4.0f, 0.25f}, Gains{1.0f, 0.25f, 4.0f}, Gains{0.05f, 100.0f, 0.01f},
                           Gains{0.0f, 100.0f, 0.0f}}) {
        set(AudioRecorder::kCompensateVolume, g.value);
        EXPECT_FLOAT_EQ(recorder().recordGain(), g.record) << g.value;
        EXPECT_FLOAT_EQ(recorder().playGain(), g.play) << g.value;
    }
}

// Record -> Pause half way through the second bar: recording goes on to the
// bar line, then stops; a save holds the bar that ended there.
TEST_F(Recorder, PauseInTheMiddleOfABarRecordsToTheBarLine)
{
    set(AudioRecorder::kBars, 0.0f); // 1 bar
    EXPECT_EQ(feed(kBar + kBar / 2), 0.0f) << "Record passes the signal unchanged";
    EXPECT_TRUE(recorder().recordingLatched());
    set(AudioRecorder::kMode, 0.5f); // Pause
    EXPECT_EQ(feed(kBar / 2 - 1000), 0.0f);
    EXPECT_TRUE(recorder().recordingLatched()) << "still short of the bar line";
    EXPECT_EQ(feed(kBar), 0.0f) << "Pause passes the signal";
    EXPECT_FALSE(recorder().recordingLatched());

    const fs::path path = folder / "take.wav";
    ASSERT_TRUE(save(path.string()));
    const std::vector<float> take = framesOf(bytesOf(path));
    ASSERT_EQ(take.size(), size_t(2 * kBar));
    EXPECT_LT(takeError(take, kBar), kDitherSteps) << "the bar that ended at the stop";
}

// A save while recording holds the bars before the one being recorded; a
// take that wraps the ring comes out in order.
TEST_F(Recorder, SaveWhileRecordingHoldsTheBarsBeforeTheCurrentOne)
{
    set(AudioRecorder::kBars, 0.5f); // 2 bars
    feed(2 * kBar + kBar / 3);
    const fs::path path = folder / "take.wav";
    ASSERT_TRUE(save(path.string()));
    std::vector<float> take = framesOf(bytesOf(path));
    ASSERT_EQ(take.size(), size_t(4 * kBar));
    EXPECT_LT(takeError(take, 0), kDitherSteps);

    // 16 s of ring: 9 bars at 120 BPM wrap it.
    feed(7 * kBar);
    ASSERT_TRUE(save(path.string()));
    take = framesOf(bytesOf(path));
    ASSERT_EQ(take.size(), size_t(4 * kBar));
    EXPECT_LT(takeError(take, 7 * kBar), kDitherSteps);
}

TEST_F(Recorder, PlayLoopsTheLastBars)
{
    set(AudioRecorder::kBars, 1.0f); // 4 bars
    EXPECT_EQ(recorder().loopFrames(), 4 * kBar) << "8 s: twice that fits the 16 s ring";
    float position = 0.0f;
    int length = 0;
    std::memcpy(&position, rig.module()->getData(AudioRecorder::kDataLoopPosition, &length), sizeof position);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(position, -1.0f) << "not playing";

    feed(4 * kBar + kBar / 2);
    set(AudioRecorder::kMode, 0.5f);
    feed(kBar / 2); // to the bar line at 5 bars
    ASSERT_FALSE(recorder().recordingLatched());
    set(AudioRecorder::kMode, 1.0f); // Play
    left.clear();
    float previous = -1.0f;
    for (int k = 0; k < 10; ++k) {
        silence(kBar); // the loop sounds without input
        std::memcpy(&position, rig.module()->getData(AudioRecorder::kDataLoopPosition, &length), sizeof position);
        EXPECT_GE(position, 0.0f);
        EXPECT_LE(position, 1.0f);
        EXPECT_NE(position, previous);
        previous = position;
    }
    ASSERT_EQ(left.size(), size_t(10 * kBar));
    float worst = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        worst = std::max(worst, std::fabs(left[i] - signal(0, kBar + long(i % (4 * kBar)))));
    EXPECT_EQ(worst, 0.0f) << "the loop repeats bars 2 to 5 exactly";
}

// Where four bars pass 8 s the loop is halved until it fits half the ring;
// a save is held to the same length.
TEST_F(Recorder, LongBarsHalveTheLoopUntilItFitsHalfTheRing)
{
    struct Case
    {
        double tempo;
        int loop;
    };
    set(AudioRecorder::kBars, 1.0f);
    for (const Case& c : {Case{120.0, 4 * kBar}, Case{100.0, 211680}, Case{60.0, 352800}, Case{30.0, 352800},
                          Case{200.0, 4 * 52920}}) {
        rig.setTransport(false, c.tempo);
        rig.setTransport(true, c.tempo);
        EXPECT_EQ(recorder().loopFrames(), c.loop) << c.tempo << " BPM";
    }
}

TEST_F(Recorder, OverviewKeepsShapedMinimaAndMaximaPerLevel)
{
    set(AudioRecorder::kBars, 0.0f);
    set(AudioRecorder::kOverviewScrollMode, 1.0f); // continuous: the last I points
    int length = 0;
    auto counter = [&] {
        std::int32_t value = 0;
        std::memcpy(&value, rig.module()->getData(AudioRecorder::kDataChangeCounter, &length), sizeof value);
        return value;
    };
    auto window = [&] {
        const void* data = rig.module()->getData(AudioRecorder::kDataOverview, &length);
        std::vector<std::int16_t> points(size_t(length / 2));
        std::memcpy(points.data(), data, size_t(length));
        return points;
    };
    const std::int32_t before = counter();
    // Half scale up, then half scale down: 1 - 0.5^8 of full scale.
    feed(kBar / 2, [](int, long long) { return 0.5f; });
    feed(kBar / 2, [](int, long long) { return -0.5f; });
    EXPECT_GE(counter() - before, 159) << "a change for every point shown";
    std::vector<std::int16_t> points = window();
    ASSERT_EQ(length, 4 * 160);
    int up = 0;
    int down = 0;
    for (size_t p = 0; p < points.size(); p += 2) {
        up += points[p] == 0 && points[p + 1] == 32639;
        down += points[p] == -32639 && points[p + 1] == 0;
    }
    EXPECT_GE(up, 78);
    EXPECT_GE(down, 78);
    EXPECT_GE(up + down, 159);

    // Two bars: the level of pairs, a point per two of the first.
    set(AudioRecorder::kBars, 0.5f);
    feed(kBar, [](int, long long) { return 3.0f; });
    points = window();
    int full = 0;
    for (size_t p = 0; p < points.size(); p += 2)
        full += points[p + 1] == 32767;
    EXPECT_GE(full, 79) << "beyond full scale reads full";

    // Once stopped (at the next bar line: the stop came on one), nothing
    // more is drawn.
    set(AudioRecorder::kMode, 0.5f);
    feed(kBar);
    ASSERT_FALSE(recorder().recordingLatched());
    const std::int32_t stopped = counter();
    feed(kBar);
    EXPECT_EQ(counter(), stopped);
}

// Per bar, while recording, the window shows the bar being recorded from
// its first point: what is recorded so far, then room for the rest.
TEST_F(Recorder, PerBarOverviewShowsTheBarBeingRecordedFromItsStart)
{
    set(AudioRecorder::kBars, 0.0f);
    feed(kBar / 2, [](int, long long) { return 0.5f; });
    int length = 0;
    const auto* points = static_cast<const std::int16_t*>(rig.module()->getData(AudioRecorder::kDataOverview, &length));
    ASSERT_EQ(length, 4 * 160);
    int recorded = 0;
    int room = 0;
    for (int p = 0; p < 160; ++p) {
        recorded += p < 79 && points[2 * p + 1] == 32639;
        room += p > 81 && points[2 * p + 1] == 0;
    }
    EXPECT_EQ(recorded, 79);
    EXPECT_EQ(room, 78);
}

// The overview size takes 1 to 320 given as four bytes, and a new size
// starts an empty overview of that size.
TEST_F(Recorder, OverviewSizeTakesOneTo320Only)
{
    struct Case
    {
        std::int32_t points;
        int length;
        bool taken;
    };
    for (const Case& c : {Case{0, 4, false}, Case{-1, 4, false}, Case{321, 4, false}, Case{1 << 30, 4, false},
                          Case{100, 3, false}, Case{100, 8, false}, Case{1, 4, true}, Case{320, 4, true}}) {
        EXPECT_EQ(rig.module()->setData(AudioRecorder::kDataOverviewSize, &c.points, c.length), c.taken)
            << c.points << ", " << c.length << " bytes";
    }
    EXPECT_FALSE(rig.module()->setData(AudioRecorder::kDataOverviewSize, nullptr, 4));
    feed(kBar, [](int, long long) { return 0.5f; });
    EXPECT_EQ(recorder().overviewPoints(), 320);
    int length = 0;
    rig.module()->getData(AudioRecorder::kDataOverview, &length);
    EXPECT_EQ(length, 1280);

    const std::int32_t fewer = 7;
    ASSERT_TRUE(rig.module()->setData(AudioRecorder::kDataOverviewSize, &fewer, 4));
    feed(kBlock, [](int, long long) { return 0.0f; });
    const auto* points = static_cast<const std::int16_t*>(rig.module()->getData(AudioRecorder::kDataOverview, &length));
    ASSERT_EQ(length, 28);
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(points[k], 0) << "cleared at the new size";
    EXPECT_EQ(rig.module()->getData(4, &length), nullptr);
    EXPECT_EQ(length, 0);
}

// A tempo or bar length that is not a positive finite number keeps the
// previous bar.
TEST_F(Recorder, BadTempoOrBarLengthKeepsThePreviousBar)
{
    ASSERT_EQ(recorder().samplesPerBar(), double(kBar));
    const double nan = std::nan("");
    for (double tempo : {0.0, -120.0, nan, HUGE_VAL}) {
        rig.streamInfo().setTempoValue(&tempo);
        rig.module()->transportChanged(0x20, 0.0f);
        EXPECT_EQ(recorder().samplesPerBar(), double(kBar)) << tempo;
    }
    const double tempo = 120.0;
    rig.streamInfo().setTempoValue(&tempo);
    for (double bar : {0.0, -4.0, nan, HUGE_VAL}) {
        rig.streamInfo().setBarLength(&bar);
        rig.module()->transportChanged(0x20, 0.0f);
        EXPECT_EQ(recorder().samplesPerBar(), double(kBar)) << bar;
        feed(kBlock);
        for (int i = 0; i < kBlock; ++i)
            ASSERT_TRUE(std::isfinite(rig.output(0)[i]));
    }
}

// The file byte for byte: the header of 24-bit stereo PCM, the data chunk,
// then the "acid" chunk with 4/4 and the tempo.
TEST_F(Recorder, FileHasTheHeaderAndTheAcidChunk)
{
    set(AudioRecorder::kBars, 0.0f);
    feed(2 * kBar);
    const fs::path path = folder / "take.wav";
    ASSERT_TRUE(save(path.string()));
    const std::vector<std::uint8_t> file = bytesOf(path);
    const std::uint32_t data = kBar * 6;
    ASSERT_EQ(file.size(), 44 + data + 32);

    std::uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                               1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 6, 0, 24, 0, 'd', 'a', 't', 'a'};
    const std::uint32_t riff = 44 + data + 32 - 8;
    const std::uint32_t perSecond = 6 * 44100;
    std::memcpy(header + 4, &riff, 4);
    std::memcpy(header + 28, &perSecond, 4);
    std::memcpy(header + 40, &data, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 44), std::vector<std::uint8_t>(header, header + 44));

    std::uint8_t acid[32] = {'a', 'c', 'i', 'd', 24, 0, 0, 0, 5, 0, 0, 0};
    acid[24] = 4;
    acid[26] = 4;
    const float tempo = 120.0f;
    std::memcpy(acid + 28, &tempo, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 44 + data, file.end()), std::vector<std::uint8_t>(acid, acid + 32));
}

// A file that fails part way: every write after the first `budget` bytes
// fails, or the length written last does.
struct FailingFile : public T8File
{
    static inline int budget = 0;
    static inline bool seekFails = false;
    explicit FailingFile(T8File* real) : real(real) {}
    ~FailingFile() override { delete real; }
    int size() override { return real->size(); }
    int position() override { return real->position(); }
    bool seek(int offset) override { return !seekFails && real->seek(offset); }
    int read(void* buffer, int n) override { return real->read(buffer, n); }
    bool flush() override { return real->flush(); }
    bool write(const void* data, int n) override
    {
        if (n > budget)
            return false;
        budget -= n;
        return real->write(data, n);
    }
    static T8File* open(const char* path, bool forWriting)
    {
        T8File* real = T8File_stdio::open(path, forWriting);
        return real ? new FailingFile(real) : nullptr;
    }
    T8File* real;
};

TEST_F(Recorder, SavesOnlyToAbsolutePathsInTheChosenFolder)
{
    feed(kBar);
    const std::string base = folder.string();
    fs::create_directories(folder / "sub");
    for (const std::string& path : {std::string("take.wav"), std::string("./take.wav"), base + "/sub/../take.wav",
                                    base + "/../take.wav", base + "/..", base, base + "/", base + "/sub",
                                    base + "/missing/take.wav", std::string()}) {
        EXPECT_FALSE(save(path)) << "\"" << path << "\"";
    }
    EXPECT_FALSE(rig.module()->setData(AudioRecorder::kDataSave, nullptr, 10));
    EXPECT_FALSE(rig.module()->setData(AudioRecorder::kDataSave, base.c_str(), 0));
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"sub"}) << "nothing written";
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "take.wav"));

    // The path ends at its first zero byte or at the given length.
    const std::string named = base + "/named.wav";
    const std::string unterminated = named + "XYZ";
    EXPECT_TRUE(rig.module()->setData(AudioRecorder::kDataSave, unterminated.data(), int(named.size())));
    const std::string terminated = named + std::string(1, '\0') + "junk";
    fs::remove(named);
    EXPECT_TRUE(rig.module()->setData(AudioRecorder::kDataSave, terminated.data(), int(terminated.size())));
    EXPECT_EQ(filesInFolder().size(), 2u);
    EXPECT_TRUE(fs::exists(named));
}

// A failed write or a failed length leaves no partial file and keeps the
// earlier take; the recording goes on.
TEST_F(Recorder, AFailedSaveLeavesNoPartialFileAndKeepsTheEarlierTake)
{
    set(AudioRecorder::kBars, 0.0f);
    feed(2 * kBar);
    const fs::path path = folder / "take.wav";
    ASSERT_TRUE(save(path.string()));
    const std::vector<std::uint8_t> earlier = bytesOf(path);

    feed(kBar);
    struct Failure
    {
        int budget;
        bool seekFails;
        const char* what;
    };
    for (const Failure& f : {Failure{0, false, "the header"}, Failure{100, false, "the samples"},
                             Failure{44 + kBar * 6, false, "the acid chunk"}, Failure{1 << 30, true, "the length"}}) {
        FailingFile::budget = f.budget;
        FailingFile::seekFails = f.seekFails;
        const FileOpenFunction previous = setFileOpenCallback(&FailingFile::open);
        EXPECT_FALSE(save(path.string())) << f.what;
        setFileOpenCallback(previous);
        EXPECT_EQ(filesInFolder(), std::vector<std::string>{"take.wav"}) << f.what;
        EXPECT_EQ(bytesOf(path), earlier) << f.what;
    }
    // Three bars in, the bar before the one being recorded.
    EXPECT_TRUE(recorder().recordingLatched());
    ASSERT_TRUE(save(path.string()));
    EXPECT_LT(takeError(framesOf(bytesOf(path)), kBar), kDitherSteps);
}

// Saves and editor polls from another thread while recording goes on: the
// recording passes its signal untouched and every file is whole (under
// ThreadSanitizer, make test SANITIZE=thread, without a race).
TEST_F(Recorder, SavesAndPollsBesideTheAudioThread)
{
    set(AudioRecorder::kBars, 0.0f);
    feed(kBar);
    std::atomic<bool> recording{true};
    float worst = 0.0f;
    std::thread audio([&] {
        worst = feed(6 * kBar);
        recording = false;
    });
    int saves = 0;
    int length = 0;
    while (recording) {
        const fs::path path = folder / ("take" + std::to_string(saves % 3) + ".wav");
        if (!save(path.string())) {
            ADD_FAILURE() << "save " << saves;
            break;
        }
        EXPECT_EQ(bytesOf(path).size(), 44u + kBar * 6u + 32u);
        ++saves;
        for (int id : {AudioRecorder::kDataChangeCounter, AudioRecorder::kDataOverview, AudioRecorder::kDataLoopPosition})
            EXPECT_NE(rig.module()->getData(id, &length), nullptr);
    }
    audio.join();
    EXPECT_EQ(worst, 0.0f);
    EXPECT_GE(saves, 1);
}

} // namespace
