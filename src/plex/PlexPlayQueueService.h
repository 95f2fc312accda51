#pragma once

#include "PlexContentService.h"
#include "PlexNetworkClient.h"
#include "core/PlexRecords.h"

#include <QCoroTask>
#include <QJsonObject>

namespace lunavo {

// The play queues kept on a Plex Media Server. Every change is followed by a fetch of the
// whole queue, so callers always receive the complete current queue. A plain value.
class PlexPlayQueueService {
public:
    explicit PlexPlayQueueService(PlexNetworkClient client) : m_client(client), m_content(std::move(client)) {}

    const PlexNetworkClient &client() const { return m_client; }

    // The queue around the selected item or `centeredOn`, asked for as "window" = `itemCount`
    // (at least 1). The server counts a window on each side of the centre and answers up to
    // 2 * itemCount + 1 items: every item within `itemCount` places of the centre, so an
    // `itemCount` as large as the queue brings the whole queue wherever the centre stands.
    QCoro::Task<PlexPlayQueueSnapshot> fetchPlayQueue(PlexServer server, qint64 playQueueID, qint64 itemCount,
                                                      std::optional<QString> centeredOn, QString userToken,
                                                      CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> shufflePlayQueue(PlexServer server, qint64 playQueueID, qint64 itemCount,
                                                        QString userToken, CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> unshufflePlayQueue(PlexServer server, qint64 playQueueID, qint64 itemCount,
                                                          QString userToken, CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> createPlaylistPlayQueue(PlexServer server, PlexPlaylist playlist,
                                                               QString userToken, bool shuffle,
                                                               CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> createStationPlayQueue(PlexServer server, PlexStation station, QString userToken,
                                                              CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> createAlbumPlayQueue(PlexServer server, PlexMusicLibrary library,
                                                            PlexAlbum album, QString startingTrackRatingKey,
                                                            QString userToken, bool shuffle,
                                                            CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> createTrackListPlayQueue(PlexServer server, QList<PlexTrack> tracks,
                                                                QString userToken,
                                                                CancelToken cancel = CancelToken()) const;

    // Edits of an existing queue; each answers with the whole queue fetched again. `playNext`
    // puts the new items right after the current one; otherwise the server adds them at the
    // end of its "Up Next" area (after the current item and the items added before them),
    // not after the queue's last item. A queue with an "Up Next" area cannot be shuffled:
    // the server refuses, and shufflePlayQueue throws PlexAPIError(invalidResponse).
    QCoro::Task<PlexPlayQueueSnapshot> addAlbumToQueue(PlexServer server, qint64 playQueueID, PlexMusicLibrary library,
                                                       PlexAlbum album, bool playNext, QString userToken,
                                                       CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> addPlaylistToQueue(PlexServer server, qint64 playQueueID, QString playlistID,
                                                          bool playNext, QString userToken,
                                                          CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> addStationToQueue(PlexServer server, qint64 playQueueID, QString stationKey,
                                                         bool playNext, QString userToken,
                                                         CancelToken cancel = CancelToken()) const;
    // The same add, for a queue the caller holds only part of: when the answer gives no total,
    // the refetch covers `knownItemIDs` and the items the answer newly lists, centred on
    // `anchorItemID`, so the queue does not shrink to the window around its selected item.
    QCoro::Task<PlexPlayQueueSnapshot> addStationToQueueKeepingItems(PlexServer server, qint64 playQueueID,
                                                                     QString stationKey, bool playNext,
                                                                     QString userToken, QStringList knownItemIDs,
                                                                     std::optional<QString> anchorItemID,
                                                                     CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> addTracksToQueue(PlexServer server, qint64 playQueueID, QList<PlexTrack> tracks,
                                                        bool playNext, QString userToken,
                                                        CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> removeQueueItem(PlexServer server, qint64 playQueueID, QString playQueueItemID,
                                                       qint64 itemCount, QString userToken,
                                                       CancelToken cancel = CancelToken()) const;
    QCoro::Task<PlexPlayQueueSnapshot> moveQueueItem(PlexServer server, qint64 playQueueID, QString playQueueItemID,
                                                     std::optional<QString> afterPlayQueueItemID, qint64 itemCount,
                                                     QString userToken, CancelToken cancel = CancelToken()) const;

    // "library://<uuid>/item/<encoded metadata path>"
    static QString libraryURI(const QString &uuid, const QString &metadataPath);
    // "server://<server id>/com.plexapp.plugins.library/library/metadata/k1,k2,..." (each key
    // escaped as a path segment, "," included): a list of items needs no library, and a
    // library:// URI must name one. Throws PlexAPIError(noTracksInLibrary) when no track has
    // a rating key.
    static QString trackListURI(const PlexServer &server, const QList<PlexTrack> &tracks);
    // "server://<server id>/com.plexapp.plugins.library<station key>"
    static QString stationURI(const PlexServer &server, const QString &stationKey);
    // A metadata path escaped as one path segment ("/" becomes "%2F").
    static QString encodedMetadataPath(const QString &path);

    // Reads the id and item count of a change answer.
    struct ChangeAnswer {
        std::optional<qint64> playQueueID;
        std::optional<qint64> totalCount;
    };
    static ChangeAnswer readChangeAnswer(QByteArray body);
    // The snapshot of a play-queue answer: `itemCount` stands in for a missing total. Throws
    // PlexAPIError(noTracksInLibrary) when it holds no playable track, unless `mayBeEmpty` and
    // the answer's total says the queue holds no item at all.
    static PlexPlayQueueSnapshot snapshotFrom(QByteArray body, const PlexServer &server, const QString &token,
                                              qint64 playQueueID, qint64 itemCount, bool mayBeEmpty = false);

private:
    PlexNetworkClient m_client;
    PlexContentService m_content;
};

} // namespace lunavo
