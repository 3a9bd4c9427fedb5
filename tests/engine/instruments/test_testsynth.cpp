// The test synth played as its patch plays it: engine notes from host
// note-ons, note-offs on any channel, the render count and its notice.
#include "SmallInstrumentRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ThreadRole.h"
#include "engine/instruments/TestSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::TestSynth;
using Rig = SmallInstrumentRig<TestSynth>;

// Listens on the synth's observer chain and keeps how many render notices arrived and the value of
// the latest. Both the kind and the id must match, so other notices cannot disturb the exact
// counts the last test checks.
struct NoticeCounter : vxObserver
{
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 5 && id == nox::fourcc("nRen")) {
            ++count;
            last = value;
        }
    }
    int count = 0;
    float last = 0.0f;
};

// Velocity 100 at the default level gives a peak of 0.385, which the transpose test takes as its
// reference. One second of output is rendered, so the pitch is measured over some 440 cycles.
TEST(TestSynthPlay, Note69AtVelocity100SoundsA440AtTheWavesPeak)
{
    Rig r("TestSynth");
    ASSERT_NE(r.module, nullptr);
    r.midi(0x90, 69, 100);
    const std::vector<float> out = r.rendered(44100);
    EXPECT_NEAR(measuredPitch(out, 44100.0), 440.0, 0.5);
    EXPECT_NEAR(peakOf(out), 0.385f, 0.002f);
}

TEST(TestSynthPlay, ANoteOffOnAnyChannelRingsTheKeyOutByTheReleaseFactor)
{
    // Status, velocity: plain note-offs and note-ons at velocity 0 on channels 1 to 16.
    const unsigned char offs[][2] = {{0x80, 64}, {0x81, 0}, {0x8F, 64}, {0x90, 0}, {0x95, 0}, {0x9F, 0}};
    for (const auto& off : offs) {
        SCOPED_TRACE(int(off[0]));
        Rig r("TestSynth");
        // The low nibble of the off status picks the channel for both keys, so an off of 0x95
        // follows note-ons at 0x95. Key 72 is never released and shows that the off reaches its
        // own key alone.
        r.midi(0x90 | (off[0] & 0x0F), 69, 100);
        r.midi(0x90 | (off[0] & 0x0F), 72, 100);
        r.render(512);
        ASSERT_EQ(r.voiceCount(), 2);
        r.midi(off[0], 69, off[1]);
        // One frame is enough for the off to take effect while the voice still sounds. The voice
        // is then looked up by key, and state 1 marks it as released.
        r.render(1);
        Nox::T8::T8Voice* released = nullptr;
        for (auto* v = r.module->voices(); v; v = v->nextInUser)
            if (v->key == 69)
                released = v;
        ASSERT_NE(released, nullptr);
        EXPECT_EQ(released->state, 1);
        const float before = TestSynth::stateOf(released).gain;
        r.render(100);
        // The gain is multiplied by 0.99 on each frame, so 100 frames leave 0.99^100, about 0.366
        // of it. The ratio to the earlier gain keeps the check free of the starting level.
        EXPECT_NEAR(TestSynth::stateOf(released).gain / before, std::pow(0.99, 100), 1e-4);
        r.render(5000);
        EXPECT_EQ(r.voiceCount(), 1) << "the released key ends, the other is held";
    }
}

TEST(TestSynthPlay, ControllersEndEveryVoiceAndARawNoteOnStartsNone)
{
    for (unsigned char controller : {120, 123}) {
        Rig r("TestSynth");
        r.midi(0x90, 60, 100);
        r.midi(0x93, 64, 100);
        r.render(256);
        // The controller arrives on channel 4 while the keys were played on channels 1 and 4, so
        // both voices ending shows that the channel is ignored. They go to state 0, not the 1 of a
        // plain note-off, but fade by the same 0.99.
        r.midi(0xB3, controller, 0);
        r.render(1);
        ASSERT_EQ(r.voiceCount(), 2);
        for (auto* v = r.module->voices(); v; v = v->nextInUser) {
            EXPECT_EQ(v->state, 0);
            EXPECT_FLOAT_EQ(TestSynth::stateOf(v).decay, 0.99f);
        }
        r.render(4096);
        EXPECT_EQ(r.voiceCount(), 0);
    }
    Rig r("TestSynth");
    // event() hands the bytes to the module as they are, unlike midi(). A raw 0x90 is accepted yet
    // starts nothing; the engine's own note status 0x10 is what starts a voice.
    EXPECT_TRUE(r.event({0x90, 60, 100}));
    EXPECT_EQ(r.voiceCount(), 0);
    EXPECT_TRUE(r.event({0x10, 60, 100}));
    EXPECT_EQ(r.voiceCount(), 1);
    // A note-off with velocity 128 stops the key at state 0.
    EXPECT_TRUE(r.event({0x80, 60, 0x80}));
    EXPECT_EQ(r.module->voices()->state, 0);
    EXPECT_TRUE(r.event({0x30}));
    EXPECT_FALSE(r.event({0xE0, 0, 64}));
}

TEST(TestSynthPlay, TransposeOffsetAndGainOfTheEngineNoteApply)
{
    Rig r("TestSynth");
    // Behind status, key and velocity the engine note carries a 32-bit transpose at byte 4 and two
    // floats, offset at 8 and gain at 12. Key 57 plus 12 is 69, hence 440 Hz, and a gain of 0.5
    // halves the peak.
    unsigned char e[128] = {0x10, 57, 100};
    const std::int32_t transpose = 12;
    const float offset = 0.0f, gain = 0.5f;
    std::memcpy(e + 4, &transpose, 4);
    std::memcpy(e + 8, &offset, 4);
    std::memcpy(e + 12, &gain, 4);
    ASSERT_TRUE(r.module->handleEvent(e, 0, true));
    const std::vector<float> out = r.rendered(44100);
    EXPECT_NEAR(measuredPitch(out, 44100.0), 440.0, 0.5);
    EXPECT_NEAR(peakOf(out), 0.385f * 0.5f, 0.002f);
}

TEST(TestSynthPlay, ThePoolTakingAVoiceLetsItRingOut)
{
    Rig r("TestSynth");
    r.midi(0x90, 60, 100);
    r.render(64);
    Nox::T8::T8Voice* v = r.module->voices();
    ASSERT_NE(v, nullptr);
    float report[2] = {};
    // Freeing does not remove the voice at once: it is still counted and only moves to state 0,
    // then leaves the list after its fade.
    r.module->freeVoice(v, report);
    EXPECT_EQ(r.voiceCount(), 1);
    EXPECT_EQ(v->state, 0);
    r.render(4096);
    EXPECT_EQ(r.voiceCount(), 0);
}

TEST(TestSynthPlay, LevelFollowsItsSquareAndBadValuesAreTamed)
{
    Rig r("TestSynth");
    struct Row { float in; float stored; };
    // NaN falls back to the middle value 0.5, while infinity and -3 are clamped to the ends of 0
    // to 1. The level is 4v², so 0.5 gives 1, 0.25 gives 0.25 and 1 gives 4.
    for (const Row row : {Row{1.0f, 1.0f}, Row{0.25f, 0.25f}, Row{NAN, 0.5f}, Row{INFINITY, 1.0f}, Row{-3.0f, 0.0f}}) {
        r.module->setParameter(TestSynth::kLevel, row.in);
        EXPECT_EQ(r.module->getParameter(TestSynth::kLevel), row.stored);
        EXPECT_FLOAT_EQ(r.module->level(), 4.0f * row.stored * row.stored);
    }
}

TEST(TestSynthPlay, CountsBlocksAndHoldsOneNoticeUntilIdle)
{
    Rig r("TestSynth");
    NoticeCounter counter;
    r.module->getOrCreateObserverChain()->addObserver(&counter);
    const auto count = [&] {
        int length = 0;
        const void* data = r.module->getData(nox::fourcc("nRen"), &length);
        std::int32_t n = -1;
        if (data && length == 4)
            std::memcpy(&n, data, 4);
        return n;
    };
    const int before = count();
    {
        // The scope marks this thread as the audio thread, so notices are held back instead of
        // delivered. It must close before idle() is called below.
        Nox::T8::AudioThreadScope audio;
        r.render(3 * 256);
    }
    EXPECT_EQ(count() - before, 3);
    EXPECT_EQ(counter.count, 0) << "audio-thread notices wait for idle";
    r.module->getObserverChain()->idle();
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(int(counter.last), count());
    const int entries = r.module->getObserverChain()->entryCount();
    {
        Nox::T8::AudioThreadScope audio;
        r.render(2000 * 256);
    }
    // After 2000 more blocks the chain has not grown: a waiting notice is reused, and idle()
    // delivers one that carries the newest count.
    EXPECT_EQ(r.module->getObserverChain()->entryCount(), entries);
    EXPECT_EQ(counter.count, 1);
    r.module->getObserverChain()->idle();
    EXPECT_EQ(counter.count, 2);
    EXPECT_EQ(int(counter.last), count());
    int length = 7;
    EXPECT_EQ(r.module->getData(nox::fourcc("abcd"), &length), nullptr);
    // The counter is a local that is destroyed before the rig, so it is taken off the chain first.
    r.module->getObserverChain()->removeObserver(&counter);
}

} // namespace
