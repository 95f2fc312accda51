#pragma once

#include <QObject>
#include <functional>

namespace lunavo {

// GStreamer builds its plugin registry when it starts: seconds with a fresh cache or under
// load. It starts on a thread of its own, so the main thread never waits for it; what needs
// it on the main thread asks to be called once it is up.

// Starts GStreamer on its own thread when nothing has started it yet. Returns at once.
void startGstreamer();

// Starts GStreamer here unless it is up already, and waits until it is. For worker threads
// (and tests); false when it could not start.
bool ensureGstreamer();

// Main thread: GStreamer is up and the callers that waited for it have been called.
bool isGstreamerReady();

// Main thread: calls `ready` now when GStreamer is up, otherwise from the event loop once it
// is, unless `context` is gone by then.
void whenGstreamerReady(QObject *context, std::function<void()> ready);

} // namespace lunavo
