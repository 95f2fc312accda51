#pragma once

#include "core/MediaService.h"

namespace lunavo {

// The backend of local-files mode: one fixed server and library, no catalogue, queues kept
// on the client. Nothing here touches the network or the file system; files become tracks
// through LocalFileImporter.
class LocalService final : public MediaService {
    Q_OBJECT
public:
    explicit LocalService(QObject *parent = nullptr);

    static inline const QString serverID = QStringLiteral("local");
    static inline const QString libraryID = QStringLiteral("local");

    bool isAuthenticated() const override { return true; }
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::local; }

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override;
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override;
    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit) override;

    bool supportsServerManagedQueue() const override { return false; }
    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString playlistID, bool shuffle) override;
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) override;
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString albumID, QString startingTrackRatingKey, bool shuffle) override;
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(qint64 id) override;
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(qint64 id) override;
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(qint64 id, qint64 itemCount, std::optional<QString> centeredOn) override;
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString albumID, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString playlistID, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString stationKey, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks) override;
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack> tracks, qint64 playQueueID, bool playNext) override;
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(qint64 playQueueID, QString playQueueItemID, qint64 itemCount) override;
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                 std::optional<QString> afterPlayQueueItemID, qint64 itemCount) override;

    QCoro::Task<std::optional<float>> fetchLoudnessGain(QString ratingKey) override;
    QCoro::Task<> reportPlaybackTimeline(QString ratingKey, std::optional<qint64> playQueueID,
                                         std::optional<QString> playQueueItemID, PlaybackState state,
                                         qint64 positionMilliseconds, qint64 durationMilliseconds) override;
    QCoro::Task<> markTrackListened(QString ratingKey) override;
};

} // namespace lunavo
