#include "LocalService.h"

#include "LocalServiceError.h"

using namespace Qt::StringLiterals;

namespace lunavo {

LocalService::LocalService(QObject *parent) : MediaService(parent)
{
    m_availableServers = {MediaServer{serverID, u"Local Files"_s, std::nullopt, QUrl(u"file:///"_s)}};
    m_selectedServerID = serverID;
    m_availableLibraries = {MediaMusicLibrary{libraryID, u"Files"_s, std::nullopt}};
    m_selectedLibraryID = libraryID;
}

QCoro::Task<MediaHomeContent> LocalService::fetchHomeContent(int) { co_return MediaHomeContent{}; }

QCoro::Task<QList<MediaTrack>> LocalService::fetchAlbumTracks(QString)
{
    throw LocalServiceError::notSupported(u"Albums not supported in local mode"_s);
    co_return {};
}

QCoro::Task<QList<MediaAlbum>> LocalService::fetchRelatedAlbums(QString, int) { co_return {}; }

QCoro::Task<QList<MediaTrack>> LocalService::fetchPlaylistTracks(QString)
{
    throw LocalServiceError::notSupported(u"Playlists not supported in local mode"_s);
    co_return {};
}

QCoro::Task<MediaSearchResults> LocalService::searchLibrary(QString, int, CancelToken)
{
    co_return MediaSearchResults{};
}

QCoro::Task<PlayQueueSnapshot> LocalService::createTrackListPlayQueue(QList<MediaTrack> tracks)
{
    if (tracks.isEmpty())
        throw LocalServiceError::notSupported(u"No tracks provided"_s);
    co_return PlayQueueSnapshot::clientSnapshot(std::move(tracks));
}

} // namespace lunavo
