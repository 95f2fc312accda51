#include "SubsonicModels.h"

#include "NavidromeError.h"
#include "core/FastJson.h"
#include "core/HugePages.h"

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace lunavo {

struct subsonic::Payload::Parsed {
    QByteArray body;
    fastjson::Parser parser;
    simdjson::dom::element value;
};

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using Member = std::optional<element>;

[[noreturn]] void fail(const QString &detail) { throw SubsonicDecodingError(detail); }

QString text(const element &v, QLatin1StringView key)
{
    std::string_view value;
    if (v.get(value) != simdjson::SUCCESS)
        fail(u"\"%1\" is not text"_s.arg(key));
    return fastjson::toQString(value);
}

// A JSON number with a whole value that fits a signed 64-bit integer.
qint64 integer(const element &v, QLatin1StringView key)
{
    switch (v.type()) {
    case element_type::INT64: return v.get_int64().value_unsafe();
    case element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && double(qint64(d)) == d)
            return qint64(d);
        fail(u"\"%1\" is not an integer"_s.arg(key));
    }
    case element_type::UINT64: fail(u"\"%1\" is not an integer"_s.arg(key));
    default: fail(u"\"%1\" is not a number"_s.arg(key));
    }
}

double number(const element &v, QLatin1StringView key)
{
    switch (v.type()) {
    case element_type::INT64: return double(v.get_int64().value_unsafe());
    case element_type::UINT64: return double(v.get_uint64().value_unsafe());
    case element_type::DOUBLE: return v.get_double().value_unsafe();
    default: fail(u"\"%1\" is not a number"_s.arg(key));
    }
}

bool boolean(const element &v, QLatin1StringView key)
{
    bool value = false;
    if (v.get(value) != simdjson::SUCCESS)
        fail(u"\"%1\" is not a boolean"_s.arg(key));
    return value;
}

simdjson::dom::object object(const element &v, QLatin1StringView what)
{
    simdjson::dom::object o;
    if (v.get(o) != simdjson::SUCCESS)
        fail(u"\"%1\" is not an object"_s.arg(what));
    return o;
}

// The listed members of one object, read in one pass; a key given twice counts with its
// last value, as the Qt JSON reader keeps it.
template <std::size_t N>
class Members {
public:
    Members(const element &value, QLatin1StringView what, const std::array<std::string_view, N> &names) : m_names(names)
    {
        for (const simdjson::dom::key_value_pair member : object(value, what)) {
            for (std::size_t i = 0; i < N; ++i) {
                if (member.key == names[i]) {
                    m_values[i] = member.value;
                    break;
                }
            }
        }
    }

    QLatin1StringView name(std::size_t i) const
    {
        return QLatin1StringView(m_names[i].data(), qsizetype(m_names[i].size()));
    }
    bool isMissing(std::size_t i) const { return !m_values[i] || m_values[i]->is_null(); }
    const element &value(std::size_t i) const { return *m_values[i]; }

    template <typename Convert>
    auto required(std::size_t i, Convert convert) const
    {
        if (isMissing(i))
            fail(u"\"%1\" is missing"_s.arg(name(i)));
        return convert(value(i), name(i));
    }

    template <typename Convert>
    auto optional(std::size_t i, Convert convert) const
        -> std::optional<decltype(convert(element(), QLatin1StringView()))>
    {
        if (isMissing(i))
            return std::nullopt;
        return convert(value(i), name(i));
    }

private:
    const std::array<std::string_view, N> &m_names;
    std::array<Member, N> m_values;
};

// The songs of one answer repeat their album, artist, genre and file type texts: a text equal
// to the one the previous song had under the same key shares its QString.
class RepeatedTexts {
public:
    QString text(std::size_t slot, const element &v, QLatin1StringView key)
    {
        std::string_view raw;
        if (v.get(raw) != simdjson::SUCCESS)
            return lunavo::text(v, key); // fails with the member's name
        return m_texts.value(slot, raw, fastjson::toQString);
    }

private:
    fastjson::RepeatedTexts<24> m_texts;
};

// Decoders keep the state a list shares (repeated texts); one per list.
struct Decoder {
    RepeatedTexts texts;

    // A converter of a list member whose elements `decode` reads.
    template <typename T>
    auto list(T (Decoder::*decode)(const element &))
    {
        return [this, decode](const element &v, QLatin1StringView key) {
            simdjson::dom::array array;
            if (v.get(array) != simdjson::SUCCESS)
                fail(u"\"%1\" is not a list"_s.arg(key));
            QList<T> items;
            reserveAdvised(items, qsizetype(array.size()));
            for (const element item : array)
                items.append((this->*decode)(item));
            return items;
        };
    }

    template <typename T>
    auto record(T (Decoder::*decode)(const element &))
    {
        return [this, decode](const element &v, QLatin1StringView) { return (this->*decode)(v); };
    }

    auto sharedText(std::size_t slot)
    {
        return [this, slot](const element &v, QLatin1StringView key) { return texts.text(slot, v, key); };
    }

    SubsonicReplayGain replayGain(const element &value)
    {
        static constexpr std::array<std::string_view, 4> names{"trackGain", "albumGain", "trackPeak", "albumPeak"};
        const Members m(value, "replayGain"_L1, names);
        return {m.optional(0, number), m.optional(1, number), m.optional(2, number), m.optional(3, number)};
    }

    SubsonicTrack track(const element &value)
    {
        enum {
            id,
            title,
            artist,
            album,
            albumId,
            coverArt,
            duration,
            track,
            discNumber,
            year,
            genre,
            size,
            contentType,
            suffix,
            bitRate,
            path,
            replayGain,
            count
        };
        static constexpr std::array<std::string_view, count> names{"id",          "title",    "artist",   "album",
                                                                   "albumId",     "coverArt", "duration", "track",
                                                                   "discNumber",  "year",     "genre",    "size",
                                                                   "contentType", "suffix",   "bitRate",  "path",
                                                                   "replayGain"};
        const Members m(value, "song"_L1, names);
        SubsonicTrack t;
        t.id = m.required(id, text);
        t.title = m.required(title, text);
        t.artist = m.optional(artist, sharedText(artist));
        t.album = m.optional(album, sharedText(album));
        t.albumId = m.optional(albumId, sharedText(albumId));
        t.coverArt = m.optional(coverArt, sharedText(coverArt));
        t.duration = m.optional(duration, integer);
        t.track = m.optional(track, integer);
        t.discNumber = m.optional(discNumber, integer);
        t.year = m.optional(year, integer);
        t.genre = m.optional(genre, sharedText(genre));
        t.size = m.optional(size, integer);
        t.contentType = m.optional(contentType, sharedText(contentType));
        t.suffix = m.optional(suffix, sharedText(suffix));
        t.bitRate = m.optional(bitRate, integer);
        t.path = m.optional(path, text);
        t.replayGain
            = m.optional(replayGain, [this](const element &v, QLatin1StringView) { return this->replayGain(v); });
        return t;
    }

    // The members an album in a list and the album of the album request share.
    enum AlbumMember {
        aId,
        aName,
        aArtist,
        aArtistId,
        aCoverArt,
        aDuration,
        aYear,
        aGenre,
        aSongCount,
        aCreated,
        aIsDir,
        aSong,
        kAlbumMembers
    };
    static constexpr std::array<std::string_view, kAlbumMembers> kAlbumNames{"id",       "name",     "artist",
                                                                             "artistId", "coverArt", "duration",
                                                                             "year",     "genre",    "songCount",
                                                                             "created",  "isDir",    "song"};

    template <typename Album>
    Album albumCommon(const Members<kAlbumMembers> &m)
    {
        Album a;
        a.id = m.required(aId, text);
        a.name = m.required(aName, text);
        a.artist = m.optional(aArtist, sharedText(16 + aArtist));
        a.artistId = m.optional(aArtistId, sharedText(16 + aArtistId));
        a.coverArt = m.optional(aCoverArt, text);
        a.duration = m.optional(aDuration, integer);
        a.year = m.optional(aYear, integer);
        a.genre = m.optional(aGenre, sharedText(16 + aGenre));
        return a;
    }

    SubsonicAlbum album(const element &value)
    {
        const Members m(value, "album"_L1, kAlbumNames);
        auto a = albumCommon<SubsonicAlbum>(m);
        a.songCount = m.optional(aSongCount, integer);
        a.created = m.optional(aCreated, text);
        a.isDir = m.optional(aIsDir, boolean);
        return a;
    }

    SubsonicAlbumDetail albumDetail(const element &value)
    {
        const Members m(value, "album"_L1, kAlbumNames);
        auto a = albumCommon<SubsonicAlbumDetail>(m);
        a.song = m.optional(aSong, list(&Decoder::track));
        return a;
    }

    SubsonicArtist artist(const element &value)
    {
        static constexpr std::array<std::string_view, 4> names{"id", "name", "coverArt", "albumCount"};
        const Members m(value, "artist"_L1, names);
        return {m.required(0, text), m.required(1, text), m.optional(2, text), m.optional(3, integer)};
    }

    SubsonicArtistDetail artistDetail(const element &value)
    {
        static constexpr std::array<std::string_view, 5> names{"id", "name", "coverArt", "album", "albumCount"};
        const Members m(value, "artist"_L1, names);
        SubsonicArtistDetail a;
        a.id = m.required(0, text);
        a.name = m.required(1, text);
        a.coverArt = m.optional(2, text);
        a.album = m.optional(3, list(&Decoder::album));
        a.albumCount = m.optional(4, integer);
        return a;
    }

    SubsonicPlaylist playlist(const element &value)
    {
        static constexpr std::array<std::string_view, 9> names{"id",     "name",     "songCount", "duration", "owner",
                                                               "public", "coverArt", "created",   "changed"};
        const Members m(value, "playlist"_L1, names);
        SubsonicPlaylist p;
        p.id = m.required(0, text);
        p.name = m.required(1, text);
        p.songCount = m.optional(2, integer);
        p.duration = m.optional(3, integer);
        p.owner = m.optional(4, text);
        p.isPublic = m.optional(5, boolean);
        p.coverArt = m.optional(6, text);
        p.created = m.optional(7, text);
        p.changed = m.optional(8, text);
        return p;
    }

    // A genre is either a bare string or an object whose name is "value", else "name", else "".
    SubsonicGenre genre(const element &value)
    {
        std::string_view bare;
        if (value.get(bare) == simdjson::SUCCESS)
            return {fastjson::toQString(bare), std::nullopt, std::nullopt};
        static constexpr std::array<std::string_view, 4> names{"songCount", "albumCount", "value", "name"};
        const Members m(value, "genre"_L1, names);
        SubsonicGenre g;
        g.songCount = m.optional(0, integer);
        g.albumCount = m.optional(1, integer);
        if (const auto name = m.optional(2, text))
            g.name = *name;
        else
            g.name = m.optional(3, text).value_or(QString());
        return g;
    }

    SubsonicSearchResult searchResult(const element &value)
    {
        static constexpr std::array<std::string_view, 3> names{"artist", "album", "song"};
        const Members m(value, "searchResult3"_L1, names);
        return {m.optional(0, list(&Decoder::artist)), m.optional(1, list(&Decoder::album)),
                m.optional(2, list(&Decoder::track))};
    }
};

const element &payloadValue(const subsonic::Payload &payload) { return payload.parsed().value; }

// The container member of a payload (for example "albumList2"), which must be an object.
template <typename T>
QList<T> listInContainer(const subsonic::Payload &payload, std::string_view containerKey, std::string_view listKey,
                         T (Decoder::*decode)(const element &))
{
    const std::array<std::string_view, 1> outer{containerKey};
    const Members<1> envelope(payloadValue(payload), "subsonic-response"_L1, outer);
    const element container = envelope.required(0, [](const element &v, QLatin1StringView key) {
        object(v, key);
        return v;
    });
    const std::array<std::string_view, 1> inner{listKey};
    Decoder decoder;
    return Members<1>(container, envelope.name(0), inner).optional(0, decoder.list(decode)).value_or(QList<T>());
}

// A record member of the payload (for example "album").
template <typename T>
T recordInPayload(const subsonic::Payload &payload, std::string_view key, T (Decoder::*decode)(const element &))
{
    const std::array<std::string_view, 1> names{key};
    Decoder decoder;
    return Members<1>(payloadValue(payload), "subsonic-response"_L1, names).required(0, decoder.record(decode));
}

} // namespace

namespace subsonic {

Payload envelopePayload(QByteArray body)
{
    auto parsed = std::make_shared<Payload::Parsed>();
    parsed->body = std::move(body);
    element root;
    if (const fastjson::ParseResult result = fastjson::parse(parsed->parser, parsed->body, root); !result)
        fail(result.description());
    if (!root.is_object())
        fail(u"the body is JSON but not an object"_s);
    static constexpr std::array<std::string_view, 1> names{"subsonic-response"};
    parsed->value
        = Members<1>(root, "body"_L1, names).required(0, [](const element &v, QLatin1StringView) { return v; });
    return Payload(std::move(parsed));
}

QList<SubsonicAlbum> decodeAlbumList2(const Payload &payload)
{
    return listInContainer(payload, "albumList2", "album", &Decoder::album);
}

SubsonicAlbumDetail decodeAlbum(const Payload &payload)
{
    return recordInPayload(payload, "album", &Decoder::albumDetail);
}

SubsonicArtistDetail decodeArtist(const Payload &payload)
{
    return recordInPayload(payload, "artist", &Decoder::artistDetail);
}

QList<SubsonicPlaylist> decodePlaylists(const Payload &payload)
{
    return listInContainer(payload, "playlists", "playlist", &Decoder::playlist);
}

QList<SubsonicTrack> decodePlaylistEntries(const Payload &payload)
{
    return listInContainer(payload, "playlist", "entry", &Decoder::track);
}

QList<SubsonicGenre> decodeGenres(const Payload &payload)
{
    return listInContainer(payload, "genres", "genre", &Decoder::genre);
}

QList<SubsonicTrack> decodeSongsByGenre(const Payload &payload)
{
    return listInContainer(payload, "songsByGenre", "song", &Decoder::track);
}

SubsonicSearchResult decodeSearchResult3(const Payload &payload)
{
    return recordInPayload(payload, "searchResult3", &Decoder::searchResult);
}

SubsonicTrack decodeSong(const Payload &payload) { return recordInPayload(payload, "song", &Decoder::track); }

SubsonicPingResponse decodePing(const Payload &payload)
{
    static constexpr std::array<std::string_view, 2> names{"status", "version"};
    const Members m(payloadValue(payload), "subsonic-response"_L1, names);
    return {m.required(0, text), m.required(1, text)};
}

std::optional<ErrorReport> errorReport(QByteArray body)
{
    try {
        return errorReport(envelopePayload(std::move(body)));
    } catch (const SubsonicDecodingError &) {
        return std::nullopt;
    }
}

std::optional<ErrorReport> errorReport(const Payload &payload)
{
    try {
        static constexpr std::array<std::string_view, 2> names{"status", "error"};
        const Members m(payloadValue(payload), "subsonic-response"_L1, names);
        const QString status = m.required(0, text);
        const auto error = m.optional(1, [](const element &v, QLatin1StringView key) {
            static constexpr std::array<std::string_view, 2> errorNames{"code", "message"};
            const Members e(v, key, errorNames);
            return ErrorReport{e.required(0, integer), e.required(1, text)};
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
