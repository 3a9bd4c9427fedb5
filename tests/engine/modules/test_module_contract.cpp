// The module contract: every built module type, created by its registered
// name from a one-part patch XML, goes through one table of cases. A case
// that does not fit a module's category (an instrument has no audio input, a
// MIDI processor no audio) is skipped for that category. A type exempted
// from a case by name is listed in kExemptByName with the reason.
#include "support/BuiltModuleTypes.h"
#include "support/EventCheck.h"
#include "support/ModulePrimers.h"
#include "support/ModuleRig.h"
#include "support/RealtimeProbe.h"
#include "tests/support/CommaLocale.h"

#include "engine/content/ContentItem.h"
#include "engine/core/Effect.h"
#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/modules/EngineModules.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// A data item that points into a temporary of the answering call is read
// after that call has returned: only a checked return stack sees it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1";
}
#endif

using namespace Nox::T8;
using testsupport::ModuleRig;
using testsupport::SentEvent;

namespace {

// The suite's rig: MIDI reaches the module as its patch hands it on, note-ons
// as engine notes.
class SuiteRig : public ModuleRig
{
public:
    explicit SuiteRig(const std::string& typeName, float sampleRate = 48000.0f, int maxBlock = 4096)
        : ModuleRig(typeName, sampleRate, maxBlock)
    {
        deliverThroughPatch(true);
    }
};

// Every rate a host may run the engine at.
constexpr float kRates[] = {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
constexpr int kMaxBlock = 4096;
constexpr int kBlocks[] = {1, 64, 333, 4096};
// +24 dBFS.
constexpr float kCeiling = 15.848932f;
// What counts as silence once a tail has run out (-100 dBFS).
constexpr float kSilence = 1e-5f;

// ---------------------------------------------------------------------------
// Stimuli. An effect hears the signal on its inputs; an instrument or a MIDI
// processor gets the signal's counterpart in notes with the transport running.

enum class Signal { Silence, Impulse, Noise, Sine };
constexpr Signal kSignals[] = {Signal::Silence, Signal::Impulse, Signal::Noise, Signal::Sine};

const char* signalName(Signal s)
{
    switch (s) {
    case Signal::Silence: return "silence";
    case Signal::Impulse: return "impulse";
    case Signal::Noise: return "noise";
    case Signal::Sine: return "sine";
    }
    return "?";
}

// Two channels of `frames` samples.
std::vector<std::vector<float>> makeInput(Signal s, int frames, float rate, unsigned seed = 7)
{
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(frames), 0.0f));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            float v = 0.0f;
            if (s == Signal::Impulse)
                v = i == 0 ? 1.0f : 0.0f;
            else if (s == Signal::Noise)
                v = noise(random);
            else if (s == Signal::Sine)
                v = 0.5f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / rate + float(c));
            in[size_t(c)][size_t(i)] = v;
        }
    }
    return in;
}

// Notes for the signal: one hit, scattered notes, or a held chord (the keys
// cover the drum pads from key 48 and the sequencer's pattern keys).
void queueNotes(ModuleRig& rig, Signal s, int frames, float rate, unsigned seed = 11)
{
    const long long start = rig.now();
    if (s == Signal::Impulse) {
        rig.queueMidi(start, 0x90, 48, 127);
        rig.queueMidi(start + static_cast<long long>(rate / 10), 0x80, 48, 0);
    } else if (s == Signal::Noise) {
        std::mt19937 random(seed);
        const int count = std::max(1, frames / 500);
        for (int n = 0; n < count; ++n) {
            const long long at = start + static_cast<long long>(random() % static_cast<unsigned>(frames));
            const auto key = static_cast<unsigned char>(36 + random() % 48);
            rig.queueMidi(at, 0x90, key, static_cast<unsigned char>(1 + random() % 127));
            rig.queueMidi(at + 1 + random() % 2000, 0x80, key, 0);
        }
    } else if (s == Signal::Sine) {
        for (int key : {48, 50, 52, 55, 57, 60, 63})
            rig.queueMidi(start, 0x90, static_cast<unsigned char>(key), 100);
    }
}

void prime(const std::string& type, ModuleRig& rig)
{
    testsupport::primeModule(type, rig.module());
}

// ---------------------------------------------------------------------------
// Checks

// Empty when every sample is finite, no denormal and below `ceiling`
// (+24 dBFS unless a case says otherwise).
std::string audioFault(const float* x, int n, float ceiling = kCeiling)
{
    for (int i = 0; i < n; ++i) {
        const float v = x[i];
        if (!std::isfinite(v))
            return "not finite at " + std::to_string(i);
        if (v != 0.0f && std::fabs(v) < FLT_MIN)
            return "denormal at " + std::to_string(i);
        if (std::fabs(v) >= ceiling)
            return "above the ceiling at " + std::to_string(i) + " (" + std::to_string(v) + ")";
    }
    return {};
}

// Empty when the last block's outputs pass audioFault.
std::string blockFault(const ModuleRig& rig, int frames, float ceiling = kCeiling)
{
    for (int c = 0; c < ModuleRig::kChannels; ++c)
        if (std::string f = audioFault(rig.output(c), frames, ceiling); !f.empty())
            return "channel " + std::to_string(c) + ": " + f;
    for (int c = 0; c < 2; ++c)
        if (std::string f = audioFault(rig.hostOutput(c), frames, ceiling); !f.empty())
            return "host channel " + std::to_string(c) + ": " + f;
    return {};
}

// Empty when every sent event is a whole MIDI message or an engine event,
// in time order, inside the rendered span.
std::string eventFault(const std::vector<SentEvent>& sent, long long end)
{
    long long last = 0;
    for (const SentEvent& e : sent) {
        const std::string at = " at " + std::to_string(e.sample);
        if (e.sample < last || e.sample < 0 || e.sample > end)
            return "out of order or outside the render" + at;
        last = e.sample;
        if (std::string fault = testsupport::malformedEvent(e.bytes.data()); !fault.empty())
            return fault + at;
    }
    return {};
}

// Renders `frames` of the signal in blocks; answers the first fault.
struct Rendered
{
    std::vector<float> channels[ModuleRig::kChannels + 2];
    std::vector<SentEvent> sent;
    std::string fault;
};

// With `flagSilence` a block whose input is all zeros goes in as silence
// (the flag, no buffers), as a patch hands on a silent block.
Rendered render(ModuleRig& rig, const std::vector<std::vector<float>>* input, int frames, int block,
                const std::function<void(int)>& beforeBlock = {}, float ceiling = kCeiling, bool flagSilence = false)
{
    Rendered out;
    const float* in[2] = {};
    for (int done = 0, index = 0; done < frames; done += block, ++index) {
        const int n = std::min(block, frames - done);
        if (beforeBlock)
            beforeBlock(index);
        bool audible = input != nullptr;
        if (input) {
            for (int c = 0; c < 2; ++c)
                in[c] = (*input)[size_t(c)].data() + done;
            if (flagSilence)
                audible = std::any_of(in, in + 2, [n](const float* x) {
                    return std::any_of(x, x + n, [](float v) { return v != 0.0f; });
                });
        }
        rig.processBlock(audible ? in : nullptr, audible ? 2 : 0, n);
        if (out.fault.empty()) {
            if (std::string f = blockFault(rig, n, ceiling); !f.empty())
                out.fault = "block at " + std::to_string(done) + ", " + f;
        }
        for (int c = 0; c < ModuleRig::kChannels; ++c)
            out.channels[c].insert(out.channels[c].end(), rig.output(c), rig.output(c) + n);
        for (int c = 0; c < 2; ++c)
            out.channels[ModuleRig::kChannels + c].insert(out.channels[ModuleRig::kChannels + c].end(),
                                                          rig.hostOutput(c), rig.hostOutput(c) + n);
    }
    out.sent = rig.sent();
    if (out.fault.empty())
        out.fault = eventFault(out.sent, rig.now());
    return out;
}

// One render of a signal as the module's category takes it: audio on the
// inputs of an effect, notes and a running transport for the others.
Rendered renderSignal(ModuleRig& rig, Signal s, int frames, int block, float rate,
                      const std::function<void(int)>& beforeBlock = {}, float ceiling = kCeiling)
{
    rig.clearSent();
    if (rig.takesAudio()) {
        const auto input = makeInput(s, frames, rate);
        return render(rig, s == Signal::Silence ? nullptr : &input, frames, block, beforeBlock, ceiling);
    }
    rig.setTransport(true);
    queueNotes(rig, s, frames, rate);
    return render(rig, nullptr, frames, block, beforeBlock, ceiling);
}

// Parameters that take a value: those with a type.
std::vector<int> valueParameters(vxDSP* module)
{
    std::vector<int> list;
    const int total = module->getParameterCount(true);
    for (int i = 0; i < total; ++i) {
        const vxParameterInfo* r = module->getParameterInfo(i);
        if (r && r->type)
            list.push_back(i);
    }
    return list;
}

std::string parameterName(vxDSP* module, int index)
{
    const vxParameterInfo* r = module->getParameterInfo(index);
    return std::to_string(index) + " (" + (r && r->key ? r->key : "no key") + ")";
}

// ---------------------------------------------------------------------------
// The cases

struct Case
{
    const char* name;
    // Whether the case fits a module of this category.
    bool (*fits)(const ModuleRig& rig);
    void (*run)(const std::string& type);
};

bool anyModule(const ModuleRig&) { return true; }
bool takesAudio(const ModuleRig& rig) { return rig.takesAudio(); }

// Types that busy input lifts past +24 dBFS at their defaults by design; the
// cases still hold their output finite, free of denormals, repeatable and
// ended by its tail. Each needs its reason.
const char* const kLoudHighBand =
    "full-band noise on both inputs opens its high band by design: the modulator's high-band envelope times the "
    "carrier's high band at the default gain of 125 passes +24 dBFS";
const std::map<std::string, const char*> kLoudForBusyInput = {
    {"Vocoder", kLoudHighBand},
    {"MIDIVocoder", kLoudHighBand},
};

float busyCeiling(const std::string& type)
{
    return kLoudForBusyInput.count(type) ? HUGE_VALF : kCeiling;
}

// Every rate, block length and signal: the output stays finite, free of
// denormals and below +24 dBFS; a MIDI part sends only whole events.
void streams(const std::string& type)
{
    for (float rate : kRates) {
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        for (int block : kBlocks) {
            for (Signal s : kSignals) {
                const int frames = block == 1 ? 4096 : 3 * kMaxBlock;
                rig.prepare(rate, kMaxBlock);
                const Rendered r = renderSignal(rig, s, frames, block, rate, {}, busyCeiling(type));
                EXPECT_EQ(r.fault, "") << type << " at " << rate << " Hz, blocks of " << block << ", " << signalName(s);
            }
        }
    }
}

// Types whose sound some extreme of their settings lifts past +24 dBFS by
// design; the sweep still holds their output finite and free of denormals.
// Each needs its reason.
const std::map<std::string, const char*> kLoudAtExtremes = {
    {"ThreeBandEQ",
     "every gain at its top is up to +50 dB by design (three +15 dB bands, +20 dB output), so the -6 dBFS sine "
     "passes +24 dBFS; its own tests sweep it against that bound"},
    {"GraphicEQ",
     "every slider at its top is +32 dB by design (+12 dB bands, +20 dB output), so the -6 dBFS sine passes "
     "+24 dBFS; its own tests sweep it against that bound"},
    {"AmpSimulator",
     "the cabinet's hidden records at their extremes stack up gains by design (mid shelf and bell up to x6, a "
     "high cut of damping 0.2 fed with the sum of two samples, tone stack gains up to x3), so the -6 dBFS sine "
     "passes +24 dBFS; its own tests hold it finite and bounded with every value at its top"},
    {"Vinyl",
     "every value at its top is up to +35 dBFS of surface noise by design (noise level 2.75, thumps of up to four "
     "times that carried by the rumble, crackle scaling the rumble by up to 3.2, pops' resonators lifting the "
     "top), bounded and stable at every rate; which peak a run meets depends on the random draws, so the sweep "
     "passed +24 dBFS only for some; its own tests hold it below +40 dBFS over rates and seeds"},
};

// At every rate, every parameter at 0, at 1 and at random values (and at
// 0.5 at 48 kHz), set a group at a time between blocks while a busy signal
// plays, then held a while with all of them set.
void parameterSweep(const std::string& type)
{
    const int block = 64;
    const auto loud = kLoudAtExtremes.find(type);
    const float ceiling = loud != kLoudAtExtremes.end() ? HUGE_VALF : kCeiling;
    for (float rate : kRates) {
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        const std::vector<int> parameters = valueParameters(rig.module());
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (float value : {0.0f, 0.5f, 1.0f, -1.0f}) {
            if (value == 0.5f && rate != 48000.0f)
                continue;
            const char* label = value < 0.0f ? "random values" : nullptr;
            rig.prepare(rate, kMaxBlock);
            prime(type, rig);
            // A few parameters change before each block, all of them over the run.
            const int perBlock = 8;
            // Once all are set they hold for a tenth of a second at least.
            const int blocks = std::max(64, int(parameters.size()) / perBlock + std::max(32, int(rate) / 10 / block));
            const auto setGroup = [&](int index) {
                for (int k = 0; k < perBlock; ++k) {
                    const size_t n = size_t(index * perBlock + k);
                    if (n < parameters.size())
                        rig.module()->setParameter(parameters[n], value < 0.0f ? unit(random) : value);
                }
                if (index % 16 == 0)
                    rig.queueMidi(rig.now(), 0x90, static_cast<unsigned char>(48 + index / 16 % 16), 110);
            };
            const Rendered r = renderSignal(rig, Signal::Sine, blocks * block, block, rate, setGroup, ceiling);
            EXPECT_EQ(r.fault, "") << type << " at " << rate << " Hz with every parameter at "
                                   << (label ? label : std::to_string(value).c_str());
        }
    }
}

// After reset, and after a second prepare, the same input gives the same
// output as the first time.
void repeatsAfterReset(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 333;
    const int frames = 48000;
    SuiteRig rig(type, rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);

    auto run = [&](const std::function<void()>& restart) {
        rig.setTransport(false);
        restart();
        rig.rewind();
        platform::seedRandom15(1);
        return renderSignal(rig, Signal::Noise, frames, block, rate, {}, busyCeiling(type));
    };
    const Rendered first = run([] {});
    ASSERT_EQ(first.fault, "");
    // Comparing silence with silence would prove nothing.
    bool sounded = !first.sent.empty();
    for (const auto& channel : first.channels)
        sounded = sounded || std::any_of(channel.begin(), channel.end(), [](float v) { return v != 0.0f; });
    ASSERT_TRUE(sounded || testsupport::isSilentModuleType(type))
        << type << " renders nothing and sends nothing for busy input";
    const Rendered afterReset = run([&] { rig.reset(); });
    const Rendered afterPrepare = run([&] { rig.prepareModule(); });

    for (const auto& [name, again] : {std::pair{"reset", &afterReset}, std::pair{"a second prepare", &afterPrepare}}) {
        for (int c = 0; c < ModuleRig::kChannels + 2; ++c) {
            const auto& a = first.channels[c];
            const auto& b = again->channels[c];
            const auto differs = std::mismatch(a.begin(), a.end(), b.begin());
            EXPECT_TRUE(differs.first == a.end())
                << type << " after " << name << ": channel " << c << " differs from sample "
                << (differs.first - a.begin());
        }
        EXPECT_TRUE(first.sent == again->sent) << type << " after " << name << " sends other events ("
                                               << first.sent.size() << " then " << again->sent.size() << ")";
    }
}

// Value texts do not follow the process locale, and a text the type parses
// reads back to the same step. The text is the display text, the value with
// its unit, as a user sees and types it.
void valueTexts(const std::string& type)
{
    SuiteRig rig(type);
    ASSERT_TRUE(rig.valid());
    struct Text
    {
        int index;
        float value;
        std::string text;
    };
    std::vector<Text> texts;
    for (int index : valueParameters(rig.module())) {
        const vxParameterType* t = rig.module()->getParameterInfo(index)->type;
        std::vector<float> values = {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f};
        const int steps = t->getStepCount();
        for (int k = 0; steps > 0 && k <= std::min(steps, 256); ++k)
            values.push_back(t->fromIndex(t->firstIndex() + k));
        for (float v : values) {
            char text[vxParameterType::kTextSize] = {};
            t->getDisplayText(text, v);
            texts.push_back({index, v, text});
        }
    }

    // Typed back, the text gives the value it came from: the same step, or
    // the same text for a continuous type.
    auto typedBack = [&](const char* where) {
        for (const Text& x : texts) {
            const vxParameterType* t = rig.module()->getParameterInfo(x.index)->type;
            // A type that parses nothing gives back the current value, whatever it is.
            const float a = t->parseText(x.text.c_str(), -7.0f);
            const float b = t->parseText(x.text.c_str(), -9.0f);
            if (a == -7.0f && b == -9.0f)
                continue;
            char back[vxParameterType::kTextSize] = {};
            t->getDisplayText(back, a);
            const bool sameStep = t->getStepCount() > 0 ? t->toIndex(a) == t->toIndex(x.value) : x.text == back;
            EXPECT_TRUE(sameStep) << type << " parameter " << parameterName(rig.module(), x.index) << ": \""
                                  << x.text << "\" (from " << x.value << ") reads back as " << a << " \"" << back
                                  << "\"" << where;
        }
    };

    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (selectCommaLocale()) {
        for (const Text& x : texts) {
            char text[vxParameterType::kTextSize] = {};
            rig.module()->getParameterInfo(x.index)->type->getDisplayText(text, x.value);
            EXPECT_EQ(x.text, text) << type << " parameter " << parameterName(rig.module(), x.index) << " at "
                                    << x.value << " under a comma-decimal locale";
        }
        typedBack(" under a comma-decimal locale");
    } else {
        ADD_FAILURE() << "no comma-decimal locale (de_DE.UTF-8) is installed";
    }
    std::setlocale(LC_ALL, previous.c_str());
    typedBack("");
}

// A patch XML write and read gives every parameter back exactly: random
// values (steps of the stepped ones), then every parameter at 0.5, where a
// stepped one must come back on the step it was on.
void patchXmlRoundTrip(const std::string& type)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const bool half : {false, true}) {
        SuiteRig rig(type);
        ASSERT_TRUE(rig.valid());
        T8Patch* patch = rig.patch();
        std::map<int, float> set;
        for (int index : valueParameters(rig.module())) {
            const vxParameterType* t = rig.module()->getParameterInfo(index)->type;
            const int steps = t->getStepCount();
            float v = steps > 0 ? t->fromIndex(t->firstIndex() + int(random() % unsigned(steps + 1))) : unit(random);
            patch->setPartParameter(0, index, half ? 0.5f : v);
            set[index] = rig.module()->getParameter(index);
        }
        // A module may set one parameter from another: what is written is
        // what it holds after the last change.
        for (auto& [index, value] : set)
            value = rig.module()->getParameter(index);
        int length = 0;
        const char* text = patch->writeState(&length);
        ASSERT_NE(text, nullptr);
        const std::string xml(text, size_t(length));

        T8Patch* copy = rig.instance()->createPatch(xml.c_str(), length);
        ASSERT_NE(copy, nullptr) << xml.substr(0, 400);
        ASSERT_EQ(copy->getPartCount(), 1);
        vxDSP* module = copy->getPart(0);
        ASSERT_STREQ(copy->getPartType(0), type.c_str());
        for (const auto& [index, value] : set) {
            const vxParameterInfo* record = module->getParameterInfo(index);
            const vxParameterType* t = record->type;
            const float back = module->getParameter(index);
            // The reader gives the default's own value back for the default's
            // step (a default may lie between the exact steps).
            const bool onDefaultStep = t->getStepCount() > 0 && t->toIndex(value) == t->toIndex(record->defaultValue);
            if ((half || onDefaultStep) && t->getStepCount() > 0)
                EXPECT_EQ(t->toIndex(back), t->toIndex(value))
                    << type << " parameter " << parameterName(module, index) << " at 0.5 changes step after a patch XML write and read";
            else
                EXPECT_EQ(back, value) << type << " parameter " << parameterName(module, index)
                                       << " after a patch XML write and read";
        }
        rig.instance()->startPatch(copy); // the instance frees it
    }
}

// A value outside 0..1 is taken as the nearest end, infinities included, and
// NaN as the record's default, whether it reaches the module directly or
// through its patch: each is stored as the sane value written there would be.
void outOfRangeValues(const std::string& type)
{
    SuiteRig rig(type);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);
    vxDSP* module = rig.module();
    T8Patch* patch = rig.patch();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int index : valueParameters(module)) {
        const float defaultValue = module->getParameterInfo(index)->defaultValue;
        const struct
        {
            float value;
            float sane;
        } cases[] = {{nan, defaultValue}, {inf, 1.0f}, {-inf, 0.0f}, {-0.1f, 0.0f}, {1.1f, 1.0f}};
        for (const auto& c : cases) {
            // Away from the sane value first, so that a refused write shows.
            const float away = c.sane > 0.5f ? 0.25f : 0.75f;
            struct Door
            {
                const char* name;
                std::function<void(float)> write;
                std::function<float()> read;
            };
            const Door doors[] = {
                {"the module", [&](float v) { module->setParameter(index, v); }, [&] { return module->getParameter(index); }},
                {"its patch", [&](float v) { patch->setPartParameter(0, index, v); },
                 [&] { return patch->getPartParameter(0, index); }},
            };
            for (const Door& door : doors) {
                door.write(away);
                door.write(c.sane);
                const float expected = door.read();
                door.write(away);
                door.write(c.value);
                const float got = door.read();
                EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected)))
                    << type << " parameter " << parameterName(module, index) << " written " << c.value << " through "
                    << door.name << " holds " << got << ", not " << expected;
                EXPECT_FALSE(std::isnan(module->getParameter(index)))
                    << type << " parameter " << parameterName(module, index) << " keeps a NaN";
            }
            module->setParameter(index, defaultValue);
        }
    }
}

// Buttons that act once and store 0 again: nothing stays on a step to agree.
struct Momentary
{
    const char* type;
    const char* key;
};
const Momentary kMomentary[] = {{"SimpleDrumSequencer", "Play"}, {"SimpleDrumSequencer", "Stop"},
                                {"Pumper", "Trigger"}};

// Stepped parameters whose step changes at one half (switches, lists with an
// odd number of steps), at one half and on either side of it: the value
// text, the stored step, a patch XML reload and what the module plays all
// agree on the step the parameter's type gives. What plays is compared with
// the module playing the step's own value instead.
void halfStepsAgree(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 256;
    SuiteRig rig(type, rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);
    vxDSP* module = rig.module();
    // An effect's switch may act only through its echoes: a second lets
    // them come back. Notes sound at once.
    const int frames = rig.takesAudio() ? int(rate) : 4096;
    const float half = 0.5f;
    const float values[] = {std::nextafter(half, 0.0f), half, std::nextafter(half, 1.0f)};

    std::vector<int> boundary;
    for (int index : valueParameters(module)) {
        const vxParameterInfo* r = module->getParameterInfo(index);
        const bool momentary = std::any_of(std::begin(kMomentary), std::end(kMomentary), [&](const Momentary& m) {
            return type == m.type && r->key && std::strcmp(r->key, m.key) == 0;
        });
        if (!momentary && r->type->getStepCount() > 0 && r->type->toIndex(values[0]) != r->type->toIndex(values[2]))
            boundary.push_back(index);
    }

    // Each render from a module of its own, which a change such as a new
    // model loaded has not left other settings in.
    auto play = [&](int index, float value) {
        SuiteRig own(type, rate, kMaxBlock);
        prime(type, own);
        own.module()->setParameter(index, value);
        platform::seedRandom15(1);
        return renderSignal(own, Signal::Noise, frames, block, rate);
    };
    auto same = [](const Rendered& a, const Rendered& b) {
        for (int c = 0; c < ModuleRig::kChannels + 2; ++c)
            if (a.channels[c] != b.channels[c])
                return false;
        return a.sent == b.sent;
    };

    for (int index : boundary) {
        std::map<int, Rendered> stepRenders;
        for (float v : values) {
            const vxParameterType* t = module->getParameterInfo(index)->type;
            const int step = t->toIndex(v);
            const float stepValue = t->fromIndex(step);
            ASSERT_EQ(t->toIndex(stepValue), step) << type << " parameter " << parameterName(module, index);
            char shown[vxParameterType::kTextSize] = {};
            char ofStep[vxParameterType::kTextSize] = {};
            t->getDisplayText(shown, v);
            t->getDisplayText(ofStep, stepValue);
            EXPECT_STREQ(shown, ofStep) << type << " parameter " << parameterName(module, index) << " at " << v;

            const float kept = module->getParameter(index);
            module->setParameter(index, v);
            const vxParameterType* now = module->getParameterInfo(index)->type;
            EXPECT_EQ(now->toIndex(module->getParameter(index)), step)
                << type << " parameter " << parameterName(module, index) << " at " << v << " is stored on another step";
            module->setParameter(index, kept);

            if (!stepRenders.count(step))
                stepRenders[step] = play(index, stepValue);
            const Rendered atValue = play(index, v);
            const Rendered& atStep = stepRenders[step];
            EXPECT_TRUE(same(atValue, atStep)) << type << " parameter " << parameterName(module, index) << " at " << v
                                               << " plays otherwise than its step " << step << " (" << shown << ")";
        }
    }

    // A patch XML write and read keeps each of them on its step.
    for (float v : values) {
        SuiteRig fresh(type);
        ASSERT_TRUE(fresh.valid());
        T8Patch* patch = fresh.patch();
        std::map<int, int> steps;
        for (int index : boundary) {
            patch->setPartParameter(0, index, v);
            steps[index] = fresh.module()->getParameterInfo(index)->type->toIndex(v);
        }
        int length = 0;
        const char* text = patch->writeState(&length);
        ASSERT_NE(text, nullptr);
        const std::string xml(text, size_t(length));
        T8Patch* copy = fresh.instance()->createPatch(xml.c_str(), length);
        ASSERT_NE(copy, nullptr);
        vxDSP* reloaded = copy->getPart(0);
        for (const auto& [index, step] : steps)
            EXPECT_EQ(reloaded->getParameterInfo(index)->type->toIndex(reloaded->getParameter(index)), step)
                << type << " parameter " << parameterName(reloaded, index) << " at " << v << " after a reload";
        fresh.instance()->startPatch(copy); // the instance frees it
    }
}

// After prepare the audio path allocates nothing and takes no lock, with
// parameters changing, notes arriving and audio coming in.
void realtime(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 512;
    SuiteRig rig(type, rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);
    rig.setTransport(true);
    const std::vector<int> parameters = valueParameters(rig.module());
    const int blocks = 24;
    const auto input = makeInput(Signal::Noise, blocks * block, rate);
    queueNotes(rig, Signal::Noise, blocks * block, rate);
    queueNotes(rig, Signal::Sine, blocks * block, rate);
    std::vector<std::pair<int, float>> changes;
    std::mt19937 random(9);
    for (size_t n = 0; n < parameters.size() * 2; ++n)
        changes.push_back({parameters[n % parameters.size()], float(random() % 1000) / 999.0f});

    const float* in[2] = {};
    auto runBlock = [&](int index) {
        const int perBlock = int(changes.size()) / blocks + 1;
        for (int k = 0; k < perBlock; ++k) {
            const size_t n = size_t(index * perBlock + k);
            if (n < changes.size())
                rig.module()->setParameter(changes[n].first, changes[n].second);
        }
        for (int c = 0; c < 2; ++c)
            in[c] = input[size_t(c)].data() + index * block;
        rig.processBlock(in, 2, block);
    };
    runBlock(0); // the first block may set things up
    testsupport::RealtimeProbe probe;
    for (int index = 1; index < blocks; ++index)
        runBlock(index);
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0) << type << " allocates or frees while processing";
    EXPECT_EQ(probe.locks(), 0) << type << " takes a lock while processing";
}

// An effect's output falls back to silence within its declared tail once
// its input has.
void effectTail(const std::string& type)
{
    for (float rate : {44100.0f, 96000.0f}) {
        const int block = 512;
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        auto* effect = dynamic_cast<T8Effect*>(rig.module());
        const int tail = effect ? effect->tailFrames() : 0;
        const int loud = int(rate);
        const auto input = makeInput(Signal::Noise, loud, rate);
        Rendered r = render(rig, &input, loud, block, {}, busyCeiling(type));
        ASSERT_EQ(r.fault, "");
        // The tail is counted in whole blocks.
        const int quietFrom = tail + block;
        const Rendered after = render(rig, nullptr, quietFrom + 4 * block, block, {}, busyCeiling(type));
        ASSERT_EQ(after.fault, "");
        for (int c = 0; c < ModuleRig::kChannels + 2; ++c) {
            const auto& x = after.channels[c];
            const auto loudSample =
                std::find_if(x.begin() + quietFrom, x.end(), [](float v) { return std::fabs(v) > kSilence; });
            EXPECT_TRUE(loudSample == x.end()) << type << " at " << rate << " Hz, channel " << c
                                               << ": sound " << (loudSample - x.begin()) << " samples after the input stopped, tail "
                                               << tail;
        }
    }
}

// Settings with which an effect rings on by design after its input stops;
// each needs its reason. The effect-tail case holds the defaults to their
// tail; these are held to staying bounded instead, and to still ringing (a
// declaration that no longer rings is stale).
struct RingingSetting
{
    const char* type;
    const char* key;
    float value;
    const char* reason;
};
const std::vector<RingingSetting> kRingsOnByDesign = {
    {"FinalDelay", "Feedback", 1.0f, "Feedback 100 %: a loop gain of 1, kept in bounds by its limiter"},
    {"FilterTapDelay", "Feedback", 1.0f, "Feedback 100 %: the loop runs at unity by design, its cuts keep it bounded"},
    {"Flanger", "Feedback", 1.0f, "Feedback +405 %: the soft clip holds the saturated loop in a cycle, bounded"},
    {"Flanger", "Feedback", 0.0f, "Feedback -405 %: the soft clip holds the saturated loop in a cycle, bounded"},
    {"VintageFlanger", "Feedback", 1.0f, "Feedback 100 %: a loop gain above 1, held by the Headroom floor"},
    {"VintageFilter", "Resonance", 1.0f,
     "Resonance above 94.4 %: the ladder oscillates on its own and never reports silence"},
};

void ringsOnBounded(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 512;
    for (const RingingSetting& s : kRingsOnByDesign) {
        if (type != s.type)
            continue;
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        int index = -1;
        for (int i : valueParameters(rig.module()))
            if (const char* key = rig.module()->getParameterInfo(i)->key; key && std::strcmp(key, s.key) == 0)
                index = i;
        ASSERT_GE(index, 0) << type << " declares a ringing setting of a parameter it lacks: " << s.key;
        rig.module()->setParameter(index, s.value);
        const auto input = makeInput(Signal::Noise, 4 * int(rate), rate);
        const Rendered loud = render(rig, &input, 4 * int(rate), block);
        EXPECT_EQ(loud.fault, "") << type << " with " << s.key << " at " << s.value;
        const Rendered after = render(rig, nullptr, 8 * int(rate), block);
        EXPECT_EQ(after.fault, "") << type << " ringing with " << s.key << " at " << s.value;
        const auto& last = after.channels[0];
        const bool rings = std::any_of(last.end() - int(rate), last.end(), [](float v) { return std::fabs(v) > kSilence; });
        EXPECT_TRUE(rings) << type << " no longer rings with " << s.key << " at " << s.value << " (" << s.reason << ")";
    }
}

// Created by name outside a patch, under a parent that answers nothing, the
// module still runs: nothing it renders or sends is malformed.
void standsAlone(const std::string& type)
{
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, type.c_str(), &parent, &info);
    ASSERT_NE(entry.object, nullptr) << type << " is not created by name";
    vxDSP* module = entry.object;
    module->prepare(&info);
    std::vector<float> channels[8];
    float* buffers[8];
    for (int c = 0; c < 8; ++c) {
        channels[c].assign(512, 0.0f);
        buffers[c] = channels[c].data();
    }
    const unsigned char notes[][3] = {{0x90, 48, 100}, {0x90, 60, 100}, {0x80, 48, 0}, {0xB0, 7, 64}};
    for (int n = 0; n < 16; ++n) {
        if (n < 4)
            module->handleEvent(notes[n], 0, true);
        for (int c = 0; c < 8; ++c)
            std::fill(channels[c].begin(), channels[c].end(), n % 2 ? 0.25f : 0.0f);
        unsigned flags = 2u | kProcessNoOutput | (n % 2 ? 0u : unsigned(kProcessNoInput));
        module->process(nullptr, buffers, 512, &flags, 0);
        info.advance(512);
        for (int c = 0; c < 2 && !(flags & kProcessNoOutput); ++c)
            EXPECT_EQ(audioFault(channels[c].data(), 512), "") << type << " alone, block " << n;
    }
    module->release();
}

// Parameters and part state written from a second thread while the patch
// processes, as a host's controller, an editor or a state load would (a
// state load takes the engine whole for its thread while it lands): the
// output stays sound, the last values written are the ones the part ends
// with, and ThreadSanitizer (make test SANITIZE=thread) finds no race.
// While processing runs, writes from other threads land in the part's
// parameter slot and reach the module at the next block.
// Types whose sound any mix of random values may push past +24 dBFS by
// design; the second-thread case still holds their output finite and free
// of denormals. Each needs its reason.
const std::map<std::string, const char*> kLoudUnderRandomValues = {
    {"AmpSimulator",
     "random values reach the cabinet's hidden records, whose gains stack up by design (as in the parameter "
     "sweep), so a write that lands before the chord's first block can pass +24 dBFS"},
    {"Sampler",
     "every matrix row aimed at Amp multiplies the voice's gain, its drive and curve forms included, so a random "
     "mix of rows reaches +70 dB and more with the writes applied in a fixed order on one thread"},
    {"SuperAnalog",
     "the same matrix rows aimed at Amp, from the shared synthesizer base: in the runs that passed the ceiling a "
     "Random source shaped by the Curve modifier drove an Amp row, and the voice's gain reached +200 dB"},
};

void writesFromASecondThread(const std::string& type)
{
    const int block = 256;
    const float ceiling = kLoudUnderRandomValues.count(type) ? HUGE_VALF : kCeiling;
    SuiteRig rig(type, 48000.0f, block);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);
    rig.setTransport(true);
    T8Patch* patch = rig.patch();
    const std::vector<int> parameters = valueParameters(rig.module());
    int length = 0;
    char* written = patch->writePart(0, &length, true);
    ASSERT_NE(written, nullptr);
    const std::string state(written, size_t(length));
    std::free(written);

    // The values written last: the lowest step, or a quarter.
    std::map<int, float> last;
    for (int index : parameters) {
        const vxParameterType* t = rig.module()->getParameterInfo(index)->type;
        last[index] = t->getStepCount() > 0 ? t->fromIndex(t->firstIndex()) : 0.25f;
    }
    rig.instance()->setProcessingActive(true);
    std::atomic<bool> writing{true};
    std::atomic<int> blocksRun{0};
    std::thread writer([&] {
        std::mt19937 random(4);
        for (int n = 0; n < 4000; ++n) {
            if (!parameters.empty())
                patch->setPartParameter(0, parameters[random() % parameters.size()], float(random() % 1001) / 1000.0f);
            if (n % 500 == 0) {
                // A whole-state load holds processing off while it lands, as the shell's loads do.
                rig.instance()->beginExclusive();
                patch->setPartParameters(0, state.c_str(), int(state.size()), false);
                rig.instance()->endExclusive();
            }
        }
        for (const auto& [index, value] : last)
            patch->setPartParameter(0, index, value);
        // A module may move a parameter of its own while another says so (a
        // view that follows the play position): once the last values have
        // landed they are written again, so the part ends with them.
        const int seen = blocksRun.load();
        while (blocksRun.load() < seen + 2)
            std::this_thread::yield();
        for (const auto& [index, value] : last)
            patch->setPartParameter(0, index, value);
        writing = false;
    });
    // Struck once and held: struck again every few blocks, the voices piled
    // up as long as the writer took, so a loaded machine heard a louder pile.
    const unsigned char chord[][3] = {{0x90, 48, 100}, {0x90, 52, 100}, {0x90, 55, 100}};
    std::string fault;
    auto runBlock = [&](int n) {
        if (n == 0)
            for (const auto& note : chord)
                rig.instance()->receiveEvent(note, 0, true);
        rig.processPatchBlock(block);
        blocksRun.fetch_add(1);
        if (fault.empty())
            fault = blockFault(rig, block, ceiling);
    };
    for (int n = 0; writing; ++n)
        runBlock(n);
    writer.join();
    // What was written last reaches the part at the next block.
    runBlock(-1);
    EXPECT_EQ(fault, "") << type;
    for (const auto& [index, value] : last) {
        EXPECT_EQ(patch->getPartParameter(0, index), value) << type << " parameter " << parameterName(rig.module(), index);
        EXPECT_EQ(rig.module()->getParameter(index), value)
            << type << " parameter " << parameterName(rig.module(), index) << " has not reached the module";
    }
}

// Settings that open a module's note-off paths, which its defaults leave
// shut; each needs its reason. The note-off case plays with the defaults and
// with these, and holds a listed type to sending note-offs.
struct NoteOffSetting
{
    const char* type;
    const char* key;
    float value;
    const char* reason;
};
const std::vector<NoteOffSetting> kNoteOffSettings = {
    {"SimpleDrumSequencer", "NoteOffResponse", 1.0f, "its pads answer note-offs with a cut (velocity 0x80)"},
};

// Notes released, repeated at once and cut by All Notes Off, with the
// transport running: what the module sends on for them is whole and
// well formed, 0x80 note-off velocities included.
void noteOffPaths(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 128;
    const int frames = 48000;
    std::vector<const NoteOffSetting*> settings = {nullptr};
    for (const NoteOffSetting& s : kNoteOffSettings)
        if (type == s.type)
            settings.push_back(&s);
    for (const NoteOffSetting* setting : settings) {
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        if (setting) {
            int index = -1;
            for (int i : valueParameters(rig.module()))
                if (const char* key = rig.module()->getParameterInfo(i)->key; key && std::strcmp(key, setting->key) == 0)
                    index = i;
            ASSERT_GE(index, 0) << type << " lists a note-off setting of a parameter it lacks: " << setting->key;
            rig.module()->setParameter(index, setting->value);
        }
        rig.setTransport(true);
        for (int key = 36; key < 72; ++key) {
            const long long at = (key - 36) * 1200;
            const auto k = static_cast<unsigned char>(key);
            rig.queueMidi(at, 0x90, k, 100);
            rig.queueMidi(at + 10, 0x90, k, 90); // again at once: a retrigger
            rig.queueMidi(at + 400, 0x80, k, 0);
            rig.queueMidi(at + 600, 0x90, k, 80);
            rig.queueMidi(at + 700, 0x90, k, 0); // a note-on of velocity 0 releases too
        }
        rig.queueMidi(frames - 4000, 0xB0, 123, 0);
        const Rendered r = render(rig, nullptr, frames, block);
        const std::string with = setting ? std::string(" with ") + setting->key : std::string();
        EXPECT_EQ(r.fault, "") << type << with;
        if (setting) {
            const bool offs = std::any_of(r.sent.begin(), r.sent.end(),
                                          [](const SentEvent& e) { return (e.bytes[0] & 0xF0) == 0x80; });
            EXPECT_TRUE(offs) << type << " sends no note-off with " << setting->key << " at " << setting->value
                              << " (" << setting->reason << ")";
        }
    }
}

// ---------------------------------------------------------------------------
// Non-finite input

struct Poison
{
    const char* name;
    float value;
    // Every sample of the block, or one sample of one channel.
    bool everywhere;
};
const Poison kPoisons[] = {
    {"NaN in every sample", std::numeric_limits<float>::quiet_NaN(), true},
    {"one NaN", std::numeric_limits<float>::quiet_NaN(), false},
    {"one +infinity", std::numeric_limits<float>::infinity(), false},
    {"one -infinity", -std::numeric_limits<float>::infinity(), false},
};

// After one block of non-finite input the output is finite again from the
// next block on, for as long as anything the block left in a delay line or
// a filter could come round again. Non-finite parameter values are clamped
// before use, so writing them never makes the output non-finite at all.
// Loudness is the other cases' concern: here the output is held finite and
// free of denormals.
void nonFiniteInput(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 256;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ceiling = HUGE_VALF;

    // Parameters: every one NaN, then +infinity, then -infinity, a block each.
    {
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        const std::vector<int> parameters = valueParameters(rig.module());
        const float written[] = {nan, inf, -inf};
        const Rendered r = renderSignal(rig, Signal::Noise, 64 * block, block, rate, [&](int index) {
            if (index >= 8 && index < 8 + int(std::size(written)))
                for (int p : parameters)
                    rig.module()->setParameter(p, written[index - 8]);
        }, ceiling);
        EXPECT_EQ(r.fault, "") << type << " with every parameter written NaN, then +infinity, then -infinity";
    }

    if (!SuiteRig(type).takesAudio())
        return;
    for (const Poison& p : kPoisons) {
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        auto* effect = dynamic_cast<T8Effect*>(rig.module());
        const int tail = effect ? effect->tailFrames() : 0;
        // Long enough for the longest echo of the bad block to come round.
        const int poisoned = 8;
        const int after = std::min(std::max(2 * int(rate), tail), 10 * int(rate)) / block + 1;
        auto input = makeInput(Signal::Noise, (poisoned + 1 + after) * block, rate);
        if (p.everywhere) {
            for (auto& channel : input)
                std::fill(channel.begin() + poisoned * block, channel.begin() + (poisoned + 1) * block, p.value);
        } else {
            input[0][size_t(poisoned * block + block / 3)] = p.value;
        }
        std::string fault;
        const float* in[2] = {};
        for (int index = 0; index < poisoned + 1 + after && fault.empty(); ++index) {
            for (int c = 0; c < 2; ++c)
                in[c] = input[size_t(c)].data() + index * block;
            rig.processBlock(in, 2, block);
            if (index == poisoned)
                continue;
            if (std::string f = blockFault(rig, block, ceiling); !f.empty())
                fault = (index < poisoned ? "before" : std::to_string(index - poisoned) + " blocks after") +
                        std::string(" the bad block, ") + f;
        }
        EXPECT_EQ(fault, "") << type << " after a block of " << p.name << " (blocks of " << block << ")";
    }
}

// ---------------------------------------------------------------------------
// A lone click

// An effect fed one click and then silence rings on as long as its tail
// says it can: with the silence after the click flagged (a module may stop)
// and as plain zeros (it cannot know), the output is the same to within the
// silence floor, so stopping lost nothing audible; the plain-zeros output is
// below the floor once the tail has passed; no sample of either is
// subnormal.
void clickTail(const std::string& type)
{
    const int block = 256;
    const int clickAt = 3;
    for (float rate : {44100.0f, 96000.0f}) {
        int tail = 0;
        bool declared = false;
        Rendered runs[2];
        for (const bool flagged : {true, false}) {
            SuiteRig rig(type, rate, kMaxBlock);
            ASSERT_TRUE(rig.valid());
            prime(type, rig);
            if (auto* effect = dynamic_cast<T8Effect*>(rig.module())) {
                tail = effect->tailFrames();
                declared = true;
            }
            // The tail, its last block, and a quarter of a second to see it
            // end; no more than half a minute.
            const int frames = int(std::min<long long>(30LL * int(rate), (long long)tail + 2 * block + int(rate) / 4));
            std::vector<std::vector<float>> input(2, std::vector<float>(size_t(frames), 0.0f));
            for (auto& channel : input)
                channel[clickAt] = 1.0f;
            platform::seedRandom15(1);
            runs[flagged ? 0 : 1] = render(rig, &input, frames, block, {}, kCeiling, flagged);
        }
        const Rendered& flaggedRun = runs[0];
        const Rendered& zerosRun = runs[1];
        const std::string at = " at " + std::to_string(int(rate)) + " Hz, tail " + std::to_string(tail);
        EXPECT_EQ(flaggedRun.fault, "") << type << at << ", silence flagged";
        EXPECT_EQ(zerosRun.fault, "") << type << at << ", silence as plain zeros";
        for (int c = 0; c < ModuleRig::kChannels + 2; ++c) {
            const auto& a = zerosRun.channels[c];
            const auto& b = flaggedRun.channels[c];
            size_t lost = a.size();
            for (size_t i = 0; i < a.size() && lost == a.size(); ++i)
                if (std::fabs(a[i] - b[i]) > kSilence)
                    lost = i;
            EXPECT_EQ(lost, a.size()) << type << at << ", channel " << c << ": sample " << lost
                                      << " is " << (lost < a.size() ? a[lost] : 0.0f) << " with the silence as zeros but "
                                      << (lost < a.size() ? b[lost] : 0.0f) << " with it flagged";
            // Past the tail a module may stop at any time: it must be silent by then.
            if (!declared || size_t(tail) + block >= a.size())
                continue;
            const auto loud = std::find_if(a.begin() + tail + block, a.end(), [](float v) { return std::fabs(v) > kSilence; });
            EXPECT_TRUE(loud == a.end()) << type << at << ", channel " << c << ": " << *loud << " at sample "
                                         << (loud - a.begin()) << ", after the tail";
        }
    }
}

// ---------------------------------------------------------------------------
// Block lengths

// At 48 kHz and the defaults, blocks of 1, 7, 64 and 4096 frames give the
// same output within a small tolerance (-80 dB) and the same events at the same
// samples. An effect's input is a burst that falls silent in the middle of
// a block, silent blocks flagged, then a click after the silence; other
// types play scattered notes with the transport running.
void blockLengths(const std::string& type)
{
    const float rate = 48000.0f;
    const int frames = 16384;
    const int burstEnd = 5000;
    const int clickAt = 11000;
    const int blocks[] = {1, 7, 64, 4096};
    std::vector<std::vector<float>> input = makeInput(Signal::Noise, frames, rate);
    for (auto& channel : input) {
        std::fill(channel.begin() + burstEnd, channel.end(), 0.0f);
        channel[clickAt] = 1.0f;
    }
    // Glides and the fade-in after prepare step once per block by rule:
    // the run starts once they have settled, on plain zeros.
    const int settle = 2 * kMaxBlock;
    const std::vector<std::vector<float>> zeros(2, std::vector<float>(size_t(settle), 0.0f));
    std::vector<Rendered> runs;
    for (int block : blocks) {
        // Every run draws the same random numbers from its start, settling
        // included: a module that draws them per sample (tape flutter) must
        // come out of the settling in the same state.
        platform::seedRandom15(1);
        SuiteRig rig(type, rate, kMaxBlock);
        ASSERT_TRUE(rig.valid());
        prime(type, rig);
        render(rig, rig.takesAudio() ? &zeros : nullptr, settle, block);
        rig.clearSent();
        platform::seedRandom15(1);
        // Loudness is the stream case's concern; here the output is compared.
        if (rig.takesAudio()) {
            runs.push_back(render(rig, &input, frames, block, {}, HUGE_VALF, true));
        } else {
            rig.setTransport(true);
            queueNotes(rig, Signal::Noise, frames, rate);
            runs.push_back(render(rig, nullptr, frames, block, {}, HUGE_VALF));
        }
        EXPECT_EQ(runs.back().fault, "") << type << " in blocks of " << block;
    }
    const Rendered& first = runs[0];
    for (size_t k = 1; k < runs.size(); ++k) {
        const Rendered& again = runs[k];
        for (int c = 0; c < ModuleRig::kChannels + 2; ++c) {
            const auto& a = first.channels[c];
            const auto& b = again.channels[c];
            size_t at = a.size();
            float worst = 0.0f;
            for (size_t i = 0; i < a.size(); ++i) {
                const float d = std::fabs(a[i] - b[i]);
                if (d > 1e-4f * std::max(1.0f, std::fabs(a[i])) && !(d <= worst)) {
                    if (at == a.size())
                        at = i;
                    worst = d;
                }
            }
            EXPECT_EQ(at, a.size()) << type << ", channel " << c << ": blocks of " << blocks[k] << " differ from blocks of "
                                    << blocks[0] << " from sample " << at << " (" << (at < a.size() ? a[at] : 0.0f)
                                    << " against " << (at < a.size() ? b[at] : 0.0f) << "), by up to " << worst;
        }
        size_t event = 0;
        while (event < first.sent.size() && event < again.sent.size() && first.sent[event] == again.sent[event])
            ++event;
        EXPECT_TRUE(event == first.sent.size() && event == again.sent.size())
            << type << ": blocks of " << blocks[k] << " send other events than blocks of " << blocks[0] << " ("
            << first.sent.size() << " and " << again.sent.size() << " events, the first difference at event " << event
            << (event < first.sent.size() ? ", sample " + std::to_string(first.sent[event].sample) : std::string())
            << (event < again.sent.size() ? " against " + std::to_string(again.sent[event].sample) : std::string())
            << ")";
    }
}

// ---------------------------------------------------------------------------
// Data items

// The four-character data codes modules answer (state chunks, meters, views
// and play positions); small numbers are probed as a range.
const std::int32_t kDataCodes[] = {
    nox::fourcc("B3ta"), nox::fourcc("CADi"), nox::fourcc("CADs"), nox::fourcc("KNEE"), nox::fourcc("LAH5"),
    nox::fourcc("PADs"), nox::fourcc("PRuh"), nox::fourcc("PTCC"), nox::fourcc("PitA"), nox::fourcc("T8ls"),
    nox::fourcc("T8ms"), nox::fourcc("T8pb"), nox::fourcc("T8pv"), nox::fourcc("T8sd"), nox::fourcc("T8so"),
    nox::fourcc("T8sr"), nox::fourcc("WfOv"), nox::fourcc("acnt"), nox::fourcc("adds"), nox::fourcc("auqu"),
    nox::fourcc("aush"), nox::fourcc("auxM"), nox::fourcc("auxo"), nox::fourcc("beat"), nox::fourcc("butn"),
    nox::fourcc("carp"), nox::fourcc("cech"), nox::fourcc("chgd"), nox::fourcc("crev"), nox::fourcc("crps"),
    nox::fourcc("crst"), nox::fourcc("curp"), nox::fourcc("dels"), nox::fourcc("dfvl"), nox::fourcc("disp"),
    nox::fourcc("dmf2"), nox::fourcc("edit"), nox::fourcc("ele1"), nox::fourcc("ele2"), nox::fourcc("esbf"),
    nox::fourcc("grve"), nox::fourcc("keyr"), nox::fourcc("lfo "), nox::fourcc("lnct"), nox::fourcc("lpfr"),
    nox::fourcc("ltcy"), nox::fourcc("ltmo"), nox::fourcc("menu"), nox::fourcc("met2"), nox::fourcc("metr"),
    nox::fourcc("mgrv"), nox::fourcc("movs"), nox::fourcc("nRen"), nox::fourcc("nwgr"), nox::fourcc("omtl"),
    nox::fourcc("omtr"), nox::fourcc("patt"), nox::fourcc("pdch"), nox::fourcc("ptch"), nox::fourcc("rand"),
    nox::fourcc("reci"), nox::fourcc("redr"), nox::fourcc("ress"), nox::fourcc("rmtl"), nox::fourcc("rmtr"),
    nox::fourcc("rtmo"), nox::fourcc("scal"), nox::fourcc("seve"), nox::fourcc("slA1"), nox::fourcc("slA4"),
    nox::fourcc("slB1"), nox::fourcc("slB4"), nox::fourcc("slvw"), nox::fourcc("stld"), nox::fourcc("strt"),
    nox::fourcc("text"), nox::fourcc("tran"), nox::fourcc("trig"), nox::fourcc("trlv"), nox::fourcc("tune"),
    nox::fourcc("txTg"), nox::fourcc("untr"), nox::fourcc("updt"), nox::fourcc("vwpt"),
};
constexpr int kDataRange = 1024;

// Data items that a read changes by design: display feeds that decay or
// are taken by each read. Their answers are still read whole, twice, but
// not compared. A null type stands for every type. Each needs its reason.
struct ChangedByReading
{
    const char* type;
    std::int32_t id;
    const char* reason;
};
const ChangedByReading kChangedByReading[] = {
    {nullptr, nox::fourcc("CADs"), "a controller display's values: each read lets them decay"},
    {nullptr, nox::fourcc("PADs"), "the pad lights: each read lets them decay"},
    {nullptr, nox::fourcc("stld"), "the step light: each read takes the step flag and lets the light fall"},
    {nullptr, nox::fourcc("metr"), "a meter: peaks decay and lowest gains start again at each read"},
    {nullptr, nox::fourcc("met2"), "a gain meter: the lowest gain starts again at each read"},
    {nullptr, nox::fourcc("omtl"), "the left output meter: its held peak decays at each read"},
    {nullptr, nox::fourcc("omtr"), "the right output meter: its held peak decays at each read"},
    {"DrumModule", 17, "the last pad triggered since the previous read, which the read sets back to none"},
    {"NOXDrumModule", 15, "the last pad triggered since the previous read, which the read sets back to none"},
    {"DrumSynth", 282, "the changed flag, which the read clears"},
};

bool changedByReading(const std::string& type, std::int32_t id)
{
    return std::any_of(std::begin(kChangedByReading), std::end(kChangedByReading), [&](const ChangedByReading& c) {
        return c.id == id && (!c.type || type == c.type);
    });
}

std::string dataName(std::int32_t id)
{
    const auto code = std::uint32_t(id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    const bool printable = id >= kDataRange && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    return "data item " + (printable ? "'" + text + "'" : std::to_string(id));
}

// The texts of a content path list, which the caller owns and frees.
std::vector<std::string> takePathList(const void* answer)
{
    std::vector<std::string> texts;
    auto* head = static_cast<ContentPathNode*>(const_cast<void*>(answer));
    for (const ContentPathNode* n = head; n; n = n->next)
        texts.push_back(n->path + "|" + n->name);
    delete head;
    return texts;
}

// Every data item a type answers stays valid until the next call on the
// module: read once and copied, it reads the same when asked again at once
// (under the address sanitizer, an answer that points at freed memory or a
// dead temporary stops the run). An id that is not answered gives null and
// a length of 0. The content path lists ('T8ls', 'T8ms') are the caller's:
// both are freed, and the two lists name the same files.
void dataItems(const std::string& type)
{
    const float rate = 48000.0f;
    const int block = 512;
    SuiteRig rig(type, rate, kMaxBlock);
    ASSERT_TRUE(rig.valid());
    prime(type, rig);
    // Meters, views and play positions hold something once it has played;
    // what it played is other cases' concern.
    renderSignal(rig, Signal::Noise, 16 * block, block, rate);
    rig.module()->idle();

    std::set<std::int32_t> ids;
    for (int id = 0; id < kDataRange; ++id)
        ids.insert(id);
    ids.insert(std::begin(kDataCodes), std::end(kDataCodes));
    for (int n = 0; n < 64; ++n) {
        const int chunk = rig.module()->getStateChunkId(n);
        if (chunk == 0)
            break;
        ids.insert(chunk);
    }
    vxDSP* module = rig.module();
    for (const std::int32_t id : ids) {
        const std::string name = dataName(id);
        int length = -1;
        const void* data = module->getData(id, &length);
        if (!data) {
            EXPECT_EQ(length, 0) << type << " answers no " << name << " but a length of " << length;
            continue;
        }
        ASSERT_GE(length, 0) << type << " " << name;
        ASSERT_LT(length, 1 << 28) << type << " " << name;
        if (id == nox::fourcc("T8ls") || id == nox::fourcc("T8ms")) {
            const std::vector<std::string> first = takePathList(data);
            int again = 0;
            const std::vector<std::string> second = takePathList(module->getData(id, &again));
            EXPECT_EQ(first, second) << type << " " << name;
            continue;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        const std::vector<unsigned char> copy(bytes, bytes + length);
        int again = -1;
        const void* second = module->getData(id, &again);
        const bool changes = changedByReading(type, id);
        if (!changes) {
            ASSERT_EQ(again, length) << type << " " << name << " changes its length when asked again at once";
            ASSERT_NE(second, nullptr) << type << " " << name << " is answered once only";
        }
        if (!second || again < 0)
            continue;
        const auto* secondBytes = static_cast<const unsigned char*>(second);
        const std::vector<unsigned char> secondCopy(secondBytes, secondBytes + again);
        if (changes)
            continue;
        const auto differs = std::mismatch(copy.begin(), copy.end(), secondCopy.begin());
        EXPECT_TRUE(differs.first == copy.end())
            << type << " " << name << " reads otherwise when asked again at once, from byte "
            << (differs.first - copy.begin()) << " of " << length;
    }
}

// ---------------------------------------------------------------------------
// Records by name

// Valid as the name of an XML element: a letter or '_' first, then letters,
// digits, '_', '-' and '.'.
bool xmlName(const char* key)
{
    if (!key || !(std::isalpha(static_cast<unsigned char>(*key)) || *key == '_'))
        return false;
    for (const char* k = key; *k; ++k)
        if (!std::isalnum(static_cast<unsigned char>(*k)) && *k != '_' && *k != '-' && *k != '.')
            return false;
    return true;
}

// The value text a patch XML holds for a typed record at `value`.
std::string storedText(const vxParameterType* t, float value)
{
    char text[vxParameterType::kTextSize] = {};
    int choices = 0;
    if (t->getStepCount() > 0 && t->getChoices(&choices) && choices > 0)
        t->getValueText(text, value);
    else if (t->getStepCount() > 0)
        std::snprintf(text, sizeof text, "%d", t->toIndex(value));
    else
        std::snprintf(text, sizeof text, "%.8f", double(value));
    return text;
}

// Every typed record is found by its key: its key is a name the patch XML
// can hold as an element and no other record has it; a one-part patch XML
// that sets each record by name gives each the value it holds set directly,
// and the patch stores it: written and read again, the value stays (on its
// step, for a stepped one).
void recordsByName(const std::string& type)
{
    SuiteRig direct(type);
    ASSERT_TRUE(direct.valid());
    vxDSP* module = direct.module();
    std::map<std::string, int> byKey;
    std::vector<int> named;
    for (int index : valueParameters(module)) {
        const char* key = module->getParameterInfo(index)->key;
        if (!key || !*key)
            continue;
        EXPECT_TRUE(xmlName(key)) << type << " record " << index << " has a key no patch XML element can carry: \""
                                  << key << "\"";
        const auto [first, fresh] = byKey.emplace(key, index);
        EXPECT_TRUE(fresh) << type << " records " << first->second << " and " << index << " share the key " << key;
        EXPECT_EQ(module->findParameterIndex(key, 0), fresh ? index : first->second) << type << " record " << index;
        if (fresh && xmlName(key))
            named.push_back(index);
    }

    // A value off the default for each: another step, or a value a quarter away.
    for (int index : named) {
        const vxParameterInfo* r = module->getParameterInfo(index);
        const vxParameterType* t = r->type;
        float value = r->defaultValue < 0.5f ? r->defaultValue + 0.25f : r->defaultValue - 0.25f;
        if (t->getStepCount() > 0) {
            const int step = t->toIndex(r->defaultValue);
            value = t->fromIndex(step > t->firstIndex() ? step - 1 : step + 1);
        }
        direct.patch()->setPartParameter(0, index, value);
    }
    // Each as the patch XML writes it, with the type the record has once all are set.
    std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"Part\">";
    std::map<int, float> expected;
    for (int index : named) {
        const vxParameterInfo* r = module->getParameterInfo(index);
        expected[index] = module->getParameter(index);
        xml += std::string("<") + r->key + ">" + storedText(r->type, expected[index]) + "</" + r->key + ">";
    }
    xml += "</T8Part></T8Patch>";

    T8Patch* loaded = direct.instance()->createPatch(xml.c_str(), int(xml.size()));
    ASSERT_NE(loaded, nullptr) << xml.substr(0, 400);
    ASSERT_EQ(loaded->getPartCount(), 1);
    vxDSP* byName = loaded->getPart(0);
    auto sameValue = [](vxDSP* m, int index, float value) {
        const vxParameterType* t = m->getParameterInfo(index)->type;
        const float held = m->getParameter(index);
        return t->getStepCount() > 0 ? t->toIndex(held) == t->toIndex(value) : held == value;
    };
    for (const auto& [index, value] : expected)
        EXPECT_TRUE(sameValue(byName, index, value)) << type << " record " << parameterName(byName, index)
                                                     << " set by name to " << value << " holds "
                                                     << byName->getParameter(index);

    int length = 0;
    const char* text = loaded->writeState(&length);
    ASSERT_NE(text, nullptr);
    const std::string stored(text, size_t(length));
    T8Patch* reloaded = direct.instance()->createPatch(stored.c_str(), length);
    ASSERT_NE(reloaded, nullptr) << stored.substr(0, 400);
    for (const auto& [index, value] : expected) {
        const vxParameterInfo* r = byName->getParameterInfo(index);
        // Only values off the default are written.
        if (byName->getParameter(index) != r->defaultValue) {
            EXPECT_NE(stored.find(std::string("<") + r->key + ">"), std::string::npos)
                << type << " record " << parameterName(byName, index) << " set by name is not stored";
        }
        EXPECT_TRUE(sameValue(reloaded->getPart(0), index, byName->getParameter(index)))
            << type << " record " << parameterName(byName, index) << " set by name to " << value
            << " reads back as " << reloaded->getPart(0)->getParameter(index);
    }
    direct.instance()->startPatch(loaded); // the instance frees them
    direct.instance()->startPatch(reloaded);
}

bool takesMidi(const ModuleRig& rig) { return rig.takesMidi(); }

const Case kCases[] = {
    {"Streams", anyModule, streams},
    {"ParameterSweep", anyModule, parameterSweep},
    {"RepeatsAfterReset", anyModule, repeatsAfterReset},
    {"ValueTexts", anyModule, valueTexts},
    {"PatchXmlRoundTrip", anyModule, patchXmlRoundTrip},
    {"OutOfRangeValues", anyModule, outOfRangeValues},
    {"HalfStepsAgree", anyModule, halfStepsAgree},
    {"Realtime", anyModule, realtime},
    {"EffectTail", takesAudio, effectTail},
    {"StandsAlone", anyModule, standsAlone},
    {"WritesFromASecondThread", anyModule, writesFromASecondThread},
    {"RingsOnBounded", takesAudio, ringsOnBounded},
    {"NoteOffPaths", takesMidi, noteOffPaths},
    {"NonFiniteInput", anyModule, nonFiniteInput},
    {"ClickTail", takesAudio, clickTail},
    {"BlockLengths", anyModule, blockLengths},
    {"DataItems", anyModule, dataItems},
    {"RecordsByName", anyModule, recordsByName},
};

// Exemptions by type name; each needs its reason.
struct NameExemption
{
    const char* type;
    const char* caseName;
    const char* reason;
};
const char* const kTestTone =
    "a test-tone generator: it adds its tone to every block, input or not, and has no tail to run out";
const char* const kHostInput =
    "it plays the host's input, which the rig takes away with the buffers of a block it flags silent; a host "
    "always hands its input buffers, so the flag never cuts it there";
const std::vector<NameExemption> kExemptByName = {
    {"SurroundTester", "EffectTail", kTestTone},
    {"SurroundTester", "ClickTail", kTestTone},
    {"AudioInput", "ClickTail", kHostInput},
    {"AudioInput", "BlockLengths", kHostInput},
};

// Faults these cases found that are not mended yet: each is skipped with
// its finding, so a new fault elsewhere still fails the suite. Mending one
// means taking its line out.
struct OpenFault
{
    const char* type;
    const char* caseName;
    const char* finding;
};
const std::vector<OpenFault> kOpenFaults = {};

std::vector<std::string> builtTypeNames()
{
    std::vector<std::string> names;
    for (const ModuleTypeEntry* type : builtModuleTypes())
        names.push_back(type->typeName);
    return names;
}

using ContractParam = std::tuple<std::string, int>;

class ModuleContract : public ::testing::TestWithParam<ContractParam>
{
protected:
    // Modules draw from the engine's per-thread generator: every case starts
    // from the same state, so what a case sees does not depend on the cases
    // that ran before it on this thread (shuffled or filtered runs).
    void SetUp() override { platform::seedRandom15(1); }
};

TEST_P(ModuleContract, Holds)
{
    const auto& [type, caseIndex] = GetParam();
    const Case& c = kCases[caseIndex];
    {
        SuiteRig rig(type);
        ASSERT_TRUE(rig.valid()) << type << " builds no module from a one-part patch";
        if (!c.fits(rig))
            GTEST_SKIP() << c.name << " does not fit category " << rig.category();
    }
    for (const NameExemption& e : kExemptByName)
        if (type == e.type && std::strcmp(c.name, e.caseName) == 0)
            GTEST_SKIP() << type << " is exempt from " << c.name << ": " << e.reason;
    for (const OpenFault& f : kOpenFaults)
        if (type == f.type && std::strcmp(c.name, f.caseName) == 0)
            GTEST_SKIP() << type << " has an open fault in " << c.name << ": " << f.finding;
    c.run(type);
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltType, ModuleContract,
                         ::testing::Combine(::testing::ValuesIn(builtTypeNames()),
                                            ::testing::Range(0, int(std::size(kCases)))),
                         [](const ::testing::TestParamInfo<ContractParam>& info) {
                             return std::get<0>(info.param) + "_" + kCases[std::get<1>(info.param)].name;
                         });

// The events the suite accepts from a MIDI part: what the engine's parts
// send, 0x80 cut velocities and transpositions included, and nothing else.
TEST(ModuleContractEvents, WhatAPartMaySend)
{
    auto record = [](unsigned char kind, unsigned char a, unsigned char b, int floatAt = -1, float value = 0.0f) {
        PartEvent e{};
        e.bytes[0] = kind;
        e.bytes[1] = a;
        e.bytes[2] = b;
        if (floatAt >= 0)
            e.writeFloat(floatAt, value);
        return e;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        PartEvent event;
        bool accepted;
    } cases[] = {
        {"note-off", record(0x80, 60, 0), true},
        {"note-off that cuts", record(0x80, 60, 0x80), true},
        {"glide controller", record(0xB0, 84, 0x80), true},
        {"note-on of velocity 0x80", record(0x90, 60, 0x80), false},
        {"other controller at 0x80", record(0xB0, 7, 0x80), false},
        {"key above 127", record(0x80, 0x80, 0), false},
        {"system message", record(0xF0, 0, 0), false},
        {"engine note", record(kEventStep, 48, 100, 12, 1.0f), true},
        {"engine note with a level that is no number", record(kEventStep, 48, 100, 12, nan), false},
        {"extended note, cut velocity", record(kEventNoteOnExtended, 48, 0x80), false},
        {"transposition", record(0x20, 0, 0, 4, -12.0f), true},
        {"transposition that is no number", record(0x20, 0, 0, 4, nan), false},
        {"pitch event", record(kEventPitch, 2, 2, 4, 0.5f), true},
        {"unknown engine kind", record(0x40, 0, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::malformedEvent(c.event.bytes).empty(), c.accepted) << c.what;
}

// The probe is linked in and sees what the real-time case must not do.
TEST(RealtimeProbe, SeesAllocationsAndLocks)
{
    std::mutex mutex;
    testsupport::RealtimeProbe probe;
    auto* allocated = new std::vector<int>(64);
    delete allocated;
    mutex.lock();
    mutex.unlock();
    probe.stop();
    EXPECT_GE(probe.allocations(), 2);
    EXPECT_GE(probe.locks(), 1);
}

TEST(ModuleContractTypes, AreTheBuiltOnes)
{
    const std::vector<std::string> expected(std::begin(testsupport::kBuiltModuleTypes),
                                            std::end(testsupport::kBuiltModuleTypes));
    std::vector<std::string> built = builtTypeNames();
    std::vector<std::string> sortedExpected = expected;
    std::sort(built.begin(), built.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(built, sortedExpected);
}

} // namespace
