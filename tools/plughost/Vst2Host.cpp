/*
 * Loads a plug-in library, makes an effect through its VST 2 entry and answers what the effect
 * asks of its host. Control runs both ways: the host calls in through dispatch(), and the effect
 * calls back through one static function that finds its instance by the effect's user field. While
 * the entry is still running that field is not set, so a thread-local pointer stands in for it.
 * The order is open, create, start, stop, and an instance has to be destroyed before its library
 * is closed.
 */
#include "Vst2Host.h"

#include <charconv>
#include <cstdio>

#include <cstring>
#include <dlfcn.h>
#include <sys/utsname.h>

namespace {
// The instance whose effect is being made: callbacks during the entry come
// before the host can set the effect's user field.
thread_local Vst2Instance* creating = nullptr;
} // namespace

Vst2Library::~Vst2Library() { close(); }

// Turns a bundle path into the library inside it: on x86_64, "/x/Foo.vst3/" becomes
// "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". A path without the suffix is loaded as given.
bool Vst2Library::open(const std::string& path, std::string& error)
{
    std::string library = path;
    // A trailing slash would hide the suffix and leave the name empty. The size test keeps a lone
    // "/" intact.
    while (library.size() > 1 && library.back() == '/')
        library.pop_back();
    const std::string suffix = ".vst3";
    if (library.size() > suffix.size() && library.compare(library.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const size_t slash = library.find_last_of('/');
        std::string name = library.substr(slash == std::string::npos ? 0 : slash + 1);
        name.resize(name.size() - suffix.size());
        utsname machine{};
        uname(&machine);
        library += "/Contents/" + std::string(machine.machine) + "-linux/" + name + ".so";
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        error = why ? why : "cannot load " + library;
        return false;
    }
    m_entry = reinterpret_cast<Entry>(dlsym(m_handle, "VSTPluginMain"));
    if (!m_entry) {
        error = "the library lacks VSTPluginMain";
        // Closing resets both members, so a failed open leaves entry() null and create() refuses.
        close();
        return false;
    }
    return true;
}

void Vst2Library::close()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_entry = nullptr;
}

// The effect is suspended before it is closed. Both calls run code in the library, which must
// still be loaded.
Vst2Instance::~Vst2Instance()
{
    stop();
    if (m_effect)
        m_effect->dispatcher(m_effect, effClose, 0, 0, nullptr, 0.0f);
}

bool Vst2Instance::create(std::string& error)
{
    if (!m_library.entry()) {
        error = "no library";
        return false;
    }
    // Set just around the entry call. Being thread-local, it serves callbacks made on this thread.
    creating = this;
    m_effect = m_library.entry()(&Vst2Instance::hostCallback);
    creating = nullptr;
    if (!m_effect) {
        error = "VSTPluginMain gave no effect";
        return false;
    }
    if (m_effect->magic != kEffectMagic) {
        error = "the effect has the wrong magic";
        // Dropped without effClose: with the wrong magic the struct's dispatcher pointer cannot be
        // relied on, and the destructor would otherwise call it.
        m_effect = nullptr;
        return false;
    }
    // Set before effOpen, so callbacks made while opening reach this instance.
    m_effect->user = this;
    dispatch(effOpen);
    return true;
}

void Vst2Instance::start(float rate, VstInt32 block)
{
    // The rate and block size are given while the effect is suspended, as VST 2 expects; value 1
    // of effMainsChanged then resumes it.
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
    m_started = true;
}

void Vst2Instance::stop()
{
    // The flag makes a second stop() do nothing, so the destructor can call it after an explicit
    // one.
    if (m_started && m_effect)
        dispatch(effMainsChanged, 0, 0);
    m_started = false;
}

VstIntPtr Vst2Instance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Without an effect, as after a failed create(), the answer is 0 and nothing is called.
    return m_effect ? m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt) : 0;
}

std::string Vst2Instance::text(VstInt32 opcode, VstInt32 index, size_t size)
{
    std::vector<char> buffer(size, 0);
    dispatch(opcode, index, 0, buffer.data());
    // strnlen bounds the string by the buffer, in case the effect filled it without a terminator.
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

VstIntPtr Vst2Instance::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                     float opt)
{
    Vst2Instance* instance = effect && effect->user ? static_cast<Vst2Instance*>(effect->user) : creating;
    // Answered before the instance is looked at, so the version is given even where none can be
    // found.
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (!instance)
        return 0;
    return instance->answer(opcode, index, value, ptr, opt);
}

VstIntPtr Vst2Instance::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (printEdits && (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit)) {
        if (opcode == audioMasterAutomate) {
            // Locale-independent: the plug-in's Qt may have set a comma locale.
            char text[64];
            const auto end = std::to_chars(text, text + sizeof text - 1, double(opt), std::chars_format::fixed, 6);
            *end.ptr = 0;
            std::printf("Edit perform %d %s\n", index, text);
        } else {
            std::printf("Edit %s %d\n", opcode == audioMasterBeginEdit ? "begin" : "end", index);
        }
    }
    // The width comes in index and the height in value. The answer is 1 whether or not a
    // sizeWindow function is set.
    if (opcode == audioMasterSizeWindow) {
        std::printf("View resized: %d x %d\n", index, static_cast<int>(value));
        if (sizeWindow)
            sizeWindow(index, static_cast<int>(value));
        return 1;
    }
    switch (opcode) {
    case audioMasterGetTime:
        // The effect gets the address of the member itself, so whoever drives the instance updates
        // it between blocks and not during one.
        return answerTime ? reinterpret_cast<VstIntPtr>(&time) : 0;
    case audioMasterGetProductString:
        if (!ptr)
            return 0;
        std::strcpy(static_cast<char*>(ptr), "plughost");
        return 1;
    case audioMasterGetVendorString:
        if (!ptr)
            return 0;
        std::strcpy(static_cast<char*>(ptr), "Noxtone tools");
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterGetCurrentProcessLevel:
        return processLevel;
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(time.sampleRate);
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        // opt carries a value just for audioMasterAutomate; begin and end are stored with 0.
        if (recordAutomation)
            automation.push_back({opcode, index, opcode == audioMasterAutomate ? opt : 0.0f});
        return 1;
    case audioMasterCanDo:
        if (!ptr)
            return 0;
        for (const char* yes : {"sendVstTimeInfo", "sendVstEvents", "sendVstMidiEvent"})
            if (std::strcmp(static_cast<const char*>(ptr), yes) == 0)
                return 1;
        return 0;
    default:
        return 0;
    }
}
