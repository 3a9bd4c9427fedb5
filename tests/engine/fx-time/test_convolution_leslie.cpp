// ConvolutionLeslie: the impulse file it finds from the working folder (our
// generated series, or files of every layout the content store keeps), the
// files it refuses, what it renders at Speed 0 and 1, and what moves
// through skipped blocks.
#include "support/ModuleRig.h"

#include "engine/fx-time/ConvolutionLeslie.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace Nox::T8;
using testsupport::ModuleRig;

namespace {

namespace fs = std::filesystem;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 256;

// Runs the scope in another working folder.
class InFolder
{
public:
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path m_previous;
};

// A temporary folder holding "tonewheels/", removed afterwards.
class ImpulseFolder
{
public:
    ImpulseFolder()
    {
        static int serial = 0;
        m_path = fs::temp_directory_path() /
                 ("leslie-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(m_path / "tonewheels");
    }
    ~ImpulseFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void putLE(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        b.push_back(std::uint8_t(v >> (8 * k)));
}

// A WAV file of `values` (interleaved) in 16-bit, 24-bit or float layout,
// with a 'smpl' loop of `loopLength` frames when it is above 0.
std::vector<std::uint8_t> wavOf(const std::vector<float>& values, int channels, int bits, int loopLength)
{
    std::vector<std::uint8_t> data;
    for (float v : values) {
        if (bits == 32) {
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            putLE(data, u, 4);
        } else {
            const double scale = bits == 16 ? 32767.0 : 8388607.0;
            putLE(data, std::uint32_t(std::int32_t(std::lround(double(v) * scale))), bits / 8);
        }
    }
    if (data.size() % 2)
        data.push_back(0);
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLE(b, 16, 4);
    putLE(b, bits == 32 ? 3 : 1, 2);
    putLE(b, std::uint32_t(channels), 2);
    putLE(b, 44100, 4);
    putLE(b, std::uint32_t(44100 * channels * bits / 8), 4);
    putLE(b, std::uint32_t(channels * bits / 8), 2);
    putLE(b, std::uint32_t(bits), 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLE(b, std::uint32_t(values.size() * size_t(bits / 8)), 4);
    b.insert(b.end(), data.begin(), data.end());
    if (loopLength > 0) {
        b.insert(b.end(), {'s', 'm', 'p', 'l'});
        putLE(b, 60, 4);
        for (std::uint32_t v : {0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u})
            putLE(b, v, 4);
        putLE(b, std::uint32_t(loopLength - 1), 4);
        putLE(b, 0, 4);
        putLE(b, 0, 4);
    }
    const std::uint32_t riff = std::uint32_t(b.size() - 8);
    for (int k = 0; k < 4; ++k)
        b[size_t(4 + k)] = std::uint8_t(riff >> (8 * k));
    return b;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ConvolutionLeslie* leslie(ModuleRig& rig)
{
    return dynamic_cast<ConvolutionLeslie*>(rig.module());
}

// Renders `left` and `right` through the rig in blocks; answers both outputs.
std::vector<float> render(ModuleRig& rig, const std::vector<float>& left, const std::vector<float>& right,
                          std::vector<float>* rightOut = nullptr)
{
    std::vector<float> out;
    for (size_t at = 0; at < left.size(); at += kBlock) {
        const int n = int(std::min<size_t>(kBlock, left.size() - at));
        const float* in[2] = {left.data() + at, right.data() + at};
        rig.processBlock(in, 2, n);
        out.insert(out.end(), rig.output(0), rig.output(0) + n);
        if (rightOut)
            rightOut->insert(rightOut->end(), rig.output(1), rig.output(1) + n);
    }
    return out;
}

} // namespace

// Our generated series, found from the content folder as working folder.
TEST(ConvolutionLeslie, FindsTheGeneratedSeriesFromItsWorkingFolder)
{
    InFolder here(ZOKA_CONTENT_FOLDER);
    ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
    ConvolutionLeslie* c = leslie(rig);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->hasImpulses());
    EXPECT_EQ(c->impulseLength(), 256);
    EXPECT_EQ(c->impulseCount(), 64);
    // Different angles give different responses.
    double difference = 0.0;
    for (int m = 0; m < 256; ++m)
        difference += std::fabs(c->impulse(0)[m] - c->impulse(32)[m]);
    EXPECT_GT(difference, 0.1);
}

// Speed 0 holds one impulse: an impulse on the left comes out on both
// channels as that response, the same every time, added to the dry input.
TEST(ConvolutionLeslie, SpeedZeroHoldsOneImpulseOnBothChannels)
{
    InFolder here(ZOKA_CONTENT_FOLDER);
    ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
    ConvolutionLeslie* c = leslie(rig);
    ASSERT_TRUE(c && c->hasImpulses());
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 0.0f);
    const int length = c->impulseLength();
    std::vector<float> left(20000, 0.0f), right(20000, 0.0f);
    left[0] = 1.0f;
    left[10000] = 1.0f;
    right[500] = 0.5f; // the right's own dry input stays its own
    std::vector<float> outRight;
    const std::vector<float> outLeft = render(rig, left, right, &outRight);
    EXPECT_EQ(c->position(), 0.0f);
    const float* h = c->impulse(0);
    for (int start : {0, 10000}) {
        for (int n = 0; n < length; ++n) {
            const float expected = 0.1f * (n < length - 1 ? h[n + 1] : h[0]);
            ASSERT_NEAR(outLeft[size_t(start + n)] - left[size_t(start + n)], expected, 1e-5f) << start << " " << n;
            ASSERT_NEAR(outRight[size_t(start + n)] - right[size_t(start + n)],
                        outLeft[size_t(start + n)] - left[size_t(start + n)], 1e-6f);
        }
    }
}

// At full Speed the position moves (C + 1) x 10 impulses a second; through
// skipped blocks it keeps moving.
TEST(ConvolutionLeslie, PositionStepsAtTheSpeedAndThroughSkippedBlocks)
{
    InFolder here(ZOKA_CONTENT_FOLDER);
    ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
    ConvolutionLeslie* c = leslie(rig);
    ASSERT_TRUE(c && c->hasImpulses());
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 1.0f);
    EXPECT_NEAR(c->increment() * kRate, 650.0f, 1e-2f);
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 0.5f);
    EXPECT_NEAR(c->increment() * kRate, 162.5f, 1e-2f);
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 1.0f);
    std::vector<float> quiet(size_t(kRate), 0.0f);
    quiet[0] = 0.5f;
    render(rig, quiet, quiet);
    const double expected = std::fmod(double(c->increment()) * kRate, 64.0);
    EXPECT_NEAR(c->position(), expected, 0.05);
    // Silent input after the tail: skipped blocks, the position moves on.
    for (int k = 0; k < 40; ++k)
        rig.processBlock(nullptr, 0, kBlock);
    const float before = c->position();
    rig.processBlock(nullptr, 0, kBlock);
    EXPECT_NEAR(c->position(), std::fmod(before + kBlock * c->increment(), 64.0f), 1e-3f);
}

// Preparing again clears what the module heard but leaves the rotor where
// it had turned to.
TEST(ConvolutionLeslie, PrepareKeepsTheRotorWhereItWas)
{
    InFolder here(ZOKA_CONTENT_FOLDER);
    ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
    ConvolutionLeslie* c = leslie(rig);
    ASSERT_TRUE(c && c->hasImpulses());
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 0.7f);
    std::vector<float> loud(size_t(kBlock) * 5, 0.5f);
    render(rig, loud, loud);
    const float turned = c->position();
    ASSERT_GT(turned, 1.0f);
    rig.prepareModule();
    EXPECT_EQ(c->position(), turned);
    rig.module()->setParameter(ConvolutionLeslie::kSpeed, 0.0f);
    const std::vector<float> zeros(size_t(kBlock), 0.0f);
    const std::vector<float> out = render(rig, zeros, zeros);
    for (float v : out)
        ASSERT_LT(std::fabs(v), 1e-4f);
}

// Without the file the input passes unchanged, and the module says why once.
TEST(ConvolutionLeslie, WithoutTheFileTheInputPasses)
{
    ImpulseFolder empty;
    InFolder here(empty.path());
    platform::ScopedDebugCapture capture;
    ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
    ASSERT_FALSE(leslie(rig)->hasImpulses());
    EXPECT_TRUE(capture.contains("tonewheels/leslie760.wav"));
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(0.01f * float(i));
        right[i] = 0.5f * std::cos(0.02f * float(i));
    }
    std::vector<float> outRight;
    EXPECT_EQ(render(rig, left, right, &outRight), left);
    EXPECT_EQ(outRight, right);
}

// Files that cannot serve are refused: the input passes. Files of every
// layout the store keeps become the same floats, the first channel of more.
// A loop reaching past the data is limited to it by the store, which leaves
// one impulse of every frame.
TEST(ConvolutionLeslie, ImpulseFilesOfEveryLayoutAndTheRefusedOnes)
{
    struct Row
    {
        const char* what;
        int bits, channels, frames, loopLength;
        bool usable;
    };
    const Row rows[] = {
        {"16-bit mono", 16, 1, 96, 32, true},
        {"24-bit mono", 24, 1, 96, 32, true},
        {"float mono", 32, 1, 96, 32, true},
        {"16-bit stereo", 16, 2, 96, 32, true},
        {"float, 6 channels", 32, 6, 64, 16, true},
        {"longest impulse", 16, 1, 2048, 1024, true},
        {"no loop", 16, 1, 96, 0, false},
        {"loop above 1024", 16, 1, 4096, 1025, false},
        {"loop beyond the data", 16, 1, 20, 32, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ImpulseFolder folder;
        std::vector<float> values;
        for (int f = 0; f < row.frames; ++f)
            for (int ch = 0; ch < row.channels; ++ch)
                values.push_back(ch == 0 ? float((f * 37) % 101 - 50) / 64.0f : 0.9f);
        writeFile(folder.path() / "tonewheels" / "leslie760.wav", wavOf(values, row.channels, row.bits, row.loopLength));
        InFolder here(folder.path());
        platform::ScopedDebugCapture capture;
        ModuleRig rig("ConvolutionLeslie", kRate, kBlock);
        ConvolutionLeslie* c = leslie(rig);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->hasImpulses(), row.usable);
        EXPECT_EQ(capture.contains("ConvolutionLeslie"), !row.usable);
        if (row.usable) {
            const int length = std::min(row.loopLength, row.frames);
            EXPECT_EQ(c->impulseLength(), length);
            EXPECT_EQ(c->impulseCount(), row.frames / length);
            const float step = row.bits == 16 ? 1.0f / 32767.0f : row.bits == 24 ? 1.0f / 8388607.0f : 0.0f;
            for (int k = 0; k < c->impulseCount(); ++k)
                for (int m = 0; m < c->impulseLength(); ++m)
                    ASSERT_NEAR(c->impulse(k)[m], values[size_t((k * length + m) * row.channels)], step)
                        << k << " " << m;
        } else {
            std::vector<float> in(2048);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = std::sin(0.03f * float(i));
            EXPECT_EQ(render(rig, in, in), in);
        }
    }
}
