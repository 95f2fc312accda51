#include "PlexPlayQueueService.h"

#include "PlexJson.h"
#include "PlexURLs.h"
#include "core/Errors.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

const QString kAudio = u"audio"_s;

QString flag(bool on) { return on ? u"1"_s : u"0"_s; }

std::function<QueryItems()> fixed(QueryItems query)
{
    return [query = std::move(query)] { return query; };
}

// The album URI of a library; a library without a uuid cannot name its albums.
std::function<QString()> albumURI(const PlexMusicLibrary &library, const QString &albumID)
{
    const bool known = library.uuid.has_value();
    const QString uuid = library.uuid.value_or(QString());
    return [known, uuid, albumID] {
        if (!known)
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        return PlexPlayQueueService::libraryURI(uuid, u"/library/metadata/"_s + albumID);
    };
}

QCoro::Task<PlexPlayQueueSnapshot> fetchQueue(PlexNetworkClient client, PlexServer server, int playQueueID,
                                              int itemCount, std::optional<QString> centeredOn, QString userToken,
                                              CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    QueryItems query{{u"window"_s, QString::number(std::max(itemCount, 1))},
                     {u"includeBefore"_s, u"1"_s},
                     {u"includeAfter"_s, u"1"_s}};
    if (centeredOn)
        query.append({u"center"_s, *centeredOn});
    const QUrl url = plexEndpointURL(server.baseURL, u"playQueues/"_s + QString::number(playQueueID), query);
    const QByteArray body = co_await client.request(url, token, "GET", cancel);
    co_return PlexPlayQueueService::snapshotFrom(PlexNetworkClient::mediaContainer(body), server, token, playQueueID,
                                                 itemCount);
}

// Sends a change, then fetches the whole queue it names. `fallbackCount` stands in for a
// missing total; a create (no `knownID`) must name its new queue. The query is built inside
// the task, so that a value that cannot be sent fails the task before any request.
QCoro::Task<PlexPlayQueueSnapshot> changeThenFetch(PlexNetworkClient client, PlexServer server, QString path,
                                                   std::function<QueryItems()> makeQuery, QByteArray method,
                                                   std::optional<int> knownID, qint64 fallbackCount, QString userToken,
                                                   CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, path, makeQuery());
    const auto answer = PlexPlayQueueService::readChangeAnswer(co_await client.request(url, token, method, cancel));
    int playQueueID = 0;
    if (knownID) {
        playQueueID = *knownID;
    } else {
        if (!answer.playQueueID || *answer.playQueueID < std::numeric_limits<int>::min() ||
            *answer.playQueueID > std::numeric_limits<int>::max())
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        playQueueID = int(*answer.playQueueID);
    }
    const qint64 total = answer.totalCount.value_or(fallbackCount);
    const int count = int(std::clamp<qint64>(total, 1, std::numeric_limits<int>::max()));
    PlexPlayQueueSnapshot snapshot = co_await fetchQueue(client, server, playQueueID, count, std::nullopt, userToken, cancel);
    co_return snapshot;
}

} // namespace

PlexPlayQueueService::ChangeAnswer PlexPlayQueueService::readChangeAnswer(const QByteArray &body)
{
    const QJsonObject container = PlexNetworkClient::mediaContainer(body);
    return {plexjson::integer(container, {"playQueueID"}), plexjson::integer(container, {"playQueueTotalCount"})};
}

PlexPlayQueueSnapshot PlexPlayQueueService::snapshotFrom(const QJsonObject &container, const PlexServer &server,
                                                         const QString &token, int playQueueID, int itemCount)
{
    PlexPlayQueueSnapshot snapshot;
    snapshot.tracks = PlexContentService::parsePlayQueueTracks(container, server, token);
    if (snapshot.tracks.isEmpty())
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    snapshot.id = playQueueID;
    const qint64 total = plexjson::integer(container, {"playQueueTotalCount"}).value_or(itemCount);
    snapshot.totalCount = int(std::clamp<qint64>(std::max<qint64>(total, snapshot.tracks.size()), 0,
                                                 std::numeric_limits<int>::max()));
    snapshot.selectedTrackID = plexjson::string(container, {"playQueueSelectedItemID"});
    if (const auto version = plexjson::integer(container, {"playQueueVersion"});
        version && *version >= std::numeric_limits<int>::min() && *version <= std::numeric_limits<int>::max())
        snapshot.version = int(*version);
    snapshot.isShuffled = plexjson::string(container, {"playQueueShuffled"}) == u"1"_s;
    return snapshot;
}

QString PlexPlayQueueService::encodedMetadataPath(const QString &path)
{
    // Unreserved characters, sub-delimiters, ":" and "@" stay; "/" and everything else is escaped.
    const QByteArray encoded = QUrl::toPercentEncoding(path, QByteArrayLiteral("!$&'()*+,;=:@"));
    return encoded.isEmpty() ? path : QString::fromLatin1(encoded);
}

QString PlexPlayQueueService::libraryURI(const QString &uuid, const QString &metadataPath)
{
    return u"library://"_s + uuid + u"/item/"_s + encodedMetadataPath(metadataPath);
}

QString PlexPlayQueueService::trackListURI(const PlexServer &server, const QList<PlexTrack> &tracks)
{
    QStringList keys;
    for (const PlexTrack &track : tracks)
        if (track.ratingKey)
            keys.append(QString::fromLatin1(QUrl::toPercentEncoding(*track.ratingKey, QByteArrayLiteral("!$&'()*+;=:@"))));
    if (keys.isEmpty())
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    return stationURI(server, u"/library/metadata/"_s + keys.join(u','));
}

QString PlexPlayQueueService::stationURI(const PlexServer &server, const QString &stationKey)
{
    return u"server://"_s + server.id + u"/com.plexapp.plugins.library"_s + stationKey;
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::fetchPlayQueue(PlexServer server, int playQueueID,
                                                                        int itemCount,
                                                                        std::optional<QString> centeredOn,
                                                                        QString userToken, CancelToken cancel) const
{
    return fetchQueue(m_client, std::move(server), playQueueID, itemCount, std::move(centeredOn), std::move(userToken),
                      std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::shufflePlayQueue(PlexServer server, int playQueueID,
                                                                          int itemCount, QString userToken,
                                                                          CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), u"playQueues/%1/shuffle"_s.arg(playQueueID), fixed({}), "PUT",
                           playQueueID, itemCount, std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::unshufflePlayQueue(PlexServer server, int playQueueID,
                                                                            int itemCount, QString userToken,
                                                                            CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), u"playQueues/%1/unshuffle"_s.arg(playQueueID), fixed({}),
                           "PUT", playQueueID, itemCount, std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::createPlaylistPlayQueue(PlexServer server,
                                                                                 PlexPlaylist playlist,
                                                                                 QString userToken, bool shuffle,
                                                                                 CancelToken cancel) const
{
    const QueryItems query{{u"playlistID"_s, playlist.id}, {u"type"_s, kAudio}, {u"shuffle"_s, flag(shuffle)}};
    return changeThenFetch(m_client, std::move(server), u"playQueues"_s, fixed(query), "POST", std::nullopt,
                           playlist.trackCount, std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::createStationPlayQueue(PlexServer server, PlexStation station,
                                                                                QString userToken,
                                                                                CancelToken cancel) const
{
    const QueryItems query{{u"uri"_s, stationURI(server, station.key)}, {u"type"_s, kAudio}};
    return changeThenFetch(m_client, std::move(server), u"playQueues"_s, fixed(query), "POST", std::nullopt, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::createAlbumPlayQueue(PlexServer server,
                                                                              PlexMusicLibrary library,
                                                                              PlexAlbum album,
                                                                              QString startingTrackRatingKey,
                                                                              QString userToken, bool shuffle,
                                                                              CancelToken cancel) const
{
    auto query = [uri = albumURI(library, album.id), startingTrackRatingKey, shuffle] {
        return QueryItems{{u"uri"_s, uri()},
                          {u"type"_s, kAudio},
                          {u"key"_s, u"/library/metadata/"_s + startingTrackRatingKey},
                          {u"shuffle"_s, flag(shuffle)}};
    };
    return changeThenFetch(m_client, std::move(server), u"playQueues"_s, query, "POST", std::nullopt, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::createTrackListPlayQueue(PlexServer server,
                                                                                  QList<PlexTrack> tracks,
                                                                                  QString userToken,
                                                                                  CancelToken cancel) const
{
    const int count = int(tracks.size());
    auto query = [server, tracks] { return QueryItems{{u"uri"_s, trackListURI(server, tracks)}, {u"type"_s, kAudio}}; };
    return changeThenFetch(m_client, std::move(server), u"playQueues"_s, query, "POST", std::nullopt, count,
                           std::move(userToken), std::move(cancel));
}

namespace {
QueryItems addQuery(bool playNext, const QString &name, const QString &value)
{
    return {{u"next"_s, flag(playNext)}, {name, value}};
}

QString queuePath(int playQueueID) { return u"playQueues/"_s + QString::number(playQueueID); }
} // namespace

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addAlbumToQueue(PlexServer server, int playQueueID,
                                                                         PlexMusicLibrary library, PlexAlbum album,
                                                                         bool playNext, QString userToken,
                                                                         CancelToken cancel) const
{
    auto query = [uri = albumURI(library, album.id), playNext] { return addQuery(playNext, u"uri"_s, uri()); };
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), query, "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addPlaylistToQueue(PlexServer server, int playQueueID,
                                                                            QString playlistID, bool playNext,
                                                                            QString userToken, CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID),
                           fixed(addQuery(playNext, u"playlistID"_s, playlistID)), "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addStationToQueue(PlexServer server, int playQueueID,
                                                                           QString stationKey, bool playNext,
                                                                           QString userToken, CancelToken cancel) const
{
    const QueryItems query = addQuery(playNext, u"uri"_s, stationURI(server, stationKey));
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), fixed(query), "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addTracksToQueue(PlexServer server, int playQueueID,
                                                                          QList<PlexTrack> tracks, bool playNext,
                                                                          QString userToken, CancelToken cancel) const
{
    auto query = [server, tracks, playNext] { return addQuery(playNext, u"uri"_s, trackListURI(server, tracks)); };
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), query, "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::removeQueueItem(PlexServer server, int playQueueID,
                                                                         QString playQueueItemID, int itemCount,
                                                                         QString userToken, CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID) + u"/items/"_s + playQueueItemID,
                           fixed({}), "DELETE", playQueueID, qint64(itemCount) - 1, std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::moveQueueItem(PlexServer server, int playQueueID,
                                                                       QString playQueueItemID,
                                                                       std::optional<QString> afterPlayQueueItemID,
                                                                       int itemCount, QString userToken,
                                                                       CancelToken cancel) const
{
    QueryItems query;
    if (afterPlayQueueItemID)
        query.append({u"after"_s, *afterPlayQueueItemID});
    return changeThenFetch(m_client, std::move(server),
                           queuePath(playQueueID) + u"/items/"_s + playQueueItemID + u"/move"_s, fixed(query), "PUT",
                           playQueueID, itemCount, std::move(userToken), std::move(cancel));
}

} // namespace lunavo
