/*
 * Feeds hand-written JSON answers to the parsers of PlexContentService and checks which entries
 * are kept, in what order and with which fallback values. No request is sent: the bytes go
 * straight into a parser, and the server from fakeServer() and the token serve only to build
 * artwork and stream addresses. The bodies mix good entries with ones that lack a kind, an id or a
 * title, so a filter that changes also changes the size of the list. That size is asserted before
 * the list is indexed, because a short list would be read past its end.
 */
#include "PlexParsingSupport.h"
#include "plex/PlexContentService.h"
#include "plex/PlexDecodingError.h"
#include "plex/PlexFastJson.h"
#include "plex/PlexNetworkClient.h"
#include "plex/PlexURLs.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// Albums, playlists, stations and artists read from a Plex server's answers, and texts with a
// character that does not decode.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(PlexContentParsingTest, AlbumsNeedTheAlbumKind)
{
    // Five entries leave two albums. The first is kept because the kind is compared without regard
    // to case, the artist and the entry with no type are dropped, and the fourth repeats id 1. The
    // fifth has no ratingKey, so its key "/k/4" becomes the id.
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"type"_s, u"Album"_s},
                                                                 {u"ratingKey"_s, u"1"_s},
                                                                 {u"thumb"_s, u"/t/1"_s}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}, {u"ratingKey"_s, u"2"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"3"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s},
                                                                 {u"ratingKey"_s, u"1"_s},
                                                                 {u"title"_s, u"Dup"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s},
                                                                 {u"key"_s, u"/k/4"_s},
                                                                 {u"title"_s, u"T"_s},
                                                                 {u"grandparentTitle"_s, u"G"_s}}});
    const QList<PlexAlbum> albums = PlexContentService::parseAlbums(body, fakeServer(), u"tok"_s);
    ASSERT_EQ(albums.size(), 2);
    EXPECT_EQ(albums[0].id, u"1"_s);
    // The placeholder title also shows which of the two entries with id 1 was kept: had the later
    // one won, this would read "Dup".
    EXPECT_EQ(albums[0].title, u"Unknown Album"_s);
    EXPECT_EQ(albums[0].artist, u"Unknown Artist"_s);
    // A relative thumb path is resolved against the server's address and gets the token as a query
    // item, so the image can be loaded without a header. An entry without a thumb has no artwork
    // address at all, as the second album shows.
    EXPECT_EQ(albums[0].artworkURL->toString(QUrl::FullyEncoded), u"http://127.0.0.1:32400/t/1?X-Plex-Token=tok"_s);
    EXPECT_EQ(albums[1].id, u"/k/4"_s);
    EXPECT_EQ(albums[1].artist, u"G"_s);
    EXPECT_EQ(albums[1].artworkURL, std::nullopt);
}

TEST(PlexContentParsingTest, PlaylistsAreFilteredAndSortedByTitle)
{
    // Entry 4 is dropped for its playlistType and entry 5 because it has no title. Entry 2 has no
    // playlistType and still counts as a playlist, so only a stated kind other than audio excludes
    // one.
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"ratingKey"_s, u"1"_s},
                                                                 {u"title"_s, u"beta"_s},
                                                                 {u"playlistType"_s, u"audio"_s},
                                                                 {u"leafCount"_s, 5}},
                                                     QJsonObject{{u"ratingKey"_s, u"2"_s},
                                                                 {u"title"_s, u"Alpha"_s},
                                                                 {u"type"_s, u"playlist"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"3"_s},
                                                                 {u"title"_s, u"alpha"_s},
                                                                 {u"leafCount"_s, u"7"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"4"_s},
                                                                 {u"title"_s, u"Films"_s},
                                                                 {u"playlistType"_s, u"video"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"5"_s}}});
    const QList<PlexPlaylist> playlists = PlexContentService::parsePlaylists(body);
    ASSERT_EQ(playlists.size(), 3);
    EXPECT_EQ(playlists[0].title, u"Alpha"_s);
    // A missing leafCount reads as 0, while entry 3 below gives its count as the text "7" and is
    // still read as a number.
    EXPECT_EQ(playlists[0].trackCount, 0);
    EXPECT_EQ(playlists[1].title, u"alpha"_s);
    EXPECT_EQ(playlists[1].trackCount, 7);
    EXPECT_EQ(playlists[2].title, u"beta"_s);
    EXPECT_EQ(playlists[2].trackCount, 5);
}

TEST(PlexContentParsingTest, StationsAreFoundAtAnyDepthOnce)
{
    // Two of the seven titled or keyed objects are stations. A key with a /station/ part
    // qualifies, and so does a true radio flag on an ordinary key, but not the flag "0". The
    // second hub repeats the key ending in abc, and its other entry has no title. The entry "Style
    // Radio" is left out although its key has the same form as that of "Artist Radio", so the
    // title takes part in the choice too.
    const QByteArray body = R"({"MediaContainer":{"Hub":[
        {"key":"/hubs/1","title":"Hub","Metadata":[
            {"key":"/library/metadata/5/station/abc","title":"Artist Radio"},
            {"key":"/library/x","radio":"0","title":"Not a station"},
            {"key":"/library/y","radio":true,"title":"Flagged"},
            {"key":"/library/metadata/6/station/def","title":"Style Radio"}]},
        {"key":"/hubs/2","Metadata":[{"key":"/library/metadata/5/station/abc","title":"Again"},
            {"key":"/station/z"}]}]}})";
    const QList<PlexStation> stations = PlexContentService::parseStations(body);
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations[0].key, u"/library/metadata/5/station/abc"_s);
    EXPECT_EQ(stations[0].title, u"Artist Radio"_s);
    // The key doubles as the id, so dropping repeated ids and dropping repeated keys come to the
    // same thing for stations.
    EXPECT_EQ(stations[0].id, stations[0].key);
    EXPECT_EQ(stations[1].title, u"Flagged"_s);
}

TEST(PlexContentParsingTest, ArtistsNeedTheArtistKindAndAnID)
{
    // The numeric ratingKey 40 is read as the text "40". The artist with no id and the album are
    // dropped, and the last entry, which carries 40 under "id", adds no second result.
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"type"_s, u"Artist"_s}, {u"ratingKey"_s, 40}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s}, {u"ratingKey"_s, u"41"_s}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}, {u"id"_s, u"40"_s}}});
    EXPECT_EQ(PlexContentService::parseArtists(body), (QList<PlexContentService::PlexArtistSearchResult>{{u"40"_s}}));
    // The two error types mark different stages: "[1]" is valid JSON whose root is not an object
    // and gives PlexAPIError, while "nope" is not JSON at all and gives PlexDecodingError.
    EXPECT_THROW(PlexContentService::parseArtists("[1]"), PlexAPIError);
    EXPECT_THROW(PlexContentService::parseAlbums("nope", fakeServer(), std::nullopt), PlexDecodingError);
}

TEST(PlexContentParsingTest, DeduplicateKeepsTheFirstOfEachIDInOrder)
{
    // The title records the position at which each album was added, 0 to 4, so the checks can tell
    // two albums with the same id apart. From b, a, b, c, a the ones at positions 0, 1 and 3
    // remain.
    QList<MediaAlbum> albums;
    for (const char *id : {"b", "a", "b", "c", "a"}) {
        MediaAlbum album;
        album.id = QString::fromLatin1(id);
        album.title = QString::number(albums.size());
        albums.append(album);
    }
    const QList<MediaAlbum> unique = deduplicate(albums);
    ASSERT_EQ(unique.size(), 3);
    EXPECT_EQ(unique[0].title, u"0"_s);
    EXPECT_EQ(unique[1].title, u"1"_s);
    EXPECT_EQ(unique[2].id, u"c"_s);
    // An empty list is a valid input and gives an empty list back.
    EXPECT_TRUE(deduplicate(QList<MediaAlbum>{}).isEmpty());
}

TEST(PlexContentParsingTest, PlaylistCountsAreNeverNegativeNorNarrowed)
{
    // The second count does not fit in 32 bits. Cut down to them, 5000000000 would become
    // 5000000000 - 4294967296 = 705032704, so trackCount has to stay a 64-bit value from the
    // parser to the model.
    const QByteArray body
        = containerBody(u"Metadata"_s,
                        QJsonArray{QJsonObject{{u"ratingKey"_s, u"1"_s}, {u"title"_s, u"a"_s}, {u"leafCount"_s, -5}},
                                   QJsonObject{{u"ratingKey"_s, u"2"_s},
                                               {u"title"_s, u"b"_s},
                                               {u"leafCount"_s, 5000000000.0}}});
    const QList<PlexPlaylist> playlists = PlexContentService::parsePlaylists(body);
    ASSERT_EQ(playlists.size(), 2);
    EXPECT_EQ(playlists[0].trackCount, 0);
    EXPECT_EQ(playlists[1].trackCount, 5000000000LL);
}

// Albums and playlists whose every id key is empty or blank name nothing to open and are left out of the lists.
TEST(PlexContentParsingTest, AlbumsAndPlaylistsWithoutAnIdAreSkipped)
{
    // Each list pairs an entry without a usable id with a good one, which shows that the bad entry
    // alone is dropped and the answer is not refused. A key holding just a space counts as blank,
    // so a test for emptiness would not be enough.
    const QJsonArray albums{QJsonObject{{u"type"_s, u"album"_s},
                                        {u"ratingKey"_s, u""_s},
                                        {u"key"_s, u" "_s},
                                        {u"title"_s, u"None"_s}},
                            QJsonObject{{u"type"_s, u"album"_s}, {u"ratingKey"_s, u"7"_s}, {u"title"_s, u"Kept"_s}}};
    const QList<PlexAlbum> parsedAlbums
        = PlexContentService::parseAlbums(containerBody(u"Metadata"_s, albums), fakeServer(), u"t"_s);
    ASSERT_EQ(parsedAlbums.size(), 1);
    EXPECT_EQ(parsedAlbums[0].id, u"7"_s);

    const QJsonArray playlists{QJsonObject{{u"ratingKey"_s, u""_s}, {u"key"_s, u""_s}, {u"title"_s, u"None"_s}},
                               QJsonObject{{u"ratingKey"_s, u"8"_s}, {u"title"_s, u"Kept"_s}}};
    const QList<PlexPlaylist> parsedPlaylists
        = PlexContentService::parsePlaylists(containerBody(u"Metadata"_s, playlists));
    ASSERT_EQ(parsedPlaylists.size(), 1);
    EXPECT_EQ(parsedPlaylists[0].id, u"8"_s);
}

// The texts of one bad character's cases: what the answer holds inside the quotes, and what is read.
struct BadCharacter {
    // Shown by SCOPED_TRACE when a check fails, since all the cases run in one loop.
    const char *name;
    // Raw bytes, pasted between the quotes of a JSON text. A QString could not carry the case
    // whose byte is not UTF-8.
    QByteArray written;
    QString read;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<BadCharacter> &badCharacters()
{
    static const QList<BadCharacter> cases{
        {"low surrogate alone, in the middle", R"(Caf\udfff Noir)", u"Caf\uFFFD Noir"_s},
        {"low surrogate alone, at the end", R"(Caf\udfff)", u"Caf\uFFFD"_s},
        {"high surrogate without its pair, in the middle", R"(Caf\ud83c Noir)", u"Caf\uFFFD Noir"_s},
        {"high surrogate without its pair, at the end", R"(Caf\ud83c)", u"Caf\uFFFD"_s},
        {"a byte that is not UTF-8", "Caf\xE9 Noir", u"Caf\uFFFD Noir"_s},
    };
    return cases;
}

// One bad character in a title never loses the answer: it reads as U+FFFD and every other entry and
// field is as the server sent it, in the typed track list, the album list, the play queue and the
// answers read with Qt's reader.
TEST(PlexContentParsingTest, ABadCharacterInATextLosesNothingElse)
{
    for (const BadCharacter &c : badCharacters()) {
        SCOPED_TRACE(c.name);
        // The damaged title sits in the middle track, so losses before and after it would both
        // show. Its parentTitle holds the valid pair d83c dfb5, which must still join into
        // U+1F3B5: the same high half is an error only when its partner is missing.
        const QByteArray tracks = R"({"MediaContainer":{"size":3,"Metadata":[)"
                                  R"({"ratingKey":"1","title":"Before","Media":[{"Part":[{"key":"/p1"}]}]},)"
                                  R"({"ratingKey":"2","title":")"
            + c.written
            + R"(","parentTitle":"Album \ud83c\udfb5",)"
              R"("Media":[{"Part":[{"key":"/p2"}]}]},)"
              R"({"ratingKey":"3","title":"After","Media":[{"Part":[{"key":"/p3"}]}]}]}})";
        const QList<PlexTrack> parsed = PlexContentService::parseTracks(tracks, fakeServer(), u"t"_s);
        ASSERT_EQ(parsed.size(), 3);
        EXPECT_EQ(parsed[0].title, u"Before"_s);
        EXPECT_EQ(parsed[1].title, c.read);
        EXPECT_EQ(parsed[1].albumName, u"Album \U0001F3B5"_s);
        EXPECT_EQ(parsed[1].streamURL.path(), u"/p2"_s);
        EXPECT_EQ(parsed[2].title, u"After"_s);

        // The field after the title and the album after that are checked as well, because a reader
        // that lost its place at the bad character would fail there first.
        const QByteArray albums = R"({"MediaContainer":{"Metadata":[{"type":"album","ratingKey":"7","title":")"
            + c.written + R"(","parentTitle":"Artist"},{"type":"album","ratingKey":"8","title":"B"}]}})";
        const QList<PlexAlbum> parsedAlbums = PlexContentService::parseAlbums(albums, fakeServer(), u"t"_s);
        ASSERT_EQ(parsedAlbums.size(), 2);
        EXPECT_EQ(parsedAlbums[0].title, c.read);
        EXPECT_EQ(parsedAlbums[0].artist, u"Artist"_s);

        // The play queue is read from an already parsed document, not from bytes, so the
        // replacement has to be done while parsing and not in parseTracks.
        const plexjson::fast::ParsedDocument queue(
            R"({"MediaContainer":{"Metadata":[{"playQueueItemID":5,"ratingKey":"1","title":")" + c.written
            + R"(","Media":[{"Part":[{"key":"/p"}]}]}]}})");
        const QList<PlexTrack> queued
            = playQueueTracks(plexjson::fast::mediaContainer(queue.root()), PlexURLResolver(fakeServer(), u"t"_s));
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].title, c.read);

        // This path returns a QJsonObject. The size field comes after the damaged text and shows
        // that the rest of the object was read.
        const QJsonObject container = PlexNetworkClient::mediaContainer(R"({"MediaContainer":{"friendlyName":")"
                                                                        + c.written + R"(","size":2}})");
        EXPECT_EQ(container.value(u"friendlyName"_s).toString(), c.read);
        EXPECT_EQ(container.value(u"size"_s).toInt(), 2);
    }
}

} // namespace
