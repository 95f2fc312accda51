#pragma once

#include "core/Clock.h"
#include "core/PlexRecords.h"
#include "core/Records.h"
#include "core/StoreContext.h"
#include "platform/MediaPlayer.h"
#include "platform/NowPlayingCenter.h"
#include "playback/ConnectionWatch.h"
#include "playback/DurationResolver.h"
#include "playback/LoudnessResolver.h"
#include "playback/NextTrackPrebuffer.h"
#include "playback/NowPlayingPublisher.h"
#include "playback/PlaybackDiagnostics.h"
#include "playback/PlaybackEngineDelegate.h"
#include "playback/PlaybackFailures.h"
#include "playback/PlaybackStateMachine.h"
#include "playback/PlaybackTypes.h"
#include "playback/PlaybackVolume.h"
#include "playback/PlayerObservers.h"
#include "playback/SeekTimeline.h"
#include "playback/StallRecovery.h"
#include "playback/StallWatchdog.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <memory>
#include <optional>

class QNetworkAccessManager;
namespace lunavo {

// The program's single audio player: plays one track at a time from its stream URL,
// prebuffers the next one, resolves durations, seeks and recovers from stalls, and
// publishes what the panel, the status item and the timeline tracker show.
class PlaybackEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        lunavo::PlaybackState playbackState READ playbackState WRITE setPlaybackState NOTIFY playbackStateChanged)
    Q_PROPERTY(double playbackPosition READ playbackPosition NOTIFY playbackPositionChanged)
    Q_PROPERTY(double playbackDuration READ playbackDuration NOTIFY playbackDurationChanged)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY canSeekChanged)
    Q_PROPERTY(double playbackVolume READ playbackVolume NOTIFY playbackVolumeChanged)
    Q_PROPERTY(double playbackProgress READ playbackProgress NOTIFY playbackProgressChanged)
    Q_PROPERTY(QString playbackErrorMessage READ playbackErrorMessage NOTIFY playbackErrorMessageChanged)

public:
    using PlaybackDurationSource = lunavo::PlaybackDurationSource;
    using ResolvedPlaybackDuration = lunavo::ResolvedPlaybackDuration;
    using LogicalPlaybackAnchor = lunavo::LogicalPlaybackAnchor;
    using PendingDeferredSeek = lunavo::PendingDeferredSeek;

    // Plays through the desktop's sound server and publishes now playing over MPRIS.
    explicit PlaybackEngine(StoreContext &context, QObject *parent = nullptr);
    // Plays through `platform`, with every timer on `clock`; `nowPlayingCenter` may be none.
    PlaybackEngine(StoreContext &context, std::shared_ptr<MediaPlatform> platform, Clock &clock,
                   std::shared_ptr<NowPlayingCenter> nowPlayingCenter = nullptr, QObject *parent = nullptr);
    ~PlaybackEngine() override;

    // Published state.
    PlaybackState playbackState() const { return m_playbackState; }
    // Direct assignment: publishes without a delegate report (the queue manager's `stopped`).
    void setPlaybackState(PlaybackState state);
    const TrackMetadata &nowPlaying() const { return m_nowPlaying; }
    double playbackPosition() const { return m_playbackPosition; }
    double playbackDuration() const { return m_playbackDuration; }
    const std::optional<double> &pendingSeekProgress() const { return m_pendingSeekProgress; }
    bool canSeek() const { return m_canSeek; }
    double playbackVolume() const { return m_volume.userVolume(); }
    double playbackProgress() const;
    // Why the current track cannot play (no sound output), or which track could not be
    // played; empty once playback succeeds (a failed track's notice lasts through the track
    // the queue went on to).
    const QString &playbackErrorMessage() const { return m_playbackErrorMessage; }

    const std::optional<MediaTrack> &currentTrack() const { return m_currentTrack; }
    void setCurrentTrack(std::optional<MediaTrack> track) { m_currentTrack = std::move(track); }
    bool isPlaybackRequested() const { return m_isPlaybackRequested; }
    // The track ended and no track was started since, nor a pause at the end of the queue.
    bool awaitsNextTrack() const { return m_hasCompletedCurrentTrack && isCurrentTrackCommitted(); }

    PlaybackEngineDelegate *delegate() const { return m_delegate; }
    // Everything the engine reports upward goes to its delegate, set by its owner; the owner
    // clears it (none) before the delegate goes.
    void setDelegate(PlaybackEngineDelegate *delegate) { m_delegate = delegate; }
    // The network access the now-playing artwork is fetched with; the engine makes its own
    // when none is given.
    void setNetworkAccessManager(QNetworkAccessManager *network)
    {
        m_nowPlayingPublisher.setNetworkAccessManager(network);
    }

    QCoro::Task<> playCurrentTrack(TrackStart start = TrackStart::play);
    void preparePreviewTrack(MediaTrack track);
    void prebufferNextTrack(std::optional<MediaTrack> track);
    void updateNowPlaying(const MediaTrack &track);
    void togglePlayback();
    void stopPlayback();
    void resetForNewTrack();
    void pauseAtEndOfQueue();
    void seekToProgress(double progress);
    // Tries the server of a track whose connection was lost at once (after the library
    // reached the server again, say); nothing when no track waits for its server.
    void retryLostConnection() { m_connectionWatch.tryNow(); }
    bool isWaitingForConnection() const { return m_connectionWatch.isWatching(); }
    void setPlaybackVolume(double volume);
    void setLoudnessLevelingEnabled(bool enabled);
    void setFallbackLoudnessGainDecibels(int decibels);
    void setAudioOutputDevice(std::optional<QString> uid);
    void clearLoudnessCache();

    // Read-only views for diagnostics and tests.
    const std::optional<ResolvedPlaybackDuration> &resolvedPlaybackDuration() const { return m_duration.resolved(); }
    const std::optional<QString> &prebufferedTrackID() const { return m_prebuffer.trackID(); }
    Player *player() const { return m_player.get(); }
    int bufferingRetryCount() const { return m_watchdog.rebuildCount(); }
    const std::optional<PendingDeferredSeek> &pendingDeferredSeek() const { return m_seek.deferredSeek(); }
    const std::optional<LogicalPlaybackAnchor> &logicalPlaybackAnchor() const { return m_seek.currentAnchor(); }
    const std::optional<double> &currentTransportStartSeconds() const { return m_seek.transportStart(); }
    bool hasDeferredBufferingTransition() const { return m_watchdog.isGraceArmed(); }
    bool hasBufferingRetryTimer() const { return m_watchdog.isRebuildArmed(); }
    QUuid currentPlaybackToken() const { return m_currentPlaybackToken; }
    const std::optional<QUrl> &nowPlayingArtwork() const { return m_nowPlayingPublisher.artwork(); }

    static inline const QString noSoundOutputMessage = QStringLiteral("No sound output is available.");
    // The notice for a track that cannot be played.
    static QString couldNotPlayMessage(const QString &title)
    {
        return QStringLiteral("Could not play \u201C%1\u201D.").arg(title);
    }

Q_SIGNALS:
    // Every assignment of a published property emits, changed or not.
    void playbackStateChanged();
    void nowPlayingChanged();
    void playbackPositionChanged();
    void playbackDurationChanged();
    void pendingSeekProgressChanged();
    void canSeekChanged();
    void playbackVolumeChanged();
    void playbackProgressChanged();
    void playbackErrorMessageChanged();

private:
    // Publishing.
    void publishState(PlaybackState state);
    void publishPosition(double position);
    void publishDuration(double duration);
    void publishPendingSeekProgress(std::optional<double> progress);
    void publishCanSeek(bool canSeek);
    void publishPlaybackErrorMessage(QString message);

    // State machine.
    void transitionPlaybackState(PlaybackState state);
    void synchronizePlaybackState(TimeControlStatus status);
    void applyPlaybackEvent(PlaybackEvent event);
    void handlePlaybackEnded();
    // The player holds the item of the newest preparation. While a newer one waits for its
    // loudness factor, the player still holds the track before's item, and nothing that item
    // reports (its end, readiness, stalls, time) is the current track's.
    bool isCurrentTrackCommitted() const { return m_committedPreparationID == m_playbackPreparationID; }
    void invalidatePendingSeek();
    QString activeTrackIDForDiagnostics() const;

    // What the player reports.
    void handlePlayerItemStatus(std::shared_ptr<PlayerItem> item, PlayerItemStatus status);
    void pauseForMissingSoundOutput();
    void pauseWithMessage(QString message, std::optional<QString> failedTrackID = std::nullopt);
    void failCurrentTrack(const QString &reason);
    void clearPlaybackErrorMessage();
    void handleTick(double seconds);
    void installItem(std::shared_ptr<PlayerItem> item, float volume);
    void followWithNextItem(const std::shared_ptr<PlayerItem> &item);
    Player *playerPlaying(const QString &trackID) const;

    // Preparation.
    QCoro::Task<bool> preparePlayer(MediaTrack track);
    void applyAudioOutputDevice(Player *player);

    // Duration.
    void updatePlaybackTiming(const std::shared_ptr<PlayerItem> &item, const MediaTrack &track,
                              const QUuid &playbackToken);
    void setResolvedPlaybackDuration(ResolvedPlaybackDuration candidate, const QString &itemID,
                                     const QUuid &playbackToken);
    void startDurationResolution(const std::shared_ptr<PlayerItem> &item, const MediaTrack &track);
    void durationLoaded(const DurationResolver::Ticket &ticket, const std::shared_ptr<PlayerItem> &item, double seconds,
                        const QString &itemID);
    void durationSettled();

    // Seeking and position.
    void performSeek(double progress, ResolvedPlaybackDuration duration, Player *player);
    void applyPendingSeekIfNeeded();
    void queueSeek(double progress);
    bool isCurrentItemSeekable() const;
    SeekConditions seekConditions() const;
    playback::PlaybackLineContext lineContext() const;

    // Stall recovery and a lost server (PlaybackEngineRecovery.cpp).
    void scheduleBufferingRetryIfNeeded();
    // For the stall timer armed for `armedFor`; none: for whatever plays.
    StallState stallState(const std::optional<StallRecovery::Target> &armedFor = std::nullopt) const;
    // A fresh item for the current track (or `item`, already loaded), resumed at the position.
    void rebuildPlayerItem(const QString &trackID, const QUrl &streamURL, std::shared_ptr<PlayerItem> item = nullptr);
    std::optional<ConnectionWatch::Ticket> connectionTicket() const;
    void connectionRestored(std::shared_ptr<PlayerItem> item);
    void connectionRefusedTrack(std::shared_ptr<PlayerItem> item);
    void reconnectAttemptFailed();
    float reconnectVolume() const;
    void reportLostConnection();

    // Now-playing information and remote commands.
    void refreshNowPlayingInfo();
    void clearNowPlayingInfo();
    NowPlayingSnapshot nowPlayingSnapshot() const;
    void forwardRemoteRequest(RemoteRequest request, double value);

    // The engine as its parts see it: each part's host interface, answered by the engine's own
    // functions (defined in PlaybackEngine.cpp).
    class Parts;

    StoreContext &m_context;
    std::shared_ptr<MediaPlatform> m_platform;
    Clock &m_clock;
    std::unique_ptr<Parts> m_parts;
    LoudnessResolver m_loudness;
    NextTrackPrebuffer m_prebuffer;
    DurationResolver m_duration;
    PlaybackVolume m_volume;
    SeekTimeline m_seek;
    StallWatchdog m_watchdog;
    ConnectionWatch m_connectionWatch;
    StallRecovery m_recovery;
    NowPlayingPublisher m_nowPlayingPublisher;
    PlayerObservers m_observers;

    PlaybackState m_playbackState = PlaybackState::paused;
    TrackMetadata m_nowPlaying = TrackMetadata::placeholder();
    double m_playbackPosition = 0;
    double m_playbackDuration = 0;
    std::optional<double> m_pendingSeekProgress;
    bool m_canSeek = false;
    QString m_playbackErrorMessage;
    PlaybackEngineDelegate *m_delegate = nullptr;

    std::unique_ptr<Player> m_player;
    int m_playbackPreparationID = 0;
    // The preparation whose item the player holds; behind m_playbackPreparationID while a
    // newer preparation waits for its loudness factor.
    int m_committedPreparationID = 0;
    // How long the error message lasts.
    FailureNotice m_failureNotice;
    bool m_isPlaybackRequested = false;
    QUuid m_currentPlaybackToken = QUuid::createUuid();
    bool m_hasCompletedCurrentTrack = false;
    std::optional<MediaTrack> m_currentTrack;
    // The track of the committed preparation, whose item the player holds: the volume follows
    // its loudness factor while a newer preparation waits for its own.
    std::optional<MediaTrack> m_playerTrack;
};

} // namespace lunavo
