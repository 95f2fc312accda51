#include "Worker.h"

#include "OffMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace lunavo {

QThreadPool &workerPool()
{
    // Two threads: one large answer never waits behind another, and decoding never takes
    // every core from the player.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

bool isOnMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void releaseOffMainThread(std::function<void()> release)
{
    if (isOnMainThread())
        workerPool().start(std::move(release));
    else
        release();
}

void detail::resumeOnMainThread(std::function<void()> resume)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(resume), Qt::QueuedConnection);
}

} // namespace lunavo
