// The detuned-saw and bass-line synthesizers rendered by the tool from patch
// XML as a user runs it: one MIDI note, its pitch measured in the output.
#include "PatchRenderSupport.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/instruments/BassAndSawHarmonics.h"
#include "engine/instruments/BasslineMKII.h"
#include "engine/modules/EngineModules.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Checks the synthesizers from two sides: by the sound of the tool run as a separate process, and
// by a patch saved and loaded through the engine in this process. The fixture serves the first
// side only: its render writes the patch and MIDI file, starts the program, waits for it and
// returns the left channel, from which the test measures the pitch. The preset test needs no
// fixture and no files, as its patch text stays in memory.
class PatchRenderBassAndSaw : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)); }

    // Renders `seconds` of `type` playing `note` from 0 to 1 s; the left channel.
    std::vector<float> render(const std::string& type, int note, const QStringList& extra = {})
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"Synth\"/></T8Patch>";
        EXPECT_TRUE(writeBytes(path("synth.xml"), xml));
        // The delta 87 40 is 7 * 128 + 64 = 960 ticks, one second at 120 BPM. Pieces with zero
        // bytes carry explicit lengths, or they would be cut at the first zero.
        const std::string track = std::string("\x00\x90", 2) + char(note) + "\x64" + "\x87\x40\x80" + char(note) +
                                  std::string("\x00\x00\xFF\x2F\x00", 5);
        EXPECT_TRUE(writeBytes(path("note.mid"), midiFileOf(track)));
        QStringList arguments = {path("synth.xml"), "--out", path("out.wav"), "--midi", path("note.mid"),
                                 "--rate", "44100", "--tempo", "120", "--seconds", "1.2"};
        arguments += extra;
        QProcess process;
        process.start(QStringLiteral(ZOKA_PATCHRENDER), arguments);
        // The limits are in milliseconds: 10 seconds to start and two minutes to finish, so a
        // program that hangs fails the test instead of blocking it.
        EXPECT_TRUE(process.waitForStarted(10000) && process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        int rate = 0, channels = 0;
        std::vector<float> samples, left;
        EXPECT_TRUE(readFloatWav(path("out.wav").toStdString(), rate, channels, samples));
        EXPECT_EQ(rate, 44100);
        for (size_t i = 0; channels > 0 && i < samples.size(); i += size_t(channels))
            left.push_back(samples[i]);
        return left;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(PatchRenderBassAndSaw, EachTypePlaysItsNotePitchFromPatchXml)
{
    struct Case
    {
        const char* type;
        QStringList sets;
        double hz; // of note 69
    };
    // All three play note 69, but the bass lines sound below its 440 Hz: VintageBassline three
    // octaves down at 55 Hz, BasslineMKII two octaves down at 110 Hz.
    const Case cases[] = {
        {"SuperAnalog", {"--set", "Synth.Detune=0"}, 440.0},
        {"VintageBassline", {"--set", "Synth.Decay=1", "--set", "Synth.Cutoff=1", "--set", "Synth.EnvMod=0"}, 55.0},
        {"BasslineMKII", {"--set", "Synth.AmpDecay=1"}, 110.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<float> out = render(c.type, 69, c.sets);
        // Guards the iterators below, which reach to frame 39690.
        ASSERT_GE(out.size(), size_t(44100));
        // Covers 0.2 s to 0.9 s, leaving out the onset and ending before the note-off at 1 s.
        const std::vector<float> held(out.begin() + 8820, out.begin() + 39690);
        const double f = bass_and_saw_test::peakNear(held, c.hz, 44100.0, 0.04);
        EXPECT_NEAR(f / c.hz, 1.0, 0.003);
        // The pitch check says nothing about loudness, so this demands that the partial found is
        // really present in the sound.
        EXPECT_GT(bass_and_saw_test::amplitudeAt(held, f, 44100.0), 1e-3);
    }
}

// The second bass line's preset path is kept by a stored patch and comes back
// with it, as its host block carries it.
TEST(PatchRenderBasslineMKII, PresetPathIsStoredWithThePatch)
{
    using Nox::T8::BasslineMKII;
    // Has to come before createPatch, which looks up the part type named in the XML.
    Nox::T8::registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    Nox::T8::T8Instance instance(nullptr, &info);
    instance.prepare(&info);
    static const char kPatch[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"BasslineMKII\" Name=\"Bass\"/></T8Patch>";
    // The array's size counts the closing zero, which is not part of the XML text.
    Nox::T8::T8Patch* edited = instance.createPatch(kPatch, int(sizeof kPatch - 1));
    ASSERT_NE(edited, nullptr);
    ASSERT_NE(edited->getPart(0), nullptr);
    const std::string path = "Presets/Acid/Squelch";
    // Here the closing zero is included in the length, because the path is read back below as a C
    // string.
    ASSERT_TRUE(edited->getPart(0)->setData(BasslineMKII::kPresetPath, path.c_str(), int(path.size() + 1)));
    EXPECT_EQ(edited->getPart(0)->getParameterCount(false), BasslineMKII::kParameterCount) << "the record is hidden";
    int length = 0;
    const auto* xml = static_cast<const char*>(edited->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(xml, nullptr);
    // Copies the text by its reported length, which keeps it for loading and for the final
    // comparison and leaves `length` free for reuse.
    const std::string stored(xml, size_t(length));
    Nox::T8::T8Patch* loaded = instance.createPatch(stored.data(), int(stored.size()));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->getPart(0), nullptr);
    const auto* back = static_cast<const char*>(loaded->getPart(0)->getData(BasslineMKII::kPresetPath, &length));
    ASSERT_NE(back, nullptr) << stored;
    EXPECT_EQ(std::string(back), path);
    // The name was never set. It is expected to be the last segment of the path, so
    // "Presets/Acid/Squelch" gives "Squelch".
    const auto* name = static_cast<const char*>(loaded->getPart(0)->getData(BasslineMKII::kPresetName, &length));
    EXPECT_STREQ(name, "Squelch");
    // Saved again, the same text.
    xml = static_cast<const char*>(loaded->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(xml, nullptr);
    // Equal text shows that a load and save neither loses nor adds anything, including a second
    // copy of the preset record.
    EXPECT_EQ(std::string(xml, size_t(length)), stored);
    instance.startPatch(edited);
    instance.startPatch(loaded);
}
