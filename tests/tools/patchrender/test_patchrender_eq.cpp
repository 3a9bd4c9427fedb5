// The parametric equaliser rendered by the tool at 48 kHz: an input part
// (registered in this process) feeds the input file to the equaliser, whose
// settings come from --set-text and, for a change during the render, from a
// controller assigned in the patch.
#include "PatchRenderSupport.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/Part.h"
#include "engine/core/StreamManager.h"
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

using namespace Nox::T8;

constexpr int kRate = 48000;

using patchrender_test::InputPass;
using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Interleaved stereo floats of a WAV the tool wrote.
std::vector<float> readStereo(const QString& path)
{
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    if (!readFloatWav(path.toStdString(), rate, channels, samples) || channels != 2)
        return {};
    return samples;
}

// Format 0, 480 ticks per quarter note: one controller change at `tick`.
std::string controllerAt(int tick, int controller, int value)
{
    std::string delta;
    int rest = tick;
    delta.insert(delta.begin(), char(rest & 0x7F));
    while ((rest >>= 7) > 0)
        delta.insert(delta.begin(), char(0x80 | (rest & 0x7F)));
    const std::string track = delta + std::string("\xB0", 1) + char(controller) + char(value) +
                              std::string("\x00\xFF\x2F\x00", 4);
    return midiFileOf(track);
}

class PatchRenderEq : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerEngineModules();
        registerModuleType("ProbeSynth", createModuleOf<InputPass>, kCategoryInstrument);
    }
    void TearDown() override { unregisterModuleType("ProbeSynth"); }

    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Renders `left` on both input channels through the input and, when
    // `withEq`, a ParametricEQ named "Fx" holding `inside` (assignments);
    // answers the left output.
    std::vector<float> render(const std::vector<float>& left, const std::vector<std::string>& sets,
                              bool withEq = true, const std::string& inside = "", const std::string& midi = "")
    {
        std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"ProbeSynth\" Name=\"In\"/>";
        if (withEq)
            xml += "<T8Part Type=\"ParametricEQ\" Name=\"Fx\">" + inside + "</T8Part>";
        xml += "</T8Patch>";
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("eq.xml")), xml));
        std::vector<float> interleaved;
        for (float v : left) {
            interleaved.push_back(v);
            interleaved.push_back(v);
        }
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, interleaved));
        std::vector<std::string> arguments = {file("eq.xml"), "--in", file("in.wav"), "--out", file("out.wav"),
                                              "--rate", std::to_string(kRate), "--block", "512"};
        for (const std::string& set : sets) {
            arguments.push_back("--set-text");
            arguments.push_back(set);
        }
        if (!midi.empty()) {
            EXPECT_TRUE(writeBytes(QString::fromStdString(file("cc.mid")), midi));
            arguments.push_back("--midi");
            arguments.push_back(file("cc.mid"));
        }
        std::vector<std::string> all = {"patchrender"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        const std::vector<float> out = readStereo(QString::fromStdString(file("out.wav")));
        std::vector<float> leftOut;
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            leftOut.push_back(out[i]);
        return leftOut;
    }

    QTemporaryDir dir;
};

std::vector<float> sine(float hz, int frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
    return x;
}

// Level of `out` against `in` over the second half, in dB.
double gainDb(const std::vector<float>& in, const std::vector<float>& out)
{
    double a = 0.0, b = 0.0;
    for (size_t i = in.size() / 2; i < in.size() && i < out.size(); ++i) {
        a += double(in[i]) * in[i];
        b += double(out[i]) * out[i];
    }
    return 10.0 * std::log10(b / a);
}

TEST_F(PatchRenderEq, AtItsDefaultsTheEqualiserReturnsTheInputBitForBit)
{
    std::vector<float> in = sine(440.0f, kRate / 2);
    for (size_t i = 0; i < in.size(); i += 7)
        in[i] += 0.1f * float(int(i % 13) - 6) / 6.0f;
    const std::vector<float> through = render(in, {});
    const std::vector<float> without = render(in, {}, false);
    // The patch's output stage trims the level by a hair; the equaliser adds
    // nothing to it.
    ASSERT_EQ(through.size(), in.size());
    EXPECT_EQ(through, without);
}

TEST_F(PatchRenderEq, ABellAndALowCutGiveTheirLevels)
{
    struct Row
    {
        std::vector<std::string> sets;
        float hz;
        double dB;
        double tolerance;
    };
    const Row rows[] = {
        {{"Fx.LowMidFreq=1000", "Fx.LowMidGain=12", "Fx.LowMidQ=1"}, 1000.0f, 12.0, 0.1},
        {{"Fx.LowCutFreq=100", "Fx.LowCutType=24 dB", "Fx.LowCutIn=In"}, 100.0f, -3.0, 0.3},
        {{"Fx.LowCutFreq=100", "Fx.LowCutType=24 dB", "Fx.LowCutIn=In"}, 50.0f, -24.0, 1.0},
    };
    for (const Row& r : rows) {
        // A second: the glide of the settings ends in its first 20 ms.
        const std::vector<float> in = sine(r.hz, kRate);
        const std::vector<float> out = render(in, r.sets);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(gainDb(in, out), r.dB, r.tolerance) << r.sets[0] << " at " << r.hz << " Hz";
    }
}

// A controller moves the output gain from 0 to +6 dB during the render: the
// block after the change still plays 0 dB, then the gain glides for 962
// samples without a step.
TEST_F(PatchRenderEq, AGainChangeGlidesForTwentyMilliseconds)
{
    const int frames = kRate;
    const std::vector<float> in(size_t(frames), 0.25f);
    // One quarter note at 120 BPM: sample 24000, inside the block from 23552.
    const std::string assign = "<T8Assign Source=\"CC7\" Dest=\"Gain\" Mode=\"Switch\" Min=\"0.5\" Max=\"0.65\"/>";
    const std::vector<float> out = render(in, {}, true, assign, controllerAt(480, 7, 127));
    const std::vector<float> plain = render(in, {}, false);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(plain.size(), in.size());
    const size_t start = 24064; // the end of the piece that holds the change
    for (size_t i = 0; i < start; ++i)
        ASSERT_EQ(out[i], plain[i]) << i;
    EXPECT_GT(out[start], plain[start]);
    // The glide's last sample lands on the target, which holds from there.
    size_t reached = out.size() - 1;
    while (reached > start && out[reached - 1] == out.back())
        --reached;
    EXPECT_EQ(reached - start + 1, 962u);
    EXPECT_NEAR(out.back() / plain.back(), std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    float largest = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(largest, 0.001f) << "no step in the output";
}

} // namespace
