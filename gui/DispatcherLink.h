#pragma once
// How toolkit widgets reach the Dispatcher that serves them without knowing
// its class: the editor stores the Dispatcher in the dynamic property
// "dispatcher" of its top widget, and the Dispatcher installs the two calls
// a widget makes when its target changes.
#include <string>

class Dispatcher;
class QObject;
class QWidget;

struct DispatcherLink
{
    void (*disconnectObject)(Dispatcher* dispatcher, QObject* object) = nullptr;
    bool (*connectTarget)(Dispatcher* dispatcher, QObject* object, const std::string& target) = nullptr;
};

// Installs the calls; returns the previous ones.
DispatcherLink setDispatcherLink(const DispatcherLink& link);
const DispatcherLink& dispatcherLink();

// The first widget from this one upward whose "dispatcher" property holds a
// non-null pointer gives the Dispatcher; none gives null.
Dispatcher* findDispatcher(QWidget* widget);
