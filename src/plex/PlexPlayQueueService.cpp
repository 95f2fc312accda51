#include "PlexPlayQueueService.h"

#include "PlexFastJson.h"
#include "core/Worker.h"
#include "PlexURLs.h"
#include "core/Errors.h"

#include <QJsonArray>
#include <QSet>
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

QCoro::Task<PlexPlayQueueSnapshot> fetchQueue(PlexNetworkClient client, PlexServer server, qint64 playQueueID,
                                              qint64 itemCount, std::optional<QString> centeredOn, QString userToken,
                                              CancelToken cancel, bool mayBeEmpty = false)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    QueryItems query{{u"window"_s, QString::number(std::max<qint64>(itemCount, 1))},
                     {u"includeBefore"_s, u"1"_s},
                     {u"includeAfter"_s, u"1"_s}};
    if (centeredOn)
        query.append({u"center"_s, *centeredOn});
    const QUrl url = plexEndpointURL(server.baseURL, u"playQueues/"_s + QString::number(playQueueID), query);
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    const auto read = [server, token, playQueueID, itemCount, mayBeEmpty](QByteArray answer) {
        return PlexPlayQueueService::snapshotFrom(std::move(answer), server, token, playQueueID, itemCount, mayBeEmpty);
    };
    PlexPlayQueueSnapshot snapshot = co_await decodeOnWorker(std::move(body), read, cancel);
    co_return snapshot;
}

// Sends a change, then fetches the whole queue it names. `fallbackCount` stands in for a
// missing total; a create (no `knownID`) must name its new queue. The query is built inside
// the task, so that a value that cannot be sent fails the task before any request. Only a
// change that can take the last item away (`mayEmpty`) may leave the queue without tracks.
QCoro::Task<PlexPlayQueueSnapshot> changeThenFetch(PlexNetworkClient client, PlexServer server, QString path,
                                                   std::function<QueryItems()> makeQuery, QByteArray method,
                                                   std::optional<qint64> knownID, qint64 fallbackCount,
                                                   QString userToken, CancelToken cancel, bool mayEmpty = false)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, path, makeQuery());
    QByteArray body = co_await client.request(url, token, method, cancel);
    const auto answer = co_await decodeOnWorker(std::move(body), &PlexPlayQueueService::readChangeAnswer, cancel);
    qint64 playQueueID = 0;
    if (knownID) {
        playQueueID = *knownID;
    } else {
        if (!answer.playQueueID)
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        playQueueID = *answer.playQueueID;
    }
    const qint64 count = std::max<qint64>(answer.totalCount.value_or(fallbackCount), 1);
    PlexPlayQueueSnapshot snapshot
        = co_await fetchQueue(client, server, playQueueID, count, std::nullopt, userToken, cancel, mayEmpty);
    co_return snapshot;
}

} // namespace

PlexPlayQueueService::ChangeAnswer PlexPlayQueueService::readChangeAnswer(QByteArray body)
{
    const plexjson::fast::ParsedDocument document(std::move(body));
    static constexpr plexjson::fast::FieldNames<2> names{"playQueueID", "playQueueTotalCount"};
    const auto f = plexjson::fast::fieldsOf(plexjson::fast::mediaContainer(document.root()), names);
    return {plexjson::fast::integer(f[0]), nonNegative(plexjson::fast::integer(f[1]))};
}

PlexPlayQueueSnapshot PlexPlayQueueService::snapshotFrom(QByteArray body, const PlexServer &server,
                                                         const QString &token, qint64 playQueueID, qint64 itemCount,
                                                         bool mayBeEmpty)
{
    namespace fast = plexjson::fast;
    const fast::ParsedDocument document(std::move(body));
    const fast::Object container = fast::mediaContainer(document.root());
    PlexPlayQueueSnapshot snapshot;
    snapshot.tracks = playQueueTracks(container, PlexURLResolver(server, token));
    static constexpr fast::FieldNames<4> names{"playQueueTotalCount", "playQueueSelectedItemID", "playQueueVersion",
                                               "playQueueShuffled"};
    const auto f = fast::fieldsOf(container, names);
    // An emptied queue says so with its total; items the client cannot play are still an error.
    if (snapshot.tracks.isEmpty() && !(mayBeEmpty && nonNegative(fast::integer(f[0])) == 0))
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    snapshot.id = playQueueID;
    const qint64 total = nonNegative(fast::integer(f[0])).value_or(itemCount);
    snapshot.totalCount = std::max<qint64>(total, snapshot.tracks.size());
    snapshot.selectedTrackID = fast::string(f[1]);
    if (const auto version = fast::integer(f[2]);
        version && *version >= std::numeric_limits<int>::min() && *version <= std::numeric_limits<int>::max())
        snapshot.version = int(*version);
    snapshot.isShuffled = fast::string(f[3]) == u"1"_s;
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
            keys.append(
                QString::fromLatin1(QUrl::toPercentEncoding(*track.ratingKey, QByteArrayLiteral("!$&'()*+;=:@"))));
    if (keys.isEmpty())
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    return stationURI(server, u"/library/metadata/"_s + keys.join(u','));
}

QString PlexPlayQueueService::stationURI(const PlexServer &server, const QString &stationKey)
{
    return u"server://"_s + server.id + u"/com.plexapp.plugins.library"_s + stationKey;
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::fetchPlayQueue(PlexServer server, qint64 playQueueID,
                                                                        qint64 itemCount,
                                                                        std::optional<QString> centeredOn,
                                                                        QString userToken, CancelToken cancel) const
{
    return fetchQueue(m_client, std::move(server), playQueueID, itemCount, std::move(centeredOn), std::move(userToken),
                      std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::shufflePlayQueue(PlexServer server, qint64 playQueueID,
                                                                          qint64 itemCount, QString userToken,
                                                                          CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), u"playQueues/%1/shuffle"_s.arg(playQueueID), fixed({}), "PUT",
                           playQueueID, itemCount, std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::unshufflePlayQueue(PlexServer server, qint64 playQueueID,
                                                                            qint64 itemCount, QString userToken,
                                                                            CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), u"playQueues/%1/unshuffle"_s.arg(playQueueID), fixed({}), "PUT",
                           playQueueID, itemCount, std::move(userToken), std::move(cancel));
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
                                                                              PlexMusicLibrary library, PlexAlbum album,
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
    const qint64 count = tracks.size();
    auto query = [server, tracks] { return QueryItems{{u"uri"_s, trackListURI(server, tracks)}, {u"type"_s, kAudio}}; };
    return changeThenFetch(m_client, std::move(server), u"playQueues"_s, query, "POST", std::nullopt, count,
                           std::move(userToken), std::move(cancel));
}

namespace {
QueryItems addQuery(bool playNext, const QString &name, const QString &value)
{
    return {{u"next"_s, flag(playNext)}, {name, value}};
}

QString queuePath(qint64 playQueueID) { return u"playQueues/"_s + QString::number(playQueueID); }
} // namespace

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addAlbumToQueue(PlexServer server, qint64 playQueueID,
                                                                         PlexMusicLibrary library, PlexAlbum album,
                                                                         bool playNext, QString userToken,
                                                                         CancelToken cancel) const
{
    auto query = [uri = albumURI(library, album.id), playNext] { return addQuery(playNext, u"uri"_s, uri()); };
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), query, "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addPlaylistToQueue(PlexServer server, qint64 playQueueID,
                                                                            QString playlistID, bool playNext,
                                                                            QString userToken, CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID),
                           fixed(addQuery(playNext, u"playlistID"_s, playlistID)), "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addStationToQueue(PlexServer server, qint64 playQueueID,
                                                                           QString stationKey, bool playNext,
                                                                           QString userToken, CancelToken cancel) const
{
    const QueryItems query = addQuery(playNext, u"uri"_s, stationURI(server, stationKey));
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), fixed(query), "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addStationToQueueKeepingItems(
    PlexServer server, qint64 playQueueID, QString stationKey, bool playNext, QString userToken,
    QStringList knownItemIDs, std::optional<QString> anchorItemID, CancelToken cancel) const
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, queuePath(playQueueID),
                                     addQuery(playNext, u"uri"_s, stationURI(server, stationKey)));
    QByteArray body = co_await m_client.request(url, token, "PUT", cancel);
    // The answer's total, else the number of items it lists that were not known before.
    const auto window = [known = std::move(knownItemIDs)](QByteArray answer) -> std::pair<qint64, bool> {
        if (const auto total = readChangeAnswer(answer).totalCount; total && *total > 0)
            return {*total, true};
        const QSet<QString> seen(known.cbegin(), known.cend());
        qint64 added = 0;
        const QJsonObject container = PlexNetworkClient::mediaContainer(answer);
        for (const QJsonValue &item : container.value(u"Metadata"_s).toArray()) {
            const QJsonValue itemID = item.toObject().value(u"playQueueItemID"_s);
            if (itemID.isUndefined())
                continue;
            if (!seen.contains(itemID.isString() ? itemID.toString() : QString::number(itemID.toInteger())))
                ++added;
        }
        return {std::max<qint64>(qint64(known.size()) + added, 1), false};
    };
    const std::pair<qint64, bool> read = co_await decodeOnWorker(std::move(body), window, cancel);
    // Named, not a temporary in the call: GCC 12 destroys a conditional's temporary twice there.
    std::optional<QString> center;
    if (!read.second)
        center = std::move(anchorItemID);
    PlexPlayQueueSnapshot snapshot = co_await fetchQueue(m_client, std::move(server), playQueueID, read.first,
                                                         std::move(center), std::move(userToken), std::move(cancel));
    co_return snapshot;
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::addTracksToQueue(PlexServer server, qint64 playQueueID,
                                                                          QList<PlexTrack> tracks, bool playNext,
                                                                          QString userToken, CancelToken cancel) const
{
    auto query = [server, tracks, playNext] { return addQuery(playNext, u"uri"_s, trackListURI(server, tracks)); };
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID), query, "PUT", playQueueID, 1,
                           std::move(userToken), std::move(cancel));
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::removeQueueItem(PlexServer server, qint64 playQueueID,
                                                                         QString playQueueItemID, qint64 itemCount,
                                                                         QString userToken, CancelToken cancel) const
{
    return changeThenFetch(m_client, std::move(server), queuePath(playQueueID) + u"/items/"_s + playQueueItemID,
                           fixed({}), "DELETE", playQueueID, itemCount - 1, std::move(userToken), std::move(cancel),
                           true);
}

QCoro::Task<PlexPlayQueueSnapshot> PlexPlayQueueService::moveQueueItem(PlexServer server, qint64 playQueueID,
                                                                       QString playQueueItemID,
                                                                       std::optional<QString> afterPlayQueueItemID,
                                                                       qint64 itemCount, QString userToken,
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
