#pragma once

#include "core/Clock.h"

#include <functional>
#include <optional>

namespace lunavo {

// What the engine holds when a stall timer falls due.
struct StallState {
    bool playbackRequested = false;
    // The track and preparation the timer was armed for are still the current ones.
    bool sameTrack = true;
    // The position moved within the last two seconds.
    bool recentProgress = false;
    bool itemFailed = false;
    bool playerWaiting = false;
    bool showsBuffering = false;
};

// After the grace: the player still waits for data the user asked to hear, and nothing
// moved lately.
bool showsBufferingAfterGrace(const StallState &state);
// When the rebuild timer falls due: the same track is still asked for and nothing moved
// lately, and its item failed, the player waits, or buffering shows.
bool isStillStalled(const StallState &state);

// Watches a playing track for stalls on the injected clock. A stall first gets a grace
// period (a short wait shows no "buffering"); a longer one makes the engine rebuild the
// player item, a few times at most, unless the position moved within the last two seconds.
// Progress resets the count. The watchdog keeps the timers, the last progress time and the
// count; what a fired timer does is the engine's.
class StallWatchdog {
public:
    static constexpr qint64 graceMs = 1500;
    static constexpr qint64 rebuildDelayMs = 8000;
    static constexpr int maximumRebuilds = 3;
    static constexpr qint64 progressWindowMs = 2000;

    explicit StallWatchdog(Clock &clock) : m_clock(clock) {}
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog &) = delete;
    StallWatchdog &operator=(const StallWatchdog &) = delete;

    // Arms the grace timer unless it is armed; `expired` runs once when it falls due.
    void armGrace(std::function<void()> expired);
    void cancelGrace();
    bool isGraceArmed() const { return m_graceTimer != 0; }

    // Arms the rebuild timer unless it is armed; `due` runs once when it falls due.
    void armRebuild(std::function<void()> due);
    void cancelRebuild();
    bool isRebuildArmed() const { return m_rebuildTimer != 0; }

    // The position moved now.
    void noteProgress() { m_lastProgressMs = m_clock.monotonicMs(); }
    void forgetProgress() { m_lastProgressMs.reset(); }
    // The position moved within the last two seconds.
    bool hasRecentProgress() const;

    // Both timers cancelled and the rebuild count reset: playback no longer waits.
    void stop()
    {
        cancelGrace();
        cancelRebuild();
        resetRebuilds();
    }

    int rebuildCount() const { return m_rebuildCount; }
    bool hasRebuildsLeft() const { return m_rebuildCount < maximumRebuilds; }
    // Counts a rebuild; returns the new count.
    int countRebuild() { return ++m_rebuildCount; }
    void resetRebuilds() { m_rebuildCount = 0; }

private:
    void cancel(Clock::TimerId &timer);

    Clock &m_clock;
    Clock::TimerId m_graceTimer = 0;
    Clock::TimerId m_rebuildTimer = 0;
    std::optional<qint64> m_lastProgressMs;
    int m_rebuildCount = 0;
};

} // namespace lunavo
