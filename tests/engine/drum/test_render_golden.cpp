// The drum module's sound, pinned: renders of a table of pad settings, of a
// kit of every layout and filter mode, and of the product patch playing its
// factory pattern. The hashes of the output values' bits were taken from the
// voice code as it stood before it was rewritten for speed; the reference
// lane path keeps every sum of that code in its order, so its renders must
// match them bit for bit, and a deliberate change of sound updates the
// table, with the reason in the commit. The faster paths regroup the voice
// filter's sums and products (the fused ones also the reading's
// interpolation): each of their renders must stay within a millionth of full
// scale of the reference render (measured: at most 5.7e-7, about -125 dB,
// on the high-pass 16-bit stereo case of the AVX2 and AVX-512 paths), and
// the filter modes keep their magnitude responses within 0.01 dB (measured:
// within 6.9e-5 dB).
#include "DrumModuleRig.h"

#include "engine/core/CoreModules.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumLanes.h"
#include "engine/drum/DrumModules.h"
#include "engine/drum/DrumSequencer.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace drum_test;
namespace drumlanes = Nox::T8::drumlanes;

namespace {

constexpr float kPi = 3.14159265f;

// FNV-1a over the bits of the values.
struct Hash
{
    std::uint64_t value = 14695981039346656037ull;
    void add(const std::vector<float>& values)
    {
        for (float v : values) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                value ^= (bits >> (8 * b)) & 0xFFu;
                value *= 1099511628211ull;
            }
        }
    }
};

// A tone with noise, decaying; differs per channel so stereo layouts show.
Wave hit(float hz, float decay, float noise)
{
    return [=](int f, int c) {
        const float t = float(f) / 44100.0f;
        const float h = std::sin(float(f) * 12.9898f + float(c) * 78.233f) * 43758.5453f;
        const float white = 2.0f * (h - std::floor(h)) - 1.0f;
        return (c == 0 ? 0.8f : 0.6f) * (std::sin(2.0f * kPi * hz * t) + noise * white) * std::exp(-decay * t);
    };
}

using Values = std::vector<float>;

std::uint64_t hashOf(const Values& values)
{
    Hash h;
    h.add(values);
    return h.value;
}

float largestDifference(const Values& a, const Values& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// The lane paths this processor runs besides the reference; the best one
// again once the test is done.
struct PathChoice
{
    PathChoice(drumlanes::Path path) { drumlanes::choosePath(path); }
    ~PathChoice() { drumlanes::chooseBestPath(); }
};

std::vector<drumlanes::Path> fasterPaths()
{
    std::vector<drumlanes::Path> paths;
    for (drumlanes::Path p : {drumlanes::Path::Baseline, drumlanes::Path::Avx2, drumlanes::Path::Avx512})
        if (drumlanes::available(p))
            paths.push_back(p);
    return paths;
}

const char* pathName(drumlanes::Path path)
{
    switch (path) {
    case drumlanes::Path::Avx512: return "AVX-512";
    case drumlanes::Path::Avx2: return "AVX2";
    case drumlanes::Path::Baseline: return "baseline";
    default: return "reference";
    }
}

// A millionth of full scale: -120 dB.
constexpr float kAllowance = 1e-6f;

// Renders `render` on the reference path, checks its hash, then on every
// faster path, checks it against the reference render.
void checkPaths(const char* name, std::uint64_t expected, const std::function<Values()>& render)
{
    Values reference;
    {
        PathChoice choice(drumlanes::Path::Reference);
        reference = render();
    }
    const std::uint64_t got = hashOf(reference);
    EXPECT_EQ(got, expected) << name << ": hash 0x" << std::hex << got << ", before 0x" << expected;
    for (drumlanes::Path path : fasterPaths()) {
        PathChoice choice(path);
        const float difference = largestDifference(render(), reference);
        EXPECT_LE(difference, kAllowance) << name << " on the " << pathName(path) << " path";
    }
    // Unpinned, each batch on the path timed fastest for its lane count:
    // paths mixed from batch to batch.
    drumlanes::timePaths();
    const float difference = largestDifference(render(), reference);
    EXPECT_LE(difference, kAllowance) << name << " on the timed paths";
}

float semitones(float s) // the pitch parameters' normalised value, -24 to 24, bi-squared
{
    const float x = s / 24.0f;
    return 0.5f + 0.5f * (x < 0.0f ? -std::sqrt(-x) : std::sqrt(x));
}

struct PadCase
{
    const char* name;
    int format;
    int channels;
    std::function<void(Rig&)> setUp; // after both layers are loaded
    std::uint64_t expected;
};

void setFilter(Rig& rig, int mode, float cutoff, float resonance)
{
    for (int l = 0; l < 2; ++l)
        rig.setLayer(0, l, DrumModule::kFilterMode, float(mode) / 3.0f);
    rig.setPad(0, DrumModule::kPadCutoff, cutoff);
    rig.setPad(0, DrumModule::kReso, resonance);
}

Values renderPadCase(const PadCase& c)
{
    platform::seedRandom15(1); // Crush draws random numbers
    Rig rig(48000.0f, 64);
    const int frames = 9000;
    rig.module->setLayerSample(0, 0, makeSample(c.format, c.channels, frames, hit(180.0f, 9.0f, 0.4f)));
    rig.module->setLayerSample(0, 1, makeSample(c.format, c.channels, frames / 2, hit(2500.0f, 20.0f, 0.7f)));
    rig.setPad(0, DrumModule::kPan, 0.35f);
    rig.setPad(0, DrumModule::kSend1, 0.5f);
    rig.setLayer(0, 1, DrumModule::kLayerLevel, 0.6f);
    rig.setLayer(0, 1, DrumModule::kLayerPan, 0.8f);
    c.setUp(rig);
    // Hits at several velocities, one within a block, one retriggered
    // while the first still sounds.
    const std::vector<Event> events = {noteOn(3, 48, 127), noteOn(2100, 48, 64), noteOn(7777, 48, 100),
                                       noteOn(15001, 48, 30)};
    const Recording r = rig.run(24000, events, 64);
    Values values;
    for (const auto* v : {&r.left, &r.right, &r.busLeft, &r.busRight, &r.send1Left, &r.send2Left})
        values.insert(values.end(), v->begin(), v->end());
    return values;
}

const char kProductPatch[] = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"SimpleDrumSequencer\" Children=\"1\" "
                             "id=\"seq\"/><T8Part Type=\"DrumModule\" id=\"syn\"/></T8Patch>";

// The product patch playing its factory pattern for two bars at 120 BPM, the
// ten pads loaded with layouts of every kind, at the given block size.
Values renderFactoryPattern(int block)
{
    platform::seedRandom15(1);
    Nox::T8::registerCoreModules();
    Nox::T8::registerDrumModules();
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    auto instance = std::make_unique<Nox::T8::T8Instance>(nullptr, &info);
    instance->prepare(&info);
    Nox::T8::T8Patch* patch = instance->createPatch(kProductPatch, static_cast<int>(sizeof kProductPatch - 1));
    if (!patch)
        return {};
    instance->replacePatch(patch);
    auto* drums = dynamic_cast<DrumModule*>(patch->getPart(1));
    if (!drums)
        return {};
    const int formats[3] = {Sample::kFormat16, Sample::kFormat24, Sample::kFormatFloat};
    for (int pad = 0; pad < 10; ++pad) {
        const int format = formats[pad % 3];
        const int channels = 1 + pad % 2;
        const int frames = 4000 + 1500 * pad;
        drums->setLayerSample(pad, 0, makeSample(format, channels, frames, hit(60.0f + 400.0f * pad, 6.0f, 0.3f)));
        drums->setLayerSample(pad, 1, makeSample(format, channels, frames / 2, hit(900.0f + 300.0f * pad, 15.0f, 0.8f)));
        patch->setPartParameter(1, DrumModule::padParameterIndex(pad, DrumModule::kPan), 0.1f + 0.08f * float(pad));
    }
    patch->setPartParameter(1, DrumModule::padParameterIndex(1, DrumModule::kFx1Alg), 5.0f / 12.0f);  // Comp
    patch->setPartParameter(1, DrumModule::padParameterIndex(4, DrumModule::kFx2Alg), 10.0f / 12.0f); // Tube
    patch->setPartParameter(0, Nox::T8::SimpleDrumSequencer::kPlay, 1.0f);

    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* buffers[2] = {left.data(), right.data()};
    std::vector<float> outLeft, outRight;
    for (long samples = 4L * 48000; samples > 0;) {
        const int n = static_cast<int>(std::min<long>(block, samples));
        unsigned flags = 0;
        instance->process(nullptr, buffers, n, &flags, 0);
        outLeft.insert(outLeft.end(), left.begin(), left.begin() + n);
        outRight.insert(outRight.end(), right.begin(), right.begin() + n);
        if (info.playing)
            info.position += n * info.positionStep;
        samples -= n;
    }
    outLeft.insert(outLeft.end(), outRight.begin(), outRight.end());
    return outLeft;
}

} // namespace

TEST(DrumRenderGolden, PadSettingsSoundAsBefore)
{
    const PadCase cases[] = {
        {"16-bit mono", Sample::kFormat16, 1, [](Rig&) {}, 0x505e12386d079b9c},
        {"16-bit stereo", Sample::kFormat16, 2, [](Rig&) {}, 0x13c56d9c259555b2},
        {"24-bit mono", Sample::kFormat24, 1, [](Rig&) {}, 0x3022cadd5924e246},
        {"24-bit stereo", Sample::kFormat24, 2, [](Rig&) {}, 0x4d75ab2eb1c50280},
        {"float mono", Sample::kFormatFloat, 1, [](Rig&) {}, 0x2ba72fcb67430457},
        {"float stereo", Sample::kFormatFloat, 2, [](Rig&) {}, 0xadcd5373bc07deea},
        {"low-pass resonant", Sample::kFormat16, 2, [](Rig& r) { setFilter(r, 0, 0.55f, 0.7f); }, 0x534f187e620593b8},
        {"band-pass", Sample::kFormat24, 1, [](Rig& r) { setFilter(r, 1, 0.6f, 0.5f); }, 0xae37dc7c4e6d39a9},
        {"high-pass", Sample::kFormatFloat, 2, [](Rig& r) { setFilter(r, 2, 0.5f, 0.3f); }, 0x77f7b4adbe4d5333},
        {"EQ mode", Sample::kFormat16, 1, [](Rig& r) { setFilter(r, 3, 0.7f, 0.6f); }, 0xd2700b721bb7da49},
        {"high-pass 16-bit stereo", Sample::kFormat16, 2, [](Rig& r) { setFilter(r, 2, 0.8f, 0.9f); }, 0x26cbec93f553737b},
        {"filter off", Sample::kFormat24, 2,
         [](Rig& r) {
             r.setLayer(0, 0, DrumModule::kFilterOn, 0.0f);
             r.setLayer(0, 1, DrumModule::kFilterOn, 0.0f);
         },
         0x36d10b3b1f3c5a5c},
        {"pitch up", Sample::kFormat16, 2, [](Rig& r) { r.setPad(0, DrumModule::kPadPitch, semitones(19.0f)); }, 0xc382b30f0a1f7edd},
        {"pitch down", Sample::kFormat24, 1, [](Rig& r) { r.setPad(0, DrumModule::kPadPitch, semitones(-17.0f)); }, 0x1ac372a6d433c02b},
        {"layer pitch and pitch envelope", Sample::kFormatFloat, 1,
         [](Rig& r) {
             r.setLayer(0, 0, DrumModule::kLayerPitch, semitones(7.0f));
             r.setLayer(0, 1, DrumModule::kLayerPitch, semitones(-5.0f));
             r.setLayer(0, 0, DrumModule::kPitchEnvDepth, 0.9f);
             r.setLayer(0, 1, DrumModule::kFiltEnvDepth, 0.8f);
         },
         0xbbd6d4ef917ff65},
        {"reverse", Sample::kFormat16, 1,
         [](Rig& r) {
             r.setLayer(0, 0, DrumModule::kReverse, 1.0f);
             r.setLayer(0, 1, DrumModule::kReverse, 1.0f);
         },
         0x5df208433e23b585},
        {"reverse stereo, start and end", Sample::kFormat24, 2,
         [](Rig& r) {
             r.setLayer(0, 0, DrumModule::kReverse, 1.0f);
             r.setLayer(0, 0, DrumModule::kStart, 0.2f);
             r.setLayer(0, 1, DrumModule::kEnd, 0.6f);
             r.setLayer(0, 1, DrumModule::kStartVel, 0.7f);
         },
         0x99b6ffaa54f552b2},
        {"loop", Sample::kFormat16, 2,
         [](Rig& r) {
             Sample* s = makeSample(Sample::kFormat16, 2, 3000, hit(440.0f, 1.0f, 0.2f));
             s->loopEnd = 2800;
             s->loopLength = 1200;
             r.module->setLayerSample(0, 0, s);
             r.setPad(0, DrumModule::kHold, 0.5f);
         },
         0x488b728263dca9e8},
        {"loop float mono, pitched", Sample::kFormatFloat, 1,
         [](Rig& r) {
             Sample* s = makeSample(Sample::kFormatFloat, 1, 2000, hit(300.0f, 1.0f, 0.2f));
             s->loopEnd = 2000;
             s->loopLength = 777;
             r.module->setLayerSample(0, 1, s);
             r.setPad(0, DrumModule::kHold, 0.5f);
             r.setPad(0, DrumModule::kPadPitch, semitones(5.0f));
         },
         0x5226d96a6eb36c76},
        {"hold, release and decay", Sample::kFormatFloat, 2,
         [](Rig& r) {
             r.setPad(0, DrumModule::kHold, 0.3f);
             r.setPad(0, DrumModule::kRelease, 0.2f);
             r.set(DrumModule::kDecay, 0.6f);
             r.setPad(0, DrumModule::kEnvRateVel, 0.7f);
         },
         0xdd9e5fd61148cf15},
        {"poly and output bus", Sample::kFormat16, 2,
         [](Rig& r) {
             r.setPad(0, DrumModule::kPoly, 3.0f / 7.0f);
             r.setPad(0, DrumModule::kOutput, 1.0f / 8.0f);
             r.setPad(0, DrumModule::kSend2, 0.7f);
         },
         0x72e15e7728ca89a7},
        {"effects", Sample::kFormat24, 2,
         [](Rig& r) {
             r.setPad(0, DrumModule::kFx1Alg, 1.0f / 12.0f); // EQ
             r.setPad(0, DrumModule::kFx2Alg, 5.0f / 12.0f); // Comp
             r.setPad(0, DrumModule::kFx3Alg, 8.0f / 12.0f); // Phaser
         },
         0x94dd6ba0dc2e1e77},
        {"more effects", Sample::kFormat16, 1,
         [](Rig& r) {
             r.setPad(0, DrumModule::kFx1Alg, 3.0f / 12.0f);  // Filter
             r.setPad(0, DrumModule::kFx2Alg, 10.0f / 12.0f); // Tube
             r.setPad(0, DrumModule::kFx3Alg, 11.0f / 12.0f); // Crush
         },
         0xadc8ff9640a4c186},
    };
    for (const PadCase& c : cases)
        checkPaths(c.name, c.expected, [&c] { return renderPadCase(c); });
}

TEST(DrumRenderGolden, FactoryPatternSoundsAsBefore)
{
    const struct
    {
        int block;
        std::uint64_t expected;
    } cases[] = {{32, 0xa143466e59a6ee10}, {64, 0xec686277c2b460d0}, {512, 0xdabbdfb96c82cac}, {333, 0xd1fa27472c8186a6}};
    for (const auto& c : cases) {
        const std::string name = "factory pattern, block " + std::to_string(c.block);
        checkPaths(name.c_str(), c.expected, [&c] { return renderFactoryPattern(c.block); });
    }
}

// Several pads at once, so voices of every layout and filter mode share the
// side-by-side rendering: more channels than one group holds, a fade-in, a
// hold ending within a block, and filter modes changed while voices sound.
Values renderKit(int block)
{
    platform::seedRandom15(1);
    Rig rig(48000.0f, 512);
    const int formats[3] = {Sample::kFormat16, Sample::kFormat24, Sample::kFormatFloat};
    for (int pad = 0; pad < 6; ++pad) {
        const int format = formats[pad % 3];
        const int channels = 1 + (pad / 3 + pad) % 2;
        const int frames = 5000 + 2100 * pad;
        rig.module->setLayerSample(pad, 0, makeSample(format, channels, frames, hit(70.0f + 310.0f * pad, 5.0f, 0.3f)));
        rig.module->setLayerSample(pad, 1, makeSample(format, channels, frames / 2, hit(1100.0f + 250.0f * pad, 12.0f, 0.6f)));
        rig.setPad(pad, DrumModule::kPan, 0.15f + 0.12f * float(pad));
        rig.setPad(pad, DrumModule::kPadCutoff, 0.5f + 0.08f * float(pad));
        rig.setPad(pad, DrumModule::kReso, 0.3f + 0.1f * float(pad % 4));
        for (int l = 0; l < 2; ++l)
            rig.setLayer(pad, l, DrumModule::kFilterMode, float((pad + l) % 4) / 3.0f);
    }
    rig.setLayer(2, 0, DrumModule::kStart, 0.3f); // starts within the sample: a fade-in
    rig.setPad(4, DrumModule::kHold, 0.05f);
    rig.setPad(5, DrumModule::kPadPitch, semitones(-9.0f));
    std::vector<Event> events;
    for (int i = 0; i < 14; ++i)
        events.push_back(noteOn(37 + 1703 * i, 48 + i % 6, 60 + 4 * i));
    Values values;
    for (int part = 0; part < 2; ++part) {
        const Recording r = rig.run(12000, events, block);
        EXPECT_GT(peak(r.left), 0.05f);
        values.insert(values.end(), r.left.begin(), r.left.end());
        values.insert(values.end(), r.right.begin(), r.right.end());
        // The second part with every layer's filter mode moved on by one.
        for (int pad = 0; pad < 6; ++pad)
            for (int l = 0; l < 2; ++l)
                rig.setLayer(pad, l, DrumModule::kFilterMode, float((pad + l + 1) % 4) / 3.0f);
        events.resize(5);
    }
    return values;
}

TEST(DrumRenderGolden, KitOfLayoutsAndModesSoundsAsBefore)
{
    const struct
    {
        int block;
        std::uint64_t expected;
    } cases[] = {{64, 0x61f945154b44077c}, {500, 0xa7aa5e8740399a19}, {77, 0xd9a19d3b35882873}};
    for (const auto& c : cases) {
        const std::string name = "kit, block " + std::to_string(c.block);
        checkPaths(name.c_str(), c.expected, [&c] { return renderKit(c.block); });
    }
}

// A sine held on one pad through each filter mode, at 20 frequencies from
// 40 Hz to 16 kHz: the level of its last 2048 samples in dB.
float sineLevel(int mode, float hz)
{
    Rig rig(48000.0f, 512);
    constexpr int kFrames = 24000;
    Sample* s = makeSample(Sample::kFormatFloat, 1, kFrames, [hz](int f, int) {
        return 0.5f * std::sin(2.0f * kPi * hz * float(f) / 48000.0f);
    });
    rig.module->setLayerSample(0, 0, s);
    rig.setPad(0, DrumModule::kHold, 1.0f);
    setFilter(rig, mode, 0.6f, 0.5f);
    const Recording r = rig.run(kFrames - 4096, {noteOn(0, 48, 127)});
    double sum = 0.0;
    for (size_t i = r.left.size() - 2048; i < r.left.size(); ++i)
        sum += double(r.left[i]) * double(r.left[i]);
    return float(10.0 * std::log10(sum / 2048.0 + 1e-30));
}

TEST(DrumRenderGolden, FilterModesKeepTheirResponseOnEveryPath)
{
    const char* const modes[] = {"low-pass", "band-pass", "high-pass", "EQ"};
    for (int mode = 0; mode < 4; ++mode) {
        for (int i = 0; i < 20; ++i) {
            const float hz = 40.0f * std::pow(400.0f, float(i) / 19.0f);
            float reference = 0.0f;
            {
                PathChoice choice(drumlanes::Path::Reference);
                reference = sineLevel(mode, hz);
            }
            ASSERT_GT(reference, -100.0f) << modes[mode] << " at " << hz << " Hz: silent";
            for (drumlanes::Path path : fasterPaths()) {
                PathChoice choice(path);
                const float level = sineLevel(mode, hz);
                EXPECT_NEAR(level, reference, 0.01f)
                    << modes[mode] << " at " << hz << " Hz on the " << pathName(path) << " path";
            }
        }
    }
}
