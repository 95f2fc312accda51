#pragma once

#include "core/Clock.h"
#include "core/PlexRecords.h"
#include "core/Records.h"
#include "core/StoreContext.h"
#include "platform/RepeatingTimer.h"
#include "playback/Completion.h"

#include <QObject>
#include <memory>

namespace lunavo {

// Tells the backend a track came from what the listener does with it: a report at once when
// playback starts, pauses or stops and every 10 s while it plays, strictly in order; and the
// listened mark once per track at the threshold or at the end. The backend is the one active
// when the track began to be tracked, so the server of a track that plays on after another
// source was chosen still hears it play, stop and count as heard.
class TimelineTracker : public QObject {
    Q_OBJECT
public:
    // What a report or a mark reads at the moment it is made.
    class Playhead {
    public:
        virtual ~Playhead() = default;
        // The engine's position and length, in seconds.
        virtual double playbackPosition() const = 0;
        virtual double playbackDuration() const = 0;
        // The id of the server play queue in use; none when the queue is kept on the client.
        virtual std::optional<qint64> serverPlayQueueID() const = 0;
    };

    // `playhead` outlives the tracker.
    TimelineTracker(StoreContext &context, const Playhead &playhead, QObject *parent = nullptr);
    TimelineTracker(StoreContext &context, const Playhead &playhead, Clock &clock, QObject *parent = nullptr);

    void beginTracking(const MediaTrack &track);
    void stopTrackingCurrentTrack();
    void playbackStateDidChange(PlaybackState state);
    void markTrackedTrackListenedIfNeeded(bool force);
    void setListenedThresholdPercentage(int percentage);
    void reportTrackedPlaybackTimeline(PlaybackState state);

    const std::optional<MediaTrack> &trackedTrack() const { return m_trackedTrack; }
    bool hasMarkedTrackedTrackListened() const { return m_hasMarkedTrackedTrackListened; }
    bool isReportingPeriodically() const { return m_periodicReporting.isArmed(); }

    static constexpr qint64 periodicReportIntervalMs = 10000;

private:
    qint64 resolvedDurationMilliseconds(const MediaTrack &track) const;

    StoreContext &m_context;
    const Playhead &m_playhead;
    std::optional<MediaTrack> m_trackedTrack;
    // The backend the tracked track came from. Held for as long as the track is tracked: a
    // source chosen meanwhile replaces it everywhere else, and it would be gone before the
    // track's last report. Each report and mark holds it until it is sent.
    std::shared_ptr<MediaService> m_trackedService;
    bool m_hasMarkedTrackedTrackListened = false;
    RepeatingTimer m_periodicReporting;
    // Finishes when the most recently made report has been sent (or failed).
    std::optional<Completion<bool>> m_timelineRequestTask;
};

} // namespace lunavo
