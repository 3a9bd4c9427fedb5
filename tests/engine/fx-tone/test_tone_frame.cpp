// The frame every tone effect stands on, checked over every type the library
// registers: the silence and tail rule with its flags, changes in silence,
// prepare at a new rate or without a stream, bad calls, and output that does
// not depend on how the stream is cut into blocks. A type added to the
// library adds its row.
#include "ToneEffectRig.h"

#include "engine/core/Effect.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/fx-tone/ToneEffects.h"
#include "engine/fx-tone/ToneFrame.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

struct Setting
{
    int index;
    float value;
};

// How a change made after the tail ran out is met.
enum class PastTail
{
    Rendered, // the module renders in silence until it has taken the change up
    Waits,    // it stays silent; the change shows from its next sound on
    // State runs on through silence by design (a recovering gain, an
    // envelope at rest, a control tick): the next sound matches a fresh
    // module once both have run a second of the same input.
    Keeps,
};

struct Row
{
    const char* type;
    // Channels the module renders.
    int channels;
    // Settings under which the module audibly works; none of them makes it
    // sound without input.
    std::vector<Setting> busy;
    // A change whose effect shows on the output.
    Setting change;
    // Output tied to block boundaries: held only to bounded, finite output
    // where the block cutting changes.
    bool blockBound;
    PastTail pastTail = PastTail::Rendered;
    // Settings under which the module sounds without input (a click, a
    // loop); none for a module that only ever works on its input.
    std::vector<Setting> alone = {};
    // Seconds the module renders on past its tail with silent input.
    float settle = 0.0f;
    // Settings under which the module keeps working without input, sounding
    // or not (a recording going on through silence).
    std::vector<std::vector<Setting>> working = {};
    // The tail starts again after every silent block whose output exceeds
    // 1e-6 (a ringing filter keeps itself alive).
    bool restartsWhileAudible = false;
    // Push buttons: parameters whose stored value returns to 0 once they
    // have acted.
    std::vector<int> momentary = {};
    // Bound of the output with every value at its top: a module whose gains
    // multiply (an amplifier with its tone stack and cabinet) goes higher.
    float loudestAtTop = 100.0f;
    // A generator that renders every block, with input or without, and
    // never marks its output silent: it has no tail to run out.
    bool neverSilent = false;
};

const Row kRows[] = {
    // LowMid +6 dB at 1 kHz, High shelf -6 dB, a 12 dB high cut at 12 kHz
    // and +3 dB output; the change takes LowMid to -9 dB.
    {"ParametricEQ", 2, {{8, 0.7093f}, {9, 0.6667f}, {17, 0.25f}, {21, 0.8f}, {23, 1.0f}, {24, 0.575f}}, {9, 0.25f},
     false},
    {"SurroundParametricEQ", 5, {{8, 0.7093f}, {9, 0.6667f}, {17, 0.25f}, {21, 0.8f}, {23, 1.0f}, {24, 0.575f}},
     {9, 0.25f}, false},
    // Outside a patch there is no host input: the chain passes, level or not.
    {"AudioInput", 2, {{0, 0.7f}}, {0, 0.3f}, false, PastTail::Waits},
    // Off it passes the chain; On it clicks without input (the rig's
    // transport stands at 0: one click on the first eighth).
    {"Metronome", 2, {{1, 1.0f}, {2, 0.8f}, {3, 0.3f}, {4, 0.5f}}, {3, 0.9f}, false, PastTail::Waits, {{0, 1.0f}}},
    // Paused, passing its input; recording and playing go on without it.
    {"AudioRecorder", 2, {{1, 0.5f}}, {2, 0.25f}, false, PastTail::Waits, {}, 0.0f, {{{1, 0.0f}}, {{1, 1.0f}}}},
    // No parameters; once its input stops it draws its ring to silence.
    {"Oscilloscope", 2, {}, {0, 0.5f}, false, PastTail::Waits, {}, 0.25f},
    // Low +6 dB, mid -9 dB at 2 kHz, high +3 dB, output -2 dB; the change
    // takes the mid to +12 dB and is ramped in silence.
    {"ThreeBandEQ", 2, {{0, 0.7f}, {2, 0.2f}, {3, 0.62f}, {5, 0.6f}, {7, 0.45f}}, {2, 0.9f}, false},
    // A smile with the 1 kHz band cut; the change boosts 250 Hz. The weights
    // glide in a round robin that restarts with every block, and in silence
    // past the tail they snap to their targets.
    {"GraphicEQ", 2, {{0, 0.8f}, {1, 0.7f}, {5, 0.2f}, {8, 0.7f}, {9, 0.9f}, {10, 0.55f}}, {3, 0.9f}, true,
     PastTail::Waits},
    // Mid killed, low and high trimmed, crossovers moved up; the change
    // kills the low band. Gains snap in silence past the tail.
    {"KillEQ", 2, {{1, 1.0f}, {3, 0.45f}, {7, 0.55f}, {8, 0.6f}}, {0, 1.0f}, false, PastTail::Waits},
    // Every component on; the change inverts the harmonics.
    {"Enhancer", 2, {{0, 0.6f}, {2, 0.7f}, {3, 0.3f}, {4, 0.8f}, {6, 0.8f}}, {5, 1.0f}, false, PastTail::Waits},
    // The colour filter driven with the noise off (its events keep their
    // own timing through silence); the change moves the shaping.
    {"Vinyl", 2, {{0, 0.5f}, {2, 0.6f}, {3, 0.2f}, {5, 0.0f}}, {3, 0.9f}, false, PastTail::Waits},
    // Every stage of the plain mode at the full rate (a fractional hold
    // would keep its phase through silence); the noise modulation stays off
    // so unseeded renders compare. Its ramps and its LFO run on past the
    // tail; the change lowers the bit depth.
    {"Decimator", 2, {{0, 0.6f}, {1, 0.3f}, {2, 0.4f}, {15, 0.7f}, {16, 0.9f}}, {0, 0.2f}, false, PastTail::Keeps},
    // Soft, driven hard with an edge, a lowered high cut, Stereo and a wet
    // mix; the change drives it harder. A change past the tail is processed
    // (it restarts the tail); the slew envelope rests at one half through
    // silence, where prepare starts it at 0.
    {"Distortion", 2, {{0, 0.5f}, {1, 0.3f}, {2, 0.7f}, {4, 0.3f}, {5, 0.6f}, {7, 1.0f}, {8, 0.8f}}, {2, 1.0f}, false,
     PastTail::Keeps},
    // Driven with less headroom, a brighter emphasis and the output lowered;
    // the change drives it harder. Past the tail its controls land on their
    // targets without processing.
    {"TubeDrive", 2, {{0, 0.6f}, {1, 0.4f}, {2, 0.7f}, {3, 0.45f}}, {0, 0.9f}, false, PastTail::Waits},
    // Attack up, sustain down, a shorter attack shape, a higher corner and
    // the output raised, limited; the change softens the attack. Its attack
    // followers keep their state through silence; the tail is one second.
    {"Transient", 2, {{0, 0.9f}, {1, 0.3f}, {2, 0.2f}, {3, 0.6f}, {8, 0.7f}}, {0, 0.1f}, false, PastTail::Keeps},
    // Lower input corner, faster envelope, moved output band, Wide and the
    // level raised; the change opens the low-pass. Its band glides and
    // level ramp keep their state through silence; the tail is one second.
    {"DiodeClip", 2, {{0, 0.3f}, {1, 0.6f}, {2, 0.5f}, {3, 0.6f}, {4, 1.0f}, {7, 0.6f}}, {3, 0.9f}, false,
     PastTail::Keeps},
    // LP12 at about 1.3 kHz with 60 % resonance and some Fat; the change
    // goes to HP, taken up in silence by snapping mode, cutoff and output.
    // The LFO and envelope depths stay at 0: both run on through silence.
    {"VintageFilter", 2, {{0, 0.5f}, {1, 0.6f}, {2, 0.6f}, {3, 0.3f}, {10, 0.9f}}, {0, 1.0f}, false, PastTail::Keeps,
     {}, 0.0f, {}, true},
    // The DCF's LP2 at about 1.2 kHz into Bit Crush (its offsets are set,
    // never glided), output -2 dB; the change picks HP2. Cutoff smoothing
    // and the ladder run on through silence.
    {"SaturationFilter", 2, {{1, 2.0f / 22.0f}, {2, 0.2f}, {3, 0.3f}, {4, 0.6f}, {5, 0.3f}, {6, 0.8f}},
     {1, 10.0f / 22.0f}, false, PastTail::Keeps},
    // A quick attack and release; the change lengthens the attack. Its
    // envelope reaches ahead only to the end of the block, and rests at 0
    // once the tail has run out.
    {"SafetyLimiter", 2, {{0, 0.2f}, {1, 0.1f}}, {0, 0.6f}, true, PastTail::Waits},
    // Driven 28 dB into its short mode, LF mono at 40 Hz; the change lowers
    // the ceiling. The short mode anticipates only to the end of the block,
    // and the smoothed gain stays where it was through silence.
    {"Maximizer", 2, {{0, 0.3f}, {3, 0.2f}, {5, 0.3f}}, {1, 0.4f}, true, PastTail::Keeps},
    // Ducking 84 % on "Auto" at "1/32T" with short times; the change turns
    // "Auto" off. The envelope stays where it was through silence, and the
    // manual trigger returns to off once it has fired.
    {"Pumper", 2, {{0, 0.6f}, {1, 0.2f}, {3, 0.3f}, {7, 1.0f}}, {5, 0.0f}, false, PastTail::Keeps, {}, 0.0f, {},
     false, {8}},
    // Driven hard in stereo with top boost, feedback and a bass lift; the
    // change darkens the treble and is ramped in silence. The stages' DC
    // trackers rest where silence leaves them, near but not at their
    // prepared values. Every gain at its top comes to about +50 dB.
    {"AmpSimulator", 2, {{0, 0.7f}, {1, 0.5f}, {2, 0.4f}, {4, 0.5f}, {5, 0.7f}, {8, 0.6f}, {11, 1.0f}}, {8, 0.2f},
     false, PastTail::Keeps, {}, 0.0f, {}, false, {}, 1000.0f},
    // Fuzz on and driven, the wah moved by its envelope follower, most of
    // the wet signal; the change moves the pedal. Past the tail the ramps
    // snap and the follower rests, but the control tick and the band
    // compensation run on from where they stood.
    {"FuzzWah", 2, {{0, 0.8f}, {2, 1.0f}, {4, 0.7f}, {9, 0.3f}, {15, 1.0f}, {17, 0.8f}}, {9, 0.8f}, false,
     PastTail::Keeps},
    // LRC mix, front divergence and centre down, turned a tenth, LFE sent
    // ("Auto" off: a free LFO runs on through silence). The change turns it
    // back; the panners take it up when they wake.
    {"SurroundPan", 6, {{0, 0.6f}, {1, 0.7f}, {4, 0.8f}, {7, 0.5f}, {8, 0.6f}}, {8, 0.3f}, false, PastTail::Waits},
    // Wide, right of centre, towards the front, turned a little; the change
    // moves the images to the rear.
    {"StereoSurroundPan", 6, {{0, 0.8f}, {1, 0.6f}, {2, 0.7f}, {3, 0.7f}, {6, 0.5f}, {7, 0.55f}}, {2, 0.2f}, false,
     PastTail::Waits},
    // Front wider, rear narrower, centre at -12 dB, output +4 dB; the change
    // takes the left level down, ramped in silence.
    {"SurroundDownmix", 6, {{2, 0.7f}, {5, 0.3f}, {7, 0.5f}, {11, 0.6f}}, {0, 0.5f}, false},
    // Front pair exchanged, centre off; the change sends the left input to
    // Ls. No state: nothing to take up in silence.
    {"ChannelRouter", 6, {{0, 0.333333f}, {1, 0.166667f}, {4, 0.0f}}, {2, 0.166667f}, false, PastTail::Waits},
    // No parameters; its channel steps once per block.
    {"SurroundTester", 8, {}, {0, 0.5f}, true, PastTail::Waits, {}, 0.0f, {{}}, false, {}, 100.0f,
     true},
    // Left input louder and partly right, its right path inverted; the right
    // input mostly right and quieter. The change pans the left input over.
    {"StereoPanTrim", 2, {{0, 0.6f}, {1, 0.3f}, {3, 1.0f}, {4, 0.4f}, {5, 0.8f}}, {1, 0.7f}, false},
    // "Phase", wider, low band up, high band off, balance right; the change
    // narrows. (A delay glides for about a second from where a module
    // without a stream starts, longer than the early-call check waits.)
    {"StereoWidth", 2, {{0, 1.0f}, {1, 0.7f}, {2, 0.6f}, {4, 0.995f}, {7, 0.6f}}, {1, 0.3f}, false},
    // RMS detection under -28 dB at 7.6:1 with a soft knee and the tilt
    // equaliser on; the change takes the ratio to 100:1. The gain recovers
    // through silence block by block.
    {"Compressor", 2, {{0, 0.5f}, {1, 0.4f}, {2, 0.3f}, {3, 0.88f}, {4, 0.3f}, {6, 0.7f}, {7, 0.35f}, {8, 0.6f}},
     {3, 1.0f}, false, PastTail::Keeps},
    // -30 dB, 2.5:1 over a 9 dB knee with 10 dB of make-up; the change
    // takes the ratio to 17:1. The envelope rests at 0 through silence.
    {"Dyn3Compressor", 2, {{0, 0.5f}, {1, 0.6f}, {2, 0.3f}, {3, 0.4f}, {4, 0.3f}, {5, 0.2f}}, {1, 0.95f}, false,
     PastTail::Keeps},
    // Keyed through its band filters at -24 dB, closing to -16 dB with a short
    // hold; the change makes it a ducker.
    {"Gate", 2, {{0, 0.6f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}, {4, 0.8f}, {5, 0.2f}, {6, 0.8f}, {7, 0.5f}}, {4, 0.3f},
     false, PastTail::Waits},
    // Split at about 1.7 kHz with -42 dB threshold and 8 dB of pressure; the
    // change raises the threshold.
    {"DeEsser", 2, {{1, 0.3f}, {2, 0.3f}, {3, 0.4f}}, {2, 0.8f}, false, PastTail::Waits},
};

class ToneFrame : public ::testing::TestWithParam<Row>
{
protected:
    static void setBusy(ToneRig& rig, const Row& row)
    {
        for (const Setting& s : row.busy)
            rig.set(s.index, s.value);
    }
    // A module of the row, prepared with its busy settings in place.
    static std::unique_ptr<ToneRig> busyRig(const Row& row, float rate = 48000.0f, int maxBlock = 4096)
    {
        auto rig = std::make_unique<ToneRig>(row.type, rate, maxBlock, false);
        setBusy(*rig, row);
        rig->prepare(rate, maxBlock);
        return rig;
    }
};

// A render compared with another module's: both start from the same state of
// the engine's random source, so modules that draw noise compare too.
void compared(ToneRig& rig, Audio& audio, const std::vector<int>& pieces)
{
    platform::seedRandom15(1);
    rig.run(audio, pieces);
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.type;
}

TEST(ToneFrameRows, CoverEveryTypeTheLibraryRegisters)
{
    registerEngineModules();
    for (const char* const* type = toneEffectTypes(); *type; ++type) {
        bool found = false;
        for (const Row& r : kRows)
            found = found || std::string(r.type) == *type;
        EXPECT_TRUE(found) << *type << " has no row";
        const ModuleTypeEntry* entry = findModuleType(*type);
        ASSERT_NE(entry, nullptr) << *type;
        EXPECT_NE(entry->creator, nullptr) << *type;
    }
}

// After loud input the tail runs the module's tail (0.2 s for most), or
// its settling time, of silent blocks, rounded up to whole blocks; then the
// module sets the output-silent flag and leaves the buffers and the flags 1
// and 4 alone.
TEST_P(ToneFrame, TailRunsItsLengthThenLeavesTheBuffers)
{
    const Row& row = GetParam();
    for (int block : {64, 333, 4096}) {
        auto rig = busyRig(row);
        auto* effect = dynamic_cast<T8Effect*>(rig->module);
        ASSERT_NE(effect, nullptr);
        const int tail = std::max(effect->tailFrames(), int(row.settle * 48000.0f));
        if (row.neverSilent) {
            // It renders on over stale memory and never marks its output silent.
            for (int n = 0; n < 2 * tail / block + 2; ++n) {
                Audio buffers(block, 1000.0f);
                const unsigned flags = rig->silent(buffers, 0, block);
                ASSERT_EQ(flags & (2u | kProcessNoOutput), 0u) << "block " << n;
                for (int c = 0; c < row.channels; ++c)
                    for (float v : buffers.channel[c])
                        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << "channel " << c << ": " << v;
            }
            continue;
        }
        auto reference = busyRig(row);
        // Input with flag 4 still set (a send bus nobody rendered into before):
        // the buffers hold the input, processed like any other. Both renders
        // start from the same state of the random source.
        Audio audio = noise(block), same = noise(block);
        platform::seedRandom15(1);
        unsigned flags = rig->block(audio, 0, block, 2u | kProcessNoOutput);
        EXPECT_EQ(flags & (kProcessNoInput | 2u | kProcessNoOutput), 0u) << "a block with input renders";
        platform::seedRandom15(1);
        EXPECT_EQ(reference->loud(same, 0, block) & (kProcessNoInput | 2u | kProcessNoOutput), 0u);
        for (int c = 0; c < row.channels; ++c)
            EXPECT_EQ(audio.channel[c], same.channel[c]) << "channel " << c;

        // Silent blocks over stale memory: what the module hands back is its
        // tail, never the stale values.
        const float stale = 1000.0f;
        int tailBlocks = 0;
        int lastAudible = -1;
        for (;; ++tailBlocks) {
            ASSERT_LT(tailBlocks, 1000) << block;
            Audio buffers(block, stale);
            flags = rig->silent(buffers, 0, block);
            if (flags & 2u) {
                EXPECT_EQ(flags & (kProcessNoInput | kProcessNoOutput), kProcessNoInput | kProcessNoOutput);
                for (int c = 0; c < kChannels; ++c)
                    for (float v : buffers.channel[c])
                        ASSERT_EQ(v, stale) << "a module past its tail leaves the buffers";
                break;
            }
            EXPECT_EQ(flags & kProcessNoOutput, 0u) << "a rendered tail clears flag 4";
            for (int c = 0; c < std::max(row.channels, processChannelCount(flags)); ++c)
                for (float v : buffers.channel[c]) {
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << "channel " << c << ": " << v;
                    if (c < row.channels && std::fabs(v) > 1e-6f)
                        lastAudible = tailBlocks;
                }
        }
        const int restarted = row.restartsWhileAudible ? lastAudible + 1 : 0;
        EXPECT_EQ(tailBlocks, restarted + (tail + block - 1) / block) << row.type << ", blocks of " << block;
        // And it stays silent.
        Audio buffers(block, stale);
        EXPECT_TRUE(rig->silent(buffers, 0, block) & 2u);
        EXPECT_EQ(buffers.channel[0][0], stale);
    }
}

// A change made after the tail ran out is taken up in silence, so the next
// sound plays with it as if it had been set all along.
TEST_P(ToneFrame, AChangeInSilencePastTheTailIsNotLost)
{
    const Row& row = GetParam();
    // A module that never falls silent has no tail to pass.
    if (row.neverSilent)
        return;
    const int block = 256;
    auto rig = busyRig(row);
    Audio audio = noise(block);
    rig->loud(audio, 0, block);
    Audio quiet(block);
    while (!(rig->silent(quiet, 0, block) & 2u)) {
    }
    rig->set(row.change.index, row.change.value);
    int processed = 0;
    for (;; ++processed) {
        ASSERT_LT(processed, 200);
        Audio buffers(block, 3.0f);
        const unsigned flags = rig->silent(buffers, 0, block);
        if (flags & 2u)
            break;
        for (float v : buffers.channel[0])
            ASSERT_TRUE(std::fabs(v) < 1e-3f) << "silence through the change stays silent";
    }
    if (row.pastTail == PastTail::Rendered) {
        EXPECT_GE(processed, 1) << "the change is taken up at once";
    } else if (row.pastTail == PastTail::Waits) {
        EXPECT_EQ(processed, 0) << "the module stays silent";
    }

    auto fresh = busyRig(row);
    fresh->set(row.change.index, row.change.value);
    fresh->prepare(48000.0f, 4096);
    // A module that keeps state through silence is compared once both have
    // run the same second of input.
    const int from = row.pastTail == PastTail::Keeps ? 48000 : 0;
    Audio a = noise(from + 4 * block, 5), b = noise(from + 4 * block, 5);
    compared(*rig, a, {block});
    compared(*fresh, b, {block});
    for (int c = 0; c < row.channels; ++c)
        for (int i = from; i < a.frames(); ++i)
            ASSERT_NEAR(a.channel[c][size_t(i)], b.channel[c][size_t(i)], 1e-6f) << "channel " << c << " at " << i;
}

// Without input a module is silent from its first block under its busy
// settings, and sounds under the settings of its row that make it sound on
// its own.
TEST_P(ToneFrame, SoundsWithoutInputOnlyUnderItsOwnSettings)
{
    const Row& row = GetParam();
    const int block = 256;
    const float stale = 1000.0f;
    auto rig = busyRig(row);
    Audio buffers(block, stale);
    if (row.neverSilent) {
        // It sounds from its first block, over zeroed buffers.
        EXPECT_EQ(rig->silent(buffers, 0, block) & 2u, 0u);
        float loudest = 0.0f;
        for (int c = 0; c < row.channels; ++c)
            for (float v : buffers.channel[c]) {
                ASSERT_TRUE(std::fabs(v) < 1.0f) << "channel " << c << ": " << v;
                loudest = std::max(loudest, std::fabs(v));
            }
        EXPECT_GT(loudest, 1e-3f) << row.type << " sounds without input";
        return;
    }
    EXPECT_TRUE(rig->silent(buffers, 0, block) & 2u);
    EXPECT_EQ(buffers.channel[0], std::vector<float>(size_t(block), stale));
    if (row.alone.empty())
        return;

    auto alone = busyRig(row);
    for (const Setting& s : row.alone)
        alone->set(s.index, s.value);
    float loudest = 0.0f;
    for (int n = 0; n < 8; ++n) {
        Audio quiet(block, stale);
        const unsigned flags = alone->silent(quiet, 0, block);
        if (flags & 2u)
            continue;
        for (int c = 0; c < row.channels; ++c)
            for (float v : quiet.channel[c]) {
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << "channel " << c << ": " << v;
                loudest = std::max(loudest, std::fabs(v));
            }
    }
    EXPECT_GT(loudest, 1e-3f) << row.type << " sounds without input";
}

// prepare at a new rate keeps every value and lands the designs at once: the
// output is that of a module prepared at that rate from the start.
TEST_P(ToneFrame, PrepareAtANewRateKeepsValuesAndGlidesFromNothing)
{
    const Row& row = GetParam();
    auto rig = busyRig(row, 44100.0f);
    std::vector<float> before;
    for (int i = 0; i < rig->module->getParameterCount(true); ++i)
        before.push_back(rig->module->getParameter(i));
    Audio warm = noise(2048, 9);
    rig->run(warm, {512});
    rig->prepare(96000.0f, 4096);
    for (int i = 0; i < int(before.size()); ++i)
        EXPECT_EQ(rig->module->getParameter(i), before[size_t(i)]) << i;

    auto fresh = busyRig(row, 96000.0f);
    Audio a = noise(4096, 2), b = noise(4096, 2);
    compared(*rig, a, {512});
    compared(*fresh, b, {512});
    for (int c = 0; c < row.channels; ++c)
        EXPECT_EQ(a.channel[c], b.channel[c]) << "channel " << c;
}

// Calls a module must survive: values before the first prepare, prepare
// without a stream, indices outside the table, values outside 0..1, blocks
// longer than the prepared maximum and blocks of 0 frames.
TEST_P(ToneFrame, TakesBadAndEarlyCallsSafely)
{
    const Row& row = GetParam();

    // Without a stream the module works at 44.1 kHz from its first value on:
    // once the glides have ended it sounds like one prepared at 44.1 kHz.
    {
        ToneRig early(row.type, 44100.0f, 4096, false, false);
        setBusy(early, row);
        auto prepared = busyRig(row, 44100.0f, 512);
        Audio a = noise(44100, 4), b = noise(44100, 4);
        compared(early, a, {512});
        compared(*prepared, b, {512});
        for (int c = 0; c < row.channels; ++c)
            for (int i = 22050; i < a.frames(); ++i)
                ASSERT_NEAR(a.channel[c][size_t(i)], b.channel[c][size_t(i)], 1e-4f) << "channel " << c << " at " << i;
    }

    // prepare without a stream resets the module at its current rate.
    {
        auto rig = busyRig(row);
        auto fresh = busyRig(row);
        Audio warm = noise(3000, 6);
        rig->run(warm, {512});
        rig->module->prepare(nullptr);
        Audio a = noise(3000, 7), b = noise(3000, 7);
        compared(*rig, a, {512});
        compared(*fresh, b, {512});
        for (int c = 0; c < row.channels; ++c)
            EXPECT_EQ(a.channel[c], b.channel[c]) << "channel " << c;
    }

    // Indices outside the table change nothing; values are limited to 0..1,
    // infinities included, and NaN takes the record's default.
    {
        auto rig = busyRig(row);
        const int count = rig->module->getParameterCount(true);
        std::vector<float> before;
        for (int i = 0; i < count; ++i)
            before.push_back(rig->module->getParameter(i));
        for (int index : {-1, count, count + 1, 1 << 20})
            rig->set(index, 0.3f);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(rig->module->getParameter(i), before[size_t(i)]) << i;

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (int i = 0; i < count; ++i) {
            const vxParameterInfo* record = rig->module->getParameterInfo(i);
            ASSERT_NE(record, nullptr);
            const bool momentary = std::find(row.momentary.begin(), row.momentary.end(), i) != row.momentary.end();
            const float top = momentary ? 0.0f : 1.0f;
            rig->set(i, 7.0f);
            EXPECT_EQ(rig->module->getParameter(i), top) << i;
            rig->set(i, -3.0f);
            EXPECT_EQ(rig->module->getParameter(i), 0.0f) << i;
            rig->set(i, nan);
            EXPECT_EQ(rig->module->getParameter(i), record->defaultValue) << i << " given NaN";
            rig->set(i, inf);
            EXPECT_EQ(rig->module->getParameter(i), top) << i << " given infinity";
            rig->set(i, -inf);
            EXPECT_EQ(rig->module->getParameter(i), 0.0f) << i << " given -infinity";
            rig->set(i, 1.0f);
        }
        Audio audio = noise(4096, 8);
        rig->run(audio, {100});
        for (int c = 0; c < row.channels; ++c)
            for (float v : audio.channel[c])
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < row.loudestAtTop) << "channel " << c;
    }

    // A block longer than the prepared maximum goes through in pieces, and
    // a block of 0 frames changes nothing.
    {
        auto small = busyRig(row, 48000.0f, 64);
        auto reference = busyRig(row, 48000.0f, 64);
        Audio a = noise(1000, 3), b = noise(1000, 3);
        Audio untouched = a;
        unsigned flags = kProcessNoInput | 2u | kProcessNoOutput;
        const unsigned asked = flags;
        EXPECT_EQ(small->block(a, 0, 0, flags), asked);
        EXPECT_EQ(a.channel[0], untouched.channel[0]);
        compared(*small, a, {1000});
        compared(*reference, b, {64});
        for (int c = 0; c < row.channels && !row.blockBound; ++c)
            EXPECT_EQ(a.channel[c], b.channel[c]) << "channel " << c;
        for (int c = 0; c < row.channels; ++c)
            for (float v : a.channel[c])
                ASSERT_TRUE(std::isfinite(v)) << "channel " << c;
    }
}

// With steady parameters the output does not depend on the block cutting:
// whole, sample by sample and in odd splits.
TEST_P(ToneFrame, SameOutputWholeSampleBySampleAndInOddSplits)
{
    const Row& row = GetParam();
    const int frames = 6000;
    auto whole = busyRig(row);
    Audio reference = noise(frames, 12);
    compared(*whole, reference, {4096});
    for (const std::vector<int>& pieces : {std::vector<int>{1}, std::vector<int>{7, 333, 1, 64, 2048, 13}}) {
        auto split = busyRig(row);
        Audio audio = noise(frames, 12);
        compared(*split, audio, pieces);
        for (int c = 0; c < kChannels; ++c) {
            if (!row.blockBound || c >= row.channels) {
                EXPECT_EQ(audio.channel[c], reference.channel[c]) << "channel " << c << ", " << pieces.size()
                                                                  << " piece lengths";
                continue;
            }
            for (float v : audio.channel[c])
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f) << "channel " << c;
        }
    }
}

// Where a module works without input (recording goes on, a loop plays), it
// renders every silent block, long past its tail, and never marks its
// output silent.
TEST_P(ToneFrame, WorksWithoutInputWhereItShould)
{
    const Row& row = GetParam();
    for (const std::vector<Setting>& settings : row.working) {
        auto rig = busyRig(row);
        for (const Setting& s : settings)
            rig->set(s.index, s.value);
        Audio audio = noise(512);
        rig->loud(audio, 0, 512);
        const int block = 512;
        // Long past its tail.
        const int tail = std::max(9600, dynamic_cast<T8Effect*>(rig->module)->tailFrames());
        for (int n = 0; n < 4 * tail / block; ++n) {
            Audio buffers(block, 1000.0f);
            const unsigned flags = rig->silent(buffers, 0, block);
            ASSERT_EQ(flags & (2u | kProcessNoOutput), 0u) << "block " << n;
            for (int c = 0; c < row.channels; ++c)
                for (float v : buffers.channel[c])
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << "channel " << c << ": " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryToneEffect, ToneFrame, ::testing::ValuesIn(kRows), rowName);

// The frame alone, under a module that records what it is handed.
class PieceRecorder : public ToneEffect
{
public:
    PieceRecorder(vxStreamInfo* info) : ToneEffect(nullptr, info)
    {
        setParameterTable(kTable, 1, 1);
    }
    bool prepare(vxStreamInfo* info) override
    {
        ToneEffect::prepare(info);
        deriveAll();
        return true;
    }

    std::vector<std::pair<int, int>> pieces; // offset, frames
    std::vector<int> derived;

protected:
    void parameterChanged(int index) override { derived.push_back(index); }
    int renderedChannels() const override { return 2; }
    void renderBlock(float**, int frames, int offset) override { pieces.push_back({offset, frames}); }

private:
    static const vxParameterInfo kTable[1];
};

const vxParameterInfo PieceRecorder::kTable[1] = {
    {0, "Amount", 0, 0.25f, "Amount", &vxTypes::percent, nullptr, 0, nullptr},
};

TEST(ToneFrameAlone, CutsLongBlocksIntoPiecesOfThePreparedMaximum)
{
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 64;
    PieceRecorder module(&info);
    EXPECT_EQ(module.maxBlock(), 64) << "taken at construction";
    module.prepare(&info);
    EXPECT_EQ(module.derived, std::vector<int>{0});
    std::vector<float> left(1100), right(1100);
    float* buffers[2] = {left.data(), right.data()};
    unsigned flags = 2u;
    module.process(nullptr, buffers, 1000, &flags, 100);
    ASSERT_EQ(module.pieces.size(), 16u);
    int next = 100;
    for (const auto& [offset, frames] : module.pieces) {
        EXPECT_EQ(offset, next);
        EXPECT_GE(frames, 1);
        EXPECT_LE(frames, 64);
        next += frames;
    }
    EXPECT_EQ(next, 1100);

    // Without a stream the maximum stays what it was; a module never given
    // one renders a block whole.
    module.prepare(nullptr);
    EXPECT_EQ(module.maxBlock(), 64);
    PieceRecorder unsized(nullptr);
    unsized.process(nullptr, buffers, 1000, &flags, 0);
    EXPECT_EQ(unsized.pieces, (std::vector<std::pair<int, int>>{{0, 1000}}));

    // setParameter stores the limited value before the module derives.
    module.derived.clear();
    module.setParameter(0, 2.0f);
    module.setParameter(1, 0.5f);
    EXPECT_EQ(module.derived, std::vector<int>{0});
    EXPECT_EQ(module.getParameter(0), 1.0f);
}

} // namespace
