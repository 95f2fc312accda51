#include "PlexRecords.h"

#include "JsonFields.h"

namespace lunavo {

using namespace json;
using namespace Qt::StringLiterals;

QJsonObject PlexServer::toJson() const
{
    // Tokens live in the keychain only: the JSON form never carries one.
    return QJsonObject{{"id"_L1, id}, {"name"_L1, name}, {"baseURL"_L1, baseURL.toString(QUrl::FullyEncoded)}};
}

std::optional<PlexServer> PlexServer::fromJson(const QJsonValue &value)
{
    try {
        const QJsonObject o = objectStrict(value);
        PlexServer s;
        s.id = requiredString(o, "id"_L1);
        s.name = requiredString(o, "name"_L1);
        s.accessToken = optionalString(o, "accessToken"_L1);
        s.baseURL = requiredUrl(o, "baseURL"_L1);
        return s;
    } catch (const JsonFieldError &) {
        return std::nullopt;
    }
}

QJsonObject PlexMusicLibrary::toJson() const
{
    QJsonObject o{{"id"_L1, id}, {"title"_L1, title}};
    putOptional(o, "uuid"_L1, uuid);
    return o;
}

std::optional<PlexMusicLibrary> PlexMusicLibrary::fromJson(const QJsonValue &value)
{
    try {
        const QJsonObject o = objectStrict(value);
        PlexMusicLibrary l;
        l.id = requiredString(o, "id"_L1);
        l.title = requiredString(o, "title"_L1);
        l.uuid = optionalString(o, "uuid"_L1);
        return l;
    } catch (const JsonFieldError &) {
        return std::nullopt;
    }
}

QJsonObject PlexAlbum::toJson() const
{
    QJsonObject o{{"id"_L1, id}, {"title"_L1, title}, {"artist"_L1, artist}};
    putOptional(o, "artworkURL"_L1, artworkURL);
    return o;
}

std::optional<PlexAlbum> PlexAlbum::fromJson(const QJsonValue &value)
{
    try {
        const QJsonObject o = objectStrict(value);
        PlexAlbum a;
        a.id = requiredString(o, "id"_L1);
        a.title = requiredString(o, "title"_L1);
        a.artist = requiredString(o, "artist"_L1);
        a.artworkURL = optionalUrl(o, "artworkURL"_L1);
        return a;
    } catch (const JsonFieldError &) {
        return std::nullopt;
    }
}

QJsonObject PlexPlaylist::toJson() const
{
    return QJsonObject{{"id"_L1, id}, {"title"_L1, title}, {"trackCount"_L1, double(trackCount)}};
}

std::optional<PlexPlaylist> PlexPlaylist::fromJson(const QJsonValue &value)
{
    try {
        const QJsonObject o = objectStrict(value);
        PlexPlaylist p;
        p.id = requiredString(o, "id"_L1);
        p.title = requiredString(o, "title"_L1);
        p.trackCount = toIntegerStrict(requiredValue(o, "trackCount"_L1));
        return p;
    } catch (const JsonFieldError &) {
        return std::nullopt;
    }
}

PlexTrack PlexTrack::fromMediaTrack(const MediaTrack &track)
{
    PlexTrack plex;
    static_cast<MediaTrack &>(plex) = track;
    if (!plex.ratingKey)
        plex.ratingKey = track.id;
    return plex;
}

PlayQueueSnapshot PlexPlayQueueSnapshot::playQueueSnapshot() const
{
    PlayQueueSnapshot snapshot;
    snapshot.id = id;
    snapshot.totalCount = totalCount;
    snapshot.selectedTrackID = selectedTrackID;
    snapshot.version = version;
    snapshot.isShuffled = isShuffled;
    snapshot.tracks.reserve(tracks.size());
    for (const PlexTrack &track : tracks)
        snapshot.tracks.append(track.mediaTrack());
    return snapshot;
}

const TrackMetadata &TrackMetadata::placeholder()
{
    static const TrackMetadata value{u"Unknown Track"_s, std::nullopt, std::nullopt, u"Unknown Album"_s,
                                     std::nullopt,       std::nullopt, std::nullopt};
    return value;
}

TrackMetadata TrackMetadata::fromTrack(const MediaTrack &track)
{
    return TrackMetadata{track.title,      track.trackArtist, track.albumArtist, track.albumName,
                         track.artworkURL, track.trackNumber, track.discNumber};
}

QString TrackMetadata::resolvedTrackArtist() const
{
    if (trackArtist) {
        const QString trimmed = trackArtist->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (albumArtist) {
        const QString trimmed = albumArtist->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return u"Unknown Artist"_s;
}

QJsonObject TrackMetadata::toJson() const
{
    QJsonObject o{{"trackName"_L1, trackName}, {"albumName"_L1, albumName}};
    putOptional(o, "trackArtist"_L1, trackArtist);
    putOptional(o, "albumArtist"_L1, albumArtist);
    putOptional(o, "artworkURL"_L1, artworkURL);
    putOptional(o, "trackNumber"_L1, trackNumber);
    putOptional(o, "discNumber"_L1, discNumber);
    return o;
}

std::optional<TrackMetadata> TrackMetadata::fromJson(const QJsonValue &value)
{
    try {
        const QJsonObject o = objectStrict(value);
        TrackMetadata m;
        m.trackName = requiredString(o, "trackName"_L1);
        m.trackArtist = optionalString(o, "trackArtist"_L1);
        m.albumArtist = optionalString(o, "albumArtist"_L1);
        m.albumName = requiredString(o, "albumName"_L1);
        m.artworkURL = optionalUrl(o, "artworkURL"_L1);
        m.trackNumber = optionalInteger(o, "trackNumber"_L1);
        m.discNumber = optionalInteger(o, "discNumber"_L1);
        return m;
    } catch (const JsonFieldError &) {
        return std::nullopt;
    }
}

QString toString(PlaybackState state)
{
    switch (state) {
    case PlaybackState::playing: return u"playing"_s;
    case PlaybackState::paused: return u"paused"_s;
    case PlaybackState::buffering: return u"buffering"_s;
    case PlaybackState::stopped: return u"stopped"_s;
    }
    return u"stopped"_s;
}

std::optional<PlaybackState> playbackStateFromString(const QString &text)
{
    for (PlaybackState s :
         {PlaybackState::playing, PlaybackState::paused, PlaybackState::buffering, PlaybackState::stopped})
        if (toString(s) == text)
            return s;
    return std::nullopt;
}

} // namespace lunavo
