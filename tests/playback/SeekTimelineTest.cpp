/*
 * Checks the arithmetic and bookkeeping of seeking on plain numbers, without a player. The static
 * planners turn a progress and the known conditions into a target or a decision, and keep nothing.
 * A SeekTimeline object does keep state between calls: the stream's start, the anchor, which seek
 * is current and one queued seek. The tests on such an object are therefore one running sequence,
 * where an expectation depends on the calls above it. The table tests build independent rows, and
 * SCOPED_TRACE names the row that failed.
 */
#include "playback/SeekTimeline.h"

#include <gtest/gtest.h>
#include <limits>

namespace lunavo::testing {
namespace {

// Comparisons with NaN are false, so a plain range check can let it through; the tests that pass
// it expect 0 instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SeekTimeline, SeekTargets)
{
    struct Case {
        const char *name;
        double progress;
        double duration;
        double target;
    };
    // The target is progress times duration, moved to 2 s before the end within the last 2%, not
    // below 0, and rounded to the nearest 1/600 s. For 1.5 s the cap would be -0.5, hence 0. Half
    // of 100.001 s is 50.0005 s or 30000.3 steps, which rounds to 30000, so 50.0; 0.3333 of 3 s is
    // 599.94 steps, which rounds to 600, so 1.0.
    const Case cases[] = {
        {"middle", 0.5, 200, 100},
        {"start", 0, 200, 0},
        {"below 98% is exact", 0.975, 200, 195},
        {"the last 2% stops 2 s short", 0.99, 200, 198},
        {"the very end too", 1.0, 200, 198},
        {"a track shorter than 2 s goes to its start", 1.0, 1.5, 0},
        {"rounded to 1/600 s", 0.5, 100.001, 50.0},
        {"rounded up to 1/600 s", 0.3333, 3, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance must stay far below 0.0005 s, or an unrounded 50.0005 would pass for 50.0.
        EXPECT_NEAR(SeekTimeline::planSeekTarget(c.progress, c.duration), c.target, 1e-9);
    }
}

TEST(SeekTimeline, LogicalPositionFollowsTransportStartThenTheAnchor)
{
    SeekTimeline timeline;
    EXPECT_EQ(timeline.logicalPosition(12, 0), 12) << "no duration known: not capped";
    EXPECT_EQ(timeline.logicalPosition(kNaN, 200), 0);
    EXPECT_EQ(timeline.logicalPosition(250, 200), 200) << "capped at the known duration";

    // A stream that starts 60 s in counts its player clock from zero.
    timeline.startStream(60.0);
    // The start is added to the player clock, 60 + 5 = 65, and a negative clock counts as zero,
    // giving 60. Adding it to 59.5 as well would give 119.5, counting the start twice.
    EXPECT_EQ(timeline.logicalPosition(5, 200), 65);
    EXPECT_EQ(timeline.logicalPosition(-3, 200), 60);
    EXPECT_EQ(timeline.logicalPosition(59.5, 200), 59.5) << "a player clock already near the start is taken as it is";

    // Once a seek completed, the anchor maps later player times.
    timeline.anchor(100, 7);
    // The anchor pairs position 100 with player time 7, so 10 maps to 100 + (10 - 7) = 103. It
    // takes precedence over the start of 60, which would have given 70. Time 4 would map to 97 and
    // is raised to 100.
    EXPECT_EQ(timeline.logicalPosition(10, 200), 103);
    EXPECT_EQ(timeline.logicalPosition(4, 200), 100) << "never before the anchor";

    // Starting a stream also drops the anchor, even when no start is given; otherwise 10 would
    // still read as 103.
    timeline.startStream(std::nullopt);
    EXPECT_FALSE(timeline.currentAnchor());
    EXPECT_EQ(timeline.logicalPosition(10, 200), 10);
}

TEST(SeekTimeline, OnlyTheLatestSeekCountsAndAWaitingSeekBelongsToItsPreparation)
{
    SeekTimeline timeline;
    const int first = timeline.beginSeek();
    const int second = timeline.beginSeek();
    EXPECT_FALSE(timeline.isCurrentSeek(first));
    EXPECT_TRUE(timeline.isCurrentSeek(second));
    timeline.invalidate();
    EXPECT_FALSE(timeline.isCurrentSeek(second)) << "a new track supersedes a running seek";

    const QUuid token = QUuid::createUuid();
    timeline.queue(0.4, "1", token);
    // Both the track and the token must match. A refused take has to leave the seek queued, while
    // a successful one removes it.
    EXPECT_FALSE(timeline.takeDeferredSeek("2", token)) << "another track";
    EXPECT_FALSE(timeline.takeDeferredSeek("1", QUuid::createUuid())) << "another preparation of the track";
    ASSERT_TRUE(timeline.deferredSeek()) << "it waits for its own";
    EXPECT_EQ(timeline.takeDeferredSeek("1", token), 0.4);
    EXPECT_FALSE(timeline.takeDeferredSeek("1", token)) << "given once";

    timeline.queue(0.6, "1", token);
    timeline.invalidate();
    EXPECT_FALSE(timeline.deferredSeek());
    // Invalidating dropped the queued seek, so it is queued again; with an anchor and a start set
    // too, reset has all three to clear.
    timeline.queue(0.6, "1", token);
    timeline.anchor(3, 4);
    timeline.startStream(10.0);
    timeline.reset();
    EXPECT_FALSE(timeline.deferredSeek());
    EXPECT_FALSE(timeline.currentAnchor());
    EXPECT_FALSE(timeline.transportStart());
}

// Each row: what the engine holds, the progress asked for, and what the seek does then and
// what a waiting seek does once seekability may have changed. A length of 0 is no length; a
// stream that cannot seek drops a waiting seek even while a length is known.
TEST(SeekTimeline, SeekPlansFromWhatTheEngineHolds)
{
    using A = SeekPlan::Action;
    using W = WaitingSeekStep;
    const std::optional<ResolvedPlaybackDuration> known
        = ResolvedPlaybackDuration{200, PlaybackDurationSource::streamQuery};
    const std::optional<ResolvedPlaybackDuration> zero = ResolvedPlaybackDuration{0, PlaybackDurationSource::fallback};
    struct Case {
        const char *name;
        SeekConditions conditions;
        double progress;
        A action;
        double planned;
        W waiting;
    };
    // Rows are best read in pairs. "Stream refuses seeking" and "length known, item not ready"
    // differ in the second flag, which turns waiting into ignoring and dropping. A length of zero
    // makes a new seek wait, yet a waiting one goes ahead, since the third flag is set. Progress
    // is clamped to 0..1 in the plan, even when it has to wait: 1.7 becomes 1.0 and -0.3 becomes
    // 0.
    const Case cases[] = {
        {"seekable", {true, false, true, known}, 0.25, A::seek, 0.25, W::seek},
        {"no player", {false, false, false, known}, 0.25, A::ignore, 0, W::wait},
        {"stream refuses seeking", {true, true, false, known}, 0.25, A::ignore, 0, W::drop},
        {"length known, item not ready", {true, false, false, known}, 0.5, A::wait, 0.5, W::wait},
        {"no length yet", {true, false, false, std::nullopt}, 0.5, A::wait, 0.5, W::wait},
        {"a length of zero", {true, false, true, zero}, 0.5, A::wait, 0.5, W::seek},
        {"past the end", {true, false, true, known}, 1.7, A::seek, 1.0, W::seek},
        {"before the start", {true, false, false, std::nullopt}, -0.3, A::wait, 0.0, W::wait},
        {"no number", {true, false, true, known}, kNaN, A::seek, 0.0, W::seek},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SeekPlan plan = SeekTimeline::planSeek(c.conditions, c.progress);
        EXPECT_EQ(plan.action, c.action);
        // An ignored plan's progress means nothing, so the 0 in those rows is a filler and is not
        // compared.
        if (plan.action != A::ignore) {
            EXPECT_DOUBLE_EQ(plan.progress, c.planned);
        }
        EXPECT_EQ(SeekTimeline::planWaitingSeek(c.conditions), c.waiting);
    }
}

// The slider shows a running seek's target, else the position over the length: none known
// (or no number) shows the start, and a position past the end shows the end.
TEST(SeekTimeline, ProgressShown)
{
    struct Case {
        const char *name;
        std::optional<double> pending;
        double position;
        double duration;
        double progress;
    };
    // A pending 0.8 wins over 50 / 200 = 0.25, and 230 / 200 = 1.15 is cut to 1. Without a usable
    // length the division is avoided, as 50 / 0 would be infinite.
    const Case cases[] = {
        {"playing", std::nullopt, 50, 200, 0.25},    {"seek running", 0.8, 50, 200, 0.8},
        {"no length yet", std::nullopt, 50, 0, 0},   {"length no number", std::nullopt, 50, kNaN, 0},
        {"past the end", std::nullopt, 230, 200, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(SeekTimeline::progress(c.pending, c.position, c.duration), c.progress);
    }
}

} // namespace
} // namespace lunavo::testing
