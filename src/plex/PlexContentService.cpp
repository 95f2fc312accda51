#include "PlexContentService.h"

#include "ConcurrentRequests.h"
#include "core/Errors.h"
#include "PlexJson.h"
#include "PlexURLs.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

using plexjson::integer;
using plexjson::objectArray;
using plexjson::string;

std::optional<int> toInt(std::optional<qint64> value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

bool kindIs(const std::optional<QString> &kind, QLatin1StringView expected)
{
    return kind && kind->toLower() == expected;
}

enum class TrackIdKeys { track, playQueue };

std::optional<PlexTrack> typedTrack(const PlexTrackItem &item, const PlexURLResolver &urls);

std::optional<PlexTrack> untypedTrack(const QJsonObject &item, const PlexURLResolver &urls, TrackIdKeys idKeys)
{
    const std::optional<QString> kind = string(item, {"type"});
    if (kind && !kindIs(kind, "track"_L1))
        return std::nullopt;
    const std::optional<QString> id = idKeys == TrackIdKeys::playQueue
                                          ? string(item, {"playQueueItemID", "ratingKey", "key", "id"})
                                          : string(item, {"ratingKey", "key", "id"});
    if (!id)
        return std::nullopt;
    const std::optional<QString> streamPath = plexjson::firstMediaPartPath(item);
    if (!streamPath)
        return std::nullopt;

    PlexTrack track;
    track.id = *id;
    if (idKeys == TrackIdKeys::playQueue)
        track.playQueueItemID = string(item, {"playQueueItemID"});
    track.ratingKey = string(item, {"ratingKey", "key", "id"});
    track.albumRatingKey = string(item, {"parentRatingKey"});
    track.artistRatingKey = string(item, {"grandparentRatingKey"});
    track.durationMilliseconds = integer(item, {"duration"});
    track.title = string(item, {"title"}).value_or(u"Unknown Track"_s);
    track.trackArtist = string(item, {"originalTitle", "grandparentTitle"});
    track.albumArtist = string(item, {"grandparentTitle", "parentTitle"});
    track.albumName = string(item, {"parentTitle"}).value_or(u"Unknown Album"_s);
    track.artworkURL = urls.artwork(string(item, {"thumb", "parentThumb", "grandparentThumb", "art"}));
    track.trackNumber = toInt(integer(item, {"index"}));
    track.discNumber = toInt(integer(item, {"parentIndex"}));
    track.streamURL = urls.stream(*streamPath);
    return track;
}

// One album item; items of another kind or without an id give none.
std::optional<PlexAlbum> albumFrom(const QJsonObject &item, const PlexURLResolver &urls)
{
    if (!kindIs(string(item, {"type"}), "album"_L1))
        return std::nullopt;
    const std::optional<QString> id = string(item, {"ratingKey", "key", "id"});
    if (!id)
        return std::nullopt;
    PlexAlbum album;
    album.id = *id;
    album.title = string(item, {"title"}).value_or(u"Unknown Album"_s);
    album.artist = string(item, {"parentTitle", "grandparentTitle", "originalTitle"}).value_or(u"Unknown Artist"_s);
    album.artworkURL = urls.artwork(string(item, {"thumb", "parentThumb", "grandparentThumb", "art"}));
    return album;
}

QList<QJsonObject> containerItems(const QByteArray &data)
{
    return objectArray(PlexNetworkClient::mediaContainer(data), {"Metadata", "metadata"});
}

template <typename T>
const std::optional<T> &firstPresent(const std::optional<T> &a, const std::optional<T> &b)
{
    return a ? a : b;
}

} // namespace

std::optional<PlexTrack> PlexContentService::track(const PlexTrackItem &item, const PlexServer &server,
                                                   const std::optional<QString> &token)
{
    return typedTrack(item, PlexURLResolver(server, token));
}

namespace {
std::optional<PlexTrack> typedTrack(const PlexTrackItem &item, const PlexURLResolver &urls)
{
    if (item.type && item.type->toLower() != "track"_L1)
        return std::nullopt;
    if (!item.media || item.media->isEmpty())
        return std::nullopt;
    const auto &parts = item.media->first().part;
    if (!parts || parts->isEmpty())
        return std::nullopt;
    const std::optional<QString> &streamPath = firstPresent(parts->first().key, parts->first().file);
    if (!streamPath)
        return std::nullopt;

    PlexTrack track;
    track.id = item.ratingKey;
    track.ratingKey = item.ratingKey;
    track.albumRatingKey = item.parentRatingKey;
    track.artistRatingKey = item.grandparentRatingKey;
    track.durationMilliseconds = item.duration;
    track.title = item.title.value_or(u"Unknown Track"_s);
    track.trackArtist = firstPresent(item.originalTitle, item.grandparentTitle);
    track.albumArtist = firstPresent(item.grandparentTitle, item.parentTitle);
    track.albumName = item.parentTitle.value_or(u"Unknown Album"_s);
    const std::optional<QString> &artwork =
        firstPresent(firstPresent(item.thumb, item.parentThumb), firstPresent(item.grandparentThumb, item.art));
    track.artworkURL = urls.artwork(artwork);
    track.trackNumber = toInt(item.index);
    track.discNumber = toInt(item.parentIndex);
    track.streamURL = urls.stream(*streamPath);
    return track;
}
} // namespace

QList<PlexTrack> PlexContentService::parseTracks(const QByteArray &data, const PlexServer &server,
                                                 const std::optional<QString> &token)
{
    const PlexMediaContainerResponse<PlexTrackItem> decoded = decodeTrackContainer(data);
    const PlexURLResolver urls(server, token);
    QList<PlexTrack> tracks;
    if (decoded.mediaContainer.metadata) {
        tracks.reserve(decoded.mediaContainer.metadata->size());
        for (const PlexTrackItem &item : *decoded.mediaContainer.metadata)
            if (auto t = typedTrack(item, urls))
                tracks.append(std::move(*t));
    } else {
        for (const QJsonObject &item : containerItems(data))
            if (auto t = untypedTrack(item, urls, TrackIdKeys::track))
                tracks.append(std::move(*t));
    }
    return deduplicate(tracks);
}

QList<PlexTrack> PlexContentService::parsePlayQueueTracks(const QJsonObject &container, const PlexServer &server,
                                                          const std::optional<QString> &token)
{
    const PlexURLResolver urls(server, token);
    QList<PlexTrack> tracks;
    for (const QJsonObject &item : objectArray(container, {"Metadata", "metadata"}))
        if (auto t = untypedTrack(item, urls, TrackIdKeys::playQueue))
            tracks.append(std::move(*t));
    return tracks;
}

QList<PlexAlbum> PlexContentService::parseAlbums(const QByteArray &data, const PlexServer &server,
                                                 const std::optional<QString> &token)
{
    const PlexURLResolver urls(server, token);
    QList<PlexAlbum> albums;
    for (const QJsonObject &item : containerItems(data))
        if (auto album = albumFrom(item, urls))
            albums.append(std::move(*album));
    return deduplicate(albums);
}

QList<PlexPlaylist> PlexContentService::parsePlaylists(const QByteArray &data)
{
    QList<PlexPlaylist> playlists;
    for (const QJsonObject &item : containerItems(data)) {
        const std::optional<QString> id = string(item, {"ratingKey", "key", "id"});
        const std::optional<QString> title = string(item, {"title"});
        if (!id || !title)
            continue;
        const std::optional<QString> kind = string(item, {"playlistType", "type"});
        if (kind && !kindIs(kind, "audio"_L1) && !kindIs(kind, "playlist"_L1))
            continue;
        PlexPlaylist playlist;
        playlist.id = *id;
        playlist.title = *title;
        playlist.trackCount = toInt(integer(item, {"leafCount"})).value_or(0);
        playlists.append(std::move(playlist));
    }
    playlists = deduplicate(playlists);
    std::stable_sort(playlists.begin(), playlists.end(), [](const PlexPlaylist &a, const PlexPlaylist &b) {
        return plexjson::localizedCaseInsensitiveLess(a.title, b.title);
    });
    return playlists;
}

QList<PlexStation> PlexContentService::parseStations(const QByteArray &data)
{
    QList<PlexStation> stations;
    for (const QJsonObject &object : plexjson::nestedObjects(PlexNetworkClient::mediaContainer(data))) {
        const std::optional<QString> key = string(object, {"key"});
        if (!key)
            continue;
        if (!key->contains("/station/"_L1) && string(object, {"radio"}) != u"1"_s)
            continue;
        const std::optional<QString> title = string(object, {"title"});
        if (!title)
            continue;
        const QString lowered = title->toLower();
        if (lowered == "style radio"_L1 || lowered == "mood radio"_L1)
            continue;
        PlexStation station;
        station.id = *key;
        station.title = *title;
        station.key = *key;
        stations.append(std::move(station));
    }
    return deduplicate(stations);
}

QList<PlexContentService::PlexArtistSearchResult> PlexContentService::parseArtists(const QByteArray &data)
{
    QList<PlexArtistSearchResult> artists;
    for (const QJsonObject &item : containerItems(data)) {
        if (!kindIs(string(item, {"type"}), "artist"_L1))
            continue;
        if (const std::optional<QString> id = string(item, {"ratingKey", "key", "id"}))
            artists.append({*id});
    }
    return deduplicate(artists);
}

MediaHomeContent PlexHomeContent::mediaHomeContent() const
{
    MediaHomeContent content;
    for (const PlexAlbum &album : recentlyPlayedAlbums)
        content.recentlyPlayedAlbums.append(album.mediaAlbum());
    for (const PlexAlbum &album : recentlyAddedAlbums)
        content.recentlyAddedAlbums.append(album.mediaAlbum());
    for (const PlexPlaylist &playlist : playlists)
        content.playlists.append(playlist.mediaPlaylist());
    for (const PlexStation &station : stations)
        content.stations.append(station.mediaStation());
    return content;
}

namespace {

QueryItems firstPage(int limit)
{
    return {{u"X-Plex-Container-Start"_s, u"0"_s}, {u"X-Plex-Container-Size"_s, QString::number(limit)}};
}

QCoro::Task<PlexHomeContent> homeContent(PlexNetworkClient client, PlexServer server, PlexMusicLibrary library,
                                         QString userToken, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QString section = u"library/sections/"_s + library.id;
    const QueryItems albums = QueryItems{{u"type"_s, u"9"_s}} + firstPage(limit);

    ConcurrentRequests requests(cancel);
    const int played = requests.start(client, plexEndpointURL(server.baseURL, section + u"/recentlyViewed"_s, albums), token);
    const int added = requests.start(client, plexEndpointURL(server.baseURL, section + u"/recentlyAdded"_s, albums), token);
    const int playlists = requests.start(
        client,
        plexEndpointURL(server.baseURL, u"playlists"_s,
                        QueryItems{{u"playlistType"_s, u"audio"_s}, {u"includeCollections"_s, u"0"_s}} + firstPage(limit)),
        token);
    const int hubs = requests.start(
        client,
        plexEndpointURL(server.baseURL, u"hubs/sections/"_s + library.id,
                        {{u"includeStations"_s, u"1"_s}, {u"includeStationDirectories"_s, u"1"_s}}),
        token);

    PlexHomeContent home;
    std::exception_ptr failure;
    try {
        home.recentlyPlayedAlbums = PlexContentService::parseAlbums(co_await requests.take(played), server, token);
        home.recentlyAddedAlbums = PlexContentService::parseAlbums(co_await requests.take(added), server, token);
        home.playlists = PlexContentService::parsePlaylists(co_await requests.take(playlists));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await requests.cancelRemaining();
        std::rethrow_exception(failure);
    }
    try {
        home.stations = PlexContentService::parseStations(co_await requests.take(hubs));
    } catch (...) {
        home.stations.clear();
    }
    co_return home;
}

QCoro::Task<QList<PlexTrack>> requireTracks(QCoro::Task<QByteArray> request, PlexServer server, QString token)
{
    const QList<PlexTrack> tracks = PlexContentService::parseTracks(co_await std::move(request), server, token);
    if (tracks.isEmpty())
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    co_return tracks;
}

QCoro::Task<QList<PlexAlbum>> artistAlbums(PlexNetworkClient client, PlexServer server, QString artistID,
                                           QString userToken, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + artistID + u"/children"_s);
    co_return PlexContentService::parseAlbums(co_await client.request(url, token, "GET", cancel), server, token);
}

QCoro::Task<QList<PlexAlbum>> relatedAlbums(PlexNetworkClient client, PlexServer server, QString albumRatingKey,
                                            QString userToken, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"hubs/metadata/"_s + albumRatingKey + u"/related"_s);
    const QByteArray body = co_await client.request(url, token, "GET", cancel);
    const PlexURLResolver urls(server, token);
    QList<PlexAlbum> albums;
    for (const QJsonObject &object : plexjson::nestedObjects(PlexNetworkClient::mediaContainer(body))) {
        if (!string(object, {"ratingKey"}))
            continue;
        if (auto album = albumFrom(object, urls))
            albums.append(std::move(*album));
    }
    albums = deduplicate(albums);
    albums.removeIf([&](const PlexAlbum &album) { return album.id == albumRatingKey; });
    co_return albums.mid(0, std::max(0, limit));
}

QCoro::Task<std::optional<PlexStation>> metadataStation(PlexNetworkClient client, PlexServer server,
                                                        QString ratingKey, QString userToken, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + ratingKey, {{u"includeStations"_s, u"1"_s}});
    const QByteArray body = co_await client.request(url, token, "GET", cancel);
    for (const QJsonObject &object : plexjson::nestedObjects(PlexNetworkClient::mediaContainer(body))) {
        const std::optional<QString> key = string(object, {"key"});
        if (!key || !key->contains("/station/"_L1))
            continue;
        if (const std::optional<QString> title = string(object, {"title"}))
            co_return PlexStation{{*key, *title, *key}};
    }
    co_return std::nullopt;
}

QCoro::Task<MediaSearchResults> search(PlexNetworkClient client, PlexServer server, PlexMusicLibrary library,
                                       QString userToken, QString query, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QString path = u"library/sections/"_s + library.id + u"/search"_s;
    const QString count = QString::number(limit);
    const QueryItems shared{{u"query"_s, query}, {u"limit"_s, count}, {u"X-Plex-Container-Start"_s, u"0"_s},
                            {u"X-Plex-Container-Size"_s, count}};
    const auto searchURL = [&](const char *type) {
        return plexEndpointURL(server.baseURL, path, QueryItems{{u"type"_s, QString::fromLatin1(type)}} + shared);
    };

    ConcurrentRequests requests(cancel);
    const int trackHits = requests.start(client, searchURL("10"), token);
    const int albumHits = requests.start(client, searchURL("9"), token);
    const int artistHits = requests.start(client, searchURL("8"), token);

    QList<PlexTrack> tracks;
    QList<PlexAlbum> albums;
    QList<PlexContentService::PlexArtistSearchResult> artists;
    std::exception_ptr failure;
    try {
        tracks = PlexContentService::parseTracks(co_await requests.take(trackHits), server, token);
        albums = PlexContentService::parseAlbums(co_await requests.take(albumHits), server, token);
        artists = PlexContentService::parseArtists(co_await requests.take(artistHits));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await requests.cancelRemaining();
        std::rethrow_exception(failure);
    }

    // Widen the hits through the artists, one request at a time; a failed request adds nothing.
    const PlexContentService content(client);
    for (const auto &artist : artists) {
        QList<PlexAlbum> artistAlbums;
        try {
            artistAlbums = co_await content.fetchArtistAlbums(server, artist.id, userToken, cancel);
        } catch (...) {
        }
        albums.append(artistAlbums);
        for (const PlexAlbum &album : artistAlbums) {
            if (tracks.size() >= limit)
                continue;
            try {
                tracks.append(co_await content.fetchAlbumTracks(server, album, userToken, cancel));
            } catch (...) {
            }
        }
    }

    MediaSearchResults results;
    for (const PlexTrack &track : deduplicate(tracks).mid(0, std::max(0, limit)))
        results.tracks.append(track.mediaTrack());
    for (const PlexAlbum &album : deduplicate(albums).mid(0, std::max(0, limit)))
        results.albums.append(album.mediaAlbum());
    co_return results;
}

} // namespace

QCoro::Task<MediaSearchResults> PlexContentService::searchLibrary(PlexServer server, PlexMusicLibrary library,
                                                                  QString userToken, QString query, int limit,
                                                                  CancelToken cancel) const
{
    return search(m_client, std::move(server), std::move(library), std::move(userToken), std::move(query), limit,
                  std::move(cancel));
}

QCoro::Task<PlexHomeContent> PlexContentService::fetchHomeContent(PlexServer server, PlexMusicLibrary library,
                                                                  QString userToken, int limit,
                                                                  CancelToken cancel) const
{
    return homeContent(m_client, std::move(server), std::move(library), std::move(userToken), limit, std::move(cancel));
}

QCoro::Task<QList<PlexAlbum>> PlexContentService::fetchArtistAlbums(PlexServer server, QString artistID,
                                                                    QString userToken, CancelToken cancel) const
{
    return artistAlbums(m_client, std::move(server), std::move(artistID), std::move(userToken), std::move(cancel));
}

QCoro::Task<QList<PlexTrack>> PlexContentService::fetchAlbumTracks(PlexServer server, PlexAlbum album,
                                                                   QString userToken, CancelToken cancel) const
{
    const QString token = requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + album.id + u"/children"_s);
    return requireTracks(m_client.request(url, token, "GET", std::move(cancel)), std::move(server), token);
}

QCoro::Task<QList<PlexTrack>> PlexContentService::fetchPlaylistTracks(PlexServer server, PlexPlaylist playlist,
                                                                      QString userToken, CancelToken cancel) const
{
    const QString token = requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"playlists/"_s + playlist.id + u"/items"_s,
                                     QueryItems{{u"playlistType"_s, u"audio"_s}, {u"includeCollections"_s, u"0"_s}} +
                                         firstPage(kPlaylistTrackLimit));
    return requireTracks(m_client.request(url, token, "GET", std::move(cancel)), std::move(server), token);
}

QCoro::Task<QList<PlexAlbum>> PlexContentService::fetchRelatedAlbums(PlexServer server, QString albumRatingKey,
                                                                     QString userToken, int limit,
                                                                     CancelToken cancel) const
{
    return relatedAlbums(m_client, std::move(server), std::move(albumRatingKey), std::move(userToken), limit,
                         std::move(cancel));
}

QCoro::Task<std::optional<PlexStation>> PlexContentService::fetchMetadataStation(PlexServer server, QString ratingKey,
                                                                                 QString userToken,
                                                                                 CancelToken cancel) const
{
    return metadataStation(m_client, std::move(server), std::move(ratingKey), std::move(userToken), std::move(cancel));
}

} // namespace lunavo
