#pragma once

#include "core/Clock.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace lunavo {

// A short notice that clears itself after a fixed time, unless a different text has taken
// its place meanwhile (a newer text starts its own time; the same text again does not).
class TimedNotice {
public:
    TimedNotice(Clock &clock, qint64 durationMs, std::function<void()> changed);
    ~TimedNotice();
    TimedNotice(const TimedNotice &) = delete;
    TimedNotice &operator=(const TimedNotice &) = delete;

    void show(const QString &text);
    // The notice goes at once; its timers are dropped.
    void clear();
    const std::optional<QString> &text() const { return m_text; }

private:
    Clock &m_clock;
    qint64 m_durationMs;
    std::function<void()> m_changed;
    std::optional<QString> m_text;
    QSet<Clock::TimerId> m_timers;
};

} // namespace lunavo
