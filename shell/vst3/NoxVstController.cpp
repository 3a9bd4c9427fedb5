/*
 * Serves the host as edit controller for the plug-in's parameters, programs, MIDI mappings and
 * editor view. Parameter values live in the plug-in's router; the controller converts between host
 * and engine values with a scale kept per parameter. Its initialize call must find the processor,
 * which supplies the plug-in object, before the parameter table can be built. If the processor
 * goes first, the pointers into it are cleared, and later calls are refused or fall back to the
 * base class.
 */
#include "shell/vst3/NoxVstController.h"

#include "engine/core/DSPInterfaces.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "platform/vst3/Strings.h"
#include "shell/HostInterfaces.h"
#include "shell/Plugin.h"
#include "shell/PluginInfo.h"
#include "shell/vst3/ContextLists.h"
#include "shell/vst3/NoxVstProcess.h"
#include "shell/vst3/NoxVstView.h"
#include "shell/vst3/PluginState.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <string>

namespace Steinberg {
namespace Vst {

namespace {

// Parameters whose host values are published at 6/11 of the engine value
// with five steps when the scale table is on.
constexpr int kScaledIndices[] = {284, 317, 603, 636};
constexpr float kScaledFactor = 6.0f / 11.0f;
constexpr int kScaledSteps = 5;
constexpr int kValueTextSize = 256;
constexpr int kValueTextLength = 128;
// 10^(x/20) as exp(x * ln(10)/20).
constexpr float kDecibelToExponent = 0.115129255f;

// Null text becomes an empty string; the length counts bytes.
std::string cut(const char* text, size_t length)
{
    std::string s = text ? text : "";
    if (s.size() > length)
        s.resize(length);
    return s;
}

// Title, short title, steps, default and units from a Router record.
void fillFromRecord(ParameterInfo& info, const vxParameterInfo& record)
{
    copyToString(info.title, cut(record.label, NoxVstController::kTitleLength).c_str());
    // A record without a short label shows its full label, cut to the shorter limit.
    const char* shortText = record.shortLabel ? record.shortLabel : record.label;
    copyToString(info.shortTitle, cut(shortText, NoxVstController::kShortTitleLength).c_str());
    // A record without a type is presented as a level in dB; a step count of 0 means continuous in
    // VST 3.
    if (record.type) {
        char units[kValueTextSize] = {};
        record.type->getUnitText(units, record.defaultValue);
        units[kValueTextSize - 1] = 0;
        copyToString(info.units, units);
        info.stepCount = record.type->getStepCount();
    } else {
        copyToString(info.units, "dB");
        info.stepCount = 0;
    }
    info.defaultNormalizedValue = record.defaultValue;
}

} // namespace

// ---------------------------------------------------------------------------
// NoxVstParameter

NoxVstParameter::NoxVstParameter(int index, noxPlugin::IDSPInterface* router, bool scaleTable)
{
    // The id equals the router index. The methods below rely on this when they turn an id back
    // into an index.
    m_info.id = static_cast<ParamID>(index);
    m_info.unitId = kRootUnitId;
    // Without a router, or with an index past its count, the record stays null: the parameter then
    // has no title, cannot be automated and starts at 0.
    const vxParameterInfo* record =
        router && index < router->getParameterCount(false) ? router->getParameterInfo(index) : nullptr;
    bool canAutomate = false;
    float scaleCandidate = 0.0f;
    if (record) {
        fillFromRecord(m_info, *record);
        canAutomate = record->type ? !(record->flags & vxParameterInfo::kNotAutomatable) : true;
        scaleCandidate = 1.0f;
    }
    // With the table on, the scale is 1 for a parameter with a record, 0 for one without, and 6/11
    // for the listed indices. The possible 0 is why code dividing by the scale tests it first.
    if (scaleTable) {
        m_scale = scaleCandidate;
        for (int scaled : kScaledIndices) {
            if (index == scaled) {
                m_scale = kScaledFactor;
                m_info.stepCount = kScaledSteps;
            }
        }
    }
    m_info.flags = canAutomate ? ParameterInfo::kCanAutomate : 0;
    const float value = router && record ? router->getParameter(index) : 0.0f;
    m_valueNormalized = std::min(std::max(static_cast<double>(value), 0.0), 1.0);
}

// Shows a gain in decibels: 1.0 gives "0.00" and 0.5 gives "-6.02". Values up to 0.0001, which is
// -80 dB, keep the "-oo" text and never reach the logarithm.
void NoxVstParameter::toString(ParamValue valueNormalized, String128 string) const
{
    char text[64] = "-oo";
    if (valueNormalized > 0.0001) {
        // to_chars ignores the locale and writes no terminator, so one byte is held back for the
        // zero set below.
        const auto result = std::to_chars(text, text + sizeof(text) - 1, 20.0 * std::log10(valueNormalized),
                                          std::chars_format::fixed, 2);
        *result.ptr = 0;
    }
    copyUtf8ToUtf16(string, 128, text);
}

// The inverse of toString: "-6.02" gives about 0.5. Text after the number is ignored, so "-6 dB"
// is accepted too.
bool NoxVstParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    const std::string text = utf16ToUtf8(string, 128);
    const char* begin = text.c_str();
    // from_chars does not skip leading blanks itself.
    while (*begin == ' ')
        ++begin;
    float x = 0.0f;
    const auto result = std::from_chars(begin, text.c_str() + text.size(), x);
    if (result.ec != std::errc())
        return false;
    // A level typed without its sign is taken as attenuation: "6" means -6 dB, so the result never
    // exceeds 1.
    if (x > 0.0f)
        x = -x;
    valueNormalized = std::exp(x * kDecibelToExponent);
    return true;
}

// ---------------------------------------------------------------------------
// NoxVstController

NoxVstController::NoxVstController()
{
    // The ids run channel by channel: the first controller of channel 1 follows directly on the
    // last one of channel 0.
    for (int channel = 0; channel < NoxVstProcess::kMidiMappingChannels; ++channel)
        for (int n = 0; n < NoxVstProcess::kMidiMappingControllers; ++n)
            m_midiMappingIds[channel][n] = NoxVstProcess::kMidiMappingFirstId +
                                           static_cast<ParamID>(NoxVstProcess::kMidiMappingControllers * channel + n);
}

// The list entry may still be there when the controller never met its processor, so it is removed
// here as well as in terminate. After terminate m_processor is null and the unlinking is skipped.
NoxVstController::~NoxVstController()
{
    hostContextControllers().remove(this);
    if (m_processor)
        m_processor->unlinkController(this);
}

FUnknown* NoxVstController::createInstance(void*)
{
    // The class has several interface bases, so the cast settles which one supplies the FUnknown
    // pointer.
    return static_cast<IEditController*>(new NoxVstController);
}

tresult NoxVstController::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IMidiMapping>(this, iid, obj) || answerInterface<IVstParameterProperties>(this, iid, obj) ||
                answerInterface<IVstProgramChange>(this, iid, obj) || answerInterface<IVstPostInit>(this, iid, obj) ||
                answerInterface<IVstGetProgramName>(this, iid, obj) || answerInterface<INoxVstHasEditor>(this, iid, obj)))
        return kResultOk;
    return EditControllerEx1::queryInterface(iid, obj);
}

// Host and processor may start in either order. With a processor present, everything is built and
// linked here; without one, the controller only enters itself in the waiting list and returns
// kResultFalse.
tresult NoxVstController::initialize(FUnknown* context)
{
    if (getHostContext())
        return kResultFalse;
    m_scaleTable = pluginConfigValue(QStringLiteral("Name")).contains(QLatin1String("Quartz"));

    NoxVstProcess* processor = hostContextPlugins().find(context);
    // A host may give the two halves different context objects; the processor initialised last is
    // then taken.
    if (!processor)
        processor = lastProcessor().load();
    if (!processor || !processor->plugin()) {
        // The processor comes later and completes the link.
        if (!hostContextControllers().contains(this))
            hostContextControllers().add(context, this);
        return kResultFalse;
    }
    // The processor's context becomes the shared one. The waiting entry may stand under another
    // context, so it is removed before the new one is added.
    m_sharedContext = processor->sharedContext();
    hostContextControllers().remove(this);
    hostContextControllers().add(m_sharedContext, this);
    m_processor = processor;
    m_plugin = processor->plugin();
    m_router = dynamic_cast<noxPlugin::IDSPInterface*>(m_plugin->queryInterface(noxPlugin::kRouterId));
    m_midi = dynamic_cast<noxPlugin::IMIDIInterface*>(m_plugin->queryInterface(noxPlugin::kMidiAssignmentsId));

    if (EditControllerEx1::initialize(context) != kResultOk)
        return kResultFalse;

    // The root unit names the program list by id; updateProgramList then creates the list.
    addUnit(new Unit("", kRootUnitId, kNoParentUnitId, kProgramListId));
    updateProgramList();

    // Router parameters are added first and in index order, so position, router index and id
    // agree. A negative count is treated as none.
    m_routerCount = m_router ? std::max(0, m_router->getParameterCount(false)) : 0;
    m_parameters.reserve(static_cast<size_t>(m_routerCount));
    for (int i = 0; i < m_routerCount; ++i)
        m_parameters.addParameter(new NoxVstParameter(i, m_router, m_scaleTable));
    // The MIDI mappings follow in id order, titled by their number.
    m_parameters.setRun(NoxVstProcess::kMidiMappingFirstId, NoxVstProcess::kMidiMappingCount, kMidiMappingFlags);
    // Linking comes last, so the processor is handed a controller whose parameter table is
    // complete.
    processor->linkController(this);
    return kResultOk;
}

tresult NoxVstController::terminate()
{
    m_views.clear();
    m_currentView = nullptr;
    // Leaving the list and unlinking come before the pointers are cleared, since unlinking needs
    // m_processor.
    hostContextControllers().remove(this);
    if (m_processor)
        m_processor->unlinkController(this);
    m_processor = nullptr;
    m_plugin = nullptr;
    m_router = nullptr;
    m_midi = nullptr;
    m_routerCount = 0;
    return EditControllerEx1::terminate();
}

// Called with a processor other than the linked one, this does nothing. Otherwise the pointers
// into the plug-in are dropped, but m_routerCount stays because the parameter objects remain in
// the table; routerCount() reports 0 from then on.
void NoxVstController::processorGone(NoxVstProcess* processor)
{
    if (processor != m_processor)
        return;
    m_processor = nullptr;
    m_plugin = nullptr;
    m_router = nullptr;
    m_midi = nullptr;
}

int NoxVstController::routerCount() const { return m_router ? m_routerCount : 0; }

NoxVstParameter* NoxVstController::parameterByIndex(int index) const
{
    // Only the first m_routerCount entries are NoxVstParameter objects. The bound keeps the
    // static_cast below away from the MIDI mappings that follow them.
    if (index < 0 || index >= m_routerCount)
        return nullptr;
    return static_cast<NoxVstParameter*>(m_parameters.getParameterByIndex(index));
}

// Nothing has to be copied from the processor's state, since getParamNormalized reads router
// values directly.
tresult NoxVstController::setComponentState(IBStream*) { return kResultOk; }

tresult NoxVstController::getState(IBStream* state)
{
    // The same stream as the processor's, the editor's block included.
    auto* editor = m_plugin ? dynamic_cast<noxPlugin::IRTASGUIInterface*>(m_plugin->queryInterface(noxPlugin::kEditorId))
                            : nullptr;
    return writePluginState(state, PluginStateTarget{m_plugin, m_router, editor}) ? kResultOk : kResultFalse;
}

// The target names no editor, unlike the one in getState.
tresult NoxVstController::setState(IBStream* state)
{
    return readPluginState(state, PluginStateTarget{m_plugin, m_router}, false) ? kResultOk : kResultFalse;
}

tresult NoxVstController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // Entries past the router's parameters are the MIDI mappings, which the base class describes
    // alone.
    if (paramIndex >= m_routerCount || !m_router)
        return EditControllerEx1::getParameterInfo(paramIndex, info);
    if (EditControllerEx1::getParameterInfo(paramIndex, info) != kResultOk)
        return kResultFalse;
    const vxParameterInfo* record = m_router->getParameterInfo(paramIndex);
    if (!record)
        return kResultFalse;
    // Texts, steps and default are read afresh from the router's record, so a label changed since
    // initialize shows up. The id, flags and unit are kept from the table.
    const ParameterInfo stored = info;
    fillFromRecord(info, *record);
    info.id = stored.id;
    info.flags = stored.flags;
    info.unitId = stored.unitId;
    // Scaled parameters keep the step count set in their constructor, as the record knows only the
    // engine's own steps.
    if (const NoxVstParameter* parameter = parameterByIndex(paramIndex))
        if (parameter->scale() != 1.0f)
            info.stepCount = stored.stepCount;
    return kResultOk;
}

// The engine formats its own value, so the host value is scaled first: 1.0 on a scaled parameter
// asks for the text at about 0.545. MIDI mapping ids are refused.
tresult NoxVstController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (!string || id >= static_cast<ParamID>(routerCount()))
        return kResultFalse;
    const NoxVstParameter* parameter = parameterByIndex(static_cast<int>(id));
    const float scale = parameter ? parameter->scale() : 1.0f;
    const vxParameterInfo* record = m_router->getParameterInfo(static_cast<int>(id));
    char text[kValueTextSize] = {};
    if (record && record->type)
        record->type->getValueText(text, static_cast<float>(scale * valueNormalized));
    // The text is cut to the 128 characters the host's string type can take. A record without a
    // type leaves it empty, still with kResultOk.
    text[kValueTextLength] = 0;
    copyUtf8ToUtf16(string, 128, text);
    return kResultOk;
}

tresult NoxVstController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    if (!string || id >= static_cast<ParamID>(routerCount()))
        return kResultFalse;
    const vxParameterInfo* record = m_router->getParameterInfo(static_cast<int>(id));
    if (!record || !record->type)
        return kResultFalse;
    const NoxVstParameter* parameter = parameterByIndex(static_cast<int>(id));
    // A scale of 0 is replaced by 1 because the engine value is divided by it below.
    const float scale = parameter && parameter->scale() > 0.0f ? parameter->scale() : 1.0f;
    const float current = m_router->getParameter(static_cast<int>(id));
    const std::string text = utf16ToUtf8(string, 128);
    // The parser also receives the parameter's present engine value.
    const float engineValue = record->type->parseText(text.c_str(), current);
    // The result is brought back to the host's range: an engine value of 0.8 on a scaled parameter
    // would be about 1.47 and becomes 1.
    valueNormalized = std::min(std::max(static_cast<double>(engineValue / scale), 0.0), 1.0);
    return kResultOk;
}

// The router's live value is used, not the one stored in the parameter object, so changes made
// inside the plug-in are seen. An engine value of 0.3 reads as 0.55 on a scaled parameter.
ParamValue NoxVstController::getParamNormalized(ParamID id)
{
    if (id >= static_cast<ParamID>(routerCount()))
        return EditControllerEx1::getParamNormalized(id);
    const NoxVstParameter* parameter = parameterByIndex(static_cast<int>(id));
    const float value = m_router->getParameter(static_cast<int>(id));
    const float scale = parameter ? parameter->scale() : 1.0f;
    return scale > 0.0f ? value / scale : value;
}

tresult NoxVstController::setParamNormalized(ParamID id, ParamValue value)
{
    if (id >= static_cast<ParamID>(routerCount()))
        return EditControllerEx1::setParamNormalized(id, value);
    // NaN is turned away before it can reach the parameter object or the engine.
    if (std::isnan(value))
        return kResultFalse;
    NoxVstParameter* parameter = parameterByIndex(static_cast<int>(id));
    if (!parameter)
        return kResultFalse;
    // The parameter object keeps the host value while the router gets the scaled one: 0.55 on a
    // scaled parameter is sent as 0.3.
    parameter->setNormalized(value);
    m_router->setParameter(static_cast<int>(id), static_cast<float>(parameter->scale() * value));
    return kResultOk;
}

// Null is returned for another view name, before a processor is linked, after it has gone, or when
// the plug-in has no editor. Creating the view does not register it; editorAttached does that.
IPlugView* NoxVstController::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0 || !m_plugin)
        return nullptr;
    // Widgets live on the Qt application's thread only, and the view shows
    // only where Qt can put a window (on the X server, or offscreen for
    // tools and tests).
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || application->thread() != QThread::currentThread())
        return nullptr;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("offscreen"))
        return nullptr;
    auto* gui = dynamic_cast<noxPlugin::IRTASGUIInterface*>(m_plugin->queryInterface(noxPlugin::kEditorId));
    if (!gui)
        return nullptr;
    return new NoxVstView(this, gui);
}

// The view attached last becomes the current one. Views of other classes are ignored.
void NoxVstController::editorAttached(EditorView* view)
{
    auto* nox = dynamic_cast<NoxVstView*>(view);
    if (!nox)
        return;
    m_currentView = nox;
    m_views.push_back(nox);
}

void NoxVstController::editorRemoved(EditorView* view)
{
    auto* nox = dynamic_cast<NoxVstView*>(view);
    if (!nox)
        return;
    m_currentView = nullptr;
    auto it = std::find(m_views.begin(), m_views.end(), nox);
    // The view may be absent here, for instance after terminate has emptied the list.
    if (it != m_views.end())
        m_views.erase(it);
}

// Only the first bus is mapped. Channel and controller number index the table directly, so both
// ends of their ranges are checked.
tresult NoxVstController::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                      ParamID& id)
{
    if (busIndex != 0 || channel < 0 || channel >= NoxVstProcess::kMidiMappingChannels || midiControllerNumber < 0 ||
        midiControllerNumber >= NoxVstProcess::kMidiMappingControllers)
        return kResultFalse;
    id = m_midiMappingIds[channel][midiControllerNumber];
    return kResultOk;
}

// Asks the host context, the shared one if there is one, for the host-type code. The VST 2 wrapper
// implements this interface; a context that does not answer it gives -1.
int NoxVstController::hostType() const
{
    FUnknown* context = m_sharedContext ? m_sharedContext : getHostContext();
    IVstHostType* query = nullptr;
    if (!context || context->queryInterface(IVstHostType::iid.bytes, reinterpret_cast<void**>(&query)) != kResultOk ||
        !query)
        return -1;
    const int code = query->getHostType();
    query->release();
    return code;
}

// Codes 0 and 4 are kHostLongProgramNames and kHostProgramList of the VST 2 wrapper. The -1 of a
// context without a code means no list.
bool NoxVstController::hasProgramList() const
{
    const int code = hostType();
    return code == 0 || code == 4;
}

// Keeps one list under kProgramListId: the plug-in's presets for hosts that want them, else a
// placeholder with the single program "default". The class of the existing list tells which kind
// it is, so a preset list is refilled in place and a placeholder is replaced.
void NoxVstController::updateProgramList()
{
    auto* programs = m_plugin ? dynamic_cast<noxPlugin::IProgramListInterface*>(
                                    m_plugin->queryInterface(noxPlugin::kProgramListId))
                              : nullptr;
    ProgramList* list = getProgramList(kProgramListId);
    bool created = false;
    if (programs && hasProgramList()) {
        if (!list || dynamic_cast<NoxVstProgramList*>(list)) {
            // The single-program list gives way to the preset list.
            if (list)
                m_programLists.erase(std::remove_if(m_programLists.begin(), m_programLists.end(),
                                                    [&](const auto& l) { return l.get() == list; }),
                                     m_programLists.end());
            list = new ProgramList("default", kProgramListId, kRootUnitId);
            created = true;
        }
        list->clearPrograms();
        const uint32 nameLength = hostType() == 0 ? kLongProgramName : kShortProgramName;
        // The extra element stays zero, so a name that fills the whole length is still terminated.
        std::vector<char> text(nameLength + 1);
        for (int k = 0; k < programs->programCount(); ++k) {
            // The length is reset for each program because programName receives its address and
            // may change it.
            uint32 length = nameLength;
            std::fill(text.begin(), text.end(), 0);
            if (programs->programName(k, text.data(), &length))
                list->addProgram(cut(text.data(), kProgramNameKept).c_str());
        }
    } else if (!list) {
        list = new NoxVstProgramList("default", kProgramListId, kRootUnitId);
        list->addProgram("default");
        created = true;
    }
    // A list that was only refilled is already registered and must not be added twice.
    if (created)
        addProgramList(list);
    if (hasProgramList())
        notifyProgramListChange(kProgramListId);
}

bool NoxVstController::getParameterProperties(int32 index, VstParameterProperties* properties)
{
    auto* extension = m_plugin ? dynamic_cast<noxPlugin::INoxVstParameterProperties*>(
                                     m_plugin->queryInterface(noxPlugin::kParameterPropertiesId))
                               : nullptr;
    return extension ? extension->getParameterProperties(index, properties) : true;
}

// Returning false lets the VST 2 wrapper's setProgram fall back to its generic handling.
bool NoxVstController::programChange(int32 index)
{
    if (!hasProgramList() || !m_plugin)
        return false;
    auto* programs =
        dynamic_cast<noxPlugin::IProgramChangeInterface*>(m_plugin->queryInterface(noxPlugin::kProgramChangeId));
    if (!programs)
        return false;
    programs->setProgram(index);
    return true;
}

// On entry length holds the caller's room, and it is passed on to the plug-in by address. The
// wrapper's 1024, for example, is lowered to the long or short name limit if that is smaller. The
// alternative name gets the caller's room unchanged.
bool NoxVstController::getProgramName(int32 index, char* text, uint32* length, bool longNames, bool alternative)
{
    if (!text || !length || *length == 0 || !m_plugin)
        return false;
    auto* programs =
        dynamic_cast<noxPlugin::IProgramListInterface*>(m_plugin->queryInterface(noxPlugin::kProgramListId));
    if (!programs)
        return false;
    if (alternative)
        return programs->programNameAlt(index, text, length);
    // Never more than the caller's room.
    *length = std::min(*length, longNames ? kLongProgramName : kShortProgramName);
    return programs->programName(index, text, length);
}

bool NoxVstController::hasEditor()
{
    return m_plugin && dynamic_cast<noxPlugin::IRTASGUIInterface*>(m_plugin->queryInterface(noxPlugin::kEditorId));
}

void NoxVstController::setSingleProgramName(const char* name)
{
    // The cast succeeds only for the placeholder list. With the preset list in place, or before
    // any list exists, the call has no effect.
    auto* list = dynamic_cast<NoxVstProgramList*>(getProgramList(kProgramListId));
    if (!list)
        return;
    // At most 127 characters are kept.
    std::string text = cut(name, 127);
    list->setProgramName(0, text.c_str());
}

} // namespace Vst
} // namespace Steinberg
