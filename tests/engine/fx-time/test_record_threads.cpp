// Parameter records whose type follows another parameter (a Sync switch, a
// filter shape, a condition), asked for on an editor's thread while the
// audio thread sets parameters: the reader always holds a whole record.
// Run under the thread sanitizer to see a record rewritten under a reader.
#include "support/LooseModule.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/ThreadRole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using testsupport::LooseModule;

class RecordsAcrossThreads : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RecordsAcrossThreads, AReaderAlwaysHoldsAWholeRecord)
{
    LooseModule m(GetParam(), 44100.0f, 256, true);
    ASSERT_NE(m.module, nullptr);
    vxDSP& module = *m.module;
    const int count = module.getParameterCount(true);
    // Keys and labels stay while types switch.
    std::vector<const char*> keys(static_cast<size_t>(count)), labels(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const vxParameterInfo* r = module.getParameterInfo(i);
        ASSERT_NE(r, nullptr) << i;
        keys[size_t(i)] = r->key;
        labels[size_t(i)] = r->label;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> broken{0};
    std::thread editor([&] {
        char text[512];
        while (!stop.load()) {
            for (int i = 0; i < count; ++i) {
                const vxParameterInfo* r = module.getParameterInfo(i);
                if (!r || r->key != keys[size_t(i)] || r->label != labels[size_t(i)]) {
                    broken.fetch_add(1);
                    continue;
                }
                if (r->type)
                    r->type->getValueText(text, module.getParameter(i));
            }
            rounds.fetch_add(1);
        }
    });
    {
        Nox::T8::AudioThreadScope audio;
        for (int round = 0; round < 400 || rounds.load() < 50; ++round)
            for (int i = 0; i < count; ++i)
                module.setParameter(i, float((round + i) % 5) / 4.0f);
    }
    stop.store(true);
    editor.join();
    EXPECT_EQ(broken.load(), 0);
}

// Every module whose records switch type, from the time and tone effects,
// the filter group and the instruments that share the record helper.
INSTANTIATE_TEST_SUITE_P(SwitchedRecords, RecordsAcrossThreads,
                         ::testing::Values("TapeDelay", "Flanger", "Stutter", "VintageTremolo", "FilterTapDelay",
                                           "DiffusorDelayMKII", "MultiTapDelay", "TranceGate", "StereoWidth",
                                           "ParametricEQ", "SurroundParametricEQ", "FuzzWah", "Decimator",
                                           "VintageFilter", "SurroundPan", "FilterGroup", "Spectral", "TalkBox",
                                           "VocalHarmonizer", "AnaloguePoly"));

} // namespace
