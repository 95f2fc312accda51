#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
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
};

struct SubsonicArtist {
    QString id;
    QString name;
    std::optional<QString> coverArt;
    std::optional<qint64> albumCount;
};

struct SubsonicArtistDetail {
    QString id;
    QString name;
    std::optional<QString> coverArt;
    std::optional<QList<SubsonicAlbum>> album;
    std::optional<qint64> albumCount;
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
};

// A genre is either a bare string or an object whose name is "value", else "name", else "".
struct SubsonicGenre {
    QString name;
    std::optional<qint64> songCount;
    std::optional<qint64> albumCount;
};

struct SubsonicSearchResult {
    std::optional<QList<SubsonicArtist>> artist;
    std::optional<QList<SubsonicAlbum>> album;
    std::optional<QList<SubsonicTrack>> song;
};

struct SubsonicPingResponse {
    QString status;
    QString version;
};

// Decoders for the payloads of the endpoints, each reading its container member inside
// "subsonic-response". An absent list inside a present container decodes as empty. Safe to
// call on any thread.
namespace subsonic {

// The value of "subsonic-response" of a parsed answer. Copies share the parsed document.
class Payload {
public:
    struct Parsed;
    explicit Payload(std::shared_ptr<const Parsed> parsed) : m_parsed(std::move(parsed)) {}
    const Parsed &parsed() const { return *m_parsed; }

private:
    std::shared_ptr<const Parsed> m_parsed;
};

// Parses a body (pass it with std::move: it is parsed in place); throws when it is not a JSON
// object holding "subsonic-response".
Payload envelopePayload(QByteArray body);

QList<SubsonicAlbum> decodeAlbumList2(const Payload &payload);
SubsonicAlbumDetail decodeAlbum(const Payload &payload);
SubsonicArtistDetail decodeArtist(const Payload &payload);
QList<SubsonicPlaylist> decodePlaylists(const Payload &payload);
QList<SubsonicTrack> decodePlaylistEntries(const Payload &payload);
QList<SubsonicGenre> decodeGenres(const Payload &payload);
QList<SubsonicTrack> decodeSongsByGenre(const Payload &payload);
SubsonicSearchResult decodeSearchResult3(const Payload &payload);
SubsonicTrack decodeSong(const Payload &payload);
SubsonicPingResponse decodePing(const Payload &payload);

// The error report in an answer received with HTTP 200: set when "status" is "failed" and
// an error object with an integer "code" and a text "message" is present. Never throws.
struct ErrorReport {
    qint64 code = 0;
    QString message;
};
std::optional<ErrorReport> errorReport(const Payload &payload);
std::optional<ErrorReport> errorReport(QByteArray body);

} // namespace subsonic

} // namespace lunavo
