#include "SubsonicModels.h"

#include "NavidromeError.h"
#include "core/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

[[noreturn]] void fail(const QString &detail)
{
    throw SubsonicDecodingError(detail);
}

QString text(const QJsonValue &v, QLatin1StringView key)
{
    if (!v.isString())
        fail(u"\"%1\" is not text"_s.arg(key));
    return v.toString();
}

// A JSON number with a whole value that fits a signed 64-bit integer.
qint64 integer(const QJsonValue &v, QLatin1StringView key)
{
    if (!v.isDouble())
        fail(u"\"%1\" is not a number"_s.arg(key));
    // toInteger() gives its default for anything that is not a whole number in range.
    const qint64 a = v.toInteger(0);
    if (a != v.toInteger(1))
        fail(u"\"%1\" is not an integer"_s.arg(key));
    return a;
}

double number(const QJsonValue &v, QLatin1StringView key)
{
    if (!v.isDouble())
        fail(u"\"%1\" is not a number"_s.arg(key));
    return v.toDouble();
}

bool boolean(const QJsonValue &v, QLatin1StringView key)
{
    if (!v.isBool())
        fail(u"\"%1\" is not a boolean"_s.arg(key));
    return v.toBool();
}

QJsonObject object(const QJsonValue &v, QLatin1StringView what)
{
    if (!v.isObject())
        fail(u"\"%1\" is not an object"_s.arg(what));
    return v.toObject();
}

template <typename Convert>
auto requiredField(const QJsonObject &o, QLatin1StringView key, Convert convert)
{
    if (json::isMissing(o, key))
        fail(u"\"%1\" is missing"_s.arg(key));
    return convert(o.value(key), key);
}

template <typename Convert>
auto optionalField(const QJsonObject &o, QLatin1StringView key, Convert convert)
    -> std::optional<decltype(convert(QJsonValue(), key))>
{
    if (json::isMissing(o, key))
        return std::nullopt;
    return convert(o.value(key), key);
}

template <typename T>
QList<T> listOf(const QJsonValue &v, QLatin1StringView key)
{
    if (!v.isArray())
        fail(u"\"%1\" is not a list"_s.arg(key));
    const QJsonArray array = v.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (const QJsonValue &element : array)
        items.append(T::decode(element));
    return items;
}

template <typename T>
auto listConverter()
{
    return [](const QJsonValue &v, QLatin1StringView key) { return listOf<T>(v, key); };
}

template <typename T>
auto recordConverter()
{
    return [](const QJsonValue &v, QLatin1StringView) { return T::decode(v); };
}

// The container member of a payload (for example "albumList2"), which must be an object.
QJsonObject container(const QJsonValue &payload, QLatin1StringView key)
{
    return requiredField(object(payload, "subsonic-response"_L1), key,
                    [](const QJsonValue &v, QLatin1StringView k) { return object(v, k); });
}

template <typename T>
QList<T> listInContainer(const QJsonValue &payload, QLatin1StringView containerKey, QLatin1StringView listKey)
{
    return optionalField(container(payload, containerKey), listKey, listConverter<T>()).value_or(QList<T>());
}

} // namespace

SubsonicReplayGain SubsonicReplayGain::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "replayGain"_L1);
    return {optionalField(o, "trackGain"_L1, number), optionalField(o, "albumGain"_L1, number),
            optionalField(o, "trackPeak"_L1, number), optionalField(o, "albumPeak"_L1, number)};
}

SubsonicTrack SubsonicTrack::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "song"_L1);
    SubsonicTrack t;
    t.id = requiredField(o, "id"_L1, text);
    t.title = requiredField(o, "title"_L1, text);
    t.artist = optionalField(o, "artist"_L1, text);
    t.album = optionalField(o, "album"_L1, text);
    t.albumId = optionalField(o, "albumId"_L1, text);
    t.coverArt = optionalField(o, "coverArt"_L1, text);
    t.duration = optionalField(o, "duration"_L1, integer);
    t.track = optionalField(o, "track"_L1, integer);
    t.discNumber = optionalField(o, "discNumber"_L1, integer);
    t.year = optionalField(o, "year"_L1, integer);
    t.genre = optionalField(o, "genre"_L1, text);
    t.size = optionalField(o, "size"_L1, integer);
    t.contentType = optionalField(o, "contentType"_L1, text);
    t.suffix = optionalField(o, "suffix"_L1, text);
    t.bitRate = optionalField(o, "bitRate"_L1, integer);
    t.path = optionalField(o, "path"_L1, text);
    t.replayGain = optionalField(o, "replayGain"_L1, recordConverter<SubsonicReplayGain>());
    return t;
}

namespace {
// The members an album in a list and the album of the album request share.
template <typename Album>
Album decodeAlbumCommon(const QJsonObject &o)
{
    Album a;
    a.id = requiredField(o, "id"_L1, text);
    a.name = requiredField(o, "name"_L1, text);
    a.artist = optionalField(o, "artist"_L1, text);
    a.artistId = optionalField(o, "artistId"_L1, text);
    a.coverArt = optionalField(o, "coverArt"_L1, text);
    a.duration = optionalField(o, "duration"_L1, integer);
    a.year = optionalField(o, "year"_L1, integer);
    a.genre = optionalField(o, "genre"_L1, text);
    return a;
}
} // namespace

SubsonicAlbum SubsonicAlbum::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "album"_L1);
    auto a = decodeAlbumCommon<SubsonicAlbum>(o);
    a.songCount = optionalField(o, "songCount"_L1, integer);
    a.created = optionalField(o, "created"_L1, text);
    a.isDir = optionalField(o, "isDir"_L1, boolean);
    return a;
}

SubsonicAlbumDetail SubsonicAlbumDetail::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "album"_L1);
    auto a = decodeAlbumCommon<SubsonicAlbumDetail>(o);
    a.song = optionalField(o, "song"_L1, listConverter<SubsonicTrack>());
    return a;
}

SubsonicArtist SubsonicArtist::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "artist"_L1);
    return {requiredField(o, "id"_L1, text), requiredField(o, "name"_L1, text), optionalField(o, "coverArt"_L1, text),
            optionalField(o, "albumCount"_L1, integer)};
}

SubsonicArtistDetail SubsonicArtistDetail::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "artist"_L1);
    SubsonicArtistDetail a;
    a.id = requiredField(o, "id"_L1, text);
    a.name = requiredField(o, "name"_L1, text);
    a.coverArt = optionalField(o, "coverArt"_L1, text);
    a.album = optionalField(o, "album"_L1, listConverter<SubsonicAlbum>());
    a.albumCount = optionalField(o, "albumCount"_L1, integer);
    return a;
}

SubsonicPlaylist SubsonicPlaylist::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "playlist"_L1);
    SubsonicPlaylist p;
    p.id = requiredField(o, "id"_L1, text);
    p.name = requiredField(o, "name"_L1, text);
    p.songCount = optionalField(o, "songCount"_L1, integer);
    p.duration = optionalField(o, "duration"_L1, integer);
    p.owner = optionalField(o, "owner"_L1, text);
    p.isPublic = optionalField(o, "public"_L1, boolean);
    p.coverArt = optionalField(o, "coverArt"_L1, text);
    p.created = optionalField(o, "created"_L1, text);
    p.changed = optionalField(o, "changed"_L1, text);
    return p;
}

SubsonicGenre SubsonicGenre::decode(const QJsonValue &value)
{
    if (value.isString())
        return {value.toString(), std::nullopt, std::nullopt};
    const QJsonObject o = object(value, "genre"_L1);
    SubsonicGenre g;
    g.songCount = optionalField(o, "songCount"_L1, integer);
    g.albumCount = optionalField(o, "albumCount"_L1, integer);
    if (const auto name = optionalField(o, "value"_L1, text))
        g.name = *name;
    else
        g.name = optionalField(o, "name"_L1, text).value_or(QString());
    return g;
}

SubsonicSearchResult SubsonicSearchResult::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "searchResult3"_L1);
    return {optionalField(o, "artist"_L1, listConverter<SubsonicArtist>()),
            optionalField(o, "album"_L1, listConverter<SubsonicAlbum>()),
            optionalField(o, "song"_L1, listConverter<SubsonicTrack>())};
}

SubsonicPingResponse SubsonicPingResponse::decode(const QJsonValue &value)
{
    const QJsonObject o = object(value, "subsonic-response"_L1);
    return {requiredField(o, "status"_L1, text), requiredField(o, "version"_L1, text)};
}

namespace subsonic {

namespace {
std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

QJsonValue envelopePayload(const QByteArray &body)
{
    const std::optional<QJsonObject> root = parseObject(body);
    if (!root)
        fail(u"the body is not a JSON object"_s);
    return requiredField(*root, "subsonic-response"_L1, [](const QJsonValue &v, QLatin1StringView) { return v; });
}

QList<SubsonicAlbum> decodeAlbumList2(const QJsonValue &payload)
{
    return listInContainer<SubsonicAlbum>(payload, "albumList2"_L1, "album"_L1);
}

SubsonicAlbumDetail decodeAlbum(const QJsonValue &payload)
{
    return requiredField(object(payload, "subsonic-response"_L1), "album"_L1, recordConverter<SubsonicAlbumDetail>());
}

SubsonicArtistDetail decodeArtist(const QJsonValue &payload)
{
    return requiredField(object(payload, "subsonic-response"_L1), "artist"_L1, recordConverter<SubsonicArtistDetail>());
}

QList<SubsonicPlaylist> decodePlaylists(const QJsonValue &payload)
{
    return listInContainer<SubsonicPlaylist>(payload, "playlists"_L1, "playlist"_L1);
}

QList<SubsonicTrack> decodePlaylistEntries(const QJsonValue &payload)
{
    return listInContainer<SubsonicTrack>(payload, "playlist"_L1, "entry"_L1);
}

QList<SubsonicGenre> decodeGenres(const QJsonValue &payload)
{
    return listInContainer<SubsonicGenre>(payload, "genres"_L1, "genre"_L1);
}

QList<SubsonicTrack> decodeSongsByGenre(const QJsonValue &payload)
{
    return listInContainer<SubsonicTrack>(payload, "songsByGenre"_L1, "song"_L1);
}

SubsonicSearchResult decodeSearchResult3(const QJsonValue &payload)
{
    return requiredField(object(payload, "subsonic-response"_L1), "searchResult3"_L1,
                    recordConverter<SubsonicSearchResult>());
}

SubsonicTrack decodeSong(const QJsonValue &payload)
{
    return requiredField(object(payload, "subsonic-response"_L1), "song"_L1, recordConverter<SubsonicTrack>());
}

std::optional<ErrorReport> errorReport(const QByteArray &body)
{
    try {
        return errorReport(envelopePayload(body));
    } catch (const SubsonicDecodingError &) {
        return std::nullopt;
    }
}

std::optional<ErrorReport> errorReport(const QJsonValue &value)
{
    try {
        const QJsonObject payload = object(value, "subsonic-response"_L1);
        const QString status = requiredField(payload, "status"_L1, text);
        const auto error = optionalField(payload, "error"_L1, [](const QJsonValue &v, QLatin1StringView key) {
            const QJsonObject o = object(v, key);
            return ErrorReport{requiredField(o, "code"_L1, integer), requiredField(o, "message"_L1, text)};
        });
        if (status == "failed"_L1 && error)
            return error;
    } catch (const SubsonicDecodingError &) {
        // Not an error report; the typed decoding of the answer decides.
    }
    return std::nullopt;
}

} // namespace subsonic

} // namespace lunavo
