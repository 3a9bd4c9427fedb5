#pragma once
// The main page built as the editor builds it: on a widget that carries the
// editor's Dispatcher, over a whole product instance (the patch of "seq"
// and "syn" behind its router), with the Dispatcher's gestures wired to the
// router as the editor wires them. User targets get recording
// notifications, so a test sees what each one resolved to.
#include "gui/Dispatcher.h"
#include "gui/Notification.h"
#include "product/ProductFixture.h"

#include <QWidget>

#include <string>
#include <vector>

class MainPage;

namespace mainpagetest {

class RecordingNotification : public DSPNotification
{
    Q_OBJECT
public:
    bool trigger() override
    {
        ++triggers;
        return true;
    }
    int triggers = 0;
};

class RecordingFactory : public UserNotificationFactory
{
public:
    struct Made
    {
        QObject* widget;
        std::string target;
        noxPlugin::IDSPInterface* dsp;
        int id;
    };
    Notification* create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id) override;
    std::vector<Made> made;
};

struct PageFixture
{
    PageFixture();
    ~PageFixture();

    // A new main page on the editor, handed the router as its root DSP.
    MainPage* makePage();

    producttest::Instance instance;
    RecordingFactory* factory = new RecordingFactory; // the Dispatcher's
    Dispatcher dispatcher;
    QWidget editor;
};

} // namespace mainpagetest
