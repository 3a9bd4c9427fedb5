// The chord display: its decimation at the common rates, its silence, the
// chords it names, its untouched audio, and its lines leaving through the
// idle call only.
#include "engine/instruments/ChordDisplay.h"
#include "platform/os/DebugOutput.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Nox::T8::ChordDisplay;

constexpr double kPi = 3.14159265358979323846;

struct ChordRig
{
    explicit ChordRig(float rate = 44100.0f) : rig("ChordDisplay", rate, 512)
    {
        // The cast gives null when the rig holds another class, so the first test asserts the
        // pointer before using it.
        display = dynamic_cast<ChordDisplay*>(rig.module());
    }
    // `x` on both channels in blocks of 512; answers the left output.
    std::vector<float> render(const std::vector<float>& x)
    {
        std::vector<float> out;
        for (size_t done = 0; done < x.size(); done += 512) {
            // The last block may be shorter: 1.5 seconds at 44,100 Hz are 66,150 samples, which
            // make 129 full blocks and one of 102. Copying n samples keeps the answer as long as
            // the input.
            const int n = int(std::min<size_t>(512, x.size() - done));
            const float* in[2] = {x.data() + done, x.data() + done};
            rig.processBlock(in, 2, n);
            out.insert(out.end(), rig.output(0), rig.output(0) + n);
        }
        return out;
    }

    testsupport::ModuleRig rig;
    ChordDisplay* display = nullptr;
};

double noteHz(int note)
{
    // Twelve notes double the frequency, so note 60 is 440 x 2^(-9/12), about 261.6 Hz.
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Sines of the notes, `seconds` long, each at `level`.
std::vector<float> chord(std::initializer_list<int> notes, double seconds, float rate, float level = 0.15f)
{
    // The notes are summed into this buffer, so a triad at the default level stays within 3 x 0.15
    // = 0.45.
    std::vector<float> x(size_t(seconds * rate), 0.0f);
    for (int note : notes)
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += level * float(std::sin(2.0 * kPi * noteHz(note) * double(i) / rate));
    return x;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

TEST(ChordDisplay, DecimatesToAbout8kHzAndStartsNear70Hz)
{
    struct Row
    {
        float rate;
        int decimation;
        float decimated;
        int firstBin;
    };
    // The decimated rate is the input rate over the factor, as in 44,100 / 6 = 7,350. Rows with
    // the same decimated rate expect the same first bin, whatever the input rate.
    for (const Row row : {Row{44100.0f, 6, 7350.0f, 20}, Row{48000.0f, 6, 8000.0f, 18},
                          Row{96000.0f, 12, 8000.0f, 18}, Row{22050.0f, 3, 7350.0f, 20}}) {
        SCOPED_TRACE(row.rate);
        ChordRig r(row.rate);
        ASSERT_NE(r.display, nullptr);
        EXPECT_EQ(r.display->decimation(), row.decimation);
        EXPECT_FLOAT_EQ(r.display->decimatedRate(), row.decimated);
        EXPECT_EQ(r.display->firstBin(), row.firstBin);
    }
}

TEST(ChordDisplay, NamesMajorAndMinorTriads)
{
    struct Row
    {
        std::initializer_list<int> notes;
        const char* ending;
    };
    for (const Row& row : {Row{{60, 64, 67}, " C"}, Row{{57, 60, 64}, " Am"}, Row{{67, 71, 74}, " G"},
                           Row{{62, 65, 69}, " Dm"}}) {
        SCOPED_TRACE(row.ending);
        ChordRig r;
        // Must exist before idle() runs, since that call writes the lines; a fresh capture for
        // each row keeps the chords' texts apart.
        platform::ScopedDebugCapture capture;
        r.render(chord(row.notes, 1.5, 44100.0f));
        r.display->idle();
        const auto got = lines(capture.text());
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(int(got.size()), r.display->analysedFrames());
        const std::string& last = got.back();
        // Twelve digits, one a class, the strongest 9, after whatever
        // the debug output puts first.
        const size_t blank = last.rfind(' ');
        ASSERT_NE(blank, std::string::npos);
        ASSERT_GE(blank, 12u);
        const std::string digits = last.substr(blank - 12, 12);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << last;
        EXPECT_NE(digits.find('9'), std::string::npos) << last;
        const std::string ending = row.ending;
        EXPECT_EQ(last.substr(blank), ending) << last;
    }
}

TEST(ChordDisplay, SilencePrintsNothing)
{
    ChordRig r;
    platform::ScopedDebugCapture capture;
    // Below the analysis floor after the low-pass and decimation.
    std::mt19937 random(2);
    std::uniform_real_distribution<float> value(-0.0004f, 0.0004f);
    std::vector<float> quiet(static_cast<size_t>(3 * 44100));
    for (float& v : quiet)
        v = value(random);
    r.render(quiet);
    // Without this call an empty capture would prove nothing, because waiting lines leave through
    // it.
    r.display->idle();
    EXPECT_EQ(r.display->analysedFrames(), 0);
    EXPECT_EQ(capture.text(), "");
}

TEST(ChordDisplay, TheAudioPassesUntouchedAndOnlyIdleWrites)
{
    ChordRig r(48000.0f);
    platform::ScopedDebugCapture capture;
    std::vector<float> x = chord({60, 64, 67}, 1.0, 48000.0f);
    std::mt19937 random(6);
    std::uniform_real_distribution<float> value(-0.1f, 0.1f);
    for (float& v : x)
        v += value(random);
    // Compares length and every sample exactly, so even a delay of one sample or a rounding in the
    // left channel fails.
    EXPECT_EQ(r.render(x), x);
    // Frames were analysed, so the empty text below means that their lines are waiting, not that
    // there were none.
    EXPECT_GT(r.display->analysedFrames(), 0);
    EXPECT_EQ(capture.text(), "") << "the audio thread writes nothing";
    r.display->idle();
    EXPECT_EQ(int(lines(capture.text()).size()), r.display->analysedFrames());
    // Emptied so that the second idle() is judged by what it writes itself.
    capture.clear();
    r.display->idle();
    EXPECT_EQ(capture.text(), "") << "each line is written once";
}

} // namespace
