// The analogue polysynth: its band-limited oscillators.
#include "engine/instruments/AnaloguePolyOscillators.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Nox::T8;

namespace {

constexpr int kTenSeconds = 441000;

float noiseSample() { return float(platform::random15()) / 32767.0f - 0.5f; }

// Mean of x over [from, to).
double meanOf(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += x[i];
    return s / double(to - from);
}

} // namespace

// With h exactly 1 the pulse edges weigh 0 and are dropped, so the output
// cannot depend on where the pulse threshold lies.
TEST(AnaloguePolyOscillators, PureSawIgnoresThePulseThreshold)
{
    for (float a : {0.003f, 0.0371f, 0.15f}) {
        MorphOscillator at, moved;
        at.setShape(0.0f);
        moved.setShape(0.0f);
        moved.w = 0.9f;
        ASSERT_EQ(at.h, 1.0f);
        for (int i = 0; i < 5000; ++i) {
            float c1, c2;
            ASSERT_EQ(at.process(a, c1), moved.process(a, c2)) << "increment " << a << " sample " << i;
        }
    }
}

// A pulse narrower than one increment: the edge skipped within a sample is
// written at the wrap, so the pulse keeps its level for ten seconds.
TEST(AnaloguePolyOscillators, NarrowPulseKeepsItsLevel)
{
    for (float s : {1.99f, 1.95f, 1.5f}) {
        MorphOscillator osc;
        osc.setShape(s);
        std::vector<float> out(kTenSeconds);
        float c;
        for (float& y : out)
            y = osc.process(0.15f, c);
        const double early = meanOf(out, 44100, 88200);
        const double late = meanOf(out, out.size() - 44100, out.size());
        EXPECT_NEAR(early, late, 1e-3) << "shape " << s;
        for (float y : out)
            ASSERT_LT(std::fabs(y), 4.0f) << "shape " << s;
    }
}

// Every kind at the largest increment, over the whole shape range, keeps
// its integrators bounded.
TEST(AnaloguePolyOscillators, IntegratorsStayBoundedAtTheLargestIncrement)
{
    const float a4[4] = {0.15f, 0.15f, 0.15f, 0.15f};
    for (float s : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.99f}) {
        MorphOscillator m;
        MorphOscillatorQuad mq;
        SyncOscillator so;
        SyncOscillatorQuad sq;
        m.setShape(s);
        mq.setShape(s);
        so.setShape(s);
        sq.setShape(s);
        so.noise.increment = sq.noise.increment = 0.45f;
        float peak = 0.0f;
        for (int i = 0; i < kTenSeconds; ++i) {
            float c, cq[4];
            const float n = noiseSample();
            peak = std::max(peak, std::fabs(m.process(0.15f, c)));
            peak = std::max(peak, std::fabs(mq.process(a4, cq)) / 4.0f);
            peak = std::max(peak, std::fabs(so.process(0.15f, n, c)));
            peak = std::max(peak, std::fabs(sq.process(a4, n, cq)) / 4.0f);
        }
        EXPECT_LT(peak, 4.0f) << "shape " << s;
        EXPECT_LT(std::fabs(m.core.triangle), 10.0f) << "shape " << s;
    }
}

// A master wrap position of -1 never resets the slave; 0 resets it at the
// start of the sample, so its phase is one increment after.
TEST(AnaloguePolyOscillators, SyncResetsOnlyOnAMasterWrap)
{
    const float a = 0.013f;
    SyncCore free, synced;
    for (int i = 0; i < 200; ++i) {
        free.process(a, 0.0f, 0.5f, -1.0f);
        synced.process(a, 0.0f, 0.5f, -1.0f);
        ASSERT_EQ(free.phase, synced.phase);
    }
    EXPECT_NE(synced.phase, a);
    synced.process(a, 0.0f, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(synced.phase, a);
    synced.process(a, 0.0f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(synced.phase, 0.5f * a);
}

// Oscillator 2 at s = -1 sounds only its interpolated held noise.
TEST(AnaloguePolyOscillators, Osc2AtMinusOneIsHeldNoise)
{
    platform::seedRandom15(7);
    SyncOscillator single;
    SyncOscillatorQuad quad;
    HeldNoise reference;
    single.setShape(-1.0f);
    quad.setShape(-1.0f);
    single.noise.increment = quad.noise.increment = reference.increment = 0.3f;
    const float a4[4] = {0.01f, 0.02f, 0.03f, 0.04f};
    const float none[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    for (int i = 0; i < 2000; ++i) {
        const float n = noiseSample();
        const float q = reference.process(n);
        ASSERT_NEAR(single.process(0.01f, n, -1.0f), q, 1e-6f);
        ASSERT_NEAR(quad.process(a4, n, none), 4.0f * q, 1e-5f);
    }
}

TEST(AnaloguePolyOscillators, RandomizedPhasesLandInside)
{
    platform::Random15 random(3);
    SyncOscillatorQuad q;
    q.setShape(1.0f);
    for (int round = 0; round < 500; ++round) {
        q.randomizePhases(random);
        for (const SyncCore& c : q.cores) {
            ASSERT_GE(c.phase, 0.1f);
            ASSERT_LE(c.phase, 0.9f);
            ASSERT_FLOAT_EQ(c.output, analoguepoly::waveformValue(c.phase, q.h, q.w));
        }
    }
}

// Impulses are clamped in position and dropped at or below 0.001.
TEST(AnaloguePolyOscillators, ImpulseRule)
{
    struct Case { float position, height; bool written; };
    const Case cases[] = {
        {0.5f, 1.0f, true}, {0.5f, 0.001f, false}, {0.5f, -0.001f, false}, {0.5f, 0.0011f, true},
        {-3.0f, 0.5f, true}, {7.0f, -0.5f, true}, {NAN, 0.5f, true},
    };
    for (const Case& c : cases) {
        BandLimitedRing ring, reference;
        analoguepoly::addImpulse(ring, c.position, c.height);
        if (c.written) {
            const float p = !(c.position >= 0.0f) ? 0.0f : std::min(c.position, 1.0f);
            addBandLimitedImpulse(&reference, p, c.height);
        }
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(ring.samples[i], reference.samples[i]) << c.position << " " << c.height;
    }
}
