// The keyboard models rendered by the tool from patch XML and a MIDI file,
// on a channel other than the first: the tine piano's pitch two octaves
// below its note and its release, the organ on a generated wheel bank and
// the string excited by a noise burst, both given through the content
// folder.
#include "PatchRenderSupport.h"

#include "engine/instruments/TonewheelOrgan.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

class PatchRenderKeyboardModels : public ::testing::Test
{
protected:
    std::string file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // One note on MIDI channel 2, held for half a second; the left output.
    // `records` go into the part's element of the patch.
    std::vector<float> renderNote(const std::string& type, int note, int rate,
                                  const std::vector<std::string>& options = {}, const std::string& records = {})
    {
        const std::string xml =
            "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"Keys\">" + records + "</T8Part></T8Patch>";
        const std::string track = std::string("\x00\x91", 2) + char(note) + char(100) + "\x83\x60\x81" + char(note) +
                                  std::string("\x40\x00\xFF\x2F\x00", 5);
        if (!writeBytes(QString::fromStdString(file("patch.xml")), xml) ||
            !writeBytes(QString::fromStdString(file("note.mid")), midiFileOf(track)))
            return {};
        std::vector<std::string> all = {file("patch.xml"), "--midi", file("note.mid"), "--out", file("out.wav"),
                                        "--rate", std::to_string(rate), "--tempo", "120", "--seconds", "2"};
        all.insert(all.end(), options.begin(), options.end());
        if (patchrender_test::runPatchRender(all) != 0)
            return {};
        return patchrender_test::leftChannelOf(file("out.wav"), rate);
    }

    static double powerAt(const std::vector<float>& s, size_t from, size_t to, double f, double rate)
    {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * M_PI * f / rate;
        for (size_t i = from; i < to && i < s.size(); ++i) {
            const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - from) / double(to - from));
            re += win * s[i] * std::cos(w * double(i));
            im += win * s[i] * std::sin(w * double(i));
        }
        return re * re + im * im;
    }
    // The strongest component between lo and hi Hz: a 1 Hz grid, then 0.05 Hz.
    static double strongestBetween(const std::vector<float>& s, size_t from, size_t to, double lo, double hi,
                                   double rate)
    {
        double best = lo, bestPower = -1.0;
        for (double step : {1.0, 0.05}) {
            const double a = step == 1.0 ? lo : best - 1.0, b = step == 1.0 ? hi : best + 1.0;
            for (double f = a; f <= b; f += step) {
                const double p = powerAt(s, from, to, f, rate);
                if (p > bestPower) {
                    bestPower = p;
                    best = f;
                }
            }
        }
        return best;
    }

    QTemporaryDir m_dir;
};

TEST_F(PatchRenderKeyboardModels, ElectricPianoPlaysItsNote)
{
    const int rate = 44100;
    const std::vector<float> s = renderNote("ElectricPianoModel", 93, rate);
    ASSERT_GE(s.size(), size_t(rate));
    EXPECT_NEAR(strongestBetween(s, 4410, 4410 + 8192, 300.0, 600.0, rate), 440.0, 2.2);
    float early = 0.0f, late = 0.0f;
    for (size_t i = 4410; i < 8820; ++i)
        early = std::max(early, std::fabs(s[i]));
    for (size_t i = size_t(rate) * 3 / 2; i < s.size(); ++i)
        late = std::max(late, std::fabs(s[i]));
    EXPECT_GT(early, 1e-3f);
    EXPECT_LT(late, early * 0.01f) << "released after the note-off";
}

TEST_F(PatchRenderKeyboardModels, OrganAndStringPlayTheirContent)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("WheelSounds"));
    const std::vector<std::uint8_t> bank = Nox::T8::tonewheel::makeBank(44100.0f);
    ASSERT_TRUE(writeBytes(QString::fromStdString(file("WheelSounds/wheels.bin")),
                           std::string(reinterpret_cast<const char*>(bank.data()), bank.size())));
    std::vector<float> burst(300);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = 0.5f * float(300 - i) / 300.0f * ((i * 7919) % 13 < 6 ? 1.0f : -1.0f);
    ASSERT_TRUE(writeFloatWav(file("WheelSounds/burst.wav"), 44100, 1, burst));
    struct Case
    {
        const char* type;
        const char* data;
        const char* path;
        double hz;
        double cents;
    };
    for (Case c : {Case{"TonewheelOrgan", "Keys.11=", "$WheelSounds/wheels.bin", 440.0, 1.0},
                   Case{"PhysicalModel", "Keys.3=", "$WheelSounds/burst.wav", 440.0, 5.0}}) {
        const int rate = 44100;
        EXPECT_FALSE(renderNote(c.type, 69, rate).empty()) << c.type << " renders without content too";
        // The content reaches the module as a data item and, as a stored
        // patch names it, as the part's "Content" record.
        const std::vector<float> byData =
            renderNote(c.type, 69, rate, {"--content", file("WheelSounds"), "--data", std::string(c.data) + c.path});
        const std::vector<float> byPatch = renderNote(c.type, 69, rate, {"--content", file("WheelSounds")},
                                                      std::string("<Content>") + c.path + "</Content>");
        for (const std::vector<float>* s : {&byData, &byPatch}) {
            const char* how = s == &byData ? " by data item" : " by patch record";
            ASSERT_GE(s->size(), size_t(rate)) << c.type << how;
            const double f = strongestBetween(*s, 4410, 4410 + 16384, 300.0, 600.0, rate);
            EXPECT_NEAR(1200.0 * std::log2(f / c.hz), 0.0, c.cents) << c.type << how;
            float peak = 0.0f;
            for (size_t i = 4410; i < 8820; ++i)
                peak = std::max(peak, std::fabs((*s)[i]));
            EXPECT_GT(peak, 1e-3f) << c.type << how << " is silent";
        }
    }
}

} // namespace
