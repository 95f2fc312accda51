/*
 * Wires settings, sign-in, library, queue and player together and decides which media source is in
 * force. At start the source is settled from the stored settings and secrets, or left open until
 * the keychain has been read; a later change of source swaps the service in the shared
 * StoreContext. Commands go to the queue manager or the engine, and the engine's events come back
 * as delegate calls that drive the timeline tracker and the queue. The counter m_plexLoginAttempt
 * ties the asynchronous parts together: a sign-in or keychain read that resumes and finds it
 * changed gives way to the newer choice.
 */
#include "AppState.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/Task.h"
#include "PlayQueuePersistence.h"
#include "StatusLine.h"
#include "local/LocalService.h"
#include "navidrome/NavidromeService.h"
#include "platform/GstMediaPlatform.h"
#include "plex/PlexService.h"

#include <QNetworkAccessManager>

namespace lunavo {

PlexAccountEndpoints AppState::defaultPlexEndpoints()
{
    // The program's main sets the hosts it was built with; without it, Plex's own.
    return PlexAccountEndpoints();
}

// The order matters: the settings and sign-in come first because the source is settled from them,
// the context needs the service, and the stores, engine and queue need the context. Connections
// follow, and the tasks start last because they use all of these.
AppState::AppState(Environment environment, QObject *parent)
    : QObject(parent), m_clock(*environment.clock), m_keychain(environment.secretStore),
      m_urlOpener(std::move(environment.urlOpener)), m_fileChooser(std::move(environment.fileChooser)),
      m_plexEndpoints(environment.plexEndpoints), m_network(new QNetworkAccessManager(this))
{
    m_settingsStore = std::make_shared<SettingsStore>(environment.defaults);
    // Without a maker there is no update checker, and both the automatic check and the first-panel
    // check are skipped.
    if (environment.makeUpdateChecker)
        m_updateChecker = environment.makeUpdateChecker(environment.manifestURL, m_network);
    m_authService = std::make_shared<PlexAuthService>(m_network, m_keychain, m_urlOpener, m_clock, m_plexEndpoints);
    m_audioOutputManager = environment.audioDevices
        ? new AudioOutputManager(*m_settingsStore, environment.audioDevices, this)
        : new AudioOutputManager(*m_settingsStore, this);

    // The source, its settings profile and its backend follow from the stored secrets. Local
    // files need none; any other source waits until the keychain has read them (off the main
    // thread), showing "Initializing..." meanwhile.
    const QStringList secrets = startUpSecretKeys();
    const bool secretsKnown = m_keychain.knows(secrets);
    // With Plex stored and the secrets unread this is true and the choice waits. With local files
    // stored it is false even if the secrets are unread, so start-up goes on at once.
    m_awaitingSecrets = !secretsKnown && m_settingsStore->settings().mediaSource != ActiveMediaSource::local;
    std::optional<StartUpSource> startUp;
    if (!m_awaitingSecrets)
        startUp = settleStartUpSource();
    // The context needs a service from the start, so while the choice is open it gets a Plex one;
    // readStartUpSecrets() replaces it if another backend is chosen.
    m_mediaService = startUp ? makeStartUpService(startUp->backend) : makePlexService();

    m_context = new StoreContext(m_mediaService, m_settingsStore, this);
    m_libraryStore = new LibraryStore(*m_context, this);
    // The now-playing centre handed in is the one the engine publishes through: a second one of
    // the engine's own would find the bus name taken, and the one handed in would end with this
    // constructor.
    if (environment.mediaPlatform)
        m_playbackEngine
            = new PlaybackEngine(*m_context, environment.mediaPlatform, m_clock, environment.nowPlayingCenter, this);
    else if (environment.nowPlayingCenter)
        m_playbackEngine = new PlaybackEngine(*m_context, std::make_shared<GstMediaPlatform>(Clock::system()), m_clock,
                                              environment.nowPlayingCenter, this);
    else
        m_playbackEngine = new PlaybackEngine(*m_context, this);
    m_playbackEngine->setNetworkAccessManager(m_network);
    m_timelineTracker = new TimelineTracker(*m_context, *this, m_clock, this);
    m_queueManager
        = new QueueManager(makeStoreQueueHost(*m_context, m_playbackEngine, m_libraryStore, m_timelineTracker), m_clock,
                           {}, this);
    m_playbackEngine->setDelegate(this);
    // Once another server is chosen, the old server's play queue is out of reach: its edits
    // would go to the new server under the old queue's id.
    connect(m_libraryStore, &LibraryStore::serverSwitched, m_queueManager, &QueueManager::leaveServerQueue);
    m_playQueuePersistence
        = new PlayQueuePersistence({*m_settingsStore, *m_queueManager, *m_playbackEngine, *m_libraryStore,
                                    [self = QPointer<AppState>(this)] {
                                        // Looked up on each call instead of copied, because
                                        // setMediaService() replaces the service during the
                                        // program's life.
                                        return self ? self->m_mediaService : nullptr;
                                    }},
                                   this);
    m_queueManager->setObserver(this);
    bindAuthProfileUpdates();
    bindAudioOutputSelection();
    bindStatusInputs();
    bindConnectionRecovery();

    // startSourceTask() goes through m_playQueuePersistence, so it cannot come before that object
    // is made.
    if (startUp)
        startSourceTask(startUp->firstLoad);
    // This runs for local files too: their source is already settled, but the stored Plex account
    // still has to be restored.
    if (!secretsKnown)
        startTask(QStringLiteral("Keychain read"), [](AppState &app) { return app.readStartUpSecrets(); });

    if (m_updateChecker) {
        startTask(QStringLiteral("Automatic update check"), [](AppState &app) -> QCoro::Task<> {
            auto check = app.m_updateChecker->checkForUpdatesIfNeeded();
            co_await std::move(check);
        });
    }
}

AppState::~AppState()
{
    // The engine and the queue manager are children of this object, so they are deleted by the
    // QObject destructor, when the members here are already gone. Unhooking them first keeps a
    // late callback from reaching a half-destroyed AppState.
    m_playbackEngine->setDelegate(nullptr);
    m_queueManager->setObserver(nullptr);
}

void AppState::startTask(QString label, std::function<QCoro::Task<>(AppState &)> work)
{
    spawnOn(this, lcLibrary(), std::move(label), std::move(work));
}

// Start-up source.

QStringList AppState::startUpSecretKeys() const
{
    // The constructor asks the keychain whether it knows these keys, and readStartUpSecrets()
    // loads the same list. A secret that settleStartUpSource() comes to depend on has to be added
    // here, or it may be read before it was loaded.
    QStringList keys{QString::fromLatin1(KeychainStore::kPlexTokenAccount),
                     QString::fromLatin1(KeychainStore::kPlexUsernameAccount),
                     QString::fromLatin1(KeychainStore::kPlexProfileNameAccount)};
    if (const NavidromeServerConfig &config = m_settingsStore->settings().navidromeConfig; config.isFilled())
        keys.append(KeychainStore::navidromeAccount(config.name));
    return keys;
}

QCoro::Task<> AppState::readStartUpSecrets()
{
    // This object can be destroyed while the coroutine is suspended. The pointer is null then, and
    // no member may be touched after the wait without checking it.
    QPointer<AppState> self(this);
    // Beginning or cancelling a sign-in, choosing another source and signing out all raise this
    // counter. If it is 0 here and the user picks local files during the read, it is 1 afterwards,
    // and the stored source is no longer applied.
    const quint64 sourceChanges = m_plexLoginAttempt;
    auto load = m_keychain.load(startUpSecretKeys());
    co_await std::move(load);
    if (!self)
        co_return;
    // Must come before settleStartUpSource(), which takes the Plex token and the profile name from
    // the sign-in service.
    m_authService->restoreStoredAccount();
    // Clears the flag and tests its old value in one step. If it was not set, the constructor had
    // already settled the source, and restoring the account was all that was left to do.
    if (!std::exchange(m_awaitingSecrets, false))
        co_return;
    // A source the user chose while the secrets were read stands as chosen.
    if (m_plexLoginAttempt == sourceChanges) {
        const StartUpSource startUp = settleStartUpSource();
        // The constructor already installed a Plex service while it waited, so only another
        // backend calls for a swap.
        if (startUp.backend != StartUpSource::Backend::plex)
            setMediaService(makeStartUpService(startUp.backend));
        startSourceTask(startUp.firstLoad);
    }
    // Clearing m_awaitingSecrets sends no signal of its own, yet the status line depends on it, so
    // this is sent even when the user's own choice stood.
    Q_EMIT statusChanged();
}

// The first library load (the Plex flow or the generic one), then the saved queue when nothing
// else was started meanwhile.
QCoro::Task<> AppState::loadLibraryThenRestoreQueue(bool plex)
{
    QPointer<AppState> self(this);
    auto load = plex ? m_libraryStore->reloadPlexData() : m_libraryStore->reloadData();
    co_await std::move(load);
    if (self)
        self->m_playQueuePersistence->restorePersistedPlayQueueIfNeeded();
}

// The source chosen from the stored settings and secrets is written into the profile in force
// (when it was taken from the secrets or given up), then its own profile becomes the active one.
StartUpSource AppState::settleStartUpSource()
{
    SettingsStore &settings = *m_settingsStore;
    const PlexAuthStatus &signIn = m_authService->status();
    StartUpSourceInputs inputs;
    inputs.stored = settings.settings().mediaSource;
    inputs.hasPlexToken = m_authService->authToken().has_value();
    // A profile name counts only while the account is signed in; otherwise the field keeps its
    // default.
    if (signIn.state == PlexAuthStatus::State::authenticated)
        inputs.plexProfileName = signIn.profileName;
    inputs.navidromeConfig = settings.settings().navidromeConfig;
    inputs.hasNavidromePassword = hasStoredNavidromePassword(inputs.navidromeConfig, m_keychain);
    const StartUpSource choice = resolveStartUpSource(inputs);

    // This write goes to the profile in force before the switch; the same write below goes to the
    // chosen one, whose own stored values may differ.
    writeSettings([&](AppSettings &s) { s.mediaSource = choice.source; });
    if (choice.profileKey) {
        settings.switchProfile(*choice.profileKey, settings.settings());
        writeSettings([&](AppSettings &s) { s.mediaSource = choice.source; });
        // `inputs` holds a copy of the configuration taken before the switch, so it can be carried
        // over into the newly active profile.
        if (choice.source == ActiveMediaSource::navidrome)
            writeSettings([&](AppSettings &s) { s.navidromeConfig = inputs.navidromeConfig; });
    }
    return choice;
}

std::shared_ptr<MediaService> AppState::makeStartUpService(StartUpSource::Backend backend)
{
    switch (backend) {
    case StartUpSource::Backend::local: return std::make_shared<LocalService>();
    case StartUpSource::Backend::navidrome: {
        // Reads the configuration from the active profile, so settleStartUpSource() has to run
        // first. A password that is absent becomes an empty string here.
        const NavidromeServerConfig &config = m_settingsStore->settings().navidromeConfig;
        const QString password = m_keychain.read(KeychainStore::navidromeAccount(config.name)).value_or(QString());
        return std::make_shared<NavidromeService>(config, password, m_network);
    }
    case StartUpSource::Backend::plex: break;
    }
    return makePlexService();
}

void AppState::startSourceTask(StartUpSource::FirstLoad firstLoad)
{
    const auto loadThenRestore = [this](bool plex) {
        // The restore is announced before the load begins. It is then delivered by
        // loadLibraryThenRestoreQueue(), or called off by setMediaService() if the source changes
        // first.
        m_playQueuePersistence->awaitRestore();
        startTask(QStringLiteral("Start-up library load"),
                  [plex](AppState &app) { return app.loadLibraryThenRestoreQueue(plex); });
    };
    switch (firstLoad) {
    case StartUpSource::FirstLoad::plexLibrary: loadThenRestore(true); break;
    case StartUpSource::FirstLoad::serviceLibrary: loadThenRestore(false); break;
    // This case waits for no library load, so the queue is restored at once.
    case StartUpSource::FirstLoad::savedQueue:
        m_playQueuePersistence->awaitRestore();
        m_playQueuePersistence->restorePersistedPlayQueue();
        break;
    case StartUpSource::FirstLoad::none: m_playQueuePersistence->stopAwaitingRestore(); break;
    }
}

// An assignment that changes nothing is not written again: the profile on disk already holds it.
void AppState::writeSettings(const std::function<void(AppSettings &)> &change)
{
    // The change is made on a copy and compared with the original, so setSettings() runs at most
    // once per call, and not at all when, for example, the source is already the one assigned.
    AppSettings next = m_settingsStore->settings();
    change(next);
    if (next == m_settingsStore->settings())
        return;
    m_settingsStore->setSettings(std::move(next));
}

// Stored secrets.

bool AppState::hasStoredNavidromePassword(const NavidromeServerConfig &config, const KeychainStore &keychain)
{
    // startUpSecretKeys() leaves out the account of an unfilled configuration as well, so there
    // would be nothing loaded to look up.
    if (!config.isFilled())
        return false;
    const std::optional<QString> password = keychain.read(KeychainStore::navidromeAccount(config.name));
    // An empty password counts as none, the same as a missing entry.
    return password && !password->isEmpty();
}

// Wiring.

void AppState::bindAuthProfileUpdates()
{
    m_authService->observeStatus(this, [this](const PlexAuthStatus &status) {
        // A Plex account can be restored or change its status while another source is in use, as
        // at a start with local files. Without this check that could pull the user over to the
        // Plex profile.
        if (m_settingsStore->settings().mediaSource != ActiveMediaSource::plex)
            return;
        // The profile key is built from the name, so a blank one has no profile to switch to.
        if (status.state != PlexAuthStatus::State::authenticated || status.profileName.trimmed().isEmpty())
            return;
        m_settingsStore->switchProfile(profile_key::plex(status.profileName), m_settingsStore->settings());
        writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
    });
}

void AppState::bindAudioOutputSelection()
{
    // The outer optional tells whether a choice has been applied yet, the inner one whether a
    // device is chosen. A first notification without a device is therefore still passed on, and a
    // second one like it is dropped. The shared pointer keeps this memory alive with the observer.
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
    // These signals stand for the inputs that statusInputs() gathers. A new input there needs its
    // own connection here, or the status line keeps showing the old value until something else
    // changes.
    connect(m_authService.get(), &PlexAuthService::statusChanged, this, &AppState::statusChanged);
    connect(m_authService.get(), &PlexAuthService::authTokenChanged, this, &AppState::statusChanged);
    connect(m_settingsStore.get(), &SettingsStore::settingsChanged, this, &AppState::statusChanged);
    connect(m_libraryStore, &LibraryStore::derivedValuesChanged, this, &AppState::statusChanged);
    connect(m_libraryStore, &LibraryStore::libraryLoadErrorChanged, this, &AppState::statusChanged);
    connect(m_playbackEngine, &PlaybackEngine::playbackStateChanged, this, &AppState::statusChanged);
    connect(m_playbackEngine, &PlaybackEngine::nowPlayingChanged, this, &AppState::statusChanged);
    connect(this, &AppState::mediaServiceChanged, this, &AppState::statusChanged);
}

// A library load that reached the server (Retry on the banner, a refresh) tries a track that
// waits for that server at once, instead of at the engine's next attempt.
void AppState::bindConnectionRecovery()
{
    // The signal covers both the start and the end of a load; only an end without an error shows
    // that the server answered.
    connect(m_libraryStore, &LibraryStore::isLoadingLibraryChanged, this, [this] {
        if (!m_libraryStore->isLoadingLibrary() && !m_libraryStore->libraryLoadError())
            m_playbackEngine->retryLostConnection();
    });
}

void AppState::setMediaService(std::shared_ptr<MediaService> service)
{
    // Another backend: a restore awaited for the one before will not come.
    if (m_playQueuePersistence)
        m_playQueuePersistence->stopAwaitingRestore();
    // Set before any signal goes out, because the play-queue persistence fetches the service from
    // this member.
    m_mediaService = service;
    m_context->setMediaService(std::move(service));
    // Both signals lead to statusChanged, so they are sent once this object and the context hold
    // the same new service.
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
    // Set before the wait, so a panel opened again while the check is still running does not start
    // a second one.
    m_hasRequestedFirstPanelUpdateCheck = true;
    auto check = m_updateChecker->checkForUpdates();
    co_await std::move(check);
}

// Sources.

bool AppState::isLocalMode() const { return m_settingsStore->settings().mediaSource == ActiveMediaSource::local; }

bool AppState::isConfigured() const
{
    const AppSettings &settings = m_settingsStore->settings();
    // The stored source stands until the keychain has answered.
    if (m_awaitingSecrets)
        return settings.mediaSource != ActiveMediaSource::unspecified;
    // Each source has its own proof: local files need none, Navidrome needs a filled configuration
    // with a non-empty stored password, and Plex needs a token.
    switch (settings.mediaSource) {
    case ActiveMediaSource::local: return true;
    case ActiveMediaSource::navidrome: return hasStoredNavidromePassword(settings.navidromeConfig, m_keychain);
    case ActiveMediaSource::plex: return m_authService->authToken().has_value();
    case ActiveMediaSource::unspecified: return false;
    }
    return false;
}

std::optional<QString> AppState::authenticatedUsername() const
{
    const PlexAuthStatus &status = m_authService->status();
    if (status.state != PlexAuthStatus::State::authenticated)
        return std::nullopt;
    // "  ann " gives "ann", while a name of spaces alone is reported as no name.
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
    // The task carries its own number. If this attempt is 3 and a cancel raises the counter to 4,
    // runPlexLogin(3) sees the difference when it resumes and changes nothing.
    const quint64 attempt = ++m_plexLoginAttempt;
    startTask(QStringLiteral("Plex sign-in"), [attempt](AppState &app) { return app.runPlexLogin(attempt); });
}

QCoro::Task<> AppState::runPlexLogin(quint64 attempt)
{
    QPointer<AppState> self(this);
    auto login = m_authService->beginLogin();
    co_await std::move(login);
    // Back, another source, a sign-out or a newer attempt made this one stale.
    if (!self || self->m_plexLoginAttempt != attempt)
        co_return;
    const PlexAuthStatus status = self->m_authService->status();
    if (status.state == PlexAuthStatus::State::authenticated && !status.profileName.trimmed().isEmpty())
        self->m_settingsStore->switchProfile(profile_key::plex(status.profileName));
    // Written after the switch, because the profile just made active may hold another source.
    self->writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::plex; });
    self->m_playQueuePersistence->awaitRestore();
    auto load = self->m_libraryStore->reloadPlexData();
    co_await std::move(load);
    // The library load is a second wait in which the user may leave Plex, so the attempt is
    // checked again; otherwise a saved queue could be restored into another source.
    if (!self || self->m_plexLoginAttempt != attempt)
        co_return;
    self->m_playQueuePersistence->restorePersistedPlayQueueIfNeeded();
}

void AppState::cancelPlexLogin()
{
    // Raised before the cancel, so a login that ends because of it already finds itself stale. A
    // keychain read still under way also takes this as a change of source.
    ++m_plexLoginAttempt;
    m_authService->cancelLogin();
}

QCoro::Task<> AppState::verifyNavidromeConnection(NavidromeServerConfig config, QString password)
{
    // Works from the given values alone and leaves settings, keychain and the current service as
    // they are, so a failed trial needs no undoing.
    return NavidromeService::verifyConnection(std::move(config), std::move(password), m_network);
}

// Returns the message to show when the password could not be saved. Success gives no value, and so
// does the end of this object during the save.
QCoro::Task<std::optional<QString>> AppState::configureNavidrome(NavidromeServerConfig config, QString password)
{
    QPointer<AppState> self(this);
    const KeychainStore keychain = m_keychain;
    auto saving = keychain.save(password, KeychainStore::navidromeAccount(config.name));
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return std::nullopt;
    // Nothing is switched until the password is stored, since both isConfigured() and the next
    // start look for it in the keychain.
    if (!saved)
        co_return kPasswordNotSavedMessage;
    applyNavidromeConfiguration(config, password);
    co_return std::nullopt;
}

void AppState::applyNavidromeConfiguration(const NavidromeServerConfig &config, const QString &password)
{
    cancelPlexLogin(); // another source: a sign-in under way ends without effect
    // The old source hears that its track stopped; the new one hears nothing of it.
    m_timelineTracker->stopTrackingCurrentTrack();
    // The settings handed to switchProfile() start from the defaults here, whereas
    // switchToLocalFiles() hands over those in force.
    AppSettings seed = AppSettings::defaultValue();
    seed.mediaSource = ActiveMediaSource::navidrome;
    seed.navidromeConfig = config;
    m_settingsStore->switchProfile(profile_key::navidrome(config), seed);
    // The profile may hold earlier values of its own, so the source and configuration are written
    // once more after the switch, and the server and library ids chosen for another source are
    // cleared.
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::navidrome; });
    writeSettings([&](AppSettings &s) { s.navidromeConfig = config; });
    writeSettings([](AppSettings &s) { s.server.selectedServerID.reset(); });
    writeSettings([](AppSettings &s) { s.server.selectedLibraryID.reset(); });
    setMediaService(std::make_shared<NavidromeService>(config, password, m_network));
    // Cleared before the load is started, so the old source's albums do not stand beside the new
    // one's.
    m_libraryStore->resetContent();
    resetQueueAndPlayback(false);
    startTask(QStringLiteral("Navidrome library load"), [](AppState &app) -> QCoro::Task<> {
        auto load = app.m_libraryStore->reloadData();
        co_await std::move(load);
    });
}

// Changes the source and empties the library but leaves queue and player as they are; the callers
// decide whether to reset those.
void AppState::switchToLocalFiles()
{
    cancelPlexLogin(); // another source: a sign-in under way ends without effect
    m_settingsStore->switchProfile(profile_key::localFiles, m_settingsStore->settings());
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
    m_playbackEngine->resetForNewTrack(); // stops the player
}

void AppState::configureLocalFiles()
{
    // Comes before the switch because the tracker works through the shared context, whose service
    // is about to be replaced.
    m_timelineTracker->stopTrackingCurrentTrack();
    switchToLocalFiles();
    resetQueueAndPlayback(true);
}

void AppState::activateLocalModeIfNeeded(bool resetPlayback)
{
    // Already local: a second switch would needlessly build a new service and empty the library.
    if (isLocalMode())
        return;
    if (resetPlayback)
        m_timelineTracker->stopTrackingCurrentTrack();
    switchToLocalFiles();
    if (resetPlayback)
        resetQueueAndPlayback(true);
}

void AppState::playLocalTracks(const QList<MediaTrack> &tracks)
{
    // Checked before the source is touched, so an empty selection does not move the user to local
    // files.
    if (tracks.isEmpty())
        return;
    // The `false` leaves queue and playback alone, because the next call replaces the queue
    // itself.
    activateLocalModeIfNeeded(false);
    m_queueManager->replaceLocalQueue(tracks, true);
    persistCurrentPlayQueue();
}

void AppState::signOut()
{
    // Makes a sign-in or keychain read still under way stale, so that it cannot set a source again
    // after the sign-out.
    ++m_plexLoginAttempt;
    // The source and configuration are copied before anything is reset, since the last settings
    // write needs their old values.
    const ActiveMediaSource source = m_settingsStore->settings().mediaSource;
    const NavidromeServerConfig navidromeConfig = m_settingsStore->settings().navidromeConfig;
    if (source == ActiveMediaSource::navidrome && navidromeConfig.isFilled())
        m_keychain.remove(KeychainStore::navidromeAccount(navidromeConfig.name));
    // The old service is still in place at this point, so the end of tracking goes to the source
    // that was playing.
    m_timelineTracker->stopTrackingCurrentTrack();
    m_playbackEngine->resetForNewTrack(); // stops the player
    m_queueManager->resetQueue();
    m_libraryStore->resetPlaybackPreview();
    m_authService->signOut();
    setMediaService(makePlexService());
    writeSettings([](AppSettings &s) { s.server.selectedServerID.reset(); });
    writeSettings([](AppSettings &s) { s.server.selectedLibraryID.reset(); });
    writeSettings([](AppSettings &s) { s.mediaSource = ActiveMediaSource::unspecified; });
    writeSettings([&](AppSettings &s) {
        // Signing out of Navidrome keeps the server's details and loses only the password; signing
        // out of another source leaves an empty configuration.
        s.navidromeConfig = source == ActiveMediaSource::navidrome ? navidromeConfig : NavidromeServerConfig();
    });
    m_libraryStore->resetContent();
    m_playbackEngine->clearLoudnessCache();
}

// Play-queue persistence.

void AppState::persistCurrentPlayQueue() { m_playQueuePersistence->persistCurrentPlayQueue(); }

// Status line.

StatusLineInputs AppState::statusInputs() const
{
    // The text and the icon name are both worked out from this one snapshot function, so they
    // follow the same rules.
    StatusLineInputs inputs;
    inputs.awaitingSecrets = m_awaitingSecrets;
    inputs.isConfigured = isConfigured();
    inputs.signIn = m_authService->status();
    inputs.isLoadingLibrary = m_libraryStore->isLoadingLibrary();
    inputs.loadingMessage = m_libraryStore->currentLoadingMessage();
    if (const auto &error = m_libraryStore->libraryLoadError())
        inputs.loadErrorMessage = error->message;
    inputs.playbackState = m_playbackEngine->playbackState();
    inputs.nowPlaying = m_playbackEngine->nowPlaying();
    inputs.serverName = m_libraryStore->selectedServerName();
    inputs.libraryTitle = m_libraryStore->selectedLibraryTitle();
    inputs.menuBarFormat = m_settingsStore->settings().display.menuBarFormat;
    return inputs;
}

QString AppState::statusLine() const { return status_line::text(statusInputs()); }

QString AppState::statusIconName() const { return status_line::iconName(statusInputs()); }

// Transport and queue commands.

void AppState::togglePlayback()
{
    // Three cases: the engine has a track and toggles it; the engine has none but the queue does,
    // as a queue may without having been played, so that track is started; with neither, the
    // engine decides.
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
    // The engine gets the choice the manager ended up with, not the argument, which was moved from
    // in the line before.
    m_playbackEngine->setAudioOutputDevice(m_audioOutputManager->selectedAudioOutputDeviceUID());
}

void AppState::selectPlayQueueTrack(const QString &id, std::optional<int> position)
{
    // The edit comes first and the save second, here and in the commands below, so that what is
    // written already contains the change.
    m_queueManager->selectPlayQueueTrack(id, position);
    persistCurrentPlayQueue();
}

void AppState::removePlayQueueTrack(const QString &id, std::optional<int> position)
{
    m_queueManager->removePlayQueueTrack(id, position);
    persistCurrentPlayQueue();
}

void AppState::movePlayQueueTrack(const QString &id, const std::optional<QString> &before,
                                  std::optional<int> sourcePosition, std::optional<int> beforePosition)
{
    m_queueManager->movePlayQueueTrack(id, before, sourcePosition, beforePosition);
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
    // The source has to be local before local tracks join the queue; `false` lets what is queued
    // and playing stay.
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

// No save is made here: the queue manager reports queue changes through queueDidChange(), which
// does it.
void AppState::playPlaylist(const MediaPlaylist &playlist) { m_queueManager->playPlaylist(playlist); }

void AppState::playStation(const MediaStation &station) { m_queueManager->playStation(station); }

void AppState::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    m_queueManager->playStationRecommendation(recommendation);
}

void AppState::seekToProgress(double progress) { m_playbackEngine->seekToProgress(progress); }

void AppState::setPlaybackVolume(double volume) { m_playbackEngine->setPlaybackVolume(volume); }

// Engine delegate.

void AppState::playbackEngineDidFinishTrack(PlaybackEngine *)
{
    // Marking has to come before the tracking ends, and both before handleTrackEnded(), which may
    // bring in the next track. The `true` says that the track ran to its end.
    m_timelineTracker->markTrackedTrackListenedIfNeeded(true);
    m_timelineTracker->stopTrackingCurrentTrack();
    m_queueManager->handleTrackEnded();
    persistCurrentPlayQueue();
}

// A track that cannot be played was not listened to: its tracking ends and the queue goes on
// as the next command would (at the end of the queue the engine stays on it, paused), unless
// too many tracks in a row could not be played.
void AppState::playbackEngineDidFailTrack(PlaybackEngine *)
{
    m_timelineTracker->stopTrackingCurrentTrack();
    // The count is raised before the comparison: with a limit of 3, the first two failures move on
    // and the third stops.
    if (++m_failedTracksInARow >= maximumFailedTracksInARow) {
        qCDebug(lcQueue, "Stopped after %d tracks in a row could not be played", m_failedTracksInARow);
        // Starting again from 0 gives the next attempt to play the full number of tries.
        m_failedTracksInARow = 0;
        return;
    }
    m_queueManager->advanceToNextTrack();
    persistCurrentPlayQueue();
}

// Playback gave up on a server that went away: the banner says so at once, with Retry.
void AppState::playbackEngineDidLoseConnection(PlaybackEngine *)
{
    const LibraryLoadError error(NetworkError(NetworkError::Code::cannotConnectToHost));
    // The id is kept so that playbackEngineDidRestoreConnection() can tell this error from one a
    // library load put up later.
    m_connectionLossErrorID = error.id;
    m_libraryStore->setLibraryLoadError(error);
}

void AppState::playbackEngineDidRestoreConnection(PlaybackEngine *)
{
    const auto &shown = m_libraryStore->libraryLoadError();
    // An id compared with an empty optional is unequal, so with no connection loss on record
    // another error stays on the banner.
    if (shown && shown->id == m_connectionLossErrorID)
        m_libraryStore->setLibraryLoadError(std::nullopt);
    m_connectionLossErrorID.reset();
}

// The timeline follows the track the engine is about to play, and the related albums are those
// of its album.
void AppState::playbackEngineWillPlayTrack(PlaybackEngine *, const MediaTrack &track)
{
    m_timelineTracker->beginTracking(track);
    m_libraryStore->refreshRelatedAlbums(track);
}

void AppState::playbackEngineDidChangeState(PlaybackEngine *, PlaybackState state)
{
    m_timelineTracker->playbackStateDidChange(state);
}

void AppState::playbackEngineDidUpdatePosition(PlaybackEngine *, double position, double)
{
    // Only a track that moved on was heard: one that got ready and then failed counts as failed.
    if (position > 0)
        m_failedTracksInARow = 0;
    m_timelineTracker->markTrackedTrackListenedIfNeeded(false);
}

void AppState::playbackEngineDidRequestTogglePlayback(PlaybackEngine *) { togglePlayback(); }

// Requests that arrive through the engine take the same commands as the program's own, so the
// queue is saved after them too.
void AppState::playbackEngineDidRequestNextTrack(PlaybackEngine *) { advanceToNextTrack(); }

void AppState::playbackEngineDidRequestPreviousTrack(PlaybackEngine *) { goToPreviousTrack(); }

void AppState::playbackEngineDidRequestSeekTo(PlaybackEngine *, double seconds)
{
    const double duration = m_playbackEngine->playbackDuration();
    // The engine seeks by fraction: 30 seconds into a track of 120 becomes 0.25. An unknown
    // duration of 0 would divide by zero, and a position that is not a number has no place to seek
    // to, so both are ignored.
    if (duration > 0 && !std::isnan(seconds))
        m_playbackEngine->seekToProgress(seconds / duration);
}

double AppState::playbackPosition() const { return m_playbackEngine->playbackPosition(); }

double AppState::playbackDuration() const { return m_playbackEngine->playbackDuration(); }

std::optional<qint64> AppState::serverPlayQueueID() const { return m_queueManager->playQueueID(); }

void AppState::queueDidChange() { persistCurrentPlayQueue(); }

// A queue the user starts is not charged with the failures of the one before.
void AppState::userQueueStarted() { m_failedTracksInARow = 0; }

} // namespace lunavo
