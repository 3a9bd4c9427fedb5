#pragma once
// Runs one VST 3 processor and its edit controller as one VST 2.4 effect.
// The wrapper is the host context of both (their initialize receives it),
// their component handler and their unit handler; it maps the controller's
// host parameters onto VST 2 parameter indices, VST 2 events and host time
// onto the processor's process call, the controller's program list onto
// VST 2 programs, and both states onto one chunk.
//
// Two layers: this class speaks in the wrapped classes' terms; the effect
// record, its call tables and the dispatcher's opcode switch live in
// Vst2Plumbing.cpp.
//
// Threads: the dispatcher runs on the host's UI thread, except
// effProcessEvents, which comes with processReplacing on the audio thread.
// setParameter and getParameter may come from any thread: a host value
// lands in an atomic slot and reaches the processor at the start of the
// next block; the controller catches up on the next UI-thread call. The
// audio path allocates nothing and takes no lock.
#include "platform/vst2/AEffect.h"
#include "platform/vst3/FUID.h"
#include "platform/vst3/HostSide.h"
#include "platform/vst3/Interfaces.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Steinberg {
namespace Vst {

// Points the effect record's calls at the wrapper in its object field
// (Vst2Plumbing.cpp).
void connectEffect(AEffect* effect);

// What the factory says of the wrapped class.
struct Vst2WrapperInfo
{
    FUID processorClass;
    int32 uniqueId = 0;
    int32 version = 0;
    std::string name;
    std::string vendor;
    std::string subCategories;
};

// The wrapper is the wrapped classes' host context. Its run loop is served
// by the host's idle calls (effEditIdle, effIdle): a VST 2 host's UI thread
// runs no loop of ours.
class Vst2Wrapper : public IHostApplication,
                    public IComponentHandler,
                    public IUnitHandler,
                    public Linux::IRunLoop
{
public:
    // Chunks above this size are refused.
    static constexpr int64 kMaxChunkBytes = int64(512) << 20;
    // Room of the per-block lists: queues beyond the host parameters (for
    // controllers arriving as MIDI), points per queue, events per block.
    static constexpr int32 kSpareQueues = 128;
    static constexpr int32 kPointsPerQueue = 256;
    static constexpr int32 kEventCapacity = 2048;
    // The host's texts are read within this many bytes.
    static constexpr int kHostStringBytes = 128;
    static constexpr int kHostTextBytes = 256;

    // Takes over one reference of processor and of controller (which may be
    // the same object). The controller may be null.
    Vst2Wrapper(IAudioProcessor* processor, IEditController* controller, audioMasterCallback host,
                const Vst2WrapperInfo& info);
    virtual ~Vst2Wrapper();

    Vst2Wrapper(const Vst2Wrapper&) = delete;
    Vst2Wrapper& operator=(const Vst2Wrapper&) = delete;

    // Initialises processor and controller, links them, counts buses,
    // parameters and programs and fills the effect record. False when a
    // part refuses; the caller deletes the wrapper then.
    virtual bool init();
    AEffect* getAEffect() { return &m_effect; }
    static Vst2Wrapper* fromEffect(AEffect* effect);

    // Creating the parts from a factory: the processor of a class id (null
    // when the factory has none) and its controller (the processor itself
    // when it is one, else made from its controller class id; null when
    // there is none). Class info of the id; false when the factory lacks it.
    static IAudioProcessor* createProcessor(IPluginFactory* factory, const TUID classId);
    static IEditController* createController(IPluginFactory* factory, IAudioProcessor* processor);
    static bool findClassInfo(IPluginFactory* factory, const TUID classId, PClassInfo2& info);

    // --- The effect in the wrapped classes' terms ------------------------

    // Host time, sample rate and block size take effect at the next resume.
    void setSampleRate(float rate);
    void setBlockSize(int32 frames);
    void suspend();
    void resume();
    bool isResumed() const { return m_resumed.load(std::memory_order_acquire); }

    // Any thread. An index outside the parameters is ignored / answers 0.
    void setParameter(int32 index, float value);
    float getParameter(int32 index) const;
    int32 parameterCount() const { return static_cast<int32>(m_parameterIds.size()); }
    // The controller's parameter id of a VST 2 index; -1 outside.
    int64 parameterId(int32 index) const;
    // Texts cut to the VST 2.4 lengths; false for an index outside or a
    // null buffer (nothing written then).
    bool getParameterName(int32 index, char* text);
    bool getParameterLabel(int32 index, char* text);
    bool getParameterDisplay(int32 index, char* text);
    bool string2Parameter(int32 index, const char* text);
    bool canParameterBeAutomated(int32 index);
    virtual bool getParameterProperties(int32 index, VstParameterProperties* properties);

    // Audio thread.
    void processEvents(const VstEvents* events);
    void processReplacing(float** inputs, float** outputs, int32 frames);

    int32 programCount() const { return m_programCount; }
    int32 getProgram() const { return m_currentProgram; }
    virtual void setProgram(int32 program);
    bool getProgramName(char* text);
    bool getProgramNameIndexed(int32 index, char* text);

    // The whole state of processor and controller; the data stays the
    // wrapper's until the next call. 0 when there is none.
    int32 getChunk(void** data, bool isPreset);
    // False, with nothing changed, for a chunk that is not one of ours.
    bool setChunk(const void* data, int64 size, bool isPreset);

    bool getInputProperties(int32 index, VstPinProperties* properties);
    bool getOutputProperties(int32 index, VstPinProperties* properties);
    int32 getPlugCategory() const;
    virtual int32 canDo(const char* text);
    virtual VstIntPtr vendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt);
    bool getEffectName(char* text) const;
    bool getVendorString(char* text) const;
    bool getProductString(char* text) const;
    int32 getVendorVersion() const { return m_info.version; }
    int32 getTailSize();

    // The controller takes up host values set since its last catch-up. UI
    // thread.
    void catchUpController();

    // The host callback; 0 without one.
    VstIntPtr callHost(int32 opcode, int32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    bool hasHostCallback() const { return m_host != nullptr; }

    // The dispatcher (Vst2Plumbing.cpp).
    VstIntPtr dispatch(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt);

    // --- The editor ----------------------------------------------------------
    // The controller's view named "editor", made on first use; its size as
    // an ERect (top, left, bottom, right). False without a view.
    bool getEditorRect(ERect** rect);
    // Embeds the view in the host's X11 window (null: a window of its own).
    bool openEditor(void* parentWindow);
    void closeEditor();
    // The host's idle: due run-loop timers and waiting handlers.
    void idleEditor();
    bool editorKey(bool down, int32 character, VstIntPtr virtualKey, float modifiers);
    bool editorWheel(float distance);
    IPlugView* editorView() const { return m_view; }

    // The run loop the wrapped classes register with.
    tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult unregisterEventHandler(Linux::IEventHandler* handler) override;
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult unregisterTimer(Linux::ITimerHandler* handler) override;
    int runLoopTimerCount() const { return static_cast<int>(m_timers.size()); }

    // --- Host-context interfaces offered to the wrapped classes ------------
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult getName(String128 name) override;
    tresult createInstance(TUID cid, TUID iid, void** obj) override;

    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;

    tresult notifyUnitSelection(UnitID unitId) override;
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) override;

protected:
    // Loads the processor's part of a chunk; the stream carries
    // "StateType" = "Project" unless isPreset.
    virtual tresult readComponentState(IBStream* stream, bool isPreset);
    // Whether an editor exists: the controller's INoxVstHasEditor, else a
    // view named "editor" made and released.
    virtual bool hasEditor();

    void setCurrentProgramIndex(int32 index) { m_currentProgram = index; }
    IAudioProcessor* processor() const { return m_processor; }
    IComponent* component() const { return m_component; }
    IEditController* controller() const { return m_controller; }
    const Vst2WrapperInfo& info() const { return m_info; }
    bool hasEventOutput() const { return m_eventOutputs > 0; }
    bool hasEventInput() const { return m_eventInputs > 0; }
    // The program-change parameter (its VST 3 info) when there is one.
    bool programChangeParameter(ParameterInfo& info) const;
    // Queues a host value for the next block.
    void queueParameter(int32 index, float value);

public:
    // A program-change value waits for the next block (tests look).
    bool programChangePending() const { return m_pendingProgramValue.load() >= 0.0f; }

protected:

    // Slots without a pending host value take the controller's values.
    void refreshParameterSlots();

private:
    void setupParameters();
    void setupPrograms();
    void applyProcessSetup();
    void addMidiEvent(const VstMidiEvent& event);
    void fillProcessContext();
    // Controller texts as UTF-8.
    std::string parameterText(int32 index, int which);
    // The controller's info of a VST 2 index; false outside.
    bool parameterInfo(int32 index, ParameterInfo& info) const;

    AEffect m_effect{};
    Vst2WrapperInfo m_info;
    audioMasterCallback m_host = nullptr;
    IAudioProcessor* m_processor = nullptr;
    IComponent* m_component = nullptr;
    IEditController* m_controller = nullptr;
    IMidiMapping* m_midiMapping = nullptr;
    IUnitInfo* m_unitInfo = nullptr;
    bool m_controllerIsComponent = false;
    bool m_componentInitialised = false;
    bool m_controllerInitialised = false;

    // VST 2 index to controller id and back; fixed after init.
    std::vector<ParamID> m_parameterIds;
    std::unordered_map<ParamID, int32> m_parameterIndex;
    std::vector<int32> m_parameterListIndex; // position in the controller's list
    // Per parameter the value the host sees; pending bits per 64 indices
    // for the audio thread and for the controller's catch-up.
    std::unique_ptr<std::atomic<float>[]> m_parameterValues;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_pendingForProcessor;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_pendingForController;
    size_t m_pendingWords = 0;

    ProgramListID m_programListId = kNoProgramListId;
    int32 m_programCount = 0;
    int32 m_currentProgram = 0;
    int32 m_audioInputs = 0;
    int32 m_eventInputs = 0;
    int32 m_eventOutputs = 0;

    float m_sampleRate = 44100.0f;
    int32 m_blockSize = 1024;
    std::atomic<bool> m_resumed{false};

    // Per-block lists, sized in init.
    std::unique_ptr<EventList> m_events;
    std::unique_ptr<ParameterChanges> m_changes;
    ProcessContext m_context{};
    float* m_inputChannels[2] = {nullptr, nullptr};
    float* m_outputChannels[2] = {nullptr, nullptr};

    // setProgram's value of the program-change parameter; -1 when none.
    std::atomic<float> m_pendingProgramValue{-1.0f};
    std::atomic<int64> m_programChangeId{0};

    std::vector<char> m_chunk;

    // The editor's view and the frame it resizes through: a resize the view
    // asks for goes to the host as audioMasterSizeWindow.
    class EditorFrame : public IPlugFrame
    {
    public:
        explicit EditorFrame(Vst2Wrapper& wrapper) : m_wrapper(wrapper) {}
        virtual ~EditorFrame() = default;
        tresult queryInterface(const TUID iid, void** obj) override;
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
        tresult resizeView(IPlugView* view, ViewRect* rect) override;

    private:
        Vst2Wrapper& m_wrapper;
    };
    bool ensureView();
    IPlugView* m_view = nullptr;
    std::unique_ptr<EditorFrame> m_frame;
    ERect m_editorRect{0, 0, 0, 0};

    struct RunLoopTimer
    {
        Linux::ITimerHandler* handler;
        std::int64_t intervalMs;
        std::int64_t dueMs;
    };
    struct RunLoopEvents
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    std::vector<RunLoopTimer> m_timers;
    std::vector<RunLoopEvents> m_eventHandlers;
};

} // namespace Vst
} // namespace Steinberg
