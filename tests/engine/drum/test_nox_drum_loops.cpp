// The second drum module's slice loops: a hit on a pad whose layer holds a
// sliced loop plays its slices in time with the host, pulled to the pad's
// grid and swung, one queued step event per loop at a time.
#include "NoxDrumRig.h"
#include "engine/core/CoreModules.h"
#include "engine/core/Instance.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModules.h"
#include "engine/drum/NOXDrumModule.h"
#include "support/SlicedAiff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using drum_test::Event;
using drum_test::largestDifference;
using drum_test::makeSample;
using drum_test::noteOn;
using drum_test::NoxRig;
using drum_test::peak;
using M = NOXDrumModule;

constexpr int kBeat = 22050; // samples per beat at 120 bpm and 44.1 kHz
constexpr int kClick = 64;

Event noteOff(int at, int note, int velocity = 0)
{
    return {at, {0x80, std::uint8_t(note), std::uint8_t(velocity)}};
}

// A mono loop of slices at the given beats over `length` beats, sampled at
// 120 bpm; slice i opens with a click of (i + 1) / 10 and is silent after.
Sample* sliceLoop(const std::vector<double>& beats, double length, int format = Sample::kFormatFloat)
{
    const int frames = int(length * kBeat);
    std::vector<int> starts;
    for (double b : beats)
        starts.push_back(int(b * kBeat));
    Sample* s = makeSample(format, 1, frames, [starts](int f, int) {
        for (size_t i = 0; i < starts.size(); ++i)
            if (f >= starts[i] && f < starts[i] + kClick)
                return 0.1f * float(i + 1);
        return 0.0f;
    });
    s->sliceCount = std::uint32_t(beats.size());
    s->slices.resize(beats.size() + 1);
    for (size_t i = 0; i < beats.size(); ++i)
        s->slices[i] = {starts[i], float(beats[i])};
    s->slices.back() = {frames, float(length)};
    return s;
}

// `count` evenly spaced slices over `length` beats.
Sample* evenLoop(int count, double length, int format = Sample::kFormatFloat)
{
    std::vector<double> beats;
    for (int i = 0; i < count; ++i)
        beats.push_back(length * i / count);
    return sliceLoop(beats, length, format);
}

Sample* plainTone(int frames = 200000)
{
    return makeSample(Sample::kFormatFloat, 1, frames, [](int f, int) { return 0.3f * std::sin(0.03f * float(f)); });
}

// Where the output rises above the threshold after a stretch of silence.
std::vector<int> onsets(const std::vector<float>& v, float threshold = 1e-4f, int gap = 2000)
{
    std::vector<int> out;
    int quiet = gap;
    for (size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) > threshold) {
            if (quiet >= gap)
                out.push_back(int(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

std::vector<int> distances(const std::vector<int>& at)
{
    std::vector<int> out;
    for (int a : at)
        out.push_back(a - at.front());
    return out;
}

// Live step events queued for a loop record (pad + 16 x layer).
int queuedSteps(M& m, int record)
{
    int n = 0;
    for (int i = 0; i < m.queue().count(); ++i) {
        const PartEvent& e = m.queue().at(i);
        n += e.kind() == kEventStep && e.tag() == record;
    }
    return n;
}

// Due time of a record's queued step event, in samples from the start of
// the next block; INT_MIN when none is queued.
int queuedDue(M& m, int record)
{
    for (int i = 0; i < m.queue().count(); ++i) {
        const PartEvent& e = m.queue().at(i);
        if (e.kind() == kEventStep && e.tag() == record)
            return e.dueTime();
    }
    return std::numeric_limits<int>::min();
}

int voiceCount(M& m)
{
    int n = 0;
    for (T8Voice* v = m.voices(); v; v = v->nextInUser)
        ++n;
    return n;
}

struct LoopRig : NoxRig
{
    LoopRig()
    {
        for (int p = 0; p < 16; ++p)
            for (int l = 0; l < 2; ++l)
                setLayer(p, l, M::kFilterOn, 0.0f);
    }
    void noteOnMode(int pad = 0) { setPad(pad, M::kLoopPlayMode, 0.0f); }
    // Renders in chunks, checking after each that no record has more than
    // one step event queued.
    Out runChecked(int frames, const std::vector<Event>& events = {}, int chunk = 512)
    {
        Out all;
        for (int start = 0; start < frames; start += chunk) {
            std::vector<Event> here;
            for (const Event& e : events)
                if (e.at >= start && e.at < start + chunk)
                    here.push_back({e.at - start, e.bytes});
            const Out r = run(std::min(chunk, frames - start), here);
            all.left.insert(all.left.end(), r.left.begin(), r.left.end());
            for (int record = 0; record < 32; ++record)
                EXPECT_LE(queuedSteps(*module, record), 1) << "record " << record << " at " << start;
        }
        return all;
    }
};

} // namespace

TEST(NOXDrumLoops, SlicesSoundAtTheirBeatsAndTheLoopWraps)
{
    LoopRig rig;
    M& m = *rig.module;
    rig.noteOnMode();
    m.setLayerSample(0, 0, evenLoop(4, 4.0));
    ASSERT_TRUE(m.loopOn(0, 0));

    const auto out = rig.runChecked(5 * 4 * kBeat / 2, {noteOn(300, 48)});
    const std::vector<int> at = onsets(out.left);
    ASSERT_GE(at.size(), 7u);
    EXPECT_GE(at[0], 300);
    EXPECT_LE(at[0], 302);
    const std::vector<int> expected = {0, kBeat, 2 * kBeat, 3 * kBeat, 4 * kBeat, 5 * kBeat, 6 * kBeat};
    const std::vector<int> apart = distances(at);
    EXPECT_EQ(std::vector<int>(apart.begin(), apart.begin() + 7), expected);
    // Each slice is its own click; after the wrap slice 0 again.
    auto levelAt = [&](int i) { return peak(out.left, size_t(at[size_t(i)]), size_t(at[size_t(i)] + kClick)); };
    EXPECT_NEAR(levelAt(1) / levelAt(0), 2.0f, 0.05f);
    EXPECT_NEAR(levelAt(3) / levelAt(0), 4.0f, 0.1f);
    EXPECT_NEAR(levelAt(4) / levelAt(0), 1.0f, 0.02f);
    // Slice voices play layer A only.
    for (T8Voice* v = m.voices(); v; v = v->nextInUser)
        EXPECT_EQ(v->stateAs<DrumModuleVoice>().layers[1].data, nullptr);
    EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kRunning);
    EXPECT_LT(m.loopPosition(0, 0), 4.0) << "lowered by the loop's length at each wrap";
}

TEST(NOXDrumLoops, OutputIsTheSameAtEveryBlockSize)
{
    auto render = [](const std::vector<int>& sizes) {
        LoopRig rig;
        M& m = *rig.module;
        rig.setTempo(133.0);
        rig.noteOnMode();
        m.setLayerSample(0, 0, evenLoop(8, 2.0));
        m.setLayerSample(0, 1, plainTone());
        m.setLayerSample(1, 1, evenLoop(3, 1.5, Sample::kFormat16));
        rig.set(M::kSwing, 0.7f);
        rig.setPad(0, M::kQuantize, 0.4f);
        const std::vector<Event> events = {noteOn(300, 48, 100), noteOn(20001, 49, 90), noteOn(40000, 48, 70),
                                           noteOff(70000, 48, 64), noteOn(90001, 48, 127)};
        return rig.runSplits(150000, events, sizes);
    };
    const auto whole = render({512});
    ASSERT_GT(peak(whole.left), 0.01f);
    const std::vector<int> reference = onsets(whole.left);
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{1}, {64}, {7, 300, 1, 64, 129, 512}}) {
        SCOPED_TRACE(sizes.size() == 1 ? sizes[0] : -1);
        const auto split = render(sizes);
        ASSERT_EQ(split.left.size(), whole.left.size());
        EXPECT_EQ(onsets(split.left), reference);
        // What a layer voice rings on after its data have ended stops at the
        // end of a block: that tail, far below 1e-5, is all that may differ.
        EXPECT_LT(largestDifference(split, whole), 1e-5f);
    }
}

TEST(NOXDrumLoops, GridQuantizeAndSwingMoveTheSlices)
{
    // Slice 1 of a two-slice loop lies at `beat`; where its step event is
    // queued tells where it sounds (from the hit, at 120 bpm).
    struct Case
    {
        int grid;       // Quant Grid index
        float quantize; // 0 to 1
        float swing;
        double beat;
        double expected;
    };
    const Case cases[] = {
        {0, 1.0f, 0.0f, 0.30, 0.25},  {0, 0.0f, 0.0f, 0.30, 0.30},   {0, 0.5f, 0.0f, 0.30, 0.275},
        {0, 0.0f, 1.0f, 0.25, 0.25 + 0.08333325}, {0, 0.0f, 1.0f, 0.50, 0.50},
        {0, 0.0f, 1.0f, 0.125, 0.125 + 0.125 * 0.333333}, {0, 0.0f, 0.5f, 0.25, 0.25 + 0.5 * 0.08333325},
        // The six grids pull a slice at 0.4 beat to their nearest line.
        {0, 1.0f, 0.0f, 0.40, 0.5}, {1, 1.0f, 0.0f, 0.40, 0.375}, {2, 1.0f, 0.0f, 0.40, 0.375},
        {3, 1.0f, 0.0f, 0.40, 1.0 / 3.0}, {4, 1.0f, 0.0f, 0.40, 1.0 / 3.0}, {5, 1.0f, 0.0f, 0.40, 5.0 / 12.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << " quantize " << c.quantize << " swing " << c.swing
                                        << " beat " << c.beat);
        LoopRig rig;
        M& m = *rig.module;
        m.setLayerSample(0, 0, sliceLoop({0.0, c.beat}, 2.0));
        rig.setPad(0, M::kQuantMode, float(c.grid) / 5.0f);
        rig.setPad(0, M::kQuantize, c.quantize);
        rig.set(M::kSwing, c.swing);
        rig.run(1, {noteOn(0, 48)});
        // One sample played since the hit.
        const int due = queuedDue(m, 0) + 1;
        EXPECT_EQ(due, int(c.expected * kBeat + 1e-6));
    }
    // The grid table itself, by QuantMode.
    LoopRig rig;
    const float grids[6] = {0.25f, 0.125f, 0.0625f, 1.0f / 3.0f, 1.0f / 6.0f, 1.0f / 12.0f};
    for (int g = 0; g < 6; ++g) {
        rig.setPad(3, M::kQuantMode, float(g) / 5.0f);
        EXPECT_FLOAT_EQ(rig.module->pad(3).grid, grids[g]) << g;
    }
}

TEST(NOXDrumLoops, HitsStartLoopsOnLoopingLayersAndVoicesOnTheOthers)
{
    // Layer A looping, layer B a plain sample: the hit starts A's loop and
    // one voice for B only; slice 0 sounds at once as a voice of A only.
    {
        LoopRig rig;
        M& m = *rig.module;
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        m.setLayerSample(0, 1, plainTone());
        EXPECT_TRUE(m.handleEvent(noteOn(0, 48).bytes.data(), 0, true));
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kRunning);
        EXPECT_EQ(queuedSteps(m, 0), 1);
        ASSERT_EQ(voiceCount(m), 1);
        const DrumModuleVoice& hit = m.voices()->stateAs<DrumModuleVoice>();
        EXPECT_EQ(hit.layers[0].data, nullptr);
        EXPECT_NE(hit.layers[1].data, nullptr);
        rig.run(1);
        ASSERT_EQ(voiceCount(m), 2);
        const DrumModuleVoice& slice = m.voices()->stateAs<DrumModuleVoice>();
        EXPECT_NE(slice.layers[0].data, nullptr);
        EXPECT_EQ(slice.layers[1].data, nullptr);
        EXPECT_FALSE(m.voices()->nextInUser->stateAs<DrumModuleVoice>().killed)
            << "layer A's slices leave layer B's voice alone";
        EXPECT_EQ(queuedDue(m, 0) + 1, kBeat) << "slice 1 a beat after the hit";
    }
    // Both layers looping: the hit makes no voice; the step events do.
    {
        LoopRig rig;
        M& m = *rig.module;
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        m.setLayerSample(0, 1, evenLoop(2, 1.0));
        EXPECT_TRUE(m.handleEvent(noteOn(0, 48).bytes.data(), 0, true));
        EXPECT_EQ(voiceCount(m), 0);
        rig.run(1);
        EXPECT_EQ(voiceCount(m), 2);
        EXPECT_EQ(queuedDue(m, 16) + 1, kBeat / 2);
    }
}

TEST(NOXDrumLoops, NoteOffsByPlayMode)
{
    // Note On, both layers looping: the note-off stops both loops and
    // releases no voice; the slice voices keep their hold.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        rig.setPad(0, M::kHold, 1.0f);
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        m.setLayerSample(0, 1, evenLoop(4, 2.0));
        rig.run(1000, {noteOn(0, 48)});
        ASSERT_EQ(voiceCount(m), 2);
        int holds[2] = {};
        int i = 0;
        for (T8Voice* v = m.voices(); v; v = v->nextInUser)
            holds[i++] = v->stateAs<DrumModuleVoice>().holdCountdown;
        EXPECT_TRUE(m.handleEvent(noteOff(0, 48, 64).bytes.data(), 0, true));
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kIdle);
        EXPECT_EQ(m.loopState(0, 1), NOXLayerLoop::kIdle);
        EXPECT_EQ(queuedSteps(m, 0) + queuedSteps(m, 16), 0);
        i = 0;
        for (T8Voice* v = m.voices(); v; v = v->nextInUser) {
            EXPECT_EQ(v->stateAs<DrumModuleVoice>().holdCountdown, holds[i++]);
            EXPECT_FALSE(v->stateAs<DrumModuleVoice>().killed);
        }
        // Nothing follows.
        const auto after = rig.run(4 * kBeat);
        EXPECT_TRUE(onsets(after.left, 1e-4f, 500).empty());
    }
    // Only layer A looping: the note-off also releases the note's voices.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        rig.setPad(0, M::kHold, 1.0f);
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        m.setLayerSample(0, 1, plainTone());
        rig.run(1000, {noteOn(0, 48)});
        ASSERT_EQ(voiceCount(m), 2);
        EXPECT_TRUE(m.handleEvent(noteOff(0, 48).bytes.data(), 0, true));
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kIdle);
        for (T8Voice* v = m.voices(); v; v = v->nextInUser)
            EXPECT_EQ(v->stateAs<DrumModuleVoice>().holdCountdown, 0);
    }
    // One Shot while the host plays: a note-off with velocity 0 is ignored
    // and the loop ends after its last slice; other note-offs stop it.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.hostStart();
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        rig.run(100, {noteOn(0, 48)});
        EXPECT_FALSE(m.handleEvent(noteOff(0, 48, 0).bytes.data(), 0, true));
        const unsigned char zeroOn[3] = {0x90, 48, 0};
        EXPECT_FALSE(m.handleEvent(zeroOn, 0, true));
        const auto out = rig.runChecked(10 * kBeat);
        EXPECT_EQ(distances(onsets(out.left)), (std::vector<int>{0, kBeat, 2 * kBeat}))
            << "slices 1 to 3 after the hit's slice 0, then the end";
        EXPECT_EQ(queuedSteps(m, 0), 0);
        EXPECT_TRUE(m.handleEvent(noteOff(0, 48, 1).bytes.data(), 0, true));
    }
    // One Shot with the host stopped: the loop wraps until a note-off.
    {
        LoopRig rig;
        M& m = *rig.module;
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        const auto out = rig.runChecked(10 * kBeat, {noteOn(0, 48), noteOff(9 * kBeat - 100, 48)});
        EXPECT_EQ(distances(onsets(out.left)),
                  (std::vector<int>{0, kBeat, 2 * kBeat, 3 * kBeat, 4 * kBeat, 5 * kBeat, 6 * kBeat, 7 * kBeat,
                                    8 * kBeat}));
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kIdle);
    }
}

TEST(NOXDrumLoops, RetriggerKillsAndSampleChanges)
{
    // A hit during a running loop cancels the queued slice and starts
    // again from slice 0 at once.
    {
        LoopRig rig;
        rig.noteOnMode();
        rig.module->setLayerSample(0, 0, evenLoop(4, 4.0));
        const auto out = rig.runChecked(5 * kBeat, {noteOn(0, 48), noteOn(kBeat + 5000, 48)});
        EXPECT_EQ(onsets(out.left),
                  (std::vector<int>{0, kBeat, kBeat + 5000, 2 * kBeat + 5000, 3 * kBeat + 5000, 4 * kBeat + 5000}));
    }
    // Controllers 120 and 123 fade every voice; the loop goes on.
    for (unsigned char controller : {120, 123}) {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        rig.setPad(0, M::kHold, 1.0f);
        m.setLayerSample(0, 0, sliceLoop({0.0, 1.0}, 2.0));
        m.setLayerSample(1, 0, plainTone());
        rig.run(kBeat / 2, {noteOn(0, 48), noteOn(0, 49)});
        ASSERT_EQ(voiceCount(m), 2);
        const unsigned char control[3] = {0xB0, controller, 0};
        EXPECT_TRUE(m.handleEvent(control, 0, true));
        for (T8Voice* v = m.voices(); v; v = v->nextInUser)
            EXPECT_TRUE(v->stateAs<DrumModuleVoice>().killed);
        const auto out = rig.run(kBeat);
        EXPECT_LT(peak(out.left, 8000, size_t(kBeat / 2 - 100)), 1e-4f) << "faded";
        EXPECT_EQ(onsets(out.left, 1e-4f, 1000), (std::vector<int>{0, kBeat / 2})) << "the next slice sounds";
    }
    // A new sample on a looping layer stops the loop at the next block; the
    // next hit plays the new sample's loop.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        rig.run(1000, {noteOn(0, 48)});
        m.setLayerSample(0, 0, evenLoop(2, 1.0));
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kRunning);
        rig.run(1);
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kIdle);
        EXPECT_EQ(queuedSteps(m, 0), 0);
        EXPECT_TRUE(onsets(rig.run(2 * kBeat).left).empty());
        const auto out = rig.runChecked(2 * kBeat, {noteOn(0, 48)});
        EXPECT_EQ(onsets(out.left), (std::vector<int>{0, kBeat / 2, kBeat, 3 * kBeat / 2}));
    }
}

TEST(NOXDrumLoops, TransportStopPrepareAndTheRunningPosition)
{
    // A stop ends layer A's loops: the slice already queued still sounds,
    // nothing follows; layer B's loops go on.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        rig.hostStart();
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        m.setLayerSample(1, 1, evenLoop(4, 4.0));
        rig.run(kBeat / 2, {noteOn(0, 48), noteOn(0, 49)});
        rig.hostStop();
        EXPECT_EQ(m.loopState(0, 0), NOXLayerLoop::kIdle);
        EXPECT_EQ(m.loopState(1, 1), NOXLayerLoop::kRunning);
        rig.run(kBeat);
        EXPECT_EQ(queuedSteps(m, 0), 0) << "slice 1 sounded; slice 2 is not queued";
        EXPECT_EQ(queuedSteps(m, 17), 1);
    }
    // Prepare empties the queue: the loop waits for the next hit, which
    // starts it from slice 0.
    {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        m.setLayerSample(0, 0, evenLoop(4, 4.0));
        rig.run(kBeat / 2, {noteOn(0, 48)});
        m.prepare(&rig.patch.stream);
        EXPECT_EQ(m.queue().count(), 0);
        EXPECT_TRUE(onsets(rig.run(4 * kBeat).left).empty());
        const auto out = rig.runChecked(2 * kBeat, {noteOn(0, 48)});
        EXPECT_EQ(onsets(out.left), (std::vector<int>{0, kBeat}));
    }
    // The position moves on with or without the host playing, in beats of
    // the tempo in force.
    for (bool playing : {false, true}) {
        LoopRig rig;
        M& m = *rig.module;
        rig.noteOnMode();
        if (playing)
            rig.hostStart();
        m.setLayerSample(0, 0, evenLoop(4, 8.0));
        rig.run(kBeat, {noteOn(0, 48)});
        EXPECT_NEAR(m.loopPosition(0, 0), 1.0, 1e-9);
        rig.setTempo(60.0);
        rig.run(kBeat);
        EXPECT_NEAR(m.loopPosition(0, 0), 1.5, 1e-9);
    }
}

TEST(NOXDrumLoops, NoLoopCanHangTheAudioThread)
{
    // Loops of no length do not loop: the layer plays its sample.
    for (double length : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(length);
        LoopRig rig;
        M& m = *rig.module;
        Sample* s = evenLoop(4, 1.0);
        s->slices.back().beat = float(length);
        m.setLayerSample(0, 0, s);
        EXPECT_FALSE(m.loopOn(0, 0));
        const auto out = rig.run(kBeat, {noteOn(0, 48)});
        // The whole sample, its clicks where they lie (a sample either way:
        // the read rate is 1 only to float precision).
        const std::vector<int> at = onsets(out.left, 1e-4f, 1000);
        const std::vector<int> expected = {0, kBeat / 4, kBeat / 2, 3 * kBeat / 4};
        ASSERT_EQ(at.size(), expected.size());
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(at[i], expected[i], 1);
        EXPECT_EQ(m.queue().count(), 0);
    }
    // Before the host gives a tempo the loops count 120 beats per minute,
    // at any rate.
    for (float rate : {44100.0f, 48000.0f}) {
        NoxRig rig(rate);
        rig.module->setLayerSample(0, 0, evenLoop(4, 4.0));
        rig.run(1, {noteOn(0, 48)});
        EXPECT_EQ(queuedDue(*rig.module, 0) + 1, int(rate / 2.0f)) << rate;
    }
    // A loop far shorter than a block, or with slices at beats that are no
    // numbers: never more step events in a block than it has slices.
    for (float odd : {1e-7f, std::nanf("")}) {
        LoopRig rig;
        M& m = *rig.module;
        Sample* s = evenLoop(4, 1.0);
        if (std::isnan(odd)) {
            s->slices[2].beat = odd;
        } else {
            for (int i = 0; i <= 4; ++i)
                s->slices[size_t(i)].beat = odd * float(i) / 4.0f;
        }
        m.setLayerSample(0, 0, s);
        ASSERT_TRUE(m.loopOn(0, 0));
        rig.run(1, {noteOn(0, 48)});
        for (int block = 0; block < 20; ++block) {
            const std::uint32_t before = m.queue().removedCount();
            rig.run(512);
            EXPECT_LE(m.queue().removedCount() - before, 4u);
            EXPECT_LE(queuedSteps(m, 0), 1);
        }
    }
}

TEST(NOXDrumLoops, WavesAndViewsSetWhileLoopsPlay)
{
    LoopRig rig;
    M& m = *rig.module;
    for (int p = 0; p < 4; ++p) {
        m.setLayerSample(p, 0, evenLoop(4, 0.5));
        m.setLayerSample(p, 1, evenLoop(3, 0.25, Sample::kFormat16));
    }
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < 800; ++block) {
            std::vector<Event> events;
            if (block % 16 == 0)
                events.push_back(noteOn(block % 256, 48 + block / 16 % 4, 100));
            if (block % 64 == 40)
                events.push_back(noteOff(300, 48 + block / 64 % 4, 20));
            rig.run(512, events);
        }
        done = true;
    });
    // The setting side: sliced and plain samples, views that keep or end
    // the loop mode, and the idle pass.
    for (int n = 0; !done && n < 400; ++n) {
        const int p = n % 4;
        const int l = n / 4 % 2;
        if (n % 3 == 0)
            m.setLayerSample(p, l, evenLoop(2 + n % 5, 0.25 + 0.25 * (n % 3), n % 2 ? Sample::kFormat16
                                                                                    : Sample::kFormatFloat));
        else if (n % 3 == 1)
            m.setLayerSample(p, l, plainTone(2000 + n));
        double view[2] = {0.1 * (n % 5), 0.6 + 0.1 * (n % 4)};
        unsigned char record[20] = {};
        std::memcpy(record, view, 16);
        const std::int32_t marker = n % 7 == 0 ? 2 : 1;
        std::memcpy(record + 16, &marker, 4);
        m.setData(M::dataIndex(p, 2 + 7 * l), record, 20);
        if (n % 8 == 0)
            m.idle();
        std::this_thread::yield();
    }
    audio.join();
    for (int record = 0; record < 32; ++record)
        EXPECT_LE(queuedSteps(m, record), 1);
    for (int p = 0; p < 4; ++p)
        m.handleEvent(noteOff(0, 48 + p, 1).bytes.data(), 0, true);
    rig.run(512, {{0, {0xB0, 120, 0}}});
    for (int i = 0; i < 200 && m.pendingReleaseCount() > 0; ++i)
        rig.run(512);
    m.idle();
    EXPECT_EQ(m.pendingReleaseCount(), 0);
}

TEST(NOXDrumLoops, WaveFilesAndViewsSetThroughTheItemsWhileAnInstancePlays)
{
    // The path a user's edits take: files loaded through the instance's
    // content store on one thread while the instance plays on another.
    registerCoreModules();
    registerDrumModules();
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 256;
    info.outputChannels = 2;
    info.playing = 1;
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    static const char xml[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"NOXDrumModule\" id=\"nox\"/></T8Patch>";
    T8Patch* patch = instance->createPatch(xml, int(sizeof xml - 1));
    ASSERT_NE(patch, nullptr);
    instance->startPatch(patch);
    auto* m = dynamic_cast<M*>(patch->getPart(0));
    ASSERT_NE(m, nullptr);
    char pattern[] = "/tmp/noxloops-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::vector<float> clicks(2 * kBeat, 0.0f);
    for (size_t i = 0; i < clicks.size(); i += 1000)
        clicks[i] = 0.5f;
    const std::string files[3] = {folder + "/four.aif", folder + "/three.aif", folder + "/plain.aif"};
    ASSERT_TRUE(testsupport::writeSlicedAiff(files[0], clicks, {0, 11025, 22050, 33075}, 2));
    ASSERT_TRUE(testsupport::writeSlicedAiff(files[1], clicks, {0, 14700, 29400}, 2));
    ASSERT_TRUE(testsupport::writeSlicedAiff(files[2], clicks, {}, 0));
    auto setWave = [&](int p, int l, const std::string& file) {
        return m->setData(M::dataIndex(p, 1 + 7 * l), file.c_str(), int(file.size()) + 1);
    };
    for (int p = 0; p < 4; ++p)
        ASSERT_TRUE(setWave(p, 0, files[0]));
    ASSERT_TRUE(m->loopOn(0, 0));

    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    std::atomic<bool> done{false};
    bool finite = true;
    float loudest = 0.0f;
    std::thread audio([&] {
        for (int block = 0; block < 1500; ++block) {
            if (block % 20 == 0) {
                const unsigned char on[3] = {0x90, std::uint8_t(48 + block / 20 % 4), 100};
                instance->receiveEvent(on, 0, true);
            }
            unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
            instance->process(nullptr, outputs, 256, &flags, 0);
            for (int i = 0; i < 256; ++i) {
                finite = finite && std::isfinite(left[size_t(i)]) && std::isfinite(right[size_t(i)]);
                loudest = std::max(loudest, std::fabs(left[size_t(i)]));
            }
        }
        done = true;
    });
    for (int n = 0; !done && n < 300; ++n) {
        const int p = n % 4;
        const int l = n / 4 % 2;
        setWave(p, l, files[n % 3]);
        double view[2] = {0.05 * (n % 5), 0.7 + 0.05 * (n % 4)};
        unsigned char record[20] = {};
        std::memcpy(record, view, 16);
        const std::int32_t marker = n % 5 == 0 ? 2 : 1;
        std::memcpy(record + 16, &marker, 4);
        m->setData(M::dataIndex(p, 2 + 7 * l), record, 20);
        instance->idle();
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 0.0f);
    instance.reset();
    std::filesystem::remove_all(folder);
}
