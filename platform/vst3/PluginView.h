#pragma once
// Helper base of an editor view: keeps its size, frame and parent window
// and embeds on Linux as an X11 window id.
#include "platform/vst3/Interfaces.h"

#include <atomic>

namespace Steinberg {

class CPluginView : public IPlugView
{
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    virtual ~CPluginView();

    CPluginView(const CPluginView&) = delete;
    CPluginView& operator=(const CPluginView&) = delete;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    tresult isPlatformTypeSupported(FIDString type) override;
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float distance) override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool state) override;
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override;
    tresult checkSizeConstraint(ViewRect* rect) override;

    void* systemWindow() const { return m_systemWindow; }
    IPlugFrame* plugFrame() const { return m_frame; }
    const ViewRect& rect() const { return m_rect; }

protected:
    ViewRect m_rect{0, 0, 0, 0};
    void* m_systemWindow = nullptr;
    IPlugFrame* m_frame = nullptr;

private:
    std::atomic<uint32> m_refCount{1};
};

namespace Vst {
class EditController;

// A view of an edit controller: keeps the controller alive for as long as
// the view lives and tells the derived view when the host hands it a window
// and takes it back.
class EditorView : public CPluginView
{
public:
    explicit EditorView(EditController* controller, const ViewRect* rect = nullptr);
    ~EditorView() override;

    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;

    EditController* getController() const { return m_controller; }

protected:
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

private:
    EditController* m_controller;
};
} // namespace Vst

} // namespace Steinberg
