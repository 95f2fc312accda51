#pragma once

#include "core/AppSettings.h"
#include "core/LibraryLoadError.h"
#include "core/PlexRecords.h"
#include "core/Records.h"
#include "platform/AudioDevices.h"
#include "plex/PlexAuthService.h"

#include <QObject>
#include <memory>
#include <optional>

namespace lunavo {

class MediaService;

// What the panel's main views read of the application state and its stores (sign-in service,
// settings, library store, queue manager, playback engine, output devices) and the operations
// their controls call. The application wires it to AppState and its stores; tests and the
// screenshot tool use fakes. Each signal fires after any change of its part.
class PanelViewStores : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Sign-in and settings.
    virtual PlexAuthStatus authStatus() const = 0;
    virtual ActiveMediaSource mediaSource() const = 0;
    virtual SectionVisibility sectionVisibility() const = 0;
    virtual bool isLocalMode() const = 0;

    // Library store.
    virtual MediaHomeContent homeContent() const = 0;
    virtual bool isLoadingLibrary() const = 0;
    virtual std::optional<LibraryLoadError> libraryLoadError() const = 0;
    virtual std::optional<QString> selectedServerName() const = 0;
    virtual std::optional<QString> selectedLibraryTitle() const = 0;
    virtual QList<MediaServer> availableServers() const = 0;
    // The suggestions under the queue: albums related to the playing album, radios seeded by the queue.
    virtual QList<MediaAlbum> relatedAlbums() const = 0;
    virtual QList<MediaStationRecommendation> queueStationRecommendations() const = 0;

    // Queue manager.
    virtual QList<MediaTrack> visiblePlayQueue() const = 0;
    virtual std::optional<MediaTrack> currentTrack() const = 0;
    // The current track's place in the play order; -1 when not known.
    virtual int currentQueueIndex() const { return -1; }
    virtual std::optional<QString> pendingPlaybackID() const = 0;
    virtual std::optional<QString> pendingPlaybackSource() const = 0;
    virtual bool isQueueOperationInProgress() const = 0;
    virtual bool isQueueReorderSyncInProgress() const = 0;
    virtual bool isStationContinuationEnabled() const = 0;
    virtual bool canToggleStationContinuation() const = 0;
    virtual bool isShuffleEnabled() const = 0;
    virtual bool canGoToPreviousTrack() const = 0;
    virtual bool canGoToNextTrack() const = 0;
    virtual bool canShuffle() const = 0;

    // Playback engine and output devices.
    virtual TrackMetadata nowPlaying() const = 0;
    virtual PlaybackState playbackState() const = 0;
    virtual double playbackProgress() const = 0;
    virtual double playbackPosition() const = 0;
    virtual double playbackDuration() const = 0;
    virtual bool canSeek() const = 0;
    virtual double playbackVolume() const = 0;
    // Why the current track cannot play; empty when nothing is wrong.
    virtual QString playbackErrorMessage() const = 0;
    virtual QList<AudioOutputDevice> availableOutputDevices() const = 0;
    virtual std::optional<QString> selectedAudioOutputDeviceUID() const = 0;

    // Onboarding.
    virtual void setMediaSource(ActiveMediaSource source) = 0;
    virtual void beginPlexLogin() = 0;
    virtual void reopenBrowser() = 0;
    virtual void configureLocalFiles() = 0;
    virtual void selectServer(const QString &id) = 0;

    // Library.
    virtual void refreshCurrentLibraryContent() = 0;
    virtual void refreshServersAndLibraries() = 0;
    virtual void dismissLibraryLoadError() = 0;

    // Play and enqueue requests.
    virtual void playAlbum(const MediaAlbum &album, std::optional<QString> source) = 0;
    virtual void enqueueAlbum(const MediaAlbum &album, bool playNext) = 0;
    virtual void playPlaylist(const MediaPlaylist &playlist) = 0;
    virtual void enqueuePlaylist(const MediaPlaylist &playlist, bool playNext) = 0;
    virtual void playStation(const MediaStation &station) = 0;
    virtual void enqueueStation(const MediaStation &station, bool playNext) = 0;
    virtual void playStationRecommendation(const MediaStationRecommendation &recommendation) = 0;
    virtual void enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext) = 0;

    // Player.
    virtual void togglePlayback() = 0;
    virtual void advanceToNextTrack() = 0;
    virtual void goToPreviousTrack() = 0;
    virtual void seekToProgress(double progress) = 0;
    virtual void toggleShuffle() = 0;
    virtual void setPlaybackVolume(double volume) = 0;
    virtual void selectAudioOutputDevice(std::optional<QString> uid) = 0;
    virtual void refreshAvailableOutputDevices() = 0;

    // Queue edits and local files.
    virtual void selectPlayQueueTrack(const QString &id) = 0;
    virtual void removePlayQueueTrack(const QString &id) = 0;
    // A row of the queue list: its entry at `position` of the play order, which tells a track
    // queued twice from its copy. The plain forms act on the first track with the id.
    virtual void selectPlayQueueTrackAt(const QString &id, int position)
    {
        Q_UNUSED(position);
        selectPlayQueueTrack(id);
    }
    virtual void removePlayQueueTrackAt(const QString &id, int position)
    {
        Q_UNUSED(position);
        removePlayQueueTrack(id);
    }
    virtual void toggleStationContinuation() = 0;
    virtual void clearUpcomingPlayQueueTracks() = 0;
    virtual void playLocalTracks(QList<MediaTrack> tracks) = 0;
    virtual void insertLocalTracksNext(QList<MediaTrack> tracks) = 0;
    virtual void appendLocalTracks(QList<MediaTrack> tracks) = 0;

    // Search and queue reordering. The search reads the media service as each search starts.
    virtual std::shared_ptr<MediaService> mediaService() const = 0;
    virtual void playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt) = 0;
    virtual void enqueueTracks(const QList<MediaTrack> &tracks, bool playNext) = 0;
    virtual void movePlayQueueTrack(const QString &id, std::optional<QString> before) = 0;
    // `beforePosition` is -1 when the track goes to the end.
    virtual void movePlayQueueTrackAt(const QString &id, std::optional<QString> before, int sourcePosition,
                                      int beforePosition)
    {
        Q_UNUSED(sourcePosition);
        Q_UNUSED(beforePosition);
        movePlayQueueTrack(id, std::move(before));
    }

Q_SIGNALS:
    void signInChanged();
    void settingsChanged();
    void libraryChanged();
    void queueChanged();
    void playerChanged();
};

} // namespace lunavo
