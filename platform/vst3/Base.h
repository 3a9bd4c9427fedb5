#pragma once
// The object model every VST 3 interface shares: plain fixed-width types,
// result codes, 16-byte interface ids and FUnknown's reference counting.
// Written from the published binary interface for x86-64 Linux: interfaces
// are abstract classes without destructors or overloads, so the slot order
// of each table is the declaration order.
#include <cstdint>
#include <cstring>

namespace Steinberg {

using int8 = char;
using uint8 = unsigned char;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using CString = const char8*;
using TUID = char[16];
using TSize = int64;

// Result codes as Linux and macOS hosts expect them.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// Sixteen id bytes. On Linux the four 32-bit words of an id are stored
// most significant byte first, so the bytes read as the id's hex digits.
struct Uid
{
    char bytes[16];

    bool equals(const char* other) const { return other && std::memcmp(bytes, other, 16) == 0; }
};

constexpr Uid makeUid(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
{
    const uint32 words[4] = {l1, l2, l3, l4};
    Uid id{};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            id.bytes[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFF);
    return id;
}

class FUnknown
{
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

class IPluginBase : public FUnknown
{
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Byte stream of state calls. Out pointers may be null.
class IBStream : public FUnknown
{
public:
    enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

class ISizeableStream : public FUnknown
{
public:
    virtual tresult getStreamSize(int64& size) = 0;
    virtual tresult setStreamSize(int64 size) = 0;

    static constexpr Uid iid = makeUid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
};

// Answers the object for `iid` when it is `Interface`: writes it, adds a
// reference and answers true.
template <class Interface, class Object>
bool answerInterface(Object* object, const TUID iid, void** obj)
{
    if (!Interface::iid.equals(iid))
        return false;
    Interface* answer = static_cast<Interface*>(object);
    answer->addRef();
    *obj = answer;
    return true;
}

} // namespace Steinberg
