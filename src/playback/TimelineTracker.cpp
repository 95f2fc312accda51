#include "TimelineTracker.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/Task.h"

#include <QPointer>
#include <cmath>

namespace lunavo {

namespace {
void logTimeline(const QString &message) { qCDebug(lcTimeline, "%s", qUtf8Printable(message)); }
} // namespace

TimelineTracker::TimelineTracker(StoreContext &context, const Playhead &playhead, QObject *parent)
    : TimelineTracker(context, playhead, Clock::system(), parent)
{
}

TimelineTracker::TimelineTracker(StoreContext &context, const Playhead &playhead, Clock &clock, QObject *parent)
    : QObject(parent), m_context(context), m_playhead(playhead), m_periodicReporting(clock, periodicReportIntervalMs)
{
}

void TimelineTracker::beginTracking(const MediaTrack &track)
{
    if (m_trackedTrack && m_trackedTrack->id == track.id)
        return;
    // Whatever comes next, the track tracked so far no longer plays: its server hears it stop.
    stopTrackingCurrentTrack();
    const std::shared_ptr<MediaService> &service = m_context.mediaService();
    if (service && !service->playbackReporting())
        return; // local files are not reported
    m_trackedTrack = track;
    m_trackedService = service;
    m_hasMarkedTrackedTrackListened = false;
    m_periodicReporting.disarm();
}

void TimelineTracker::stopTrackingCurrentTrack()
{
    if (!m_trackedTrack)
        return;
    reportTrackedPlaybackTimeline(PlaybackState::stopped);
    m_periodicReporting.disarm();
    m_trackedTrack.reset();
    m_trackedService.reset();
    m_hasMarkedTrackedTrackListened = false;
}

void TimelineTracker::playbackStateDidChange(PlaybackState state)
{
    m_periodicReporting.disarm();
    switch (state) {
    case PlaybackState::playing:
        reportTrackedPlaybackTimeline(PlaybackState::playing);
        m_periodicReporting.arm([this] { reportTrackedPlaybackTimeline(PlaybackState::playing); });
        return;
    case PlaybackState::paused:
    case PlaybackState::stopped: reportTrackedPlaybackTimeline(state); return;
    case PlaybackState::buffering: return;
    }
}

qint64 TimelineTracker::resolvedDurationMilliseconds(const MediaTrack &track) const
{
    const double duration = m_playhead.playbackDuration();
    if (m_trackedTrack && m_trackedTrack->id == track.id && std::isfinite(duration) && duration > 0)
        return std::llround(duration * 1000.0);
    return track.durationMilliseconds.value_or(0);
}

void TimelineTracker::reportTrackedPlaybackTimeline(PlaybackState state)
{
    if (!m_trackedTrack)
        return;
    const MediaTrack track = *m_trackedTrack;
    const qint64 positionMs = std::llround(m_playhead.playbackPosition() * 1000.0);
    const qint64 durationMs = resolvedDurationMilliseconds(track);
    // A report belongs to the backend of its track, even when another source is active by now.
    const std::shared_ptr<MediaService> service = m_trackedService;
    std::optional<qint64> playQueueID;
    if (service && service->serverPlayQueue())
        playQueueID = m_playhead.serverPlayQueueID();

    const std::optional<Completion<bool>> previous = m_timelineRequestTask;
    const Completion<bool> done;
    m_timelineRequestTask = done;
    spawn(lcTimeline(), QStringLiteral("Timeline update"),
          [previous, done, service, track, state, positionMs, durationMs, playQueueID]() -> QCoro::Task<> {
              if (previous)
                  co_await *previous;
              if (PlaybackReporting *reporting = service ? service->playbackReporting() : nullptr) {
                  QString failure;
                  try {
                      auto report
                          = reporting->reportPlaybackTimeline(track, playQueueID, state, positionMs, durationMs);
                      co_await report;
                  } catch (const std::exception &error) {
                      failure = describeError(error);
                  } catch (...) {
                      // Whatever went wrong, the reports made after this one must still go out.
                      failure = QStringLiteral("unknown error");
                  }
                  if (!failure.isNull())
                      logTimeline(QStringLiteral("Timeline update failed for %1: %2").arg(track.title, failure));
              }
              done.resolve(true);
          });
}

void TimelineTracker::markTrackedTrackListenedIfNeeded(bool force)
{
    if (m_hasMarkedTrackedTrackListened || !m_trackedTrack)
        return;
    const qint64 durationMs = resolvedDurationMilliseconds(*m_trackedTrack);
    if (durationMs <= 0)
        return;
    const double positionMs = m_playhead.playbackPosition() * 1000.0;
    const double share = positionMs / double(durationMs) * 100.0;
    if (!force && share < double(m_context.settingsStore().settings().playback.listenedThresholdPercentage))
        return;
    m_hasMarkedTrackedTrackListened = true;
    const MediaTrack track = *m_trackedTrack;
    const std::shared_ptr<MediaService> service = m_trackedService;
    spawn(lcTimeline(), QStringLiteral("Listened update"),
          [self = QPointer<TimelineTracker>(this), service, track, share]() -> QCoro::Task<> {
              PlaybackReporting *reporting = service ? service->playbackReporting() : nullptr;
              if (!reporting)
                  co_return;
              QString failure;
              try {
                  auto mark = reporting->markTrackListened(track);
                  co_await mark;
              } catch (const std::exception &error) {
                  failure = describeError(error);
              } catch (...) {
                  // Whatever went wrong, the mark may be tried again.
                  failure = describeError(std::current_exception());
              }
              if (failure.isNull()) {
                  logTimeline(QStringLiteral("Marked %1 listened at %2%")
                                  .arg(track.title, QString::number(std::llround(share))));
                  co_return;
              }
              if (self && self->m_trackedTrack && self->m_trackedTrack->id == track.id)
                  self->m_hasMarkedTrackedTrackListened = false;
              logTimeline(QStringLiteral("Listened update failed for %1: %2").arg(track.title, failure));
          });
}

void TimelineTracker::setListenedThresholdPercentage(int percentage)
{
    const int clamped = std::clamp(percentage, 50, 100);
    m_context.settingsStore().update(
        [clamped](AppSettings &settings) { settings.playback.listenedThresholdPercentage = clamped; });
    markTrackedTrackListenedIfNeeded(false);
}

} // namespace lunavo
