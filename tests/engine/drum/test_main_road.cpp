// The drum machine's engine as a whole: the product's patch (a drum
// sequencer feeding the sampled drum module) inside an engine instance,
// rendering a factory pattern to audio.
#include "DrumModuleRig.h"

#include "engine/content/WavWriter.h"
#include "engine/core/CoreModules.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumModules.h"
#include "engine/drum/DrumPatternModels.h"
#include "engine/drum/DrumSequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;
using drum_test::makeSample;

namespace {

// Part 0 is the sequencer and part 1 the drum module. The tests rely on that order when they call
// getPart and setPartParameter with 0 or 1.
const char kProductPatch[] = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"SimpleDrumSequencer\" Children=\"1\" "
                             "id=\"seq\"/><T8Part Type=\"DrumModule\" id=\"syn\"/></T8Patch>";

constexpr double kRate = 44100.0;
constexpr double kTempo = 120.0;
// At 44100 Hz and 120 beats a minute a beat is 22050 samples, a bar of four beats 88200, and a
// step of a quarter beat 5512.5. Odd steps therefore fall between two samples.
constexpr double kSamplesPerBeat = 60.0 * kRate / kTempo;
// Far shorter than the 5512.5 samples of a step, so a burst is over long before the next one and
// leaves the 1000 quiet samples that hits() needs to tell them apart.
constexpr int kHitFrames = 300;

// One onset found in the rendered output: its index in outLeft and outRight, and the largest
// absolute value reached on each side before the next onset.
struct Hit
{
    long sample;
    float peakLeft;
    float peakRight;
};

// Plays the host's part for one engine. The constructor builds and starts the product patch,
// play() starts the sequencer, render() collects audio and moves the transport, and hits() reads
// the collected audio back as onsets. The patch, sequencer and drums pointers are plain views that
// have to be set again when a test replaces the patch.
struct MainRoad
{
    explicit MainRoad(int block) : block(block)
    {
        // Both registrations come before createPatch, which has to find the part types that the
        // patch text names.
        registerCoreModules();
        registerDrumModules();
        info.sampleRate = static_cast<float>(kRate);
        // The largest block a test may ask render() for; the sizes used here run from 1 to 512.
        info.maxBlockSize = 512;
        info.outputChannels = 2;
        const double tempo = kTempo;
        info.setTempo(&tempo);
        instance = std::make_unique<T8Instance>(nullptr, &info);
        instance->prepare(&info);
        patch = instance->createPatch(kProductPatch, static_cast<int>(sizeof kProductPatch - 1));
        // A constructor cannot use the ASSERT macros, so a failed build just leaves sequencer and
        // drums null for the test to assert on. The casts below likewise give null if a part is of
        // another type.
        if (!patch)
            return;
        instance->replacePatch(patch);
        sequencer = dynamic_cast<SimpleDrumSequencer*>(patch->getPart(0));
        drums = dynamic_cast<DrumModule*>(patch->getPart(1));
    }

    // A short constant burst on a pad, so each hit's onset and level can be read.
    void loadPad(int pad, float level = 0.5f)
    {
        // The lambda ignores its arguments and returns the same level for the whole sample, so a
        // hit's peak depends on the gains applied to it and not on where in the wave it is read.
        drums->setLayerSample(pad, 0, makeSample(Sample::kFormat16, 1, kHitFrames, [level](int, int) { return level; }));
        // The layer's filter is switched off so that it cannot reshape the flat burst, which would
        // blur the onset and the level being measured.
        patch->setPartParameter(1, DrumModule::layerParameterIndex(pad, 0, DrumModule::kFilterOn), 0.0f);
    }

    void setPad(int pad, int k, float value) { patch->setPartParameter(1, DrumModule::padParameterIndex(pad, k), value); }

    // Renders `samples` from the start of the transport, in blocks.
    void render(long samples)
    {
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        float* buffers[2] = {left.data(), right.data()};
        while (samples > 0) {
            // The last block is cut to what is left: 100 samples in blocks of 64 are rendered as
            // 64 and 36. The buffers keep their full size and just the first n values are
            // appended.
            const int n = static_cast<int>(std::min<long>(block, samples));
            unsigned flags = 0;
            instance->process(nullptr, buffers, n, &flags, 0);
            outLeft.insert(outLeft.end(), left.begin(), left.begin() + n);
            outRight.insert(outRight.end(), right.begin(), right.begin() + n);
            // The position moves after the block, so process() sees the position of the block's
            // first sample. While the transport is stopped it stays put, however much is rendered.
            if (info.playing)
                info.position += n * info.positionStep;
            samples -= n;
        }
    }

    // Starts of sound after silence, with the hit's peak per side.
    std::vector<Hit> hits() const
    {
        std::vector<Hit> found;
        // Starting at the threshold makes a sound on the very first sample count as an onset. It
        // also means the first audible sample adds an entry, so found.back() below has one to
        // refer to.
        long quiet = 1000;
        for (size_t i = 0; i < outLeft.size(); ++i) {
            const float a = std::max(std::fabs(outLeft[i]), std::fabs(outRight[i]));
            if (a > 1e-4f) {
                // A new hit needs 1000 quiet samples in a row, so a brief dip inside a burst does
                // not split it. A 300-sample burst at 0 followed by one at 5512 leaves 5212 quiet
                // samples, which gives two hits.
                if (quiet >= 1000)
                    found.push_back({static_cast<long>(i), 0.0f, 0.0f});
                found.back().peakLeft = std::max(found.back().peakLeft, std::fabs(outLeft[i]));
                found.back().peakRight = std::max(found.back().peakRight, std::fabs(outRight[i]));
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        return found;
    }

    void play()
    {
        patch->setPartParameter(0, SimpleDrumSequencer::kPlay, 1.0f);
    }

    int block;
    // Declared before instance, which is given its address: members are destroyed in reverse
    // order, so the instance goes first and info outlives it.
    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
    T8Patch* patch = nullptr;
    SimpleDrumSequencer* sequencer = nullptr;
    DrumModule* drums = nullptr;
    // Successive render() calls append here, so hit positions count from the first sample ever
    // rendered, including what was rendered before play().
    std::vector<float> outLeft, outRight;
};

// Steps of a lane of the current factory pattern as sample positions of one bar.
std::map<long, int> laneSteps(const SimpleDrumSequencer& sequencer, int lane)
{
    // Keyed by sample position, so walking the map gives the steps in time order, the same order
    // as hits(). The value is the step's level.
    std::map<long, int> steps;
    const DrumLane& l = sequencer.pattern(0).lanes[lane];
    // A step lasts a quarter beat and its position is rounded down: step 1 at 5512.5 becomes 5512,
    // step 2 is 11025, step 3 at 16537.5 becomes 16537. The small addition keeps a whole position
    // from dropping by one through a rounding error.
    for (int s = 0; s < 16; ++s) {
        if (l.steps[s].isOn())
            steps[static_cast<long>(std::floor(s * 0.25 * kSamplesPerBeat + 1e-7))] = l.steps[s].level;
    }
    return steps;
}

} // namespace

TEST(MainRoad, ProductPatchBuildsFromItsConfiguration)
{
    MainRoad road(512);
    ASSERT_NE(road.patch, nullptr);
    ASSERT_NE(road.sequencer, nullptr);
    ASSERT_NE(road.drums, nullptr);
    EXPECT_EQ(road.patch->getPartCount(), 2);
    // Parts are nodes named by their ids, so editors find "./patch/syn/...".
    EXPECT_EQ(road.patch->getPart(0)->getName(), "seq");
    EXPECT_EQ(road.patch->getPart(1)->getName(), "syn");
    // The lookup starts at the instance and goes through the patch to the part's id, so it fails
    // if either node is missing from the tree or carries another name.
    EXPECT_NE(nox::findAttribute(road.instance.get(), nox::nodePath(road.instance.get(), road.patch) + "syn/A_Level"),
              nullptr);
    EXPECT_EQ(road.patch->getPartChildCount(0), 1);
    EXPECT_EQ(road.instance->currentPatch(), road.patch);
}

// Each lane of the factory pattern, alone on its pad: every onset falls on a
// step of the lane, whatever the block size.
TEST(MainRoad, OnsetsFallOnTheSequencerSteps)
{
    // The sizes put steps at different places in a block. Step 1 at sample 5512 is 392 samples
    // into a block of 512 and 184 into one of 333, while a size of 1 gives every sample a block of
    // its own.
    for (int block : {512, 64, 333, 1}) {
        for (int lane : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << "block " << block << ", lane " << lane);
            MainRoad road(block);
            ASSERT_NE(road.drums, nullptr);
            // Read from the pattern itself, so the test follows the factory content. The check for
            // an empty lane matters because a silent render would otherwise match an empty list
            // and pass.
            const auto expected = laneSteps(*road.sequencer, lane);
            ASSERT_FALSE(expected.empty());
            road.loadPad(lane);
            road.play();
            // Exactly one bar, 88200 samples: the first step of the next bar would start at sample
            // 88200, just past the end.
            road.render(static_cast<long>(4 * kSamplesPerBeat));
            std::vector<long> onsets;
            for (const Hit& h : road.hits())
                onsets.push_back(h.sample);
            // Comparing whole lists catches a missing, doubled or extra hit as well as a shifted
            // one.
            std::vector<long> steps;
            for (const auto& s : expected)
                steps.push_back(s.first);
            EXPECT_EQ(onsets, steps);
        }
    }
}

TEST(MainRoad, LevelsFollowStepLevelsAndThePadsLevelAndPan)
{
    auto peaksOf = [](MainRoad& road) { return road.hits(); };

    // Step levels: a louder step gives a louder hit.
    MainRoad road(256);
    ASSERT_NE(road.drums, nullptr);
    const int lane = 4; // closed hi-hat: several step levels in the factory pattern
    road.loadPad(lane);
    road.play();
    road.render(static_cast<long>(4 * kSamplesPerBeat));
    const auto expected = laneSteps(*road.sequencer, lane);
    const auto hits = peaksOf(road);
    // The loop below pairs hits with steps by index, so both lists need the same length. A single
    // missing hit would credit the later peaks to the wrong levels.
    ASSERT_EQ(hits.size(), expected.size());
    // Keeps the loudest left peak per step level. The map is sorted by level, so the next loop can
    // compare neighbours; it stops one short of the end because each entry is checked against its
    // successor.
    std::map<int, float> peakOfLevel;
    size_t i = 0;
    for (const auto& step : expected)
        peakOfLevel[step.second] = std::max(peakOfLevel[step.second], hits[i++].peakLeft);
    for (auto it = peakOfLevel.begin(); std::next(it) != peakOfLevel.end(); ++it)
        EXPECT_LT(it->second, std::next(it)->second) << "level " << it->first;

    // Pad Level and Pan.
    struct Case
    {
        // The first case is the reference at centre, the second halves the level, and the last two
        // move the pan to its ends. The checks after the loop pick the results by these positions.
        float level, pan;
    } cases[] = {{0.5f, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.0f}, {0.5f, 1.0f}};
    std::vector<Hit> first;
    for (const Case& c : cases) {
        // A new engine per case, so no gain or sound carries over from the one before.
        MainRoad r(256);
        r.loadPad(0);
        r.setPad(0, DrumModule::kLevel, c.level);
        r.setPad(0, DrumModule::kPan, c.pan);
        r.render(8192); // pad gains glide to their new values first
        r.play();
        // One beat covers steps 0 to 3 and just the first hit is kept. Its position includes the
        // 8192 samples rendered before play(), which does no harm as only the peaks are compared.
        r.render(static_cast<long>(kSamplesPerBeat));
        const auto h = r.hits();
        ASSERT_FALSE(h.empty());
        first.push_back(h[0]);
    }
    // The factors are loose on purpose of scale: they ask for a clear difference without fixing
    // the exact curve that turns a parameter into a gain.
    EXPECT_LT(first[1].peakLeft, first[0].peakLeft * 0.9f);   // lower level
    EXPECT_NEAR(first[0].peakLeft, first[0].peakRight, 1e-4); // centre
    EXPECT_GT(first[2].peakLeft, first[2].peakRight * 4.0f);  // hard left
    EXPECT_GT(first[3].peakRight, first[3].peakLeft * 4.0f);  // hard right
}

// Every parameter of both drum part types survives patch XML exactly.
TEST(MainRoad, PatchXmlRoundTripsEveryParameterOfTheDrumParts)
{
    MainRoad road(512);
    ASSERT_NE(road.drums, nullptr);
    // A fixed seed gives the same values on each run. The unsigned arithmetic wraps at 32 bits,
    // and the upper 24 bits divided by 2^24 give a float from 0 up to but not including 1, with
    // nothing lost to rounding.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (int part = 0; part < 2; ++part) {
        vxDSP* module = road.patch->getPart(part);
        const int count = module->getParameterCount(true);
        for (int i = 0; i < count; ++i) {
            const vxParameterInfo* info = module->getParameterInfo(i);
            // Parameters skipped here keep the value they had, and the comparison further down
            // still covers them.
            if (!info || !info->type || info->controlHint == nox::fourcc("text"))
                continue;
            // Stepped parameters take values on their steps, as editors and hosts set them.
            const int steps = info->type->getStepCount();
            // A step count of n means n + 1 positions. With n = 3 and a random 0.6, 0.6 * 4 = 2.4
            // is cut to 2, so the third position is used. The remainder keeps the offset within 0
            // to n.
            const float value = steps > 0 ? info->type->fromIndex(info->type->firstIndex() +
                                                                   static_cast<int>(next() * (steps + 1)) % (steps + 1))
                                           : next();
            road.patch->setPartParameter(part, i, value);
        }
    }
    int length = 0;
    auto* xml = static_cast<const char*>(road.patch->getData(nox::fourcc("chnk"), &length));
    ASSERT_NE(xml, nullptr);
    // Built from the reported length, so the text does not need a terminator.
    const std::string stored(xml, static_cast<size_t>(length));

    T8Patch* copy = road.instance->createPatch(stored.c_str(), static_cast<int>(stored.size()));
    ASSERT_NE(copy, nullptr);
    for (int part = 0; part < 2; ++part) {
        vxDSP* original = road.patch->getPart(part);
        vxDSP* restored = copy->getPart(part);
        ASSERT_NE(restored, nullptr);
        const int count = original->getParameterCount(true);
        int differing = 0;
        for (int i = 0; i < count; ++i) {
            // The values are compared exactly, without tolerance. The counter goes up on each
            // mismatch, but only the first five are described, so one broken format does not flood
            // the log.
            if (original->getParameter(i) != restored->getParameter(i) && differing++ < 5)
                ADD_FAILURE() << "part " << part << " parameter " << i << " ("
                              << (original->getParameterInfo(i)->key ? original->getParameterInfo(i)->key : "")
                              << "): " << original->getParameter(i) << " vs " << restored->getParameter(i);
        }
        EXPECT_EQ(differing, 0) << "part " << part;
    }
    road.instance->startPatch(copy); // the instance owns it from here
}

namespace {

// A short 24-bit mono click written by the engine's own writer.
std::string writeClick(const std::string& name)
{
    // The folder may already exist from an earlier run, which create_directories accepts; other
    // failures throw and fail the test.
    const std::string folder = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/drum-waves";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    Nox::T8::T8File* file = WavFileWriter::open(path.c_str(), 44100, 24, 1);
    if (!file)
        return {};
    std::vector<float> values(kHitFrames, 0.5f);
    const bool written = WavFileWriter::write24(file, values.data(), static_cast<int>(values.size()));
    // close() comes first in the condition so that the file is closed even when writing failed. An
    // empty string tells the caller that either step went wrong.
    return WavFileWriter::close(file) && written ? path : std::string();
}

// Reads item j of a pad as text. Items are numbered in blocks of kDataPerPad per pad, and strnlen
// stops at a terminator without reading past the reported length. Missing data reads as an empty
// string.
std::string itemText(DrumModule& m, int pad, int j)
{
    int length = 0;
    const auto* data =
        static_cast<const char*>(m.getData(DrumModule::kDataBase + DrumModule::kDataPerPad * pad + j, &length));
    return data && length > 0 ? std::string(data, strnlen(data, static_cast<size_t>(length))) : std::string();
}

bool setItem(DrumModule& m, int pad, int j, const std::string& text)
{
    // The length includes the terminator, hence the added 1.
    return m.setData(DrumModule::kDataBase + DrumModule::kDataPerPad * pad + j, text.c_str(),
                     static_cast<int>(text.size() + 1));
}

std::string patchXml(T8Patch* patch)
{
    int length = 0;
    auto* xml = static_cast<const char*>(patch->getData(nox::fourcc("chnk"), &length));
    return xml ? std::string(xml, static_cast<size_t>(length)) : std::string();
}

// Offsets within a pad's block of items: the description of the wave, its path, and the pad's
// name. Offset 2 is the view region, which is binary and is written directly by the tests below.
constexpr int kWaveInfoItem = 0, kWaveItem = 1, kNameItem = 3;

} // namespace

TEST(MainRoad, AWaveThatFailsToLoadEmptiesItsLayerAndNamesTheLatestMissingPath)
{
    MainRoad road(512);
    ASSERT_NE(road.drums, nullptr);
    DrumModule& m = *road.drums;
    const std::string good = writeClick("click & 'snap'.wav");
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(setItem(m, 0, kWaveItem, good));
    EXPECT_NE(m.pad(0).layers[0].sample.load(), nullptr);
    EXPECT_EQ(itemText(m, 0, kWaveItem), good);
    // rfind with position 0 tests for a prefix, so whatever follows the format in the description
    // is left open. The figures are those that writeClick passed to the writer.
    EXPECT_EQ(itemText(m, 0, kWaveInfoItem).rfind("24 bit, 1 channel, 44100 Hz", 0), 0u) << itemText(m, 0, kWaveInfoItem);

    // A stored info text does not replace the description of the loaded wave.
    const std::string described = itemText(m, 0, kWaveInfoItem);
    setItem(m, 0, kWaveInfoItem, "16 bit, 2 channel, 96000 Hz");
    EXPECT_EQ(itemText(m, 0, kWaveInfoItem), described);

    // The first path fails while a wave is loaded, the second when the layer is already empty. The
    // second pass shows that the stored path follows the latest attempt and does not stick at the
    // first failure.
    for (const char* missing : {"/nowhere/first.wav", "/nowhere/second.wav"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(setItem(m, 0, kWaveItem, missing));
        EXPECT_EQ(m.pad(0).layers[0].sample.load(), nullptr) << "the previous sample must not keep playing";
        EXPECT_EQ(itemText(m, 0, kWaveItem), missing);
        EXPECT_EQ(itemText(m, 0, kWaveInfoItem), "");
    }

    // A pad hit after the failure is silent.
    m.setParameter(DrumModule::layerParameterIndex(0, 0, DrumModule::kFilterOn), 0.0f);
    // A note-on with velocity 100 for key 48, the key these tests use to strike pad 0.
    unsigned char note[3] = {0x90, 48, 100};
    m.handleEvent(note, 0, true);
    road.render(2048);
    float peak = 0.0f;
    for (float x : road.outLeft)
        peak = std::max(peak, std::fabs(x));
    // Compared with exactly zero: 2048 samples would hold the whole 300-frame click, so even a
    // faint remainder of the old sample would show.
    EXPECT_EQ(peak, 0.0f);

    ASSERT_TRUE(setItem(m, 0, kWaveItem, good)) << "the path loads again once the file is there";
    EXPECT_EQ(itemText(m, 0, kWaveItem), good);
}

TEST(MainRoad, PatchXmlSavedLoadedAndSavedAgainIsTheSame)
{
    MainRoad road(512);
    ASSERT_NE(road.drums, nullptr);
    DrumModule& m = *road.drums;
    const std::string good = writeClick("'80s & <more>.wav");
    ASSERT_TRUE(setItem(m, 0, kWaveItem, good));
    setItem(m, 0, kNameItem, "'80s Kit");
    // The names and paths carry the characters XML has to escape, both kinds of quote among them,
    // and the next one has multi-byte UTF-8 text, which must come back byte for byte.
    setItem(m, 1, kNameItem, "Rock & \"Roll\" <live>");
    setItem(m, 2, kNameItem, "Caf\xc3\xa9 \xe2\x99\xaa");
    // The load fails, so the result is not asserted; the path is kept all the same and has to
    // survive saving.
    setItem(m, 3, kWaveItem, "/nowhere/missing & gone.wav");
    // A view region from outside the sample's range is kept within it.
    std::vector<unsigned char> region(20);
    const double start = -3.0e300, end = 7.5;
    const std::int32_t marker = 1;
    // The record is two doubles and a 32-bit integer packed into 20 bytes. It is filled by memcpy
    // because a struct of these fields would usually be padded to 24.
    std::memcpy(region.data(), &start, 8);
    std::memcpy(region.data() + 8, &end, 8);
    std::memcpy(region.data() + 16, &marker, 4);
    ASSERT_TRUE(m.setData(DrumModule::kDataBase + 2, region.data(), 20));
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionStart, 0.0);
    EXPECT_DOUBLE_EQ(m.pad(0).layers[0].regionEnd, 1.0);

    const std::string first = patchXml(road.patch);
    ASSERT_FALSE(first.empty());
    T8Patch* copy = road.instance->createPatch(first.c_str(), static_cast<int>(first.size()));
    ASSERT_NE(copy, nullptr);
    const std::string second = patchXml(copy);
    // Comparing the two saved texts reveals anything lost on loading and also text escaped twice,
    // where an ampersand would grow with each save.
    EXPECT_EQ(second, first);
    auto* copiedDrums = dynamic_cast<DrumModule*>(copy->getPart(1));
    ASSERT_NE(copiedDrums, nullptr);
    EXPECT_EQ(itemText(*copiedDrums, 0, kNameItem), "'80s Kit");
    EXPECT_EQ(itemText(*copiedDrums, 3, kWaveItem), "/nowhere/missing & gone.wav");
    road.instance->startPatch(copy);
}

TEST(MainRoad, RegionsAndPlaybackStayInsideTheSample)
{
    // Start and end points far outside the region, played forwards and in reverse.
    MainRoad road(64);
    ASSERT_NE(road.drums, nullptr);
    road.loadPad(0);
    DrumModule& m = *road.drums;
    struct Region
    {
        double start, end;
    };
    // In turn: a start after the end, a span so wide that end minus start overflows a double, an
    // empty region, and a start at the very end with an end beyond it.
    for (const Region r : {Region{0.9, 0.1}, Region{-1e308, 1e308}, Region{0.5, 0.5}, Region{1.0, 2.0}}) {
        for (float reverse : {0.0f, 1.0f}) {
            std::vector<unsigned char> record(20);
            const std::int32_t marker = 1;
            std::memcpy(record.data(), &r.start, 8);
            std::memcpy(record.data() + 8, &r.end, 8);
            std::memcpy(record.data() + 16, &marker, 4);
            // The record has to be accepted and corrected, not refused. The checks below state the
            // rule the layer keeps: 0 <= start <= end <= 1.
            ASSERT_TRUE(m.setData(DrumModule::kDataBase + 2, record.data(), 20));
            const DrumModuleLayer& layer = m.pad(0).layers[0];
            EXPECT_GE(layer.regionStart, 0.0);
            EXPECT_LE(layer.regionStart, layer.regionEnd);
            EXPECT_LE(layer.regionEnd, 1.0);
            m.setParameter(DrumModule::layerParameterIndex(0, 0, DrumModule::kReverse), reverse);
            unsigned char note[3] = {0x90, 48, 100};
            m.handleEvent(note, 0, true);
            road.render(512);
        }
    }
    // Covers all eight renders, 4096 samples. ASSERT stops at the first bad value instead of
    // reporting thousands.
    for (float x : road.outLeft)
        ASSERT_TRUE(std::isfinite(x));
}

// The stored hex text of one of the sequencer's patterns in patch XML.
std::string storedPatternText(const std::string& xml, int pattern)
{
    // The tags count from 1, so pattern 0 is stored under Patt1.
    const std::string open = "<Patt" + std::to_string(pattern + 1) + ">";
    const size_t at = xml.find(open);
    if (at == std::string::npos)
        return {};
    const size_t start = at + open.size();
    return xml.substr(start, xml.find('<', start) - start);
}

// A step switched on and a level set through the pattern model are stored
// with the patch and play when the stored patch is rendered.
TEST(MainRoad, StepsEditedThroughThePatternModelAreStoredAndPlay)
{
    MainRoad road(128);
    ASSERT_NE(road.sequencer, nullptr);
    int length = 0;
    // getData gives an untyped pointer, so the cast is right only for the exact interface type the
    // sequencer hands out under that id. Casting to another class of the same object could give a
    // wrong address.
    auto* model = static_cast<AbstractPatternDataModel*>(
        const_cast<void*>(road.sequencer->getData(SimpleDrumSequencer::kDataPatternModel, &length)));
    auto* set = static_cast<AbstractMultiPatternModel*>(
        const_cast<void*>(road.sequencer->getData(SimpleDrumSequencer::kDataMultiPatternModel, &length)));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(set, nullptr);
    // Clearing the factory pattern first leaves the step set below as the sole one, which the
    // checks on the stored pattern and the single rendered hit depend on.
    set->clearPattern(0);
    model->setEventEnabled(3, 4, 1, 1);
    // Two thirds is stored as level 1, as checked below, and is quieter than the level a newly
    // enabled step has, which the last part of this test compares.
    model->setEventValue(3, 4, 0, 2.0f / 3.0f);

    const std::string xml = patchXml(road.patch);
    const std::string hex = storedPatternText(xml, 0);
    ASSERT_FALSE(hex.empty()) << xml;
    std::vector<std::uint8_t> bytes;
    // Two hex digits make one byte, so "1f" becomes 31.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    DrumPattern stored;
    ASSERT_TRUE(deserializeDrumPattern(bytes.data(), static_cast<int>(bytes.size()), stored));
    for (int l = 0; l < kDrumLaneCount; ++l)
        for (int s = 0; s < kDrumStepCount; ++s)
            EXPECT_EQ(stored.lanes[l].steps[s].isOn(), l == 3 && s == 4) << l << ", " << s;
    EXPECT_EQ(stored.lanes[3].steps[4].level, 1);
    EXPECT_EQ(stored.lanes[3].active, 1);

    // The stored patch, loaded and rendered: one hit, on the step, at the
    // level's loudness.
    T8Patch* copy = road.instance->createPatch(xml.c_str(), static_cast<int>(xml.size()));
    ASSERT_NE(copy, nullptr);
    road.instance->replacePatch(copy);
    // The pointers still refer to the patch just replaced. They are renewed before loadPad() and
    // play(), which work through them.
    road.patch = copy;
    road.sequencer = dynamic_cast<SimpleDrumSequencer*>(copy->getPart(0));
    road.drums = dynamic_cast<DrumModule*>(copy->getPart(1));
    ASSERT_NE(road.drums, nullptr);
    // Every pad gets a sample, so a stray step on another lane would be heard and break the count
    // of one hit.
    for (int pad = 0; pad < kDrumLaneCount; ++pad)
        road.loadPad(pad);
    road.play();
    road.render(static_cast<long>(4 * kSamplesPerBeat));
    const auto hits = road.hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].sample, static_cast<long>(kSamplesPerBeat)); // step 4: one beat in

    // Louder at the full level.
    MainRoad full(128);
    // The same step without a level set, so it plays at the level that enabling gives it.
    full.sequencer->multiPatternModel()->clearPattern(0);
    full.sequencer->patternModel()->setEventEnabled(3, 4, 1, 1);
    for (int pad = 0; pad < kDrumLaneCount; ++pad)
        full.loadPad(pad);
    full.play();
    full.render(static_cast<long>(4 * kSamplesPerBeat));
    const auto loud = full.hits();
    ASSERT_EQ(loud.size(), 1u);
    EXPECT_GT(loud[0].peakLeft, hits[0].peakLeft * 1.1f);
}

// The editor's thread edits steps, pastes and selects patterns through the
// models while the audio thread renders the product's patch. Run under the
// thread sanitizer build too: the hand-overs are its subject.
TEST(MainRoad, PatternModelsEditWhileThePatchRenders)
{
    MainRoad road(64);
    ASSERT_NE(road.sequencer, nullptr);
    SimpleDrumSequencer& seq = *road.sequencer;
    SimpleDrumSeqPatternModel& model = *seq.patternModel();
    SimpleDrumSeqMultiPatternModel& set = *seq.multiPatternModel();
    // The pads are loaded and the first block is rendered before the audio thread exists, and
    // render() is next called after it has ended, so process() never runs on two threads at once.
    for (int pad = 0; pad < kDrumLaneCount; ++pad)
        road.loadPad(pad, 0.05f);
    road.play();
    road.render(64);

    std::atomic<bool> done{false};
    std::atomic<int> edits{0};
    std::vector<float> left(64), right(64);
    // A plain bool is enough: the audio thread alone writes it, and this thread reads it after
    // join(), which orders the two.
    bool finite = true;
    std::thread audio([&] {
        float* buffers[2] = {left.data(), right.data()};
        // Plays on until the editor has had its turn: on a loaded machine
        // the thread can finish its blocks before the first edit.
        for (int block = 0; block < 4000 || edits.load() < 500; ++block) {
            unsigned flags = 0;
            road.instance->process(nullptr, buffers, 64, &flags, 0);
            for (int i = 0; i < 64; ++i)
                finite = finite && std::isfinite(left[static_cast<size_t>(i)]);
        }
        done.store(true);
    });

    std::uint32_t state = 99;
    auto next = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % n);
    };
    // Checks in this loop use EXPECT: an ASSERT would return from the test while the thread is
    // still joinable, and destroying it then ends the whole program.
    while (!done.load()) {
        const int lane = next(kDrumLaneCount);
        const int step = next(kDrumStepCount);
        // Of eight equally likely draws, two switch a step on or off, one each sets a level,
        // copies and pastes, selects or clears a pattern, and the remaining two read the models
        // back.
        switch (next(8)) {
        case 0:
        case 1: model.setEventEnabled(lane, step, 1, next(2)); break;
        case 2: model.setEventValue(lane, step, 0, static_cast<float>(next(4)) / 3.0f); break;
        case 3:
            set.copyPattern(next(kDrumPatternCount));
            set.pastePattern(next(kDrumPatternCount));
            break;
        case 4: set.selectPattern(next(kDrumPatternCount), next(2)); break;
        case 5: set.clearPattern(next(kDrumPatternCount)); break;
        default: {
            int count = 0;
            set.getChainedPatterns(&count);
            EXPECT_GE(count, 1);
            EXPECT_EQ(model.getEventCount(0), 16);
            model.getEvent(lane, step);
            model.getPlayMarker(lane);
            model.getLaneInfo(lane);
            int length = 0;
            // The pattern data ids are consecutive, so adding an index to kPatt1 reaches any of
            // them.
            EXPECT_NE(seq.getData(SimpleDrumSequencer::kPatt1 + next(kDrumPatternCount), &length), nullptr);
            seq.idle();
            break;
        }
        }
        ++edits;
    }
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(edits.load(), 500);

    // The next block takes whatever was still waiting.
    road.render(64);
    // After that block the copy used for playing has to equal the edited one in every pattern. The
    // bytes are compared directly, so a difference in any field shows.
    for (int n = 0; n < kDrumPatternCount; ++n)
        EXPECT_EQ(std::memcmp(&seq.playPattern(n), &seq.pattern(n), sizeof(DrumPattern)), 0) << n;
}
