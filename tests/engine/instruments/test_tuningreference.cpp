// The tuning reference: the tone's pitch and level from its parameters, the
// fade of its wave, its switch, and untouched input while it is off.
#include "SmallInstrumentRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/Part.h"
#include "engine/instruments/TuningReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::TuningReference;

// Holds the module through `rig` and a typed pointer to it, which stays null if the cast fails, so
// tests check it before use. `render` calls `process` directly, which lets a test choose the flags
// and the buffer contents the module meets.
struct ToneRig
{
    explicit ToneRig(float rate = 44100.0f) : rig("TuningReference", rate, 512)
    {
        tone = dynamic_cast<TuningReference*>(rig.module());
    }
    // Renders `frames` onto `input` (silence when empty), in blocks of 512;
    // answers the left channel and the last block's flags.
    std::vector<float> render(int frames, const std::vector<float>& input = {}, unsigned* lastFlags = nullptr)
    {
        std::vector<float> out;
        std::vector<float> left(512), right(512);
        for (int done = 0; done < frames; done += 512) {
            const int n = std::min(512, frames - done);
            // Bit 2 goes in set in each block, so a test that finds it clear afterwards knows the
            // module cleared it.
            unsigned flags = 2u;
            if (input.empty()) {
                flags |= Nox::T8::kProcessNoInput | Nox::T8::kProcessNoOutput;
                std::fill(left.begin(), left.end(), 12345.0f); // stale memory
                std::fill(right.begin(), right.end(), 12345.0f);
            } else {
                std::copy(input.begin() + done, input.begin() + done + n, left.begin());
                std::copy(input.begin() + done, input.begin() + done + n, right.begin());
            }
            float* buffers[2] = {left.data(), right.data()};
            tone->process(nullptr, buffers, n, &flags, 0);
            // While the no-output flag stands, the buffers may still hold the stale 12345 values,
            // so zeros are stored in their place. The result has `frames` samples either way.
            if (!(flags & Nox::T8::kProcessNoOutput))
                out.insert(out.end(), left.begin(), left.begin() + n);
            else
                out.insert(out.end(), size_t(n), 0.0f);
            if (lastFlags)
                *lastFlags = flags;
        }
        return out;
    }
    void set(int index, float value) { tone->setParameter(index, value); }

    testsupport::ModuleRig rig;
    TuningReference* tone = nullptr;
};

TEST(TuningReferenceTone, SoundsTheNoteAtTheReferencePitch)
{
    struct Row
    {
        int reference;
        int note;
        double hz;
    };
    // The expected pitch is reference x 2^((note - 69) / 12): 81 is an octave above 440 and gives
    // 880, 57 is an octave below 480 and gives 240.
    for (const Row row : {Row{440, 69, 440.0}, Row{432, 69, 432.0}, Row{440, 81, 880.0}, Row{480, 57, 240.0}}) {
        SCOPED_TRACE(row.hz);
        ToneRig r;
        ASSERT_NE(r.tone, nullptr);
        // The knob spans 400 to 480 Hz: 432 becomes 0.4, 440 becomes 0.5 and 480 becomes 1.0.
        r.set(TuningReference::kReference, float(row.reference - 400) / 80.0f);
        // The extra 0.1 keeps the value just above the note's own step, so float rounding cannot
        // drop it to the note below: 69 gives 69.1 / 127 = 0.5441.
        r.set(TuningReference::kNote, (float(row.note) + 0.1f) / 127.0f);
        r.set(TuningReference::kOn, 1.0f);
        EXPECT_NEAR(measuredPitch(r.render(44100), 44100.0), row.hz, row.hz * 0.001);
    }
}

TEST(TuningReferenceTone, TheWaveFadesFromTheCubicToASineAsThePitchRises)
{
    ToneRig r;
    r.set(TuningReference::kNote, 81.1f / 127.0f);
    // The increment is twice the cycles per sample, as the phase runs from -1 to 1: note 81 is 880
    // Hz, and 2 x 880 / 44100 = 0.0399.
    EXPECT_NEAR(r.tone->increment(), 0.0399f, 1e-4f);
    // b = (0.0399 - 0.02) x 10 = 0.199.
    EXPECT_NEAR(TuningReference::sineShare(r.tone->increment()), 0.199 * (2.0 - 0.199), 1e-3);
    // The fade begins at 0.02 and b reaches 1 at 0.12, so 0.0199 is still the pure cubic and 0.13
    // is held at the pure sine.
    EXPECT_EQ(TuningReference::sineShare(0.0199f), 0.0f);
    EXPECT_EQ(TuningReference::sineShare(0.13f), 1.0f);
    // 0.577 is close to 1/sqrt(3), where p - p^3 has its peak of 0.385. The sine is scaled by that
    // same number, so the two ends of the fade peak alike.
    for (float p : {-0.8f, -0.3f, 0.25f, 0.577f, 0.9f}) {
        EXPECT_FLOAT_EQ(TuningReference::wave(p, 0.0f), p - p * p * p);
        EXPECT_NEAR(TuningReference::wave(p, 1.0f), 0.385f * std::sin(float(M_PI) * p), 1e-6f);
    }
}

TEST(TuningReferenceTone, FullLevelPeaksNearHalfAndTheSwitchActsFromHalf)
{
    ToneRig r;
    r.set(TuningReference::kLevel, 1.0f);
    r.set(TuningReference::kOn, 0.5f);
    EXPECT_FLOAT_EQ(r.tone->gainTarget(), 1.3f);
    char text[vxParameterType::kTextSize] = {};
    r.tone->getParameterInfo(TuningReference::kOn)->type->getValueText(text, 0.5f);
    EXPECT_STREQ(text, "On");
    const std::vector<float> out = r.render(44100);
    // 0.385 x 1.3 is 0.5005. The first half second is skipped so that the gain has reached its
    // target.
    EXPECT_NEAR(peakOf(out, 22050), 0.385f * 1.3f, 0.003f);
    r.set(TuningReference::kOn, 0.4999f);
    EXPECT_EQ(r.tone->gainTarget(), 0.0f);
    r.tone->getParameterInfo(TuningReference::kOn)->type->getValueText(text, 0.4999f);
    EXPECT_STREQ(text, "Off");
    // Off glides to silence.
    const std::vector<float> fading = r.render(44100);
    // The first 64 frames must still be audible: a switch that cut the tone at once would fail
    // here.
    EXPECT_GT(peakOf(fading, 0, 64), 0.1f);
    EXPECT_LT(peakOf(fading, 22050), 1e-6f);
    // A further second must be exactly zero, so the glide has to end and not just go on shrinking.
    EXPECT_EQ(peakOf(r.render(44100), 22050), 0.0f);
}

TEST(TuningReferenceTone, OffItLeavesTheInputAloneAndRendersNothingIntoSilence)
{
    ToneRig r;
    std::vector<float> input(2048);
    // The 1e-30 matters at i = 0, where the sine is 0; elsewhere it is lost in rounding. The exact
    // comparison below thus also notices a change to a tiny sample.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::sin(0.01 * double(i))) * 0.3f + 1e-30f;
    unsigned flags = 0;
    EXPECT_EQ(r.render(2048, input, &flags), input);
    EXPECT_FALSE(flags & (2u | Nox::T8::kProcessNoOutput));
    r.render(512, {}, &flags);
    EXPECT_TRUE(flags & Nox::T8::kProcessNoOutput) << "nothing rendered into silent buffers";
    // On over silence: the stale buffers are cleared before the tone is added.
    r.set(TuningReference::kOn, 1.0f);
    const std::vector<float> out = r.render(512, {}, &flags);
    EXPECT_FALSE(flags & Nox::T8::kProcessNoOutput);
    // The tone alone peaks near 0.5 at full level, so anything above 0.6 would mean that some of
    // the stale 12345 was left under it.
    EXPECT_LT(peakOf(out), 0.6f);
}

// Collects the values of kind 1 notices for the On parameter and drops all others, so the test can
// count how often the switch was reported.
struct OnNotices : vxObserver
{
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1 && id == TuningReference::kOn)
            values.push_back(value);
    }
    std::vector<float> values;
};

TEST(TuningReferenceTone, SwitchOffMessageTurnsTheToneOffWithItsNotice)
{
    ToneRig r;
    r.set(TuningReference::kOn, 1.0f);
    // Lets the gain rise first, so that the message has a sounding tone to turn off.
    r.render(4096);
    OnNotices notices;
    r.tone->getOrCreateObserverChain()->addObserver(&notices);
    EXPECT_TRUE(r.tone->setData(nox::fourcc("T8zz"), nullptr, 0));
    EXPECT_FALSE(r.tone->setData(nox::fourcc("abcd"), nullptr, 0));
    // A full second lets the gain glide run out, which the exact zero peak at the end of the test
    // relies on.
    r.render(44100);
    EXPECT_EQ(r.tone->getParameter(TuningReference::kOn), 0.0f);
    EXPECT_EQ(r.tone->gainTarget(), 0.0f);
    ASSERT_EQ(notices.values.size(), 1u);
    EXPECT_EQ(notices.values[0], 0.0f);
    EXPECT_EQ(peakOf(r.render(512)), 0.0f);
    // `notices` is destroyed before `r`, so it has to leave the chain here or the module would
    // keep a dangling pointer.
    r.tone->getObserverChain()->removeObserver(&notices);
}

} // namespace
