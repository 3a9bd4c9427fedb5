#pragma once
// The VST 3 edit controller of an instance. It keeps no parameter values of
// its own: it binds to the processor of its host context, shares that
// processor's plug-in object, publishes one host parameter per Router
// parameter plus the MIDI-mapping parameters, and answers value, text and
// info queries from the Router.
//
// Threads: every call comes from the host's UI thread. The processor reads
// parameterByIndex and the component handler on the audio thread; both are
// set in initialize and stay until terminate.
#include "platform/vst2/Vst2Extensions.h"
#include "platform/vst3/EditController.h"
#include "shell/vst3/NoxVstContextBase.h"

#include <vector>

namespace noxPlugin {
class CPlugin;
class IDSPInterface;
class IMIDIInterface;
}

namespace Steinberg {
namespace Vst {

class NoxVstProcess;
class NoxVstView;
class EditorView;

// Host values are engine values divided by scale.
class NoxVstParameter : public Parameter
{
public:
    NoxVstParameter(int index, noxPlugin::IDSPInterface* router, bool scaleTable);

    float scale() const { return m_scale; }

    // Decibel text of the value: "%.2f" of 20 log10, "-oo" at silence.
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;

private:
    float m_scale = 1.0f;
};

// The single-program list of hosts without program lists.
class NoxVstProgramList : public ProgramList
{
public:
    using ProgramList::ProgramList;
};

class NoxVstController : public EditControllerEx1,
                         public NoxVstContextBase,
                         public IMidiMapping,
                         public IVstParameterProperties,
                         public IVstProgramChange,
                         public IVstPostInit,
                         public IVstGetProgramName,
                         public INoxVstHasEditor
{
public:
    static constexpr ProgramListID kProgramListId = 1;
    // Texts of host parameter titles and short titles are cut here.
    static constexpr int kTitleLength = 64;
    static constexpr int kShortTitleLength = 7;
    // The flags of the MIDI-mapping parameters: they exist for IMidiMapping
    // alone, so hosts list them nowhere and automate none of them.
    static constexpr int32 kMidiMappingFlags = ParameterInfo::kIsHidden;

    NoxVstController();
    ~NoxVstController() override;

    static FUnknown* createInstance(void* context);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return EditControllerEx1::addRef(); }
    uint32 release() override { return EditControllerEx1::release(); }

    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    IPlugView* createView(FIDString name) override;

    tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                        ParamID& id) override;

    // Null for a negative index or one past the end.
    NoxVstParameter* parameterByIndex(int index) const;
    // The VST 2 wrapper's questions (see Vst2Extensions.h).
    bool getParameterProperties(int32 index, VstParameterProperties* properties) override;
    bool programChange(int32 index) override;
    bool postInit() override { return true; }
    bool getProgramName(int32 index, char* text, uint32* length, bool longNames, bool alternative) override;
    bool hasEditor() override;
    using EditControllerEx1::getProgramName;

    // Names of presets in the host program list: long under host code 0.
    static constexpr uint32 kLongProgramName = 2056;
    static constexpr uint32 kShortProgramName = 24;
    static constexpr int kProgramNameKept = 127;

    // True only under a host whose context answers IVstHostType with 0 or
    // 4 (the VST 2 wrapper's); then the program list holds the presets.
    bool hasProgramList() const;
    void updateProgramList();
    // Renames the single program of a host without program lists.
    void setSingleProgramName(const char* name);

    // The view attached last is the current one; the processor's timer
    // resizes it.
    void editorAttached(EditorView* view);
    void editorRemoved(EditorView* view);
    NoxVstView* currentView() const { return m_currentView; }
    const std::vector<NoxVstView*>& views() const { return m_views; }
    // False once the processor's plug-in object is gone.
    bool hasPlugin() const { return m_plugin != nullptr; }
    NoxVstProcess* processor() const { return m_processor; }

    bool isBound() const { return m_processor != nullptr; }
    // The processor terminates: nothing of its plug-in object is used again.
    void processorGone(NoxVstProcess* processor);

private:
    int routerCount() const;
    // The context's host-type code, -1 without one.
    int hostType() const;

    NoxVstProcess* m_processor = nullptr;
    noxPlugin::CPlugin* m_plugin = nullptr;
    noxPlugin::IDSPInterface* m_router = nullptr;
    noxPlugin::IMIDIInterface* m_midi = nullptr;
    int m_routerCount = 0;
    bool m_scaleTable = false;
    std::vector<NoxVstView*> m_views;
    NoxVstView* m_currentView = nullptr;
    ParamID m_midiMappingIds[16][130] = {};
};

} // namespace Vst
} // namespace Steinberg
