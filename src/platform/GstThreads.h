#pragma once

#include <QCoreApplication>
#include <functional>
#include <limits>

// Where the GStreamer player layer runs its work: state on the main thread, every wait
// elsewhere (on Pool::blocking: state changes to NULL and discoverer runs can wait on a server,
// a sound server or a streaming thread). Internal to the platform library.
namespace lunavo::gst {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `fn` from the event loop, never inside the caller. Safe from any thread.
inline void later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace lunavo::gst
