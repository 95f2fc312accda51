/*
 * Stands in for the stores behind the panel, so view tests can set what is shown and see what was
 * asked for. A test fills the public fields, and the const getters hand them out as they are.
 * Operations only append a line of text to calls: none of them changes a field or emits a signal.
 * A test that wants the view to react therefore changes the fields itself and then calls
 * publish().
 */
#pragma once

#include "views/PanelViewStores.h"

#include <QStringList>

namespace lunavo::testing {

// Stores the panel's views read, as plain fields; every operation is recorded by name.
class FakePanelViewStores final : public PanelViewStores {
public:
    // Writing a field notifies nobody. Views that follow the change signals learn of new values
    // only through publish().
    PlexAuthStatus auth;
    ActiveMediaSource source = ActiveMediaSource::plex;
    SectionVisibility visibility;
    // Independent of source: setting one does not adjust the other, so a test has to keep the two
    // in line itself.
    bool localMode = false;
    MediaHomeContent home;
    bool loading = false;
    // Empty means that no load has failed. The recorded dismissLibraryLoadError leaves a set error
    // where it is.
    std::optional<LibraryLoadError> loadError;
    std::optional<QString> serverName;
    std::optional<QString> libraryTitle;
    QList<MediaServer> servers;
    QList<MediaAlbum> related;
    QList<MediaStationRecommendation> recommendations;
    QList<MediaTrack> queue;
    // Not tied to queue: a current track may be set that the queue does not hold, and emptying the
    // queue does not clear it.
    std::optional<MediaTrack> current;
    std::optional<QString> pendingID;
    std::optional<QString> pendingSource;
    bool queueOperation = false;
    bool reorderSync = false;
    bool stationContinuation = false;
    // The can flags are set by hand and not worked out from the queue. With three tracks queued,
    // canNext still stays false until a test sets it.
    bool canToggleContinuation = false;
    bool shuffle = false;
    bool canPrevious = false;
    bool canNext = false;
    bool canShuffleQueue = false;
    // Starts as the placeholder, so a view has something to show before a test sets a track.
    TrackMetadata metadata = TrackMetadata::placeholder();
    PlaybackState state = PlaybackState::paused;
    // Progress, position and duration are not derived from one another: position 30 with duration
    // 120 leaves progress at 0 until it is set to 0.25.
    double progress = 0;
    double position = 0;
    double duration = 0;
    bool seekable = false;
    double volume = 1;
    QString errorMessage;
    QList<AudioOutputDevice> devices;
    // Empty when no device is chosen. The recorded selectAudioOutputDevice does not fill it in.
    std::optional<QString> selectedDevice;
    // One entry for each operation, in the order they came. Nothing here empties it, so a test
    // that looks at a later step clears it first or compares only the end.
    QStringList calls;
    // Null until a test sets it, so code that asks for the service meets a null pointer by
    // default.
    std::shared_ptr<MediaService> searchService;

    // The getters return by value, so a view keeps what it read even if the test changes the field
    // afterwards. Reading is not recorded in calls.
    PlexAuthStatus authStatus() const override { return auth; }
    ActiveMediaSource mediaSource() const override { return source; }
    SectionVisibility sectionVisibility() const override { return visibility; }
    bool isLocalMode() const override { return localMode; }
    MediaHomeContent homeContent() const override { return home; }
    bool isLoadingLibrary() const override { return loading; }
    std::optional<LibraryLoadError> libraryLoadError() const override { return loadError; }
    std::optional<QString> selectedServerName() const override { return serverName; }
    std::optional<QString> selectedLibraryTitle() const override { return libraryTitle; }
    QList<MediaServer> availableServers() const override { return servers; }
    QList<MediaAlbum> relatedAlbums() const override { return related; }
    QList<MediaStationRecommendation> queueStationRecommendations() const override { return recommendations; }
    QList<MediaTrack> visiblePlayQueue() const override { return queue; }
    std::optional<MediaTrack> currentTrack() const override { return current; }
    std::optional<QString> pendingPlaybackID() const override { return pendingID; }
    std::optional<QString> pendingPlaybackSource() const override { return pendingSource; }
    bool isQueueOperationInProgress() const override { return queueOperation; }
    bool isQueueReorderSyncInProgress() const override { return reorderSync; }
    bool isStationContinuationEnabled() const override { return stationContinuation; }
    bool canToggleStationContinuation() const override { return canToggleContinuation; }
    bool isShuffleEnabled() const override { return shuffle; }
    bool canGoToPreviousTrack() const override { return canPrevious; }
    bool canGoToNextTrack() const override { return canNext; }
    bool canShuffle() const override { return canShuffleQueue; }
    TrackMetadata nowPlaying() const override { return metadata; }
    PlaybackState playbackState() const override { return state; }
    double playbackProgress() const override { return progress; }
    double playbackPosition() const override { return position; }
    double playbackDuration() const override { return duration; }
    bool canSeek() const override { return seekable; }
    double playbackVolume() const override { return volume; }
    QString playbackErrorMessage() const override { return errorMessage; }
    QList<AudioOutputDevice> availableOutputDevices() const override { return devices; }
    std::optional<QString> selectedAudioOutputDeviceUID() const override { return selectedDevice; }

    // Records the source in its text form and leaves the source field alone, so mediaSource()
    // still answers with the old value.
    void setMediaSource(ActiveMediaSource value) override { calls << u"setMediaSource "_qs + toString(value); }
    void beginPlexLogin() override { calls << u"beginPlexLogin"_qs; }
    void reopenBrowser() override { calls << u"reopenBrowser"_qs; }
    void configureLocalFiles() override { calls << u"configureLocalFiles"_qs; }
    void selectServer(const QString &id) override { calls << u"selectServer "_qs + id; }
    void refreshCurrentLibraryContent() override { calls << u"refreshCurrentLibraryContent"_qs; }
    void refreshServersAndLibraries() override { calls << u"refreshServersAndLibraries"_qs; }
    void dismissLibraryLoadError() override { calls << u"dismissLibraryLoadError"_qs; }
    // The second word is the starting track, or a dash if none is given: album 7 from its
    // beginning is recorded as "playAlbum 7 -".
    void playAlbum(const MediaAlbum &album, std::optional<QString> from) override
    {
        calls << u"playAlbum "_qs + album.id + u' ' + from.value_or(u"-"_qs);
    }
    // The flag becomes the last word: album 7 gives "enqueueAlbum 7 next" or "enqueueAlbum 7 end".
    void enqueueAlbum(const MediaAlbum &album, bool next) override { calls << enqueue(u"Album"_qs, album.id, next); }
    void playPlaylist(const MediaPlaylist &playlist) override { calls << u"playPlaylist "_qs + playlist.id; }
    void enqueuePlaylist(const MediaPlaylist &playlist, bool next) override
    {
        calls << enqueue(u"Playlist"_qs, playlist.id, next);
    }
    void playStation(const MediaStation &station) override { calls << u"playStation "_qs + station.id; }
    void enqueueStation(const MediaStation &station, bool next) override
    {
        calls << enqueue(u"Station"_qs, station.id, next);
    }
    void playStationRecommendation(const MediaStationRecommendation &recommendation) override
    {
        // A recommendation's id comes from a method, unlike the plain id field of albums,
        // playlists and stations.
        calls << u"playStationRecommendation "_qs + recommendation.id();
    }
    void enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool next) override
    {
        calls << enqueue(u"StationRecommendation"_qs, recommendation.id(), next);
    }
    void togglePlayback() override { calls << u"togglePlayback"_qs; }
    void advanceToNextTrack() override { calls << u"advanceToNextTrack"_qs; }
    void goToPreviousTrack() override { calls << u"goToPreviousTrack"_qs; }
    // QString::number keeps six significant digits, so 0.25 is recorded as "0.25" but a third as
    // "0.333333". Expected strings have to be written in that form.
    void seekToProgress(double value) override { calls << u"seekToProgress "_qs + QString::number(value); }
    // Only recorded: isShuffleEnabled() keeps its value, so a test of the switched look sets
    // shuffle and publishes.
    void toggleShuffle() override { calls << u"toggleShuffle"_qs; }
    void setPlaybackVolume(double value) override { calls << u"setPlaybackVolume "_qs + QString::number(value); }
    void selectAudioOutputDevice(std::optional<QString> uid) override
    {
        calls << u"selectAudioOutputDevice "_qs + uid.value_or(u"-"_qs);
    }
    void refreshAvailableOutputDevices() override { calls << u"refreshAvailableOutputDevices"_qs; }
    void selectPlayQueueTrack(const QString &id) override { calls << u"selectPlayQueueTrack "_qs + id; }
    void removePlayQueueTrack(const QString &id) override { calls << u"removePlayQueueTrack "_qs + id; }
    void toggleStationContinuation() override { calls << u"toggleStationContinuation"_qs; }
    void clearUpcomingPlayQueueTracks() override { calls << u"clearUpcomingPlayQueueTracks"_qs; }
    // For local tracks only their number is kept, so a test cannot tell from calls which tracks
    // were passed or in what order.
    void playLocalTracks(QList<MediaTrack> tracks) override { calls << u"playLocalTracks %1"_qs.arg(tracks.size()); }
    void insertLocalTracksNext(QList<MediaTrack> tracks) override
    {
        calls << u"insertLocalTracksNext %1"_qs.arg(tracks.size());
    }
    void appendLocalTracks(QList<MediaTrack> tracks) override
    {
        calls << u"appendLocalTracks %1"_qs.arg(tracks.size());
    }
    // Shares ownership with the caller, so the service lives on while a view still uses it, even
    // if the field is replaced.
    std::shared_ptr<MediaService> mediaService() const override { return searchService; }
    void playTracks(const QList<MediaTrack> &tracks, std::optional<QString> start) override
    {
        // Number first, then the track to start with: three tracks from t2 give "playTracks 3 t2",
        // and no start gives a dash.
        calls << u"playTracks %1 "_qs.arg(tracks.size()) + start.value_or(u"-"_qs);
    }
    void enqueueTracks(const QList<MediaTrack> &tracks, bool next) override
    {
        // Only the first track's id is recorded. The check for an empty list keeps first() from
        // being called on it. The entry then has two spaces in a row, "enqueueTracks  end".
        calls << enqueue(u"Tracks"_qs, tracks.isEmpty() ? QString() : tracks.first().id, next);
    }
    void movePlayQueueTrack(const QString &id, std::optional<QString> before) override
    {
        // Moving a before b is recorded as "movePlayQueueTrack a b", and a dash means that no
        // following track was named. The queue itself keeps its order.
        calls << u"movePlayQueueTrack "_qs + id + u' ' + before.value_or(u"-"_qs);
    }

    // Publishes every part, as the stores do after a change.
    void publish()
    {
        // All parts are reported, whichever field changed, so a test need not know which signal
        // belongs to it. Directly connected slots run inside this call, so every field has to be
        // set before it.
        Q_EMIT signInChanged();
        Q_EMIT settingsChanged();
        Q_EMIT libraryChanged();
        Q_EMIT queueChanged();
        Q_EMIT playerChanged();
    }

private:
    // Builds the text for all enqueue operations, so their entries share one form: the kind joined
    // to the verb, the id, then next or end.
    static QString enqueue(const QString &kind, const QString &id, bool next)
    {
        return u"enqueue"_qs + kind + u' ' + id + (next ? u" next"_qs : u" end"_qs);
    }
};

} // namespace lunavo::testing
