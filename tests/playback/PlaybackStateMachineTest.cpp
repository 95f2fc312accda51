#include "playback/PlaybackStateMachine.h"

#include <gtest/gtest.h>

namespace lunavo {
namespace {

// Each row: the state the engine holds, one event, and the step it takes. A short wait while
// playing only arms the grace; sound ends both timers; a pause the user did not ask for is
// playing when the item can play and buffering when it cannot.
TEST(PlaybackStateMachineTest, EveryEventInEveryStateTakesItsStep)
{
    using S = PlaybackState;
    using E = PlaybackEvent;
    const auto to = [](S state) { return std::optional<S>(state); };
    struct Case {
        const char *name;
        PlaybackMachineState machine;
        PlaybackEvent event;
        PlaybackStep step;
    };
    const Case cases[] = {
        {"sound while wanted",
         {S::buffering, true, true},
         E::playerPlaying,
         {.cancelGrace = true, .cancelStallTimer = true, .state = to(S::playing)}},
        {"sound while not wanted",
         {S::paused, false, true},
         E::playerPlaying,
         {.cancelGrace = true, .cancelStallTimer = true, .state = to(S::paused)}},
        {"a short wait while playing",
         {S::playing, true, true},
         E::playerWaiting,
         {.armGrace = true, .armStallTimer = true}},
        {"a wait before any sound",
         {S::buffering, true, false},
         E::playerWaiting,
         {.cancelGrace = true, .state = to(S::buffering), .armStallTimer = true}},
        {"a wait from paused, wanted",
         {S::paused, true, false},
         E::playerWaiting,
         {.cancelGrace = true, .state = to(S::buffering), .armStallTimer = true}},
        {"a wait while not wanted",
         {S::playing, false, true},
         E::playerWaiting,
         {.cancelGrace = true, .cancelStallTimer = true, .state = to(S::paused)}},
        {"paused as asked",
         {S::playing, false, true},
         E::playerPaused,
         {.cancelGrace = true, .cancelStallTimer = true, .state = to(S::paused)}},
        {"paused unasked, item ready",
         {S::buffering, true, true},
         E::playerPaused,
         {.cancelGrace = true, .state = to(S::playing), .armStallTimer = true}},
        {"paused unasked, item not ready",
         {S::playing, true, false},
         E::playerPaused,
         {.cancelGrace = true, .state = to(S::buffering)}},
        {"item ready, wanted",
         {S::buffering, true, true},
         E::itemReady,
         {.state = to(S::playing), .armStallTimer = true}},
        {"item ready, not wanted", {S::paused, false, true}, E::itemReady, {}},
        {"item stalled, wanted",
         {S::playing, true, false},
         E::itemStalled,
         {.state = to(S::buffering), .armStallTimer = true}},
        {"item stalled, not wanted", {S::playing, false, false}, E::itemStalled, {.state = to(S::paused)}},
        {"progress while wanted",
         {S::buffering, true, true},
         E::progressed,
         {.cancelGrace = true, .cancelStallTimer = true, .resetRebuilds = true, .state = to(S::playing)}},
        {"progress while not wanted", {S::paused, false, true}, E::progressed, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlaybackStep step = reducePlaybackState(c.machine, c.event);
        EXPECT_EQ(step.cancelGrace, c.step.cancelGrace);
        EXPECT_EQ(step.cancelStallTimer, c.step.cancelStallTimer);
        EXPECT_EQ(step.resetRebuilds, c.step.resetRebuilds);
        EXPECT_EQ(step.state, c.step.state);
        EXPECT_EQ(step.armGrace, c.step.armGrace);
        EXPECT_EQ(step.armStallTimer, c.step.armStallTimer);
    }
}

} // namespace
} // namespace lunavo
