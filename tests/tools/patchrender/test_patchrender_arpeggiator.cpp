// The pedal- and tempo-driven MIDI processors in a rendered patch: what the
// event listing shows them send to the part behind them.
#include "PatchRenderSupport.h"

#include "engine/modules/EngineModules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace patchrender_test;

namespace {

// Runs a MIDI processor in front of a target part and checks it in two ways: by the events it
// sends, and by the level of the audio the target makes from them. Each render writes its patch,
// keys, event listing and WAV under fixed names in the test's temporary directory, so a new render
// replaces the last one's results. The event tests read the lines that render returns, with
// notesOf picking out keys and times, while peak reads the WAV left behind and therefore needs a
// render before it.
class PatchRenderArpeggiator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Nox::T8::registerEngineModules();
    }
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The lines "sample rest" that the part named "Midi" sends, at 120 BPM.
    std::vector<std::string> render(const std::string& type, const std::string& settings,
                                    const std::vector<TimedBytes>& keys, const char* rate, const char* seconds,
                                    int block = 0, const std::string& target = "Thru")
    {
        // The processor declares one child, and the target is the part that follows it.
        std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type +
                                "\" Name=\"Midi\" Children=\"1\">" + settings +
                                "</T8Part><T8Part Type=\"" + target + "\" Name=\"Target\"/></T8Patch>";
        // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a
        // value, which a function returning a vector can't do. After a failed step the rest still
        // runs, and the result may be empty.
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), xml));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("keys.mid")), timedMidiFile(keys)));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi", file("keys.mid"), "--out",
                                        file("out.wav"), "--rate", rate, "--tempo", "120",
                                        "--seconds", seconds, "--events", file("events.txt")};
        // A block of 0 leaves the option out, so the tool runs at its own default.
        if (block > 0) {
            all.push_back("--block");
            all.push_back(std::to_string(block));
        }
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        QFile events(QString::fromStdString(file("events.txt")));
        EXPECT_TRUE(events.open(QIODevice::ReadOnly));
        std::istringstream lines(events.readAll().toStdString());
        std::vector<std::string> out;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string sample, name, rest;
            words >> sample >> name;
            // Extraction stops before the space after the name, so `rest` keeps it and the pieces
            // join without a separator: "12000 Midi note 60 99 0" becomes "12000 note 60 99 0".
            std::getline(words, rest);
            if (name == "Midi")
                out.push_back(sample + rest);
        }
        return out;
    }

    // The peak of the left channel of the last render.
    float peak()
    {
        int rate = 0;
        int channels = 0;
        std::vector<float> out;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, out));
        float top = 0.0f;
        // The channel test also stops an endless loop, as a step of 0 would never advance i.
        for (size_t i = 0; channels > 0 && i < out.size(); i += size_t(channels))
            top = std::max(top, std::fabs(out[i]));
        return top;
    }
    // The peak of a note played through a filter group holding `settings`
    // in front of a TestSynth; an empty type plays the TestSynth alone.
    float groupPeak(const std::string& settings, int key, bool grouped = true)
    {
        const std::vector<TimedBytes> note = {{0, {0x90, std::uint8_t(key), 100}}, {240, {0x80, std::uint8_t(key), 0}}};
        // The returned lines are dropped, because this call is made for the WAV that peak reads
        // next. Ungrouped, a Thru part takes the filter group's place, so both variants have the
        // same two-part layout. The note lasts 240 ticks, a quarter second of the half second
        // rendered.
        render(grouped ? "FilterGroup" : "Thru", settings, note, "48000", "0.5", 0, "TestSynth");
        return peak();
    }

    QTemporaryDir dir;
};

// The key numbers of the note lines, and the times of note and note-off lines.
std::vector<int> notesOf(const std::vector<std::string>& lines, std::vector<long>* times = nullptr)
{
    std::vector<int> out;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        long sample = 0;
        std::string what;
        int key = 0;
        words >> sample >> what >> key;
        if (what == "note")
            out.push_back(key);
        // 128 is 0x80, the note-off status on channel 1. Other lines, such as "12000 176 64 127",
        // add neither a key nor a time.
        if (times && (what == "note" || what == "128"))
            times->push_back(sample);
    }
    return out;
}

TEST_F(PatchRenderArpeggiator, ArpeggiosKeepTheirOrderAndTimingAtAnyBlockSize)
{
    const std::vector<TimedBytes> chord = {{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}, {0, {0x90, 67, 100}}};
    const struct
    {
        const char* settings;
        std::vector<int> expected;
    } cases[] = {
        {"<Octaves>2</Octaves>", {60, 64, 67, 72, 76, 79, 60, 64, 67}},
        {"<Mode>Up and Down</Mode>", {60, 64, 67, 64, 60, 64, 67}},
        {"<Mode>Up then Down</Mode>", {60, 64, 67, 67, 64, 60, 60, 64, 67}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> first;
        for (const int block : {1, 64, 512}) {
            const auto lines = render("Arpeggiator", c.settings, chord, "44100", "1.2", block);
            // The first listing with lines becomes the reference, and the later block sizes must
            // match it exactly, sample times included.
            if (first.empty())
                first = lines;
            EXPECT_EQ(lines, first) << c.settings << " at blocks of " << block;
        }
        std::vector<long> times;
        auto notes = notesOf(first, &times);
        ASSERT_GE(notes.size(), c.expected.size()) << c.settings;
        // Only the opening of the sequence is compared, since the chord is never released and the
        // arpeggio runs on to the end of the render.
        notes.resize(c.expected.size());
        EXPECT_EQ(notes, c.expected) << c.settings;
        // Starts and note-offs alternate every sixteenth of a second, which is 2756.25 samples at
        // 44100 Hz. Rounding the running positions gives 0, 2756, 5513, 8269 and 11025, hence
        // these four gaps. They add up to exactly 11025, so rounding errors must not build up over
        // the render.
        const long pattern[] = {2756, 2757, 2756, 2756};
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_EQ(times[i] - times[i - 1], pattern[(i - 1) % 4]) << c.settings << ", half-step " << i;
    }
}

// 50 samples a tick at 120 BPM and 48 kHz.
TEST_F(PatchRenderArpeggiator, TheSustainPedalSoundsTheHeldKeys)
{
    // Keys alone send nothing; they sound when the pedal goes down, with the notes listed before
    // the pedal's own message. In the last case key 60 is let go at tick 120 and stays silent,
    // while key 67, struck with the pedal down, sounds at once at 300 * 50 = 15000. Lifting the
    // pedal sends controller 123, all notes off, ahead of the pedal message, even when no key was
    // held.
    const struct
    {
        const char* what;
        std::vector<TimedBytes> keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"pedal with nothing held", {{0, {0xB0, 64, 127}}, {240, {0xB0, 64, 0}}},
         {"0 176 64 127", "12000 176 123 0", "12000 176 64 0"}},
        {"a key held a quarter second",
         {{0, {0x90, 60, 100}}, {240, {0xB0, 64, 127}}, {480, {0xB0, 64, 0}}},
         {"12000 note 60 99 0", "12000 176 64 127", "24000 176 123 0", "24000 176 64 0"}},
        {"a released key and a key struck with the pedal down",
         {{0, {0x90, 60, 100}}, {0, {0x90, 64, 100}}, {120, {0x80, 60, 0}}, {240, {0xB0, 64, 127}},
          {300, {0x90, 67, 80}}},
         {"12000 note 64 99 0", "12000 176 64 127", "15000 note 67 80 0"}},
    };
    for (const auto& c : cases) {
        auto lines = render("SustainResonance", "", c.keys, "48000", "1");
        // This one line is taken out wherever it occurs, and its absence is no failure. The
        // remaining lines must match in number, order and time.
        lines.erase(std::remove(lines.begin(), lines.end(), "0 event 48 2 2"), lines.end());
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

// A filter group in front of a TestSynth, whose note level follows the
// note's gain: the peaks against the TestSynth played alone.
TEST_F(PatchRenderArpeggiator, FilterGroupGainsReachTheAudio)
{
    const float plain = groupPeak("", 60, false);
    // The peak is a divisor below, so a silent synth has to end the test here.
    ASSERT_GT(plain, 0.1f);
    const std::string keyRange = "<Filtering>1</Filtering><RangeLow1>60</RangeLow1>"
                                 "<RangeHigh1>72</RangeHigh1><FadeLow1>0.015748</FadeLow1>";
    // Ratios are relative to the ungrouped synth. Level 0.5 is unity and level 1 gives 4, which
    // fits a gain of (level / 0.5) squared. With the key range set, the gain climbs over keys 60,
    // 61 and 62 as 0, 0.5 and 1, so the lowest key of the range is itself silent, while the upper
    // limit, 72, still plays in full.
    const struct
    {
        const char* what;
        std::string settings;
        int key;
        float ratio;
    } cases[] = {
        {"level 0.5", "<Level>0.5</Level>", 60, 1.0f},
        {"level 1", "<Level>1</Level>", 60, 4.0f},
        {"key 60 blocked", keyRange, 60, 0.0f},
        {"key 61 in the fade", keyRange, 61, 0.5f},
        {"key 62 in range", keyRange, 62, 1.0f},
        {"key 72 in range", keyRange, 72, 1.0f},
        {"output 1 is the main bus", "<OutputBus>Out 1</OutputBus>", 60, 1.0f},
    };
    for (const auto& c : cases) {
        // The reference uses the same key as the case, so a synth level that varies with the key
        // cancels out. Key 60 reuses the peak measured above and saves a render.
        const float reference = c.key == 60 ? plain : groupPeak("", c.key, false);
        EXPECT_NEAR(groupPeak(c.settings, c.key) / reference, c.ratio, 0.01f) << c.what;
    }
}

} // namespace
