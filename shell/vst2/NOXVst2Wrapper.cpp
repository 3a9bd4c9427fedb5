/*
 * Presents the library's VST 3 processor and edit controller to a VST 2 host as one effect. The
 * create function builds the pair from the factory, gathers the class texts for the wrapper info
 * and hands over the wrapper only once init has succeeded. Host queries are then checked here
 * first and fall through to Vst2Wrapper when they are not this system's own. In the other
 * direction, queryInterface offers the host's strings, its vendor call and a host-type code
 * derived from its product string.
 */
#include "shell/vst2/NOXVst2Wrapper.h"

#include "shell/vst3/NoxVstProcess.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Equal lengths are checked first, so the loop can index both texts. The unsigned char casts keep
// tolower defined for bytes above 127.
bool sameIgnoringCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only the text is lowered, so the word must be passed in lower case.
bool containsIgnoringCase(const std::string& text, const char* word)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(word) != std::string::npos;
}

} // namespace

// The cast gives null for a processor of another class; the calls that need m_noxProcessor test it
// and take another path.
NOXVst2Wrapper::NOXVst2Wrapper(IAudioProcessor* processor, IEditController* controller, audioMasterCallback host,
                               const Vst2WrapperInfo& info)
    : Vst2Wrapper(processor, controller, host, info), m_noxProcessor(dynamic_cast<NoxVstProcess*>(processor))
{
}

NOXVst2Wrapper* NOXVst2Wrapper::create(IPluginFactory* factory, const TUID processorClass, int32 uniqueId,
                                       audioMasterCallback host)
{
    IAudioProcessor* processor = createProcessor(factory, processorClass);
    if (!processor)
        return nullptr;
    // The processor keeps the callback for resizing the host window.
    auto* nox = dynamic_cast<NoxVstProcess*>(processor);
    if (nox)
        nox->setHostCallback(host);

    Vst2WrapperInfo info;
    info.processorClass = FUID::fromTUID(processorClass);
    info.uniqueId = uniqueId;
    PClassInfo2 classInfo{};
    if (findClassInfo(factory, processorClass, classInfo)) {
        // The factory fills fixed-size arrays that need not be terminated, so the last byte of
        // each is zeroed before they are read as C strings.
        classInfo.version[sizeof(classInfo.version) - 1] = 0;
        classInfo.name[sizeof(classInfo.name) - 1] = 0;
        classInfo.subCategories[sizeof(classInfo.subCategories) - 1] = 0;
        info.version = versionFromText(classInfo.version);
        info.name = classInfo.name;
        info.subCategories = classInfo.subCategories;
    }
    PFactoryInfo factoryInfo{};
    if (factory->getFactoryInfo(&factoryInfo) == kResultOk) {
        factoryInfo.vendor[sizeof(factoryInfo.vendor) - 1] = 0;
        info.vendor = factoryInfo.vendor;
    }

    IEditController* controller = createController(factory, processor);
    // The AEffect exists once the wrapper is constructed, so the processor gets its context before
    // init runs.
    auto* wrapper = new NOXVst2Wrapper(processor, controller, host, info);
    // The host learns which effect asks for a window size.
    if (nox)
        nox->setHostCallbackContext(wrapper->getAEffect());
    if (!wrapper->init()) {
        delete wrapper;
        return nullptr;
    }
    return wrapper;
}

int32 NOXVst2Wrapper::versionFromText(const char* text)
{
    long major = 0, minor = 0, sub = 0, build = 0;
    const int fields = text ? std::sscanf(text, "%ld.%ld.%ld.%ld", &major, &minor, &sub, &build) : 0;
    std::uint32_t version = 0;
    if (fields >= 1)
        version = static_cast<std::uint32_t>(major) << 24;
    if (fields >= 2)
        version += static_cast<std::uint32_t>(minor & 0xFF) << 16;
    if (fields >= 3)
        version += static_cast<std::uint32_t>(sub & 0xFF) << 8;
    if (fields >= 4)
        version += static_cast<std::uint32_t>(build & 0xFF);
    return static_cast<int32>(version);
}

// The table is tried first, then "cubase" anywhere in the name, so "Cubase LE" gives kHostCubase.
// The WaveLab and Symbiosis names must match exactly, case included; an empty product gives
// kHostOther.
int32 NOXVst2Wrapper::hostTypeOfProduct(const std::string& product)
{
    for (const HostName& host : kProgramListHosts)
        if (sameIgnoringCase(product, host.name))
            return host.code;
    if (containsIgnoringCase(product, "cubase"))
        return kHostCubase;
    if (product == "WaveLab" || product == "WaveLab Elements")
        return kHostWaveLab;
    if (product == "Symbiosis")
        return kHostSymbiosis;
    return kHostOther;
}

tresult NOXVst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IVstHostVendorSpecific>(this, iid, obj) ||
                answerInterface<IVstSetCurrentProgram>(this, iid, obj) || answerInterface<IVstHostType>(this, iid, obj)))
        return kResultOk;
    return Vst2Wrapper::queryInterface(iid, obj);
}

// The host's text is copied with a bounded length first, and the base class gets the terminated
// copy.
int32 NOXVst2Wrapper::canDo(const char* text)
{
    if (!text)
        return 0;
    const std::string query(text, strnlen(text, kHostTextBytes));
    if (sameIgnoringCase(query, kHandshakeCapability))
        return static_cast<int32>(kHandshake);
    // The system's own MIDI capability is answered with whatever the generic wrapper says for
    // sending MIDI events.
    if (sameIgnoringCase(query, kSendMidiCapability))
        return Vst2Wrapper::canDo("sendVstMidiEvent");
    // strnlen returns the full limit only when no terminator was found within it, so such a text
    // is refused.
    if (query.size() >= static_cast<size_t>(kHostTextBytes))
        return 0;
    return Vst2Wrapper::canDo(query.c_str());
}

// Calls under another index go to the base class, and other values under this index go to the
// processor. The two name requests are handled here.
VstIntPtr NOXVst2Wrapper::vendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index != kVendorIndex)
        return Vst2Wrapper::vendorSpecific(index, value, ptr, opt);
    if (value != kProgramNameRequest && value != kAltProgramNameRequest)
        return m_noxProcessor ? m_noxProcessor->vendorSpecific(index, value, ptr, opt) : 0;
    if (!ptr)
        return 0;
    // A negative opt selects the current program; 2.0 selects program 2.
    const int32 program = opt < 0.0f ? getProgram() : static_cast<int32>(opt);
    std::memset(m_programName, 0, sizeof(m_programName));
    bool named = false;
    IVstGetProgramName* names = nullptr;
    if (controller() &&
        controller()->queryInterface(IVstGetProgramName::iid.bytes, reinterpret_cast<void**>(&names)) == kResultOk &&
        names) {
        // The length goes in as the room in the buffer. The reference gained by queryInterface is
        // released after the call.
        uint32 length = kProgramNameBuffer;
        named = names->getProgramName(program, m_programName, &length, true, value == kAltProgramNameRequest);
        names->release();
    } else {
        named = getProgramNameIndexed(program, m_programName);
    }
    // A failed lookup still answers the handshake, with an empty name. The host receives a pointer
    // into the wrapper, whose text the next request overwrites.
    if (!named)
        m_programName[0] = 0;
    m_programName[kProgramNameBuffer - 1] = 0;
    *static_cast<char**>(ptr) = m_programName;
    return kHandshake;
}

void NOXVst2Wrapper::setProgram(int32 program)
{
    IVstProgramChange* change = nullptr;
    if (controller() &&
        controller()->queryInterface(IVstProgramChange::iid.bytes, reinterpret_cast<void**>(&change)) == kResultOk &&
        change) {
        // The index is stored before the controller is told, so it is already current while
        // programChange runs. When the controller declines, the generic setProgram below takes
        // over.
        setCurrentProgramIndex(program);
        const bool done = change->programChange(program);
        change->release();
        if (done)
            return;
    }
    Vst2Wrapper::setProgram(program);
}

VstIntPtr NOXVst2Wrapper::hostVendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt)
{
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

std::string NOXVst2Wrapper::hostString(int32 opcode)
{
    // Hosts write at most 64 bytes; room for twice that, read within it.
    char text[kHostStringBytes] = {};
    // A zero answer counts as no string, whatever was written to the buffer.
    if (!hasHostCallback() || callHost(opcode, 0, 0, text) == 0)
        return {};
    return std::string(text, strnlen(text, kHostProductKept));
}

std::string NOXVst2Wrapper::getHostVendorString() { return hostString(audioMasterGetVendorString); }

std::string NOXVst2Wrapper::getHostProductString() { return hostString(audioMasterGetProductString); }

// Goes straight to the index setter instead of setProgram, so this path does not ask the
// controller for a program change.
void NOXVst2Wrapper::setCurrentProgram(int32 index) { setCurrentProgramIndex(index); }

// The value -1 marks a host not yet asked; hostTypeOfProduct yields only 0 to 5. Threads arriving
// together may each ask the host, and each stores the code of the answer it got. Later calls use
// the stored code.
int32 NOXVst2Wrapper::getHostType()
{
    const int32 known = m_hostType.load(std::memory_order_acquire);
    if (known != -1)
        return known;
    const int32 code = hostTypeOfProduct(getHostProductString());
    m_hostType.store(code, std::memory_order_release);
    return code;
}

// The processor's own reader is preferred because it is told whether the chunk is a preset.
tresult NOXVst2Wrapper::readComponentState(IBStream* stream, bool isPreset)
{
    if (m_noxProcessor)
        return m_noxProcessor->readState(stream, isPreset);
    return Vst2Wrapper::readComponentState(stream, isPreset);
}

} // namespace Vst
} // namespace Steinberg
