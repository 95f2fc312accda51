#pragma once

#include "AppSettings.h"
#include "CancelToken.h"
#include "PlexRecords.h"

#include <QCoroTask>
#include <QObject>

namespace lunavo {

// Browsing the catalogue: the home lists, an album's or playlist's tracks, related albums and
// search. Every backend has it.
class LibraryBrowsing {
public:
    virtual ~LibraryBrowsing() = default;

    virtual QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) = 0;
    virtual QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) = 0;
    virtual QCoro::Task<QList<MediaAlbum>> fetchRelatedAlbums(QString albumRatingKey, int limit) = 0;
    virtual QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) = 0;
    // Cancelling `cancel` stops the search's further requests; what it found is then dropped.
    virtual QCoro::Task<MediaSearchResults> searchLibrary(QString query, int limit, CancelToken cancel) = 0;
};

// A play queue kept on the server: created there, edited there, and answered as a whole
// snapshot after each change.
class ServerPlayQueue {
public:
    virtual ~ServerPlayQueue() = default;

    virtual QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString playlistID, bool shuffle) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString albumID, QString startingTrackRatingKey,
                                                                bool shuffle)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(qint64 id) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(qint64 id) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(qint64 id, qint64 itemCount,
                                                            std::optional<QString> centeredOn)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString albumID, qint64 playQueueID, bool playNext) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString playlistID, qint64 playQueueID, bool playNext)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString stationKey, qint64 playQueueID, bool playNext) = 0;
    virtual QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack> tracks, qint64 playQueueID, bool playNext)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> removeQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                           qint64 itemCount)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> moveQueueItem(qint64 playQueueID, QString playQueueItemID,
                                                         std::optional<QString> afterPlayQueueItemID, qint64 itemCount)
        = 0;
};

// Stations: a station's tracks as a queue (a server queue where the backend keeps them, else
// a client snapshot).
class StationPlayback {
public:
    virtual ~StationPlayback() = default;

    virtual QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) = 0;
};

// What playback tells the backend: timeline reports, listened marks, and the loudness gain it
// asks for.
class PlaybackReporting {
public:
    virtual ~PlaybackReporting() = default;

    // Each call is given the whole track: its `reportingKey()` names it to the backend, its queue
    // item goes with the timeline report, and a backend that can switch servers answers from the
    // server the track came from.

    // Gain in decibels; nullopt when the backend has no analysis for the track.
    virtual QCoro::Task<std::optional<float>> fetchLoudnessGain(MediaTrack track) = 0;
    virtual QCoro::Task<> reportPlaybackTimeline(MediaTrack track, std::optional<qint64> playQueueID,
                                                 PlaybackState state, qint64 positionMilliseconds,
                                                 qint64 durationMilliseconds)
        = 0;
    virtual QCoro::Task<> markTrackListened(MediaTrack track) = 0;
};

// The home of a backend whose library lives in sections of servers found through an account:
// the account token, the servers and music sections discovered (kept here once the caller
// has chosen to keep them), the home lists of a chosen section, and the radios seeded by an
// item of it. The choice of server and section is made outside it (`PlexLibraryChoice`), and
// shown by the choice's owner.
class ServerLibraryHome {
public:
    virtual ~ServerLibraryHome() = default;

    // None when signed out.
    virtual std::optional<QString> accountToken() const = 0;

    virtual QCoro::Task<QList<PlexServer>> fetchServers(QString userToken) = 0;
    virtual QCoro::Task<QList<PlexMusicLibrary>> fetchMusicLibraries(PlexServer server, QString userToken) = 0;
    // Keep the discovered lists, also as the backend's available servers and libraries.
    virtual void keepServers(QList<PlexServer> servers) = 0;
    virtual void keepLibraries(QList<PlexMusicLibrary> libraries) = 0;
    virtual const QList<PlexServer> &keptServers() const = 0;
    virtual const QList<PlexMusicLibrary> &keptLibraries() const = 0;

    virtual QCoro::Task<MediaHomeContent> fetchHomeContent(PlexServer server, PlexMusicLibrary library,
                                                           QString userToken, int limit)
        = 0;
    // An item's artwork on `server`, signed for it.
    virtual std::optional<QUrl> artworkURL(const QString &path, const PlexServer &server,
                                           const QString &userToken) const = 0;

    // The first station of an item (an artist or an album), or none.
    virtual QCoro::Task<std::optional<PlexStation>> fetchItemStation(PlexServer server, QString ratingKey,
                                                                     QString userToken,
                                                                     CancelToken cancel = CancelToken())
        = 0;
    // A queue of the station, and the station added to an existing queue the caller holds
    // only part of (`knownItemIDs` around `anchorItemID`).
    virtual QCoro::Task<PlayQueueSnapshot> createItemStationPlayQueue(PlexServer server, PlexStation station,
                                                                      QString userToken)
        = 0;
    virtual QCoro::Task<PlayQueueSnapshot> addItemStationToQueue(PlexServer server, qint64 playQueueID,
                                                                 QString stationKey, bool playNext, QString userToken,
                                                                 QStringList knownItemIDs,
                                                                 std::optional<QString> anchorItemID)
        = 0;
};

// How the panel names the chosen server and library of a backend without a server-library
// home: not at all, by the first entries it lists, or by the fixed names of local files.
enum class SelectionNaming { none, firstListed, localFiles };

// A backend (Plex, Navidrome, local files): library browsing, plus each further capability
// through its accessor, which is null where the backend lacks it. Callers ask the accessor,
// never the class. Held as std::shared_ptr<MediaService>; a caller keeps its own copy of the
// pointer across each co_await so the backend (and so the capability) outlives the request
// even if the source changes meanwhile. Operations throw the backend's own LunavoError
// subclass (or NetworkError).
class MediaService : public QObject, public LibraryBrowsing {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaService() override = default;

    virtual bool isAuthenticated() const = 0;
    // Which backend this is, for what the user is shown and saved settings; never for what it can do.
    virtual ActiveMediaSource mediaSource() const { return ActiveMediaSource::unspecified; }

    virtual ServerPlayQueue *serverPlayQueue() { return nullptr; }
    virtual StationPlayback *stations() { return nullptr; }
    virtual PlaybackReporting *playbackReporting() { return nullptr; }
    // Servers and music sections chosen by the user, with the loads that discover them.
    virtual ServerLibraryHome *serverLibraryHome() { return nullptr; }

    // False where the catalogue is on this machine: nothing to refresh, no related albums.
    virtual bool hasServerLibrary() const { return true; }
    // True where the player labels the length a track carries as the server track's own
    // (`plexTrack`) rather than the track metadata's when it says where a length came from:
    // only the Plex service's tracks. Both labels count as strong lengths; nothing else differs.
    virtual bool analysesTrackDurations() const { return false; }
    virtual SelectionNaming selectionNaming() const { return SelectionNaming::none; }
    // A restored address of this backend's own server signed with its current credentials;
    // any other address as it is.
    virtual QUrl withCurrentCredentials(const QUrl &url) const { return url; }

    const QList<MediaServer> &availableServers() const { return m_availableServers; }
    void setAvailableServers(QList<MediaServer> servers) { m_availableServers = std::move(servers); }
    const std::optional<QString> &selectedServerID() const { return m_selectedServerID; }
    virtual void setSelectedServerID(std::optional<QString> id) { m_selectedServerID = std::move(id); }
    const QList<MediaMusicLibrary> &availableLibraries() const { return m_availableLibraries; }
    void setAvailableLibraries(QList<MediaMusicLibrary> libraries) { m_availableLibraries = std::move(libraries); }
    const std::optional<QString> &selectedLibraryID() const { return m_selectedLibraryID; }
    virtual void setSelectedLibraryID(std::optional<QString> id) { m_selectedLibraryID = std::move(id); }

protected:
    QList<MediaServer> m_availableServers;
    std::optional<QString> m_selectedServerID;
    QList<MediaMusicLibrary> m_availableLibraries;
    std::optional<QString> m_selectedLibraryID;
};

// The backend's server play queue or stations, for a request made while it had them; throws a
// LunavoError when it has none (the source changed under the request).
ServerPlayQueue &serverPlayQueueOf(MediaService &service);
StationPlayback &stationsOf(MediaService &service);

} // namespace lunavo
