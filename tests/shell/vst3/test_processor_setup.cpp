#include "Vst3Fixture.h"

#include "engine/core/StreamInfo.h"
#include "platform/os/Timer.h"

namespace vst3test {
namespace {

TEST(Vst3ProcessorSetup, DeclaresTwoStereoInputsTheMainOutputAndSixteenEventChannels)
{
    RecordingHost host;
    Instance instance(host, false);
    IComponent* component = instance.processor;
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
        ASSERT_EQ(component->getBusInfo(b.type, b.direction, b.index, info), kResultOk);
        EXPECT_EQ(std::u16string(info.name), std::u16string(b.name));
        EXPECT_EQ(info.channelCount, b.channels);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, BusInfo::kDefaultActive);
    }
    BusInfo outside{};
    EXPECT_NE(component->getBusInfo(kAudio, kOutput, 1, outside), kResultOk);
    EXPECT_NE(component->getBusInfo(kAudio, kInput, -1, outside), kResultOk);
}

TEST(Vst3ProcessorSetup, TakesBusArrangementsOnlyForTheDeclaredBusCounts)
{
    RecordingHost host;
    Instance instance(host, false);
    SpeakerArrangement ins[2] = {SpeakerArr::kMono, SpeakerArr::kStereo};
    SpeakerArrangement outs[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    const struct
    {
        int32 numIns;
        int32 numOuts;
        tresult expected;
    } cases[] = {{2, 1, kResultOk}, {1, 1, kResultFalse}, {2, 2, kResultFalse}, {0, 0, kResultFalse}};
    for (const auto& c : cases)
        EXPECT_EQ(instance.processor->setBusArrangements(ins, c.numIns, outs, c.numOuts), c.expected)
            << c.numIns << " " << c.numOuts;
    SpeakerArrangement taken = 0;
    ASSERT_EQ(instance.processor->getBusArrangement(kInput, 0, taken), kResultOk);
    EXPECT_EQ(taken, SpeakerArr::kMono);
}

TEST(Vst3ProcessorSetup, PreparesTheEngineAgainOnlyWhenRateOrOfflineModeChange)
{
    RecordingHost host;
    Instance instance(host, false);
    SynthDSP* engine = instance.engine();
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
        const int before = engine->prepares;
        ProcessSetup setup{s.mode, kSample32, 512, s.rate};
        EXPECT_EQ(instance.processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(engine->prepares - before, s.prepared ? 1 : 0) << s.rate << " " << s.mode;
        EXPECT_EQ(instance.processor->streamInfo()->isOffline(), s.offline);
        EXPECT_FLOAT_EQ(instance.processor->streamInfo()->getSampleRate(), static_cast<float>(s.rate));
    }
    // The engine's own limit stays whatever the host's block size.
    EXPECT_EQ(instance.processor->streamInfo()->getMaxBlockSize(), NoxVstProcess::kMaxEngineFrames);
    ProcessSetup doubles{kRealtime, kSample64, 512, 44100.0};
    EXPECT_EQ(instance.processor->setupProcessing(doubles), kResultFalse);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST(Vst3ProcessorSetup, InitObjectLivesWhileAnyProcessorIsInitialised)
{
    RecordingHost host;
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
    first.router()->setParameter(SynthDSP::kLevel, 0.1f);
    second.router()->setParameter(SynthDSP::kLevel, 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(first.controller->getParamNormalized(SynthDSP::kLevel)), 0.1f);
    EXPECT_FLOAT_EQ(static_cast<float>(second.controller->getParamNormalized(SynthDSP::kLevel)), 0.9f);
    // Once the first instance's processor is gone its controller reads
    // nothing of it: it answers the value it published.
    first.processor->terminate();
    EXPECT_FLOAT_EQ(static_cast<float>(first.controller->getParamNormalized(SynthDSP::kLevel)), 0.8f);
    EXPECT_FLOAT_EQ(static_cast<float>(second.controller->getParamNormalized(SynthDSP::kLevel)), 0.9f);
}

TEST(Vst3ProcessorSetup, ControllerInitialisedFirstIsCompletedByItsProcessor)
{
    registerProductOnce();
    RecordingHost host;
    NoxVstController* controller = createController();
    EXPECT_EQ(controller->initialize(host.context()), kResultFalse);
    EXPECT_FALSE(controller->isBound());
    NoxVstProcess* processor = createProcessor();
    ASSERT_EQ(processor->initialize(host.context()), kResultOk);
    EXPECT_TRUE(controller->isBound());
    EXPECT_EQ(processor->linkedController(), controller);
    EXPECT_EQ(controller->getParameterCount(), SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount);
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
    automation->beginEdit(-1);
    automation->performEdit(-1, 0.3f);
    automation->endEdit(-1);
    automation->beginEdit(5);
    automation->performEdit(5, 0.5f);
    automation->endEdit(5);
    ASSERT_EQ(host.edits.size(), 4u);
    EXPECT_EQ(host.edits[0].kind, 'e');
    EXPECT_EQ(host.edits[0].id, static_cast<ParamID>(-1));
    EXPECT_EQ(host.edits[1].kind, 'b');
    EXPECT_EQ(host.edits[2].kind, 'p');
    EXPECT_EQ(host.edits[2].id, 5u);
    EXPECT_DOUBLE_EQ(host.edits[2].value, 0.5);
    EXPECT_EQ(host.edits[3].kind, 'e');
    EXPECT_FLOAT_EQ(instance.router()->getParameter(5), 0.5f);
}

TEST(Vst3ProcessorSetup, ChangesInsideThePluginReachTheHostWhenAutomatable)
{
    RecordingHost host;
    Instance instance(host);
    noxPlugin::IDSPParentInterface* parent = instance.processor;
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

TEST(Vst3ProcessorSetup, TimerRunsOnAThreadWithAQtLoopAndStopsAtTerminate)
{
    RecordingHost host;
    Instance instance(host, false);
    const unsigned id = instance.processor->timerId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(platform::timerIsRunning(id));
    instance.processor->timerTick();
    instance.terminate();
    EXPECT_FALSE(platform::timerIsRunning(id));
}

} // namespace
} // namespace vst3test
