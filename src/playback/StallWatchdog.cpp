#include "StallWatchdog.h"

namespace lunavo {

bool showsBufferingAfterGrace(const StallState &state)
{
    return state.playbackRequested && state.playerWaiting && !state.recentProgress;
}

bool isStillStalled(const StallState &state)
{
    if (!state.playbackRequested || !state.sameTrack || state.recentProgress)
        return false;
    return state.itemFailed || state.playerWaiting || state.showsBuffering;
}

StallWatchdog::~StallWatchdog()
{
    cancelGrace();
    cancelRebuild();
}

void StallWatchdog::cancel(Clock::TimerId &timer)
{
    if (timer)
        m_clock.cancel(timer);
    timer = 0;
}

void StallWatchdog::cancelGrace() { cancel(m_graceTimer); }

void StallWatchdog::cancelRebuild() { cancel(m_rebuildTimer); }

void StallWatchdog::armGrace(std::function<void()> expired)
{
    if (m_graceTimer)
        return;
    m_graceTimer = m_clock.schedule(graceMs, [this, expired = std::move(expired)] {
        m_graceTimer = 0;
        expired();
    });
}

void StallWatchdog::armRebuild(std::function<void()> due)
{
    if (m_rebuildTimer)
        return;
    m_rebuildTimer = m_clock.schedule(rebuildDelayMs, [this, due = std::move(due)] {
        m_rebuildTimer = 0;
        due();
    });
}

bool StallWatchdog::hasRecentProgress() const
{
    return m_lastProgressMs && m_clock.monotonicMs() - *m_lastProgressMs < progressWindowMs;
}

} // namespace lunavo
