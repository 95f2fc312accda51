#include "Worker.h"

#include "OffMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace lunavo {

namespace {
struct SizedPool : QThreadPool {
    explicit SizedPool(int threads) { setMaxThreadCount(threads); }
};
} // namespace

QThreadPool &threadPool(Pool pool)
{
    switch (pool) {
    case Pool::blocking: {
        // Waited for when the application object goes, as Qt waits for its own pool: a pipeline on its way to NULL
        // or a thumbnail being written is let finish while the application (which its result is posted to) and
        // everything it uses still exist, not later among the static destructors.
        static QThreadPool blocking;
        static const bool waitedForAtTheEnd = [] {
            qAddPostRoutine([] { blocking.waitForDone(); });
            return true;
        }();
        Q_UNUSED(waitedForAtTheEnd);
        return blocking;
    }
    case Pool::keychain: {
        static SizedPool keychain(1);
        return keychain;
    }
    case Pool::worker: break;
    }
    // Never waited for at the end: what it decodes is of no use once the program ends.
    static QThreadPool *const workers = [] {
        auto *p = new SizedPool(2);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *workers;
}

void startOnWorker(Pool pool, std::function<void()> job) { threadPool(pool).start(std::move(job)); }

bool isOnMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void releaseOffMainThread(std::function<void()> release)
{
    if (isOnMainThread())
        startOnWorker(Pool::worker, std::move(release));
    else
        release();
}

void detail::resumeOnMainThread(std::function<void()> resume)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(resume), Qt::QueuedConnection);
}

} // namespace lunavo
