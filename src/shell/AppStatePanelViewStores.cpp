#include "AppStatePanelViewStores.h"

#include "app/AppState.h"

namespace lunavo {

AppStatePanelViewStores::AppStatePanelViewStores(AppState &appState, QObject *parent)
    : PanelViewStores(parent), m_appState(appState)
{
    const auto relay = [this](auto *sender, auto changed, void (PanelViewStores::*signal)()) {
        connect(sender, changed, this, signal);
    };
    relay(&appState.authService(), &PlexAuthService::statusChanged, &PanelViewStores::signInChanged);
    relay(&appState.settingsStore(), &SettingsStore::settingsChanged, &PanelViewStores::settingsChanged);
    // The source switch (local mode) is announced with the status.
    relay(&appState, &AppState::statusChanged, &PanelViewStores::settingsChanged);

    LibraryStore *library = &appState.libraryStore();
    relay(library, &LibraryStore::derivedValuesChanged, &PanelViewStores::libraryChanged);

    QueueManager *queue = &appState.queueManager();
    for (auto changed : {&QueueManager::visiblePlayQueueChanged, &QueueManager::isQueueOperationInProgressChanged,
                         &QueueManager::isShuffleEnabledChanged, &QueueManager::isQueueReorderSyncInProgressChanged,
                         &QueueManager::isStationContinuationEnabledChanged, &QueueManager::pendingPlaybackIDChanged,
                         &QueueManager::pendingPlaybackSourceChanged, &QueueManager::queueStateChanged})
        relay(queue, changed, &PanelViewStores::queueChanged);

    PlaybackEngine *engine = &appState.playbackEngine();
    for (auto changed : {&PlaybackEngine::playbackStateChanged, &PlaybackEngine::nowPlayingChanged,
                         &PlaybackEngine::playbackPositionChanged, &PlaybackEngine::playbackDurationChanged,
                         &PlaybackEngine::canSeekChanged, &PlaybackEngine::playbackVolumeChanged,
                         &PlaybackEngine::playbackProgressChanged})
        relay(engine, changed, &PanelViewStores::playerChanged);
    AudioOutputManager *outputs = &appState.audioOutputManager();
    for (auto changed :
         {&AudioOutputManager::availableOutputDevicesChanged, &AudioOutputManager::selectedAudioOutputDeviceUIDChanged})
        relay(outputs, changed, &PanelViewStores::playerChanged);
}

PlexAuthStatus AppStatePanelViewStores::authStatus() const { return m_appState.authService().status(); }
ActiveMediaSource AppStatePanelViewStores::mediaSource() const
{
    return m_appState.settingsStore().settings().mediaSource;
}
SectionVisibility AppStatePanelViewStores::sectionVisibility() const
{
    return m_appState.settingsStore().settings().display.sectionVisibility;
}
bool AppStatePanelViewStores::isLocalMode() const { return m_appState.isLocalMode(); }

MediaHomeContent AppStatePanelViewStores::homeContent() const
{
    const LibraryStore &library = m_appState.libraryStore();
    MediaHomeContent content;
    content.recentlyPlayedAlbums = library.recentlyPlayedAlbums();
    content.recentlyAddedAlbums = library.recentlyAddedAlbums();
    content.playlists = library.playlists();
    content.stations = library.stations();
    return content;
}
bool AppStatePanelViewStores::isLoadingLibrary() const { return m_appState.libraryStore().isLoadingLibrary(); }
std::optional<LibraryLoadError> AppStatePanelViewStores::libraryLoadError() const
{
    return m_appState.libraryStore().libraryLoadError();
}
std::optional<QString> AppStatePanelViewStores::selectedServerName() const
{
    return m_appState.libraryStore().selectedServerName();
}
std::optional<QString> AppStatePanelViewStores::selectedLibraryTitle() const
{
    return m_appState.libraryStore().selectedLibraryTitle();
}
QList<MediaServer> AppStatePanelViewStores::availableServers() const
{
    return m_appState.libraryStore().availableServers();
}
QList<MediaAlbum> AppStatePanelViewStores::relatedAlbums() const { return m_appState.libraryStore().relatedAlbums(); }
QList<MediaStationRecommendation> AppStatePanelViewStores::queueStationRecommendations() const
{
    return m_appState.libraryStore().queueStationRecommendations();
}

QList<MediaTrack> AppStatePanelViewStores::visiblePlayQueue() const
{
    return m_appState.queueManager().visiblePlayQueue();
}
std::optional<MediaTrack> AppStatePanelViewStores::currentTrack() const { return m_appState.queueManager().currentTrack(); }
std::optional<QString> AppStatePanelViewStores::pendingPlaybackID() const
{
    return m_appState.queueManager().pendingPlaybackID();
}
std::optional<QString> AppStatePanelViewStores::pendingPlaybackSource() const
{
    return m_appState.queueManager().pendingPlaybackSource();
}
bool AppStatePanelViewStores::isQueueOperationInProgress() const
{
    return m_appState.queueManager().isQueueOperationInProgress();
}
bool AppStatePanelViewStores::isQueueReorderSyncInProgress() const
{
    return m_appState.queueManager().isQueueReorderSyncInProgress();
}
bool AppStatePanelViewStores::isStationContinuationEnabled() const
{
    return m_appState.queueManager().isStationContinuationEnabled();
}
bool AppStatePanelViewStores::canToggleStationContinuation() const
{
    return m_appState.queueManager().canToggleStationContinuation();
}
bool AppStatePanelViewStores::isShuffleEnabled() const { return m_appState.queueManager().isShuffleEnabled(); }
bool AppStatePanelViewStores::canGoToPreviousTrack() const { return m_appState.queueManager().canGoToPreviousTrack(); }
bool AppStatePanelViewStores::canGoToNextTrack() const { return m_appState.queueManager().canGoToNextTrack(); }
bool AppStatePanelViewStores::canShuffle() const { return m_appState.queueManager().canShuffle(); }

TrackMetadata AppStatePanelViewStores::nowPlaying() const { return m_appState.playbackEngine().nowPlaying(); }
PlaybackState AppStatePanelViewStores::playbackState() const { return m_appState.playbackEngine().playbackState(); }
double AppStatePanelViewStores::playbackProgress() const { return m_appState.playbackEngine().playbackProgress(); }
double AppStatePanelViewStores::playbackPosition() const { return m_appState.playbackEngine().playbackPosition(); }
double AppStatePanelViewStores::playbackDuration() const { return m_appState.playbackEngine().playbackDuration(); }
bool AppStatePanelViewStores::canSeek() const { return m_appState.playbackEngine().canSeek(); }
double AppStatePanelViewStores::playbackVolume() const { return m_appState.playbackEngine().playbackVolume(); }
QList<AudioOutputDevice> AppStatePanelViewStores::availableOutputDevices() const
{
    return m_appState.audioOutputManager().availableOutputDevices();
}
std::optional<QString> AppStatePanelViewStores::selectedAudioOutputDeviceUID() const
{
    return m_appState.audioOutputManager().selectedAudioOutputDeviceUID();
}

void AppStatePanelViewStores::setMediaSource(ActiveMediaSource source)
{
    m_appState.settingsStore().update([source](AppSettings &settings) { settings.mediaSource = source; });
}
void AppStatePanelViewStores::beginPlexLogin() { m_appState.beginPlexLogin(); }
void AppStatePanelViewStores::cancelPlexLogin() { m_appState.cancelPlexLogin(); }
void AppStatePanelViewStores::reopenBrowser() { m_appState.authService().reopenBrowser(); }
void AppStatePanelViewStores::configureLocalFiles() { m_appState.configureLocalFiles(); }
void AppStatePanelViewStores::selectServer(const QString &id) { m_appState.libraryStore().selectServer(id); }

void AppStatePanelViewStores::refreshCurrentLibraryContent() { m_appState.libraryStore().refreshCurrentLibraryContent(); }
void AppStatePanelViewStores::refreshServersAndLibraries() { m_appState.libraryStore().refreshServersAndLibraries(); }
void AppStatePanelViewStores::dismissLibraryLoadError() { m_appState.libraryStore().setLibraryLoadError(std::nullopt); }

void AppStatePanelViewStores::playAlbum(const MediaAlbum &album, std::optional<QString> source)
{
    m_appState.queueManager().playAlbum(album, std::move(source));
}
void AppStatePanelViewStores::enqueueAlbum(const MediaAlbum &album, bool playNext)
{
    m_appState.queueManager().enqueueAlbum(album, playNext);
}
void AppStatePanelViewStores::playPlaylist(const MediaPlaylist &playlist) { m_appState.playPlaylist(playlist); }
void AppStatePanelViewStores::enqueuePlaylist(const MediaPlaylist &playlist, bool playNext)
{
    m_appState.queueManager().enqueuePlaylist(playlist, playNext);
}
void AppStatePanelViewStores::playStation(const MediaStation &station) { m_appState.playStation(station); }
void AppStatePanelViewStores::enqueueStation(const MediaStation &station, bool playNext)
{
    m_appState.queueManager().enqueueStation(station, playNext);
}
void AppStatePanelViewStores::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    m_appState.playStationRecommendation(recommendation);
}
void AppStatePanelViewStores::enqueueStationRecommendation(const MediaStationRecommendation &recommendation,
                                                           bool playNext)
{
    m_appState.queueManager().enqueueStationRecommendation(recommendation, playNext);
}

void AppStatePanelViewStores::togglePlayback() { m_appState.togglePlayback(); }
void AppStatePanelViewStores::advanceToNextTrack() { m_appState.advanceToNextTrack(); }
void AppStatePanelViewStores::goToPreviousTrack() { m_appState.goToPreviousTrack(); }
void AppStatePanelViewStores::seekToProgress(double progress) { m_appState.seekToProgress(progress); }
void AppStatePanelViewStores::toggleShuffle() { m_appState.toggleShuffle(); }
void AppStatePanelViewStores::setPlaybackVolume(double volume) { m_appState.setPlaybackVolume(volume); }
void AppStatePanelViewStores::selectAudioOutputDevice(std::optional<QString> uid)
{
    m_appState.selectAudioOutputDevice(std::move(uid));
}
void AppStatePanelViewStores::refreshAvailableOutputDevices()
{
    m_appState.audioOutputManager().refreshAvailableOutputDevices();
}

void AppStatePanelViewStores::selectPlayQueueTrack(const QString &id) { m_appState.selectPlayQueueTrack(id); }
void AppStatePanelViewStores::removePlayQueueTrack(const QString &id) { m_appState.removePlayQueueTrack(id); }
void AppStatePanelViewStores::toggleStationContinuation() { m_appState.toggleStationContinuation(); }
void AppStatePanelViewStores::clearUpcomingPlayQueueTracks() { m_appState.clearUpcomingPlayQueueTracks(); }
void AppStatePanelViewStores::playLocalTracks(QList<MediaTrack> tracks) { m_appState.playLocalTracks(tracks); }
void AppStatePanelViewStores::insertLocalTracksNext(QList<MediaTrack> tracks)
{
    m_appState.insertLocalTracksNext(tracks);
}
void AppStatePanelViewStores::appendLocalTracks(QList<MediaTrack> tracks) { m_appState.appendLocalTracks(tracks); }

std::shared_ptr<MediaService> AppStatePanelViewStores::mediaService() const { return m_appState.mediaService(); }
void AppStatePanelViewStores::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    m_appState.queueManager().playTracks(tracks, std::move(startingAt));
}
void AppStatePanelViewStores::enqueueTracks(const QList<MediaTrack> &tracks, bool playNext)
{
    m_appState.queueManager().enqueueTracks(tracks, playNext);
}
void AppStatePanelViewStores::movePlayQueueTrack(const QString &id, std::optional<QString> before)
{
    m_appState.movePlayQueueTrack(id, before);
}

} // namespace lunavo
