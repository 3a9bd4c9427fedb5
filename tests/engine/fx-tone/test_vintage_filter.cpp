// "VintageFilter": the rate record of each instance, the control tick, the
// mode walk, self-oscillation, the coefficient's ceiling, and the LFO on
// tempo changes, on the bar grid and through silence.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/VintageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

VintageFilter& filterOf(ToneRig& rig)
{
    auto* f = dynamic_cast<VintageFilter*>(rig.module);
    EXPECT_NE(f, nullptr);
    return *f;
}

std::string textOf(ToneRig& rig, int index)
{
    char text[vxParameterType::kTextSize] = {};
    const vxParameterInfo* record = rig.module->getParameterInfo(index);
    record->type->getValueText(text, rig.module->getParameter(index));
    return text;
}

TEST(VintageFilter, EachInstanceShowsItsRateAsItsOwnSyncSays)
{
    ToneRig a("VintageFilter"), b("VintageFilter");
    a.set(VintageFilter::kLfoRate, 9.0f / 15.0f);
    b.set(VintageFilter::kLfoRate, 9.0f / 15.0f);
    struct Row
    {
        float sync;
        bool on;
    };
    for (const Row& r : {Row{0.49f, false}, Row{0.5f, true}, Row{1.0f, true}, Row{0.0f, false}}) {
        a.set(VintageFilter::kLfoSync, r.sync);
        EXPECT_EQ(filterOf(a).synced(), r.on) << r.sync;
        EXPECT_EQ(a.module->getParameterInfo(VintageFilter::kLfoRate)->type,
                  r.on ? static_cast<vxParameterType*>(&rateNoteChoices()) : &vxTypes::lfoRate)
            << r.sync;
        EXPECT_EQ(b.module->getParameterInfo(VintageFilter::kLfoRate)->type, &vxTypes::lfoRate)
            << "the other instance keeps its own";
    }
    a.set(VintageFilter::kLfoSync, 1.0f);
    EXPECT_EQ(textOf(a, VintageFilter::kLfoRate), "4");
    char freeText[vxParameterType::kTextSize] = {};
    vxTypes::lfoRate.getValueText(freeText, 9.0f / 15.0f);
    EXPECT_EQ(textOf(b, VintageFilter::kLfoRate), freeText);
    // The static table stays as it was.
    EXPECT_EQ(VintageFilter::kTable[VintageFilter::kLfoRate].type, &vxTypes::lfoRate);
}

TEST(VintageFilter, TheControlTickComesEveryHalfMillisecond)
{
    struct Row
    {
        float rate;
        int length;
    };
    for (const Row& r : {Row{44100.0f, 22}, Row{48000.0f, 24}, Row{96000.0f, 48}, Row{22050.0f, 11}}) {
        ToneRig rig("VintageFilter", r.rate);
        EXPECT_EQ(filterOf(rig).controlLength(), r.length) << r.rate;
    }
}

// From "LP24" to "HP" the mode walks through every tap in turn; each
// cross-fade runs over one control-step ramp (1500 frames at 48 kHz) and
// hands over to the next tap at the first block past 97 % of it.
TEST(VintageFilter, AModeChangeWalksThroughEveryTapOneRampEach)
{
    const int block = 64;
    ToneRig rig("VintageFilter", 48000.0f, block);
    VintageFilter& f = filterOf(rig);
    rig.set(VintageFilter::kMode, 1.0f);
    std::vector<int> modes = {f.mode()};
    std::vector<int> changedAt;
    Audio audio = noise(48000);
    for (int at = 0; at + block <= audio.frames(); at += block) {
        rig.loud(audio, at, block);
        EXPECT_GE(f.crossfade(), 0.0f);
        EXPECT_LE(f.crossfade(), 1.0f + 1e-5f);
        if (f.mode() != modes.back()) {
            modes.push_back(f.mode());
            changedAt.push_back(at);
        }
    }
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(f.crossfade(), 0.0f);
    ASSERT_EQ(changedAt.size(), 4u);
    // The first fade starts at frame 0, each later one with its step.
    int start = 0;
    for (int at : changedAt) {
        EXPECT_GE(at - start, 1455) << "a cross-fade shorter than its ramp";
        EXPECT_LE(at - start, 1455 + block);
        start = at;
    }

    // Back down, the same way round.
    rig.set(VintageFilter::kMode, 0.0f);
    for (int at = 0; at + block <= audio.frames(); at += block) {
        rig.loud(audio, at, block);
        if (f.mode() != modes.back())
            modes.push_back(f.mode());
    }
    EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 3, 4, 3, 2, 1, 0}));
}

// Above 94.4 % resonance an offset on the input starts the ladder, which
// sings on through silence and keeps the module rendering; just below it the
// module falls silent after its tail.
TEST(VintageFilter, SelfOscillatesOnlyAboveItsResonanceThreshold)
{
    struct Row
    {
        float resonance;
        bool rings;
    };
    for (const Row& r : {Row{0.944f, false}, Row{0.945f, true}, Row{1.0f, true}}) {
        const int block = 480;
        ToneRig rig("VintageFilter", 48000.0f, block);
        rig.set(VintageFilter::kResonance, r.resonance);
        Audio audio(block);
        rig.loud(audio, 0, block);
        bool silentFlag = false;
        float loudest = 0.0f;
        // Four seconds of silent input.
        for (int n = 0; n < 400 && !silentFlag; ++n) {
            Audio quiet(block, 5.0f);
            silentFlag = (rig.silent(quiet, 0, block) & 2u) != 0;
            if (n >= 300 && !silentFlag)
                for (float v : quiet.channel[0])
                    loudest = std::max(loudest, std::fabs(v));
        }
        EXPECT_EQ(!silentFlag, r.rings) << r.resonance;
        if (r.rings) {
            EXPECT_GT(loudest, 0.01f) << r.resonance;
            EXPECT_LT(loudest, 10.0f) << r.resonance;
        }
    }
}

// Whatever the cutoff, LFO and envelope ask, the coefficient stays at or
// below its ceiling, and it gets there.
TEST(VintageFilter, TheCoefficientNeverExceedsItsCeiling)
{
    const float rates[] = {22050.0f, 44100.0f, 96000.0f};
    for (float rate : rates) {
        ToneRig rig("VintageFilter", rate, 64);
        VintageFilter& f = filterOf(rig);
        rig.set(VintageFilter::kCutoff, 1.0f);
        rig.set(VintageFilter::kEnvDepth, 1.0f);
        rig.set(VintageFilter::kLfoDepth, 1.0f);
        rig.set(VintageFilter::kLfoRate, 1.0f);
        rig.set(VintageFilter::kAttack, 0.0f);
        Audio audio = noise(int(rate));
        for (float& v : audio.channel[0])
            v *= 8.0f;
        float highest = 0.0f;
        for (int at = 0; at < audio.frames(); ++at) {
            rig.loud(audio, at, 1);
            highest = std::max(highest, f.coefficient());
            ASSERT_LE(f.coefficient(), VintageFilter::kMaxCoefficient) << rate << " at " << at;
        }
        EXPECT_GT(highest, 0.45f) << rate;
    }
}

// Synced, the LFO steps by the tempo; a tempo change reported to the module
// recomputes the step, other transport changes do not.
TEST(VintageFilter, ATempoChangeRecomputesTheSyncedStep)
{
    ToneRig rig("VintageFilter", 48000.0f, 512);
    double tempo = 120.0;
    rig.info.setTempo(&tempo);
    VintageFilter& f = filterOf(rig);
    rig.set(VintageFilter::kLfoRate, 9.0f / 15.0f); // "4": one cycle a beat
    rig.set(VintageFilter::kLfoSync, 1.0f);
    // Two phase units a cycle, a beat of 24000 frames, 24 frames a tick.
    EXPECT_NEAR(f.lfoIncrement(), 2.0f * 24.0f / 24000.0f, 1e-7f);
    tempo = 60.0;
    rig.info.setTempo(&tempo);
    rig.module->transportChanged(0x40, 0.0f);
    EXPECT_NEAR(f.lfoIncrement(), 2.0f * 24.0f / 24000.0f, 1e-7f);
    rig.module->transportChanged(0x20, 60.0f);
    EXPECT_NEAR(f.lfoIncrement(), 2.0f * 24.0f / 48000.0f, 1e-7f);

    // Free, the step is the rate law's: 1 Hz at the middle.
    rig.set(VintageFilter::kLfoSync, 0.0f);
    rig.set(VintageFilter::kLfoRate, 0.5f);
    EXPECT_NEAR(f.lfoIncrement(), 2.0f * 24.0f / 48000.0f, 1e-7f);
}

float gridPhase(double position, float cyclesPerBeat)
{
    return float(std::fmod(position * 2.0 * double(cyclesPerBeat) + 1.0, 2.0) - 1.0);
}

float phaseDistance(float a, float b)
{
    const float d = std::fabs(a - b);
    return std::min(d, 2.0f - d);
}

// Synced, the LFO settles onto the bar grid while it plays and stays on it
// through silent blocks past the tail; free, silent blocks advance it by
// their frames.
TEST(VintageFilter, TheLfoKeepsTimeThroughSilence)
{
    const int block = 480;
    for (bool synced : {true, false}) {
        ToneRig rig("VintageFilter", 48000.0f, block);
        double tempo = 97.0;
        rig.info.setTempo(&tempo);
        double position = 1.37;
        rig.info.setPosition(&position);
        VintageFilter& f = filterOf(rig);
        rig.set(VintageFilter::kLfoRate, 12.0f / 15.0f); // "8": two cycles a beat
        rig.set(VintageFilter::kLfoSync, synced ? 1.0f : 0.0f);
        rig.module->transportChanged(0x20, 97.0f);
        const float free = f.lfoIncrement() / float(f.controlLength());
        Audio audio = noise(3 * 48000);
        int at = 0;
        for (; at < 2 * 48000; at += block) {
            rig.loud(audio, at, block);
            rig.info.advance(block);
        }
        if (synced) {
            EXPECT_LT(phaseDistance(f.lfoPhase(), gridPhase(rig.info.getPosition(), 2.0f)), 0.02f);
        }
        // Three seconds of silence, long past the tail.
        const float before = f.lfoPhase();
        int silentFrames = 0;
        for (int n = 0; n < 300; ++n) {
            Audio quiet(block);
            if (rig.silent(quiet, 0, block) & 2u)
                silentFrames += block;
            rig.info.advance(block);
        }
        ASSERT_GT(silentFrames, 48000);
        rig.loud(audio, at, block);
        rig.info.advance(block);
        if (synced) {
            EXPECT_LT(phaseDistance(f.lfoPhase(), gridPhase(rig.info.getPosition(), 2.0f)), 0.02f);
        } else {
            // 301 blocks at the free step, wrapped.
            const float expected = std::fmod(before + 1.0f + 301.0f * float(block) * free, 2.0f) - 1.0f;
            EXPECT_LT(phaseDistance(f.lfoPhase(), expected), 0.01f);
        }
    }
}

} // namespace
