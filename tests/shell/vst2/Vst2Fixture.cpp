/*
 * Plays the host for an effect made in this process: it answers the effect's callbacks from fields
 * a test sets, records edit and resize requests, and wraps the dispatcher calls tests need often.
 * An Effect registers the product once, creates the effect with the static callback and opens it,
 * and its destructor closes it. The callback finds its host through FakeHost::current, so a
 * FakeHost has to exist before an Effect is made and outlive it.
 */
#include "Vst2Fixture.h"

#include "VstTestProduct.h"
#include "shell/vst2/Vst2Entry.h"
#include "shell/vst3/ProductRegistration.h"

#include <cstring>

namespace vst2test {

FakeHost* FakeHost::current = nullptr;

// The effect argument is not used: the host is found through the static pointer, and without one
// each request is answered 0.
VstIntPtr FakeHost::callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    FakeHost* host = current;
    if (!host)
        return 0;
    switch (opcode) {
    case audioMasterVersion:
        return host->versionAnswer;
    case audioMasterGetTime:
        // Kept so a test can check which time fields the effect asked for.
        host->lastTimeFlagsAsked = static_cast<VstInt32>(value);
        return host->answerTime ? reinterpret_cast<VstIntPtr>(&host->time) : 0;
    case audioMasterGetProductString:
    case audioMasterGetVendorString: {
        const char* text = opcode == audioMasterGetProductString ? host->product : host->vendor;
        if (!text || !ptr)
            return 0;
        // As hosts do: at most 64 bytes.
        std::strncpy(static_cast<char*>(ptr), text, 63);
        // strncpy writes no zero when the text fills all 63 bytes, so the last byte is set by
        // hand.
        static_cast<char*>(ptr)[63] = 0;
        return 1;
    }
    case audioMasterGetCurrentProcessLevel:
        return host->processLevel;
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterSizeWindow:
        // A resize carries its width in index and its height in value, while automation carries
        // its value in opt; the record's one float takes whichever applies.
        if (host->record)
            host->calls.push_back({opcode, index, opcode == audioMasterSizeWindow ? float(value) : opt});
        return 1;
    default:
        return 0;
    }
}

std::vector<FakeHost::Call> FakeHost::callsOf(VstInt32 opcode) const
{
    std::vector<Call> found;
    for (const Call& c : calls)
        if (c.opcode == opcode)
            found.push_back(c);
    return found;
}

Effect::Effect(FakeHost&)
{
    // A function-local static runs its initialiser once per process, so further effects do not
    // register the product again.
    static const bool registered = (registerPluginProduct(), true);
    (void)registered;
    effect = noxVstPluginMain(&FakeHost::callback);
    EXPECT_NE(effect, nullptr);
    if (effect)
        dispatch(effOpen);
}

Effect::~Effect()
{
    if (effect)
        dispatch(effClose);
}

void Effect::resume(float rate, VstInt32 block)
{
    // Rate and block size are sent before the effect is switched on, because a suspended effect
    // takes them over when it resumes.
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
}

void Effect::process(int frames, std::vector<float>& left, std::vector<float>& right)
{
    // Filled with 0.5 so that silence in the result proves the effect wrote it. At least one
    // sample is kept, so zero frames still pass real pointers.
    left.assign(static_cast<size_t>(std::max(frames, 1)), 0.5f);
    right.assign(static_cast<size_t>(std::max(frames, 1)), 0.5f);
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, frames);
}

std::string Effect::text(VstInt32 opcode, VstInt32 index, size_t size)
{
    // The filler tells an unanswered request from an empty text: "(none)" needs both a 0 answer
    // and an untouched first byte.
    std::vector<char> buffer(size, '\x7f');
    if (dispatch(opcode, index, 0, buffer.data()) == 0 && buffer[0] == '\x7f')
        return "(none)";
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

void MidiBlock::add(VstInt32 deltaFrames, unsigned char status, unsigned char data1, unsigned char data2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    m_events.push_back(e);
}

VstEvents* MidiBlock::events()
{
    // VstEvents ends in an array of pointers, so the block is sized by hand for the real count,
    // with room for at least two. The pointers lead into m_events, so a later add can invalidate
    // them; call events() again after adding.
    m_storage.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * std::max<size_t>(m_events.size(), 2), 0);
    auto* block = reinterpret_cast<VstEvents*>(m_storage.data());
    block->numEvents = static_cast<VstInt32>(m_events.size());
    for (size_t i = 0; i < m_events.size(); ++i)
        block->events[i] = reinterpret_cast<VstEvent*>(&m_events[i]);
    return block;
}

} // namespace vst2test
