/*
 * Stores the controller side's parameters, units and program lists and answers the host's queries
 * about them. Parameters come in two forms: objects found by id through a map, and one run of
 * alike parameters that exist only as an id range and an array of values. The controller's calls
 * by id or index choose between the two, and the run's indexes follow those of the objects. Edits
 * made in the plug-in go the other way, through the component handler the host has set.
 * EditControllerEx1 adds units and program lists, and its terminate clears them before the base
 * drops parameters, handler, context and peer.
 */
#include "platform/vst3/EditController.h"

#include "platform/vst3/Strings.h"

#include <charconv>
#include <cmath>

namespace Steinberg {
namespace Vst {

// ---------------------------------------------------------------------------
// Parameter

Parameter::Parameter(const char* title, ParamID id, const char* units, ParamValue defaultNormalized,
                     int32 stepCount, int32 flags, UnitID unitId, const char* shortTitle)
{
    m_info.id = id;
    copyToString(m_info.title, title);
    copyToString(m_info.shortTitle, shortTitle);
    copyToString(m_info.units, units);
    m_info.stepCount = stepCount;
    m_info.defaultNormalizedValue = defaultNormalized;
    m_info.unitId = unitId;
    m_info.flags = flags;
    // The current value starts at the default, which is not clamped here and so has to lie in 0..1
    // already.
    m_valueNormalized = defaultNormalized;
}

bool Parameter::setNormalized(ParamValue value)
{
    // NaN has to be caught first: both comparisons of the clamp are false for it, so it would pass
    // through and be stored.
    if (std::isnan(value))
        return false;
    value = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
    // Compared after clamping, so 1.5 on a parameter already at 1.0 becomes 1.0 and counts as no
    // change.
    if (value == m_valueNormalized)
        return false;
    m_valueNormalized = value;
    return true;
}

void Parameter::plainText(ParamValue plain, int32 precision, String128 string)
{
    char text[64];
    // to_chars writes no terminator, so the last byte of the buffer is held back for it. With
    // precision 4, a plain value of 0.5 gives "0.5000".
    const auto result = std::to_chars(text, text + sizeof(text) - 1, plain, std::chars_format::fixed, precision);
    *result.ptr = 0;
    copyUtf8ToUtf16(string, 128, text);
}

bool Parameter::parsePlain(const TChar* string, ParamValue& plain)
{
    const std::string text = utf16ToUtf8(string, 128);
    const char* begin = text.c_str();
    // from_chars does not skip leading blanks itself, so typed spaces are passed over here.
    while (*begin == ' ')
        ++begin;
    // Reading stops at the first character that does not belong to the number, and what follows is
    // ignored: "0.5 dB" gives 0.5. Without a leading number the call fails and leaves plain
    // untouched.
    const auto result = std::from_chars(begin, text.c_str() + text.size(), plain);
    return result.ec == std::errc();
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const
{
    // toPlain is virtual, so a derived parameter with its own scale gets matching text by
    // overriding the conversion alone. fromString relies on toNormalized in the same way.
    plainText(toPlain(valueNormalized), m_precision, string);
}

bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    double plain = 0.0;
    if (!parsePlain(string, plain))
        return false;
    valueNormalized = toNormalized(plain);
    return true;
}

// The caller gives up the pointer in every case. After a null answer for a taken id the object no
// longer exists and must not be used.
Parameter* ParameterContainer::addParameter(Parameter* parameter)
{
    if (!parameter)
        return nullptr;
    const ParamID id = parameter->getInfo().id;
    if (m_byId.count(id)) {
        delete parameter;
        return nullptr;
    }
    // The map stores the position the parameter is about to get, so this has to come before the
    // vector grows. Positions stay right because parameters are only appended or removed all
    // together. An id must not be changed through getInfo afterwards, as the map would still hold
    // the old one.
    m_byId.emplace(id, m_parameters.size());
    m_parameters.emplace_back(parameter);
    return parameter;
}

Parameter* ParameterContainer::getParameter(ParamID id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : m_parameters[it->second].get();
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const
{
    if (index < 0 || index >= static_cast<int32>(m_parameters.size()))
        return nullptr;
    return m_parameters[static_cast<size_t>(index)].get();
}

void ParameterContainer::removeAll()
{
    // Vector and map have to be emptied together, since a position left in the map would point
    // past the end of the vector. Pointers handed out earlier end here.
    m_parameters.clear();
    m_byId.clear();
    m_run = Run{};
}

void ParameterContainer::setRun(ParamID firstId, int32 count, int32 flags, UnitID unitId)
{
    // Starting from a fresh Run drops the values of an earlier one, so all parameters of the new
    // run read 0.0 again.
    m_run = Run{};
    m_run.firstId = firstId;
    // A negative count becomes 0. inRun casts the count to unsigned, where a negative one would
    // turn into a huge range.
    m_run.count = count > 0 ? count : 0;
    m_run.flags = flags;
    m_run.unitId = unitId;
}

bool ParameterContainer::runInfo(int32 index, ParameterInfo& info) const
{
    // The run begins where the objects end. With 3 objects, index 5 gives n = 2, so the id is
    // firstId + 2 and the title "2". An index of an object makes n negative and is refused.
    const int32 n = index - static_cast<int32>(m_parameters.size());
    if (index < 0 || n < 0 || n >= m_run.count)
        return false;
    info = ParameterInfo{};
    info.id = m_run.firstId + static_cast<ParamID>(n);
    char title[16];
    *std::to_chars(title, title + sizeof(title) - 1, n).ptr = 0;
    copyToString(info.title, title);
    info.unitId = m_run.unitId;
    info.flags = m_run.flags;
    return true;
}

ParamValue ParameterContainer::runValue(ParamID id) const
{
    // Unsigned subtraction: an id below firstId wraps to a large number, which inRun rejects. The
    // size check covers a run whose values have not been allocated yet, and those read as 0.0.
    const ParamID n = id - m_run.firstId;
    return inRun(id) && n < m_run.values.size() ? m_run.values[n] : 0.0;
}

void ParameterContainer::setRunValue(ParamID id, ParamValue value)
{
    if (!inRun(id) || std::isnan(value))
        return;
    // The array is allocated at the first accepted write, at full size, so every later index that
    // passes inRun fits.
    if (m_run.values.empty())
        m_run.values.assign(static_cast<size_t>(m_run.count), 0.0);
    m_run.values[id - m_run.firstId] = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

// ---------------------------------------------------------------------------
// Unit and program list

Unit::Unit(const char* name, UnitID id, UnitID parentId, ProgramListID programListId)
{
    m_info.id = id;
    m_info.parentUnitId = parentId;
    copyToString(m_info.name, name);
    m_info.programListId = programListId;
}

ProgramList::ProgramList(const char* name, ProgramListID id, UnitID unitId)
    : m_id(id), m_unitId(unitId), m_title(utf8ToUtf16(name))
{
}

void ProgramList::getInfo(ProgramListInfo& info) const
{
    info.id = m_id;
    copyUtf16(info.name, 128, m_title.c_str());
    info.programCount = getCount();
}

int32 ProgramList::addProgram(const char* name)
{
    m_names.push_back(utf8ToUtf16(name));
    // The new entry is the last one, so its index is the count less one: the first program gets 0.
    return getCount() - 1;
}

bool ProgramList::setProgramName(int32 index, const char* name)
{
    if (index < 0 || index >= getCount())
        return false;
    m_names[static_cast<size_t>(index)] = utf8ToUtf16(name);
    return true;
}

tresult ProgramList::getProgramName(int32 index, String128 name) const
{
    if (!name || index < 0 || index >= getCount())
        return kResultFalse;
    copyUtf16(name, 128, m_names[static_cast<size_t>(index)].c_str());
    return kResultOk;
}

// ---------------------------------------------------------------------------
// EditController

EditController::~EditController()
{
    // Both pointers are null after terminate, so these releases matter only for an object
    // destroyed without it.
    if (m_componentHandler)
        m_componentHandler->release();
    if (m_hostContext)
        m_hostContext->release();
}

tresult EditController::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IEditController>(this, iid, obj) ||
        answerInterface<IPluginBase>(static_cast<IEditController*>(this), iid, obj) ||
        answerInterface<IEditController2>(this, iid, obj) || answerInterface<IConnectionPoint>(this, iid, obj))
        return kResultOk;
    // The cast picks one of several FUnknown bases. EditControllerEx1 ends up here too, so both
    // classes answer the same identity pointer.
    if (FUnknown::iid.equals(iid)) {
        FUnknown* unknown = static_cast<IEditController*>(this);
        unknown->addRef();
        *obj = unknown;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 EditController::addRef() { return ++m_refCount; }

uint32 EditController::release()
{
    // Decrement and read are one atomic step, so a single caller sees 0 and deletes. The local
    // copy is needed because the member dies with the object.
    const uint32 count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

tresult EditController::initialize(FUnknown* context)
{
    if (m_hostContext)
        return kResultFalse;
    // The reference taken here is given back by terminate or the destructor, unless
    // dropHostContext forgot the pointer in between.
    m_hostContext = context;
    if (m_hostContext)
        m_hostContext->addRef();
    return kResultOk;
}

tresult EditController::terminate()
{
    // Parameter objects are deleted here, and the run goes with them. Afterwards the parameter
    // count is 0 and pointers from getParameter are no longer valid.
    m_parameters.removeAll();
    if (m_componentHandler) {
        m_componentHandler->release();
        m_componentHandler = nullptr;
    }
    if (m_hostContext) {
        m_hostContext->release();
        m_hostContext = nullptr;
    }
    if (m_peer) {
        // Passes this object as its IConnectionPoint, the pointer type the peer's own disconnect
        // compares with.
        m_peer->disconnect(this);
        m_peer = nullptr;
    }
    return kResultOk;
}

tresult EditController::setComponentState(IBStream*) { return kNotImplemented; }
tresult EditController::setState(IBStream*) { return kNotImplemented; }
tresult EditController::getState(IBStream*) { return kNotImplemented; }

int32 EditController::getParameterCount() { return m_parameters.getParameterCount(); }

tresult EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    const Parameter* parameter = m_parameters.getParameterByIndex(paramIndex);
    // No object at this index means it belongs to the run or is out of range, and runInfo tells
    // the two apart.
    if (!parameter)
        return m_parameters.runInfo(paramIndex, info) ? kResultOk : kResultFalse;
    info = parameter->getInfo();
    return kResultOk;
}

tresult EditController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (m_parameters.inRun(id) && string) {
        // Run parameters have no object to ask, so the static helper formats the normalized value
        // directly, with the default precision.
        Parameter::plainText(valueNormalized, Parameter::kDefaultPrecision, string);
        return kResultOk;
    }
    const Parameter* parameter = m_parameters.getParameter(id);
    if (!parameter || !string)
        return kResultFalse;
    parameter->toString(valueNormalized, string);
    return kResultOk;
}

tresult EditController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    if (m_parameters.inRun(id) && string)
        return Parameter::parsePlain(string, valueNormalized) ? kResultOk : kResultFalse;
    const Parameter* parameter = m_parameters.getParameter(id);
    if (!parameter || !string)
        return kResultFalse;
    return parameter->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

ParamValue EditController::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    const Parameter* parameter = m_parameters.getParameter(id);
    // Run parameters have no object either, and the unchanged value is right for them because
    // their plain value is the normalized one. An unknown id gets the same answer.
    return parameter ? parameter->toPlain(valueNormalized) : valueNormalized;
}

ParamValue EditController::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    const Parameter* parameter = m_parameters.getParameter(id);
    return parameter ? parameter->toNormalized(plainValue) : plainValue;
}

ParamValue EditController::getParamNormalized(ParamID id)
{
    if (m_parameters.inRun(id))
        return m_parameters.runValue(id);
    const Parameter* parameter = m_parameters.getParameter(id);
    return parameter ? parameter->getNormalized() : 0.0;
}

tresult EditController::setParamNormalized(ParamID id, ParamValue value)
{
    if (m_parameters.inRun(id)) {
        m_parameters.setRunValue(id, value);
        return kResultOk;
    }
    Parameter* parameter = m_parameters.getParameter(id);
    if (!parameter)
        return kResultFalse;
    // The answer is kResultOk for any known id, even if the value was equal, clamped or NaN and
    // ignored.
    parameter->setNormalized(value);
    return kResultOk;
}

tresult EditController::setComponentHandler(IComponentHandler* handler)
{
    // Setting the same handler again has to stop here: releasing it first could drop its last
    // reference before addRef runs.
    if (handler == m_componentHandler)
        return kResultOk;
    if (m_componentHandler)
        m_componentHandler->release();
    // One reference is held until the handler is replaced or terminate runs. A null handler just
    // drops the old one, and the edit calls then answer kResultFalse.
    m_componentHandler = handler;
    if (m_componentHandler)
        m_componentHandler->addRef();
    return kResultOk;
}

IPlugView* EditController::createView(FIDString) { return nullptr; }

tresult EditController::setKnobMode(KnobMode) { return kResultOk; }
tresult EditController::openHelp(TBool) { return kResultFalse; }
tresult EditController::openAboutBox(TBool) { return kResultFalse; }

tresult EditController::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    if (m_peer)
        return kResultFalse;
    // No reference is taken, so the peer must outlive the connection.
    m_peer = other;
    return kResultOk;
}

tresult EditController::disconnect(IConnectionPoint* other)
{
    if (m_peer && other == m_peer) {
        m_peer = nullptr;
        return kResultOk;
    }
    return kResultFalse;
}

tresult EditController::notify(IMessage*) { return kResultFalse; }

tresult EditController::beginEdit(ParamID id)
{
    return m_componentHandler ? m_componentHandler->beginEdit(id) : kResultFalse;
}

tresult EditController::performEdit(ParamID id, ParamValue valueNormalized)
{
    // Only tells the host. The value kept in m_parameters does not change here, it changes through
    // setParamNormalized.
    return m_componentHandler ? m_componentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID id)
{
    return m_componentHandler ? m_componentHandler->endEdit(id) : kResultFalse;
}

// ---------------------------------------------------------------------------
// EditControllerEx1

tresult EditControllerEx1::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IUnitInfo>(this, iid, obj))
        return kResultOk;
    return EditController::queryInterface(iid, obj);
}

tresult EditControllerEx1::terminate()
{
    // The lists are owned, so pointers from getProgramList end here. The base is called last and
    // does the rest of the shutdown.
    m_units.clear();
    m_programLists.clear();
    return EditController::terminate();
}

bool EditControllerEx1::addUnit(Unit* unit)
{
    if (!unit)
        return false;
    // The controller owns the unit from here on and deletes it in terminate or with itself.
    m_units.emplace_back(unit);
    return true;
}

bool EditControllerEx1::addProgramList(ProgramList* list)
{
    // Ids have to be unique because getProgramList answers the first match. A list with a taken id
    // is deleted, so the caller must not use it after false. For null the delete does nothing.
    if (!list || getProgramList(list->getID())) {
        delete list;
        return false;
    }
    // The vector holds pointers, so a list stays at its address when more are added.
    m_programLists.emplace_back(list);
    return true;
}

ProgramList* EditControllerEx1::getProgramList(ProgramListID id) const
{
    for (const auto& list : m_programLists)
        if (list->getID() == id)
            return list.get();
    return nullptr;
}

tresult EditControllerEx1::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    IComponentHandler* handler = getComponentHandler();
    if (!handler)
        return kResultFalse;
    void* found = nullptr;
    // The unit handler is an optional interface of the component handler, so it is asked for on
    // each call. A host without it gets no message and the caller kResultFalse.
    if (handler->queryInterface(IUnitHandler::iid.bytes, &found) != kResultOk || !found)
        return kResultFalse;
    auto* unitHandler = static_cast<IUnitHandler*>(found);
    const tresult result = unitHandler->notifyProgramListChange(listId, programIndex);
    // Gives back the reference queryInterface added. The result is saved first because the handler
    // is not to be touched after this.
    unitHandler->release();
    return result;
}

int32 EditControllerEx1::getUnitCount() { return static_cast<int32>(m_units.size()); }

tresult EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || unitIndex >= getUnitCount())
        return kResultFalse;
    info = m_units[static_cast<size_t>(unitIndex)]->getInfo();
    return kResultOk;
}

int32 EditControllerEx1::getProgramListCount() { return static_cast<int32>(m_programLists.size()); }

tresult EditControllerEx1::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex < 0 || listIndex >= getProgramListCount())
        return kResultFalse;
    m_programLists[static_cast<size_t>(listIndex)]->getInfo(info);
    return kResultOk;
}

tresult EditControllerEx1::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    const ProgramList* list = getProgramList(listId);
    // An unknown list, an index out of range and a null name all answer kResultFalse, the last two
    // from the list itself.
    return list ? list->getProgramName(programIndex, name) : kResultFalse;
}

tresult EditControllerEx1::getProgramInfo(ProgramListID, int32, CString, String128) { return kResultFalse; }
tresult EditControllerEx1::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }
tresult EditControllerEx1::getProgramPitchName(ProgramListID, int32, int16, String128) { return kResultFalse; }

tresult EditControllerEx1::selectUnit(UnitID unitId)
{
    // Stored without a look at m_units, so getSelectedUnit may answer an id no added unit has.
    m_selectedUnit = unitId;
    return kResultOk;
}

tresult EditControllerEx1::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) { return kResultFalse; }
tresult EditControllerEx1::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

} // namespace Vst
} // namespace Steinberg
