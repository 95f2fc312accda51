#include "AppStatePanelViewStores.h"

#include "app/AppState.h"

#include <utility>

namespace lunavo {

template <typename Read>
auto AppStatePanelViewStores::read(Read reader) const -> decltype(reader(std::declval<AppState &>()))
{
    using Result = decltype(reader(std::declval<AppState &>()));
    if (AppState *app = m_appState.data())
        return reader(*app);
    return Result();
}

template <typename Act>
void AppStatePanelViewStores::act(Act action)
{
    if (AppState *app = m_appState.data())
        action(*app);
}

AppStatePanelViewStores::AppStatePanelViewStores(AppState &appState, Clock &clock, QObject *parent)
    : PanelViewStores(parent), m_appState(&appState), m_clock(clock)
{
    m_settingsSeen = settingsSeen();
    const auto relay = [this](auto *sender, auto changed, unsigned parts) {
        connect(sender, changed, this, [this, parts] { markChanged(parts); });
    };
    relay(&appState.authService(), &PlexAuthService::statusChanged, signIn);
    relay(&appState.settingsStore(), &SettingsStore::settingsChanged, settings);
    // The source switch (local mode) is announced with the status.
    relay(&appState, &AppState::statusChanged, settings);

    LibraryStore *libraryStore = &appState.libraryStore();
    relay(libraryStore, &LibraryStore::derivedValuesChanged, library);

    QueueManager *queueManager = &appState.queueManager();
    for (auto changed : {&QueueManager::visiblePlayQueueChanged, &QueueManager::isQueueOperationInProgressChanged,
                         &QueueManager::isShuffleEnabledChanged, &QueueManager::isQueueReorderSyncInProgressChanged,
                         &QueueManager::isStationContinuationEnabledChanged, &QueueManager::pendingPlaybackIDChanged,
                         &QueueManager::pendingPlaybackSourceChanged, &QueueManager::queueStateChanged})
        relay(queueManager, changed, queue);

    PlaybackEngine *engine = &appState.playbackEngine();
    for (auto changed : {&PlaybackEngine::playbackStateChanged, &PlaybackEngine::nowPlayingChanged,
                         &PlaybackEngine::playbackPositionChanged, &PlaybackEngine::playbackDurationChanged,
                         &PlaybackEngine::canSeekChanged, &PlaybackEngine::playbackVolumeChanged,
                         &PlaybackEngine::playbackProgressChanged, &PlaybackEngine::playbackErrorMessageChanged})
        relay(engine, changed, player);
    AudioOutputManager *outputs = &appState.audioOutputManager();
    for (auto changed :
         {&AudioOutputManager::availableOutputDevicesChanged, &AudioOutputManager::selectedAudioOutputDeviceUIDChanged})
        relay(outputs, changed, player);

    // Whatever the views showed of the application state is gone with it.
    connect(&appState, &QObject::destroyed, this,
            [this] { markChanged(signIn | settings | library | queue | player); });
}

AppStatePanelViewStores::~AppStatePanelViewStores()
{
    if (m_announcement)
        m_clock.cancel(*m_announcement);
}

void AppStatePanelViewStores::markChanged(unsigned parts)
{
    m_changedParts |= parts;
    if (!m_announcement)
        m_announcement = m_clock.schedule(0, [this] { announceChanges(); });
}

void AppStatePanelViewStores::announceChanges()
{
    m_announcement.reset();
    unsigned parts = std::exchange(m_changedParts, 0u);
    if (parts & settings) {
        const SettingsSeen seen = settingsSeen();
        if (seen == m_settingsSeen)
            parts &= ~unsigned(settings);
        m_settingsSeen = seen;
    }
    // A view that reacts by calling an operation marks its changes for the next turn.
    if (parts & settings)
        Q_EMIT settingsChanged();
    if (parts & signIn)
        Q_EMIT signInChanged();
    if (parts & library)
        Q_EMIT libraryChanged();
    if (parts & queue)
        Q_EMIT queueChanged();
    if (parts & player)
        Q_EMIT playerChanged();
}

AppStatePanelViewStores::SettingsSeen AppStatePanelViewStores::settingsSeen() const
{
    return read([](AppState &app) {
        const AppSettings &current = app.settingsStore().settings();
        return SettingsSeen{current.mediaSource, current.display.sectionVisibility, app.isLocalMode()};
    });
}

PlexAuthStatus AppStatePanelViewStores::authStatus() const
{
    return read([](AppState &app) { return app.authService().status(); });
}
ActiveMediaSource AppStatePanelViewStores::mediaSource() const
{
    return read([](AppState &app) { return app.settingsStore().settings().mediaSource; });
}
SectionVisibility AppStatePanelViewStores::sectionVisibility() const
{
    return read([](AppState &app) { return app.settingsStore().settings().display.sectionVisibility; });
}
bool AppStatePanelViewStores::isLocalMode() const
{
    return read([](AppState &app) { return app.isLocalMode(); });
}

MediaHomeContent AppStatePanelViewStores::homeContent() const
{
    return read([](AppState &app) {
        const LibraryStore &library = app.libraryStore();
        MediaHomeContent content;
        content.recentlyPlayedAlbums = library.recentlyPlayedAlbums();
        content.recentlyAddedAlbums = library.recentlyAddedAlbums();
        content.playlists = library.playlists();
        content.stations = library.stations();
        return content;
    });
}
bool AppStatePanelViewStores::isLoadingLibrary() const
{
    return read([](AppState &app) { return app.libraryStore().isLoadingLibrary(); });
}
std::optional<LibraryLoadError> AppStatePanelViewStores::libraryLoadError() const
{
    return read([](AppState &app) { return app.libraryStore().libraryLoadError(); });
}
std::optional<QString> AppStatePanelViewStores::selectedServerName() const
{
    return read([](AppState &app) { return app.libraryStore().selectedServerName(); });
}
std::optional<QString> AppStatePanelViewStores::selectedLibraryTitle() const
{
    return read([](AppState &app) { return app.libraryStore().selectedLibraryTitle(); });
}
QList<MediaServer> AppStatePanelViewStores::availableServers() const
{
    return read([](AppState &app) { return app.libraryStore().availableServers(); });
}
QList<MediaAlbum> AppStatePanelViewStores::relatedAlbums() const
{
    return read([](AppState &app) { return app.libraryStore().relatedAlbums(); });
}
QList<MediaStationRecommendation> AppStatePanelViewStores::queueStationRecommendations() const
{
    return read([](AppState &app) { return app.libraryStore().queueStationRecommendations(); });
}

QList<MediaTrack> AppStatePanelViewStores::visiblePlayQueue() const
{
    return read([](AppState &app) { return app.queueManager().visiblePlayQueue(); });
}
std::optional<MediaTrack> AppStatePanelViewStores::currentTrack() const
{
    return read([](AppState &app) { return app.queueManager().currentTrack(); });
}
int AppStatePanelViewStores::currentQueueIndex() const
{
    const std::optional<int> index
        = read([](AppState &app) { return std::optional<int>(app.queueManager().currentQueueIndex()); });
    return index.value_or(-1);
}
std::optional<QString> AppStatePanelViewStores::pendingPlaybackID() const
{
    return read([](AppState &app) { return app.queueManager().pendingPlaybackID(); });
}
std::optional<QString> AppStatePanelViewStores::pendingPlaybackSource() const
{
    return read([](AppState &app) { return app.queueManager().pendingPlaybackSource(); });
}
bool AppStatePanelViewStores::isQueueOperationInProgress() const
{
    return read([](AppState &app) { return app.queueManager().isQueueOperationInProgress(); });
}
bool AppStatePanelViewStores::isQueueReorderSyncInProgress() const
{
    return read([](AppState &app) { return app.queueManager().isQueueReorderSyncInProgress(); });
}
bool AppStatePanelViewStores::isStationContinuationEnabled() const
{
    return read([](AppState &app) { return app.queueManager().isStationContinuationEnabled(); });
}
bool AppStatePanelViewStores::canToggleStationContinuation() const
{
    return read([](AppState &app) { return app.queueManager().canToggleStationContinuation(); });
}
bool AppStatePanelViewStores::isShuffleEnabled() const
{
    return read([](AppState &app) { return app.queueManager().isShuffleEnabled(); });
}
bool AppStatePanelViewStores::canGoToPreviousTrack() const
{
    return read([](AppState &app) { return app.queueManager().canGoToPreviousTrack(); });
}
bool AppStatePanelViewStores::canGoToNextTrack() const
{
    return read([](AppState &app) { return app.queueManager().canGoToNextTrack(); });
}
bool AppStatePanelViewStores::canShuffle() const
{
    return read([](AppState &app) { return app.queueManager().canShuffle(); });
}

TrackMetadata AppStatePanelViewStores::nowPlaying() const
{
    return read([](AppState &app) { return app.playbackEngine().nowPlaying(); });
}
PlaybackState AppStatePanelViewStores::playbackState() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackState(); });
}
double AppStatePanelViewStores::playbackProgress() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackProgress(); });
}
double AppStatePanelViewStores::playbackPosition() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackPosition(); });
}
double AppStatePanelViewStores::playbackDuration() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackDuration(); });
}
bool AppStatePanelViewStores::canSeek() const
{
    return read([](AppState &app) { return app.playbackEngine().canSeek(); });
}
double AppStatePanelViewStores::playbackVolume() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackVolume(); });
}
QString AppStatePanelViewStores::playbackErrorMessage() const
{
    return read([](AppState &app) { return app.playbackEngine().playbackErrorMessage(); });
}
QList<AudioOutputDevice> AppStatePanelViewStores::availableOutputDevices() const
{
    return read([](AppState &app) { return app.audioOutputManager().availableOutputDevices(); });
}
std::optional<QString> AppStatePanelViewStores::selectedAudioOutputDeviceUID() const
{
    return read([](AppState &app) { return app.audioOutputManager().selectedAudioOutputDeviceUID(); });
}

void AppStatePanelViewStores::setMediaSource(ActiveMediaSource source)
{
    act([source](AppState &app) {
        app.settingsStore().update([source](AppSettings &settings) { settings.mediaSource = source; });
    });
}
void AppStatePanelViewStores::beginPlexLogin()
{
    act([&](AppState &app) { app.beginPlexLogin(); });
}
void AppStatePanelViewStores::reopenBrowser()
{
    act([&](AppState &app) { app.authService().reopenBrowser(); });
}
void AppStatePanelViewStores::configureLocalFiles()
{
    act([&](AppState &app) { app.configureLocalFiles(); });
}
void AppStatePanelViewStores::selectServer(const QString &id)
{
    act([&](AppState &app) { app.libraryStore().selectServer(id); });
}

void AppStatePanelViewStores::refreshCurrentLibraryContent()
{
    act([&](AppState &app) { app.libraryStore().refreshCurrentLibraryContent(); });
}
void AppStatePanelViewStores::refreshServersAndLibraries()
{
    act([&](AppState &app) { app.libraryStore().refreshServersAndLibraries(); });
}
void AppStatePanelViewStores::dismissLibraryLoadError()
{
    act([&](AppState &app) { app.libraryStore().setLibraryLoadError(std::nullopt); });
}

void AppStatePanelViewStores::playAlbum(const MediaAlbum &album, std::optional<QString> source)
{
    act([&](AppState &app) { app.queueManager().playAlbum(album, std::move(source)); });
}
void AppStatePanelViewStores::enqueueAlbum(const MediaAlbum &album, bool playNext)
{
    act([&](AppState &app) { app.queueManager().enqueueAlbum(album, playNext); });
}
void AppStatePanelViewStores::playPlaylist(const MediaPlaylist &playlist)
{
    act([&](AppState &app) { app.playPlaylist(playlist); });
}
void AppStatePanelViewStores::enqueuePlaylist(const MediaPlaylist &playlist, bool playNext)
{
    act([&](AppState &app) { app.queueManager().enqueuePlaylist(playlist, playNext); });
}
void AppStatePanelViewStores::playStation(const MediaStation &station)
{
    act([&](AppState &app) { app.playStation(station); });
}
void AppStatePanelViewStores::enqueueStation(const MediaStation &station, bool playNext)
{
    act([&](AppState &app) { app.queueManager().enqueueStation(station, playNext); });
}
void AppStatePanelViewStores::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    act([&](AppState &app) { app.playStationRecommendation(recommendation); });
}
void AppStatePanelViewStores::enqueueStationRecommendation(const MediaStationRecommendation &recommendation,
                                                           bool playNext)
{
    act([&](AppState &app) { app.queueManager().enqueueStationRecommendation(recommendation, playNext); });
}

void AppStatePanelViewStores::togglePlayback()
{
    act([&](AppState &app) { app.togglePlayback(); });
}
void AppStatePanelViewStores::advanceToNextTrack()
{
    act([&](AppState &app) { app.advanceToNextTrack(); });
}
void AppStatePanelViewStores::goToPreviousTrack()
{
    act([&](AppState &app) { app.goToPreviousTrack(); });
}
void AppStatePanelViewStores::seekToProgress(double progress)
{
    act([&](AppState &app) { app.seekToProgress(progress); });
}
void AppStatePanelViewStores::toggleShuffle()
{
    act([&](AppState &app) { app.toggleShuffle(); });
}
void AppStatePanelViewStores::setPlaybackVolume(double volume)
{
    act([&](AppState &app) { app.setPlaybackVolume(volume); });
}
void AppStatePanelViewStores::selectAudioOutputDevice(std::optional<QString> uid)
{
    act([&](AppState &app) { app.selectAudioOutputDevice(std::move(uid)); });
}
void AppStatePanelViewStores::refreshAvailableOutputDevices()
{
    act([&](AppState &app) { app.audioOutputManager().refreshAvailableOutputDevices(); });
}

void AppStatePanelViewStores::selectPlayQueueTrack(const QString &id)
{
    act([&](AppState &app) { app.selectPlayQueueTrack(id); });
}
void AppStatePanelViewStores::removePlayQueueTrack(const QString &id)
{
    act([&](AppState &app) { app.removePlayQueueTrack(id); });
}
void AppStatePanelViewStores::selectPlayQueueTrackAt(const QString &id, int position)
{
    act([&](AppState &app) { app.selectPlayQueueTrack(id, position); });
}
void AppStatePanelViewStores::removePlayQueueTrackAt(const QString &id, int position)
{
    act([&](AppState &app) { app.removePlayQueueTrack(id, position); });
}
void AppStatePanelViewStores::toggleStationContinuation()
{
    act([&](AppState &app) { app.toggleStationContinuation(); });
}
void AppStatePanelViewStores::clearUpcomingPlayQueueTracks()
{
    act([&](AppState &app) { app.clearUpcomingPlayQueueTracks(); });
}
void AppStatePanelViewStores::playLocalTracks(QList<MediaTrack> tracks)
{
    act([&](AppState &app) { app.playLocalTracks(tracks); });
}
void AppStatePanelViewStores::insertLocalTracksNext(QList<MediaTrack> tracks)
{
    act([&](AppState &app) { app.insertLocalTracksNext(tracks); });
}
void AppStatePanelViewStores::appendLocalTracks(QList<MediaTrack> tracks)
{
    act([&](AppState &app) { app.appendLocalTracks(tracks); });
}

std::shared_ptr<MediaService> AppStatePanelViewStores::mediaService() const
{
    return read([](AppState &app) { return app.mediaService(); });
}
void AppStatePanelViewStores::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    act([&](AppState &app) { app.queueManager().playTracks(tracks, std::move(startingAt)); });
}
void AppStatePanelViewStores::enqueueTracks(const QList<MediaTrack> &tracks, bool playNext)
{
    act([&](AppState &app) { app.queueManager().enqueueTracks(tracks, playNext); });
}
void AppStatePanelViewStores::movePlayQueueTrack(const QString &id, std::optional<QString> before)
{
    act([&](AppState &app) { app.movePlayQueueTrack(id, before); });
}
void AppStatePanelViewStores::movePlayQueueTrackAt(const QString &id, std::optional<QString> before, int sourcePosition,
                                                   int beforePosition)
{
    act([&](AppState &app) {
        app.movePlayQueueTrack(id, before, sourcePosition,
                               beforePosition < 0 ? std::nullopt : std::optional<int>(beforePosition));
    });
}

} // namespace lunavo
