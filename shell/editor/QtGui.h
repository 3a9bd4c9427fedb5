#pragma once
// The base of the plug-in's editor: a widget that lives as a hidden
// top-level window until the host hands it a window of its own, becomes a
// child of that window, and leaves it again when the host closes its
// editor. Also the editor's size in device pixels, its periodic work (a
// plug-in editor runs without a Qt event loop of its own) and repaints on
// request. Editor (host UI) thread only.
#include "shell/HostInterfaces.h"

#include <QWidget>

// The editor interface with one further operation of the toolkit's own.
class vxRTASGUI : public noxPlugin::IRTASGUIInterface
{
public:
    virtual void reservedOperation() {}
};
Q_DECLARE_INTERFACE(vxRTASGUI, "vxRTASGUI")

namespace nox {

class QtGui : public QWidget, public vxRTASGUI
{
    Q_OBJECT
    Q_INTERFACES(vxRTASGUI)
public:
    QtGui();
    ~QtGui() override;

    void release() override;
    int getSize(int* width, int* height) override;
    void setHostFlag(int flag) override;
    void attach(void* parent, int dx, int dy) override;
    void detach() override;
    void idle() override;
    using QWidget::update;
    void update(int x, int y, int width, int height) override;
    void setMouseFilter(vxPressHandler* filter) override;
    // Qt sizes a native window once, when it makes it: the editor gets a new
    // one at the new scale, in the same host window.
    void scaleChanged() override;

    // Makes the host's window the parent, at (x, y), sized in device pixels.
    // False when the window system could not take it.
    bool reparent(void* parent, int x, int y);
    // Hides every menu and every window that belongs to the editor.
    void closePopups();

    int dx() const { return m_dx; }
    int dy() const { return m_dy; }
    int hostFlag() const { return m_hostFlag; }
    bool isEmbedded() const;

private:
    void* m_parent = nullptr; // the host window of the last attach
    int m_dx = 0;
    int m_dy = 0;
    int m_hostFlag = 0;
};

} // namespace nox
