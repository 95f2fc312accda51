#include "GstStartup.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace lunavo {

namespace {

// gst_init has returned, on whichever thread ran it.
std::atomic<bool> g_started{false};
// Main thread: the waiting callers have been called; later ones are called at once.
bool g_announced = false;

struct Waiter {
    QPointer<QObject> context;
    std::function<void()> ready;
};

std::vector<Waiter> &waiters()
{
    static std::vector<Waiter> list;
    return list;
}

// Main thread.
void announce()
{
    if (g_announced)
        return;
    g_announced = true;
    std::vector<Waiter> ready = std::exchange(waiters(), {});
    for (Waiter &waiter : ready) {
        if (waiter.context)
            waiter.ready();
    }
}

// Guards the application object the starting thread posts to against its end.
std::mutex g_applicationMutex;
bool g_applicationGone = false;

void announceFromEventLoop()
{
    const std::lock_guard lock(g_applicationMutex);
    if (QCoreApplication *application = QCoreApplication::instance(); application && !g_applicationGone)
        QMetaObject::invokeMethod(application, &announce, Qt::QueuedConnection);
}

} // namespace

bool ensureGstreamer()
{
    // One start however many threads ask; the others wait here until it is done.
    static const bool started = [] {
        const bool ok = gst_init_check(nullptr, nullptr, nullptr);
        g_started = true;
        return ok;
    }();
    return started;
}

void startGstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static std::thread starting;
        starting = std::thread([] {
            ensureGstreamer();
            announceFromEventLoop();
        });
        // Quitting while the registry is still being built waits for it rather than tearing
        // GStreamer down under the thread that builds it.
        if (QCoreApplication::instance()) {
            qAddPostRoutine([] {
                {
                    const std::lock_guard lock(g_applicationMutex);
                    g_applicationGone = true;
                }
                if (starting.joinable())
                    starting.join();
            });
        } else {
            starting.detach();
        }
    });
}

bool isGstreamerReady() { return g_announced; }

void whenGstreamerReady(QObject *context, std::function<void()> ready)
{
    if (g_announced) {
        ready();
        return;
    }
    waiters().push_back({QPointer<QObject>(context), std::move(ready)});
    if (g_started)
        announceFromEventLoop(); // started by a thread that found no event loop to tell
    else
        startGstreamer();
}

} // namespace lunavo
