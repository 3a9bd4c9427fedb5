/*
 * Supplies page defaults that leave the stream untouched and report success.
 */
#include "gui/Page.h"

Page::Page(QWidget* parent) : vxFrame(parent, nullptr) {}

Page::~Page() = default;

bool Page::restoreState(QDataStream&) { return true; }

bool Page::saveState(QDataStream&) { return true; }
