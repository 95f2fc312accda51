#include "NavidromeService.h"

#include "NavidromeError.h"
#include "core/Http.h"
#include "core/Worker.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

constexpr int kGenreStationSongCount = 50;

// Seconds to milliseconds, or nullopt when the product does not fit.
std::optional<qint64> milliseconds(std::optional<qint64> seconds)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (!seconds || *seconds > limit || *seconds < -limit)
        return std::nullopt;
    return *seconds * 1000;
}

template <typename T>
QList<T> orEmpty(const std::optional<QList<T>> &list)
{
    return list.value_or(QList<T>());
}

// The playable songs: one without an id cannot be streamed.
QList<MediaTrack> mediaTracks(const QList<SubsonicTrack> &songs, const SubsonicClient &client)
{
    QList<MediaTrack> tracks;
    tracks.reserve(songs.size());
    for (const SubsonicTrack &song : songs)
        if (!song.id.isEmpty())
            tracks.append(mediaTrack(song, client));
    return tracks;
}

// The same off the main thread: every song signs two URLs.
QCoro::Task<QList<MediaTrack>> mediaTracksOnWorker(QList<SubsonicTrack> songs, SubsonicClient client)
{
    auto work = [songs = std::move(songs), client = std::move(client)] { return mediaTracks(songs, client); };
    QList<MediaTrack> tracks = co_await onWorker(Pool::worker, std::move(work));
    co_return tracks;
}

// The albums that can be opened: one without an id names nothing to ask the server for.
QList<MediaAlbum> mediaAlbums(const QList<SubsonicAlbum> &albums, const SubsonicClient &client)
{
    QList<MediaAlbum> result;
    result.reserve(albums.size());
    for (const SubsonicAlbum &album : albums)
        if (!album.id.isEmpty())
            result.append(mediaAlbum(album, client));
    return result;
}

QUrl requestBaseURL(const NavidromeServerConfig &config)
{
    if (config.publicUrl) {
        if (const auto publicURL = NavidromeService::parseServerURL(*config.publicUrl))
            return *publicURL;
    }
    // A stored URL that does not parse is kept as it is: every request then fails with a
    // bad-URL error instead of reaching somewhere unintended. One with credentials in it is
    // not used at all.
    if (http::withoutUserInfo(config.url) != config.url)
        return QUrl();
    return NavidromeService::parseServerURL(config.url).value_or(QUrl(config.url));
}

} // namespace

MediaTrack mediaTrack(const SubsonicTrack &song, const SubsonicClient &client)
{
    MediaTrack track;
    track.id = song.id;
    track.ratingKey = song.id;
    track.albumRatingKey = song.albumId;
    track.durationMilliseconds = milliseconds(nonNegative(song.duration));
    track.title = song.title;
    track.trackArtist = song.artist;
    track.albumName = song.album.value_or(u"Unknown Album"_s);
    if (const auto coverArt = nonEmpty(song.coverArt))
        track.artworkURL = client.coverArtURL(*coverArt);
    track.trackNumber = nonNegative(song.track);
    track.discNumber = nonNegative(song.discNumber);
    track.streamURL = client.streamURL(song.id);
    return track;
}

MediaAlbum mediaAlbum(const SubsonicAlbum &album, const SubsonicClient &client)
{
    MediaAlbum result{album.id, album.name, album.artist.value_or(u"Unknown Artist"_s), std::nullopt};
    if (const auto coverArt = nonEmpty(album.coverArt))
        result.artworkURL = client.coverArtURL(*coverArt);
    return result;
}

MediaPlaylist mediaPlaylist(const SubsonicPlaylist &playlist)
{
    return {playlist.id, playlist.name, nonNegative(playlist.songCount).value_or(0)};
}

MediaStation genreStation(const SubsonicGenre &genre) { return {u"genre-"_s + genre.name, genre.name, genre.name}; }

QCoro::Task<> NavidromeService::verifyConnection(NavidromeServerConfig config, QString password,
                                                 QNetworkAccessManager *manager)
{
    const SubsonicClient client(requestBaseURL(config), config.username, password, manager);
    auto ping = client.ping();
    const SubsonicPingResponse response = co_await std::move(ping);
    if (response.status != u"ok"_s)
        throw NavidromeError::authenticationFailed();
}

std::optional<QUrl> NavidromeService::parseServerURL(const QString &text)
{
    // An address with "user:password@" would put the password into the settings file and
    // into every request line: it is refused.
    if (http::withoutUserInfo(text) != text)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != "http"_L1 && url.scheme() != "https"_L1)
        return std::nullopt;
    return url;
}

std::optional<QString> NavidromeService::serverAddressError(const QString &trimmedAddress)
{
    const QUrl url(trimmedAddress, QUrl::StrictMode);
    if (trimmedAddress.isEmpty() || !url.isValid() || http::withoutUserInfo(trimmedAddress) != trimmedAddress)
        return kInvalidServerURLMessage;
    return std::nullopt;
}

NavidromeService::NavidromeService(const NavidromeServerConfig &config, QString password,
                                   QNetworkAccessManager *manager, QObject *parent)
    : MediaService(parent), m_client(requestBaseURL(config), config.username, std::move(password), manager)
{
    setAvailableServers({MediaServer{config.name, config.name, std::nullopt, m_client.baseURL()}});
    setSelectedServerID(config.name);
    setAvailableLibraries({MediaMusicLibrary{u"default"_s, u"Music"_s, std::nullopt}});
    setSelectedLibraryID(u"default"_s);
}

// Each operation works on its own copy of the client, so nothing reads the service after
// an await.

QCoro::Task<QList<MediaTrack>> NavidromeService::fetchGenreTracks(QString genre)
{
    const SubsonicClient client = m_client;
    QList<SubsonicTrack> songs = co_await client.getSongsByGenre(genre, kGenreStationSongCount, 0);
    QList<MediaTrack> tracks = co_await mediaTracksOnWorker(std::move(songs), client);
    co_return tracks;
}

QCoro::Task<MediaHomeContent> NavidromeService::fetchHomeContent(int limit)
{
    const SubsonicClient client = m_client;
    const QList<SubsonicAlbum> newest = co_await client.getAlbumList(u"newest"_s, 0, limit);
    const QList<SubsonicAlbum> recent = co_await client.getAlbumList(u"recent"_s, 0, limit);
    const QList<SubsonicPlaylist> playlists = co_await client.getPlaylists();
    QList<SubsonicGenre> genres;
    try {
        genres = co_await client.getGenres();
    } catch (const std::exception &) {
        // Without genres the home page simply has no stations.
    }

    MediaHomeContent content;
    content.recentlyPlayedAlbums = mediaAlbums(recent, client);
    content.recentlyAddedAlbums = mediaAlbums(newest, client);
    for (const SubsonicPlaylist &playlist : playlists)
        if (!playlist.id.isEmpty())
            content.playlists.append(mediaPlaylist(playlist));
    for (const SubsonicGenre &genre : genres) {
        if (content.stations.size() >= limit)
            break;
        if (!genre.name.isEmpty() && genre.songCount.value_or(0) > 0)
            content.stations.append(genreStation(genre));
    }
    co_return content;
}

QCoro::Task<QList<MediaTrack>> NavidromeService::fetchAlbumTracks(QString albumID)
{
    const SubsonicClient client = m_client;
    const SubsonicAlbumDetail album = co_await client.getAlbum(albumID);
    QList<MediaTrack> tracks = co_await mediaTracksOnWorker(orEmpty(album.song), client);
    co_return tracks;
}

QCoro::Task<QList<MediaAlbum>> NavidromeService::fetchRelatedAlbums(QString, int) { co_return QList<MediaAlbum>(); }

QCoro::Task<QList<MediaTrack>> NavidromeService::fetchPlaylistTracks(QString playlistID)
{
    const SubsonicClient client = m_client;
    QList<SubsonicTrack> entries = co_await client.getPlaylist(playlistID);
    QList<MediaTrack> tracks = co_await mediaTracksOnWorker(std::move(entries), client);
    co_return tracks;
}

QCoro::Task<MediaSearchResults> NavidromeService::searchLibrary(QString query, int limit, CancelToken cancel)
{
    const SubsonicClient client = m_client;
    const SubsonicSearchResult hits = co_await client.search(query, limit);
    QList<MediaTrack> tracks = co_await mediaTracksOnWorker(orEmpty(hits.song), client);
    QList<MediaAlbum> albums = mediaAlbums(orEmpty(hits.album), client);

    // Widen the results with each artist's albums, and with their songs while short of tracks.
    for (const SubsonicArtist &artist : orEmpty(hits.artist)) {
        cancel.throwIfCancelled();
        QList<SubsonicAlbum> artistAlbums;
        try {
            artistAlbums = orEmpty((co_await client.getArtist(artist.id)).album);
        } catch (const std::exception &) {
            continue;
        }
        albums.append(mediaAlbums(artistAlbums, client));
        for (const SubsonicAlbum &album : artistAlbums) {
            if (tracks.size() >= limit)
                break;
            if (album.id.isEmpty())
                continue;
            cancel.throwIfCancelled();
            try {
                const SubsonicAlbumDetail detail = co_await client.getAlbum(album.id);
                const QList<MediaTrack> albumTracks = co_await mediaTracksOnWorker(orEmpty(detail.song), client);
                tracks.append(albumTracks);
            } catch (const std::exception &) {
                // The album stays among the results without its songs.
            }
        }
    }

    // A request given up as it ran added nothing: the search was given up with it.
    cancel.throwIfCancelled();
    MediaSearchResults results;
    results.tracks = deduplicate(tracks).mid(0, qMax(limit, 0));
    results.albums = deduplicate(albums).mid(0, qMax(limit, 0));
    co_return results;
}

QCoro::Task<PlayQueueSnapshot> NavidromeService::createStationPlayQueue(QString stationKey)
{
    QList<MediaTrack> tracks = co_await fetchGenreTracks(stationKey);
    if (tracks.isEmpty())
        throw NavidromeError::notFound();
    co_return PlayQueueSnapshot::clientSnapshot(std::move(tracks));
}

QCoro::Task<PlayQueueSnapshot> NavidromeService::createTrackListPlayQueue(QList<MediaTrack> tracks)
{
    if (tracks.isEmpty())
        throw NavidromeError::notFound();
    co_return PlayQueueSnapshot::clientSnapshot(std::move(tracks));
}

QCoro::Task<std::optional<float>> NavidromeService::fetchLoudnessGain(MediaTrack track)
{
    const SubsonicClient client = m_client;
    const SubsonicTrack song = co_await client.getSong(track.reportingKey());
    if (!song.replayGain || !song.replayGain->trackGain)
        co_return std::nullopt;
    // A gain that single precision cannot hold is no measurement we could apply.
    const double gain = *song.replayGain->trackGain;
    if (std::abs(gain) > double(std::numeric_limits<float>::max()))
        co_return std::nullopt;
    co_return float(gain);
}

QCoro::Task<> NavidromeService::reportPlaybackTimeline(MediaTrack track, std::optional<qint64>, PlaybackState, qint64,
                                                       qint64)
{
    // Subsonic has only the now-playing notice: state, position and queue do not travel.
    const SubsonicClient client = m_client;
    co_await client.scrobble(track.reportingKey(), false);
}

QCoro::Task<> NavidromeService::markTrackListened(MediaTrack track)
{
    const SubsonicClient client = m_client;
    co_await client.scrobble(track.reportingKey(), true);
}

QUrl NavidromeService::withCurrentCredentials(const QUrl &url) const
{
    if (!http::sameOrigin(url, m_client.baseURL()))
        return url;
    QString endpoint = url.path().section(QLatin1Char('/'), -1);
    if (endpoint.endsWith(QLatin1String(".view")))
        endpoint.chop(5);
    QString id;
    for (const auto &[name, value] : http::queryItems(url)) {
        if (name == QLatin1String("id"))
            id = value;
    }
    if (id.isEmpty())
        return url;
    if (endpoint == QLatin1String("stream"))
        return m_client.streamURL(id);
    if (endpoint == QLatin1String("getCoverArt"))
        return m_client.coverArtURL(id);
    return url;
}

} // namespace lunavo
