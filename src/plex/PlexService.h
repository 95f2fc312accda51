#pragma once

#include "PlexAuthService.h"
#include "PlexContentService.h"
#include "PlexLoudnessService.h"
#include "PlexNetworkClient.h"
#include "PlexPlayQueueService.h"
#include "PlexServerDiscoveryService.h"
#include "core/MediaService.h"

#include <QHash>
#include <memory>

namespace lunavo {

// Plex records made backend-neutral on the worker pool, which also frees what it was given: an album or a whole
// play queue is thousands of tracks, tens of milliseconds to convert.
QCoro::Task<QList<MediaTrack>> mediaTracksOnWorker(QList<PlexTrack> tracks);
QCoro::Task<PlayQueueSnapshot> playQueueSnapshotOnWorker(PlexPlayQueueSnapshot snapshot);

// The Plex backend behind MediaService. Holds the selection (resolved from the discovered
// lists when an id is assigned) and turns every operation into requests to the selected
// server with the account token. Main thread only.
class PlexService final : public MediaService,
                          public ServerPlayQueue,
                          public StationPlayback,
                          public PlaybackReporting,
                          public ServerLibraryHome {
    Q_OBJECT

public:
    // `authService` supplies the account token; without one the service is signed out.
    PlexService(QNetworkAccessManager *session, std::shared_ptr<const PlexAuthProviding> authService,
                QUrl accountService = QUrl(QStringLiteral("https://plex.tv")), QObject *parent = nullptr);

    const PlexNetworkClient networkClient;
    const PlexServerDiscoveryService discovery;
    const PlexContentService content;
    const PlexPlayQueueService queue;
    const PlexTimelineService timeline;
    const PlexLoudnessService loudness;
    const std::shared_ptr<const PlexAuthProviding> &authService() const { return m_authService; }

    const QList<PlexServer> &plexServers() const { return m_plexServers; }
    void setPlexServers(QList<PlexServer> servers)
    {
        for (const PlexServer &server : servers)
            noteAddress(server);
        m_plexServers = std::move(servers);
    }
    const QList<PlexMusicLibrary> &plexLibraries() const { return m_plexLibraries; }
    void setPlexLibraries(QList<PlexMusicLibrary> libraries) { m_plexLibraries = std::move(libraries); }
    // The selection as resolved when its id was last assigned.
    const std::optional<PlexServer> &selectedServer() const { return m_selectedServer; }
    const std::optional<PlexMusicLibrary> &selectedLibrary() const { return m_selectedLibrary; }

    bool isAuthenticated() const override;
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::plex; }
    // A Plex server's media analysis gives each track its length.
    bool analysesTrackDurations() const override { return true; }
    void setSelectedServerID(std::optional<QString> id) override;
    void setSelectedLibraryID(std::optional<QString> id) override;

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override;
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override;
    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit, CancelToken cancel) override;

    ServerPlayQueue *serverPlayQueue() override { return this; }
    StationPlayback *stations() override { return this; }
    PlaybackReporting *playbackReporting() override { return this; }
    ServerLibraryHome *serverLibraryHome() override { return this; }

    std::optional<QString> accountToken() const override;
    QCoro::Task<QList<PlexServer>> fetchServers(QString userToken) override;
    QCoro::Task<QList<PlexMusicLibrary>> fetchMusicLibraries(PlexServer server, QString userToken) override;
    void keepServers(QList<PlexServer> servers) override;
    void keepLibraries(QList<PlexMusicLibrary> libraries) override;
    const QList<PlexServer> &keptServers() const override { return m_plexServers; }
    const QList<PlexMusicLibrary> &keptLibraries() const override { return m_plexLibraries; }
    QCoro::Task<MediaHomeContent> fetchHomeContent(PlexServer server, PlexMusicLibrary library, QString userToken,
                                                   int limit) override;
    std::optional<QUrl> artworkURL(const QString &path, const PlexServer &server,
                                   const QString &userToken) const override;
    QCoro::Task<std::optional<PlexStation>> fetchItemStation(PlexServer server, QString ratingKey, QString userToken,
                                                             CancelToken cancel) override;
    QCoro::Task<PlayQueueSnapshot> createItemStationPlayQueue(PlexServer server, PlexStation station,
                                                              QString userToken) override;
    QCoro::Task<PlayQueueSnapshot> addItemStationToQueue(PlexServer server, qint64 playQueueID, QString stationKey,
                                                         bool playNext, QString userToken, QStringList knownItemIDs,
                                                         std::optional<QString> anchorItemID) override;

    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString playlistID, bool shuffle) override;
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) override;
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString albumID, QString startingTrackRatingKey,
                                                        bool shuffle) override;
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(qint64 id) override;
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(qint64 id) override;
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(qint64 id, qint64 itemCount,
                                                    std::optional<QString> centeredOn) override;
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString albumID, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString playlistID, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString stationKey, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks) override;
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack> tracks, qint64 playQueueID,
                                                    bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                   qint64 itemCount) override;
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                 std::optional<QString> afterPlayQueueItemID,
                                                 qint64 itemCount) override;

    // These go to the server the track streams from, which need not be the selected one any more;
    // a track of no known server is skipped (no analysis for the loudness).
    QCoro::Task<std::optional<float>> fetchLoudnessGain(MediaTrack track) override;
    QCoro::Task<> reportPlaybackTimeline(MediaTrack track, std::optional<qint64> playQueueID, PlaybackState state,
                                         qint64 positionMilliseconds, qint64 durationMilliseconds) override;
    QCoro::Task<> markTrackListened(MediaTrack track) override;

private:
    // What an operation needs, read once at its start.
    struct Target {
        PlexServer server;
        PlexMusicLibrary library;
        QString token;
    };
    // Throws PlexAPIError(serverSelectionRequired) when the server, the library (when
    // needed) or the account token is missing, checked in that order.
    Target target(bool needsLibrary) const;
    // The server whose base URL, of now or of earlier in this run, the track's stream URL lies
    // under (the deepest when several do, the selected server first), as it is known now.
    std::optional<PlexServer> serverOf(const MediaTrack &track) const;
    void noteAddress(const PlexServer &server);

    std::shared_ptr<const PlexAuthProviding> m_authService;
    QList<PlexServer> m_plexServers;
    QList<PlexMusicLibrary> m_plexLibraries;
    std::optional<PlexServer> m_selectedServer;
    std::optional<PlexMusicLibrary> m_selectedLibrary;
    // Every base URL each server id had in this run: a connection chosen anew leaves the tracks
    // already queued on the old address, on the same server.
    QHash<QString, QList<QUrl>> m_addressesSeen;
};

} // namespace lunavo
