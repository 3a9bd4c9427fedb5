#pragma once
// Notifications bring a widget up to date with a DSP's state; the Dispatcher
// triggers them when the DSP raises a user notice or on every idle tick.
// The toolkit defines the bases only; the products supply the concrete
// notifications and the factory that picks one for a widget and an id.
// GUI thread only; the Dispatcher's binding records own the notifications.
#include "gui/Action.h"

#include <string>

class QObject;
namespace noxPlugin {
class IDSPInterface;
}

class Notification : public Action
{
    Q_OBJECT
public:
    Notification();
    ~Notification() override;
};

// Shows one DSP's notice or data item on one widget. The factory fills the
// three fields; trigger reads what it needs from the DSP.
class DSPNotification : public Notification
{
    Q_OBJECT
public:
    DSPNotification();
    ~DSPNotification() override;

    noxPlugin::IDSPInterface* dsp = nullptr;
    int id = 0; // parameter index, data id or four-character code
    QObject* widget = nullptr; // not owned
};

class UserNotificationFactory
{
public:
    virtual ~UserNotificationFactory();
    // A new notification for the widget and the id, or null for an id the
    // factory does not know (it may ask a factory it derives from first).
    virtual Notification* create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id) = 0;
};
