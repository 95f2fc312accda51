#include "PlexService.h"

#include "PlexURLs.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "core/Log.h"
#include "core/Worker.h"

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

template <typename Plex, typename Convert>
auto convertAll(const QList<Plex> &items, Convert convert)
{
    QList<std::invoke_result_t<Convert, const Plex &>> converted;
    converted.reserve(items.size());
    for (const Plex &item : items)
        converted.append(convert(item));
    return converted;
}

QList<MediaTrack> mediaTracks(const QList<PlexTrack> &tracks)
{
    return convertAll(tracks, [](const PlexTrack &track) { return track.mediaTrack(); });
}

QList<PlexTrack> plexTracks(const QList<MediaTrack> &tracks)
{
    return convertAll(tracks, [](const MediaTrack &track) { return PlexTrack::fromMediaTrack(track); });
}

QCoro::Task<QList<PlexTrack>> plexTracksOnWorker(QList<MediaTrack> tracks)
{
    auto convert = [tracks = std::move(tracks)] { return plexTracks(tracks); };
    QList<PlexTrack> result = co_await onWorker(Pool::worker, std::move(convert));
    co_return result;
}

PlexAlbum albumWithID(const QString &id)
{
    PlexAlbum album;
    album.id = id;
    return album;
}

// The length of the base URL's path when `url` lies under it on the same origin.
std::optional<qsizetype> depthUnder(const QUrl &base, const QUrl &url)
{
    if (!base.isValid() || !url.isValid() || base.host().isEmpty() || !http::sameOrigin(base, url))
        return std::nullopt;
    QString prefix = base.path();
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    const QString path = url.path();
    if (!path.startsWith(prefix) || (path.size() > prefix.size() && path[prefix.size()] != u'/'))
        return std::nullopt;
    return prefix.size();
}

// Names the track only: its stream URL carries a token.
void logSkipped(const char *what, const MediaTrack &track)
{
    qCDebug(lcPlex, "Skipped %s for %s: its server is no longer known", what, qUtf8Printable(track.title));
}

} // namespace

// Converting a long track list takes tens of milliseconds (30,000 album tracks, a playlist of thousands): it runs
// on the worker pool, which also frees the records it was given.
QCoro::Task<QList<MediaTrack>> mediaTracksOnWorker(QList<PlexTrack> tracks)
{
    auto convert = [tracks = std::move(tracks)] { return mediaTracks(tracks); };
    QList<MediaTrack> result = co_await onWorker(Pool::worker, std::move(convert));
    co_return result;
}

// The backend-neutral snapshot, made on the worker pool: a whole queue is thousands of tracks.
QCoro::Task<PlayQueueSnapshot> playQueueSnapshotOnWorker(PlexPlayQueueSnapshot snapshot)
{
    auto convert = [snapshot = std::move(snapshot)] { return snapshot.playQueueSnapshot(); };
    PlayQueueSnapshot result = co_await onWorker(Pool::worker, std::move(convert));
    co_return result;
}

PlexService::PlexService(QNetworkAccessManager *session, std::shared_ptr<const PlexAuthProviding> authService,
                         QUrl accountService, QObject *parent)
    : MediaService(parent), networkClient(session), discovery(networkClient, std::move(accountService)),
      content(networkClient), queue(networkClient), timeline(networkClient), loudness(networkClient),
      m_authService(std::move(authService))
{
}

bool PlexService::isAuthenticated() const { return m_authService && m_authService->authToken().has_value(); }

// The server-library home.

std::optional<QString> PlexService::accountToken() const
{
    return m_authService ? m_authService->authToken() : std::nullopt;
}

QCoro::Task<QList<PlexServer>> PlexService::fetchServers(QString userToken)
{
    return discovery.fetchServers(std::move(userToken));
}

QCoro::Task<QList<PlexMusicLibrary>> PlexService::fetchMusicLibraries(PlexServer server, QString userToken)
{
    return discovery.fetchMusicLibraries(std::move(server), std::move(userToken));
}

void PlexService::keepServers(QList<PlexServer> servers)
{
    QList<MediaServer> available(servers.cbegin(), servers.cend());
    for (const PlexServer &server : servers)
        noteAddress(server);
    m_plexServers = std::move(servers);
    setAvailableServers(std::move(available));
}

void PlexService::noteAddress(const PlexServer &server)
{
    QList<QUrl> &seen = m_addressesSeen[server.id];
    if (!seen.contains(server.baseURL))
        seen.append(server.baseURL);
}

void PlexService::keepLibraries(QList<PlexMusicLibrary> libraries)
{
    QList<MediaMusicLibrary> available(libraries.cbegin(), libraries.cend());
    m_plexLibraries = std::move(libraries);
    setAvailableLibraries(std::move(available));
}

QCoro::Task<MediaHomeContent> PlexService::fetchHomeContent(PlexServer server, PlexMusicLibrary library,
                                                            QString userToken, int limit)
{
    const PlexHomeContent home
        = co_await content.fetchHomeContent(std::move(server), std::move(library), std::move(userToken), limit);
    co_return home.mediaHomeContent();
}

std::optional<QUrl> PlexService::artworkURL(const QString &path, const PlexServer &server,
                                            const QString &userToken) const
{
    return plexArtworkURL(path, server, PlexContentService::requestToken(server, userToken));
}

QCoro::Task<std::optional<PlexStation>> PlexService::fetchItemStation(PlexServer server, QString ratingKey,
                                                                      QString userToken, CancelToken cancel)
{
    return content.fetchMetadataStation(std::move(server), std::move(ratingKey), std::move(userToken),
                                        std::move(cancel));
}

QCoro::Task<PlayQueueSnapshot> PlexService::createItemStationPlayQueue(PlexServer server, PlexStation station,
                                                                       QString userToken)
{
    PlexPlayQueueSnapshot created
        = co_await queue.createStationPlayQueue(std::move(server), std::move(station), std::move(userToken));
    PlayQueueSnapshot snapshot = co_await playQueueSnapshotOnWorker(std::move(created));
    co_return snapshot;
}

QCoro::Task<PlayQueueSnapshot> PlexService::addItemStationToQueue(PlexServer server, qint64 playQueueID,
                                                                  QString stationKey, bool playNext, QString userToken,
                                                                  QStringList knownItemIDs,
                                                                  std::optional<QString> anchorItemID)
{
    PlexPlayQueueSnapshot added
        = co_await queue.addStationToQueueKeepingItems(std::move(server), playQueueID, std::move(stationKey), playNext,
                                                       std::move(userToken), std::move(knownItemIDs),
                                                       std::move(anchorItemID));
    // The answer is the whole queue, thousands of tracks in a long one.
    PlayQueueSnapshot snapshot = co_await playQueueSnapshotOnWorker(std::move(added));
    co_return snapshot;
}

namespace {
// The first element with that id, copied: later changes of the list do not reach it.
template <typename T>
std::optional<T> firstWithID(const QList<T> &items, const std::optional<QString> &id)
{
    if (id)
        for (const T &item : items)
            if (item.id == *id)
                return item;
    return std::nullopt;
}
} // namespace

void PlexService::setSelectedServerID(std::optional<QString> id)
{
    m_selectedServer = firstWithID(m_plexServers, id);
    if (m_selectedServer)
        noteAddress(*m_selectedServer);
    MediaService::setSelectedServerID(std::move(id));
}

void PlexService::setSelectedLibraryID(std::optional<QString> id)
{
    m_selectedLibrary = firstWithID(m_plexLibraries, id);
    MediaService::setSelectedLibraryID(std::move(id));
}

PlexService::Target PlexService::target(bool needsLibrary) const
{
    const auto required = [] { return PlexAPIError(PlexAPIError::Case::serverSelectionRequired); };
    if (!m_selectedServer)
        throw required();
    if (needsLibrary && !m_selectedLibrary)
        throw required();
    const std::optional<QString> token = m_authService ? m_authService->authToken() : std::nullopt;
    if (!token)
        throw required();
    return Target{*m_selectedServer, m_selectedLibrary.value_or(PlexMusicLibrary()), *token};
}

std::optional<PlexServer> PlexService::serverOf(const MediaTrack &track) const
{
    std::optional<QString> foundID;
    qsizetype foundDepth = -1;
    const auto consider = [&](const QString &id) {
        for (const QUrl &address : m_addressesSeen.value(id)) {
            const std::optional<qsizetype> depth = depthUnder(address, track.streamURL);
            if (depth && *depth > foundDepth) {
                foundID = id;
                foundDepth = *depth;
            }
        }
    };
    if (m_selectedServer)
        consider(m_selectedServer->id);
    for (auto it = m_addressesSeen.cbegin(); it != m_addressesSeen.cend(); ++it)
        consider(it.key());
    if (!foundID)
        return std::nullopt;
    if (m_selectedServer && m_selectedServer->id == *foundID)
        return m_selectedServer;
    return firstWithID(m_plexServers, foundID);
}

// Every operation reads its target and copies the service it calls before the first
// suspension, and touches nothing of `this` afterwards.

QCoro::Task<MediaHomeContent> PlexService::fetchHomeContent(int limit)
{
    const Target t = target(true);
    const PlexContentService service = content;
    const PlexHomeContent home = co_await service.fetchHomeContent(t.server, t.library, t.token, limit);
    co_return home.mediaHomeContent();
}

QCoro::Task<QList<MediaTrack>> PlexService::fetchAlbumTracks(QString albumID)
{
    const Target t = target(false);
    const PlexContentService service = content;
    QList<PlexTrack> tracks = co_await service.fetchAlbumTracks(t.server, albumWithID(albumID), t.token);
    QList<MediaTrack> converted = co_await mediaTracksOnWorker(std::move(tracks));
    co_return converted;
}

QCoro::Task<QList<MediaAlbum>> PlexService::fetchRelatedAlbums(QString albumRatingKey, int limit)
{
    const Target t = target(false);
    const PlexContentService service = content;
    const QList<PlexAlbum> albums = co_await service.fetchRelatedAlbums(t.server, albumRatingKey, t.token, limit);
    co_return convertAll(albums, [](const PlexAlbum &album) { return album.mediaAlbum(); });
}

QCoro::Task<QList<MediaTrack>> PlexService::fetchPlaylistTracks(QString playlistID)
{
    const Target t = target(false);
    const PlexContentService service = content;
    PlexPlaylist playlist;
    playlist.id = playlistID;
    QList<PlexTrack> tracks = co_await service.fetchPlaylistTracks(t.server, playlist, t.token);
    QList<MediaTrack> converted = co_await mediaTracksOnWorker(std::move(tracks));
    co_return converted;
}

QCoro::Task<MediaSearchResults> PlexService::searchLibrary(QString query, int limit, CancelToken cancel)
{
    const Target t = target(true);
    const PlexContentService service = content;
    MediaSearchResults results = co_await service.searchLibrary(t.server, t.library, t.token, query, limit, cancel);
    co_return results;
}

QCoro::Task<PlayQueueSnapshot> PlexService::createPlaylistPlayQueue(QString playlistID, bool shuffle)
{
    const Target t = target(false);
    PlexPlaylist playlist;
    playlist.id = playlistID;
    PlexPlayQueueSnapshot snapshot = co_await queue.createPlaylistPlayQueue(t.server, playlist, t.token, shuffle);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::createStationPlayQueue(QString stationKey)
{
    const Target t = target(false);
    PlexStation station;
    station.key = stationKey;
    PlexPlayQueueSnapshot snapshot = co_await queue.createStationPlayQueue(t.server, station, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::createAlbumPlayQueue(QString albumID, QString startingTrackRatingKey,
                                                                 bool shuffle)
{
    const Target t = target(true);
    PlexPlayQueueSnapshot snapshot = co_await queue.createAlbumPlayQueue(t.server, t.library, albumWithID(albumID),
                                                                         startingTrackRatingKey, t.token, shuffle);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::shufflePlayQueue(qint64 id)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot = co_await queue.shufflePlayQueue(t.server, id, 1, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::unshufflePlayQueue(qint64 id)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot = co_await queue.unshufflePlayQueue(t.server, id, 1, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::refreshPlayQueue(qint64 id, qint64 itemCount,
                                                             std::optional<QString> centeredOn)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot = co_await queue.fetchPlayQueue(t.server, id, itemCount, centeredOn, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::addAlbumToQueue(QString albumID, qint64 playQueueID, bool playNext)
{
    const Target t = target(true);
    PlexPlayQueueSnapshot snapshot
        = co_await queue.addAlbumToQueue(t.server, playQueueID, t.library, albumWithID(albumID), playNext, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::addPlaylistToQueue(QString playlistID, qint64 playQueueID, bool playNext)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot
        = co_await queue.addPlaylistToQueue(t.server, playQueueID, playlistID, playNext, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::addStationToQueue(QString stationKey, qint64 playQueueID, bool playNext)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot
        = co_await queue.addStationToQueue(t.server, playQueueID, stationKey, playNext, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::createTrackListPlayQueue(QList<MediaTrack> tracks)
{
    const Target t = target(true);
    const PlexPlayQueueService service = queue;
    QList<PlexTrack> plex = co_await plexTracksOnWorker(std::move(tracks));
    PlexPlayQueueSnapshot snapshot = co_await service.createTrackListPlayQueue(t.server, std::move(plex), t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::addTracksToQueue(QList<MediaTrack> tracks, qint64 playQueueID,
                                                             bool playNext)
{
    const Target t = target(true);
    const PlexPlayQueueService service = queue;
    QList<PlexTrack> plex = co_await plexTracksOnWorker(std::move(tracks));
    PlexPlayQueueSnapshot snapshot
        = co_await service.addTracksToQueue(t.server, playQueueID, std::move(plex), playNext, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::removeQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                            qint64 itemCount)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot
        = co_await queue.removeQueueItem(t.server, playQueueID, playQueueItemID, itemCount, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<PlayQueueSnapshot> PlexService::moveQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                          std::optional<QString> afterPlayQueueItemID, qint64 itemCount)
{
    const Target t = target(false);
    PlexPlayQueueSnapshot snapshot = co_await queue.moveQueueItem(t.server, playQueueID, playQueueItemID,
                                                                  afterPlayQueueItemID, itemCount, t.token);
    PlayQueueSnapshot result = co_await playQueueSnapshotOnWorker(std::move(snapshot));
    co_return result;
}

QCoro::Task<std::optional<float>> PlexService::fetchLoudnessGain(MediaTrack track)
{
    // Without a server or an account token the track counts as one without analysis.
    const std::optional<QString> token = m_authService ? m_authService->authToken() : std::nullopt;
    if (!m_selectedServer || !token)
        co_return std::nullopt;
    const std::optional<PlexServer> server = serverOf(track);
    if (!server) {
        logSkipped("loudness lookup", track);
        co_return std::nullopt;
    }
    const PlexLoudnessService service = loudness;
    const std::optional<float> gain = co_await service.fetchLoudnessGain(*server, track.reportingKey(), *token);
    co_return gain;
}

QCoro::Task<> PlexService::reportPlaybackTimeline(MediaTrack track, std::optional<qint64> playQueueID,
                                                  PlaybackState state, qint64 positionMilliseconds,
                                                  qint64 durationMilliseconds)
{
    const Target t = target(false);
    const std::optional<PlexServer> server = serverOf(track);
    if (!server) {
        logSkipped("timeline report", track);
        co_return;
    }
    // The queue playing now lives on the selected server: another server hears of neither it nor
    // the track's entry in it.
    std::optional<QString> playQueueItemID = track.playQueueItemID;
    if (server->id != t.server.id) {
        playQueueID.reset();
        playQueueItemID.reset();
    }
    const PlexNetworkClient client = networkClient;
    const QUrl url = PlexTimelineService::timelineURL(*server, track.reportingKey(), playQueueID, playQueueItemID,
                                                      state, positionMilliseconds, durationMilliseconds);
    co_await client.request(url, PlexContentService::requestToken(*server, t.token), "POST");
}

QCoro::Task<> PlexService::markTrackListened(MediaTrack track)
{
    const Target t = target(false);
    const std::optional<PlexServer> server = serverOf(track);
    if (!server) {
        logSkipped("listened mark", track);
        co_return;
    }
    const PlexTimelineService service = timeline;
    co_await service.markTrackListened(*server, track.reportingKey(), t.token);
}

} // namespace lunavo
