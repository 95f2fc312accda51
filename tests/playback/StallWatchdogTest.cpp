#include "playback/StallWatchdog.h"

#include <gtest/gtest.h>

namespace lunavo::testing {
namespace {

TEST(StallWatchdog, TimersFireOnlyOnceTheirTimeHasPassed)
{
    struct Case {
        const char *name;
        qint64 delayMs;
        void (StallWatchdog::*arm)(std::function<void()>);
        bool (StallWatchdog::*armed)() const;
    };
    const Case cases[] = {
        {"grace", StallWatchdog::graceMs, &StallWatchdog::armGrace, &StallWatchdog::isGraceArmed},
        {"rebuild", StallWatchdog::rebuildDelayMs, &StallWatchdog::armRebuild, &StallWatchdog::isRebuildArmed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        StallWatchdog watchdog(clock);
        int fired = 0;
        (watchdog.*c.arm)([&] {
            EXPECT_FALSE((watchdog.*c.armed)()) << "disarmed before its callback runs";
            ++fired;
        });
        clock.advance(c.delayMs / 2);
        (watchdog.*c.arm)([&] { fired += 100; }); // a repeated stall report does not restart it
        clock.advance(c.delayMs / 2 - 1);
        EXPECT_EQ(fired, 0);
        EXPECT_TRUE((watchdog.*c.armed)());
        clock.advance(1);
        EXPECT_EQ(fired, 1);
        clock.advance(c.delayMs * 4);
        EXPECT_EQ(fired, 1) << "once";
    }
}

TEST(StallWatchdog, CancelledOrDestroyedWatchdogLeavesNoTimer)
{
    ManualClock clock;
    int fired = 0;
    {
        StallWatchdog watchdog(clock);
        watchdog.armGrace([&] { ++fired; });
        watchdog.armRebuild([&] { ++fired; });
        watchdog.cancelGrace();
        EXPECT_FALSE(watchdog.isGraceArmed());
        EXPECT_TRUE(watchdog.isRebuildArmed());
        EXPECT_EQ(clock.pendingTimers(), 1);
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(StallWatchdog::rebuildDelayMs * 2);
    EXPECT_EQ(fired, 0);
}

TEST(StallWatchdog, RecentProgressAndTheRebuildCount)
{
    ManualClock clock;
    StallWatchdog watchdog(clock);
    EXPECT_FALSE(watchdog.hasRecentProgress()) << "no progress yet";
    clock.advance(10000);
    watchdog.noteProgress();
    clock.advance(StallWatchdog::progressWindowMs - 1);
    EXPECT_TRUE(watchdog.hasRecentProgress());
    clock.advance(1);
    EXPECT_FALSE(watchdog.hasRecentProgress());
    watchdog.noteProgress();
    watchdog.forgetProgress();
    EXPECT_FALSE(watchdog.hasRecentProgress());

    for (int rebuild = 1; rebuild <= StallWatchdog::maximumRebuilds; ++rebuild) {
        EXPECT_TRUE(watchdog.hasRebuildsLeft());
        EXPECT_EQ(watchdog.countRebuild(), rebuild);
    }
    EXPECT_FALSE(watchdog.hasRebuildsLeft());
    watchdog.resetRebuilds();
    EXPECT_TRUE(watchdog.hasRebuildsLeft());
    EXPECT_EQ(watchdog.rebuildCount(), 0);
}

// What a fallen-due timer decides from the engine's state: the grace shows buffering only
// while the player waits for what the user asked to hear; a rebuild (or, after the last one,
// giving up) only while the same track is still stuck.
TEST(StallWatchdog, DecisionsWhenTheTimersFallDue)
{
    struct Case {
        const char *name;
        StallState state;
        bool showsBuffering;
        bool stalled;
    };
    const Case cases[] = {
        {"player waits", {.playbackRequested = true, .playerWaiting = true}, true, true},
        {"paused by the user", {.playbackRequested = false, .playerWaiting = true}, false, false},
        {"moved lately", {.playbackRequested = true, .recentProgress = true, .playerWaiting = true}, false, false},
        {"another track or preparation",
         {.playbackRequested = true, .sameTrack = false, .playerWaiting = true},
         true,
         false},
        {"item failed", {.playbackRequested = true, .itemFailed = true}, false, true},
        {"buffering shows, player paused", {.playbackRequested = true, .showsBuffering = true}, false, true},
        {"plays", {.playbackRequested = true}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(showsBufferingAfterGrace(c.state), c.showsBuffering);
        EXPECT_EQ(isStillStalled(c.state), c.stalled);
    }
}

TEST(StallWatchdog, StopCancelsBothTimersAndTheCount)
{
    ManualClock clock;
    StallWatchdog watchdog(clock);
    int fired = 0;
    watchdog.armGrace([&] { ++fired; });
    watchdog.armRebuild([&] { ++fired; });
    watchdog.countRebuild();
    watchdog.stop();
    EXPECT_FALSE(watchdog.isGraceArmed());
    EXPECT_FALSE(watchdog.isRebuildArmed());
    EXPECT_EQ(watchdog.rebuildCount(), 0);
    clock.advance(StallWatchdog::rebuildDelayMs);
    EXPECT_EQ(fired, 0);
}

} // namespace
} // namespace lunavo::testing
