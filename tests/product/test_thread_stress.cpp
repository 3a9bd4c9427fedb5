// Many instances of the drum machine used as a busy host uses them: audio
// threads process blocks continuously, each with notes, automation and MIDI
// controllers inside it, while the UI thread edits parameters, restores
// component and controller state saved from other instances and changes
// programs, and another thread sends the controllers' parameter updates.
// Run under the thread sanitizer build it is the judge of the engine's
// thread rule; under the plain build it checks that every restore gives back
// every value and that the audio threads never allocate (nor, outside the
// sanitizer builds, take a lock) once running. A second case checks that a
// note-off that meets a state load still ends the note.
//
// ZOKA_STRESS_SECONDS sets the length (2 seconds by default).
#include "engine/core/Instance.h"
#include "engine/core/Voices.h"
#include "platform/vst3/HostSide.h"
#include "product/ZokaPlugin.h"
#include "shell/HostInterfaces.h"
#include "shell/Plugin.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/NoxVstProcess.h"
#include "tools/contentbuilder/ContentArchive.h"
#include "platform/os/SystemFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <memory>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {
// Counted only on an audio thread inside its process call, once warmed up.
thread_local bool t_inProcess = false;
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_locks{0};

void countAllocation()
{
    if (t_inProcess && g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void* operator new(std::size_t size)
{
    countAllocation();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's temporary buffers come from the no-throw forms: they must
// pair with the delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept
{
    if (p)
        countAllocation();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

#if !defined(__SANITIZE_THREAD__)
// The sanitizer keeps its own watch on locks; elsewhere every lock taken on
// an audio thread inside process is counted.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (t_inProcess && g_counting.load(std::memory_order_relaxed))
        g_locks.fetch_add(1, std::memory_order_relaxed);
    return real(mutex);
}
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kInstances = 16;
constexpr int kAudioThreads = 4;
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
constexpr int kHostParameters = 75;
// Instances 0 to 7 are automated and get MIDI controllers; 8 to 15 only
// play notes, so a restore into them can be checked value for value.
constexpr int kAutomated = kInstances / 2;
// The drum module's first pad key, the key that holds the current pattern.
constexpr int16 kFirstPadKey = 48;
constexpr int16 kPatternKey = 60;
constexpr int kPads = 10;
// MIDI-mapping parameters of channel 1 (the processor's ids from 9999).
constexpr ParamID kControllerId = 9999;
constexpr int kControllers[] = {1, 7, 10, 74, kPitchBend};

double stressSeconds()
{
    const char* text = std::getenv("ZOKA_STRESS_SECONDS");
    const double seconds = text ? std::atof(text) : 2.0;
    return seconds > 0.0 ? seconds : 2.0;
}

class Host : public IHostApplication, public IComponentHandler
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (IHostApplication::iid.equals(iid) || FUnknown::iid.equals(iid)) {
            *obj = static_cast<IHostApplication*>(this);
            return kResultOk;
        }
        if (IComponentHandler::iid.equals(iid)) {
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getName(String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }
    tresult createInstance(TUID, TUID, void**) override { return kResultFalse; }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override
    {
        edits.fetch_add(1, std::memory_order_relaxed);
        return kResultOk;
    }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32) override { return kResultOk; }
    FUnknown* context() { return static_cast<IHostApplication*>(this); }
    std::atomic<int> edits{0};
};

struct Player
{
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    std::int64_t position = 0;
    bool playing = true;

    NoxVstProcess* process() const { return dynamic_cast<NoxVstProcess*>(component); }
    CFoundryPlugin* plugin() const
    {
        NoxVstProcess* p = process();
        return p ? dynamic_cast<CFoundryPlugin*>(p->plugin()) : nullptr;
    }
};

template <class T>
T* create(IPluginFactory* factory, const char* category, const Uid& iid)
{
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo info{};
        factory->getClassInfo(i, &info);
        if (std::strcmp(info.category, category) != 0)
            continue;
        void* obj = nullptr;
        factory->createInstance(info.cid, iid.bytes, &obj);
        return static_cast<T*>(obj);
    }
    return nullptr;
}

// Content and factory presets where the plug-in finds them.
void installContent()
{
    const QString content =
        platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) + QStringLiteral("/Noxtone/Zoka");
    QDir().mkpath(content);
    std::string log;
    ASSERT_TRUE(contentbuilder::writeArchive(content.toStdString(), log)) << log;
    ASSERT_TRUE(contentbuilder::writeFactoryPresets((content + QStringLiteral("/Presets")).toStdString(), log)) << log;
    registerZokaProduct();
}

void start(Player& unit, IPluginFactory* factory, Host& host)
{
    unit.component = create<IComponent>(factory, kVstAudioEffectClass, IComponent::iid);
    unit.controller = create<IEditController>(factory, kVstComponentControllerClass, IEditController::iid);
    ASSERT_TRUE(unit.component && unit.controller);
    ASSERT_EQ(unit.component->initialize(host.context()), kResultOk);
    ASSERT_EQ(unit.controller->initialize(host.context()), kResultOk);
    unit.controller->setComponentHandler(&host);
    unit.component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&unit.processor));
    ASSERT_NE(unit.processor, nullptr);
    ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
    unit.processor->setupProcessing(setup);
    unit.component->setActive(true);
    unit.processor->setProcessing(true);
}

void stop(Player& unit)
{
    unit.processor->setProcessing(false);
    unit.component->setActive(false);
    unit.controller->terminate();
    unit.component->terminate();
    unit.controller->release();
    unit.processor->release();
    unit.component->release();
}

std::vector<char> stateOf(IComponent* component)
{
    MemoryStream stream;
    component->getState(&stream);
    return stream.bytes();
}

std::vector<float> valuesOf(const std::vector<char>& state)
{
    std::vector<float> values;
    if (state.size() < 4)
        return values;
    std::int32_t count = 0;
    std::memcpy(&count, state.data(), 4);
    for (std::int32_t i = 0; i < count && 4 + 4 * static_cast<size_t>(i + 1) <= state.size(); ++i) {
        float v = 0.0f;
        std::memcpy(&v, state.data() + 4 + 4 * i, 4);
        values.push_back(v);
    }
    return values;
}

void processBlock(Player& unit, EventList& events, ParameterChanges& changes)
{
    float* channels[2] = {unit.left.data(), unit.right.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    ProcessContext context{};
    context.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid | ProcessContext::kTimeSigValid;
    if (unit.playing)
        context.state |= ProcessContext::kPlaying;
    context.sampleRate = kRate;
    context.tempo = 120.0;
    context.projectTimeSamples = unit.position;
    context.projectTimeMusic = static_cast<double>(unit.position) / (kRate / 2.0);
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kBlock;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;
    t_inProcess = true;
    unit.processor->process(data);
    t_inProcess = false;
    unit.position += kBlock;
}

// One block as a playing host sends it: the pattern key held (and let go
// and taken again now and then), a pad struck and the last one let go, and
// for automated instances host parameters and MIDI controllers moving
// inside the block.
void playBlock(Player& unit, bool automate, EventList& events, ParameterChanges& changes)
{
    const int block = static_cast<int>(unit.position / kBlock);
    events.clear();
    changes.clear();
    if (block % 64 == 40) {
        Event off = EventList::noteOff(3, 0, kPatternKey);
        events.addEvent(off);
    }
    if (block % 64 == 0) {
        Event hold = EventList::noteOn(5, 0, kPatternKey, 1.0f);
        events.addEvent(hold);
    }
    Event release = EventList::noteOff(17, 0, static_cast<int16>(kFirstPadKey + (block + kPads - 1) % kPads));
    events.addEvent(release);
    Event strike = EventList::noteOn(block % 97, 0, static_cast<int16>(kFirstPadKey + block % kPads), 0.4f + 0.05f * (block % 12));
    events.addEvent(strike);
    if (automate) {
        for (int p = 0; p < kHostParameters; p += 3)
            changes.addChange(static_cast<ParamID>(p), (p * 7) % kBlock, 0.2 + 0.6 * ((block + p) % 5) / 4.0);
        for (int c : kControllers)
            changes.addChange(kControllerId + static_cast<ParamID>(c), (c * 11) % kBlock, ((block + c) % 8) / 7.0);
    }
    processBlock(unit, events, changes);
}

} // namespace

TEST(ThreadRule, ManyInstancesUnderLoadKeepEveryValueAndNeverBlockTheAudio)
{
    installContent();
    IPluginFactory* factory = getNoxPluginFactory();
    ASSERT_NE(factory, nullptr);
    Host host;
    std::vector<Player> units(kInstances);
    for (Player& unit : units) {
        start(unit, factory, host);
        ASSERT_NE(unit.plugin(), nullptr);
    }

    std::atomic<bool> stopping{false};
    std::atomic<long> blocks{0};
    std::vector<std::thread> audio;
    for (int t = 0; t < kAudioThreads; ++t) {
        audio.emplace_back([&, t] {
            EventList events(16);
            ParameterChanges changes(kHostParameters + 8, 4);
            while (!stopping.load(std::memory_order_relaxed)) {
                for (int i = t; i < kInstances; i += kAudioThreads)
                    playBlock(units[static_cast<size_t>(i)], i < kAutomated, events, changes);
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // A host's display updates from a thread of its own.
    std::thread display([&] {
        for (int n = 0; !stopping.load(std::memory_order_relaxed); ++n) {
            Player& unit = units[static_cast<size_t>(n % kAutomated)];
            unit.controller->setParamNormalized(static_cast<ParamID>(n % kHostParameters), (n % 11) / 10.0);
            std::this_thread::yield();
        }
    });

    // Warm up, then count what the audio threads allocate and lock.
    while (blocks.load() < 4 * kAudioThreads)
        std::this_thread::yield();
    g_counting.store(true);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    int restores = 0, checked = 0, programs = 0, mismatches = 0;
    // At least one round over every instance, however slow the build.
    for (int n = 0; n < kInstances || std::chrono::steady_clock::now() < end; ++n) {
        // Every instance in turn takes the state of another one.
        Player& unit = units[static_cast<size_t>(n % kInstances)];
        const Player& source = units[static_cast<size_t>((n * 5 + 3) % kInstances)];
        const bool automated = n % kInstances < kAutomated;
        if (!automated) {
            // The UI thread's own edits (the display thread has the others).
            for (int p = 0; p < kHostParameters; p += 7)
                unit.controller->setParamNormalized(static_cast<ParamID>(p), ((n + p) % 9) / 8.0);
        }
        const std::vector<char> saved = stateOf(source.component);
        if (!automated) {
            for (int p = 0; p < kHostParameters; p += 5)
                unit.controller->setParamNormalized(static_cast<ParamID>(p), ((n + p + 3) % 7) / 6.0);
        }
        MemoryStream toComponent(saved);
        EXPECT_EQ(unit.component->setState(&toComponent), kResultOk);
        MemoryStream toController(saved);
        EXPECT_EQ(unit.controller->setState(&toController), kResultOk);
        ++restores;
        if (!automated) {
            ++checked;
            if (valuesOf(stateOf(unit.component)) != valuesOf(saved))
                ++mismatches;
        }
        if (n % 3 == 0) {
            // A program change, as the host's program list sends it.
            CFoundryPlugin* plugin = unit.plugin();
            auto* change =
                dynamic_cast<noxPlugin::IProgramChangeInterface*>(plugin->queryInterface(noxPlugin::kProgramChangeId));
            auto* list =
                dynamic_cast<noxPlugin::IProgramListInterface*>(plugin->queryInterface(noxPlugin::kProgramListId));
            const int count = list ? list->programCount() : 0;
            if (change && count > 0 && change->setProgram((n / 3) % count))
                ++programs;
        }
        QCoreApplication::processEvents();
        for (Player& u : units)
            u.plugin()->idle();
    }
    g_counting.store(false);
    stopping.store(true);
    for (std::thread& t : audio)
        t.join();
    display.join();

    std::printf("%ld audio rounds, %d restores (%d checked), %d program changes, %d host edits\n", blocks.load(),
                restores, checked, programs, host.edits.load());
    EXPECT_GT(checked, 0);
    EXPECT_GT(programs, 0);
    EXPECT_EQ(mismatches, 0) << "a restore did not give back every host value";
    EXPECT_EQ(g_allocations.load(), 0) << "the audio threads allocated";
    EXPECT_EQ(g_locks.load(), 0) << "the audio threads took a lock";
    EXPECT_GT(blocks.load(), 0);
    for (Player& unit : units) {
        for (float x : unit.left)
            ASSERT_TRUE(std::isfinite(x));
        stop(unit);
    }
}

namespace {

// The loudest sample of the unit's last block.
float blockPeak(const Player& unit)
{
    float peak = 0.0f;
    for (const std::vector<float>* channel : {&unit.left, &unit.right})
        for (float x : *channel)
            peak = std::max(peak, std::fabs(x));
    return peak;
}

// Plays on without events for the given time, with the plug-in's idle work
// between blocks as the host's timer gives it; the loudest sample heard.
float playOn(Player& unit, double seconds)
{
    EventList events(1);
    ParameterChanges changes(1, 1);
    float peak = 0.0f;
    const int blocks = static_cast<int>(seconds * kRate / kBlock);
    for (int b = 0; b < blocks; ++b) {
        processBlock(unit, events, changes);
        peak = std::max(peak, blockPeak(unit));
        if (b % 8 == 0)
            unit.plugin()->idle();
    }
    return peak;
}

// A state load on a thread of its own that holds the engine until the audio
// side has sent what it was given to send during the load.
void loadWhile(Player& unit, const std::vector<char>& state, const std::vector<Event>& during)
{
    std::promise<void> holding, sent;
    std::thread loader([&] {
        unit.plugin()->beginStateLoad();
        holding.set_value();
        sent.get_future().wait();
        MemoryStream stream(state);
        EXPECT_EQ(unit.component->setState(&stream), kResultOk);
        unit.plugin()->endStateLoad();
    });
    holding.get_future().wait();
    EventList events(4);
    ParameterChanges changes(1, 1);
    for (Event e : during)
        events.addEvent(e);
    // The block meets the load: silent, whatever it brings.
    processBlock(unit, events, changes);
    EXPECT_EQ(blockPeak(unit), 0.0f);
    sent.set_value();
    loader.join();
}

} // namespace

// A preset or program change during playback never leaves a note hanging:
// the pattern key's note-off that arrives while a state load holds the
// engine is kept and delivered after it, and the pattern stops.
TEST(ThreadRule, ANoteOffThatMeetsAStateLoadStillEndsTheNote)
{
    installContent();
    IPluginFactory* factory = getNoxPluginFactory();
    ASSERT_NE(factory, nullptr);
    Host host;
    Player unit;
    start(unit, factory, host);
    ASSERT_NE(unit.plugin(), nullptr);
    Nox::T8::T8Instance* engine = unit.plugin()->engine();
    ASSERT_NE(engine, nullptr);
    const std::vector<char> saved = stateOf(unit.component);

    EventList events(1);
    ParameterChanges changes(1, 1);
    Event hold = EventList::noteOn(0, 0, kPatternKey, 1.0f);
    events.addEvent(hold);
    processBlock(unit, events, changes);
    EXPECT_GT(playOn(unit, 1.0), 0.01f) << "the held pattern plays";

    // A load alone lets the held key play on: what ends the pattern below is
    // the note-off.
    loadWhile(unit, saved, {});
    EXPECT_GT(playOn(unit, 1.0), 0.01f) << "the pattern stopped with the load";

    loadWhile(unit, saved, {EventList::noteOff(0, 0, kPatternKey)});
    playOn(unit, 2.0); // the last strokes ring out
    EXPECT_EQ(playOn(unit, 1.0), 0.0f) << "the pattern plays on: its note-off was lost";
    EXPECT_EQ(engine->voiceManager()->activeCount(), 0);
    stop(unit);
}
