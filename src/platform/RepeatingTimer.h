#pragma once

#include "core/Clock.h"

#include <functional>

namespace lunavo {

// A timer on a Clock that fires every `intervalMs` while it is armed. Arming an armed
// timer changes nothing; nothing is scheduled while it is disarmed.
class RepeatingTimer {
public:
    RepeatingTimer(Clock &clock, qint64 intervalMs) : m_clock(clock), m_intervalMs(intervalMs) {}
    ~RepeatingTimer() { disarm(); }
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    // `fire` may disarm or re-arm the timer; it stays armed unless it does.
    void arm(std::function<void()> fire)
    {
        if (m_id)
            return;
        m_fire = std::move(fire);
        schedule();
    }
    void disarm()
    {
        if (m_id)
            m_clock.cancel(m_id);
        m_id = 0;
    }
    bool isArmed() const { return m_id != 0; }

private:
    void schedule()
    {
        m_id = m_clock.schedule(m_intervalMs, [this] {
            m_id = 0;
            schedule();
            auto fire = m_fire;
            fire();
        });
    }

    Clock &m_clock;
    qint64 m_intervalMs;
    Clock::TimerId m_id = 0;
    std::function<void()> m_fire;
};

} // namespace lunavo
