#pragma once
// The calling shapes of the REX decoder library's entry points as this
// system calls them. A decoder library (and the stand-in the tests build)
// exports these names with C linkage; our code never links against one but
// looks the names up at run time (RexLibrary).
#include <cstdint>

namespace platform::rex {

// Answers of the decoder calls and of loading; 1 is success.
enum Code : std::int32_t {
    kOk = 1,
    kNotEnoughMemoryForLibrary = 100,
    kLibraryCorrupt = 101,
    kLibraryTooOld = 102,
    kLibraryNotFound = 103,
    kLibraryTooNew = 104,
    kLibraryOutOfMemory = 105,
    kFileCorrupt = 106,
    kFileTooNew = 107,
    kBarsBeatsUndefined = 108,
    kOsNotSupported = 109,
    kAlreadyLoaded = 201, // loading: the library was loaded already
    kNoSlices = -1,       // a loop without slices to play
};

// The loop's properties: nine 32-bit integers in this order.
struct RexInfo
{
    std::int32_t channels;
    std::int32_t sampleRate;
    std::int32_t sliceCount;
    std::int32_t tempo;         // thousandths of a beat per minute
    std::int32_t originalTempo; // the loop's own tempo, thousandths of a beat per minute
    std::int32_t length;        // not used
    std::int32_t numerator;
    std::int32_t denominator;
    std::int32_t bitDepth;
};
static_assert(sizeof(RexInfo) == 36, "the information block is 36 bytes");

// One slice: its position in 1/15360 of a beat and its length in frames.
struct RexSliceInfo
{
    std::int32_t position;
    std::int32_t length;
};
static_assert(sizeof(RexSliceInfo) == 8, "the slice block is 8 bytes");

constexpr std::int32_t kSlicePositionsPerBeat = 15360;

using RexHandle = void*;

extern "C" {
using InitializeFunction = std::int32_t (*)();  // nonzero: ready
using UninitializeFunction = void (*)();
using CreateFunction = std::int32_t (*)(RexHandle* handle, const char* bytes, std::int32_t size, void* callback,
                                        void* user);
using DeleteFunction = void (*)(RexHandle* handle);
using GetInfoFunction = std::int32_t (*)(RexHandle handle, std::int32_t infoSize, RexInfo* info);
using GetInfoFromBufferFunction = std::int32_t (*)(std::int32_t size, const char* bytes, std::int32_t infoSize,
                                                   RexInfo* info);
using GetSliceInfoFunction = std::int32_t (*)(RexHandle handle, std::int32_t slice, std::int32_t infoSize,
                                              RexSliceInfo* info);
// buffers: one float buffer per channel, each of frames floats.
using RenderSliceFunction = std::int32_t (*)(RexHandle handle, std::int32_t slice, std::int32_t frames,
                                             float* buffers[2]);
// Present in every complete library, never called here.
using UnusedFunction = void (*)();
}

} // namespace platform::rex
