#include "QueueTestSupport.h"

#include <QSignalSpy>
#include <algorithm>

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;
using Mode = QueueContinuationMode;

// Every announcement of the queue, in order: its published signals and the change it reports
// to its observer. While it lives it takes the observer's place and passes other news on.
class QueueSignalRecorder : private QueueObserver {
public:
    explicit QueueSignalRecorder(QueueManager &queue) : m_queue(queue), m_previous(queue.observer())
    {
        const QList<std::pair<void (QueueManager::*)(), const char *>> signals{
            {&QueueManager::visiblePlayQueueChanged, "visible"},
            {&QueueManager::currentQueueIndexChanged, "index"},
            {&QueueManager::queueStateChanged, "state"},
            {&QueueManager::isShuffleEnabledChanged, "shuffle"},
            {&QueueManager::isStationContinuationEnabledChanged, "continuation"},
            {&QueueManager::isQueueOperationInProgressChanged, "operation"},
            {&QueueManager::isQueueReorderSyncInProgressChanged, "sync"},
        };
        for (const auto &[signal, name] : signals)
            QObject::connect(&queue, signal, &m_receiver,
                             [this, name = QString::fromLatin1(name)] { events.append(name); });
        queue.setObserver(this);
    }
    ~QueueSignalRecorder() { m_queue.setObserver(m_previous); }
    QStringList events;

private:
    void queueDidChange() override { events.append(QStringLiteral("didChange")); }
    void userQueueStarted() override
    {
        if (m_previous)
            m_previous->userQueueStarted();
    }

    QueueManager &m_queue;
    QueueObserver *m_previous;
    QObject m_receiver;
};

class QueueTest : public QueueFixture {
protected:
    // A station queue on the server, as a station play request leaves it.
    void playServerStation(const QStringList &ids, int totalCount = -1)
    {
        service->serverQueues = true;
        const PlayQueueSnapshot station = makeSnapshot(7, serverTracks(ids), ids.first(), totalCount);
        service->snapshot = [station](const QString &) { return station; };
        queue.playStation(MediaStation{u"s1"_s, u"Radio"_s, u"/station/1"_s});
        waitUntilIdle();
    }
    // The station a b with b playing, its prefetch failed: a refill is up to the end of b.
    void playStationOnItsLastTrack()
    {
        playServerStation({"a", "b"});
        service->failing = {u"refreshPlayQueue"_s};
        queue.advanceToNextTrack();
        waitUntilIdle();
        ready();
        service->failing.clear();
    }
    // Album 1 (a b c d), kept on the server or here, plays b.
    void playAlbumOnItsSecondTrack(bool server)
    {
        service->serverQueues = server;
        service->albumTracks.insert(u"1"_s, makeTracks({"a", "b", "c", "d"}));
        service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c", "d"})); };
        queue.playAlbum(MediaAlbum{u"1"_s, u"Album"_s, u"X"_s, std::nullopt});
        waitUntilIdle();
        queue.advanceToNextTrack();
        waitUntilIdle();
        ready();
    }
    // Station 8 (p q) replaces station 7 and plays q, its last track. Refills of either station
    // then answer with one more track (c, r).
    void playAnotherStationOnItsLastTrack()
    {
        const PlayQueueSnapshot other = makeSnapshot(8, serverTracks({"p", "q"}), u"p"_s);
        service->snapshot = [other](const QString &) { return other; };
        queue.playStation(MediaStation{u"s2"_s, u"Radio 2"_s, u"/station/2"_s});
        waitUntilIdle();
        queue.advanceToNextTrack();
        waitUntilIdle();
        ready();
        ASSERT_EQ(engineTrack(), u"q"_s);
        service->snapshot = [](const QString &call) {
            return call.contains(u" 7 "_s) ? makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s)
                                           : makeSnapshot(8, serverTracks({"p", "q", "r"}), u"p"_s);
        };
    }
};

TEST_F(QueueTest, TheOrderOfAnnouncementsOfAnInstallAndOfALocalRemoval)
{
    // A snapshot install: the pending reorder reset, the server link, then the rebuild: index
    // before list.
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"b"_s); };
    {
        QueueSignalRecorder recorder(queue);
        queue.playPlaylist(MediaPlaylist{u"1"_s, u"List"_s, 3});
        waitUntilIdle();
        EXPECT_EQ(recorder.events,
                  QStringList(
                      {"sync", "shuffle", "continuation", "state", "index", "state", "visible", "state", "didChange"}));
    }

    // A local removal: the list before the index, then the change.
    playLocal({"a", "b", "c"}, u"a"_s);
    QueueSignalRecorder recorder(queue);
    queue.removePlayQueueTrack(u"c"_s);
    EXPECT_EQ(recorder.events, QStringList({"visible", "state", "index", "state", "didChange"}));
}

TEST_F(QueueTest, ANewQueueIsEmptyAndFinite)
{
    EXPECT_TRUE(queue.playbackQueue().isEmpty());
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    EXPECT_FALSE(queue.playQueueID());
    EXPECT_FALSE(queue.playQueueVersion());
    EXPECT_EQ(queue.playQueueTotalCount(), 0);
    EXPECT_EQ(queue.continuationMode(), Mode::finite);
    EXPECT_FALSE(queue.currentTrack());
    EXPECT_FALSE(queue.canGoToNextTrack());
    EXPECT_FALSE(queue.canGoToPreviousTrack());
    EXPECT_FALSE(queue.canShuffle());
    EXPECT_EQ(StationContinuation::kLookaheadCount, 12);
    EXPECT_EQ(ServerQueueReorder::kDebounceMs, 350);
}

TEST_F(QueueTest, AClientListInstallsWithTheKeptTrackCurrent)
{
    QSignalSpy visible(&queue, &QueueManager::visiblePlayQueueChanged);
    queue.replacePlaybackQueue(makeTracks({"a", "b", "c"}), u"b"_s);
    EXPECT_EQ(order(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(idsOf(queue.visiblePlayQueue()), order());
    EXPECT_EQ(current(), u"b"_s);
    EXPECT_FALSE(queue.playQueueID());
    EXPECT_EQ(queue.playQueueTotalCount(), 3);
    EXPECT_EQ(changes, 1);
    EXPECT_GE(visible.count(), 1);
    EXPECT_EQ(prebuffered(), u"c"_s) << "the next track is prebuffered";

    // A kept id that is not in the list, or none, starts at the first track.
    for (const std::optional<QString> &kept : {std::optional<QString>(u"zz"_s), std::optional<QString>()}) {
        queue.replacePlaybackQueue(makeTracks({"x", "y"}), kept);
        EXPECT_EQ(current(), u"x"_s);
    }
}

TEST_F(QueueTest, AServerSnapshotInstallsItsSelectionOrItsFirstTrack)
{
    service->serverQueues = true;
    service->albumTracks.insert(u"42"_s, makeTracks({"a", "b", "c"}));
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"b"_s); };
    queue.playAlbum(MediaAlbum{u"42"_s, u"Album"_s, u"Artist"_s, std::nullopt});
    waitUntilIdle();
    EXPECT_EQ(service->calls, QStringList({"fetchAlbumTracks 42", "createAlbumPlayQueue 42 a shuffle=0"}));
    EXPECT_EQ(queue.playQueueID(), 7);
    EXPECT_EQ(queue.playQueueVersion(), 1);
    EXPECT_EQ(current(), u"b"_s);
    EXPECT_EQ(engineTrack(), u"b"_s);
    EXPECT_EQ(queue.continuationMode(), Mode::finite);
    EXPECT_FALSE(queue.isStationContinuationEnabled());
    EXPECT_EQ(LogCapture::matching(u"Loaded server play queue"_s),
              QStringList{u"Loaded server play queue 7 with 3 track(s)"_s});
    EXPECT_EQ(LogCapture::matching(u"Now playing"_s), QStringList{u"Now playing Title b"_s});

    // Without a selection the first track is kept.
    service->snapshot = [](const QString &) { return makeSnapshot(8, serverTracks({"p", "q"})); };
    queue.playPlaylist(MediaPlaylist{u"21"_s, u"List"_s, 2});
    waitUntilIdle();
    EXPECT_EQ(current(), u"p"_s);
    EXPECT_EQ(engineTrack(), u"p"_s);
}

TEST_F(QueueTest, AClientSnapshotOnAClientServiceIsStillAClientQueue)
{
    service->snapshot = [](const QString &) { return PlayQueueSnapshot::clientSnapshot(makeTracks({"a", "b"})); };
    queue.playStation(MediaStation{u"s"_s, u"Radio"_s, u"/station/1"_s});
    waitUntilIdle();
    EXPECT_EQ(queue.playQueueID(), 0);
    EXPECT_EQ(queue.continuationMode(), Mode::finite);
    EXPECT_FALSE(queue.canToggleStationContinuation());
    queue.advanceToNextTrack();
    EXPECT_FALSE(queue.canGoToNextTrack()) << "a client queue never continues";
}

TEST_F(QueueTest, ShuffleKeepsTheCurrentTrackFirstAndOffRestoresTheCanonicalOrder)
{
    playLocal({"a", "b", "c", "d", "e"}, u"c"_s);
    queue.toggleShuffle();
    // The kept track first, then a, b, d, e drawn with 0 every time.
    EXPECT_EQ(order(), QStringList({"c", "b", "d", "e", "a"}));
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    EXPECT_EQ(canonical(), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(LogCapture::matching(u"Shuffle"_s), QStringList{u"Shuffle enabled"_s});
    queue.toggleShuffle();
    EXPECT_EQ(order(), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(current(), u"c"_s);
    EXPECT_EQ(queue.currentQueueIndex(), 2);
    EXPECT_EQ(engineTrack(), u"c"_s) << "the playing track is not restarted";
}

TEST_F(QueueTest, RepeatedTracksSurviveShuffleOnAndOffWithEveryCopy)
{
    // The same album enqueued twice and a file opened twice.
    playLocal({"a", "b", "a", "c", "b", "a"}, u"a"_s);
    queue.toggleShuffle();
    QStringList shuffled = order();
    EXPECT_EQ(shuffled.size(), 6);
    EXPECT_EQ(shuffled.first(), u"a"_s);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, QStringList({"a", "a", "a", "b", "b", "c"}));
    EXPECT_EQ(idsOf(queue.visiblePlayQueue()), order());
    queue.toggleShuffle();
    EXPECT_EQ(order(), QStringList({"a", "b", "a", "c", "b", "a"}));

    // A shuffled queue saved and restored keeps every copy too.
    queue.toggleShuffle();
    const QList<MediaTrack> saved = queue.playbackQueue();
    queue.restorePersistedQueue(saved, u"a"_s, true);
    EXPECT_EQ(queue.playbackQueue(), saved);
    EXPECT_EQ(queue.orderedPlaybackQueue(), saved);
}

TEST_F(QueueTest, AShuffledSnapshotIsShuffledAgainOnTheClient)
{
    service->serverQueues = true;
    service->snapshot = [](const QString &) {
        return makeSnapshot(7, serverTracks({"a", "b", "c", "d"}), u"c"_s, -1, true);
    };
    queue.playPlaylist(MediaPlaylist{u"21"_s, u"List"_s, 4});
    waitUntilIdle();
    EXPECT_TRUE(queue.isShuffleEnabled());
    EXPECT_EQ(order(), QStringList({"c", "b", "d", "a"}));
    EXPECT_EQ(canonical(), QStringList({"a", "b", "c", "d"}));
}

TEST_F(QueueTest, NextAndPreviousStopAtTheEndsOfAFiniteQueue)
{
    playLocal({"a", "b", "c"}, u"a"_s);
    EXPECT_FALSE(queue.canGoToPreviousTrack());
    queue.goToPreviousTrack();
    EXPECT_EQ(current(), u"a"_s);

    // Two quick presses move two tracks; each task plays what is current when it runs.
    queue.advanceToNextTrack();
    queue.advanceToNextTrack();
    EXPECT_EQ(current(), u"c"_s) << "the index moves at once";
    waitUntilIdle();
    EXPECT_EQ(engineTrack(), u"c"_s);
    EXPECT_FALSE(queue.canGoToNextTrack());

    // Next on the last track does nothing, not even a pause.
    ready();
    const auto statesBefore = delegate.states.size();
    queue.advanceToNextTrack();
    waitUntilIdle();
    EXPECT_EQ(current(), u"c"_s);
    EXPECT_EQ(delegate.states.size(), statesBefore);

    queue.goToPreviousTrack();
    waitUntilIdle();
    EXPECT_EQ(current(), u"b"_s);
    EXPECT_EQ(engineTrack(), u"b"_s);
    EXPECT_TRUE(LogCapture::matching(u"Auto-advanced"_s).isEmpty()) << "manual moves are not logged";
}

TEST_F(QueueTest, TheEndOfATrackAdvancesAndTheEndOfTheQueuePauses)
{
    playLocal({"a", "b"}, u"a"_s);
    ready();
    queue.handleTrackEnded();
    waitUntilIdle();
    EXPECT_EQ(engineTrack(), u"b"_s);
    EXPECT_EQ(LogCapture::matching(u"Auto-advanced"_s), QStringList{u"Auto-advanced to Title b"_s});
    ready();
    ASSERT_EQ(engine.playbackState(), PlaybackState::playing);

    queue.handleTrackEnded();
    waitUntilIdle();
    EXPECT_EQ(current(), u"b"_s) << "the index stays on the last track";
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(delegate.states.last(), PlaybackState::paused) << "the pause is a normal transition";

    // An empty queue does not pause the engine.
    queue.resetQueue();
    const auto statesBefore = delegate.states.size();
    queue.handleTrackEnded();
    EXPECT_EQ(delegate.states.size(), statesBefore);
}

TEST_F(QueueTest, EmptyingTheQueueStopsTheOldTrack)
{
    playLocal({"a"}, u"a"_s);
    ready();
    ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(9, {}); };
    queue.playStation(MediaStation{u"s"_s, u"Radio"_s, u"/station/1"_s});
    waitUntilIdle();
    EXPECT_TRUE(queue.playbackQueue().isEmpty());
    EXPECT_EQ(queue.playQueueID(), 9) << "the server link stays";
    EXPECT_EQ(queue.continuationMode(), Mode::finite);
    EXPECT_FALSE(queue.isStationContinuationEnabled());
    EXPECT_EQ(engine.playbackState(), PlaybackState::stopped);
    EXPECT_FALSE(engine.currentTrack());
    EXPECT_EQ(engine.nowPlaying(), TrackMetadata::placeholder());
}

TEST_F(QueueTest, StationQueuePrefetchesWhenItsLastTrackStarts)
{
    playServerStation({"a", "b"}, 40);
    EXPECT_EQ(queue.continuationMode(), Mode::plexArtistStation);
    EXPECT_TRUE(queue.isStationContinuationEnabled());
    EXPECT_TRUE(service->calls.filter(u"refreshPlayQueue"_s).isEmpty()) << "the first track is not the last";

    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c", "d"}), u"a"_s, 40); };
    queue.advanceToNextTrack();
    waitUntilIdle();
    // max(server total 40, 2 known) + 12, centred on the started track's item.
    EXPECT_EQ(service->calls.filter(u"refreshPlayQueue"_s),
              QStringList{u"refreshPlayQueue 7 window=52 center=item-b"_s});
    EXPECT_EQ(order(), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(current(), u"b"_s) << "the prefetch does not move the position";
    EXPECT_EQ(engineTrack(), u"b"_s);
    EXPECT_EQ(prebuffered(), u"c"_s);
    EXPECT_FALSE(queue.hasStationQueuePrefetchTask());
}

TEST_F(QueueTest, APrefetchAnswerForATrackTheUserLeftIsDropped)
{
    playServerStation({"a", "b"});
    service->hold = true;
    queue.advanceToNextTrack();
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"})); };
    queue.goToPreviousTrack();
    waitUntilIdle();
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b"}));
    EXPECT_EQ(current(), u"a"_s);
}

TEST_F(QueueTest, StationRefillAtTheEndOfTheLastTrack)
{
    playServerStation({"a", "b"});
    service->failing = {u"refreshPlayQueue"_s}; // the prefetch fails: logged only
    queue.advanceToNextTrack();
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching(u"Station queue prefetch failed: "_s).size(), 1);
    EXPECT_EQ(bannerText(), QString()) << "a failed prefetch shows nothing";
    ASSERT_TRUE(queue.canGoToNextTrack());

    service->failing.clear();
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s, 3); };
    const int changesBefore = changes;
    queue.handleTrackEnded();
    waitUntilIdle();
    // The refill, then the prefetch for the new last track.
    EXPECT_EQ(service->calls.filter(u"refreshPlayQueue"_s),
              QStringList({"refreshPlayQueue 7 window=14 center=item-b", "refreshPlayQueue 7 window=14 center=item-b",
                           "refreshPlayQueue 7 window=15 center=item-c"}));
    EXPECT_EQ(current(), u"c"_s);
    EXPECT_EQ(engineTrack(), u"c"_s);
    EXPECT_GT(changes, changesBefore);
    EXPECT_EQ(LogCapture::matching(u"Auto-advanced"_s), QStringList{u"Auto-advanced to Title c"_s});
}

// The refill after the last track ended starts the next one as the user last asked; Next asks
// for play whatever came before, even while the end's refill waits and answers first, or after
// Next's own refill failed. Nothing plays the ended track again meanwhile.
TEST_F(QueueTest, APauseGivenAsAStationRunsOutHoldsThroughItsRefill)
{
    struct Case {
        const char *name;
        std::function<void()> beforeEnd;
        bool ends; // b plays to its end (else Next alone asks for more)
        std::function<void()> whileAsked;
        bool firstAnswerFails;
        bool plays;
    };
    const auto toggle = [&] { engine.togglePlayback(); };
    const auto next = [&] { queue.advanceToNextTrack(); };
    const auto nothing = [] {};
    const QList<Case> cases{
        {"playing on", nothing, true, nothing, false, true},
        {"paused as the track sounded out", toggle, true, nothing, false, false},
        {"paused while the server is asked", nothing, true, toggle, false, false},
        {"paused, then played while asked", toggle, true, toggle, false, true},
        {"Next while paused", [&] { toggle(), next(); }, false, nothing, false, true},
        {"paused, then Next while asked", toggle, true, next, false, true},
        {"paused, Next, the end; Next's refill fails", [&] { toggle(), next(); }, true, nothing, true, true},
        // Next is forgotten once its refill has answered.
        {"paused as the track sounded out, again", toggle, true, nothing, false, false},
    };
    delegate.onFinishedTrack = [&] { queue.handleTrackEnded(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playStationOnItsLastTrack();
        ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
        service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s); };
        service->hold = true;
        c.beforeEnd();
        if (c.ends)
            currentItem().playToEnd();
        waitUntilIdle();
        const int playCalls = player().playCalls;
        c.whileAsked();
        EXPECT_EQ(player().playCalls, playCalls) << "b is not played again";
        service->hold = false;
        for (bool fails = c.firstAnswerFails; service->heldCount() > 0; fails = false) {
            service->failing = fails ? QStringList{u"refreshPlayQueue"_s} : QStringList();
            service->releaseNext();
            waitUntilIdle();
        }
        waitUntilIdle();
        ASSERT_EQ(engineTrack(), u"c"_s);
        ready();
        EXPECT_EQ(engine.isPlaybackRequested(), c.plays);
        EXPECT_EQ(engine.playbackState(), c.plays ? PlaybackState::playing : PlaybackState::paused);
    }
}

// A refill for the end of the last track is dropped when the queue changes meanwhile; the
// player then pauses at that end, unless a track started since. A refill left over from a queue
// replaced since never pauses the end of another.
TEST_F(QueueTest, AnEndWhoseRefillWasDroppedPausesThere)
{
    struct Case {
        const char *name;
        std::function<void()> change;
        bool refillFails;
        QString current;
        PlaybackState state;
    };
    const auto addLocal = [&] { queue.appendLocalTracks(makeTracks({"x"})); };
    const QList<Case> cases{
        {"a local track added after it", addLocal, false, u"b"_s, PlaybackState::paused},
        {"the same, the refill failing", addLocal, true, u"b"_s, PlaybackState::paused},
        {"an earlier track chosen", [&] { queue.goToPreviousTrack(); }, false, u"a"_s, PlaybackState::playing},
        {"the same track played again",
         [&] {
             addLocal();
             queue.goToPreviousTrack();
             queue.advanceToNextTrack();
         },
         false, u"b"_s, PlaybackState::playing},
    };
    delegate.onFinishedTrack = [&] { queue.handleTrackEnded(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playStationOnItsLastTrack();
        service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s); };
        service->hold = true;
        currentItem().playToEnd();
        waitUntilIdle();
        c.change();
        waitUntilIdle();
        service->hold = false;
        service->failing = c.refillFails ? QStringList{u"refreshPlayQueue"_s} : QStringList();
        while (service->heldCount() > 0) {
            service->releaseNext();
            waitUntilIdle();
        }
        service->failing.clear();
        ready();
        EXPECT_EQ(current(), c.current);
        EXPECT_EQ(engineTrack(), c.current);
        EXPECT_EQ(engine.playbackState(), c.state);
        EXPECT_EQ(bannerText(), QString()) << "a dropped refill shows nothing";
    }

    // Station 7's refill waits while station 8 plays to its last track's end and asks in turn.
    playStationOnItsLastTrack();
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s); };
    service->hold = true;
    currentItem().playToEnd();
    waitUntilIdle();
    service->hold = false;
    playAnotherStationOnItsLastTrack();
    service->hold = true;
    currentItem().playToEnd();
    waitUntilIdle();
    service->hold = false;
    service->releaseNext(); // station 7's: dropped, and q's end is not its own
    waitUntilIdle();
    EXPECT_NE(engine.playbackState(), PlaybackState::paused);
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    ready();
    EXPECT_EQ(engineTrack(), u"r"_s);
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
}

// A Next whose refill still waits asks for play on its own entry only: another station's last
// track, paused as it sounds out, brings its next track paused.
TEST_F(QueueTest, ANextWaitingOnOneStationLeavesAnotherStationsPausedEndAlone)
{
    delegate.onFinishedTrack = [&] { queue.handleTrackEnded(); };
    playStationOnItsLastTrack();
    service->hold = true;
    engine.togglePlayback();
    queue.advanceToNextTrack(); // station 7's refill after b, for Next: held
    waitUntilIdle();
    ASSERT_EQ(service->heldCount(), 1);
    service->hold = false;
    playAnotherStationOnItsLastTrack();
    ASSERT_EQ(engine.playbackState(), PlaybackState::playing);
    service->hold = true;
    engine.togglePlayback();
    currentItem().playToEnd();
    waitUntilIdle();
    service->hold = false;
    ASSERT_EQ(service->heldCount(), 2);
    service->releaseNext(); // station 7's, for Next on b: dropped
    waitUntilIdle();
    service->releaseNext(); // station 8's, for q's end
    waitUntilIdle();
    ready();
    EXPECT_EQ(engineTrack(), u"r"_s);
    EXPECT_FALSE(engine.isPlaybackRequested());
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
}

TEST_F(QueueTest, AStationRefillThatCannotAdvancePausesAtTheEnd)
{
    struct Case {
        const char *name;
        std::function<void(FakeQueueService &)> answer;
        QString log;
        bool banner;
    };
    const QList<Case> cases{
        {"fails", [](FakeQueueService &s) { s.failing = {u"refreshPlayQueue"_s}; },
         u"Station queue refresh failed: "_s + failureText(), true},
        {"lacks the current track",
         [](FakeQueueService &s) {
             s.snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"x", "y"})); };
         },
         u"Station queue refresh did not include current track b"_s, false},
        {"ends with the current track",
         [](FakeQueueService &s) {
             s.snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b"})); };
         },
         QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        library.setLibraryLoadError(std::nullopt);
        playStationOnItsLastTrack();
        library.setLibraryLoadError(std::nullopt);
        c.answer(*service);
        queue.handleTrackEnded();
        waitUntilIdle();
        EXPECT_EQ(current(), u"b"_s);
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(LogCapture::lines().contains(c.log)) << LogCapture::lines().join(u'\n').toStdString();
        }
        EXPECT_EQ(bannerText(), c.banner ? failureText() : QString());
        service->failing.clear();
    }
}

TEST_F(QueueTest, AStationRefillOvertakenByAnotherTrackNeverPausesIt)
{
    service->albumTracks.insert(u"42"_s, makeTracks({"p", "q"}));
    struct Case {
        const char *name;
        bool nextFirst; // Next pressed on b before b ended: two refills wait
        // Runs while the refill that the end of b started waits for its answer.
        std::function<void()> overtake;
        QString playing;
    };
    const QList<Case> cases{
        {"a play request", false,
         [&] {
             service->hold = false;
             service->serverQueues = false;
             queue.playAlbum(MediaAlbum{u"42"_s, u"Album"_s, u"X"_s, std::nullopt});
             waitUntilIdle();
             service->serverQueues = true;
         },
         u"p"_s},
        // Next on the last track refilled first and moved on to c; then b's end arrived.
        {"an earlier refill", true,
         [&] {
             service->releaseNext();
             waitUntilIdle();
         },
         u"c"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playStationOnItsLastTrack();
        service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "c"}), u"a"_s); };
        service->hold = true;
        if (c.nextFirst)
            queue.advanceToNextTrack();
        queue.handleTrackEnded();
        waitUntilIdle();
        c.overtake();
        ready();
        ASSERT_EQ(engineTrack(), c.playing);
        while (service->heldCount() > 0) {
            service->releaseNext();
            waitUntilIdle();
        }
        service->hold = false;
        waitUntilIdle();
        EXPECT_EQ(engineTrack(), c.playing);
        EXPECT_NE(engine.playbackState(), PlaybackState::paused) << "the track now heard keeps playing";
        EXPECT_EQ(current(), c.playing);
    }
}

TEST_F(QueueTest, TheContinuationSwitchRunsInTheOperationChain)
{
    playLocal({"a", "b"}, u"a"_s);
    queue.toggleStationContinuation();
    waitUntilIdle();
    EXPECT_TRUE(LogCapture::matching(u"Station continuation"_s).isEmpty()) << "an album queue ignores the switch";

    playServerStation({"a", "b"});
    queue.advanceToNextTrack();
    waitUntilIdle();
    service->hold = true;
    queue.toggleStationContinuation(); // off
    queue.toggleStationContinuation(); // on again: starts a prefetch
    waitUntilIdle();
    EXPECT_TRUE(queue.isStationContinuationEnabled());
    EXPECT_EQ(LogCapture::matching(u"Station continuation"_s),
              QStringList({"Station continuation disabled", "Station continuation enabled"}));
    EXPECT_TRUE(queue.hasStationQueuePrefetchTask());
    EXPECT_FALSE(queue.isQueueOperationInProgress());

    // Replaced by a finite queue between the click and the run: the operation still runs.
    service->hold = false;
    while (service->heldCount() > 0)
        service->releaseNext();
    waitUntilIdle();
    LogCapture::clear();
    queue.toggleStationContinuation();
    queue.replacePlaybackQueue(makeTracks({"x"}), u"x"_s);
    waitUntilIdle();
    EXPECT_FALSE(queue.isStationContinuationEnabled());
    EXPECT_EQ(LogCapture::matching(u"Station continuation"_s), QStringList{u"Station continuation disabled"_s});
}

TEST_F(QueueTest, PendingIdsNameTheLatestRequestAndTheLastAnswerWins)
{
    service->albumTracks.insert(u"A"_s, makeTracks({"a1", "a2"}));
    service->albumTracks.insert(u"B"_s, makeTracks({"b1"}));
    service->hold = true;
    library.setLibraryLoadError(LibraryLoadError(FakeQueueService::failure()));
    // Temporaries: the requests keep their own copies.
    queue.playAlbum(MediaAlbum{u"A"_s, u"First"_s, u"X"_s, std::nullopt}, u"recently-added"_s);
    EXPECT_EQ(queue.pendingPlaybackID(), u"album-A"_s);
    EXPECT_EQ(queue.pendingPlaybackSource(), u"recently-added"_s);
    EXPECT_TRUE(library.isLoadingLibrary());
    EXPECT_FALSE(library.libraryLoadError()) << "the banner goes as the flow starts";
    queue.playAlbum(MediaAlbum{u"B"_s, u"Second"_s, u"X"_s, std::nullopt});
    EXPECT_EQ(queue.pendingPlaybackID(), u"album-B"_s);

    service->releaseNext(); // B's fetch waits behind; A answers first
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a1", "a2"}));
    EXPECT_EQ(queue.pendingPlaybackID(), u"album-B"_s) << "A's end leaves B's mark";
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList{u"b1"_s});
    EXPECT_EQ(engineTrack(), u"b1"_s);
    EXPECT_FALSE(queue.pendingPlaybackID());
    EXPECT_FALSE(queue.pendingPlaybackSource());
    EXPECT_FALSE(library.isLoadingLibrary());
    EXPECT_EQ(LogCapture::matching(u"Starting playback for"_s),
              QStringList({"Starting playback for First", "Starting playback for Second"}));

    // Track lists: the start id names the request and starts playback. A server's entries carry
    // ids of their own (a Plex entry is named by its item id): the start is found by its library
    // item.
    queue.playTracks({});
    EXPECT_FALSE(queue.pendingPlaybackID());
    service->serverQueues = true;
    const auto entries = [](const QStringList &ids) {
        QList<MediaTrack> tracks = serverTracks(ids);
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            tracks[i].ratingKey = tracks[i].id;
            tracks[i].id = u"%1"_s.arg(101 + i);
            tracks[i].playQueueItemID = tracks[i].id;
        }
        return tracks;
    };
    struct Case {
        const char *name;
        QStringList asked;
        QStringList entries;
        QString start;
        QString current;
    };
    const QList<Case> cases{
        {"as asked", {"t1", "t2", "t3"}, {"t1", "t2", "t3"}, u"t2"_s, u"102"_s},
        {"one left out by the server", {"t1", "t2", "t3"}, {"t2", "t3"}, u"t3"_s, u"102"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MediaTrack> answer = entries(c.entries);
        service->snapshot = [answer](const QString &) { return makeSnapshot(7, answer); };
        queue.playTracks(makeTracks(c.asked), c.start);
        EXPECT_EQ(queue.pendingPlaybackID(), u"track-"_s + c.start);
        service->releaseNext();
        waitUntilIdle();
        EXPECT_EQ(service->calls.last(), u"createTrackListPlayQueue "_s + c.asked.join(u',')) << c.name;
        EXPECT_EQ(current(), c.current);
        EXPECT_EQ(engineTrack(), c.current);
    }
}

TEST_F(QueueTest, TheLoadingFlagStaysUpWhileALibraryLoadOrAPlayRequestStillRuns)
{
    service->albumTracks.insert(u"42"_s, makeTracks({"a", "b"}));
    struct Case {
        const char *name;
        bool libraryLoadFirst; // which of the two asks the backend first, and so answers first
    };
    for (const Case &c : {Case{"the library load ends first", true}, Case{"the play request ends first", false}}) {
        SCOPED_TRACE(c.name);
        service->hold = true;
        std::optional<QCoro::Task<>> load;
        if (c.libraryLoadFirst)
            load.emplace(library.reloadData());
        queue.playAlbum(MediaAlbum{u"42"_s, u"Album"_s, u"X"_s, std::nullopt});
        if (!c.libraryLoadFirst)
            load.emplace(library.reloadData());
        ASSERT_EQ(service->heldCount(), 2);
        service->releaseNext();
        waitUntilIdle();
        EXPECT_TRUE(library.isLoadingLibrary()) << "the other one still runs";
        service->releaseNext();
        waitUntilIdle();
        EXPECT_FALSE(library.isLoadingLibrary());
        EXPECT_EQ(engineTrack(), u"a"_s);
        service->hold = false;
        queue.resetQueue();
    }
}

TEST_F(QueueTest, AFailedRequestShowsTheBannerAndLeavesTheQueue)
{
    playLocal({"a", "b"}, u"b"_s);
    const int changesBefore = changes;
    struct Case {
        const char *name;
        std::function<void()> request;
        QString log;
    };
    const QList<Case> cases{
        {"album",
         [&] {
             queue.playAlbum(MediaAlbum{u"9"_s, u"Gone"_s, u"X"_s, std::nullopt});
         },
         u"Playback load failed: "_s},
        {"playlist",
         [&] {
             queue.playPlaylist(MediaPlaylist{u"9"_s, u"Gone"_s, 1});
         },
         u"Playback load failed: "_s},
        {"station",
         [&] {
             queue.playStation(MediaStation{u"9"_s, u"Gone"_s, u"/station/9"_s});
         },
         u"Station playback failed: "_s},
        {"tracks", [&] { queue.playTracks(makeTracks({"x"})); }, u"Track-list playback failed: "_s},
    };
    service->serverQueues = true;
    service->failing = {u"fetch"_s, u"create"_s};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        library.setLibraryLoadError(std::nullopt);
        c.request();
        waitUntilIdle();
        EXPECT_EQ(bannerText(), failureText());
        EXPECT_EQ(LogCapture::matching(c.log), QStringList{c.log + failureText()});
        EXPECT_FALSE(library.isLoadingLibrary());
        EXPECT_FALSE(queue.pendingPlaybackID());
        EXPECT_EQ(order(), QStringList({"a", "b"}));
        EXPECT_EQ(current(), u"b"_s);
        EXPECT_EQ(engineTrack(), u"b"_s);
        EXPECT_EQ(changes, changesBefore);
    }
}

TEST_F(QueueTest, AnAlbumWithoutTracksEmptiesAServerQueueSilently)
{
    service->serverQueues = true;
    service->albumTracks.insert(u"0"_s, {});
    queue.playAlbum(MediaAlbum{u"0"_s, u"Empty"_s, u"X"_s, std::nullopt});
    waitUntilIdle();
    EXPECT_TRUE(queue.playbackQueue().isEmpty());
    EXPECT_FALSE(library.isLoadingLibrary());
    EXPECT_TRUE(LogCapture::matching(u"Loaded"_s).isEmpty());
    EXPECT_TRUE(LogCapture::matching(u"Now playing"_s).isEmpty());
    EXPECT_EQ(service->calls, QStringList{u"fetchAlbumTracks 0"_s});

    service->serverQueues = false;
    queue.playAlbum(MediaAlbum{u"0"_s, u"Empty"_s, u"X"_s, std::nullopt});
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching(u"Loaded"_s), QStringList{u"Loaded 0 track(s) for playback"_s});
}

TEST_F(QueueTest, ALateAnswerNeverTouchesADestroyedManager)
{
    auto doomed = std::make_unique<QueueManager>(makeStoreQueueHost(context, &engine, &library), clock);
    service->albumTracks.insert(u"A"_s, makeTracks({"a1"}));
    service->hold = true;
    doomed->playAlbum(MediaAlbum{u"A"_s, u"First"_s, u"X"_s, std::nullopt});
    doomed.reset();
    while (service->heldCount() > 0)
        service->releaseNext();
    waitUntilIdle();
    EXPECT_FALSE(engine.currentTrack());
}

TEST_F(QueueTest, EnqueueOnAClientQueue)
{
    service->albumTracks.insert(u"42"_s, makeTracks({"x", "y", "z"}));
    playLocal({"a", "b", "c", "d", "e"}, u"b"_s);
    queue.enqueueAlbum(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}, true);
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "x", "y", "z", "c", "d", "e"}));
    EXPECT_EQ(current(), u"b"_s);
    EXPECT_EQ(LogCapture::matching(u"Enqueued"_s), QStringList{u"Enqueued 3 track(s) from More"_s});

    queue.enqueueTracks(makeTracks({"b"}), false);
    waitUntilIdle();
    EXPECT_EQ(order().last(), u"b"_s) << "the same track enqueued again stands twice";
    EXPECT_EQ(current(), u"b"_s);
    EXPECT_EQ(queue.currentQueueIndex(), 1);
    EXPECT_FALSE(queue.pendingPlaybackID()) << "an enqueue sets no pending id";

    // With shuffle on the canonical order takes the tracks after the current one and the
    // play order is drawn anew with the current track first.
    queue.replacePlaybackQueue(makeTracks({"a", "b", "c"}), u"b"_s);
    queue.toggleShuffle();
    queue.enqueueTracks(makeTracks({"n"}), true);
    waitUntilIdle();
    EXPECT_EQ(canonical(), QStringList({"a", "b", "n", "c"}));
    EXPECT_EQ(order(), QStringList({"b", "n", "c", "a"}));
}

TEST_F(QueueTest, EnqueueWithNothingPlayingBecomesThePlayRequest)
{
    service->albumTracks.insert(u"42"_s, makeTracks({"x", "y"}));
    service->hold = true;
    queue.enqueueAlbum(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}, true);
    EXPECT_EQ(queue.pendingPlaybackID(), u"album-42"_s);
    service->releaseNext();
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"x", "y"}));
    EXPECT_EQ(engineTrack(), u"x"_s);
    queue.resetQueue();
    queue.enqueueTracks({}, false);
    EXPECT_FALSE(queue.pendingPlaybackID());
}

// Tracks added while the track they were asked from ends, or the user skips on: the track that
// plays when they arrive stays current, and "next" tracks come after it. A server that still had
// the track asked from as its selection put them behind the one that plays: they are moved after
// it, here and at once on the server.
TEST_F(QueueTest, AnEnqueueAnsweredAfterTheTrackMovedOnKeepsTheTrackThatPlays)
{
    struct Case {
        const char *name;
        bool server;
        bool playNext;
        bool twoSkips; // Next twice (d plays), else b ends (c plays)
        QStringList answer; // the server's order
        QStringList order;
        QStringList moves; // asked of the server afterwards
    };
    const QStringList atTheEnd{"a", "b", "c", "d", "x", "y"};
    const QStringList afterB{"a", "b", "x", "y", "c", "d"};
    const QList<Case> cases{
        {"local, at the end", false, false, false, {}, atTheEnd, {}},
        {"local, next", false, true, false, {}, {"a", "b", "c", "x", "y", "d"}, {}},
        {"server, at the end", true, false, false, atTheEnd, atTheEnd, {}},
        {"server, next, after the track that plays",
         true,
         true,
         false,
         {"a", "b", "c", "x", "y", "d"},
         {"a", "b", "c", "x", "y", "d"},
         {}},
        {"server, next, after the track that ended",
         true,
         true,
         false,
         afterB,
         {"a", "b", "c", "x", "y", "d"},
         {"moveQueueItem 7 item-x after=item-c window=6", "moveQueueItem 7 item-y after=item-x window=6",
          "moveQueueItem 7 item-d after=item-y window=6"}},
        {"server, next, skipped twice",
         true,
         true,
         true,
         afterB,
         {"a", "b", "c", "d", "x", "y"},
         {"moveQueueItem 7 item-x after=item-d window=6", "moveQueueItem 7 item-y after=item-x window=6"}},
    };
    delegate.onFinishedTrack = [&] { queue.handleTrackEnded(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->hold = false;
        service->albumTracks.insert(u"42"_s, makeTracks({"x", "y"}));
        playAlbumOnItsSecondTrack(c.server);
        ASSERT_EQ(engineTrack(), u"b"_s);
        service->hold = true;
        service->snapshot = [answer = c.answer, moved = c.order](const QString &call) {
            return makeSnapshot(7, serverTracks(call.startsWith(u"move"_s) ? moved : answer), u"a"_s);
        };
        queue.enqueueAlbum(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}, c.playNext);
        waitUntilIdle();
        if (c.twoSkips) {
            queue.advanceToNextTrack();
            waitUntilIdle();
            queue.advanceToNextTrack();
        } else {
            currentItem().playToEnd();
        }
        waitUntilIdle();
        ready();
        const QString playing = c.twoSkips ? u"d"_s : u"c"_s;
        ASSERT_EQ(engineTrack(), playing);
        service->hold = false;
        service->calls.clear();
        while (service->heldCount() > 0) {
            service->releaseNext();
            waitUntilIdle();
        }
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(current(), playing);
        EXPECT_EQ(engineTrack(), playing);
        EXPECT_EQ(service->calls.filter(u"move"_s), c.moves);
        clock.advance(1000); // nothing more is asked of the server
        waitUntilIdle();
        EXPECT_EQ(service->calls.filter(u"move"_s), c.moves);
        EXPECT_EQ(order(), c.order);
        const QString next = c.order.value(c.order.indexOf(playing) + 1);
        EXPECT_EQ(prebuffered(), next);
        currentItem().playToEnd();
        waitUntilIdle();
        EXPECT_EQ(engineTrack(), next) << "the queue goes on from the track that played";
        queue.resetQueue();
        waitUntilIdle();
    }
}

// Two "Play Next" answers, both put behind the playing track by a server that had not heard of
// it: the second also brings the first one's entry back behind it. Both end up after the playing
// track, here and on the server, though the second came while the first was still being sent.
TEST_F(QueueTest, PlayNextAnswersThatOverlapAllReachTheServerAfterThePlayingTrack)
{
    playAlbumOnItsSecondTrack(true);
    delegate.onFinishedTrack = [&] { queue.handleTrackEnded(); };
    const QStringList settled{"a", "b", "c", "y", "x", "d"};
    service->snapshot = [&](const QString &call) {
        if (call.startsWith(u"addAlbumToQueue 42"_s))
            return makeSnapshot(7, serverTracks({"a", "b", "x", "c", "d"}), u"a"_s);
        if (call.startsWith(u"addAlbumToQueue 43"_s))
            return makeSnapshot(7, serverTracks({"a", "b", "y", "x", "c", "d"}), u"a"_s);
        return makeSnapshot(7, serverTracks(settled), u"a"_s);
    };
    service->hold = true;
    queue.enqueueAlbum(MediaAlbum{u"42"_s, u"X"_s, u"X"_s, std::nullopt}, true);
    queue.enqueueAlbum(MediaAlbum{u"43"_s, u"Y"_s, u"X"_s, std::nullopt}, true);
    waitUntilIdle();
    currentItem().playToEnd(); // b ends: c plays
    waitUntilIdle();
    ready();
    ASSERT_EQ(engineTrack(), u"c"_s);
    ASSERT_EQ(service->heldCount(), 2);
    service->calls.clear();
    service->releaseNext(); // x's answer: x goes after c, and the server is asked to follow
    waitUntilIdle();
    EXPECT_EQ(order(), QStringList({"a", "b", "c", "x", "d"}));
    service->releaseNext(); // y's answer comes while the first move is still out
    waitUntilIdle();
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(order(), settled);
    EXPECT_EQ(current(), u"c"_s);
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    EXPECT_EQ(service->calls.filter(u"move"_s).mid(service->calls.filter(u"move"_s).size() - 3),
              QStringList({"moveQueueItem 7 item-y after=item-c window=6",
                           "moveQueueItem 7 item-x after=item-y window=6",
                           "moveQueueItem 7 item-d after=item-x window=6"}));
    currentItem().playToEnd();
    waitUntilIdle();
    EXPECT_EQ(engineTrack(), u"y"_s);
}

TEST_F(QueueTest, EnqueueOnAServerQueueInstallsTheServersAnswer)
{
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b"})); };
    queue.playPlaylist(MediaPlaylist{u"1"_s, u"List"_s, 2});
    waitUntilIdle();
    queue.advanceToNextTrack();
    waitUntilIdle();

    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b", "n1", "n2"}), u"a"_s); };
    queue.enqueuePlaylist(MediaPlaylist{u"2"_s, u"Other"_s, 2}, true);
    waitUntilIdle();
    EXPECT_EQ(service->calls.last(), u"addPlaylistToQueue 2 7 next=1"_s);
    EXPECT_EQ(order(), QStringList({"a", "b", "n1", "n2"}));
    EXPECT_EQ(current(), u"b"_s) << "the anchor stays current, not the server's selection";
    EXPECT_EQ(LogCapture::matching(u"Added"_s), QStringList{u"Added Other to server play queue 7"_s});

    queue.enqueueStation(MediaStation{u"9"_s, u"Radio"_s, u"/station/9"_s}, false);
    waitUntilIdle();
    EXPECT_EQ(service->calls.last(), u"addStationToQueue /station/9 7 next=0"_s);
    EXPECT_EQ(queue.continuationMode(), Mode::plexArtistStation);
    EXPECT_TRUE(queue.isStationContinuationEnabled());

    // Failures: only the track enqueue shows the banner.
    service->failing = {u"add"_s};
    queue.enqueueAlbum(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}, false);
    waitUntilIdle();
    EXPECT_EQ(bannerText(), QString());
    EXPECT_EQ(LogCapture::matching(u"Enqueue album failed: "_s).size(), 1);
    queue.enqueueTracks(makeTracks({"t"}), false);
    waitUntilIdle();
    EXPECT_EQ(bannerText(), failureText());
    EXPECT_EQ(LogCapture::matching(u"Enqueue tracks failed: "_s).size(), 1);
    EXPECT_EQ(order(), QStringList({"a", "b", "n1", "n2"}));
}

TEST_F(QueueTest, LocalInsertsAndRestore)
{
    queue.insertLocalTracksNext({});
    EXPECT_EQ(changes, 0);
    queue.appendLocalTracks(makeTracks({"a", "b"}));
    EXPECT_EQ(current(), u"a"_s);
    EXPECT_FALSE(engine.currentTrack()) << "loading into an empty queue plays nothing";
    queue.insertLocalTracksNext(makeTracks({"n"}));
    EXPECT_EQ(order(), QStringList({"a", "n", "b"}));
    EXPECT_EQ(LogCapture::matching(u"Inserted"_s), QStringList{u"Inserted 1 local track(s) next"_s});

    queue.restorePersistedQueue({}, std::nullopt, false);
    EXPECT_EQ(order(), QStringList({"a", "n", "b"})) << "an empty restore changes nothing";
    queue.restorePersistedQueue(makeTracks({"c", "d", "e"}), u"zz"_s, true);
    EXPECT_EQ(order(), QStringList({"c", "d", "e"})) << "a restore keeps the saved order";
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    EXPECT_TRUE(queue.isShuffleEnabled());
}

TEST_F(QueueTest, CanShuffleCountsTheServerTotal)
{
    service->serverQueues = true;
    service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a"}), u"a"_s, 2); };
    queue.playPlaylist(MediaPlaylist{u"1"_s, u"List"_s, 2});
    waitUntilIdle();
    EXPECT_TRUE(queue.canShuffle());
    queue.replacePlaybackQueue(makeTracks({"a"}), u"a"_s);
    EXPECT_FALSE(queue.canShuffle());
}

} // namespace
} // namespace lunavo::testing
