#pragma once
// A signal-slot connection that fails inside a toolkit widget is reported on
// the debugger output and construction goes on.
#include "platform/os/DebugOutput.h"

#include <cstdio>

inline void reportFailedConnect(bool connected, const char* file, int line, const char* statement)
{
    if (connected)
        return;
    char text[1024];
    std::snprintf(text, sizeof text, "%s(%d): assertion %s\n", file, line, statement);
    platform::outputDebugString(text);
}

#define VX_CHECKED_CONNECT(statement) reportFailedConnect(static_cast<bool>(statement), __FILE__, __LINE__, #statement)
