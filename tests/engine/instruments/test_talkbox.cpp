// The talk box: its lattice rows per rate, the vowel position from knob, LFO
// and envelope, the silence rule, the synced LFO, the dry path and the LFO
// rate's type per instance.
#include "support/ModuleRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/Part.h"
#include "engine/instruments/TalkBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;

struct TalkBoxRig
{
    explicit TalkBoxRig(float rate = 44100.0f, int block = 512) : rig("TalkBox", rate, block)
    {
        box = dynamic_cast<TalkBox*>(rig.module());
        left.assign(size_t(block), 0.0f);
        right.assign(size_t(block), 0.0f);
    }
    // One block of noise (or silence flagged as such) in place; answers the flags.
    unsigned block(int frames, bool silent = false, float fill = 0.0f)
    {
        unsigned flags = 2u | (silent ? unsigned(kProcessNoInput) : 0u);
        for (int n = 0; n < frames; ++n) {
            left[size_t(n)] = silent ? fill : white(random);
            right[size_t(n)] = silent ? fill : white(random);
        }
        float* buffers[2] = {left.data(), right.data()};
        box->process(nullptr, buffers, frames, &flags, 0);
        return flags;
    }
    void set(int index, float value) { box->setParameter(index, value); }

    testsupport::ModuleRig rig;
    TalkBox* box = nullptr;
    std::vector<float> left, right;
    std::mt19937 random{3};
    std::uniform_real_distribution<float> white{-0.5f, 0.5f};
};

TEST(TalkBoxRates, RingLengthAndHighRateFlagFollowTheRate)
{
    struct Row
    {
        float rate;
        int ring;
        bool high;
        float formantAtCentre;
    };
    const Row rows[] = {{44100.0f, 3, false, 1.0f},
                        {48000.0f, 3, true, 0.91875f},
                        {96000.0f, 6, true, 0.91875f},
                        {192000.0f, 12, true, 0.91875f},
                        {88200.0f, 6, false, 1.0f}};
    for (const Row& r : rows) {
        TalkBoxRig t(r.rate);
        ASSERT_NE(t.box, nullptr);
        EXPECT_EQ(t.box->ringLength(), r.ring) << r.rate;
        EXPECT_EQ(t.box->leftLattice().rows(), r.ring) << r.rate;
        EXPECT_EQ(t.box->highRate(), r.high) << r.rate;
        EXPECT_NEAR(t.box->formantFactor(), r.formantAtCentre, 1e-5f) << r.rate;
        EXPECT_EQ(t.box->controlPeriod(), int(r.rate * 0.00073f)) << r.rate;
    }
}

TEST(TalkBoxVowel, KnobAtTheTopWrapsToTheFirstFrame)
{
    TalkBoxRig t;
    t.set(TalkBox::kVowel, 1.0f);
    t.rig.prepareModule();
    const VowelFrame& first = talkBoxVowelFrames()[0];
    // Loaded at prepare...
    EXPECT_EQ(t.box->gain(), first[0]);
    for (int s = 0; s < kTractOrder; ++s)
        EXPECT_EQ(t.box->coefficients()[s], first[s + 1]) << s;
    // ...and still there after a second of glides towards the chosen frames.
    for (int n = 0; n < 90; ++n)
        t.block(512);
    EXPECT_NEAR(t.box->vowelPosition(), 0.0f, 1e-5f);
    for (int s = 0; s < kTractOrder; ++s)
        EXPECT_NEAR(t.box->coefficients()[s], first[s + 1], 1e-4f) << s;
}

TEST(TalkBoxVowel, StaysAtTheKnobWithBothDepthsCentred)
{
    TalkBoxRig t;
    t.set(TalkBox::kVowel, 0.62f);
    t.set(TalkBox::kLfoRate, 1.0f);   // the fastest LFO: it would move the vowel if it counted
    t.set(TalkBox::kEnvThresh, 0.0f); // the envelope opens on anything
    for (int n = 0; n < 40; ++n) {
        t.block(512, n % 7 == 3);
        int length = 0;
        const void* data = t.box->getData(TalkBox::kDataVowelPosition, &length);
        ASSERT_EQ(length, 4);
        float position;
        std::memcpy(&position, data, 4);
        EXPECT_NEAR(position, 0.62f, 2e-6f) << "block " << n;
    }
    int length = 1;
    EXPECT_EQ(t.box->getData(11, &length), nullptr);
    EXPECT_EQ(length, 0);

    // Moved off the centre, the same LFO moves the vowel.
    t.set(TalkBox::kLfoDepth, 1.0f);
    float lowest = 1.0f, highest = 0.0f;
    for (int n = 0; n < 20; ++n) {
        t.block(512);
        lowest = std::min(lowest, t.box->vowelPosition());
        highest = std::max(highest, t.box->vowelPosition());
    }
    EXPECT_GT(highest - lowest, 0.3f);
}

TEST(TalkBoxSilence, StopsWritingAfterAFifthOfASecondAndResumesFromItsStates)
{
    TalkBoxRig t(44100.0f, 441);
    for (int n = 0; n < 10; ++n)
        EXPECT_FALSE(t.block(441) & 2u);
    // 0.2 s of silent input still runs the tail (20 blocks of 441 frames).
    for (int n = 0; n < 20; ++n)
        EXPECT_FALSE(t.block(441, true) & 2u) << "tail block " << n;
    const std::vector<float> row(t.box->leftLattice().row(0), t.box->leftLattice().row(0) + kTractOrder + 1);
    for (int n = 0; n < 5; ++n) {
        const unsigned flags = t.block(441, true, 7.0f);
        EXPECT_TRUE(flags & 2u) << "silent block " << n;
        EXPECT_EQ(t.left[0], 7.0f);
        EXPECT_EQ(t.right[440], 7.0f);
    }
    EXPECT_EQ(std::memcmp(row.data(), t.box->leftLattice().row(0), row.size() * sizeof(float)), 0)
        << "the filter states are kept while silent";
    // The next block with input renders again, from those states.
    const unsigned flags = t.block(441);
    EXPECT_FALSE(flags & 2u);
    EXPECT_NE(t.left[0], 7.0f);
}

TEST(TalkBoxMix, AtZeroPassesTheInputWithTheDenormalOffset)
{
    TalkBoxRig t;
    t.set(TalkBox::kMix, 0.0f);
    t.rig.prepareModule();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> in(512);
    for (float& v : in)
        v = white(random);
    std::copy(in.begin(), in.end(), t.left.begin());
    std::copy(in.begin(), in.end(), t.right.begin());
    unsigned flags = 2u;
    float* buffers[2] = {t.left.data(), t.right.data()};
    t.box->process(nullptr, buffers, 512, &flags, 0);
    for (int n = 0; n < 512; ++n) {
        ASSERT_EQ(t.left[size_t(n)], in[size_t(n)] + 1e-8f) << n;
        ASSERT_EQ(t.right[size_t(n)], in[size_t(n)] + 1e-8f) << n;
    }
}

TEST(TalkBoxLfo, SyncedPhaseLocksToTheBarAtEveryBlockUnlessRandom)
{
    for (int wave : {TalkBox::kSine, TalkBox::kSampleHold, TalkBox::kRandom}) {
        TalkBoxRig t;
        const int period = t.box->controlPeriod();
        t.set(TalkBox::kLfoWave, float(wave) / 5.0f);
        t.set(TalkBox::kLfoSync, 1.0f);
        t.set(TalkBox::kLfoRate, 9.0f / 15.0f); // one cycle per quarter note
        t.block(period); // the values land at the next block
        ASSERT_TRUE(t.box->synced());
        const float increment = t.box->lfoIncrement();
        const float perStep = float(t.rig.streamInfo().getPositionStep() * period) * (wave == TalkBox::kSine ? 1.0f : 2.0f);
        EXPECT_NEAR(increment, perStep, 1e-7f) << wave;
        for (double position : {1.25, 7.6, 3.1}) {
            t.rig.streamInfo().position = position;
            const float before = t.box->lfoPhase();
            t.block(period); // one control step per block of a period
            const float locked = float(position - std::floor(position)) + increment;
            const float expected = wave == TalkBox::kRandom ? before + increment : locked;
            EXPECT_NEAR(std::fmod(t.box->lfoPhase(), 1.0f), std::fmod(expected, 1.0f), 1e-5f)
                << "wave " << wave << " at " << position;
        }
    }
}

TEST(TalkBoxLfo, FreeRateFollowsTheCurveAndDoublesForTheRandomWaves)
{
    struct Row
    {
        float v;
        int wave;
        float hz;
    };
    const Row rows[] = {{0.5f, TalkBox::kSine, 1.0f},   {0.0f, TalkBox::kTri, 0.01f},
                        {1.0f, TalkBox::kSaw, 10.0f},   {0.5f, TalkBox::kSampleHold, 2.0f},
                        {0.5f, TalkBox::kRandom, 2.0f}};
    for (const Row& r : rows) {
        TalkBoxRig t;
        t.set(TalkBox::kLfoWave, float(r.wave) / 5.0f);
        t.set(TalkBox::kLfoRate, r.v);
        t.block(64);
        EXPECT_NEAR(t.box->lfoIncrement(), r.hz / 44100.0f * float(t.box->controlPeriod()), 1e-4f * r.hz)
            << r.v << " wave " << r.wave;
    }
}

TEST(TalkBoxLfo, RateTypeFollowsEachInstancesOwnSyncSwitch)
{
    TalkBoxRig synced, free;
    synced.set(TalkBox::kLfoSync, 0.5f); // the switch is On from a half up
    free.set(TalkBox::kLfoSync, 0.49f);
    synced.block(64);
    free.block(64);
    EXPECT_TRUE(synced.box->synced());
    EXPECT_FALSE(free.box->synced());
    EXPECT_EQ(synced.box->getParameterInfo(TalkBox::kLfoRate)->type, &rateNoteChoices());
    EXPECT_EQ(free.box->getParameterInfo(TalkBox::kLfoRate)->type, &vxTypes::lfoRate);
    // Asking one instance does not change what the other answers.
    EXPECT_EQ(synced.box->getParameterInfo(TalkBox::kLfoRate)->type, &rateNoteChoices());
    char text[64] = {};
    synced.box->getParameterInfo(TalkBox::kLfoRate)->type->getValueText(text, 9.0f / 15.0f);
    EXPECT_STREQ(text, "4");
    const vxParameterInfo* vowel = free.box->getParameterInfo(TalkBox::kVowel);
    struct Name
    {
        float v;
        const char* text;
    };
    for (const Name& n : {Name{0.0f, "OO"}, Name{0.3f, "AH"}, Name{0.43f, "AE"}, Name{0.62f, "EE"}, Name{1.0f, "OO"}}) {
        vowel->type->getValueText(text, n.v);
        EXPECT_STREQ(text, n.text) << n.v;
    }
}

// Values may be written on another thread while blocks run (an editor
// that holds the part): each is stored whole and lands at the start of the
// next block, where the audio thread derives its working values from it.
// Under the thread sanitizer a working value shared plainly stops the run.
TEST(TalkBoxThreads, ValuesWrittenWhileBlocksRunLandAtTheNextBlock)
{
    TalkBoxRig t(48000.0f, 256);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int n = 0; n < 4000; ++n)
            t.box->setParameter(n % TalkBox::kParameterCount, float(n % 11) / 10.0f);
        t.box->setParameter(TalkBox::kLfoSync, 0.0f);
        t.box->setParameter(TalkBox::kLfoWave, 0.0f);
        t.box->setParameter(TalkBox::kLfoRate, 1.0f);
        writing = false;
    });
    bool finite = true;
    while (writing.load()) {
        t.block(256);
        finite = finite && std::isfinite(t.left[0]) && std::isfinite(t.right[255]);
    }
    writer.join();
    EXPECT_TRUE(finite);
    t.block(256);
    EXPECT_FALSE(t.box->synced());
    EXPECT_NEAR(t.box->lfoIncrement(), 10.0f / 48000.0f * float(t.box->controlPeriod()), 1e-5f);
}

} // namespace
