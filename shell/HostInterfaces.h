#pragma once
// What the shell's plug-in object, router and MIDI assignments need of the
// host adapter and the editor, and the plug-in object's interface ids.
// The VST 3 processor implements the adapter side; the shell editor the
// editor side.
#include "engine/core/DSPInterfaces.h"
#include "engine/core/InterfaceComponent.h"

class vxPressHandler;
struct VstParameterProperties;

namespace noxPlugin {

// Interface ids of a plug-in object.
enum PluginInterfaceId : int {
    kStreamInfoId = 1,
    kAutomationId = 2,
    kMidiAssignmentsId = 3,
    kEngineId = 4,
    kProgramListId = 5,
    kProgramChangeId = 6,
    kPostInitId = 7,
    kRouterId = 1002,
    kHostParentId = 1003,
    kPluginInfoId = 1004,
    kEditorId = 1005,
    kVendorInitialisationId = 5001,
    kParameterPropertiesId = 5002,
};

// Host automation gestures, in host parameter indices.
class IAutomationInterface
{
public:
    virtual ~IAutomationInterface() = default;
    virtual void beginEdit(int index) = 0;
    virtual void performEdit(int index, float value) = 0;
    virtual void endEdit(int index) = 0;
    // Asks the host to show its automation of a parameter; index -1 asks
    // whether the adapter takes such requests at all. No by default.
    virtual bool requestAutomation(int index)
    {
        (void)index;
        return false;
    }
    // A preset finished loading; the host refreshes its program name.
    virtual void programNameChanged(const char* name) { (void)name; }
};

// The host adapter as a component of the plug-in object. The adapter also
// implements IAutomationInterface and IDSPParentInterface; callers reach
// those by casting.
class CExternalInterfaceAdapter : public nox::CInterfaceComponent
{
public:
    using nox::CInterfaceComponent::CInterfaceComponent;
};

// The editor as the plug-in object and the host adapters see it; they reach
// the editor through nothing else. Runs on the editor's thread. Apart from
// idle, the defaults are those of an editor without a window.
class IRTASGUIInterface
{
public:
    virtual ~IRTASGUIInterface() = default;
    // Deletes the editor.
    virtual void release() {}
    // The size in device pixels; answers the height.
    virtual int getSize(int* width, int* height)
    {
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        return 0;
    }
    virtual void setHostFlag(int flag) { (void)flag; }
    // Embeds the editor in the host's native window (an X11 window id) at
    // (dx, dy); with no parent the editor shows as a window of its own.
    virtual void attach(void* parent, int dx, int dy) { (void)parent, (void)dx, (void)dy; }
    // Closes the editor's menus and floating windows, unembeds and hides it.
    virtual void detach() {}
    virtual void idle() = 0;
    virtual void parameterChanged(int hostIndex, float value) { (void)hostIndex, (void)value; }
    virtual void setAutomationState(int hostIndex, int state) { (void)hostIndex, (void)state; }
    // The host parameter of the control at an editor position, or -1.
    virtual int hostParameterAt(int x, int y)
    {
        (void)x, (void)y;
        return -1;
    }
    // Repaints the whole editor; the rectangle is not used.
    virtual void update(int x, int y, int width, int height) { (void)x, (void)y, (void)width, (void)height; }
    // The press handler the application object asks on modified presses.
    virtual void setMouseFilter(vxPressHandler* filter) { (void)filter; }
    // The editor's part of the plug-in state.
    virtual bool restoreState(const char* data, long size, bool isPreset)
    {
        (void)data, (void)size, (void)isPreset;
        return false;
    }
    virtual const char* saveState(int* size)
    {
        if (size)
            *size = 0;
        return nullptr;
    }
    // The host's content scale of this editor alone: it takes its new size in
    // device pixels and draws at that scale; other editors of the process keep
    // theirs. False for a factor the editor cannot take.
    virtual bool setScale(double factor)
    {
        (void)factor;
        return false;
    }
    virtual double scale() const { return 1.0; }
};

// Told by the plug-in object whether the last stored settings could be
// taken; an editor shows its incompatible-settings page while they cannot.
class ISettingsCompatibilityListener
{
public:
    virtual ~ISettingsCompatibilityListener() = default;
    virtual void setSettingsCompatible(bool compatible) = 0;
};

// The host's program list: the preset list by index. Registered with the
// plug-in object as kProgramListId; any thread the host uses.
class IProgramListInterface : public nox::CInterfaceComponent
{
public:
    IProgramListInterface() : nox::CInterfaceComponent(kProgramListId) {}
    ~IProgramListInterface() override = default;
    virtual int programCount() = 0;
    // Copies a zero-terminated UTF-8 name into buffer (never more than
    // *length bytes); answers whether a name was copied.
    virtual bool programName(int index, char* buffer, unsigned* length) = 0;
    // The same with the preset's folders in front of its name.
    virtual bool programNameAlt(int index, char* buffer, unsigned* length) = 0;
};

// The host's program change. Registered as kProgramChangeId; setProgram may
// come from any thread.
class IProgramChangeInterface : public nox::CInterfaceComponent
{
public:
    IProgramChangeInterface() : nox::CInterfaceComponent(kProgramChangeId) {}
    ~IProgramChangeInterface() override = default;
    virtual bool setProgram(int index) = 0;
    virtual int currentProgram() = 0;
};

// The plug-in object's hook for the end of the host adapter's set-up
// (interface 7); a product loads its default preset there.
class IPostInitInterface : public nox::CInterfaceComponent
{
public:
    IPostInitInterface() : nox::CInterfaceComponent(kPostInitId) {}
    ~IPostInitInterface() override = default;
    virtual bool postInit() = 0;
};

// A product's own VST 2 parameter properties (interface 5002): it may
// complete or replace what the wrapper filled for a host parameter index.
class INoxVstParameterProperties : public nox::CInterfaceComponent
{
public:
    INoxVstParameterProperties() : nox::CInterfaceComponent(kParameterPropertiesId) {}
    ~INoxVstParameterProperties() override = default;
    virtual bool getParameterProperties(int index, VstParameterProperties* properties) = 0;
};

} // namespace noxPlugin
