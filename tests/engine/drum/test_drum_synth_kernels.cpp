// The drum synthesizer's kernels against their defining figures.
#include "engine/drum/DrumSynthKernels.h"

#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

using namespace Nox::T8;

namespace {

// Kernel states are plain values a voice copies: nothing in them owns memory.
static_assert(std::is_trivially_copyable_v<DrumLadderFilter> && std::is_trivially_copyable_v<DrumBiquad> &&
              std::is_trivially_copyable_v<DrumKneeClipper> && std::is_trivially_copyable_v<DrumPhaseOscillator> &&
              std::is_trivially_copyable_v<DrumTriangleLfo> && std::is_trivially_copyable_v<DrumSampleReader> &&
              std::is_trivially_copyable_v<Lcg16>,
              "kernel states must not own memory");

// The wave comes from one shared table instance, so the pointer stays usable across a whole test
// and the lane checks can hand it straight to lookup4.
const float* shapeA() { return DrumShapeTable::instance().shapeA(); }

// Fixes the wave's orientation: it goes down first, reaching -1 a quarter of the way in (index
// 2500) and +1 at three quarters (7500). A sign flip or a half-period shift of the table fails
// here.
TEST(DrumShapeTable, ShapeAMeetsItsLandmarks)
{
    const struct
    {
        int index;
        float value;
    } rows[] = {{0, 0.0f},          {1, -0.000609504f}, {625, -0.385742f},  {1250, -0.71875f},
                {1875, -0.934012f}, {2500, -1.0f},      {3125, -0.913086f}, {3750, -0.691964f},
                {4375, -0.37207f},  {5000, 0.0f},       {7500, 1.0f}};
    for (const auto& r : rows)
        EXPECT_NEAR(shapeA()[r.index], r.value, 0.001f) << "index " << r.index;

    // The strict comparisons keep the first index when values tie, so the expected positions are
    // unambiguous.
    int lowest = 0;
    int highest = 0;
    for (int i = 0; i < DrumShapeTable::kPoints; ++i) {
        lowest = shapeA()[i] < shapeA()[lowest] ? i : lowest;
        highest = shapeA()[i] > shapeA()[highest] ? i : highest;
    }
    // The extremes lie off the quarter points, at 2449 and 7545 instead of 2500 and 7500, and
    // overshoot to 1.00046. Code that reads the table must not rely on a magnitude of at most 1.
    EXPECT_EQ(lowest, 2449);
    EXPECT_NEAR(shapeA()[lowest], -1.00046f, 1e-5f);
    EXPECT_EQ(highest, 7545);
    EXPECT_NEAR(shapeA()[highest], 1.00046f, 1e-5f);
}

TEST(DrumShapeTable, SecondHalfIsCloseToTheNegatedFirstAndTheWaveIsSmooth)
{
    constexpr int n = DrumShapeTable::kPoints;
    // For a plain sine, point i and the one half a period later cancel to 0. The largest remainder
    // must lie above 0.01 and at most at 0.03, so both a pure sine and a badly lopsided wave fail.
    float widest = 0.0f;
    for (int i = 0; i < n / 2; ++i)
        widest = std::max(widest, std::fabs(shapeA()[i + n / 2] + shapeA()[i]));
    EXPECT_LE(widest, 0.03f);
    EXPECT_GT(widest, 0.01f) << "the wave is skewed, not a plain sine";

    // A sine of this period bends by (2 pi / n)^2 per step; no corner anywhere,
    // the joins of the period and of its halves included.
    const float sineBend = float(std::pow(2.0 * M_PI / n, 2.0));
    // The second difference measures curvature at a point. The modulo makes index 0 use point n -
    // 1 and the last index use point 0, which brings the seam under test. With 10000 points
    // sineBend is about 3.9e-7, so the limit is about 1.2e-6.
    for (int i = 0; i < n; ++i) {
        const float bend = shapeA()[(i + 1) % n] - 2.0f * shapeA()[i] + shapeA()[(i + n - 1) % n];
        ASSERT_LE(std::fabs(bend), 3.0f * sineBend) << "corner at index " << i;
    }
}

TEST(DrumShapeTable, ShapeBIsTheCubeAndLookupInterpolates)
{
    const DrumShapeTable& t = DrumShapeTable::instance();
    for (int i = 0; i < DrumShapeTable::kPoints; i += 7) {
        const float a = t.shapeA()[i];
        EXPECT_NEAR(t.shapeB()[i], a * a * a, 1e-6f) << i;
    }
    EXPECT_NEAR(t.a(0.25f), -1.0f, 0.001f);
    EXPECT_NEAR(t.a(0.75f), 1.0f, 0.001f);
    EXPECT_NEAR(t.a(0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(t.a(0.5f), 0.0f, 1e-6f);
    // Halfway between two points, and across the end of the period.
    EXPECT_NEAR(t.a(0.00625f), 0.5f * (t.shapeA()[62] + t.shapeA()[63]), 1e-6f);
    // Phase counts in periods and its whole part is dropped, so 1.25 reads the same place as 0.25.
    EXPECT_NEAR(t.a(1.25f), t.a(0.25f), 1e-4f);
    // Phase 0.99995 falls at position 9999.5, midway between the last point and point 0. Point 0
    // holds 0, which leaves half of the last point.
    EXPECT_NEAR(t.a(0.99995f), 0.5f * t.shapeA()[9999], 1e-4f);

    EXPECT_FLOAT_EQ(shapeMorph(0.3f, 0.0f), t.a(0.3f));
    EXPECT_FLOAT_EQ(shapeMorph(0.3f, 1.0f), t.b(0.3f));
    // The morph is a linear crossfade, so at 0.25 three quarters of shape A meet one quarter of
    // shape B.
    EXPECT_FLOAT_EQ(shapeMorph(0.3f, 0.25f), 0.75f * t.a(0.3f) + 0.25f * t.b(0.3f));
}

TEST(DrumNoiseMorph, DrawsFromTheEnginesGenerator)
{
    // Seeding twice with the same number lets the test record four draws and then have noiseMorph
    // consume the same four. This also pins one draw per call: an extra draw would shift the later
    // values.
    platform::seedRandom15(77);
    std::vector<int> draws;
    for (int i = 0; i < 4; ++i)
        draws.push_back(platform::random15());
    platform::seedRandom15(77);
    float state = 0.0f;
    float expected = 0.0f;
    for (int r : draws) {
        // The factor is 1/32767, so a draw of 0 becomes -1 and a draw of 32767 becomes +1.
        const float n = 2.0f * (float(r) * 3.0518509e-05f - 0.5f);
        // A one-pole low-pass: the state moves a quarter of the way to the new noise value.
        // noiseMorph updates the caller's state in place, and its output uses the value after the
        // update.
        expected += 0.25f * (n - expected);
        const float out = noiseMorph(0.1f, 0.6f, state, 0.25f);
        EXPECT_NEAR(state, expected, 1e-6f);
        EXPECT_NEAR(out, 0.4f * DrumShapeTable::instance().a(0.1f) + 0.6f * expected, 1e-6f);
    }
}

TEST(DrumFastPow, IsCloseToPow)
{
    EXPECT_NEAR(fastPow(2.0f, 2.0f), 4.0f, 4.0f * 1e-4f);
    EXPECT_NEAR(fastPow(100.0f, 1.5f), 1000.0f, 1000.0f * 1e-4f);
    for (float x : {0.001f, 0.37f, 1.0f, 2.5f, 440.0f, 18000.0f})
        EXPECT_NEAR(fastPow(x, 0.0f), 1.0f, 1e-5f) << x;
    // The pitch sweeps' range: bases around the note ratios, small powers.
    for (float x = 0.05f; x < 50.0f; x *= 1.37f)
        for (float p = -3.0f; p <= 3.0f; p += 0.37f) {
            const float expected = std::pow(x, p);
            // The tolerance scales with the result, so this bounds the relative error at one in a
            // thousand for tiny and huge powers alike.
            EXPECT_NEAR(fastPow(x, p), expected, expected * 1e-3f) << x << "^" << p;
        }
    // Far beyond the float range it saturates instead of wrapping.
    EXPECT_GT(fastPow(1e30f, 100.0f), 1e38f);
    // The true result is far below the float range. A negative value or a NaN from wrapped
    // exponent bits would fail this comparison.
    EXPECT_GE(fastPow(1e-30f, 100.0f), 0.0f);
}

TEST(DrumLadderFilter, CutoffClampsAndConstantInputSettles)
{
    DrumLadderFilter f;
    f.setup(44100.0f, 4, 1.0f, 0.0f, 0.5f, 0.0f, false, 1.0f);
    f.updateCoefficients();
    // A setting of 1 asks for more than the filter accepts, so the cutoff stops at 0.5. The
    // formula below then gives g = (0.5 * 0.8 + 1) * 0.5 = 0.7.
    EXPECT_FLOAT_EQ(f.cutoff, 0.5f);
    EXPECT_FLOAT_EQ(f.g, ((1.0f - 0.5f) * 0.8f + 1.0f) * 0.5f);

    // Taps 4 and 5 both block a constant, so the output must decay to 0 in each channel.
    for (int tap : {4, 5}) {
        f.setup(44100.0f, tap, 0.5f, 0.4f, 0.5f, 0.0f, false, 1.0f);
        float left = 0.0f;
        float right = 0.0f;
        for (int i = 0; i < 20000; ++i) {
            f.updateCoefficients();
            // process overwrites its arguments with the output, so the input has to be set again
            // on every pass; otherwise the filter would be fed its own result.
            left = 0.5f;
            right = -0.25f;
            f.process(left, right, true);
        }
        EXPECT_NEAR(left, 0.0f, 1e-5f) << "tap " << tap;
        EXPECT_NEAR(right, 0.0f, 1e-5f) << "tap " << tap;
    }
}

TEST(DrumLadderFilter, SaturatesItsInputAndFollowsItsEnvelope)
{
    DrumLadderFilter f;
    f.setup(44100.0f, 0, 0.5f, 0.0f, 0.5f, 2.0f, true, 1.0f);
    f.updateCoefficients();
    // Without resonance there is no feedback to subtract, so previousInput below shows the
    // saturator's result alone: 10 comes out near 4/3.
    EXPECT_FLOAT_EQ(f.k, 0.0f);
    float left = 10.0f;
    float right = 3.0f;
    f.process(left, right, false);
    EXPECT_NEAR(f.channel[0].previousInput, 1.3333f, 1e-4f);
    EXPECT_FLOAT_EQ(right, 3.0f) << "mono leaves the right channel alone";
    EXPECT_FLOAT_EQ(f.envelope, 1.0f) << "no advance, no envelope step";

    // The envelope heads for 0.5 on its first advance, then for 0.
    const float c = f.envelopeCoefficient;
    // With a coefficient of 0.1, say, the first advance takes the envelope from 1 to 0.95 and the
    // second from 0.95 to 0.855, because the target has dropped from 0.5 to 0 by then.
    f.process(left, right, true);
    EXPECT_NEAR(f.envelope, 1.0f + (0.5f - 1.0f) * c, 1e-6f);
    const float before = f.envelope;
    f.process(left, right, true);
    EXPECT_NEAR(f.envelope, before - before * c, 1e-6f);
    EXPECT_EQ(f.envelopeTarget, 0);
}

// Gain in dB of a sine through the filter once it has settled.
double measuredGain(DrumBiquad& filter, double hz, double rate)
{
    // One second is discarded so the start-up transient has died away, then half a second is
    // measured. The table's probe frequencies all complete whole cycles in that half second, so no
    // partial cycle skews the ratio.
    const int settle = int(rate);
    const int frames = int(rate / 2);
    double in = 0.0;
    double out = 0.0;
    for (int i = 0; i < settle + frames; ++i) {
        const float x = float(std::sin(2.0 * M_PI * hz * i / rate));
        const float y = filter.process(x);
        if (i >= settle) {
            in += double(x) * x;
            out += double(y) * y;
        }
    }
    // The sums are energies, hence the factor 10 and not 20: half the amplitude is a quarter of
    // the energy, or -6.02 dB.
    return 10.0 * std::log10(out / in);
}

TEST(DrumBiquad, DesignsGiveTheirGains)
{
    const double rate = 48000.0;
    const struct
    {
        int type;
        float hz;
        // The low-pass rows follow Q = 10 * resonance + 0.5: 0.05 gives 1, 0.15 gives 2 and 0.0207
        // gives 0.707.
        float resonance;
        double probeHz;
        // Stop-band figures include the bilinear transform's warping. For 1000 Hz probed at 8000,
        // tan(pi/6) / tan(pi/48) is about 8.8, and its square is 37.8 dB; the unwarped ratio of 8
        // would give 36.1.
        double expectedDb;
        double toleranceDb;
    } rows[] = {
        {DrumBiquad::kLowPass, 1000.0f, 0.05f, 1000.0, 0.0, 0.05},   // Q 1: gain Q at the corner
        {DrumBiquad::kLowPass, 1000.0f, 0.15f, 1000.0, 6.02, 0.05},  // Q 2
        {DrumBiquad::kLowPass, 1000.0f, 0.0207f, 40.0, 0.0, 0.05},   // pass band
        {DrumBiquad::kLowPass, 1000.0f, 0.0207f, 8000.0, -37.8, 0.3}, // Butterworth, warped
        {DrumBiquad::kHighPass, 2000.0f, 0.05f, 2000.0, 0.0, 0.05},
        {DrumBiquad::kHighPass, 2000.0f, 0.0207f, 15000.0, 0.0, 0.3},
        {DrumBiquad::kHighPass, 2000.0f, 0.0207f, 250.0, -36.2, 0.3},
        {DrumBiquad::kFirstOrderHighPass, 500.0f, 0.0f, 500.0, -3.01, 0.05},
        {DrumBiquad::kFirstOrderHighPass, 500.0f, 0.0f, 50.0, -20.0, 0.1},
        {DrumBiquad::kFirstOrderHighPass, 500.0f, 0.0f, 20000.0, 0.0, 0.05},
    };
    for (const auto& r : rows) {
        // A new filter per row keeps the previous row's history out of the measurement.
        DrumBiquad f;
        f.design(r.type, r.hz, r.resonance, float(rate));
        EXPECT_NEAR(measuredGain(f, r.probeHz, rate), r.expectedDb, r.toleranceDb)
            << "type " << r.type << " at " << r.hz << " Hz, probe " << r.probeHz;
    }
}

TEST(DrumSaturators, KneeAndCubicShapes)
{
    DrumKneeClipper clip;
    // With knee 0.1 the bend runs from 0.9 to 1.1 and subtracts (x - 0.9)^2 / 0.4. At 0.95 that is
    // 0.00625, giving 0.94375; at 1.1 it is 0.1, which lands exactly on the clip level 1.
    clip.setup(1.0f, 1.0f, 0.1f);
    const struct
    {
        float in;
        float out;
    } rows[] = {{0.95f, 0.94375f}, {1.2f, 1.0f}, {-1.2f, -1.0f}, {0.5f, 0.5f}, {-0.95f, -0.94375f}, {0.0f, 0.0f}};
    for (const auto& r : rows)
        EXPECT_NEAR(clip.process(r.in), r.out, 1e-5f) << r.in;
    // The knee meets the line and the clip level without a step.
    EXPECT_NEAR(clip.process(0.9f + 1e-4f), 0.9f, 2e-4f);
    EXPECT_NEAR(clip.process(1.1f - 1e-4f), 1.0f, 2e-4f);
    // Positive and negative inputs have separate gains, here 2 and 0.5. Both products stay below
    // the knee, so the results are purely linear.
    clip.setup(2.0f, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ(clip.process(0.25f), 0.5f);
    EXPECT_FLOAT_EQ(clip.process(-0.5f), -0.25f);

    // With zero drive the gain must not show in the output: inputs within the unit range pass
    // unchanged, and larger ones clamp to 1 or -1.
    const float gain = 3.0f;
    for (float x : {0.3f, -0.7f, 0.0f})
        EXPECT_FLOAT_EQ(DrumCubicShaper::process(&gain, x, 0.0f), x);
    EXPECT_FLOAT_EQ(DrumCubicShaper::process(&gain, 1.5f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(DrumCubicShaper::process(&gain, -2.0f, 0.0f), -1.0f);
    // With drive the curve bends towards the input's sign.
    const float bent = DrumCubicShaper::process(&gain, 0.1f, 0.3f);
    // This makes c about -0.6, so the expected output is (1 - 0.6 + 0.18) * 0.3 / 3 = 0.058,
    // against 0.1 without drive.
    const float c = -6.6667f * 0.09f;
    EXPECT_NEAR(bent, (1.0f + c - 0.3f * c) * 0.3f / gain, 1e-6f);
    // The formula above divides by the gain, so a gain of 0 needs its own handling; the result
    // must be finite, whatever its value.
    const float zero = 0.0f;
    EXPECT_TRUE(std::isfinite(DrumCubicShaper::process(&zero, 0.5f, 0.3f)));
}

TEST(DrumOscillators, PhaseOscillatorAndTriangle)
{
    const DrumShapeTable& t = DrumShapeTable::instance();
    DrumPhaseOscillator o;
    o.x = 0.1f;
    o.y = 0.2f;
    o.z = 0.3f;
    float partials = 0.0f;
    // The returned value belongs to the phase before the step: the shape at 0.1, although x is
    // 0.11 afterwards.
    EXPECT_FLOAT_EQ(o.step(0.01f, 0.02f, 0.5f, 0.03f, 0.25f, partials), t.a(0.1f));
    EXPECT_FLOAT_EQ(partials, 0.5f * t.a(0.2f) + 0.25f * t.a(0.3f));
    EXPECT_FLOAT_EQ(o.x, 0.11f);
    // wrap has to drop several periods at once, turn exactly 1 into 0 and leave a phase already
    // inside the period alone.
    o.x = 3.25f;
    o.y = 1.0f;
    o.z = 0.5f;
    o.wrap();
    EXPECT_FLOAT_EQ(o.x, 0.25f);
    EXPECT_FLOAT_EQ(o.y, 0.0f);
    EXPECT_FLOAT_EQ(o.z, 0.5f);

    DrumTriangleLfo lfo;
    lfo.setSampleRate(48000.0f);
    const float quarter = 12000.0f; // a quarter period per step
    const float expected[] = {1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    for (float e : expected)
        EXPECT_NEAR(lfo.step(quarter), e, 1e-5f);
    EXPECT_LT(lfo.phase, DrumTriangleLfo::kTwoPi);
    // Subtracting a single period would leave 4.5 periods here, so the phase must be reduced by as
    // many as it holds.
    lfo.step(48000.0f * 5.5f);
    EXPECT_LT(lfo.phase, DrumTriangleLfo::kTwoPi) << "many periods in one step still wrap";
}

// The four-lane forms stand in for the scalar ones in the nine kinds' slice:
// they must give the same bits, lane by lane, wherever the input lands.
TEST(DrumFourLaneKernels, GiveTheScalarBitsInEveryLane)
{
    // Comparing bit patterns tells -0 from 0, which a float comparison treats as equal. memcpy
    // reads the bits without breaking the aliasing rules.
    const auto bits = [](float x) {
        std::uint32_t b = 0;
        std::memcpy(&b, &x, sizeof b);
        return b;
    };
    const auto lanes = [](__m128 v) {
        std::array<float, 4> out{};
        _mm_storeu_ps(out.data(), v);
        return out;
    };

    // Table phases within the first period, on its last point, past it
    // (many periods, as at a high start frequency) and below 0.
    const std::vector<float> phases = {0.0f,     0.12345f,  0.5f,      0.99995f, 0.99999f, 1.0f,
                                       1.00001f, 1.7f,      3.25f,     11.9f,    -0.25f,   -1e-7f};
    // The window slides by one phase, so the middle values pass through all four lanes. The bound
    // keeps lookup4, which reads four floats, inside the vector.
    for (size_t at = 0; at + 4 <= phases.size(); ++at) {
        const std::array<float, 4> got = lanes(DrumShapeTable::lookup4(shapeA(), phases.data() + at));
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(bits(got[size_t(lane)]), bits(DrumShapeTable::instance().a(phases[at + size_t(lane)])))
                << phases[at + size_t(lane)];
    }

    // Triangle phases over a period and the wrap point.
    for (float p : {0.0f, 0.5f, 1.5707964f, 3.1415927f, 4.0f, 6.2831850f}) {
        // _mm_set_ps takes its highest lane first, so lane 0 holds p * 0.75; the array below lists
        // the same values in lane order.
        const std::array<float, 4> got = lanes(DrumTriangleLfo::shape4(_mm_set_ps(p, p * 0.5f, p * 0.25f, p * 0.75f)));
        const float in[4] = {p * 0.75f, p * 0.25f, p * 0.5f, p};
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(bits(got[size_t(lane)]), bits(DrumTriangleLfo::shape(in[lane]))) << in[lane];
    }

    // Clippers with unequal gains, a wide and a vanishing knee; inputs on
    // either side of 0, on the knee's edges and far past the clip level.
    const struct
    {
        // A knee of 1 makes the bend start right at 0 and end at 2, while a knee of 0 leaves a
        // hard corner at the clip level.
        float positive, negative, knee;
    } clippers[] = {{1.0f, 1.0f, 0.1f}, {3.5f, 2.0f, 0.5f}, {100.0f, 1.0f, 0.0f}, {1.0f, 101.0f, 1.0f}};
    const float inputs[] = {0.0f,  -0.0f, 0.25f, -0.25f, 0.9f,   -0.9f,  1.1f,    -1.1f,
                            0.95f, 1.0f,  -1.0f, 7.0f,   -7.0f,  0.001f, -0.002f, 0.0125f};
    for (const auto& c : clippers) {
        DrumKneeClipper clip;
        clip.setup(c.positive, c.negative, c.knee);
        // Four inputs load at a time, so their number must stay a multiple of four or the last
        // load runs past the array.
        for (size_t at = 0; at < std::size(inputs); at += 4) {
            const std::array<float, 4> got = lanes(clip.process4(_mm_loadu_ps(inputs + at)));
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(bits(got[size_t(lane)]), bits(clip.process(inputs[at + size_t(lane)])))
                    << inputs[at + size_t(lane)] << " knee " << c.knee << " gain " << c.positive;
        }
    }
}

TEST(DrumSampleReader, StepsWrapsAndInterpolates)
{
    const std::int16_t frames[] = {0, 1000, 2000, 3000};
    DrumSampleReader r;
    r.start(frames, 4);
    const float scale = 1.0f / 32768.0f;
    // A speed of 100 advances one frame per read. Nine reads pass the end twice, and read 4
    // returns to frame 0.
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(r.read(100.0f), float(frames[i % 4]) * scale) << i;

    r.start(frames, 4);
    // At half speed every second read falls between frames. After 3000 the reader interpolates
    // towards frame 0 across the loop, which gives 1500.
    const float half[] = {0.0f, 500.0f, 1000.0f, 1500.0f, 2000.0f, 2500.0f, 3000.0f, 1500.0f, 0.0f};
    for (float h : half)
        EXPECT_FLOAT_EQ(r.read(50.0f), h * scale);

    DrumSampleReader empty;
    // Without data the frame count is ignored: reads return 0 and the position does not move.
    empty.start(nullptr, 10);
    EXPECT_EQ(empty.read(100.0f), 0.0f);
    EXPECT_EQ(empty.position, 0.0f);
}

TEST(Lcg16, FollowsItsRecurrence)
{
    Lcg16 g;
    g.value = 12345;
    std::uint32_t x = 12345;
    // The state has 65536 possible values, so 70000 steps run past a full cycle. From 12345 the
    // first step gives 37502, an output of about 0.1445.
    for (int i = 0; i < 70000; ++i) {
        x = (x * 13709u + 13849u) % 65536u;
        const float out = g.next();
        ASSERT_EQ(g.value, x);
        // The factor is 2/65535, so state 0 maps to -1 and state 65535 to +1; both limits below
        // are therefore inclusive.
        ASSERT_FLOAT_EQ(out, float(x) * 3.0518044e-05f - 1.0f);
        ASSERT_GE(out, -1.0f);
        ASSERT_LE(out, 1.0f);
    }
}

} // namespace
