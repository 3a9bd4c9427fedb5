/*
 * Exercises the DSP's data interface: the preset name and path, the host and observer notices they
 * cause, and the ids that the engine answers. The fixture builds the DSP on a host parent and
 * stream info, then attaches an observer that records preset notices and an automation object that
 * records program names. Tests write through setData(), read back through getData() and compare
 * the two records.
 */
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/Patch.h"
#include "shell/FoundryDSP.h"
#include "shell/HostInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Host : public noxPlugin::IAutomationInterface
{
public:
    void beginEdit(int) override {}
    void performEdit(int, float) override {}
    void endEdit(int) override {}
    // A null name is recorded as "(null)", since a std::string cannot be built from a null
    // pointer.
    void programNameChanged(const char* name) override { names.push_back(name ? name : "(null)"); }
    std::vector<std::string> names;
};

class Notices : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == CFoundryDSP::kPresetNotice)
            ids.push_back(id);
    }
    // The tests read ids straight after setData(), with no event loop running in between, so the
    // observer asks for immediate delivery.
    bool wantsImmediate() override { return true; }
    std::vector<int> ids;
};

// Reads the data as a C string, so the text stops at the first zero byte, while length reports the
// full size with the terminator: "Default" has 7 letters and a length of 8.
std::string text(CFoundryDSP& dsp, int id, int* length)
{
    auto* data = static_cast<const char*>(dsp.getData(id, length));
    return data ? std::string(data) : std::string("(null)");
}

struct FoundryDSPFixture : ::testing::Test
{
    FoundryDSPFixture() : dsp(&host, &info)
    {
        dsp.getOrCreateObserverChain()->addObserver(&notices);
        dsp.setAutomation(&automation);
    }
    // The DSP holds pointers to the other members, so it is declared last: it is then destroyed
    // first, while they still exist.
    vxDSP_Parent host;
    vxStreamInfo info;
    Host automation;
    Notices notices;
    CFoundryDSP dsp;
};

} // namespace

TEST_F(FoundryDSPFixture, StartsAsTheDefaultPresetWithTheConfiguredPatch)
{
    int length = 0;
    EXPECT_EQ(text(dsp, CFoundryDSP::kPresetName, &length), "Default");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(text(dsp, nox::fourcc("prst"), &length), "/Default");
    EXPECT_EQ(length, 9);
    EXPECT_EQ(dsp.getStateChunkId(0), nox::fourcc("prst"));
    EXPECT_EQ(dsp.getStateChunkId(1), 0);
    EXPECT_EQ(dsp.getInterfaceId(), 1002);
    // The configuration's patch is built (not yet started: the product does that).
    ASSERT_NE(dsp.configuredPatch(), nullptr);
    EXPECT_EQ(dsp.patchInBuild(), dsp.configuredPatch());
    EXPECT_EQ(dsp.configuredPatch()->getParent(), static_cast<nox::INode*>(&dsp));
}

TEST_F(FoundryDSPFixture, PresetPathGivesTheNameAndNotifiesInOrder)
{
    const std::string path = "/home/user/Presets/User/Groove 1.tfx";
    EXPECT_TRUE(dsp.setData(CFoundryDSP::kPresetPath, path.c_str(), static_cast<int>(path.size() + 1)));
    int length = 0;
    // The name is what follows the last slash, extension included: 12 characters and the
    // terminator make 13.
    EXPECT_EQ(text(dsp, CFoundryDSP::kPresetName, &length), "Groove 1.tfx");
    EXPECT_EQ(length, 13);
    // One write of the path gives two notices, and the name's comes before the path's.
    EXPECT_EQ(notices.ids, (std::vector<int>{CFoundryDSP::kPresetName, CFoundryDSP::kPresetPath}));
    EXPECT_TRUE(automation.names.empty()); // a path alone does not tell the host

    EXPECT_TRUE(dsp.setData(CFoundryDSP::kPresetPath, "Flat", 5));
    EXPECT_EQ(text(dsp, CFoundryDSP::kPresetName, &length), "Flat");

    // Setting the path through "prst" does tell the host, once and with the short name. The size
    // is 9 characters plus the terminator.
    EXPECT_TRUE(dsp.setData(nox::fourcc("prst"), "/a/Loaded", 10));
    ASSERT_EQ(automation.names.size(), 1u);
    EXPECT_EQ(automation.names[0], "Loaded");

    // Fewer than two bytes clear the field; the instance answers then.
    EXPECT_TRUE(dsp.setData(CFoundryDSP::kPresetName, "", 1));
    EXPECT_EQ(dsp.getData(CFoundryDSP::kPresetName, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(dsp.setData(nox::fourcc("plfi"), nullptr, 0));
    EXPECT_EQ(automation.names.back(), "(null)");
}

TEST_F(FoundryDSPFixture, OtherIdsGoToTheEngineInstance)
{
    const std::int32_t aux[2] = {0, 1};
    EXPECT_TRUE(dsp.setData(nox::fourcc("auxo"), aux, sizeof aux));
    EXPECT_FALSE(dsp.setData(nox::fourcc("none"), nullptr, 0));
    int length = 0;
    EXPECT_NE(dsp.getData(nox::fourcc("T8in"), &length), nullptr);
    EXPECT_TRUE(dsp.postEvent(nullptr));

    EXPECT_TRUE(dsp.setStreamInfo(&info));
    // The buffers start at 1.0, so a zero at sample 10 shows that process() wrote silence over
    // them.
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* buffers[2] = {left.data(), right.data()};
    unsigned flags = 0;
    dsp.process(nullptr, buffers, 64, &flags, 0);
    EXPECT_FLOAT_EQ(left[10], 0.0f);
}
