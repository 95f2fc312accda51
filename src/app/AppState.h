#pragma once

#include "LibraryStore.h"
#include "QueueManager.h"
#include "StartUpSource.h"
#include "core/AppSettings.h"
#include "core/Clock.h"
#include "core/KeychainStore.h"
#include "core/StoreContext.h"
#include "playback/AudioOutputManager.h"
#include "playback/PlaybackEngine.h"
#include "playback/TimelineTracker.h"
#include "plex/PlexAuthService.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace lunavo {

class AudioDeviceList;
class FileChooser;
class KeyValueStore;
class MediaPlatform;
class PlayQueuePersistence;
class NowPlayingCenter;
class SecretStore;
struct StatusLineInputs;
class UrlOpener;

// What the application state needs of the release-manifest check, which lives with the shell.
class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    // Runs one check; returns at once while another runs.
    virtual QCoro::Task<> checkForUpdates() = 0;
    // The automatic check: only when the last one is missing or a day old.
    virtual QCoro::Task<> checkForUpdatesIfNeeded() = 0;
};

// The application's central controller: builds and wires every long-lived object, settles the
// active source and settings profile, switches sources, signs in and out, keeps the play queue
// in the active profile and gathers the inputs of the status line. One per process, on the main thread.
class AppState final : public QObject,
                       public PlaybackEngineDelegate,
                       private TimelineTracker::Playhead,
                       private QueueObserver {
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY statusChanged)
    Q_PROPERTY(bool isLocalMode READ isLocalMode NOTIFY statusChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusChanged)
    Q_PROPERTY(QString statusIconName READ statusIconName NOTIFY statusChanged)

public:
    static inline const QString kPasswordNotSavedMessage
        = QStringLiteral("Could not save the password in the system keyring.");

    // What the process supplies: the stores behind the settings and the keychain, the clock,
    // the platform's player, device list and now-playing publisher, the browser and the open
    // dialog, the Plex account service and the update check. Tests inject fakes.
    struct Environment {
        Environment(KeyValueStore &defaults, std::shared_ptr<SecretStore> secretStore)
            : defaults(defaults), secretStore(std::move(secretStore))
        {
        }
        KeyValueStore &defaults;
        std::shared_ptr<SecretStore> secretStore;
        Clock *clock = &Clock::system();
        std::shared_ptr<MediaPlatform> mediaPlatform; // none: the GStreamer player
        std::shared_ptr<NowPlayingCenter> nowPlayingCenter; // none: nothing published
        std::shared_ptr<AudioDeviceList> audioDevices; // none: the sound server's sinks
        std::shared_ptr<UrlOpener> urlOpener;
        std::shared_ptr<FileChooser> fileChooser;
        PlexAccountEndpoints plexEndpoints = defaultPlexEndpoints();
        QUrl manifestURL;
        // Builds the update check on the application's network access; may be empty.
        std::function<std::unique_ptr<UpdateChecking>(QUrl manifestURL, QNetworkAccessManager *network)>
            makeUpdateChecker;
    };

    // The Plex account service and sign-in page this build talks to.
    static PlexAccountEndpoints defaultPlexEndpoints();
    // How many tracks in a row may fail before the queue stops going on past them.
    static constexpr int maximumFailedTracksInARow = 10;

    explicit AppState(Environment environment, QObject *parent = nullptr);
    ~AppState() override;

    SettingsStore &settingsStore() const { return *m_settingsStore; }
    UpdateChecking *updateChecker() const { return m_updateChecker.get(); }
    PlexAuthService &authService() const { return *m_authService; }
    AudioOutputManager &audioOutputManager() const { return *m_audioOutputManager; }
    LibraryStore &libraryStore() const { return *m_libraryStore; }
    PlaybackEngine &playbackEngine() const { return *m_playbackEngine; }
    QueueManager &queueManager() const { return *m_queueManager; }
    TimelineTracker &timelineTracker() const { return *m_timelineTracker; }
    StoreContext &context() const { return *m_context; }
    const std::shared_ptr<MediaService> &mediaService() const { return m_mediaService; }
    QNetworkAccessManager *network() const { return m_network; }
    const std::shared_ptr<FileChooser> &fileChooser() const { return m_fileChooser; }
    const KeychainStore &keychain() const { return m_keychain; }

    static bool hasStoredNavidromePassword(const NavidromeServerConfig &config, const KeychainStore &keychain);

    // The first opening of the panel in a run checks for updates.
    QCoro::Task<> requestFirstPanelUpdateCheckIfNeeded();

    // Sources.
    bool isConfigured() const;
    bool isLocalMode() const;
    std::optional<QString> authenticatedUsername() const;
    void beginPlexLogin();
    // Another source was chosen (or the account signed out): the running attempt ends without
    // writing anything. "Back" on the welcome card does not call it: that attempt goes on.
    void cancelPlexLogin();
    // Checks the server and the credentials with a ping; throws the backend's error.
    QCoro::Task<> verifyNavidromeConnection(NavidromeServerConfig config, QString password);
    // Stores the password and switches to the server. When the keyring refuses the password
    // nothing is switched and the message to show is returned. The keyring is waited on off
    // the main thread.
    QCoro::Task<std::optional<QString>> configureNavidrome(NavidromeServerConfig config, QString password);
    void configureLocalFiles();
    void playLocalTracks(const QList<MediaTrack> &tracks);
    void signOut();

    // The status item.
    QString statusLine() const;
    QString statusIconName() const;

    // Transport and queue commands.
    void togglePlayback();
    void selectAudioOutputDevice(std::optional<QString> uid);
    // `position`s name a row's own entry of the play order (see QueueManager).
    void selectPlayQueueTrack(const QString &id, std::optional<int> position = std::nullopt);
    void removePlayQueueTrack(const QString &id, std::optional<int> position = std::nullopt);
    void movePlayQueueTrack(const QString &id, const std::optional<QString> &before,
                            std::optional<int> sourcePosition = std::nullopt,
                            std::optional<int> beforePosition = std::nullopt);
    void clearUpcomingPlayQueueTracks();
    void toggleStationContinuation();
    void advanceToNextTrack();
    void goToPreviousTrack();
    void toggleShuffle();
    void insertLocalTracksNext(const QList<MediaTrack> &tracks);
    void appendLocalTracks(const QList<MediaTrack> &tracks);
    void playPlaylist(const MediaPlaylist &playlist);
    void playStation(const MediaStation &station);
    void playStationRecommendation(const MediaStationRecommendation &recommendation);
    void seekToProgress(double progress);
    void setPlaybackVolume(double volume);

    // The play queue in the active profile.
    void persistCurrentPlayQueue();

    // PlaybackEngineDelegate
    void playbackEngineDidFinishTrack(PlaybackEngine *engine) override;
    void playbackEngineDidChangeState(PlaybackEngine *engine, PlaybackState state) override;
    void playbackEngineDidUpdatePosition(PlaybackEngine *engine, double position, double duration) override;
    void playbackEngineDidRequestTogglePlayback(PlaybackEngine *engine) override;
    void playbackEngineDidRequestNextTrack(PlaybackEngine *engine) override;
    void playbackEngineDidRequestPreviousTrack(PlaybackEngine *engine) override;
    void playbackEngineDidRequestSeekTo(PlaybackEngine *engine, double seconds) override;
    void playbackEngineDidFailTrack(PlaybackEngine *engine) override;
    void playbackEngineDidLoseConnection(PlaybackEngine *engine) override;
    void playbackEngineDidRestoreConnection(PlaybackEngine *engine) override;
    void playbackEngineWillPlayTrack(PlaybackEngine *engine, const MediaTrack &track) override;

Q_SIGNALS:
    // Any input of the status line, the icon or the routing values may have changed.
    void statusChanged();
    // The active backend was replaced.
    void mediaServiceChanged();

private:
    // TimelineTracker::Playhead: the engine's position and length, the queue's server play queue.
    double playbackPosition() const override;
    double playbackDuration() const override;
    std::optional<qint64> serverPlayQueueID() const override;
    // QueueObserver: an edited queue is saved; a queue the user starts counts its unplayable
    // tracks afresh.
    void queueDidChange() override;
    void userQueueStarted() override;

    void writeSettings(const std::function<void(AppSettings &)> &change);
    void bindAuthProfileUpdates();
    void bindAudioOutputSelection();
    void bindStatusInputs();
    void bindConnectionRecovery();
    void setMediaService(std::shared_ptr<MediaService> service);
    std::shared_ptr<MediaService> makePlexService();
    // Start-up: the keychain items the source depends on, reading them, and what follows.
    QStringList startUpSecretKeys() const;
    QCoro::Task<> readStartUpSecrets();
    StartUpSource settleStartUpSource();
    std::shared_ptr<MediaService> makeStartUpService(StartUpSource::Backend backend);
    void startSourceTask(StartUpSource::FirstLoad firstLoad);
    QCoro::Task<> loadLibraryThenRestoreQueue(bool plex);
    QCoro::Task<> runPlexLogin(quint64 attempt);
    void applyNavidromeConfiguration(const NavidromeServerConfig &config, const QString &password);
    void switchToLocalFiles();
    void activateLocalModeIfNeeded(bool resetPlayback);
    void resetQueueAndPlayback(bool persistAfterReset);

    StatusLineInputs statusInputs() const;

    // Starts a fire-and-forget task on this object. Its coroutine is a member that takes what
    // it needs as parameters: a lambda coroutine's captures live in the lambda object, not in
    // the coroutine's frame.
    void startTask(QString label, std::function<QCoro::Task<>(AppState &)> work);

    Clock &m_clock;
    KeychainStore m_keychain;
    // The banner this object put up when playback lost its server, while it is shown.
    std::optional<QUuid> m_connectionLossErrorID;
    // Tracks that could not be played since a track last played or the user started a queue:
    // past a few in a row the queue stops going on (a station would otherwise refill from its
    // server for ever).
    int m_failedTracksInARow = 0;
    std::shared_ptr<UrlOpener> m_urlOpener;
    std::shared_ptr<FileChooser> m_fileChooser;
    PlexAccountEndpoints m_plexEndpoints;
    QNetworkAccessManager *m_network = nullptr;

    std::shared_ptr<SettingsStore> m_settingsStore;
    std::unique_ptr<UpdateChecking> m_updateChecker;
    std::shared_ptr<PlexAuthService> m_authService;
    AudioOutputManager *m_audioOutputManager = nullptr;
    std::shared_ptr<MediaService> m_mediaService;
    StoreContext *m_context = nullptr;
    LibraryStore *m_libraryStore = nullptr;
    PlaybackEngine *m_playbackEngine = nullptr;
    QueueManager *m_queueManager = nullptr;
    TimelineTracker *m_timelineTracker = nullptr;
    bool m_hasRequestedFirstPanelUpdateCheck = false;
    PlayQueuePersistence *m_playQueuePersistence = nullptr;
    // The source is settled once the keychain has read the secrets it depends on.
    bool m_awaitingSecrets = false;
    // Raised by every change of source, so a Plex sign-in that finishes late writes nothing.
    quint64 m_plexLoginAttempt = 0;
};

} // namespace lunavo
