#include "PlaybackEngine.h"

// The engine's side of stall recovery and of a lost server: StallRecovery decides on the
// watchdog's timers and ConnectionWatch waits for the server; the engine rebuilds the
// player's item for the current track, resumed at the position, and reports what the watch
// found. The rest of the engine is in PlaybackEngine.cpp.

#include "playback/PlaybackDiagnostics.h"

#include <cmath>

namespace lunavo {

using namespace playback;

// Stall recovery: StallRecovery decides on the watchdog's timers; the rebuild is here.

void PlaybackEngine::scheduleBufferingRetryIfNeeded()
{
    // A stall of the track before, while the current one is prepared, is not the current one's
    // to rebuild.
    if (m_isPlaybackRequested && m_currentTrack && isCurrentTrackCommitted())
        m_recovery.armRebuild(
            {m_currentTrack->id, m_currentTrack->title, m_currentTrack->streamURL, m_playbackPreparationID});
}

StallState PlaybackEngine::stallState(const std::optional<StallRecovery::Target> &armedFor) const
{
    const auto item = m_player ? m_player->currentItem() : nullptr;
    return {m_isPlaybackRequested,
            !armedFor
                || (armedFor->preparationID == m_playbackPreparationID && m_currentTrack
                    && m_currentTrack->id == armedFor->trackID),
            m_watchdog.hasRecentProgress(),
            item && item->status() == PlayerItemStatus::failed,
            m_player && m_player->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate,
            m_playbackState == PlaybackState::buffering};
}

// A fresh item for the current track, resumed where the old one was.
void PlaybackEngine::rebuildPlayerItem(const QString &trackID, const QUrl &streamURL, std::shared_ptr<PlayerItem> item)
{
    m_prebuffer.drop(trackID);
    const double resumePosition = m_playbackPosition;
    if (!item)
        item = m_platform->makeItem(streamURL);
    const bool hadPlayer = bool(m_player);
    installItem(item, m_player ? m_player->volume() : float(m_volume.userVolume()));
    if (!hadPlayer)
        m_observers.observePlayer(*m_player);
    if (!m_currentTrack)
        return;
    m_volume.apply(*m_currentTrack);
    const MediaTrack track = *m_currentTrack;
    m_seek.resumeAt(std::nullopt);
    updatePlaybackTiming(item, track, m_currentPlaybackToken);
    startDurationResolution(item, track);
    if (resumePosition > 1.0) {
        const double clamped = SeekTimeline::clampedPosition(resumePosition, m_playbackDuration);
        publishPosition(clamped);
        m_seek.resumeAt(clamped);
        if (m_player) {
            const int preparationID = m_playbackPreparationID;
            m_observers.seek(*m_player, SeekTimeline::playerTime(clamped),
                             [this, trackID, preparationID, clamped](bool finished, Player *) {
                                 if (!finished || !m_currentTrack || m_currentTrack->id != trackID
                                     || m_playbackPreparationID != preparationID || !m_player)
                                     return;
                                 const double raw = m_player->currentTimeSeconds();
                                 if (!std::isfinite(raw))
                                     return;
                                 m_seek.anchor(clamped, raw);
                                 publishPosition(clamped);
                             });
        }
    }
    if (m_player)
        m_player->play();
    transitionPlaybackState(PlaybackState::buffering);
    synchronizePlaybackState(m_player ? m_player->timeControlStatus()
                                      : TimeControlStatus::waitingToPlayAtSpecifiedRate);
    scheduleBufferingRetryIfNeeded();
}

std::optional<ConnectionWatch::Ticket> PlaybackEngine::connectionTicket() const
{
    if (!m_currentTrack)
        return std::nullopt;
    return ConnectionWatch::Ticket{m_currentTrack->id, m_playbackPreparationID};
}

// The stream loaded again: it takes the stalled item's place and resumes at the position.
void PlaybackEngine::connectionRestored(std::shared_ptr<PlayerItem> item)
{
    const MediaTrack track = *m_currentTrack;
    logPlayback(serverAnswersLine(track.title, m_playbackPosition));
    m_isPlaybackRequested = true;
    m_watchdog.resetRebuilds();
    rebuildPlayerItem(track.id, track.streamURL, std::move(item));
    if (m_delegate)
        m_delegate->playbackEngineDidRestoreConnection(this);
}

// The server answers again but refuses the stream: the connection is back, and the track ends
// as one that cannot be played, the queue going on as it would have while playing.
void PlaybackEngine::connectionRefusedTrack(std::shared_ptr<PlayerItem> item)
{
    if (m_delegate)
        m_delegate->playbackEngineDidRestoreConnection(this);
    m_isPlaybackRequested = true;
    failCurrentTrack(item->errorMessage());
}

// A reconnect attempt loads its item at the volume playing now.
float PlaybackEngine::reconnectVolume() const { return m_player ? m_player->volume() : float(m_volume.userVolume()); }

// Recovery gave up on the server: the stalled track waits for it, paused.
void PlaybackEngine::reportLostConnection()
{
    if (m_delegate)
        m_delegate->playbackEngineDidLoseConnection(this);
}

// An attempt the user asked for (Play) that found no server: back to paused. The watch's own
// quiet attempts change nothing.
void PlaybackEngine::reconnectAttemptFailed()
{
    if (!m_isPlaybackRequested)
        return;
    m_isPlaybackRequested = false;
    transitionPlaybackState(PlaybackState::paused);
    refreshNowPlayingInfo();
}

} // namespace lunavo
