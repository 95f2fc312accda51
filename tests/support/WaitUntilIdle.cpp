/*
 * Drains the thread pools and the main thread's posted events in turn, because each can feed the
 * other: a finished job may post an event, and a delivered event may start a job. An
 * application-wide event filter counts deliveries, and one round with no active pool and no
 * delivery ends the wait. It must run on the main thread, whose events it sends.
 */
#include "WaitUntilIdle.h"

#include "core/Worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QStringList>
#include <gtest/gtest.h>

namespace lunavo::testing {

namespace {

// Counts the events delivered to objects of the main thread.
class DeliveryCount final : public QObject {
public:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++delivered;
        // False lets the event go on to its receiver; the filter only counts.
        return false;
    }
    quint64 delivered = 0;
};

const char *nameOf(Pool pool)
{
    switch (pool) {
    case Pool::worker: return "worker";
    case Pool::blocking: return "blocking";
    case Pool::keychain: return "keychain";
    }
    return "?";
}

} // namespace

bool waitUntilIdle(int limitMs)
{
    QCoreApplication *const application = QCoreApplication::instance();
    DeliveryCount count;
    application->installEventFilter(&count);
    const auto removeFilter = qScopeGuard([&] { application->removeEventFilter(&count); });
    const QDeadlineTimer deadline(limitMs);
    for (int round = 1;; ++round) {
        QStringList busy;
        for (const Pool pool : kPools) {
            QThreadPool &threads = threadPool(pool);
            if (threads.activeThreadCount() == 0)
                continue;
            // Noted before the wait, so a pool that drains now still forces another round: a job
            // found running in round 1 means round 2 is the earliest to return true.
            busy.append(QString::fromLatin1(nameOf(pool)));
            threads.waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
        }
        const quint64 before = count.delivered;
        QCoreApplication::sendPostedEvents();
        const quint64 delivered = count.delivered - before;
        if (busy.isEmpty() && delivered == 0)
            return true;
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "waitUntilIdle: still busy after " << limitMs << " ms and " << round
                          << " rounds; in the last round, pools at work: "
                          << (busy.isEmpty() ? std::string("none") : busy.join(u", ").toStdString())
                          << "; events delivered: " << delivered;
            return false;
        }
    }
}

} // namespace lunavo::testing
