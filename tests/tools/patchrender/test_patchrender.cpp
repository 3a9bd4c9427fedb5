// The render tool: run as a process for what a user sees (the type list,
// renders, events, refusals), and in this process with test modules on
// names that have no module yet, to see what reaches a part: the input
// channels, MIDI at its sample and the host transport.
#include "PatchRenderSupport.h"
#include "RexStandIn.h"
#include "RexStandInFolder.h"
#include "support/BuiltModuleTypes.h"
#include "support/SlicedAiff.h"
#include "support/TestSequencer.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/SynthSamples.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/drum/DrumSequencer.h"
#include "engine/drum/DrumPatternModels.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/StreamManager.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/MasterGroove.h"
#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

struct RunResult
{
    int exitCode = -1;
    bool crashed = true;
    std::string out;
    std::string err;
};

RunResult patchrender(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZOKA_PATCHRENDER), arguments);
    RunResult result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
        return result;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// The tool in this process.
int patchrenderHere(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = {"patchrender"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    return patchrenderMain(int(argv.size()), argv.data());
}

struct Wav
{
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    float at(size_t frame, int channel) const { return samples[frame * size_t(channels) + size_t(channel)]; }
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

bool readWav(const QString& path, Wav& wav)
{
    return readFloatWav(path.toStdString(), wav.rate, wav.channels, wav.samples);
}

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// A format-0 Standard MIDI File at 480 ticks per quarter note.
std::string midiFile(const std::vector<std::pair<int, std::vector<unsigned char>>>& events)
{
    std::string track;
    int last = 0;
    for (const auto& [tick, bytes] : events) {
        int delta = tick - last;
        last = tick;
        std::string v(1, char(delta & 0x7F));
        while ((delta >>= 7) > 0)
            v.insert(v.begin(), char(0x80 | (delta & 0x7F)));
        track += v;
        track.append(bytes.begin(), bytes.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    return midiFileOf(track);
}

const char kDrumPatch[] = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"SimpleDrumSequencer\" Name=\"Seq\" "
                          "Children=\"1\" id=\"seq\"/><T8Part Type=\"DrumModule\" Name=\"Drums\" id=\"syn\"/></T8Patch>";

class PatchRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        patch = path("drums.xml");
        ASSERT_TRUE(writeBytes(patch, kDrumPatch));
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    std::string file(const char* name) const { return path(name).toStdString(); }

    QTemporaryDir dir;
    QString patch;
};

// ---------------------------------------------------------------------------

// The shared WAV writer keeps every value in its place whatever the block
// lengths: blocks of odd sizes, across the fast four-frame steps and the
// edges of its write buffer, for one to three channels.
TEST(FloatWavWriter, KeepsEveryValueAcrossBlocksAndBufferEdges)
{
    QTemporaryDir dir;
    const int blocks[] = {1, 3, 4, 5, 777, 4096, 2, 131071, 131073, 7};
    for (int channels = 1; channels <= 3; ++channels) {
        const std::string file = dir.filePath("w.wav").toStdString();
        FloatWavWriter writer;
        ASSERT_TRUE(writer.open(file, 48000, channels));
        std::vector<std::vector<float>> data(static_cast<size_t>(channels));
        size_t frames = 0;
        for (int block : blocks) {
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c) {
                std::vector<float>& values = data[size_t(c)];
                for (int i = 0; i < block; ++i)
                    values.push_back(float(frames + size_t(i)) * (c == 1 ? -0.5f : 1.0f) + float(c) / 8.0f);
                pointers.push_back(values.data() + frames);
            }
            writer.write(pointers.data(), block);
            frames += size_t(block);
        }
        ASSERT_TRUE(writer.close());
        Wav wav;
        ASSERT_TRUE(readWav(dir.filePath("w.wav"), wav));
        EXPECT_EQ(wav.rate, 48000);
        ASSERT_EQ(wav.channels, channels);
        ASSERT_EQ(wav.frames(), frames);
        size_t wrong = 0;
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                wrong += wav.at(f, c) != data[size_t(c)][f];
        EXPECT_EQ(wrong, 0u) << channels << " channels";
    }
}

// A render over an earlier, longer file leaves only the new render; one
// through a symbolic link writes the file the link names, and the link stays.
TEST(FloatWavWriter, ReplacesAnEarlierFileAndWritesThroughALink)
{
    QTemporaryDir dir;
    const float values[3] = {0.25f, -0.5f, 1.0f};
    const float* channels[1] = {values};
    auto render = [&](const QString& path, int frames) {
        FloatWavWriter writer;
        return writer.open(path.toStdString(), 44100, 1) && (writer.write(channels, frames), writer.close());
    };
    const QString target = dir.filePath("target.wav");
    ASSERT_TRUE(render(target, 3));
    ASSERT_TRUE(render(target, 1));
    Wav wav;
    ASSERT_TRUE(readWav(target, wav));
    EXPECT_EQ(QFileInfo(target).size(), 58 + 4) << "a float header (fmt of 18 bytes, fact) and one frame";
    ASSERT_EQ(wav.frames(), 1u);
    EXPECT_EQ(wav.at(0, 0), 0.25f);

    const QString link = dir.filePath("link.wav");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(render(link, 2));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_TRUE(readWav(target, wav));
    EXPECT_EQ(wav.frames(), 2u);

    // A file with a second name: that name keeps the earlier render.
    const QString other = dir.filePath("other.wav");
    ASSERT_EQ(::link(target.toLocal8Bit().constData(), other.toLocal8Bit().constData()), 0);
    ASSERT_TRUE(render(target, 3));
    ASSERT_TRUE(readWav(other, wav));
    EXPECT_EQ(wav.frames(), 2u);
    ASSERT_TRUE(readWav(target, wav));
    EXPECT_EQ(wav.frames(), 3u);
}

// A render told its length takes the file's room ahead; whether it then
// falls short of that length or runs past it, over a new file or a longer
// earlier one, the file ends where the writing ended. A writer dropped
// without close leaves no room it took beyond what it wrote.
TEST(FloatWavWriter, EndsWhereTheWritingEndsWhateverLengthItWasTold)
{
    QTemporaryDir dir;
    std::vector<float> left(70000), right(70000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(i);
        right[i] = -float(i);
    }
    const float* channels[2] = {left.data(), right.data()};
    const struct
    {
        int earlier; // frames of an earlier render of the same name, 0 for none
        std::uint64_t told;
        int written;
    } cases[] = {{0, 70000, 70000}, {0, 200000, 70000}, {0, 1000, 70000}, {150000, 70000, 3}, {0, 0, 9}};
    for (const auto& c : cases) {
        const QString path = dir.filePath("told.wav");
        QFile::remove(path);
        FloatWavWriter writer;
        if (c.earlier > 0) {
            ASSERT_TRUE(writer.open(path.toStdString(), 48000, 2));
            for (int done = 0; done < c.earlier; done += 70000)
                writer.write(channels, std::min(70000, c.earlier - done));
            ASSERT_TRUE(writer.close());
        }
        ASSERT_TRUE(writer.open(path.toStdString(), 48000, 2, c.told));
        writer.write(channels, c.written);
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(QFileInfo(path).size(), 58 + 8 * c.written) << c.told << " told, " << c.written << " written";
        Wav wav;
        ASSERT_TRUE(readWav(path, wav));
        ASSERT_EQ(wav.frames(), size_t(c.written));
        EXPECT_EQ(wav.at(size_t(c.written) - 1, 1), -float(c.written - 1));
    }

    const QString dropped = dir.filePath("dropped.wav");
    {
        FloatWavWriter writer;
        ASSERT_TRUE(writer.open(dropped.toStdString(), 48000, 2, 1000000));
        writer.write(channels, 70000);
    }
    const qint64 size = QFileInfo(dropped).size();
    EXPECT_LE(size, 58 + 8 * 70000);
    EXPECT_EQ(size % 32768, 0) << "whole runs only";
}

// Float data is not PCM: the header carries the 18-byte "fmt " chunk
// (cbSize 0) and a "fact" chunk with the frame count, which close fills in
// with the sizes. A device with no room reports the failure at close.
TEST(FloatWavWriter, WritesAFloatHeaderWithTheFrameCountAndReportsAFullDevice)
{
    QTemporaryDir dir;
    const float left[5] = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f};
    const float right[5] = {};
    const float* channels[2] = {left, right};
    const QString path = dir.filePath("float.wav");
    {
        FloatWavWriter writer;
        ASSERT_TRUE(writer.open(path.toStdString(), 44100, 2));
        writer.write(channels, 5);
        ASSERT_TRUE(writer.close());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 58 + 5 * 8);
    auto u32 = [&](int at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(4), std::uint32_t(bytes.size() - 8));
    EXPECT_EQ(bytes.mid(12, 4), QByteArray("fmt "));
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(u32(20) & 0xFFFF, 3u) << "format 3, float";
    EXPECT_EQ(u32(32) >> 16, 32u) << "bits";
    EXPECT_EQ(u32(36) & 0xFFFF, 0u) << "cbSize";
    EXPECT_EQ(bytes.mid(38, 4), QByteArray("fact"));
    EXPECT_EQ(u32(42), 4u);
    EXPECT_EQ(u32(46), 5u) << "frames";
    EXPECT_EQ(bytes.mid(50, 4), QByteArray("data"));
    EXPECT_EQ(u32(54), 40u);
    Wav wav;
    ASSERT_TRUE(readWav(path, wav));
    EXPECT_EQ(wav.at(4, 0), 1.0f);

    FloatWavWriter full;
    ASSERT_TRUE(full.open("/dev/full", 44100, 2));
    full.write(channels, 5);
    EXPECT_FALSE(full.close());
}

// The tools' reader walks the chunks and checks each against the file.
TEST(FloatWavWriter, TheReaderRefusesWhatIsNotAWholeFloatFile)
{
    QTemporaryDir dir;
    const float values[2] = {0.5f, -0.5f};
    const float* channels[1] = {values};
    const QString path = dir.filePath("whole.wav");
    FloatWavWriter writer;
    ASSERT_TRUE(writer.open(path.toStdString(), 48000, 1) && (writer.write(channels, 2), writer.close()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"cut in the data", whole.left(whole.size() - 2)},
        {"cut in the header", whole.left(30)},
        {"integer PCM", QByteArray(whole).replace(20, 2, QByteArray("\x01\x00", 2))},
        {"no fmt chunk", QByteArray(whole).replace(12, 4, "junk")},
        {"not RIFF", QByteArray(whole).replace(0, 4, "RIFX")},
    };
    for (const auto& c : cases) {
        const QString bad = dir.filePath("bad.wav");
        ASSERT_TRUE(writeBytes(bad, std::string(c.bytes.constData(), size_t(c.bytes.size()))));
        Wav wav;
        EXPECT_FALSE(readWav(bad, wav)) << c.what;
    }
    Wav wav;
    ASSERT_TRUE(readWav(path, wav));
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.samples, std::vector<float>({0.5f, -0.5f}));
}

TEST(PatchRenderList, ShowsEveryTypeAndWhichAreBuilt)
{
    const RunResult r = patchrender({"--list"});
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    registerEngineModules();
    std::map<std::string, std::pair<int, std::string>> listed;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, state;
        int category = -1;
        words >> name >> category;
        std::getline(words >> std::ws, state);
        EXPECT_TRUE(state == "built" || state == "not built yet") << line;
        EXPECT_TRUE(listed.insert({name, {category, state}}).second) << name << " listed twice";
    }
    ASSERT_EQ(listed.size(), moduleTypeRegistry().size());
    std::set<std::string> built;
    for (const ModuleTypeEntry& type : moduleTypeRegistry()) {
        EXPECT_EQ(listed[type.typeName].first, type.category) << type.typeName;
        if (listed[type.typeName].second == "built")
            built.insert(type.typeName);
    }
    // The held list: a type that stops being creatable, or a new one not
    // added here, fails.
    const std::set<std::string> expected(std::begin(testsupport::kBuiltModuleTypes),
                                         std::end(testsupport::kBuiltModuleTypes));
    EXPECT_EQ(built, expected);
}

TEST_F(PatchRender, PlaysTheSequencerThroughTheDrumsAndWritesItsEvents)
{
    // The first pattern's key held for two bars.
    ASSERT_TRUE(writeBytes(path("key.mid"), midiFile({{0, {0x90, 60, 100}}, {3840, {0x80, 60, 0}}})));
    const RunResult r = patchrender({patch, "--out", path("out.wav"), "--midi", path("key.mid"), "--rate", "48000",
                                     "--tempo", "120", "--bars", "2", "--events", path("events.txt")});
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Wav wav;
    ASSERT_TRUE(readWav(path("out.wav"), wav));
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.frames(), 2u * 4 * 24000);

    QFile events(path("events.txt"));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::istringstream lines(events.readAll().toStdString());
    std::string line;
    int notes = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        words >> sample >> part >> what;
        EXPECT_EQ(part, "Seq") << line;
        if (what != "note")
            continue;
        int key = -1, velocity = -1, length = -1;
        words >> key >> velocity >> length;
        ++notes;
        // Steps fall on sixteenths: 6000 samples at 120 BPM and 48 kHz.
        EXPECT_EQ(sample % 6000, 0) << line;
        EXPECT_GE(key, 48) << line;
        EXPECT_LT(key, 64) << line;
        EXPECT_GT(velocity, 0) << line;
    }
    EXPECT_GT(notes, 8);
}

TEST_F(PatchRender, SetsParametersByNameIndexAndText)
{
    // Without a key held the sequencer plays only when Play is on.
    auto notesWith = [&](const QStringList& extra) {
        QFile::remove(path("events.txt"));
        QStringList arguments = {patch, "--out", path("out.wav"), "--seconds", "1", "--events", path("events.txt")};
        const RunResult r = patchrender(arguments + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        QFile events(path("events.txt"));
        if (!events.open(QIODevice::ReadOnly))
            return -1;
        return int(events.readAll().count(" note "));
    };
    EXPECT_EQ(notesWith({}), 0);
    const int played = notesWith({"--set", "Seq.Play=1"});
    EXPECT_GT(played, 0);
    EXPECT_EQ(notesWith({"--set", "Seq.1=1"}), played);
    EXPECT_EQ(notesWith({"--set-text", "Seq.Play=On"}), played);
    EXPECT_EQ(notesWith({"--set-text", "Seq.Play=Off"}), 0);
}

TEST_F(PatchRender, HandsADataItemAWaveFromTheContentFolder)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    std::vector<float> hit(4000);
    for (size_t i = 0; i < hit.size(); ++i)
        hit[i] = 0.5f * float(hit.size() - i) / float(hit.size()) * (i % 20 < 10 ? 1.0f : -1.0f);
    ASSERT_TRUE(writeFloatWav(file("Sounds/hit.wav"), 44100, 1, hit));
    ASSERT_TRUE(writeBytes(path("drums-only.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumModule\" Name=\"Drums\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("pad.mid"), midiFile({{0, {0x90, 48, 127}}, {240, {0x80, 48, 0}}})));
    auto peakWith = [&](const QStringList& extra) {
        const RunResult r = patchrender(QStringList{path("drums-only.xml"), "--out", path("out.wav"), "--midi",
                                                    path("pad.mid"), "--seconds", "0.5", "--content", path("Sounds")} +
                                        extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        float peak = -1.0f;
        if (readWav(path("out.wav"), wav)) {
            peak = 0.0f;
            for (float v : wav.samples)
                peak = std::max(peak, std::fabs(v));
        }
        return peak;
    };
    // Pad A's first layer takes its wave through data item 1302.
    EXPECT_EQ(peakWith({}), 0.0f);
    EXPECT_GT(peakWith({"--data", "Drums.1302=$Sounds/hit.wav"}), 0.05f);
}

TEST_F(PatchRender, RendersADrumSynthGivenItsContentFolder)
{
    ASSERT_TRUE(writeBytes(path("synth.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumSynth\" Name=\"Synth\">"
                                             "<Instrument>Snare</Instrument><Model>Ringy</Model></T8Part></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("hit.mid"), midiFile({{0, {0x90, 48, 127}}, {240, {0x80, 48, 0}}})));
    const RunResult r = patchrender({path("synth.xml"), "--out", path("out.wav"), "--midi", path("hit.mid"),
                                     "--seconds", "0.5", "--data",
                                     QStringLiteral("Synth.283=") + QStringLiteral(ZOKA_DRUMSYNTH_CONTENT)});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Wav wav;
    ASSERT_TRUE(readWav(path("out.wav"), wav));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_GT(wav.samples.size(), 0u);
}

// Rising zero crossings per second of the left channel over [from, to) seconds.
double crossingFrequency(const Wav& wav, double from, double to)
{
    std::vector<double> at;
    const size_t end = std::min(wav.frames(), size_t(to * wav.rate));
    for (size_t i = size_t(from * wav.rate) + 1; i < end; ++i) {
        const float a = wav.at(i - 1, 0);
        const float b = wav.at(i, 0);
        if (a < 0.0f && b >= 0.0f)
            at.push_back(double(i) - double(b) / double(b - a));
    }
    return at.size() < 2 ? 0.0 : double(at.size() - 1) / ((at.back() - at.front()) / wav.rate);
}

// The drum synthesizer's kick, nine-kick and tone 1, each alone, at 44.1 kHz.
TEST_F(PatchRender, TheDrumSynthKickAndToneSoundTheirFrequencies)
{
    ASSERT_TRUE(writeBytes(path("kick.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumSynth\" Name=\"Synth\"/>"
                                            "</T8Patch>"));
    auto render = [&](int note, const std::vector<QString>& extra) {
        const QString midi = path("kick.mid");
        EXPECT_TRUE(writeBytes(midi, midiFile({{0, {0x90, std::uint8_t(note), 100}}, {240, {0x80, std::uint8_t(note), 0}}})));
        QStringList arguments = {path("kick.xml"), "--out", path("kick.wav"), "--midi", midi, "--seconds", "0.5",
                                 "--rate", "44100"};
        for (const QString& e : extra)
            arguments << e;
        const RunResult r = patchrender(arguments);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        EXPECT_TRUE(readWav(path("kick.wav"), wav));
        return wav;
    };
    const QString content = QStringLiteral("Synth.283=") + QStringLiteral(ZOKA_DRUMSYNTH_CONTENT);
    const Wav low = render(48, {"--set", "Synth.MK9On=0", "--data", content});
    ASSERT_EQ(low.rate, 44100);
    EXPECT_NEAR(crossingFrequency(low, 0.15, 0.3), 45.0, 45.0 * 0.05);
    // Most of the energy below 200 Hz: a one-pole split at 200 Hz.
    double all = 0.0, below = 0.0, state = 0.0;
    const double c = 1.0 - std::exp(-2.0 * M_PI * 200.0 / 44100.0);
    for (size_t i = 0; i < low.frames(); ++i) {
        const double x = low.at(i, 0);
        state += c * (x - state);
        all += x * x;
        below += state * state;
    }
    EXPECT_GT(all, 0.0);
    EXPECT_GT(below / all, 0.5);
    const Wav high = render(60, {"--set", "Synth.MK9On=0", "--data", content});
    EXPECT_NEAR(crossingFrequency(high, 0.15, 0.3), 90.0, 90.0 * 0.05);

    // The nine-kick alone settles at its frequency in each of its modes.
    for (const char* mode : {"80old", "808", "909", "90old"}) {
        const Wav nine = render(48, {"--set", "Synth.KOn=0", "--set-text", QStringLiteral("Synth.MK9NineMode=") + mode,
                                     "--data", content});
        EXPECT_NEAR(crossingFrequency(nine, 0.15, 0.3), 45.0, 45.0 * 0.05) << mode;
    }

    // No content folder: a fresh module with its defaults is silent, and
    // tone 1 sounds its frequency (127 Hz at its default) alone.
    const Wav silent = render(48, {});
    EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(), [](float v) { return v == 0.0f; }));
    const std::vector<QString> tone = {"--set", "Synth.MKtOn=1", "--set", "Synth.MKtHarmLevel=0", "--set",
                                       "Synth.MKtPitch=0"};
    EXPECT_NEAR(crossingFrequency(render(48, tone), 0.1, 0.5), 127.0, 1.27);
    EXPECT_NEAR(crossingFrequency(render(60, tone), 0.1, 0.5), 254.0, 2.54);
}

// The model a patch names has its sound preset loaded before the first
// note: "Conga-8" is one sine at 330 Hz, not the default kick.
TEST_F(PatchRender, ADrumSynthModelPlaysItsSoundPresetFromTheFirstNote)
{
    ASSERT_TRUE(writeBytes(path("conga.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumSynth\" Name=\"Synth\">"
                                             "<Instrument>Percussion</Instrument><Model>Conga-8</Model>"
                                             "</T8Part></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("hit.mid"), midiFile({{0, {0x90, 48, 100}}, {240, {0x80, 48, 0}}})));
    const RunResult r = patchrender({path("conga.xml"), "--out", path("conga.wav"), "--midi", path("hit.mid"),
                                     "--seconds", "0.3", "--rate", "44100", "--data",
                                     QStringLiteral("Synth.283=") + QStringLiteral(ZOKA_DRUMSYNTH_CONTENT)});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Wav wav;
    ASSERT_TRUE(readWav(path("conga.wav"), wav));
    EXPECT_NEAR(crossingFrequency(wav, 0.0, 0.1), 330.0, 330.0 * 0.05);
}

// Magnitude of the component at f Hz in channel c over [from, to) seconds
// (Goertzel, Hann window).
double magnitudeAt(const Wav& wav, int c, double from, double to, double f)
{
    const size_t start = size_t(from * wav.rate);
    const size_t n = std::min(wav.frames(), size_t(to * wav.rate)) - start;
    const double w = 2.0 * M_PI * f / wav.rate;
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double s0 = hann * wav.at(start + i, c) + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2, 0.0));
}

// Root mean square of channel c over [from, to) seconds.
double rmsOf(const Wav& wav, int c, double from, double to)
{
    const size_t start = size_t(from * wav.rate);
    const size_t end = std::min(wav.frames(), size_t(to * wav.rate));
    double e = 0.0;
    for (size_t i = start; i < end; ++i)
        e += double(wav.at(i, c)) * wav.at(i, c);
    return end > start ? std::sqrt(e / double(end - start)) : 0.0;
}

// The drum synthesizer's noise 1, sample 1 and ring modulator, each alone,
// at 44.1 kHz with the content folder.
TEST_F(PatchRender, TheDrumSynthNoiseSampleAndRingLayersSound)
{
    ASSERT_TRUE(writeBytes(path("layers.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumSynth\" Name=\"Synth\"/>"
                                              "</T8Patch>"));
    auto render = [&](int note, double seconds, const std::vector<QString>& settings) {
        const QString midi = path("layers.mid");
        EXPECT_TRUE(writeBytes(midi, midiFile({{0, {0x90, std::uint8_t(note), 100}}, {240, {0x80, std::uint8_t(note), 0}}})));
        QStringList arguments = {path("layers.xml"), "--out", path("layers.wav"), "--midi", midi, "--seconds",
                                 QString::number(seconds), "--rate", "44100", "--data",
                                 QStringLiteral("Synth.283=") + QStringLiteral(ZOKA_DRUMSYNTH_CONTENT),
                                 "--set", "Synth.KOn=0", "--set", "Synth.MK9On=0"};
        for (size_t i = 0; i + 1 < settings.size(); i += 2)
            arguments << (settings[i].contains('=') && settings[i + 1] == "text" ? "--set-text" : "--set")
                      << settings[i];
        const RunResult r = patchrender(arguments);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        EXPECT_TRUE(readWav(path("layers.wav"), wav));
        EXPECT_EQ(wav.rate, 44100);
        return wav;
    };
    // Share of the power (on a 50 Hz grid to 20 kHz) above and below a split.
    auto share = [](const Wav& wav, double split, bool above) {
        double all = 0.0, part = 0.0;
        for (double f = 50.0; f < 20000.0; f += 50.0) {
            const double m = magnitudeAt(wav, 0, 0.0, 0.3, f);
            all += m * m;
            if ((f > split) == above)
                part += m * m;
        }
        return all > 0.0 ? part / all : 0.0;
    };

    // Noise 1 on "Noise": its density picks the bands.
    const std::vector<QString> noise = {"Synth.MGnOn=1", "", "Synth.MGnSpektrum=Noise", "text",
                                        "Synth.MGnHold=1", "", "Synth.MGnDecay=1", ""};
    auto withNoise = [&](std::vector<QString> more) {
        more.insert(more.begin(), noise.begin(), noise.end());
        return more;
    };
    EXPECT_GT(share(render(48, 0.4, withNoise({"Synth.MGnDensity=1", ""})), 4000.0, true), 0.5);
    EXPECT_GT(share(render(48, 0.4, withNoise({"Synth.MGnDensity=0", ""})), 2000.0, false), 0.5);

    // "Count" at depth 1.0: ten bursts 20 ms apart (50 Hz), then the tail.
    const Wav clap = render(48, 0.5, withNoise({"Synth.MGnGrainMode=Count", "text",
                                                QStringLiteral("Synth.MGnGrainSpeed=%1").arg(std::log(25.0) / std::log(500.0)), "",
                                                "Synth.MGnGrainSpeedVari=0", "", "Synth.MGnGrainSpeedEnvDepth=1", "",
                                                "Synth.MGnGrainDecay=0", "", "Synth.MGnGrainSpeedDecay=0.3", ""}));
    std::vector<double> env; // 1 ms windows
    for (double t = 0.0; t + 0.001 <= 0.5; t += 0.001)
        env.push_back(rmsOf(clap, 0, t, t + 0.001));
    const double top = *std::max_element(env.begin(), env.end());
    std::vector<size_t> starts;
    bool armed = true;
    for (size_t i = 0; i < env.size(); ++i) {
        if (armed && env[i] >= 0.2 * top) {
            starts.push_back(i);
            armed = false;
        } else if (env[i] < 0.05 * top) {
            armed = true;
        }
    }
    ASSERT_EQ(starts.size(), 10u);
    for (size_t k = 1; k < starts.size(); ++k)
        EXPECT_NEAR(double(starts[k] - starts[k - 1]), 20.0, 1.5) << k;
    EXPECT_GT(rmsOf(clap, 0, 0.001 * double(starts.back()) + 0.015, 0.001 * double(starts.back()) + 0.02), 0.0);

    // Sample 1 on "808-1": a metallic tone with sharp partials that lasts
    // past the sample's one second, as long as its level envelope.
    const std::vector<QString> sample = {"Synth.MSm1On=1", "", "Synth.MSm1ClipLPMode=24", "text",
                                         "Synth.MSm1Hold=1", "", "Synth.MSm1Decay=0.8", "", "Synth.MSm1HoldDecay=0.8", ""};
    auto withSample = [&](std::vector<QString> more) {
        more.insert(more.begin(), sample.begin(), sample.end());
        return more;
    };
    const Wav loop = render(48, 3.0, withSample({"Synth.MSm1Sample=808-1", "text"}));
    std::vector<double> spectrum;
    for (double f = 100.0; f < 10000.0; f += 10.0)
        spectrum.push_back(magnitudeAt(loop, 0, 0.1, 0.6, f));
    std::vector<double> sorted = spectrum;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GT(sorted.back(), 30.0 * sorted[sorted.size() / 2]) << "partials stand out of the spectrum";
    EXPECT_GT(rmsOf(loop, 0, 1.05, 1.15), 0.01 * rmsOf(loop, 0, 0.1, 0.2)) << "the loop plays on";
    // Level from 0.5 s falls by the two factors (rates e^1.1 + e^0.88 a
    // second) to its end at 5e-5 near 2.33 s (sample 1 takes no fast fade).
    EXPECT_GT(rmsOf(loop, 0, 2.1, 2.2), 0.0);
    EXPECT_EQ(rmsOf(loop, 0, 2.45, 3.0), 0.0);

    // On "909-CR" at twice its rate, under a slow envelope: it ends with
    // the sample, after 2.5 s / 2.
    const Wav once = render(48, 2.0, withSample({"Synth.MSm1Sample=909-CR", "text", "Synth.MSm1Tune=1", "",
                                                 "Synth.MSm1Decay=1", "", "Synth.MSm1HoldDecay=1", ""}));
    EXPECT_GT(rmsOf(once, 0, 1.0, 1.2), 1e-4);
    EXPECT_LT(rmsOf(once, 0, 1.26, 2.0), 1e-6);

    // The ring modulator alone: both channels the same, and note 60 an
    // octave above note 48 (partials at 295, 678.5 and 1,091.5 Hz, unclipped).
    const std::vector<QString> ring = {"Synth.MRmOn=1", "", "Synth.MRmClip=0", "", "Synth.MRmHP=0", "",
                                       "Synth.MRmLP=1", "", "Synth.MRmFreq1=0.05", "",
                                       QStringLiteral("Synth.MRmFreq2=%1").arg(1.3 / 19.0), "",
                                       QStringLiteral("Synth.MRmFreq3=%1").arg(2.7 / 19.0), "",
                                       "Synth.MRmLinDec=1", "", "Synth.MRmDec1=0.9", "", "Synth.MRmDec2=0.9", "",
                                       "Synth.MRmDec3=0.9", ""};
    const Wav low = render(48, 0.4, ring);
    const Wav high = render(60, 0.4, ring);
    ASSERT_EQ(low.channels, 2);
    for (size_t i = 0; i < low.frames(); ++i)
        ASSERT_EQ(low.at(i, 0), low.at(i, 1)) << i;
    EXPECT_GT(rmsOf(low, 0, 0.0, 0.4), 0.01);
    for (double f : {295.0, 678.5, 1091.5}) {
        EXPECT_GT(magnitudeAt(low, 0, 0.05, 0.3, f), 10.0 * magnitudeAt(low, 0, 0.05, 0.3, 2.0 * f)) << f;
        EXPECT_GT(magnitudeAt(high, 0, 0.05, 0.3, 2.0 * f), 10.0 * magnitudeAt(high, 0, 0.05, 0.3, f)) << f;
    }
}

TEST_F(PatchRender, RefusesBadInputWithOneLineAndWritesNothing)
{
    ASSERT_TRUE(writeBytes(path("broken.xml"), "<T8Patch Version=\"1.0\"><T8Part Type="));
    ASSERT_TRUE(writeBytes(path("unbuilt.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"NoSuchModuleType\" Name=\"C\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("short.mid"), midiFile({{0, {0x90, 60, 100}}}).substr(0, 20)));
    ASSERT_TRUE(writeBytes(path("text.wav"), "not a wave file at all, just words"));
    struct Row
    {
        QStringList arguments;
        const char* named; // what the error line must name
    } rows[] = {
        {{path("missing.xml")}, "missing.xml"},
        {{path("broken.xml")}, "broken.xml"},
        {{path("unbuilt.xml")}, "NoSuchModuleType"},
        {{patch, "--set", "Nobody.Play=1"}, "Nobody"},
        {{patch, "--set", "Seq.NoSuchThing=1"}, "NoSuchThing"},
        {{patch, "--set", "Seq.Play=2"}, "Seq.Play=2"},
        {{patch, "--set", "Seq.Play"}, "Seq.Play"},
        {{patch, "--set", "Seq.999999=0.5"}, "999999"},
        {{patch, "--set-text", "Drums.A_Level=loud"}, "loud"},
        {{patch, "--data", "Nobody.1301=x"}, "Nobody"},
        {{patch, "--data", "Drums.99999=x"}, "99999"},
        {{patch, "--midi", path("short.mid")}, "short.mid"},
        {{patch, "--midi", path("missing.mid")}, "missing.mid"},
        {{patch, "--in", path("text.wav")}, "text.wav"},
        {{patch, "--in", path("missing.wav")}, "missing.wav"},
        {{patch, "--content", path("nowhere")}, "nowhere"},
        {{patch, "--rate", "fast"}, "fast"},
        {{patch, "--block", "0"}, "--block"},
        {{patch, "--channels", "1"}, "--channels"},
        {{patch, "--channels", "9"}, "--channels"},
        {{patch, "--channels", "5.5"}, "--channels"},
        {{patch, "--seconds", "1", "--bars", "1"}, "--bars"},
        {{patch, "--frobnicate"}, "--frobnicate"},
    };
    for (const Row& row : rows) {
        QFile::remove(path("bad.wav"));
        QFile::remove(path("bad.txt"));
        const RunResult r = patchrender(row.arguments + QStringList{"--out", path("bad.wav"), "--events", path("bad.txt")});
        const QString shown = row.arguments.join(' ');
        EXPECT_FALSE(r.crashed) << shown.toStdString();
        EXPECT_NE(r.exitCode, 0) << shown.toStdString();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
        EXPECT_FALSE(QFile::exists(path("bad.wav"))) << shown.toStdString();
        EXPECT_FALSE(QFile::exists(path("bad.txt"))) << shown.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}).size(), 0);
}

// ---------------------------------------------------------------------------
// In this process, with a probe module on a name nothing builds yet.

// Left: input channel (sample / 100) % n of the host input, with a mark of 2
// on the sample where a note-on arrived; right: the transport position in
// quarter notes / 1000.
class InputProbe : public vxDSP
{
public:
    InputProbe(vxDSP_Parent* parent, vxStreamInfo* info)
        : vxDSP(parent, info), m_patch(patchrender_test::patchAbove(parent))
    {
    }
    bool handleEvent(const unsigned char* event, int, bool) override
    {
        // The patch hands note-ons on as engine notes.
        if ((event[0] == kEventStep || event[0] == kEventNoteOnExtended || (event[0] & 0xF0) == 0x90) && event[2] > 0)
            m_noteDue = true;
        return true;
    }
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        const auto* inputs = m_patch && m_patch->streamManager()
            ? static_cast<float* const*>(m_patch->streamManager()->context()) : nullptr;
        const int channels = m_streamInfo->inputChannels;
        for (int i = 0; i < frames; ++i) {
            const long long sample = m_frames + i;
            buffers[0][offset + i] = inputs ? inputs[(sample / 100) % channels][i] : 0.0f;
            buffers[1][offset + i] = float(m_streamInfo->position + i * m_streamInfo->positionStep) / 1000.0f;
        }
        if (m_noteDue && frames > 0) {
            buffers[0][offset] = 2.0f;
            m_noteDue = false;
        }
        m_frames += frames;
        *flags &= ~unsigned(kProcessNoOutput);
    }

private:
    T8Patch* m_patch;
    long long m_frames = 0;
    bool m_noteDue = false;
};

class PatchRenderHere : public PatchRender
{
protected:
    void SetUp() override
    {
        PatchRender::SetUp();
        registerEngineModules();
        // A name no module type has; category 2 takes MIDI.
        registerModuleType("ProbeSynth", createModuleOf<InputProbe>, kCategoryInstrument);
        ASSERT_TRUE(writeBytes(path("probe.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"ProbeSynth\" Name=\"Probe\"/></T8Patch>"));
    }
    void TearDown() override { unregisterModuleType("ProbeSynth"); }
};

TEST_F(PatchRenderHere, FeedsEveryChannelOfTheInputFileInOrder)
{
    for (int channels : {1, 2, 6}) {
        // Channel c holds (c + 1) / 16 throughout.
        const int frames = 1200;
        std::vector<float> interleaved(size_t(frames * channels));
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                interleaved[size_t(f * channels + c)] = float(c + 1) / 16.0f;
        ASSERT_TRUE(writeFloatWav(file("in.wav"), 48000, channels, interleaved));
        ASSERT_EQ(patchrenderHere({file("probe.xml"), "--in", file("in.wav"), "--out", file("out.wav"), "--block", "64"}), 0);
        Wav wav;
        ASSERT_TRUE(readWav(path("out.wav"), wav));
        ASSERT_EQ(wav.frames(), size_t(frames)) << "the input's length by default";
        for (int f = 0; f < frames; f += 50)
            // The patch's output stage may trim the level by a hair.
            ASSERT_NEAR(wav.at(size_t(f), 0), float((f / 100) % channels + 1) / 16.0f, 1e-3f)
                << channels << " channels, frame " << f;
    }
}

TEST_F(PatchRenderHere, DeliversMidiOnItsSampleWhileTheTransportMovesOn)
{
    // Ticks 0, 100 and 900 at 480 per quarter note, 120 BPM, 48 kHz: 50 samples a tick.
    ASSERT_TRUE(writeBytes(path("notes.mid"),
                          midiFile({{0, {0x90, 60, 100}}, {100, {0x90, 62, 100}}, {900, {0x90, 64, 100}}})));
    for (const char* block : {"1", "64", "333", "512"}) {
        ASSERT_EQ(patchrenderHere({file("probe.xml"), "--midi", file("notes.mid"), "--out", file("out.wav"), "--seconds",
                                   "1", "--block", block}),
                  0);
        Wav wav;
        ASSERT_TRUE(readWav(path("out.wav"), wav));
        ASSERT_EQ(wav.frames(), 48000u);
        std::vector<size_t> marks;
        for (size_t f = 0; f < wav.frames(); ++f) {
            if (wav.at(f, 0) > 1.5f)
                marks.push_back(f);
            // Quarter notes from the start: 24000 samples each (the output
            // stage may trim the level by a hair).
            const float expected = float(f) / 24000.0f;
            ASSERT_NEAR(wav.at(f, 1) * 1000.0f, expected, 1e-3f * expected + 1e-6f) << "block " << block << ", frame " << f;
        }
        EXPECT_EQ(marks, (std::vector<size_t>{0, 5000, 45000})) << "block " << block;
    }
}

// A surround instrument: patch channel c (the stream roles: front left and
// right, surround left and right, centre, LFE) holds (c + 1) / 8 throughout.
class SixChannels : public vxDSP
{
public:
    SixChannels(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][offset + i] = float(c + 1) / 8.0f;
        *flags = withProcessChannels(*flags & ~unsigned(kProcessNoOutput), 6);
    }
};

class PatchRenderSurround : public PatchRender
{
protected:
    static constexpr const char* kType = "TestSixChannels";
    void SetUp() override
    {
        PatchRender::SetUp();
        registerEngineModules();
        ASSERT_EQ(findModuleType(kType), nullptr) << "a name of the tests' own";
        registerModuleType(kType, createModuleOf<SixChannels>, 2);
        ASSERT_TRUE(writeBytes(path("six.xml"),
                               std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"") + kType + "\" Name=\"Six\"/></T8Patch>"));
    }
    void TearDown() override { unregisterModuleType(kType); }
};

// Every channel the patch renders reaches the file, in the order a host with
// that many outputs gets them; --channels N gives what a host with N outputs
// hears: front left, centre, front right, surround left and right, LFE for
// six; the LFE folded into the front at five; everything folded into two.
TEST_F(PatchRenderSurround, WritesEveryChannelThePatchRendersAndMixesDownToTheChannelsAsked)
{
    constexpr float kCentreFold = T8StreamManager::kCentreFold;
    constexpr float kLfeFold = T8StreamManager::kLfeFold;
    const float fl = 1.0f / 8, fr = 2.0f / 8, sl = 3.0f / 8, sr = 4.0f / 8, c = 5.0f / 8, lfe = 6.0f / 8;
    const struct
    {
        std::vector<std::string> channels;
        std::vector<float> expected; // one frame
    } cases[] = {
        {{}, {fl, c, fr, sl, sr, lfe}},
        {{"--channels", "8"}, {fl, c, fr, sl, sr, lfe}},
        {{"--channels", "6"}, {fl, c, fr, sl, sr, lfe}},
        {{"--channels", "5"}, {fl + kLfeFold * lfe, c, fr + kLfeFold * lfe, sl, sr}},
        {{"--channels", "2"},
         {fl + sl + kCentreFold * c + kLfeFold * lfe, fr + sr + kCentreFold * c + kLfeFold * lfe}},
    };
    for (const auto& row : cases) {
        std::vector<std::string> arguments = {file("six.xml"), "--out", file("out.wav"), "--seconds", "0.1"};
        arguments.insert(arguments.end(), row.channels.begin(), row.channels.end());
        SCOPED_TRACE(row.channels.empty() ? std::string("as rendered") : row.channels.back());
        ASSERT_EQ(patchrenderHere(arguments), 0);
        Wav wav;
        ASSERT_TRUE(readWav(path("out.wav"), wav));
        ASSERT_EQ(wav.channels, int(row.expected.size()));
        ASSERT_EQ(wav.frames(), 4800u);
        // Past the output stage's first glide.
        for (size_t f = 2048; f < wav.frames(); f += 331)
            for (int ch = 0; ch < wav.channels; ++ch)
                ASSERT_NEAR(wav.at(f, ch), row.expected[size_t(ch)], 1e-3f) << "channel " << ch << ", frame " << f;
    }
}

// Plays 0.25 until its second second, then infinities; stereo, or six
// channels where the second pass must also be undone.
template <int Channels>
class TurnsInfinite : public vxDSP
{
public:
    TurnsInfinite(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        for (int i = 0; i < frames; ++i, ++m_frames)
            for (int c = 0; c < Channels; ++c)
                buffers[c][offset + i] = m_frames < 96000 ? 0.25f : std::numeric_limits<float>::infinity();
        *flags = withProcessChannels(*flags & ~unsigned(kProcessNoOutput), Channels);
    }

private:
    long long m_frames = 0;
};

// The file is written while the render runs: a render that turns
// non-finite past its first blocks still leaves the earlier output as it was
// and no partial file.
TEST_F(PatchRender, ARenderThatTurnsNonFiniteLeavesTheEarlierOutputAlone)
{
    registerEngineModules();
    registerModuleType("TestInfiniteTwo", createModuleOf<TurnsInfinite<2>>, kCategoryInstrument);
    registerModuleType("TestInfiniteSix", createModuleOf<TurnsInfinite<6>>, kCategoryInstrument);
    for (const char* type : {"TestInfiniteTwo", "TestInfiniteSix"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(writeBytes(path("inf.xml"),
                               std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"") + type + "\" Name=\"I\"/></T8Patch>"));
        ASSERT_TRUE(writeBytes(path("out.wav"), "an earlier render"));
        EXPECT_NE(patchrenderHere({file("inf.xml"), "--out", file("out.wav"), "--seconds", "3"}), 0);
        std::ifstream earlier(file("out.wav"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()),
                  "an earlier render");
        EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}).size(), 0);
    }
    unregisterModuleType("TestInfiniteTwo");
    unregisterModuleType("TestInfiniteSix");
}

using patchrender_test::InputPass;

class PatchRenderEffects : public PatchRender
{
protected:
    void SetUp() override
    {
        PatchRender::SetUp();
        registerEngineModules();
        registerModuleType("ProbeSynth", createModuleOf<InputPass>, kCategoryInstrument);
    }
    void TearDown() override { unregisterModuleType("ProbeSynth"); }

    // Renders `in` (stereo, 44.1 kHz) through the input and `effect`.
    Wav renderThrough(const char* effect, const std::vector<float>& interleaved, const std::vector<std::string>& sets)
    {
        const std::string xml = std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"ProbeSynth\" Name=\"In\"/>"
                                            "<T8Part Type=\"") + effect + "\" Name=\"Fx\"/></T8Patch>";
        EXPECT_TRUE(writeBytes(path("fx.xml"), xml));
        EXPECT_TRUE(writeFloatWav(file("in.wav"), 44100, 2, interleaved));
        std::vector<std::string> arguments = {file("fx.xml"), "--in", file("in.wav"), "--out", file("out.wav"),
                                              "--tempo", "120", "--block", "512"};
        for (const std::string& set : sets) {
            arguments.push_back("--set-text");
            arguments.push_back(set);
        }
        Wav wav;
        EXPECT_EQ(patchrenderHere(arguments), 0);
        EXPECT_TRUE(readWav(path("out.wav"), wav));
        return wav;
    }
};

TEST_F(PatchRenderEffects, DelayEchoesAClickAQuarterNoteLater)
{
    // The click comes a second in, after the delay's fade-in after prepare.
    const int click = 44100;
    std::vector<float> in(size_t(2 * (click + 22050 + 2000)), 0.0f);
    in[size_t(2 * click)] = in[size_t(2 * click + 1)] = 0.5f;
    const Wav wav = renderThrough("Delay", in, {"Fx.Time=4"});
    ASSERT_EQ(wav.frames(), in.size() / 2);
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<size_t> loud;
        for (size_t f = 0; f < wav.frames(); ++f)
            if (std::fabs(wav.at(f, channel)) > 0.05f)
                loud.push_back(f);
        EXPECT_EQ(loud, (std::vector<size_t>{size_t(click), size_t(click + 22050)})) << "channel " << channel;
        EXPECT_NEAR(wav.at(size_t(click + 22050), channel), 0.5f * 0.748f, 2e-3f);
    }
}

TEST_F(PatchRenderEffects, JasperDelayAtMixZeroRendersItsInputUnchanged)
{
    std::vector<float> in(2 * 20000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.4f * std::sin(float(i) * 0.013f) * (i % 7 < 3 ? 1.0f : -0.5f);
    const Wav wav = renderThrough("JasperDelay", in, {"Fx.Mix=0"});
    ASSERT_EQ(wav.samples.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        // The patch's output stage may trim the level by a hair.
        ASSERT_NEAR(wav.samples[i], in[i], 1e-3f) << i;
}

TEST_F(PatchRenderEffects, FinalDelayEchoesALeftClickRightThenLeft)
{
    // The click, on the left only, comes a second in, after the fade-in.
    const int click = 44100;
    std::vector<float> in(size_t(2 * (click + 3 * 16537)), 0.0f);
    in[size_t(2 * click)] = 0.5f;
    const Wav wav = renderThrough("FinalDelay", in, {});
    ASSERT_EQ(wav.frames(), in.size() / 2);
    std::vector<size_t> loud[2];
    for (size_t f = 0; f < wav.frames(); ++f)
        for (int channel = 0; channel < 2; ++channel)
            if (std::fabs(wav.at(f, channel)) > 0.1f)
                loud[channel].push_back(f);
    EXPECT_EQ(loud[0], (std::vector<size_t>{size_t(click), size_t(click + 16536 + 16537)}));
    EXPECT_EQ(loud[1], (std::vector<size_t>{size_t(click + 16536)}));
}

TEST_F(PatchRenderEffects, VintageTremoloCyclesASteadyToneAtItsRate)
{
    const int frames = 3 * 44100;
    std::vector<float> in(size_t(2 * frames));
    for (int i = 0; i < frames; ++i)
        in[size_t(2 * i)] = in[size_t(2 * i + 1)] = 0.5f * std::sin(float(i) * 2.0f * 3.14159265f * 1000.0f / 44100.0f);
    const Wav wav = renderThrough("VintageTremolo", in, {"Fx.Rate=4.00"});
    ASSERT_EQ(wav.frames(), size_t(frames));
    // The level over windows of 2 ms, and where it falls through half.
    const size_t window = 88;
    std::vector<size_t> falls;
    float previous = 0.0f;
    for (size_t at = 0; at + window <= wav.frames(); at += window) {
        float level = 0.0f;
        for (size_t f = at; f < at + window; ++f)
            level = std::max(level, std::fabs(wav.at(f, 0)));
        if (previous >= 0.25f && level < 0.25f)
            falls.push_back(at);
        previous = level;
    }
    ASSERT_GE(falls.size(), 8u);
    const double period = double(falls.back() - falls.front()) / double(falls.size() - 1);
    EXPECT_NEAR(44100.0 / period, 4.0, 0.05);
}

} // namespace

// A step switched on and its level set through the sequencer's pattern model
// are stored with the patch, and the stored patch plays them: the event
// listing has the step's note on the step's sample and no other.
TEST_F(PatchRender, StepsEditedThroughThePatternModelPlayFromTheStoredPatch)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    Nox::T8::T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    Nox::T8::T8Patch* edited = instance.createPatch(kDrumPatch, static_cast<int>(sizeof kDrumPatch - 1));
    ASSERT_NE(edited, nullptr);
    auto* seq = dynamic_cast<Nox::T8::SimpleDrumSequencer*>(edited->getPart(0));
    ASSERT_NE(seq, nullptr);
    constexpr int kLane = 3, kStep = 4;
    seq->multiPatternModel()->clearPattern(0);
    seq->patternModel()->setEventEnabled(kLane, kStep, 1, 1);
    seq->patternModel()->setEventValue(kLane, kStep, 0, 2.0f / 3.0f);
    int length = 0;
    const auto* xml = static_cast<const char*>(edited->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(writeBytes(path("edited.xml"), std::string(xml, static_cast<size_t>(length))));
    instance.startPatch(edited); // the instance owns it from here

    // The first pattern's key held for one bar at 120 BPM and 48 kHz.
    ASSERT_TRUE(writeBytes(path("key.mid"), midiFile({{0, {0x90, 60, 100}}, {1920, {0x80, 60, 0}}})));
    const RunResult r = patchrender({path("edited.xml"), "--out", path("out.wav"), "--midi", path("key.mid"), "--rate",
                                     "48000", "--tempo", "120", "--bars", "1", "--events", path("events.txt")});
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QFile events(path("events.txt"));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::istringstream lines(events.readAll().toStdString());
    std::vector<std::pair<long long, int>> notes;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        int key = -1, velocity = -1;
        words >> sample >> part >> what >> key >> velocity;
        if (what == "note" && velocity > 0)
            notes.push_back({sample, key});
    }
    // A sixteenth is 6,000 samples; the lanes' notes start at 48.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, kStep * 6000);
    EXPECT_EQ(notes[0].second, 48 + kLane);
}

TEST_F(PatchRender, MakesAKitFromALoopNamedInThePatch)
{
    // A loop of two bars: kicks, snares and offbeat hats.
    std::vector<synth::Hit> hits;
    const std::vector<float> loop = synth::drumLoop(120.0, 44100.0f, hits);
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    ASSERT_TRUE(writeFloatWav(file("Sounds/loop.wav"), 44100, 1, loop));
    ASSERT_TRUE(writeBytes(path("kit.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"DrumModule\" Name=\"Drums\" "
                                          "id=\"syn\"><MAKE_KIT_FROM_LOOP>$Sounds/loop.wav</MAKE_KIT_FROM_LOOP>"
                                          "</T8Part></T8Patch>"));
    // The regions the module is to cut: the same analysis of the same data.
    auto sample = synth::makeSample(loop, 1, 44100.0f);
    const BeatAnalysis* analysis = BeatAnalysis::of(*sample);
    ASSERT_GT(analysis->onsetCount, 3);
    struct Slice
    {
        size_t start, end;
    };
    std::vector<Slice> slices;
    for (int pad = 0; pad < 4; ++pad) {
        const int s = analysis->padTable[pad];
        ASSERT_GE(s, 0);
        slices.push_back({size_t(analysis->onsets[size_t(s)].start), size_t(analysis->onsets[size_t(s) + 1].start)});
    }
    // How alike the render and the loop from a frame on are, whatever the
    // gain; a frame either way is allowed for the rounding of the region
    // (and bright hits lose some likeness to the reading between frames).
    auto likeness = [&loop](const Wav& wav, size_t from, size_t length) {
        double most = -1.0;
        for (size_t shifted = std::max<size_t>(from, 2) - 2; shifted <= from + 2; ++shifted) {
            if (shifted + length > loop.size())
                break;
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (size_t i = 0; i < length; ++i) {
                const double a = wav.at(i, 0), b = loop[shifted + i];
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }
            if (aa > 0.0 && bb > 0.0)
                most = std::max(most, ab / std::sqrt(aa * bb));
        }
        return most;
    };

    for (int pad = 0; pad < 4; ++pad) {
        const std::string midi = "pad" + std::to_string(pad) + ".mid";
        ASSERT_TRUE(writeBytes(path(midi.c_str()), midiFile({{0, {0x90, std::uint8_t(48 + pad), 127}}})));
        // Unfiltered, the pad plays its part of the loop sample for sample.
        const QString filterOff = QString("Drums.%1_FilterOn=0").arg(QChar('A' + pad) + QString("1"));
        const RunResult r = patchrender({path("kit.xml"), "--out", path("out.wav"), "--midi", path(midi.c_str()),
                                         "--seconds", "1.5", "--rate", "44100", "--content", path("Sounds"), "--set",
                                         filterOff});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        ASSERT_TRUE(readWav(path("out.wav"), wav));
        const size_t length = slices[size_t(pad)].end - slices[size_t(pad)].start;
        ASSERT_GT(wav.frames(), length + 4410);

        // The render is its own slice, not another, and next to nothing is
        // left once the slice has ended.
        for (size_t j = 0; j < slices.size(); ++j) {
            const double l = likeness(wav, slices[j].start, length);
            if (j == size_t(pad))
                EXPECT_GT(l, 0.6) << "pad " << pad;
            else
                EXPECT_LT(l, 0.3) << "pad " << pad << " plays slice " << j;
        }
        double inside = 0.0, after = 0.0;
        for (size_t i = 0; i < wav.frames(); ++i)
            (i < length ? inside : i > length + 2205 ? after : inside) += double(wav.at(i, 0)) * wav.at(i, 0);
        EXPECT_LT(after, 0.001 * inside) << "pad " << pad;
    }
}

// ---------------------------------------------------------------------------
// The second sampled drum module, from a patch of its own.

TEST_F(PatchRender, SecondDrumModulePlaysAnImpulseOnItsNoteOnly)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    ASSERT_TRUE(writeFloatWav(file("Sounds/impulse.wav"), 44100, 1, {1.0f}));
    ASSERT_TRUE(writeBytes(path("nox.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"NOXDrumModule\" Name=\"Nox\">"
                                          "<A1_Wave>$Sounds/impulse.wav</A1_Wave></T8Part></T8Patch>"));
    // A quarter note in at 120 bpm: sample 11025.
    auto render = [&](int note) {
        const std::string midi = "note" + std::to_string(note) + ".mid";
        EXPECT_TRUE(writeBytes(path(midi.c_str()), midiFile({{240, {0x90, std::uint8_t(note), 127}}})));
        const RunResult r = patchrender({path("nox.xml"), "--out", path("out.wav"), "--midi", path(midi.c_str()),
                                         "--seconds", "0.5", "--rate", "44100", "--content", path("Sounds")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        EXPECT_TRUE(readWav(path("out.wav"), wav));
        return wav;
    };
    const Wav hit = render(48);
    ASSERT_EQ(hit.channels, 2);
    size_t first = hit.frames();
    for (size_t i = 0; i < hit.frames() && first == hit.frames(); ++i)
        if (hit.at(i, 0) != 0.0f || hit.at(i, 1) != 0.0f)
            first = i;
    ASSERT_LT(first, hit.frames()) << "note 48 plays pad 1";
    EXPECT_EQ(first, 11025u);
    for (size_t i = 0; i < hit.frames(); ++i)
        ASSERT_EQ(hit.at(i, 0), hit.at(i, 1)) << "left and right differ at the default pan, frame " << i;

    const Wav below = render(47);
    for (float v : below.samples)
        ASSERT_EQ(v, 0.0f) << "note 47 is below the pads";
}

TEST_F(PatchRender, SecondDrumModuleMakesAKitFromASlicedLoop)
{
    std::vector<synth::Hit> hits;
    const std::vector<float> loop = synth::drumLoop(120.0, 44100.0f, hits);
    std::vector<int> starts;
    for (const synth::Hit& h : hits)
        starts.push_back(h.frame);
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    ASSERT_TRUE(testsupport::writeSlicedAiff(file("Sounds/loop.aif"), loop, starts));
    ASSERT_TRUE(writeBytes(path("kit.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"NOXDrumModule\" Name=\"Nox\">"
                                          "<MAKE_KIT_FROM_LOOP>$Sounds/loop.aif</MAKE_KIT_FROM_LOOP>"
                                          "</T8Part></T8Patch>"));
    // The kick's region: the same analysis of the same slices.
    auto sample = synth::makeSample(loop, 1, 44100.0f);
    sample->slices.assign(starts.size() + 1, Sample::Slice());
    for (size_t i = 0; i < starts.size(); ++i)
        sample->slices[i].startFrame = starts[i];
    sample->slices.back().startFrame = std::int32_t(loop.size());
    sample->sliceCount = std::uint32_t(starts.size());
    const BeatAnalysis* analysis = BeatAnalysis::of(*sample);
    ASSERT_GT(analysis->onsetCount, 3);
    const int kick = analysis->padTable[0];
    ASSERT_GE(kick, 0);
    const size_t start = size_t(analysis->onsets[size_t(kick)].refinedStart);
    const size_t end = size_t(analysis->onsets[size_t(kick) + 1].refinedStart);
    ASSERT_GT(end, start + 1000);

    ASSERT_TRUE(writeBytes(path("kick.mid"), midiFile({{0, {0x90, 48, 127}}})));
    const RunResult r = patchrender({path("kit.xml"), "--out", path("out.wav"), "--midi", path("kick.mid"), "--seconds",
                                     "1.5", "--rate", "44100", "--content", path("Sounds"), "--set", "Nox.A1_FilterOn=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Wav wav;
    ASSERT_TRUE(readWav(path("out.wav"), wav));
    // Like the loop's kick region, a frame either way, whatever the gain.
    const size_t length = std::min<size_t>(end - start, 4000);
    double most = -1.0;
    for (size_t shifted = start >= 2 ? start - 2 : 0; shifted <= start + 2; ++shifted) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < length; ++i) {
            const double a = wav.at(i, 0), b = loop[shifted + i];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        if (aa > 0.0 && bb > 0.0)
            most = std::max(most, ab / std::sqrt(aa * bb));
    }
    EXPECT_GT(most, 0.6);
}

namespace {

// Where the left channel rises above the threshold after a stretch of silence.
std::vector<size_t> onsetsOf(const Wav& wav, float threshold = 1e-4f, size_t gap = 2000)
{
    std::vector<size_t> out;
    size_t quiet = gap;
    for (size_t i = 0; i < wav.frames(); ++i) {
        if (std::fabs(wav.at(i, 0)) > threshold) {
            if (quiet >= gap)
                out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

float peakAfter(const Wav& wav, size_t from, size_t length)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(from + length, wav.frames()); ++i)
        p = std::max(p, std::fabs(wav.at(i, 0)));
    return p;
}

// A four-beat loop at 120 bpm in four slices, each opening with its own
// click (0.2, 0.4, 0.6, 0.8), as an AIFF with beats and a slice table.
std::vector<float> fourClickLoop()
{
    std::vector<float> loop(4 * 22050, 0.0f);
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 64; ++i)
            loop[size_t(s * 22050 + i)] = 0.2f * float(s + 1);
    return loop;
}

const char kSliceLoopPatch[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"NOXDrumModule\" Name=\"Nox\">"
                               "<A1_Wave>$Sounds/loop.aif</A1_Wave></T8Part></T8Patch>";

} // namespace

TEST_F(PatchRender, SecondDrumModulePlaysASlicedLoopInTheHostsTempo)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    ASSERT_TRUE(testsupport::writeSlicedAiff(file("Sounds/loop.aif"), fourClickLoop(), {0, 22050, 44100, 66150}, 4));
    ASSERT_TRUE(writeBytes(path("loop.xml"), kSliceLoopPatch));
    auto render = [&](const char* midi, const QStringList& extra) {
        const RunResult r = patchrender(QStringList{path("loop.xml"), "--out", path("out.wav"), "--midi", path(midi),
                                                    "--rate", "44100", "--tempo", "120", "--content", path("Sounds"),
                                                    "--set", "Nox.A1_FilterOn=0"} +
                                        extra);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Wav wav;
        EXPECT_TRUE(readWav(path("out.wav"), wav));
        return wav;
    };

    // Note 48 held a beat in, Play Mode "Note On": the slices a beat apart,
    // slice 0 again after the loop's four beats; the same at every block size.
    ASSERT_TRUE(writeBytes(path("held.mid"), midiFile({{480, {0x90, 48, 127}}})));
    std::vector<size_t> first;
    for (const char* block : {"512", "64", "1000"}) {
        SCOPED_TRACE(block);
        const Wav wav = render("held.mid", {"--set-text", "Nox.A_LoopPlayMode=Note On", "--seconds", "3", "--block", block});
        const std::vector<size_t> at = onsetsOf(wav);
        ASSERT_GE(at.size(), 5u);
        EXPECT_EQ(std::vector<size_t>(at.begin(), at.begin() + 5),
                  (std::vector<size_t>{22050, 22050 + 22050, 22050 + 44100, 22050 + 66150, 22050 + 88200}));
        // Each slice its own click; after the loop slice 0 again.
        const float p0 = peakAfter(wav, at[0], 64);
        ASSERT_GT(p0, 0.0f);
        EXPECT_NEAR(peakAfter(wav, at[1], 64) / p0, 2.0f, 0.05f);
        EXPECT_NEAR(peakAfter(wav, at[3], 64) / p0, 4.0f, 0.1f);
        EXPECT_NEAR(peakAfter(wav, at[4], 64) / p0, 1.0f, 0.02f);
        if (first.empty())
            first = at;
        EXPECT_EQ(at, first);
    }

    // The default "One Shot" while the host plays: the note ending with
    // velocity 0 does not stop the loop, which plays its slices once.
    ASSERT_TRUE(writeBytes(path("short.mid"), midiFile({{0, {0x90, 48, 127}}, {240, {0x80, 48, 0}}})));
    const Wav once = render("short.mid", {"--seconds", "4"});
    EXPECT_EQ(onsetsOf(once), (std::vector<size_t>{0, 22050, 44100, 66150}));
}

TEST_F(PatchRender, SecondDrumModulePlaysARexLoopAsASliceLoop)
{
    rex_standin::InstalledLibrary library{rex_standin::kComplete};
    // Four slices on the beats of a 4/4 bar, each of its own level.
    rex_standin::Loop loop;
    for (int s = 0; s < 4; ++s)
        loop.slices.push_back({s * platform::rex::kSlicePositionsPerBeat, 4000, 0.2f * float(s + 1)});
    loop.info.sliceCount = 4;
    ASSERT_TRUE(QDir(dir.path()).mkdir("RexSounds"));
    const std::vector<std::uint8_t> bytes = rex_standin::encode(loop);
    ASSERT_TRUE(writeBytes(path("RexSounds/loop.rx2"), std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(writeBytes(path("rex.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"NOXDrumModule\" Name=\"Nox\">"
                                           "<A1_Wave>$RexSounds/loop.rx2</A1_Wave></T8Part></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("held.mid"), midiFile({{480, {0x90, 48, 127}}})));
    ASSERT_EQ(patchrenderHere({file("rex.xml"), "--out", file("out.wav"), "--midi", file("held.mid"), "--rate", "44100",
                               "--tempo", "120", "--seconds", "3", "--content", file("RexSounds"), "--set",
                               "Nox.A1_FilterOn=0", "--set-text", "Nox.A_LoopPlayMode=Note On"}),
              0);
    Wav wav;
    ASSERT_TRUE(readWav(path("out.wav"), wav));
    const std::vector<size_t> at = onsetsOf(wav);
    ASSERT_GE(at.size(), 5u);
    EXPECT_EQ(std::vector<size_t>(at.begin(), at.begin() + 5),
              (std::vector<size_t>{22050, 44100, 66150, 88200, 110250}));
    const float p0 = peakAfter(wav, at[0], 64);
    ASSERT_GT(p0, 0.0f);
    EXPECT_NEAR(peakAfter(wav, at[2], 64) / p0, 3.0f, 0.1f);
    EXPECT_NEAR(peakAfter(wav, at[4], 64) / p0, 1.0f, 0.02f);
}

// Runs in one process share the stream manager, whose first mount of a name
// wins: a second folder of a taken name must fail, not read the first's files.
TEST_F(PatchRender, ASecondContentFolderOfATakenNameFailsInOneProcess)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/TakenSounds"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("b/TakenSounds"));
    ASSERT_TRUE(writeBytes(path("empty.xml"), "<T8Patch Version=\"1.0\"></T8Patch>"));
    const auto run = [&](const char* content) {
        return patchrenderHere({file("empty.xml"), "--out", file("out.wav"), "--seconds", "0.1", "--content",
                                file(content)});
    };
    EXPECT_EQ(run("a/TakenSounds"), 0);
    EXPECT_EQ(run("a/TakenSounds/"), 0) << "the same folder again is the same mount";
    EXPECT_NE(run("b/TakenSounds"), 0);
}

// The master groove part through the render tool.

namespace {

class MasterGrooveRender : public PatchRender
{
protected:
    void SetUp() override
    {
        PatchRender::SetUp();
        registerEngineModules();
        // Names no module type has: a test sequencer (category 1) and a
        // probe synth.
        registerModuleType("ProbeArp", createModuleOf<seqtest::TestSequencer>, kCategoryMidiBypassed);
        registerModuleType("ProbeSynth", createModuleOf<InputProbe>, kCategoryInstrument);
    }
    void TearDown() override
    {
        unregisterModuleType("ProbeArp");
        unregisterModuleType("ProbeSynth");
    }
};

TEST_F(MasterGrooveRender, TheMasterGrooveAddsNoSoundOfItsOwn)
{
    // A sequencer and a synth, with and without the groove after them.
    const std::string head = "<T8Patch Version=\"1.0\"><T8Part Type=\"SimpleDrumSequencer\" Name=\"Seq\" Children=\"1\"/>"
                             "<T8Part Type=\"ProbeSynth\" Name=\"Synth\"/>";
    ASSERT_TRUE(writeBytes(path("plain.xml"), head + "</T8Patch>"));
    ASSERT_TRUE(writeBytes(path("grooved.xml"), head + "<T8Part Type=\"KillerMasterGroove\" Name=\"Groove\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("key.mid"), midiFile({{0, {0x90, 60, 100}}, {3840, {0x80, 60, 0}}})));
    const std::vector<std::string> common = {"--out", file("out.wav"), "--midi", file("key.mid"), "--bars", "2",
                                             "--block", "300"};
    Wav plain, grooved;
    std::vector<std::string> arguments = {file("plain.xml")};
    arguments.insert(arguments.end(), common.begin(), common.end());
    ASSERT_EQ(patchrenderHere(arguments), 0);
    ASSERT_TRUE(readWav(path("out.wav"), plain));
    arguments = {file("grooved.xml"), "--set", "Groove.GrooveDepth=1"};
    arguments.insert(arguments.end(), common.begin(), common.end());
    ASSERT_EQ(patchrenderHere(arguments), 0);
    ASSERT_TRUE(readWav(path("out.wav"), grooved));
    ASSERT_EQ(plain.samples.size(), grooved.samples.size());
    int marks = 0;
    for (size_t f = 0; f < plain.frames(); ++f)
        marks += plain.at(f, 0) > 1.5f;
    EXPECT_GT(marks, 8) << "the sequencer's notes reach the synth";
    EXPECT_EQ(std::memcmp(plain.samples.data(), grooved.samples.data(), plain.samples.size() * sizeof(float)), 0);
}

// A muted MIDI part passes what reaches it straight on to its own targets:
// those notes are listed too, as sent by that part, at the same samples.
using MutedPartRender = MasterGrooveRender;

TEST_F(MutedPartRender, EventsListTheNotesAMutedPartPassesOn)
{
    ASSERT_TRUE(writeBytes(path("muted.xml"),
                           "<T8Patch Version=\"1.0\"><T8Part Type=\"SimpleDrumSequencer\" Name=\"Seq\" Children=\"2\"/>"
                           "<T8Part Type=\"ProbeArp\" Name=\"Arp\" Mute=\"on\" Children=\"1\"/>"
                           "<T8Part Type=\"ProbeSynth\" Name=\"Synth\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("key.mid"), midiFile({{0, {0x90, 60, 100}}, {1920, {0x80, 60, 0}}})));
    ASSERT_EQ(patchrenderHere({file("muted.xml"), "--out", file("out.wav"), "--midi", file("key.mid"), "--rate",
                               "48000", "--tempo", "120", "--bars", "1", "--events", file("events.txt")}),
              0);
    QFile events(path("events.txt"));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    std::map<std::string, std::vector<std::pair<long long, int>>> notes;
    std::istringstream lines(events.readAll().toStdString());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        long long sample = -1;
        std::string part, what;
        int key = -1;
        words >> sample >> part >> what >> key;
        if (what == "note")
            notes[part].push_back({sample, key});
    }
    EXPECT_GT(notes["Seq"].size(), 4u);
    EXPECT_EQ(notes["Arp"], notes["Seq"]);
}

TEST_F(MasterGrooveRender, ASequencerInMasterModePlaysOnTheGroove)
{
    // The patch as the editor leaves it: preset 0 loaded, Groove Depth 100 %,
    // stored with the patch (the groove as its data item 5).
    const char xml[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"ProbeArp\" Name=\"Seq\" Children=\"1\"/>"
                       "<T8Part Type=\"ProbeSynth\" Name=\"Synth\"/>"
                       "<T8Part Type=\"KillerMasterGroove\" Name=\"Groove\"/></T8Patch>";
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    Nox::T8::T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    Nox::T8::T8Patch* edited = instance.createPatch(xml, int(sizeof xml - 1));
    ASSERT_NE(edited, nullptr);
    auto* groove = dynamic_cast<Nox::T8::KillerMasterGroove*>(edited->getPart(2));
    ASSERT_NE(groove, nullptr);
    const std::int32_t preset = 0;
    groove->setData(Nox::T8::KillerMasterGroove::kDataPreset, &preset, 4);
    edited->setPartParameter(2, Nox::T8::KillerMasterGroove::kGrooveDepth, 1.0f);
    int length = 0;
    const auto* stored = static_cast<const char*>(edited->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(writeBytes(path("groove.xml"), std::string(stored, size_t(length))));
    instance.startPatch(edited);

    for (const char* block : {"1", "64", "512", "333"}) {
        QFile::remove(path("events.txt"));
        ASSERT_EQ(patchrenderHere({file("groove.xml"), "--out", file("out.wav"), "--rate", "44100", "--tempo", "120",
                                   "--seconds", "0.5", "--block", block, "--events", file("events.txt")}),
                  0);
        QFile events(path("events.txt"));
        ASSERT_TRUE(events.open(QIODevice::ReadOnly));
        std::vector<long long> notes;
        std::istringstream lines(events.readAll().toStdString());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            long long sample = -1;
            std::string part, what;
            words >> sample >> part >> what;
            if (what == "note")
                notes.push_back(sample);
        }
        // Beat 0.25 moved by 0.08325 beats: 0.33325 x 22,050 samples.
        EXPECT_EQ(notes, (std::vector<long long>{7348})) << "block " << block;
    }
}

} // namespace
