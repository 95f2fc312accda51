#include "Records.h"

namespace lunavo {

PlayQueueSnapshot PlayQueueSnapshot::clientSnapshot(QList<MediaTrack> tracks)
{
    PlayQueueSnapshot snapshot;
    snapshot.id = 0;
    snapshot.totalCount = int(tracks.size());
    if (!tracks.isEmpty())
        snapshot.selectedTrackID = tracks.first().id;
    snapshot.version = std::nullopt;
    snapshot.isShuffled = false;
    snapshot.tracks = std::move(tracks);
    return snapshot;
}

QString toString(MediaStationRecommendationKind kind)
{
    return kind == MediaStationRecommendationKind::artist ? QStringLiteral("artist") : QStringLiteral("album");
}

namespace {
template <typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    using ::qHash;
    return value ? qHash(*value, seed) : seed ^ 0x9e3779b9u;
}
} // namespace

size_t qHash(const MediaServer &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.name, hashOptional(v.accessToken, 0), v.baseURL);
}

size_t qHash(const MediaMusicLibrary &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.title, hashOptional(v.uuid, 0));
}

size_t qHash(const MediaAlbum &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.title, v.artist, hashOptional(v.artworkURL, 0));
}

size_t qHash(const MediaPlaylist &v, size_t seed) { return qHashMulti(seed, v.id, v.title, v.trackCount); }

size_t qHash(const MediaStation &v, size_t seed) { return qHashMulti(seed, v.id, v.title, v.key); }

size_t qHash(const MediaTrack &v, size_t seed)
{
    return qHashMulti(seed, v.id, hashOptional(v.playQueueItemID, 0), hashOptional(v.ratingKey, 0),
                      hashOptional(v.albumRatingKey, 0), hashOptional(v.artistRatingKey, 0),
                      hashOptional(v.durationMilliseconds, 0), v.title, hashOptional(v.trackArtist, 0),
                      hashOptional(v.albumArtist, 0), v.albumName, hashOptional(v.artworkURL, 0),
                      hashOptional(v.trackNumber, 0), hashOptional(v.discNumber, 0), v.streamURL);
}

size_t qHash(const MediaStationRecommendation &v, size_t seed)
{
    return qHashMulti(seed, int(v.kind), v.seedID, v.title, v.subtitle, hashOptional(v.artworkURL, 0),
                      v.station ? qHash(*v.station, 0) : size_t(1));
}

} // namespace lunavo
