#pragma once

#include "core/PlexRecords.h"
#include "core/Records.h"
#include "core/StoreContext.h"

#include <QObject>

namespace lunavo {

// Reports playback of the tracked track to the active backend. Only the calls exist so far.
class TimelineTracker : public QObject {
    Q_OBJECT
public:
    explicit TimelineTracker(StoreContext &context, QObject *parent = nullptr);

    void beginTracking(const MediaTrack &track);
    void stopTrackingCurrentTrack();
    void markTrackedTrackListenedIfNeeded(bool force);
    void playbackStateDidChange(PlaybackState state);

private:
    StoreContext &m_context;
};

} // namespace lunavo
