#include "LibraryStore.h"

namespace lunavo {

void LibraryStore::refreshRelatedAlbums(const MediaTrack &) {}

void LibraryStore::setIsLoadingLibrary(bool loading)
{
    m_isLoadingLibrary = loading;
    Q_EMIT isLoadingLibraryChanged();
}

void LibraryStore::setLibraryLoadError(std::optional<LibraryLoadError> error)
{
    m_libraryLoadError = std::move(error);
    Q_EMIT libraryLoadErrorChanged();
}

void LibraryStore::refreshQueueStationRecommendations(const QList<MediaTrack> &) {}

void LibraryStore::resetQueueStationRecommendations() {}

} // namespace lunavo
