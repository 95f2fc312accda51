#pragma once

#include "core/Records.h"

#include <QObject>

namespace lunavo {

// The library's browsing state. Only the call the player makes exists so far.
class LibraryStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts, without being awaited, the lookup of albums related to the track's album.
    void refreshRelatedAlbums(const MediaTrack &track);
};

} // namespace lunavo
