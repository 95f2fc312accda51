#include "core/Worker.h"
#include "support/Await.h"
#include "support/WaitUntilIdle.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

// Each pool runs its work off the main thread, on threads of its own, and the awaiting coroutine goes on on the main
// thread. The keychain's single thread keeps keyring calls in the order they were made.
TEST(NamedPools, EachRunsItsWorkOffTheMainThreadOnItsOwnThreads)
{
    struct Case {
        Pool pool;
        int threads;
    };
    const Case cases[] = {{Pool::worker, 2}, {Pool::blocking, QThread::idealThreadCount()}, {Pool::keychain, 1}};
    QThread *const main = QThread::currentThread();
    QList<QThread *> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.pool));
        EXPECT_EQ(threadPool(c.pool).maxThreadCount(), c.threads);
        QThread *ranOn = nullptr;
        QThread *resumedOn = nullptr;
        auto job = [&]() -> QCoro::Task<> {
            auto running = onWorker(c.pool, [&] { ranOn = QThread::currentThread(); });
            co_await std::move(running);
            resumedOn = QThread::currentThread();
        };
        awaitTask(job());
        EXPECT_NE(ranOn, main);
        EXPECT_EQ(resumedOn, main);
        EXPECT_FALSE(seen.contains(ranOn)) << "a thread of another pool";
        seen.append(ranOn);
    }
}

// Work waiting on the blocking pool and on the keychain holds up no decoding on the worker pool.
TEST(NamedPools, WorkHeldOnOnePoolLeavesTheOthersFree)
{
    QSemaphore release;
    const int held = threadPool(Pool::blocking).maxThreadCount() + 1;
    for (int i = 0; i < held - 1; ++i)
        startOnWorker(Pool::blocking, [&release] { release.acquire(); });
    startOnWorker(Pool::keychain, [&release] { release.acquire(); });
    EXPECT_EQ(awaitTask(onWorker(Pool::worker, [] { return 7; }), 10000), 7);
    release.release(held);
    EXPECT_TRUE(waitUntilIdle());
}

namespace {

// Hops between the main thread and each pool in turn, `rounds` times.
QCoro::Task<> hopAcrossThePools(int rounds, int *hops)
{
    for (int round = 0; round < rounds; ++round) {
        for (const Pool pool : kPools) {
            auto hop = onWorker(pool, [] {});
            co_await std::move(hop);
            ++*hops;
        }
    }
}

bool g_reposting = false;
QSemaphore g_holdKeychain;

void repost()
{
    if (g_reposting)
        QMetaObject::invokeMethod(QCoreApplication::instance(), repost, Qt::QueuedConnection);
}

} // namespace

// One call lets a chain of work run to its end however many times it goes to a pool and comes back, and nothing is
// left pending after it.
TEST(WaitUntilIdle, WaitsForWorkOnEveryPoolAndWhatItSendsBack)
{
    int hops = 0;
    auto running = hopAcrossThePools(20, &hops);
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_EQ(hops, 20 * int(std::size(kPools)));
    for (const Pool pool : kPools)
        EXPECT_EQ(threadPool(pool).activeThreadCount(), 0);
}

// Work that never settles fails the test after the limit, naming what was still busy.
TEST(WaitUntilIdle, FailsNamingWhatNeverSettles)
{
    g_reposting = true;
    repost();
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(waitUntilIdle(100)), "pools at work: none; events delivered: 1");
    g_reposting = false;
    EXPECT_TRUE(waitUntilIdle());

    startOnWorker(Pool::keychain, [] { g_holdKeychain.acquire(); });
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(waitUntilIdle(100)), "pools at work: keychain; events delivered: 0");
    g_holdKeychain.release();
    EXPECT_TRUE(waitUntilIdle());
}
