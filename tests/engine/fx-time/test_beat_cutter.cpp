// BeatCutter: the slice grid on the bar, the decisions at its boundaries
// (repeat, re-order, gate with auto-pan, scratch octaves, freeze), the Steps
// that weight them, transport jumps, and the ring's reach at slow tempos.
//
// Most cases feed a "slice tone": each sixteenth of the input's bar grid
// holds a sine of its own frequency, so the frequency heard in an output
// slice names the input slice it plays.
#include "TimeEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/BeatCutter.h"
#include "platform/os/Random.h"

#include <cmath>
#include <cstring>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

constexpr float kRate = 44100.0f;
constexpr int kToneCount = 16;

float toneOf(int slice) { return 300.0f + 100.0f * float(slice % kToneCount); }

// Input slices of `sliceFrames` frames, slice j a sine at toneOf(j).
Signal sliceTones(int slices, double sliceFrames)
{
    Signal s(int(slices * sliceFrames));
    double phase = 0.0;
    for (int i = 0; i < s.frames(); ++i) {
        const int j = int(i / sliceFrames);
        phase += 2.0 * M_PI * toneOf(j) / kRate;
        s.left[size_t(i)] = s.right[size_t(i)] = float(0.5 * std::sin(phase));
    }
    return s;
}

// Frequency from the rising zero crossings between two frames.
double frequency(const std::vector<float>& x, int from, int to)
{
    int first = -1, last = -1, count = 0;
    for (int i = std::max(from, 1); i < to && i < int(x.size()); ++i) {
        if (x[size_t(i - 1)] < 0.0f && x[size_t(i)] >= 0.0f) {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * double(kRate) / double(last - first) : 0.0;
}

// The input slice a frequency names, or -1.
int sliceOfTone(double hz)
{
    const double k = (hz - 300.0) / 100.0;
    return std::fabs(k - std::round(k)) < 0.1 && k > -0.5 ? int(std::round(k)) : -1;
}

std::int32_t sourceSlice(vxDSP* m)
{
    int length = 0;
    const void* d = m->getData(BeatCutter::kDataSourceSlice, &length);
    std::int32_t v = -1;
    if (d && length == 4)
        std::memcpy(&v, d, 4);
    return v;
}

BeatCutter* cutter(vxDSP* m) { return dynamic_cast<BeatCutter*>(m); }

// Renders `in` in blocks of `block`, noting the source slice answered after
// every block in which it changed, with the block's first frame.
struct Rendered
{
    Signal out;
    std::vector<std::pair<int, int>> sources; // frame, source slice
    std::vector<int> afterBlock;               // the source slice after each block
    int block = 0;
    // The source slice decided at a boundary at `frame`.
    int sourceAt(double frame) const
    {
        const size_t b = size_t(std::max(0.0, frame) / block);
        return b < afterBlock.size() ? afterBlock[b] : -1;
    }
};

Rendered render(TimeEffectRig& rig, const Signal& in, int block)
{
    Rendered run;
    run.out = in;
    run.block = block;
    int last = -100;
    for (int at = 0; at < in.frames(); at += block) {
        const int n = std::min(block, in.frames() - at);
        rig.block(run.out.left.data() + at, run.out.right.data() + at, n, false);
        const int now = sourceSlice(rig.module);
        run.afterBlock.push_back(now);
        if (now != last)
            run.sources.emplace_back(at, now);
        last = now;
    }
    return run;
}

// The input slice heard in the middle of output slice k of `sliceFrames`.
int heardSlice(const std::vector<float>& x, int k, double sliceFrames)
{
    return sliceOfTone(frequency(x, int((k + 0.3) * sliceFrames), int((k + 0.9) * sliceFrames)));
}

} // namespace

TEST(BeatCutter, WithNothingToDoTheInputPassesOnTheSixteenthGrid)
{
    TimeEffectRig rig("BeatCutter");
    ASSERT_NE(rig.module, nullptr);
    rig.set(BeatCutter::kGateTime, 0.995f);
    const double slice = 5512.5;
    Signal in(int(16 * slice));
    for (int i = 0; i < in.frames(); ++i)
        in.left[size_t(i)] = in.right[size_t(i)] = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / kRate);
    const Rendered run = render(rig, in, 1);
    // Within the DC blocker's small phase shift at 1 kHz.
    for (int i = 2000; i < in.frames(); ++i)
        ASSERT_NEAR(run.out.left[size_t(i)], in.left[size_t(i)], 0.02f) << "frame " << i;
    // A boundary 1 ms (44 frames) ahead of every sixteenth.
    ASSERT_GE(run.sources.size(), 15u);
    for (size_t b = 1; b < run.sources.size(); ++b) {
        const double grid = std::round((run.sources[b].first + 44) / slice) * slice;
        EXPECT_NEAR(run.sources[b].first, grid - 44.0, 1.0) << "boundary " << b;
    }

    // The DC blocker sits near 16 Hz: a step decays with a time constant
    // of 10 ms.
    TimeEffectRig dc("BeatCutter");
    dc.set(BeatCutter::kGateTime, 1.0f);
    Signal step(4410);
    std::fill(step.left.begin(), step.left.end(), 1.0f);
    std::fill(step.right.begin(), step.right.end(), 1.0f);
    const Signal blocked = dc.run(step, 64);
    EXPECT_NEAR(blocked.left[441 + 44], std::exp(-1.0f), 0.05f);
}

TEST(BeatCutter, RepeatsTakeOddSlicesOnlyAndNeverTwiceInARow)
{
    const double slice = 5512.5;
    const Signal in = sliceTones(32, slice);
    struct Case
    {
        const char* what;
        float repeatNow, repeat, steps;
    };
    for (const Case& c : {Case{"button at one half", 0.5f, 0.0f, 240}, Case{"probability 100 %", 0.0f, 1.0f, 240},
                          Case{"probability 100 %, Steps 0", 0.0f, 1.0f, 0}, Case{"button, Steps 0", 1.0f, 0.0f, 0}}) {
        TimeEffectRig rig("BeatCutter");
        rig.set(BeatCutter::kRepeatNow, c.repeatNow);
        rig.set(BeatCutter::kRepeat, c.repeat);
        std::uint8_t steps[16];
        std::memset(steps, int(c.steps), sizeof steps);
        ASSERT_TRUE(rig.module->setData(BeatCutter::kSteps, steps, 16));
        const Rendered run = render(rig, in, 64);
        bool previousRepeated = false;
        int repeats = 0;
        for (int k = 2; k < 31; ++k) {
            const int heard = heardSlice(run.out.left, k, slice);
            ASSERT_GE(heard, 0) << c.what << ", slice " << k;
            const bool repeated = heard == (k - 1) % kToneCount;
            if (!repeated) {
                EXPECT_EQ(heard, k % kToneCount) << c.what << ", slice " << k;
            }
            if (c.repeatNow > 0.0f) {
                EXPECT_EQ(repeated, k % 2 == 1) << c.what << ", slice " << k;
            }
            if (c.steps == 0 && c.repeatNow == 0.0f) {
                EXPECT_FALSE(repeated) << c.what << ", slice " << k;
            }
            EXPECT_FALSE(repeated && previousRepeated) << c.what << ", slice " << k;
            previousRepeated = repeated;
            repeats += repeated;
        }
        if (c.steps > 0 || c.repeatNow > 0.0f) {
            EXPECT_GE(repeats, 12) << c.what;
        }
    }
}

TEST(BeatCutter, ReorderedSlicesPlayTheirSourceAlsoBeyondTheRingsReach)
{
    // At 120 BPM seven sixteenths back fit the ring; at 20 BPM an eighth
    // is 1.5 s and the ring holds 4 s: a look-back beyond it takes the
    // oldest slice the ring still holds.
    struct Case
    {
        double tempo;
        float speed;
        double slice;
    };
    for (const Case& c : {Case{120.0, 0.33f, 5512.5}, Case{20.0, 0.0f, 66150.0}}) {
        platform::seedRandom15(5);
        TimeEffectRig rig("BeatCutter", kRate, c.tempo);
        rig.set(BeatCutter::kSpeed, c.speed);
        rig.set(BeatCutter::kReorderNow, 1.0f);
        const int slices = c.tempo > 100.0 ? 48 : 16;
        const Signal in = sliceTones(slices, c.slice);
        const Rendered run = render(rig, in, 512);
        int back = 0;
        for (int k = 8; k + 1 < slices; ++k) {
            const int source = run.sourceAt(k * c.slice - 44.0);
            const int heard = heardSlice(run.out.left, k, c.slice);
            EXPECT_EQ(heard, source % kToneCount) << c.tempo << " BPM, slice " << k;
            const int distance = (k - source + 16) % 16;
            EXPECT_LE(distance * c.slice, 4.0 * kRate + 512) << c.tempo << " BPM, slice " << k;
            back += distance > 0;
        }
        EXPECT_GE(back, 2) << c.tempo << " BPM";
    }
}

TEST(BeatCutter, GatesWithFullAutoPanAlternateHardLeftAndRight)
{
    TimeEffectRig rig("BeatCutter");
    rig.set(BeatCutter::kGateNow, 1.0f);
    rig.set(BeatCutter::kGateTime, 0.5f);
    rig.set(BeatCutter::kAutoPan, 1.0f);
    const double slice = 5512.5;
    const Signal in = sliceTones(16, slice);
    const Rendered run = render(rig, in, 128);
    auto energy = [&](const std::vector<float>& x, int from, int to) {
        double e = 0.0;
        for (int i = from; i < to; ++i)
            e += double(x[size_t(i)]) * x[size_t(i)];
        return e;
    };
    std::vector<int> sides;
    for (int k = 1; k < 15; ++k) {
        const int from = int((k + 0.1) * slice), to = int((k + 0.4) * slice);
        const double l = energy(run.out.left, from, to), r = energy(run.out.right, from, to);
        ASSERT_GT(l + r, 1.0) << "slice " << k;
        EXPECT_TRUE(l < 1e-6 * r || r < 1e-6 * l) << "slice " << k << ": " << l << " / " << r;
        sides.push_back(l > r ? 0 : 1);
        // Gated: silent after half the slice.
        EXPECT_LT(energy(run.out.left, int((k + 0.6) * slice), int((k + 0.95) * slice))
                      + energy(run.out.right, int((k + 0.6) * slice), int((k + 0.95) * slice)),
                  1e-6) << "slice " << k;
    }
    for (size_t i = 1; i < sides.size(); ++i)
        EXPECT_NE(sides[i], sides[i - 1]) << "slice " << i + 1;
}

TEST(BeatCutter, OctaveScratchesPlayAtDoubleAndHalfSpeed)
{
    const double slice = 5512.5;
    const Signal in = sliceTones(16, slice);
    for (const auto& [type, factor] : {std::pair<float, double>{7.0f / 8.0f, 2.0}, {1.0f, 0.5}}) {
        TimeEffectRig rig("BeatCutter");
        rig.set(BeatCutter::kScratchNow, 1.0f);
        rig.set(BeatCutter::kScratchType, type);
        rig.set(BeatCutter::kGateTime, 1.0f);
        const Rendered run = render(rig, in, 256);
        for (int k = 3; k < 15; ++k) {
            const double hz = frequency(run.out.left, int((k + 0.1) * slice), int((k + 0.4) * slice));
            const double source = std::max(toneOf(k - 1), toneOf(k)) * factor;
            const double other = std::min(toneOf(k - 1), toneOf(k)) * factor;
            EXPECT_TRUE(std::fabs(hz - source) < 0.03 * source || std::fabs(hz - other) < 0.03 * other)
                << "factor " << factor << ", slice " << k << ": " << hz << " Hz";
        }
    }
}

TEST(BeatCutter, FreezesNeverLoopFasterThanAMillisecond)
{
    TimeEffectRig rig("BeatCutter");
    rig.set(BeatCutter::kFreezeNow, 1.0f);
    rig.set(BeatCutter::kRate, 1.0f); // 2 ms
    rig.set(BeatCutter::kRandomRate, 1.0f);
    rig.set(BeatCutter::kGateTime, 1.0f);
    // A click just after every boundary: each freeze loops it.
    const double slice = 5512.5;
    Signal in(int(48 * slice));
    for (int k = 1; k < 48; ++k) {
        const size_t at = size_t(k * slice - 44.0) + 3;
        in.left[at] = in.right[at] = 1.0f;
    }
    const Signal out = render(rig, in, 512).out;
    const std::vector<int> clicks = fxtime::echoes(out.left, 0.3f, 1, 10);
    ASSERT_GT(clicks.size(), 200u);
    // Within a slice, once the cross-fade from the voice before is over.
    auto sliceOf = [&](int frame) { return int((frame + 44.0) / slice); };
    auto settled = [&](int frame) { return frame + 44.0 - sliceOf(frame) * slice > 100.0; };
    int shortest = 1 << 30, pairs = 0;
    for (size_t i = 1; i < clicks.size(); ++i) {
        if (sliceOf(clicks[i]) != sliceOf(clicks[i - 1]) || !settled(clicks[i - 1]))
            continue;
        shortest = std::min(shortest, clicks[i] - clicks[i - 1]);
        ++pairs;
    }
    EXPECT_GT(pairs, 200);
    EXPECT_GE(shortest, 44);
}

TEST(BeatCutter, AJumpDecidesAtTheNextBlocksFirstFrame)
{
    TimeEffectRig rig("BeatCutter");
    Signal in(2048);
    rig.run(in, 512);
    const int before = cutter(rig.module)->currentSlice();
    const double jumped = 2.6; // beats: inside slice 10 of the sixteenth grid
    rig.info.setPosition(&jumped);
    rig.module->transportChanged(8, 0.0f);
    float l[1] = {}, r[1] = {};
    rig.block(l, r, 1, false);
    EXPECT_NE(cutter(rig.module)->currentSlice(), before);
    EXPECT_EQ(cutter(rig.module)->currentSlice(), 11);
}

TEST(BeatCutter, StepsAreSixteenBytesExactly)
{
    TimeEffectRig rig("BeatCutter");
    vxDSP* m = rig.module;
    int length = 0;
    const auto* start = static_cast<const std::uint8_t*>(m->getData(BeatCutter::kSteps, &length));
    ASSERT_EQ(length, 16);
    EXPECT_EQ(start[0], 240);
    std::uint8_t bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = std::uint8_t(i * 10);
    EXPECT_FALSE(m->setData(BeatCutter::kSteps, bytes, 15));
    EXPECT_FALSE(m->setData(BeatCutter::kSteps, bytes, 17));
    EXPECT_FALSE(m->setData(BeatCutter::kSteps, nullptr, 16));
    EXPECT_EQ(static_cast<const std::uint8_t*>(m->getData(BeatCutter::kSteps, &length))[3], 240);
    EXPECT_TRUE(m->setData(BeatCutter::kSteps, bytes, 16));
    const auto* now = static_cast<const std::uint8_t*>(m->getData(BeatCutter::kSteps, &length));
    EXPECT_EQ(std::vector<std::uint8_t>(now, now + 16), std::vector<std::uint8_t>(bytes, bytes + 16));
    m->getData(BeatCutter::kDataSourceSlice, &length);
    EXPECT_EQ(length, 4);
}

TEST(BeatCutter, TheParentsGrooveMovesTheBoundaries)
{
    class GrooveParent : public vxDSP_Parent
    {
    public:
        const void* getData(int id, int* length) override
        {
            if (id != nox::fourcc("grve"))
                return vxDSP_Parent::getData(id, length);
            *length = 64;
            return table;
        }
        float table[16] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f,
                           0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    } parent;
    const double tempo = 120.0;
    testsupport::LooseModule loose("BeatCutter", kRate, 512, true, true, &parent, &tempo);
    ASSERT_NE(loose.module, nullptr);
    loose.module->idle();
    std::vector<int> changes;
    int last = -100;
    for (int i = 0; i < 4 * 5513; ++i) {
        float l = 0.1f, r = 0.1f;
        float* b[2] = {&l, &r};
        unsigned flags = 2u;
        loose.module->process(nullptr, b, 1, &flags, 0);
        loose.info.advance(1);
        const int now = cutter(loose.module)->currentSlice();
        if (now != last && i > 0)
            changes.push_back(i);
        last = now;
    }
    // A tenth of a beat (2,205 frames) after each boundary of the grid.
    ASSERT_GE(changes.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(changes[k], (k + 1) * 5512.5 - 44.0 + 2205.0, 2.0) << "boundary " << k + 1;
}

TEST(BeatCutter, ScratchTypesSpanOneTwoOrFourSlicesAndTwoSliceFreezesTwo)
{
    // Slices between decisions, counted on the sixteenth grid.
    auto spacing = [](int button, int choice) {
        TimeEffectRig rig("BeatCutter");
        rig.set(button, 1.0f);
        rig.set(BeatCutter::kScratchType, float(choice) / 8.0f);
        rig.set(BeatCutter::kFreeze, 1.0f);
        rig.set(BeatCutter::kGateTime, 1.0f);
        Signal in(int(24 * 5512.5));
        const Rendered run = render(rig, in, 32);
        std::vector<int> gaps;
        for (size_t b = 2; b < run.sources.size(); ++b)
            gaps.push_back(int(std::round((run.sources[b].first - run.sources[b - 1].first) / 5512.5)));
        return gaps;
    };
    const int spans[6] = {1, 1, 1, 2, 2, 4};
    for (int type = 0; type < 6; ++type) {
        const std::vector<int> gaps = spacing(BeatCutter::kScratchNow, type);
        ASSERT_FALSE(gaps.empty()) << "type " << type + 1;
        for (int gap : gaps)
            EXPECT_EQ(gap, spans[type]) << "type " << type + 1;
    }
    // Freeze probability 100 % with every slice at full weight: r below
    // half of it spans two slices, else one; both occur.
    const std::vector<int> freezes = spacing(BeatCutter::kFreezeNow, 0);
    ASSERT_FALSE(freezes.empty());
    for (int gap : freezes)
        EXPECT_TRUE(gap == 1 || gap == 2) << gap;
    EXPECT_NE(std::count(freezes.begin(), freezes.end(), 2), 0);
    EXPECT_NE(std::count(freezes.begin(), freezes.end(), 1), 0);
}
