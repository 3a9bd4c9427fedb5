#pragma once
// Host side of the VST 2 tests: a host callback whose answers a test sets
// and which records what the effect asks, and one effect made through the
// library's VST 2 entry in this process (the test product of the VST 3
// adapter inside the wrapper).
#include "platform/vst2/AEffect.h"
#include "shell/vst2/NOXVst2Wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vst2test {

using namespace Steinberg;
using namespace Steinberg::Vst;

class FakeHost
{
public:
    struct Call
    {
        VstInt32 opcode;
        VstInt32 index;
        float value;
    };

    FakeHost() { current = this; }
    ~FakeHost()
    {
        if (current == this)
            current = nullptr;
    }

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    VstIntPtr versionAnswer = kVstVersion;
    // Null: the host answers 0.
    const char* product = "Vst2Tests";
    const char* vendor = "Tester";
    bool answerTime = true;
    VstTimeInfo time{};
    VstInt32 processLevel = kVstProcessLevelRealtime;
    // Automation, edit and size-window calls; off where the audio thread
    // must not allocate.
    bool record = true;
    std::vector<Call> calls;
    VstInt32 lastTimeFlagsAsked = 0;

    std::vector<Call> callsOf(VstInt32 opcode) const;

    static FakeHost* current;
};

class Effect
{
public:
    explicit Effect(FakeHost& host);
    ~Effect();

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    NOXVst2Wrapper* wrapper() const { return static_cast<NOXVst2Wrapper*>(Vst2Wrapper::fromEffect(effect)); }
    void resume(float rate = 44100.0f, VstInt32 block = 512);
    // One processReplacing of `frames` into left and right (resized).
    void process(int frames, std::vector<float>& left, std::vector<float>& right);
    std::string text(VstInt32 opcode, VstInt32 index, size_t size = 256);

    AEffect* effect = nullptr;
};

// A VstEvents block of MIDI messages with their offsets.
class MidiBlock
{
public:
    void add(VstInt32 deltaFrames, unsigned char status, unsigned char data1, unsigned char data2);
    VstEvents* events();

private:
    std::vector<VstMidiEvent> m_events;
    std::vector<char> m_storage;
};

} // namespace vst2test
