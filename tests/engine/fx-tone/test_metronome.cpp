// "Metronome" in a patch of an engine instance with the host transport
// running: where the clicks fall, how loud and how high they are, where
// they go, the 'play' message it sends up from idle, and the grids and
// transports on which no click starts.
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Part.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/fx-tone/Metronome.h"
#include "engine/modules/EngineModules.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Nox::T8;
using testsupport::ModuleRig;

namespace {

constexpr float kRate = 44100.0f;

struct Rendered
{
    std::vector<float> left, right, hostLeft;
};

// `frames` of the module in blocks of `block`, no input unless given.
Rendered render(ModuleRig& rig, int frames, int block, const std::vector<float>* input = nullptr)
{
    Rendered r;
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        const float* in[2] = {};
        if (input)
            in[0] = in[1] = input->data() + at;
        rig.processBlock(input ? in : nullptr, input ? 2 : 0, n);
        r.left.insert(r.left.end(), rig.output(0), rig.output(0) + n);
        r.right.insert(r.right.end(), rig.output(1), rig.output(1) + n);
        r.hostLeft.insert(r.hostLeft.end(), rig.hostOutput(0), rig.hostOutput(0) + n);
    }
    return r;
}

// Samples where a click starts: a sound after at least `gap` silent samples.
std::vector<int> onsets(const std::vector<float>& x, int gap = 1000)
{
    std::vector<int> found;
    int quiet = gap;
    for (int i = 0; i < int(x.size()); ++i) {
        if (x[size_t(i)] != 0.0f) {
            if (quiet >= gap)
                found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

// Samples between sign changes of the click from `start`, for `flips` flips.
double meanFlipSpacing(const std::vector<float>& x, int start, int flips)
{
    int last = start, count = 0;
    for (int i = start + 1; i < int(x.size()) && count < flips; ++i) {
        if ((x[size_t(i)] > 0.0f) != (x[size_t(i - 1)] > 0.0f)) {
            ++count;
            if (count == 1)
                last = i;
        }
        if (count == flips)
            return double(i - last) / double(flips - 1);
    }
    return 0.0;
}

std::unique_ptr<ModuleRig> metronomeAt(double tempo, double barLength)
{
    auto rig = std::make_unique<ModuleRig>("Metronome", kRate, 4096);
    rig->streamInfo().barLength = barLength;
    rig->setTransport(true, tempo);
    rig->module()->setParameter(Metronome::kOn, 0.5f); // on from one half
    return rig;
}

// In 4/4 a click on every quarter note, the first of the bar 1.14 times the
// level's gain and an octave higher, the others 0.86 times; in 7/8 one on
// every eighth. Wherever the blocks are cut, the clicks land on the same
// samples, and a block that starts on a beat starts its click at once.
TEST(Metronome, ClicksOnTheBeatsOfTheBar)
{
    struct Case
    {
        double tempo;
        double barLength;
        int interval; // samples between clicks
        int perBar;
    };
    const Case cases[] = {{120.0, 4.0, 22050, 4}, {120.0, 3.5, 11025, 7}, {90.0, 4.0, 29400, 4}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.tempo) + " BPM, bar of " + std::to_string(tc.barLength));
        const int frames = 2 * tc.perBar * tc.interval;
        auto whole = metronomeAt(tc.tempo, tc.barLength);
        const Rendered r = render(*whole, frames, 2205);
        std::vector<int> expected;
        for (int k = 0; k < 2 * tc.perBar; ++k)
            expected.push_back(k * tc.interval);
        EXPECT_EQ(onsets(r.left), expected);
        EXPECT_EQ(r.left, r.right);

        const Metronome* m = dynamic_cast<Metronome*>(whole->module());
        ASSERT_NE(m, nullptr);
        const float gain = m->gain();
        EXPECT_FLOAT_EQ(gain, 0.25f);
        const float decay = std::exp(-std::exp(7.0f - 4.5f * 0.5f) / kRate);
        for (int k = 0; k < 2 * tc.perBar; ++k) {
            const bool first = k % tc.perBar == 0;
            const int at = expected[size_t(k)];
            EXPECT_NEAR(std::fabs(r.left[size_t(at)]) / decay, (first ? 1.14f : 0.86f) * gain, 1e-5f) << "click " << k;
            EXPECT_NEAR(meanFlipSpacing(r.left, at, 12), first ? 22.05 : 44.1, 0.15) << "click " << k;
        }

        for (int block : {1, 333, 4096}) {
            auto split = metronomeAt(tc.tempo, tc.barLength);
            EXPECT_EQ(render(*split, frames, block).left, r.left) << "blocks of " << block;
        }
    }
}

// The default pitch flips the sign every 44.1 samples at 44.1 kHz: a 500 Hz
// square; the pitch and accent pitch set the intervals.
TEST(Metronome, PitchSetsTheFlipInterval)
{
    ModuleRig rig("Metronome", kRate, 512);
    const auto* m = dynamic_cast<Metronome*>(rig.module());
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->flipInterval(), 44.1f, 1e-3f);
    EXPECT_NEAR(m->accentFlipInterval(), 22.05f, 1e-3f);
    rig.module()->setParameter(Metronome::kPitch, 0.0f);
    EXPECT_NEAR(m->flipInterval(), kRate / 250.0f, 1e-3f);
    rig.module()->setParameter(Metronome::kPitch, 1.0f);
    EXPECT_NEAR(m->flipInterval(), kRate / 4000.0f, 1e-3f);
    rig.module()->setParameter(Metronome::kAccentPitch, 1.0f);
    EXPECT_NEAR(m->accentFlipInterval(), kRate / 16000.0f, 1e-3f);
}

// OutputBus n adds the click to bus n - 1 of the instance and leaves the
// patch's buffers as they came; "Patch" adds it to them.
TEST(Metronome, OutputBusTakesTheClickPastThePatch)
{
    const int frames = 22050 + 4000;
    std::vector<float> input(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        input[size_t(i)] = 0.1f * std::sin(0.01f * float(i));
    for (int bus : {0, 1, 3, 16}) {
        SCOPED_TRACE("OutputBus " + std::to_string(bus));
        auto rig = metronomeAt(120.0, 4.0);
        rig->module()->setParameter(Metronome::kOutputBus, float(bus) / 16.0f);
        ASSERT_EQ(dynamic_cast<Metronome*>(rig->module())->outputBus(), bus);
        Rendered r;
        int busUse = 0;
        for (int at = 0; at < frames; at += 512) {
            const int n = std::min(512, frames - at);
            const float* in[2] = {input.data() + at, input.data() + at};
            rig->processBlock(in, 2, n);
            r.left.insert(r.left.end(), rig->output(0), rig->output(0) + n);
            r.hostLeft.insert(r.hostLeft.end(), rig->hostOutput(0), rig->hostOutput(0) + n);
            if (bus > 0)
                busUse = std::max(busUse, rig->instance()->streamManager()->useCount(bus - 1));
        }
        if (bus == 0) {
            EXPECT_NE(r.left, input);
            EXPECT_EQ(onsets(r.hostLeft), std::vector<int>{});
            continue;
        }
        EXPECT_EQ(r.left, input) << "the patch's buffers are untouched";
        EXPECT_EQ(onsets(r.hostLeft), (std::vector<int>{0, 22050}));
        EXPECT_EQ(busUse, 2);
    }
}

// The patch's parent, which records the 'play' messages it is sent.
class RecordingInstance : public T8Instance
{
public:
    using T8Instance::T8Instance;
    bool setData(int id, const void* data, int length) override
    {
        if (id == nox::fourcc("play") && length == 1)
            plays.push_back(*static_cast<const unsigned char*>(data));
        return T8Instance::setData(id, data, length);
    }
    std::vector<int> plays;
};

// Every switch of On sends the patch's parent one 'play' with the on state,
// through the instance's own idle and never from process; switching it off
// stops the output at once.
TEST(Metronome, SendsPlayFromIdleOncePerSwitch)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = 512;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    RecordingInstance instance(nullptr, &info);
    instance.prepare(&info);
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"Metronome\" Name=\"Click\"/></T8Patch>";
    T8Patch* patch = instance.createPatch(xml.c_str(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.startPatch(patch);
    vxDSP* module = patch->getPart(0);
    ASSERT_NE(module, nullptr);

    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    auto block = [&] {
        unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
        instance.process(nullptr, out, 512, &flags, 0);
        info.advance(512);
    };
    block();
    instance.idle();
    EXPECT_TRUE(instance.plays.empty()) << "nothing while it stays off";

    patch->setPartParameter(0, Metronome::kOn, 1.0f);
    block();
    block();
    EXPECT_TRUE(instance.plays.empty()) << "nothing from process";
    instance.idle();
    instance.idle();
    EXPECT_EQ(instance.plays, std::vector<int>{1});

    patch->setPartParameter(0, Metronome::kOn, 0.0f);
    block();
    EXPECT_EQ(left, std::vector<float>(512, 0.0f)) << "no output once off";
    instance.idle();
    block();
    instance.idle();
    EXPECT_EQ(instance.plays, (std::vector<int>{1, 0}));

    // On and off again between two idles: both switches arrive, in order.
    patch->setPartParameter(0, Metronome::kOn, 1.0f);
    block();
    patch->setPartParameter(0, Metronome::kOn, 0.0f);
    block();
    instance.idle();
    EXPECT_EQ(instance.plays, (std::vector<int>{1, 0, 1, 0}));
}

// No click starts while the bar holds no whole eighth or the tempo is not a
// positive finite number, and a transport standing just before an eighth
// starts one click, not one per block.
TEST(Metronome, BadGridsAndAStandingTransportStartNoClicks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double tempo;
        double barLength;
    };
    const Case cases[] = {
        {"a bar shorter than an eighth", 120.0, 0.2}, {"no bar", 120.0, 0.0}, {"a bar of NaN", 120.0, nan},
        {"tempo 0", 0.0, 4.0},                        {"tempo NaN", nan, 4.0}, {"an infinite tempo", inf, 4.0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto rig = metronomeAt(120.0, tc.barLength);
        rig->streamInfo().tempo = tc.tempo;
        if (!(tc.tempo > 0.0) || !std::isfinite(tc.tempo)) {
            rig->streamInfo().samplesPerBeat = kRate * 60.0 / tc.tempo;
            rig->streamInfo().positionStep = tc.tempo / (60.0 * kRate);
        }
        const Rendered r = render(*rig, 4 * 22050, 512);
        EXPECT_EQ(onsets(r.left), std::vector<int>{});
    }

    // Half a sample before the second beat, and standing there: the click
    // starts on the first sample after the beat, once.
    auto rig = metronomeAt(120.0, 4.0);
    const double before = 1.0 - 0.5 / 22050.0;
    Rendered r;
    for (int n = 0; n < 200; ++n) {
        rig->streamInfo().position = before;
        rig->processBlock(nullptr, 0, 512);
        r.left.insert(r.left.end(), rig->output(0), rig->output(0) + 512);
    }
    EXPECT_EQ(onsets(r.left, 512), std::vector<int>{1});
}

} // namespace
