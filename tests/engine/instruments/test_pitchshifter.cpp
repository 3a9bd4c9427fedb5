// The pitch shifter driven as a module: pitch of the shifted signal, the
// read points at no shift, direction changes, long jumps, the mix law and
// the mode change handed between the audio side and the idle call.
#include "InstrumentRig.h"
#include "support/ModuleRig.h"

#include "engine/instruments/PitchShifter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using instruments_test::measuredPitch;

constexpr float kRate = 44100.0f;
// Largest block the rig is made for, and the length of each buffer in ShifterRig, so no call to
// block() may ask for more frames than this.
constexpr int kBlock = 256;

// The returned function takes an absolute frame index, so a signal that is cut into blocks of
// different lengths keeps its phase.
std::function<float(int)> sine(double hz, double level = 0.5)
{
    return [=](int i) { return float(level * std::sin(2.0 * M_PI * hz * i / kRate)); };
}

struct ShifterRig
{
    // The cast leaves a null pointer when the rig did not create a PitchShifter, which is why each
    // test asserts the module before it touches it.
    ShifterRig() : rig("PitchShifter", kRate, kBlock) { module = dynamic_cast<PitchShifter*>(rig.module()); }
    // Parameters are set from their display text through the type's own parser, so a test can
    // write "12" or "FSU" without knowing the normalised value behind it.
    void setText(int index, const char* text)
    {
        const vxParameterType* type = module->getParameterInfo(index)->type;
        module->setParameter(index, type->parseText(text, 0.0f));
    }
    // Runs one block in place: process() overwrites left and right, so the input is kept in its
    // own buffer for later comparison. The flags go in with bit 0 set for silent input and come
    // back as the module left them, so a caller can read what it reported.
    unsigned block(const std::function<float(int)>& signal, int n, bool silentInput = false)
    {
        for (int i = 0; i < n; ++i)
            in[size_t(i)] = left[size_t(i)] = right[size_t(i)] = silentInput ? 0.0f : signal(done + i);
        // The frame counter also advances for silent blocks; the signal that follows continues at
        // its place in time instead of repeating old frames.
        done += n;
        float* buffers[2] = {left.data(), right.data()};
        unsigned flags = silentInput ? 1u : 0u;
        module->process(nullptr, buffers, n, &flags, 0);
        return flags;
    }
    // Collects the left channel only. The callback runs after each block, so a blockSize of 1 lets
    // a test look at the module's state after every single frame.
    std::vector<float> render(const std::function<float(int)>& signal, int frames, int blockSize = kBlock,
                              const std::function<void()>& afterBlock = {})
    {
        std::vector<float> out;
        for (int at = 0; at < frames; at += blockSize) {
            const int n = std::min(blockSize, frames - at);
            block(signal, n);
            out.insert(out.end(), left.begin(), left.begin() + n);
            if (afterBlock)
                afterBlock();
        }
        return out;
    }

    testsupport::ModuleRig rig;
    PitchShifter* module = nullptr;
    std::vector<float> in = std::vector<float>(kBlock), left = std::vector<float>(kBlock),
                       right = std::vector<float>(kBlock);
    int done = 0;
};

// Distance between two frequencies in hundredths of a semitone: 440 against 220 gives 1200, and
// the sign tells whether hz lies above the reference.
double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(PitchShifterModule, AnOctaveUpInVocalModeSoundsTwiceTheFrequency)
{
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(PitchShifter::kShift, "12");
    // The first 8820 frames are thrown away so that the measurement does not include the start of
    // the shift.
    r.render(sine(220.0), int(kRate * 0.2f));
    const std::vector<float> out = r.render(sine(220.0), int(kRate));
    EXPECT_NEAR(cents(measuredPitch(out, kRate), 440.0), 0.0, 10.0);
}

TEST(PitchShifterModule, NoShiftGlidesTheReadPointsToZeroAndPassesTheInput)
{
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    // The shift of 5 first moves the read points away from zero; without it the later checks for a
    // delay of 0 could pass on a module that had not moved at all.
    r.setText(PitchShifter::kShift, "5");
    r.render(sine(220.0), 8192);
    r.setText(PitchShifter::kShift, "0");
    r.render(sine(220.0), int(kRate));
    EXPECT_EQ(r.module->delay(), 0.0f);
    EXPECT_EQ(r.module->nextDelay(), 0.0f);
    // Mix 100 %: wet 0.5 of the doubled read, a quarter frame late.
    r.block(sine(220.0), kBlock);
    // The tolerance separates a quarter frame from a whole one. The steepest step of this sine is
    // 0.5 * 2 pi * 220 / 44100, about 0.0157 per frame, so a quarter frame late costs at most
    // about 0.004, while a full frame would break the 0.01 limit.
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR(r.left[size_t(i)], r.in[size_t(i)], 0.01f) << i;
}

TEST(PitchShifterModule, MixSetsWetAndDryByItsLaw)
{
    struct Row
    {
        const char* mix;
        float dry, wet;
    };
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    // The middle row shows that the law is not linear: a straight crossfade would give 0.5 dry and
    // 0.25 wet at 50 %. The targets are read right after the parameter is set, with no block in
    // between.
    for (const Row row : {Row{"100", 0.0f, 0.5f}, Row{"50", 0.75f, 0.375f}, Row{"0", 1.0f, 0.0f}}) {
        r.setText(PitchShifter::kMix, row.mix);
        EXPECT_FLOAT_EQ(r.module->dryTarget(), row.dry) << row.mix;
        EXPECT_FLOAT_EQ(r.module->wetTarget(), row.wet) << row.mix;
    }
}

TEST(PitchShifterModule, CrossingToADownwardShiftFadesToDryRestartsAndFadesBack)
{
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(PitchShifter::kShift, "7");
    r.render(sine(220.0), 8192);
    // The module has to be running upward here, otherwise the change to -7 would not cross
    // directions and there would be no switch to observe.
    ASSERT_TRUE(r.module->upward());
    r.setText(PitchShifter::kShift, "-7");
    bool sawSwitch = false, sawRestart = false;
    const float restart = 0.8f * float(r.module->lineFrames());
    // One frame per block, so the callback cannot miss the frame on which the direction flips.
    r.render(sine(220.0), int(kRate), 1, [&] {
        sawSwitch = sawSwitch || r.module->switching();
        // The flip shows as a switch still in progress with the direction already downward. Only
        // the first such frame is compared, because the read points move on from their restart
        // position afterwards.
        if (r.module->switching() && !r.module->upward() && !sawRestart) {
            sawRestart = true;
            // The flip frame restarts both read points at 0.8 of the line.
            EXPECT_NEAR(r.module->delay(), restart, 2.0f);
        }
    });
    EXPECT_TRUE(sawSwitch);
    EXPECT_TRUE(sawRestart);
    // One second after the change the whole sequence must be over, with the downward direction
    // kept.
    EXPECT_FALSE(r.module->switching());
    EXPECT_FALSE(r.module->upward());
    const std::vector<float> out = r.render(sine(220.0), int(kRate));
    // Seven semitones down from 220 Hz is 220 * 2^(-7/12), about 146.8 Hz.
    EXPECT_NEAR(cents(measuredPitch(out, kRate), 220.0 * std::pow(2.0, -7.0 / 12.0)), 0.0, 15.0);
}

TEST(PitchShifterModule, LongJumpModesJumpBackAtLeastThreeQuartersOfTheLine)
{
    for (const char* mode : {"Chords", "Textures", "FSU"}) {
        SCOPED_TRACE(mode);
        ShifterRig r;
        ASSERT_NE(r.module, nullptr);
        r.setText(PitchShifter::kMode, mode);
        // Prepared again after the mode is chosen and before the line length is read, since the
        // threshold for the jumps is computed from that length.
        r.module->prepare(nullptr);
        r.setText(PitchShifter::kShift, "5");
        const float line = float(r.module->lineFrames());
        float previous = r.module->nextDelay();
        int jumps = 0;
        r.render(sine(220.0), 2 * int(kRate), 1, [&] {
            const float next = r.module->nextDelay();
            // A delay that grows by more than one frame between two single-frame blocks counts as
            // a jump. With a line of 8820 frames it has to land at 6613 or further back.
            if (next > previous + 1.0f) {
                ++jumps;
                EXPECT_GE(next, 0.75f * line - 2.0f);
            }
            previous = next;
        });
        // Without a minimum count the test would pass when no jump happened, because the distance
        // check sits inside the branch.
        EXPECT_GE(jumps, 3);
    }
}

TEST(PitchShifterModule, AModeChangeInSilenceEndsItsFadeAtOnceAndRebuildsOnIdle)
{
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    r.render(sine(220.0), 4096);
    ASSERT_EQ(r.module->state(), PitchShifter::kRunning);
    // Kept to show below that the line still has its old length while the rebuild is pending.
    const int vocalLine = r.module->lineFrames();
    // Past the tail the input counts as silent.
    for (int i = 0; i < 20; ++i)
        r.block(sine(220.0), kBlock, true);
    r.setText(PitchShifter::kMode, "FSU");
    // Bit 1 can only come from process(), as block() sets no more than bit 0. This one silent
    // block is enough to take the module from running to waiting for its rebuild.
    EXPECT_TRUE(r.block(sine(220.0), kBlock, true) & 2u);
    EXPECT_EQ(r.module->state(), PitchShifter::kAwaitingRebuild);
    // Two idle calls leave both the state and the line untouched; the third one rebuilds. No audio
    // block runs in between, so the change is due to the idle calls alone.
    r.module->idle();
    r.module->idle();
    EXPECT_EQ(r.module->state(), PitchShifter::kAwaitingRebuild);
    EXPECT_EQ(r.module->lineFrames(), vocalLine);
    r.module->idle();
    EXPECT_EQ(r.module->state(), PitchShifter::kRebuilt);
    EXPECT_EQ(r.module->lineFrames(), int(0.2f * kRate));
    // The audio side picks up the rebuilt lines in its next block and starts the fade-in, which
    // has to be finished 2048 frames later.
    r.block(sine(220.0), kBlock);
    EXPECT_EQ(r.module->state(), PitchShifter::kFadingIn);
    r.render(sine(220.0), 2048);
    EXPECT_EQ(r.module->state(), PitchShifter::kRunning);
}

TEST(PitchShifterModule, ModeChangesWhileAnotherThreadRunsIdle)
{
    ShifterRig r;
    ASSERT_NE(r.module, nullptr);
    r.setText(PitchShifter::kShift, "-5");
    std::atomic<bool> running{true};
    // Calls idle() without pause while the main thread processes blocks, so the hand-over of a
    // mode change is exercised at arbitrary moments.
    std::thread idler([&] {
        while (running.load())
            r.module->idle();
    });
    // Instrument stands last because the checks at the end expect its mode and its line length.
    const char* modes[] = {"FSU", "Beats", "Chords", "Vocal", "Bass", "Textures", "Instrument"};
    float peak = 0.0f;
    // Scans the whole left buffer, which is right because the renders using it are made of full
    // blocks: 2048 frames are eight of 256.
    auto watchPeak = [&] {
        for (float x : r.left)
            peak = std::max(peak, std::fabs(x));
    };
    for (const char* mode : modes) {
        r.setText(PitchShifter::kMode, mode);
        r.render(sine(220.0), 2048, kBlock, watchPeak);
        // Blocks go on until the idle thread has rebuilt the lines and the
        // fade-in has run.
        for (int n = 0; n < 100000 && r.module->state() != PitchShifter::kRunning; ++n) {
            r.render(sine(220.0), kBlock, kBlock, watchPeak);
            // Gives the idle thread a chance to run; the loop itself is bounded, so a rebuild that
            // does not come ends in a failed assertion and not in a hang.
            std::this_thread::yield();
        }
        ASSERT_EQ(r.module->state(), PitchShifter::kRunning) << mode;
    }
    // The flag has to be cleared before the join, as the idle loop ends on nothing else.
    running = false;
    idler.join();
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 2.0f);
    // With the idle thread gone, further audio must leave the module running: no mode change may
    // still be pending.
    r.render(sine(220.0), 4096);
    EXPECT_EQ(r.module->state(), PitchShifter::kRunning);
    EXPECT_EQ(r.module->appliedMode(), PitchShifter::kInstrument);
    EXPECT_EQ(r.module->lineFrames(), int(0.02f * kRate));
}

} // namespace
