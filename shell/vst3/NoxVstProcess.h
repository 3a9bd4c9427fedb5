#pragma once
// The VST 3 audio processor and host adapter of one plug-in instance. It
// creates the instance's plug-in object by name, wires its parts, declares
// the buses, turns the host's calls into calls of the engine's interfaces
// and carries changes made inside the plug-in back to the host through the
// edit controller's component handler. A 40 ms timer on the thread that
// called initialize drives the plug-in's idle work.
//
// Threads: construction, initialize, terminate, setupProcessing, bus and
// state calls, the automation interface and the timer run on the host's UI
// thread; process runs on the audio thread and neither locks nor
// allocates. A process call holds the engine once for all it does (events,
// parameter changes, transport, blocks), so a whole-state load never meets
// any of it half way; a call that meets a load outputs silence, leaves its
// parameter changes in their parts' slots and keeps its MIDI and transport
// changes for the next call that holds the engine. An offline process call
// on the UI thread runs the tick itself after every timer interval of audio.
// VST 3 hosts take component-handler calls on their UI thread only: a change or
// gesture raised on another thread (a learnt controller, a module inside
// process) waits in a queue for the next tick, which sends the queue in
// order. A queue found full keeps the latest value of each parameter, sent
// after what the queue holds, so no change is lost.
#include "engine/core/HandOver.h"
#include "engine/core/KeptMidi.h"
#include "engine/core/vxDSP.h"
#include "platform/vst3/AudioEffect.h"
#include "shell/HostInterfaces.h"
#include "shell/vst3/NoxVST2Interface.h"
#include "shell/vst3/NoxVstContextBase.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class Router;
class vxStreamInfo;

namespace Nox::T8 {
class T8Instance;
}

namespace noxPlugin {
class CPlugin;
class IRTASPluginInfoInterface;
}

namespace Steinberg {
namespace Vst {

class NoxVstController;

class NoxVstProcess : public vxDSP_Parent,
                      public noxPlugin::CExternalInterfaceAdapter,
                      public noxPlugin::IAutomationInterface,
                      public AudioEffect,
                      public NoxVST2Interface,
                      public NoxVstContextBase
{
public:
    // The engine never sees more frames in one call.
    static constexpr int kMaxEngineFrames = 1536;
    // Longer stretches are rendered in slices of this many frames.
    static constexpr int kSliceFrames = 1024;
    // Frames of each input copy and of the output sink.
    static constexpr int kBufferFrames = 4096;
    static constexpr int kMaxOutputChannels = 90;
    // Input channels of all input buses the engine takes, in bus order.
    static constexpr int kMaxInputChannels = 8;
    static constexpr int kTimerIntervalMs = 40;
    static constexpr int kNoChange = 999999999;
    // MIDI-mapping parameters: 9999 + 130 x channel + controller.
    static constexpr ParamID kMidiMappingFirstId = 9999;
    static constexpr int kMidiMappingChannels = 16;
    static constexpr int kMidiMappingControllers = 130;
    static constexpr int kMidiMappingCount = kMidiMappingChannels * kMidiMappingControllers;
    // Room for one queue per published parameter, and some.
    static constexpr int kSpareQueues = 128;
    // Changes and gestures raised off the UI thread that one tick can take.
    static constexpr int kHostEditCapacity = 4096;

    // One parameter-change queue of the running call and its next unapplied
    // point. A point earlier than the one before it in its queue is taken at
    // that one's offset, as it comes after it.
    struct QueueCursor
    {
        IParamValueQueue* queue = nullptr;
        int count = 0; // points in the queue
        int next = 0;  // the next point's position in the queue
        int offset = 0; // the next point's offset; kNoChange once all are used
        ParamID id = 0;
        float value = 0.0f;
    };

    NoxVstProcess();
    ~NoxVstProcess() override;

    // The factory's create function: a new processor as IAudioProcessor.
    static FUnknown* createInstance(void* context);

    // FUnknown: the bases' ids through AudioEffect.
    tresult queryInterface(const TUID iid, void** obj) override { return AudioEffect::queryInterface(iid, obj); }
    uint32 addRef() override { return AudioEffect::addRef(); }
    uint32 release() override { return AudioEffect::release(); }

    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    tresult setIoMode(IoMode mode) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    // Reads the plug-in state; isPreset is the VST 2 host's flag.
    tresult readState(IBStream* state, bool isPreset);

    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override;
    // The VST 2 wrapper's host callback, kept for resizing the host window;
    // its first argument is the context the wrapper sets (null otherwise).
    void setHostCallback(audioMasterCallback callback) { m_hostCallback = callback; }
    void setHostCallbackContext(AEffect* context) { m_hostCallbackContext = context; }
    uint32 getProcessContextRequirements() override;

    // Calls of the VST 2 wrapper.
    VstInt32 canDo(const char* text) override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Host adapter: automation gestures of the plug-in (interface 2).
    void beginEdit(int index) override;
    void performEdit(int index, float value) override;
    void endEdit(int index) override;
    // A preset finished loading: the host's program name or list follows.
    void programNameChanged(const char* name) override;
    void programListChanged();
    const char* programName() const { return m_programName; }

    // Host adapter: parent interface of the plug-in's parts (interface 1003).
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override;
    void childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value) override;
    void childEvent(noxPlugin::IDSPInterface* child, int id) override;

    // The 40 ms tick: changes raised off the UI thread go to the host, then
    // the plug-in's idle work and pending editor resizes.
    void timerTick();
    // The host's run loop drives the tick from now on (and serves Qt's
    // events with it) in place of the Qt timer; a second loop is ignored.
    void useRunLoop(Linux::IRunLoop* runLoop);
    bool usesRunLoop() const { return m_runLoop != nullptr; }
    int lastEditorWidth() const { return m_lastEditorWidth; }
    int lastEditorHeight() const { return m_lastEditorHeight; }
    int pendingResizes() const { return m_pendingResizes; }

    // Called by the edit controller that binds to or leaves this instance.
    void linkController(NoxVstController* controller);
    void unlinkController(NoxVstController* controller);
    NoxVstController* linkedController() const { return m_controller.load(std::memory_order_acquire); }

    noxPlugin::CPlugin* plugin() const { return m_plugin; }
    vxStreamInfo* streamInfo() const { return m_streamInfo; }
    noxPlugin::IDSPInterface* router() const { return m_router; }
    int routerParameterCount() const { return m_routerParameterCount; }
    int outputBusCount() const { return m_outputBusCount; }
    unsigned timerId() const { return m_timerId; }

private:
    void declareBusses(const char* auxOutputNames);
    // The process call's audio part, on the audio thread's terms.
    void processAudio(ProcessData& data);
    // The offset of the event, 0 for one the list cannot give (it is still
    // taken, then skipped); kNoChange after the last.
    int eventOffset(ProcessData& data, int eventIndex) const;
    // Reads the cursor's next point, or marks the queue used up.
    __attribute__((always_inline)) static void readPoint(QueueCursor& cursor);
    void applyEvent(ProcessData& data, int eventIndex);
    // The cursor's point: with `direct` (the call holds the engine and the
    // scales are the controller's), a Router parameter straight to the
    // Router; all else through applyParameter.
    __attribute__((always_inline)) void applyPoint(const QueueCursor& cursor, bool direct,
                                                   NoxVstController* controller);
    void applyParameter(ParamID id, float value, NoxVstController* controller);
    void renderSlice(ProcessData& data, int start, int frames);
    void updateStreamInfo(ProcessData& data);
    float parameterScale(NoxVstController* controller, int index) const;
    // Takes the scales of the controller now linked, when it is another.
    // Out of line: a point only compares the controller.
    __attribute__((noinline)) void refreshScales(NoxVstController* controller);
    IComponentHandler* componentHandler() const;
    void sendMidi(unsigned char status, unsigned char data1, unsigned char data2);
    // What calls that met a load kept, handed to the engine.
    void deliverKept();
    void sendTransport(unsigned flags, float jump);
    // A component-handler call: 'b' begin, 'p' perform, 'e' end.
    struct HostEdit
    {
        char kind = 0;
        int index = 0;
        float value = 0.0f;
    };
    bool onUiThread() const;
    // Sends now on the UI thread (after what waits), else queues.
    void toHost(char kind, int index, float value);
    void sendToHost(char kind, int index, float value);
    void queueForHost(const HostEdit& edit);
    // UI thread: what waits, in order.
    void sendQueuedEdits();

    // The host-type code of the context (IVstHostType), -1 without one.
    int contextHostType() const;

    noxPlugin::CPlugin* m_plugin = nullptr;
    std::thread::id m_uiThread;
    // One thread at a time raises changes off the UI thread (the host's
    // processing thread); only the UI thread sends them.
    std::unique_ptr<Nox::T8::SpscRing<HostEdit, kHostEditCapacity>> m_hostEdits;
    // Once the queue was full: every change goes here until the UI thread
    // has sent the queue, then these.
    std::unique_ptr<std::atomic<float>[]> m_lateValues;
    std::unique_ptr<std::atomic<bool>[]> m_lateFlags;
    int m_lateCount = 0;
    std::atomic<bool> m_lateMode{false};
    std::atomic<int> m_queueing{0};
    audioMasterCallback m_hostCallback = nullptr;
    AEffect* m_hostCallbackContext = nullptr;
    // Current program name when the host takes no program list.
    char m_programName[128] = {};
    noxPlugin::IMIDIInterface* m_midiAssignments = nullptr;
    vxStreamInfo* m_streamInfo = nullptr;
    noxPlugin::IDSPInterface* m_router = nullptr;
    // The same, when it is the shell's Router: automation points that meet
    // the engine held take its direct path.
    Router* m_heldRouter = nullptr;
    // The engine the Router wraps, whose hold a process call takes.
    Nox::T8::T8Instance* m_engine = nullptr;
    noxPlugin::IRTASGUIInterface* m_editor = nullptr;
    std::atomic<NoxVstController*> m_controller{nullptr};

    int m_inputPairs = 1;
    int m_outputBusCount = 1;
    int m_mainChannels = 2;
    int m_wasPlaying = 0;
    double m_lastTempo = 0.0;
    double m_lastBarLength = 0.0;
    int m_pendingResizes = 0;
    int m_lastEditorWidth = 0;
    int m_lastEditorHeight = 0;
    class RunLoopLink;
    std::unique_ptr<RunLoopLink> m_runLoopLink;
    Linux::IRunLoop* m_runLoop = nullptr; // referenced while used
    int m_resizeFlags = 0;
    int m_isSynthEffect = 0;
    int m_routerParameterCount = 0;
    unsigned m_timerId = 0;
    bool m_initialised = false;

    std::unique_ptr<float[]> m_buffers; // the input copies, then the output sink
    float* m_inputCopies = nullptr;      // kMaxInputChannels of kBufferFrames
    float* m_scratchOutput = nullptr;
    // The running call's queues in the host's order; sized in initialize.
    std::vector<QueueCursor> m_cursors;
    // Audio thread: each Router parameter's scale under the controller
    // m_scalesOf (1 without one), so a point does not look it up.
    std::vector<float> m_scales;
    NoxVstController* m_scalesOf = nullptr;

    // Audio thread: whether the running process call holds the engine, and
    // what calls that met a load kept for the next one.
    bool m_held = false;
    // Offline frames processed on the UI thread since its last tick.
    double m_framesSinceTick = 0.0;
    Nox::T8::KeptMidi m_keptMidi;
    unsigned m_keptTransport = 0;
    float m_keptJump = 0.0f;
};

} // namespace Vst
} // namespace Steinberg
