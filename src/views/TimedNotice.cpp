/*
 * Holds one optional text and starts a timer for each show(), keeping the pending timer ids so
 * that they can be cancelled together.
 */
#include "TimedNotice.h"

#include <memory>

namespace lunavo {

TimedNotice::TimedNotice(Clock &clock, qint64 durationMs, std::function<void()> changed)
    : m_clock(clock), m_durationMs(durationMs), m_changed(std::move(changed))
{
}

TimedNotice::~TimedNotice()
{
    // The callbacks capture this object, so none may stay scheduled after it is gone.
    for (Clock::TimerId timer : std::as_const(m_timers))
        m_clock.cancel(timer);
}

void TimedNotice::clear()
{
    for (Clock::TimerId timer : std::as_const(m_timers))
        m_clock.cancel(timer);
    m_timers.clear();
    // With no text showing, nothing changed and the callback is not called.
    if (!m_text)
        return;
    m_text.reset();
    m_changed();
}

void TimedNotice::show(const QString &text)
{
    m_text = text;
    m_changed();
    // The notice's own timer clears it only while it still shows this text.
    auto timer = std::make_shared<Clock::TimerId>(0);
    *timer = m_clock.schedule(m_durationMs, [this, text, timer] {
        m_timers.remove(*timer);
        if (m_text && *m_text == text) {
            m_text.reset();
            m_changed();
        }
    });
    m_timers.insert(*timer);
}

} // namespace lunavo
