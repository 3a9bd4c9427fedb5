// The built test bundle through its VST 2.4 entry: loaded and unloaded as
// hosts do, and under the host tool. (The product's library meets a real
// host's scanner in tests/product.)
#include "tests/support/ProcessRunner.h"
#include "tools/plughost/Vst2Host.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string kBundle = ZOKA_TEST_BUNDLE;

using testsupport::runProcess;

// The second round opens the same bundle after a full close, so anything the first load leaves
// behind that breaks a reload shows up here. SCOPED_TRACE names the failing round.
TEST(Vst2Library, LoadsAndUnloadsTwiceAsHostsDo)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Vst2Library library;
        std::string error;
        ASSERT_TRUE(library.open(kBundle, error)) << error;
        {
            // The inner scope destroys the instance before library.close() below. Its effect's
            // code lives in the loaded library, so unloading first would leave the destructor
            // calling into unmapped code.
            Vst2Instance instance(library);
            ASSERT_TRUE(instance.create(error)) << error;
            EXPECT_EQ(instance.text(effGetEffectName, 0, 64), "Zoka");
            // A scanner answers 0 to the time request.
            instance.answerTime = false;
            // The block size given here matches the 256 frames of both buffers and of the
            // processReplacing call; change them together.
            instance.start(48000.0f, 256);
            std::vector<float> left(256, 1.0f), right(256, 1.0f);
            float* outputs[2] = {left.data(), right.data()};
            AEffect* effect = instance.effect();
            effect->processReplacing(effect, nullptr, outputs, 256);
            for (float x : left)
                ASSERT_TRUE(std::isfinite(x));
        }
        library.close();
    }
}

TEST(Vst2Library, PlughostSpeaksVst2)
{
    const QString plughost = QStringLiteral(ZOKA_PLUGHOST);
    const QString bundle = QString::fromStdString(kBundle);
    // The German locale writes decimals with a comma. The expected "value 0.8000" below therefore
    // also proves that the number formatting ignores the environment's locale.
    const auto info = runProcess(plughost, {"info", bundle, "--vst2"}, {"LC_ALL=de_DE.UTF-8"});
    ASSERT_FALSE(info.crashed);
    ASSERT_EQ(info.exitCode, 0) << info.output;
    for (const char* line : {
             "Effect: \"Zoka\" vendor \"Noxtone\" product \"Zoka\" category 2 VST 2400",
             "Unique id 0x616B6F5A version 0x0104000F",
             "Output 0: \"MainOut1\"",
             "Parameter 0: \"Level\" display \"80\" label \"%\" value 0.8000",
             "Parameter 1: \"Decay\"",
             "Parameter 15: ",
         })
        EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    // Indices start at 0, so finding "Parameter 15: " but no "Parameter 16:" pins the list at
    // exactly sixteen. A new parameter must change both checks.
    EXPECT_EQ(info.output.find("Parameter 16:"), std::string::npos);

    // Here --vst2 comes before the command, while the info call puts it last, so the two runs
    // cover both positions.
    const auto state = runProcess(plughost, {"--vst2", "state", bundle});
    ASSERT_FALSE(state.crashed);
    EXPECT_EQ(state.exitCode, 0) << state.output;
    EXPECT_NE(state.output.find("restored state identical"), std::string::npos) << state.output;
}

} // namespace

TEST(Vst2Library, ArdourScannerSeesTheEditor)
{
    if (ZOKA_SANITIZED)
        GTEST_SKIP() << "a sanitizer build of the library cannot load into an uninstrumented host";
    const QString scanner = QStringLiteral("/usr/lib/ardour7/ardour-vst-scanner");
    ASSERT_TRUE(QFile::exists(scanner)) << "install the Debian package ardour";
    // The scanner's home, cache, config and data paths all point into this directory, so earlier
    // results can't answer for this build and the user's own files stay untouched. It is deleted
    // when the test ends.
    QTemporaryDir home;
    // The scanner gets the shared object inside the bundle, whereas plughost is given the bundle
    // directory itself.
    const QString library = QString::fromStdString(kBundle) + QStringLiteral("/Contents/x86_64-linux/ZokaTest.so");
    const auto r = runProcess(scanner, {"-f", "-v", library},
                            {"LD_LIBRARY_PATH=/usr/lib/ardour7", "HOME=" + home.path(),
                             "XDG_CACHE_HOME=" + home.path() + "/cache", "XDG_CONFIG_HOME=" + home.path() + "/config",
                             "XDG_DATA_HOME=" + home.path() + "/data"});
    ASSERT_FALSE(r.crashed) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("has_editor=\"1\""), std::string::npos) << r.output;
}
