// The two vocoders: default bands, identical rendering of both types, the
// envelopes' hold, band count changes, the formant resampling, the digital
// engine's frame lag, the gradual clearing after a mode change and the
// control rate at low sample rates.
#include "support/ModuleRig.h"

#include "engine/core/Part.h"
#include "engine/instruments/Vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

// Drives one vocoder in place: block() fills both channels, process() writes its output over them,
// and the reference block() answers is the left buffer itself, good only until the next call. The
// sample clock runs on over the calls, so a signal computed from the sample number keeps its phase
// across blocks of any length. The constructor's block length sizes the buffers, so frames must
// not exceed it.
struct VocoderRig
{
    explicit VocoderRig(const char* type = "Vocoder", float rate = 44100.0f, int block = 512)
        : rig(type, rate, block)
    {
        // Null when the named type is not built on Vocoder, so both registered types must derive
        // from it for these tests to run.
        vocoder = dynamic_cast<Vocoder*>(rig.module());
        left.assign(size_t(block), 0.0f);
        right.assign(size_t(block), 0.0f);
    }
    // One block: the modulator on the left, the carrier on the right, each a
    // function of the running sample; answers the left output.
    template <class Mod, class Car> const std::vector<float>& block(int frames, Mod modulator, Car carrier)
    {
        for (int n = 0; n < frames; ++n) {
            left[size_t(n)] = modulator(clock + n);
            right[size_t(n)] = carrier(clock + n);
        }
        clock += frames;
        // Made anew for each block, since process() may change it. The answer is dropped here; the
        // tail check below calls process() itself to read it.
        unsigned flags = 2u;
        float* buffers[2] = {left.data(), right.data()};
        vocoder->process(nullptr, buffers, frames, &flags, 0);
        return left;
    }
    void set(int index, float value) { vocoder->setParameter(index, value); }

    testsupport::ModuleRig rig;
    Vocoder* vocoder = nullptr;
    std::vector<float> left, right;
    long long clock = 0;
};

// Seeded noise that ignores the sample number. block() takes its functors by value, so a Noise
// passed in starts from the same state at each call, even a named one: equal seeds give equal
// blocks.
struct Noise
{
    explicit Noise(unsigned seed, float level = 0.3f) : random(seed), white(-level, level) {}
    float operator()(long long) { return white(random); }
    std::mt19937 random;
    std::uniform_real_distribution<float> white;
};

struct Sine
{
    float hz, level = 0.5f;
    // The pitch is reckoned at 44100 Hz whatever the rig's rate: in a 16000 Hz rig, 300 sounds at
    // 300 * 16000 / 44100, about 109 Hz.
    float operator()(long long n) const { return level * std::sin(6.2831853f * hz * float(n) / 44100.0f); }
};

TEST(VocoderDefaults, AnalogWithFourteenLogarithmicBandsFromTheLeft)
{
    VocoderRig v;
    ASSERT_NE(v.vocoder, nullptr);
    v.block(64, Sine{1000.0f}, Noise(1));
    EXPECT_EQ(v.vocoder->mode(), Vocoder::kAnalog);
    EXPECT_FALSE(v.vocoder->modulatorOnRight());
    EXPECT_EQ(v.vocoder->decimation(), 2);
    ASSERT_EQ(v.vocoder->bandCount(), 14);
    // Holds only for the decimation of 2 asserted above: the control rate is 22050 Hz, so one
    // radian per control step is about 3509 Hz and the 100 Hz band sits near 0.0285.
    const float toHz = 44100.0f / (2.0f * 6.2831853f); // control-rate radians to Hz
    EXPECT_NEAR(v.vocoder->bandCentre(0) * toHz, 100.0f, 0.5f);
    EXPECT_NEAR(v.vocoder->bandCentre(13) * toHz, 6000.0f, 30.0f);
    // Logarithmic spacing means one ratio between neighbours: from 100 to 6000 Hz in 13 steps it
    // is the 13th root of 60, about 1.37.
    const float step = v.vocoder->bandCentre(1) / v.vocoder->bandCentre(0);
    for (int i = 1; i < 14; ++i)
        EXPECT_NEAR(v.vocoder->bandCentre(i) / v.vocoder->bandCentre(i - 1), step, 1e-3f) << i;
    // Right from a half up.
    v.set(Vocoder::kModulator, 0.5f);
    EXPECT_TRUE(v.vocoder->modulatorOnRight());
}

TEST(VocoderTypes, BothRenderTheSameInputIdentically)
{
    VocoderRig a("Vocoder"), b("MIDIVocoder");
    ASSERT_NE(b.vocoder, nullptr);
    EXPECT_NE(a.vocoder->getParameterInfo(Vocoder::kBands)->type, b.vocoder->getParameterInfo(Vocoder::kBands)->type)
        << "each type has parameter types of its own";
    // The rigs live through both passes, so the second one also compares the change from Analog to
    // Digital, with the first pass's states still to be cleared.
    for (int mode : {1, 0}) {
        for (VocoderRig* r : {&a, &b}) {
            r->set(Vocoder::kMode, float(mode));
            r->set(Vocoder::kBands, 0.8f);
            r->set(Vocoder::kFormant, 0.7f);
        }
        Noise na(4), nb(4);
        for (int n = 0; n < 12; ++n) {
            const std::vector<float> outA = a.block(512, Sine{440.0f}, na);
            const std::vector<float>& outB = b.block(512, Sine{440.0f}, nb);
            // Compares bits, not values: even a zero of the other sign fails.
            ASSERT_EQ(std::memcmp(outA.data(), outB.data(), 512 * sizeof(float)), 0) << "mode " << mode << " block " << n;
        }
    }
}

TEST(VocoderEnvelopes, NeverFallWithReleaseAtTheTop)
{
    // 0.99 is the lowest release tested that must hold, 1.0 the top. 0.5 is the counter-check: its
    // envelopes have to fall, which shows that the silent modulator would expose a release that
    // does not hold.
    for (float release : {0.99f, 1.0f, 0.5f}) {
        VocoderRig v;
        v.set(Vocoder::kRelease, release);
        v.block(512, Noise(2), Noise(3));
        std::vector<float> before(14);
        for (int i = 0; i < 14; ++i)
            before[size_t(i)] = v.vocoder->band(i).envelope;
        const float highBefore = v.vocoder->highEnvelope();
        bool fell = false;
        for (int n = 0; n < 20; ++n) {
            v.block(512, [](long long) { return 0.0f; }, Noise(3));
            for (int i = 0; i < 14; ++i) {
                // Measured against the block before, not the start, so a dip that recovers later
                // still counts.
                fell |= v.vocoder->band(i).envelope < before[size_t(i)];
                before[size_t(i)] = v.vocoder->band(i).envelope;
            }
        }
        fell |= v.vocoder->highEnvelope() < highBefore;
        EXPECT_EQ(fell, release < 0.99f) << release;
    }
}

TEST(VocoderBands, RaisedBandsStartFromZeroLoweredOnesKeepTheirStates)
{
    VocoderRig v;
    v.set(Vocoder::kBands, 1.0f);
    v.block(512, Noise(5), Noise(6)); // an even count: the next sample runs no control step
    ASSERT_EQ(v.vocoder->bandCount(), 24);
    std::vector<Vocoder::Band> kept(24);
    for (int i = 0; i < 24; ++i)
        kept[size_t(i)] = v.vocoder->band(i);
    v.set(Vocoder::kBands, 0.3f); // 10 bands
    // A single sample takes up the new count without a control step, so the kept bands can be
    // compared for exact equality.
    v.block(1, Noise(5), Noise(6));
    ASSERT_EQ(v.vocoder->bandCount(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(v.vocoder->band(i).s1, kept[size_t(i)].s1) << i;
        EXPECT_EQ(v.vocoder->band(i).t3, kept[size_t(i)].t3) << i;
        EXPECT_EQ(v.vocoder->band(i).envelope, kept[size_t(i)].envelope) << i;
    }
    // Makes the sample count even (514) while 10 bands run, so that the raise below again lands on
    // a sample without a control step and the new bands are read before any input reaches them.
    v.block(1, Noise(5), Noise(6)); // even again
    v.set(Vocoder::kBands, 1.0f);
    v.block(1, Noise(5), Noise(6));
    ASSERT_EQ(v.vocoder->bandCount(), 24);
    for (int i = 10; i < 24; ++i) {
        // Proves the zeros below come from the raise: these bands did hold something before.
        ASSERT_NE(kept[size_t(i)].s1, 0.0f) << i;
        EXPECT_EQ(v.vocoder->band(i).s1, 0.0f) << i;
        EXPECT_EQ(v.vocoder->band(i).t4, 0.0f) << i;
        EXPECT_EQ(v.vocoder->band(i).envelope, 0.0f) << i;
    }
}

TEST(VocoderDigital, FormantShiftResamplesEachModulatorFrame)
{
    struct Row
    {
        float value;
        int length;
        int tolerance;
    };
    // The lengths are 720 entries halved at the top, about doubled at the bottom and untouched in
    // the middle, where no rounding is allowed for.
    for (const Row& r : {Row{1.0f, 360, 2}, Row{0.0f, 1438, 2}, Row{0.5f, 720, 0}}) {
        VocoderRig v;
        v.set(Vocoder::kMode, 0.0f);
        v.set(Vocoder::kFormant, r.value);
        // 3072 samples are 1536 control steps, enough for two runs of 720.
        for (int n = 0; n < 6; ++n)
            v.block(512, Noise(7), Noise(8));
        EXPECT_NEAR(v.vocoder->lastAnalysisLength(), r.length, r.tolerance) << r.value;
        EXPECT_LE(v.vocoder->lastAnalysisLength(), Vocoder::kScratch);
    }
}

TEST(VocoderDigital, LagsTheCarrierBySevenHundredTwentyControlSteps)
{
    VocoderRig v;
    v.set(Vocoder::kMode, 0.0f);
    v.set(Vocoder::kVocHigh, 0.0f); // the vocoded path alone
    const long long burst = 3000;
    // Placed by the running sample, so the burst starts at sample 3000, inside the sixth block,
    // wherever the block borders fall.
    auto carrier = [burst](long long n) {
        return n >= burst && n < burst + 64 ? float(std::sin(0.3 * double(n - burst))) : 0.0f;
    };
    Noise modulator(9);
    std::vector<float> out;
    for (int n = 0; n < 12; ++n) {
        const std::vector<float>& b = v.block(512, modulator, carrier);
        out.insert(out.end(), b.begin(), b.end());
    }
    auto peakBetween = [&](long long from, long long to) {
        float peak = 0.0f;
        for (long long i = from; i < to; ++i)
            peak = std::max(peak, std::fabs(out[size_t(i)]));
        return peak;
    };
    // 720 control steps at decimation 2 are 1440 samples, so the burst is due from sample 4440;
    // the 6144 samples rendered reach well past this window.
    const float arrived = peakBetween(burst + 1440, burst + 1440 + 200);
    EXPECT_GT(arrived, 1e-3f);
    // Up to 20 samples before it is due, the output must stay 60 dB below the arrived burst, so an
    // undelayed leak of the carrier fails.
    EXPECT_LT(peakBetween(burst, burst + 1440 - 20), arrived * 1e-3f);
}

TEST(VocoderModes, AChangeClearsTheOtherEngineGradually)
{
    VocoderRig v;
    v.block(512, Noise(10), Noise(11));
    v.set(Vocoder::kMode, 0.0f); // Digital: one band a block
    EXPECT_EQ(v.vocoder->bandsToClear(), 24);
    for (int n = 1; n <= 24; ++n) {
        // The length of the block does not matter to this count: 128 samples clear one band, as
        // any other block would.
        v.block(128, Noise(10), Noise(11));
        EXPECT_EQ(v.vocoder->bandsToClear(), 24 - n);
        EXPECT_EQ(v.vocoder->band(24 - n).s1, 0.0f);
        // Clearing runs from band 23 down. Only the 14 default bands have been fed, so the next
        // band is checked for leftovers from n = 10 on, where band 14 is cleared and 13 still
        // holds; the first condition keeps the last round from asking for band -1.
        if (24 - n > 0 && 24 - n - 1 < 14) {
            EXPECT_NE(v.vocoder->band(24 - n - 1).s1, 0.0f) << "band " << 24 - n - 1 << " is not cleared yet";
        }
    }
    v.set(Vocoder::kMode, 1.0f); // Analog: one frame entry a sample
    EXPECT_EQ(v.vocoder->entriesToClear(), 720);
    v.block(500, Noise(10), Noise(11));
    EXPECT_EQ(v.vocoder->entriesToClear(), 220);
    // 220 entries are left after 500 samples, and entry 100 is still among them: the clearing
    // works down from the end of the buffers.
    EXPECT_NE(v.vocoder->frameBuffer(0)[100], 0.0f);
    v.block(220, Noise(10), Noise(11));
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < Vocoder::kFrame; ++i)
            ASSERT_EQ(v.vocoder->frameBuffer(b)[i], 0.0f) << "buffer " << b << ", entry " << i;
}

TEST(VocoderRates, BelowTwentyTwoKilohertzEverySampleIsAControlStep)
{
    for (int mode : {0, 1}) {
        VocoderRig v("Vocoder", 16000.0f);
        EXPECT_EQ(v.vocoder->decimation(), 1);
        v.set(Vocoder::kMode, float(mode));
        v.set(Vocoder::kVocHigh, 0.0f);
        float peak = 0.0f;
        // 5120 samples, well past the digital engine's lag, which is 720 samples when each sample
        // is a control step.
        for (int n = 0; n < 10; ++n)
            for (float x : v.block(512, Sine{300.0f}, Noise(12)))
                peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 1e-3f) << "mode " << mode;
        EXPECT_TRUE(std::isfinite(peak));
    }
}

// Full-band noise on both inputs opens the high band wide (its gain is 125
// at the default), far past what a voice does: the output is loud by design,
// and still finite and free of denormals at every rate and block length, and
// it stops 0.2 s after the input does.
TEST(VocoderLoudInput, StaysFiniteAndEndsWithItsTail)
{
    for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
        for (int mode : {0, 1}) {
            for (int block : {1, 64, 512}) {
                // Prepared for 512 frames whatever length is played, so the shorter blocks also
                // test a host that sends less than the maximum.
                VocoderRig v("Vocoder", rate, 512);
                v.set(Vocoder::kMode, float(mode));
                Noise a(1, 0.5f), b(2, 0.5f);
                // The outer loop stops at the first bad block; within it a later sample overwrites
                // an earlier one, so the text names that block's last bad sample.
                std::string fault;
                for (int done = 0; done < int(rate) / 2 && fault.empty(); done += block) {
                    const std::vector<float>& out = v.block(block, a, b);
                    for (int i = 0; i < block; ++i)
                        if (!std::isfinite(out[size_t(i)]) || (out[size_t(i)] != 0.0f && std::fabs(out[size_t(i)]) < 1.2e-38f))
                            fault = "sample " + std::to_string(done + i);
                }
                EXPECT_EQ(fault, "") << rate << " Hz, mode " << mode << ", blocks of " << block;
                // Silent input: 0.2 s of tail, then flagged silent.
                int silentAfter = -1;
                // Buffers and flags are set again for each block because process() writes its
                // output and its answer into them; left alone, the tail would be fed back as
                // input.
                for (int done = 0; done < int(rate) / 2; done += block) {
                    unsigned flags = 2u | unsigned(kProcessNoInput);
                    std::fill(v.left.begin(), v.left.end(), 0.0f);
                    std::fill(v.right.begin(), v.right.end(), 0.0f);
                    float* buffers[2] = {v.left.data(), v.right.data()};
                    v.vocoder->process(nullptr, buffers, block, &flags, 0);
                    if ((flags & 2u) && silentAfter < 0)
                        silentAfter = done;
                }
                // silentAfter is the start of the first block flagged silent, hence the tolerance
                // of a block. At 44100 Hz the tail is 8820 samples; in blocks of 512 the next
                // block starts at 9216, 396 later. A module that does not flag silence leaves -1
                // and fails.
                EXPECT_NEAR(silentAfter, int(rate * 0.2f), block + 1) << rate << " Hz, mode " << mode;
            }
        }
    }
}

} // namespace
