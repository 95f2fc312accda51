#pragma once

#include "core/MediaService.h"

namespace lunavo {

// The backend of local-files mode: one fixed server and library, no catalogue, queues kept
// on the client, no stations and nothing reported. Nothing here touches the network or the file system; files become
// tracks through LocalFileImporter.
class LocalService final : public MediaService {
    Q_OBJECT
public:
    explicit LocalService(QObject *parent = nullptr);

    static inline const QString serverID = QStringLiteral("local");
    static inline const QString libraryID = QStringLiteral("local");

    bool isAuthenticated() const override { return true; }
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::local; }
    bool hasServerLibrary() const override { return false; }
    SelectionNaming selectionNaming() const override { return SelectionNaming::localFiles; }

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override;
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) override;
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override;
    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit, CancelToken cancel) override;

    // The tracks as a client snapshot, starting at the first; refuses an empty list.
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks);
};

} // namespace lunavo
