// Compile-time checks of the binary layout hosts rely on.
#include "platform/vst3/Interfaces.h"

#include <cstddef>

namespace Steinberg {
namespace {

// Tests size and alignment together, so padding at the end of a structure is covered too. A
// mismatch stops the build.
template <class T, size_t Size, size_t Align>
constexpr bool layoutIs()
{
    return sizeof(T) == Size && alignof(T) == Align;
}

// Text of 64 + 256 + 128 bytes and 4 bytes of flags make 452.
static_assert(layoutIs<PFactoryInfo, 452, 4>());
static_assert(layoutIs<PClassInfo, 116, 4>());
static_assert(layoutIs<PClassInfo2, 440, 4>());
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(layoutIs<PClassInfoW, 696, 4>());
// The char16 name takes 128 bytes instead of 64, which moves classFlags from 116 to 180.
static_assert(offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(layoutIs<ViewRect, 16, 4>());

using namespace Vst;
static_assert(layoutIs<ProcessSetup, 24, 8>() && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(layoutIs<AudioBusBuffers, 24, 8>() && offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(layoutIs<ProcessData, 80, 8>());
// Five int32 fields end at 20 and are padded to 24; seven 8-byte pointers then end at 80, so these
// numbers hold for 64-bit builds.
static_assert(offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, processContext) == 72);
static_assert(layoutIs<ProcessContext, 112, 8>());
static_assert(offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96 && offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(layoutIs<Event, 48, 8>());
// type ends at 20, but the union holds pointers and a double and so starts at the next multiple of
// 8.
static_assert(offsetof(Event, flags) == 16 && offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(DataEvent) == 16);
static_assert(sizeof(NoteExpressionTextEvent) == 24);
static_assert(layoutIs<BusInfo, 276, 4>() && offsetof(BusInfo, busType) == 268);
static_assert(layoutIs<RoutingInfo, 12, 4>());
static_assert(layoutIs<ParameterInfo, 792, 8>());
// A 4-byte id and three 256-byte strings put stepCount at 772.
static_assert(offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);
static_assert(layoutIs<UnitInfo, 268, 4>() && offsetof(UnitInfo, programListId) == 264);
static_assert(layoutIs<ProgramListInfo, 264, 4>() && offsetof(ProgramListInfo, programCount) == 260);

} // namespace
} // namespace Steinberg
