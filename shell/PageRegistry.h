#pragma once
// The editor's pages by name; a creator takes the parent widget and answers
// a new page whose Qt parent it is.
#include "gui/Page.h"
#include "shell/Factory.h"

class QWidget;

using PageRegistry = nox::CFactory1<Page, QWidget*>;
