#pragma once

#include "core/Errors.h"
#include "core/MediaService.h"

// A backend that answers nothing: every request throws (reports and loudness answer nothing).
// It has stations and playback reporting but no server play queue; subclass it to answer the
// calls a test needs, and to have a server queue or lack a capability.
namespace lunavo::testing {

class StubMediaService : public MediaService, public ServerPlayQueue, public StationPlayback, public PlaybackReporting {
public:
    using MediaService::MediaService;

    bool isAuthenticated() const override { return true; }
    QCoro::Task<MediaHomeContent> fetchHomeContent(int) override { co_return fail<MediaHomeContent>(); }
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString) override { co_return fail<QList<MediaTrack>>(); }
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString, int) override { co_return fail<QList<MediaAlbum>>(); }
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString) override { co_return fail<QList<MediaTrack>>(); }
    QCoro::Task<MediaSearchResults> searchLibrary(QString, int, CancelToken) override
    {
        co_return fail<MediaSearchResults>();
    }
    ServerPlayQueue *serverPlayQueue() override { return nullptr; }
    StationPlayback *stations() override { return this; }
    PlaybackReporting *playbackReporting() override { return this; }
    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString, QString, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(qint64) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(qint64) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(qint64, qint64, std::optional<QString>) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString, qint64, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString, qint64, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString, qint64, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack>) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack>, qint64, bool) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(qint64, QString, qint64) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(qint64, QString, std::optional<QString>, qint64) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<std::optional<float>> fetchLoudnessGain(MediaTrack) override { co_return std::nullopt; }
    QCoro::Task<> reportPlaybackTimeline(MediaTrack, std::optional<qint64>, PlaybackState, qint64, qint64) override
    {
        co_return;
    }
    QCoro::Task<> markTrackListened(MediaTrack) override { co_return; }

private:
    template <typename T>
    static T fail()
    {
        throw NetworkError(NetworkError::Code::cancelled);
    }
};

} // namespace lunavo::testing
