#include "PlaybackEngine.h"

// The engine coordinates: the state machine, the observation of the player, the prepare
// sequence and every publish live here, and so does the state each part reads (position,
// duration, playback token, preparation id, current track); the rebuild after a stall or a
// lost server is in PlaybackEngineRecovery.cpp. Its parts each own one concern:
// LoudnessResolver, NextTrackPrebuffer, DurationResolver, SeekTimeline, StallWatchdog and
// NowPlayingPublisher.

#include "core/Log.h"
#include "core/Task.h"
#include "platform/GstMediaPlatform.h"
#include "platform/MprisNowPlayingCenter.h"
#include "playback/PlaybackDiagnostics.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>

namespace lunavo {

using namespace playback;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

PlaybackEngine::PlaybackEngine(StoreContext &context, QObject *parent)
    : PlaybackEngine(context, std::make_shared<GstMediaPlatform>(Clock::system()), Clock::system(),
                     std::make_shared<MprisNowPlayingCenter>(), parent)
{
}

// What each part asks of the engine, and the engine function that answers it.
class PlaybackEngine::Parts final : public NextTrackPrebuffer::Host,
                                    public DurationResolver::Listener,
                                    public PlaybackVolume::Players,
                                    public ConnectionWatch::Host,
                                    public StallRecovery::Host,
                                    public NowPlayingPublisher::Source,
                                    public PlayerObservers::Events {
public:
    explicit Parts(PlaybackEngine &engine) : m_engine(engine) {}

    // NextTrackPrebuffer
    float playerVolume(float loudnessFactor) const override { return m_engine.m_volume.playerVolume(loudnessFactor); }
    void prebufferedItemChanged(const std::shared_ptr<PlayerItem> &item) override { m_engine.followWithNextItem(item); }

    // DurationResolver
    void durationLoaded(const DurationResolver::Ticket &ticket, const std::shared_ptr<PlayerItem> &item, double seconds,
                        const QString &itemID) override
    {
        m_engine.durationLoaded(ticket, item, seconds, itemID);
    }
    void durationLookupGaveUp() override { m_engine.durationSettled(); }

    // PlaybackVolume
    Player *playerPlaying(const QString &trackID) const override { return m_engine.playerPlaying(trackID); }

    // ConnectionWatch
    std::optional<ConnectionWatch::Ticket> currentTicket() const override { return m_engine.connectionTicket(); }
    float attemptVolume() const override { return m_engine.reconnectVolume(); }
    void serverReachable(std::shared_ptr<PlayerItem> item) override { m_engine.connectionRestored(std::move(item)); }
    void reconnectAttemptFailed() override { m_engine.reconnectAttemptFailed(); }
    void streamRefused(std::shared_ptr<PlayerItem> item) override { m_engine.connectionRefusedTrack(std::move(item)); }

    // StallRecovery
    StallState stallStateFor(const std::optional<StallRecovery::Target> &target) const override
    {
        return m_engine.stallState(target);
    }
    void showBuffering() override { m_engine.transitionPlaybackState(PlaybackState::buffering); }
    void rebuildStalledItem(const QString &trackID, const QUrl &streamURL) override
    {
        m_engine.rebuildPlayerItem(trackID, streamURL);
    }
    void failStalledTrack(const QString &reason) override { m_engine.failCurrentTrack(reason); }
    void pauseForUnreachableServer(const QString &message) override { m_engine.pauseWithMessage(message); }
    void serverLost() override { m_engine.reportLostConnection(); }

    // NowPlayingPublisher
    NowPlayingSnapshot nowPlayingSnapshot() const override { return m_engine.nowPlayingSnapshot(); }
    void remoteRequested(RemoteRequest request, double value) override
    {
        m_engine.forwardRemoteRequest(request, value);
    }

    // PlayerObservers
    void itemEnded() override { m_engine.handlePlaybackEnded(); }
    void itemStatusChanged(std::shared_ptr<PlayerItem> item, PlayerItemStatus status) override
    {
        m_engine.handlePlayerItemStatus(std::move(item), status);
    }
    void timeControlStatusChanged(TimeControlStatus status) override { m_engine.synchronizePlaybackState(status); }
    void timeAdvanced(double seconds) override { m_engine.handleTick(seconds); }

private:
    PlaybackEngine &m_engine;
};

PlaybackEngine::PlaybackEngine(StoreContext &context, std::shared_ptr<MediaPlatform> platform, Clock &clock,
                               std::shared_ptr<NowPlayingCenter> nowPlayingCenter, QObject *parent)
    : QObject(parent), m_context(context), m_platform(std::move(platform)), m_clock(clock),
      m_parts(std::make_unique<Parts>(*this)), m_loudness(context),
      m_prebuffer(*m_platform, clock, m_loudness, *m_parts), m_duration(*m_platform, clock, *m_parts),
      m_volume(m_loudness, m_prebuffer, *m_parts), m_watchdog(clock), m_connectionWatch(*m_platform, clock, *m_parts),
      m_recovery(m_watchdog, m_connectionWatch, *m_parts), m_nowPlayingPublisher(std::move(nowPlayingCenter), *m_parts),
      m_observers(this, *m_parts)
{
    m_nowPlayingPublisher.volumeChanged(m_volume.userVolume());
}

// The player starts the prebuffered item where the current one ends.
void PlaybackEngine::followWithNextItem(const std::shared_ptr<PlayerItem> &item)
{
    if (m_player)
        m_player->setNextItem(item);
}

Player *PlaybackEngine::playerPlaying(const QString &trackID) const
{
    return m_playerTrack && m_playerTrack->id == trackID ? m_player.get() : nullptr;
}

PlaybackEngine::~PlaybackEngine()
{
    m_connectionWatch.stop();
    m_watchdog.stop();
    m_prebuffer.clear();
    m_duration.cancel();
    m_observers.stop(m_player.get());
}

// Publishing. Every assignment emits, changed or not; all of them happen here.

void PlaybackEngine::publishState(PlaybackState state)
{
    m_playbackState = state;
    Q_EMIT playbackStateChanged();
}

void PlaybackEngine::setPlaybackState(PlaybackState state) { publishState(state); }

void PlaybackEngine::publishPosition(double position)
{
    m_playbackPosition = position;
    Q_EMIT playbackPositionChanged();
    Q_EMIT playbackProgressChanged();
}

void PlaybackEngine::publishDuration(double duration)
{
    m_playbackDuration = duration;
    Q_EMIT playbackDurationChanged();
    Q_EMIT playbackProgressChanged();
}

void PlaybackEngine::publishPendingSeekProgress(std::optional<double> progress)
{
    m_pendingSeekProgress = progress;
    Q_EMIT pendingSeekProgressChanged();
    Q_EMIT playbackProgressChanged();
}

void PlaybackEngine::publishCanSeek(bool canSeek)
{
    m_canSeek = canSeek;
    Q_EMIT canSeekChanged();
}

void PlaybackEngine::publishPlaybackErrorMessage(QString message)
{
    m_playbackErrorMessage = std::move(message);
    Q_EMIT playbackErrorMessageChanged();
}

void PlaybackEngine::clearPlaybackErrorMessage()
{
    m_failureNotice.clear();
    if (!m_playbackErrorMessage.isEmpty())
        publishPlaybackErrorMessage(QString());
}

double PlaybackEngine::playbackProgress() const
{
    return SeekTimeline::progress(m_pendingSeekProgress, m_playbackPosition, m_playbackDuration);
}

// The state machine: the user's request and the player's time-control status give the state.

void PlaybackEngine::transitionPlaybackState(PlaybackState state)
{
    if (state == m_playbackState)
        return;
    // Sound ends what the message said: a track sounds again, whichever it is.
    if (state == PlaybackState::playing)
        clearPlaybackErrorMessage();
    publishState(state);
    refreshNowPlayingInfo();
    if (m_delegate)
        m_delegate->playbackEngineDidChangeState(this, state);
}

void PlaybackEngine::synchronizePlaybackState(TimeControlStatus status)
{
    switch (status) {
    case TimeControlStatus::playing: applyPlaybackEvent(PlaybackEvent::playerPlaying); return;
    case TimeControlStatus::waitingToPlayAtSpecifiedRate: applyPlaybackEvent(PlaybackEvent::playerWaiting); return;
    case TimeControlStatus::paused: applyPlaybackEvent(PlaybackEvent::playerPaused); return;
    }
}

// The step the state machine takes for `event`, carried out in its order.
void PlaybackEngine::applyPlaybackEvent(PlaybackEvent event)
{
    // While the current track waits for its loudness factor, the item the player holds is not
    // its: the track has no item that could be ready.
    const auto item = m_player && isCurrentTrackCommitted() ? m_player->currentItem() : nullptr;
    const PlaybackStep step = reducePlaybackState({m_playbackState, m_isPlaybackRequested,
                                                   item && item->status() == PlayerItemStatus::readyToPlay},
                                                  event);
    if (step.cancelGrace)
        m_watchdog.cancelGrace();
    if (step.cancelStallTimer)
        m_watchdog.cancelRebuild();
    if (step.resetRebuilds)
        m_watchdog.resetRebuilds();
    if (step.state)
        transitionPlaybackState(*step.state);
    if (step.armGrace)
        m_recovery.armGrace();
    if (step.armStallTimer)
        scheduleBufferingRetryIfNeeded();
}

void PlaybackEngine::togglePlayback()
{
    if (!m_player)
        return;
    if (m_playbackState == PlaybackState::playing || m_playbackState == PlaybackState::buffering) {
        m_isPlaybackRequested = false;
        m_watchdog.cancelRebuild();
        m_player->pause();
        // Paused while the server is out of reach: it does not start again behind the user's back.
        m_connectionWatch.stop();
        transitionPlaybackState(PlaybackState::paused);
    } else if (m_connectionWatch.isWatching()) {
        // The server was out of reach: it is tried now, and the track resumes if it answers.
        m_isPlaybackRequested = true;
        transitionPlaybackState(PlaybackState::buffering);
        m_connectionWatch.tryNow();
    } else {
        m_isPlaybackRequested = true;
        const auto item = m_player->currentItem();
        if (m_hasCompletedCurrentTrack || !isCurrentTrackCommitted()) {
            // The track ended and the queue is finding or preparing the next one, paused, or the
            // current track waits for its loudness factor: it starts once its item is in the
            // player, at its own volume; neither the track that ended nor the item the player
            // still holds (one that failed, say) is started meanwhile.
            transitionPlaybackState(PlaybackState::buffering);
        } else if (item && item->status() == PlayerItemStatus::failed && m_currentTrack) {
            // A failed item never plays; a fresh one opens the stream and the output again (the
            // file may be back, a sound server may be up now).
            m_watchdog.resetRebuilds();
            rebuildPlayerItem(m_currentTrack->id, m_currentTrack->streamURL);
        } else {
            m_player->play();
            synchronizePlaybackState(m_player->timeControlStatus());
        }
    }
    refreshNowPlayingInfo();
}

void PlaybackEngine::stopPlayback()
{
    // A preparation still waiting for its loudness factor must not bring a player back.
    ++m_playbackPreparationID;
    m_connectionWatch.stop();
    if (m_player)
        m_player->pause();
    invalidatePendingSeek();
    m_observers.stop(m_player.get());
    m_watchdog.stop();
    m_watchdog.forgetProgress();
    m_player.reset();
    m_playerTrack.reset();
    m_prebuffer.clear();
    m_duration.cancel();
    m_duration.setResolved(std::nullopt);
    m_seek.reset();
    m_hasCompletedCurrentTrack = false;
    publishCanSeek(false);
    refreshNowPlayingInfo();
}

void PlaybackEngine::resetForNewTrack()
{
    stopPlayback();
    m_currentTrack.reset();
    m_nowPlaying = TrackMetadata::placeholder();
    Q_EMIT nowPlayingChanged();
    m_isPlaybackRequested = false;
    publishState(PlaybackState::stopped);
    clearPlaybackErrorMessage();
    publishPosition(0);
    publishDuration(0);
    m_duration.setResolved(std::nullopt);
    m_seek.reset();
    publishCanSeek(false);
    clearNowPlayingInfo();
}

void PlaybackEngine::pauseAtEndOfQueue()
{
    if (m_player)
        m_player->pause();
    m_isPlaybackRequested = false;
    m_watchdog.stop();
    // The queue has answered this end: played again, the track's next end is reported again.
    m_hasCompletedCurrentTrack = false;
    if (m_playbackDuration > 0)
        publishPosition(m_playbackDuration);
    publishCanSeek(isCurrentItemSeekable());
    transitionPlaybackState(PlaybackState::paused);
    refreshNowPlayingInfo();
}

void PlaybackEngine::invalidatePendingSeek()
{
    m_seek.invalidate();
    publishPendingSeekProgress(std::nullopt);
}

void PlaybackEngine::handlePlaybackEnded()
{
    // The end of the track before, while the current one is prepared: the queue is already on
    // the current track, and going on from it would skip it.
    if (m_hasCompletedCurrentTrack || !isCurrentTrackCommitted())
        return;
    m_hasCompletedCurrentTrack = true;
    // An end may come after the user paused: the output still sounded out what it had sent.
    // The queue goes on as at any end, and starts the next track as the user last asked.
    if (m_delegate)
        m_delegate->playbackEngineDidFinishTrack(this);
}

QString PlaybackEngine::activeTrackIDForDiagnostics() const
{
    if (m_currentTrack)
        return m_currentTrack->reportingKey();
    return m_nowPlaying.trackName;
}

void PlaybackEngine::updateNowPlaying(const MediaTrack &track)
{
    m_nowPlaying = TrackMetadata::fromTrack(track);
    Q_EMIT nowPlayingChanged();
    m_nowPlayingPublisher.trackChanged(track);
}

// What the player and its item report.

void PlaybackEngine::handlePlayerItemStatus(std::shared_ptr<PlayerItem> item, PlayerItemStatus status)
{
    if (!m_player || m_player->currentItem() != item)
        return;
    if (status == PlayerItemStatus::failed)
        publishCanSeek(false);
    switch (reactionToItemStatus(status, item->failure(), isCurrentTrackCommitted())) {
    case ItemStatusReaction::ready:
        if (!m_currentTrack)
            return;
        updatePlaybackTiming(item, *m_currentTrack, m_currentPlaybackToken);
        publishCanSeek(isCurrentItemSeekable());
        applyPendingSeekIfNeeded();
        applyPlaybackEvent(PlaybackEvent::itemReady);
        return;
    case ItemStatusReaction::pauseForNoSoundOutput: pauseForMissingSoundOutput(); return;
    case ItemStatusReaction::failTrack: failCurrentTrack(item->errorMessage()); return;
    case ItemStatusReaction::stall: applyPlaybackEvent(PlaybackEvent::itemStalled); return;
    case ItemStatusReaction::none: return;
    }
}

// Retrying does not open an output that is not there: playback pauses and says why, and
// Play tries again.
void PlaybackEngine::pauseForMissingSoundOutput()
{
    logPlayback(pausedLine(m_currentTrack ? m_currentTrack->title : m_nowPlaying.trackName, noSoundOutputMessage));
    pauseWithMessage(noSoundOutputMessage);
}

// Playback no longer asks for sound: it pauses on the current track and shows `message`,
// which names `failedTrackID` when it tells of a track that could not be played.
void PlaybackEngine::pauseWithMessage(QString message, std::optional<QString> failedTrackID)
{
    m_isPlaybackRequested = false;
    m_watchdog.stop();
    if (m_player)
        m_player->pause();
    m_failureNotice.shown(std::move(failedTrackID));
    publishPlaybackErrorMessage(std::move(message));
    transitionPlaybackState(PlaybackState::paused);
    refreshNowPlayingInfo();
}

// Rebuilding does not mend a stream that is not there or is no audio: playback stops on the
// track at once and says which track could not be played. When the track was asked to play,
// the delegate lets the queue go on; the notice stays while the track the queue goes on to
// loads, and goes when it sounds.
void PlaybackEngine::failCurrentTrack(const QString &reason)
{
    const QString title = m_currentTrack ? m_currentTrack->title : m_nowPlaying.trackName;
    logPlayback(couldNotPlayLine(title, reason));
    const bool wasRequested = m_isPlaybackRequested;
    const int preparationID = m_playbackPreparationID;
    pauseWithMessage(couldNotPlayMessage(title), m_currentTrack ? std::optional(m_currentTrack->id) : std::nullopt);
    m_failureNotice.keepThrough(preparationID + 1);
    if (m_delegate && wasRequested)
        m_delegate->playbackEngineDidFailTrack(this);
    // Nothing went on: the next track asked for ends the notice.
    if (m_playbackPreparationID == preparationID)
        m_failureNotice.keepNoLonger();
}

void PlaybackEngine::handleTick(double seconds)
{
    // The time of the track before, while the current one is prepared, is not its position.
    if (!isCurrentTrackCommitted())
        return;
    if (std::isfinite(seconds) && !m_pendingSeekProgress) {
        const double position = m_seek.logicalPosition(seconds, m_playbackDuration);
        if (const auto line = overrunLine(lineContext(), seconds, position))
            logPlayback(*line);
        if (position > m_playbackPosition + 0.1) {
            m_watchdog.noteProgress();
            applyPlaybackEvent(PlaybackEvent::progressed);
        }
        publishPosition(position);
    }
    publishCanSeek(isCurrentItemSeekable());
    refreshNowPlayingInfo();
    if (m_delegate)
        m_delegate->playbackEngineDidUpdatePosition(this, m_playbackPosition, m_playbackDuration);
}

// Preparation: the loudness factor, then a fresh playback token, the item (the prebuffered one
// when it loaded at the same volume) and the duration lookup.

QCoro::Task<> PlaybackEngine::playCurrentTrack(TrackStart start)
{
    if (!m_currentTrack)
        co_return;
    const MediaTrack track = *m_currentTrack;
    updateNowPlaying(track);
    if (start == TrackStart::play)
        m_isPlaybackRequested = true;
    publishState(m_isPlaybackRequested ? PlaybackState::buffering : PlaybackState::paused);

    QPointer<PlaybackEngine> self(this);
    auto preparation = preparePlayer(track);
    const bool committed = co_await preparation;
    if (!self || !committed)
        co_return; // a newer preparation owns the player
    if (m_currentTrack && m_currentTrack->id == track.id) {
        // A pause given while the track was prepared holds.
        if (m_player && m_isPlaybackRequested)
            m_player->play();
        synchronizePlaybackState(m_player ? m_player->timeControlStatus()
                                          : TimeControlStatus::waitingToPlayAtSpecifiedRate);
    }
}

void PlaybackEngine::preparePreviewTrack(MediaTrack track)
{
    spawn(lcPlayback(), QStringLiteral("Preview preparation"),
          [self = QPointer<PlaybackEngine>(this), track]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto preparation = self->preparePlayer(track);
              const bool committed = co_await preparation;
              // Only its own preparation may mark playback as not requested.
              if (!self || !committed)
                  co_return;
              self->m_isPlaybackRequested = false;
              self->publishState(PlaybackState::paused);
          });
}

QCoro::Task<bool> PlaybackEngine::preparePlayer(MediaTrack track)
{
    const int preparationID = ++m_playbackPreparationID;
    m_currentTrack = track;
    const QUuid token = QUuid::createUuid();
    // A wait for the server of the track before ends here: its answer would act on this track.
    m_connectionWatch.stop();
    if (m_failureNotice.endsWithPreparation(preparationID))
        clearPlaybackErrorMessage();

    QPointer<PlaybackEngine> self(this);
    float loudnessFactor = 1.0f;
    for (;;) {
        // A loudness setting changed while the factor was looked up (leveling switched off
        // while the server was asked): the factor found may follow the old one, so it is looked
        // up again (from the cache by now).
        const quint64 volumeGeneration = m_volume.generation();
        auto loudness = m_loudness.factorFor(track);
        loudnessFactor = co_await loudness;
        if (!self || m_playbackPreparationID != preparationID)
            co_return false;
        if (m_volume.generation() == volumeGeneration)
            break;
    }

    m_committedPreparationID = preparationID;
    m_playerTrack = track;
    m_connectionWatch.stop();
    m_currentPlaybackToken = token;
    invalidatePendingSeek();
    m_duration.setResolved(std::nullopt);
    m_hasCompletedCurrentTrack = false;
    m_seek.startStream(transportStartSeconds(track.streamURL));
    publishCanSeek(false);
    m_watchdog.forgetProgress();
    m_watchdog.resetRebuilds();
    m_watchdog.cancelRebuild();

    if (m_delegate)
        m_delegate->playbackEngineWillPlayTrack(this, track);

    if (const auto line = transportStartLine(track.title, track.streamURL))
        logPlayback(*line);

    const float volume = m_volume.playerVolume(loudnessFactor);
    auto item = m_prebuffer.itemFor(track);
    installItem(item, volume);
    m_observers.observePlayer(*m_player);
    updatePlaybackTiming(item, track, token);
    startDurationResolution(item, track);
    co_return true;
}

// The volume is set before the item reaches the player: its first samples already sound at it.
void PlaybackEngine::installItem(std::shared_ptr<PlayerItem> item, float volume)
{
    m_observers.observeItem(item);
    if (m_player) {
        m_player->replaceCurrentItemAtVolume(item, volume);
    } else {
        m_player = m_platform->makePlayer(item, volume);
        m_player->setNextItem(m_prebuffer.item());
    }
    applyAudioOutputDevice(m_player.get());
}

void PlaybackEngine::prebufferNextTrack(std::optional<MediaTrack> track)
{
    // The current track is never its own next one.
    if (track && m_currentTrack && m_currentTrack->id == track->id)
        track.reset();
    m_prebuffer.request(std::move(track));
}

void PlaybackEngine::applyAudioOutputDevice(Player *player)
{
    if (!player)
        return;
    player->setAudioOutputDeviceUID(m_context.settingsStore().settings().playback.selectedAudioOutputDeviceUID);
}

void PlaybackEngine::setAudioOutputDevice(std::optional<QString> uid)
{
    if (m_player)
        m_player->setAudioOutputDeviceUID(std::move(uid));
}

// Volume: PlaybackVolume holds the user's volume and applies the product with the loudness factor.

void PlaybackEngine::setPlaybackVolume(double volume)
{
    if (!m_volume.setUserVolume(volume))
        return;
    Q_EMIT playbackVolumeChanged();
    m_nowPlayingPublisher.volumeChanged(m_volume.userVolume());
    m_volume.inputsChanged(m_playerTrack);
}

// While a newer track is prepared, the player still plays the track before: a change sounds
// at once, at that track's factor.
void PlaybackEngine::setLoudnessLevelingEnabled(bool enabled) { m_volume.setLevelingEnabled(enabled, m_playerTrack); }

void PlaybackEngine::setFallbackLoudnessGainDecibels(int decibels)
{
    m_volume.setFallbackGainDecibels(decibels, m_playerTrack);
}

void PlaybackEngine::clearLoudnessCache() { m_loudness.clearCache(); }

// Duration: which length the engine plays with, and whether a found one still belongs to the
// playback it was looked up for.

void PlaybackEngine::updatePlaybackTiming(const std::shared_ptr<PlayerItem> &item, const MediaTrack &track,
                                          const QUuid &playbackToken)
{
    const QString name = m_nowPlaying.trackName;
    publishPosition(m_seek.resumeTarget().value_or(0));
    const auto &service = m_context.mediaService();
    const auto starting = startingDuration(track.durationMilliseconds, service && service->analysesTrackDurations(),
                                           item->durationSeconds());
    if (starting) {
        setResolvedPlaybackDuration(*starting, track.reportingKey(), playbackToken);
    } else {
        publishDuration(0);
        m_duration.setResolved(std::nullopt);
    }
    logPlayback(startingDurationLine(name, starting));
    logPlayback(observedDurationLine(name, item->durationSeconds()));
    refreshNowPlayingInfo();
}

void PlaybackEngine::setResolvedPlaybackDuration(ResolvedPlaybackDuration candidate, const QString &itemID,
                                                 const QUuid &playbackToken)
{
    if (m_duration.offer(candidate, itemID, playbackToken, activeTrackIDForDiagnostics(), m_currentPlaybackToken))
        publishDuration(std::max(m_playbackPosition, candidate.seconds));
}

void PlaybackEngine::startDurationResolution(const std::shared_ptr<PlayerItem> &item, const MediaTrack &track)
{
    m_duration.start(item, track, DurationResolver::Ticket(m_playbackPreparationID, m_currentPlaybackToken));
}

void PlaybackEngine::durationLoaded(const DurationResolver::Ticket &ticket, const std::shared_ptr<PlayerItem> &item,
                                    double seconds, const QString &itemID)
{
    if (ticket.preparationID != m_playbackPreparationID || !m_player || m_player->currentItem() != item
        || !isUsable(seconds))
        return;
    setResolvedPlaybackDuration({seconds, PlaybackDurationSource::streamQuery}, itemID, ticket.playbackToken);
    publishPosition(SeekTimeline::clampedPosition(m_playbackPosition, m_playbackDuration));
    logPlayback(assetDurationLine(m_nowPlaying.trackName, seconds));
    durationSettled();
}

// The lookup found a length or gave up: the item may seek now, and a waiting seek may go.
void PlaybackEngine::durationSettled()
{
    publishCanSeek(isCurrentItemSeekable());
    applyPendingSeekIfNeeded();
    refreshNowPlayingInfo();
}

// Seeking and position.

PlaybackLineContext PlaybackEngine::lineContext() const
{
    return {m_nowPlaying.trackName, activeTrackIDForDiagnostics(), m_currentPlaybackToken,
            m_playbackDuration,     m_duration.resolved(),         m_seek.transportStart()};
}

SeekConditions PlaybackEngine::seekConditions() const
{
    // While the current track waits for its loudness factor it has no item yet.
    if (!isCurrentTrackCommitted())
        return {bool(m_player), false, false, std::nullopt};
    const auto item = m_player ? m_player->currentItem() : nullptr;
    return {bool(m_player), item && item->refusesSeeking(), m_canSeek, m_duration.resolved()};
}

void PlaybackEngine::seekToProgress(double progress)
{
    if (m_player && !isCurrentTrackCommitted()) {
        // The track waits for its loudness factor: the position and length shown are still the
        // track before's, and a seek asked against them would land elsewhere in this one.
        logPlayback(ignoredSeekLine(lineContext(), false));
        return;
    }
    // A weak length is looked up again for the seek; a stream that cannot seek is not asked.
    const auto item = m_player ? m_player->currentItem() : nullptr;
    if (m_duration.isWeak() && m_currentTrack && item && !item->refusesSeeking())
        startDurationResolution(item, *m_currentTrack);
    const SeekPlan plan = SeekTimeline::planSeek(seekConditions(), progress);
    switch (plan.action) {
    case SeekPlan::Action::ignore: logPlayback(ignoredSeekLine(lineContext(), m_canSeek)); return;
    case SeekPlan::Action::seek: performSeek(plan.progress, *m_duration.resolved(), m_player.get()); return;
    case SeekPlan::Action::wait:
        queueSeek(plan.progress);
        logPlayback(queuedSeekLine(lineContext(), plan.progress, m_player.get()));
        return;
    }
}

void PlaybackEngine::queueSeek(double progress)
{
    m_seek.queue(progress, activeTrackIDForDiagnostics(), m_currentPlaybackToken);
    publishPendingSeekProgress(progress);
}

void PlaybackEngine::performSeek(double progress, ResolvedPlaybackDuration duration, Player *player)
{
    const double time = SeekTimeline::planSeekTarget(progress, duration.seconds);
    const int seekID = m_seek.beginSeek();
    logPlayback(seekRequestLine(QStringLiteral("Seeking"), lineContext(), progress, duration, player));
    m_seek.dropDeferredSeek();
    publishPendingSeekProgress(progress);
    publishPosition(std::min(time > 0 ? time : 0.0, m_playbackDuration));

    m_observers.seek(*player, time, [this, seekID](bool finished, Player *seekingPlayer) {
        if (!m_seek.isCurrentSeek(seekID))
            return;
        const double raw = seekingPlayer ? seekingPlayer->currentTimeSeconds() : kNaN;
        // A seek that did not finish left the player where it was: anchoring the target to
        // that time would shift every later position.
        if (finished && std::isfinite(raw))
            m_seek.anchor(m_playbackPosition, raw);
        const auto item = seekingPlayer ? seekingPlayer->currentItem() : nullptr;
        logPlayback(seekCompletedLine(lineContext(), m_playbackPosition, raw, item.get()));
        publishPendingSeekProgress(std::nullopt);
        publishCanSeek(isCurrentItemSeekable());
        refreshNowPlayingInfo();
        // Only a finished seek moved the position; the next tick shows where an interrupted one left it.
        if (finished)
            m_nowPlayingPublisher.notifySeeked(m_playbackPosition);
    });
}

void PlaybackEngine::applyPendingSeekIfNeeded()
{
    switch (SeekTimeline::planWaitingSeek(seekConditions())) {
    case WaitingSeekStep::drop: // the slider goes back to the position
        if (m_seek.takeDeferredSeek(activeTrackIDForDiagnostics(), m_currentPlaybackToken))
            publishPendingSeekProgress(std::nullopt);
        return;
    case WaitingSeekStep::seek:
        if (const auto progress = m_seek.takeDeferredSeek(activeTrackIDForDiagnostics(), m_currentPlaybackToken))
            performSeek(*progress, *m_duration.resolved(), m_player.get());
        return;
    case WaitingSeekStep::wait: return;
    }
}

bool PlaybackEngine::isCurrentItemSeekable() const
{
    return m_duration.resolved() && m_playbackDuration > 0 && m_player && m_player->currentItem()
        && m_player->currentItem()->status() == PlayerItemStatus::readyToPlay
        && !m_player->currentItem()->refusesSeeking();
}

// Now playing.

NowPlayingSnapshot PlaybackEngine::nowPlayingSnapshot() const
{
    NowPlayingSnapshot snapshot;
    snapshot.metadata = m_nowPlaying;
    snapshot.position = m_playbackPosition;
    snapshot.duration = m_playbackDuration;
    snapshot.state = m_playbackState;
    snapshot.canSeek = m_canSeek;
    return snapshot;
}

// A desktop command's request goes to the delegate; the volume is the engine's own, set as the
// panel's slider sets it.
void PlaybackEngine::forwardRemoteRequest(RemoteRequest request, double value)
{
    if (request == RemoteRequest::volume)
        setPlaybackVolume(value);
    else if (m_delegate)
        lunavo::forwardRemoteRequest(*m_delegate, this, request, value);
}

void PlaybackEngine::refreshNowPlayingInfo() { m_nowPlayingPublisher.refresh(); }

void PlaybackEngine::clearNowPlayingInfo() { m_nowPlayingPublisher.clear(); }

} // namespace lunavo
