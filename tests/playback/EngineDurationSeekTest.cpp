#include "EngineTestFixture.h"

#include <cmath>

namespace lunavo::testing {
namespace {

// Tick.

TEST_F(EngineTest, TickRules)
{
    playReady(makeTrack("a"));
    tick(10);
    EXPECT_EQ(engine.playbackPosition(), 10);
    const int reports = int(delegate.positions.size());

    advance(5000); // a tick by exactly 0.1 s is no progress
    player().setStalled(true);
    waitUntilIdle();
    tick(10.1);
    EXPECT_DOUBLE_EQ(engine.playbackPosition(), 10.1);
    advance(1500);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering) << "no progress recorded by a 0.1 s move";

    tick(4); // an earlier position (after a seek back) is stored
    EXPECT_EQ(engine.playbackPosition(), 4);

    engine.seekToProgress(0.5);
    tick(50);
    EXPECT_EQ(engine.playbackPosition(), 90) << "a pending seek freezes the position";
    EXPECT_EQ(delegate.positions.size(), reports + 3);
}

// Duration.

TEST_F(EngineTest, MetadataDurationSourceFollowsTheBackend)
{
    playReady(makeTrack("a"));
    ASSERT_TRUE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.resolvedPlaybackDuration()->source, PlaybackEngine::PlaybackDurationSource::trackMetadata);
    EXPECT_EQ(engine.playbackDuration(), 180);

    context.setMediaService(std::make_shared<PlexBackend>());
    playReady(makeTrack("b"));
    EXPECT_EQ(engine.resolvedPlaybackDuration()->source, PlaybackEngine::PlaybackDurationSource::plexTrack);
    EXPECT_EQ(engine.playbackDuration(), 180);
}

TEST_F(EngineTest, MetadataDurationIsTheServersWhereTheBackendAnalysesItsTracks)
{
    using Source = PlaybackEngine::PlaybackDurationSource;
    const struct {
        const char *name;
        std::shared_ptr<MediaService> backend;
        Source source;
    } cases[] = {
        {"analyses its tracks", std::make_shared<AnalysingBackend>(), Source::plexTrack},
        {"says it is Plex, analyses nothing", std::make_shared<PlexNamedBackend>(), Source::trackMetadata},
        {"no backend", nullptr, Source::trackMetadata},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        context.setMediaService(c.backend);
        playReady(makeTrack(QString::number(++n)));
        ASSERT_TRUE(engine.resolvedPlaybackDuration());
        EXPECT_EQ(engine.resolvedPlaybackDuration()->source, c.source);
        EXPECT_EQ(engine.playbackDuration(), 180);
    }
}

TEST_F(EngineTest, MissingMetadataFallsBackToItemDurationOnceReady)
{
    for (const std::optional<qint64> metadata : {std::optional<qint64>(0), std::optional<qint64>()}) {
        play(makeTrack("a", metadata));
        EXPECT_EQ(engine.playbackDuration(), 0);
        EXPECT_FALSE(engine.resolvedPlaybackDuration());
        currentItem().duration = 200;
        ready();
        ASSERT_TRUE(engine.resolvedPlaybackDuration());
        EXPECT_EQ(engine.resolvedPlaybackDuration()->source, PlaybackEngine::PlaybackDurationSource::fallback);
        EXPECT_EQ(engine.playbackDuration(), 200);
        // A measured asset length replaces the fallback.
        platform->completeDuration({201, std::nullopt});
        waitUntilIdle();
        EXPECT_EQ(engine.resolvedPlaybackDuration()->source, PlaybackEngine::PlaybackDurationSource::streamQuery);
        EXPECT_EQ(engine.playbackDuration(), 201);
        platform->durationLoads.clear();
    }
}

TEST_F(EngineTest, MeasuredLengthNeverReplacesMetadata)
{
    struct Case {
        qint64 metadataMs;
        double asset;
        QString logged; // empty: no line
    };
    const Case cases[] = {
        {180000, 181, {}},
        {180000, 190, QStringLiteral("mismatch=5.56%")},
        {200000, 204, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asset);
        LogCapture::clear();
        playReady(makeTrack("a", c.metadataMs));
        ASSERT_FALSE(platform->durationLoads.isEmpty());
        platform->completeDuration({c.asset, std::nullopt});
        waitUntilIdle();
        platform->durationLoads.clear();
        EXPECT_EQ(engine.playbackDuration(), double(c.metadataMs) / 1000);
        const QStringList lines = LogCapture::matching("Ignored AV duration");
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().contains(c.logged)) << lines.first().toStdString();
        }
    }
}

TEST_F(EngineTest, AcceptedLengthBelowPositionPublishesThePosition)
{
    playReady(makeTrack("a", std::nullopt));
    tick(250);
    platform->completeDuration({240, std::nullopt});
    waitUntilIdle();
    EXPECT_EQ(engine.resolvedPlaybackDuration()->seconds, 240);
    EXPECT_EQ(engine.playbackDuration(), 250);
}

TEST_F(EngineTest, DurationLookupTimesOutAndRetriesWithGrowingDelays)
{
    playReady(makeTrack("a", std::nullopt));
    const qint64 delays[] = {500, 1000, 2000, 4000, 8000};
    for (int retry = 1; retry <= 5; ++retry) {
        ASSERT_EQ(platform->durationLoads.size(), 1) << retry;
        advance(3999);
        EXPECT_TRUE(LogCapture::matching(
                        QStringLiteral("Playback duration lookup timed out for Title a; retry %1/5").arg(retry))
                        .isEmpty());
        advance(1);
        EXPECT_TRUE(platform->durationLoads.first().token.isCancelled()) << "the losing load is cancelled";
        platform->durationLoads.clear();
        const QString delay = QString::asprintf("%.1fs", double(delays[retry - 1]) / 1000);
        EXPECT_EQ(LogCapture::matching(
                      QStringLiteral("Playback duration lookup timed out for Title a; retry %1/5 in %2")
                          .arg(retry)
                          .arg(delay))
                      .size(),
                  1);
        advance(delays[retry - 1] - 1);
        EXPECT_TRUE(platform->durationLoads.isEmpty());
        advance(1);
    }
    ASSERT_EQ(platform->durationLoads.size(), 1);
    advance(4000);
    EXPECT_EQ(LogCapture::matching("Playback duration lookup timed out for Title a; using last known duration nil")
                  .size(),
              1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(EngineTest, LateAssetAnswerAfterTimeOutIsIgnored)
{
    play(makeTrack("a", std::nullopt));
    auto first = platform->durationLoads.takeFirst();
    advance(4000);
    first.done({300, std::nullopt}); // answers after 5 s: dropped
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    advance(500);
    ASSERT_EQ(platform->durationLoads.size(), 1);
}

TEST_F(EngineTest, DurationLookupErrorIsLoggedOnceAndNotRetried)
{
    playReady(makeTrack("a", std::nullopt));
    platform->completeDuration({NAN, QStringLiteral("Could not read")});
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching("Playback duration lookup failed: Could not read").size(), 1);
    advance(60000);
    EXPECT_TRUE(platform->durationLoads.isEmpty());
}

TEST_F(EngineTest, NewPreparationDuringRetryDelaySilencesTheOldLookup)
{
    play(makeTrack("a", std::nullopt));
    advance(4000);
    platform->durationLoads.clear();
    play(makeTrack("b"));
    LogCapture::clear();
    advance(60000);
    EXPECT_TRUE(LogCapture::matching("Playback duration lookup timed out for Title a").isEmpty());
}

// Seeking and position.

TEST_F(EngineTest, SeekTargetsForAKnownLength)
{
    struct Case {
        double durationSeconds;
        double fraction;
        double target;
    };
    const Case cases[] = {
        {200, 0.5, 100}, {200, 0.97, 194}, {200, 0.98, 196}, {200, 0.995, 198},
        {200, 1.0, 198}, {200, 1.7, 198},  {200, -0.2, 0},   {1.5, 0.99, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        playReady(makeTrack("a", qint64(c.durationSeconds * 1000)));
        ASSERT_TRUE(engine.canSeek());
        engine.seekToProgress(c.fraction);
        ASSERT_EQ(player().seeks.size(), 1);
        EXPECT_NEAR(player().seeks.first().first, c.target, 1e-9);
        EXPECT_EQ(engine.pendingSeekProgress(), std::clamp(c.fraction, 0.0, 1.0));
        player().seeks.clear();
    }
}

TEST_F(EngineTest, SeekBeforeReadyIsQueuedThenCarriedOut)
{
    play(makeTrack("a", 200000));
    engine.seekToProgress(0.25);
    EXPECT_TRUE(player().seeks.isEmpty());
    EXPECT_EQ(engine.pendingSeekProgress(), 0.25);
    EXPECT_DOUBLE_EQ(engine.playbackProgress(), 0.25);
    EXPECT_EQ(LogCapture::matching("Queued seek Title a: itemID=a").size(), 1);
    ready();
    ASSERT_EQ(player().seeks.size(), 1);
    EXPECT_EQ(player().seeks.first().first, 50);
    player().completeSeek();
    waitUntilIdle();
    EXPECT_FALSE(engine.pendingSeekProgress());
    EXPECT_EQ(engine.playbackPosition(), 50);
}

// A seek asked while the next track waits for its loudness factor is dropped: the position and
// length shown (and those a desktop panel converts its seconds with) are still the track
// before's. Neither the item the player still holds (one that cannot be played, or one still
// playing) is moved, nor does the next track start anywhere but at its beginning.
TEST_F(EngineTest, SeekWhileTheNextTrackIsPreparedMovesNeitherTrack)
{
    enum class Before { failed, playing };
    struct Case {
        const char *name;
        Before before;
    };
    const Case cases[] = {
        {"the track before failed", Before::failed},
        {"the track before plays on", Before::playing},
    };
    const MediaTrack a = makeTrack("a", 180000);
    const MediaTrack b = makeTrack("b", 240000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine.clearLoudnessCache();
        auto service = holdLoudness("b");
        if (c.before == Before::failed) {
            play(a);
            failCurrentTrackGoingOnTo(b);
        } else {
            playReady(a);
            platform->completeDuration({180, std::nullopt});
            waitUntilIdle();
            ASSERT_TRUE(engine.canSeek());
            tick(10);
            play(b);
        }
        ASSERT_EQ(engine.currentTrack()->id, "b");
        engine.seekToProgress(0.5);
        EXPECT_TRUE(player().seeks.isEmpty()) << "the item of the track before is not moved";
        EXPECT_FALSE(engine.pendingSeekProgress());

        Q_EMIT service->released();
        waitUntilIdle();
        ready();
        platform->completeDuration({240, std::nullopt});
        waitUntilIdle();
        EXPECT_EQ(engine.currentTrack()->id, "b");
        EXPECT_TRUE(player().seeks.isEmpty()) << "b starts at its beginning";
        EXPECT_FALSE(engine.pendingSeekProgress());
        EXPECT_EQ(engine.playbackPosition(), 0);
        player().seeks.clear();
        engine.resetForNewTrack();
    }
}

TEST_F(EngineTest, SeekWithoutLengthIsQueuedAndRestartsResolution)
{
    play(makeTrack("a", std::nullopt));
    platform->durationLoads.clear();
    engine.seekToProgress(0.5);
    EXPECT_EQ(LogCapture::matching("Queued seek for Title a while duration is unresolved: requestedProgress=50.00%")
                  .size(),
              1);
    ASSERT_EQ(platform->durationLoads.size(), 1);
    ready();
    EXPECT_TRUE(player().seeks.isEmpty()) << "no length yet";
    platform->completeDuration({300, std::nullopt});
    waitUntilIdle();
    ASSERT_EQ(player().seeks.size(), 1);
    EXPECT_EQ(player().seeks.first().first, 150);
}

TEST_F(EngineTest, SeekWithoutPlayerIsIgnored)
{
    engine.seekToProgress(0.5);
    const QStringList lines = LogCapture::matching("Ignored seek for ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(": canSeek=false, duration 0:00.000 (0.000s), durationSource nil"));
    EXPECT_FALSE(engine.pendingSeekProgress());
}

// A server without byte ranges says so in its answer; from then on seeking is not offered.
TEST_F(EngineTest, StreamThatRefusesSeekingIsNotSeekable)
{
    struct Case {
        const char *name;
        bool seekAskedBeforeReady;
    };
    for (const Case &c : {Case{"asked while playing", false}, Case{"asked before the answer", true}}) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        play(makeTrack("a", 200000));
        if (c.seekAskedBeforeReady) {
            engine.seekToProgress(0.5);
            EXPECT_EQ(engine.pendingSeekProgress(), 0.5);
        }
        currentItem().refusesSeekingStream = true;
        ready();
        EXPECT_FALSE(engine.canSeek());
        EXPECT_FALSE(engine.pendingSeekProgress()) << "the slider shows the position again";
        tick(3);
        EXPECT_FALSE(engine.canSeek()) << "the tick keeps it so";
        engine.seekToProgress(0.75);
        EXPECT_TRUE(player().seeks.isEmpty());
        EXPECT_FALSE(engine.pendingSeekProgress());
        EXPECT_FALSE(engine.pendingDeferredSeek());
        EXPECT_EQ(LogCapture::matching("Ignored seek for Title a: canSeek=false").size(), 1);
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, OnlyTheLatestSeekCompletionSetsTheAnchor)
{
    playReady(makeTrack("a", 300000));
    engine.seekToProgress(0.1);
    engine.seekToProgress(1.0 / 3.0);
    player().completeSeek();
    waitUntilIdle();
    EXPECT_TRUE(engine.pendingSeekProgress()) << "the older completion is ignored";
    EXPECT_FALSE(engine.logicalPlaybackAnchor());
    player().completeSeek();
    player().time = 5; // the player's clock after the seek
    waitUntilIdle();
    EXPECT_FALSE(engine.pendingSeekProgress());
    ASSERT_TRUE(engine.logicalPlaybackAnchor());
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->mediaPositionSeconds, 100, 1e-9);
    EXPECT_EQ(engine.logicalPlaybackAnchor()->playerPositionSeconds, 5);
    tick(12);
    EXPECT_NEAR(engine.playbackPosition(), 107, 1e-9);
    tick(3);
    EXPECT_NEAR(engine.playbackPosition(), 100, 1e-9);
}

TEST_F(EngineTest, SeekThatDoesNotFinishLeavesThePositionToThePlayer)
{
    playReady(makeTrack("a", 300000));
    tick(10);
    engine.seekToProgress(0.5);
    player().completeSeek(false); // refused: the player stays at 10 s
    waitUntilIdle();
    EXPECT_FALSE(engine.pendingSeekProgress());
    EXPECT_FALSE(engine.logicalPlaybackAnchor());
    tick(11);
    EXPECT_EQ(engine.playbackPosition(), 11);

    // A rebuild whose resume seek is refused plays the new item from its start.
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    advance(8000);
    ASSERT_EQ(player().seeks.size(), 1);
    player().completeSeek(false);
    waitUntilIdle();
    EXPECT_FALSE(engine.logicalPlaybackAnchor());
    ready();
    tick(1);
    EXPECT_EQ(engine.playbackPosition(), 1);
}

TEST_F(EngineTest, TransportStartShiftsTheEarlyPlayerClock)
{
    playReady(makeTrack("a", 300000, QStringLiteral("http://127.0.0.1:1/s?offset=30")));
    EXPECT_EQ(LogCapture::matching(
                  "Detected stream transport start for Title a: 0:30.000 (30.000s) from query offset=30")
                  .size(),
              1);
    const std::pair<double, double> cases[] = {{10, 40}, {28.9, 58.9}, {29, 29}};
    for (const auto &[raw, expected] : cases) {
        tick(raw);
        EXPECT_NEAR(engine.playbackPosition(), expected, 1e-9) << raw;
    }
}

TEST_F(EngineTest, OverrunLineBeyondHalfASecond)
{
    playReady(makeTrack("a", 200000));
    tick(200.5);
    EXPECT_TRUE(LogCapture::matching("Playback exceeded known duration").isEmpty());
    tick(200.6);
    EXPECT_EQ(LogCapture::matching("Playback exceeded known duration for Title a: rawPlayer 3:20.600 (200.600s)")
                  .size(),
              1);
    EXPECT_EQ(engine.playbackPosition(), 200);
}

TEST_F(EngineTest, TitlesWithPercentSignsAreLoggedVerbatim)
{
    MediaTrack track = makeTrack("a", std::nullopt);
    track.title = QStringLiteral("50%2 Off %1");
    MediaTrack next = makeTrack("b");
    next.title = track.title;
    play(track);
    engine.prebufferNextTrack(next);
    platform->completePlayability(QStringLiteral("Not Found"));
    advance(8000); // the duration lookup times out at 4 s, the stall timer rebuilds at 8 s
    ready();
    while (platform->completeDuration({200, std::nullopt})) {}
    waitUntilIdle();
    engine.seekToProgress(0.5);
    const QStringList expected{
        "Prebuffer next track failed for 50%2 Off %1 (attempt 1/3): Not Found",
        "Playback duration lookup timed out for 50%2 Off %1; retry 1/5 in 0.5s",
        "Retrying playback for 50%2 Off %1 after buffering stalled (attempt 1/3)",
        "Seeking 50%2 Off %1: itemID=a, token=" + engine.currentPlaybackToken().toString(QUuid::WithoutBraces)
            + ", progress=50.00%, resolvedDuration=3:20.000 (200.000s), durationSource=streamQuery, playerStatus=1, ",
    };
    for (const QString &line : expected)
        EXPECT_EQ(LogCapture::matching(line).size(), 1) << line.toStdString() << "\n"
                                                        << LogCapture::lines().join('\n').toStdString();
}

TEST(EngineFormats, TransportStartFromQuery)
{
    struct Case {
        const char *url;
        std::optional<double> seconds;
        const char *description;
    };
    const Case cases[] = {
        {"http://h/s?time=90000", 90, "query time=90000"},
        {"http://h/s?time=1000", 1000, "query time=1000"},
        {"http://h/s?TIME=2000", 2, "query TIME=2000"},
        {"http://h/s?offset=abc&start=12", 12, "query offset=abc"},
        {"http://h/s?offset=0&start=5", 5, "query offset=0"},
        {"http://h/s", std::nullopt, "stream URL"},
        {"http://h/s?start=1e400", std::nullopt, "query start=1e400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(playback::transportStartSeconds(QUrl(c.url)), c.seconds);
        EXPECT_EQ(playback::transportStartDescription(QUrl(c.url)), c.description);
    }
}

TEST(EngineFormats, Timestamps)
{
    const std::pair<double, const char *> cases[] = {
        {-1, "unknown"},
        {NAN, "unknown"},
        {INFINITY, "unknown"},
        {0, "0:00.000 (0.000s)"},
        {-0.0, "0:00.000 (0.000s)"},
        {83.4567, "1:23.457 (83.457s)"},
        {3723.5, "62:03.500 (3723.500s)"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(playback::formattedTimestamp(seconds), text) << seconds;
    EXPECT_EQ(playback::formattedTimeRanges(std::nullopt), "[]");
    EXPECT_EQ(playback::formattedTimeRanges(QList<MediaTimeRange>{{0, 1.5}, {10, 2}}),
              "[0:00.000 (0.000s) -> 0:01.500 (1.500s)], [0:10.000 (10.000s) -> 0:12.000 (12.000s)]");
    EXPECT_EQ(playback::firstTimeRangeStartSeconds(QList<MediaTimeRange>{{-1, 2}}), std::nullopt);
}

} // namespace
} // namespace lunavo::testing
