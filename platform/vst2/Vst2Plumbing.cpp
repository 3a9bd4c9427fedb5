// The effect record's call tables and the dispatcher's opcode switch: host
// arguments are checked here (null pointers, indices) and handed to the
// wrapper's operations. An opcode not listed answers 0 and writes nothing.
#include "platform/vst2/Vst2Wrapper.h"

#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Host calls that carry an opcode come in here. A null record, or one whose magic does not match,
// answers 0 before anything in it is used as a wrapper.
VstIntPtr dispatcherProc(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::fromEffect(effect);
    if (!wrapper)
        return 0;
    // Closing is handled here and not in dispatch, so no member function is still running on the
    // object when it is deleted. The effect record is a member of the wrapper and goes with it:
    // the host's pointer is dead once this returns 1.
    if (opcode == effClose) {
        delete wrapper;
        return 1;
    }
    return wrapper->dispatch(opcode, index, value, ptr, opt);
}

// The frame count and the buffer pointers go through unchecked; the wrapper clamps a negative
// count and looks for missing outputs itself.
void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::fromEffect(effect))
        wrapper->processReplacing(inputs, outputs, frames);
}

// The legacy accumulating call: a host that still uses it gets the
// replaced output (no host of this century relies on the sum).
void processProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    processReplacingProc(effect, inputs, outputs, frames);
}

// Index range, NaN and clamping are left to Vst2Wrapper::setParameter, which only queues the
// value.
void setParameterProc(AEffect* effect, VstInt32 index, float value)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::fromEffect(effect))
        wrapper->setParameter(index, value);
}

float getParameterProc(AEffect* effect, VstInt32 index)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::fromEffect(effect);
    return wrapper ? wrapper->getParameter(index) : 0.0f;
}

} // namespace

// Casts ptr to what each opcode defines and turns bool results into 1 or 0. Null text and property
// pointers are refused by the operations themselves; where ptr is tested here, null answers 0
// without a call.
VstIntPtr Vst2Wrapper::dispatch(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case effOpen:
        return 0;
    case effSetProgram:
        // Host values set earlier must reach the controller before the program does, or a later
        // catch-up would lay them over the program's values.
        catchUpController();
        // The range is checked on the full pointer-sized value, before the cast to 32 bits could
        // fold a large number into a valid index.
        if (value >= 0 && value < programCount()) {
            setProgram(static_cast<int32>(value));
            // Values the program set without automating them.
            refreshParameterSlots();
        }
        return 0;
    case effGetProgram:
        return getProgram();
    case effGetProgramName:
        return getProgramName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetParamLabel:
        return getParameterLabel(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetParamDisplay:
        return getParameterDisplay(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetParamName:
        return getParameterName(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<int32>(value));
        return 0;
    case effMainsChanged:
        // Non-zero switches on, zero switches off; repeating either one has no effect, because
        // resume and suspend test the current state.
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        return getEditorRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return openEditor(ptr) ? 1 : 0;
    case effEditClose:
        closeEditor();
        return 1;
    case effEditKeyDown:
    case effEditKeyUp:
        return editorKey(opcode == effEditKeyDown, index, value, opt) ? 1 : 0;
    // Both idle opcodes do the same work. Idle time is where values queued by setParameter reach
    // the controller, so an open editor follows the host's automation.
    case effEditIdle:
    case effIdle:
        catchUpController();
        idleEditor();
        return 0;
    // The result is the chunk's length in bytes, not a yes or no; 0 means there is no chunk.
    case effGetChunk:
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // Here value carries the byte count and a non-zero index marks a single preset instead of
        // a whole project.
        return setChunk(ptr, static_cast<int64>(value), index != 0) ? 1 : 0;
    case effProcessEvents:
        processEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return string2Parameter(index, static_cast<const char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        return getProgramNameIndexed(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetInputProperties:
        return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return kVstVersion;
    // The answer is all 16 channels or none, however many event buses there are.
    case effGetNumMidiInputChannels:
        return hasEventInput() ? 16 : 0;
    case effGetNumMidiOutputChannels:
        return hasEventOutput() ? 16 : 0;
    default:
        return 0;
    }
}

// Filled once the wrapper is complete; the plumbing's half of init.
void connectEffect(AEffect* effect)
{
    // The procs find the wrapper through the record's magic and object, which the constructor has
    // set. The double-precision entry stays null, in line with the flags set in init, which
    // announce only 32-bit replacing.
    effect->dispatcher = &dispatcherProc;
    effect->process = &processProc;
    effect->setParameter = &setParameterProc;
    effect->getParameter = &getParameterProc;
    effect->processReplacing = &processReplacingProc;
    effect->processDoubleReplacing = nullptr;
}

} // namespace Vst
} // namespace Steinberg
