#include "EngineTestSupport.h"
#include "fakes/FakeLoudnessService.h"
#include "fakes/StubMediaService.h"

#include <QCoroSignal>
#include <cmath>
#include <limits>

namespace lunavo::testing {
namespace {

// Stand for the Plex and local-file backends.
class PlexBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::plex; }
    bool analysesTrackDurations() const override { return true; }
};
// A backend whose server analyses its tracks, whichever it is; and one that says it is Plex
// without doing so.
class AnalysingBackend : public StubMediaService {
    Q_OBJECT
public:
    bool analysesTrackDurations() const override { return true; }
};
class PlexNamedBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::plex; }
};
class LocalBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::local; }
    PlaybackReporting *playbackReporting() override { return nullptr; }
};

class EngineTest : public EngineFixture {
protected:
    // Leveling on, with the loudness of `key` held until the test releases it.
    std::shared_ptr<LoudnessService> holdLoudness(const QString &key)
    {
        auto service = std::make_shared<LoudnessService>();
        service->held.insert(key);
        context.setMediaService(service);
        engine.setLoudnessLevelingEnabled(true);
        return service;
    }
};

// State machine.

TEST_F(EngineTest, PlayCurrentTrackWithoutTrackChangesNothing)
{
    int nowPlayingSignals = 0;
    QObject::connect(&engine, &PlaybackEngine::nowPlayingChanged, [&] { ++nowPlayingSignals; });
    tasks.push_back(engine.playCurrentTrack());
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(nowPlayingSignals, 0);
    EXPECT_EQ(platform->playersMade, 0);
}

TEST_F(EngineTest, TrackGoesFromBufferingToPlayingAndReportsOnlyChanges)
{
    play(makeTrack("a"));
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.nowPlaying().trackName, "Title a");
    EXPECT_EQ(player().playCalls, 1);
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    // buffering was set directly (no report); playing reported once although two paths lead there.
    EXPECT_EQ(delegate.states, QList<PlaybackState>{PlaybackState::playing});
}

TEST_F(EngineTest, ToggleWithoutPlayerDoesNothing)
{
    int signals = 0;
    QObject::connect(&engine, &PlaybackEngine::playbackStateChanged, [&] { ++signals; });
    engine.togglePlayback();
    EXPECT_EQ(signals, 0);
    EXPECT_FALSE(engine.isPlaybackRequested());
}

TEST_F(EngineTest, ToggleWhileBufferingPausesAndCancelsStallTimer)
{
    play(makeTrack("a"));
    ASSERT_TRUE(engine.hasBufferingRetryTimer());
    engine.togglePlayback();
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_FALSE(engine.hasBufferingRetryTimer());
    EXPECT_EQ(player().pauseCalls, 1);
}

TEST_F(EngineTest, ToggleFromStoppedWithPlayerRequestsAndFollowsPlayer)
{
    playReady(makeTrack("a"));
    engine.togglePlayback();
    engine.setPlaybackState(PlaybackState::stopped);
    engine.togglePlayback();
    waitUntilIdle();
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(player().playCalls, 2);
}

TEST_F(EngineTest, EndOfTrackIsReportedOnce)
{
    playReady(makeTrack("a"));
    currentItem().playToEnd();
    currentItem().playToEnd();
    waitUntilIdle();
    EXPECT_EQ(delegate.finished, 1);
    // A new preparation re-arms the report.
    playReady(makeTrack("b"));
    currentItem().playToEnd();
    waitUntilIdle();
    EXPECT_EQ(delegate.finished, 2);
}

TEST_F(EngineTest, EndOfAReplacedItemIsNotReportedForTheNewTrack)
{
    playReady(makeTrack("a"));
    auto *old = &currentItem();
    old->playToEnd(); // queued, not yet delivered
    engine.setCurrentTrack(makeTrack("b"));
    tasks.push_back(engine.playCurrentTrack());
    waitUntilIdle();
    EXPECT_EQ(delegate.finished, 0);
}

// The player tells its time as it stops advancing (a pause does); that report arrives through
// the event loop after the stop that paused it, and must not move the engine.
TEST_F(EngineTest, TimeTheStoppedPlayerReportedLateIsDropped)
{
    playReady(makeTrack("a"));
    tick(5);
    player().tick(42); // queued, not yet delivered
    engine.stopPlayback();
    engine.resetForNewTrack();
    const auto reports = delegate.positions.size();
    waitUntilIdle();
    EXPECT_EQ(engine.playbackPosition(), 0);
    EXPECT_EQ(delegate.positions.size(), reports);

    // Stopped and another track started at once: the old player's time is not the new track's.
    playReady(makeTrack("b"));
    tick(3);
    player().tick(4);
    engine.stopPlayback();
    engine.setCurrentTrack(makeTrack("c"));
    tasks.push_back(engine.playCurrentTrack());
    waitUntilIdle();
    EXPECT_EQ(engine.playbackPosition(), 0);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering) << "no progress of c was seen";
}

// A time of the item that played before arrives after the player took the next track's item:
// it is the old track's position, and no progress of the new one.
TEST_F(EngineTest, TimeOfAReplacedItemIsNotTheNewTracks)
{
    playReady(makeTrack("a"));
    tick(100);
    player().tick(101); // queued, not yet delivered
    delegate.states.clear();
    engine.setCurrentTrack(makeTrack("b"));
    tasks.push_back(engine.playCurrentTrack());
    waitUntilIdle();
    EXPECT_EQ(engine.playbackPosition(), 0);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_TRUE(delegate.states.isEmpty()) << "b was not reported playing";
    tick(1);
    EXPECT_EQ(engine.playbackPosition(), 1) << "the new item's own time counts";
}

TEST_F(EngineTest, PausedWhileRequestedAndItemNotReadyShowsBufferingWithoutTimers)
{
    play(makeTrack("a"));
    engine.togglePlayback(); // pause: no timers
    waitUntilIdle();
    engine.togglePlayback(); // play again: requested, item not ready, player waits
    player().pause(); // the player reports paused while playback is requested
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_FALSE(engine.hasDeferredBufferingTransition());
}

TEST_F(EngineTest, ResetForNewTrackEndsStoppedWithoutReport)
{
    playReady(makeTrack("a"));
    tick(5);
    delegate.states.clear();
    engine.stopPlayback();
    engine.resetForNewTrack();
    waitUntilIdle(); // cancelled work winds down from the event loop
    EXPECT_EQ(engine.playbackState(), PlaybackState::stopped);
    EXPECT_EQ(engine.nowPlaying(), TrackMetadata::placeholder());
    EXPECT_EQ(engine.playbackPosition(), 0);
    EXPECT_EQ(engine.playbackDuration(), 0);
    EXPECT_FALSE(engine.currentTrack());
    EXPECT_FALSE(engine.canSeek());
    EXPECT_EQ(engine.player(), nullptr);
    EXPECT_TRUE(delegate.states.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0) << "no timer survives a stop";
}

TEST_F(EngineTest, PauseAtEndOfQueueMovesPositionToKnownDuration)
{
    struct Case {
        std::optional<qint64> durationMs;
        double expectedPosition;
    };
    for (const Case &c : {Case{180000, 180}, Case{std::nullopt, 7}}) {
        SCOPED_TRACE(c.durationMs.value_or(0));
        playReady(makeTrack("a", c.durationMs));
        tick(7);
        engine.pauseAtEndOfQueue();
        EXPECT_EQ(engine.playbackPosition(), c.expectedPosition);
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        EXPECT_FALSE(engine.isPlaybackRequested());
        EXPECT_EQ(delegate.states.last(), PlaybackState::paused);
    }
}

// Preparation and prebuffering.

TEST_F(EngineTest, NewerPreparationSupersedesOneWaitingForLoudness)
{
    auto service = holdLoudness("a");
    play(makeTrack("a"));
    play(makeTrack("b"));
    ASSERT_NE(platform->player, nullptr);
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(engine.currentTrack()->id, "b");
    ASSERT_EQ(player().replacedItems.size(), 1) << "only the second track's item reaches the player";
    EXPECT_EQ(player().replacedItems.first()->url(), makeTrack("b").streamURL);
    EXPECT_EQ(player().playCalls, 1);
}

TEST_F(EngineTest, OlderCallDoesNotStartPlayerForItsSameTrackReplacement)
{
    // Two calls for the same track: only the one whose preparation committed starts the player.
    auto service = holdLoudness("a");
    play(makeTrack("a"));
    service->held.clear();
    play(makeTrack("a"));
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(player().playCalls, 1);
}

TEST_F(EngineTest, ResetWhilePreparationWaitsForLoudnessBringsNoPlayerBack)
{
    // A source switch or sign-out while the loudness lookup is still out: its late answer
    // must not install the old track's stream in a new player.
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "preview" : "play");
        engine.clearLoudnessCache();
        auto service = holdLoudness("a");
        if (preview)
            engine.preparePreviewTrack(makeTrack("a"));
        else
            play(makeTrack("a"));
        waitUntilIdle();
        engine.stopPlayback();
        engine.resetForNewTrack();
        delegate.states.clear();
        Q_EMIT service->released();
        waitUntilIdle();
        EXPECT_EQ(engine.player(), nullptr);
        EXPECT_TRUE(platform->items.isEmpty());
        EXPECT_EQ(engine.playbackState(), PlaybackState::stopped);
        EXPECT_FALSE(engine.currentTrack());
        EXPECT_TRUE(delegate.states.isEmpty());
    }
}

TEST_F(EngineTest, PrebufferedItemIsUsedOnceThenStreamedDirectly)
{
    playReady(makeTrack("a"));
    engine.prebufferNextTrack(makeTrack("b"));
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    auto loaded = platform->playabilityLoads.first().item;
    platform->completePlayability();
    waitUntilIdle();
    EXPECT_EQ(engine.prebufferedTrackID(), "b");
    EXPECT_EQ(LogCapture::matching("Prebuffered next track Title b").size(), 1);

    play(makeTrack("b"));
    EXPECT_EQ(player().currentItem(), loaded);
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title b").size(), 1);
    EXPECT_FALSE(engine.prebufferedTrackID());

    play(makeTrack("b"));
    EXPECT_NE(player().currentItem(), loaded);
    EXPECT_EQ(LogCapture::matching("No prebuffered item for Title b; starting stream directly").size(), 1);
}

TEST_F(EngineTest, PrebufferRequestsKeepOrEmptyTheSlot)
{
    playReady(makeTrack("a"));
    engine.prebufferNextTrack(makeTrack("b"));
    platform->completePlayability();
    waitUntilIdle();
    engine.prebufferNextTrack(makeTrack("b"));
    EXPECT_EQ(engine.prebufferedTrackID(), "b");
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "the same track starts no load";

    engine.prebufferNextTrack(makeTrack("a"));
    EXPECT_FALSE(engine.prebufferedTrackID()) << "the current track empties the slot";

    engine.prebufferNextTrack(makeTrack("b"));
    platform->completePlayability();
    waitUntilIdle();
    engine.prebufferNextTrack(std::nullopt);
    EXPECT_FALSE(engine.prebufferedTrackID());
}

TEST_F(EngineTest, PrebufferFailsThreeTimesTwoSecondsApart)
{
    playReady(makeTrack("a"));
    engine.prebufferNextTrack(makeTrack("b"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_EQ(platform->playabilityLoads.size(), 1) << attempt;
        platform->completePlayability(QStringLiteral("Not Found"));
        waitUntilIdle();
        EXPECT_EQ(LogCapture::matching(
                      QStringLiteral("Prebuffer next track failed for Title b (attempt %1/3): Not Found").arg(attempt))
                      .size(),
                  1);
        advance(1999);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "no attempt before 2 s";
        advance(1);
    }
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "no fourth attempt";
    EXPECT_FALSE(engine.prebufferedTrackID());
}

TEST_F(EngineTest, SupersededPrebufferStoresClearsAndLogsNothing)
{
    playReady(makeTrack("a"));
    for (const std::optional<QString> &outcome : {std::optional<QString>(), std::optional<QString>("Not Found")}) {
        SCOPED_TRACE(outcome.value_or("success").toStdString());
        LogCapture::clear();
        engine.prebufferNextTrack(makeTrack("b"));
        auto staleLoad = platform->playabilityLoads.takeFirst();
        engine.prebufferNextTrack(makeTrack("c"));
        EXPECT_TRUE(staleLoad.token.isCancelled());
        platform->completePlayability();
        ASSERT_EQ(engine.prebufferedTrackID(), "c");
        // The old load answers anyway, before its cancellation has been delivered: it
        // neither stores nor clears the newer slot.
        staleLoad.done(outcome);
        waitUntilIdle();
        EXPECT_EQ(engine.prebufferedTrackID(), "c");
        EXPECT_TRUE(LogCapture::matching("Prebuffered next track Title b").isEmpty());
        EXPECT_TRUE(LogCapture::matching("Prebuffer next track failed").isEmpty());
        engine.prebufferNextTrack(std::nullopt);
    }
}

TEST_F(EngineTest, PreviewIsPreparedPausedAndStartsOnToggle)
{
    engine.updateNowPlaying(makeTrack("a"));
    engine.preparePreviewTrack(makeTrack("a"));
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(player().playCalls, 0);
    // Ready while not requested: timing and seekability, a queued seek applied, still paused.
    engine.seekToProgress(0.5);
    ready();
    EXPECT_TRUE(engine.canSeek());
    ASSERT_EQ(player().seeks.size(), 1);
    EXPECT_DOUBLE_EQ(player().seeks.first().first, 90);
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    engine.togglePlayback();
    waitUntilIdle();
    EXPECT_EQ(player().playCalls, 1);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, SupersededPreviewLeavesTheNewerPlaybackAlone)
{
    auto service = holdLoudness("a");
    engine.preparePreviewTrack(makeTrack("a"));
    play(makeTrack("b"));
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
}

TEST_F(EngineTest, OutputDeviceIsAppliedToNewPlayerAndEveryItem)
{
    settings->update([](AppSettings &s) { s.playback.selectedAudioOutputDeviceUID = QStringLiteral("sink-2"); });
    play(makeTrack("a"));
    play(makeTrack("b"));
    EXPECT_EQ(player().deviceAssignments,
              (QList<std::optional<QString>>{QStringLiteral("sink-2"), QStringLiteral("sink-2")}));
}

// Loudness and volume.

TEST_F(EngineTest, LoudnessFactorGivesThePlayerVolume)
{
    enum class Backend { none, local, lookup };
    struct Case {
        const char *name;
        bool leveling;
        Backend backend;
        std::optional<QString> ratingKey;
        QString id;
        std::optional<float> gain; // the backend's answer
        bool fails;
        double userVolume;
        float playerVolume;
        QString logLine;
        QStringList requests;
    };
    const Case cases[] = {
        {"leveling off",
         false,
         Backend::lookup,
         "k",
         "1",
         -6.0f,
         false,
         0.8,
         0.8f,
         "Loudness leveling disabled for Title 1",
         {}},
        {"local files",
         true,
         Backend::local,
         "k",
         "1",
         -20.0f,
         false,
         1.0,
         0.50119f,
         "No loudness analysis available for Title 1; applying fallback -6.00 dB",
         {}},
        {"no lookup key",
         true,
         Backend::lookup,
         std::nullopt,
         "",
         -20.0f,
         false,
         1.0,
         0.50119f,
         "No loudness analysis available for Title ; applying fallback -6.00 dB",
         {}},
        {"id as lookup key",
         true,
         Backend::lookup,
         std::nullopt,
         "id7",
         -20.0f,
         false,
         1.0,
         0.1f,
         "Applied loudness gain -20.00 dB to Title id7",
         {"id7"}},
        {"positive gain",
         true,
         Backend::lookup,
         "k",
         "1",
         2.5f,
         false,
         1.0,
         1.0f,
         "Found loudness gain 2.50 dB for Title 1, using unity volume",
         {"k"}},
        {"very low gain",
         true,
         Backend::lookup,
         "k",
         "1",
         -30.0f,
         false,
         1.0,
         0.05f,
         "Applied loudness gain -30.00 dB to Title 1",
         {"k"}},
        {"gain not a number",
         true,
         Backend::lookup,
         "k",
         "1",
         std::numeric_limits<float>::quiet_NaN(),
         false,
         0.7,
         0.7f,
         "Found loudness gain nan dB for Title 1, using unity volume",
         {"k"}},
        {"user volume times factor",
         true,
         Backend::lookup,
         "k",
         "1",
         -6.0206f,
         false,
         0.8,
         0.4f,
         "Applied loudness gain -6.02 dB to Title 1",
         {"k"}},
        {"no analysis",
         true,
         Backend::lookup,
         "k",
         "1",
         std::nullopt,
         false,
         1.0,
         0.50119f,
         "No loudness analysis found for Title 1; applying fallback -6.00 dB",
         {"k"}},
        {"lookup fails",
         true,
         Backend::lookup,
         "k",
         "1",
         std::nullopt,
         true,
         1.0,
         0.50119f,
         "Skipped loudness lookup: " + NetworkError(NetworkError::Code::timedOut).localizedDescription()
             + " for Title 1; applying fallback -6.00 dB",
         {"k"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        std::shared_ptr<LoudnessService> service;
        if (c.backend == Backend::local)
            context.setMediaService(std::make_shared<LocalBackend>());
        else {
            service = std::make_shared<LoudnessService>();
            service->gains.insert(c.ratingKey.value_or(c.id), c.gain);
            if (c.fails)
                service->failing.insert(c.ratingKey.value_or(c.id));
            context.setMediaService(service);
        }
        settings->update([&](AppSettings &s) { s.playback.loudnessLevelingEnabled = c.leveling; });
        engine.setPlaybackVolume(c.userVolume);
        MediaTrack track = makeTrack(c.id);
        track.ratingKey = c.ratingKey;
        track.title = QStringLiteral("Title ") + c.id;
        play(track);
        EXPECT_NEAR(player().volume(), c.playerVolume, 1e-4);
        EXPECT_EQ(LogCapture::matching(c.logLine).size(), 1) << LogCapture::lines().join('\n').toStdString();
        if (service) {
            EXPECT_EQ(service->requested, c.requests);
        }
        engine.clearLoudnessCache();
        engine.resetForNewTrack();
    }
}

TEST_F(EngineTest, EveryItemMeetsItsVolumeBeforeItPlays)
{
    // Leveling with no analysis: the fallback of -6 dB times the user's volume.
    context.setMediaService(std::make_shared<LocalBackend>());
    engine.setLoudnessLevelingEnabled(true);
    engine.setPlaybackVolume(0.5);
    const float half = 0.5f * 0.501187f;
    play(makeTrack("a"));
    EXPECT_NEAR(player().volumesAtReplace.last(), half, 1e-4) << "started directly";

    engine.prebufferNextTrack(makeTrack("b"));
    waitUntilIdle();
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_NEAR(platform->playabilityLoads.first().volume, half, 1e-4) << "loaded ahead at its volume";
    ASSERT_TRUE(platform->completePlayability());
    waitUntilIdle();
    EXPECT_EQ(player().nextItem.get(), platform->lastItem()) << "the player learns what follows";
    play(makeTrack("b"));
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title b").size(), 1);
    EXPECT_NEAR(player().volumesAtReplace.last(), half, 1e-4);
    EXPECT_EQ(player().nextItem, nullptr) << "the item taken follows nothing";

    // The user turns the volume down while the next track waits: the item has sent nothing
    // to its output yet, so it starts at the new volume.
    engine.prebufferNextTrack(makeTrack("c"));
    waitUntilIdle();
    ASSERT_TRUE(platform->completePlayability());
    waitUntilIdle();
    const auto prebuffered = platform->lastItem();
    engine.setPlaybackVolume(0.25);
    play(makeTrack("c"));
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title c").size(), 1);
    EXPECT_EQ(player().currentItem().get(), prebuffered);
    EXPECT_NEAR(player().volumesAtReplace.last(), half / 2, 1e-4);

    // A rebuilt item meets the volume of the track it replaces.
    currentItem().setStatus(PlayerItemStatus::failed);
    advance(8000);
    ASSERT_EQ(engine.bufferingRetryCount(), 1);
    EXPECT_NEAR(player().volumesAtReplace.last(), half / 2, 1e-4);
}

TEST_F(EngineTest, StreamIsOpenedAgainForALengthOnlyWhenTheBackendGaveNone)
{
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "the backend gave a length" : "no length from the backend");
        platform->durationLoads.clear();
        play(makeTrack("a", withLength ? std::optional<qint64>(180000) : std::nullopt));
        ASSERT_EQ(platform->durationLoads.size(), 1);
        EXPECT_FALSE(platform->durationLoads.last().mayOpenStream) << "the playing item is asked first";
        advance(DurationResolver::timeoutMs);
        advance(DurationResolver::retryBaseDelayMs);
        ASSERT_EQ(platform->durationLoads.size(), 2);
        EXPECT_EQ(platform->durationLoads.last().mayOpenStream, !withLength);
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, LoudnessLookupThatThrowsAnythingStillStartsTheTrack)
{
    auto service = std::make_shared<LoudnessService>();
    service->failingOddly.insert("odd");
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    playReady(makeTrack("odd"));
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_NEAR(player().volume(), 0.501187f, 1e-6) << "the fallback gain applies";
    EXPECT_EQ(LogCapture::matching("Skipped loudness lookup: The operation could not be completed. for Title odd")
                  .size(),
              1);
}

TEST_F(EngineTest, LoudnessIsLookedUpOncePerKeyUntilSignOut)
{
    auto service = std::make_shared<LoudnessService>();
    service->gains.insert("good", 2.5f);
    service->failing.insert("bad");
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    EXPECT_EQ(LogCapture::matching("Loudness leveling enabled").size(), 1);

    MediaTrack good = makeTrack("good");
    MediaTrack bad = makeTrack("bad");
    play(good);
    play(bad);
    LogCapture::clear();
    play(good);
    play(bad);
    EXPECT_EQ(service->requested, (QStringList{"good", "bad"})) << "failures are remembered too";
    EXPECT_EQ(LogCapture::matching("Applied cached loudness gain 2.50 dB to Title good").size(), 1);
    EXPECT_EQ(LogCapture::matching("No loudness analysis found for Title bad; applying fallback -6.00 dB").size(), 1);
    EXPECT_NEAR(player().volume(), 0.501187f, 1e-6);

    engine.clearLoudnessCache();
    play(good);
    EXPECT_EQ(service->requested.size(), 3) << "asked again after sign-out";

    // Another type of backend keeps entries of its own, even under the same rating key.
    context.setMediaService(std::make_shared<PlexBackend>());
    LogCapture::clear();
    play(good);
    EXPECT_TRUE(LogCapture::matching("Applied cached loudness gain").isEmpty());
    EXPECT_EQ(LogCapture::matching("No loudness analysis found for Title good; applying fallback -6.00 dB").size(), 1);
}

TEST_F(EngineTest, VolumeResolvedForAnEarlierTrackIsDropped)
{
    auto service = std::make_shared<LoudnessService>();
    service->gains.insert("a", -6.0f);
    service->gains.insert("b", -20.0f);
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    play(makeTrack("x")); // a player exists from here on
    service->held.insert("a");
    play(makeTrack("a"));
    engine.setPlaybackVolume(0.5); // a second lookup for "a", also held
    play(makeTrack("b"));
    EXPECT_NEAR(player().volume(), 0.05f, 1e-4);
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(service->requested.count("a"), 2);
    EXPECT_NEAR(player().volume(), 0.05f, 1e-4) << "the factor of a track no longer current is not applied";
}

TEST_F(EngineTest, VolumeAndFallbackSettersApplyToTheCurrentTrack)
{
    auto service = std::make_shared<LoudnessService>();
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    play(makeTrack("a")); // no analysis: the fallback
    EXPECT_NEAR(player().volume(), 0.501f, 1e-3);

    LogCapture::clear();
    engine.setFallbackLoudnessGainDecibels(-30); // clamped to -10
    waitUntilIdle();
    EXPECT_EQ(settings->settings().playback.fallbackLoudnessGainDecibels, -10);
    EXPECT_EQ(LogCapture::matching("Fallback loudness gain set to -10 dB").size(), 1);
    EXPECT_NEAR(player().volume(), 0.316f, 1e-3);
    LogCapture::clear();
    engine.setFallbackLoudnessGainDecibels(-10);
    EXPECT_TRUE(LogCapture::lines().isEmpty()) << "the same value does nothing";

    engine.setPlaybackVolume(0.3);
    int volumeSignals = 0;
    QObject::connect(&engine, &PlaybackEngine::playbackVolumeChanged, [&] { ++volumeSignals; });
    for (const auto &[asked, published] : {std::pair{1.5, 1.0}, std::pair{-0.2, 0.0}, std::pair{0.5, 0.5}}) {
        engine.setPlaybackVolume(asked);
        EXPECT_EQ(engine.playbackVolume(), published);
    }
    waitUntilIdle();
    EXPECT_NEAR(player().volume(), 0.158f, 1e-3);
    engine.setPlaybackVolume(0.5);
    EXPECT_EQ(volumeSignals, 3) << "an unchanged volume does nothing";

    engine.setLoudnessLevelingEnabled(false);
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching("Loudness leveling disabled").size(), 2);
    EXPECT_NEAR(player().volume(), 0.5f, 1e-6);
}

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

// Stall recovery.

TEST_F(EngineTest, StallWhileNotPlayingShowsBufferingAtOnce)
{
    for (const PlaybackState shown : {PlaybackState::paused, PlaybackState::stopped}) {
        playReady(makeTrack("a"));
        engine.setPlaybackState(shown);
        player().setStalled(true);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_FALSE(engine.hasDeferredBufferingTransition());
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, GraceBeforeBuffering)
{
    struct Case {
        const char *name;
        std::optional<qint64> progressAtMs; // relative to the stall report
        std::optional<qint64> resumesAtMs;
        PlaybackState expected;
    };
    const Case cases[] = {
        {"resumes within the grace", std::nullopt, 1000, PlaybackState::playing},
        {"progress during the grace", 500, std::nullopt, PlaybackState::playing},
        {"progress 1.9 s before the grace ends", -400, std::nullopt, PlaybackState::playing},
        {"progress 2.0 s before the grace ends", -500, std::nullopt, PlaybackState::buffering},
        {"never progressed", std::nullopt, std::nullopt, PlaybackState::buffering},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playReady(makeTrack("a"));
        ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
        if (c.progressAtMs && *c.progressAtMs < 0) {
            tick(player().time + 1);
            advance(-*c.progressAtMs);
        }
        player().setStalled(true);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing) << "the grace runs first";
        EXPECT_TRUE(engine.hasDeferredBufferingTransition());
        if (c.progressAtMs && *c.progressAtMs > 0) {
            advance(*c.progressAtMs);
            tick(player().time + 1);
            advance(1500 - *c.progressAtMs);
        } else if (c.resumesAtMs) {
            advance(*c.resumesAtMs);
            player().setStalled(false);
            waitUntilIdle();
            advance(1500 - *c.resumesAtMs);
        } else {
            advance(1500);
        }
        EXPECT_EQ(engine.playbackState(), c.expected);
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, SecondStallReportDoesNotRestartTheGrace)
{
    playReady(makeTrack("a"));
    player().setStalled(true);
    waitUntilIdle();
    advance(1000);
    player().repeatStatus();
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    advance(500);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering) << "the first grace still ends at 1.5 s";
}

TEST_F(EngineTest, StallTimerOfAnOlderTrackDoesNothing)
{
    play(makeTrack("a"));
    ASSERT_TRUE(engine.hasBufferingRetryTimer());
    advance(4000);
    play(makeTrack("b"));
    ready(); // b plays
    const auto itemsBefore = platform->items.size();
    advance(8000);
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
    EXPECT_EQ(platform->items.size(), itemsBefore);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, TrackThePlayerPausedAtItsEndIsWatchedButNotRebuilt)
{
    playReady(makeTrack("a", 10000));
    tick(9.9);
    ASSERT_FALSE(engine.hasBufferingRetryTimer());
    // The player stops by itself at the end of the item while playback is still requested.
    player().pause();
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_TRUE(engine.hasBufferingRetryTimer()) << "a paused player with a ready item is watched";
    const auto items = platform->items.size();
    advance(8000);
    EXPECT_EQ(platform->items.size(), items) << "a player that does not look stalled is not rebuilt and replayed";
    EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
}

TEST_F(EngineTest, GraceEndsQuietlyWhenThePlayerNoLongerWaits)
{
    playReady(makeTrack("a"));
    player().setStalled(true);
    waitUntilIdle();
    ASSERT_TRUE(engine.hasDeferredBufferingTransition());
    advance(1000);
    // The player plays again; its report is still on its way when the grace ends.
    player().setStalled(false);
    clock.advance(500);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, PauseAtEndOfQueueGivesTheNextTrackItsRebuildsAgain)
{
    play(makeTrack("a"));
    advance(8000);
    advance(8000);
    ASSERT_EQ(engine.bufferingRetryCount(), 2);
    engine.pauseAtEndOfQueue();
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
    EXPECT_FALSE(engine.hasBufferingRetryTimer());
}

TEST_F(EngineTest, LateLengthForATrackNoLongerCurrentIsIgnoredAsStale)
{
    // The queue names the next track before it is prepared: a length the player still
    // finds for the earlier one must not become the new track's length.
    playReady(makeTrack("a", std::nullopt));
    ASSERT_EQ(platform->durationLoads.size(), 1);
    engine.setCurrentTrack(makeTrack("b", std::nullopt));
    ASSERT_TRUE(platform->completeDuration({200, std::nullopt}));
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 0);
    EXPECT_EQ(LogCapture::matching("Ignored stale duration result for a: new=3:20.000 (200.000s) source=streamQuery")
                  .size(),
              1);
}

TEST_F(EngineTest, LateLengthOfAnEarlierPreparationOfTheSameTrackIsDropped)
{
    playReady(makeTrack("a", std::nullopt));
    ASSERT_EQ(platform->durationLoads.size(), 1);
    playReady(makeTrack("a", std::nullopt));
    ASSERT_EQ(platform->durationLoads.size(), 2);
    ASSERT_TRUE(platform->completeDuration({200, std::nullopt})); // the first preparation's answer
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 0);
    ASSERT_TRUE(platform->completeDuration({210, std::nullopt}));
    waitUntilIdle();
    ASSERT_TRUE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 210);
}

TEST_F(EngineTest, LengthFoundForAnEarlierPreparationIsNotTakenWhileTheTrackIsPreparedAgain)
{
    // The same track starts again; while its new preparation waits for the loudness, the
    // old item still plays and the lookup made for the earlier preparation answers.
    playReady(makeTrack("a", std::nullopt));
    ASSERT_EQ(platform->durationLoads.size(), 1);
    auto service = holdLoudness("a");
    play(makeTrack("a", std::nullopt));
    ASSERT_EQ(platform->durationLoads.size(), 1) << "the new preparation still waits";
    ASSERT_TRUE(platform->completeDuration({200, std::nullopt}));
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 0);
    EXPECT_TRUE(LogCapture::matching("Loaded asset duration").isEmpty());

    Q_EMIT service->released();
    waitUntilIdle();
    ASSERT_EQ(platform->durationLoads.size(), 1) << "the new preparation's own lookup";
    ASSERT_TRUE(platform->completeDuration({210, std::nullopt}));
    waitUntilIdle();
    ASSERT_TRUE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 210);
}

// Three rebuilds 8 s apart, then one more stall timer: a server that still does not answer is
// out of reach. Playback pauses there and says so, and the server is tried every 10 s.
TEST_F(EngineTest, StallRecoveryConcludesAfterThreeRebuildsAndWaitsForTheServer)
{
    play(makeTrack("a"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        advance(8000);
        EXPECT_EQ(engine.bufferingRetryCount(), attempt);
        EXPECT_EQ(LogCapture::matching(
                      QStringLiteral("Retrying playback for Title a after buffering stalled (attempt %1/3)")
                          .arg(attempt))
                      .size(),
                  1);
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    }
    const auto items = platform->items.size();
    delegate.states.clear();
    advance(7999);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    advance(1);
    EXPECT_EQ(platform->items.size(), items) << "no fourth rebuild";
    EXPECT_EQ(LogCapture::matching("Retrying playback").size(), 3);
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(delegate.states, QList<PlaybackState>{PlaybackState::paused});
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackErrorMessage(), "Could not connect to the server.");
    EXPECT_EQ(delegate.lostConnections, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_TRUE(engine.isWaitingForConnection());
    EXPECT_EQ(LogCapture::matching("Gave up on Title a after 3 rebuilds").size(), 1);

    // The server is tried quietly every 10 s while it stays away.
    for (int round = 0; round < 2; ++round) {
        advance(ConnectionWatch::intervalMs - 1);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty());
        advance(1);
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        EXPECT_EQ(platform->playabilityLoads.first().item->url(), makeTrack("a").streamURL);
        platform->completePlayability(QStringLiteral("Could not establish connection to server."));
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        EXPECT_EQ(delegate.states, QList<PlaybackState>{PlaybackState::paused});
    }
    // An attempt that gets no answer at all gives way to the next.
    advance(ConnectionWatch::intervalMs + ConnectionWatch::attemptTimeoutMs);
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_TRUE(platform->playabilityLoads.first().token.isCancelled());
    platform->playabilityLoads.clear();
    advance(ConnectionWatch::intervalMs);
    EXPECT_EQ(platform->playabilityLoads.size(), 1);
}

TEST_F(EngineTest, ServerThatAnswersAgainResumesTheTrackAtItsPosition)
{
    enum class Way { watch, retry, play };
    for (const auto &[name, way] :
         {std::pair{"the next attempt", Way::watch}, std::pair{"Retry", Way::retry}, std::pair{"Play", Way::play}}) {
        SCOPED_TRACE(name);
        delegate.restoredConnections = 0;
        playReady(makeTrack("a"));
        tick(42);
        player().setStalled(true);
        waitUntilIdle();
        advance(4 * StallWatchdog::rebuildDelayMs + StallWatchdog::graceMs);
        ASSERT_TRUE(engine.isWaitingForConnection());
        EXPECT_DOUBLE_EQ(engine.playbackPosition(), 42);
        player().seeks.clear();
        player().setStalled(false);
        switch (way) {
        case Way::watch: advance(ConnectionWatch::intervalMs); break;
        case Way::retry: engine.retryLostConnection(); break;
        case Way::play:
            engine.togglePlayback();
            EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
            EXPECT_TRUE(engine.isPlaybackRequested());
            break;
        }
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        const auto loaded = platform->playabilityLoads.first().item;
        platform->completePlayability();
        waitUntilIdle();
        EXPECT_EQ(player().currentItem(), loaded) << "the item that answered plays";
        EXPECT_FALSE(engine.isWaitingForConnection());
        EXPECT_EQ(delegate.restoredConnections, 1);
        ASSERT_EQ(player().seeks.size(), 1);
        EXPECT_DOUBLE_EQ(player().seeks.first().first, 42) << "at its position";
        player().completeSeek();
        static_cast<FakePlayerItem *>(loaded.get())->setStatus(PlayerItemStatus::readyToPlay);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
        EXPECT_EQ(engine.playbackErrorMessage(), QString());
        tick(43);
        EXPECT_DOUBLE_EQ(engine.playbackPosition(), 43) << "counting on from where it stalled";
        engine.stopPlayback();
    }
}

// The server answers again but refuses the stream (404, 401, 500): no further attempts, the
// banner goes and the track ends as one that cannot be played; the queue goes on.
TEST_F(EngineTest, ServerThatAnswersButRefusesTheStreamEndsTheWaitAndTheTrack)
{
    for (const auto &[name, byPlay] : {std::pair{"the next attempt", false}, std::pair{"Play", true}}) {
        SCOPED_TRACE(name);
        delegate.restoredConnections = 0;
        delegate.failed = 0;
        play(makeTrack("a"));
        advance(4 * StallWatchdog::rebuildDelayMs);
        ASSERT_TRUE(engine.isWaitingForConnection());
        if (byPlay)
            engine.togglePlayback();
        else
            advance(ConnectionWatch::intervalMs);
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        auto *refused = static_cast<FakePlayerItem *>(platform->playabilityLoads.first().item.get());
        refused->failureKind = PlayerItemFailure::unplayable;
        refused->setStatus(PlayerItemStatus::failed);
        platform->completePlayability(QStringLiteral("The server refused the stream."));
        waitUntilIdle();
        EXPECT_FALSE(engine.isWaitingForConnection());
        EXPECT_EQ(delegate.restoredConnections, 1) << "the connection-loss banner goes";
        EXPECT_EQ(delegate.failed, 1) << "the queue goes on";
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        EXPECT_EQ(engine.playbackErrorMessage(), PlaybackEngine::couldNotPlayMessage("Title a"));
        advance(3 * ConnectionWatch::intervalMs);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "not tried again";
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, WaitForAServerEndsWithPlayThatFindsNothingPauseAnotherTrackOrStop)
{
    const auto loseTheServer = [&] {
        play(makeTrack("a"));
        advance(4 * StallWatchdog::rebuildDelayMs);
        ASSERT_TRUE(engine.isWaitingForConnection());
        platform->playabilityLoads.clear();
    };
    // Play while the server is still away: one attempt, then paused again; the wait goes on.
    loseTheServer();
    engine.togglePlayback();
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    platform->completePlayability(QStringLiteral("Could not establish connection to server."));
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackErrorMessage(), "Could not connect to the server.");
    EXPECT_TRUE(engine.isWaitingForConnection());
    advance(ConnectionWatch::intervalMs);
    EXPECT_EQ(platform->playabilityLoads.size(), 1);

    // Each of these ends the wait: nothing is tried any more.
    const std::pair<const char *, std::function<void()>> endings[] = {
        {"pause during Play's attempt",
         [&] {
             engine.togglePlayback();
             engine.togglePlayback();
         }},
        {"another track", [&] { play(makeTrack("b")); }},
        {"stop", [&] { engine.stopPlayback(); }},
    };
    for (const auto &[name, end] : endings) {
        SCOPED_TRACE(name);
        engine.stopPlayback();
        loseTheServer();
        end();
        waitUntilIdle();
        platform->playabilityLoads.clear();
        EXPECT_FALSE(engine.isWaitingForConnection());
        advance(3 * ConnectionWatch::intervalMs);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty());
    }
}

// A local file that stops delivering has no server to wait for: it is a track that cannot play.
TEST_F(EngineTest, LocalFileThatStaysStalledIsATrackThatCannotPlay)
{
    MediaTrack track = makeTrack("a");
    track.streamURL = QUrl::fromLocalFile(QStringLiteral("/music/a.flac"));
    play(track);
    advance(4 * StallWatchdog::rebuildDelayMs);
    EXPECT_EQ(delegate.failed, 1);
    EXPECT_EQ(delegate.lostConnections, 0);
    EXPECT_FALSE(engine.isWaitingForConnection());
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(engine.playbackErrorMessage(), PlaybackEngine::couldNotPlayMessage("Title a"));
}

TEST_F(EngineTest, FailedItemIsRebuiltAndResumesAtItsPosition)
{
    struct Case {
        double position;
        bool seeks;
    };
    for (const Case &c : {Case{1.0, false}, Case{1.01, true}, Case{42, true}}) {
        SCOPED_TRACE(c.position);
        playReady(makeTrack("a"));
        tick(c.position);
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_FALSE(engine.canSeek());
        auto *failed = &currentItem();
        advance(8000);
        ASSERT_NE(&currentItem(), failed) << "the item was rebuilt";
        EXPECT_EQ(player().seeks.size(), c.seeks ? 1 : 0);
        if (c.seeks) {
            EXPECT_DOUBLE_EQ(player().seeks.first().first, c.position);
            EXPECT_DOUBLE_EQ(engine.playbackPosition(), c.position);
            player().completeSeek();
            waitUntilIdle();
            ASSERT_TRUE(engine.logicalPlaybackAnchor());
            EXPECT_DOUBLE_EQ(engine.logicalPlaybackAnchor()->mediaPositionSeconds, c.position);
        }
        ready();
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
        player().seeks.clear();
        engine.stopPlayback();
    }
}

// A rebuilt item that loads but never gets to the position it resumes at (its server stalls
// again) still stands at that position: the next rebuild resumes there too, not at the start.
TEST_F(EngineTest, RebuildThatNeverReachesItsPositionKeepsItForTheNextOne)
{
    playReady(makeTrack("a"));
    tick(42);
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    advance(8000);
    ASSERT_EQ(player().seeks.size(), 1);
    ready(); // loaded; the seek to 42 s is still under way
    EXPECT_DOUBLE_EQ(engine.playbackPosition(), 42);
    player().completeSeek(false); // the stream stalled again: the seek was given up
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    EXPECT_DOUBLE_EQ(engine.playbackPosition(), 42);
    advance(8000);
    ASSERT_EQ(player().seeks.size(), 1) << "the second rebuild seeks as well";
    EXPECT_DOUBLE_EQ(player().seeks.first().first, 42);
    player().completeSeek();
    ready();
    tick(43);
    EXPECT_DOUBLE_EQ(engine.playbackPosition(), 43);
}

// A stream that fails is rebuilt; an output that cannot open is not: playback pauses and says why.
TEST_F(EngineTest, FailureKindDecidesBetweenRebuildAndPause)
{
    struct Case {
        PlayerItemFailure failure;
        PlaybackState state;
        bool rebuildArmed;
        QString message;
    };
    for (const Case &c : {Case{PlayerItemFailure::connection, PlaybackState::buffering, true, QString()},
                          Case{PlayerItemFailure::noSoundOutput, PlaybackState::paused, false,
                               QStringLiteral("No sound output is available.")}}) {
        SCOPED_TRACE(int(c.failure));
        playReady(makeTrack("a"));
        tick(5);
        delegate.states.clear();
        currentItem().failureKind = c.failure;
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), c.state);
        EXPECT_EQ(delegate.states, QList<PlaybackState>{c.state});
        EXPECT_EQ(engine.isPlaybackRequested(), c.rebuildArmed);
        EXPECT_EQ(engine.hasBufferingRetryTimer(), c.rebuildArmed);
        EXPECT_FALSE(engine.hasDeferredBufferingTransition());
        EXPECT_EQ(engine.playbackErrorMessage(), c.message);
        const auto items = platform->items.size();
        advance(8000);
        EXPECT_EQ(platform->items.size(), items + (c.rebuildArmed ? 1 : 0));
        EXPECT_EQ(engine.playbackState(), c.state);
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, PlayAfterAMissingSoundOutputOpensAFreshItem)
{
    playReady(makeTrack("a"));
    tick(5);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        currentItem().failureKind = PlayerItemFailure::noSoundOutput;
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        ASSERT_EQ(engine.playbackState(), PlaybackState::paused);
        auto *failed = &currentItem();
        engine.togglePlayback();
        waitUntilIdle();
        ASSERT_NE(&currentItem(), failed) << "a failed item never plays again";
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_EQ(engine.playbackErrorMessage(), "No sound output is available.") << "until playback succeeds";
        ASSERT_EQ(player().seeks.size(), 1);
        EXPECT_DOUBLE_EQ(player().seeks.first().first, 5) << "it resumes where it stopped";
        player().completeSeek();
        waitUntilIdle();
    }
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
    EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
}

// A stream that is not there or is no audio is not rebuilt: playback stops on it at once and
// says which track could not be played; asked to play, the queue is told to go on.
TEST_F(EngineTest, UnplayableTrackStopsAtOnceWithANotice)
{
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "restored preview" : "asked to play");
        LogCapture::clear();
        delegate.failed = 0;
        if (preview) {
            engine.preparePreviewTrack(makeTrack("a"));
            waitUntilIdle();
        } else {
            play(makeTrack("a"));
        }
        delegate.states.clear();
        currentItem().failureKind = PlayerItemFailure::unplayable;
        currentItem().error = QStringLiteral("Resource not found.");
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        // Qt 6.4 compares a cleared list with an empty literal through memcmp on a null pointer,
        // undefined behaviour that stops the sanitized build: an empty list is asked as such.
        if (preview)
            EXPECT_EQ(delegate.states.size(), 0);
        else
            EXPECT_EQ(delegate.states, QList<PlaybackState>{PlaybackState::paused});
        EXPECT_FALSE(engine.isPlaybackRequested());
        EXPECT_EQ(engine.playbackErrorMessage(), QStringLiteral("Could not play \u201CTitle a\u201D."));
        EXPECT_EQ(delegate.failed, preview ? 0 : 1);
        EXPECT_EQ(delegate.finished, 0);
        EXPECT_FALSE(engine.hasBufferingRetryTimer());
        EXPECT_FALSE(engine.hasDeferredBufferingTransition());
        EXPECT_EQ(LogCapture::matching("Could not play Title a: Resource not found.").size(), 1);
        const auto items = platform->items.size();
        advance(60000);
        EXPECT_EQ(platform->items.size(), items) << "nothing is rebuilt";
        EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        engine.resetForNewTrack();
        EXPECT_EQ(engine.playbackErrorMessage(), QString());
    }
}

TEST_F(EngineTest, NoticeOfAnUnplayableTrackLastsUntilAnotherTrackSounds)
{
    const auto failCurrent = [&] {
        currentItem().failureKind = PlayerItemFailure::unplayable;
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
    };
    // As the queue does: the track after it plays.
    delegate.onFailedTrack = [&] {
        engine.setCurrentTrack(makeTrack("b"));
        tasks.push_back(engine.playCurrentTrack());
    };
    play(makeTrack("a"));
    failCurrent();
    ASSERT_EQ(engine.currentTrack()->id, "b");
    EXPECT_EQ(engine.playbackErrorMessage(), QStringLiteral("Could not play \u201CTitle a\u201D."))
        << "the notice tells why b loads";
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(engine.playbackErrorMessage(), QString()) << "b sounds: the notice of a is over";
    play(makeTrack("c"));
    EXPECT_EQ(engine.playbackErrorMessage(), QString());

    // The end of the queue: nothing goes on, and the next track asked for ends the notice.
    delegate.onFailedTrack = nullptr;
    failCurrent();
    EXPECT_EQ(engine.playbackErrorMessage(), QStringLiteral("Could not play \u201CTitle c\u201D."));
    play(makeTrack("d"));
    EXPECT_EQ(engine.playbackErrorMessage(), QString());

    // Play on the failed track tries a fresh item; when it plays, the notice goes.
    failCurrent();
    auto *failed = &currentItem();
    engine.togglePlayback();
    waitUntilIdle();
    ASSERT_NE(&currentItem(), failed);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
    EXPECT_EQ(delegate.failed, 3);
}

TEST_F(EngineTest, FailureOfTheItemANewerPreparationReplacesIsNotTheNewTracks)
{
    playReady(makeTrack("a"));
    auto service = holdLoudness("b");
    play(makeTrack("b")); // waits for its loudness while a's item is still in the player
    currentItem().failureKind = PlayerItemFailure::unplayable;
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
    EXPECT_TRUE(engine.isPlaybackRequested());
    Q_EMIT service->released();
    waitUntilIdle();
    ready();
    EXPECT_EQ(engine.currentTrack()->id, "b");
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, RebuildDropsOnlyThePrebufferOfTheSameTrack)
{
    // b is prebuffered while it is already current (its load finished after it started).
    playReady(makeTrack("a"));
    engine.prebufferNextTrack(makeTrack("b"));
    play(makeTrack("b"));
    platform->completePlayability();
    waitUntilIdle();
    ASSERT_EQ(engine.prebufferedTrackID(), "b");
    advance(8000);
    EXPECT_EQ(engine.bufferingRetryCount(), 1);
    EXPECT_FALSE(engine.prebufferedTrackID());

    engine.prebufferNextTrack(makeTrack("c"));
    platform->completePlayability();
    waitUntilIdle();
    advance(8000);
    EXPECT_EQ(engine.bufferingRetryCount(), 2);
    EXPECT_EQ(engine.prebufferedTrackID(), "c");
}

TEST_F(EngineTest, ProgressResetsTheRebuildCount)
{
    play(makeTrack("a"));
    advance(8000);
    ASSERT_EQ(engine.bufferingRetryCount(), 1);
    ready();
    tick(3);
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, PausedEngineArmsNoTimer)
{
    play(makeTrack("a", 180000));
    player().autoTick = true;
    ready();
    platform->completeDuration({180, std::nullopt});
    advance(3000);
    EXPECT_EQ(engine.playbackPosition(), 3) << "the player ticks while it plays";
    engine.togglePlayback();
    waitUntilIdle();
    EXPECT_FALSE(player().isTicking());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

} // namespace
} // namespace lunavo::testing

#include "PlaybackEngineTest.moc"
