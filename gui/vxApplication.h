#pragma once
// Event handling of an editor that lives inside a host's window: repaints
// are flushed after every event, Ctrl-clicks become automation requests,
// keys reach the editor only when it has a place for them, Alt-clicks and
// drops are repaired, and clicks on the host's windows are held back while
// an editor dialog is modal. Main thread only; other threads' events pass
// straight through.
#include "platform/os/NativeWindows.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>

#include <functional>

class QEvent;
class QObject;

// Asked first on a Ctrl-click; answer bit 2 consumes the press.
class vxPressHandler
{
public:
    virtual ~vxPressHandler() = default;
    virtual int handlePress(QObject* receiver, QEvent* event) = 0;
};

// The notify logic, kept apart from the application object so that it can
// run on any QApplication (tests have their own).
class vxEventRouter
{
public:
    using Deliver = std::function<bool(QObject*, QEvent*)>;

    bool notify(QObject* receiver, QEvent* event, const Deliver& deliver);

    vxPressHandler* pressHandler = nullptr;
    int dispatchDepth = 0;
    int mouseDispatchDepth = 0;
    bool textEntryActive = false;
    bool ctrlPressPending = false;
    QObject* ctrlPressTarget = nullptr;
    std::function<void(QWidget*, QPoint)> onAutomationRequest;

    // A line per mouse press goes to standard output and the debugger output
    // only while switched on.
    static void setMousePressLogging(bool on);
    static bool mousePressLogging();
    // Process-wide memory of the last press, for tests.
    static QWidget* lastPressedWidget();
    static QWidget* lastItemView();
    static void forgetLastEvents();

private:
    bool handleKey(QObject* receiver, QEvent* event, const Deliver& deliver, bool& handled);
    bool deliverCounted(QObject* receiver, QEvent* event, const Deliver& deliver);
};

class vxApplication : public QApplication
{
    Q_OBJECT
public:
    vxApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    virtual bool handleNativeMessage(platform::NativeMessage* message, long* result);

    // Installs the process-wide native filter and switches Qt to native
    // child windows.
    static void setupEnvironment();

    vxEventRouter& router() { return m_router; }

signals:
    void deviceAttached(QString path);
    void deviceRemoved(QString path);
    void someValueChanged(QObject* changer);
    void requestAutomationAt(QWidget* widget, QPoint pos);

public slots:
    void someValueChanged(double val);

private:
    vxEventRouter m_router;
};

// Drive notices carried by the device-change message.
struct vxVolumeNotice
{
    unsigned deviceType = 0; // 2 = volume
    unsigned unitMask = 0;   // bit 0 = drive A
    unsigned short flags = 0;
};

// The editor windows' own messages, for a host integration that routes them.
class vxNativeMessageHandler
{
public:
    bool handle(platform::NativeMessage* message, long* result, bool textEntryActive,
                const std::function<void(bool attached, QString path)>& deviceSignal);
    // Answers the host query for clicks passed on to the root window; the
    // shell's answers 0, so clicks stay with the editor.
    std::function<long(unsigned code)> hostQuery;
};

class vxAppNativeEventFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    // The one filter of the process.
    static vxAppNativeEventFilter* instance();
};

// Whether a native window belongs to one of this process's Qt windows.
bool isQtWindow(platform::WindowHandle window);
