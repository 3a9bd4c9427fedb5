// A host's automation points inside a block land exactly where the host
// would land them by cutting the block at each point: the bundle rendered
// with points at offsets inside its blocks matches, sample for sample, the
// same values sent at offset 0 of separate process calls of the cut lengths.
#include "ProductFixture.h"
#include "BundleContent.h"

#include "platform/vst3/HostSide.h"
#include "tools/plughost/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kRate = 48000.0;
// 16384 samples per beat: every position of the render is exact in a
// double, so a block cut into calls tells the engine the same times.
constexpr double kTempo = 175.78125;
constexpr double kSamplesPerBeat = kRate * 60.0 / kTempo;
constexpr int kBlock = 64;
constexpr int kHostParameters = 75;
constexpr int16 kFirstPatternKey = 60;

// Where the points of one block go: the host's block is cut there.
const int kOffsets[] = {0, 17, 40, 63};

// A point of parameter `id` for the frame `at`: a sweep wide enough to flip
// the switches and steps now and then, each parameter on its own phase.
double pointValue(int id, std::int64_t at)
{
    const double phase = 2.0 * M_PI * (static_cast<double>(at) / (0.5 * kRate) + id / double(kHostParameters));
    return 0.5 + 0.45 * std::sin(phase);
}

struct Host
{
    explicit Host(PluginModule& module) : instance(module) {}

    bool start(std::string& error)
    {
        if (!instance.create(error) || !instance.start(kRate, kBlock, false))
            return false;
        channels[0] = left.data();
        channels[1] = right.data();
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.processContext = &context;
        return true;
    }

    // One call of `frames` from frame `done` on; the changes and events are
    // the caller's, already filled.
    void call(std::int64_t done, int frames, std::vector<float>& out)
    {
        const double position = static_cast<double>(done) / kSamplesPerBeat;
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                        ProcessContext::kTempoValid | ProcessContext::kBarPositionValid |
                        ProcessContext::kTimeSigValid;
        context.sampleRate = kRate;
        context.projectTimeSamples = done;
        context.projectTimeMusic = position;
        context.barPositionMusic = std::floor(position / 4.0) * 4.0;
        context.tempo = kTempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        data.numSamples = frames;
        instance.processor()->process(data);
        for (int i = 0; i < frames; ++i) {
            out.push_back(left[static_cast<size_t>(i)]);
            out.push_back(right[static_cast<size_t>(i)]);
        }
    }

    PluginInstance instance;
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);
    float* channels[2] = {};
    AudioBusBuffers output{};
    EventList events{16};
    ParameterChanges changes{kHostParameters + 1, 8};
    ProcessContext context{};
    ProcessData data{};
};

enum class Points
{
    none,
    insideBlocks, // every point at its offset in the host's block
    cutCalls,     // the block cut at the offsets, each point at 0 of its call
};

// Interleaved stereo of `blocks` blocks of the pattern, with the parameters
// in `ids` automated as `points` says.
std::vector<float> render(PluginModule& module, int blocks, const std::vector<int>& ids, Points points)
{
    std::vector<float> out;
    Host host(module);
    std::string error;
    if (!host.start(error)) {
        ADD_FAILURE() << "the bundle does not start: " << error;
        return out;
    }
    const auto addPoints = [&](std::int64_t at, int offset) {
        for (int id : ids)
            host.changes.addChange(static_cast<ParamID>(id), offset, pointValue(id, at));
    };
    for (int b = 0; b < blocks; ++b) {
        const std::int64_t done = std::int64_t(b) * kBlock;
        host.events.clear();
        host.changes.clear();
        if (b == 0) {
            Event start = EventList::noteOn(0, 0, kFirstPatternKey, 1.0f);
            host.events.addEvent(start);
        }
        if (points != Points::cutCalls) {
            if (points == Points::insideBlocks)
                for (int offset : kOffsets)
                    addPoints(done + offset, offset);
            host.call(done, kBlock, out);
            continue;
        }
        for (size_t k = 0; k < std::size(kOffsets); ++k) {
            const int from = kOffsets[k];
            const int to = k + 1 < std::size(kOffsets) ? kOffsets[k + 1] : kBlock;
            if (k > 0) {
                host.events.clear();
                host.changes.clear();
            }
            addPoints(done + from, 0);
            host.call(done + from, to - from, out);
        }
    }
    host.instance.stop();
    return out;
}

} // namespace

TEST(BundlePointSlices, PointsInsideABlockSoundAsTheBlockCutAtThem)
{
    REQUIRE_DRUM_MODULE_ITEMS();
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;

    // Two beats: the pattern's steps on every voice, swing and speed moving.
    const int blocks = static_cast<int>(2.0 * kSamplesPerBeat) / kBlock;
    std::vector<int> all(kHostParameters);
    for (int id = 0; id < kHostParameters; ++id)
        all[size_t(id)] = id;
    std::vector<int> levels;
    for (int id = 35; id < 45; ++id)
        levels.push_back(id);

    const std::vector<float> plain = render(module, blocks, {}, Points::none);
    ASSERT_EQ(plain, render(module, blocks, {}, Points::none)) << "two instances render alike";
    ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 0.01f) << "the pattern sounds";

    const struct
    {
        const char* name;
        const std::vector<int>& ids;
    } cases[] = {
        {"the ten Levels", levels},
        {"all 75 parameters", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> inside = render(module, blocks, c.ids, Points::insideBlocks);
        const std::vector<float> cut = render(module, blocks, c.ids, Points::cutCalls);
        ASSERT_EQ(inside.size(), cut.size());
        size_t first = inside.size();
        for (size_t i = 0; i < inside.size() && first == inside.size(); ++i)
            if (inside[i] != cut[i])
                first = i;
        EXPECT_EQ(first, inside.size()) << "first difference at frame " << first / 2 << ": " << inside[first]
                                        << " against " << cut[first];
        EXPECT_NE(inside, plain) << "the points reach the modules";
    }
}
