#include "AppState.h"

#include "OwnedTask.h"
#include "PlayQueuePersistence.h"
#include "local/LocalService.h"
#include "navidrome/NavidromeError.h"
#include "navidrome/NavidromeService.h"
#include "navidrome/SubsonicClient.h"
#include "platform/GstMediaPlatform.h"
#include "plex/PlexService.h"

#include <QNetworkAccessManager>

namespace lunavo {

PlexAccountEndpoints AppState::defaultPlexEndpoints()
{
    // The program's main sets the hosts it was built with; without it, Plex's own.
    return PlexAccountEndpoints();
}

AppState::AppState(Environment environment, QObject *parent)
    : QObject(parent), m_clock(*environment.clock), m_keychain(environment.secretStore),
      m_urlOpener(std::move(environment.urlOpener)), m_fileChooser(std::move(environment.fileChooser)),
      m_plexEndpoints(environment.plexEndpoints), m_network(new QNetworkAccessManager(this))
{
    m_settingsStore = std::make_shared<SettingsStore>(environment.defaults);
    if (environment.makeUpdateChecker)
        m_updateChecker = environment.makeUpdateChecker(environment.manifestURL, m_network);
    m_authService = std::make_shared<PlexAuthService>(m_network, m_keychain, m_urlOpener, m_clock, m_plexEndpoints);
    m_audioOutputManager = environment.audioDevices
        ? new AudioOutputManager(*m_settingsStore, environment.audioDevices, this)
        : new AudioOutputManager(*m_settingsStore, this);

    SettingsStore &settings = *m_settingsStore;
    // A profile written before the source was recorded: take it from the stored secrets.
    if (settings.settings().mediaSource == ActiveMediaSource::unspecified) {
        if (m_authService->authToken())
            writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
        else if (hasStoredNavidromePassword(settings.settings().navidromeConfig, m_keychain))
            writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::navidrome; });
    }

    switch (settings.settings().mediaSource) {
    case ActiveMediaSource::local:
        settings.switchProfile(kLocalFilesProfileKey, settings.settings());
        writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
        break;
    case ActiveMediaSource::navidrome:
        if (const NavidromeServerConfig config = settings.settings().navidromeConfig;
            hasStoredNavidromePassword(config, m_keychain)) {
            settings.switchProfile(navidromeProfileKey(config), settings.settings());
            writeSettings([&](AppSettings &s) {
                s.mediaSource = ActiveMediaSource::navidrome;
            });
            writeSettings([&](AppSettings &s) { s.navidromeConfig = config; });
        } else {
            writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::unspecified; });
        }
        break;
    case ActiveMediaSource::plex:
        if (m_authService->status().state == PlexAuthStatus::State::authenticated) {
            settings.switchProfile(plexProfileKey(m_authService->status().profileName), settings.settings());
            writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
        }
        break;
    case ActiveMediaSource::unspecified:
        break;
    }

    const AppSettings &current = settings.settings();
    if (current.mediaSource == ActiveMediaSource::local) {
        m_mediaService = std::make_shared<LocalService>();
    } else if (current.mediaSource == ActiveMediaSource::navidrome
               && hasStoredNavidromePassword(current.navidromeConfig, m_keychain)) {
        const QString password = m_keychain.read(KeychainStore::navidromeAccount(current.navidromeConfig.name))
                                     .value_or(QString());
        m_mediaService = std::make_shared<NavidromeService>(current.navidromeConfig, password, m_network);
    } else {
        m_mediaService = makePlexService();
    }

    m_context = new StoreContext(m_mediaService, m_settingsStore, this);
    m_libraryStore = new LibraryStore(*m_context, this);
    // The now-playing centre handed in is the one the engine publishes through: a second one of
    // the engine's own would find the bus name taken, and the one handed in would end with this
    // constructor.
    if (environment.mediaPlatform)
        m_playbackEngine = new PlaybackEngine(*m_context, environment.mediaPlatform, m_clock,
                                              environment.nowPlayingCenter, this);
    else if (environment.nowPlayingCenter)
        m_playbackEngine = new PlaybackEngine(*m_context, std::make_shared<GstMediaPlatform>(Clock::system()), m_clock,
                                              environment.nowPlayingCenter, this);
    else
        m_playbackEngine = new PlaybackEngine(*m_context, this);
    m_playbackEngine->setNetworkAccessManager(m_network);
    m_queueManager = new QueueManager(*m_context, m_clock, {}, this);
    m_timelineTracker = new TimelineTracker(*m_context, m_clock, this);
    m_context->libraryStore = m_libraryStore;
    m_context->playbackEngine = m_playbackEngine;
    m_context->queueManager = m_queueManager;
    m_context->timelineTracker = m_timelineTracker;
    m_playbackEngine->setDelegate(this);
    m_playQueuePersistence = new PlayQueuePersistence(
        {*m_settingsStore, *m_queueManager, *m_playbackEngine, *m_libraryStore,
         [self = QPointer<AppState>(this)] { return self ? self->m_mediaService : nullptr; }},
        this);
    m_queueManager->queueDidChange = [self = QPointer<AppState>(this)] {
        if (self)
            self->persistCurrentPlayQueue();
    };
    bindAuthProfileUpdates();
    bindAudioOutputSelection();
    bindStatusInputs();

    // The first library load, then the saved queue when nothing else was started meanwhile.
    const auto loadThenRestore = [this](QCoro::Task<> (LibraryStore::*load)()) {
        startTask(QStringLiteral("Start-up library load"), [load](AppState &app) -> QCoro::Task<> {
            QPointer<AppState> self(&app);
            auto task = (app.m_libraryStore->*load)();
            co_await std::move(task);
            if (self)
                self->m_playQueuePersistence->restorePersistedPlayQueueIfNeeded();
        });
    };
    switch (settings.settings().mediaSource) {
    case ActiveMediaSource::plex:
        if (m_authService->authToken())
            loadThenRestore(&LibraryStore::reloadPlexData);
        break;
    case ActiveMediaSource::navidrome:
        loadThenRestore(&LibraryStore::reloadData);
        break;
    case ActiveMediaSource::local:
        m_playQueuePersistence->restorePersistedPlayQueue();
        break;
    case ActiveMediaSource::unspecified:
        break;
    }

    if (m_updateChecker) {
        startTask(QStringLiteral("Automatic update check"), [](AppState &app) -> QCoro::Task<> {
            auto check = app.m_updateChecker->checkForUpdatesIfNeeded();
            co_await std::move(check);
        });
    }
}

AppState::~AppState()
{
    m_playbackEngine->setDelegate(nullptr);
    m_queueManager->queueDidChange = nullptr;
}

void AppState::startTask(QString label, std::function<QCoro::Task<>(AppState &)> work)
{
    spawnOn(this, PlexLog::LogCategory::library, std::move(label), std::move(work));
}

// An assignment that changes nothing is not written again: the profile on disk already holds it.
void AppState::writeSettings(const std::function<void(AppSettings &)> &change)
{
    AppSettings next = m_settingsStore->settings();
    change(next);
    if (next == m_settingsStore->settings())
        return;
    m_settingsStore->setSettings(std::move(next));
}

// MARK: Names

bool AppState::hasStoredNavidromePassword(const NavidromeServerConfig &config, const KeychainStore &keychain)
{
    if (!config.isFilled())
        return false;
    const std::optional<QString> password = keychain.read(KeychainStore::navidromeAccount(config.name));
    return password && !password->isEmpty();
}

QString AppState::plexProfileKey(const QString &profileName)
{
    return QStringLiteral("plex-") + SettingsStore::sanitizedProfileKey(profileName);
}

QString AppState::navidromeProfileKey(const NavidromeServerConfig &config)
{
    return QStringLiteral("navidrome-") + SettingsStore::sanitizedProfileKey(config.name);
}

// MARK: Wiring

void AppState::bindAuthProfileUpdates()
{
    m_authService->observeStatus(this, [this](const PlexAuthStatus &status) {
        if (m_settingsStore->settings().mediaSource != ActiveMediaSource::plex)
            return;
        if (status.state != PlexAuthStatus::State::authenticated || status.profileName.trimmed().isEmpty())
            return;
        m_settingsStore->switchProfile(plexProfileKey(status.profileName), m_settingsStore->settings());
        writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
    });
}

void AppState::bindAudioOutputSelection()
{
    auto last = std::make_shared<std::optional<std::optional<QString>>>();
    m_settingsStore->observe(this, [this, last](const AppSettings &settings) {
        const std::optional<QString> &uid = settings.selectedAudioOutputDeviceUID();
        if (*last && **last == uid)
            return;
        *last = uid;
        m_playbackEngine->setAudioOutputDevice(uid);
    });
}

void AppState::bindStatusInputs()
{
    connect(m_authService.get(), &PlexAuthService::statusChanged, this, &AppState::statusChanged);
    connect(m_authService.get(), &PlexAuthService::authTokenChanged, this, &AppState::statusChanged);
    connect(m_settingsStore.get(), &SettingsStore::settingsChanged, this, &AppState::statusChanged);
    connect(m_libraryStore, &LibraryStore::derivedValuesChanged, this, &AppState::statusChanged);
    connect(m_libraryStore, &LibraryStore::libraryLoadErrorChanged, this, &AppState::statusChanged);
    connect(m_playbackEngine, &PlaybackEngine::playbackStateChanged, this, &AppState::statusChanged);
    connect(m_playbackEngine, &PlaybackEngine::nowPlayingChanged, this, &AppState::statusChanged);
    connect(this, &AppState::mediaServiceChanged, this, &AppState::statusChanged);
}

void AppState::setMediaService(std::shared_ptr<MediaService> service)
{
    m_mediaService = service;
    m_context->setMediaService(std::move(service));
    Q_EMIT m_libraryStore->derivedValuesChanged();
    Q_EMIT mediaServiceChanged();
}

std::shared_ptr<MediaService> AppState::makePlexService()
{
    return std::make_shared<PlexService>(m_network, m_authService, m_plexEndpoints.accountService);
}

QCoro::Task<> AppState::requestFirstPanelUpdateCheckIfNeeded()
{
    if (m_hasRequestedFirstPanelUpdateCheck || !m_updateChecker)
        co_return;
    m_hasRequestedFirstPanelUpdateCheck = true;
    auto check = m_updateChecker->checkForUpdates();
    co_await std::move(check);
}

// MARK: Sources

bool AppState::isLocalMode() const
{
    return m_settingsStore->settings().mediaSource == ActiveMediaSource::local;
}

bool AppState::isConfigured() const
{
    const AppSettings &settings = m_settingsStore->settings();
    switch (settings.mediaSource) {
    case ActiveMediaSource::local:
        return true;
    case ActiveMediaSource::navidrome:
        return hasStoredNavidromePassword(settings.navidromeConfig, m_keychain);
    case ActiveMediaSource::plex:
        return m_authService->authToken().has_value();
    case ActiveMediaSource::unspecified:
        return false;
    }
    return false;
}

std::optional<QString> AppState::authenticatedUsername() const
{
    const PlexAuthStatus &status = m_authService->status();
    if (status.state != PlexAuthStatus::State::authenticated)
        return std::nullopt;
    const QString name = status.username.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void AppState::beginPlexLogin()
{
    // beginLogin() itself makes an earlier attempt stale; so does the raised counter here.
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
    setMediaService(makePlexService());
    const quint64 attempt = ++m_plexLoginAttempt;
    startTask(QStringLiteral("Plex sign-in"), [attempt](AppState &app) -> QCoro::Task<> {
        QPointer<AppState> self(&app);
        auto login = app.m_authService->beginLogin();
        co_await std::move(login);
        // Back, another source, a sign-out or a newer attempt made this one stale.
        if (!self || self->m_plexLoginAttempt != attempt)
            co_return;
        const PlexAuthStatus status = self->m_authService->status();
        if (status.state == PlexAuthStatus::State::authenticated && !status.profileName.trimmed().isEmpty())
            self->m_settingsStore->switchProfile(plexProfileKey(status.profileName));
        self->writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
        auto load = self->m_libraryStore->reloadPlexData();
        co_await std::move(load);
        if (!self || self->m_plexLoginAttempt != attempt)
            co_return;
        self->m_playQueuePersistence->restorePersistedPlayQueueIfNeeded();
    });
}

void AppState::cancelPlexLogin()
{
    ++m_plexLoginAttempt;
    m_authService->cancelLogin();
}

QCoro::Task<> AppState::verifyNavidromeConnection(NavidromeServerConfig config, QString password)
{
    QUrl baseURL;
    if (config.publicUrl) {
        if (const auto parsed = NavidromeService::parseServerURL(*config.publicUrl))
            baseURL = *parsed;
    }
    if (baseURL.isEmpty())
        baseURL = QUrl(config.url);
    const SubsonicClient client(baseURL, config.username, password, m_network);
    auto ping = client.ping();
    const SubsonicPingResponse response = co_await std::move(ping);
    if (response.status != QStringLiteral("ok"))
        throw NavidromeError::authenticationFailed();
}

std::optional<QString> AppState::configureNavidrome(const NavidromeServerConfig &config, const QString &password)
{
    if (!m_keychain.save(password, KeychainStore::navidromeAccount(config.name)))
        return kPasswordNotSavedMessage;
    cancelPlexLogin(); // another source: a sign-in under way ends without effect
    AppSettings seed = AppSettings::defaultValue();
    seed.mediaSource = ActiveMediaSource::navidrome;
    seed.navidromeConfig = config;
    m_settingsStore->switchProfile(navidromeProfileKey(config), seed);
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::navidrome; });
    writeSettings([&](AppSettings &s) { s.navidromeConfig = config; });
    writeSettings([](AppSettings &s) { s.server.selectedServerID.reset(); });
    writeSettings([](AppSettings &s) { s.server.selectedLibraryID.reset(); });
    setMediaService(std::make_shared<NavidromeService>(config, password, m_network));
    m_libraryStore->resetContent();
    resetQueueAndPlayback(false);
    startTask(QStringLiteral("Navidrome library load"), [](AppState &app) -> QCoro::Task<> {
        auto load = app.m_libraryStore->reloadData();
        co_await std::move(load);
    });
    return std::nullopt;
}

void AppState::switchToLocalFiles()
{
    cancelPlexLogin(); // another source: a sign-in under way ends without effect
    m_settingsStore->switchProfile(kLocalFilesProfileKey, m_settingsStore->settings());
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
    writeSettings([](AppSettings &s) { s.server.selectedServerID.reset(); });
    writeSettings([](AppSettings &s) { s.server.selectedLibraryID.reset(); });
    setMediaService(std::make_shared<LocalService>());
    m_libraryStore->resetContent();
}

// Empties the queue (its announcement saves it), optionally saves once more, and stops the player.
void AppState::resetQueueAndPlayback(bool persistAfterReset)
{
    m_queueManager->resetQueue();
    if (persistAfterReset)
        persistCurrentPlayQueue();
    m_playbackEngine->stopPlayback();
    m_playbackEngine->resetForNewTrack();
}

void AppState::configureLocalFiles()
{
    switchToLocalFiles();
    resetQueueAndPlayback(true);
}

void AppState::activateLocalModeIfNeeded(bool resetPlayback)
{
    if (isLocalMode())
        return;
    switchToLocalFiles();
    if (resetPlayback)
        resetQueueAndPlayback(true);
}

void AppState::playLocalTracks(const QList<MediaTrack> &tracks)
{
    if (tracks.isEmpty())
        return;
    activateLocalModeIfNeeded(false);
    m_queueManager->replaceLocalQueue(tracks, true);
    persistCurrentPlayQueue();
}

void AppState::signOut()
{
    ++m_plexLoginAttempt;
    const ActiveMediaSource source = m_settingsStore->settings().mediaSource;
    const NavidromeServerConfig navidromeConfig = m_settingsStore->settings().navidromeConfig;
    if (source == ActiveMediaSource::navidrome && navidromeConfig.isFilled())
        m_keychain.remove(KeychainStore::navidromeAccount(navidromeConfig.name));
    m_timelineTracker->stopTrackingCurrentTrack();
    m_playbackEngine->stopPlayback();
    m_playbackEngine->resetForNewTrack();
    m_queueManager->resetQueue();
    m_libraryStore->resetPlaybackPreview();
    m_authService->signOut();
    setMediaService(makePlexService());
    writeSettings([](AppSettings &s) { s.server.selectedServerID.reset(); });
    writeSettings([](AppSettings &s) { s.server.selectedLibraryID.reset(); });
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::unspecified; });
    writeSettings([&](AppSettings &s) {
        s.navidromeConfig = source == ActiveMediaSource::navidrome ? navidromeConfig : NavidromeServerConfig();
    });
    LibraryStore &library = *m_libraryStore;
    library.setAvailableServers({});
    library.setAvailableLibraries({});
    library.setRecentlyPlayedAlbums({});
    library.setRecentlyAddedAlbums({});
    library.setPlaylists({});
    library.setStations({});
    library.setLibraryLoadError(std::nullopt);
    library.setCurrentLoadingMessage(std::nullopt);
    library.setShouldPresentInitialLoadFailure(false);
    m_playbackEngine->clearLoudnessCache();
}

// MARK: Play-queue persistence

void AppState::persistCurrentPlayQueue()
{
    m_playQueuePersistence->persistCurrentPlayQueue();
}

// MARK: Status line

bool AppState::isPlaybackRequested() const
{
    const PlaybackState state = m_playbackEngine->playbackState();
    return state == PlaybackState::buffering || state == PlaybackState::playing;
}

bool AppState::shouldPreserveNowPlayingStatus() const
{
    if (m_playbackEngine->nowPlaying() == TrackMetadata::placeholder())
        return false;
    switch (m_playbackEngine->playbackState()) {
    case PlaybackState::playing:
        return true;
    case PlaybackState::buffering:
        return isPlaybackRequested();
    case PlaybackState::paused:
    case PlaybackState::stopped:
        return false;
    }
    return false;
}

std::optional<QString> AppState::transientStatusLine() const
{
    const PlexAuthStatus &status = m_authService->status();
    switch (status.state) {
    case PlexAuthStatus::State::waitingForBrowserLogin:
        return QStringLiteral("Waiting for login...");
    case PlexAuthStatus::State::failed:
        return status.message;
    case PlexAuthStatus::State::requestingPin:
        return QStringLiteral("Connecting...");
    case PlexAuthStatus::State::authenticated:
    case PlexAuthStatus::State::idle:
        break;
    }
    if (m_libraryStore->isLoadingLibrary())
        return m_libraryStore->currentLoadingMessage().value_or(QStringLiteral("Loading library..."));
    if (const auto &error = m_libraryStore->libraryLoadError())
        return error->message;
    return std::nullopt;
}

QString AppState::statusLine() const
{
    if (!isConfigured())
        return QStringLiteral("Configure connection");
    if (!shouldPreserveNowPlayingStatus()) {
        if (std::optional<QString> transient = transientStatusLine())
            return *transient;
    }
    const TrackMetadata &nowPlaying = m_playbackEngine->nowPlaying();
    if (nowPlaying == TrackMetadata::placeholder()) {
        const std::optional<QString> server = m_libraryStore->selectedServerName();
        const std::optional<QString> library = m_libraryStore->selectedLibraryTitle();
        if (server && library)
            return *server + QStringLiteral(" / ") + *library;
    }
    const MenuBarFormat &format = m_settingsStore->settings().display.menuBarFormat;
    return menuBarFieldValue(format.firstField, nowPlaying) + QStringLiteral(" - ")
        + menuBarFieldValue(format.secondField, nowPlaying);
}

QString AppState::statusIconName() const
{
    const QString sync = QStringLiteral("arrow.triangle.2.circlepath");
    if (!shouldPreserveNowPlayingStatus() && transientStatusLine())
        return sync;
    switch (m_playbackEngine->playbackState()) {
    case PlaybackState::playing:
        return QStringLiteral("play.fill");
    case PlaybackState::paused:
        return QStringLiteral("pause.fill");
    case PlaybackState::buffering:
        return sync;
    case PlaybackState::stopped:
        return QStringLiteral("stop.fill");
    }
    return QStringLiteral("stop.fill");
}

// MARK: Transport and queue commands

void AppState::togglePlayback()
{
    if (m_playbackEngine->currentTrack())
        m_playbackEngine->togglePlayback();
    else if (m_queueManager->currentTrack())
        m_queueManager->playCurrentQueueTrack();
    else
        m_playbackEngine->togglePlayback();
}

void AppState::selectAudioOutputDevice(std::optional<QString> uid)
{
    m_audioOutputManager->selectAudioOutputDevice(std::move(uid));
    m_playbackEngine->setAudioOutputDevice(m_audioOutputManager->selectedAudioOutputDeviceUID());
}

void AppState::selectPlayQueueTrack(const QString &id)
{
    m_queueManager->selectPlayQueueTrack(id);
    persistCurrentPlayQueue();
}

void AppState::removePlayQueueTrack(const QString &id)
{
    m_queueManager->removePlayQueueTrack(id);
    persistCurrentPlayQueue();
}

void AppState::movePlayQueueTrack(const QString &id, const std::optional<QString> &before)
{
    m_queueManager->movePlayQueueTrack(id, before);
    persistCurrentPlayQueue();
}

void AppState::clearUpcomingPlayQueueTracks()
{
    m_queueManager->clearUpcomingPlayQueueTracks();
    persistCurrentPlayQueue();
}

void AppState::toggleStationContinuation()
{
    m_queueManager->toggleStationContinuation();
    persistCurrentPlayQueue();
}

void AppState::advanceToNextTrack()
{
    m_queueManager->advanceToNextTrack();
    persistCurrentPlayQueue();
}

void AppState::goToPreviousTrack()
{
    m_queueManager->goToPreviousTrack();
    persistCurrentPlayQueue();
}

void AppState::toggleShuffle()
{
    m_queueManager->toggleShuffle();
    persistCurrentPlayQueue();
}

void AppState::insertLocalTracksNext(const QList<MediaTrack> &tracks)
{
    if (tracks.isEmpty())
        return;
    activateLocalModeIfNeeded(false);
    m_queueManager->insertLocalTracksNext(tracks);
    persistCurrentPlayQueue();
}

void AppState::appendLocalTracks(const QList<MediaTrack> &tracks)
{
    if (tracks.isEmpty())
        return;
    activateLocalModeIfNeeded(false);
    m_queueManager->appendLocalTracks(tracks);
    persistCurrentPlayQueue();
}

void AppState::playPlaylist(const MediaPlaylist &playlist)
{
    m_queueManager->playPlaylist(playlist);
}

void AppState::playStation(const MediaStation &station)
{
    m_queueManager->playStation(station);
}

void AppState::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    m_queueManager->playStationRecommendation(recommendation);
}

void AppState::seekToProgress(double progress)
{
    m_playbackEngine->seekToProgress(progress);
}

void AppState::setPlaybackVolume(double volume)
{
    m_playbackEngine->setPlaybackVolume(volume);
}

// MARK: Engine delegate

void AppState::playbackEngineDidFinishTrack(PlaybackEngine *)
{
    m_timelineTracker->markTrackedTrackListenedIfNeeded(true);
    m_timelineTracker->stopTrackingCurrentTrack();
    m_queueManager->handleTrackEnded();
    persistCurrentPlayQueue();
}

void AppState::playbackEngineDidChangeState(PlaybackEngine *, PlaybackState state)
{
    m_timelineTracker->playbackStateDidChange(state);
}

void AppState::playbackEngineDidUpdatePosition(PlaybackEngine *, double, double)
{
    m_timelineTracker->markTrackedTrackListenedIfNeeded(false);
}

void AppState::playbackEngineDidRequestTogglePlayback(PlaybackEngine *)
{
    togglePlayback();
}

void AppState::playbackEngineDidRequestNextTrack(PlaybackEngine *)
{
    advanceToNextTrack();
}

void AppState::playbackEngineDidRequestPreviousTrack(PlaybackEngine *)
{
    goToPreviousTrack();
}

void AppState::playbackEngineDidRequestSeekTo(PlaybackEngine *, double seconds)
{
    const double duration = m_playbackEngine->playbackDuration();
    if (duration > 0 && !std::isnan(seconds))
        m_playbackEngine->seekToProgress(seconds / duration);
}

} // namespace lunavo
