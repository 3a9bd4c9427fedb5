#pragma once
// The base of the plug-in's editor: a widget that lives as a hidden
// top-level window until the host hands it a window of its own, becomes a
// child of that window, and leaves it again when the host closes its
// editor. Also the editor's size in device pixels, its periodic work (a
// plug-in editor runs without a Qt event loop of its own) and repaints on
// request. At a content scale other than 1 the editor is shown through a
// scaled view of its own, so one editor's scale leaves every other window of
// the process as it was. Editor (host UI) thread only.
#include "shell/HostInterfaces.h"

#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsView;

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
    // 0.5 to 4; the editor keeps its layout and is drawn at the factor, in
    // the same host window.
    bool setScale(double factor) override;
    double scale() const override { return m_scale; }
    // The widget whose window is embedded and shown: the scaled view while
    // there is one, else the editor.
    QWidget* surface();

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
    // The scaled view is made for and dropped with a scale other than 1.
    void makeScaledView();
    void dropScaledView();

    double m_scale = 1.0;
    QGraphicsView* m_scaledView = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
    void* m_parent = nullptr; // the host window of the last attach
    int m_dx = 0;
    int m_dy = 0;
    int m_hostFlag = 0;
};

} // namespace nox
