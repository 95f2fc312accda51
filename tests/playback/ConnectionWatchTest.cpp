/*
 * Checks when ConnectionWatch tries to reach the server, what it does with the answer and how a
 * watch ends. The fixture is the watch's host as well: it supplies the current ticket and the
 * volume, and records what the watch reports. An attempt shows up as an entry in
 * platform->playabilityLoads and stays open until a test completes it, cancels it or moves the
 * clock past its time-out.
 */
#include "EngineTestSupport.h"
#include "playback/ConnectionWatch.h"

namespace lunavo::testing {
namespace {

// The watch on the fake player layer and the manual clock, for the playback of track "a".
class ConnectionWatchTest : public ::testing::Test, protected PlaybackTestParts, public ConnectionWatch::Host {
protected:
    std::optional<ConnectionWatch::Ticket> currentTicket() const override { return current; }
    // Neither silent nor full volume, so finding 0.5 on a load shows that it came from the host.
    float attemptVolume() const override { return 0.5f; }
    void serverReachable(std::shared_ptr<PlayerItem> item) override { reached.append(item); }
    void reconnectAttemptFailed() override { ++failedAttempts; }
    void streamRefused(std::shared_ptr<PlayerItem> item) override { refused.append(item); }

    // The ticket equals the initial value of current, so an answer is handed over unless a test
    // changes current first.
    void watchA() { watch.watch(QUrl("http://127.0.0.1:1/stream/a"), {"a", 1}); }
    FakePlayerItem &attemptItem() { return *platform->lastItem(); }

    std::optional<ConnectionWatch::Ticket> current = ConnectionWatch::Ticket{"a", 1};
    // The platform and the clock come from a base class, so they exist before the watch is built
    // and outlive it.
    ConnectionWatch watch{*platform, clock, *this};
    QList<std::shared_ptr<PlayerItem>> reached;
    QList<std::shared_ptr<PlayerItem>> refused;
    int failedAttempts = 0;
};

TEST_F(ConnectionWatchTest, AttemptsEveryIntervalUntilTheServerAnswers)
{
    watchA();
    clock.advance(ConnectionWatch::intervalMs - 1);
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "the first attempt waits one interval";
    clock.advance(1);
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_EQ(platform->playabilityLoads.first().volume, 0.5f);

    // No answer in time: failed, and the next attempt comes one interval later.
    clock.advance(ConnectionWatch::attemptTimeoutMs);
    EXPECT_EQ(failedAttempts, 1);
    EXPECT_TRUE(platform->playabilityLoads.first().token.isCancelled());
    watch.tryNow();
    ASSERT_EQ(platform->playabilityLoads.size(), 2) << "asked for, the attempt comes at once";

    attemptItem().setStatus(PlayerItemStatus::readyToPlay);
    // The timed-out load is cancelled but still listed. With it removed, the answer below goes to
    // the second attempt.
    platform->playabilityLoads.removeFirst();
    ASSERT_TRUE(platform->completePlayability());
    ASSERT_EQ(reached.size(), 1);
    EXPECT_EQ(reached.first().get(), &attemptItem());
    EXPECT_FALSE(watch.isWatching());
    clock.advance(3 * ConnectionWatch::intervalMs);
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "the watch has ended";
}

// What an attempt finds is handed over only while the engine still plays the track the watch
// was for, in the same playback; the watch ends either way.
TEST_F(ConnectionWatchTest, AnswerForAPlaybackNoLongerCurrentIsDropped)
{
    struct Case {
        const char *name;
        std::optional<ConnectionWatch::Ticket> currentAtAnswer;
        bool refusedByServer;
        bool handedOver;
    };
    const Case cases[] = {
        {"same playback, reachable", ConnectionWatch::Ticket{"a", 1}, false, true},
        {"same playback, refused", ConnectionWatch::Ticket{"a", 1}, true, true},
        {"track prepared again", ConnectionWatch::Ticket{"a", 2}, false, false},
        {"another track", ConnectionWatch::Ticket{"b", 1}, true, false},
        {"no track", std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reached.clear();
        refused.clear();
        platform->playabilityLoads.clear();
        current = ConnectionWatch::Ticket{"a", 1};
        watchA();
        watch.tryNow();
        // The playback changes while the attempt is under way. Both parts of the ticket count:
        // {"a", 2} is the same track but fails to match {"a", 1}.
        current = c.currentAtAnswer;
        if (c.refusedByServer) {
            // The kind is set before the status, so that it is already in place for whoever reacts
            // to the change to failed.
            attemptItem().failureKind = PlayerItemFailure::unplayable;
            attemptItem().setStatus(PlayerItemStatus::failed);
        }
        ASSERT_TRUE(
            platform->completePlayability(c.refusedByServer ? std::optional<QString>("refused") : std::nullopt));
        // Picks the list that this kind of answer would reach; the other one has to stay empty in
        // every case.
        EXPECT_EQ((c.refusedByServer ? refused : reached).size(), c.handedOver ? 1 : 0);
        EXPECT_EQ((c.refusedByServer ? reached : refused).size(), 0);
        EXPECT_FALSE(watch.isWatching());
    }
}

TEST_F(ConnectionWatchTest, NothingIsTriedWhenNothingIsWatchedOrTheWatchStopped)
{
    watch.tryNow();
    EXPECT_TRUE(platform->playabilityLoads.isEmpty());
    watchA();
    watch.tryNow();
    watch.stop();
    EXPECT_TRUE(platform->playabilityLoads.first().token.isCancelled()) << "the running attempt ends with the watch";
    clock.advance(3 * ConnectionWatch::intervalMs);
    // The one entry is the cancelled attempt, so no new one was started. Being stopped does not
    // count as a failed attempt either.
    EXPECT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_EQ(failedAttempts, 0);
}

} // namespace
} // namespace lunavo::testing
