#pragma once
// What the instruments' randomizer tests share: a parent that records what
// its child reports, a module built under it, the values a module holds,
// and the groups and 'rand' hand-over every randomizer shows.
#include "engine/core/FourCC.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/AbstractRandomizerModel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace randomizer_test {

// A parent that records what its child reports.
struct ReportingParent : vxDSP_Parent
{
    void childParameterChanged(noxPlugin::IDSPInterface*, int index, float value) override
    {
        reports.push_back({index, value});
    }
    std::vector<std::pair<int, float>> reports;
};

// A module of type M whose parent records its reports.
template <class M>
struct ReportedModule
{
    explicit ReportedModule(float rate, int block = 512)
        : module(&parent, (info.sampleRate = rate, info.maxBlockSize = block, &info))
    {
    }

    ReportingParent parent;
    vxStreamInfo info;
    M module;
};

// The first `count` values as the editor reads them.
inline std::vector<float> valuesOf(vxDSP* module, int count)
{
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back(module->getParameterFromOutside(i));
    return v;
}

// The groups by name in id order, all enabled, and the randomizer handed
// out as 'rand' with its fixed length.
inline void expectGroupsAndHandOver(vxDSP* module, const Nox::T8::AbstractRandomizerModel& r,
                                    const std::vector<std::string>& names, int bytes)
{
    const auto groups = r.getGroups();
    ASSERT_EQ(groups.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(groups[i].name, names[i]);
        EXPECT_EQ(groups[i].id, int(i));
        EXPECT_EQ(groups[i].enabled, 1);
    }
    int length = 0;
    EXPECT_EQ(module->getData(nox::fourcc("rand"), &length), &r);
    EXPECT_EQ(length, bytes);
}

} // namespace randomizer_test
