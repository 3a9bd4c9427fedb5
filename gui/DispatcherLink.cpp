/*
 * Keeps one process-wide set of calls for widgets to use, and finds the Dispatcher serving a
 * widget by climbing its parents.
 */
#include "gui/DispatcherLink.h"

#include <QVariant>
#include <QWidget>

namespace {
DispatcherLink g_link; // GUI thread only
}

DispatcherLink setDispatcherLink(const DispatcherLink& link)
{
    DispatcherLink previous = g_link;
    g_link = link;
    return previous;
}

const DispatcherLink& dispatcherLink()
{
    return g_link;
}

Dispatcher* findDispatcher(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property("dispatcher");
        // The void* must have been made from a Dispatcher* itself, because the cast back adjusts
        // nothing for its several bases.
        if (value.isValid() && value.canConvert<void*>())
            if (void* pointer = value.value<void*>())
                return static_cast<Dispatcher*>(pointer);
    }
    return nullptr;
}
