#pragma once
// Interfaces between the VST 2 wrapper and the wrapped VST 3 classes that
// no published interface covers. The controller may offer the first five,
// the wrapper (as host context) offers the last three. Each has a fixed id
// of its own; they are queried like any VST 3 interface.
//
// All calls come from the thread of the host's dispatcher call (its UI
// thread) unless said otherwise.
#include "platform/vst2/AEffect.h"
#include "platform/vst3/Base.h"

#include <string>

namespace Steinberg {
namespace Vst {

// The controller completes what the wrapper filled for a parameter (label,
// short label, switch, integer range or ramp flags). False refuses the
// query.
class IVstParameterProperties : public FUnknown
{
public:
    virtual bool getParameterProperties(int32 index, VstParameterProperties* properties) = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x50505250, 0x8A1C0001, 0x7A6F6B61);
};

// A program change by the host; false leaves it to the wrapper.
class IVstProgramChange : public FUnknown
{
public:
    virtual bool programChange(int32 index) = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x50434847, 0x8A1C0002, 0x7A6F6B61);
};

// Called once the wrapper's own set-up is complete.
class IVstPostInit : public FUnknown
{
public:
    virtual bool postInit() = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x504F5354, 0x8A1C0003, 0x7A6F6B61);
};

// A program's name into text of *length bytes (in: the room, out: what the
// list reports); longNames allows names past the 24 characters of VST 2,
// alternative asks for the name with its folders. False without a name.
class IVstGetProgramName : public FUnknown
{
public:
    virtual bool getProgramName(int32 index, char* text, uint32* length, bool longNames, bool alternative) = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x50474E4D, 0x8A1C0004, 0x7A6F6B61);
};

// Whether the plug-in has an editor, asked instead of creating a view.
class INoxVstHasEditor : public FUnknown
{
public:
    virtual bool hasEditor() = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x48454454, 0x8A1C0005, 0x7A6F6B61);
};

// The host's vendor-specific call and its vendor and product strings.
class IVstHostVendorSpecific : public FUnknown
{
public:
    virtual VstIntPtr hostVendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual std::string getHostVendorString() = 0;
    virtual std::string getHostProductString() = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x48565350, 0x8A1C0006, 0x7A6F6B61);
};

// The plug-in reports the program it loaded by itself.
class IVstSetCurrentProgram : public FUnknown
{
public:
    virtual void setCurrentProgram(int32 index) = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x53435052, 0x8A1C0007, 0x7A6F6B61);
};

// A code for the host program (see NOXVst2Wrapper); any thread.
class IVstHostType : public FUnknown
{
public:
    virtual int32 getHostType() = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x48545950, 0x8A1C0008, 0x7A6F6B61);
};

} // namespace Vst
} // namespace Steinberg
