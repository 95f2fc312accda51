#include "TimelineTracker.h"

namespace lunavo {

TimelineTracker::TimelineTracker(StoreContext &context, QObject *parent) : QObject(parent), m_context(context) {}

void TimelineTracker::beginTracking(const MediaTrack &) {}

void TimelineTracker::stopTrackingCurrentTrack() {}

void TimelineTracker::markTrackedTrackListenedIfNeeded(bool) {}

void TimelineTracker::playbackStateDidChange(PlaybackState) {}

} // namespace lunavo
