#pragma once

#include "core/Worker.h"
#include "fakes/FakeHttpServer.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <ctime>
#include <memory>

// Measuring how long the main thread stalls while a service loads a large answer: the answer
// comes from a loopback server on a thread of its own (so serving it costs the main thread
// nothing) and a 1 ms timer on the main thread records the largest gap between its ticks.

namespace lunavo::bench {

// A FakeHttpServer living on its own thread, answering every GET of `path` with `body`.
class ThreadedAnswerServer {
public:
    ThreadedAnswerServer(const QString &pathPattern, QByteArray body)
    {
        m_thread.start();
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, pathPattern, body = std::move(body)] {
                m_server = new testing::FakeHttpServer;
                m_server->route("GET", pathPattern,
                                [body](const testing::RecordedRequest &, const QRegularExpressionMatch &) {
                                    testing::FakeReply reply;
                                    reply.body = body;
                                    return reply;
                                });
                m_baseURL = m_server->baseURL();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedAnswerServer()
    {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, home] {
                delete m_server;
                m_context->moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl baseURL() const { return m_baseURL; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    testing::FakeHttpServer *m_server = nullptr;
    QUrl m_baseURL;
};

inline qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct StallMeasurement {
    double longestGapMs = 0;
    // The most CPU time the main thread spent between two ticks: the gap without the time the
    // system gave to other threads and processes.
    double longestBusyMs = 0;
    double totalMs = 0;
    // All the CPU time the main thread spent on the load.
    double mainCpuMs = 0;
    // Letting go of the result afterwards, outside the measured load, as its holders in the program do: the main
    // thread's part, and the time until the worker pool has freed it.
    double resultFreeMs = 0;
    double resultFreedOnWorkerMs = 0;
    bool ok = false;
};

// Runs the task `start()` returns until it ends, while the main thread's event loop also
// runs a 1 ms timer; the task's result is checked by `check` and kept until the measurement
// ends, as the caller of a load keeps what it loaded.
template <typename Start, typename Check>
StallMeasurement measureMainThreadStall(Start start, Check check)
{
    StallMeasurement result;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    const qint64 firstCpu = threadCpuNanoseconds();
    qint64 lastCpu = firstCpu;
    qint64 longestBusy = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
        const qint64 cpu = threadCpuNanoseconds();
        longestBusy = std::max(longestBusy, cpu - lastCpu);
        lastCpu = cpu;
    });
    std::shared_ptr<void> kept;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto value = co_await start();
            result.ok = check(value);
            kept = std::make_shared<decltype(value)>(std::move(value));
        } catch (...) {
            result.ok = false;
        }
        loop.quit();
    };
    clock.start();
    ticker.start();
    auto task = run();
    loop.exec();
    ticker.stop();
    const qint64 end = clock.nsecsElapsed();
    longest = std::max(longest, end - lastTick);
    const qint64 endCpu = threadCpuNanoseconds();
    longestBusy = std::max(longestBusy, endCpu - lastCpu);
    result.mainCpuMs = double(endCpu - firstCpu) / 1e6;
    result.longestGapMs = double(longest) / 1e6;
    result.longestBusyMs = double(longestBusy) / 1e6;
    result.totalMs = double(end) / 1e6;
    releaseOnWorker(std::move(kept));
    result.resultFreeMs = double(clock.nsecsElapsed() - end) / 1e6;
    threadPool(Pool::worker).waitForDone();
    result.resultFreedOnWorkerMs = double(clock.nsecsElapsed() - end) / 1e6;
    return result;
}

// Runs measureMainThreadStall once per benchmark iteration and reports the longest gap of all
// ("longest_gap_ms"), the most main-thread CPU time between two ticks ("longest_busy_ms"),
// the mean load time ("load_ms") and the main thread's mean CPU time in it ("main_cpu_ms"), the main thread's longest
// time letting go of a result afterwards
// ("result_free_ms"), the longest until the worker pool had freed it ("result_freed_on_worker_ms") and the
// answer's size.
template <typename State, typename Start, typename Check>
void reportMainThreadStall(State &state, qsizetype answerBytes, Start start, Check check)
{
    double longest = 0;
    double busy = 0;
    double total = 0;
    double mainCpu = 0;
    double freeing = 0;
    double freedOnWorker = 0;
    for (auto _ : state) {
        const StallMeasurement m = measureMainThreadStall(start, check);
        if (!m.ok)
            state.SkipWithError("the answer did not load");
        longest = std::max(longest, m.longestGapMs);
        busy = std::max(busy, m.longestBusyMs);
        total += m.totalMs;
        mainCpu += m.mainCpuMs;
        freeing = std::max(freeing, m.resultFreeMs);
        freedOnWorker = std::max(freedOnWorker, m.resultFreedOnWorkerMs);
    }
    state.counters["result_free_ms"] = freeing;
    state.counters["result_freed_on_worker_ms"] = freedOnWorker;
    state.counters["longest_busy_ms"] = busy;
    state.counters["answer_MB"] = double(answerBytes) / 1e6;
    state.counters["longest_gap_ms"] = longest;
    state.counters["load_ms"] = total / double(state.iterations());
    state.counters["main_cpu_ms"] = mainCpu / double(state.iterations());
}

} // namespace lunavo::bench
