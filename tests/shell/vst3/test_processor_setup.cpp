/*
 * Drives a VST3 processor and its controller the way a host would and checks what comes back:
 * declared busses, accepted set-ups, pairing of the two halves, and the edits sent to the host. A
 * test makes a RecordingHost first, builds an Instance on it or creates the two objects by hand,
 * then reads host.edits, the engine's counters or the processor's accessors. Changes raised on
 * another thread stay out of host.edits until timerTick runs, so the threaded tests join their
 * thread before they tick and compare.
 */
#include "Vst3Fixture.h"

#include "engine/core/StreamInfo.h"
#include "engine/core/ThreadRole.h"
#include "platform/os/Timer.h"

#include <memory>
#include <thread>

namespace vst3test {
namespace {

TEST(Vst3ProcessorSetup, DeclaresTwoStereoInputsTheMainOutputAndSixteenEventChannels)
{
    RecordingHost host;
    Instance instance(host, false);
    IComponent* component = instance.processor;
    // One row per declared bus, in the order type, direction, index, name, channels. The event
    // input counts MIDI channels, hence 16 where the audio busses have 2.
    const struct
    {
        MediaType type;
        BusDirection direction;
        int32 index;
        const char16* name;
        int32 channels;
    } busses[] = {
        {kAudio, kInput, 0, u"In1", 2},
        {kAudio, kInput, 1, u"In2", 2},
        {kAudio, kOutput, 0, u"MainOut1", 2},
        {kEvent, kInput, 0, u"Event Input", 16},
    };
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0);
    for (const auto& b : busses) {
        BusInfo info{};
        // Asserted rather than expected, because after a failed call the fields compared below
        // would not describe any bus.
        ASSERT_EQ(component->getBusInfo(b.type, b.direction, b.index, info), kResultOk);
        // Both sides become strings so that characters are compared; two char16 pointers would
        // only compare addresses.
        EXPECT_EQ(std::u16string(info.name), std::u16string(b.name));
        EXPECT_EQ(info.channelCount, b.channels);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    }
    // Index 1 is one past the single audio output and -1 lies below the range. Only the refusal is
    // checked, not which error code it carries.
    BusInfo outside{};
    EXPECT_NE(component->getBusInfo(kAudio, kOutput, 1, outside), kResultOk);
    EXPECT_NE(component->getBusInfo(kAudio, kInput, -1, outside), kResultOk);
}

TEST(Vst3ProcessorSetup, TakesBusArrangementsOnlyForTheDeclaredBusCounts)
{
    RecordingHost host;
    Instance instance(host, false);
    // Mono on the first input differs from the stereo of the other entries, so the query at the
    // end can tell whether the arrangement was really stored. Two outputs are supplied although
    // one bus is declared, because the {2, 2} case announces two.
    SpeakerArrangement ins[2] = {SpeakerArr::kMono, SpeakerArr::kStereo};
    SpeakerArrangement outs[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    const struct
    {
        int32 numIns;
        int32 numOuts;
        tresult expected;
    } cases[] = {{2, 1, kResultOk}, {1, 1, kResultFalse}, {2, 2, kResultFalse}, {0, 0, kResultFalse}};
    // The accepted case runs first and the refused ones after it, on the same processor, so its
    // arrangement has to be still in place after three refusals.
    for (const auto& c : cases)
        EXPECT_EQ(instance.processor->setBusArrangements(ins, c.numIns, outs, c.numOuts), c.expected)
            << c.numIns << " " << c.numOuts;
    // Zero is the empty arrangement, so the mono value read below can only come from the call.
    SpeakerArrangement taken = 0;
    ASSERT_EQ(instance.processor->getBusArrangement(kInput, 0, taken), kResultOk);
    EXPECT_EQ(taken, SpeakerArr::kMono);
}

TEST(Vst3ProcessorSetup, PreparesTheEngineAgainOnlyWhenRateOrOfflineModeChange)
{
    RecordingHost host;
    Instance instance(host, false);
    SynthDSP* engine = instance.engine();
    // Each step starts from the state the one before it left. The second repeats the first and
    // must not prepare; the third changes only the mode, the fourth only the rate. The last goes
    // from offline to prefetch at an unchanged rate and prepares again, because prefetch counts as
    // not offline.
    const struct
    {
        int32 mode;
        double rate;
        bool prepared;
        bool offline;
    } steps[] = {
        {kRealtime, 48000.0, true, false},
        {kRealtime, 48000.0, false, false},
        {kOffline, 48000.0, true, true},
        {kOffline, 44100.0, true, true},
        {kPrefetch, 44100.0, true, false},
    };
    for (const auto& s : steps) {
        // Comparing with the count from just before the call leaves out the preparations of
        // earlier steps and of the instance's own start.
        const int before = engine->prepares;
        ProcessSetup setup{s.mode, kSample32, 512, s.rate};
        EXPECT_EQ(instance.processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(engine->prepares - before, s.prepared ? 1 : 0) << s.rate << " " << s.mode;
        EXPECT_EQ(instance.processor->streamInfo()->isOffline(), s.offline);
        EXPECT_FLOAT_EQ(instance.processor->streamInfo()->getSampleRate(), static_cast<float>(s.rate));
    }
    // The engine's own limit stays whatever the host's block size.
    EXPECT_EQ(instance.processor->streamInfo()->getMaxBlockSize(), NoxVstProcess::kMaxEngineFrames);
    // 64-bit samples are refused both when they are set up and when the host merely asks, so the
    // two answers agree.
    ProcessSetup doubles{kRealtime, kSample64, 512, 44100.0};
    EXPECT_EQ(instance.processor->setupProcessing(doubles), kResultFalse);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST(Vst3ProcessorSetup, InitObjectLivesWhileAnyProcessorIsInitialised)
{
    RecordingHost host;
    // Held by pointer and ended with terminate(), so both objects still exist at the last check.
    // What makes initObject() null there is the second terminate, not a destructor.
    auto first = std::make_unique<Instance>(host, false);
    ASSERT_NE(initObject(), nullptr);
    auto second = std::make_unique<Instance>(host, false);
    first->terminate();
    // One host context for both instances: the second still needs it.
    EXPECT_NE(initObject(), nullptr);
    EXPECT_NE(second->processor->plugin(), nullptr);
    second->terminate();
    EXPECT_EQ(initObject(), nullptr);
}

TEST(Vst3ProcessorSetup, ControllersSharingOneHostContextBindToTheirOwnInstance)
{
    RecordingHost host;
    Instance first(host);
    Instance second(host);
    EXPECT_EQ(first.processor->linkedController(), first.controller);
    EXPECT_EQ(second.processor->linkedController(), second.controller);
    // The two values lie far apart, so a controller bound to the other instance's processor would
    // answer visibly wrong.
    first.router()->setParameter(SynthDSP::kLevel, 0.1f);
    second.router()->setParameter(SynthDSP::kLevel, 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(first.controller->getParamNormalized(SynthDSP::kLevel)), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(second.controller->getParamNormalized(SynthDSP::kLevel)), 0.9f);
    // Once the first instance's processor is gone its controller reads
    // nothing of it: it answers the value it published.
    first.processor->terminate();
    // The answer is 0.8, not the 0.1 set through the router above: that value lived on the
    // processor's side and went with it. The second pair is whole and still answers 0.9.
    EXPECT_FLOAT_EQ(static_cast<float>(first.controller->getParamNormalized(SynthDSP::kLevel)), 0.8f);
    EXPECT_FLOAT_EQ(static_cast<float>(second.controller->getParamNormalized(SynthDSP::kLevel)), 0.9f);
}

TEST(Vst3ProcessorSetup, ControllerInitialisedFirstIsCompletedByItsProcessor)
{
    // No Instance is built in this test, so it registers the product itself before it creates
    // either object.
    registerProductOnce();
    RecordingHost host;
    NoxVstController* controller = createController();
    // With no processor on this host context yet, initialize reports kResultFalse. The controller
    // is kept all the same, and the processor initialised later on the same context binds it
    // without a second initialize call.
    EXPECT_EQ(controller->initialize(host.context()), kResultFalse);
    EXPECT_FALSE(controller->isBound());
    NoxVstProcess* processor = createProcessor();
    ASSERT_EQ(processor->initialize(host.context()), kResultOk);
    EXPECT_TRUE(controller->isBound());
    EXPECT_EQ(processor->linkedController(), controller);
    // The list is complete once bound: the engine's own parameters plus those that carry MIDI
    // controllers.
    EXPECT_EQ(controller->getParameterCount(), SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount);
    // Both halves are terminated before either reference is given up, so neither object goes away
    // while it is still initialised.
    controller->terminate();
    processor->terminate();
    controller->release();
    static_cast<IComponent*>(processor)->release();
}

TEST(Vst3ProcessorSetup, GesturesReachTheHostForValidIndicesOnly)
{
    RecordingHost host;
    Instance instance(host);
    noxPlugin::IAutomationInterface* automation = instance.processor;
    // For index -1 the begin and the value are dropped, but the end is passed on. The host
    // therefore sees four calls: an end for -1, then begin, value and end for parameter 5.
    automation->beginEdit(-1);
    automation->performEdit(-1, 0.3f);
    automation->endEdit(-1);
    automation->beginEdit(5);
    automation->performEdit(5, 0.5f);
    automation->endEdit(5);
    ASSERT_EQ(host.edits.size(), 4u);
    EXPECT_EQ(host.edits[0].kind, 'e');
    // ParamID is unsigned, so -1 arrives as 0xFFFFFFFF; the cast makes the expected value wrap in
    // the same way.
    EXPECT_EQ(host.edits[0].id, static_cast<ParamID>(-1));
    EXPECT_EQ(host.edits[1].kind, 'b');
    EXPECT_EQ(host.edits[2].kind, 'p');
    EXPECT_EQ(host.edits[2].id, 5u);
    EXPECT_DOUBLE_EQ(host.edits[2].value, 0.5);
    EXPECT_EQ(host.edits[3].kind, 'e');
    // performEdit also sets the engine's parameter, so the host and the engine hold the same
    // value.
    EXPECT_FLOAT_EQ(instance.router()->getParameter(5), 0.5f);
}

TEST(Vst3ProcessorSetup, ChangesInsideThePluginReachTheHostWhenAutomatable)
{
    RecordingHost host;
    Instance instance(host);
    noxPlugin::IDSPParentInterface* parent = instance.processor;
    // Three outcomes: kLevel reaches host and engine, kLocked reaches the engine but not the host,
    // and index -1 is not reported to the host. One edit is left, a bare value without begin or
    // end around it.
    parent->childParameterChanged(nullptr, SynthDSP::kLevel, 0.4f);
    parent->childParameterChanged(nullptr, SynthDSP::kLocked, 0.7f);
    parent->childParameterChanged(nullptr, -1, 0.7f);
    ASSERT_EQ(host.edits.size(), 1u);
    EXPECT_EQ(host.edits[0].kind, 'p');
    EXPECT_EQ(host.edits[0].id, static_cast<ParamID>(SynthDSP::kLevel));
    EXPECT_FLOAT_EQ(static_cast<float>(host.edits[0].value), 0.4f);
    // Both still set the engine.
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kLocked), 0.7f);
}

// Lets a unique_ptr hold a view: the object is reference counted, so it has to be released and not
// deleted.
struct ViewRelease
{
    void operator()(IPlugView* view) const { view->release(); }
};

// Hosts take component-handler calls on their UI thread only.
TEST(Vst3ProcessorSetup, ChangesRaisedWhileProcessingReachTheHostFromTheNextTickInOrder)
{
    RecordingHost host;
    Instance instance(host);
    std::unique_ptr<IPlugView, ViewRelease> view(instance.controller->createView("editor"));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    instance.processor->setupProcessing(setup);
    instance.processor->setActive(true);
    // Drops what set-up and activation may have recorded. The counts compared below must come from
    // the six blocks alone.
    instance.engine()->clearRecords();
    host.edits.clear();

    constexpr int kBlocks = 6;
    constexpr int kPerBlock = 16;
    std::thread audio([&] {
        for (int block = 0; block < kBlocks; ++block) {
            EventList events;
            for (int k = 0; k < kPerBlock; ++k) {
                // Velocities run from 1/127 to 96/127 without a repeat, so each raised change has
                // its own value and a swapped pair would show. Offsets reach 15 * 16 = 240, inside
                // the 512 frames.
                const float velocity = float(block * kPerBlock + k + 1) / 127.0f;
                Event raise = EventList::noteOn(k * 16, 0, SynthDSP::kRaiseKey, velocity);
                events.addEvent(raise);
            }
            OutputBuffers out(512);
            ProcessData data = makeProcessData(512, &out);
            data.inputEvents = &events;
            instance.processor->process(data);
        }
    });
    // After the join host.edits can be read without a race, and its being empty proves that
    // process() itself called no handler.
    audio.join();
    EXPECT_TRUE(host.edits.empty());

    instance.processor->timerTick();
    std::vector<float> raised;
    // recordCount can run past the fixed array, so the loop stops at whichever is smaller. The
    // size check after it fails if records were lost that way.
    for (int i = 0; i < std::min(instance.engine()->recordCount, SynthDSP::kRecordCapacity); ++i) {
        const SynthDSP::Record& r = instance.engine()->records[static_cast<size_t>(i)];
        if (r.kind == 'm' && r.b == SynthDSP::kRaiseKey)
            raised.push_back(r.c / 127.0f);
    }
    ASSERT_EQ(raised.size(), size_t(kBlocks * kPerBlock));
    ASSERT_EQ(host.edits.size(), raised.size());
    for (size_t i = 0; i < raised.size(); ++i) {
        EXPECT_EQ(host.edits[i].kind, 'p');
        EXPECT_EQ(host.edits[i].id, static_cast<ParamID>(SynthDSP::kLevel));
        EXPECT_FLOAT_EQ(static_cast<float>(host.edits[i].value), raised[i]) << i;
        // The edits have to arrive on the thread that called timerTick, not on the one that raised
        // them.
        EXPECT_EQ(host.edits[i].thread, std::this_thread::get_id());
    }
    instance.processor->setActive(false);
    view->removed();
}

// More than one tick's queue: the queue goes first, in order, then the
// latest value of each parameter changed past it.
TEST(Vst3ProcessorSetup, ChangesPastAFullQueueKeepTheirLatestValues)
{
    RecordingHost host;
    Instance instance(host);
    host.edits.clear();
    // A thousand more changes than the queue holds, so the last ones cannot be sent one by one.
    constexpr int kRaised = NoxVstProcess::kHostEditCapacity + 1000;
    constexpr int kIndices[] = {SynthDSP::kLevel, SynthDSP::kDecay, SynthDSP::kMode};
    std::thread audio([&] {
        // Marks this thread as an audio thread for as long as the scope lives; the changes are
        // raised directly here, outside any process() call.
        Nox::T8::AudioThreadScope scope;
        noxPlugin::IDSPParentInterface* parent = instance.processor;
        // The index cycles through three parameters while the value climbs from 0 towards 1, so a
        // value tells which change it belongs to.
        for (int i = 0; i < kRaised; ++i)
            parent->childParameterChanged(nullptr, kIndices[i % 3], float(i) / kRaised);
        // Gestures raised off the UI thread wait as well.
        noxPlugin::IAutomationInterface* automation = instance.processor;
        automation->beginEdit(SynthDSP::kDecay);
    });
    audio.join();
    EXPECT_TRUE(host.edits.empty());
    instance.processor->timerTick();

    ASSERT_GE(host.edits.size(), size_t(NoxVstProcess::kHostEditCapacity));
    for (int i = 0; i < NoxVstProcess::kHostEditCapacity; ++i) {
        ASSERT_EQ(host.edits[size_t(i)].id, static_cast<ParamID>(kIndices[i % 3])) << i;
        ASSERT_FLOAT_EQ(float(host.edits[size_t(i)].value), float(i) / kRaised) << i;
    }
    for (int k = 0; k < 3; ++k) {
        // Finds the last change made to parameter k among the final three. With kRaised = 100 the
        // remainder is 1, so k = 0 gives 97 + 2 = 99, k = 1 gives 97 and k = 2 gives 97 + 1 = 98,
        // and each leaves k when divided by 3.
        const int last = kRaised - 3 + ((k - kRaised % 3 + 3) % 3);
        ASSERT_EQ(last % 3, k);
        // A value no change can have, so a parameter that was not sent at all fails the check. The
        // loop keeps the last match, which is the value the host ends up with.
        float latest = -1.0f;
        for (const auto& e : host.edits) {
            if (e.kind == 'p' && e.id == static_cast<ParamID>(kIndices[k]))
                latest = float(e.value);
        }
        EXPECT_FLOAT_EQ(latest, float(last) / kRaised) << k;
    }
    for (const auto& e : host.edits)
        EXPECT_EQ(e.thread, std::this_thread::get_id());

    // The next change is sent in order again.
    host.edits.clear();
    std::thread([&] {
        Nox::T8::AudioThreadScope scope;
        static_cast<noxPlugin::IDSPParentInterface*>(instance.processor)->childParameterChanged(nullptr, 0, 0.25f);
    }).join();
    instance.processor->timerTick();
    // Exactly one edit: nothing of the overflow above may be sent a second time.
    ASSERT_EQ(host.edits.size(), 1u);
    EXPECT_FLOAT_EQ(float(host.edits[0].value), 0.25f);
}

TEST(Vst3ProcessorSetup, TimerRunsOnAThreadWithAQtLoopAndStopsAtTerminate)
{
    RecordingHost host;
    Instance instance(host, false);
    // Read before terminate, so the same timer can be asked for again once the processor has let
    // go of it.
    const unsigned id = instance.processor->timerId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(platform::timerIsRunning(id));
    instance.processor->timerTick();
    instance.terminate();
    EXPECT_FALSE(platform::timerIsRunning(id));
}

} // namespace
} // namespace vst3test
