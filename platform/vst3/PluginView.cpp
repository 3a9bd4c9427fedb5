/*
 * Implements a view that records the window, size and frame the host gives it, and a derived view
 * bound to an edit controller. The base answers wheel, key and focus calls with kResultFalse.
 * EditorView adds hooks around attached and removed, placed so that the parent window is known
 * while either hook runs.
 */
#include "platform/vst3/PluginView.h"

#include "platform/vst3/EditController.h"

namespace Steinberg {

CPluginView::CPluginView(const ViewRect* rect)
{
    if (rect)
        m_rect = *rect;
}

CPluginView::~CPluginView() = default;

tresult CPluginView::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IPlugView>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

uint32 CPluginView::addRef() { return ++m_refCount; }

uint32 CPluginView::release()
{
    const uint32 count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

tresult CPluginView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult CPluginView::attached(void* parent, FIDString type)
{
    // An unsupported or null type is turned down before the parent is stored, so m_systemWindow
    // keeps its former value.
    if (isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    m_systemWindow = parent;
    return kResultOk;
}

tresult CPluginView::removed()
{
    m_systemWindow = nullptr;
    return kResultOk;
}

tresult CPluginView::onWheel(float) { return kResultFalse; }
tresult CPluginView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult CPluginView::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult CPluginView::getSize(ViewRect* size)
{
    if (!size)
        return kInvalidArgument;
    *size = m_rect;
    return kResultOk;
}

tresult CPluginView::onSize(ViewRect* newSize)
{
    if (!newSize)
        return kInvalidArgument;
    m_rect = *newSize;
    return kResultOk;
}

tresult CPluginView::onFocus(TBool) { return kResultFalse; }

tresult CPluginView::setFrame(IPlugFrame* frame)
{
    // Kept without adding a reference; a null frame clears it.
    m_frame = frame;
    return kResultOk;
}

tresult CPluginView::canResize() { return kResultFalse; }
tresult CPluginView::checkSizeConstraint(ViewRect*) { return kResultOk; }

namespace Vst {

EditorView::EditorView(EditController* controller, const ViewRect* rect) : CPluginView(rect), m_controller(controller)
{
    // Balanced by the release in the destructor; both accept a null controller.
    if (m_controller)
        m_controller->addRef();
}

EditorView::~EditorView()
{
    if (m_controller)
        m_controller->release();
}

tresult EditorView::attached(void* parent, FIDString type)
{
    const tresult result = CPluginView::attached(parent, type);
    // The hook runs only after the base has stored the window, so attachedToParent can read
    // systemWindow().
    if (result == kResultOk)
        attachedToParent();
    return result;
}

tresult EditorView::removed()
{
    // Comes before the base clears the window, so the derived view can still use it while taking
    // its content down.
    removedFromParent();
    return CPluginView::removed();
}

} // namespace Vst

} // namespace Steinberg
