// The filter kernels on their own: band designs and their glide, the output
// gain stage, the peaking section, the lattice, the recursion, the Hilbert
// network, the transient filter state and the waveshaper stage.
#include "engine/fx-time/kernels/Biquad.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/fx-time/kernels/WaveshaperStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace Nox::T8;

namespace {

constexpr double kPi = 3.14159265358979323846;

double toDb(double x)
{
    return 20.0 * std::log10(x);
}

// Magnitude of the band's current coefficients at angle w.
double magnitude(const SmoothedBiquad& b, double w)
{
    const float* c = b.coefficients();
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    return std::abs((double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2) /
                    (1.0 - double(c[3]) * z1 - double(c[4]) * z2));
}

// A band prepared the way owners do it: init, design at once, ramping on.
EqBand preparedBand(float rate, float frequency, float bandwidth, float gainDb, int type)
{
    EqBand band;
    band.init(rate);
    band.setRamping(false);
    band.set(frequency, bandwidth, gainDb, type, true);
    band.setRamping(true);
    return band;
}

// Frames of constant input until the glide has ended; -1 if it never does.
int framesUntilGlideEnds(EqBand& band, int block)
{
    std::vector<float> l(size_t(block), 0.1f), r(size_t(block), 0.1f);
    band.process(l.data(), r.data(), block); // starts the glide
    int frames = 0;
    for (int i = 0; i < 100000 && band.gliding(); ++i) {
        band.process(l.data(), r.data(), block);
        frames += block;
    }
    return band.gliding() ? -1 : frames;
}

} // namespace

TEST(EqBand, DesignsHoldTheirCornerAndCentreGains)
{
    const double w = kPi * 0.1;
    EqBand lowPass = preparedBand(44100.0f, 0.1f, 1.414f, 0.0f, 2);
    EXPECT_NEAR(toDb(magnitude(lowPass, w)), -3.01, 0.02);
    EXPECT_NEAR(magnitude(lowPass, 0.0), 1.0, 1e-5);

    for (float gain : {-12.0f, 6.0f, 18.0f}) {
        EqBand peak = preparedBand(44100.0f, 0.1f, 1.0f, gain, 4);
        EXPECT_NEAR(toDb(magnitude(peak, w)), gain, 1e-3) << gain;
        EXPECT_NEAR(magnitude(peak, 0.0), 1.0, 1e-5) << gain;
        EXPECT_NEAR(magnitude(peak, kPi), 1.0, 1e-5) << gain;
    }

    // First order: 3 dB at the corner; shelves: the gain at their far end.
    EqBand firstLow = preparedBand(44100.0f, 0.2f, 1.0f, 0.0f, 0);
    EXPECT_NEAR(toDb(magnitude(firstLow, kPi * 0.2)), -3.01, 0.02);
    EqBand firstHigh = preparedBand(44100.0f, 0.2f, 1.0f, 0.0f, 1);
    EXPECT_NEAR(toDb(magnitude(firstHigh, kPi * 0.2)), -3.01, 0.02);
    EqBand highPass = preparedBand(44100.0f, 0.1f, 1.414f, 0.0f, 3);
    EXPECT_NEAR(toDb(magnitude(highPass, w)), -3.01, 0.02);
    EqBand lowShelf = preparedBand(44100.0f, 0.1f, 1.0f, 9.0f, 5);
    EXPECT_NEAR(toDb(magnitude(lowShelf, 0.0)), 9.0, 1e-3);
    EXPECT_NEAR(toDb(magnitude(lowShelf, kPi)), 0.0, 1e-3);
    EqBand highShelf = preparedBand(44100.0f, 0.1f, 1.0f, -9.0f, 6);
    EXPECT_NEAR(toDb(magnitude(highShelf, kPi)), -9.0, 1e-3);
    EXPECT_NEAR(toDb(magnitude(highShelf, 0.0)), 0.0, 1e-3);
}

TEST(EqBand, TinyGainsSwitchPeaksAndShelvesOff)
{
    for (int type : {4, 5, 6}) {
        EXPECT_FALSE(preparedBand(44100.0f, 0.1f, 1.0f, 0.05f, type).active()) << type;
        EXPECT_TRUE(preparedBand(44100.0f, 0.1f, 1.0f, -0.1f, type).active()) << type;
    }
    EqBand through = preparedBand(44100.0f, 0.1f, 1.0f, 6.0f, 7);
    EXPECT_FALSE(through.active());
    EXPECT_NEAR(magnitude(through, 1.0), 1.0, 1e-6);
    // Off keeps the poles and cancels them: exactly unity.
    EqBand off;
    off.init(44100.0f);
    off.setRamping(false);
    off.set(0.1f, 1.414f, 0.0f, 2, false);
    EXPECT_FALSE(off.active());
    EXPECT_NEAR(magnitude(off, 0.3), 1.0, 1e-6);
}

TEST(EqBand, InitRaisesLowRatesAndStartsInactive)
{
    EqBand band;
    band.init(22050.0f);
    EXPECT_EQ(band.sampleRate(), 32000.0f);
    EXPECT_FLOAT_EQ(band.glideRate(), 89.376f / 32000.0f);
    EXPECT_FALSE(band.active());
    EXPECT_TRUE(band.ramping());
    const float unity[5] = {1, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(band.coefficients()[i], unity[i]);
}

TEST(EqBand, GlideTakesTwentyMillisecondsAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        EqBand band = preparedBand(rate, 0.1f, 1.0f, 6.0f, 4);
        band.set(0.2f, 1.0f, -6.0f, 4, true);
        const int frames = framesUntilGlideEnds(band, 1);
        EXPECT_NEAR(frames / rate, 0.020, 0.0005) << rate;
        if (rate == 44100.0f) {
            EXPECT_NEAR(frames, 884, 2);
        }
    }
}

TEST(EqBand, DesignWithRampingClearLandsOnTheNextFrame)
{
    EqBand band = preparedBand(44100.0f, 0.1f, 1.0f, 0.0f, 7);
    band.setRamping(false);
    band.set(0.1f, 1.0f, -40.0f, 4, true);
    // A tone at the centre is cut by 40 dB from its first frames on.
    std::vector<float> l(2000), r(2000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = float(std::sin(kPi * 0.1 * double(i)));
    std::vector<float> in = l;
    band.process(l.data(), r.data(), 2000);
    EXPECT_FALSE(band.gliding());
    EXPECT_FLOAT_EQ(l[0], in[0] * band.coefficients()[0]);
    double peak = 0;
    for (size_t i = 1000; i < l.size(); ++i)
        peak = std::max(peak, double(std::fabs(l[i])));
    EXPECT_LT(peak, 0.012);
}

TEST(EqBand, LaterDesignOfOneGlideWinsAtTheNextGlide)
{
    EqBand band = preparedBand(44100.0f, 0.1f, 1.0f, 6.0f, 4);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    band.set(0.2f, 1.0f, 3.0f, 4, true);
    band.process(l.data(), r.data(), 64); // glide starts after this block
    ASSERT_TRUE(band.gliding());
    band.set(0.3f, 1.0f, -3.0f, 4, true);
    band.set(0.4f, 1.0f, -9.0f, 4, true);
    while (band.gliding())
        band.process(l.data(), r.data(), 64);
    // The running glide ended where it started to go.
    EqBand first = preparedBand(44100.0f, 0.2f, 1.0f, 3.0f, 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(band.coefficients()[i], first.coefficients()[i]);
    band.process(l.data(), r.data(), 64);
    ASSERT_TRUE(band.gliding());
    while (band.gliding())
        band.process(l.data(), r.data(), 64);
    EqBand latest = preparedBand(44100.0f, 0.4f, 1.0f, -9.0f, 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(band.coefficients()[i], latest.coefficients()[i]);
}

TEST(EqBand, SwitchedOffGlidesToUnityWithoutClick)
{
    EqBand band = preparedBand(44100.0f, 0.05f, 1.0f, 12.0f, 4);
    const int block = 100;
    std::vector<float> out;
    double phase = 0;
    auto run = [&] {
        std::vector<float> l(block), r(block);
        for (int i = 0; i < block; ++i, phase += kPi * 0.05)
            l[size_t(i)] = r[size_t(i)] = float(0.5 * std::sin(phase));
        band.process(l.data(), r.data(), block);
        out.insert(out.end(), l.begin(), l.end());
    };
    for (int i = 0; i < 20; ++i)
        run();
    band.set(0.05f, 1.0f, 12.0f, 4, false);
    run(); // glide begins after this block
    int blocks = 0;
    while (band.gliding()) {
        EXPECT_TRUE(band.active()); // still running through the glide's last block
        run();
        ++blocks;
    }
    EXPECT_FALSE(band.active());
    EXPECT_EQ(blocks, (884 + block - 1) / block);
    // Steps between samples stay those of the tone: no click.
    double largest = 0;
    for (size_t i = 1; i < out.size(); ++i)
        largest = std::max(largest, double(std::fabs(out[i] - out[i - 1])));
    EXPECT_LT(largest, 4.0 * 0.5 * kPi * 0.05 * 1.1);
    // Inactive: the buffers pass untouched.
    std::vector<float> l(block, 0.3f), r(block, -0.2f);
    band.process(l.data(), r.data(), block);
    EXPECT_EQ(l[5], 0.3f);
    EXPECT_EQ(r[5], -0.2f);
}

TEST(EqBand, FiveChannelsFilterAlike)
{
    EqBand band = preparedBand(48000.0f, 0.05f, 1.414f, 0.0f, 2);
    std::vector<float> ch[5];
    for (auto& c : ch)
        c.assign(256, 0.0f);
    for (int k = 0; k < 5; ++k)
        ch[k][0] = 1.0f;
    band.process5(ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data(), 256);
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(ch[k], ch[0]);
    EXPECT_GT(ch[0][10], 0.0f);
}

TEST(EqBand, MagnitudeResponseUsesHalfTheFrequencyUpTo96k)
{
    const float at[3] = {0.0f, 0.2f, 1.0f};
    float out[3];
    EqBand low = preparedBand(48000.0f, 0.2f, 1.0f, 10.0f, 4);
    low.magnitudeResponse(at, out, 3);
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
    EXPECT_NEAR(toDb(out[1]), 10.0, 0.01);
    EqBand high = preparedBand(192000.0f, 0.2f, 1.0f, 10.0f, 4);
    high.magnitudeResponse(at, out, 3);
    EXPECT_NEAR(toDb(out[1]), 10.0, 0.01);
    EXPECT_NEAR(out[2], 1.0f, 1e-4);
    // A design switched off still draws its curve.
    EqBand off = preparedBand(48000.0f, 0.2f, 1.0f, 10.0f, 4);
    off.setRamping(false);
    off.set(0.2f, 1.0f, 10.0f, 4, false);
    off.magnitudeResponse(at + 1, out, 1);
    EXPECT_NEAR(toDb(out[0]), 10.0, 0.01);
}

TEST(EqGain, ClampsTreatsTinyAsZeroAndGlides)
{
    EqGain gain;
    gain.init(89.376f / 44100.0f);
    EXPECT_FALSE(gain.active());
    gain.setRamping(false);
    gain.setGainDb(60.0f);
    EXPECT_EQ(gain.gainDb(), 48.0f);
    gain.setGainDb(-0.09f);
    EXPECT_EQ(gain.gainDb(), 0.0f);
    EXPECT_FALSE(gain.active());
    std::vector<float> in(64, 0.7f), l(64), r(64);
    gain.process(in.data(), in.data(), l.data(), r.data(), 64);
    EXPECT_EQ(l[3], 0.7f); // copied
    gain.setGainDb(-6.0f);
    EXPECT_TRUE(gain.active());
    gain.setRamping(true);
    gain.setGainDb(6.0f);
    int frames = 0;
    gain.process(in.data(), in.data(), l.data(), r.data(), 1);
    while (gain.gliding()) {
        gain.process(in.data(), in.data(), l.data(), r.data(), 1);
        ++frames;
    }
    EXPECT_NEAR(frames, 884, 2);
    EXPECT_FLOAT_EQ(l[0], 0.7f * std::pow(10.0f, 6.0f / 20.0f));
}

// The five-channel gain stage gives each channel what the stereo one gives
// its pair: copied while off, scaled, and the same glide on all five.
TEST(EqGain, FiveChannelsFollowTheStereoStage)
{
    EqGain five, two;
    for (EqGain* g : {&five, &two}) {
        g->init(89.376f / 48000.0f);
        g->setGainDb(-9.0f);
    }
    std::vector<float> in[5], out[5], pair[2];
    for (int c = 0; c < 5; ++c) {
        in[c].resize(300);
        for (int i = 0; i < 300; ++i)
            in[c][size_t(i)] = std::sin(0.01f * float(i * (c + 1)));
        out[c].assign(300, 0.0f);
    }
    for (int block = 0; block < 12; ++block) {
        if (block == 4)
            for (EqGain* g : {&five, &two})
                g->setGainDb(0.0f);
        const float* ins[5] = {in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data()};
        float* outs[5] = {out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data()};
        five.process5(ins, outs, 300);
        for (int c = 0; c < 5; c += 2) {
            pair[0].assign(300, 0.0f);
            pair[1].assign(300, 0.0f);
            EqGain copy = two;
            const int other = std::min(c + 1, 4);
            copy.process(in[c].data(), in[other].data(), pair[0].data(), pair[1].data(), 300);
            ASSERT_EQ(out[c], pair[0]) << "block " << block << ", channel " << c;
            ASSERT_EQ(out[other], pair[1]) << "block " << block << ", channel " << other;
        }
        two.process(in[0].data(), in[1].data(), pair[0].data(), pair[1].data(), 300);
    }
    EXPECT_FALSE(five.active());
    EXPECT_EQ(out[3], in[3]) << "back at 0 dB the stage copies";
}

TEST(PeakingBiquad, ExactGainAtItsCentre)
{
    for (float gain : {0.25f, 4.0f}) {
        PeakingBiquad p;
        p.set(1000.0f, gain, 44100.0f, true);
        const double w = 2.0 * kPi * 1000.0 / 44100.0;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
        const double h = std::abs((double(p.b0) + double(p.b1) * z1 + double(p.b2) * z2) /
                                  (1.0 + double(p.a1) * z1 + double(p.a2) * z2));
        EXPECT_NEAR(h, gain, gain * 1e-4);
        // Running it: a tone at the centre settles at gain times its level.
        PeakingBiquad run;
        run.copyCoefficients(p);
        double peak = 0;
        for (int i = 0; i < 20000; ++i) {
            const float y = run.process(float(std::sin(w * i)));
            if (i > 10000)
                peak = std::max(peak, double(std::fabs(y)));
        }
        EXPECT_NEAR(peak, gain, gain * 2e-3);
    }
}

// A centre given in Hz past the Nyquist frequency (10 kHz at 16 kHz): the
// section stays stable and bounded on noise, at unity gain too, where its
// poles would otherwise grow under cancelling zeros.
TEST(PeakingBiquad, CentresPastNyquistStayBounded)
{
    for (float gain : {1.0f, 4.0f}) {
        for (float hz : {7900.0f, 10000.0f, 15000.0f}) {
            PeakingBiquad p;
            p.set(hz, gain, 16000.0f, true);
            unsigned x = 1;
            float peak = 0.0f;
            for (int i = 0; i < 100000; ++i) {
                x = x * 1664525u + 1013904223u;
                const float y = p.process(float(x >> 8) / 8388608.0f - 1.0f);
                ASSERT_TRUE(std::isfinite(y)) << hz << " Hz, gain " << gain << ", sample " << i;
                peak = std::max(peak, std::fabs(y));
            }
            EXPECT_LT(peak, 4.0f * gain) << hz << " Hz, gain " << gain;
        }
    }
}

// ---------------------------------------------------------------------------

TEST(LatticeFilter, RowsSpreadTheDelays)
{
    std::vector<float> k(20);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = 0.5f * std::pow(-0.8f, float(i));
    const float gain = 1.0f;
    LatticeFilter f;
    f.configure(k.data(), 20, &gain, 3);
    for (int n = 0; n < 60; ++n) {
        const float y = f.tick(n == 0 ? 1.0f : 0.0f);
        if (n % 3 == 0)
            EXPECT_NE(y, 0.0f) << n;
        else
            EXPECT_EQ(y, 0.0f) << n;
    }
    // Same order and rows keep the state, a change clears it.
    f.configure(k.data(), 20, &gain, 3);
    EXPECT_NE(f.tick(0.0f) + f.tick(0.0f) + f.tick(0.0f), 0.0f);
    f.configure(k.data(), 20, &gain, 2);
    EXPECT_EQ(f.tick(0.0f), 0.0f);
    EXPECT_EQ(f.tick(0.0f), 0.0f);
    f.tick(1.0f);
    f.configure(k.data(), 10, &gain, 2);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(f.tick(0.0f), 0.0f);
}

TEST(LatticeFilter, Process720MatchesTicks)
{
    std::vector<float> k(48);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = 0.9f / float(i + 2);
    float gain = 0.7f;
    LatticeFilter a, b;
    a.configure(k.data(), 48, &gain, 1);
    b.configure(k.data(), 48, &gain, 1);
    std::vector<float> buffer(720), ticked(720);
    for (int i = 0; i < 720; ++i)
        buffer[size_t(i)] = float(std::sin(0.05 * i) + 0.3 * std::sin(0.71 * i));
    for (int i = 0; i < 720; ++i)
        ticked[size_t(i)] = b.tick(buffer[size_t(i)]);
    a.process720(buffer.data());
    EXPECT_EQ(buffer, ticked);
}

TEST(LevinsonDurbin, SilentFramesGiveZeroAndAResonanceGivesAStableLattice)
{
    float r[49] = {};
    float k[48];
    EXPECT_EQ(levinsonDurbin48(k, r), 0.0f);

    // Autocorrelation of a decaying cosine: the lattice built from it is
    // stable (every |k| below 1) and the residual positive.
    for (int i = 0; i < 49; ++i)
        r[i] = float(std::pow(0.95, i) * std::cos(0.3 * i));
    const float g = levinsonDurbin48(k, r);
    EXPECT_GT(g, 0.0f);
    EXPECT_LT(g, 1.0f);
    for (float c : k)
        EXPECT_LT(std::fabs(c), 1.0f);
    // A perfectly predictable frame drives the residual under 1e-20: 0, with
    // no division by it.
    for (int i = 0; i < 49; ++i)
        r[i] = 1.0f;
    const float flat = levinsonDurbin48(k, r);
    EXPECT_TRUE(std::isfinite(flat));
    EXPECT_GE(flat, 0.0f);
}

TEST(HilbertShifter, ZeroInputStaysOffZeroAndTheRegisterRepeats)
{
    HilbertShifter h;
    h.reset();
    std::vector<float> r0;
    for (int n = 0; n < 400; ++n) {
        h.process(0.0f);
        EXPECT_NE(h.inPhase(), 0.0f) << n;
        EXPECT_LT(std::fabs(h.inPhase()), 1e-8f);
        if (n > 0) { // the quadrature chain answers one sample late
            EXPECT_NE(h.quadrature(), 0.0f) << n;
            EXPECT_LT(std::fabs(h.quadrature()), 1e-8f);
        }
        r0.push_back(h.signRegister()[0]);
    }
    for (size_t n = 4; n < r0.size(); ++n)
        EXPECT_EQ(r0[n], r0[n - 4]);
    EXPECT_EQ(r0[0], 1.0f);  // after the first step: 1, -1, -1, 1 ...
    EXPECT_EQ(r0[1], -1.0f);
}

TEST(HilbertShifter, OutputsAreInQuadrature)
{
    // The pair shifts a tone by a quarter cycle against itself: the two
    // outputs then have equal levels and a sum of squares that is flat.
    HilbertShifter h;
    h.reset();
    const double w = 2.0 * kPi * 1000.0 / 48000.0;
    double minimum = 1e9, maximum = 0;
    for (int n = 0; n < 8000; ++n) {
        h.process(float(std::sin(w * n)));
        if (n > 4000) {
            const double e = double(h.inPhase()) * h.inPhase() + double(h.quadrature()) * h.quadrature();
            minimum = std::min(minimum, e);
            maximum = std::max(maximum, e);
        }
    }
    EXPECT_NEAR(minimum, 1.0, 0.02);
    EXPECT_NEAR(maximum, 1.0, 0.02);
}

TEST(TransientState, DesignLimitsAndTapBindings)
{
    TransientState t;
    t.reset();
    t.setMode(TransientState::kModeClipper);
    t.design(0.45f);
    const float phi = 3.14159265f * 0.45f;
    const float warped = phi - 0.0416f * phi * phi * phi;
    ASSERT_GT(warped, 0.75f);
    EXPECT_LT(t.damping, 1.5f);
    EXPECT_LE(t.f1, 1.95f - 0.8f * t.damping + 1e-6f);
    EXPECT_FLOAT_EQ(t.damping, (0.72f - 1.5f) * std::min(warped - 0.75f, 1.0f) + 1.5f);
    // A low corner keeps the full damping and the prewarped frequency.
    t.design(0.01f);
    EXPECT_EQ(t.damping, 1.5f);
    EXPECT_FLOAT_EQ(t.f1, prewarpFrequency(3.14159265f * 0.01f));
    EXPECT_FLOAT_EQ(t.f2, (2.1f - 1.1f * 1.5f) * t.f1);

    auto& c = t.channels[3];
    EXPECT_EQ(c.tapA, &c.secondStage);
    EXPECT_EQ(c.tapB, &c.low);
    t.setMode(TransientState::kModeDetector);
    EXPECT_EQ(c.tapA, &c.smoothedHigh);
    EXPECT_EQ(c.tapB, &c.held);
    t.reset();
    EXPECT_EQ(t.mode, 1);
    EXPECT_EQ(c.tapA, &c.low);
    EXPECT_EQ(t.inputOffset, 1e-8f);
}

TEST(TransientState, LowTapFollowsASteadyInput)
{
    // The step is driven by the sum of the new and the previous input, so a
    // steady input x settles the low state at 2x.
    TransientState t;
    t.reset();
    t.setMode(TransientState::kModeClipper);
    t.design(0.05f);
    for (int i = 0; i < 5000; ++i)
        t.step(t.channels[0], 0.25f);
    EXPECT_NEAR(*t.channels[0].tapB, 0.5f, 1e-3);
    EXPECT_NEAR(*t.channels[0].tapA, 0.5f, 1e-2);
}

TEST(FilterStages, AllPassStageKeepsLevelAndCornerLawFollowsCentre)
{
    float in = 0, out = 0;
    const float a = 0.6f;
    double energyIn = 0, energyOut = 0;
    for (int n = 0; n < 20000; ++n) {
        const float x = float(std::sin(0.2 * n));
        const float y = allPassStage(x, in, out, a);
        if (n > 1000) {
            energyIn += double(x) * x;
            energyOut += double(y) * y;
        }
    }
    EXPECT_NEAR(energyOut / energyIn, 1.0, 1e-3);
    const float inverseRate = 1.0f / 44100.0f;
    const float low = phaserCoefficient(3.0f, 0.0f, phaserCentre(3.0f, 0.0f, inverseRate));
    const float high = phaserCoefficient(3.0f, 0.0f, phaserCentre(3.0f, 1.0f, inverseRate));
    EXPECT_GT(low, high); // a higher centre moves the corner up
    EXPECT_NEAR(1.0f - low, kTwoPi * inverseRate * 100.0f, 1e-4f); // e^4.605 is 100
}

// The corner law at every rate: up to the corners 44.1 kHz asks for the
// coefficient is 1 - 2 pi f / rate; where a low rate would push it past -1
// (an all-pass that grows) it is held above -1.
TEST(FilterStages, CornerLawStaysAnAllPassAtEveryRate)
{
    struct Row
    {
        float rate, depth, centre, shape;
    };
    const Row rows[] = {
        {16000.0f, 0.0f, 1.0f, 0.0f},      {16000.0f, 4.605f, 0.0f, 1.0f}, {22050.0f, 0.0f, 1.0f, 0.0f},
        {22050.0f, 4.605f, 0.5f, 1.0f},    {32000.0f, 0.0f, 1.0f, 0.0f},   {44100.0f, 0.0f, 1.0f, 0.0f},
        {44100.0f, 4.605f, 0.0f, 1.0f},    {192000.0f, 0.0f, 1.0f, 0.0f},  {192000.0f, 4.605f, 0.0f, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, depth " << r.depth << ", centre " << r.centre);
        const float centre = phaserCentre(r.depth, r.centre, 1.0f / r.rate);
        const float a = phaserCoefficient(r.depth, r.shape, centre);
        const float step = float(std::exp(r.depth * r.shape + centre));
        EXPECT_GT(a, -1.0f);
        EXPECT_LT(a, 1.0f);
        if (step < kLargestCornerStep)
            EXPECT_FLOAT_EQ(a, 1.0f - step);
        else
            EXPECT_FLOAT_EQ(a, 1.0f - kLargestCornerStep);
    }
    // 10 kHz at 44.1 kHz is inside the law.
    EXPECT_LT(std::exp(phaserCentre(0.0f, 1.0f, 1.0f / 44100.0f)), kLargestCornerStep);
}

// A block holding a NaN or an infinity anywhere in its frames tells; finite
// values of any size and frames outside the block do not.
TEST(FilterStages, HoldsNonFiniteFindsWhatIsNotFinite)
{
    struct Row
    {
        const char* what;
        float value;
        int at;
        bool found;
    };
    const Row rows[] = {
        {"finite", 1e30f, 3, false},       {"largest", 3.4e38f, 3, false}, {"NaN", std::nanf(""), 3, true},
        {"infinity", INFINITY, 7, true},   {"minus infinity", -INFINITY, 4, true},
        {"before the offset", std::nanf(""), 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        float left[8] = {}, right[8] = {};
        right[r.at] = r.value;
        float* channels[2] = {left, right};
        EXPECT_EQ(holdsNonFinite(channels, 2, 2, 6), r.found);
    }
}

// ---------------------------------------------------------------------------
// Waveshaper stage

TEST(WaveshaperStage, OneStepTable)
{
    struct Case
    {
        const char* what;
        float sign, previous, x;
        float out, signAfter, previousAfter;
    };
    // Threshold 0.25 throughout.
    const Case cases[] = {
        {"both below: the average", 1.0f, 0.1f, 0.2f, 0.15f, 1.0f, 0.2f},
        {"crossing up", 1.0f, 0.1f, 0.4f, 0.2125f, 1.0f, 0.4f},
        {"crossing down", 1.0f, 0.4f, 0.1f, 0.2125f, 1.0f, 0.1f},
        {"both above: the threshold", 1.0f, 0.3f, 0.5f, 0.25f, 1.0f, 0.5f},
        {"both at the threshold", 1.0f, 0.25f, 0.25f, 0.25f, 1.0f, 0.25f},
        {"reaching the threshold from below", 1.0f, 0.15f, 0.25f, 0.2f, 1.0f, 0.25f},
        {"leaving the threshold downwards", 1.0f, 0.25f, 0.15f, 0.2f, 1.0f, 0.15f},
        {"negative polarity, below", -1.0f, 0.1f, -0.2f, -0.15f, -1.0f, 0.2f},
        {"negative polarity, above", -1.0f, 0.3f, -0.5f, -0.25f, -1.0f, 0.5f},
        // The previous value is mirrored, held at the threshold beyond it.
        {"polarity change, previous above", 1.0f, 0.4f, -0.1f, 0.075f, -1.0f, 0.1f},
        {"polarity change, previous below", 1.0f, 0.2f, -0.1f, 0.05f, -1.0f, 0.1f},
        {"polarity change into the clip", 1.0f, 0.4f, -0.5f, -0.0833333f, -1.0f, 0.5f},
        {"polarity change back up", -1.0f, 0.1f, 0.3f, 0.096875f, 1.0f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveshaperStage stage{c.sign, c.previous, 0.25f};
        const float y = stage.process(c.x);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, c.out, 1e-6f);
        EXPECT_EQ(stage.sign, c.signAfter);
        EXPECT_FLOAT_EQ(stage.previous, c.previousAfter);
    }
}

TEST(WaveshaperStage, DrivenSineClipsAtExactlyTheThreshold)
{
    WaveshaperStage stage{1.0f, 0.0f, 0.25f};
    float highest = 0.0f, lowest = 0.0f;
    for (int n = 0; n < 48000; ++n) {
        const float y = stage.process(float(2.0 * std::sin(2.0 * kPi * 100.0 * n / 48000.0)));
        highest = std::max(highest, y);
        lowest = std::min(lowest, y);
    }
    EXPECT_EQ(highest, 0.25f);
    EXPECT_EQ(lowest, -0.25f);
}

TEST(WaveshaperStage, BelowTheThresholdAveragesConsecutiveSamples)
{
    // Half a sample late: each output is the mean of this input and the one
    // before, across polarity changes too.
    WaveshaperStage stage{1.0f, 0.0f, 0.25f};
    float before = 0.0f;
    for (int n = 0; n < 2000; ++n) {
        const float x = float(0.24 * std::sin(0.37 * n) * std::cos(0.011 * n));
        EXPECT_EQ(stage.process(x), (x + before) * 0.5f) << "sample " << n;
        before = x;
    }
}
