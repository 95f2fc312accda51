#pragma once

#include "core/LibraryLoadError.h"
#include "core/Records.h"
#include "core/StoreInterfaces.h"

#include <QObject>
#include <optional>

namespace lunavo {

class StoreContext;

// The library's browsing state. So far only what the player and the play queue use:
// the shared loading flag, the banner error and the recommendation hooks.
class LibraryStore : public QObject, public LibraryStoreInterface {
    Q_OBJECT
    Q_PROPERTY(bool isLoadingLibrary READ isLoadingLibrary NOTIFY isLoadingLibraryChanged)
public:
    using QObject::QObject;

    // Starts, without being awaited, the lookup of albums related to the track's album.
    void refreshRelatedAlbums(const MediaTrack &track) override;

    // True while a library load or a play request runs; one shared flag, not a counter.
    bool isLoadingLibrary() const { return m_isLoadingLibrary; }
    void setIsLoadingLibrary(bool loading);
    // The last failure of a load or a queue operation: the panel's banner.
    const std::optional<LibraryLoadError> &libraryLoadError() const { return m_libraryLoadError; }
    void setLibraryLoadError(std::optional<LibraryLoadError> error);

    // Station suggestions under the queue, seeded by the queue's tracks.
    void refreshQueueStationRecommendations(const QList<MediaTrack> &tracks);
    void resetQueueStationRecommendations();

Q_SIGNALS:
    void isLoadingLibraryChanged();
    void libraryLoadErrorChanged();

private:
    bool m_isLoadingLibrary = false;
    std::optional<LibraryLoadError> m_libraryLoadError;
};

} // namespace lunavo
