#pragma once

#include "core/MediaService.h"

#include <QStringList>
#include <functional>

namespace lunavo::testing {

// A backend that answers from fields the test sets and records every call as a line of
// text ("fetchLoudnessGain 42"). Operations without a configured answer give empty results.
class FakeMediaService : public MediaService {
public:
    bool authenticated = true;
    bool serverManagedQueue = false;
    QStringList calls;
    MediaHomeContent homeContent;
    QList<MediaTrack> tracks;
    std::function<std::optional<float>(const QString &)> loudnessGain = [](const QString &) { return std::nullopt; };
    // When set, every operation throws it after recording the call.
    std::exception_ptr failure;

    bool isAuthenticated() const override { return authenticated; }
    bool supportsServerManagedQueue() const override { return serverManagedQueue; }

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override
    {
        record(u"fetchHomeContent %1"_qs.arg(limit));
        co_return homeContent;
    }
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override
    {
        record(u"fetchAlbumTracks "_qs + albumID);
        co_return tracks;
    }
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) override
    {
        record(u"fetchRelatedAlbums %1 %2"_qs.arg(albumRatingKey).arg(limit));
        co_return QList<MediaAlbum>{};
    }
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override
    {
        record(u"fetchPlaylistTracks "_qs + playlistID);
        co_return tracks;
    }
    QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit) override
    {
        record(u"searchLibrary %1 %2"_qs.arg(query).arg(limit));
        co_return MediaSearchResults{};
    }
    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString playlistID, bool shuffle) override
    {
        co_return snapshot(u"createPlaylistPlayQueue %1 %2"_qs.arg(playlistID).arg(shuffle));
    }
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) override
    {
        co_return snapshot(u"createStationPlayQueue "_qs + stationKey);
    }
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString albumID, QString startingTrackRatingKey, bool shuffle) override
    {
        co_return snapshot(u"createAlbumPlayQueue %1 %2 %3"_qs.arg(albumID, startingTrackRatingKey).arg(shuffle));
    }
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(int id) override
    {
        co_return snapshot(u"shufflePlayQueue %1"_qs.arg(id));
    }
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(int id) override
    {
        co_return snapshot(u"unshufflePlayQueue %1"_qs.arg(id));
    }
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(int id, int itemCount, std::optional<QString> centeredOn) override
    {
        co_return snapshot(u"refreshPlayQueue %1 %2 %3"_qs.arg(id).arg(itemCount).arg(centeredOn.value_or(u"-"_qs)));
    }
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString albumID, int playQueueID, bool playNext) override
    {
        co_return snapshot(u"addAlbumToQueue %1 %2 %3"_qs.arg(albumID).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString playlistID, int playQueueID, bool playNext) override
    {
        co_return snapshot(u"addPlaylistToQueue %1 %2 %3"_qs.arg(playlistID).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString stationKey, int playQueueID, bool playNext) override
    {
        co_return snapshot(u"addStationToQueue %1 %2 %3"_qs.arg(stationKey).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> list) override
    {
        co_return snapshot(u"createTrackListPlayQueue %1"_qs.arg(list.size()));
    }
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack> list, int playQueueID, bool playNext) override
    {
        co_return snapshot(u"addTracksToQueue %1 %2 %3"_qs.arg(list.size()).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(int playQueueID, QString playQueueItemID, int itemCount) override
    {
        co_return snapshot(u"removeQueueItem %1 %2 %3"_qs.arg(playQueueID).arg(playQueueItemID).arg(itemCount));
    }
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(int playQueueID, QString playQueueItemID,
                                                 std::optional<QString> afterPlayQueueItemID, int itemCount) override
    {
        co_return snapshot(u"moveQueueItem %1 %2 %3 %4"_qs.arg(playQueueID)
                               .arg(playQueueItemID, afterPlayQueueItemID.value_or(u"-"_qs))
                               .arg(itemCount));
    }
    QCoro::Task<std::optional<float>> fetchLoudnessGain(QString ratingKey) override
    {
        record(u"fetchLoudnessGain "_qs + ratingKey);
        co_return loudnessGain(ratingKey);
    }
    QCoro::Task<> reportPlaybackTimeline(QString ratingKey, std::optional<int> playQueueID,
                                         std::optional<QString> playQueueItemID, PlaybackState state,
                                         qint64 positionMilliseconds, qint64 durationMilliseconds) override
    {
        record(u"reportPlaybackTimeline %1 %2 %3 %4 %5 %6"_qs.arg(ratingKey)
                   .arg(playQueueID ? QString::number(*playQueueID) : u"-"_qs)
                   .arg(playQueueItemID.value_or(u"-"_qs), toString(state))
                   .arg(positionMilliseconds)
                   .arg(durationMilliseconds));
        co_return;
    }
    QCoro::Task<> markTrackListened(QString ratingKey) override
    {
        record(u"markTrackListened "_qs + ratingKey);
        co_return;
    }

private:
    void record(const QString &call)
    {
        calls << call;
        if (failure)
            std::rethrow_exception(failure);
    }
    PlayQueueSnapshot snapshot(const QString &call)
    {
        record(call);
        return PlayQueueSnapshot::clientSnapshot(tracks);
    }
};

} // namespace lunavo::testing
