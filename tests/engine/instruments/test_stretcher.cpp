// The time-stretching player in a one-part patch: root keys, voice limits,
// the view record and its refusals, the play position answer, loading and
// relinking, and renders whose pitch and length are measured here.
#include "SmallInstrumentRig.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentItem.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/content/WaveformOverview.h"
#include "support/LooseModule.h"
#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "engine/instruments/Stretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace instruments_test;
using ::ContentPathNode;
using Nox::T8::Stretcher;

// beatTone() and the frame counts in several tests spell out 44100 themselves, so this rate cannot
// change alone. One millisecond is about 44 frames, and a beat at 120 bpm is 22050.
constexpr float kRate = 44100.0f;

// The rig for the tests below: the base supplies the module, the transport, MIDI and rendering,
// and this adds mode choice, a standard load and a length measurement.
struct StretchRig : SmallInstrumentRig<Stretcher>
{
    StretchRig() : SmallInstrumentRig<Stretcher>("Stretcher", kRate, 512) {}

    // Five modes share a parameter that runs from 0 to 1, so mode m sits at m / 4: mode 3 is set
    // as 0.75. Setting it before load() lets the sample arrive with the mode already chosen.
    void mode(int m) { module->setParameter(Stretcher::kMode, float(m) / 4.0f); }
    // The sample at 120 bpm, the host running at hostTempo, one block played.
    void load(Nox::T8::Sample* sample, double hostTempo)
    {
        // The raw pointer is handed over here; the callers do not free it. A test that needs a
        // sample's frame count or metadata reference reads it through its own copy of the pointer.
        module->installSample(sample);
        // The parameter counts in thousands of bpm, so 0.12 is 120 bpm. With the host at 120 the
        // speed is 1, and at 60 it is one half, which doubles the length.
        module->setParameter(Stretcher::kTempo, 0.12f);
        rig.setTransport(true, hostTempo);
        // A new sample is taken up at a block start, so this block has to run before the caller
        // sends its first note.
        render(64);
    }
    // Time of the last frame above a tenth of the peak (the 40 Hz
    // high-pass rings on briefly after an abrupt end).
    static double soundingSeconds(const std::vector<float>& out)
    {
        // The threshold is relative to the render's own peak, so the measure does not depend on
        // velocity or curve gain. In a silent render the threshold is 0, no frame exceeds it and
        // the answer is 0 seconds.
        const float floor = 0.1f * peakOf(out);
        size_t last = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(out[i]) > floor)
                last = i;
        return double(last) / double(kRate);
    }
};

// Builds a record in native byte order: five doubles at offsets 0, 8, 16, 24 and 32, with the
// remaining bytes zero. Start, end and the loop values are fractions of the sample, so 0.25 means
// a quarter of the way in.
std::vector<unsigned char> viewRecord(double version, double start, double end, double loopLength, double loopEnd)
{
    std::vector<unsigned char> r(Stretcher::kViewBytes, 0);
    const double head[5] = {version, start, end, loopLength, loopEnd};
    std::memcpy(r.data(), head, sizeof head);
    return r;
}

// Turns each group of eight bytes around, which gives the doubles as a machine of the opposite
// byte order would store them. The argument is taken by value, so the caller's record stays as it
// was. A tail shorter than eight bytes would be left alone.
std::vector<unsigned char> reversed(std::vector<unsigned char> r)
{
    for (size_t at = 0; at + 8 <= r.size(); at += 8)
        std::reverse(r.begin() + long(at), r.begin() + long(at) + 8);
    return r;
}

// Two seconds of 440 Hz at 44.1 kHz with an attack on every beat at 120 bpm.
Nox::T8::Sample* beatTone()
{
    // 88200 frames, which is four beats of 22050.
    std::vector<float> v(size_t(2 * 44100));
    for (size_t i = 0; i < v.size(); ++i) {
        const double inBeat = double(i % 22050) / 44100.0;
        // The level starts each beat at 0.5 and has decayed to about 0.2 by the next one. A beat
        // holds exactly 220 cycles of 440 Hz, so the jump back to 0.5 falls on a zero crossing and
        // makes no click.
        const double level = 0.2 + 0.3 * std::exp(-inBeat * 12.0);
        v[i] = float(level * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
    }
    // Ownership leaves the smart pointer here; the caller must pass the sample on to something
    // that keeps it, as load() and installSample() do.
    return synth::makeSample(v, 1, 44100.0f, 16).release();
}

} // namespace

// Keys move by whole octaves: 41 becomes 53, 80 becomes 56 and 127 becomes 67. The lower edge is
// uneven, since 52 stays where it is while 40 passes over 52 and lands on 64. A negative key is
// not folded by octaves, which would take -3 to 57; it answers 60.
TEST(StretcherModule, RootKeysFoldIntoTheMiddleOctaves)
{
    struct Row { int key; int folded; };
    for (const Row row : {Row{40, 64}, Row{41, 53}, Row{80, 56}, Row{0, 60}, Row{-3, 60}, Row{52, 52}, Row{67, 67},
                          Row{60, 60}, Row{127, 67}}) {
        EXPECT_EQ(Stretcher::foldRootKey(row.key), row.folded) << row.key;
    }
}

// The polyphony parameter is tried at both ends of its range to show that it has no say in the
// limit: the mode alone decides it.
TEST(StretcherModule, VarispeedAllowsEightVoicesAndEveryOtherModeOne)
{
    StretchRig r;
    for (float polyphony : {0.0f, 1.0f}) {
        r.module->setParameter(Stretcher::kPolyphony, polyphony);
        for (int m = 0; m < 5; ++m) {
            r.mode(m);
            EXPECT_EQ(r.module->maxVoices(), m == Stretcher::kVarispeed ? 8 : 1) << m << " " << polyphony;
        }
    }
}

// Speed is host tempo over sample tempo, here 120 / 60 = 2. A tempo parameter of 0.001 or less
// counts as no tempo and the last usable one stays in force; taken literally, 0.001 would be 1 bpm
// and a speed of 120.
TEST(StretcherModule, TempoFollowsTheParameterAndTheHostButNotAFloorValue)
{
    StretchRig r;
    r.rig.setTransport(true, 120.0);
    r.module->setParameter(Stretcher::kTempo, 0.06f); // 60 bpm
    r.render(64);
    EXPECT_NEAR(r.module->speed(), 2.0f, 1e-4f);
    for (float floor : {0.001f, 0.0005f, 0.0f}) {
        r.module->setParameter(Stretcher::kTempo, floor);
        EXPECT_NEAR(r.module->speed(), 2.0f, 1e-4f) << floor;
    }
    // With sync off the speed comes from its own parameter at twice the value, so 0.25 gives 0.5.
    // The tempo ratio is not lost meanwhile: switching sync back on restores 2 without setting the
    // tempo again.
    r.module->setParameter(Stretcher::kTempoSync, 0.49f);
    r.module->setParameter(Stretcher::kSpeed, 0.25f);
    EXPECT_NEAR(r.module->speed(), 0.5f, 1e-6f) << "sync off below one half: speed from the parameter";
    r.module->setParameter(Stretcher::kTempoSync, 0.5f);
    EXPECT_NEAR(r.module->speed(), 2.0f, 1e-4f) << "sync on from one half";
}

// The three switches: text and stored step flip at one half, as the filter's
// effect on what plays does.
TEST(StretcherModule, SwitchesActFromOneHalf)
{
    // A fresh rig for each switch keeps one switch's state from reaching the next. Text and index
    // are asked just below and exactly at one half, so the half itself must count as on.
    for (int index : {int(Stretcher::kTempoSync), int(Stretcher::kSelfSync), int(Stretcher::kFiltOn)}) {
        StretchRig r;
        const vxParameterType* type = r.module->getParameterInfo(index)->type;
        ASSERT_NE(type, nullptr);
        char below[64] = {}, at[64] = {};
        type->getValueText(below, 0.49f);
        type->getValueText(at, 0.5f);
        EXPECT_STREQ(below, "Off") << index;
        EXPECT_STREQ(at, "On") << index;
        EXPECT_EQ(type->toIndex(0.49f), 0) << index;
        EXPECT_EQ(type->toIndex(0.5f), 1) << index;
    }
    // A low-pass far below the tone: off at 0.49 lets it through, on at 0.5 holds it back.
    auto peakWithFilter = [](float filtOn) {
        // Each call builds its own rig, so the two renders differ in nothing but the switch value.
        StretchRig r;
        r.mode(Stretcher::kVarispeed);
        r.module->setParameter(Stretcher::kFiltMode, 0.0f);
        r.module->setParameter(Stretcher::kCutoff, 0.0f);
        r.module->setParameter(Stretcher::kFiltOn, filtOn);
        r.load(beatTone(), 120.0);
        r.midi(0x90, 60, 100);
        // The cutoff glides to its new place: measure after a second.
        const std::vector<float> out = r.rendered(44100 + 4096);
        // The first second is thrown away and the last 4096 frames are measured, about 40 cycles
        // of the 440 Hz tone, enough for a true peak.
        return peakOf(std::vector<float>(out.begin() + 44100, out.end()));
    };
    const float open = peakWithFilter(0.49f);
    // Comparing against a quarter of the open level, 12 dB down, means something only if the open
    // voice is clearly audible, so a near-silent reference stops the test here.
    ASSERT_GT(open, 0.01f);
    EXPECT_LT(peakWithFilter(0.5f), 0.25f * open);
}

// Replace and relink records name their texts through addresses: a record
// too short, a missing old text or a text without its end is refused.
TEST(StretcherModule, ReplaceAndRelinkRecordsAreChecked)
{
    StretchRig r;
    // There is no terminator anywhere in these 8192 bytes, so the module's search for the end of a
    // text has to give up inside them; a longer search would read past the buffer.
    std::vector<char> endless(8192, 'x');
    const char* path = "/nonexistent/old.wav";
    const char* missingOld[2] = {nullptr, path};
    const char* unterminatedOld[2] = {endless.data(), path};
    const char* unterminatedNew[2] = {path, endless.data()};
    // Both records share one layout, two text addresses with the old one first, and both ids have
    // to apply the same checks.
    for (std::int32_t id : {nox::fourcc("T8sd"), nox::fourcc("T8sr")}) {
        EXPECT_FALSE(r.module->setData(id, nullptr, 0)) << id;
        // The length covers one address where the record needs two, so the second must not be
        // read.
        EXPECT_FALSE(r.module->setData(id, missingOld, int(sizeof(const char*)))) << id << ": too short";
        EXPECT_FALSE(r.module->setData(id, missingOld, int(sizeof missingOld))) << id;
        EXPECT_FALSE(r.module->setData(id, unterminatedOld, int(sizeof unterminatedOld))) << id;
        EXPECT_FALSE(r.module->setData(id, unterminatedNew, int(sizeof unterminatedNew))) << id;
    }
}

// The rows run in order on one module, so each starts from the view the row before it left. A
// refused record must leave that view untouched: version 2 carries a start of 0.3, yet the start
// still reads 0.
TEST(StretcherModule, ViewRecordIsCheckedAndCarriesNoAddresses)
{
    StretchRig r;
    struct Row { const char* name; std::vector<unsigned char> bytes; bool taken; double start; };
    const Row rows[] = {
        {"forty bytes are ignored", std::vector<unsigned char>(40, 0xFF), true, 0.0},
        {"version 2 is refused", viewRecord(2.0, 0.3, 1.0, 0.0, 1.0), false, 0.0},
        {"byte-reversed record", reversed(viewRecord(1.0, 0.25, 0.75, 0.0, 1.0)), true, 0.25},
        {"native record", viewRecord(1.0, 0.5, 1.0, 0.1, 0.9), true, 0.5},
    };
    // The return value and the stored view are separate checks. The forty-byte record is answered
    // with true although nothing is taken from it; its 0xFF bytes read as doubles would have made
    // the start a NaN.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(r.module->setData(Stretcher::kViewData, row.bytes.data(), int(row.bytes.size())), row.taken);
        EXPECT_DOUBLE_EQ(r.module->view().start, row.start);
    }
    int length = 0;
    const auto* record = static_cast<const unsigned char*>(r.module->getData(Stretcher::kViewData, &length));
    ASSERT_EQ(length, Stretcher::kViewBytes);
    // These sixteen bytes must read zero in the answered record, so that nothing in them varies
    // from run to run or points into memory.
    for (int i = 72; i < 88; ++i)
        EXPECT_EQ(record[i], 0) << i;
    // The loop end is the fifth double, hence offset 4 x 8 = 32. It is 0.9 from the last row,
    // which shows that the answer reflects the record taken most recently.
    double loopEnd = 0.0;
    std::memcpy(&loopEnd, record + 32, 8);
    EXPECT_DOUBLE_EQ(loopEnd, 0.9);
}

// The view record's frame count follows data item 37 at once, before any
// block has run; and the record a patch stores reads back to the same bytes,
// whatever the view's change count or a playing voice's position.
TEST(StretcherModule, ViewRecordFollowsTheLoadAtOnceAndStoresTheSameBytesAgain)
{
    StretchRig r;
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("stretch-view-" + std::to_string(getpid()) + ".wav")).string();
    // The test keeps ownership of this one: the module loads its own copy from the file, and this
    // object remains to compare frame counts with.
    std::unique_ptr<Nox::T8::Sample> sample(sineSample(440.0f, kRate, 1.0f, 16));
    sample->rename(file.c_str());
    ASSERT_TRUE(sample->saveWav(file.c_str(), false));
    // Reads the 32-bit frame count at offset 64. A missing record or one of the wrong size gives
    // -1, which cannot be mistaken for 0, the count with no sample loaded.
    auto frames = [&]() {
        int length = 0;
        const auto* record = static_cast<const unsigned char*>(r.module->getData(Stretcher::kViewData, &length));
        std::int32_t n = -1;
        if (record && length == Stretcher::kViewBytes)
            std::memcpy(&n, record + 64, 4);
        return n;
    };
    EXPECT_EQ(frames(), 0);
    // The length includes the terminating zero, hence size + 1. No block is rendered between this
    // call and the next check, so the count has to come from the load itself.
    ASSERT_TRUE(r.module->setData(Stretcher::kContent, file.c_str(), int(file.size() + 1)));
    EXPECT_EQ(frames(), sample->frames) << "loaded";
    const auto view = viewRecord(1.0, 0.25, 0.75, 0.5, 1.0);
    ASSERT_TRUE(r.module->setData(Stretcher::kViewData, view.data(), int(view.size())));

    Nox::T8::T8Patch* patch = r.rig.patch();
    // Takes the part's state as a string so that two saves can be compared byte for byte. The
    // returned text is released with free(), and a null answer becomes an empty string, which the
    // check after the first save rejects.
    auto saved = [&]() {
        int length = 0;
        char* text = patch->writePart(0, &length, true);
        std::string state(text ? text : "", text ? size_t(length) : 0);
        std::free(text);
        return state;
    };
    // A note is started and left sounding so that the save happens while a voice has a moving
    // position, which must not end up in the stored bytes.
    r.midi(0x90, 60, 100);
    r.render(2048);
    const std::string first = saved();
    ASSERT_FALSE(first.empty());
    // Two rounds, so that a state which changes a little with every load and save would show up as
    // well. Blocks are rendered in between to let the restored module run before it is saved
    // again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(patch->setPartState(0, first.c_str(), int(first.size()), true, true, true));
        r.render(1024);
        EXPECT_EQ(saved(), first) << "after load " << round + 1;
    }
    // Equal bytes alone would not prove the values right, so the view start and the frame count
    // are checked on the module itself.
    EXPECT_DOUBLE_EQ(r.module->view().start, 0.25);
    EXPECT_EQ(frames(), sample->frames);

    // A null path of length 0 unloads the sample and counts as success.
    EXPECT_TRUE(r.module->setData(Stretcher::kContent, nullptr, 0));
    EXPECT_EQ(frames(), 0) << "unloaded";
    std::filesystem::remove(file);
}

// The editor loads samples and reads the view record while the audio thread
// plays and takes each new sample at its block start (run under the thread
// sanitizer build too): every record gives the frames of the sample just
// loaded.
TEST(StretcherThreads, ViewRecordReadWhileBlocksTakeNewSamples)
{
    // The rig is shared by both threads: the spawned one sends notes and renders, while this one
    // installs samples and reads records. The two atomics are the test's own means of agreeing
    // when to stop.
    StretchRig r;
    r.rig.setTransport(true, 120.0);
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread audio([&] {
        // The loop runs until both conditions are met, at least 200 blocks and at least 40 loads,
        // so neither a slow loader nor a fast renderer can end the test before the two have
        // overlapped.
        for (int block = 0; block < 200 || loads.load() < 40; ++block) {
            if (block % 8 == 0)
                r.midi(0x90, 60, 100);
            r.render(256);
        }
        done.store(true);
    });
    for (int n = 0; !done.load(); ++n) {
        // Lengths alternate between about 13230 and 8820 frames, so a record that still described
        // the previous sample would give the wrong count.
        const float seconds = n % 2 ? 0.2f : 0.3f;
        Nox::T8::Sample* sample = sineSample(440.0f, kRate, seconds, 16);
        // The count is read before the sample is handed over; after that the object is the
        // module's, and a later load may replace it.
        const std::int32_t expected = sample->frames;
        r.module->installSample(sample);
        int length = 0;
        const auto* record = static_cast<const unsigned char*>(r.module->getData(Stretcher::kViewData, &length));
        ASSERT_EQ(length, Stretcher::kViewBytes);
        std::int32_t frames = 0;
        std::memcpy(&frames, record + 64, 4);
        EXPECT_EQ(frames, expected);
        loads.fetch_add(1);
    }
    audio.join();
}

// A load writes the loop parameter from the sample, and a user mode writes the grain size
// parameter. Both are side effects on other parameters, and they are visible at once without
// rendering a block.
TEST(StretcherModule, LoadingSetsPlayModeAndUserModesSetGrainSize)
{
    StretchRig r;
    Nox::T8::Sample* looped = sineSample(440.0f, kRate, 1.0f, 32);
    // A loop over the last 1000 frames. The second sample leaves its loop fields as created, which
    // stands for no loop.
    looped->loopEnd = looped->frames;
    looped->loopLength = 1000;
    r.module->installSample(looped);
    EXPECT_EQ(r.module->getParameter(Stretcher::kLoopMode), 1.0f) << "a loop asks for Looped";
    r.module->installSample(sineSample(440.0f, kRate, 1.0f, 32));
    EXPECT_EQ(r.module->getParameter(Stretcher::kLoopMode), 0.0f) << "no loop asks for One-Shot";

    r.module->setParameter(Stretcher::kUserMode, 0.4f); // Drum/Perc
    EXPECT_FLOAT_EQ(r.module->getParameter(Stretcher::kWindow), 0.33f);
    r.module->setParameter(Stretcher::kUserMode, 0.2f); // Mix/Chords
    EXPECT_FLOAT_EQ(r.module->getParameter(Stretcher::kWindow), 0.78f);
    // A value unlike either preset, 0.33 or 0.78, so that a write by the next user mode could be
    // told from leaving it alone.
    r.module->setParameter(Stretcher::kWindow, 0.5f);
    r.module->setParameter(Stretcher::kUserMode, 0.0f); // Solo/Vocals leaves it
    EXPECT_FLOAT_EQ(r.module->getParameter(Stretcher::kWindow), 0.5f);
}

// The answer divides the sample into 32 steps counted from 1, with 0 kept for idle. At frame 64 of
// 44100 the voice is in step 1; at about 0.99 of the way, 0.99 x 32 = 31.68, it is in step 32.
TEST(StretcherModule, PlayPositionAnswerFollowsTheNewestVoice)
{
    StretchRig r;
    r.module->installSample(sineSample(440.0f, kRate, 1.0f, 32));
    // Source and host tempo are both 120, so one rendered frame moves the voice by one frame of
    // the sample and the positions below can be counted in frames.
    r.module->setParameter(Stretcher::kTempo, 0.12f);
    r.rig.setTransport(true, 120.0);
    const std::int32_t cads = nox::fourcc("CADs");
    auto answer = [&]() {
        int length = 0;
        const void* p = r.module->getData(cads, &length);
        std::int32_t v = -1;
        if (p && length == 4)
            std::memcpy(&v, p, 4);
        return v;
    };
    r.render(64);
    EXPECT_EQ(answer(), 0) << "idle";
    r.midi(0x90, 60, 100);
    r.render(64);
    EXPECT_EQ(answer(), 1);
    // The 64 frames already rendered are taken off, so the voice ends up at 0.99 s, just short of
    // the one-shot's end where it would stop and the answer would no longer be 32.
    r.render(int(0.99f * kRate) - 64);
    EXPECT_EQ(answer(), 32);
}

TEST(StretcherModule, ALateNoteReachingTheEndMakesNoVoice)
{
    StretchRig r;
    r.load(sineSample(440.0f, kRate, 1.0f, 32), 120.0);
    // The record is filled field by field with memcpy because the floats sit at fixed byte offsets
    // in a plain byte array. Fields not written stay zero.
    unsigned char late[128] = {0x60, 60, 100};
    float gain = 1.0f, pan = 0.5f, one = 1.0f, offset = -3.0f; // three beats ago: 1.5 s into a 1 s sample
    std::memcpy(late + 12, &gain, 4);
    std::memcpy(late + 32, &pan, 4);
    std::memcpy(late + 36, &one, 4);
    std::memcpy(late + 40, &one, 4);
    std::memcpy(late + 44, &offset, 4);
    // The event goes straight to the module, so the voice count can be checked without rendering a
    // block. The start lies beyond the last frame, so no voice may be made.
    r.module->handleEvent(late, 0, true);
    EXPECT_EQ(r.voiceCount(), 0);
    offset = -1.0f; // half a second in: plays
    std::memcpy(late + 44, &offset, 4);
    r.module->handleEvent(late, 0, true);
    EXPECT_EQ(r.voiceCount(), 1);
}

TEST(StretcherModule, AMissingSampleStaysSilentUntilRelinked)
{
    StretchRig r;
    const std::string missing = "/nonexistent/stretch-missing.wav";
    // The load fails, but the path is remembered; the relink further down has to name it as the
    // old text.
    EXPECT_FALSE(r.module->setData(Stretcher::kContent, missing.c_str(), int(missing.size() + 1)));
    int length = 0;
    // Each answer to this id is a node that the caller must delete, which the unique_ptr does. The
    // cast is needed because getData() returns a pointer to const.
    std::unique_ptr<ContentPathNode> kept(
        static_cast<ContentPathNode*>(const_cast<void*>(r.module->getData(nox::fourcc("T8ms"), &length))));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(length, 24);
    EXPECT_EQ(kept->path, missing);
    EXPECT_EQ(r.module->getData(nox::fourcc("T8ls"), &length), nullptr) << "nothing loaded";
    r.midi(0x90, 60, 100);
    EXPECT_EQ(peakOf(r.rendered(4096)), 0.0f);

    // The view is set while no sample is present, as a restored patch might do, and the check
    // after the relink shows that the new sample does not reset it.
    const auto view = viewRecord(1.0, 0.25, 1.0, 0.0, 1.0);
    ASSERT_TRUE(r.module->setData(Stretcher::kViewData, view.data(), int(view.size())));
    const std::string file =
        (std::filesystem::temp_directory_path() / ("stretch-relink-" + std::to_string(getpid()) + ".wav")).string();
    std::unique_ptr<Nox::T8::Sample> sample(sineSample(440.0f, kRate, 1.0f, 16));
    sample->rename(file.c_str());
    ASSERT_TRUE(sample->saveWav(file.c_str(), false));

    // Unterminated texts are refused.
    std::vector<char> endless(8192, 'x');
    // The old text is the faulty one here while the new one is a real file, so the refusal must
    // come before that file is loaded.
    const char* bad[2] = {endless.data(), file.c_str()};
    EXPECT_FALSE(r.module->setData(nox::fourcc("T8sr"), bad, int(sizeof bad)));

    // Old path first, new path second. The old one must match what the module remembers as missing
    // for the relink to take place.
    const char* texts[2] = {missing.c_str(), file.c_str()};
    EXPECT_TRUE(r.module->setData(nox::fourcc("T8sr"), texts, int(sizeof texts)));
    EXPECT_EQ(r.module->missingPath(), "");
    // Once relinked, the missing-path id answers null and the loaded-path id answers a node: the
    // two have changed places since the failed load.
    EXPECT_EQ(r.module->getData(nox::fourcc("T8ms"), &length), nullptr);
    std::unique_ptr<ContentPathNode> used(
        static_cast<ContentPathNode*>(const_cast<void*>(r.module->getData(nox::fourcc("T8ls"), &length))));
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->path, file);
    EXPECT_DOUBLE_EQ(r.module->view().start, 0.25) << "the view is kept";
    r.midi(0x90, 60, 100);
    EXPECT_GT(peakOf(r.rendered(4096)), 0.01f);
    std::filesystem::remove(file);
}

// Except in Varispeed, length follows host tempo and pitch follows the note, each without moving
// the other. The two-second sample at a source tempo of 120 lasts 2 x 120 / 60 = 4 s at 60.
// Varispeed ties them together: an octave up halves 2 s to 1 s.
TEST(StretcherRender, TempoSyncSetsTheLengthAndTheNoteSetsThePitch)
{
    struct Row { const char* name; int mode; double hostTempo; int note; double seconds; double hz; };
    const Row rows[] = {
        {"Cyclic at 120", Stretcher::kCyclic, 120.0, 60, 2.0, 440.0},
        {"Cyclic at 60", Stretcher::kCyclic, 60.0, 60, 4.0, 440.0},
        {"Cyclic octave up", Stretcher::kCyclic, 120.0, 72, 2.0, 880.0},
        {"Polyphonic at 120", Stretcher::kPolyphonic, 120.0, 60, 2.0, 440.0},
        {"Polyphonic at 60", Stretcher::kPolyphonic, 60.0, 60, 4.0, 440.0},
        {"Monophonic at 120", Stretcher::kMonophonic, 120.0, 60, 2.0, 440.0},
        {"Monophonic at 60", Stretcher::kMonophonic, 60.0, 60, 4.0, 440.0},
        {"Polyphonic octave up", Stretcher::kPolyphonic, 120.0, 72, 2.0, 880.0},
        {"Monophonic octave up", Stretcher::kMonophonic, 120.0, 72, 2.0, 880.0},
        {"Varispeed octave up", Stretcher::kVarispeed, 120.0, 72, 1.0, 880.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StretchRig r;
        r.mode(row.mode);
        r.load(beatTone(), row.hostTempo);
        r.midi(0x90, std::uint8_t(row.note), 100);
        // A short first render lets the voice's mode be read while it has just begun; after the
        // full render the one-shot is over and there would be no voice to ask.
        std::vector<float> out = r.rendered(64);
        EXPECT_EQ(r.module->newestVoiceMode(), row.mode) << "no fallback";
        // Half a second more than the expected length is rendered, so a voice that runs on too
        // long is seen rather than cut off. The 64 frames already taken are subtracted to keep the
        // total exact.
        r.render(int(kRate * (row.seconds + 0.5)) - 64, &out);
        EXPECT_NEAR(StretchRig::soundingSeconds(out), row.seconds, 0.01);
        // A one-shot Cyclic voice's last segment ends on the sample's last
        // frame: the tone sounds to within a cycle of the end.
        if (row.mode == Stretcher::kCyclic) {
            // One and a half periods at 440 Hz are 3.4 ms, tighter than the general 10 ms.
            EXPECT_NEAR(StretchRig::soundingSeconds(out), row.seconds, 1.5 / row.hz);
        }
        // Pitch is measured on the expected sounding part alone, so the silence after it cannot
        // disturb the result.
        const std::vector<float> body(out.begin(), out.begin() + long(kRate * row.seconds));
        EXPECT_NEAR(measuredPitch(body, kRate), row.hz, row.hz * 0.01);
    }
}

// Monophonic and Vocoder are run on pitch tracks with unusable periods. A zero, negative or tiny
// period taken as a step would keep a voice from reaching the end, and a NaN or infinity could
// spread into the output.
TEST(StretcherRender, BadPitchTracksStillPlayInBoundedTime)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float period : {0.0f, -50.0f, nan, inf, 1.0e9f, 1.0e-9f}) {
        for (int mode : {Stretcher::kMonophonic, Stretcher::kVocoder}) {
            SCOPED_TRACE(std::to_string(period) + " mode " + std::to_string(mode));
            StretchRig r;
            r.mode(mode);
            Nox::T8::Sample* sample = sineSample(440.0f, kRate, 1.0f, 16);
            // One entry for every 256 frames plus two to spare: 44100 / 256 gives 172, so 174
            // entries.
            std::vector<Nox::T8::PitchAnalysis::Entry> entries(size_t(sample->frames / 256 + 2));
            // Every third entry carries the bad period and the others a plain 100, so the voice
            // passes between good and bad data as it plays. The second value, the confidence,
            // alternates between 1 and an out-of-range -1.
            for (size_t i = 0; i < entries.size(); ++i)
                entries[i] = {i % 3 == 0 ? period : 100.0f, i % 2 ? -1.0f : 1.0f};
            // The track is attached before the sample is installed, so the module finds one
            // already present. The sample takes over the allocated object.
            sample->addMetadata(new Nox::T8::PitchAnalysis(entries));
            r.load(sample, 120.0);
            r.midi(0x90, 60, 100);
            // One and a half seconds for a one-second sample at speed 1: the voice has half a
            // second of slack in which to end, which the voice count then confirms.
            const std::vector<float> out = r.rendered(int(kRate * 1.5f));
            EXPECT_GT(peakOf(out), 0.01f);
            for (float x : out)
                ASSERT_TRUE(std::isfinite(x));
            EXPECT_EQ(r.voiceCount(), 0) << "the one-shot has ended";
        }
    }
}

// Onset lists that are unsorted, out of range or all equal. Polyphonic mode must stay in use with
// them, give finite output and still come to an end.
TEST(StretcherRender, DisorderedOnsetsStillPlay)
{
    struct Row { const char* name; std::vector<std::int32_t> starts; };
    const Row rows[] = {
        {"out of order", {30000, 100, 60000, 5000, 88000}},
        {"beyond the sample", {0, 500000, -40, 1 << 30}},
        {"all at one frame", {7, 7, 7, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StretchRig r;
        r.mode(Stretcher::kPolyphonic);
        Nox::T8::Sample* sample = beatTone();
        auto* beats = new Nox::T8::BeatAnalysis(sample);
        // The list holds one element more than there are onsets: the last one marks the end of the
        // sample and is not included in onsetCount. Four starts make five elements and a count of
        // 4.
        beats->onsets.resize(row.starts.size() + 1);
        for (size_t i = 0; i < row.starts.size(); ++i)
            beats->onsets[i].start = row.starts[i];
        beats->onsets.back().start = sample->frames;
        beats->onsetCount = std::int32_t(row.starts.size());
        sample->addMetadata(beats);
        // At half tempo the two seconds stretch to four, so the 4.5 s rendered below reach past
        // the end and the voice must be gone.
        r.load(sample, 60.0);
        r.midi(0x90, 60, 100);
        std::vector<float> out = r.rendered(64);
        EXPECT_EQ(r.module->newestVoiceMode(), Stretcher::kPolyphonic);
        r.render(int(kRate * 4.5f), &out);
        EXPECT_GT(peakOf(out), 0.05f);
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
        EXPECT_EQ(r.voiceCount(), 0);
    }
}

TEST(StretcherRender, AMonophonicOneShotFadesOverOneMillisecond)
{
    StretchRig r;
    r.mode(Stretcher::kMonophonic);
    // The filter is switched off so that its ringing does not blur the short fade.
    r.module->setParameter(Stretcher::kFiltOn, 0.0f);
    r.load(sineSample(440.0f, kRate, 0.5f, 32), 120.0);
    r.midi(0x90, 60, 100);
    const std::vector<float> out = r.rendered(int(kRate));
    const float peak = peakOf(out);
    size_t last = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > 0.05f * peak)
            last = i;
    // The last 44 frames fall linearly towards 0: the final ones are far
    // below the tone's peak, the ones before the fade are not.
    ASSERT_GT(last, 200u);
    EXPECT_LT(peakOf(out, last - 4, last + 1), 0.2f * peak);
    // The window is 60 frames long and ends 60 frames before the last loud one, ahead of the
    // 44-frame fade. Half a cycle of 440 Hz is about 50 frames, so at least one crest falls inside
    // it.
    EXPECT_GT(peakOf(out, last - 120, last - 60), 0.5f * peak);
}

// The level of a steady tone follows the gain rules: the reader gives the
// true level, the filter (or, with it off, the output stage) doubles it, a
// centred pan halves it, then velocity, Level and the level curve squared
// scale it. The default curve point of one half alone costs 12 dB.
TEST(StretcherRender, SteadyLevelFollowsTheGainRules)
{
    // The sample's amplitude is 0.5. Doubling and the centred pan cancel out, leaving the squared
    // curve: 0.5 x 0.5 x 0.5 = 0.125 at the default point, and 0.5 x 1 = 0.5 with the point at
    // one. Velocity 127 scales by 1.
    struct Row { const char* name; float filter; float curve; int velocity; float level; };
    const float velocity100 = 0.6440f; // squared curve, sensitivity one half
    const Row rows[] = {
        {"default curve, filter off", 0.0f, 0.5f, 127, 0.125f},
        {"default curve, open low-pass", 1.0f, 0.5f, 127, 0.125f},
        {"curve at one: unity", 0.0f, 1.0f, 127, 0.5f},
        {"velocity 100", 0.0f, 0.5f, 100, 0.125f * velocity100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StretchRig r;
        r.mode(Stretcher::kVarispeed);
        r.module->setParameter(Stretcher::kFiltOn, row.filter);
        r.load(sineSample(440.0f, kRate, 1.0f, 32, 0.5f), 120.0);
        // A curve of one point is eight bytes: the point count as a 32-bit integer, then its
        // value. It has to be sent after load(), because installing a sample puts the curves back
        // to their default.
        const std::int32_t one = 1;
        unsigned char blob[8];
        std::memcpy(blob, &one, 4);
        std::memcpy(blob + 4, &row.curve, 4);
        ASSERT_TRUE(r.module->setData(Stretcher::kLevelCurve, blob, 8));
        r.midi(0x90, 60, std::uint8_t(row.velocity));
        const std::vector<float> out = r.rendered(int(kRate * 0.5f));
        // The window from 0.1 s to 0.4 s leaves out the start of the note and stays clear of the
        // end of the render.
        EXPECT_NEAR(peakOf(out, 4410, 17640), row.level, row.level * 0.02f);
    }
}

// Where the crossfade shape adds level, a voice's first control block ramps
// up from 0.7 (Cyclic) or 0.85 (Polyphonic) of its gain; Varispeed starts
// at its gain. Measured on a constant signal against a Varispeed voice.
TEST(StretcherRender, FirstControlBlockRampsFromTheModesStartGain)
{
    // Renders the first 64 frames in one mode with everything else equal. Dividing by the
    // Varispeed render then cancels the gains common to both and leaves the start ramp.
    auto render = [](int mode) {
        StretchRig r;
        r.mode(mode);
        r.module->setParameter(Stretcher::kFiltOn, 0.0f);
        std::vector<float> flat(size_t(kRate), 0.5f);
        Nox::T8::Sample* sample = synth::makeSample(flat, 1, kRate, 32).release();
        auto* beats = new Nox::T8::BeatAnalysis(sample);
        // One onset at frame 0 and the closing mark at the end: no attack inside the sample can
        // start a segment during the frames measured.
        beats->onsets.resize(2);
        beats->onsets[0].start = 0;
        beats->onsets[1].start = sample->frames;
        beats->onsetCount = 1;
        sample->addMetadata(beats);
        sample->addMetadata(new Nox::T8::PitchAnalysis(
            std::vector<Nox::T8::PitchAnalysis::Entry>(size_t(sample->frames / 256 + 2), {100.0f, 1.0f})));
        r.load(sample, 120.0);
        r.midi(0x90, 60, 127);
        std::vector<float> out = r.rendered(64);
        EXPECT_EQ(r.module->newestVoiceMode(), mode);
        return out;
    };
    const std::vector<float> reference = render(Stretcher::kVarispeed);
    struct Row { int mode; float start; float tolerance; };
    for (const Row row : {Row{Stretcher::kPolyphonic, 0.85f, 0.002f}, Row{Stretcher::kCyclic, 0.7f, 0.03f}}) {
        SCOPED_TRACE(row.mode);
        const std::vector<float> out = render(row.mode);
        for (int i : {0, 8, 16, 31}) {
            // The ramp is linear over 32 frames. For Polyphonic at frame 16 that is 0.85 + 0.15 x
            // 16 / 32 = 0.925, and for Cyclic 0.7 + 0.3 / 2 = 0.85.
            const float expected = row.start + (1.0f - row.start) * float(i) / 32.0f;
            EXPECT_NEAR(out[size_t(i)] / reference[size_t(i)], expected, row.tolerance) << i;
        }
        // Frame 40 lies past the 32-frame ramp, so both modes must have reached the Varispeed
        // gain.
        EXPECT_NEAR(out[40] / reference[40], 1.0f, row.tolerance);
    }
}

namespace {

// A rig with a four-second tone in Cyclic mode, where pitch changes do not shorten the note, so
// there is ample sound for repeated pitch measurements. One voice at a time also means a second
// note moves the held voice.
struct NoteRig : StretchRig
{
    NoteRig()
    {
        mode(Stretcher::kCyclic);
        load(sineSample(440.0f, kRate, 4.0f, 32), 120.0);
    }
    // An engine note record: transpose 0, a fine offset and the legato flag.
    bool note(int key, float fine = 0.0f, bool flagged = false)
    {
        // Byte 0 is the event kind, then key and velocity. The fine offset in semitones is a float
        // at byte 8 and the flag is at byte 16; the other bytes stay zero.
        unsigned char e[128] = {0x10, std::uint8_t(key), 100};
        std::memcpy(e + 8, &fine, 4);
        e[16] = flagged ? 1 : 0;
        return module->handleEvent(e, 0, true);
    }
    // Sends a tuning change for sounding notes. The semitones are a float at byte 4, and the two
    // flags at bytes 8 and 9 widen the match from the exact key to all keys or to the same note in
    // other octaves.
    bool tune(int key, bool everyNote, bool everyOctave, float semitones)
    {
        unsigned char e[128] = {0x20, std::uint8_t(key)};
        std::memcpy(e + 4, &semitones, 4);
        e[8] = everyNote ? 1 : 0;
        e[9] = everyOctave ? 1 : 0;
        return module->handleEvent(e, 0, true);
    }
    double pitchNow()
    {
        // The first 0.1 s is dropped so that a pitch change can settle, then 0.2 s is measured, 88
        // cycles at 440 Hz. Each call moves playback on by 0.3 s.
        render(4410);
        return measuredPitch(rendered(8820), kRate);
    }
};

} // namespace

TEST(StretcherNotes, FineOffsetAndPerNoteTuningMovePitch)
{
    {
        NoteRig r;
        r.note(60, 12.0f);
        EXPECT_NEAR(r.pitchNow(), 880.0, 8.8) << "the event's fine offset adds semitones";
    }
    // The held note is 60 and the tuning is an octave, so a match reads 880 Hz and a miss stays at
    // 440. Key 36 is two octaves below 60 and matches through the octave flag; 48 is one octave
    // below but has no flag.
    struct Row { const char* name; int key; bool everyNote, everyOctave; double hz; };
    const Row rows[] = {
        {"the voice's note", 60, false, false, 880.0},
        {"another octave, octave flag", 36, false, true, 880.0},
        {"any note, all-notes flag", 50, true, false, 880.0},
        {"another note", 61, false, false, 440.0},
        {"another octave without the flag", 48, false, false, 440.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NoteRig r;
        r.note(60);
        ASSERT_TRUE(r.tune(row.key, row.everyNote, row.everyOctave, 12.0f));
        EXPECT_NEAR(r.pitchNow(), row.hz, row.hz * 0.01);
    }
}

// Tuning belongs to the note it was sent for, not to the voice. Note 72 is already an octave above
// the 440 Hz root, so it sounds at 880; a tuning carried along would add another octave.
TEST(StretcherNotes, AGlideDropsTheOldNotesTuning)
{
    NoteRig r;
    r.note(60);
    r.tune(60, false, false, 12.0f);
    r.note(72);
    ASSERT_EQ(r.voiceCount(), 1) << "the held voice moves";
    EXPECT_NEAR(r.pitchNow(), 880.0, 8.8) << "not 1760";
    r.midi(0x80, 72, 64); // back to the note still held, untuned now
    EXPECT_NEAR(r.pitchNow(), 440.0, 4.4);
}

TEST(StretcherNotes, FlaggedNotesStartTheirOwnVoices)
{
    NoteRig r;
    // Varispeed allows several voices, so the released one can still be in the list beside the new
    // one.
    r.mode(Stretcher::kVarispeed);
    r.note(60, 0.0f, true);
    r.render(64);
    r.note(64, 0.0f, true);
    int released = 0, held = 0;
    // Walks the linked list of voices; a state of 2 or more counts as held, and below that as
    // released.
    for (auto* v = r.module->voices(); v; v = v->nextInUser)
        (v->state >= 2 ? held : released) += 1;
    EXPECT_EQ(held, 1) << "the new voice";
    EXPECT_EQ(released, 1) << "the flagged voice before it is released";

    // Back in the single-voice mode, the second note comes without the flag. The same voice must
    // go on, with its key changed to 64 and its state still held.
    NoteRig mono;
    mono.note(60, 0.0f, true);
    mono.render(64);
    mono.note(64);
    ASSERT_EQ(mono.voiceCount(), 1) << "an unflagged note moves the held voice";
    EXPECT_EQ(mono.module->voices()->key, 64);
    EXPECT_GE(mono.module->voices()->state, 2);
}

TEST(StretcherModule, CurvesAndOverviewAreAnsweredByTheirDataIds)
{
    StretchRig r;
    int length = 0;
    EXPECT_EQ(r.module->getData(47, &length), nullptr) << "no sample, no overview";
    r.module->installSample(sineSample(440.0f, kRate, 1.0f, 16));

    // A level curve of three points comes back as given; a malformed one
    // is refused and the curve kept.
    const std::int32_t count = 3, at1 = 1000, at2 = 30000;
    const float v0 = 0.2f, v1 = 0.9f, v2 = 0.4f;
    unsigned char blob[24];
    std::memcpy(blob, &count, 4);
    std::memcpy(blob + 4, &v0, 4);
    std::memcpy(blob + 8, &at1, 4);
    std::memcpy(blob + 12, &v1, 4);
    std::memcpy(blob + 16, &at2, 4);
    std::memcpy(blob + 20, &v2, 4);
    ASSERT_TRUE(r.module->setData(Stretcher::kLevelCurve, blob, 24));
    // Twenty bytes do not agree with a count of three, so the record is refused, and the
    // comparison below shows that the earlier curve survived.
    EXPECT_FALSE(r.module->setData(Stretcher::kLevelCurve, blob, 20));
    const void* answer = r.module->getData(Stretcher::kLevelCurve, &length);
    ASSERT_EQ(length, 24);
    EXPECT_EQ(std::memcmp(answer, blob, 24), 0);

    // The pan curve untouched, and either curve after a load: one point of 0.5.
    auto isDefault = [&](int id) {
        const auto* p = static_cast<const unsigned char*>(r.module->getData(id, &length));
        std::int32_t n = 0;
        float value = 0.0f;
        if (p && length == 8) {
            std::memcpy(&n, p, 4);
            std::memcpy(&value, p + 4, 4);
        }
        return length == 8 && n == 1 && value == 0.5f;
    };
    EXPECT_TRUE(isDefault(Stretcher::kPanCurve));
    r.module->installSample(sineSample(440.0f, kRate, 1.0f, 16));
    EXPECT_TRUE(isDefault(Stretcher::kLevelCurve)) << "a load resets the curves";

    const auto* overview = static_cast<const Nox::T8::WaveformOverview*>(r.module->getData(47, &length));
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(length, 8);
    EXPECT_GT(overview->entryCount, 0);
    // The same address on the second request shows that the overview is kept and not rebuilt.
    EXPECT_EQ(r.module->getData(47, &length), overview) << "built once, then found";
}

// A sample replaced while idle analyses it stays alive until the job lets
// go: the replaced one goes back and is freed only then.
TEST(StretcherModule, ASampleReplacedDuringItsAnalysisIsNotReadAfterItIsFreed)
{
    StretchRig r;
    r.mode(Stretcher::kCyclic);
    r.module->installSample(beatTone());
    // Cyclic did not need a pitch track, so the sample has none yet; the switch to Monophonic
    // gives idle() something to analyse.
    r.mode(Stretcher::kMonophonic);
    r.module->idle(); // the job holds the first sample now
    r.module->installSample(sineSample(440.0f, kRate, 1.0f, 16));
    // Blocks and idle calls take turns because both sides have a part: a block takes up the new
    // sample, while idle() moves the job forward and lets the old one go.
    for (int i = 0; i < 8; ++i) {
        r.render(64);
        r.module->idle();
    }
    r.midi(0x90, 60, 100);
    const auto out = r.rendered(2048);
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(StretcherModule, IdleBuildsAMissingPitchTrackInStages)
{
    StretchRig r;
    r.mode(Stretcher::kCyclic);
    // The raw pointer is kept to look at the sample's metadata and reference count; the module's
    // own hold keeps it alive throughout.
    Nox::T8::Sample* sample = beatTone();
    r.module->installSample(sample);
    ASSERT_EQ(sample->findMetadata(Nox::T8::PitchAnalysis::kTag), nullptr) << "Cyclic needs none";
    ASSERT_NE(sample->findMetadata(Nox::T8::BeatAnalysis::kTag), nullptr);

    r.mode(Stretcher::kMonophonic);
    // The baseline is taken after the mode change and before the first idle call, so the one extra
    // reference seen next can be put down to the job.
    const int held = sample->referenceCount();
    r.module->idle();
    EXPECT_EQ(sample->findMetadata(Nox::T8::PitchAnalysis::kTag), nullptr) << "one stage per idle call";
    EXPECT_EQ(sample->referenceCount(), held + 1) << "the job holds the sample itself";
    // Four more calls are enough to finish the analysis. The track must then be attached to the
    // sample and the job's reference given back.
    for (int i = 0; i < 4; ++i)
        r.module->idle();
    EXPECT_NE(sample->findMetadata(Nox::T8::PitchAnalysis::kTag), nullptr);
    EXPECT_EQ(sample->referenceCount(), held);

    r.module->setParameter(Stretcher::kTempo, 0.12f);
    r.rig.setTransport(true, 120.0);
    r.render(64);
    r.midi(0x90, 60, 100);
    r.render(64);
    EXPECT_EQ(r.module->newestVoiceMode(), Stretcher::kMonophonic) << "the next note uses it";
}

namespace {
class GrooveParent : public vxDSP_Parent
{
public:
    const void* getData(int id, int* length) override
    {
        if (id != nox::fourcc("grve"))
            return vxDSP_Parent::getData(id, length);
        ++asked;
        *length = 64;
        return table;
    }
    float table[16] = {};
    int asked = 0;
};
} // namespace

TEST(StretcherModule, GrooveOffsetsFollowTheParentEveryTenthIdle)
{
    // The parent and the tempo are passed by address, so they are declared before the module and
    // outlive it.
    GrooveParent parent;
    for (int i = 0; i < 16; ++i)
        parent.table[i] = 0.01f * float(i);
    const double tempo = 120.0;
    testsupport::LooseModule loose("Stretcher", kRate, 512, true, true, &parent, &tempo);
    auto* stretcher = dynamic_cast<Stretcher*>(loose.module);
    ASSERT_NE(stretcher, nullptr);
    EXPECT_EQ(stretcher->stepCount, 16) << "a 4/4 bar";
    // Twenty idle calls must lead to exactly two requests, one for every ten.
    for (int i = 0; i < 20; ++i)
        stretcher->idle();
    EXPECT_EQ(parent.asked, 2);
    float left[64] = {}, right[64] = {};
    float* buffers[2] = {left, right};
    unsigned flags = 0;
    stretcher->process(nullptr, buffers, 64, &flags, 0);
    EXPECT_FLOAT_EQ(stretcher->offsets[5], 0.05f);
    EXPECT_FLOAT_EQ(stretcher->offsets[16], 0.0f) << "the value after the last is the first";

    // Three beats of four steps make 12, just as the four beats before made 16. The transport call
    // tells the module to work the count out again.
    const double threeFour = 3.0;
    loose.info.setBarLength(&threeFour);
    stretcher->transportChanged(0x40, 0.0f);
    EXPECT_EQ(stretcher->stepCount, 12);
}

// The start of 0.0 is the control case and keeps the full 2 s. With 0.5 the note moves on by one
// second from where it is: from 0.1 s to 1.1 s, leaving 0.9 s, so it ends at 1.0 s. A jump to the
// fixed point 1.0 s would end at 1.1 s and fail the 10 ms tolerance.
TEST(StretcherRender, AStartChangeMovesThePlayingNote)
{
    for (float start : {0.0f, 0.5f}) {
        SCOPED_TRACE(start);
        StretchRig r;
        r.mode(Stretcher::kCyclic);
        r.load(beatTone(), 120.0);
        r.midi(0x90, 60, 100);
        std::vector<float> out = r.rendered(4410);
        r.module->setParameter(Stretcher::kStart, start); // half the view: one second on
        r.render(int(kRate * 2.5f), &out);
        EXPECT_NEAR(StretchRig::soundingSeconds(out), 2.0 - double(start) * 2.0, 0.01);
    }
}

TEST(StretcherRender, ALoopShortenedUnderAVoiceKeepsItInside)
{
    StretchRig r;
    r.mode(Stretcher::kCyclic);
    Nox::T8::Sample* sample = beatTone();
    // The loop covers the whole sample, so the voice can be at three quarters when the loop
    // shrinks to the span from 0.25 to 0.5.
    sample->loopEnd = sample->frames;
    sample->loopLength = sample->frames;
    r.load(sample, 120.0);
    ASSERT_EQ(r.module->getParameter(Stretcher::kLoopMode), 1.0f);
    r.midi(0x90, 60, 100);
    r.render(int(kRate * 1.5f)); // three quarters through
    const auto view = viewRecord(1.0, 0.0, 1.0, 0.25, 0.5); // loop over the second quarter
    ASSERT_TRUE(r.module->setData(Stretcher::kViewData, view.data(), int(view.size())));
    double highest = 0.0;
    float quietest = 1.0f;
    // 200 blocks of 512 frames are about 2.3 s, several passes through the half-second loop. The
    // position is read after each block, so a single step outside would raise the maximum, and one
    // silent block would lower the minimum.
    for (int block = 0; block < 200; ++block) {
        const std::vector<float> out = r.rendered(512);
        quietest = std::min(quietest, peakOf(out));
        int length = 0;
        const auto* record = static_cast<const unsigned char*>(r.module->getData(Stretcher::kViewData, &length));
        double position = 0.0;
        // The playing voice's position is the double at offset 56, as a fraction of the sample.
        std::memcpy(&position, record + 56, 8);
        highest = std::max(highest, position);
    }
    EXPECT_LT(highest, 0.5) << "the position moved back inside the loop";
    EXPECT_GT(quietest, 0.01f) << "and it keeps playing";
}

namespace {

// A tone with a pitch track of period 100 (confidence 0.9) and onsets only
// at its ends, so segment choices are plain to compute.
Nox::T8::Sample* trackedTone()
{
    // 441 Hz at this rate is exactly 100 frames per period, which matches the track attached below
    // and keeps the expected segment lengths whole.
    Nox::T8::Sample* sample = sineSample(441.0f, kRate, 2.0f, 32);
    auto* beats = new Nox::T8::BeatAnalysis(sample);
    beats->onsets.resize(2);
    beats->onsets[0].start = 0;
    beats->onsets[1].start = sample->frames;
    beats->onsetCount = 1;
    sample->addMetadata(beats);
    sample->addMetadata(new Nox::T8::PitchAnalysis(
        std::vector<Nox::T8::PitchAnalysis::Entry>(size_t(sample->frames / 256 + 2), {100.0f, 0.9f})));
    return sample;
}

} // namespace

TEST(StretcherVoice, VarispeedNeverCrossfades)
{
    StretchRig r;
    r.mode(Stretcher::kVarispeed);
    // Host tempo and note are both moved off the neutral values, a case in which the stretching
    // modes would have to crossfade.
    r.load(trackedTone(), 90.0);
    r.midi(0x90, 65, 100);
    for (int block = 0; block < 100; ++block) {
        r.render(512);
        // The reader is fetched anew after each block, and a null would mean that the voice had
        // ended. Five semitones up, the 51200 frames rendered use at most about 1.55 s of the
        // two-second tone.
        const Nox::T8::StretchReader* reader = r.module->newestReader();
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->rate, 0.0f) << block;
        ASSERT_EQ(reader->gainA2, 0.0f) << block;
    }
}

TEST(StretcherVoice, PolyphonicGrainsAndCrossfadeShapes)
{
    struct Row
    {
        const char* name;
        double hostTempo;
        float transients;
        // The rate is one over the segment length in frames. With a period of 100, 1944 frames
        // become 2000 and the rate 1 / 2000; 44 frames become 100 and the rate 1 / 100.
        float rate;        // of the segment decided at frame 20000
        bool complementary; // amplitude-complementary shape
    };
    const Row rows[] = {
        // Grain Size 44 ms = 1944 frames, made whole periods: 20 x 100.
        {"unity, default transients", 120.0, 0.75f, 1.0f / 2000.0f, true},
        // The 1 ms floor (44 frames) rounds up to one period.
        {"unity, all transients kept", 120.0, 1.0f, 1.0f / 100.0f, true},
        // Off unity a periodic source (0.9) gets a part power-keeping shape.
        {"slower host", 100.0, 0.75f, 1.0f / 2000.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StretchRig r;
        r.mode(Stretcher::kPolyphonic);
        r.module->setParameter(Stretcher::kTransients, row.transients);
        r.module->setParameter(Stretcher::kWindow, 0.67f);
        r.load(trackedTone(), row.hostTempo);
        r.midi(0x90, 60, 100);
        r.render(64);
        ASSERT_EQ(r.module->newestVoiceMode(), Stretcher::kPolyphonic);
        // The decision is called directly at a fixed position, so the result does not depend on
        // where a render would have happened to place the segment.
        r.module->decideNextSegment(20000.0);
        const Nox::T8::StretchReader* reader = r.module->newestReader();
        EXPECT_NEAR(reader->rate, row.rate, row.rate * 1e-4f);
        const float base = 0.5f;
        if (row.complementary) {
            // The four values form a cubic, 0.5 + 1.5x - 2x^3 times the base gain. It rises from 0
            // at x = -0.5 to 1 at x = 0.5, and its values at x and -x add up to 1, so two equal
            // signals keep their level through the fade.
            EXPECT_FLOAT_EQ(reader->c0, 0.5f * base);
            EXPECT_FLOAT_EQ(reader->c1, 1.5f * base);
            EXPECT_FLOAT_EQ(reader->c2, 0.0f);
            EXPECT_FLOAT_EQ(reader->c3, -2.0f * base);
        } else {
            // Confidence 0.9 gives f = 0.4, a partial lift: the midpoint goes from 0.5 to about
            // 0.583, where f = 1 would give 0.707, the equal-power value. The square term takes
            // the same amount off at both ends, so the curve still runs from 0 to 1.
            const float f = 4.0f - 4.0f * 0.9f;
            EXPECT_NEAR(reader->c2, -0.8284f * f * base, 1e-5f);
            EXPECT_NEAR(reader->c0, (0.5f + 0.2071f * f) * base, 1e-5f);
        }
    }
}

TEST(StretcherVoice, FilterTurnedOffAndOnStartsFromRest)
{
    StretchRig r;
    r.mode(Stretcher::kVarispeed);
    r.load(sineSample(441.0f, kRate, 2.0f, 32), 120.0);
    r.midi(0x90, 60, 100);
    // Off at a crest of the 100-frame period, on again at a zero crossing:
    // a filter resumed from its held state would jump by a crest.
    const std::vector<float> before = r.rendered(1625);
    r.module->setParameter(Stretcher::kFiltOn, 0.0f);
    r.render(925);
    r.module->setParameter(Stretcher::kFiltOn, 1.0f);
    const std::vector<float> after = r.rendered(4);
    // The crest is measured from frame 1000 on, past the start of the note.
    const float crest = peakOf(before, 1000);
    ASSERT_GT(crest, 0.05f);
    EXPECT_LT(peakOf(after), 0.3f * crest);
}

TEST(StretcherVoice, BandAndHighPassLoseGainAboveTheStabilityLimit)
{
    // The expected loss is worked out here. Omega is about 5.70 and the damping 1.218, so the
    // excess is 5.70 - 0.65 - 0.926, about 4.12, and the gain falls to 1 / 5.12, about 0.195. The
    // rigs do not set the resonance, so the formula rests on the module's default.
    const float omega = 2.0f * float(M_PI) * 40000.0f / kRate;
    const float damping = 1.5f * 0.9f * 0.9f + 0.003f; // Resonance 10 %
    const float excess = omega - 0.65f - (1.9f - 0.8f * damping);
    struct Row { const char* name; float mode; float cutoff; float ratio; };
    const Row rows[] = {
        {"LP at the top", 0.0f, 1.0f, 1.0f},
        {"BP at the top", 1.0f / 3.0f, 1.0f, 1.0f / (1.0f + excess)},
        {"HP at the top", 2.0f / 3.0f, 1.0f, 1.0f / (1.0f + excess)},
        {"BP below the limit", 1.0f / 3.0f, 0.3f, 1.0f},
    };
    // Reads the voice's gain, not the rendered sound, so what the filter does to the tone itself
    // does not enter the ratio. The 4096 frames give the gain time to settle. With no voice the
    // answer is 0, which the check on the reference catches.
    auto steadyGain = [](float mode, float cutoff) {
        StretchRig r;
        r.mode(Stretcher::kVarispeed);
        r.module->setParameter(Stretcher::kFiltMode, mode);
        r.module->setParameter(Stretcher::kCutoff, cutoff);
        r.load(sineSample(441.0f, kRate, 2.0f, 32), 120.0);
        r.midi(0x90, 60, 100);
        r.render(4096);
        return r.module->voices() ? r.module->voices()->level : 0.0f;
    };
    // A low-pass at a moderate cutoff is the reference. The other gains are the same in each rig,
    // so dividing by it leaves the factor that depends on filter mode and cutoff.
    const float reference = steadyGain(0.0f, 0.3f);
    ASSERT_GT(reference, 0.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(steadyGain(row.mode, row.cutoff) / reference, row.ratio, 1e-3f);
    }
}
