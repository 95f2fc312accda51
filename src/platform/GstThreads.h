#pragma once

#include <QCoreApplication>
#include <QThreadPool>
#include <functional>
#include <limits>

// Where the GStreamer player layer runs its work: state on the main thread, every wait
// elsewhere. Internal to the platform library.
namespace lunavo::gst {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `fn` from the event loop, never inside the caller. Safe from any thread.
inline void later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Runs `fn` on a worker thread: state changes to NULL and discoverer runs can wait on
// a server, a sound server or a streaming thread, and the main thread never waits.
inline void offMainThread(std::function<void()> fn) { QThreadPool::globalInstance()->start(std::move(fn)); }

} // namespace lunavo::gst
