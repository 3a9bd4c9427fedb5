// A filter group in front of a TestSynth: each note's level in the rendered
// audio (the synth's level is velocity squared times the note's gain), and
// where the group's own output stage sends the audio.
#include "PatchRenderSupport.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a beat at 120 BPM

// The amplitude of the component at the pitch of `key` in `length` samples
// from `start` (a Hann-windowed single-bin transform): notes of different
// keys sounding together are told apart.
double keyLevel(const std::vector<float>& x, int key, size_t start, size_t length)
{
    const double pi = std::acos(-1.0);
    const double w = 2.0 * pi * 440.0 * std::pow(2.0, (key - 69) / 12.0) / kRate;
    double re = 0.0, im = 0.0, sum = 0.0;
    for (size_t i = 0; i < length && start + i < x.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(length));
        re += x[start + i] * hann * std::cos(w * double(i));
        im -= x[start + i] * hann * std::sin(w * double(i));
        sum += hann;
    }
    return sum > 0.0 ? 2.0 * std::hypot(re, im) / sum : 0.0;
}

class PatchRenderFilterGroup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Nox::T8::registerEngineModules();
    }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The left channel of a filter group holding `settings` in front of a
    // TestSynth, played `events`, at 48 kHz in blocks of 64.
    std::vector<float> render(const std::string& settings, const std::vector<TimedBytes>& events, double seconds)
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"FilterGroup\" Name=\"Group\" Children=\"1\">" +
                                settings + "</T8Part><T8Part Type=\"TestSynth\" Name=\"Synth\"/></T8Patch>";
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), timedMidiFile(events)));
        const std::string length = std::to_string(seconds);
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi", file("keys.mid"), "--out",
                                        file("out.wav"), "--rate", std::to_string(kRate), "--tempo", "120",
                                        "--seconds", length, "--block", "64"};
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0;
        int channels = 0;
        std::vector<float> out;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, out));
        std::vector<float> left;
        for (size_t i = 0; channels > 0 && i < out.size(); i += size_t(channels))
            left.push_back(out[i]);
        return left;
    }
    // The level of `key` in the tenth of a second that starts a hundredth
    // after `tick`.
    static double levelAt(const std::vector<float>& out, int key, int tick)
    {
        return keyLevel(out, key, size_t(tick * kSamplesPerTick + kRate / 100), size_t(kRate / 10));
    }

    QTemporaryDir dir;
};

TimedBytes on(int tick, int key, int velocity = 100) { return {tick, {0x90, std::uint8_t(key), std::uint8_t(velocity)}}; }
TimedBytes off(int tick, int key) { return {tick, {0x80, std::uint8_t(key), 0}}; }
TimedBytes cc(int tick, int controller, int value)
{
    return {tick, {0xB0, std::uint8_t(controller), std::uint8_t(value)}};
}

// Level against a plain note of velocity 100 and gain 1 of the same synth:
// a note of velocity v and gain g reads (v / 100)^2 g.
TEST_F(PatchRenderFilterGroup, EachNoteSoundsAtTheGainItsSequenceGivesIt)
{
    const auto plainOut = render("", {on(0, 60), off(240, 60)}, 0.5);
    const double plain = levelAt(plainOut, 60, 0);
    ASSERT_GT(plain, 0.05);

    // Decay times of 100 s (normalised 1) leave a note held t seconds at
    // gain 5^(-t/100) and velocity trunc((1 - t/100) v).
    const std::string slowDecay = "<HoldTimeToLevel>1</HoldTimeToLevel><HoldTimeToVelocity>1</HoldTimeToVelocity>";
    struct Level
    {
        int tick;
        int key;
        double ratio;
    };
    const struct
    {
        const char* what;
        std::string settings;
        std::vector<TimedBytes> events;
        std::vector<Level> levels;
    } cases[] = {
        {"a wrapped range passes the keys outside its gap",
         "<Filtering>1</Filtering><RangeLow1>72</RangeLow1><RangeHigh1>60</RangeHigh1>",
         {on(0, 48), off(120, 48), on(240, 60), off(360, 60), on(480, 66), off(600, 66), on(720, 71), off(840, 71),
          on(960, 72), off(1080, 72), on(1200, 84), off(1320, 84)},
         {{0, 48, 1.0}, {240, 60, 1.0}, {480, 66, 0.0}, {720, 71, 0.0}, {960, 72, 1.0}, {1200, 84, 1.0}}},
        {"the sustain pedal holds a release note back until it goes up",
         "<Filtering>1</Filtering><SendNoteOn>Note Off</SendNoteOn>" + slowDecay,
         {on(0, 60), cc(240, 64, 127), off(480, 60), cc(960, 64, 0)},
         // Held one second: 5^-0.01 at velocity 99.
         {{0, 60, 0.0}, {480, 60, 0.0}, {960, 60, 0.98403 * 0.9801}}},
        {"key up drops the note-off of a key never struck",
         "<Filtering>1</Filtering><SendNoteOn>Key Up</SendNoteOn>" + slowDecay,
         {on(0, 62), off(240, 62), off(480, 69)},
         // Held a quarter second: 5^-0.0025 at velocity 99.
         {{0, 62, 0.0}, {240, 62, 0.99598 * 0.9801}, {480, 69, 0.0}}},
        // Level decay 1 s (normalised 0.5), velocity decay 2 s: velocity 101
        // held one second leaves 50 at gain 0.2.
        {"a release note after the level decay time",
         "<Filtering>1</Filtering><SendNoteOn>Key Up</SendNoteOn><HoldTimeToLevel>0.5</HoldTimeToLevel>"
         "<HoldTimeToVelocity>0.5752575</HoldTimeToVelocity>",
         {on(0, 60, 101), off(960, 60)},
         {{0, 60, 0.0}, {960, 60, 0.2 * 0.25}}},
        {"the wheel entering its range sounds each held key once",
         "<Filtering>1</Filtering><SendNoteOn>Condition A True</SendNoteOn><Condition1>ModWheel</Condition1>"
         "<RangeLow1>64</RangeLow1><RangeHigh1>127</RangeHigh1>" + slowDecay,
         {on(0, 60), on(0, 67), cc(120, 1, 20), cc(240, 1, 100), cc(480, 1, 110), cc(720, 1, 127)},
         // A second note of a key would add to (or cancel) the first.
         {{0, 60, 0.0}, {0, 67, 0.0}, {120, 60, 0.0}, {240, 60, 0.99598 * 0.9801}, {240, 67, 0.99598 * 0.9801},
          {480, 60, 0.99598 * 0.9801}, {480, 67, 0.99598 * 0.9801}, {720, 60, 0.99598 * 0.9801},
          {720, 67, 0.99598 * 0.9801}}},
        {"octave +1 and semi -2 raise a filtered note by 10",
         "<Filtering>1</Filtering><Octave>+1</Octave><Transpose>-2</Transpose>", {on(0, 60), off(240, 60)},
         {{0, 70, 1.0}, {0, 60, 0.0}}},
        {"and a note that passes unfiltered", "<Octave>+1</Octave><Transpose>-2</Transpose>",
         {on(0, 60), off(240, 60)}, {{0, 70, 1.0}, {0, 60, 0.0}}},
    };
    for (const auto& c : cases) {
        int last = 0;
        for (const Level& l : c.levels)
            last = std::max(last, l.tick);
        const auto out = render(c.settings, c.events, double(last * kSamplesPerTick) / kRate + 0.2);
        for (const Level& l : c.levels)
            EXPECT_NEAR(levelAt(out, l.key, l.tick) / plain, l.ratio, 0.001 + 0.002 * l.ratio)
                << c.what << ": key " << l.key << " at tick " << l.tick;
    }
}

// A running instance whose host has the main pair and then the pair of
// output bus "Out 2"; the filter group plays a held note 60 through its own
// output stage.
class PatchRenderFilterGroupRouting : public ::testing::Test
{
protected:
    static constexpr int kBlock = 256;

    void SetUp() override { Nox::T8::registerEngineModules(); }

    struct Peaks
    {
        float main, right, bus2, send1, send2;
    };

    // Peaks over the last quarter of half a second, once the gains settled.
    Peaks play(const std::string& settings, const std::string& behindSynth = "",
               const std::function<void(Nox::T8::T8Patch&)>& patchSettings = {})
    {
        using namespace Nox::T8;
        vxStreamInfo info;
        info.sampleRate = float(kRate);
        info.maxBlockSize = kBlock;
        info.outputChannels = 2;
        const double tempo = 120.0;
        info.setTempo(&tempo);
        auto instance = std::make_unique<T8Instance>(nullptr, &info);
        instance->prepare(&info);
        T8StreamManager& buses = *instance->streamManager();
        buses.configure(kBlock, 2, 4);
        buses.setAuxOutput(2, true);
        const std::string children = behindSynth.empty() ? "1" : "2";
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"FilterGroup\" Name=\"Group\" Children=\"" +
                                children + "\">" + settings +
                                "</T8Part><T8Part Type=\"TestSynth\" Name=\"Synth\"/>" + behindSynth + "</T8Patch>";
        T8Patch* patch = instance->createPatch(xml.data(), int(xml.size()));
        EXPECT_NE(patch, nullptr);
        if (!patch)
            return {};
        instance->startPatch(patch);
        if (patchSettings)
            patchSettings(*patch);
        const unsigned char note[3] = {0x90, 60, 100};
        instance->receiveEvent(note, 0, true);

        std::vector<std::vector<float>> host(4, std::vector<float>(kBlock));
        float* out[4] = {host[0].data(), host[1].data(), host[2].data(), host[3].data()};
        Peaks p{};
        const int blocks = kRate / 2 / kBlock;
        for (int b = 0; b < blocks; ++b) {
            for (int s = 0; s < 2; ++s)
                std::fill(buses.sendBus(s)->roles[0], buses.sendBus(s)->roles[0] + kBlock, 0.0f);
            unsigned flags = 0;
            instance->process(nullptr, out, kBlock, &flags, 0);
            if (b < blocks * 3 / 4)
                continue;
            for (int i = 0; i < kBlock; ++i) {
                p.main = std::max(p.main, std::fabs(host[0][size_t(i)]));
                p.right = std::max(p.right, std::fabs(host[1][size_t(i)]));
                p.bus2 = std::max(p.bus2, std::fabs(host[2][size_t(i)]));
                p.send1 = std::max(p.send1, std::fabs(buses.sendBus(0)->roles[0][i]));
                p.send2 = std::max(p.send2, std::fabs(buses.sendBus(1)->roles[0][i]));
            }
        }
        return p;
    }
};

TEST_F(PatchRenderFilterGroupRouting, TheGroupsStageFeedsItsBusAndSendsAndReportsItsLayout)
{
    using Nox::T8::T8Patch;
    const float plain = play("").main;
    ASSERT_GT(plain, 0.05f);
    const std::string out2 = "<OutputBus>Out 2</OutputBus>";
    const std::string loud = "<Level>1</Level>"; // +12 dB: 4 times
    const struct
    {
        const char* what;
        std::string settings;
        std::string behindSynth;
        std::function<void(T8Patch&)> patchSettings;
        Peaks expected; // against the plain note in the main pair
    } cases[] = {
        {"its own bus", out2, "", {}, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
        // On a bus of its own the group bypasses the patch's stage, whose
        // level and master volume it takes over.
        {"its own bus at a quarter of the patch's level", out2, "",
         [](T8Patch& p) { p.setParameter(T8Patch::kLevel, 0.7072f / 2.0f); }, {0.0f, 0.0f, 0.25f, 0.0f, 0.0f}},
        {"its own bus at a quarter of the master volume", out2, "",
         [](T8Patch& p) { p.setParameter(T8Patch::kMasterVolume, 0.25f); }, {0.0f, 0.0f, 0.25f, 0.0f, 0.0f}},
        {"a send after the fader", loud + "<Send1On>1</Send1On><Send1Level>1</Send1Level>", "", {},
         {4.0f, 4.0f, 0.0f, 4.0f, 0.0f}},
        {"a send before the fader",
         loud + "<Send2On>1</Send2On><Send2Pre>1</Send2Pre><Send2Level>1</Send2Level>", "", {},
         {4.0f, 4.0f, 0.0f, 0.0f, 1.0f}},
        {"sends on its own bus", out2 + "<Send1On>1</Send1On><Send1Level>1</Send1Level>", "", {},
         {0.0f, 0.0f, 1.0f, 1.0f, 0.0f}},
        // A router behind the synth copies the pair onto the rear pair: the
        // layout bits reach the patch, which folds the rear into the front.
        {"four channels into the patch", "",
         "<T8Part Type=\"ChannelRouter\" Name=\"Router\"><OutLs>Left</OutLs><OutRs>Right</OutRs></T8Part>", {},
         {2.0f, 2.0f, 0.0f, 0.0f, 0.0f}},
        // Panned hard left the rear pair follows the front: nothing right.
        {"four channels panned left", "<Pan>0</Pan>",
         "<T8Part Type=\"ChannelRouter\" Name=\"Router\"><OutLs>Left</OutLs><OutRs>Right</OutRs></T8Part>", {},
         {2.0f * std::sqrt(2.0f), 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        const Peaks p = play(c.settings, c.behindSynth, c.patchSettings);
        const float got[5] = {p.main / plain, p.right / plain, p.bus2 / plain, p.send1 / plain, p.send2 / plain};
        const float want[5] = {c.expected.main, c.expected.right, c.expected.bus2, c.expected.send1,
                               c.expected.send2};
        const char* const where[5] = {"main left", "main right", "Out 2", "send 1", "send 2"};
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(got[i], want[i], 0.005f * std::max(want[i], 1.0f)) << c.what << ", " << where[i];
    }
}

} // namespace
