// The second bass line: pitch and the fifth, value texts, the wave's sine
// layer, soft and hard attacks, held decays, the clip and limiter knees,
// switches, the stored preset path, and the boost at low rates.
#include "BlockLengthCheck.h"
#include "BassAndSawRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/instruments/BasslineMKII.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace bass_and_saw_test;
using Nox::T8::BasslineMKII;

namespace {

constexpr float kRate = 44100.0f;
// The preset tests store under either id and expect both to answer with the same bytes.
constexpr std::int32_t kChnk = nox::fourcc("chnk"), kChna = nox::fourcc("chna");

struct MkiiRig : SynthRig
{
    explicit MkiiRig(float rate = kRate) : SynthRig("BasslineMKII", rate, 512)
    {
        // The cast gives null when the module is of another class. The helpers below use bass
        // unchecked, so the name passed to the base must make a BasslineMKII.
        bass = dynamic_cast<BasslineMKII*>(module());
    }
    void set(int index, float x) { bass->setParameter(index, x); }
    // A held note that keeps its level.
    void steady() { set(BasslineMKII::kAmpDecay, 1.0f); }
    // Asks the parameter's type for the text of x and leaves the module's own value alone, so one
    // rig can serve a whole table of cases.
    std::string text(int index, float x)
    {
        char out[vxParameterType::kTextSize] = {};
        bass->getParameterInfo(index)->type->getValueText(out, x);
        return out;
    }
    // Copies the answer at once, because getData hands out the module's own buffer and the next
    // call may rewrite it. A null answer becomes an empty vector.
    std::vector<unsigned char> chunk(std::int32_t id)
    {
        int length = 0;
        const auto* p = static_cast<const unsigned char*>(bass->getData(id, &length));
        return p ? std::vector<unsigned char>(p, p + length) : std::vector<unsigned char>();
    }

    BasslineMKII* bass = nullptr;
};

// Builds a preset block: the tag in the first 4 bytes in the machine's byte order, the path from
// byte 4, zeros after it. "Default" fills bytes 4 to 10. A path longer than length - 4 is cut, so
// one of exactly 256 bytes in a 260-byte block has no closing zero.
std::vector<unsigned char> chunkOf(std::int32_t tag, const std::string& path, int length = BasslineMKII::kChunkBytes)
{
    std::vector<unsigned char> b(size_t(length), 0);
    if (length >= 4)
        std::memcpy(b.data(), &tag, 4);
    std::memcpy(b.data() + 4, path.data(), std::min(path.size(), size_t(std::max(0, length - 4))));
    return b;
}

// Keeps the ids of the module's own notices in order of arrival. Other kinds are dropped, so a
// test can compare the whole list.
struct NoticeSpy : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == BasslineMKII::kNoticeKind)
            ids.push_back(id);
    }
    std::vector<int> ids;
};

} // namespace

TEST(BasslineMKIIPitch, NoteSoundsItsFrequencyAndTheFifthAddsOneAndAHalfTimes)
{
    std::vector<float> plain, withFifth;
    for (float fifth : {0.0f, 1.0f}) {
        MkiiRig b;
        b.steady();
        b.set(BasslineMKII::kFifth, fifth);
        ASSERT_TRUE(b.noteOn(69, 100));
        // Drops the first tenth of a second, so the attack stays out of the measurement. The
        // second that follows holds whole numbers of periods of 55, 110 and 165 Hz.
        b.render(4410);
        (fifth > 0.0f ? withFifth : plain) = b.render(44100);
    }
    // Note 69 sounds at 110 Hz here, two octaves below the usual 440. The tolerance of 0.002
    // allows about 0.22 Hz either way.
    EXPECT_NEAR(peakNear(plain, 110.0, kRate, 0.05) / 110.0, 1.0, 0.002);
    // With the fifth at 0 there must be next to nothing at 55 or 165 Hz. Both are multiples of 55
    // Hz, the common base of 110 and 165, so a fifth leaking in would show here.
    EXPECT_LT(db(amplitudeAt(plain, 55.0, kRate) / amplitudeAt(plain, 110.0, kRate)), -40.0);
    EXPECT_LT(db(amplitudeAt(plain, 165.0, kRate) / amplitudeAt(plain, 110.0, kRate)), -40.0);
    EXPECT_NEAR(peakNear(withFifth, 165.0, kRate, 0.03) / 165.0, 1.0, 0.002);
    EXPECT_GT(db(amplitudeAt(withFifth, 165.0, kRate) / amplitudeAt(withFifth, 110.0, kRate)), -12.0);
}

TEST(BasslineMKIIParameters, ValueTextsOfTheThreeTypes)
{
    MkiiRig b;
    struct Case
    {
        int index;
        float x;
        const char* text;
    };
    // The two-sided parameters are neutral at 0.5 and show twice the distance from it: 0.25 and
    // 0.75 both read 50%, on opposite sides. In the lowest stretch of the wave 0.2 / 0.33 gives
    // 61% saw, which leaves 39% for the octave.
    const Case cases[] = {
        {BasslineMKII::kWave, 0.0f, "Saw Oct"},        {BasslineMKII::kWave, 0.2f, "39%Oct 61%Sw"},
        {BasslineMKII::kWave, 0.33f, "Saw"},           {BasslineMKII::kWave, 0.5f, "52%Sw 48%Squ"},
        {BasslineMKII::kWave, 0.66f, "Square"},        {BasslineMKII::kWave, 0.8f, "61%Sq 39%Sn"},
        {BasslineMKII::kWave, 1.0f, "Sine"},           {BasslineMKII::kEQEnv, 0.25f, "Gain 50%"},
        {BasslineMKII::kEQEnv, 0.5f, "Off"},           {BasslineMKII::kEQEnv, 0.75f, "Freq 50%"},
        {BasslineMKII::kAttack, 0.25f, "50% Soft"},    {BasslineMKII::kAttack, 0.5f, "Neutral"},
        {BasslineMKII::kAttack, 0.75f, "50% Hard"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.text(c.index, c.x), c.text) << c.index << " at " << c.x;
}

TEST(BasslineMKIIWave, SineLayerFadesInAndAtOneOnlySinesRemain)
{
    // Returns the second and third harmonics in dB relative to the fundamental, so a change of
    // overall loudness with the wave setting does not affect the comparison.
    auto partials = [](float wave) {
        MkiiRig b;
        b.steady();
        b.set(BasslineMKII::kWave, wave);
        b.noteOn(69, 100);
        b.render(4410);
        const std::vector<float> out = b.render(44100);
        const double f = amplitudeAt(out, 110.0, kRate);
        return std::pair{db(amplitudeAt(out, 220.0, kRate) / f), db(amplitudeAt(out, 330.0, kRate) / f)};
    };
    const auto square = partials(0.75f);
    // An ideal square has its third harmonic at a third of the fundamental, about -9.5 dB. The
    // bound of -15 leaves room for what the rest of the voice takes away.
    EXPECT_GT(square.second, -15.0) << "a square's third";
    const auto sine = partials(1.0f);
    EXPECT_LT(sine.first, -25.0);
    EXPECT_LT(sine.second, -25.0);
    // 0.875 is halfway between the two settings above, so its third harmonic must lie strictly
    // between theirs. A layer that switched in at once would match one of the ends.
    const auto between = partials(0.875f);
    EXPECT_LT(between.second, square.second);
    EXPECT_GT(between.second, sine.second);
}

TEST(BasslineMKIIAttack, HardOvershootsAndReturnsWithinAThirdOfAPeriodSoftRises)
{
    struct Case
    {
        float attack;
        float start;    // attack level at the note
        double seconds; // until it is 1
    };
    const double period = 1.0 / 110.0;
    // Hard attacks start between 1 and 8: at 0.75, halfway up, 1 + 0.5 * 7 = 4.5. They return
    // within a third of a period whatever the amount. Soft ones start at 0 and take up to 0.05 s,
    // so 0.25 takes half of that.
    for (const Case c : {Case{0.75f, 4.5f, period / 3.0}, Case{1.0f, 8.0f, period / 3.0}, Case{0.25f, 0.0f, 0.025},
                         Case{0.0f, 0.0f, 0.05}}) {
        MkiiRig b;
        b.set(BasslineMKII::kAttack, c.attack);
        ASSERT_TRUE(b.noteOn(69, 100));
        EXPECT_FLOAT_EQ(b.bass->attackLevel(), c.start) << c.attack;
        const int frames = int(c.seconds * kRate);
        // Brackets the end of the ramp to within two frames. For a hard attack a third of a period
        // is 133 frames: after 131 the level must still differ from 1, after 135 it must be
        // exactly 1. Blocks of one frame keep the block length out of the timing.
        b.render(frames - 2, 1);
        EXPECT_NE(b.bass->attackLevel(), 1.0f) << c.attack;
        b.render(4, 1);
        EXPECT_EQ(b.bass->attackLevel(), 1.0f) << c.attack;
    }
}

TEST(BasslineMKIIDecay, TopDecaysHoldTheLevelAndFreezeTheEnvelopes)
{
    // The two values lie on either side of the point where decay stops. At 0.99 all three readings
    // must have moved after half a second, at 1.0 none may.
    for (float decay : {0.99f, 1.0f}) {
        MkiiRig b;
        b.set(BasslineMKII::kAmpDecay, decay);
        b.set(BasslineMKII::kFilterDecay, decay);
        b.set(BasslineMKII::kEQEnv, 0.8f);
        ASSERT_TRUE(b.noteOn(45, 100));
        b.render(64);
        // Read after the first 64 frames, so the comparison is with a running note and not with
        // the state before it. The checks below are exact: a held envelope may not creep even by
        // rounding.
        const float filter = b.bass->filterEnvelope(), boost = b.bass->boostFrequency();
        b.render(22050);
        const bool held = decay > 0.995f;
        EXPECT_EQ(b.bass->ampEnvelope() == 1.0f, held) << decay;
        EXPECT_EQ(b.bass->filterEnvelope() == filter, held) << decay;
        EXPECT_EQ(b.bass->boostFrequency() == boost, held) << decay;
    }
}

// Velocity and volume ramps, the release and the fall into silence (which
// forgets a held note) come out alike in any block length.
TEST(BasslineMKIIBlocks, RampsReleaseAndSilenceDoNotFollowTheBlockLength)
{
    // Plays one fixed script with only the block length changed. Events fall at fixed frame
    // counts, so differences can come only from how the frames are divided.
    auto play = [](int block) {
        MkiiRig b;
        b.set(BasslineMKII::kAmpDecay, 0.3f);
        b.set(BasslineMKII::kVeloToAmp, 1.0f);
        std::vector<float> out;
        auto add = [&](int frames) {
            const std::vector<float> part = b.render(frames, block);
            out.insert(out.end(), part.begin(), part.end());
        };
        b.noteOn(40, 30);
        add(2500);
        // The volume change and the louder, overlapping note arrive together, so both ramps run
        // during the same frames.
        b.cc(7, 50);
        b.noteOn(47, 127);
        add(20000);
        // Makes sure the script really reaches silence. Note 40 never gets a note-off, so the note
        // at 43 also shows whether it was forgotten at the same point in every run.
        EXPECT_LT(b.bass->ampEnvelope(), 0.001f) << "the held notes fell silent";
        b.noteOff(47);
        add(3000);
        b.noteOn(43, 90);
        add(6000);
        return out;
    };
    expectSameAtEveryBlockLength(play);
}

TEST(BasslineMKIIShaping, SoftClipAndLimiterAreContinuousAtTheirKnees)
{
    for (float gain : {0.125f, 1.0f, 5.0f}) {
        float previous = BasslineMKII::softClip(-2.0f, gain);
        for (int i = 1; i <= 40000; ++i) {
            const float x = -2.0f + 4.0f * float(i) / 40000.0f;
            const float y = BasslineMKII::softClip(x, gain);
            // Neighbouring inputs are 4 / 40000 = 0.0001 apart, so the output may move by at most
            // gain times that, plus 1% and a little for rounding. At gain 5 the limit is about
            // 0.000506, and a jump at a knee would exceed it.
            ASSERT_LE(std::fabs(y - previous), gain * 1e-4f * 1.01f + 1e-6f) << "gain " << gain << " at " << x;
            ASSERT_LE(std::fabs(y), 1.0f);
            previous = y;
        }
    }
    float previous = BasslineMKII::limit(-2.0f);
    for (int i = 1; i <= 40000; ++i) {
        const float x = -2.0f + 4.0f * float(i) / 40000.0f;
        const float y = BasslineMKII::limit(x);
        // The same check with a slope of at most 1, since the limiter has no gain argument.
        ASSERT_LE(std::fabs(y - previous), 1e-4f * 1.01f + 1e-6f) << "at " << x;
        ASSERT_LE(std::fabs(y), 1.0f);
        previous = y;
    }
}

TEST(BasslineMKIIParameters, SwitchesActOnlyAboveHalfAsTheirTextsSay)
{
    struct Case
    {
        int index;
        bool legato; // the switch shows on a second, overlapping note
    };
    for (const Case c : {Case{BasslineMKII::kDriveType, false}, Case{BasslineMKII::kRetriggerEnv, true}}) {
        const vxParameterType* type = MkiiRig().bass->getParameterInfo(c.index)->type;
        EXPECT_EQ(type->toIndex(0.5f), 0);
        EXPECT_EQ(type->toIndex(0.51f), 1);
        auto renderAt = [&](float x) {
            MkiiRig b;
            // Some drive is needed for the drive type to have anything to act on.
            b.set(BasslineMKII::kDrive, 0.5f);
            b.set(c.index, x);
            b.noteOn(45, 100);
            std::vector<float> out = b.render(2048);
            // Only the second note is kept for the retrigger switch. It starts while the first is
            // held, and the first alone would sound the same at either setting.
            if (c.legato) {
                b.noteOn(52, 100);
                out = b.render(2048);
            }
            return out;
        };
        // Compares whole renders sample by sample: 0.5 must equal fully off and 0.51 fully on. The
        // last check proves that the switch is audible, without which the first two would pass for
        // a parameter that does nothing.
        EXPECT_EQ(renderAt(0.5f), renderAt(0.0f)) << c.index;
        EXPECT_EQ(renderAt(0.51f), renderAt(1.0f)) << c.index;
        EXPECT_NE(renderAt(0.5f), renderAt(0.51f)) << c.index;
    }
}

TEST(BasslineMKIIParameters, OutOfRangeValuesAndLowNotes)
{
    MkiiRig b;
    expectOutOfRangeRule(b.bass, BasslineMKII::kAmpDecay, 0.8841f);
    expectOutOfRangeRule(b.bass, BasslineMKII::kDriveType, 0.0f);
    // The lowest two notes are accepted, as noteOn returns true, yet they leave the amplitude
    // envelope at 0.
    for (int low : {0, 1}) {
        MkiiRig m;
        EXPECT_TRUE(m.noteOn(low, 100));
        EXPECT_EQ(m.bass->ampEnvelope(), 0.0f) << low;
    }
}

TEST(BasslineMKIIPreset, ChunkCarriesThePathAndRoundTrips)
{
    MkiiRig b;
    NoticeSpy spy;
    // This call creates the observer chain, which the later getObserverChain() calls rely on.
    b.bass->getOrCreateObserverChain()->addObserver(&spy);
    // A new module answers "Default".
    std::vector<unsigned char> block = b.chunk(kChnk);
    ASSERT_EQ(block.size(), size_t(BasslineMKII::kChunkBytes));
    EXPECT_EQ(block, chunkOf(1089, "Default"));
    struct Case
    {
        std::int32_t id;
        std::string path;
        std::string name;
    };
    // The name is whatever follows the last separator, be it a slash or a backslash. With both in
    // one path the later one counts, and a path with neither is its own name.
    for (const Case& c : {Case{kChnk, "Bass/Acid/Squelch", "Squelch"}, Case{kChna, "C:\\Presets\\Low One", "Low One"},
                          Case{kChnk, "Plain", "Plain"}, Case{kChna, "Mixed/Sep\\Last", "Last"}}) {
        const std::vector<unsigned char> in = chunkOf(1089, c.path);
        spy.ids.clear();
        EXPECT_TRUE(b.bass->setData(c.id, in.data(), int(in.size())));
        EXPECT_EQ(b.bass->presetPath(), c.path);
        EXPECT_EQ(b.bass->presetName(), c.name);
        // The notices are checked only after idle() has run on the chain. The name must come
        // before the path, once each per stored block.
        b.bass->getObserverChain()->idle();
        EXPECT_EQ(spy.ids, (std::vector<int>{BasslineMKII::kPresetName, BasslineMKII::kPresetPath})) << c.path;
        for (std::int32_t id : {kChnk, kChna})
            EXPECT_EQ(b.chunk(id), in) << id;
        // The length counts the closing zero, so "Squelch" answers 8.
        int length = 0;
        EXPECT_STREQ(static_cast<const char*>(b.bass->getData(BasslineMKII::kPresetName, &length)), c.name.c_str());
        EXPECT_EQ(length, int(c.name.size() + 1));
    }
    // The answer is the module's and stays put until the next call.
    int length = 0;
    // Both ids answer from the same buffer, so a caller that needs the bytes later has to copy
    // them.
    const void* first = b.bass->getData(nox::fourcc("chnk"), &length);
    EXPECT_EQ(b.bass->getData(nox::fourcc("chna"), &length), first);
    // The spy is a local declared after the rig and so is destroyed first. Removing it here keeps
    // the chain from holding a pointer to a dead observer.
    b.bass->getObserverChain()->removeObserver(&spy);
}

TEST(BasslineMKIIPreset, OtherBlocksAreIgnoredAndAFullPathStaysWithinItsBytes)
{
    MkiiRig b;
    const std::vector<unsigned char> keep = chunkOf(1089, "Keep/This");
    ASSERT_TRUE(b.bass->setData(nox::fourcc("chnk"), keep.data(), int(keep.size())));
    struct Case
    {
        std::vector<unsigned char> block;
        const char* what;
    };
    // Lengths 259 and 261 are one byte either side of the full block, so the size must match
    // exactly. setData still returns true for these blocks: the result tells whether the id is
    // known, not whether the contents were taken.
    for (const Case& c : {Case{chunkOf(1088, "Other"), "another tag"}, Case{chunkOf(1089, "Short", 259), "short"},
                          Case{chunkOf(1089, "Long", 261), "long"}, Case{{}, "empty"}}) {
        EXPECT_TRUE(b.bass->setData(nox::fourcc("chnk"), c.block.data(), int(c.block.size()))) << c.what;
        EXPECT_EQ(b.bass->presetPath(), "Keep/This") << c.what;
    }
    // 256 bytes without a zero: the path is those bytes and no more.
    std::vector<unsigned char> full = chunkOf(1089, std::string(256, 'p'));
    full.push_back('!'); // a byte past the block that must not be read
    // Passes kChunkBytes and not full.size(), which is one more and would have the block ignored
    // as too long.
    ASSERT_TRUE(b.bass->setData(nox::fourcc("chna"), full.data(), BasslineMKII::kChunkBytes));
    EXPECT_EQ(b.bass->presetPath(), std::string(256, 'p'));
    EXPECT_FALSE(b.bass->setData(nox::fourcc("xxxx"), full.data(), 4));
}

TEST(BasslineMKIIBoost, StaysBelowNyquistAtLowRates)
{
    MkiiRig b(32000.0f);
    // Raises boost gain, boost frequency, velocity amount, cutoff and resonance to the top and
    // plays at velocity 127. At 32000 Hz Nyquist is only 16000 Hz, so this pushes the boost
    // hardest against it.
    b.set(BasslineMKII::kEQGain, 1.0f);
    b.set(BasslineMKII::kEQFreq, 1.0f);
    b.set(BasslineMKII::kVeloToEQ, 1.0f);
    b.set(BasslineMKII::kCutoff, 1.0f);
    b.set(BasslineMKII::kReso, 1.0f);
    b.steady();
    ASSERT_TRUE(b.noteOn(100, 127));
    const std::vector<float> out = b.render(32000);
    // A filter set past Nyquist tends to grow without bound or turn into NaN. The limit of 20 is
    // there to catch such growth within the second and says nothing about the normal output level.
    for (float x : out) {
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_LT(std::fabs(x), 20.0f);
    }
}
