#include "core/Clock.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <gtest/gtest.h>

using namespace lunavo;

namespace {

// Many sleeps in a row, each woken by the clock from inside ManualClock::advance: the
// awaiter's state must outlive the timer callback that resumes it.
TEST(SleepForTest, WakesOnTheClockAgainAndAgain)
{
    ManualClock clock;
    int woke = 0;
    bool done = false;
    auto sleeper = [](ManualClock *c, int *count, bool *finished) -> QCoro::Task<> {
        for (int i = 0; i < 200; ++i)
            if (co_await sleepFor(*c, 1000))
                ++*count;
        *finished = true;
    };
    auto task = sleeper(&clock, &woke, &done);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(clock.pendingTimers(), 1);
        clock.advance(1000);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(woke, 200);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(SleepForTest, ACancelledSleepEndsAtOnceWithFalse)
{
    ManualClock clock;
    CancelToken token;
    std::optional<bool> result;
    auto sleeper = [](ManualClock *c, CancelToken t, std::optional<bool> *out) -> QCoro::Task<> {
        *out = co_await sleepFor(*c, 60'000, t);
    };
    auto task = sleeper(&clock, token, &result);
    token.cancel();
    for (int i = 0; i < 100 && !result; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(result, false);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

} // namespace
