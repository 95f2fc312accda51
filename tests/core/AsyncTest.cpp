#include "core/Clock.h"
#include "core/Errors.h"
#include "core/SavedList.h"
#include "core/Task.h"
#include "support/Await.h"
#include "support/CaptureStderr.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

TEST(CancelToken, CallbacksRunOnceAndCopiesShareState)
{
    CancelToken token;
    CancelToken copy = token;
    int runs = 0;
    token.onCancel([&] { ++runs; });
    const quint64 removed = token.onCancel([&] { runs += 100; });
    token.removeCallback(removed);

    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(runs, 1);

    token.onCancel([&] { ++runs; }); // already cancelled: runs at once
    EXPECT_EQ(runs, 2);
    EXPECT_THROW(token.throwIfCancelled(), NetworkError);
    EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(ManualClock, FiresDueTimersInOrderAndSkipsCancelledOnes)
{
    ManualClock clock;
    QStringList fired;
    clock.schedule(300, [&] { fired << u"300"_s; });
    const auto cancelled = clock.schedule(100, [&] { fired << u"cancelled"_s; });
    clock.schedule(100, [&] {
        fired << u"100"_s;
        clock.schedule(50, [&] { fired << u"150 from 100"_s; });
    });
    clock.cancel(cancelled);

    clock.advance(99);
    EXPECT_TRUE(fired.isEmpty());
    clock.advance(201);
    EXPECT_EQ(fired, (QStringList{u"100"_s, u"150 from 100"_s, u"300"_s}));
    EXPECT_EQ(clock.monotonicMs(), 300);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(SleepFor, EndsWhenTheTimePassesOrTheTokenIsCancelled)
{
    ManualClock clock;
    std::optional<bool> finished;
    auto sleeper = [&](CancelToken token) -> QCoro::Task<> { finished = co_await sleepFor(clock, 8000, token); };

    CancelToken first;
    auto a = sleeper(first);
    clock.advance(7999);
    EXPECT_FALSE(finished.has_value());
    clock.advance(1);
    EXPECT_EQ(finished, true);

    finished.reset();
    CancelToken second;
    auto b = sleeper(second);
    second.cancel();
    // The sleeper resumes from the event loop, never inside cancel().
    EXPECT_FALSE(finished.has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, false);
    EXPECT_EQ(clock.pendingTimers(), 0);

    CancelToken already;
    already.cancel();
    EXPECT_FALSE(lunavo::testing::awaitTask(sleepFor(clock, 1000, already)));
}

TEST(SleepFor, RunsOnTheSystemClock) { EXPECT_TRUE(lunavo::testing::awaitTask(sleepFor(Clock::system(), 1))); }

TEST(Spawn, CatchesAndLogsEveryException)
{
    logging::installMessageHandler();
    lunavo::testing::CaptureStderr capture;
    bool reached = false;
    ManualClock clock;
    spawn(lcQueue(), u"Refill"_s, [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 10);
        reached = true;
        throw PlexAPIError(PlexAPIError::Case::invalidResponse);
    });
    spawn(lcQueue(), u"Prefetch"_s, []() -> QCoro::Task<> {
        throw std::runtime_error("not for users");
        co_return;
    });
    clock.advance(10);
    EXPECT_TRUE(reached);
    const QString text = capture.text();
    EXPECT_TRUE(text.contains(u"[Lunavo][debug][queue] Refill failed: Plex returned an invalid response.\n"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"[Lunavo][debug][queue] Prefetch failed: The operation could not be completed.\n"_s));
}

#include "core/Worker.h"

#include <QThread>

// Work handed to the worker pool runs off the main thread; the awaiting coroutine goes on
// on the main thread with the result, or with the work's own exception.
TEST(WorkerPool, RunsOffTheMainThreadAndResumesOnIt)
{
    QThread *const main = QThread::currentThread();
    QThread *ranOn = nullptr;
    QThread *resumedOn = nullptr;
    auto job = [&]() -> QCoro::Task<int> {
        const int value = co_await onWorker(Pool::worker, [&] {
            ranOn = QThread::currentThread();
            return 42;
        });
        resumedOn = QThread::currentThread();
        co_return value;
    };
    EXPECT_EQ(lunavo::testing::awaitTask(job()), 42);
    EXPECT_NE(ranOn, main);
    EXPECT_EQ(resumedOn, main);

    auto failing = []() -> QCoro::Task<> {
        co_await onWorker(Pool::worker, [] { throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary); });
    };
    try {
        lunavo::testing::awaitTask(failing());
        ADD_FAILURE() << "no error";
    } catch (const PlexAPIError &error) {
        EXPECT_EQ(error.errorCase(), PlexAPIError::Case::noTracksInLibrary);
    }
}

// A request cancelled while its answer is decoded ends as cancelled, without the late result.
TEST(WorkerPool, DecodingForACancelledRequestEndsCancelled)
{
    CancelToken token;
    auto read = [token](QByteArray body) mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [token]() mutable { token.cancel(); }, Qt::BlockingQueuedConnection);
        return body.size();
    };
    try {
        lunavo::testing::awaitTask(decodeOnWorker(QByteArray("abc"), read, token));
        ADD_FAILURE() << "no error";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::Code::cancelled);
    }
    EXPECT_EQ(lunavo::testing::awaitTask(
                  decodeOnWorker(QByteArray("abcd"), [](QByteArray body) { return body.size(); })),
              4);
}

namespace {
// Notes the thread it is destroyed on.
struct Marker {
    std::shared_ptr<std::atomic<QThread *>> freedOn;
    ~Marker()
    {
        if (freedOn)
            freedOn->store(QThread::currentThread());
    }
};
} // namespace

// A value handed to releaseOnWorker is freed on a worker, and only once its last holder lets go.
TEST(WorkerPool, ReleasedValuesAreFreedOnAWorker)
{
    auto freedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    QList<Marker> list;
    list.append(Marker{freedOn});
    QList<Marker> stillShared = list;
    freedOn->store(nullptr);
    releaseOnWorker(std::move(list));
    threadPool(Pool::worker).waitForDone();
    EXPECT_EQ(freedOn->load(), nullptr);

    releaseOnWorker(std::move(stillShared));
    threadPool(Pool::worker).waitForDone();
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), QThread::currentThread());
}

// A list let go of by a holder that may be its last: freed on a worker when it was the last,
// and never kept by a job while shared (the other holder could no longer edit it in place).
// A saved list's data, let go of last on the main thread, is freed on a worker too.
TEST(WorkerPool, ListsLetGoOfLastAreFreedOnAWorker)
{
    auto freedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    const auto markedList = [freedOn] {
        QList<Marker> list;
        list.append(Marker{freedOn});
        freedOn->store(nullptr);
        return list;
    };

    QList<Marker> other = markedList();
    releaseOnWorkerIfLast(QList<Marker>(other));
    EXPECT_TRUE(other.isDetached());
    threadPool(Pool::worker).waitForDone();
    EXPECT_EQ(freedOn->load(), nullptr);

    releaseOnWorkerIfLast(std::move(other));
    threadPool(Pool::worker).waitForDone();
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), QThread::currentThread());

    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "made" : "made later");
        {
            const SavedList<QList<Marker>> saved
                = made ? SavedList<QList<Marker>>(markedList()) : SavedList<QList<Marker>>::later(markedList);
            EXPECT_EQ(saved.size(), 1);
        }
        threadPool(Pool::worker).waitForDone();
        ASSERT_NE(freedOn->load(), nullptr);
        EXPECT_NE(freedOn->load(), QThread::currentThread());
    }
}

// Items appended to a saved list no other copy shares go into it; a copy taken before keeps
// what it had.
TEST(SavedListTest, EditsLeaveEarlierCopiesAsTheyWere)
{
    SavedList<QStringList> list;
    for (int i = 0; i < 3; ++i)
        list.append(QString::number(i));
    const SavedList<QStringList> copy = list;
    list.append(u"3"_s);
    list.removeLast();
    list.removeLast();
    EXPECT_EQ(copy.list(), QStringList({u"0"_s, u"1"_s, u"2"_s}));
    EXPECT_EQ(list.list(), QStringList({u"0"_s, u"1"_s}));
    EXPECT_FALSE(list.isSameAs(copy));
}

// What a worker's job captured ends on the worker, where it was read: a list of tens of thousands of items handed
// in to be converted would otherwise be freed on the main thread when the awaiting coroutine goes on.
TEST(WorkerPool, WorkCapturesAreFreedOnTheWorker)
{
    auto freedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    auto job = [](QList<Marker> input) -> QCoro::Task<qsizetype> {
        auto work = [input = std::move(input)] { return input.size(); };
        const qsizetype size = co_await onWorker(Pool::worker, std::move(work));
        co_return size;
    };
    QList<Marker> list;
    list.append(Marker{freedOn});
    freedOn->store(nullptr);
    EXPECT_EQ(lunavo::testing::awaitTask(job(std::move(list))), 1);
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), QThread::currentThread());
}

// The job may run to its end before releaseOnWorker returns: the value must not then be left to the caller's copy.
TEST(WorkerPool, ReleasedValuesAreNeverFreedByTheCaller)
{
    auto freedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    int freedByCaller = 0;
    for (int round = 0; round < 500; ++round) {
        QList<Marker> list;
        list.append(Marker{freedOn});
        freedOn->store(nullptr);
        releaseOnWorker(std::move(list));
        threadPool(Pool::worker).waitForDone();
        freedByCaller += freedOn->load() == QThread::currentThread() ? 1 : 0;
    }
    EXPECT_EQ(freedByCaller, 0);
}
