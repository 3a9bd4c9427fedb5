// The plug-in bundle through its VST 2.4 entry with the content the content
// builder makes: the same audio as through the VST 3 entry, the default
// controller map working on VstMidiEvents, and a real host's scanner.
#include "BundleContent.h"

#include "tests/support/ProcessRunner.h"
#include "tools/common/WavFile.h"
#include "tools/plughost/Vst2Host.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using testsupport::runProcess;

// The content and the factory presets where the plug-in looks for them in
// a home of its own, made by the content builder as `make demo` makes them:
// the test process's own data folder holds the test archive that other
// cases mount in-process.
testsupport::ProcessResult installContent(const QString& home)
{
    const QString folder = home + QStringLiteral("/.local/share/Noxtone/Zoka");
    return runProcess(QStringLiteral(ZOKA_CONTENTBUILDER),
                      {"--out", folder, "--presets", folder + QStringLiteral("/Presets")},
                      testsupport::environmentInHome(home));
}

// The first pattern's key (60) held for two bars at 480 ticks per quarter.
QByteArray patternKeyMidi()
{
    // Format 0 with one track; 0x01E0 is 480. The note-off waits 0xBC 0x00 ticks, which is 60 *
    // 128 = 7680 or 16 quarters, so the key is still down when a two-bar render ends. The track
    // length 13 counts the bytes after it (4 + 2 + 3 + 4) and has to change with the events.
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x00, 0x90, 60, 100, 0xBC, 0x00,
                                   0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    // The size is passed because the data holds zero bytes, at which a plain C string would end.
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

TEST(ProductBundleVst2, RendersTheSameAudioAsTheVst3Entry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto installed = installContent(dir.path());
    ASSERT_TRUE(installed.succeeded()) << installed.output;
    const QProcessEnvironment environment = testsupport::environmentInHome(dir.path());
    const QString midi = dir.filePath(QStringLiteral("pattern.mid"));
    {
        QFile file(midi);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(patternKeyMidi());
    }
    std::vector<std::vector<float>> renders;
    // VST 3 goes first, so renders[0] is the reference and renders[1] the VST 2 result. Both runs
    // share the MIDI file, tempo and home and differ in the output file and the --vst2 switch.
    for (bool vst2 : {false, true}) {
        SCOPED_TRACE(vst2 ? "VST 2" : "VST 3");
        const QString out = dir.filePath(vst2 ? QStringLiteral("vst2.wav") : QStringLiteral("vst3.wav"));
        QStringList arguments{"render", QStringLiteral(ZOKA_PRODUCT_BUNDLE), "--out", out, "--tempo", "120",
                              "--bars", "2", "--midi", midi};
        if (vst2)
            arguments << "--vst2";
        const auto render = runProcess(QStringLiteral(ZOKA_PLUGHOST), arguments, environment);
        ASSERT_TRUE(render.succeeded()) << render.output;
        std::vector<float> samples;
        int rate = 0;
        int channels = 0;
        ASSERT_TRUE(readFloatWav(out.toStdString(), rate, channels, samples));
        renders.push_back(samples);
    }
    ASSERT_EQ(renders[0].size(), renders[1].size());
    // Two bars at 120 BPM are 8 beats or 4 seconds: 2 channels * 4 s * 44100 = 352800 floats.
    // Equal sizes alone would also hold for two renders cut short.
    ASSERT_EQ(renders[0].size(), 2u * 4u * 44100u);
    float peak = 0.0f;
    for (size_t i = 0; i < renders[0].size(); ++i) {
        ASSERT_NEAR(renders[0][i], renders[1][i], 1e-6f) << "sample " << i;
        peak = std::max(peak, std::fabs(renders[0][i]));
    }
    // Two silent renders would pass the comparison above, so the peak has to show that the note
    // sounded.
    EXPECT_GT(peak, 0.05f) << "the pattern is silent";
}

TEST(ProductBundleVst2, DefaultControllerMapWorksOnVstMidiEvents)
{
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    Vst2Library library;
    std::string error;
    ASSERT_TRUE(library.open(ZOKA_PRODUCT_BUNDLE, error)) << error;
    Vst2Instance instance(library);
    ASSERT_TRUE(instance.create(error)) << error;
    AEffect* effect = instance.effect();
    ASSERT_EQ(effect->numParams, 75);
    EXPECT_EQ(instance.text(effGetParamName, 0), "Volume");
    VstParameterProperties properties{};
    ASSERT_EQ(instance.dispatch(effGetParameterProperties, 9, 0, &properties), 1);
    EXPECT_STREQ(properties.label, "Closed Hi-Hat Adjuster");

    instance.answerTime = false;
    instance.start(44100.0f, 256);
    VstMidiEvent cc{};
    cc.type = kVstMidiType;
    cc.byteSize = sizeof(VstMidiEvent);
    cc.deltaFrames = 10;
    // 0xB0 is a control change on the first MIDI channel, 7 the controller and 127 its highest
    // value, so the parameter it drives has to end at 127 / 127 = 1.0.
    cc.midiData[0] = static_cast<char>(0xB0);
    cc.midiData[1] = 7;
    cc.midiData[2] = 127;
    // Laid out like the SDK's VstEvents with room for two pointers; the count of 1 ends the list
    // before the null one.
    struct
    {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[2];
    } block{1, 0, {reinterpret_cast<VstEvent*>(&cc), nullptr}};
    // Whatever was reported during start is dropped, so a match below comes from the event or the
    // block that follows.
    instance.automation.clear();
    // The events go in ahead of the processReplacing call whose block they belong to; frame 10
    // lies inside its 256 frames. The parameter is read after that call.
    instance.dispatch(effProcessEvents, 0, 0, &block);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, 256);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 1.0f);
    bool automated = false;
    // A parameter moved by MIDI also has to be announced to the host, with its index and the exact
    // value; other reports in the list do no harm.
    for (const auto& a : instance.automation)
        automated = automated || (a.opcode == audioMasterAutomate && a.index == 0 && a.value == 1.0f);
    EXPECT_TRUE(automated);
}

TEST(ProductBundleVst2, ArdourScannerAcceptsTheLibrary)
{
    if (ZOKA_SANITIZED)
        GTEST_SKIP() << "a sanitizer build of the library cannot load into an uninstrumented host";
    const QString scanner = QStringLiteral("/usr/lib/ardour7/ardour-vst-scanner");
    ASSERT_TRUE(QFile::exists(scanner)) << "install the Debian package ardour";
    QTemporaryDir home;
    const QString library = QStringLiteral(ZOKA_PRODUCT_BUNDLE "/Contents/x86_64-linux/Zoka.so");
    // The home and XDG folders point into the temporary directory, which keeps the scan away from
    // the user's own cache and settings.
    const auto r = runProcess(scanner, {"-f", "-v", library},
                            {"LD_LIBRARY_PATH=/usr/lib/ardour7", "HOME=" + home.path(),
                             "XDG_CACHE_HOME=" + home.path() + "/cache", "XDG_CONFIG_HOME=" + home.path() + "/config",
                             "XDG_DATA_HOME=" + home.path() + "/data"});
    ASSERT_FALSE(r.crashed) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Found Plugin: 'Zoka' Zoka"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[WARNING]"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[ERROR]"), std::string::npos) << r.output;
    for (const char* field : {"name=\"Zoka\"", "creator=\"Noxtone\"", "category=\"Instrument\"", "n_outputs=\"2\"",
                              "n_midi_inputs=\"1\"", "is_instrument=\"1\"", "has_editor=\"1\""})
        EXPECT_NE(r.output.find(field), std::string::npos) << field << "\n" << r.output;
}

} // namespace
