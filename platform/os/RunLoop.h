#pragma once
// Glue between a host's run loop and Qt. A host's UI thread runs the host's
// own loop, so Qt's posted events, timers and window-system events wait
// unless someone serves them: the host adapter's timer (and, where the host
// offers it, a handler on Qt's X connection) calls serveQtEvents.
// UI thread only.

namespace platform {

// Delivers what Qt has waiting on this thread without blocking. Calls made
// while one is under way return at once.
void serveQtEvents();
// The file descriptor of Qt's X connection, -1 when Qt does not run on xcb.
int qtEventFileDescriptor();

} // namespace platform
