#pragma once
// Loads the plug-in library through its VST 2.4 entry and drives one effect
// as a VST 2 host does: a host callback of its own (version 2400, the
// product string "plughost", the host's time info, automation calls
// recorded), the dispatcher and the processing calls.
#include "platform/vst2/AEffect.h"

#include <functional>
#include <string>
#include <vector>

class Vst2Library
{
public:
    ~Vst2Library();
    // A .vst3 bundle (its Contents/<arch>-linux/NAME.so) or a .so path.
    bool open(const std::string& path, std::string& error);
    // Unloads; the entry must not be used afterwards.
    void close();
    audioMasterCallback entryHost() const;
    using Entry = AEffect* (*)(audioMasterCallback);
    Entry entry() const { return m_entry; }

private:
    void* m_handle = nullptr;
    Entry m_entry = nullptr;
};

class Vst2Instance
{
public:
    struct Automation
    {
        VstInt32 opcode; // audioMasterAutomate, audioMasterBeginEdit or audioMasterEndEdit
        VstInt32 index;
        float value;
    };

    explicit Vst2Instance(Vst2Library& library) : m_library(library) {}
    ~Vst2Instance();

    // effOpen after the entry; false when the entry gives no effect.
    bool create(std::string& error);
    // Sample rate, block size, resume.
    void start(float rate, VstInt32 block);
    void stop();

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    AEffect* effect() const { return m_effect; }
    // A dispatcher text call into a buffer of `size` bytes.
    std::string text(VstInt32 opcode, VstInt32 index, size_t size = 256);

    // What audioMasterGetTime answers; null time answers 0.
    VstTimeInfo time{};
    bool answerTime = true;
    // audioMasterGetCurrentProcessLevel's answer.
    VstInt32 processLevel = kVstProcessLevelOffline;
    // Recorded when on; the audio thread may call automation, so turn it
    // off where nothing may allocate.
    bool recordAutomation = true;
    std::vector<Automation> automation;
    // Every edit the host receives is printed (UI thread).
    bool printEdits = false;
    // Told of audioMasterSizeWindow (width, height).
    std::function<void(int, int)> sizeWindow;

    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);

private:
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    Vst2Library& m_library;
    AEffect* m_effect = nullptr;
    bool m_started = false;
};
