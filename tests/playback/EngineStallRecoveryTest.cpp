/*
 * Drives the playback engine through stalls, failed items, lost servers and late track lengths,
 * using a fake player and a clock that moves only when told to. A test usually starts a track
 * through the fixture, makes the fake player or its item report trouble, advances the clock to a
 * deadline and then checks the engine's state, its timers, the delegate's counters and the
 * captured log. The fixture's helpers let pending work run after each step, so the order of the
 * steps is part of what is tested. Loops reuse one engine, player and delegate, so they stop
 * playback and reset counters or lists between rounds.
 */
#include "EngineTestFixture.h"

namespace lunavo::testing {
namespace {

// Stall recovery.

TEST_F(EngineTest, StallWhileNotPlayingShowsBufferingAtOnce)
{
    // The grace exists to keep a playing track from flickering into buffering. With nothing
    // playing there is nothing to protect, so the stall shows directly and no deferred transition
    // may be left pending.
    for (const PlaybackState shown : {PlaybackState::paused, PlaybackState::stopped}) {
        playReady(makeTrack("a"));
        engine.setPlaybackState(shown);
        player().setStalled(true);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_FALSE(engine.hasDeferredBufferingTransition());
        // The engine is shared by both rounds; stopping here keeps the buffering state of the
        // first from leaking into the second.
        engine.stopPlayback();
    }
}

// A stall during playback is shown only after 1.5 s, and only if the player has neither recovered
// nor made progress less than 2 s before that moment.
TEST_F(EngineTest, GraceBeforeBuffering)
{
    // The sign of progressAtMs chooses the path: negative ticks before the stall, positive ticks
    // during the grace. Zero would tick nowhere and behave like a track that never progressed. A
    // positive value also takes precedence over resumesAtMs, so a case should not set both.
    struct Case {
        const char *name;
        std::optional<qint64> progressAtMs; // relative to the stall report
        std::optional<qint64> resumesAtMs;
        PlaybackState expected;
    };
    // The two negative cases sit on either side of the limit. Progress 400 ms before the stall is
    // 400 + 1500 = 1900 ms old when the grace ends and still counts as playing; 500 ms before
    // gives 2000 ms, which no longer does.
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
            // The tick goes one second beyond the player's present time, so the engine sees a
            // position that really moved.
            tick(player().time + 1);
            advance(-*c.progressAtMs);
        }
        player().setStalled(true);
        waitUntilIdle();
        // Whatever the final outcome, the state must not change at the moment of the stall report;
        // only the deferred transition may appear.
        EXPECT_EQ(engine.playbackState(), PlaybackState::playing) << "the grace runs first";
        EXPECT_TRUE(engine.hasDeferredBufferingTransition());
        if (c.progressAtMs && *c.progressAtMs > 0) {
            advance(*c.progressAtMs);
            tick(player().time + 1);
            // Every branch adds up to exactly 1500 ms after the stall. For progress at 500 ms,
            // 1000 ms are left here, so the progress is 1 s old when the grace ends.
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

// A player may report the same waiting status repeatedly. If each report restarted the grace, a
// stream of them could put off buffering without end.
TEST_F(EngineTest, SecondStallReportDoesNotRestartTheGrace)
{
    playReady(makeTrack("a"));
    player().setStalled(true);
    waitUntilIdle();
    advance(1000);
    // The repeated report comes at 1000 ms. A restarted grace would end at 2500 ms, so the check
    // at 1500 ms tells the two behaviours apart.
    player().repeatStatus();
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    advance(500);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering) << "the first grace still ends at 1.5 s";
}

// The stall timer belongs to the track it was armed for. Left alive across a track change, it
// would rebuild an item that plays well.
TEST_F(EngineTest, StallTimerOfAnOlderTrackDoesNothing)
{
    play(makeTrack("a"));
    ASSERT_TRUE(engine.hasBufferingRetryTimer());
    // Half of a's 8 s delay passes before b starts. The later 8 s therefore run past a's deadline,
    // 4 s into b, and up to the moment a timer armed at b's start would be due.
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
    // At 9.9 s of a 10 s track the player is still running normally, so no watch timer is armed
    // yet; the one seen below comes from the pause alone.
    tick(9.9);
    ASSERT_FALSE(engine.hasBufferingRetryTimer());
    // The player stops by itself at the end of the item while playback is still requested.
    player().pause();
    // Only the player paused, not the engine: playback is still requested, so the engine keeps
    // showing playing.
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_TRUE(engine.hasBufferingRetryTimer()) << "a paused player with a ready item is watched";
    const auto items = platform->items.size();
    advance(8000);
    EXPECT_EQ(platform->items.size(), items) << "a player that does not look stalled is not rebuilt and replayed";
    EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
}

// When the grace runs out, the player's actual condition decides, not the last report the engine
// has received.
TEST_F(EngineTest, GraceEndsQuietlyWhenThePlayerNoLongerWaits)
{
    playReady(makeTrack("a"));
    player().setStalled(true);
    waitUntilIdle();
    ASSERT_TRUE(engine.hasDeferredBufferingTransition());
    advance(1000);
    // The player plays again; its report is still on its way when the grace ends.
    player().setStalled(false);
    // The clock is advanced directly because the fixture's advance() would also let the pending
    // report arrive. This way the grace ends first, at 1000 + 500 = 1500 ms, and the report
    // follows with waitUntilIdle().
    clock.advance(500);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    waitUntilIdle();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

// The rebuild count belongs to one run of trouble. Carried past the end of the queue, it would
// leave the next track one rebuild out of three.
TEST_F(EngineTest, PauseAtEndOfQueueGivesTheNextTrackItsRebuildsAgain)
{
    play(makeTrack("a"));
    // Each 8 s step triggers one rebuild, since the item never becomes ready.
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
    // Without a length of its own the track makes the engine ask the player layer for one; this
    // lookup is left open across the track change.
    ASSERT_EQ(platform->durationLoads.size(), 1);
    engine.setCurrentTrack(makeTrack("b", std::nullopt));
    ASSERT_TRUE(platform->completeDuration({200, std::nullopt}));
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    // Neither the track nor a lookup has given b a length, and an unknown length reads as 0.
    EXPECT_EQ(engine.playbackDuration(), 0);
    // The log line shows that the answer for a did arrive and was turned away. The empty duration
    // alone would also fit an answer that never reached the engine.
    EXPECT_EQ(LogCapture::matching("Ignored stale duration result for a: new=3:20.000 (200.000s) source=streamQuery")
                  .size(),
              1);
}

// Both preparations carry the same track id, so comparing ids cannot tell their answers apart; the
// engine has to know which preparation asked.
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
    // The second lookup is now the oldest one open, and its 210 s are taken. The differing lengths
    // show which answer was used.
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
    // The loudness is held only from here on, so the first preparation could finish and start its
    // lookup while the second stops halfway.
    auto service = holdLoudness("a");
    play(makeTrack("a", std::nullopt));
    // The one open lookup is still the earlier preparation's; the new one has not come far enough
    // to start its own.
    ASSERT_EQ(platform->durationLoads.size(), 1) << "the new preparation still waits";
    ASSERT_TRUE(platform->completeDuration({200, std::nullopt}));
    waitUntilIdle();
    EXPECT_FALSE(engine.resolvedPlaybackDuration());
    EXPECT_EQ(engine.playbackDuration(), 0);
    // The early answer must not even be logged as loaded, since nothing took it.
    EXPECT_TRUE(LogCapture::matching("Loaded asset duration").isEmpty());

    // Releasing the loudness lets the waiting preparation go on to its item and its lookup.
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
    // The item is never made ready, so the stall delay counts from the start of the track without
    // a grace before it.
    play(makeTrack("a"));
    // The rebuilds fall at 8, 16 and 24 s. The state stays buffering throughout, as recovery is
    // still under way.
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
    // Clearing the list here leaves room for exactly one entry, the change to paused when recovery
    // is given up.
    delegate.states.clear();
    // The last delay ends at 32 s. One millisecond before that the engine must still be buffering,
    // which pins the conclusion to the full delay.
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
    // A lost server is not a failed track: the delegate's failure call would make the queue move
    // on, while here the track stays current and waits.
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_TRUE(engine.isWaitingForConnection());
    EXPECT_EQ(LogCapture::matching("Gave up on Title a after 3 rebuilds").size(), 1);

    // The server is tried quietly every 10 s while it stays away.
    for (int round = 0; round < 2; ++round) {
        // One millisecond short of the interval nothing may be tried; in the second round this
        // also shows that the interval counts anew after a failed attempt.
        advance(ConnectionWatch::intervalMs - 1);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty());
        advance(1);
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        EXPECT_EQ(platform->playabilityLoads.first().item->url(), makeTrack("a").streamURL);
        platform->completePlayability(QStringLiteral("Could not establish connection to server."));
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        // The list has not grown, so failed attempts do not report a state to the delegate again.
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

// However the wait ends, by the timer, Retry or Play, the same recovery must follow: the item that
// answered is used and playback resumes where it stalled.
TEST_F(EngineTest, ServerThatAnswersAgainResumesTheTrackAtItsPosition)
{
    enum class Way { watch, retry, play };
    for (const auto &[name, way] :
         {std::pair{"the next attempt", Way::watch}, std::pair{"Retry", Way::retry}, std::pair{"Play", Way::play}}) {
        SCOPED_TRACE(name);
        // The delegate outlives the round, and each round expects exactly one restored connection.
        delegate.restoredConnections = 0;
        playReady(makeTrack("a"));
        tick(42);
        player().setStalled(true);
        waitUntilIdle();
        // This track was playing, so the time allows for the grace before the four delays. Tracks
        // that never became ready need only the four.
        advance(4 * StallWatchdog::rebuildDelayMs + StallWatchdog::graceMs);
        ASSERT_TRUE(engine.isWaitingForConnection());
        EXPECT_DOUBLE_EQ(engine.playbackPosition(), 42);
        // The rebuilds have asked for seeks of their own; without them the single seek counted
        // below is the one made by the recovery.
        player().seeks.clear();
        player().setStalled(false);
        switch (way) {
        // Only this way needs the clock. Retry and Play must start an attempt at once, which is
        // why no time passes in their branches.
        case Way::watch: advance(ConnectionWatch::intervalMs); break;
        case Way::retry: engine.retryLostConnection(); break;
        case Way::play:
            engine.togglePlayback();
            EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
            EXPECT_TRUE(engine.isPlaybackRequested());
            break;
        }
        ASSERT_EQ(platform->playabilityLoads.size(), 1);
        // Kept before the load completes, so that the item can be compared with the one the player
        // ends up with and be made ready later.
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
        // The failure kind is set before the status turns to failed, so the engine finds it when
        // it looks into the failure. The kind, not the message, separates a refusal from a server
        // that is still away.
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
        // Three intervals would be enough for three more attempts if the wait were still running.
        advance(3 * ConnectionWatch::intervalMs);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "not tried again";
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, WaitForAServerEndsWithPlayThatFindsNothingPauseAnotherTrackOrStop)
{
    // Brings the engine to the waiting state with no attempt open, so that the loads counted
    // afterwards come from the step under test.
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
    // The failed attempt made by Play does not use up the wait: the next one follows after an
    // ordinary interval.
    advance(ConnectionWatch::intervalMs);
    EXPECT_EQ(platform->playabilityLoads.size(), 1);

    // Each of these ends the wait: nothing is tried any more.
    const std::pair<const char *, std::function<void()>> endings[] = {
        {"pause during Play's attempt",
         [&] {
             // The first toggle starts an attempt; the second takes the request back while it is
             // open. That ends the whole wait and not just this attempt, as the user no longer
             // wants playback.
             engine.togglePlayback();
             engine.togglePlayback();
         }},
        {"another track", [&] { play(makeTrack("b")); }},
        {"stop", [&] { engine.stopPlayback(); }},
    };
    for (const auto &[name, end] : endings) {
        SCOPED_TRACE(name);
        // The previous ending may have left b loading, so each round starts from a stopped engine.
        engine.stopPlayback();
        loseTheServer();
        end();
        waitUntilIdle();
        // The pause case leaves its own attempt in the list. Removing it makes the final check
        // count only attempts begun after the ending.
        platform->playabilityLoads.clear();
        EXPECT_FALSE(engine.isWaitingForConnection());
        advance(3 * ConnectionWatch::intervalMs);
        EXPECT_TRUE(platform->playabilityLoads.isEmpty());
    }
}

// The next track waiting for its loudness factor ends the wait for the server of the one before:
// a failed attempt at that server would otherwise leave the next track paused once it is ready.
TEST_F(EngineTest, ANextTrackWaitingForItsLoudnessEndsTheWaitForTheServerBefore)
{
    // Only b is held, so a still prepares normally and can lose its server.
    auto service = holdLoudness("b");
    play(makeTrack("a"));
    advance(4 * StallWatchdog::rebuildDelayMs);
    ASSERT_TRUE(engine.isWaitingForConnection());
    platform->playabilityLoads.clear();
    // From here b is current but has no item yet. The wait for a must end now, not when b's
    // preparation completes.
    play(makeTrack("b"));
    advance(3 * ConnectionWatch::intervalMs);
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "the server of a is not tried";
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(engine.currentTrack()->id, "b");
    // The request to play b survives the end of the wait for a, so b starts once it is ready.
    EXPECT_TRUE(engine.isPlaybackRequested());
    EXPECT_FALSE(engine.isWaitingForConnection());
}

// A local file that stops delivering has no server to wait for: it is a track that cannot play.
TEST_F(EngineTest, LocalFileThatStaysStalledIsATrackThatCannotPlay)
{
    MediaTrack track = makeTrack("a");
    // The URL is all that differs from the tracks above, so it alone turns the same 32 s without
    // data into a failed track instead of a lost connection.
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
    // A resume seeks only beyond 1 s: at 1.0 the rebuilt item simply starts over, at 1.01 it
    // seeks. Both sides of the limit are covered.
    for (const Case &c : {Case{1.0, false}, Case{1.01, true}, Case{42, true}}) {
        SCOPED_TRACE(c.position);
        playReady(makeTrack("a"));
        tick(c.position);
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        // Nothing can be played or seeked in the failed item, so buffering shows without a grace
        // and seeking is off until the rebuild is ready.
        EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
        EXPECT_FALSE(engine.canSeek());
        auto *failed = &currentItem();
        advance(8000);
        ASSERT_NE(&currentItem(), failed) << "the item was rebuilt";
        EXPECT_EQ(player().seeks.size(), c.seeks ? 1 : 0);
        if (c.seeks) {
            EXPECT_DOUBLE_EQ(player().seeks.first().first, c.position);
            // The position is already reported while the seek is open, so it does not jump back to
            // 0 during the rebuild.
            EXPECT_DOUBLE_EQ(engine.playbackPosition(), c.position);
            player().completeSeek();
            waitUntilIdle();
            // Once the seek completes, the anchor from which the engine counts its position must
            // also stand at the resumed position and not at the start.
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
    // An unfinished seek must not count as arrival. If the engine took the new item's own position
    // instead, the second rebuild would start from the beginning.
    player().completeSeek(false); // the stream stalled again: the seek was given up
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    EXPECT_DOUBLE_EQ(engine.playbackPosition(), 42);
    advance(8000);
    // Completed seeks leave the fake's list, so the single entry belongs to the second rebuild.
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
        // A full stall delay shows the consequence: one new item for the lost connection, none for
        // the missing output, and the state unchanged in both.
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
    // The second round fails the fresh item before it has played at all. No tick comes in between,
    // so the 5 s must be carried over from the first failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        currentItem().failureKind = PlayerItemFailure::noSoundOutput;
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        ASSERT_EQ(engine.playbackState(), PlaybackState::paused);
        auto *failed = &currentItem();
        // No time is advanced: Play opens the fresh item itself instead of waiting for a stall
        // delay.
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
    // Opening an item at the user's request is not an automatic rebuild and is not logged as one.
    EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
}

// A stream that is not there or is no audio is not rebuilt: playback stops on it at once and
// says which track could not be played; asked to play, the queue is told to go on.
TEST_F(EngineTest, UnplayableTrackStopsAtOnceWithANotice)
{
    // A restored preview shows the same notice, but nobody asked for playback: the engine was
    // already paused, so no state is reported and the queue is not told to go on.
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "restored preview" : "asked to play");
        // Both rounds log the same message and each expects it exactly once, so the log starts
        // empty.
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
        // A minute is well past the 32 s that three rebuilds and the last delay would take.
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
        // This runs inside the engine's failure callback, so the engine is given a new track and
        // started again while it is still handling the failure of the old one.
        engine.setCurrentTrack(makeTrack("b"));
        tasks.push_back(engine.playCurrentTrack());
    };
    play(makeTrack("a"));
    failCurrent();
    // The queue has already moved on, yet the notice still names a; preparing b must not wipe it.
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
    // This is d, the third track to fail here. The queue hook is off, so d stays current and Play
    // acts on it.
    auto *failed = &currentItem();
    engine.togglePlayback();
    waitUntilIdle();
    ASSERT_NE(&currentItem(), failed);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
    // The three failures are those of a, c and d, each reported once.
    EXPECT_EQ(delegate.failed, 3);
}

TEST_F(EngineTest, FailureOfTheItemANewerPreparationReplacesIsNotTheNewTracks)
{
    playReady(makeTrack("a"));
    // Held before b starts, so that b waits and the player keeps a's item.
    auto service = holdLoudness("b");
    play(makeTrack("b")); // waits for its loudness while a's item is still in the player
    currentItem().failureKind = PlayerItemFailure::unplayable;
    currentItem().setStatus(PlayerItemStatus::failed);
    waitUntilIdle();
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
    // Had the failure been taken for b's, the request to play would be gone and b would stay
    // silent after its loudness arrives.
    EXPECT_TRUE(engine.isPlaybackRequested());
    Q_EMIT service->released();
    waitUntilIdle();
    // The player now holds b's item, so this makes b ready, not the failed one.
    ready();
    EXPECT_EQ(engine.currentTrack()->id, "b");
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, RebuildDropsOnlyThePrebufferOfTheSameTrack)
{
    // b is prebuffered while it is already current (its load finished after it started).
    playReady(makeTrack("a"));
    // The load is left open until b is already current, which is how a prebuffer can end up
    // holding the track that is playing.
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
    // This second rebuild is again b's. The prebuffer now holds c, which the trouble with b does
    // not concern, so it is kept.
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
    // Real progress ends the run of trouble, so a later stall has all three rebuilds available
    // again.
    tick(3);
    EXPECT_EQ(engine.bufferingRetryCount(), 0);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

TEST_F(EngineTest, PausedEngineArmsNoTimer)
{
    play(makeTrack("a", 180000));
    // Switched on before the item is ready, so the fake reports positions as the clock runs and
    // the 3 s below need no manual ticks.
    player().autoTick = true;
    ready();
    platform->completeDuration({180, std::nullopt});
    advance(3000);
    EXPECT_EQ(engine.playbackPosition(), 3) << "the player ticks while it plays";
    engine.togglePlayback();
    waitUntilIdle();
    EXPECT_FALSE(player().isTicking());
    // The clock is shared by the engine and the fake player, so a count of 0 covers the watchdog,
    // the grace and the player's ticking together.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

} // namespace
} // namespace lunavo::testing
