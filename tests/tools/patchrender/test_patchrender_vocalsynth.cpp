// The phoneme singer rendered by the tool with two TestSynth targets (the
// first its noise source, the second its voice): the phoneme notes it hands
// its first target, listed by --events, and what it renders.
#include "PatchRenderSupport.h"

#include "engine/core/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using patchrender_test::TimedBytes;

constexpr int kRate = 44100;
// 120 BPM: 480 ticks a quarter note, 22050 samples.
constexpr long long kQuarter = 22050;

class PatchRenderVocalSynth : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    struct Result
    {
        std::vector<std::string> singer; // "sample kind key velocity" of the singer's phoneme notes
        std::vector<std::vector<float>> channels;
    };

    // The singer (with `settings`) before `targets` TestSynth parts, played
    // by `keys` for `seconds`.
    Result render(const std::string& settings, const std::vector<TimedBytes>& keys, int targets = 2,
                  const char* seconds = "2")
    {
        std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"VocalSynth\" Name=\"Singer\" Children=\"" +
                          std::to_string(targets) + "\">" + settings + "</T8Part>";
        for (int t = 0; t < targets; ++t)
            xml += "<T8Part Type=\"TestSynth\" Name=\"T" + std::to_string(t) + "\"/>";
        xml += "</T8Patch>";
        EXPECT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(patchrender_test::writeBytes(QString::fromStdString(file("keys.mid")),
                                                 patchrender_test::timedMidiFile(keys)));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi",   file("keys.mid"),
                                        "--out",       file("out.wav"),   "--rate",   std::to_string(kRate),
                                        "--tempo",     "120",             "--seconds", seconds,
                                        "--events",    file("events.txt"),
                                        // Blocks of one sample: the events listed carry their own sample.
                                        "--block",     "1"};
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        Result result;
        QFile events(QString::fromStdString(file("events.txt")));
        EXPECT_TRUE(events.open(QIODevice::ReadOnly));
        std::istringstream lines(events.readAll().toStdString());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string sample, name, kind, key, velocity;
            words >> sample >> name >> kind >> key >> velocity;
            // Phoneme notes are keys 67 and up; the played keys stay below.
            if (name == "Singer" && (kind == "144" || kind == "128") && std::stoi(key) >= 67)
                result.singer.push_back(sample + " " + kind + " " + key + " " + velocity);
        }
        int rate = 0, channels = 0;
        std::vector<float> out;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, out));
        result.channels.resize(size_t(std::max(channels, 0)));
        for (size_t i = 0; channels > 0 && i + size_t(channels) <= out.size(); i += size_t(channels))
            for (int c = 0; c < channels; ++c)
                result.channels[size_t(c)].push_back(out[i + size_t(c)]);
        return result;
    }

    static std::string at(long long sample, const char* rest) { return std::to_string(sample) + " " + rest; }

    QTemporaryDir dir;
};

TEST_F(PatchRenderVocalSynth, TheDefaultTextSingsLThenAhEightyMillisecondsLater)
{
    const Result r = render("", {{480, {0x90, 60, 100}}, {1440, {0x80, 60, 0}}});
    const long long on = kQuarter;
    const std::vector<std::string> expected = {
        at(on, "144 84 64"),          // "l" at once
        at(on + 3528, "128 84 0"),    // its noise note ends as "ah" starts
        at(on + 3528, "144 76 64"),   // "ah" 80 ms later
        at(3 * kQuarter, "128 76 0"), // the release sings STOP: the last noise note ends
    };
    EXPECT_EQ(r.singer, expected);
}

TEST_F(PatchRenderVocalSynth, AnSAfterAVowelStopsThenOnsetsWithY)
{
    // "ah" for 100 ms, then "s".
    const Result r = render("<PhonemeSequence>ah 10 100 s 10 100</PhonemeSequence>", {{480, {0x90, 60, 100}}});
    const long long on = kQuarter;
    const long long s = on + 4410;          // the step's delay after "ah"
    const long long y = s + 2205;           // 50 ms after the STOP
    const std::vector<std::string> expected = {
        at(on, "144 76 64"),                // ah
        at(s, "128 76 0"),                  // STOP (transition 120) ends the noise note
        at(y, "144 81 64"),                 // y
        at(y, "128 81 0"), at(y, "144 98 64"),            // s at once
        at(y + 4806, "128 98 0"), at(y + 4806, "144 98 64"), // s again 109 ms later
    };
    EXPECT_EQ(r.singer, expected);
}

TEST_F(PatchRenderVocalSynth, StopLengthSetsTheEndOfATimedPhoneme)
{
    const Result r = render("<PhonemeSequence>s 10 100</PhonemeSequence><StopLength>0.5</StopLength>",
                            {{480, {0x90, 60, 100}}});
    const long long on = kQuarter;
    ASSERT_GE(r.singer.size(), 5u);
    EXPECT_EQ(r.singer[0], at(on, "144 81 64")); // the onset "y"
    EXPECT_EQ(r.singer[2], at(on, "144 98 64"));
    EXPECT_EQ(r.singer[4], at(on + 4410, "144 98 64")); // 0.5 x 200 ms
}

TEST_F(PatchRenderVocalSynth, APhonemeKeyMovesAtOnceAndIsNotPassedOn)
{
    const Result r = render("", {{480, {0x90, 79 + 13, 127}}, {720, {0x80, 79 + 13, 0}}});
    const std::vector<std::string> expected = {at(kQuarter, "144 80 64")}; // "ee"
    EXPECT_EQ(r.singer, expected);
}

TEST_F(PatchRenderVocalSynth, AnUnknownNameSingsStop)
{
    const Result r = render("<PhonemeSequence>ah 10 100 xx 10 100 ee 10 100</PhonemeSequence>",
                            {{480, {0x90, 60, 100}}});
    const long long on = kQuarter;
    const std::vector<std::string> expected = {
        at(on, "144 76 64"),
        at(on + 4410, "128 76 0"),  // "xx" sings STOP
        at(on + 8820, "144 80 64"), // "ee" 100 ms after the STOP
    };
    EXPECT_EQ(r.singer, expected);
}

TEST_F(PatchRenderVocalSynth, MonoCarriesTheLeftTractOnBothOutputs)
{
    const Result mono = render("", {{480, {0x90, 60, 100}}});
    ASSERT_EQ(mono.channels.size(), 2u);
    double energy = 0.0;
    for (size_t i = 0; i < mono.channels[0].size(); ++i) {
        ASSERT_EQ(mono.channels[0][i], mono.channels[1][i]) << i;
        energy += double(mono.channels[0][i]) * mono.channels[0][i];
    }
    EXPECT_GT(energy, 1.0) << "the voice sings through the tract";
}

TEST_F(PatchRenderVocalSynth, WithASingleTargetRendersNothingAndSendsNoPhonemes)
{
    const Result r = render("", {{480, {0x90, 60, 100}}, {1440, {0x80, 60, 0}}}, 1);
    EXPECT_TRUE(r.singer.empty());
    ASSERT_EQ(r.channels.size(), 2u);
    float peak = 0.0f;
    for (const auto& c : r.channels)
        for (float v : c)
            peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1e-6f);
}

} // namespace
