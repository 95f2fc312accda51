#pragma once

#include "core/Errors.h"
#include "core/MediaService.h"

// A backend that answers nothing: every request throws. Subclass it to answer the calls a
// test needs.
namespace lunavo::testing {

class StubMediaService : public MediaService {
public:
    using MediaService::MediaService;

    bool isAuthenticated() const override { return true; }
    QCoro::Task<MediaHomeContent> fetchHomeContent(int) override { co_return fail<MediaHomeContent>(); }
    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString) override { co_return fail<QList<MediaTrack>>(); }
    QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString, int) override { co_return fail<QList<MediaAlbum>>(); }
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString) override { co_return fail<QList<MediaTrack>>(); }
    QCoro::Task<MediaSearchResults> searchLibrary(QString, int) override { co_return fail<MediaSearchResults>(); }
    bool supportsServerManagedQueue() const override { return false; }
    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString, QString, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(int) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(int) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(int, int, std::optional<QString>) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString, int, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString, int, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString, int, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack>) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack>, int, bool) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(int, QString, int) override { co_return fail<PlayQueueSnapshot>(); }
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(int, QString, std::optional<QString>, int) override
    {
        co_return fail<PlayQueueSnapshot>();
    }
    QCoro::Task<std::optional<float>> fetchLoudnessGain(QString) override { co_return std::nullopt; }
    QCoro::Task<> reportPlaybackTimeline(QString, std::optional<int>, std::optional<QString>, PlaybackState, qint64,
                                         qint64) override
    {
        co_return;
    }
    QCoro::Task<> markTrackListened(QString) override { co_return; }

private:
    template <typename T>
    static T fail()
    {
        throw NetworkError(NetworkError::Code::cancelled);
    }
};

} // namespace lunavo::testing
