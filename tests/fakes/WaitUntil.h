#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace lunavo::testing {

// Runs the event loop until `condition` holds or `timeoutMs` pass; answers the condition.
// For real parts (GStreamer, sockets) whose time cannot be injected.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return condition();
}

} // namespace lunavo::testing
