#pragma once

#include "views/PanelViewStores.h"

namespace lunavo {

class AppState;

// The panel's main views over the running application: AppState and the stores it owns.
class AppStatePanelViewStores final : public PanelViewStores {
    Q_OBJECT
public:
    explicit AppStatePanelViewStores(AppState &appState, QObject *parent = nullptr);

    PlexAuthStatus authStatus() const override;
    ActiveMediaSource mediaSource() const override;
    SectionVisibility sectionVisibility() const override;
    bool isLocalMode() const override;

    MediaHomeContent homeContent() const override;
    bool isLoadingLibrary() const override;
    std::optional<LibraryLoadError> libraryLoadError() const override;
    std::optional<QString> selectedServerName() const override;
    std::optional<QString> selectedLibraryTitle() const override;
    QList<MediaServer> availableServers() const override;
    QList<MediaAlbum> relatedAlbums() const override;
    QList<MediaStationRecommendation> queueStationRecommendations() const override;

    QList<MediaTrack> visiblePlayQueue() const override;
    std::optional<MediaTrack> currentTrack() const override;
    std::optional<QString> pendingPlaybackID() const override;
    std::optional<QString> pendingPlaybackSource() const override;
    bool isQueueOperationInProgress() const override;
    bool isQueueReorderSyncInProgress() const override;
    bool isStationContinuationEnabled() const override;
    bool canToggleStationContinuation() const override;
    bool isShuffleEnabled() const override;
    bool canGoToPreviousTrack() const override;
    bool canGoToNextTrack() const override;
    bool canShuffle() const override;

    TrackMetadata nowPlaying() const override;
    PlaybackState playbackState() const override;
    double playbackProgress() const override;
    double playbackPosition() const override;
    double playbackDuration() const override;
    bool canSeek() const override;
    double playbackVolume() const override;
    QList<AudioOutputDevice> availableOutputDevices() const override;
    std::optional<QString> selectedAudioOutputDeviceUID() const override;

    void setMediaSource(ActiveMediaSource source) override;
    void beginPlexLogin() override;
    void cancelPlexLogin() override;
    void reopenBrowser() override;
    void configureLocalFiles() override;
    void selectServer(const QString &id) override;

    void refreshCurrentLibraryContent() override;
    void refreshServersAndLibraries() override;
    void dismissLibraryLoadError() override;

    void playAlbum(const MediaAlbum &album, std::optional<QString> source) override;
    void enqueueAlbum(const MediaAlbum &album, bool playNext) override;
    void playPlaylist(const MediaPlaylist &playlist) override;
    void enqueuePlaylist(const MediaPlaylist &playlist, bool playNext) override;
    void playStation(const MediaStation &station) override;
    void enqueueStation(const MediaStation &station, bool playNext) override;
    void playStationRecommendation(const MediaStationRecommendation &recommendation) override;
    void enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext) override;

    void togglePlayback() override;
    void advanceToNextTrack() override;
    void goToPreviousTrack() override;
    void seekToProgress(double progress) override;
    void toggleShuffle() override;
    void setPlaybackVolume(double volume) override;
    void selectAudioOutputDevice(std::optional<QString> uid) override;
    void refreshAvailableOutputDevices() override;

    void selectPlayQueueTrack(const QString &id) override;
    void removePlayQueueTrack(const QString &id) override;
    void toggleStationContinuation() override;
    void clearUpcomingPlayQueueTracks() override;
    void playLocalTracks(QList<MediaTrack> tracks) override;
    void insertLocalTracksNext(QList<MediaTrack> tracks) override;
    void appendLocalTracks(QList<MediaTrack> tracks) override;

    std::shared_ptr<MediaService> mediaService() const override;
    void playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt) override;
    void enqueueTracks(const QList<MediaTrack> &tracks, bool playNext) override;
    void movePlayQueueTrack(const QString &id, std::optional<QString> before) override;

private:
    AppState &m_appState;
};

} // namespace lunavo
