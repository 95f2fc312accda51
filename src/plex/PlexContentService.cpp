#include "PlexContentService.h"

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
    for (const QJsonObject &item : containerItems(data)) {
        if (!kindIs(string(item, {"type"}), "album"_L1))
            continue;
        const std::optional<QString> id = string(item, {"ratingKey", "key", "id"});
        if (!id)
            continue;
        PlexAlbum album;
        album.id = *id;
        album.title = string(item, {"title"}).value_or(u"Unknown Album"_s);
        album.artist = string(item, {"parentTitle", "grandparentTitle", "originalTitle"}).value_or(u"Unknown Artist"_s);
        album.artworkURL = urls.artwork(string(item, {"thumb", "parentThumb", "grandparentThumb", "art"}));
        albums.append(std::move(album));
    }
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

} // namespace lunavo
