// A stand-in decoder library for the tests: the decoder entry points over
// our own small loop format (RexStandIn.h). Built as a loadable module in
// several variants (a missing entry point, an initialise that fails, the
// alternative names of initialise and uninitialise).
#include "RexStandIn.h"

#include <cstdlib>
#include <cstring>

using namespace platform::rex;

// C linkage keeps the names unmangled, so a lookup by plain name finds them; default visibility
// exports them even when the module is built with hidden symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_initialized = 0;

struct Handle
{
    std::uint8_t* bytes;
    std::int32_t size;
};

// Assembles the integer byte by byte, so neither the alignment of the offset nor the byte order of
// the host matters. Bytes 2C 01 00 00 give 0x12C, which is 300. The caller has to have checked
// that four bytes are there.
std::int32_t word(const std::uint8_t* bytes, int offset)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(bytes[offset + i]) << (8 * i);
    return std::int32_t(v);
}

// The size test comes before memcmp, so short input is refused without being read. Later reads of
// header words rely on this check.
bool wellFormed(const std::uint8_t* bytes, std::int32_t size)
{
    return bytes && size >= rex_standin::kHeaderBytes && std::memcmp(bytes, "ZRX1", 4) == 0;
}

// Shared by both information calls. The caller's structure must have exactly the size this build
// knows; on any refusal it is left untouched.
std::int32_t readInfo(const std::uint8_t* bytes, std::int32_t size, std::int32_t infoSize, RexInfo* info)
{
    if (infoSize != std::int32_t(sizeof(RexInfo)) || !info)
        return 300;
    if (!wellFormed(bytes, size))
        return kFileCorrupt;
    // A scripted answer other than kOk is passed through as it stands, which lets a test provoke
    // any error code.
    const std::int32_t answer = word(bytes, 8);
    if (answer != kOk)
        return answer;
    // Treats the block as nine consecutive 32-bit integers starting at channels, so the layout of
    // RexInfo must stay that way. The last one is read at 12 + 4 * 8 = 44 and ends exactly at the
    // 48-byte header.
    std::int32_t* fields = &info->channels;
    for (int i = 0; i < 9; ++i)
        fields[i] = word(bytes, 12 + 4 * i);
    return kOk;
}

// The slice record's offset, or -1 when it lies beyond the bytes.
long sliceOffset(const Handle* h, std::int32_t slice)
{
    if (slice < 0)
        return -1;
    // Slice 2 starts at 48 + 2 * 12 = 72 and needs a size of at least 84. The sum is made in long,
    // so a large slice number does not overflow 32 bits where long is wider.
    const long offset = rex_standin::kHeaderBytes + long(slice) * rex_standin::kSliceBytes;
    return offset + rex_standin::kSliceBytes <= h->size ? offset : -1;
}

} // namespace

#ifdef STANDIN_OLD_NAMES
STANDIN_EXPORT std::int32_t Open()
#else
STANDIN_EXPORT std::int32_t REXInitializeDLL()
#endif
{
#ifdef STANDIN_INIT_FAILS
    // Zero means failure here, and the flag stays unset.
    return 0;
#else
    g_initialized = 1;
    return 1;
#endif
}

#ifdef STANDIN_OLD_NAMES
STANDIN_EXPORT void Close()
#else
STANDIN_EXPORT void REXUninitializeDLL()
#endif
{
    g_initialized = 0;
}

// For the tests: whether initialise was called and uninitialise was not since.
STANDIN_EXPORT int StandInInitialized()
{
    return g_initialized;
}

STANDIN_EXPORT std::int32_t REXCreate(RexHandle* handle, const char* bytes, std::int32_t size, void*, void*)
{
    if (!handle)
        return 300;
    *handle = nullptr;
    // The output handle was cleared above, so every failure from here on leaves the caller with
    // null.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    if (!wellFormed(data, size))
        return kFileCorrupt;
    const std::int32_t answer = word(data, 4);
    if (answer != kOk)
        return answer;
    auto* h = static_cast<Handle*>(std::malloc(sizeof(Handle)));
    // The handle owns a copy of the bytes, so the caller may drop its buffer once create returns.
    // REXDelete frees both allocations.
    h->bytes = static_cast<std::uint8_t*>(std::malloc(size_t(size)));
    std::memcpy(h->bytes, data, size_t(size));
    h->size = size;
    *handle = h;
    return kOk;
}

STANDIN_EXPORT void REXDelete(RexHandle* handle)
{
    if (!handle || !*handle)
        return;
    auto* h = static_cast<Handle*>(*handle);
    std::free(h->bytes);
    std::free(h);
    *handle = nullptr;
}

STANDIN_EXPORT std::int32_t REXGetInfo(RexHandle handle, std::int32_t infoSize, RexInfo* info)
{
    if (!handle)
        return 300;
    const auto* h = static_cast<const Handle*>(handle);
    return readInfo(h->bytes, h->size, infoSize, info);
}

STANDIN_EXPORT std::int32_t REXGetInfoFromBuffer(std::int32_t size, const char* bytes, std::int32_t infoSize,
                                                 RexInfo* info)
{
    return readInfo(reinterpret_cast<const std::uint8_t*>(bytes), size, infoSize, info);
}

STANDIN_EXPORT std::int32_t REXGetSliceInfo(RexHandle handle, std::int32_t slice, std::int32_t infoSize,
                                            RexSliceInfo* info)
{
    if (!handle || !info || infoSize != std::int32_t(sizeof(RexSliceInfo)))
        return 300;
    const auto* h = static_cast<const Handle*>(handle);
    const long offset = sliceOffset(h, slice);
    if (offset < 0)
        return kFileCorrupt;
    info->position = word(h->bytes, int(offset));
    info->length = word(h->bytes, int(offset) + 4);
    return kOk;
}

STANDIN_EXPORT std::int32_t REXRenderSlice(RexHandle handle, std::int32_t slice, std::int32_t frames,
                                           float* buffers[2])
{
    if (!handle || !buffers || !buffers[0] || frames < 0)
        return 300;
    const auto* h = static_cast<const Handle*>(handle);
    const long offset = sliceOffset(h, slice);
    if (offset < 0)
        return kFileCorrupt;
    const std::int32_t bits = word(h->bytes, int(offset) + 8);
    float value;
    // The record holds the bit pattern of a float; copying the bytes recovers it without a
    // conversion or an aliasing violation.
    std::memcpy(&value, &bits, 4);
    // The caller's frame count decides how much is written, not the slice's length. Zero frames
    // succeed and write nothing; a null second buffer means left channel alone.
    for (std::int32_t i = 0; i < frames; ++i) {
        buffers[0][i] = value;
        if (buffers[1])
            buffers[1][i] = -value;
    }
    return kOk;
}

// These do nothing when called; they exist so that a lookup of the name succeeds.
STANDIN_EXPORT void REXGetCreatorInfo() {}
STANDIN_EXPORT void REXSetOutputSampleRate() {}
STANDIN_EXPORT void REXStartPreview() {}
STANDIN_EXPORT void REXStopPreview() {}
STANDIN_EXPORT void REXRenderPreviewBatch() {}
#ifndef STANDIN_LACKS_ENTRY_POINT
STANDIN_EXPORT void REXSetPreviewTempo() {}
#endif
