#include "LocalService.h"

#include "LocalServiceError.h"

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

[[noreturn]] void refuseServerQueue()
{
    throw LocalServiceError::notSupported(u"Server-managed queue not supported"_s);
}

} // namespace

LocalService::LocalService(QObject *parent) : MediaService(parent)
{
    m_availableServers = {MediaServer{serverID, u"Local Files"_s, std::nullopt, QUrl(u"file:///"_s)}};
    m_selectedServerID = serverID;
    m_availableLibraries = {MediaMusicLibrary{libraryID, u"Files"_s, std::nullopt}};
    m_selectedLibraryID = libraryID;
}

QCoro::Task<MediaHomeContent> LocalService::fetchHomeContent(int)
{
    co_return MediaHomeContent{};
}

QCoro::Task<QList<MediaTrack>> LocalService::fetchAlbumTracks(QString)
{
    throw LocalServiceError::notSupported(u"Albums not supported in local mode"_s);
    co_return {};
}

QCoro::Task<QList<MediaAlbum>> LocalService::fetchRelatedAlbums(QString, int)
{
    co_return {};
}

QCoro::Task<QList<MediaTrack>> LocalService::fetchPlaylistTracks(QString)
{
    throw LocalServiceError::notSupported(u"Playlists not supported in local mode"_s);
    co_return {};
}

QCoro::Task<MediaSearchResults> LocalService::searchLibrary(QString, int)
{
    co_return MediaSearchResults{};
}

QCoro::Task<PlayQueueSnapshot> LocalService::createPlaylistPlayQueue(QString, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::createStationPlayQueue(QString)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::createAlbumPlayQueue(QString, QString, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::shufflePlayQueue(qint64)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::unshufflePlayQueue(qint64)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::refreshPlayQueue(qint64, qint64, std::optional<QString>)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::addAlbumToQueue(QString, qint64, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::addPlaylistToQueue(QString, qint64, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::addStationToQueue(QString, qint64, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::createTrackListPlayQueue(QList<MediaTrack> tracks)
{
    if (tracks.isEmpty())
        throw LocalServiceError::notSupported(u"No tracks provided"_s);
    co_return PlayQueueSnapshot::clientSnapshot(std::move(tracks));
}

QCoro::Task<PlayQueueSnapshot> LocalService::addTracksToQueue(QList<MediaTrack>, qint64, bool)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::removeQueueItem(qint64, QString, qint64)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<PlayQueueSnapshot> LocalService::moveQueueItem(qint64, QString, std::optional<QString>, qint64)
{
    refuseServerQueue();
    co_return {};
}

QCoro::Task<std::optional<float>> LocalService::fetchLoudnessGain(QString)
{
    co_return std::nullopt;
}

QCoro::Task<> LocalService::reportPlaybackTimeline(QString, std::optional<qint64>, std::optional<QString>, PlaybackState,
                                                   qint64, qint64)
{
    co_return;
}

QCoro::Task<> LocalService::markTrackListened(QString)
{
    co_return;
}

} // namespace lunavo
