// The plucked string: its loop tuning, the first pass over a reused delay
// line, note-offs, waiting for a delay line, pitch at two rates, low notes
// held inside the line, and the release of replaced content.
#include "BlockLengthCheck.h"
#include "BassAndSawHarmonics.h"
#include "InstrumentRig.h"
#include "SmallInstrumentRig.h"

#include "engine/instruments/PhysicalModel.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::PhysicalModel;
using Nox::T8::StringVoice;

// A short burst of noise: the excitation.
Sample* noiseBurst(float rate, int frames = 300)
{
    // The fixed seed makes repeated calls return the same burst, so rigs at equal rates start from
    // equal content.
    std::mt19937 random(3);
    std::vector<float> v(static_cast<size_t>(frames));
    // Values lie within -0.5 to 0.5 and fade linearly: the factor is 1 at i = 0 and 1/300 at the
    // last of 300 frames, so the burst ends without a step.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5f * (float(random() % 2001) / 1000.0f - 1.0f) * float(frames - int(i)) / float(frames);
    return synth::makeSample(v, 1, rate, 16).release();
}

// Installs the burst on construction, so a test can send notes at once. Parameters changed with
// set() should come before the note, as in LoopTuning.
struct StringRig : SmallInstrumentRig<PhysicalModel>
{
    explicit StringRig(float rate = 44100.0f, int block = 256) : SmallInstrumentRig<PhysicalModel>("PhysicalModel", rate, block)
    {
        module->installContent(noiseBurst(rate));
    }
    void set(int index, float value) { module->setParameter(index, value); }
    StringVoice* voiceOf(int key)
    {
        // Returns the first listed voice with this key, or null once its voice has left the list.
        // Tests that hold several notes use different keys for this reason.
        for (auto* v = module->voices(); v; v = v->nextInUser)
            if (PhysicalModel::stateOf(v).key == key)
                return &PhysicalModel::stateOf(v);
        return nullptr;
    }
};

} // namespace

TEST(PhysicalModel, LoopTuning)
{
    struct Case
    {
        float damping, inharmonic;
        int delay;
        float allpass;
    };
    // P = 44100 / 440 = 100.23; Inharmonic 100 % moves floor(P / 2) = 50 over.
    for (Case c : {Case{1.0f, 0.0f, 99, 1.23f}, Case{1.0f, 1.0f, 49, 51.23f}}) {
        // The integer delay and the allpass delay always add up to the period: 99 + 1.23 and 49 +
        // 51.23 both give 100.23. Inharmonic only moves samples from one to the other, so the
        // pitch must not change.
        StringRig s;
        s.set(PhysicalModel::kDamping, c.damping);
        s.set(PhysicalModel::kInharmonic, c.inharmonic);
        s.event({0x90, 69, 100});
        s.render(256);
        StringVoice* v = s.voiceOf(69);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->delay, c.delay);
        EXPECT_NEAR(v->allpassDelay, c.allpass, 0.01f);
        // A magnitude below 1 keeps the allpass stable; a zero coefficient would leave it a plain
        // delay.
        EXPECT_GT(std::fabs(v->allpassCoeff), 0.0f);
        EXPECT_LT(std::fabs(v->allpassCoeff), 1.0f);
    }
}

TEST(PhysicalModel, SoundsItsPitchAtTwoRates)
{
    for (float rate : {44100.0f, 96000.0f}) {
        StringRig s(rate, 512);
        s.midi(0x90, 69, 100);
        // The first tenth of a second is thrown away so that the attack does not disturb the pitch
        // measurement.
        s.render(int(rate * 0.1f));
        const std::vector<float> out = s.rendered(int(rate * 0.4f));
        const double f = bass_and_saw_test::peakNear(out, 440.0, rate, 0.03);
        // Deviation in cents; 5 cents at 440 Hz is about 1.3 Hz.
        EXPECT_NEAR(1200.0 * std::log2(f / 440.0), 0.0, 5.0) << rate;
    }
}

TEST(PhysicalModel, AReusedLineIsNotHeardOnTheFirstPass)
{
    auto firstNote = [](bool reuse) {
        StringRig s(44100.0f, 64);
        // With a single line in the cache, the second note can only get the one the first note has
        // filled.
        s.module->cache().configure(s.module->cache().bufferLength(), 1);
        if (reuse) {
            s.event({0x90, 50, 127});
            s.render(4096);
            s.event({0x80, 50, 0x80});
            // The killed voice has to end before the next note, otherwise the line is still taken.
            s.render(44100);
            EXPECT_EQ(s.voiceCount(), 0);
        }
        // Seeded right before the compared note, so random numbers drawn by the earlier one cannot
        // cause a difference.
        platform::seedRandom15(5);
        s.event({0x90, 69, 100});
        return s.rendered(1024);
    };
    const std::vector<float> fresh = firstNote(false), reused = firstNote(true);
    // Until the read index wraps the old line contents stay out.
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(reused[i], fresh[i]) << i;
}

TEST(PhysicalModel, NoteOffsReleaseOrKill)
{
    struct Case
    {
        unsigned char status, velocity;
        float decay;
    };
    // The status channel is ignored: 0x85 and 0x8F end a note started with 0x90. Velocity 0x80
    // lies above the MIDI range of 0 to 127 and selects the faster decay of 0.99; a note-on with
    // velocity 0 is an ordinary release.
    for (Case c : {Case{0x80, 64, 0.999f}, Case{0x85, 0, 0.999f}, Case{0x90, 0, 0.999f}, Case{0x80, 0x80, 0.99f},
                   Case{0x8F, 0x80, 0.99f}}) {
        StringRig s;
        s.event({0x90, 60, 100});
        s.render(256);
        s.event({c.status, 60, c.velocity});
        StringVoice* v = s.voiceOf(60);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->released);
        EXPECT_FLOAT_EQ(v->decay, c.decay) << int(c.status) << " " << int(c.velocity);
    }
    StringRig s;
    s.event({0x90, 60, 100});
    // Here the kill arrives before a single block has been rendered, and the voice must still end.
    s.event({0x80, 60, 0x80});
    s.render(8192);
    EXPECT_EQ(s.voiceCount(), 0) << "a killed string ends";
    EXPECT_FALSE(s.event({0xB0, 64, 127}));
}

TEST(PhysicalModel, NinthNoteWaitsForATopUp)
{
    StringRig s;
    // The rest of the test depends on this count: eight notes take the lines and the ninth finds
    // none.
    ASSERT_EQ(s.module->cache().available(), 8);
    for (int i = 0; i < 9; ++i)
        s.event({0x90, std::uint8_t(60 + i), 100});
    s.render(256);
    StringVoice* waiting = nullptr;
    int withLine = 0;
    for (auto* v = s.module->voices(); v; v = v->nextInUser) {
        if (PhysicalModel::stateOf(v).buffer)
            ++withLine;
        else
            waiting = &PhysicalModel::stateOf(v);
    }
    EXPECT_EQ(withLine, 8);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(s.voiceCount(), 9) << "it waits, alive";
    const int key = waiting->key;
    const int wanted = s.module->cache().wanted();
    s.render(256 * 20);
    EXPECT_EQ(s.module->cache().wanted(), wanted) << "a waiting string asks for more once, not every block";
    // No note has been released yet, so the ninth line has to come from this call and not from a
    // finished string.
    s.module->idle();
    s.render(256);
    EXPECT_NE(waiting->buffer, nullptr);
    // Alone, it sounds.
    for (int i = 0; i < 9; ++i)
        if (60 + i != key)
            s.event({0x80, std::uint8_t(60 + i), 0x80});
    s.render(8192);
    EXPECT_EQ(s.voiceCount(), 1);
    EXPECT_GT(peakOf(s.rendered(1024)), 1e-3f);
}

// Several strings drawing noise at once, and a waiting ninth string taking
// the line a killed one gives back, sound alike in any block length.
TEST(PhysicalModel, OutputDoesNotFollowTheBlockLength)
{
    auto play = [](int block) {
        StringRig s(44100.0f, block);
        platform::seedRandom15(1);
        for (int i = 0; i < 9; ++i)
            s.event({0x90, std::uint8_t(48 + 3 * i), std::uint8_t(60 + 7 * i)});
        std::vector<float> out = s.rendered(2000);
        // Key 60 must own a line, or killing it would give nothing back to the waiting string.
        EXPECT_NE(s.voiceOf(60)->buffer, nullptr);
        s.event({0x80, 60, 0x80});
        const std::vector<float> rest = s.rendered(4000);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(s.voiceCount(), 8) << "blocks of " << block;
        return out;
    };
    expectSameAtEveryBlockLength(play);
}

TEST(PhysicalModel, LowNotesStayInsideTheLine)
{
    StringRig s;
    // Key 0 is about 8.18 Hz, a period of some 5394 samples at 44.1 kHz; key 24 still needs about
    // 1349. Five held notes fit in the eight lines, so none of them has to wait.
    for (int key : {0, 5, 12, 20, 24}) {
        s.event({0x90, std::uint8_t(key), 127});
        s.render(512);
        StringVoice* v = s.voiceOf(key);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(v->buffer, nullptr);
        EXPECT_LT(v->delay, v->buffer->length) << key;
        EXPECT_GE(v->delay, 1);
    }
    // All five strings are still held here; a loop that grew without bound would show up as
    // infinity or NaN.
    for (float x : s.rendered(8192))
        ASSERT_TRUE(std::isfinite(x));
}

TEST(PhysicalModel, ReplacedContentIsKeptWhileAVoiceReadsIt)
{
    StringRig s;
    s.event({0x90, 60, 100});
    s.render(256);
    s.module->installContent(noiseBurst(44100.0f));
    s.render(256);
    EXPECT_EQ(s.module->waitingItems(), 1) << "the old item is still read";
    s.event({0x80, 60, 0x80});
    s.render(8192);
    EXPECT_EQ(s.voiceCount(), 0);
    // One more block is rendered after the voice has gone before the old item is expected to be
    // released.
    s.render(256);
    EXPECT_EQ(s.module->waitingItems(), 0);
    s.event({0x90, 62, 100});
    EXPECT_GT(peakOf(s.rendered(2048)), 1e-3f);
}
