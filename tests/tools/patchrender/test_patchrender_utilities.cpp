// The host input and the metronome rendered by the tool: "AudioInput" takes
// every channel of the --in file, and "Metronome" clicks on the beats of
// the tool's running transport.
#include "PatchRenderSupport.h"

#include "engine/modules/EngineModules.h"
#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

// One channel of those the tool writes.
std::vector<float> readChannel(const QString& path, int channel)
{
    int rate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    if (!readFloatWav(path.toStdString(), rate, channels, interleaved) || channel >= channels)
        return {};
    std::vector<float> out;
    for (size_t at = size_t(channel); at < interleaved.size(); at += size_t(channels))
        out.push_back(interleaved[at]);
    return out;
}

class PatchRenderUtilities : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    int render(const std::string& parts, std::vector<std::string> arguments)
    {
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")),
                               "<T8Patch Version=\"1.0\">" + parts + "</T8Patch>"));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--out", file("out.wav")};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        return patchrenderMain(int(argv.size()), argv.data());
    }

    QTemporaryDir dir;
};

double rmsFrom(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * double(x[i]);
    return x.size() > from ? std::sqrt(sum / double(x.size() - from)) : 0.0;
}

// A stereo file comes out at the level it went in (the default level); a
// mono one fills the left channel only, as the input's map has it.
TEST_F(PatchRenderUtilities, AudioInputTakesEveryChannelOfTheInputFile)
{
    const int rate = 48000;
    const int frames = rate / 2;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::vector<float> interleaved;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved.push_back(0.25f * float(c + 1) * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / rate));
        ASSERT_TRUE(writeFloatWav(file("in.wav"), rate, channels, interleaved));
        ASSERT_EQ(render("<T8Part Type=\"AudioInput\" Name=\"In\"/>", {"--in", file("in.wav"), "--block", "333"}), 0);
        const std::vector<float> left = readChannel(QString::fromStdString(file("out.wav")), 0);
        const std::vector<float> right = readChannel(QString::fromStdString(file("out.wav")), 1);
        ASSERT_EQ(left.size(), size_t(frames));
        // The 20 Hz filter leaves a 1 kHz tone's level as it was.
        EXPECT_NEAR(rmsFrom(left, size_t(rate / 10)), 0.25 / std::sqrt(2.0), 2e-3);
        if (channels == 1)
            EXPECT_LT(rmsFrom(right, 0), 1e-6);
        else
            EXPECT_NEAR(rmsFrom(right, size_t(rate / 10)), 0.5 / std::sqrt(2.0), 2e-3);
    }
}

// At 44.1 kHz and 120 BPM a bar of four clicks, one every 22050 samples.
TEST_F(PatchRenderUtilities, MetronomeClicksOnTheToolsTransport)
{
    ASSERT_EQ(render("<T8Part Type=\"Metronome\" Name=\"Click\"/>",
                     {"--rate", "44100", "--tempo", "120", "--bars", "1", "--set", "Click.On=1"}),
              0);
    const std::vector<float> left = readChannel(QString::fromStdString(file("out.wav")), 0);
    ASSERT_EQ(left.size(), size_t(4 * 22050));
    std::vector<int> starts;
    int quiet = 1000;
    for (int i = 0; i < int(left.size()); ++i) {
        if (left[size_t(i)] != 0.0f) {
            if (quiet >= 1000)
                starts.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 22050, 44100, 66150}));
}

} // namespace
