#pragma once

#include "CancelToken.h"

#include <QDateTime>
#include <QTimeZone>
#include <QObject>
#include <QCoroTask>
#include <functional>
#include <map>

namespace lunavo {

// Time source and single-shot scheduler. Production code uses Clock::system(); tests
// inject a ManualClock and advance it, so no test sleeps.
class Clock {
public:
    using TimerId = quint64;
    virtual ~Clock() = default;

    // Milliseconds on a monotonic clock.
    virtual qint64 monotonicMs() const = 0;
    // Wall-clock time.
    virtual QDateTime now() const = 0;
    // Runs `callback` on the main loop once `delayMs` have passed; returns an id for cancel().
    virtual TimerId schedule(qint64 delayMs, std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    static Clock &system();
};

// Suspends the calling coroutine for `delayMs` on `clock`. Returns true when the time
// passed, false when `token` was cancelled first (the sleep then ends at once).
QCoro::Task<bool> sleepFor(Clock &clock, qint64 delayMs, CancelToken token = CancelToken());

// A clock that only moves when told. Timers fire in due order during advance().
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));

    qint64 monotonicMs() const override { return m_nowMs; }
    QDateTime now() const override { return m_wallStart.addMSecs(m_nowMs); }
    TimerId schedule(qint64 delayMs, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward, firing every timer that falls due, in order.
    void advance(qint64 ms);
    int pendingTimers() const { return int(m_timers.size()); }
    // Due time of the earliest pending timer, if any.
    std::optional<qint64> nextDue() const;

private:
    struct Timer {
        qint64 due;
        TimerId id;
        std::function<void()> callback;
    };
    qint64 m_nowMs = 0;
    QDateTime m_wallStart;
    TimerId m_nextId = 1;
    std::map<TimerId, Timer> m_timers;
};

} // namespace lunavo
