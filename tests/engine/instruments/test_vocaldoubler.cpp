// The vocal doubler driven as a module: voice drift limits, stereo
// placement, the fade of surplus voices, silence and what reaches the output.
#include "InstrumentRig.h"
#include "support/ModuleRig.h"

#include "engine/instruments/VocalDoubler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace Nox::T8;
using instruments_test::measuredPitch;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 512;

// The level and frequency are captured by value, so the function stays valid after this call
// returns. It takes an absolute frame number, which keeps the phase continuous across blocks.
std::function<float(int)> sine(double hz, double level = 0.5)
{
    return [=](int i) { return float(level * std::sin(2.0 * M_PI * hz * i / kRate)); };
}

// Feeds the same signal to both channels and processes it in place. `done` counts frames over all
// calls, silent ones too, so a test may mix `block` and `render` without a jump in the input's
// phase.
struct DoublerRig
{
    DoublerRig() : rig("VocalDoubler", kRate, kBlock) { module = dynamic_cast<VocalDoubler*>(rig.module()); }
    // Sets a parameter from its display text, so tests can ask for "8" voices without knowing how
    // the count maps to 0..1.
    void setText(int index, const char* text)
    {
        const vxParameterType* type = module->getParameterInfo(index)->type;
        module->setParameter(index, type->parseText(text, 0.0f));
    }
    // Renders straight into the module; `silentInput` sets the silent flag.
    unsigned block(const std::function<float(int)>& signal, int n, bool silentInput = false)
    {
        // n must not exceed kBlock, the size of both buffers.
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = silentInput ? 0.0f : signal(done + i);
            right[size_t(i)] = left[size_t(i)];
        }
        done += n;
        float* buffers[2] = {left.data(), right.data()};
        // Bit 1 tells the module that its input is silent. The returned flags may carry bit 2, by
        // which the module says that its output is silent.
        unsigned flags = silentInput ? 1u : 0u;
        module->process(nullptr, buffers, n, &flags, 0);
        return flags;
    }
    // Replaces the output of the previous call. `afterBlock` runs after each block, which lets a
    // test check state that might break its limit only for a moment.
    void render(const std::function<float(int)>& signal, int frames, const std::function<void()>& afterBlock = {})
    {
        outL.clear();
        outR.clear();
        for (int at = 0; at < frames; at += kBlock) {
            const int n = std::min(kBlock, frames - at);
            block(signal, n);
            outL.insert(outL.end(), left.begin(), left.begin() + n);
            outR.insert(outR.end(), right.begin(), right.begin() + n);
            if (afterBlock)
                afterBlock();
        }
    }

    testsupport::ModuleRig rig;
    VocalDoubler* module = nullptr;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    std::vector<float> outL, outR;
    int done = 0;
};

TEST(VocalDoublerModule, NoVariationKeepsDeviationAndDelayAtZero)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    r.module->setParameter(VocalDoubler::kPitch, 0.0f);
    r.module->setParameter(VocalDoubler::kDelay, 0.0f);
    r.setText(VocalDoubler::kVoiceNum, "8");
    r.render(sine(220.0), int(kRate), [&] {
        for (int i = 0; i < r.module->voiceCount(); ++i) {
            ASSERT_EQ(r.module->voice(i).deviation, 0.0f) << i;
            ASSERT_EQ(r.module->voice(i).maxDelay, 0.0f) << i;
        }
    });
    // Shows that the loops above did look at eight voices and did not pass for want of any.
    EXPECT_EQ(r.module->voiceCount(), 8);
}

TEST(VocalDoublerModule, CopiesWithoutPitchVariationStayAtTheInputPitch)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    r.module->setParameter(VocalDoubler::kPitch, 0.0f);
    // Mutes the lead, so the measured pitch is that of the copies alone.
    r.module->setParameter(VocalDoubler::kLeadVol, 0.0f);
    r.render(sine(220.0), int(kRate));
    const double hz = measuredPitch(r.outL, kRate);
    // The deviation in cents: 10 cents at 220 Hz are about 1.3 Hz.
    EXPECT_NEAR(1200.0 * std::log2(hz / 220.0), 0.0, 10.0);
}

TEST(VocalDoublerModule, WithTheCopiesMutedTheOutputIsTheInputTimesTheLeadGain)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    ASSERT_EQ(r.module->voiceCount(), 4);
    r.module->setParameter(VocalDoubler::kDoubVol, 0.0f);
    r.module->prepare(nullptr); // gains start at their targets
    const auto in = sine(220.0);
    r.render(in, 8192);
    // The product is 0.99998, so at the default volume the lead passes at practically unity gain.
    const float lead = 2.0f * 0.7071f * 0.7071f;
    for (int i = 0; i < 8192; ++i) {
        ASSERT_NEAR(r.outL[size_t(i)], in(i) * lead, 1e-6f) << i;
        ASSERT_NEAR(r.outR[size_t(i)], in(i) * lead, 1e-6f) << i;
    }
}

TEST(VocalDoublerModule, OneVoiceMovesTheLeadLeftAndTheCopyRight)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(VocalDoubler::kVoiceNum, "1");
    r.setText(VocalDoubler::kSpread, "100");
    r.render(sine(220.0), 4096);
    EXPECT_NEAR(r.module->leadPanLeft(), 1.0f, 1e-6f);
    EXPECT_NEAR(r.module->leadPanRight(), 0.0f, 1e-6f);
    const VocalDoublerVoice& v = r.module->voice(0);
    EXPECT_NEAR(v.gainL, 0.0f, 1e-6f);
    // All of the copy is on the right, opposite the lead, which has moved fully to the left.
    EXPECT_NEAR(v.gainR, 0.75f, 1e-6f); // 0.5 x (1 + 0.5 x full spread)
    r.setText(VocalDoubler::kSpread, "0");
    r.render(sine(220.0), 4096);
    EXPECT_NEAR(r.module->leadPanRight(), 1.0f, 1e-6f);
    EXPECT_NEAR(r.module->voice(0).gainL, r.module->voice(0).gainR, 1e-6f);
}

TEST(VocalDoublerModule, LoweringTheCountFadesTheSurplusVoicesOutFirst)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(VocalDoubler::kVoiceNum, "8");
    r.render(sine(220.0), 8192);
    ASSERT_EQ(r.module->voiceCount(), 8);
    r.setText(VocalDoubler::kVoiceNum, "2");
    // The count must not fall at once: voices 2 to 7 are still needed while they fade.
    EXPECT_EQ(r.module->voiceCount(), 8);
    // 0.058 s are 2557 frames.
    const int fadeFrames = int(kRate * 0.058f);
    int frames = 0;
    while (r.module->voiceCount() == 8 && frames < 4 * fadeFrames) {
        // Blocks of 64 fix the end of the fade to within 64 frames; the first multiple of 64 that
        // reaches 2557 is 2560.
        r.block(sine(220.0), 64);
        frames += 64;
        // Once the count has dropped, voices 2 to 7 are no longer in use, so their fades must not
        // be checked.
        if (r.module->voiceCount() != 8)
            break;
        for (int i = 2; i < 8; ++i)
            ASSERT_GT(r.module->voice(i).fade, 0.0f) << "voice " << i << " after " << frames;
    }
    EXPECT_EQ(r.module->voiceCount(), 2);
    EXPECT_GE(frames, fadeFrames);
    EXPECT_LE(frames, fadeFrames + 64);
    // Raising the count again fades the voices back in.
    r.setText(VocalDoubler::kVoiceNum, "4");
    r.block(sine(220.0), 64);
    EXPECT_EQ(r.module->voiceCount(), 4);
    EXPECT_GT(r.module->voice(3).fade, 0.0f);
    // One block of 64 covers about 2.5 percent of the fade, so the voice has started but is far
    // from full.
    EXPECT_LT(r.module->voice(3).fade, 0.1f);
}

// The copies read up to a second back: silent input stops the module once
// the whole line has taken in silence, not before.
TEST(VocalDoublerModule, SilentInputStopsOnceTheLineIsSilent)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    r.render(sine(220.0), 4096);
    // The line holds a second of sound, 44100 frames, and one more is needed before the oldest
    // sound has left it.
    const int tail = int(kRate) + 1;
    int frames = 0;
    unsigned flags = 0;
    while (!(flags & 2u) && frames < 10 * tail) {
        flags = r.block(sine(220.0), 64, true);
        frames += 64;
    }
    EXPECT_TRUE(flags & 2u);
    EXPECT_GE(frames, tail);
    EXPECT_LE(frames, tail + 128);
    // A signal must wake the module again: the first block with input may not be flagged as
    // silent.
    EXPECT_FALSE(r.block(sine(220.0), 64) & 2u);
}

TEST(VocalDoublerModule, ExtremeDriftStaysInsideTheLineAndFinite)
{
    DoublerRig r;
    ASSERT_NE(r.module, nullptr);
    // The largest pitch and delay variation with 32 voices, to push the read positions as far back
    // in the line as the settings allow.
    r.module->setParameter(VocalDoubler::kPitch, 1.0f);
    r.module->setParameter(VocalDoubler::kPitchSpeed, 0.0f);
    r.module->setParameter(VocalDoubler::kDelay, 1.0f);
    r.setText(VocalDoubler::kVoiceNum, "32");
    // A sweep and a noise-like mix so the period estimate keeps moving.
    auto signal = [](int i) {
        const double t = i / double(kRate);
        // The phase grows with t squared, so the sweep rises from 80 Hz to 1880 Hz over the three
        // seconds. The two parts together stay within 0.5.
        return float(0.4 * std::sin(2.0 * M_PI * (80.0 + 300.0 * t) * t) + 0.1 * std::sin(i * 1.7 + i * 0.013 * i));
    };
    float peak = 0.0f;
    r.render(signal, 3 * int(kRate), [&] {
        for (int i = 0; i < r.module->voiceCount(); ++i) {
            const VocalDoublerVoice& v = r.module->voice(i);
            ASSERT_LE(v.delay, kRate) << i;
            // The delay a voice is heading for has the same limit of one second as the current
            // one, or the next move would read past the line.
            ASSERT_LE(v.nextDelay, kRate) << i;
        }
        for (float x : r.left)
            peak = std::max(peak, std::fabs(x));
    });
    EXPECT_TRUE(std::isfinite(peak));
    // A loose bound: 32 copies of an input within 0.5 must not add up without limit.
    EXPECT_LT(peak, 4.0f);
}

} // namespace
