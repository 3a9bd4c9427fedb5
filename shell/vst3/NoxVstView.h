#pragma once
// The editor view a VST 3 host gets from the edit controller: embeds the
// shell editor in the window the host hands it, tells the controller which
// view is open, turns the host's keys into Qt key events, resizes itself and
// the host's window when the editor changes size, and hands out the
// editor's pixels for hosts without a window system.
//
// Threads: the host's UI thread, which is also the editor's Qt thread.
#include "platform/vst3/PluginView.h"
#include "platform/vst3/ViewSnapshot.h"

#include <Qt>

namespace noxPlugin {
class IRTASGUIInterface;
}
class QImage;
class QWidget;

namespace Steinberg {
namespace Vst {

class NoxVstController;

class NoxVstView : public EditorView, public IPlugViewContentScaleSupport, public INoxViewSnapshot
{
public:
    // VST 3 key codes and modifiers the key map knows.
    enum KeyCode : int16 {
        kKeyBack = 1,
        kKeyReturn = 4,
        kKeyEnd = 9,
        kKeyHome = 10,
        kKeyLeft = 11,
        kKeyUp = 12,
        kKeyRight = 13,
        kKeyDown = 14,
        kKeyEnter = 19,
        kKeyDelete = 22,
        kKeyShift = 54,
        kKeyControl = 55,
        kKeyAlt = 56,
    };
    enum Modifier : int16 { kShiftKey = 1, kAlternateKey = 2, kCommandKey = 4, kControlKey = 8 };

    NoxVstView(NoxVstController* controller, noxPlugin::IRTASGUIInterface* gui);
    ~NoxVstView() override;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return EditorView::addRef(); }
    uint32 release() override { return EditorView::release(); }

    // Only an X11 window id, and only while Qt runs on xcb.
    tresult isPlatformTypeSupported(FIDString type) override;
    tresult attached(void* parent, FIDString type) override;
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult onWheel(float distance) override;
    // The editor keeps its size: the host's proposals are answered with it.
    tresult onSize(ViewRect* newSize) override;
    tresult checkSizeConstraint(ViewRect* rect) override;
    tresult setFrame(IPlugFrame* frame) override;

    tresult setContentScaleFactor(ScaleFactor factor) override;

    tresult getSnapshotSize(int32* width, int32* height) override;
    tresult copySnapshot(uint32* pixels, int32 width, int32 height) override;

    // Stores the rectangle and resizes the host's window by the editor's
    // change of size.
    void resizeHostWindow(int width, int height, int oldWidth, int oldHeight);

    // The host window resizes act on; attached sets it (tests set it where
    // no window can be embedded).
    void setSystemWindow(void* window) { m_systemWindow = window; }
    void* parentWindow() const { return m_parentWindow; }
    noxPlugin::IRTASGUIInterface* gui() const { return m_gui; }

    static int mapKey(char16 key, int16 keyCode);
    static Qt::KeyboardModifiers mapModifiers(int16 modifiers);

protected:
    void attachedToParent() override;
    void removedFromParent() override;

private:
    // The editor as long as its plug-in object lives; null afterwards.
    noxPlugin::IRTASGUIInterface* liveGui() const;
    QWidget* editorWidget() const;
    tresult sendKey(bool press, char16 key, int16 keyCode, int16 modifiers);
    void resizeWindow(std::uintptr_t window, int width, int height, int oldWidth, int oldHeight);
    void refreshRect();
    // The editor's pixels at its own content scale.
    QImage snapshot(QWidget* editor) const;

    NoxVstController* m_noxController;
    noxPlugin::IRTASGUIInterface* m_gui;
    void* m_parentWindow = nullptr;
};

} // namespace Vst
} // namespace Steinberg
