#pragma once
// Helper bases of a plug-in's controller side: Parameter and its container,
// Unit, ProgramList, EditController (controller, controller 2, connection
// point) and EditControllerEx1 (adds units and program lists). The
// controller owns its parameters, units and lists. All calls come from the
// host's UI thread.
#include "platform/vst3/Interfaces.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Steinberg {
namespace Vst {

class Parameter
{
public:
    Parameter() = default;
    Parameter(const char* title, ParamID id, const char* units = nullptr, ParamValue defaultNormalized = 0.0,
              int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitId = kRootUnitId,
              const char* shortTitle = nullptr);
    virtual ~Parameter() = default;

    const ParameterInfo& getInfo() const { return m_info; }
    ParameterInfo& getInfo() { return m_info; }
    void setUnitID(UnitID id) { m_info.unitId = id; }

    // Clamped to 0..1; true when the value changed.
    virtual bool setNormalized(ParamValue value);
    virtual ParamValue getNormalized() const { return m_valueNormalized; }
    // The plain value as text, locale-independent.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const { return valueNormalized; }
    virtual ParamValue toNormalized(ParamValue plainValue) const { return plainValue; }

    void setPrecision(int32 precision) { m_precision = precision; }
    static constexpr int32 kDefaultPrecision = 4;

    // The text of a plain value and its reading back, as toString and
    // fromString do for a parameter whose plain value is its normalized one.
    static void plainText(ParamValue plain, int32 precision, String128 string);
    static bool parsePlain(const TChar* string, ParamValue& plain);

protected:
    ParameterInfo m_info{};
    ParamValue m_valueNormalized = 0.0;
    int32 m_precision = kDefaultPrecision;
};

class ParameterContainer
{
public:
    void reserve(size_t count) { m_parameters.reserve(count); }
    // Takes ownership; a parameter whose id is taken is deleted and null answered.
    Parameter* addParameter(Parameter* parameter);
    Parameter* getParameter(ParamID id) const;
    // Null for an index of the run.
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(m_parameters.size()) + m_run.count; }
    void removeAll();

    // One run of alike parameters after the objects: ids firstId onwards,
    // titled by their number from 0, default 0, no steps, plain value the
    // normalized one. Thousands of them cost one value each, kept from the
    // first change on, instead of an object and a map entry each. Ids must
    // not be taken by an object.
    void setRun(ParamID firstId, int32 count, int32 flags, UnitID unitId = kRootUnitId);
    bool inRun(ParamID id) const { return id - m_run.firstId < static_cast<ParamID>(m_run.count); }
    bool runInfo(int32 index, ParameterInfo& info) const;
    ParamValue runValue(ParamID id) const;
    // Clamped to 0..1; NaN is ignored.
    void setRunValue(ParamID id, ParamValue value);

private:
    struct Run
    {
        ParamID firstId = 0;
        int32 count = 0;
        int32 flags = 0;
        UnitID unitId = kRootUnitId;
        std::vector<ParamValue> values;
    };

    std::vector<std::unique_ptr<Parameter>> m_parameters;
    std::unordered_map<ParamID, size_t> m_byId;
    Run m_run;
};

class Unit
{
public:
    Unit(const char* name, UnitID id, UnitID parentId = kNoParentUnitId,
         ProgramListID programListId = kNoProgramListId);
    const UnitInfo& getInfo() const { return m_info; }

private:
    UnitInfo m_info{};
};

class ProgramList
{
public:
    ProgramList(const char* name, ProgramListID id, UnitID unitId);
    virtual ~ProgramList() = default;

    ProgramListID getID() const { return m_id; }
    void getInfo(ProgramListInfo& info) const;
    int32 getCount() const { return static_cast<int32>(m_names.size()); }
    // Answers the new program's index.
    int32 addProgram(const char* name);
    void clearPrograms() { m_names.clear(); }
    bool setProgramName(int32 index, const char* name);
    tresult getProgramName(int32 index, String128 name) const;

private:
    ProgramListID m_id;
    UnitID m_unitId;
    std::u16string m_title;
    std::vector<std::u16string> m_names;
};

class EditController : public IEditController, public IEditController2, public IConnectionPoint
{
public:
    EditController() = default;
    virtual ~EditController();

    EditController(const EditController&) = delete;
    EditController& operator=(const EditController&) = delete;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    tresult setComponentState(IBStream* state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    tresult setKnobMode(KnobMode mode) override;
    tresult openHelp(TBool onlyCheck) override;
    tresult openAboutBox(TBool onlyCheck) override;

    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // Gestures towards the host; kResultFalse without a component handler.
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);

    IComponentHandler* getComponentHandler() const { return m_componentHandler; }
    FUnknown* getHostContext() const { return m_hostContext; }
    // Forgets the context without releasing it.
    void dropHostContext() { m_hostContext = nullptr; }

protected:
    ParameterContainer m_parameters;

private:
    std::atomic<uint32> m_refCount{1};
    FUnknown* m_hostContext = nullptr;
    IComponentHandler* m_componentHandler = nullptr;
    IConnectionPoint* m_peer = nullptr;
};

class EditControllerEx1 : public EditController, public IUnitInfo
{
public:
    EditControllerEx1() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return EditController::addRef(); }
    uint32 release() override { return EditController::release(); }

    tresult terminate() override;

    // Take ownership.
    bool addUnit(Unit* unit);
    bool addProgramList(ProgramList* list);
    ProgramList* getProgramList(ProgramListID id) const;
    // Tells the host's unit handler, when it offers one.
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex = -1);

    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override;
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override;
    UnitID getSelectedUnit() override { return m_selectedUnit; }
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

protected:
    std::vector<std::unique_ptr<Unit>> m_units;
    std::vector<std::unique_ptr<ProgramList>> m_programLists;
    UnitID m_selectedUnit = kRootUnitId;
};

} // namespace Vst
} // namespace Steinberg
