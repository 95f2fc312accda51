#include "QueueTestSupport.h"
#include "fakes/FakePlexServers.h"
#include "fakes/WaitUntil.h"
#include "local/LocalService.h"
#include "plex/PlexService.h"

#include <QNetworkAccessManager>

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;
using Fake = FakePlexMediaServer;

struct FakeAuth final : PlexAuthProviding {
    std::optional<QString> authToken() const override { return u"account-token-1"_s; }
};

MediaTrack queued(const QString &id, std::optional<QString> artist, std::optional<QString> album)
{
    MediaTrack track;
    track.id = id;
    track.title = u"Song "_s + id;
    track.artistRatingKey = artist;
    track.albumRatingKey = album;
    track.albumArtist = artist ? std::optional<QString>(u"Artist "_s + *artist) : std::nullopt;
    track.albumName = album ? u"Album "_s + *album : QString();
    return track;
}

// The suggestions under the queue on the Plex backend, against a fake Plex Media Server.
class SuggestionsTest : public QueueFixture {
protected:
    SuggestionsTest()
    {
        for (int key = 1; key <= 30; ++key)
            media.addTrack(
                Fake::track(QString::number(key), u"Song %1"_s.arg(key), u"900"_s, u"Album"_s, u"Artist"_s, key));
        useServer(media.plexServer());
        context.setMediaService(plex);
    }
    void useServer(const PlexServer &server)
    {
        plex->setPlexServers({server});
        plex->setSelectedServerID(server.id);
        context.settingsStore().update([&](AppSettings &s) { s.server.selectedServerID = server.id; });
    }
    // The item `key` carries a station, or none.
    void stationFor(const QString &key, bool has)
    {
        QJsonArray stations;
        if (has)
            stations.append(Fake::station(u"/library/metadata/"_s + key + u"/station/1"_s, u"Radio "_s + key));
        media.setDocument(u"/library/metadata/"_s + key,
                          Fake::mediaContainer(u"Metadata"_s,
                                               {QJsonObject{{u"ratingKey"_s, key}, {u"Station"_s, stations}}}));
    }
    void relatedTo(const QString &key, const QJsonArray &albums)
    {
        media.setDocument(u"/hubs/metadata/"_s + key + u"/related"_s,
                          Fake::mediaContainer(u"Hub"_s,
                                               {QJsonObject{{u"type"_s, u"album"_s}, {u"Metadata"_s, albums}}}));
    }
    QStringList ids() const
    {
        QStringList result;
        for (const auto &recommendation : library.queueStationRecommendations())
            result.append(recommendation.id());
        return result;
    }
    QList<RecordedRequest> to(const QString &path) const { return media.requestsTo(path); }
    QStringList ratingKeys() const
    {
        QStringList keys;
        for (const MediaTrack &track : queue.playbackQueue())
            keys.append(track.ratingKey.value_or(track.id));
        return keys;
    }

    QNetworkAccessManager manager;
    Fake media;
    std::shared_ptr<PlexService> plex = std::make_shared<PlexService>(&manager, std::make_shared<FakeAuth>());
};

TEST_F(SuggestionsTest, RelatedAlbumsAreFetchedOncePerAlbumAndAFailureKeepsTheRow)
{
    relatedTo(u"100"_s, {Fake::album(u"101"_s, u"Near"_s, u"A"_s), Fake::album(u"102"_s, u"Far"_s, u"B"_s)});
    library.refreshRelatedAlbums(queued(u"1"_s, u"a"_s, u"100"_s));
    ASSERT_TRUE(waitUntil([&] { return library.relatedAlbums().size() == 2; }));
    EXPECT_EQ(library.relatedAlbums().first().id, u"101"_s);
    ASSERT_EQ(to(u"/hubs/metadata/100/related"_s).size(), 1);
    EXPECT_EQ(to(u"/hubs/metadata/100/related"_s).first().header("X-Plex-Token"), "server-token-1");

    // The next track of the same album asks nothing.
    library.refreshRelatedAlbums(queued(u"2"_s, u"a"_s, u"100"_s));
    waitUntilIdle();
    EXPECT_EQ(to(u"/hubs/metadata/100/related"_s).size(), 1);

    // Another album whose lookup fails leaves the row as it was.
    media.setReply(u"/hubs/metadata/200/related"_s, FakeReply::html(500, "boom"));
    library.refreshRelatedAlbums(queued(u"3"_s, u"a"_s, u"200"_s));
    ASSERT_TRUE(waitUntil([&] { return to(u"/hubs/metadata/200/related"_s).size() == 1; }));
    waitUntilIdle();
    EXPECT_EQ(library.relatedAlbums().size(), 2);
}

// Keys are the server's own: after another server is chosen, rows found on the old one would
// play other albums and stations there.
TEST_F(SuggestionsTest, ChoosingAnotherServerEmptiesTheRowsFoundOnTheOldOne)
{
    relatedTo(u"100"_s, {Fake::album(u"101"_s, u"Near"_s, u"A"_s)});
    stationFor(u"a1"_s, true);
    library.refreshRelatedAlbums(queued(u"1"_s, u"a1"_s, u"100"_s));
    library.refreshQueueStationRecommendations({queued(u"1"_s, u"a1"_s, u"100"_s)});
    ASSERT_TRUE(waitUntil(
        [&] { return library.relatedAlbums().size() == 1 && !library.queueStationRecommendations().isEmpty(); }));

    // The same server chosen again is no change.
    library.selectServer(media.plexServer().id);
    EXPECT_EQ(library.relatedAlbums().size(), 1);
    EXPECT_FALSE(library.queueStationRecommendations().isEmpty());

    library.selectServer(u"srv-other"_s);
    EXPECT_TRUE(library.relatedAlbums().isEmpty());
    EXPECT_TRUE(library.queueStationRecommendations().isEmpty());
}

TEST_F(SuggestionsTest, LocalFilesEmptyTheRelatedAlbumsWithoutAsking)
{
    relatedTo(u"100"_s, {Fake::album(u"101"_s, u"Near"_s, u"A"_s)});
    library.refreshRelatedAlbums(queued(u"1"_s, u"a"_s, u"100"_s));
    ASSERT_TRUE(waitUntil([&] { return library.relatedAlbums().size() == 1; }));

    context.setMediaService(std::make_shared<LocalService>());
    const auto before = media.requests().size();
    library.refreshRelatedAlbums(queued(u"2"_s, u"a"_s, u"100"_s));
    EXPECT_TRUE(library.relatedAlbums().isEmpty());
    waitUntilIdle();
    EXPECT_EQ(media.requests().size(), before);

    // Back on Plex the same album is asked for again: the emptied row belongs to no album.
    context.setMediaService(plex);
    library.refreshRelatedAlbums(queued(u"2"_s, u"a"_s, u"100"_s));
    ASSERT_TRUE(waitUntil([&] { return library.relatedAlbums().size() == 1; }));
    EXPECT_EQ(to(u"/hubs/metadata/100/related"_s).size(), 2);
}

TEST_F(SuggestionsTest, RecommendationsComeFromTheFirstTwoArtistsAndAlbums)
{
    stationFor(u"a1"_s, true);
    stationFor(u"a2"_s, false);
    stationFor(u"a3"_s, true);
    const QList<MediaTrack> tracks{queued(u"1"_s, u"a1"_s, u"b1"_s), queued(u"2"_s, u"a1"_s, u"b1"_s),
                                   queued(u"3"_s, u"a2"_s, u"b2"_s), queued(u"4"_s, u"a3"_s, u"b3"_s)};
    library.refreshQueueStationRecommendations(tracks);
    ASSERT_TRUE(waitUntil([&] { return !library.queueStationRecommendations().isEmpty(); }));
    EXPECT_EQ(ids(), (QStringList{u"artist-a1"_s, u"album-b1"_s, u"album-b2"_s}));
    const MediaStationRecommendation &artist = library.queueStationRecommendations().first();
    EXPECT_EQ(artist.subtitle, u"Artist Radio"_s);
    EXPECT_EQ(artist.title, u"Artist a1"_s);
    ASSERT_TRUE(artist.station);
    EXPECT_EQ(artist.station->key, u"/library/metadata/a1/station/1"_s);
    // Artwork goes to the server with its own token.
    ASSERT_TRUE(artist.artworkURL);
    EXPECT_TRUE(artist.artworkURL->toString().contains(u"X-Plex-Token=server-token-1"_s))
        << artist.artworkURL->toString().toStdString();
    EXPECT_EQ(library.queueStationRecommendations().at(1).subtitle, u"Album Radio"_s);
    EXPECT_TRUE(to(u"/library/metadata/a3"_s).isEmpty());
    EXPECT_EQ(to(u"/library/metadata/a1"_s).first().header("X-Plex-Token"), "server-token-1");

    // The same first artists and albums ask nothing again.
    const auto before = media.requests().size();
    library.refreshQueueStationRecommendations(tracks.mid(0, 3));
    waitUntilIdle();
    EXPECT_EQ(media.requests().size(), before);
}

TEST_F(SuggestionsTest, ALocalRemovalRefreshesTheRecommendations)
{
    for (const QString &artist : {u"a1"_s, u"a2"_s, u"a3"_s})
        stationFor(artist, true);
    queue.replacePlaybackQueue({queued(u"1"_s, u"a1"_s, u"b1"_s), queued(u"2"_s, u"a2"_s, u"b2"_s),
                                queued(u"3"_s, u"a3"_s, u"b3"_s)},
                               u"2"_s);
    ASSERT_TRUE(waitUntil([&] { return ids().size() == 4; }));
    changes = 0;
    queue.removePlayQueueTrack(u"1"_s);
    EXPECT_EQ(changes, 1) << "a local removal announces the change like every other edit";
    ASSERT_TRUE(waitUntil([&] { return ids().contains(u"artist-a3"_s); }));
    EXPECT_EQ(ids(), (QStringList{u"artist-a2"_s, u"artist-a3"_s, u"album-b2"_s, u"album-b3"_s}));

    // The last tracks gone: no suggestions for an empty queue.
    queue.removePlayQueueTrack(u"3"_s);
    queue.removePlayQueueTrack(u"2"_s);
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(changes, 3);
}

TEST_F(SuggestionsTest, ArtworkOfAServerWithoutItsOwnTokenCarriesTheAccountToken)
{
    media.acceptedTokens.insert(u"account-token-1"_s);
    useServer(media.plexServer(std::nullopt));
    stationFor(u"a1"_s, true);
    library.refreshQueueStationRecommendations({queued(u"1"_s, u"a1"_s, std::nullopt)});
    ASSERT_TRUE(waitUntil([&] { return !library.queueStationRecommendations().isEmpty(); }));
    EXPECT_TRUE(library.queueStationRecommendations().first().artworkURL->toString().contains(
        u"X-Plex-Token=account-token-1"_s));
    EXPECT_EQ(to(u"/library/metadata/a1"_s).first().header("X-Plex-Token"), "account-token-1");
}

TEST_F(SuggestionsTest, AnOvertakenLookupPublishesNothing)
{
    stationFor(u"a1"_s, true);
    stationFor(u"a2"_s, true);
    // A reset while the first lookup runs: it never publishes.
    library.refreshQueueStationRecommendations({queued(u"1"_s, u"a1"_s, u"b1"_s)});
    library.resetQueueStationRecommendations();
    waitUntilIdle();
    ASSERT_TRUE(waitUntil([&] { return to(u"/library/metadata/a1"_s).size() <= 1; }));
    waitUntilIdle();
    EXPECT_TRUE(library.queueStationRecommendations().isEmpty());

    // A newer queue overtakes an older one: only the newer answer shows.
    library.refreshQueueStationRecommendations({queued(u"1"_s, u"a1"_s, u"b1"_s)});
    library.refreshQueueStationRecommendations({queued(u"2"_s, u"a2"_s, u"b2"_s)});
    ASSERT_TRUE(waitUntil([&] { return !library.queueStationRecommendations().isEmpty(); }));
    waitUntilIdle();
    EXPECT_EQ(ids(), (QStringList{u"artist-a2"_s, u"album-b2"_s}));
}

TEST_F(SuggestionsTest, AlbumRadioPlaysTheAlbumsStationOrShowsTheBanner)
{
    media.stationTracks.insert(u"/library/metadata/b1/station/1"_s, {u"1"_s, u"2"_s, u"3"_s});
    stationFor(u"b1"_s, true);
    stationFor(u"b2"_s, false);
    MediaStationRecommendation none{MediaStationRecommendationKind::album,
                                    u"b2"_s,
                                    u"Quiet"_s,
                                    u"Album Radio"_s,
                                    {},
                                    {}};
    queue.playStationRecommendation(none);
    EXPECT_EQ(queue.pendingPlaybackID(), u"recommendation-album-b2"_s);
    ASSERT_TRUE(waitUntil([&] { return !queue.pendingPlaybackID(); }));
    EXPECT_FALSE(library.libraryLoadErrorMessage().isEmpty());
    EXPECT_FALSE(library.isLoadingLibrary());
    EXPECT_TRUE(queue.playbackQueue().isEmpty());

    MediaStationRecommendation found{MediaStationRecommendationKind::album,
                                     u"b1"_s,
                                     u"Loud"_s,
                                     u"Album Radio"_s,
                                     {},
                                     {}};
    queue.playStationRecommendation(found);
    ASSERT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
    EXPECT_EQ(queue.playbackQueue().size(), 3);
    EXPECT_EQ(queue.continuationMode(), QueueContinuationMode::plexAlbumStation);
    EXPECT_FALSE(library.isLoadingLibrary());
}

TEST_F(SuggestionsTest, StationsAreAddedToTheServerQueueAroundThePlayingTrack)
{
    media.stationTracks.insert(u"/library/metadata/a1/station/1"_s, {u"1"_s, u"2"_s});
    media.stationTracks.insert(u"/library/metadata/b1/station/1"_s, {u"10"_s, u"11"_s, u"12"_s});
    media.stationTracks.insert(u"/library/metadata/a2/station/1"_s, {u"20"_s});
    stationFor(u"b1"_s, true);
    MediaStationRecommendation artist{MediaStationRecommendationKind::artist,
                                      u"a1"_s,
                                      u"A"_s,
                                      u"Artist Radio"_s,
                                      {},
                                      MediaStation{u"s1"_s, u"Radio a1"_s, u"/library/metadata/a1/station/1"_s}};
    // Nothing plays: adding plays it.
    queue.enqueueStationRecommendation(artist, false);
    EXPECT_EQ(queue.pendingPlaybackID(), u"recommendation-artist-a1"_s);
    ASSERT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
    const int id = *queue.playQueueID();

    MediaStationRecommendation album{MediaStationRecommendationKind::album, u"b1"_s, u"B"_s, u"Album Radio"_s, {}, {}};
    queue.enqueueStationRecommendation(album, true);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 5; }));
    EXPECT_EQ(media.queueKeys(id), (QStringList{u"1"_s, u"10"_s, u"11"_s, u"12"_s, u"2"_s}));
    EXPECT_EQ(queue.continuationMode(), QueueContinuationMode::plexAlbumStation);
    const RecordedRequest put = to(u"/playQueues/%1"_s.arg(id)).at(to(u"/playQueues/%1"_s.arg(id)).size() - 2);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_TRUE(put.target.contains("next=1&uri=server%3A%2F%2F")) << put.target.toStdString();
    EXPECT_EQ(put.header("X-Plex-Token"), "server-token-1");

    // A server that does not say how long the queue is: the refetch still covers all of it,
    // around the playing track.
    media.additionsOmitTotalCount = true;
    queue.enqueueStationRecommendation(album, false);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 8; }));
    const RecordedRequest refetch = to(u"/playQueues/%1"_s.arg(id)).last();
    EXPECT_EQ(refetch.method, "GET");
    EXPECT_EQ(refetch.query(u"window"_s), u"8"_s);
    EXPECT_EQ(refetch.query(u"center"_s), queue.currentTrack()->playQueueItemID);
    media.additionsOmitTotalCount = false;

    MediaStationRecommendation second{MediaStationRecommendationKind::artist,
                                      u"a2"_s,
                                      u"A2"_s,
                                      u"Artist Radio"_s,
                                      {},
                                      MediaStation{u"s2"_s, u"Radio a2"_s, u"/library/metadata/a2/station/1"_s}};
    queue.enqueueStationRecommendation(second, false);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 9; }));
    // Without "next" the server adds at the end of its "Up Next" area: after the items added
    // before, ahead of the rest of the first station. The queue shows the server's order.
    const QStringList keys = media.queueKeys(id);
    EXPECT_EQ(keys.indexOf(u"20"_s) + 1, keys.indexOf(u"2"_s)) << keys.join(u',').toStdString();
    QStringList shown;
    for (const MediaTrack &track : queue.playbackQueue())
        shown.append(track.ratingKey.value_or(QString()));
    EXPECT_EQ(shown, keys);
    EXPECT_EQ(queue.continuationMode(), QueueContinuationMode::plexArtistStation);
}

// Plex play-queue ids run past 32 bits: every request about the queue names it in full.
TEST_F(SuggestionsTest, StationsAreAddedToAServerQueueWithAnIdBeyond32Bits)
{
    const QString path = u"/playQueues/4294967296"_s;
    QStringList keys{u"1"_s, u"2"_s};
    const auto answer = [&] {
        QJsonArray items;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QJsonObject track
                = Fake::track(keys[i], u"Song "_s + keys[i], u"900"_s, u"Album"_s, u"Artist"_s, int(i) + 1);
            track.insert(u"playQueueItemID"_s, qint64(8589934592) + i);
            items.append(track);
        }
        return FakeReply::json(Fake::mediaContainer(u"Metadata"_s, items,
                                                    {{u"playQueueID"_s, qint64(4294967296)},
                                                     {u"playQueueSelectedItemID"_s, qint64(8589934592)},
                                                     {u"playQueueTotalCount"_s, keys.size()},
                                                     {u"playQueueVersion"_s, 1}}));
    };
    media.route("POST", u"/playQueues"_s,
                [&](const RecordedRequest &, const QRegularExpressionMatch &) { return answer(); });
    media.route("GET", path, [&](const RecordedRequest &, const QRegularExpressionMatch &) { return answer(); });
    media.route("PUT", path, [&](const RecordedRequest &, const QRegularExpressionMatch &) {
        keys.append(QString::number(keys.size() + 10));
        return answer();
    });
    stationFor(u"b1"_s, true);
    MediaStationRecommendation artist{MediaStationRecommendationKind::artist,
                                      u"a1"_s,
                                      u"A"_s,
                                      u"Artist Radio"_s,
                                      {},
                                      MediaStation{u"s1"_s, u"Radio a1"_s, u"/library/metadata/a1/station/1"_s}};
    queue.enqueueStationRecommendation(artist, false);
    ASSERT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
    ASSERT_EQ(queue.playQueueID(), qint64(4294967296));

    // The artist station goes through the backend's add, the album station through its own
    // request and the refetch after it.
    queue.enqueueStationRecommendation(artist, false);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 3; }));
    MediaStationRecommendation album{MediaStationRecommendationKind::album, u"b1"_s, u"B"_s, u"Album Radio"_s, {}, {}};
    queue.enqueueStationRecommendation(album, false);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 4; }));
    EXPECT_EQ(to(path).last().method, "GET");
    for (const RecordedRequest &request : media.requests())
        EXPECT_FALSE(request.target.startsWith("/playQueues/0")) << request.target.toStdString();
}

// Play queue ids are each server's own: the id of a queue started on the server chosen now
// names another queue, or none, on the server the album's station was looked up on.
TEST_F(SuggestionsTest, AnAlbumStationLookedUpAcrossAServerSwitchAddsToNoQueue)
{
    LogCapture::clear();
    media.stationTracks.insert(u"/library/metadata/a1/station/1"_s, {u"1"_s, u"2"_s});
    media.stationTracks.insert(u"/library/metadata/a2/station/1"_s, {u"20"_s, u"21"_s});
    media.stationTracks.insert(u"/library/metadata/b1/station/1"_s, {u"10"_s, u"11"_s});
    stationFor(u"b1"_s, true);
    const auto artistRadio = [](const QString &key) {
        return MediaStationRecommendation{MediaStationRecommendationKind::artist,
                                          key,
                                          u"A"_s,
                                          u"Artist Radio"_s,
                                          {},
                                          MediaStation{u"s-"_s + key, u"Radio "_s + key,
                                                       u"/library/metadata/"_s + key + u"/station/1"_s}};
    };
    queue.playStationRecommendation(artistRadio(u"a1"_s));
    ASSERT_TRUE(waitUntil([&] { return engine.currentTrack().has_value() && !queue.pendingPlaybackID(); }));
    const qint64 first = *queue.playQueueID();

    media.holdRequestsTo(u"/library/metadata/b1"_s);
    queue.enqueueStationRecommendation(MediaStationRecommendation{MediaStationRecommendationKind::album,
                                                                  u"b1"_s,
                                                                  u"B"_s,
                                                                  u"Album Radio"_s,
                                                                  {},
                                                                  {}},
                                       false);
    ASSERT_TRUE(waitUntil([&] { return media.heldCount() == 1; }));
    // Meanwhile another server is chosen and a station started there.
    queue.leaveServerQueue();
    queue.playStationRecommendation(artistRadio(u"a2"_s));
    ASSERT_TRUE(waitUntil([&] { return queue.playQueueID() && *queue.playQueueID() != first; }));
    ASSERT_TRUE(waitUntil([&] { return !queue.pendingPlaybackID(); }));
    const qint64 second = *queue.playQueueID();

    media.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !LogCapture::matching(u"Enqueue of album station dropped"_s).isEmpty(); }));
    waitUntilIdle();
    for (const RecordedRequest &request : to(u"/playQueues/%1"_s.arg(second)))
        EXPECT_NE(request.method, "PUT") << request.target.toStdString();
    EXPECT_EQ(media.queueKeys(int(second)), (QStringList{u"20"_s, u"21"_s}));
    EXPECT_EQ(ratingKeys(), (QStringList{u"20"_s, u"21"_s}));
}

TEST_F(SuggestionsTest, StationsAddedToALocalQueueBringTheirTracksHere)
{
    // A queue without a server play queue (restored, or built from local tracks).
    playLocal({u"x"_s, u"y"_s, u"z"_s}, u"x"_s);
    ASSERT_FALSE(queue.playQueueID());
    media.stationTracks.insert(u"/library/metadata/a1/station/1"_s, {u"1"_s, u"2"_s});
    media.stationTracks.insert(u"/library/metadata/b1/station/1"_s, {u"10"_s, u"11"_s});
    stationFor(u"b1"_s, true);
    stationFor(u"b2"_s, false);

    MediaStationRecommendation artist{MediaStationRecommendationKind::artist,
                                      u"a1"_s,
                                      u"A"_s,
                                      u"Artist Radio"_s,
                                      {},
                                      MediaStation{u"s1"_s, u"Radio a1"_s, u"/library/metadata/a1/station/1"_s}};
    queue.enqueueStationRecommendation(artist, true);
    EXPECT_FALSE(queue.pendingPlaybackID());
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 5; }));
    EXPECT_EQ(ratingKeys(), (QStringList{u"x"_s, u"1"_s, u"2"_s, u"y"_s, u"z"_s}));

    MediaStationRecommendation album{MediaStationRecommendationKind::album, u"b1"_s, u"B"_s, u"Album Radio"_s, {}, {}};
    queue.enqueueStationRecommendation(album, false);
    ASSERT_TRUE(waitUntil([&] { return queue.playbackQueue().size() == 7; }));
    EXPECT_EQ(ratingKeys(), (QStringList{u"x"_s, u"1"_s, u"2"_s, u"y"_s, u"z"_s, u"10"_s, u"11"_s}));
    // The running queue stays local and keeps its track; nothing was put on a server queue.
    EXPECT_FALSE(queue.playQueueID());
    EXPECT_EQ(current(), u"x"_s);
    for (const RecordedRequest &request : media.requests())
        EXPECT_NE(request.method, "PUT") << request.target.toStdString();

    // An album without a station adds nothing and tells nobody.
    MediaStationRecommendation quiet{MediaStationRecommendationKind::album, u"b2"_s, u"Q"_s, u"Album Radio"_s, {}, {}};
    queue.enqueueStationRecommendation(quiet, false);
    ASSERT_TRUE(waitUntil([&] { return to(u"/library/metadata/b2"_s).size() == 1; }));
    waitUntilIdle();
    EXPECT_EQ(queue.playbackQueue().size(), 7);
    EXPECT_TRUE(bannerText().isEmpty());
}

TEST_F(SuggestionsTest, WithoutPlexNothingHappens)
{
    context.settingsStore().update([](AppSettings &s) { s.server.selectedServerID.reset(); });
    MediaStationRecommendation album{MediaStationRecommendationKind::album, u"b1"_s, u"B"_s, u"Album Radio"_s, {}, {}};
    queue.playStationRecommendation(album);
    queue.enqueueStationRecommendation(album, false);
    library.refreshQueueStationRecommendations({queued(u"1"_s, u"a1"_s, u"b1"_s)});
    waitUntilIdle();
    EXPECT_FALSE(queue.pendingPlaybackID());
    EXPECT_TRUE(media.requests().isEmpty());
    EXPECT_TRUE(library.queueStationRecommendations().isEmpty());
}

} // namespace
} // namespace lunavo::testing
