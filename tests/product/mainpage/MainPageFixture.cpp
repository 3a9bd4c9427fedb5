/*
 * Builds a main page over a product instance without the real editor. The constructor registers
 * the resources, sets the recording factory, publishes the Dispatcher on the editor widget and
 * connects its begin, change and end signals to the router. makePage() then adds a page and hands
 * it the router, which is why all of that has to be in place first.
 */
#include "MainPageFixture.h"

#include "product/ZokaDSP.h"
#include "product/editor/MainPage.h"
#include "resources/FormResources.h"
#include "shell/Router.h"

#include <QVariant>

namespace mainpagetest {

Notification* RecordingFactory::create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id)
{
    // Each request is kept in order, so tests can compare targets, sources and ids after the page
    // is built.
    made.push_back({widget, target, dsp, id});
    auto* notification = new RecordingNotification;
    notification->widget = widget;
    notification->dsp = dsp;
    notification->id = id;
    return notification;
}

PageFixture::PageFixture() : dispatcher(instance.dsp)
{
    mainpage::registerFormFonts();
    registerFormResources();
    registerZokaPages();
    dispatcher.setFactory(factory);
    editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
    Router* router = instance.router;
    router->setDispatcher(&dispatcher);
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange), router,
                     &Router::touchParameter);
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     router, &Router::editParameter);
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange), router,
                     &Router::releaseParameter);
}

PageFixture::~PageFixture()
{
    // The instance is declared before the Dispatcher and so outlives it; without this the router
    // would keep a pointer to a destroyed Dispatcher.
    instance.router->setDispatcher(nullptr);
}

MainPage* PageFixture::makePage()
{
    auto* page = new MainPage(&editor);
    page->setRootDSP(instance.router);
    return page;
}

} // namespace mainpagetest
