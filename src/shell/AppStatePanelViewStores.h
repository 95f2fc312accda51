#pragma once

#include "core/Clock.h"
#include "views/PanelViewStores.h"

#include <QPointer>

namespace lunavo {

class AppState;

// The panel's main views over the running application: AppState and the stores it owns.
// The stores publish field by field (a position tick changes the position and the progress,
// one queue edit sets the queue, its index and its busy flags), and every view sync copies
// what it reads, so changes are gathered and announced once per turn of the event loop, each
// part at most once. The settings part is announced only when what the views read of it (the
// source, the section visibility, local mode) changed. Once the application state is gone,
// the reads give empty values and the operations do nothing.
class AppStatePanelViewStores final : public PanelViewStores {
    Q_OBJECT
public:
    explicit AppStatePanelViewStores(AppState &appState, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AppStatePanelViewStores() override;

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
    int currentQueueIndex() const override;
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
    QString playbackErrorMessage() const override;
    QList<AudioOutputDevice> availableOutputDevices() const override;
    std::optional<QString> selectedAudioOutputDeviceUID() const override;

    void setMediaSource(ActiveMediaSource source) override;
    void beginPlexLogin() override;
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
    void selectPlayQueueTrackAt(const QString &id, int position) override;
    void removePlayQueueTrackAt(const QString &id, int position) override;
    void toggleStationContinuation() override;
    void clearUpcomingPlayQueueTracks() override;
    void playLocalTracks(QList<MediaTrack> tracks) override;
    void insertLocalTracksNext(QList<MediaTrack> tracks) override;
    void appendLocalTracks(QList<MediaTrack> tracks) override;

    std::shared_ptr<MediaService> mediaService() const override;
    void playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt) override;
    void enqueueTracks(const QList<MediaTrack> &tracks, bool playNext) override;
    void movePlayQueueTrack(const QString &id, std::optional<QString> before) override;
    void movePlayQueueTrackAt(const QString &id, std::optional<QString> before, int sourcePosition,
                              int beforePosition) override;

private:
    enum Part : unsigned { signIn = 1, settings = 2, library = 4, queue = 8, player = 16 };
    struct SettingsSeen {
        ActiveMediaSource mediaSource = ActiveMediaSource::unspecified;
        SectionVisibility sectionVisibility;
        bool isLocalMode = false;
        bool operator==(const SettingsSeen &) const = default;
    };

    void markChanged(unsigned parts);
    void announceChanges();
    SettingsSeen settingsSeen() const;

    // Reads through the application state while it exists; a value-initialised result after.
    template <typename Read>
    auto read(Read reader) const -> decltype(reader(std::declval<AppState &>()));
    template <typename Act>
    void act(Act action);

    QPointer<AppState> m_appState;
    Clock &m_clock;
    unsigned m_changedParts = 0;
    std::optional<Clock::TimerId> m_announcement;
    SettingsSeen m_settingsSeen;
};

} // namespace lunavo
