/*
 * Runs callbacks after a delay and lets coroutines sleep on the same mechanism. One clock is
 * backed by Qt timers and the event loop, the other by a counter that moves only in advance().
 * sleepFor() suspends through an awaiter whose timer callback and cancel callback share one state,
 * and whichever runs first settles the result. Both clocks drop a timer from their map before
 * running its callback, so a callback may schedule or cancel freely.
 */
#include "Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace lunavo {

namespace {

class SystemClock final : public Clock {
public:
    SystemClock() { m_elapsed.start(); }

    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    TimerId schedule(qint64 delayMs, std::function<void()> callback) override
    {
        const TimerId id = m_nextId++;
        auto *timer = new QTimer(&m_owner);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The timer is still emitting while this runs, so it is deleted later rather than here.
        QObject::connect(timer, &QTimer::timeout, &m_owner, [this, id, timer, callback = std::move(callback)] {
            m_timers.erase(id);
            timer->deleteLater();
            callback();
        });
        m_timers.emplace(id, timer);
        // QTimer takes an int, so the delay is clamped first: -5 becomes 0, and anything above
        // 2147483647 ms is held at that value instead of wrapping.
        timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
        return id;
    }

    void cancel(TimerId id) override
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    QElapsedTimer m_elapsed;
    QObject m_owner;
    TimerId m_nextId = 1;
    // Holds plain pointers; the timers belong to m_owner as its children, and those still pending
    // are deleted with it.
    std::map<TimerId, QTimer *> m_timers;
};

struct SleepState {
    bool done = false;
    bool cancelled = false;
    Clock::TimerId timer = 0;
    quint64 cancelCallback = 0;
};

struct SleepAwaiter {
    Clock &clock;
    qint64 delayMs;
    CancelToken token;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();

    bool await_ready() const { return token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The callbacks capture copies because the awaiter lives in the coroutine frame, which may
        // be gone once the handle resumes.
        auto s = state;
        CancelToken t = token;
        Clock *c = &clock;
        s->timer = clock.schedule(delayMs, [s, t, handle] {
            if (s->done)
                return;
            s->done = true;
            t.removeCallback(s->cancelCallback);
            handle.resume();
        });
        s->cancelCallback = token.onCancel([s, c, handle] {
            if (s->done)
                return;
            s->done = true;
            s->cancelled = true;
            c->cancel(s->timer);
            // Resume from the event loop, never inside the caller of cancel().
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }

    // The token is asked too, since await_ready() can skip the suspension and leave the state's
    // cancelled flag unset.
    bool await_resume() const { return !state->cancelled && !token.isCancelled(); }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<bool> sleepFor(Clock &clock, qint64 delayMs, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    // A named awaiter: g++ 12 destroys a temporary awaiter inside `co_return co_await` twice.
    SleepAwaiter awaiter{clock, delayMs, token};
    const bool elapsed = co_await awaiter;
    co_return elapsed;
}

ManualClock::ManualClock(QDateTime start) : m_wallStart(std::move(start)) {}

Clock::TimerId ManualClock::schedule(qint64 delayMs, std::function<void()> callback)
{
    const TimerId id = m_nextId++;
    // A negative delay counts as zero, so a timer is never due before the current time.
    m_timers.emplace(id, Timer{m_nowMs + std::max<qint64>(0, delayMs), id, std::move(callback)});
    return id;
}

void ManualClock::cancel(TimerId id) { m_timers.erase(id); }

std::optional<qint64> ManualClock::nextDue() const
{
    std::optional<qint64> due;
    for (const auto &[id, timer] : m_timers)
        if (!due || timer.due < *due)
            due = timer.due;
    return due;
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_nowMs + std::max<qint64>(0, ms);
    // The search starts afresh each round because a callback may add or cancel timers. With time
    // at 0, advance(50) and a timer due at 30 whose callback schedules 10 ms more, the new one is
    // due at 40 and fires in the same call.
    for (;;) {
        // Earliest due timer within the target; ties fire in scheduling order.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_timers.end())
            break;
        m_nowMs = std::max(m_nowMs, next->second.due);
        auto callback = std::move(next->second.callback);
        m_timers.erase(next);
        callback();
    }
    m_nowMs = target;
}

} // namespace lunavo
