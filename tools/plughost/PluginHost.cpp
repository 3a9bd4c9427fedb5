/*
 * Loads a VST 3 bundle, builds a component and its edit controller from the bundle's factory, and
 * takes the instance through set-up, processing and shutdown. HostContext is the host object
 * handed to both halves: it answers their interface queries and prints or logs the edits they
 * report. The calls have an order: open the module, create the instance, then start it, with state
 * saved or loaded once it is created. Failures come back as false, and the destructors undo
 * whatever had been reached by then.
 */
#include "PluginHost.h"

#include "platform/vst3/HostSide.h"
#include "platform/vst3/Strings.h"

#include <charconv>
#include <dlfcn.h>
#include <sys/utsname.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult HostContext::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // The context has more than one interface base, so FUnknown is answered through a fixed one to
    // give the same pointer each time.
    if (IHostApplication::iid.equals(iid) || FUnknown::iid.equals(iid)) {
        *obj = static_cast<IHostApplication*>(this);
        return kResultOk;
    }
    if (IComponentHandler::iid.equals(iid)) {
        *obj = static_cast<IComponentHandler*>(this);
        return kResultOk;
    }
    // The run loop is a separate object, offered only when one has been set; otherwise the plug-in
    // gets kNoInterface.
    if (runLoop && Linux::IRunLoop::iid.equals(iid)) {
        *obj = runLoop;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult HostContext::beginEdit(ParamID id)
{
    if (printEdits)
        std::printf("Edit begin %u\n", id);
    if (recordEdits)
        editLog += "b" + std::to_string(id) + " ";
    return kResultOk;
}

tresult HostContext::performEdit(ParamID id, ParamValue value)
{
    if (printEdits || recordEdits) {
        // Locale-independent: the plug-in's Qt may have set a comma locale.
        char text[64];
        // to_chars writes no terminator, so one byte is held back for it. A value of 0.5 for
        // parameter 7 is logged as "p7=0.500000 ".
        const auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
        *end.ptr = 0;
        if (printEdits)
            std::printf("Edit perform %u %s\n", id, text);
        if (recordEdits)
            editLog += "p" + std::to_string(id) + "=" + text + " ";
    }
    return kResultOk;
}

tresult HostContext::endEdit(ParamID id)
{
    if (printEdits)
        std::printf("Edit end %u\n", id);
    if (recordEdits)
        editLog += "e" + std::to_string(id) + " ";
    return kResultOk;
}

tresult HostContext::getName(String128 name)
{
    copyUtf8ToUtf16(name, 128, "plughost");
    return kResultOk;
}

tresult HostContext::createInstance(TUID, TUID, void** obj)
{
    if (obj)
        *obj = nullptr;
    return kResultFalse;
}

PluginModule::~PluginModule()
{
    // The factory's code lives in the library, so both references are given back before ModuleExit
    // shuts the module down.
    if (m_factory2)
        m_factory2->release();
    if (m_factory)
        m_factory->release();
    // Set once ModuleEntry has succeeded, so a module that failed to load or enter gets no
    // ModuleExit.
    if (m_entered) {
        if (auto exitModule = reinterpret_cast<bool (*)()>(dlsym(m_handle, "ModuleExit")))
            exitModule();
    }
    // The library stays loaded: Qt keeps state of its own until exit.
}

bool PluginModule::open(const std::string& bundlePath, std::string& error)
{
    std::string bundle = bundlePath;
    // Trailing slashes would leave an empty name after the last '/'; the size test keeps a lone
    // "/" intact.
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const size_t slash = bundle.find_last_of('/');
    std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string suffix = ".vst3";
    // The name has to be longer than the suffix, so a bundle called just ".vst3" is refused as
    // well.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        error = "not a .vst3 bundle: " + bundlePath;
        return false;
    }
    name.resize(name.size() - suffix.size());
    utsname machine{};
    uname(&machine);
    // On an x86_64 machine "/a/Foo.vst3/" becomes "/a/Foo.vst3/Contents/x86_64-linux/Foo.so".
    const std::string library = bundle + "/Contents/" + machine.machine + "-linux/" + name + ".so";
    m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        error = dlerror();
        return false;
    }
    auto enterModule = reinterpret_cast<bool (*)(void*)>(dlsym(m_handle, "ModuleEntry"));
    auto exitModule = reinterpret_cast<bool (*)()>(dlsym(m_handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(m_handle, "GetPluginFactory"));
    // All three entry points are checked before ModuleEntry runs, so a module is not entered that
    // could not be left again.
    if (!enterModule || !exitModule || !getFactory) {
        error = "the library lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return false;
    }
    if (!enterModule(m_handle)) {
        error = "ModuleEntry failed";
        return false;
    }
    // From here on a failure still leads to ModuleExit in the destructor.
    m_entered = true;
    m_factory = getFactory();
    if (!m_factory) {
        error = "GetPluginFactory answered no factory";
        return false;
    }
    void* f2 = nullptr;
    // IPluginFactory2 is optional: without it m_factory2 stays unset and the open still succeeds.
    if (m_factory->queryInterface(IPluginFactory2::iid.bytes, &f2) == kResultOk)
        m_factory2 = static_cast<IPluginFactory2*>(f2);
    return true;
}

bool PluginModule::findClass(const char* category, TUID cid) const
{
    for (int32 i = 0; i < m_factory->countClasses(); ++i) {
        PClassInfo info{};
        // The first class of the category wins; when none matches, cid is left untouched.
        if (m_factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, category) == 0) {
            std::memcpy(cid, info.cid, sizeof(TUID));
            return true;
        }
    }
    return false;
}

PluginInstance::~PluginInstance()
{
    // Processing has to end before the interfaces go. After a failed create this does nothing, as
    // the instance was never active.
    stop();
    if (m_midiMapping)
        m_midiMapping->release();
    if (m_controller) {
        // Detached before terminate, so that the controller no longer holds the context as its
        // handler while it shuts down.
        m_controller->setComponentHandler(nullptr);
        m_controller->terminate();
        m_controller->release();
    }
    if (m_processor)
        m_processor->release();
    if (m_component) {
        m_component->terminate();
        m_component->release();
    }
}

bool PluginInstance::create(std::string& error)
{
    TUID cid;
    if (!m_module.findClass(kVstAudioEffectClass, cid)) {
        error = "no audio module class";
        return false;
    }
    void* obj = nullptr;
    if (m_module.factory()->createInstance(cid, IComponent::iid.bytes, &obj) != kResultOk || !obj) {
        error = "cannot create the component";
        return false;
    }
    m_component = static_cast<IComponent*>(obj);
    if (m_component->initialize(static_cast<IHostApplication*>(&m_context)) != kResultOk) {
        error = "component initialize failed";
        return false;
    }
    if (m_component->queryInterface(IAudioProcessor::iid.bytes, &obj) != kResultOk) {
        error = "the component is no audio processor";
        return false;
    }
    m_processor = static_cast<IAudioProcessor*>(obj);

    // A component may be its own controller; when the query fails, the controller is a class of
    // its own that has to be created and initialized separately.
    if (m_component->queryInterface(IEditController::iid.bytes, &obj) == kResultOk) {
        m_controller = static_cast<IEditController*>(obj);
    } else {
        TUID controllerId;
        if (m_component->getControllerClassId(controllerId) != kResultOk ||
            m_module.factory()->createInstance(controllerId, IEditController::iid.bytes, &obj) != kResultOk) {
            error = "cannot create the edit controller";
            return false;
        }
        m_controller = static_cast<IEditController*>(obj);
        m_separateController = true;
        if (m_controller->initialize(static_cast<IHostApplication*>(&m_context)) != kResultOk) {
            error = "controller initialize failed";
            return false;
        }
    }
    if (m_controller->setComponentHandler(static_cast<IComponentHandler*>(&m_context)) != kResultOk) {
        error = "setComponentHandler failed";
        return false;
    }
    if (m_controller->queryInterface(IMidiMapping::iid.bytes, &obj) == kResultOk)
        m_midiMapping = static_cast<IMidiMapping*>(obj);

    // The controller starts from the component's state so that both agree on the parameter values.
    // A component that gives no state does not make create fail.
    MemoryStream state;
    if (m_component->getState(&state) == kResultOk) {
        // getState leaves the stream at its end, and the controller has to read from the start.
        state.rewind();
        m_controller->setComponentState(&state);
    }
    return true;
}

bool PluginInstance::start(double rate, int maxBlock, bool offline)
{
    ProcessSetup setup{offline ? kOffline : kRealtime, kSample32, maxBlock, rate};
    // The set-up is made while the component is still inactive, as VST 3 requires; activation and
    // then processing follow.
    if (m_processor->canProcessSampleSize(kSample32) != kResultOk || m_processor->setupProcessing(setup) != kResultOk)
        return false;
    if (m_component->setActive(1) != kResultOk)
        return false;
    // The result is not checked, so a plug-in that does not implement setProcessing can still
    // start.
    m_processor->setProcessing(1);
    m_active = true;
    return true;
}

void PluginInstance::stop()
{
    if (!m_active)
        return;
    // The reverse of start: processing ends before the component is deactivated. The m_active test
    // makes a second stop harmless.
    m_processor->setProcessing(0);
    m_component->setActive(0);
    m_active = false;
}

bool PluginInstance::saveState(std::vector<char>& bytes)
{
    MemoryStream stream;
    if (m_component->getState(&stream) != kResultOk)
        return false;
    // bytes changes only on success; after a failed getState the caller keeps its old contents.
    bytes = stream.bytes();
    return true;
}

bool PluginInstance::loadState(const std::vector<char>& bytes)
{
    MemoryStream forComponent(bytes);
    if (m_component->setState(&forComponent) != kResultOk)
        return false;
    // A second stream, since the component has moved the first one's read position. If the
    // controller refuses the state, the component has already taken it.
    MemoryStream forController(bytes);
    if (m_controller->setComponentState(&forController) != kResultOk)
        return false;
    return true;
}
