#include "EngineTestFixture.h"

#include <algorithm>

namespace lunavo::testing {
namespace {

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

// The user picks b while a plays; b's loudness is still being looked up, so a's item is still
// the player's and goes on reporting. None of that is b's: a's end does not have the queue go
// past b, a's readiness does not give b a length, a stall of a does not rebuild b before it
// was prepared, and a's time is not b's position.
TEST_F(EngineTest, WhatTheOldItemReportsWhileTheNextTrackIsPreparedIsNotTheNextTracks)
{
    enum class Report { end, ready, stall, tick };
    const std::pair<const char *, Report> cases[]
        = {{"end", Report::end}, {"ready", Report::ready}, {"stall", Report::stall}, {"tick", Report::tick}};
    // The queue goes on to c at each end, as the queue manager does.
    delegate.onFinishedTrack = [&] {
        engine.setCurrentTrack(makeTrack("c"));
        tasks.push_back(engine.playCurrentTrack(TrackStart::afterEnd));
    };
    const MediaTrack a = makeTrack("a", 180000);
    const MediaTrack b = makeTrack("b", 240000);
    for (const auto &[name, report] : cases) {
        SCOPED_TRACE(name);
        engine.clearLoudnessCache();
        auto service = holdLoudness("b");
        service->gains.insert("b", -20.0f);
        delegate.finished = 0;
        if (report == Report::ready)
            play(a); // its item gets ready only while b is prepared
        else
            playReady(a);
        tick(1);
        play(b);
        const auto positionReports = delegate.positions.size();
        switch (report) {
        case Report::end:
            currentItem().playToEnd();
            waitUntilIdle();
            break;
        case Report::ready: ready(); break;
        case Report::stall:
            player().setStalled(true);
            waitUntilIdle();
            advance(StallWatchdog::rebuildDelayMs);
            player().setStalled(false);
            break;
        case Report::tick: tick(42); break;
        }
        EXPECT_EQ(delegate.finished, 0);
        EXPECT_EQ(engine.currentTrack()->id, "b");
        EXPECT_EQ(engine.playbackDuration(), 180) << "b's length waits for b's item";
        EXPECT_EQ(engine.playbackPosition(), 1);
        EXPECT_EQ(delegate.positions.size(), positionReports);
        EXPECT_EQ(engine.bufferingRetryCount(), 0);
        EXPECT_EQ(player().currentItem()->url(), a.streamURL) << "nothing of b reached the player";

        Q_EMIT service->released();
        waitUntilIdle();
        ready();
        EXPECT_EQ(engine.currentTrack()->id, "b");
        EXPECT_EQ(player().currentItem()->url(), b.streamURL);
        EXPECT_NEAR(player().volumesAtReplace.last(), 0.1f, 1e-4) << "b starts at its own volume";
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
        EXPECT_EQ(engine.playbackDuration(), 240);
        EXPECT_EQ(delegate.finished, 0);
        engine.resetForNewTrack();
    }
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

// A pause holds whatever the queue does meanwhile. Before, a pause given while the next track
// was prepared was undone when the preparation ended, and a track that still sounded to its end
// after a pause had the queue play the next one.
TEST_F(EngineTest, APauseHoldsWhileTheQueueMovesOn)
{
    auto service = holdLoudness("b");
    playReady(makeTrack("a"));
    play(makeTrack("b"));
    engine.togglePlayback();
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(engine.currentTrack()->id, "b");
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused) << "paused while b was prepared";
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(player().playCalls, 1);

    // The queue plays the next track at each end, as the queue manager does.
    const QStringList order{"b", "c", "d"};
    delegate.onFinishedTrack = [&] {
        const qsizetype at = order.indexOf(engine.currentTrack()->id);
        engine.setCurrentTrack(makeTrack(order.value(at + 1, "d")));
        tasks.push_back(engine.playCurrentTrack(TrackStart::afterEnd));
    };
    engine.togglePlayback();
    ready();
    ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
    engine.togglePlayback();
    // What the output had sent before the pause sounded to the end of the track; c's loudness
    // is still being looked up.
    service->held.insert("c");
    currentItem().playToEnd();
    waitUntilIdle();
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(engine.currentTrack()->id, "c");
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused) << "c waits, paused";
    EXPECT_FALSE(engine.isPlaybackRequested());
    // Play before c is ready: c starts when it is, not b again.
    engine.togglePlayback();
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_EQ(player().playCalls, 2);
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(player().currentItem()->url(), makeTrack("c").streamURL);
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(player().playCalls, 3);
    // An end heard while playing goes on playing.
    currentItem().playToEnd();
    waitUntilIdle();
    EXPECT_EQ(engine.currentTrack()->id, "d");
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_EQ(player().playCalls, 4);
}

// While the queue asks a server for the track after one that ended, the ended track stays the
// player's: Play waits for the next one instead of playing the ended one again from its start.
TEST_F(EngineTest, PlayWhileTheQueueFindsTheNextTrackWaitsForIt)
{
    playReady(makeTrack("a"));
    currentItem().playToEnd();
    waitUntilIdle();
    ASSERT_EQ(delegate.finished, 1);
    engine.togglePlayback();
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    engine.togglePlayback();
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_EQ(player().playCalls, 1) << "the ended track is not played again";

    engine.setCurrentTrack(makeTrack("b"));
    tasks.push_back(engine.playCurrentTrack(TrackStart::afterEnd));
    waitUntilIdle();
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(player().playCalls, 2);

    // At the end of the queue the engine pauses there; Play then starts the track again.
    currentItem().playToEnd();
    waitUntilIdle();
    engine.pauseAtEndOfQueue();
    engine.togglePlayback();
    EXPECT_EQ(player().playCalls, 3);
}

// The next track waits for its loudness factor while the player still holds the item of the
// track before: one that cannot be played, or one that played until the user paused. Play in
// that wait asks for the next track: nothing starts until its item is in the player, and that
// item reaches it once, at its own volume.
TEST_F(EngineTest, PlayWhileTheNextTrackIsPreparedStartsThatTrackOnce)
{
    enum class Before { failed, paused };
    const std::pair<const char *, Before> cases[]
        = {{"the track before failed", Before::failed}, {"the track before was paused", Before::paused}};
    const MediaTrack a = makeTrack("a");
    const MediaTrack b = makeTrack("b");
    for (const auto &[name, before] : cases) {
        SCOPED_TRACE(name);
        engine.clearLoudnessCache();
        auto service = holdLoudness("b");
        service->gains.insert("b", -20.0f);
        if (before == Before::failed) {
            play(a);
            failCurrentTrackGoingOnTo(b);
        } else {
            playReady(a);
            play(b);
        }
        ASSERT_EQ(engine.currentTrack()->id, "b");
        if (engine.playbackState() != PlaybackState::paused)
            engine.togglePlayback();
        ASSERT_EQ(engine.playbackState(), PlaybackState::paused);
        const int playCalls = player().playCalls;
        const auto itemsMade = platform->items.size();

        // Play at once after the pause: the player may report that pause only after this Play.
        engine.togglePlayback();
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_TRUE(engine.isPlaybackRequested());
        EXPECT_EQ(player().playCalls, playCalls) << "the item of the track before is not started";
        EXPECT_EQ(platform->items.size(), itemsMade) << "no item of b before its volume is known";
        EXPECT_EQ(player().currentItem()->url(), a.streamURL);

        Q_EMIT service->released();
        waitUntilIdle();
        ready();
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
        EXPECT_EQ(player().playCalls, playCalls + 1);
        EXPECT_EQ(player().currentItem()->url(), b.streamURL);
        EXPECT_EQ(std::count_if(player().replacedItems.cbegin(), player().replacedItems.cend(),
                                [&](const auto &item) { return item->url() == b.streamURL; }),
                  1)
            << "b starts once";
        EXPECT_NEAR(player().volumesAtReplace.last(), 0.1f, 1e-4) << "b starts at its own volume";
        engine.resetForNewTrack();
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

} // namespace
} // namespace lunavo::testing
