#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// Backend-neutral records. Plain values: equal when every field is equal.

namespace lunavo {

struct MediaServer {
    QString id;
    QString name;
    std::optional<QString> accessToken;
    QUrl baseURL;
    bool operator==(const MediaServer &) const = default;
};

struct MediaMusicLibrary {
    QString id;
    QString title;
    std::optional<QString> uuid;
    bool operator==(const MediaMusicLibrary &) const = default;
};

struct MediaAlbum {
    QString id;
    QString title;
    QString artist;
    std::optional<QUrl> artworkURL;
    bool operator==(const MediaAlbum &) const = default;
};

struct MediaPlaylist {
    QString id;
    QString title;
    qint64 trackCount = 0;
    bool operator==(const MediaPlaylist &) const = default;
};

struct MediaStation {
    QString id;
    QString title;
    QString key;
    bool operator==(const MediaStation &) const = default;
};

struct MediaTrack {
    QString id;
    std::optional<QString> playQueueItemID;
    std::optional<QString> ratingKey;
    std::optional<QString> albumRatingKey;
    std::optional<QString> artistRatingKey;
    std::optional<qint64> durationMilliseconds;
    QString title;
    std::optional<QString> trackArtist;
    std::optional<QString> albumArtist;
    QString albumName;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    QUrl streamURL;
    bool operator==(const MediaTrack &) const = default;

    // The key sent to a backend for loudness, timeline and listened calls.
    QString reportingKey() const { return ratingKey.value_or(id); }
};

// Result of every play-queue operation. Client-side queues have id 0 and no version.
struct PlayQueueSnapshot {
    qint64 id = 0;
    qint64 totalCount = 0;
    std::optional<QString> selectedTrackID;
    std::optional<int> version;
    bool isShuffled = false;
    QList<MediaTrack> tracks;

    // A queue built on the client: id 0, all tracks counted, first selected, no version, not shuffled.
    static PlayQueueSnapshot clientSnapshot(QList<MediaTrack> tracks);
};

struct MediaSearchResults {
    QList<MediaTrack> tracks;
    QList<MediaAlbum> albums;
};

struct MediaHomeContent {
    QList<MediaAlbum> recentlyPlayedAlbums;
    QList<MediaAlbum> recentlyAddedAlbums;
    QList<MediaPlaylist> playlists;
    QList<MediaStation> stations;
};

enum class MediaStationRecommendationKind { artist, album };
QString toString(MediaStationRecommendationKind kind);

struct MediaStationRecommendation {
    MediaStationRecommendationKind kind = MediaStationRecommendationKind::artist;
    QString seedID;
    QString title;
    QString subtitle;
    std::optional<QUrl> artworkURL;
    std::optional<MediaStation> station;
    bool operator==(const MediaStationRecommendation &) const = default;

    QString id() const { return toString(kind) + QLatin1Char('-') + seedID; }
};

// Values from servers. A negative duration, number or count is absent; an empty key or
// artwork id names nothing (an item with one cannot be fetched, played or pictured).
inline std::optional<qint64> nonNegative(std::optional<qint64> value)
{
    if (value && *value < 0)
        return std::nullopt;
    return value;
}
inline std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Keeps the first element of each id, in order. A list handed over with std::move is
// thinned in place.
template <typename T>
QList<T> deduplicate(QList<T> items)
{
    QSet<QString> seen;
    seen.reserve(items.size());
    items.removeIf([&seen](const T &item) {
        const qsizetype before = seen.size();
        seen.insert(item.id);
        return seen.size() == before;
    });
    return items;
}

size_t qHash(const MediaServer &v, size_t seed = 0);
size_t qHash(const MediaMusicLibrary &v, size_t seed = 0);
size_t qHash(const MediaAlbum &v, size_t seed = 0);
size_t qHash(const MediaPlaylist &v, size_t seed = 0);
size_t qHash(const MediaStation &v, size_t seed = 0);
size_t qHash(const MediaTrack &v, size_t seed = 0);
size_t qHash(const MediaStationRecommendation &v, size_t seed = 0);

} // namespace lunavo
