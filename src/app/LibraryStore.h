#pragma once

#include "core/CancelToken.h"
#include "core/LibraryLoadError.h"
#include "core/PlexRecords.h"
#include "core/Records.h"
#include "LoadFrames.h"
#include "plex/PlexLibraryChoice.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

class MediaService;
class QueueSuggestions;
class StoreContext;

// What the panel and the status line show of the library: the home lists of the active
// source, its servers and libraries, the load state and the last load error, and the
// suggestions under the queue. One per run, on the shared store context; a change of
// source empties it instead of replacing it. Main thread only.
//
// Every published value has a NOTIFY signal.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QList<lunavo::MediaAlbum> recentlyPlayedAlbums READ recentlyPlayedAlbums NOTIFY recentlyPlayedAlbumsChanged)
    Q_PROPERTY(QList<lunavo::MediaAlbum> recentlyAddedAlbums READ recentlyAddedAlbums NOTIFY recentlyAddedAlbumsChanged)
    Q_PROPERTY(QList<lunavo::MediaPlaylist> playlists READ playlists NOTIFY playlistsChanged)
    Q_PROPERTY(QList<lunavo::MediaStation> stations READ stations NOTIFY stationsChanged)
    Q_PROPERTY(bool isLoadingLibrary READ isLoadingLibrary WRITE setIsLoadingLibrary NOTIFY isLoadingLibraryChanged)
    Q_PROPERTY(QString libraryLoadErrorMessage READ libraryLoadErrorMessage NOTIFY libraryLoadErrorChanged)
    Q_PROPERTY(QList<lunavo::MediaServer> availableServers READ availableServers NOTIFY availableServersChanged)
    Q_PROPERTY(
        QList<lunavo::MediaMusicLibrary> availableLibraries READ availableLibraries NOTIFY availableLibrariesChanged)
    Q_PROPERTY(QString currentLoadingMessage READ currentLoadingMessageText NOTIFY currentLoadingMessageChanged)
    Q_PROPERTY(bool shouldPresentInitialLoadFailure READ shouldPresentInitialLoadFailure WRITE
                   setShouldPresentInitialLoadFailure NOTIFY shouldPresentInitialLoadFailureChanged)
    Q_PROPERTY(QList<lunavo::MediaAlbum> relatedAlbums READ relatedAlbums NOTIFY relatedAlbumsChanged)
    Q_PROPERTY(QList<lunavo::MediaStationRecommendation> queueStationRecommendations READ queueStationRecommendations
                   NOTIFY queueStationRecommendationsChanged)
    // Derived values change with the lists above, the settings profile and the active source.
    Q_PROPERTY(bool hasExistingContent READ hasExistingContent NOTIFY derivedValuesChanged)
    Q_PROPERTY(bool shouldPromptForServerSelection READ shouldPromptForServerSelection NOTIFY derivedValuesChanged)
    Q_PROPERTY(QString selectedServerName READ selectedServerNameText NOTIFY derivedValuesChanged)
    Q_PROPERTY(QString selectedLibraryTitle READ selectedLibraryTitleText NOTIFY derivedValuesChanged)

public:
    static constexpr int kHomeContentLimit = 12;

    explicit LibraryStore(StoreContext &context, QObject *parent = nullptr);
    ~LibraryStore() override;

    // Published state; the setters are for the other writers (queue manager, panel, shell,
    // sign-out) and publish only a change.
    const QList<MediaAlbum> &recentlyPlayedAlbums() const { return m_recentlyPlayedAlbums; }
    const QList<MediaAlbum> &recentlyAddedAlbums() const { return m_recentlyAddedAlbums; }
    const QList<MediaPlaylist> &playlists() const { return m_playlists; }
    const QList<MediaStation> &stations() const { return m_stations; }
    bool isLoadingLibrary() const { return m_isLoadingLibrary; }
    // Holds the flag up from outside, whatever the loads do, until released.
    void setIsLoadingLibrary(bool loading);
    // A play request's loading frame. The flag stays up while any load of this store or any
    // play request runs, and goes down when the last of them ends.
    void beginPlaybackLoad();
    void endPlaybackLoad();
    const std::optional<LibraryLoadError> &libraryLoadError() const { return m_libraryLoadError; }
    void setLibraryLoadError(std::optional<LibraryLoadError> error);
    QString libraryLoadErrorMessage() const { return m_libraryLoadError ? m_libraryLoadError->message : QString(); }
    const QList<MediaServer> &availableServers() const { return m_availableServers; }
    void setAvailableServers(QList<MediaServer> servers);
    const QList<MediaMusicLibrary> &availableLibraries() const { return m_availableLibraries; }
    void setAvailableLibraries(QList<MediaMusicLibrary> libraries);
    const std::optional<QString> &currentLoadingMessage() const { return m_currentLoadingMessage; }
    void setCurrentLoadingMessage(std::optional<QString> message);
    QString currentLoadingMessageText() const { return m_currentLoadingMessage.value_or(QString()); }
    bool shouldPresentInitialLoadFailure() const { return m_shouldPresentInitialLoadFailure; }
    void setShouldPresentInitialLoadFailure(bool present);
    const QList<MediaAlbum> &relatedAlbums() const;
    const QList<MediaStationRecommendation> &queueStationRecommendations() const;

    // Empties the four home lists (sign-out writes them directly).
    void setRecentlyPlayedAlbums(QList<MediaAlbum> albums);
    void setRecentlyAddedAlbums(QList<MediaAlbum> albums);
    void setPlaylists(QList<MediaPlaylist> playlists);
    void setStations(QList<MediaStation> stations);

    // Derived values, computed at each access from the settings profile and the active source.
    std::optional<PlexServer> selectedPlexServer() const;
    std::optional<PlexMusicLibrary> selectedPlexLibrary() const;
    std::optional<QString> selectedServerName() const;
    std::optional<QString> selectedLibraryTitle() const;
    QString selectedServerNameText() const { return selectedServerName().value_or(QString()); }
    QString selectedLibraryTitleText() const { return selectedLibraryTitle().value_or(QString()); }
    bool hasExistingContent() const;
    bool shouldPromptForServerSelection() const;

    // Loads. They never throw: a failure is published as libraryLoadError.
    // The full load of the server and section choice (start-up, after a sign-in), through
    // PlexLibraryChoice; nothing without a server-library home and its token.
    QCoro::Task<> reloadPlexData();
    // The generic load of the other sources: the service's lists, then its home content.
    QCoro::Task<> reloadData();

    // Panel entry points: they do the settings writes at once and load in a task. The server
    // and library choices are PlexLibraryChoice's; a refresh forks to it or to the generic load.
    void selectServer(QString id);
    void selectLibrary(QString id);
    void refreshCurrentLibraryContent();
    void refreshServersAndLibraries();

    // Resets on a change of source: the lists, the error and the message, then the preview.
    void resetContent();
    // Drops the related albums and the station recommendations.
    void resetPlaybackPreview();

    // Starts, without being awaited, the lookup of albums related to the track's album.
    void refreshRelatedAlbums(const MediaTrack &track);
    // Starts the lookup of station suggestions seeded by the queue, in play order.
    void refreshQueueStationRecommendations(const QList<MediaTrack> &tracks);
    // Forgets the suggestions; a lookup still running never publishes.
    void resetQueueStationRecommendations();

Q_SIGNALS:
    void recentlyPlayedAlbumsChanged();
    void recentlyAddedAlbumsChanged();
    void playlistsChanged();
    void stationsChanged();
    void isLoadingLibraryChanged();
    void libraryLoadErrorChanged();
    void availableServersChanged();
    void availableLibrariesChanged();
    void currentLoadingMessageChanged();
    void shouldPresentInitialLoadFailureChanged();
    void relatedAlbumsChanged();
    void queueStationRecommendationsChanged();
    // Any input of the derived values may have changed.
    void derivedValuesChanged();
    // Another server of the home is chosen; sent before anything is asked of it.
    void serverSwitched();

private:
    class ChoiceTarget;

    void startTask(QString label, std::function<QCoro::Task<>(LibraryStore &)> work);
    void startRefresh(QString label, QCoro::Task<> (PlexLibraryChoice::*homeFlow)());

    // The load frame of this store's loads: its start message, the flag up and the error
    // cleared; at its end the outcome, unless the load was overtaken, and the flag.
    void beginLoad(const QString &startMessage);
    void endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure, bool presentFailure,
                 const QString &completionLine);
    void publishLoadOutcome(std::exception_ptr failure, bool presentFailure, const QString &completionLine);
    void publishLoadingFlag();
    // Throws when `service` is no longer the active backend.
    void ensureStillActive(const MediaService *service) const;

    void startDebugLog(const QString &message);
    // Publishes the four home lists and logs their sizes.
    void publishHomeContent(const MediaHomeContent &content);

    template <typename Entry>
    std::optional<QString> selectionName(std::optional<QString> plexName, const QList<Entry> &published,
                                         QString Entry::*field, const QString &localName) const;
    template <typename T>
    void publish(T &field, T value, void (LibraryStore::*changed)());

    StoreContext &m_context;

    QList<MediaAlbum> m_recentlyPlayedAlbums;
    QList<MediaAlbum> m_recentlyAddedAlbums;
    QList<MediaPlaylist> m_playlists;
    QList<MediaStation> m_stations;
    bool m_isLoadingLibrary = false;
    std::optional<LibraryLoadError> m_libraryLoadError;
    QList<MediaServer> m_availableServers;
    QList<MediaMusicLibrary> m_availableLibraries;
    std::optional<QString> m_currentLoadingMessage;
    bool m_shouldPresentInitialLoadFailure = false;

    // The one owner of the loading flag.
    LoadFrames m_loads;
    QueueSuggestions *m_suggestions = nullptr;
    // The server and music section of a backend with a server-library home, shown through the
    // adapter; the adapter outlives the choice.
    std::unique_ptr<ChoiceTarget> m_choiceTarget;
    PlexLibraryChoice m_choice;
};

} // namespace lunavo
