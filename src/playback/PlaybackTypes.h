#pragma once

#include <QString>
#include <QUuid>

namespace lunavo {

// Where an accepted duration came from; the names are what the log lines print. `playerItem` is the
// length the playing GStreamer item reports, `streamQuery` the length the duration lookup found on
// the stream (from the item's own pipeline, or from a second opening of the stream's URI).
enum class PlaybackDurationSource { plexTrack, trackMetadata, playerItem, streamQuery, fallback };

struct ResolvedPlaybackDuration {
    double seconds = 0;
    PlaybackDurationSource source = PlaybackDurationSource::fallback;
};

// A media position and the player time it was reached at; later positions count on from it.
struct LogicalPlaybackAnchor {
    double mediaPositionSeconds = 0;
    double playerPositionSeconds = 0;
};

// A seek asked for before it could be carried out, for one preparation of one track.
struct PendingDeferredSeek {
    double progress = 0;
    QString itemID;
    QUuid token;
};

} // namespace lunavo
