// The loop automator rendered by the tool: lane 1 alternates +100 and -100
// at one beat a step and drives a held TestSynth's Level through an
// "AutoLane1" assignment; the level changes exactly where the lane's steps
// fall at each Speed.
#include "PatchRenderSupport.h"

#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/LoopAutomator.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Checks a step lane's timing by sound: one patch is rendered twice, with the automator inactive
// and then active, and the sample-by-sample ratio of the two shows when the synth's gain moved.
// patchXml builds the patch in an engine instance and returns its saved state as XML, render feeds
// that XML to the tool's main function with a held note, and the test compares the two left
// channels. Failures in either helper come back as an empty result, so the test has to check the
// renders before it divides them.
class PatchRenderLoopAutomator : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The patch with the lane stored in it; Speed as a choice, Active as given.
    std::string patchXml(int speed, bool active)
    {
        registerEngineModules();
        vxStreamInfo info;
        auto instance = std::make_unique<T8Instance>(nullptr, &info);
        const std::string xml =
            "<T8Patch Version=\"1.0\"><T8Part Type=\"LoopAutomator\" Name=\"Auto\" Children=\"1\"/>"
            "<T8Part Type=\"TestSynth\" Name=\"Synth\">"
            "<T8Assign Source=\"AutoLane1\" Dest=\"Level\" Min=\"0.25\" Max=\"0.75\"/></T8Part></T8Patch>";
        // The length is passed as well as the text, and a null patch ends the helper with an empty
        // string.
        T8Patch* patch = instance->createPatch(xml.c_str(), int(xml.size()));
        if (!patch)
            return {};
        AutomationPattern p{};
        // The zeroed pattern would leave each lane with a loop end of 0, so all get a non-empty
        // loop before lane 1 is set up.
        for (AutomationLane& l : p.lanes) {
            l.resolution = 2;
            l.loopEnd = 16;
        }
        AutomationLane& lane = p.lanes[0];
        lane.hasSteps = 1;
        // With a loop of two steps, the lane swings between +100 and -100 for as long as the
        // render lasts.
        lane.resolution = 6;
        lane.loopEnd = 2;
        lane.steps[0] = AutomationStep{1u, 100.0f};
        lane.steps[1] = AutomationStep{1u, -100.0f};
        patch->getPart(0)->setData(LoopAutomator::kPatternItem, &p, int(sizeof p));
        // The choices 0 to 4 are spread evenly over the parameter's 0 to 1 range, so choice 2 is
        // set as 0.5.
        patch->setPartParameter(0, LoopAutomator::kSpeed, float(speed) / 4.0f);
        patch->setPartParameter(0, LoopAutomator::kActive, active ? 1.0f : 0.0f);
        int length = 0;
        const char* text = patch->writeState(&length);
        // The text is copied here, before the patch is handed to the instance.
        const std::string out = text ? std::string(text, size_t(length)) : std::string();
        instance->startPatch(patch); // the instance frees it
        return out;
    }

    std::vector<float> render(const std::string& xml, int seconds, const char* name)
    {
        const std::string patchFile = file(std::string(name) + ".xml");
        const std::string outFile = file(std::string(name) + ".wav");
        // Note 69 held throughout.
        const std::string track = std::string("\x00\x90\x45\x64\x00\xFF\x2F\x00", 8);
        if (!writeBytes(QString::fromStdString(patchFile), xml)
            || !writeBytes(QString::fromStdString(file("note.mid")), midiFileOf(track)))
            return {};
        std::vector<std::string> all = {"patchrender", patchFile, "--midi", file("note.mid"), "--out", outFile,
                                        "--rate", "44100", "--tempo", "120", "--seconds", std::to_string(seconds)};
        // These pointers refer to the strings in `all`, which must not be changed or resized until
        // the tool returns.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        if (patchrenderMain(int(argv.size()), argv.data()) != 0)
            return {};
        int rate = 0, channels = 0;
        std::vector<float> out, left;
        if (!readFloatWav(outFile, rate, channels, out) || channels < 1)
            return {};
        // Samples are interleaved, so stepping by the channel count picks the left one.
        for (size_t i = 0; i < out.size(); i += size_t(channels))
            left.push_back(out[i]);
        return left;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderLoopAutomator, TheLaneChangesTheSynthsLevelOnEachStepAtEachSpeed)
{
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        int speed;
        double spacing;
        int seconds;
    };
    // At 44100 Hz and 120 BPM a beat is 22050 samples, so the cases expect one beat, a quarter
    // beat and four beats per step. Each render is long enough for at least three levels: 7 s is
    // 308700 samples, with changes at 0, 88200, 176400 and 264600.
    const Case cases[] = {{2, 22050.0, 3}, {0, 5512.5, 1}, {4, 88200.0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        const std::vector<float> plain = render(patchXml(c.speed, false), c.seconds, "plain");
        const std::vector<float> moved = render(patchXml(c.speed, true), c.seconds, "moved");
        ASSERT_FALSE(plain.empty());
        ASSERT_EQ(moved.size(), plain.size());
        // The gain against the untouched render: Level 0.75 or 0.25 against 0.5.
        std::vector<long long> changes;
        int last = 0;
        for (size_t i = 0; i < plain.size(); ++i) {
            // Near a zero crossing the ratio would be dominated by rounding.
            if (std::fabs(plain[i]) < 1e-3f)
                continue;
            const float ratio = moved[i] / plain[i];
            // The gain goes with the square of Level: (0.75 / 0.5)² is 2.25 and (0.25 / 0.5)² is
            // 0.25. Anything else gives 0 and fails, including a glide between the two.
            const int level = std::fabs(ratio - 2.25f) < 0.01f ? 1 : (std::fabs(ratio - 0.25f) < 0.01f ? -1 : 0);
            ASSERT_NE(level, 0) << "sample " << i << " ratio " << ratio;
            if (level != last) {
                // The first level counts as starting at 0, since the tone's first samples may be
                // too quiet to be judged.
                changes.push_back(last == 0 ? 0 : (long long)i);
                last = level;
            }
        }
        ASSERT_GE(changes.size(), 3u);
        for (size_t k = 0; k < changes.size(); ++k) {
            // Half samples are cut off: at a spacing of 5512.5 the third change, k = 3, is due at
            // 16537.
            const long long expected = (long long)std::trunc(double(k) * c.spacing);
            // Samples near the tone's zero crossings tell nothing: the change
            // is seen at most a few samples late there.
            EXPECT_GE(changes[k], expected) << k;
            EXPECT_LE(changes[k], expected + 3) << k;
        }
    }
}

} // namespace
