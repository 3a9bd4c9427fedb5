#pragma once
// What the router needs of the editor's Dispatcher: it switches widget
// updates off while a preset loads and passes on automation states. The
// router lives below the editor, so it knows the Dispatcher only by this.
namespace noxPlugin {
class IDSPInterface;
}

class IEditorDispatcher
{
public:
    virtual ~IEditorDispatcher() = default;
    // Widgets stop or resume following parameter changes; resuming
    // refreshes every bound widget.
    virtual void disableNotify() = 0;
    virtual void enableNotify() = 0;
    virtual void setAutomationState(noxPlugin::IDSPInterface* dsp, int index, int state) = 0;
};
