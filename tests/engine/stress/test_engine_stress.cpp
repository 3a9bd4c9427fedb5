// The whole engine used as a busy host uses it: eight instances, each running
// a patch that holds a part of every built module type (effects after an
// "AudioInput" part, instruments on the host's MIDI, each MIDI module feeding
// an instrument of its own), are processed by four audio threads that take
// whichever instance is free, with host MIDI, transport changes and
// automation inside their blocks. Meanwhile an editor thread replaces parts,
// reads and sets every type's data items, types parameter texts, saves and
// loads part and patch states and moves parameters, and a host thread sends
// automation through each instance's host parameter list.
//
// Run under the thread and address sanitizer builds it is the judge of the
// engine's thread rule; in every build a probe after each part checks that
// the part's output stays finite, so a fault is told by its module type.
//
// ZOKA_STRESS_SECONDS sets the length (3 seconds by default).
// ZOKA_STRESS_SKIP leaves acts out, to tell findings apart: a comma list of
// replace, data, text, state, move, automation, midi.
#include "StressProbe.h"

#include "support/BuiltModuleTypes.h"
#include "support/ModulePrimers.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/ThreadRole.h"
#include "engine/modules/EngineModules.h"
#include "shell/Router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;

namespace {

constexpr int kUnits = 8;
constexpr int kAudioThreads = 4;
constexpr double kTempo = 120.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr unsigned kTransportStopped = 2;
constexpr unsigned kTransportStarted = 4;
// The host's idle timer.
constexpr auto kIdleInterval = std::chrono::milliseconds(40);
// Typed parameters of each part published as host parameters.
constexpr int kRoutedPerPart = 2;
// Data item ids asked of every type to learn which it answers: the numbered
// items of the largest tables fit below this.
constexpr int kAskedIds = 2048;

// Rates from the lowest the engine takes up, and block limits from small to
// the largest; blocks of other lengths come inside each limit. The highest
// rates are left to the module suites: their buffers would make the start of
// every run long.
struct UnitSetup
{
    float rate;
    int maxBlock;
};
constexpr UnitSetup kSetups[kUnits] = {
    {44100.0f, 512}, {48000.0f, 256},  {96000.0f, 1024}, {22050.0f, 128},
    {16000.0f, 64},  {24000.0f, 2048}, {32000.0f, 333},  {44100.0f, 4096},
};

// What a MIDI module plays into, where an instrument of its kind exists.
const std::map<std::string, std::string> kTargets = {
    {"SimpleDrumSequencer", "DrumModule"},
    {"DrumPlayer", "NOXDrumModule"},
    {"SliceSequencer", "SlicePlayer"},
    {"RexPlayer", "SlicePlayer"},
};
constexpr const char* kDefaultTarget = "TestSynth";

// Four-character ids the engine's modules answer for their editors, besides
// their numbered items. The content lists ('T8ls', 'T8ms') are left out: the
// caller owns what they answer.
constexpr const char* kCodedIds[] = {
    "B3ta", "CADi", "CADs", "LAH5", "PTCC", "WfOv", "PADs", "PitA", "PRuh", "KNEE", "T8pv", "T8pb",
    "acnt", "adds", "aush", "auqu", "beat", "butn", "carp", "cech", "chgd", "crev", "crps", "crst",
    "curp", "dels", "dfvl", "disp", "dmf2", "edit", "ele1", "ele2", "esbf", "grve", "imai", "keyr",
    "lfo ", "lnct", "lpfr", "ltcy", "ltmo", "menu", "met2", "metr", "mgrv", "movs", "nRen", "omtl",
    "omtr", "patt", "pdch", "prer", "ptch", "rand", "reci", "reco", "redr", "ress", "rmtl", "rmtr",
    "rtmo", "scal", "seve", "slA1", "slA4", "slB1", "slB4", "slvw", "stld", "strt", "tran", "trig",
    "trlv", "tune", "txTg", "untr", "updt", "vwpt",
};
// Ids answered with the address of a live object of the module (a
// randomizer, a buffer) rather than with data: asked, but not copied.
constexpr const char* kObjectIds[] = {"rand", "esbf"};

std::int32_t codeOf(const char* text)
{
    return static_cast<std::int32_t>(std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
                                     std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3])));
}

double stressSeconds()
{
    const char* text = std::getenv("ZOKA_STRESS_SECONDS");
    const double seconds = text ? std::atof(text) : 3.0;
    return seconds > 0.0 ? seconds : 3.0;
}

// The acts ZOKA_STRESS_SKIP leaves out.
struct Acts
{
    bool replace = true, data = true, text = true, state = true, move = true, automation = true, midi = true;

    static Acts fromEnvironment()
    {
        Acts acts;
        const char* text = std::getenv("ZOKA_STRESS_SKIP");
        std::stringstream list(text ? text : "");
        for (std::string word; std::getline(list, word, ',');) {
            if (word == "replace")
                acts.replace = false;
            else if (word == "data")
                acts.data = false;
            else if (word == "text")
                acts.text = false;
            else if (word == "state")
                acts.state = false;
            else if (word == "move")
                acts.move = false;
            else if (word == "automation")
                acts.automation = false;
            else if (word == "midi")
                acts.midi = false;
        }
        return acts;
    }
};

// What the editor does with one type: its typed parameters, the data items
// a stored patch keeps (set again from their stored form) and every id it
// answers (read).
struct TypeItems
{
    std::vector<int> typed;
    std::vector<int> stored;
    std::vector<int> answered;
    std::vector<int> objects;
};

// Data items that load content from files the test does not provide (or
// that start long work on the editor thread): their stored form names
// content that is not there, so they are read but not set again.
bool loadsFiles(const vxParameterInfo& record)
{
    static const char* const kWords[] = {"Path", "path", "File", "file", "Folder", "folder", "Content", "Kit", "Import"};
    if (!record.key)
        return false;
    for (const char* word : kWords)
        if (std::strstr(record.key, word))
            return true;
    return false;
}

TypeItems learnItems(vxDSP* module)
{
    TypeItems items;
    const int total = module->getParameterCount(true);
    for (int i = 0; i < total; ++i) {
        const vxParameterInfo* r = module->getParameterInfo(i);
        if (!r)
            continue;
        if (r->type)
            items.typed.push_back(i);
        else if (r->key && !loadsFiles(*r))
            items.stored.push_back(i);
    }
    std::vector<int> ids;
    for (int id = 0; id < kAskedIds; ++id)
        ids.push_back(id);
    for (const char* code : kCodedIds)
        ids.push_back(codeOf(code));
    for (int id : ids) {
        int length = 0;
        if (!module->getData(id, &length) || length <= 0)
            continue;
        const bool object = std::any_of(std::begin(kObjectIds), std::end(kObjectIds),
                                        [id](const char* code) { return codeOf(code) == id; });
        (object ? items.objects : items.answered).push_back(id);
    }
    return items;
}

// One part of a stress patch that the editor works on.
struct PartRef
{
    int index = 0;
    std::string type;
};

struct Unit
{
    vxStreamInfo info;
    Router* router = nullptr;
    T8Instance* instance = nullptr; // the router's once attached
    bool attached = false;
    T8Patch* patch = nullptr;
    std::vector<PartRef> parts;
    std::vector<stress::StressProbe*> probes;
    int ownParameters = 0;
    int routed = 0;
    int maxBlock = 0;

    std::atomic<bool> busy{false};
    // The audio side's own, passed between audio threads by `busy`.
    std::vector<float> in[2], out[2];
    long block = 0;
    std::uint32_t noise = 1;
    double phase = 0.0;
    bool stopped = false;

    std::atomic<long> blocks{0};
    std::atomic<long> silentBlocks{0};
    std::atomic<long> nonFiniteBlocks{0};

    bool claim()
    {
        bool expected = false;
        return busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    void releaseClaim() { busy.store(false, std::memory_order_release); }
};

std::string partXml(const std::string& type, int n, int children)
{
    std::string xml = "<T8Part Type=\"" + type + "\" Name=\"" + type + "#" + std::to_string(n) + "\" id=\"part" +
                      std::to_string(n) + "\"";
    if (children > 0)
        xml += " Children=\"" + std::to_string(children) + "\"";
    return xml + "/>";
}

// The patch: the host's audio in, then every effect and every instrument,
// each followed by its probe, then every MIDI module with its instrument and
// that instrument's probe nested under it.
std::string stressPatchXml(int unit)
{
    std::vector<std::string> effects, instruments, midi;
    for (const char* type : testsupport::kBuiltModuleTypes) {
        const std::string name = type;
        if (name == "AudioInput")
            continue;
        const ModuleTypeEntry* entry = findModuleType(type);
        if (!entry)
            continue;
        if (entry->category == kCategoryMidiKeepsSolo || entry->category == kCategoryMidiBypassed)
            midi.push_back(name);
        else if (entry->category == kCategoryInstrument)
            instruments.push_back(name);
        else
            effects.push_back(name);
    }
    std::string xml = "<T8Patch Version=\"1.0\" id=\"stress" + std::to_string(unit) + "\">";
    int n = 0;
    const std::string probe = stress::StressProbe::kTypeName;
    auto add = [&](const std::string& type) {
        xml += partXml(type, n++, 0);
        xml += partXml(probe, n++, 0);
    };
    add("AudioInput");
    for (const std::string& type : effects)
        add(type);
    for (const std::string& type : instruments)
        add(type);
    for (const std::string& type : midi) {
        xml += partXml(type, n++, 2);
        const auto target = kTargets.find(type);
        add(target != kTargets.end() ? target->second : kDefaultTarget);
    }
    return xml + "</T8Patch>";
}

// The noise and tone the host feeds in: half a second on, half off, so
// effects that rest on silence rest and start again.
void fillInput(Unit& u, int frames)
{
    const double step = kTwoPi * 220.0 / u.info.sampleRate;
    const long halfSecond = static_cast<long>(u.info.sampleRate / 2.0f);
    for (int i = 0; i < frames; ++i) {
        u.noise = u.noise * 1664525u + 1013904223u;
        const long at = static_cast<long>(u.info.position * u.info.samplesPerBeat) + i;
        const bool on = (at / std::max(1L, halfSecond)) % 2 == 0;
        const float noise = static_cast<float>(static_cast<std::int32_t>(u.noise)) / 2147483648.0f;
        const float tone = static_cast<float>(std::sin(u.phase));
        u.phase = std::fmod(u.phase + step, kTwoPi);
        const float x = on ? 0.25f * tone + 0.05f * noise : 0.0f;
        u.in[0][static_cast<size_t>(i)] = x;
        u.in[1][static_cast<size_t>(i)] = on ? 0.25f * tone - 0.05f * noise : 0.0f;
    }
}

// Lengths within the unit's limit, cycled: whole, one frame, odd ones.
int blockLength(const Unit& u)
{
    const int m = u.maxBlock;
    const int lengths[] = {m, 1, m / 2 + 1, 37, m / 4, 3, m - 1, 64};
    return std::clamp(lengths[u.block % 8], 1, m);
}

void sendMidi(Unit& u, unsigned char status, unsigned char data1, unsigned char data2)
{
    const unsigned char event[4] = {status, static_cast<unsigned char>(data1 & 0x7F),
                                    static_cast<unsigned char>(data2 & 0x7F), 0};
    u.instance->receiveEvent(event, 0, true);
}

// The host's events of one block: notes over the keyboard, each let go four
// blocks later, controllers (sustain among them), bend and pressure.
void blockMidi(Unit& u)
{
    const long b = u.block;
    auto key = [](long n) { return static_cast<unsigned char>(36 + (n * 7) % 60); };
    if (b >= 4)
        sendMidi(u, 0x80, key(b - 4), 0);
    sendMidi(u, 0x90, key(b), static_cast<unsigned char>(40 + (b * 13) % 88));
    static const unsigned char kControllers[] = {1, 7, 10, 11, 64, 71, 74, 91};
    if (b % 3 == 0)
        sendMidi(u, 0xB0, kControllers[(b / 3) % 8], static_cast<unsigned char>((b * 29) % 128));
    if (b % 5 == 0)
        sendMidi(u, 0xE0, static_cast<unsigned char>(b * 31), static_cast<unsigned char>((b * 3) % 128));
    if (b % 11 == 0)
        sendMidi(u, 0xD0, static_cast<unsigned char>((b * 17) % 128), 0);
    if (b % 509 == 508)
        sendMidi(u, 0xB0, 123, 0);
}

// One host block, as a host adapter plays it: the engine held for the whole
// call (a block that meets a load goes out silent and its events are
// dropped), events, transport and automation inside it, then the audio.
void playBlock(Unit& u, const Acts& acts)
{
    AudioThreadScope audioThread;
    const int frames = blockLength(u);
    fillInput(u, frames);
    const bool held = u.instance->beginAudioHold();
    if (held) {
        if (u.block % 701 == 700 && !u.stopped) {
            u.info.playing = 0;
            u.stopped = true;
            u.instance->transportChanged(kTransportStopped, 0.0f);
        } else if (u.stopped) {
            u.info.playing = 1;
            u.stopped = false;
            u.instance->transportChanged(kTransportStarted, 0.0f);
        }
        if (acts.midi)
            blockMidi(u);
        if (acts.automation && u.routed > 0) {
            for (int k = 0; k < 3; ++k) {
                const long h = (u.block * 5 + k * 97) % u.routed;
                u.router->setParameterHeld(u.ownParameters + static_cast<int>(h),
                                           static_cast<float>((u.block + k) % 9) / 8.0f);
            }
        }
    } else {
        u.silentBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    float* inputs[2] = {u.in[0].data(), u.in[1].data()};
    float* outputs[2] = {u.out[0].data(), u.out[1].data()};
    unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
    u.router->process(inputs, outputs, frames, &flags, 0);
    if (held)
        u.instance->endAudioHold();
    u.info.advance(frames);
    ++u.block;
    bool finite = true;
    for (const auto& channel : u.out)
        for (int i = 0; i < frames; ++i)
            finite = finite && std::isfinite(channel[static_cast<size_t>(i)]);
    if (!finite)
        u.nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
    u.blocks.fetch_add(1, std::memory_order_relaxed);
}

// Counts of what the editor and the host thread did.
struct Tally
{
    long visits = 0, replaced = 0, refused = 0, dataSet = 0, dataRead = 0, texts = 0, loads = 0, moves = 0;
    long idles = 0;
    std::atomic<long> hostWrites{0};
};

class EngineStress : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerEngineModules();
        stress::StressProbe::registerType();
    }

    void TearDown() override
    {
        for (auto& u : units) {
            if (!u)
                continue;
            if (u->instance)
                u->instance->setProcessingActive(false);
            if (u->instance && !u->attached)
                u->instance->release();
            if (u->router)
                u->router->release();
            u.reset();
        }
    }

    // Builds, primes, routes and starts one unit.
    void build(int n)
    {
        units[static_cast<size_t>(n)] = std::make_unique<Unit>();
        Unit& u = *units[static_cast<size_t>(n)];
        u.maxBlock = kSetups[n].maxBlock;
        u.info.sampleRate = kSetups[n].rate;
        u.info.maxBlockSize = u.maxBlock;
        u.info.inputChannels = 2;
        u.info.outputChannels = 2;
        u.info.setTempo(&kTempo);
        u.info.playing = 1;
        for (int c = 0; c < 2; ++c) {
            u.in[c].assign(static_cast<size_t>(u.maxBlock), 0.0f);
            u.out[c].assign(static_cast<size_t>(u.maxBlock), 0.0f);
        }
        u.noise = static_cast<std::uint32_t>(n + 1);
        u.instance = new T8Instance(nullptr, &u.info);
        u.router = new Router(nullptr);
        ASSERT_TRUE(u.instance->prepare(&u.info));
        const std::string xml = stressPatchXml(n);
        u.patch = u.instance->createPatch(xml.data(), static_cast<int>(xml.size()));
        ASSERT_NE(u.patch, nullptr);
        u.instance->startPatch(u.patch);

        for (int i = 0; i < u.patch->getPartCount(); ++i) {
            const std::string type = u.patch->getPartType(i) ? u.patch->getPartType(i) : "";
            vxDSP* module = u.patch->getPart(i);
            ASSERT_NE(module, nullptr) << type;
            if (type == stress::StressProbe::kTypeName) {
                auto* probe = dynamic_cast<stress::StressProbe*>(module);
                ASSERT_NE(probe, nullptr);
                ASSERT_GT(i, 0);
                probe->watch(u.patch->getPartType(i - 1));
                u.probes.push_back(probe);
                continue;
            }
            testsupport::primeModule(type, module);
            u.parts.push_back({i, type});
            if (!items.count(type))
                items[type] = learnItems(module);
            // The first few typed public parameters go to the host.
            int routed = 0;
            for (int index : items[type].typed) {
                if (routed == kRoutedPerPart || index >= module->getParameterCount(false))
                    break;
                u.router->addParameter(new RouterParameterInfo(module, index, std::string(), nullptr));
                ++routed;
            }
        }
        for (int index : {int(T8Patch::kPan), int(T8Patch::kFineTune), int(T8Patch::kMod1Rate),
                          int(T8Patch::kEdit1), int(T8Patch::kEdit1) + 3, int(T8Patch::kEdit6)})
            u.router->addParameter(new RouterParameterInfo(u.patch, index, std::string(), nullptr));
        // Entries are all in: the host's list is fixed from here on.
        u.router->setDSP(u.instance);
        u.attached = true;
        u.ownParameters = u.instance->getParameterCount(false);
        u.routed = u.router->entryCount();
        u.instance->setProcessingActive(true);
        u.router->idle();
    }

    // One visit of the editor to one part of one unit.
    void visit(Unit& u, const PartRef& part, long n, const Acts& acts)
    {
        T8Patch* patch = u.patch;
        vxDSP* module = patch->getPart(part.index);
        if (!module)
            return;
        const TypeItems& t = items[part.type];
        ++tally.visits;

        if (acts.move) {
            for (size_t k = 0; k < std::min<size_t>(3, t.typed.size()); ++k) {
                const int index = t.typed[static_cast<size_t>(n + static_cast<long>(k) * 7) % t.typed.size()];
                const float value = static_cast<float>((n + static_cast<long>(k)) % 11) / 10.0f;
                if (k % 2 == 0) {
                    patch->setPartParameter(part.index, index, value);
                    (void)patch->getPartParameter(part.index, index);
                } else {
                    module->setParameterFromOutside(index, value);
                    (void)module->getParameterFromOutside(index);
                }
                ++tally.moves;
            }
        }

        if (acts.text && !t.typed.empty()) {
            const int index = t.typed[static_cast<size_t>(n * 3) % t.typed.size()];
            const vxParameterInfo* record = module->getParameterInfo(index);
            if (record && record->type) {
                char text[vxParameterType::kTextSize] = {};
                char unit[vxParameterType::kTextSize] = {};
                const float shown = module->getParameterFromOutside(index);
                record->type->getValueText(text, shown);
                record->type->getUnitText(unit, shown);
                // The text of another value, typed in as a user types it.
                record->type->getValueText(text, static_cast<float>(n % 7) / 6.0f);
                const float typed = record->type->parseText(text, shown);
                if (std::isfinite(typed))
                    module->setParameterFromOutside(index, std::clamp(typed, 0.0f, 1.0f));
                ++tally.texts;
            }
        }

        if (acts.data) {
            std::vector<unsigned char> copy;
            for (int id : t.stored) {
                int length = 0;
                const void* data = module->getStoredData(id, &length);
                if (!data || length <= 0)
                    continue;
                copy.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
                module->setData(id, copy.data(), length);
                ++tally.dataSet;
            }
            unsigned sum = 0;
            for (int id : t.answered) {
                int length = 0;
                const auto* data = static_cast<const unsigned char*>(module->getData(id, &length));
                // Every byte of an answer is read, as an editor copies it.
                for (int i = 0; data && i < length; ++i)
                    sum += data[i];
                ++tally.dataRead;
            }
            for (int id : t.objects) {
                int length = 0;
                (void)module->getData(id, &length);
                ++tally.dataRead;
            }
            checksum += sum;
        }

        if (acts.replace && n % 3 == 0) {
            int length = 0;
            char* text = patch->writePart(part.index, &length, true);
            ASSERT_NE(text, nullptr) << part.type;
            if (patch->replacePart(part.index, text, length, true, true)) {
                ++tally.replaced;
                // Material a module plays is given again, as a content load
                // gives it: the primers set parameters straight on the module,
                // so the engine is held off the audio threads meanwhile.
                u.instance->beginExclusive();
                testsupport::primeModule(part.type, patch->getPart(part.index));
                u.instance->endExclusive();
            } else {
                ++tally.refused;
            }
            std::free(text);
        }

        if (acts.state && n % 7 == 0) {
            // Saved, then loaded whole as the shell loads a state: the
            // engine held off the audio threads while it is applied. The
            // whole patch (every part's text) is saved less often.
            std::string saved;
            if (n % 35 == 0) {
                int patchLength = 0;
                const char* patchText = static_cast<const char*>(patch->getData(nox::fourcc("chnk"), &patchLength));
                if (patchText && patchLength > 0)
                    saved.assign(patchText, static_cast<size_t>(patchLength));
            }
            int length = 0;
            char* text = patch->writePart(part.index, &length, true);
            u.instance->beginExclusive();
            if (text) {
                EXPECT_TRUE(patch->setPartState(part.index, text, length, true, true, true)) << part.type;
            }
            if (!saved.empty()) {
                EXPECT_TRUE(patch->setData(nox::fourcc("para"), saved.data(), static_cast<int>(saved.size())));
            }
            u.instance->endExclusive();
            std::free(text);
            ++tally.loads;
        }
    }

    std::unique_ptr<Unit> units[kUnits];
    std::map<std::string, TypeItems> items;
    Tally tally;
    unsigned checksum = 0;
};

TEST_F(EngineStress, EveryTypeOnEveryThreadAtOnceStaysFiniteAndSound)
{
    const Acts acts = Acts::fromEnvironment();
    for (int n = 0; n < kUnits; ++n) {
        build(n);
        if (HasFatalFailure())
            return;
    }
    // Every built type is in every patch.
    std::set<std::string> present;
    for (const PartRef& part : units[0]->parts)
        present.insert(part.type);
    for (const char* type : testsupport::kBuiltModuleTypes)
        EXPECT_TRUE(present.count(type)) << type << " is missing from the stress patch";

    std::atomic<bool> stopping{false};
    std::vector<std::thread> audio;
    for (int t = 0; t < kAudioThreads; ++t) {
        audio.emplace_back([&, t] {
            while (!stopping.load(std::memory_order_relaxed)) {
                bool played = false;
                for (int k = 0; k < kUnits; ++k) {
                    Unit& u = *units[static_cast<size_t>((t * 2 + k) % kUnits)];
                    if (!u.claim())
                        continue;
                    playBlock(u, acts);
                    u.releaseClaim();
                    played = true;
                }
                if (!played)
                    std::this_thread::yield();
            }
        });
    }
    // The host's controller side: automation of every host parameter in turn.
    std::thread host([&] {
        for (long n = 0; !stopping.load(std::memory_order_relaxed); ++n) {
            for (auto& unit : units) {
                Unit& u = *unit;
                if (!acts.automation || u.routed == 0)
                    continue;
                const int h = u.ownParameters + static_cast<int>((n * 7) % u.routed);
                u.router->setParameter(h, static_cast<float>((n + h) % 17) / 16.0f);
                (void)u.router->getParameter(h);
                tally.hostWrites.fetch_add(1, std::memory_order_relaxed);
            }
            if (n % 16 == 0)
                std::this_thread::yield();
        }
    });

    // The editor: every part of every unit in turn, at least once each,
    // with the host's idle timer between visits.
    const size_t partCount = units[0]->parts.size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    auto nextIdle = std::chrono::steady_clock::now();
    for (long n = 0; n < static_cast<long>(partCount) || std::chrono::steady_clock::now() < end; ++n) {
        Unit& u = *units[static_cast<size_t>((n + n / static_cast<long>(partCount)) % kUnits)];
        visit(u, u.parts[static_cast<size_t>(n) % partCount], n, acts);
        if (HasFatalFailure())
            break;
        if (std::chrono::steady_clock::now() >= nextIdle) {
            for (auto& unit : units)
                unit->router->idle();
            ++tally.idles;
            nextIdle = std::chrono::steady_clock::now() + kIdleInterval;
        }
    }
    stopping.store(true);
    for (std::thread& t : audio)
        t.join();
    host.join();

    long blocks = 0, silent = 0;
    for (auto& unit : units) {
        blocks += unit->blocks.load();
        silent += unit->silentBlocks.load();
    }
    std::printf("%ld blocks (%ld met a load), %ld visits: %ld replaced (%ld refused), %ld data items set, %ld read, "
                "%ld texts, %ld loads, %ld moves, %ld idles; %ld host writes\n",
                blocks, silent, tally.visits, tally.replaced, tally.refused, tally.dataSet, tally.dataRead, tally.texts,
                tally.loads, tally.moves, tally.idles, tally.hostWrites.load());

    // Non-finite output, by the module type that made it.
    std::map<std::string, std::string> nonFinite;
    for (int n = 0; n < kUnits; ++n) {
        const Unit& u = *units[static_cast<size_t>(n)];
        EXPECT_GT(u.blocks.load(), 0) << "unit " << n << " was never played";
        EXPECT_EQ(u.nonFiniteBlocks.load(), 0) << "unit " << n << " at " << kSetups[n].rate << " Hz gave non-finite output";
        for (const stress::StressProbe* probe : u.probes) {
            if (probe->nonFiniteBlocks() == 0)
                continue;
            std::string& line = nonFinite[probe->watched()];
            line += (line.empty() ? "" : ", ") + std::to_string(probe->nonFiniteBlocks()) + " blocks at " +
                    std::to_string(static_cast<int>(kSetups[n].rate)) + " Hz";
        }
    }
    for (const auto& [type, where] : nonFinite)
        ADD_FAILURE() << type << " gave non-finite output: " << where;
    if (acts.replace) {
        EXPECT_GE(tally.replaced, static_cast<long>(partCount) / 3);
    }
    EXPECT_EQ(tally.refused, 0) << "a part's own text did not replace it";
}

} // namespace
