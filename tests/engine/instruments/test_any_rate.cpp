// The voice instruments and voice effects at any rate, block length and
// setting: the output stays finite and free of subnormals, stays bounded
// where a setting or a note could push it past its range, comes back from
// a block of input that is no number, and does not change with the block
// length.
#include "support/ModuleRig.h"

#include "engine/core/PartEvent.h"
#include "engine/core/vxDSP.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace Nox::T8;
using testsupport::ModuleRig;

constexpr float kRates[] = {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
constexpr int kMaxBlock = 4096;
// +24 dBFS.
constexpr float kCeiling = 15.848932f;

const char* const kInstruments[] = {"AnaloguePoly", "VocalCords", "TestSynth"};
const char* const kEffects[] = {"VocalHarmonizer", "VocalDoubler", "Vocoder", "MIDIVocoder"};

// Empty when every sample is finite, no subnormal and below `ceiling`.
std::string fault(const std::vector<float>& x, float ceiling = std::numeric_limits<float>::infinity())
{
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = x[i];
        if (!std::isfinite(v))
            return "not finite at " + std::to_string(i);
        if (v != 0.0f && std::fabs(v) < FLT_MIN)
            return "subnormal at " + std::to_string(i);
        if (std::fabs(v) >= ceiling)
            return "at " + std::to_string(v) + " at " + std::to_string(i);
    }
    return {};
}

// A one-part patch of one type at a rate, with its MIDI going through the
// patch as a host's does and a signal on both inputs of an effect.
struct Player
{
    Player(const std::string& type, float rate) : rig(type, rate, kMaxBlock), rate(rate)
    {
        rig.deliverThroughPatch(true);
        platform::seedRandom15(1);
    }
    bool takesAudio() const { return rig.takesAudio(); }
    void set(const char* key, float value)
    {
        const int index = rig.module()->findParameterIndex(key, 0);
        ASSERT_GE(index, 0) << key;
        rig.module()->setParameter(index, value);
    }
    void note(long long at, int key, int velocity = 100)
    {
        rig.queueMidi(at, 0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity));
    }
    void noteOff(long long at, int key) { rig.queueMidi(at, 0x80, static_cast<unsigned char>(key), 0); }
    // `frames` more of the input signal (by absolute sample) in blocks of
    // `block`; both outputs, frame by frame, appended to out.
    void render(int frames, int block, std::vector<float>& out)
    {
        std::vector<float> left(kMaxBlock), right(kMaxBlock);
        for (int done = 0; done < frames;) {
            const int n = std::min({block, frames - done, kMaxBlock});
            for (int i = 0; i < n; ++i) {
                left[size_t(i)] = signal(at + i, 0);
                right[size_t(i)] = signal(at + i, 1);
            }
            const float* input[2] = {left.data(), right.data()};
            rig.processBlock(takesAudio() ? input : nullptr, takesAudio() ? 2 : 0, n);
            for (int i = 0; i < n; ++i) {
                out.push_back(rig.output(0)[i]);
                out.push_back(rig.output(1)[i]);
            }
            done += n;
            at += n;
        }
    }
    std::vector<float> render(int frames, int block = 512)
    {
        std::vector<float> out;
        render(frames, block, out);
        return out;
    }

    ModuleRig rig;
    float rate;
    long long at = 0;
    // A voice-like input: a 220 Hz pulse-rich tone, with noise on the carrier
    // side, both at about -10 dBFS.
    std::function<float(long long, int)> signal = [this](long long i, int channel) {
        const double t = double(i) / double(rate);
        const double tone = 0.3 * std::tanh(4.0 * std::sin(2.0 * M_PI * 220.0 * t));
        if (channel == 0)
            return float(tone);
        std::uint32_t x = std::uint32_t(i) * 2654435761u;
        x ^= x >> 13;
        return float(tone * 0.5 + (double(x % 20001u) / 20000.0 - 0.5) * 0.3);
    };
};

// ---------------------------------------------------------------------------
// Every rate, every setting: defaults, each parameter at 0 and at 1 with the
// others at their defaults, and random settings. Instruments play notes from
// the bottom of the keyboard to key 127. The output stays below +24 dBFS.

struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
};

std::vector<Setting> settingsOf(vxDSP* module)
{
    std::vector<Setting> out{{"defaults", {}}};
    const int count = module->getParameterCount(true);
    for (int index = 0; index < count; ++index) {
        const vxParameterInfo* info = module->getParameterInfo(index);
        if (!info || !info->type)
            continue;
        for (float value : {0.0f, 1.0f})
            out.push_back({std::string(info->key) + " at " + std::to_string(int(value)), {{index, value}}});
    }
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 8; ++k) {
        Setting s{"random settings " + std::to_string(k), {}};
        for (int index = 0; index < count; ++index)
            s.values.push_back({index, unit(random)});
        out.push_back(std::move(s));
    }
    return out;
}

void playAcrossTheKeyboard(Player& p, int frames)
{
    const int keys[] = {24, 48, 60, 84, 108, 127};
    const long long step = frames / 8;
    for (int k = 0; k < 6; ++k) {
        p.note(p.at + step * k, keys[k], 40 + 17 * k);
        p.noteOff(p.at + step * (k + 2), keys[k]);
    }
}

using RateCase = std::tuple<std::string, float>;

class EveryRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(EveryRate, EverySettingGivesBoundedOutputFreeOfSubnormals)
{
    const auto& [type, rate] = GetParam();
    Player probe(type, rate);
    ASSERT_TRUE(probe.rig.valid()) << type;
    const std::vector<Setting> settings = settingsOf(probe.rig.module());
    const int frames = int(rate * 0.12f);
    for (const Setting& s : settings) {
        Player p(type, rate);
        for (const auto& [index, value] : s.values)
            p.rig.module()->setParameter(index, value);
        if (!p.takesAudio())
            playAcrossTheKeyboard(p, frames);
        const std::vector<float> out = p.render(frames);
        EXPECT_EQ(fault(out, kCeiling), "") << type << " at " << rate << " Hz with " << s.name;
    }
}

std::vector<RateCase> rateCases()
{
    std::vector<RateCase> out;
    for (const char* type : kInstruments)
        for (float rate : kRates)
            out.emplace_back(type, rate);
    for (const char* type : kEffects)
        for (float rate : kRates)
            out.emplace_back(type, rate);
    return out;
}

std::string rateCaseName(const ::testing::TestParamInfo<RateCase>& info)
{
    return std::get<0>(info.param) + "_" + std::to_string(int(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(VoiceModules, EveryRate, ::testing::ValuesIn(rateCases()), rateCaseName);

// ---------------------------------------------------------------------------
// Settings and notes that ran past a kernel's range: each row at every rate,
// bounded by its own ceiling.

struct EdgeCase
{
    const char* name;
    const char* type;
    float ceiling;
    std::function<void(Player&)> setUp;
    std::function<void(Player&)> play; // null: the effect hears its input
};

// An engine note with a pitch offset in semitones, straight to the module.
void offsetNote(Player& p, int key, float offset)
{
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = static_cast<std::uint8_t>(key);
    e.bytes[2] = 127;
    e.writeFloat(8, offset);
    e.writeFloat(12, 1.0f);
    p.rig.module()->handleEvent(e.bytes, 0, true);
}

constexpr float kTestSynthPeak = 0.3849002f * 1.6129f * 1.001f;

const EdgeCase kEdgeCases[] = {
    {"the harmonizer at its defaults, equaliser off", "VocalHarmonizer", kCeiling, [](Player&) {}, nullptr},
    {"the harmonizer's equaliser on, every band at its top", "VocalHarmonizer", kCeiling,
     [](Player& p) {
         p.set("EQOn", 1.0f);
         for (const char* key : {"EQHigh", "EQHighF", "EQMid", "EQMidF", "EQLow", "EQLowF"})
             p.set(key, 1.0f);
     },
     nullptr},
    {"the polysynth's noise shape on oscillator 2", "AnaloguePoly", kCeiling,
     [](Player& p) {
         p.set("Osc2Shape", 0.0f);
         p.set("MixOsc1", 0.0f);
     },
     [](Player& p) {
         p.note(p.at, 60);
         p.note(p.at, 96);
     }},
    // Mod 1 from an oscillator to the cutoff at full depth, either way: the
    // cosine of the oscillators' sum turns negative.
    {"the polysynth's oscillator 1 at full depth on the cutoff", "AnaloguePoly", kCeiling,
     [](Player& p) {
         p.set("Mod1Source", 2.0f / 3.0f);
         p.set("Mod1Dest", 5.0f / 6.0f);
         p.set("Mod1Depth", 1.0f);
     },
     [](Player& p) {
         p.note(p.at, 36);
         p.note(p.at + 4000, 60);
     }},
    {"the polysynth's oscillator 2 at full negative depth on the cutoff", "AnaloguePoly", kCeiling,
     [](Player& p) {
         p.set("Mod1Source", 1.0f);
         p.set("Mod1Dest", 5.0f / 6.0f);
         p.set("Mod1Depth", 0.0f);
     },
     [](Player& p) {
         p.note(p.at, 36);
         p.note(p.at + 4000, 60);
     }},
    {"the polysynth's oscillator 2 at full depth on the pitch", "AnaloguePoly", kCeiling,
     [](Player& p) {
         p.set("Mod1Source", 1.0f);
         p.set("Mod1Dest", 0.0f);
         p.set("Mod1Depth", 1.0f);
     },
     [](Player& p) {
         p.note(p.at, 36);
         p.note(p.at + 4000, 60);
     }},
    {"the vocal cords an octave band up at key 127", "VocalCords", kCeiling, [](Player& p) { p.set("Octave", 1.0f); },
     [](Player& p) { p.note(p.at, 127, 127); }},
    {"the vocal cords in mono falling from 127 to 71", "VocalCords", kCeiling, [](Player& p) { p.set("Mono", 1.0f); },
     [](Player& p) {
         p.note(p.at, 127, 127);
         p.note(p.at + 2000, 71, 127);
     }},
    {"the vocal cords in mono falling from 120 to 60", "VocalCords", kCeiling, [](Player& p) { p.set("Mono", 1.0f); },
     [](Player& p) {
         p.note(p.at, 120, 127);
         p.note(p.at + 3000, 60, 127);
         p.noteOff(p.at + 3001, 120);
     }},
    // Four octaves up at key 127 steps more than two cycles a sample; the
    // smooth wave peaks at 2 / (3 sqrt 3) of the note's gain, 127^2 / 10^4.
    {"the test synth four octaves above key 127", "TestSynth", kTestSynthPeak, [](Player&) {},
     [](Player& p) { offsetNote(p, 127, 48.0f); }},
    {"the test synth far beyond the keyboard", "TestSynth", kTestSynthPeak, [](Player&) {},
     [](Player& p) { offsetNote(p, 127, 400.0f); }},
};

class EdgeAtEveryRate : public ::testing::TestWithParam<std::tuple<int, float>>
{
};

TEST_P(EdgeAtEveryRate, StaysFiniteAndBounded)
{
    const EdgeCase& c = kEdgeCases[std::get<0>(GetParam())];
    const float rate = std::get<1>(GetParam());
    for (int block : {1, kMaxBlock}) {
        Player p(c.type, rate);
        ASSERT_TRUE(p.rig.valid());
        c.setUp(p);
        if (c.play)
            c.play(p);
        const std::vector<float> out = p.render(int(rate * 0.5f), block);
        EXPECT_EQ(fault(out, c.ceiling), "") << c.name << " at " << rate << " Hz, blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(VoiceModules, EdgeAtEveryRate,
                         ::testing::Combine(::testing::Range(0, int(std::size(kEdgeCases))),
                                            ::testing::ValuesIn(kRates)));

// ---------------------------------------------------------------------------
// Block length: the same notes and input in blocks of 1, 7, 64 and 4096 give
// the same output.

class BlockLength : public ::testing::TestWithParam<std::string>
{
};

TEST_P(BlockLength, NeverChangesTheOutput)
{
    const std::string type = GetParam();
    const float rate = 48000.0f;
    const int frames = 24000;
    auto run = [&](int block) {
        Player p(type, rate);
        if (!p.takesAudio()) {
            p.note(0, 60);
            p.note(3001, 64, 90);
            p.note(9000, 67, 70);
            p.noteOff(15000, 60);
            p.noteOff(17003, 64);
        }
        return p.render(frames, block);
    };
    const std::vector<float> whole = run(kMaxBlock);
    ASSERT_GT(*std::max_element(whole.begin(), whole.end()), 0.001f) << type << " stays silent";
    for (int block : {1, 7, 64}) {
        const std::vector<float> split = run(block);
        float largest = 0.0f;
        size_t where = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            if (std::fabs(whole[i] - split[i]) > largest) {
                largest = std::fabs(whole[i] - split[i]);
                where = i;
            }
        EXPECT_LE(largest, 1e-5f) << type << " in blocks of " << block << " differs from blocks of " << kMaxBlock
                                  << " at " << where;
    }
}

INSTANTIATE_TEST_SUITE_P(VoiceModules, BlockLength,
                         ::testing::Values("AnaloguePoly", "VocalCords", "TestSynth", "VocalHarmonizer",
                                           "VocalDoubler", "Vocoder", "MIDIVocoder"));

// ---------------------------------------------------------------------------
// A block whose input holds a NaN or an infinity: from the next block on the
// output is finite again.

struct BadInput
{
    const char* name;
    float left, right;
    bool wholeBlock;
};

const BadInput kBadInputs[] = {
    {"a block of NaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), true},
    {"a block of infinities", std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), true},
    {"one NaN sample on the left", std::numeric_limits<float>::quiet_NaN(), 0.0f, false},
    {"one infinity on the right", 0.0f, std::numeric_limits<float>::infinity(), false},
};

class AfterBadInput : public ::testing::TestWithParam<std::tuple<std::string, int>>
{
};

TEST_P(AfterBadInput, TheOutputIsFiniteFromTheNextBlock)
{
    const std::string type = std::get<0>(GetParam());
    const BadInput& bad = kBadInputs[std::get<1>(GetParam())];
    for (float rate : {16000.0f, 48000.0f}) {
        Player p(type, rate);
        ASSERT_TRUE(p.takesAudio());
        const int block = 64;
        p.render(int(rate * 0.2f), block);
        const long long badFrom = p.at, badTo = p.at + block;
        const auto good = p.signal;
        p.signal = [&](long long i, int channel) {
            if (i >= badFrom && i < badTo && (bad.wholeBlock || i == badFrom + 17))
                return channel == 0 ? bad.left : bad.right;
            return good(i, channel);
        };
        p.render(block);
        const std::vector<float> after = p.render(int(rate * 0.5f), block);
        EXPECT_EQ(fault(after), "") << type << " at " << rate << " Hz after " << bad.name;
        // The effect still sounds: its states were cleared, not its output.
        EXPECT_GT(*std::max_element(after.end() - int(rate * 0.1f), after.end()), 0.001f)
            << type << " at " << rate << " Hz after " << bad.name;
    }
}

INSTANTIATE_TEST_SUITE_P(VoiceModules, AfterBadInput,
                         ::testing::Combine(::testing::Values("VocalHarmonizer", "VocalDoubler", "Vocoder",
                                                              "MIDIVocoder", "Spectral", "TalkBox", "PitchShifter",
                                                              "AutoTune"),
                                            ::testing::Range(0, int(std::size(kBadInputs)))));

// ---------------------------------------------------------------------------
// Subnormals: the harmonizer's equaliser after loud noise and then silence
// that nobody flagged (a host that sends zeros).

TEST(VocalHarmonizerEqualiser, DecaysIntoZerosNotSubnormals)
{
    for (float rate : {44100.0f, 96000.0f}) {
        Player p("VocalHarmonizer", rate);
        p.set("EQOn", 1.0f);
        p.set("EQHigh", 1.0f);
        p.set("EQLow", 0.0f);
        const auto tone = p.signal;
        p.signal = [&](long long i, int channel) {
            if (i >= (long long)rate)
                return 0.0f;
            std::uint32_t x = std::uint32_t(i * 2 + channel) * 2654435761u;
            x ^= x >> 15;
            return float(double(x % 20001u) / 20000.0 - 0.5) + tone(i, channel);
        };
        p.render(int(rate));
        const std::vector<float> silence = p.render(int(rate * 2.0f));
        EXPECT_EQ(fault(silence), "") << rate << " Hz";
    }
}

} // namespace
