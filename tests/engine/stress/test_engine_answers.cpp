// Data answers of live audio state: an audio thread plays notes, moves
// parameters and runs blocks while the editor's thread asks for the answers
// and reads every byte. An answer is the module's own copy: it holds its
// bytes until the next call on the module, however many blocks run between.
// Under the thread sanitizer a plain field shared by both threads is reported.
#include "support/ModuleRig.h"

#include "engine/core/FourCC.h"
#include "engine/drum/DrumSequencer.h"
#include "engine/sequencers/FilterGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::ModuleRig;
using Nox::T8::FilterGroup;
using Nox::T8::SimpleDrumSequencer;

constexpr int kBlock = 128;
constexpr int kBlocks = 600;
constexpr int kAnalogueEffectiveValues = 77;
constexpr int kDrumLastPad = 17;
constexpr int kDrumSelectedPad = 18;
constexpr int kDrumDisplay1 = 19;
constexpr int kDrumPositions = 22;

struct AnswerCase
{
    const char* type;
    std::vector<std::int32_t> ids;
    // Parameters the audio thread moves each block (set on its thread, as
    // the engine delivers them).
    std::vector<int> moved;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.type; }

std::string caseName(const testing::TestParamInfo<AnswerCase>& info) { return info.param.type; }

class LiveAnswers : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(LiveAnswers, HoldUntilTheNextCallWhileTheAudioThreadPlays)
{
    const AnswerCase& c = GetParam();
    ModuleRig rig(c.type, 48000.0f, kBlock);
    ASSERT_TRUE(rig.valid()) << c.type;
    vxDSP* module = rig.module();
    if (std::string(c.type) == "FilterGroup") {
        module->setParameter(FilterGroup::kFiltering, 1.0f);
        module->setParameter(FilterGroup::kCondition1 + FilterGroup::kActive, 1.0f);
    }
    rig.setTransport(true);
    if (std::string(c.type) == "SimpleDrumSequencer") {
        const std::uint8_t on = 1;
        module->setData(SimpleDrumSequencer::kDataPlay, &on, 1);
    }
    rig.processBlock(nullptr, 0, kBlock);
    // Every answer has its length before the threads start.
    std::vector<int> lengths;
    for (std::int32_t id : c.ids) {
        int length = -1;
        module->getData(id, &length);
        ASSERT_GT(length, 0) << c.type << " id " << id;
        lengths.push_back(length);
    }

    std::atomic<int> blocks{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            const int note = 36 + b % 24;
            rig.queueMidi(rig.now(), 0x90, static_cast<unsigned char>(note), static_cast<unsigned char>(40 + b % 80));
            rig.queueMidi(rig.now() + kBlock / 2, 0x80, static_cast<unsigned char>(note), 0);
            for (int index : c.moved)
                module->setParameter(index, float(b % 17) / 16.0f);
            rig.processBlock(nullptr, 0, kBlock);
            blocks.store(b + 1, std::memory_order_release);
        }
    });

    std::vector<unsigned char> copy;
    int asked = 0;
    // At least one round: a fast audio thread may finish before this one starts.
    do {
        for (size_t i = 0; i < c.ids.size(); ++i) {
            int length = -1;
            const auto* answer = static_cast<const unsigned char*>(module->getData(c.ids[i], &length));
            ++asked;
            if (c.ids[i] == nox::fourcc("curp") && length == 0)
                continue; // no position while stopped
            ASSERT_EQ(length, lengths[i]) << c.type << " id " << c.ids[i];
            ASSERT_NE(answer, nullptr);
            copy.assign(answer, answer + length);
            // A few blocks later the answer still reads as it was given.
            const int seen = blocks.load(std::memory_order_acquire);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (blocks.load(std::memory_order_acquire) < std::min(seen + 2, kBlocks)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(std::memcmp(answer, copy.data(), copy.size()), 0)
                << c.type << " id " << c.ids[i] << ": the answer changed before the next call";
        }
    } while (blocks.load(std::memory_order_acquire) < kBlocks);
    audio.join();
    EXPECT_GT(asked, 0);
}

const std::int32_t kCads = nox::fourcc("CADs");

INSTANTIATE_TEST_SUITE_P(
    Types, LiveAnswers,
    testing::Values(AnswerCase{"AnaloguePoly", {kAnalogueEffectiveValues, kCads}, {0, 1, 2, 3, 4, 5, 6, 7}},
                    AnswerCase{"VintageBassline", {kCads}, {}},
                    AnswerCase{"ElectricPianoModel", {kCads}, {}},
                    AnswerCase{"FilterGroup", {FilterGroup::kDataDisplay}, {}},
                    AnswerCase{"SimpleDrumSequencer",
                               {SimpleDrumSequencer::kDataLaneStates, SimpleDrumSequencer::kDataTransport,
                                nox::fourcc("tran"), nox::fourcc("beat"), nox::fourcc("curp")},
                               {SimpleDrumSequencer::kMute1, SimpleDrumSequencer::kSolo1 + 1}},
                    AnswerCase{"DrumModule",
                               {kDrumLastPad, kDrumSelectedPad, kDrumDisplay1, kDrumPositions, kCads,
                                nox::fourcc("PADs")},
                               {}}),
    caseName);

} // namespace
