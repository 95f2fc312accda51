#pragma once

#include "Records.h"

#include <QJsonObject>
#include <QJsonValue>

// The Plex backend's records (field for field like their Media twins), the now-playing
// metadata and the player's state.

namespace lunavo {

struct PlexServer : MediaServer {
    bool operator==(const PlexServer &) const = default;
    MediaServer mediaServer() const { return *this; }
    // Without the access token, which lives in the keychain only.
    QJsonObject toJson() const;
    static std::optional<PlexServer> fromJson(const QJsonValue &json);
};

struct PlexMusicLibrary : MediaMusicLibrary {
    bool operator==(const PlexMusicLibrary &) const = default;
    MediaMusicLibrary mediaMusicLibrary() const { return *this; }
    QJsonObject toJson() const;
    static std::optional<PlexMusicLibrary> fromJson(const QJsonValue &json);
};

struct PlexAlbum : MediaAlbum {
    bool operator==(const PlexAlbum &) const = default;
    MediaAlbum mediaAlbum() const { return *this; }
    QJsonObject toJson() const;
    static std::optional<PlexAlbum> fromJson(const QJsonValue &json);
};

struct PlexPlaylist : MediaPlaylist {
    bool operator==(const PlexPlaylist &) const = default;
    MediaPlaylist mediaPlaylist() const { return *this; }
    QJsonObject toJson() const;
    static std::optional<PlexPlaylist> fromJson(const QJsonValue &json);
};

struct PlexStation : MediaStation {
    bool operator==(const PlexStation &) const = default;
    MediaStation mediaStation() const { return *this; }
};

struct PlexTrack : MediaTrack {
    bool operator==(const PlexTrack &) const = default;
    MediaTrack mediaTrack() const { return *this; }
    // Copies every field; a track without a rating key gets its id as rating key.
    static PlexTrack fromMediaTrack(const MediaTrack &track);
};

struct PlexPlayQueueSnapshot {
    qint64 id = 0;
    qint64 totalCount = 0;
    std::optional<QString> selectedTrackID;
    std::optional<int> version;
    bool isShuffled = false;
    QList<PlexTrack> tracks;

    PlayQueueSnapshot playQueueSnapshot() const;
};

struct TrackMetadata {
    QString trackName;
    std::optional<QString> trackArtist;
    std::optional<QString> albumArtist;
    QString albumName;
    std::optional<QUrl> artworkURL;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    bool operator==(const TrackMetadata &) const = default;

    static const TrackMetadata &placeholder();
    static TrackMetadata fromTrack(const MediaTrack &track);

    // Track artist, else album artist (both trimmed), else "Unknown Artist".
    QString resolvedTrackArtist() const;

    QJsonObject toJson() const;
    static std::optional<TrackMetadata> fromJson(const QJsonValue &json);
};

enum class PlaybackState { playing, paused, buffering, stopped };
QString toString(PlaybackState state);
std::optional<PlaybackState> playbackStateFromString(const QString &text);

// How a track handed to the player starts: playing, or after the track before it ended, as the
// user last asked (a pause given as that track sounded out, or while the queue found the next
// one, holds).
enum class TrackStart { play, afterEnd };

} // namespace lunavo
