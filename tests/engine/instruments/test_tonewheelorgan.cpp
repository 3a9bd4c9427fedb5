// The tonewheel organ with a generated wheel bank: drawbars and keys to
// wheel gains, leakage, the pitch event, its spectrum, the key click, bank
// checks, the ring under any step and block size, and the release of a
// replaced bank.
#include "BlockLengthCheck.h"
#include "BassAndSawHarmonics.h"
#include "SmallInstrumentRig.h"

#include "engine/content/ContentItem.h"
#include "engine/core/Part.h"
#include "engine/instruments/TonewheelOrgan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::T8ContentItem;
using Nox::T8::TonewheelOrgan;
namespace tw = Nox::T8::tonewheel;

constexpr float kRate = 44100.0f;

// An item without a store that tells when it is gone.
struct WatchedItem : T8ContentItem
{
    // The bytes are copied, so the shared bank stays intact whatever happens to the item. A null
    // flag means nobody asks when the item goes.
    WatchedItem(const std::vector<std::uint8_t>& bytes, bool* gone)
        : T8ContentItem("wheels", copyOf(bytes), std::uint32_t(bytes.size())), m_gone(gone)
    {
    }
    ~WatchedItem() override
    {
        if (m_gone)
            *m_gone = true;
    }
    static std::unique_ptr<std::uint8_t[]> copyOf(const std::vector<std::uint8_t>& bytes)
    {
        auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::memcpy(data.get(), bytes.data(), bytes.size());
        return data;
    }
    bool* m_gone;
};

// The bank is built on the first call and kept for the whole run; each rig installs its own copy
// of it.
const std::vector<std::uint8_t>& bankAt44k()
{
    static const std::vector<std::uint8_t> bank = tw::makeBank(kRate);
    return bank;
}

struct OrganRig : SmallInstrumentRig<TonewheelOrgan>
{
    // Pass false to start without a bank, as the tests for refused and replaced banks do. The bank
    // has the same rate as the engine, so its tables need no rate correction.
    explicit OrganRig(int block = 512, bool withBank = true)
        : SmallInstrumentRig<TonewheelOrgan>("TonewheelOrgan", kRate, block)
    {
        if (withBank) {
            EXPECT_TRUE(module->installContent(new WatchedItem(bankAt44k(), nullptr)));
        }
    }
    void set(int index, float value) { module->setParameter(index, value); }
    // Notches 0 to 8 map to parameter values 0 to 1, so notch 5 is 0.625.
    void drawbar(int d, int notch) { set(d, float(notch) / 8.0f); }
    // A new organ already has drawbars pulled out, as it sounds without any being set. Tests that
    // count gains or measure single partials must close them first.
    void closeAll()
    {
        for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
            drawbar(d, 0);
    }
};

int wheelOf(int note) { return note - tw::kLowestWheelNote; }

} // namespace

TEST(TonewheelOrgan, KeysAndDrawbarsSetWheelGains)
{
    struct Case
    {
        int drawbar;
        int key;
        int wheelNote; // where the gain lands
    };
    // Footages from 16' to 1', and wheels past the bank folding back.
    const Case cases[] = {{0, 69, 57}, {1, 69, 76}, {2, 69, 69}, {3, 69, 81}, {4, 69, 88}, {5, 69, 93},
                          {6, 69, 97}, {7, 69, 100}, {8, 69, 105}, {8, 100, 124 - 12}, {0, 30, 30},
                          {0, 24, 24}, {8, 127, 163 - 48}};
    // For key 69 the drawbars add -12, 7, 0, 12, 19, 24, 28, 31 and 36 semitones. Wheels outside
    // the bank move by whole octaves until they fit: key 100 on drawbar 8 asks for 136 and lands
    // two octaves down on 112, and key 30 on drawbar 0 asks for 18 and lands on 30.
    for (const Case& c : cases) {
        OrganRig o;
        o.closeAll();
        o.drawbar(c.drawbar, 8);
        o.event({0x90, std::uint8_t(c.key), 100});
        o.render(64);
        // Gains are addressed by semitone and octave counted from the lowest wheel, hence the
        // remainder and the quotient by 12.
        const int w = wheelOf(c.wheelNote);
        EXPECT_EQ(o.module->wheelGain(w % 12, w / 12), TonewheelOrgan::kLevels[8] * TonewheelOrgan::kGainScale)
            << "drawbar " << c.drawbar << " key " << c.key;
        // The sum over all 96 wheels equals the one expected gain, so no other wheel was opened by
        // the key.
        int total = 0;
        for (int k = 0; k < 12; ++k)
            for (int j = 0; j < 8; ++j)
                total += o.module->wheelGain(k, j);
        EXPECT_EQ(total, TonewheelOrgan::kLevels[8] * TonewheelOrgan::kGainScale) << "one wheel only";
    }
    // Keys sharing a wheel add up; notches follow the level table; a
    // note-off on any channel and all-notes-off take gains away.
    OrganRig o;
    o.closeAll();
    o.drawbar(2, 5); // 8'
    o.drawbar(0, 3); // 16'
    o.event({0x90, 69, 100});
    // Key 81 reaches wheel 69 through the 16' drawbar, an octave down, and key 69 reaches it
    // through the 8' one. Releasing 81 must therefore take away level 3 and leave level 5, not
    // clear the wheel.
    o.event({0x90, 81, 100});
    o.render(64);
    const int w = wheelOf(69);
    EXPECT_EQ(o.module->wheelGain(w % 12, w / 12), (TonewheelOrgan::kLevels[5] + TonewheelOrgan::kLevels[3])
                                                        * TonewheelOrgan::kGainScale);
    o.event({0x83, 81, 0});
    o.render(64);
    EXPECT_EQ(o.module->wheelGain(w % 12, w / 12), TonewheelOrgan::kLevels[5] * TonewheelOrgan::kGainScale);
    o.event({0xB0, 123, 0});
    // No block is rendered in between: all-notes-off clears the gains as soon as the event is
    // handled.
    EXPECT_EQ(o.module->wheelGain(w % 12, w / 12), 0);
}

TEST(TonewheelOrgan, LeakageAndPitchEvent)
{
    OrganRig o;
    struct Leak
    {
        float value;
        int leakage;
    };
    // The rows fit 50v² rounded to the nearest whole number: 0.1 gives 0.5 and so 1, and 0.5 gives
    // 12.5 and so 13.
    for (Leak l : {Leak{0.0f, 0}, Leak{0.1f, 1}, Leak{0.5f, 13}, Leak{1.0f, 50}}) {
        o.set(TonewheelOrgan::kLeakage, l.value);
        EXPECT_EQ(o.module->leakage(), l.leakage) << l.value;
    }
    struct Pitch
    {
        float bend, tuning;
        double factor;
    };
    for (Pitch p : {Pitch{-1.0f, 0.0f, 0.0089090}, Pitch{0.0f, 12.0f, 2.0}, Pitch{1.0f, 0.0f, 1.1224620},
                    Pitch{0.0f, 0.0f, 1.0}}) {
        // Event 0x30 carries the bend as a float at byte 4 and the tuning in semitones at byte 8.
        // A tuning of 12 doubles the pitch, and a full upward bend is two semitones, 2^(2/12) or
        // about 1.1225.
        unsigned char e[128] = {0x30};
        std::memcpy(e + 4, &p.bend, 4);
        std::memcpy(e + 8, &p.tuning, 4);
        EXPECT_TRUE(o.module->handleEvent(e, 0, true));
        EXPECT_NEAR(o.module->pitchFactor(), p.factor, p.factor * 1e-4) << p.bend << " " << p.tuning;
    }
}

TEST(TonewheelOrgan, SilentWithoutKeysOrLeakage)
{
    OrganRig o;
    std::vector<float> left(256, 0.25f), right(256, 0.25f);
    float* buffers[2] = {left.data(), right.data()};
    // With nothing to sound, process() must leave both the flags and the buffers as it found them.
    // The buffers hold 0.25 beforehand, so even writing zeros would show.
    for (unsigned flags : {0u, 2u, 3u}) {
        unsigned f = flags;
        o.module->process(nullptr, buffers, 256, &f, 0);
        EXPECT_EQ(f, flags);
        EXPECT_EQ(left[100], 0.25f);
    }
    o.set(TonewheelOrgan::kLeakage, 1.0f);
    unsigned f = 2u;
    o.module->process(nullptr, buffers, 256, &f, 0);
    // A cleared bit 2 tells the host that the block was written. No key is held here, so leakage
    // alone is enough to make the organ render.
    EXPECT_EQ(f & 2u, 0u) << "leakage sounds every wheel";
}

TEST(TonewheelOrgan, DrawbarsSoundTheirFootages)
{
    // Each call plays key 69 on a fresh organ with only the given drawbars out. The first 2048
    // frames are thrown away, so the 16384 measured ones do not contain the start of the note.
    auto play = [](std::initializer_list<std::pair<int, int>> bars) {
        OrganRig o;
        o.closeAll();
        for (auto [d, n] : bars)
            o.drawbar(d, n);
        o.midi(0x90, 69, 100);
        o.render(2048);
        return o.rendered(16384);
    };
    using bass_and_saw_test::amplitudeAt;
    using bass_and_saw_test::peakNear;
    const std::vector<float> eight = play({{2, 8}});
    const double f = peakNear(eight, 440.0, kRate, 0.02);
    EXPECT_NEAR(1200.0 * std::log2(f / 440.0), 0.0, 1.0);
    const double a440 = amplitudeAt(eight, 440.0, kRate);
    // The 8' drawbar alone must leave less than 1 % at the places where the other footages sound.
    // Without this the added partials below could not be told from ones already there.
    for (double other : {220.0, 659.26, 880.0})
        EXPECT_LT(amplitudeAt(eight, other, kRate), a440 * 0.01) << other;
    struct Added
    {
        int drawbar;
        double hz;
    };
    // Every added drawbar must bring its own partial at the strength of the 8' one and leave the
    // 440 Hz partial unchanged, so drawbars add up without scaling each other.
    for (Added a : {Added{3, 880.0}, Added{0, 220.0}, Added{1, 659.26}}) {
        const std::vector<float> s = play({{2, 8}, {a.drawbar, 8}});
        EXPECT_NEAR(amplitudeAt(s, a.hz, kRate) / a440, 1.0, 0.05) << a.hz;
        EXPECT_NEAR(amplitudeAt(s, 440.0, kRate) / a440, 1.0, 0.05) << a.hz;
    }
    // One notch in is 3 dB down, about 0.71 of the amplitude. The loop starts at 2 because notch 0
    // is silent and has no ratio in decibels.
    for (int notch = 2; notch <= 8; ++notch) {
        const double up = amplitudeAt(play({{2, notch}}), 440.0, kRate);
        const double down = amplitudeAt(play({{2, notch - 1}}), 440.0, kRate);
        EXPECT_NEAR(bass_and_saw_test::db(down / up), -3.0, 0.35) << notch;
    }
}

TEST(TonewheelOrgan, KeyClickIsShortAndSwitched)
{
    auto play = [](float click) {
        OrganRig o(64);
        o.set(TonewheelOrgan::kKeyClick, click);
        o.midi(0x90, 69, 100);
        return o.rendered(4096);
    };
    // The click is a switch that turns on at 0.5, so 0.49 must give exactly the same samples as 0.
    const std::vector<float> plain = play(0.0f), off = play(0.49f), on = play(0.5f);
    EXPECT_EQ(off, plain);
    float inside = 0.0f, after = 0.0f;
    // The click may differ from the plain sound during the first 5 ms plus one block of 64, that
    // is 220 + 64 = 284 frames. From there on the two must be equal to the bit, so it leaves no
    // trace in the wheels' phases.
    for (size_t i = 0; i < plain.size(); ++i) {
        float& worst = i < size_t(0.005f * kRate) + 64 ? inside : after;
        worst = std::max(worst, std::fabs(on[i] - plain[i]));
    }
    EXPECT_GT(inside, 1e-3f);
    EXPECT_EQ(after, 0.0f);
}

TEST(TonewheelOrgan, RefusesBanksThatDoNotFit)
{
    std::vector<std::uint8_t> good = tw::makeBank(8000.0f, 1);
    tw::Layout layout;
    ASSERT_TRUE(tw::readLayout(good.data(), std::uint32_t(good.size()), layout));
    // Changes one 32-bit field in a copy of the good bank, so each bad bank has a single defect.
    // The twelve starts begin at byte 16, the twelve lengths at byte 64, and the rate is a float
    // at byte 4.
    auto withInt = [&](int at, std::int32_t v) {
        std::vector<std::uint8_t> b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const float nan = std::nanf("");
    std::vector<std::uint8_t> badRate = good;
    // NaN makes every ordered comparison false, so a plain test for a rate at or below zero would
    // let it pass.
    std::memcpy(badRate.data() + 4, &nan, 4);
    const std::vector<std::vector<std::uint8_t>> bad = {
        std::vector<std::uint8_t>(good.begin(), good.begin() + 100),   // header cut short
        std::vector<std::uint8_t>(good.begin(), good.end() - 2),       // last table cut short
        withInt(16 + 4 * 5, 0x7FFFFFF0),                               // a start far outside
        withInt(16 + 4 * 5, -8),                                       // a negative start
        withInt(16 + 4 * 5, 2),                                        // a start inside the header
        withInt(64 + 4 * 11, 0x7FFFFFF8),                              // a length far outside
        withInt(64 + 4 * 3, 12),                                       // not whole frames
        withInt(64 + 4 * 3, 0),                                        // empty
        badRate,
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_FALSE(tw::readLayout(bad[i].data(), std::uint32_t(bad[i].size()), layout)) << i;
        OrganRig o(512, false);
        bool gone = false;
        // installContent() takes the item over even when it answers false, so the caller must not
        // delete it afterwards.
        EXPECT_FALSE(o.module->installContent(new WatchedItem(bad[i], &gone))) << i;
        EXPECT_TRUE(gone) << "a refused bank is released";
        // Full leakage and a held key would both sound with any bank in place, so a peak of
        // exactly zero shows that nothing of the refused one is read.
        o.set(TonewheelOrgan::kLeakage, 1.0f);
        o.midi(0x90, 69, 100);
        EXPECT_EQ(peakOf(o.rendered(1024)), 0.0f) << i;
        EXPECT_FALSE(o.module->hasBank());
    }
    // A failed load leaves the organ without a bank.
    OrganRig failed;
    failed.midi(0x90, 69, 100);
    EXPECT_GT(peakOf(failed.rendered(1024)), 1e-3f);
    // The failed load also drops the bank that was playing, so the organ falls silent instead of
    // going on with the old wheels. The key stays held throughout, and the next good bank sounds
    // without a new note-on.
    EXPECT_FALSE(failed.module->setData(TonewheelOrgan::kContent, "nowhere/none.bin", 16));
    failed.render(1024);
    EXPECT_FALSE(failed.module->hasBank());
    EXPECT_EQ(peakOf(failed.rendered(1024)), 0.0f);
    EXPECT_TRUE(failed.module->installContent(new WatchedItem(bankAt44k(), nullptr)));
    EXPECT_GT(peakOf(failed.rendered(2048)), 1e-3f) << "a new bank plays again";

    OrganRig none(512, false);
    EXPECT_FALSE(none.module->setData(TonewheelOrgan::kContent, "nowhere/none.bin", 16));
    int length = 1;
    EXPECT_EQ(none.module->getData(TonewheelOrgan::kContent, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(TonewheelOrgan, RingIsNeverOverrunWhateverStepAndBlock)
{
    std::mt19937 random(17);
    for (int round = 0; round < 40; ++round) {
        // Block limits run from 16 to 2048 in powers of two. The seed is fixed, so a failing round
        // comes back the same on every run.
        const int maxBlock = 16 << (random() % 8);
        OrganRig o(maxBlock);
        for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
            o.drawbar(d, 8);
        o.event({0x90, 60, 100});
        o.event({0x90, 64, 100});
        for (int block = 0; block < 30; ++block) {
            // Bends and tunings from nearly stopped to far above the ring.
            unsigned char e[128] = {0x30};
            // The remainder is cast to int before the subtraction; left unsigned, a value below
            // 100 would wrap to a huge number. The tuning reaches 96 semitones either way, eight
            // octaves, or a factor of 256 up or down.
            const float bend = float(int(random() % 201) - 100) / 100.0f;
            const float tuning = float(int(random() % 193) - 96);
            std::memcpy(e + 4, &bend, 4);
            std::memcpy(e + 8, &tuning, 4);
            o.module->handleEvent(e, 0, true);
            const int frames = 1 + int(random() % unsigned(maxBlock));
            o.rig.processBlock(nullptr, 0, frames);
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE(std::isfinite(o.rig.output(0)[i]));
        }
        // The organ keeps its own record of reads past the written part and of how far it ran
        // ahead. Finite output alone would not prove this, since stale samples in the ring are
        // finite too.
        EXPECT_FALSE(o.module->readPastWritten()) << "round " << round;
        EXPECT_LT(o.module->mostAhead(), o.module->ringSize()) << "round " << round;
    }
}

// Keys, a drawbar and the pitch change the sound on the same frame
// whatever the block length, at a step between whole frames.
TEST(TonewheelOrgan, OutputDoesNotFollowTheBlockLength)
{
    // Plays one fixed score of 1000 + 777 + 1500 + 2000 = 5277 frames. The events fall at frame
    // counts that are not multiples of the usual block sizes, and the last stretch takes in the
    // sound after the final key is released.
    auto play = [](int block) {
        OrganRig o(block);
        o.drawbar(0, 6);
        unsigned char bend[128] = {0x30};
        const float position = 0.3f;
        std::memcpy(bend + 4, &position, 4);
        o.module->handleEvent(bend, 0, true);
        std::vector<float> out;
        o.event({0x90, 60, 100});
        o.render(1000, &out);
        o.event({0x90, 64, 100});
        o.render(777, &out);
        o.drawbar(4, 8);
        o.event({0x80, 60, 0});
        o.render(1500, &out);
        o.event({0x80, 64, 0});
        o.render(2000, &out);
        return out;
    };
    expectSameAtEveryBlockLength(play);
}

TEST(TonewheelOrgan, ReplacedBankIsReleasedOnceNotRead)
{
    OrganRig o(512, false);
    bool firstGone = false, secondGone = false;
    ASSERT_TRUE(o.module->installContent(new WatchedItem(bankAt44k(), &firstGone)));
    o.midi(0x90, 69, 100);
    o.render(1024);
    EXPECT_TRUE(o.module->hasBank());
    ASSERT_TRUE(o.module->installContent(new WatchedItem(tw::makeBank(22050.0f), &secondGone)));
    // Installing only offers the new bank. The old one must stay alive until the audio thread has
    // rendered with the new one and idle() has run.
    EXPECT_FALSE(firstGone) << "the audio thread may still read it";
    o.render(1024);
    o.module->idle();
    // Handed on for release (to the patch's store, which frees it later).
    EXPECT_EQ(o.module->waitingItems(), 0);
    EXPECT_FALSE(secondGone);
    // The factor is the bank's rate over the engine's, 22050 / 44100 = 0.5, so a bank made for
    // half the rate is read at half the step.
    EXPECT_NEAR(o.module->rateFactor(), 0.5f, 1e-6f);
    EXPECT_GT(peakOf(o.rendered(2048)), 1e-3f);
}

TEST(TonewheelOrgan, WithoutAStoreTheReplacedBankIsFreedAtIdle)
{
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = 256;
    // A null patch means there is no store to hand the old bank to, so the organ has to free it
    // itself.
    TonewheelOrgan organ(nullptr, &info);
    bool firstGone = false, secondGone = false;
    ASSERT_TRUE(organ.installContent(new WatchedItem(bankAt44k(), &firstGone)));
    std::vector<float> left(256), right(256);
    float* buffers[2] = {left.data(), right.data()};
    unsigned flags = 0;
    organ.process(nullptr, buffers, 256, &flags, 0);
    ASSERT_TRUE(organ.installContent(new WatchedItem(bankAt44k(), &secondGone)));
    // No key is held and these blocks are silent, yet they still take over the waiting bank. The
    // old one is then freed in idle() and not in process(), which keeps the release off the audio
    // thread.
    organ.process(nullptr, buffers, 256, &flags, 0);
    EXPECT_FALSE(firstGone) << "the audio thread never frees it";
    organ.process(nullptr, buffers, 256, &flags, 0);
    organ.idle();
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
}
