#include "QueueTestSupport.h"
#include "fakes/FakePlexServers.h"
#include "fakes/WaitUntil.h"
#include "plex/PlexService.h"

#include <QNetworkAccessManager>

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;
using Fake = FakePlexMediaServer;

struct FakeAuth final : PlexAuthProviding {
    std::optional<QString> authToken() const override { return u"account-token-1"_s; }
};

// The queue on the Plex backend, talking to a fake Plex Media Server over loopback.
class QueuePlexTest : public QueueFixture {
protected:
    QueuePlexTest()
    {
        for (int key = 1; key <= 60; ++key)
            media.addTrack(
                Fake::track(QString::number(key), u"Song %1"_s.arg(key), u"900"_s, u"Album"_s, u"Artist"_s, key));
        PlexMusicLibrary library{u"3"_s, u"Music"_s, u"u1"_s};
        plex->setPlexServers({media.plexServer()});
        plex->setPlexLibraries({library});
        plex->setSelectedServerID(media.machineIdentifier);
        plex->setSelectedLibraryID(library.id);
        context.setMediaService(plex);
    }

    // Plays the station whose queue starts with the rating keys 1 .. `count`.
    int startStation(int count)
    {
        QStringList keys;
        for (int key = 1; key <= count; ++key)
            keys.append(QString::number(key));
        media.stationTracks.insert(u"/library/metadata/5/station/1"_s, keys);
        queue.playStation(MediaStation{u"st"_s, u"Radio"_s, u"/library/metadata/5/station/1"_s});
        EXPECT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
        return media.playQueues.firstKey();
    }
    // The server adds rating keys `from` .. `to` to the station's queue.
    void grow(int queueID, int from, int to)
    {
        for (int key = from; key <= to; ++key)
            media.playQueues[queueID].items.append({nextItem++, QString::number(key)});
    }
    QList<RecordedRequest> queueReads(int queueID) const { return media.requestsTo(u"/playQueues/%1"_s.arg(queueID)); }
    QString ratingKeyOfCurrent() const { return queue.currentTrack()->ratingKey.value_or(QString()); }
    // Moves to the last known track and lets its prefetch answer.
    void playLastTrack()
    {
        while (queue.currentQueueIndex() < queue.playbackQueue().size() - 1)
            queue.advanceToNextTrack();
        const auto reads = media.requests().size();
        ASSERT_TRUE(waitUntil([&] { return media.requests().size() > reads && !queue.hasStationQueuePrefetchTask(); }));
        waitUntilIdle();
    }

    // Plays the playlist of rating keys 1 .. `count` from `startKey` on.
    int startPlaylist(int count, int startKey)
    {
        QStringList keys;
        for (int key = 1; key <= count; ++key)
            keys.append(QString::number(key));
        media.playlistTracks.insert(u"21"_s, keys);
        queue.playPlaylist(MediaPlaylist{u"21"_s, u"List"_s, count});
        EXPECT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
        while (ratingKeyOfCurrent() != QString::number(startKey))
            queue.advanceToNextTrack();
        waitUntilIdle();
        media.clearRequests();
        return media.playQueues.lastKey();
    }
    // The queue's id of the item holding `ratingKey`.
    QString idOf(int ratingKey) const
    {
        for (const MediaTrack &track : queue.playbackQueue())
            if (track.ratingKey == QString::number(ratingKey))
                return track.id;
        return QString();
    }
    QStringList keys() const
    {
        QStringList keys;
        for (const MediaTrack &track : queue.playbackQueue())
            keys.append(track.ratingKey.value_or(QString()));
        return keys;
    }
    QStringList movePaths() const
    {
        QStringList paths;
        for (const RecordedRequest &request : media.requests())
            if (request.path().endsWith(u"/move"_s))
                paths.append(request.path() + u"?after="_s + request.query(u"after"_s).value_or(QString()));
        return paths;
    }
    bool synced()
    {
        return waitUntil(
            [&] { return !queue.isQueueReorderSyncInProgress() && !queue.isFlushingServerQueueReorder(); });
    }

    QNetworkAccessManager manager;
    Fake media;
    std::shared_ptr<PlexService> plex = std::make_shared<PlexService>(&manager, std::make_shared<FakeAuth>());
    int nextItem = 60001;
};

TEST_F(QueuePlexTest, StationWindowIsEverythingKnownPlusTwelveAroundTheCurrentItem)
{
    const int id = startStation(10);
    EXPECT_EQ(queue.playQueueID(), id);
    EXPECT_EQ(queue.continuationMode(), QueueContinuationMode::plexArtistStation);
    EXPECT_EQ(queue.playbackQueue().size(), 10);
    grow(id, 11, 40);

    // Ten known, ten on the server when they were loaded: a window of 22 around the tenth.
    // The server counts the window on each side of the centre, so the answer holds all
    // nine items before it, the tenth and the 22 after it.
    playLastTrack();
    const RecordedRequest first = queueReads(id).last();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.query(u"window"_s), u"22"_s);
    EXPECT_EQ(first.query(u"center"_s), QString::number(media.playQueues[id].items[9].first));
    EXPECT_EQ(queue.playQueueTotalCount(), 40);
    EXPECT_EQ(queue.playbackQueue().size(), 32);
    EXPECT_EQ(keys().first(), u"1"_s) << "nothing known before the centre is lost";
    EXPECT_EQ(ratingKeyOfCurrent(), u"10"_s) << "the prefetch keeps the playing track";
    EXPECT_EQ(queue.nextTrack()->ratingKey, u"11"_s);

    // Now the server total (40) is larger than what is known (32): 52, which brings the
    // whole queue around the 32nd item.
    playLastTrack();
    const RecordedRequest second = queueReads(id).last();
    EXPECT_EQ(second.query(u"window"_s), u"52"_s);
    EXPECT_EQ(second.query(u"center"_s), QString::number(media.playQueues[id].items[31].first));
    EXPECT_EQ(queue.playbackQueue().size(), 40);
    EXPECT_EQ(keys().first(), u"1"_s);
    EXPECT_EQ(ratingKeyOfCurrent(), u"32"_s);
}

TEST_F(QueuePlexTest, AStationRefillsAtTheEndOfItsLastTrack)
{
    const int id = startStation(2);
    playLastTrack(); // the server has nothing more yet
    ASSERT_EQ(ratingKeyOfCurrent(), u"2"_s);
    ASSERT_EQ(queue.playbackQueue().size(), 2);

    grow(id, 3, 4);
    const auto reads = queueReads(id).size();
    queue.handleTrackEnded();
    engine.togglePlayback(); // paused while the server is asked: song 3 comes paused
    ASSERT_TRUE(waitUntil([&] { return engine.currentTrack() && engine.currentTrack()->ratingKey == u"3"_s; }));
    EXPECT_EQ(queueReads(id).size(), reads + 1);
    EXPECT_EQ(ratingKeyOfCurrent(), u"3"_s);
    EXPECT_EQ(queue.playbackQueue().size(), 4);
    ASSERT_TRUE(waitUntil([&] { return !LogCapture::matching(u"Auto-advanced"_s).isEmpty(); }));
    EXPECT_EQ(LogCapture::matching(u"Auto-advanced"_s), QStringList{u"Auto-advanced to Song 3"_s});
    ready();
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    engine.togglePlayback();
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);

    // The server forgets the queue: the refill fails, the banner shows it, playback pauses.
    queue.advanceToNextTrack();
    ASSERT_TRUE(waitUntil([&] { return !queue.hasStationQueuePrefetchTask(); }));
    ready();
    media.playQueues.remove(id);
    queue.handleTrackEnded();
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::paused; }));
    EXPECT_EQ(bannerText(), describeError(PlexAPIError(PlexAPIError::Case::invalidResponse)));
    EXPECT_EQ(ratingKeyOfCurrent(), u"4"_s);
}

TEST_F(QueuePlexTest, MovesWithinTheDebounceMakeOneFlushWithTheFinalOrder)
{
    const int id = startPlaylist(5, 2);
    queue.movePlayQueueTrack(idOf(5), idOf(3));
    advance(200);
    queue.movePlayQueueTrack(idOf(4), idOf(5));
    advance(200);
    queue.movePlayQueueTrack(idOf(3), std::nullopt);
    EXPECT_EQ(keys(), QStringList({"1", "2", "4", "5", "3"}));
    EXPECT_EQ(queue.queuedServerQueueReorderRevision(), 3);
    EXPECT_TRUE(queue.isQueueReorderSyncInProgress());
    advance(349);
    EXPECT_TRUE(media.requests().isEmpty()) << "350 ms after the last move, not before";

    advance(1);
    ASSERT_TRUE(synced());
    // One request per upcoming track, each behind the one placed before it.
    const auto item = [&](int key) { return idOf(key); };
    EXPECT_EQ(movePaths(),
              QStringList({u"/playQueues/%1/items/%2/move?after=%3"_s.arg(id).arg(item(4), item(2)),
                           u"/playQueues/%1/items/%2/move?after=%3"_s.arg(id).arg(item(5), item(4)),
                           u"/playQueues/%1/items/%2/move?after=%3"_s.arg(id).arg(item(3), item(5))}));
    EXPECT_EQ(media.queueKeys(id), QStringList({"1", "2", "4", "5", "3"}));
    EXPECT_EQ(keys(), QStringList({"1", "2", "4", "5", "3"}));
    EXPECT_EQ(queue.syncedServerQueueReorderRevision(), 3);
    EXPECT_EQ(queue.playQueueVersion(), media.playQueues[id].version);
    EXPECT_EQ(ratingKeyOfCurrent(), u"2"_s);
}

TEST_F(QueuePlexTest, AMoveDuringAFlushStartsASecondOneWithoutABanner)
{
    const int id = startPlaylist(4, 1);
    queue.movePlayQueueTrack(idOf(4), idOf(2)); // 1 4 2 3
    media.holdRequestsTo(u"/playQueues/%1/items/%2/move"_s.arg(id).arg(idOf(4)));
    advance(350);
    ASSERT_TRUE(waitUntil([&] { return media.heldCount() == 1; }));
    queue.movePlayQueueTrack(idOf(3), idOf(2)); // 1 4 3 2, during the flush
    ASSERT_TRUE(waitUntil([&] { return !queue.isFlushingServerQueueReorder(); }));
    EXPECT_TRUE(queue.isQueueReorderSyncInProgress());
    media.holdRequestsTo(u"/playQueues/%1/items/%2/move"_s.arg(id).arg(idOf(4)), false);
    media.releaseHeld();

    advance(350);
    ASSERT_TRUE(synced());
    EXPECT_EQ(bannerText(), QString());
    EXPECT_TRUE(LogCapture::matching(u"Play queue reorder"_s).isEmpty());
    EXPECT_EQ(media.queueKeys(id), QStringList({"1", "4", "3", "2"}));
    EXPECT_EQ(keys(), QStringList({"1", "4", "3", "2"}));
}

TEST_F(QueuePlexTest, ARefusedMoveReloadsTheQueueAroundTheCurrentItem)
{
    const int id = startPlaylist(4, 2);
    const QString gone = idOf(3);
    queue.movePlayQueueTrack(idOf(4), gone); // 1 2 4 3
    // Another client removes item 3 from the server meanwhile: its move is refused.
    media.playQueues[id].items.removeIf([&](const auto &item) { return QString::number(item.first) == gone; });
    advance(350);
    ASSERT_TRUE(synced());
    EXPECT_EQ(bannerText(), describeError(PlexAPIError(PlexAPIError::Case::invalidResponse)));
    EXPECT_EQ(LogCapture::matching(u"Play queue reorder sync failed: "_s).size(), 1);
    const RecordedRequest reload = media.requestsTo(u"/playQueues/%1"_s.arg(id)).last();
    EXPECT_EQ(reload.method, "GET");
    EXPECT_EQ(reload.query(u"center"_s), idOf(2));
    EXPECT_EQ(keys(), QStringList({"1", "2", "4"})) << "the server's order replaces the local one";
    EXPECT_EQ(ratingKeyOfCurrent(), u"2"_s);
    EXPECT_EQ(queue.syncedServerQueueReorderRevision(), queue.queuedServerQueueReorderRevision());
}

TEST_F(QueuePlexTest, AFlushOfAReplacedQueueInstallsNothingAndNewMovesStillFlush)
{
    const int first = startPlaylist(3, 1);
    queue.movePlayQueueTrack(idOf(3), idOf(2));
    media.holdRequestsTo(u"/playQueues/%1/items/%2/move"_s.arg(first).arg(idOf(3)));
    advance(350);
    ASSERT_TRUE(waitUntil([&] { return media.heldCount() == 1; }));

    // A new queue arrives while the flush waits for the server.
    const int second = startPlaylist(3, 1);
    EXPECT_FALSE(queue.isQueueReorderSyncInProgress());
    media.releaseHeld();
    queue.movePlayQueueTrack(idOf(3), idOf(2));
    advance(350);
    ASSERT_TRUE(synced());
    EXPECT_EQ(queue.playQueueID(), second) << "the old flush installed nothing";
    EXPECT_EQ(media.queueKeys(second), QStringList({"1", "3", "2"}));
    EXPECT_EQ(keys(), QStringList({"1", "3", "2"}));
    for (const QString &path : movePaths())
        EXPECT_TRUE(path.startsWith(u"/playQueues/%1/"_s.arg(second))) << "the old flush sends nothing more";
    EXPECT_EQ(queue.syncedServerQueueReorderRevision(), 1);
}

TEST_F(QueuePlexTest, ServerShuffleIsOptimisticAndRolledBackOnFailure)
{
    const int id = startPlaylist(4, 2);
    queue.toggleShuffle();
    EXPECT_TRUE(queue.isShuffleEnabled()) << "the button changes at once";
    EXPECT_EQ(ratingKeyOfCurrent(), u"2"_s);
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return !queue.isShuffleOperationInProgress(); }));
    EXPECT_TRUE(media.playQueues[id].shuffled);
    EXPECT_TRUE(queue.isShuffleEnabled());
    EXPECT_EQ(ratingKeyOfCurrent(), u"2"_s);
    EXPECT_FALSE(queue.isQueueOperationInProgress());

    // The server refuses the way back: flag and canonical order return, the banner shows.
    const QList<MediaTrack> canonicalBefore = queue.orderedPlaybackQueue();
    media.playQueues.remove(id);
    queue.toggleShuffle();
    EXPECT_FALSE(queue.isShuffleEnabled());
    ASSERT_TRUE(waitUntil([&] { return !queue.isShuffleOperationInProgress(); }));
    EXPECT_TRUE(queue.isShuffleEnabled());
    EXPECT_EQ(queue.orderedPlaybackQueue(), canonicalBefore);
    EXPECT_EQ(queue.currentQueueIndex(), 0);
    EXPECT_EQ(bannerText(), describeError(PlexAPIError(PlexAPIError::Case::invalidResponse)));
    EXPECT_EQ(LogCapture::matching(u"Shuffle failed: "_s).size(), 1);
    EXPECT_FALSE(queue.isQueueOperationInProgress());
}

TEST_F(QueuePlexTest, ClearingUpcomingTracksDeletesFromTheLast)
{
    const int id = startPlaylist(5, 2);
    const QStringList items{idOf(5), idOf(4), idOf(3)};
    queue.clearUpcomingPlayQueueTracks();
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 2 && !queue.isQueueOperationInProgress(); }));
    QStringList deleted;
    for (const RecordedRequest &request : media.requests())
        if (request.method == "DELETE")
            deleted.append(request.path().section(u'/', -1));
    EXPECT_EQ(deleted, items);
    EXPECT_EQ(media.queueKeys(id), QStringList({"1", "2"}));
    EXPECT_EQ(keys(), QStringList({"1", "2"}));
    EXPECT_EQ(ratingKeyOfCurrent(), u"2"_s);
}

TEST_F(QueuePlexTest, RemovingEveryTrackEmptiesTheQueueAndStopsTheSound)
{
    const int id = startPlaylist(2, 1);
    for (const int key : {2, 1}) {
        const qsizetype before = queue.playbackQueue().size();
        queue.removePlayQueueTrack(idOf(key));
        ASSERT_TRUE(
            waitUntil([&] { return queue.playbackQueue().size() < before && !queue.isQueueOperationInProgress(); }));
    }
    EXPECT_TRUE(media.queueKeys(id).isEmpty());
    EXPECT_TRUE(queue.playbackQueue().isEmpty());
    EXPECT_FALSE(queue.currentTrack().has_value());
    EXPECT_FALSE(engine.currentTrack().has_value()) << "the removed track does not sound on";
    EXPECT_EQ(bannerText(), QString()) << "an emptied queue is no error";
}

} // namespace
} // namespace lunavo::testing
