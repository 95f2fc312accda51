#include "QueueTestSupport.h"

#include <QRegularExpression>

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;

class QueueEditTest : public QueueFixture {
protected:
    // A server queue of `ids` with `currentID` current (index by the kept-track rule).
    void playServerQueue(const QStringList &ids, const QString &currentID)
    {
        service->serverQueues = true;
        const PlayQueueSnapshot snapshot = makeSnapshot(7, serverTracks(ids), currentID);
        service->snapshot = [snapshot](const QString &) { return snapshot; };
        queue.playPlaylist(MediaPlaylist{u"1"_s, u"List"_s, int(ids.size())});
        waitUntilIdle();
        service->calls.clear();
        changes = 0;
    }
    // Server queue 7 of a..d with b current, and `edit` sent to it with its answer held (queue 8
    // of x..z to a new play, queue 7 as d, c, a and shuffled to anything else).
    void holdAnEditOfServerQueue7(const std::function<void()> &edit)
    {
        playServerQueue({"a", "b", "c", "d"}, u"b"_s);
        library.setLibraryLoadError(std::nullopt);
        service->snapshot = [](const QString &call) {
            if (call.startsWith(u"createPlaylistPlayQueue"_s))
                return makeSnapshot(8, serverTracks({"x", "y", "z"}), u"x"_s);
            return makeSnapshot(7, serverTracks({"d", "c", "a"}), u"a"_s, -1, true);
        };
        service->hold = true;
        edit();
        waitUntilIdle();
        ASSERT_EQ(service->heldCount(), 1);
        service->hold = false;
    }
    // The three lists agree and the index points at `currentID`.
    void expectConsistent(const QString &currentID)
    {
        EXPECT_EQ(idsOf(queue.visiblePlayQueue()), order());
        EXPECT_EQ(current(), currentID);
    }
};

TEST_F(QueueEditTest, SelectPlaysTheTappedTrackWithoutAChangeCallback)
{
    queue.selectPlayQueueTrack(u"a"_s); // empty queue
    playLocal({"a", "b", "c"}, u"a"_s);
    engine.togglePlayback(); // paused
    for (const QString &id : {u"a"_s, u"zz"_s}) {
        queue.selectPlayQueueTrack(id);
        waitUntilIdle();
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused) << "neither restarted nor resumed";
    }
    queue.selectPlayQueueTrack(u"c"_s);
    EXPECT_EQ(queue.currentQueueIndex(), 2);
    waitUntilIdle();
    EXPECT_EQ(engineTrack(), u"c"_s);
    EXPECT_TRUE(engine.isPlaybackRequested()) << "playback starts even when it was paused";
    EXPECT_EQ(changes, 0);
}

TEST_F(QueueEditTest, LocalRemoval)
{
    struct Case {
        const char *name;
        QString current;
        QString removed;
        QStringList order;
        QString currentAfter;
        QString playing; // the engine's track afterwards
    };
    const QList<Case> cases{
        {"played track", u"c"_s, u"a"_s, {"b", "c", "d"}, u"c"_s, u"c"_s},
        {"upcoming track", u"b"_s, u"c"_s, {"a", "b", "d"}, u"b"_s, u"b"_s},
        {"current track", u"b"_s, u"b"_s, {"a", "c", "d"}, u"c"_s, u"c"_s},
        {"current last track", u"d"_s, u"d"_s, {"a", "b", "c"}, u"c"_s, u"c"_s},
        {"unknown id", u"b"_s, u"zz"_s, {"a", "b", "c", "d"}, u"b"_s, u"b"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playLocal({"a", "b", "c", "d"}, c.current);
        queue.removePlayQueueTrack(c.removed);
        waitUntilIdle();
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(canonical(), c.order);
        expectConsistent(c.currentAfter);
        EXPECT_EQ(engineTrack(), c.playing);
        EXPECT_EQ(changes, c.removed == u"zz"_s ? 0 : 1)
            << "a removal announces the change; an unknown id is no change";
    }
    // The next track is prebuffered after the removal of an upcoming one.
    playLocal({"a", "b", "c", "d"}, u"a"_s);
    queue.removePlayQueueTrack(u"b"_s);
    EXPECT_EQ(prebuffered(), u"c"_s);

    // The only track: an empty queue and a reset engine.
    playLocal({"a"}, u"a"_s);
    queue.removePlayQueueTrack(u"a"_s);
    EXPECT_TRUE(queue.visiblePlayQueue().isEmpty());
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    EXPECT_FALSE(engine.currentTrack());
    EXPECT_EQ(engine.playbackState(), PlaybackState::stopped);
}

TEST_F(QueueEditTest, RepeatedTracksStayInStepThroughRemovals)
{
    // "a" stands three times; shuffle on makes the play order differ from the canonical one.
    playLocal({"a", "b", "a", "c", "a"}, u"b"_s);
    queue.toggleShuffle();
    ASSERT_EQ(order(), QStringList({"b", "a", "c", "a", "a"}));
    queue.removePlayQueueTrack(u"a"_s); // the first copy in play order, right after the current track
    EXPECT_EQ(order(), QStringList({"b", "c", "a", "a"}));
    // That row was drawn from the second place of "a" in the canonical order: that copy goes.
    EXPECT_EQ(canonical(), QStringList({"a", "b", "c", "a"})) << "the row's own copy goes from the canonical order";
    expectConsistent(u"b"_s);
    EXPECT_EQ(queue.nextTrack()->id, u"c"_s) << "the Up next mark follows";
    queue.selectPlayQueueTrack(u"c"_s);
    EXPECT_EQ(queue.currentQueueIndex(), 1);

    queue.toggleShuffle();
    EXPECT_EQ(order(), QStringList({"a", "b", "c", "a"}));
    expectConsistent(u"c"_s);
}

TEST_F(QueueEditTest, ARowOfATrackQueuedTwiceActsOnItsOwnEntry)
{
    // a b a with the first a playing; each edit names the copy at position 2.
    struct Case {
        const char *name;
        std::function<void()> edit;
        QStringList order;
        int currentIndex;
    };
    const QList<Case> cases{
        {"remove", [&] { queue.removePlayQueueTrack(u"a"_s, 2); }, {"a", "b"}, 0},
        {"select", [&] { queue.selectPlayQueueTrack(u"a"_s, 2); }, {"a", "b", "a"}, 2},
        {"move", [&] { queue.movePlayQueueTrack(u"a"_s, u"b"_s, 2, 1); }, {"a", "a", "b"}, 0},
        // A position that no longer holds the id falls back to the first track with it.
        {"stale position", [&] { queue.selectPlayQueueTrack(u"b"_s, 2); }, {"a", "b", "a"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playLocal({"a", "b", "a"}, u"a"_s);
        c.edit();
        waitUntilIdle();
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(canonical(), c.order);
        EXPECT_EQ(queue.currentQueueIndex(), c.currentIndex);
        EXPECT_EQ(engineTrack(), order().at(c.currentIndex));
    }
}

TEST_F(QueueEditTest, ARepeatedCurrentTrackKeepsItsPlaceThroughMovesEnqueuesAndAClear)
{
    // The second "a" plays; edits after it must not jump back to the first copy.
    service->albumTracks.insert(u"42"_s, makeTracks({"x", "y"}));
    playLocal({"a", "b", "a", "c", "d"}, u"a"_s);
    queue.advanceToNextTrack();
    queue.advanceToNextTrack();
    waitUntilIdle();
    ASSERT_EQ(queue.currentQueueIndex(), 2);

    queue.movePlayQueueTrack(u"d"_s, u"c"_s);
    EXPECT_EQ(order(), QStringList({"a", "b", "a", "d", "c"}));
    EXPECT_EQ(queue.currentQueueIndex(), 2);
    EXPECT_EQ(queue.nextTrack()->id, u"d"_s);

    queue.enqueueAlbum(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}, true);
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "a", "x", "y", "d", "c"})) << "play next goes after the playing copy";
    EXPECT_EQ(queue.currentQueueIndex(), 2);

    queue.enqueueTracks(makeTracks({"z"}), false);
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "a", "x", "y", "d", "c", "z"}));
    EXPECT_EQ(queue.currentQueueIndex(), 2);
    EXPECT_EQ(queue.nextTrack()->id, u"x"_s);
    expectConsistent(u"a"_s);

    // Clearing keeps what was played up to the playing copy.
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "a"}));
    EXPECT_EQ(canonical(), order());
    EXPECT_EQ(queue.currentQueueIndex(), 2);
    EXPECT_EQ(engineTrack(), u"a"_s);
    expectConsistent(u"a"_s);
}

TEST_F(QueueEditTest, LocalClearKeepsThePlayedTracksAndSwitchesShuffleOff)
{
    playLocal({"a", "b", "c", "d", "e"}, u"c"_s);
    queue.toggleShuffle();
    queue.selectPlayQueueTrack(u"d"_s);
    waitUntilIdle();
    ASSERT_EQ(order(), QStringList({"c", "b", "d", "e", "a"}));
    changes = 0;
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"c", "b", "d"}));
    EXPECT_EQ(canonical(), order());
    expectConsistent(u"d"_s);
    EXPECT_FALSE(queue.isShuffleEnabled());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(LogCapture::matching(u"Cleared"_s), QStringList{u"Cleared upcoming tracks"_s});

    // Nothing after the current track: nothing is enqueued.
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(LogCapture::matching(u"Cleared"_s).size(), 1);
    queue.toggleShuffle();
    EXPECT_EQ(order(), QStringList({"d", "b", "c"})) << "only the kept tracks are shuffled";
}

TEST_F(QueueEditTest, ServerRemovalAndClearRunAsOperations)
{
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->hold = true;
    queue.removePlayQueueTrack(u"c"_s);
    EXPECT_EQ(order(), QStringList({"a", "b", "c", "d"})) << "nothing changes before the answer";
    EXPECT_TRUE(queue.isQueueOperationInProgress());
    EXPECT_EQ(service->calls, QStringList{u"removeQueueItem 7 item-c window=4"_s});
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "d"}), u"a"_s); };
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "d"}));
    expectConsistent(u"b"_s);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_EQ(changes, 1);

    // Two clears back to back run one after the other, each on what it captured; the
    // requests go from the last upcoming track to the first.
    service->calls.clear();
    queue.clearUpcomingPlayQueueTracks();
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b"}), u"a"_s, 2); };
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(service->calls, QStringList({"removeQueueItem 7 item-d window=3", "removeQueueItem 7 item-d window=2"}));
    EXPECT_EQ(order(), QStringList({"a", "b"}));
    EXPECT_FALSE(queue.isQueueOperationInProgress());

    // A failing operation: banner, log, flag cleared, queue kept.
    service->hold = false;
    service->failing = {u"removeQueueItem"_s};
    queue.removePlayQueueTrack(u"a"_s);
    waitUntilIdle();
    EXPECT_EQ(bannerText(), failureText());
    EXPECT_EQ(LogCapture::matching(u"Play queue operation failed: "_s),
              QStringList{u"Play queue operation failed: "_s + failureText()});
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_EQ(order(), QStringList({"a", "b"}));
}

TEST_F(QueueEditTest, TheBusyFlagStaysUpWhileAnyOperationRuns)
{
    // A removal sent while a shuffle flip waits for its answer: the flip ends first.
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->hold = true;
    queue.toggleShuffle();
    waitUntilIdle();
    queue.removePlayQueueTrack(u"d"_s);
    waitUntilIdle();
    ASSERT_EQ(service->calls, QStringList({"shufflePlayQueue 7", "removeQueueItem 7 item-d window=4"}));
    service->releaseNext();
    waitUntilIdle();
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    EXPECT_TRUE(queue.isQueueOperationInProgress()) << "the removal still runs";
    service->releaseNext();
    waitUntilIdle();
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    service->hold = false;

    // An operation of a queue that was replaced (or reset first) ends with it: the flag then
    // shows only the operations of the new queue, whenever the old server answers.
    struct Case {
        const char *name;
        bool reset;
    };
    for (const Case &c : {Case{"replaced", false}, Case{"reset, then replaced", true}}) {
        SCOPED_TRACE(c.name);
        playServerQueue({"a", "b", "c", "d"}, u"b"_s);
        service->hold = true;
        queue.removePlayQueueTrack(u"d"_s);
        waitUntilIdle();
        ASSERT_EQ(service->heldCount(), 1);
        if (c.reset) {
            queue.resetQueue();
            EXPECT_FALSE(queue.isQueueOperationInProgress()) << "a reset forgets the old queue's operations";
        }
        service->hold = false;
        playServerQueue({"x", "y", "z"}, u"x"_s);
        EXPECT_FALSE(queue.isQueueOperationInProgress()) << "the old queue's removal ended with it";
        service->hold = true;
        queue.removePlayQueueTrack(u"z"_s);
        waitUntilIdle();
        ASSERT_EQ(service->heldCount(), 2);
        EXPECT_TRUE(queue.isQueueOperationInProgress());
        service->releaseNext(); // the old queue's removal
        waitUntilIdle();
        EXPECT_TRUE(queue.isQueueOperationInProgress()) << "the new queue's removal still runs";
        service->releaseNext();
        waitUntilIdle();
        EXPECT_FALSE(queue.isQueueOperationInProgress());
        EXPECT_EQ(order(), QStringList({"x", "y", "z"})) << "the old removal installs nothing";
        service->hold = false;
    }

    // A shuffle flip of the queue before a reset ends with it: its answer, in while a flip of
    // the new queue waits, lowers none of the new flip's flags, and no second flip can start
    // until the new one's answer is in.
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->hold = true;
    queue.toggleShuffle();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    queue.resetQueue();
    service->hold = false;
    playServerQueue({"x", "y", "z"}, u"x"_s);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    service->hold = true;
    queue.toggleShuffle();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 2);
    service->releaseNext(); // the old queue's flip
    waitUntilIdle();
    EXPECT_TRUE(queue.isQueueOperationInProgress()) << "the new queue's flip still runs";
    EXPECT_TRUE(queue.isShuffleOperationInProgress()) << "the new queue's flip still runs";
    EXPECT_FALSE(queue.canShuffle());
    queue.toggleShuffle();
    waitUntilIdle();
    EXPECT_EQ(service->calls, QStringList{u"shufflePlayQueue 7"_s}) << "one flip of the new queue, no second";
    service->releaseNext();
    waitUntilIdle();
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_TRUE(queue.canShuffle());
    service->hold = false;

    // A flip of a server queue waiting for its answer when the saved queue is restored in its
    // place: the restored queue is not busy and shuffles here, and the late answer is not
    // installed.
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->hold = true;
    queue.toggleShuffle();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    queue.restorePersistedQueue(makeTracks({"x", "y", "z"}), u"x"_s, false);
    waitUntilIdle();
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    EXPECT_TRUE(queue.canShuffle());
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"x", "y", "z"}));
    EXPECT_FALSE(queue.playQueueID());
    service->hold = false;
}

TEST_F(QueueEditTest, AClearOvertakenByANewQueueSendsNoMoreAndInstallsNothing)
{
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->snapshot = [](const QString &call) {
        if (call.startsWith(u"createPlaylistPlayQueue"_s))
            return makeSnapshot(8, serverTracks({"x", "y"}), u"x"_s);
        return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s);
    };
    service->hold = true;
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    ASSERT_EQ(service->calls, QStringList{u"removeQueueItem 7 item-d window=4"_s});

    // A new queue while the first removal waits for its answer.
    service->hold = false;
    queue.playPlaylist(MediaPlaylist{u"2"_s, u"Next"_s, 2});
    waitUntilIdle();
    ASSERT_EQ(queue.playQueueID(), 8);
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(service->calls.filter(u"removeQueueItem"_s), QStringList{u"removeQueueItem 7 item-d window=4"_s})
        << "the overtaken clear sends no further removal";
    EXPECT_EQ(queue.playQueueID(), 8);
    EXPECT_EQ(order(), QStringList({"x", "y"}));
    EXPECT_EQ(engineTrack(), u"x"_s);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
}

TEST_F(QueueEditTest, AClearAnsweredAfterAPreviousKeepsTheTrackThatPlays)
{
    playServerQueue({"a", "b", "c", "d", "e"}, u"c"_s);
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"c"_s); };
    service->hold = true;
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);

    queue.goToPreviousTrack();
    waitUntilIdle();
    ASSERT_EQ(engineTrack(), u"b"_s);
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(order(), QStringList({"a", "b", "c"}));
    expectConsistent(u"b"_s);
    EXPECT_EQ(engineTrack(), u"b"_s);
    EXPECT_EQ(queue.nextTrack()->id, u"c"_s);
}

TEST_F(QueueEditTest, AServerRemovalWaitsForTheClearBeforeIt)
{
    playServerQueue({"a", "b", "c", "d", "e"}, u"c"_s);
    service->hold = true;
    queue.clearUpcomingPlayQueueTracks();
    waitUntilIdle();
    queue.removePlayQueueTrack(u"a"_s);
    waitUntilIdle();
    EXPECT_EQ(service->calls, QStringList{u"removeQueueItem 7 item-e window=5"_s}) << "the removal waits its turn";
    service->snapshot = [](const QString &call) {
        return makeSnapshot(7,
                            serverTracks(call.contains(u"item-a"_s) ? QStringList{"b", "c"}
                                                                    : QStringList{"a", "b", "c"}),
                            u"c"_s);
    };
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(service->calls,
              QStringList({"removeQueueItem 7 item-e window=5", "removeQueueItem 7 item-d window=5",
                           "removeQueueItem 7 item-a window=3"}));
    EXPECT_EQ(order(), QStringList({"b", "c"}));
    expectConsistent(u"c"_s);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
}

TEST_F(QueueEditTest, AnswersForAReplacedQueueAreDropped)
{
    // Each edit of server queue 7 waits for its answer while queue 8 is loaded; the late
    // answer (or its failure) must leave queue 8 as it is. Edits waiting in the chain behind
    // the one in flight belong to queue 7 as well: they send nothing.
    struct Case {
        const char *name;
        std::function<void()> edit;
        QStringList failing;
    };
    const QList<Case> cases{
        {"removal", [&] { queue.removePlayQueueTrack(u"c"_s); }, {}},
        {"shuffle accepted", [&] { queue.toggleShuffle(); }, {}},
        {"shuffle refused", [&] { queue.toggleShuffle(); }, {u"shufflePlayQueue"_s}},
        {"removal behind a removal",
         [&] {
             queue.removePlayQueueTrack(u"c"_s);
             queue.removePlayQueueTrack(u"d"_s);
         },
         {}},
        {"removal behind a clear",
         [&] {
             queue.clearUpcomingPlayQueueTracks();
             queue.removePlayQueueTrack(u"a"_s);
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(holdAnEditOfServerQueue7(c.edit));
        queue.playPlaylist(MediaPlaylist{u"2"_s, u"Next"_s, 3});
        waitUntilIdle();
        ASSERT_EQ(queue.playQueueID(), 8);
        const int changesBefore = changes;
        service->calls.clear();
        service->failing = c.failing;
        service->releaseNext();
        waitUntilIdle();
        service->failing.clear();
        EXPECT_EQ(service->calls, QStringList()) << "nothing more is sent for queue 7";
        EXPECT_EQ(queue.playQueueID(), 8);
        EXPECT_EQ(order(), QStringList({"x", "y", "z"}));
        EXPECT_EQ(canonical(), QStringList({"x", "y", "z"}));
        EXPECT_FALSE(queue.isShuffleEnabled());
        EXPECT_EQ(engineTrack(), u"x"_s);
        EXPECT_EQ(changes, changesBefore) << "nothing installed, nothing rolled back";
        EXPECT_EQ(bannerText(), QString());
        EXPECT_FALSE(queue.isQueueOperationInProgress());
        EXPECT_FALSE(queue.isShuffleOperationInProgress());
    }
}

TEST_F(QueueEditTest, MovesOnALocalQueue)
{
    playLocal({"a", "b", "c", "d", "e", "f"}, u"b"_s);
    // Ignored: the current track, a played track, in front of the current or a played track,
    // in front of itself, unknown ids.
    const QList<std::pair<QString, std::optional<QString>>> ignored{
        {u"b"_s, u"e"_s}, {u"a"_s, u"e"_s},        {u"e"_s, u"b"_s},  {u"e"_s, u"a"_s},
        {u"e"_s, u"e"_s}, {u"zz"_s, std::nullopt}, {u"e"_s, u"zz"_s},
    };
    for (const auto &[id, before] : ignored) {
        queue.movePlayQueueTrack(id, before);
        EXPECT_EQ(order(), QStringList({"a", "b", "c", "d", "e", "f"})) << id.toStdString();
    }
    EXPECT_EQ(changes, 0);

    queue.movePlayQueueTrack(u"e"_s, u"c"_s); // the third upcoming in front of the first
    EXPECT_EQ(order(), QStringList({"a", "b", "e", "c", "d", "f"}));
    queue.movePlayQueueTrack(u"c"_s, std::nullopt);
    EXPECT_EQ(order(), QStringList({"a", "b", "e", "d", "f", "c"}));
    expectConsistent(u"b"_s);
    EXPECT_EQ(canonical(), order());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(queue.queuedServerQueueReorderRevision(), 0) << "a local queue syncs nothing";
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());

    // With shuffle on the moved play order becomes the canonical order.
    queue.toggleShuffle();
    const QStringList shuffled = order();
    queue.movePlayQueueTrack(shuffled.at(3), shuffled.at(1));
    const QStringList moved = order();
    queue.toggleShuffle();
    EXPECT_EQ(order(), moved);
}

TEST_F(QueueEditTest, ShuffleToggleRules)
{
    playLocal({"a"}, u"a"_s);
    queue.toggleShuffle();
    EXPECT_FALSE(queue.isShuffleEnabled()) << "one track cannot be shuffled";
    EXPECT_TRUE(LogCapture::matching(u"Shuffle"_s).isEmpty());

    // A server queue flips at once, takes the server's flag, and rolls back on failure.
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    service->hold = true;
    queue.toggleShuffle();
    waitUntilIdle();
    EXPECT_TRUE(queue.isShuffleEnabled());
    EXPECT_EQ(order(), QStringList({"b", "c", "d", "a"}));
    EXPECT_TRUE(queue.isShuffleOperationInProgress());
    EXPECT_FALSE(queue.canShuffle());
    queue.toggleShuffle(); // ignored while the request runs
    EXPECT_EQ(service->calls, QStringList{u"shufflePlayQueue 7"_s});
    service->snapshot = [](const QString &) {
        return makeSnapshot(7, serverTracks({"d", "c", "b", "a"}), u"b"_s, 4, false);
    };
    service->releaseNext();
    waitUntilIdle();
    EXPECT_FALSE(queue.isShuffleEnabled()) << "the server's flag wins";
    EXPECT_EQ(order(), QStringList({"d", "c", "b", "a"}));
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    EXPECT_FALSE(queue.isQueueOperationInProgress());

    service->hold = false;
    service->failing = {u"shufflePlayQueue"_s};
    queue.toggleShuffle();
    waitUntilIdle();
    EXPECT_FALSE(queue.isShuffleEnabled());
    EXPECT_EQ(canonical(), QStringList({"d", "c", "b", "a"}));
    EXPECT_EQ(order(), QStringList({"d", "c", "b", "a"}));
    EXPECT_EQ(bannerText(), failureText());
    EXPECT_EQ(LogCapture::matching(u"Shuffle failed: "_s), QStringList{u"Shuffle failed: "_s + failureText()});
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    EXPECT_FALSE(queue.isQueueOperationInProgress());
}

TEST_F(QueueEditTest, AMoveDuringARunningFlushIsNoFailure)
{
    playServerQueue({"a", "b", "c", "d"}, u"a"_s);
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "c", "b", "d"}), u"a"_s); };
    queue.movePlayQueueTrack(u"c"_s, u"b"_s);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1) << "the flush waits for its first move request";
    EXPECT_TRUE(queue.isFlushingServerQueueReorder());

    queue.movePlayQueueTrack(u"d"_s, u"c"_s); // cancels the debounce task that runs the flush
    waitUntilIdle();
    EXPECT_FALSE(queue.isFlushingServerQueueReorder()) << "the cancelled flush ends quietly";
    EXPECT_TRUE(queue.isQueueReorderSyncInProgress());
    EXPECT_EQ(bannerText(), QString());
    EXPECT_TRUE(LogCapture::matching(u"Play queue reorder"_s).isEmpty());

    service->hold = false;
    service->releaseNext(); // the abandoned request answers late: unused
    waitUntilIdle();
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "d", "c", "b"}), u"a"_s); };
    service->calls.clear();
    advance(350);
    EXPECT_EQ(service->calls,
              QStringList({"moveQueueItem 7 item-d after=item-a window=4",
                           "moveQueueItem 7 item-c after=item-d window=4",
                           "moveQueueItem 7 item-b after=item-c window=4"}));
    EXPECT_EQ(order(), QStringList({"a", "d", "c", "b"}));
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    EXPECT_EQ(queue.syncedServerQueueReorderRevision(), 2);
}

TEST_F(QueueEditTest, AnEditWaitsForARunningFlushWhoseMovesAllReachTheServer)
{
    playServerQueue({"a", "b", "c", "d"}, u"a"_s);
    service->snapshot = [](const QString &call) {
        if (call.startsWith(u"removeQueueItem"_s))
            return makeSnapshot(7, serverTracks({"a", "c", "b"}), u"a"_s, 3);
        return makeSnapshot(7, serverTracks({"a", "c", "b", "d"}), u"a"_s);
    };
    queue.movePlayQueueTrack(u"c"_s, u"b"_s);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1) << "the flush waits for its first move request";

    queue.removePlayQueueTrack(u"d"_s);
    waitUntilIdle();
    EXPECT_EQ(service->calls.filter(u"Queue"_s), QStringList{u"moveQueueItem 7 item-c after=item-a window=4"_s})
        << "the removal waits for the flush under way";
    EXPECT_TRUE(queue.isFlushingServerQueueReorder());
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(service->calls.filter(u"Queue"_s),
              QStringList({"moveQueueItem 7 item-c after=item-a window=4",
                           "moveQueueItem 7 item-b after=item-c window=4",
                           "moveQueueItem 7 item-d after=item-b window=4", "removeQueueItem 7 item-d window=4"}));
    EXPECT_EQ(order(), QStringList({"a", "c", "b"}));
    EXPECT_FALSE(queue.isFlushingServerQueueReorder());
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    EXPECT_EQ(queue.syncedServerQueueReorderRevision(), 1);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_EQ(bannerText(), QString());
}

TEST_F(QueueEditTest, AnEditAndAShuffleWaitingForOneFlushBothRun)
{
    playServerQueue({"a", "b", "c", "d"}, u"a"_s);
    service->snapshot = [](const QString &call) {
        if (call.startsWith(u"removeQueueItem"_s))
            return makeSnapshot(7, serverTracks({"a", "c", "b"}), u"a"_s, 3);
        if (call.startsWith(u"shufflePlayQueue"_s))
            return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s, 3, true);
        return makeSnapshot(7, serverTracks({"a", "c", "b", "d"}), u"a"_s);
    };
    queue.movePlayQueueTrack(u"c"_s, u"b"_s);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1);

    queue.removePlayQueueTrack(u"d"_s);
    ASSERT_TRUE(queue.canShuffle());
    queue.toggleShuffle();
    waitUntilIdle();
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(service->calls.filter(QRegularExpression(u"^moveQueueItem"_s)).size(), 3);
    EXPECT_EQ(service->calls.filter(u"removeQueueItem"_s), QStringList{u"removeQueueItem 7 item-d window=4"_s});
    EXPECT_EQ(service->calls.filter(u"shufflePlayQueue"_s), QStringList{u"shufflePlayQueue 7"_s});
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_FALSE(queue.isShuffleOperationInProgress());
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    EXPECT_TRUE(queue.canShuffle());
}

TEST_F(QueueEditTest, AFlushFromAReplacedQueueLeavesTheNewQueueAlone)
{
    playServerQueue({"a", "b", "c"}, u"a"_s);
    queue.movePlayQueueTrack(u"c"_s, u"b"_s);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1);

    // A new queue arrives while the flush waits for the server.
    service->hold = false;
    playServerQueue({"x", "y", "z"}, u"x"_s);
    service->hold = true;
    const int changesBefore = changes;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "c", "b"}), u"a"_s); };
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"x", "y", "z"}));
    EXPECT_EQ(changes, changesBefore) << "nothing installed";
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    EXPECT_FALSE(queue.isFlushingServerQueueReorder());
    EXPECT_EQ(queue.queuedServerQueueReorderRevision(), 0);
    EXPECT_TRUE(service->calls.filter(u"moveQueueItem"_s).isEmpty()) << "the old pass sends nothing more";

    // Moves on the new queue still flush.
    service->hold = false;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"x", "z", "y"}), u"x"_s); };
    queue.movePlayQueueTrack(u"z"_s, u"y"_s);
    advance(350);
    EXPECT_EQ(service->calls.filter(u"moveQueueItem"_s).size(), 2);
    EXPECT_EQ(order(), QStringList({"x", "z", "y"}));
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
}

TEST_F(QueueEditTest, AfterAServerSwitchEditsTakeTheLocalPath)
{
    // The queue of the server chosen before plays on; what the user does with it next is done
    // here, and nothing names queue 7 to the server chosen now.
    service->albumTracks.insert(u"9"_s, makeTracks({"x"}));
    struct Case {
        const char *name;
        std::function<void()> edit;
        QStringList order;
        QStringList calls;
    };
    const QList<Case> cases{
        {"remove", [&] { queue.removePlayQueueTrack(u"c"_s); }, {"a", "b", "d"}, {}},
        {"move",
         [&] {
             queue.movePlayQueueTrack(u"d"_s, u"c"_s);
             advance(350);
         },
         {"a", "b", "d", "c"},
         {}},
        {"shuffle", [&] { queue.toggleShuffle(); }, {"b", "c", "d", "a"}, {}},
        {"clear upcoming", [&] { queue.clearUpcomingPlayQueueTracks(); }, {"a", "b"}, {}},
        {"add an album next",
         [&] {
             queue.enqueueAlbum(MediaAlbum{u"9"_s, u"Other"_s, u"Y"_s, std::nullopt}, true);
         },
         {"a", "b", "x", "c", "d"},
         {"fetchAlbumTracks 9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playServerQueue({"a", "b", "c", "d"}, u"b"_s);
        ASSERT_EQ(queue.playQueueID(), 7);
        queue.leaveServerQueue();
        EXPECT_EQ(queue.playQueueID(), std::nullopt);
        EXPECT_EQ(queue.playQueueVersion(), std::nullopt);
        EXPECT_EQ(order(), QStringList({"a", "b", "c", "d"}));
        expectConsistent(u"b"_s);
        EXPECT_EQ(engineTrack(), u"b"_s) << "the sound goes on";

        c.edit();
        waitUntilIdle();
        EXPECT_EQ(service->calls, c.calls);
        EXPECT_EQ(order(), c.order);
        expectConsistent(u"b"_s);
        EXPECT_EQ(engineTrack(), u"b"_s);
        EXPECT_EQ(queue.playQueueID(), std::nullopt);
        EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
        EXPECT_EQ(bannerText(), QString());
    }
}

TEST_F(QueueEditTest, AnAnswerAboutTheOldServersQueueLeavesNoQueueIDBehind)
{
    // Each request went to the server chosen before and answers once another one is chosen.
    struct Case {
        const char *name;
        std::function<void()> edit;
        QStringList failing;
        // The queue once the answer is in, and the track current then.
        QStringList order;
        QString current;
        // What the log says of an edit the answer came too late for.
        QStringList dropped;
    };
    const QList<Case> cases{
        {"removal",
         [&] { queue.removePlayQueueTrack(u"c"_s); },
         {},
         {"a", "b", "c", "d"},
         u"b"_s,
         {u"Removal of item-c from play queue 7 dropped: another server was chosen"_s}},
        {"clear upcoming",
         [&] { queue.clearUpcomingPlayQueueTracks(); },
         {},
         {"a", "b", "c", "d"},
         u"b"_s,
         {u"Clear of 2 upcoming track(s) of play queue 7 dropped: another server was chosen"_s}},
        // The flip shown at once stays: the user asked for it.
        {"shuffle accepted", [&] { queue.toggleShuffle(); }, {}, {"b", "c", "d", "a"}, u"b"_s, {}},
        {"shuffle refused", [&] { queue.toggleShuffle(); }, {u"shufflePlayQueue"_s}, {"b", "c", "d", "a"}, u"b"_s, {}},
        {"album added",
         [&] {
             queue.enqueueAlbum(MediaAlbum{u"9"_s, u"Other"_s, u"Y"_s, std::nullopt}, false);
         },
         {},
         {"a", "b", "c", "d"},
         u"b"_s,
         {u"Enqueue of Other dropped: another server was chosen"_s}},
        {"reorder push",
         [&] {
             queue.movePlayQueueTrack(u"d"_s, u"c"_s);
             advance(350);
         },
         {},
         {"a", "b", "d", "c"},
         u"b"_s,
         {}},
        // A new queue asked of the old server still plays, as a queue of this device.
        {"play request",
         [&] {
             queue.playPlaylist(MediaPlaylist{u"2"_s, u"Next"_s, 3});
         },
         {},
         {"x", "y", "z"},
         u"x"_s,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(holdAnEditOfServerQueue7(c.edit));
        LogCapture::clear();
        queue.leaveServerQueue();
        service->calls.clear();
        service->failing = c.failing;
        service->releaseNext();
        waitUntilIdle();
        service->failing.clear();
        EXPECT_EQ(service->calls, QStringList()) << "nothing more is sent for queue 7";
        EXPECT_EQ(queue.playQueueID(), std::nullopt);
        EXPECT_EQ(queue.playQueueVersion(), std::nullopt);
        EXPECT_EQ(order(), c.order);
        expectConsistent(c.current);
        EXPECT_EQ(engineTrack(), c.current);
        EXPECT_EQ(bannerText(), QString());
        EXPECT_FALSE(queue.isQueueOperationInProgress());
        EXPECT_FALSE(queue.isShuffleOperationInProgress());
        EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
        EXPECT_EQ(LogCapture::lines().filter(u" dropped: "_s), c.dropped);

        // The next edit stays here too.
        queue.removePlayQueueTrack(c.order.last());
        waitUntilIdle();
        EXPECT_EQ(service->calls, QStringList());
        EXPECT_EQ(order(), c.order.mid(0, c.order.size() - 1));
    }
}

// The old server may never answer (it is often why another one is chosen): its edits let go of
// the queue with the switch. A removal or clear it has not confirmed is dropped, and the log
// says why.
TEST_F(QueueEditTest, AnEditOfTheOldServersQueueEndsWithTheSwitch)
{
    const auto droppedRemoval = [](const char *item) {
        return u"Removal of item-%1 from play queue 7 dropped: another server was chosen"_s.arg(QLatin1String(item));
    };
    const QString droppedClear = u"Clear of 2 upcoming track(s) of play queue 7 dropped: another server was chosen"_s;
    struct Case {
        const char *name;
        std::function<void()> edit;
        bool shuffles;
        // The queue right after the switch, and the track current then.
        QStringList order;
        QString current;
        QStringList dropped;
    };
    const QList<Case> cases{
        {"removal",
         [&] { queue.removePlayQueueTrack(u"c"_s); },
         false,
         {"a", "b", "c", "d"},
         u"b"_s,
         {droppedRemoval("c")}},
        {"removal of the playing track",
         [&] { queue.removePlayQueueTrack(u"b"_s); },
         false,
         {"a", "b", "c", "d"},
         u"b"_s,
         {droppedRemoval("b")}},
        {"clear upcoming",
         [&] { queue.clearUpcomingPlayQueueTracks(); },
         false,
         {"a", "b", "c", "d"},
         u"b"_s,
         {droppedClear}},
        // The second waits in line behind the first and was never sent.
        {"removal waiting behind a removal",
         [&] {
             queue.removePlayQueueTrack(u"c"_s);
             queue.removePlayQueueTrack(u"a"_s);
         },
         false,
         {"a", "b", "c", "d"},
         u"b"_s,
         {droppedRemoval("c"), droppedRemoval("a")}},
        {"removal waiting behind a clear",
         [&] {
             queue.clearUpcomingPlayQueueTracks();
             queue.removePlayQueueTrack(u"a"_s);
         },
         false,
         {"a", "b", "c", "d"},
         u"b"_s,
         {droppedClear, droppedRemoval("a")}},
        {"shuffle", [&] { queue.toggleShuffle(); }, true, {"b", "c", "d", "a"}, u"b"_s, {}},
        // The shuffle pushes the move still in its wait first, and waits for that push.
        {"move, then shuffle",
         [&] {
             queue.movePlayQueueTrack(u"d"_s, u"c"_s);
             queue.toggleShuffle();
         },
         true,
         {"a", "b", "d", "c"},
         u"b"_s,
         {}},
        // The removal's turn pushes that move first, and it waits for the push.
        {"move, then removal",
         [&] {
             queue.movePlayQueueTrack(u"d"_s, u"c"_s);
             queue.removePlayQueueTrack(u"a"_s);
         },
         false,
         {"a", "b", "d", "c"},
         u"b"_s,
         {droppedRemoval("a")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(holdAnEditOfServerQueue7(c.edit));
        ASSERT_TRUE(queue.isQueueOperationInProgress() || queue.isQueueReorderSyncInProgress());
        ASSERT_EQ(queue.isShuffleOperationInProgress(), c.shuffles);

        LogCapture::clear();
        queue.leaveServerQueue();
        waitUntilIdle();
        ASSERT_EQ(service->heldCount(), 1) << "the old server has not answered";
        EXPECT_FALSE(queue.isQueueOperationInProgress());
        EXPECT_FALSE(queue.isShuffleOperationInProgress());
        EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
        EXPECT_TRUE(queue.canShuffle());
        EXPECT_EQ(order(), c.order);
        expectConsistent(c.current);
        EXPECT_EQ(engineTrack(), c.current);
        EXPECT_EQ(LogCapture::lines().filter(u" dropped: "_s), c.dropped);

        // Its late answer (queue 7 as d, c, a, shuffled) changes nothing.
        const int changesBefore = changes;
        service->calls.clear();
        service->releaseNext();
        waitUntilIdle();
        EXPECT_EQ(service->calls, QStringList());
        EXPECT_EQ(order(), c.order);
        expectConsistent(c.current);
        EXPECT_EQ(changes, changesBefore);
        EXPECT_EQ(bannerText(), QString());
        EXPECT_FALSE(queue.isQueueOperationInProgress());
        EXPECT_FALSE(queue.isShuffleOperationInProgress());
        EXPECT_EQ(LogCapture::lines().filter(u" dropped: "_s), c.dropped);
    }

    // A queue reset just before the switch was not left for another server: its removal ends
    // without that reason.
    ASSERT_NO_FATAL_FAILURE(holdAnEditOfServerQueue7([&] { queue.removePlayQueueTrack(u"c"_s); }));
    LogCapture::clear();
    queue.resetQueue();
    queue.leaveServerQueue();
    waitUntilIdle();
    EXPECT_FALSE(queue.isQueueOperationInProgress());
    EXPECT_EQ(LogCapture::lines().filter(u" dropped: "_s), QStringList());
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(LogCapture::lines().filter(u" dropped: "_s), QStringList());
}

// The first play of a run, asked of a slow server that the user then replaces: there is no
// server queue yet, and the one that comes plays here.
TEST_F(QueueEditTest, AFirstPlayAnsweredAfterAServerSwitchPlaysAsAQueueOfThisDevice)
{
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(8, serverTracks({"x", "y", "z"}), u"x"_s); };
    service->hold = true;
    queue.playPlaylist(MediaPlaylist{u"2"_s, u"Next"_s, 3});
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    service->hold = false;
    queue.leaveServerQueue();
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"x", "y", "z"}));
    EXPECT_EQ(queue.playQueueID(), std::nullopt);
    service->calls.clear();
    queue.removePlayQueueTrack(u"z"_s);
    waitUntilIdle();
    EXPECT_EQ(service->calls, QStringList());
}

TEST_F(QueueEditTest, AReorderWaitingForItsPushIsNotSentAfterAServerSwitch)
{
    playServerQueue({"a", "b", "c", "d"}, u"b"_s);
    queue.movePlayQueueTrack(u"d"_s, u"c"_s);
    ASSERT_TRUE(queue.isQueueReorderSyncInProgress());
    queue.leaveServerQueue();
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    advance(350);
    EXPECT_EQ(service->calls, QStringList());
    EXPECT_EQ(order(), QStringList({"a", "b", "d", "c"}));
    EXPECT_EQ(queue.queuedServerQueueReorderRevision(), 0);
}

TEST_F(QueueEditTest, AStationOfTheOldServerStopsGrowingAfterAServerSwitch)
{
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b"}), u"a"_s); };
    queue.playStation(MediaStation{u"s1"_s, u"Radio"_s, u"/station/1"_s});
    waitUntilIdle();
    ASSERT_TRUE(queue.isStationContinuationEnabled());
    // The last track starts and asks for more; the answer waits.
    service->hold = true;
    queue.advanceToNextTrack();
    waitUntilIdle();
    ASSERT_TRUE(queue.hasStationQueuePrefetchTask());

    queue.leaveServerQueue();
    EXPECT_EQ(queue.continuationMode(), QueueContinuationMode::finite);
    EXPECT_FALSE(queue.isStationContinuationEnabled());
    EXPECT_FALSE(queue.canToggleStationContinuation());
    EXPECT_FALSE(queue.hasStationQueuePrefetchTask());
    service->hold = false;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s); };
    service->calls.clear();
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b"})) << "the old station's answer adds nothing";
    EXPECT_EQ(queue.playQueueID(), std::nullopt);

    // Its end is the end of the queue.
    queue.handleTrackEnded();
    waitUntilIdle();
    EXPECT_EQ(service->calls, QStringList());
    EXPECT_EQ(current(), u"b"_s);
}

} // namespace
} // namespace lunavo::testing
