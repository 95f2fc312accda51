#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The JSON shapes read from a Subsonic server. Each record is decoded strictly from one
// JSON value: a required member must be present with the right type, an optional one may
// be missing or null, and a value of the wrong type anywhere fails the whole answer with
// SubsonicDecodingError. Members we do not list are ignored.

namespace lunavo {

struct SubsonicReplayGain {
    std::optional<double> trackGain;
    std::optional<double> albumGain;
    std::optional<double> trackPeak;
    std::optional<double> albumPeak;
    static SubsonicReplayGain decode(const QJsonValue &value);
};

struct SubsonicTrack {
    QString id;
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> albumId;
    std::optional<QString> coverArt;
    std::optional<qint64> duration; // seconds
    std::optional<qint64> track;
    std::optional<qint64> discNumber;
    std::optional<qint64> year;
    std::optional<QString> genre;
    std::optional<qint64> size;
    std::optional<QString> contentType;
    std::optional<QString> suffix;
    std::optional<qint64> bitRate;
    std::optional<QString> path;
    std::optional<SubsonicReplayGain> replayGain;
    static SubsonicTrack decode(const QJsonValue &value);
};

struct SubsonicAlbum {
    QString id;
    QString name;
    std::optional<QString> artist;
    std::optional<QString> artistId;
    std::optional<QString> coverArt;
    std::optional<qint64> songCount;
    std::optional<qint64> duration;
    std::optional<qint64> year;
    std::optional<QString> genre;
    std::optional<QString> created;
    std::optional<bool> isDir;
    static SubsonicAlbum decode(const QJsonValue &value);
};

struct SubsonicAlbumDetail {
    QString id;
    QString name;
    std::optional<QString> artist;
    std::optional<QString> artistId;
    std::optional<QString> coverArt;
    std::optional<QList<SubsonicTrack>> song;
    std::optional<qint64> duration;
    std::optional<qint64> year;
    std::optional<QString> genre;
    static SubsonicAlbumDetail decode(const QJsonValue &value);
};

struct SubsonicArtist {
    QString id;
    QString name;
    std::optional<QString> coverArt;
    std::optional<qint64> albumCount;
    static SubsonicArtist decode(const QJsonValue &value);
};

struct SubsonicArtistDetail {
    QString id;
    QString name;
    std::optional<QString> coverArt;
    std::optional<QList<SubsonicAlbum>> album;
    std::optional<qint64> albumCount;
    static SubsonicArtistDetail decode(const QJsonValue &value);
};

struct SubsonicPlaylist {
    QString id;
    QString name;
    std::optional<qint64> songCount;
    std::optional<qint64> duration;
    std::optional<QString> owner;
    std::optional<bool> isPublic; // "public"
    std::optional<QString> coverArt;
    std::optional<QString> created;
    std::optional<QString> changed;
    static SubsonicPlaylist decode(const QJsonValue &value);
};

// A genre is either a bare string or an object whose name is "value", else "name", else "".
struct SubsonicGenre {
    QString name;
    std::optional<qint64> songCount;
    std::optional<qint64> albumCount;
    static SubsonicGenre decode(const QJsonValue &value);
};

struct SubsonicSearchResult {
    std::optional<QList<SubsonicArtist>> artist;
    std::optional<QList<SubsonicAlbum>> album;
    std::optional<QList<SubsonicTrack>> song;
    static SubsonicSearchResult decode(const QJsonValue &value);
};

struct SubsonicPingResponse {
    QString status;
    QString version;
    static SubsonicPingResponse decode(const QJsonValue &value);
};

// Decoders for the payloads of the endpoints, each reading its container member inside
// "subsonic-response". An absent list inside a present container decodes as empty.
namespace subsonic {

// The value of "subsonic-response" of a body; throws when the body is not a JSON object
// holding that member.
QJsonValue envelopePayload(const QByteArray &body);

QList<SubsonicAlbum> decodeAlbumList2(const QJsonValue &payload);
SubsonicAlbumDetail decodeAlbum(const QJsonValue &payload);
SubsonicArtistDetail decodeArtist(const QJsonValue &payload);
QList<SubsonicPlaylist> decodePlaylists(const QJsonValue &payload);
QList<SubsonicTrack> decodePlaylistEntries(const QJsonValue &payload);
QList<SubsonicGenre> decodeGenres(const QJsonValue &payload);
QList<SubsonicTrack> decodeSongsByGenre(const QJsonValue &payload);
SubsonicSearchResult decodeSearchResult3(const QJsonValue &payload);
SubsonicTrack decodeSong(const QJsonValue &payload);

// The error report in an answer received with HTTP 200: set when "status" is "failed" and
// an error object with an integer "code" and a text "message" is present. Never throws.
struct ErrorReport {
    qint64 code = 0;
    QString message;
};
std::optional<ErrorReport> errorReport(const QJsonValue &payload);
std::optional<ErrorReport> errorReport(const QByteArray &body);

} // namespace subsonic

} // namespace lunavo
