// fake-subsonic-server: a Navidrome (Subsonic API) server as a program, for the end-to-end
// scenarios.
//
//   fake-subsonic-server [--port N] [--user NAME] [--password PASSWORD] [--track-seconds S]
//
// --port 0 or none picks a free one; the first line on stdout is "listening <port>". The user
// (default "listener") signs in with --password (required). Requests are checked the way
// Navidrome checks them (u, t = md5(password + s), s, v, c, f=json).
//
// The library holds the artist "The Loopbacks" with the albums "Night Signals", "Lanterns"
// (genre "Ambient") and "Notes on C++" (genre "Electronic"), three real FLAC tracks each,
// and the playlist "Evening Mix". Streams answer byte ranges.
// SIGTERM or SIGINT quits.

#include "ServerProgram.h"
#include "fakes/FakeSubsonicServer.h"
#include "fakes/SubsonicItems.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace lunavo::testing;
using namespace lunavo::testing::servers;

namespace {

// The array holds three songs per album, and buildLibrary's loop and its songCount of 3 depend on
// that number.
struct AlbumSpec {
    const char *id;
    const char *name;
    const char *genre;
    QColor color;
    const char *songs[3];
};
// Later code picks by position: album 1 is the recently played one, and the playlist takes songs
// 0, 4, 8 and 2. Song ids follow this order too, from so-1 to so-9.
const AlbumSpec kAlbums[] = {
    {"al-1", "Night Signals", "Ambient", QColor(40, 60, 140), {"Carrier Wave", "Static Bloom", "Last Relay"}},
    {"al-2", "Lanterns", "Ambient", QColor(200, 120, 30), {"Paper Light", "Harbour Lamps", "Slow Ember"}},
    {"al-3",
     "Notes on C++",
     "Electronic",
     QColor(30, 140, 90),
     {"Undefined Behaviour", "Move Semantics", "Template Rain"}},
};
constexpr auto kArtistID = "ar-1";
constexpr auto kArtistName = "The Loopbacks";

// Holds everything the handlers answer from. Most of them keep a reference to it, so it must stay
// in place and outlive the server's last request.
struct Library {
    QList<QJsonObject> albums; // with "song" lists
    // The same songs as in the albums, in one list for lookups by id, genre and title.
    QList<QJsonObject> songs;
    QHash<QString, QByteArray> audio; // song id -> FLAC bytes
    QHash<QString, QByteArray> artwork; // cover art id -> PNG
};

Library buildLibrary(double seconds)
{
    Library library;
    const QString artist = QString::fromLatin1(kArtistName);
    const QString artistID = QString::fromLatin1(kArtistID);
    int number = 0;
    for (const AlbumSpec &spec : kAlbums) {
        const QString albumID = QString::fromLatin1(spec.id);
        const QString albumName = QString::fromUtf8(spec.name);
        const QString genre = QString::fromLatin1(spec.genre);
        QJsonArray songs;
        for (int i = 0; i < 3; ++i) {
            // Ids count from 1 and tones from 0, hence the number - 1 below. The first song of
            // "Lanterns" is so-4 with the audio of flacTrack(3).
            const QString id = u"so-%1"_s.arg(++number);
            const QString title = QString::fromUtf8(spec.songs[i]);
            const QByteArray bytes = flacTrack(number - 1, seconds);
            // The cover art id is the album's id, which is also the key in the artwork table, so
            // songs and their album share one picture. The size is that of the real audio bytes.
            const QJsonObject item
                = song(id, title,
                       {{"parent", albumID},
                        {"album", albumName},
                        {"artist", artist},
                        {"track", i + 1},
                        {"year", 2024},
                        {"genre", genre},
                        {"coverArt", albumID},
                        {"size", bytes.size()},
                        {"contentType", "audio/flac"},
                        {"suffix", "flac"},
                        {"duration", int(seconds)},
                        {"bitRate", 320},
                        {"path", artist + u'/' + albumName + u"/%1 - "_s.arg(i + 1) + title + u".flac"_s},
                        {"albumId", albumID},
                        {"artistId", artistID},
                        {"genres", QJsonArray{QJsonObject{{"name", genre}}}}});
            songs.append(item);
            library.songs.append(item);
            library.audio.insert(id, bytes);
        }
        // Durations are cut to whole seconds separately for songs and albums. With 2.5 seconds per
        // song, each song says 2 and the album says 7.
        QJsonObject albumItem = album(albumID, albumName,
                                      {{"artist", artist},
                                       {"artistId", artistID},
                                       {"coverArt", albumID},
                                       {"songCount", 3},
                                       {"duration", int(seconds * 3)},
                                       {"year", 2024},
                                       {"genre", genre}});
        albumItem.insert(u"song"_s, songs);
        library.albums.append(albumItem);
        library.artwork.insert(albumID, artworkPng(spec.color));
    }
    // The artist's cover art id equals its own id, so it sits in the same table as the album
    // covers.
    library.artwork.insert(artistID, artworkPng(QColor(90, 90, 90)));
    return library;
}

// Takes the album by value, so the caller's object keeps its songs. List answers use this short
// form, while getAlbum sends the full one.
QJsonObject withoutSongs(QJsonObject album)
{
    album.remove(u"song"_s);
    return album;
}

// Subsonic reports errors in the body of a normal 200 answer; 70 is its code for data that was not
// found. A client that looks at the HTTP status alone would miss it.
FakeSubsonicServer::Reply notFound(const QString &what)
{
    return {200, FakeSubsonicServer::failedBody(70, what + u" not found"_s)};
}

// Items [offset, offset + size) of `items`, as list endpoints page them.
QJsonArray page(const QJsonArray &items, const QString &offset, const QString &size)
{
    // A missing, negative or non-numeric offset starts at 0. A missing size means 10, while a
    // negative or non-numeric one gives an empty page. Offset 8 and size 10 on nine items return
    // just the last, and an offset past the end returns none.
    const qsizetype first = std::max(0, offset.toInt());
    const qsizetype count = size.isEmpty() ? 10 : std::max(0, size.toInt());
    QJsonArray result;
    for (qsizetype i = first; i < items.size() && result.size() < count; ++i)
        result.append(items.at(i));
    return result;
}

FakeSubsonicServer::Reply ok(const QJsonObject &members) { return {200, FakeSubsonicServer::okBody(members)}; }

// Registers a handler for each endpoint. Small prepared objects are copied into the lambdas
// because they are locals here; the library is captured by reference, so the caller has to keep it
// alive.
void serveLibrary(FakeSubsonicServer &server, const Library &library)
{
    using Request = FakeSubsonicServer::Request;
    const QString artistID = QString::fromLatin1(kArtistID);
    const QString artistName = QString::fromLatin1(kArtistName);
    QJsonArray albumList;
    for (const QJsonObject &album : library.albums)
        albumList.append(withoutSongs(album));
    const QJsonObject artistItem{{"id", artistID},
                                 {"name", artistName},
                                 {"coverArt", artistID},
                                 {"albumCount", albumList.size()}};

    server.onOk(u"ping"_s);
    // The other list types all get the same albums in the same order. Paging applies to "recent"
    // as well, so offset 1 is already empty there.
    server.on(u"getAlbumList2"_s, [albumList](const Request &request) {
        // "recent" lists what was played: one album here.
        const QJsonArray source = request.value(u"type"_s) == u"recent"_s ? QJsonArray{albumList.at(1)} : albumList;
        return ok({{"albumList2",
                    QJsonObject{{"album", page(source, request.value(u"offset"_s), request.value(u"size"_s))}}}});
    });
    server.on(u"getAlbum"_s, [&library](const Request &request) {
        for (const QJsonObject &album : library.albums)
            if (album.value(u"id"_s).toString() == request.value(u"id"_s))
                return ok({{"album", album}});
        return notFound(u"Album"_s);
    });
    server.on(u"getSong"_s, [&library](const Request &request) {
        for (const QJsonObject &song : library.songs)
            if (song.value(u"id"_s).toString() == request.value(u"id"_s))
                return ok({{"song", song}});
        return notFound(u"Song"_s);
    });
    // The albums are added to a copy, so the artist in search results stays without them.
    server.on(u"getArtist"_s, [artistItem, albumList](const Request &request) {
        if (request.value(u"id"_s) != artistItem.value(u"id"_s).toString())
            return notFound(u"Artist"_s);
        QJsonObject artist = artistItem;
        artist.insert(u"album"_s, albumList);
        return ok({{"artist", artist}});
    });
    // Songs so-1, so-5, so-9 and so-3: taken from all three albums and out of id order, so a
    // client that sorts them shows a visibly different playlist.
    const QJsonArray mix{library.songs.at(0), library.songs.at(4), library.songs.at(8), library.songs.at(2)};
    const QJsonObject playlist{{"id", "pl-1"},
                               {"name", "Evening Mix"},
                               {"songCount", mix.size()},
                               {"duration", 120},
                               {"public", false},
                               {"owner", "listener"},
                               {"created", "2024-05-01T20:00:00Z"},
                               {"changed", "2024-05-02T20:00:00Z"},
                               {"coverArt", "pl-1"}};
    server.on(u"getPlaylists"_s, [playlist](const Request &) {
        return ok({{"playlists", QJsonObject{{"playlist", QJsonArray{playlist}}}}});
    });
    // The entries are sent here alone; getPlaylists gives just the summary, so a client has to ask
    // for each playlist's songs.
    server.on(u"getPlaylist"_s, [playlist, mix](const Request &request) {
        if (request.value(u"id"_s) != playlist.value(u"id"_s).toString())
            return notFound(u"Playlist"_s);
        QJsonObject full = playlist;
        full.insert(u"entry"_s, mix);
        return ok({{"playlist", full}});
    });
    server.on(u"getGenres"_s, [&library](const Request &) {
        // QMap keeps its keys sorted, so genres come out alphabetically: "Ambient" with 6 songs in
        // 2 albums, then "Electronic" with 3 in 1.
        QMap<QString, std::pair<int, int>> counts; // genre -> songs, albums
        for (const QJsonObject &album : library.albums) {
            // The subscript creates a pair of zeros for a genre seen for the first time, so the
            // additions need no special case.
            auto &count = counts[album.value(u"genre"_s).toString()];
            count.first += album.value(u"songCount"_s).toInt();
            count.second += 1;
        }
        QJsonArray genres;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            genres.append(QJsonObject{{"value", it.key()}, {"songCount", it->first}, {"albumCount", it->second}});
        return ok({{"genres", QJsonObject{{"genre", genres}}}});
    });
    // The genre must match exactly, including case. The page length comes from "count" here, not
    // "size" as in getAlbumList2, and without it the first 10 matches are sent.
    server.on(u"getSongsByGenre"_s, [&library](const Request &request) {
        QJsonArray matching;
        for (const QJsonObject &song : library.songs)
            if (song.value(u"genre"_s).toString() == request.value(u"genre"_s))
                matching.append(song);
        return ok({{"songsByGenre",
                    QJsonObject{{"song", page(matching, request.value(u"offset"_s), request.value(u"count"_s))}}}});
    });
    server.on(u"search3"_s, [&library, artistItem, albumList](const Request &request) {
        // Quotes are removed before the emptiness check, so a query of two quotes alone counts as
        // empty and matches nothing.
        const QString query = request.value(u"query"_s).remove(u'"').trimmed();
        const auto matches
            = [&query](const QString &text) { return !query.isEmpty() && text.contains(query, Qt::CaseInsensitive); };
        // A limit that is not given is 20. An explicit 0 switches that kind of result off, which
        // lets a client search for songs alone.
        const auto limited
            = [&request](const QString &name) { return request.has(name) ? request.value(name).toInt() : 20; };
        QJsonObject result;
        QJsonArray artists, albums, songs;
        if (matches(artistItem.value(u"name"_s).toString()) && limited(u"artistCount"_s) > 0)
            artists.append(artistItem);
        // The limit is compared with what has been collected so far, so the first matches in
        // library order are kept.
        for (const QJsonValue &album : albumList)
            if (matches(album[u"name"_s].toString()) && albums.size() < limited(u"albumCount"_s))
                albums.append(album);
        for (const QJsonObject &song : library.songs)
            if (matches(song.value(u"title"_s).toString()) && songs.size() < limited(u"songCount"_s))
                songs.append(song);
        // Kinds without a match are left out entirely instead of being sent as empty lists, so
        // clients have to cope with missing members.
        if (!artists.isEmpty())
            result.insert(u"artist"_s, artists);
        if (!albums.isEmpty())
            result.insert(u"album"_s, albums);
        if (!songs.isEmpty())
            result.insert(u"song"_s, songs);
        return ok({{"searchResult3", result}});
    });
    server.onOk(u"scrobble"_s);
    // Shared by audio and artwork. HTTP header names are not case-sensitive, so "range" has to
    // count as well. Without such a header the optional stays empty and the whole body is sent.
    const auto bytesReply = [](const QByteArray &bytes, const QByteArray &contentType, const Request &request) {
        std::optional<QByteArray> range;
        for (const auto &[name, value] : request.headers)
            if (name.compare("Range", Qt::CaseInsensitive) == 0)
                range = value;
        const RangeAnswer answer = rangeAnswer(bytes, range);
        return FakeSubsonicServer::Reply{answer.status, answer.body, contentType, answer.headers};
    };
    server.on(u"stream"_s, [&library, bytesReply](const Request &request) {
        // The lookup uses an iterator to tell an unknown id from a song whose audio is empty,
        // which happens when sox is missing.
        const auto it = library.audio.constFind(request.value(u"id"_s));
        if (it == library.audio.constEnd())
            return notFound(u"Song"_s);
        return bytesReply(*it, "audio/flac", request);
    });
    server.on(u"getCoverArt"_s, [&library, bytesReply](const Request &request) {
        const auto it = library.artwork.constFind(request.value(u"id"_s));
        if (it == library.artwork.constEnd())
            return notFound(u"Artwork"_s);
        return bytesReply(*it, "image/png", request);
    });
}

} // namespace

// Builds the library, opens the port, registers the handlers and then announces the port. The exit
// code is 2 for a missing password and 1 for a port that cannot be opened.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quitOnTermination(app);
    const QStringList args = app.arguments();
    const QString user = argument(args, u"--user"_s, u"listener"_s);
    const QString password = argument(args, u"--password"_s);
    // Checked before the library is built, so a wrong call fails without first making nine audio
    // tracks.
    if (password.isEmpty()) {
        std::fputs("fake-subsonic-server: --password is required\n", stderr);
        return 2;
    }
    // Declared before the server, so it is destroyed after it, and the references in the handlers
    // stay valid for as long as the server exists.
    const Library library = buildLibrary(argument(args, u"--track-seconds"_s, u"30"_s).toDouble());
    FakeSubsonicServer server(user, password, QString(), quint16(argument(args, u"--port"_s, u"0"_s).toUInt()));
    // The server reports the port it really got, even when 0 was asked for, so 0 means it is not
    // listening.
    if (server.port() == 0) {
        std::fputs("fake-subsonic-server: the port is taken\n", stderr);
        return 1;
    }
    // The handlers must be in place before the port is announced, since a client may send its
    // first request as soon as it reads that line.
    serveLibrary(server, library);
    announce(u"listening %1"_s.arg(server.port()));
    return app.exec();
}
