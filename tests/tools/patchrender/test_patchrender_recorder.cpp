// The loop recorder and the scope rendered by the tool after an audio input
// part fed by --in: both pass what the input part gives them, and a save
// given as data (--data PART.8=PATH) writes its file or is refused.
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

constexpr int kRate = 44100;

class PatchRenderRecorderAndScope : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Nox::T8::registerEngineModules();
        std::vector<float> interleaved;
        for (int i = 0; i < kRate; ++i) {
            const float t = float(i) / float(kRate);
            interleaved.push_back(0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * t));
            interleaved.push_back(0.3f * std::sin(2.0f * float(M_PI) * 440.0f * t));
        }
        ASSERT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, interleaved));
    }

    std::string file(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // Renders an input part and then `part` (none: the input alone);
    // answers the tool's exit code and the output bytes.
    int render(const std::string& part, const std::vector<std::string>& extra, QByteArray* out)
    {
        std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/>";
        if (!part.empty())
            xml += "<T8Part Type=\"" + part + "\" Name=\"Fx\"/>";
        xml += "</T8Patch>";
        QFile patch(QString::fromStdString(file("patch.xml")));
        if (!patch.open(QIODevice::WriteOnly) || patch.write(xml.data(), qint64(xml.size())) != qint64(xml.size()))
            return -1;
        patch.close();
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--in", file("in.wav"), "--out",
                                        file("out.wav"), "--rate", std::to_string(kRate), "--tempo", "120",
                                        "--seconds", "1"};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        QFile::remove(QString::fromStdString(file("out.wav")));
        const int code = patchrenderMain(int(argv.size()), argv.data());
        QFile output(QString::fromStdString(file("out.wav")));
        if (out && output.open(QIODevice::ReadOnly))
            *out = output.readAll();
        return code;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderRecorderAndScope, RecorderAndScopePassTheInputUnchanged)
{
    QByteArray input;
    ASSERT_EQ(render("", {}, &input), 0);
    ASSERT_GT(input.size(), 44 + 4 * kRate);
    for (const char* type : {"AudioRecorder", "Oscilloscope"}) {
        QByteArray through;
        ASSERT_EQ(render(type, {}, &through), 0) << type;
        EXPECT_TRUE(through == input) << type << " changes what passes it";
    }
}

TEST_F(PatchRenderRecorderAndScope, RecorderSavesGivenAPathAsData)
{
    const std::string take = file("take.wav");
    ASSERT_EQ(render("AudioRecorder", {"--data", "Fx.8=" + take}, nullptr), 0);
    QFile saved(QString::fromStdString(take));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Two bars (the default) at 120 BPM, 24-bit stereo, then the acid chunk
    // with the tempo.
    const int data = 2 * 88200 * 6;
    ASSERT_EQ(bytes.size(), 44 + data + 32);
    EXPECT_EQ(std::memcmp(bytes.constData() + 36, "data", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.constData() + 44 + data, "acid", 4), 0);
    float tempo = 0.0f;
    std::memcpy(&tempo, bytes.constData() + 44 + data + 28, 4);
    EXPECT_EQ(tempo, 120.0f);

    // A path that is not absolute is refused, and the render with it.
    EXPECT_NE(render("AudioRecorder", {"--data", "Fx.8=take.wav"}, nullptr), 0);
    EXPECT_FALSE(QFile::exists("take.wav"));
}

} // namespace
