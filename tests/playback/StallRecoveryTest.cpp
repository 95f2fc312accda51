/*
 * Drives StallRecovery with a hand-moved clock and records what it asks of its host. A test arms a
 * timer, advances the clock to the moment it falls due, and recovery then asks the host for the
 * stall state and acts on the answer. The fixture is that host: it returns a state chosen by the
 * test and adds a line to a list for each effect, so both the choice and the order of effects can
 * be compared. The watchdog and the connection watch are shared with recovery, which lets the
 * fixture read the rebuild count and the watching flag at the moment of a call.
 */
#include "playback/StallRecovery.h"

#include "core/Errors.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/LogCapture.h"

#include <gtest/gtest.h>

namespace lunavo::testing {
namespace {

// The state that calls for recovery: playback is wanted and the player waits. Rows that expect no
// effect change one condition of it.
const StallState stalled{.playbackRequested = true, .playerWaiting = true};

// The playback of track "a" in preparation 7, for the connection watch; it hands nothing on.
struct QuietConnectionHost : ConnectionWatch::Host {
    std::optional<ConnectionWatch::Ticket> currentTicket() const override
    {
        // Same track and preparation as the target armed in the timer test, so the watch and the
        // recovery speak of one playback.
        return ConnectionWatch::Ticket{QStringLiteral("a"), 7};
    }
    float attemptVolume() const override { return 1.0f; }
    void serverReachable(std::shared_ptr<PlayerItem>) override {}
    void reconnectAttemptFailed() override {}
    void streamRefused(std::shared_ptr<PlayerItem>) override {}
};

struct RecoveryFixture : StallRecovery::Host {
    StallState stallStateFor(const std::optional<StallRecovery::Target> &target) const override
    {
        // Kept so that a test can see which playback was asked about. It is empty before the first
        // question and also after one asked without a target.
        askedFor = target;
        return state;
    }
    void showBuffering() override { effects << QStringLiteral("buffering"); }
    void rebuildStalledItem(const QString &trackID, const QUrl &url) override
    {
        // The count is read during the call, so "#1" on a first stall proves that the rebuild was
        // counted beforehand; counting afterwards would give "#0".
        effects << QStringLiteral("rebuild %1 %2 #%3").arg(trackID, url.toString()).arg(watchdog.rebuildCount());
    }
    void failStalledTrack(const QString &reason) override { effects << QStringLiteral("fail: ") + reason; }
    void pauseForUnreachableServer(const QString &message) override
    {
        // The suffix records whether the watch was already running when this call came, which pins
        // down the order of pausing, watching and telling the loss.
        effects << QStringLiteral("pause: ") + message
                + (connectionWatch.isWatching() ? QStringLiteral(", watching") : QString());
    }
    void serverLost() override
    {
        effects << QStringLiteral("server lost")
                + (connectionWatch.isWatching() ? QStringLiteral(", watching") : QString());
    }

    // Members are built in this order and destroyed in reverse. The clock must come before what
    // refers to it, and recovery last, since it holds on to the watchdog, the watch and this host.
    ManualClock clock;
    StallWatchdog watchdog{clock};
    FakeMediaPlatform platform{clock};
    QuietConnectionHost connectionHost;
    ConnectionWatch connectionWatch{platform, clock, connectionHost};
    StallState state = stalled;
    mutable std::optional<StallRecovery::Target> askedFor;
    QStringList effects;
    StallRecovery recovery{watchdog, connectionWatch, *this};
};

// Each row: the rebuilds already spent, the stream, and the state when the stall timer falls
// due. A rebuild is counted before it runs; after the last one a local file fails, and a
// network stream pauses saying its server cannot be reached, then the server is watched and
// the loss told; a playback that moved on or recovered is left alone.
TEST(StallRecovery, StallTimerRebuildsThenConcludesByTheKindOfStream)
{
    const QUrl network(QStringLiteral("http://server/a.flac"));
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/music/a.flac"));
    struct Case {
        const char *name;
        int spent;
        QUrl url;
        StallState state;
        QStringList effects;
    };
    // No ", watching" here: the pause must come before the watch starts, while the "server lost"
    // entry that follows carries the suffix.
    const QString lost = QStringLiteral("pause: ") + NetworkError::message(NetworkError::Code::cannotConnectToHost);
    // Three rebuilds are allowed. With 2 spent another one runs as #3; with 3 spent the URL
    // decides between failing and pausing. The last three rows keep the timer but change the
    // state, and nothing may happen, even with rebuilds left.
    const Case cases[] = {
        {"first stall", 0, network, stalled, {QStringLiteral("rebuild a http://server/a.flac #1")}},
        {"last rebuild", 2, local, stalled, {QStringLiteral("rebuild a ") + local.toString() + QStringLiteral(" #3")}},
        {"local file after the last", 3, local, stalled, {QStringLiteral("fail: it stalled through 3 rebuilds")}},
        {"network stream after the last", 3, network, stalled, {lost, QStringLiteral("server lost, watching")}},
        {"another track by then",
         3,
         network,
         {.playbackRequested = true, .sameTrack = false, .playerWaiting = true},
         {}},
        {"moved lately", 0, network, {.playbackRequested = true, .recentProgress = true, .playerWaiting = true}, {}},
        {"paused by the user", 3, local, {.playerWaiting = true}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecoveryFixture f;
        for (int i = 0; i < c.spent; ++i)
            f.watchdog.countRebuild();
        f.state = c.state;
        f.recovery.armRebuild({QStringLiteral("a"), QStringLiteral("Title a"), c.url, 7});
        // Stopping one millisecond short and then adding it shows that the timer fires exactly at
        // the delay, not earlier.
        f.clock.advance(StallWatchdog::rebuildDelayMs - 1);
        EXPECT_TRUE(f.effects.isEmpty());
        f.clock.advance(1);
        // An assertion that ends the test, because the next lines dereference the optional.
        ASSERT_TRUE(f.askedFor);
        EXPECT_EQ(f.askedFor->trackID, QStringLiteral("a")) << "the state asked for is the armed playback's";
        EXPECT_EQ(f.askedFor->preparationID, 7);
        EXPECT_EQ(f.effects, c.effects);
        // The row with two effects is the one where a network stream ran out of rebuilds, so the
        // size stands for "server lost" here and in the last check.
        EXPECT_EQ(f.connectionWatch.isWatching(), c.effects.size() == 2) << "only a lost server is watched";
        const bool rebuilt = !c.effects.isEmpty() && c.effects.first().startsWith(QStringLiteral("rebuild"));
        // The attempt logged is the rebuild being started, so 2 already spent gives "attempt 3/3".
        // Rows without a rebuild must log no such line.
        EXPECT_EQ(LogCapture::matching(
                      QStringLiteral("Retrying playback for Title a after buffering stalled (attempt %1/3)")
                          .arg(c.spent + 1))
                      .size(),
                  rebuilt ? 1 : 0);
        EXPECT_EQ(LogCapture::matching("Gave up on Title a after 3 rebuilds: its server cannot be reached").size(),
                  c.effects.size() == 2 ? 1 : 0);
    }
}

TEST(StallRecovery, GraceShowsBufferingOnlyWhileThePlayerStillWaits)
{
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting);
        RecoveryFixture f;
        // Playback stays requested in both rounds, so the player's waiting alone decides the
        // outcome.
        f.state = {.playbackRequested = true, .playerWaiting = waiting};
        f.recovery.armGrace();
        f.recovery.armGrace(); // a second report does not restart it
        f.clock.advance(StallWatchdog::graceMs);
        EXPECT_FALSE(f.askedFor) << "the grace asks for whatever plays";
        // Comparing the whole list also shows that arming twice gives one "buffering" entry, not
        // two.
        EXPECT_EQ(f.effects, waiting ? QStringList{QStringLiteral("buffering")} : QStringList());
    }
}

} // namespace
} // namespace lunavo::testing
