// The Sampler rendered by the tool as a user runs it: a sine sample from the
// content folder played by MIDI notes, its pitch measured in the output.
#include "PatchRenderSupport.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

int runTool(const QStringList& arguments, std::string* err)
{
    QProcess process;
    process.start(QStringLiteral(ZOKA_PATCHRENDER), arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
        return -1;
    *err = process.readAllStandardError().toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Left channel of a float WAV the tool wrote.
std::vector<float> readLeft(const QString& path, int& rate)
{
    int channels = 0;
    std::vector<float> samples;
    std::vector<float> left;
    if (!readFloatWav(path.toStdString(), rate, channels, samples))
        return left;
    for (size_t i = 0; i < samples.size(); i += size_t(channels))
        left.push_back(samples[i]);
    return left;
}

// One note held for a second, as a format-0 MIDI file at 480 ticks per beat.
std::string oneNote(int note)
{
    const std::string track = std::string("\x00\x90", 2) + char(note) + "\x64" + "\x87\x40\x80" + char(note) +
                              std::string("\x00\x00\xFF\x2F\x00", 5);
    return midiFileOf(track);
}

// Frequency from the rising zero crossings between two times.
double pitchBetween(const std::vector<float>& s, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? double(crossings) * rate / (last - first) : 0.0;
}

void put32(std::string& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

// A mono float WAV of a 441 Hz sine with a sampler chunk: root key and,
// when loopEnd > 0, one loop over frames loopStart..loopEnd (inclusive).
std::string sineWithSmpl(int frames, int rootKey, int loopStart, int loopEnd)
{
    std::string fmt, smpl, data;
    put32(fmt, 0x00010003); // float, one channel
    put32(fmt, 44100);
    put32(fmt, 44100 * 4);
    put32(fmt, 0x00200004); // block 4, 32 bits
    for (std::uint32_t v : {0u, 0u, 22676u, std::uint32_t(rootKey), 0u, 0u, 0u, loopEnd > 0 ? 1u : 0u, 0u})
        put32(smpl, v);
    if (loopEnd > 0)
        for (std::uint32_t v : {0u, 0u, std::uint32_t(loopStart), std::uint32_t(loopEnd), 0u, 0u})
            put32(smpl, v);
    for (int i = 0; i < frames; ++i) {
        const float v = 0.5f * float(std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(data, bits);
    }
    std::string body = "WAVE";
    for (const auto& [id, chunk] : {std::pair{"fmt ", &fmt}, std::pair{"smpl", &smpl}, std::pair{"data", &data}}) {
        body += id;
        put32(body, std::uint32_t(chunk->size()));
        body += *chunk;
    }
    std::string file = "RIFF";
    put32(file, std::uint32_t(body.size()));
    return file + body;
}

} // namespace

TEST(PatchRenderSampler, RootKeyZeroLoopsAndOneShotEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // 0.05 s of sine: 22 whole periods, so a loop of whole periods is seamless.
    ASSERT_TRUE(writeBytes(path("Sounds/root0.wav"), sineWithSmpl(88200, 0, 0, 0)));
    ASSERT_TRUE(writeBytes(path("Sounds/looped.wav"), sineWithSmpl(2200, 60, 1000, 2199)));
    ASSERT_TRUE(writeBytes(path("Sounds/short.wav"), sineWithSmpl(2200, 60, 0, 0)));
    ASSERT_TRUE(writeBytes(path("sampler.xml"),
                           "<T8Patch Version=\"1.0\"><T8Part Type=\"Sampler\" Name=\"Keys\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("60.mid"), oneNote(60)));
    const auto render = [&](const char* sample, const char* rate) {
        std::string err;
        const QString data = QStringLiteral("Keys.195=$Sounds/") + QString::fromLatin1(sample);
        EXPECT_EQ(runTool({path("sampler.xml"), "--out", path("out.wav"), "--midi", path("60.mid"), "--rate", rate,
                           "--tempo", "120", "--seconds", "1.5", "--content", path("Sounds"), "--data", data},
                          &err),
                  0)
            << err;
        int outRate = 0;
        return std::pair{readLeft(path("out.wav"), outRate), outRate};
    };
    for (const char* rate : {"44100", "48000"}) {
        SCOPED_TRACE(rate);
        {   // A root key of 0 counts as 60.
            const auto [out, outRate] = render("root0.wav", rate);
            EXPECT_NEAR(pitchBetween(out, size_t(outRate / 4), size_t(outRate * 3 / 4), outRate), 441.0, 0.882);
        }
        {   // The loop keeps a 0.05 s sample sounding at its pitch while the key is held.
            const auto [out, outRate] = render("looped.wav", rate);
            EXPECT_NEAR(pitchBetween(out, size_t(outRate / 4), size_t(outRate * 3 / 4), outRate), 441.0, 0.882);
        }
        {   // A one-shot voice ends (exact silence) while the key is still held.
            const auto [out, outRate] = render("short.wav", rate);
            ASSERT_GT(out.size(), size_t(outRate));
            float early = 0.0f, late = 0.0f;
            for (size_t i = 0; i < size_t(outRate / 40); ++i)
                early = std::max(early, std::fabs(out[i]));
            for (size_t i = size_t(outRate / 5); i < size_t(outRate); ++i)
                late = std::max(late, std::fabs(out[i]));
            EXPECT_GT(early, 0.01f);
            EXPECT_EQ(late, 0.0f);
        }
    }
}

TEST(PatchRenderSampler, PlaysTheSampleAtTheKeysPitchAtEitherRate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sounds"));
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // The same 441 Hz tone stored at two rates, so that one of them always
    // differs from the output rate.
    for (int sampleRate : {44100, 32000}) {
        std::vector<float> sine(size_t(sampleRate) * 2);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.5f * float(std::sin(2.0 * M_PI * 441.0 * double(i) / sampleRate));
        ASSERT_TRUE(writeFloatWav(path(sampleRate == 44100 ? "Sounds/sine44.wav" : "Sounds/sine32.wav").toStdString(),
                                  sampleRate, 1, sine));
    }
    ASSERT_TRUE(writeBytes(path("sampler.xml"),
                           "<T8Patch Version=\"1.0\"><T8Part Type=\"Sampler\" Name=\"Keys\"/></T8Patch>"));
    for (int note : {60, 72}) {
        ASSERT_TRUE(writeBytes(path(note == 60 ? "60.mid" : "72.mid"), oneNote(note)));
    }

    for (const char* sample : {"sine44.wav", "sine32.wav"}) {
        for (const char* rate : {"44100", "48000"}) {
            for (int note : {60, 72}) {
                SCOPED_TRACE(std::string(sample) + " at " + rate + ", note " + std::to_string(note));
                std::string err;
                const QString data = QStringLiteral("Keys.195=$Sounds/") + QString::fromLatin1(sample);
                ASSERT_EQ(runTool({path("sampler.xml"), "--out", path("out.wav"), "--midi",
                                   path(note == 60 ? "60.mid" : "72.mid"), "--rate", rate, "--tempo", "120",
                                   "--seconds", "1.5", "--content", path("Sounds"), "--data", data},
                                  &err),
                          0)
                    << err;
                int outRate = 0;
                const std::vector<float> out = readLeft(path("out.wav"), outRate);
                ASSERT_EQ(outRate, std::atoi(rate));
                // The note lasts one second; measure its middle half.
                const double hz = pitchBetween(out, size_t(outRate / 4), size_t(outRate * 3 / 4), outRate);
                const double expected = note == 60 ? 441.0 : 882.0;
                EXPECT_NEAR(hz, expected, expected * 0.002);
            }
        }
    }
}
