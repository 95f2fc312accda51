/*
 * Runs the asynchronous calls of PlexContentService against a fake Plex server and checks both
 * sides: the requests that arrive and the result or error that comes back. A test first gives the
 * server `media` its documents or replies by path, then passes a call to run(), whose outcome
 * holds a value or an error, and last looks at the recorded requests. Replies stay set until they
 * are replaced, so later steps of a test build on earlier ones. Where requests overlap, the tests
 * hold the answers or count finished replies, since arrival order proves nothing. The search tests
 * add a table of replies chosen by the type in the query.
 */
#include "PlexServerFixture.h"
#include "fakes/BadTitles.h"
#include "plex/PlexContentService.h"
#include "plex/PlexDecodingError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

using Fake = FakePlexMediaServer;

// The base for the home, track, related album and station tests, and through PlexSearchTest for
// the search tests. Calls take the fixture's `server` and `library`, whose paths here use section
// 3.
class PlexContentServiceTest : public PlexServerFixture {
protected:
    // Uses the fixture's own manager, so a test that connects to that manager's finished signal
    // sees every reply this service started.
    PlexContentService content{PlexNetworkClient(&manager)};

    void setList(const QString &path, const QJsonArray &items, const QString &listKey = u"Metadata"_s)
    {
        media.setDocument(path, Fake::mediaContainer(listKey, items));
    }

    // Runs `task` while the server holds its answers: every request it sends must arrive before
    // any is answered. Returns the task's result once the answers are released.
    template <typename T>
    std::optional<T> answeredTogether(QCoro::Task<T> task, int requests)
    {
        // Stays empty if the task throws, because the assignment is then not reached. The last
        // wait fails in that case and the caller gets an empty optional.
        std::optional<T> value;
        // The lambda is kept in a named variable because its captures live in the closure and not
        // in the coroutine. Called as a temporary, it would be gone by the time the coroutine
        // resumed and wrote to `value`.
        auto runner = [&]() -> QCoro::Task<> { value = co_await std::move(task); };
        // A QCoro task starts running when it is called, so the requests go out here and not at a
        // later co_await.
        auto running = runner();
        // If the requests were sent one after another, the first would wait for its answer, the
        // count would stay at 1 and this wait would fail. EXPECT is used because the ASSERT macros
        // return without a value and cannot stand in a function that returns one.
        EXPECT_TRUE(waitUntil([&] { return media.heldCount() == requests; }));
        EXPECT_FALSE(value.has_value());
        media.releaseHeld();
        EXPECT_TRUE(waitUntil([&] { return value.has_value(); }));
        return value;
    }

    // Sets up four good lists with a little noise in them. A test that wants a failure calls this
    // first and then replaces the reply for one path.
    void setHome()
    {
        setList(u"/library/sections/3/recentlyViewed"_s, {Fake::album(u"11"_s, u"Played"_s, u"A"_s)});
        // The artist among the albums has to be filtered out, so this list gives one album and not
        // two.
        setList(u"/library/sections/3/recentlyAdded"_s,
                {Fake::album(u"12"_s, u"Added"_s, u"B"_s), Fake::artist(u"13"_s, u"Not an album"_s)});
        // Sent in the order Road, Chill, so that the sorting by title can be seen in the result.
        setList(u"/playlists"_s, {Fake::playlist(u"21"_s, u"Road"_s, 30), Fake::playlist(u"22"_s, u"Chill"_s, 12)});
        // The stations sit in two separate hubs and have keys of different forms, one with
        // /stations/ and one with /station/. Both must end up in a single list, in the order of
        // the hubs.
        media.setDocument(u"/hubs/sections/3"_s,
                          Fake::mediaContainer(u"Hub"_s,
                                               {QJsonObject{{u"key"_s, u"/hubs/sections/3/stations"_s},
                                                            {u"title"_s, u"Stations"_s},
                                                            {u"Metadata"_s,
                                                             QJsonArray{
                                                                 Fake::station(u"/library/sections/3/stations/1"_s,
                                                                               u"Library Radio"_s)}}},
                                                QJsonObject{{u"key"_s, u"/hubs/x"_s},
                                                            {u"Metadata"_s,
                                                             QJsonArray{
                                                                 Fake::station(u"/library/metadata/900/station/ab"_s,
                                                                               u"Artist Radio"_s)}}}}));
    }
};

TEST_F(PlexContentServiceTest, HomeContentAsksForTheFourListsAtOnceWithTheServersToken)
{
    setHome();
    // The server has an access token of its own, which takes precedence over the account token
    // given here. The 12 is the limit that comes back as the container size of the three paged
    // requests.
    const auto outcome = run(content.fetchHomeContent(server, library, u"account-token-1"_s, 12));
    ASSERT_FALSE(outcome.error);
    const PlexHomeContent &home = *outcome.value;
    ASSERT_EQ(home.recentlyPlayedAlbums.size(), 1);
    EXPECT_EQ(home.recentlyPlayedAlbums[0].title, u"Played"_s);
    // Artwork is loaded outside this service, so its address must carry the same token that the
    // requests send in their header.
    EXPECT_EQ(home.recentlyPlayedAlbums[0].artworkURL->query(), u"X-Plex-Token=server-token-1"_s);
    ASSERT_EQ(home.recentlyAddedAlbums.size(), 1);
    ASSERT_EQ(home.playlists.size(), 2);
    EXPECT_EQ(home.playlists[0].title, u"Chill"_s);
    ASSERT_EQ(home.stations.size(), 2);
    EXPECT_EQ(home.stations[0].title, u"Library Radio"_s);
    EXPECT_EQ(home.mediaHomeContent().stations.size(), 2);
    EXPECT_EQ(home.mediaHomeContent().recentlyAddedAlbums.first(), home.recentlyAddedAlbums.first().mediaAlbum());

    QList<QByteArray> targets;
    for (const RecordedRequest &request : media.requests()) {
        targets.append(request.target);
        EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("server-token-1"));
    }
    // The four requests overlap and may arrive in any order, so they are sorted before they are
    // compared as a whole.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (QList<QByteArray>{
                  "/hubs/sections/3?includeStations=1&includeStationDirectories=1",
                  "/library/sections/3/recentlyAdded?type=9&X-Plex-Container-Start=0&X-Plex-Container-Size=12",
                  "/library/sections/3/recentlyViewed?type=9&X-Plex-Container-Start=0&X-Plex-Container-Size=12",
                  "/playlists?playlistType=audio&includeCollections=0&X-Plex-Container-Start=0&X-Plex-Container-Size="
                  "12"}));

    // With no token on the server the account token is the fallback. The recorded requests are
    // cleared first, as the ones from the first call would still show the server's token.
    server.accessToken.reset();
    media.clearRequests();
    ASSERT_FALSE(run(content.fetchHomeContent(server, library, u"account-token-1"_s, 12)).error);
    for (const RecordedRequest &request : media.requests())
        EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("account-token-1"));
}

// Stations are optional on the home page, the other three lists are not. Each step below keeps the
// replies of the one before.
TEST_F(PlexContentServiceTest, HomeContentAbsorbsOnlyAStationsFailure)
{
    setHome();
    const auto notFound = FakeReply::html(404, "<html><body>Not Found</body></html>");
    media.setReply(u"/hubs/sections/3"_s, notFound);
    ::testing::internal::CaptureStdout();
    // The output is captured during these calls to keep it out of the test log.
    auto outcome = run(content.fetchHomeContent(server, library, u"x"_s, 12));
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value->stations.isEmpty());
    EXPECT_EQ(outcome.value->playlists.size(), 2);

    // A reply that arrives well but has the wrong shape, an array at the root, is absorbed just
    // like the 404.
    media.setReply(u"/hubs/sections/3"_s, FakeReply::json(QJsonDocument(QJsonArray{})));
    outcome = run(content.fetchHomeContent(server, library, u"x"_s, 12));
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value->stations.isEmpty());

    // The stations reply is still the bad one from the step above. The error that comes out must
    // be that of the added albums.
    media.setReply(u"/library/sections/3/recentlyAdded"_s,
                   FakeReply::html(401,
                                   "<html><head><title>Unauthorized</title></head><body><h1>401 "
                                   "Unauthorized</h1></body></html>"));
    outcome = run(content.fetchHomeContent(server, library, u"x"_s, 12));
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::invalidResponse);

    // The first failure in the order played, added, playlists wins.
    FakeReply garbage;
    // JSON that breaks off after the colon, so it fails in decoding and gives another error type
    // than the 401. That makes it possible to tell which of the two failures was reported.
    garbage.body = "{\"MediaContainer\":";
    media.setReply(u"/library/sections/3/recentlyViewed"_s, garbage);
    // Played albums are unreadable and added albums refused at the same time. The decoding error
    // has to come out even if the 401 arrives first.
    outcome = run(content.fetchHomeContent(server, library, u"x"_s, 12));
    EXPECT_NE(errorAs<PlexDecodingError>(outcome), nullptr);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(PlexContentServiceTest, AFailedHomeListCancelsTheRequestsStillRunning)
{
    setHome();
    // Two replies never end on their own. The call can return only if the failure of the played
    // albums cancels them.
    FakeReply hang;
    hang.neverAnswer = true;
    media.setReply(u"/playlists"_s, hang);
    media.setReply(u"/hubs/sections/3"_s, hang);
    FakeReply broken;
    broken.body = "[]";
    media.setReply(u"/library/sections/3/recentlyViewed"_s, broken);
    int finished = 0;
    // An aborted reply also emits finished, so the count covers cancelled requests as well as
    // answered ones. A count below 4 would mean that a request was still running after the call.
    QObject::connect(&manager, &QNetworkAccessManager::finished, [&](QNetworkReply *) { ++finished; });

    const auto outcome = run(content.fetchHomeContent(server, library, u"x"_s, 12));
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    // The body "[]" is valid JSON but not an object, which is reported as an unsupported format
    // and not as a decoding error.
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::unsupportedResponseFormat);
    // Every one of the four replies has ended by the time the call returns.
    EXPECT_EQ(finished, 4);
}

TEST_F(PlexContentServiceTest, HomeContentSendsTheFourRequestsBeforeAnyAnswer)
{
    setHome();
    const QStringList paths{u"/library/sections/3/recentlyViewed"_s, u"/library/sections/3/recentlyAdded"_s,
                            u"/playlists"_s, u"/hubs/sections/3"_s};
    // The holds must be in place before the call starts, or the first answers could slip through
    // and heldCount would not reach 4.
    for (const QString &path : paths)
        media.holdRequestsTo(path);
    // All four wait at the server at once; none of them waited for another's answer.
    const auto home = answeredTogether(content.fetchHomeContent(server, library, u"x"_s, 12), 4);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->recentlyPlayedAlbums.size(), 1);
    EXPECT_EQ(home->stations.size(), 2);
}

TEST_F(PlexContentServiceTest, AlbumAndPlaylistTracksAreNeverEmpty)
{
    // Tracks of an album are the children of its metadata entry, so the path is made from the
    // album's id alone.
    setList(u"/library/metadata/11/children"_s,
            {Fake::track(u"101"_s, u"One"_s, u"11"_s, u"Played"_s, u"A"_s, 1),
             Fake::track(u"102"_s, u"Two"_s, u"11"_s, u"Played"_s, u"A"_s, 2)});
    PlexAlbum album;
    album.id = u"11"_s;
    auto tracks = run(content.fetchAlbumTracks(server, album, u"x"_s));
    ASSERT_FALSE(tracks.error);
    ASSERT_EQ(tracks.value->size(), 2);
    // The second track, 102, has its file under part 50102. The address carries the server's token
    // and not the "x" passed in, because a player opens it without the headers of this service.
    EXPECT_EQ(tracks.value->at(1).streamURL.toString(QUrl::FullyEncoded),
              media.baseURL().toString() + u"/library/parts/50102/1700000000/file.flac?X-Plex-Token=server-token-1"_s);

    // The only entry is a clip, so nothing is left after filtering. The server's answer itself is
    // fine: the error is raised because a caller is promised at least one track.
    QJsonObject video = Fake::track(u"103"_s, u"Clip"_s, u"12"_s, u"Added"_s, u"B"_s, 1);
    video.insert(u"type"_s, u"clip"_s);
    setList(u"/library/metadata/12/children"_s, {video});
    album.id = u"12"_s;
    tracks = run(content.fetchAlbumTracks(server, album, u"x"_s));
    ASSERT_NE(errorAs<PlexAPIError>(tracks), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(tracks)->errorCase(), PlexAPIError::Case::noTracksInLibrary);

    QJsonArray many;
    // 200 entries fill exactly one page of the size that the request below asks for, and all of
    // them must come through.
    for (int i = 0; i < 200; ++i)
        many.append(Fake::track(QString::number(1000 + i), u"T%1"_s.arg(i), u"11"_s, u"Played"_s, u"A"_s, i + 1));
    setList(u"/playlists/21/items"_s, many);
    PlexPlaylist playlist;
    playlist.id = u"21"_s;
    tracks = run(content.fetchPlaylistTracks(server, playlist, u"x"_s));
    ASSERT_FALSE(tracks.error);
    EXPECT_EQ(tracks.value->size(), 200);
    EXPECT_EQ(media.requestsTo(u"/playlists/21/items"_s).first().target,
              "/playlists/21/"
              "items?playlistType=audio&includeCollections=0&X-Plex-Container-Start=0&X-Plex-Container-Size=200");

    // An empty playlist is an error too, just like the album without tracks.
    setList(u"/playlists/22/items"_s, {});
    playlist.id = u"22"_s;
    EXPECT_NE(errorAs<PlexAPIError>(run(content.fetchPlaylistTracks(server, playlist, u"x"_s))), nullptr);
}

// A 5,000-track playlist whose titles hold characters that cannot be decoded, in the middle of a
// title and at its end: those characters read as U+FFFD and nothing else of the answer is lost.
TEST_F(PlexContentServiceTest, BadCharactersInTitlesLoseNoTrack)
{
    // The entries give the index of a track and the title expected after reading. The reply is
    // made in three steps: mark the titles, turn the document into bytes, then damage the bytes.
    const auto &bad = lunavo::testing::badTitles();
    QJsonArray tracks;
    for (int i = 0; i < 5000; ++i)
        tracks.append(Fake::track(QString::number(1000 + i), u"T%1"_s.arg(i), u"11"_s, u"Played"_s, u"A"_s, i + 1));
    for (const auto &b : bad) {
        // toObject() returns a copy, so the changed track has to be stored back into the array.
        QJsonObject track = tracks[b.index].toObject();
        track.insert(u"title"_s, u"BAD-%1"_s.arg(b.index));
        tracks[b.index] = track;
    }
    QByteArray body = Fake::mediaContainer(u"Metadata"_s, tracks).toJson(QJsonDocument::Compact);
    // The damage is done on the finished bytes, where the BAD- marks show the places. It cannot go
    // in earlier, because toJson() would write its own encoding of the titles.
    lunavo::testing::writeBadTitles(body);
    // The reply is fixed and holds all 5,000 tracks whatever page size the request names. The
    // service keeps what it is given and does not cut the list to that size.
    media.setReply(u"/playlists/21/items"_s, FakeReply{200, body});

    PlexPlaylist playlist;
    playlist.id = u"21"_s;
    const auto result = run(content.fetchPlaylistTracks(server, playlist, u"x"_s));
    ASSERT_FALSE(result.error);
    const QList<PlexTrack> &read = *result.value;
    // Guards the indexing below, which goes up to 4999.
    ASSERT_EQ(read.size(), 5000);
    for (const auto &b : bad)
        EXPECT_EQ(read[b.index].title, b.read) << b.index;
    // Undamaged tracks near both ends show that no entry was shifted or dropped. The last one has
    // the key 1000 + 4999 = 5999.
    EXPECT_EQ(read[3].title, u"T3"_s);
    EXPECT_EQ(read[4997].title, u"T4997"_s);
    EXPECT_EQ(read[4999].ratingKey, u"5999"_s);
    EXPECT_EQ(read[4999].albumName, u"Played"_s);
}

TEST_F(PlexContentServiceTest, RelatedAlbumsLeaveOutTheSeedAndRepeats)
{
    // Without a ratingKey the album is passed over, although it stands early enough in the first
    // hub to be among the three results.
    QJsonObject keyOnly = Fake::album(u"40"_s, u"Key only"_s, u"Z"_s);
    keyOnly.remove(u"ratingKey"_s);
    QJsonObject upper = Fake::album(u"34"_s, u"Upper"_s, u"Y"_s);
    upper.insert(u"type"_s, u"ALBUM"_s);
    media.setDocument(u"/hubs/metadata/30/related"_s,
                      Fake::mediaContainer(u"Hub"_s,
                                           {QJsonObject{{u"title"_s, u"More by"_s},
                                                        {u"Metadata"_s,
                                                         QJsonArray{Fake::album(u"30"_s, u"Seed"_s, u"X"_s),
                                                                    Fake::album(u"31"_s, u"First"_s, u"X"_s),
                                                                    keyOnly}}},
                                            QJsonObject{{u"title"_s, u"Similar"_s},
                                                        {u"Metadata"_s,
                                                         QJsonArray{Fake::album(u"31"_s, u"Again"_s, u"X"_s), upper,
                                                                    Fake::album(u"32"_s, u"Third"_s, u"X"_s),
                                                                    Fake::album(u"33"_s, u"Fourth"_s, u"X"_s)}}}}));
    // With a limit of 3 the hubs are read in order: 30 is the seed and is skipped, 31 is taken, 40
    // has no ratingKey, the second 31 is a repeat, and 34 and 32 fill the list. Album 33 is then
    // one too many. Skipped entries do not count towards the limit, and the kind "ALBUM" is
    // accepted in capitals.
    const auto outcome = run(content.fetchRelatedAlbums(server, u"30"_s, u"x"_s, 3));
    ASSERT_FALSE(outcome.error);
    QStringList titles;
    for (const PlexAlbum &album : *outcome.value)
        titles.append(album.title);
    EXPECT_EQ(titles, (QStringList{u"First"_s, u"Upper"_s, u"Third"_s}));
}

TEST_F(PlexContentServiceTest, MetadataStationIsTheFirstTitledStationKey)
{
    // The first station has a fitting key but no title and must be passed over, so the answer is
    // the second one and not simply the first in the array.
    media
        .setDocument(u"/library/metadata/900"_s,
                     Fake::mediaContainer(u"Metadata"_s,
                                          {QJsonObject{{u"ratingKey"_s, u"900"_s},
                                                       {u"Stations"_s,
                                                        QJsonArray{QJsonObject{
                                                                       {u"key"_s,
                                                                        u"/library/metadata/900/station/untitled"_s}},
                                                                   QJsonObject{{u"key"_s,
                                                                                u"/library/metadata/900/station/abc"_s},
                                                                               {u"title"_s, u"Artist Radio"_s}}}}}}));
    const auto found = run(content.fetchMetadataStation(server, u"900"_s, u"x"_s));
    ASSERT_FALSE(found.error);
    // There are two levels here: the outcome has a value when the call succeeded, and that value
    // is itself an optional that is set when a station was found.
    ASSERT_TRUE(found.value->has_value());
    EXPECT_EQ((*found.value)->key, u"/library/metadata/900/station/abc"_s);
    EXPECT_EQ(media.requests().last().target, "/library/metadata/900?includeStations=1");

    // An entry without stations is a normal answer. The call succeeds with an empty optional,
    // where a missing track list would have been an error.
    setList(u"/library/metadata/901"_s, {Fake::artist(u"901"_s, u"No Radio"_s)});
    const auto none = run(content.fetchMetadataStation(server, u"901"_s, u"x"_s));
    ASSERT_FALSE(none.error);
    EXPECT_FALSE(none.value->has_value());
}

// All the searches of one call go to the same path and differ only in the type of their query, so
// a reply per path is not enough. The replies are kept by type: in these tests 10 holds tracks, 9
// albums and 8 artists.
class PlexSearchTest : public PlexContentServiceTest {
protected:
    // Wraps the items in a container and stores them for one type. It also installs the route, so
    // a test must call it at least once before it puts replies into `hits` directly.
    void setHits(const QString &type, const QJsonArray &items)
    {
        media.route("GET", u"/library/sections/3/search"_s,
                    [this](const RecordedRequest &request, const QRegularExpressionMatch &) {
                        // The table is looked up when a request arrives, so replies changed after
                        // the route was installed still count. A type with no entry gets an empty
                        // list, which is a valid answer and not an error.
                        return hits.value(request.query(u"type"_s).value_or(QString()),
                                          FakeReply::json(Fake::mediaContainer(u"Metadata"_s, {})));
                    });
        hits.insert(type, FakeReply::json(Fake::mediaContainer(u"Metadata"_s, items)));
    }
    // Insert replaces an earlier reply of the same type, which lets one test run several cases.
    QHash<QString, FakeReply> hits;
};

TEST_F(PlexSearchTest, WithoutArtistHitsMakesExactlyThreeRequests)
{
    // Track 101 comes twice and the limit is 2. The repeat must not use up a place, so the result
    // is 101 and 102, and 103 falls beyond the limit.
    setHits(u"10"_s,
            {Fake::track(u"101"_s, u"One"_s, u"11"_s, u"Al"_s, u"A"_s, 1),
             Fake::track(u"101"_s, u"One"_s, u"11"_s, u"Al"_s, u"A"_s, 1),
             Fake::track(u"102"_s, u"Two"_s, u"11"_s, u"Al"_s, u"A"_s, 2),
             Fake::track(u"103"_s, u"Three"_s, u"11"_s, u"Al"_s, u"A"_s, 3)});
    setHits(u"9"_s, {Fake::album(u"11"_s, u"Al"_s, u"A"_s)});
    // The query text holds & and = on purpose. Unless they are sent as %26 and %3D, the server
    // would read a second parameter named b.
    const auto outcome = run(content.searchLibrary(server, library, u"x"_s, u"a&b=c"_s, 2));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.value->tracks.size(), 2);
    EXPECT_EQ(outcome.value->tracks[1].id, u"102"_s);
    EXPECT_EQ(outcome.value->albums.size(), 1);
    // Without artists there is nothing to widen from, so the three searches are the only requests.
    ASSERT_EQ(media.requests().size(), 3);
    QList<QByteArray> targets;
    for (const RecordedRequest &request : media.requests())
        targets.append(request.target);
    // Sorting compares characters, which is why type=10 stands before type=8 and type=9 in the
    // expected list.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(
        targets,
        (QList<QByteArray>{"/library/sections/3/"
                           "search?type=10&query=a%26b%3Dc&limit=2&X-Plex-Container-Start=0&X-Plex-Container-Size=2",
                           "/library/sections/3/"
                           "search?type=8&query=a%26b%3Dc&limit=2&X-Plex-Container-Start=0&X-Plex-Container-Size=2",
                           "/library/sections/3/"
                           "search?type=9&query=a%26b%3Dc&limit=2&X-Plex-Container-Start=0&X-Plex-Container-Size=2"}));
}

TEST_F(PlexSearchTest, ArtistHitsWidenTheAlbumsAndTheShortTrackList)
{
    // One track against a limit of 3 leaves two places to fill through the albums.
    setHits(u"10"_s, {Fake::track(u"101"_s, u"Hit"_s, u"11"_s, u"Al"_s, u"A"_s, 1)});
    setHits(u"9"_s, {Fake::album(u"12"_s, u"Shared"_s, u"A"_s)});
    setHits(u"8"_s, {Fake::artist(u"801"_s, u"Broken"_s), Fake::artist(u"802"_s, u"Good"_s)});
    // One artist's albums cannot be fetched. That must cost only this artist's albums, not the
    // whole search, and the next artist is still asked.
    media.setReply(u"/library/metadata/801/children"_s, FakeReply::html(404, "<html>missing</html>"));
    // Album 12 is also a direct hit and must be listed once. With 13 and 14 the album list reaches
    // its limit of 3, and 15 is left out.
    setList(u"/library/metadata/802/children"_s,
            {Fake::album(u"12"_s, u"Shared"_s, u"A"_s), Fake::album(u"13"_s, u"Empty"_s, u"A"_s),
             Fake::album(u"14"_s, u"Full"_s, u"A"_s), Fake::album(u"15"_s, u"Late"_s, u"A"_s)});
    setList(u"/library/metadata/12/children"_s, {Fake::track(u"121"_s, u"S1"_s, u"12"_s, u"Shared"_s, u"A"_s, 1)});
    // An album without tracks adds nothing and does not stop the widening.
    setList(u"/library/metadata/13/children"_s, {});
    QJsonArray full;
    for (int i = 0; i < 4; ++i)
        full.append(Fake::track(QString::number(141 + i), u"F%1"_s.arg(i), u"14"_s, u"Full"_s, u"A"_s, i + 1));
    setList(u"/library/metadata/14/children"_s, full);

    ::testing::internal::CaptureStdout();
    const auto outcome = run(content.searchLibrary(server, library, u"x"_s, u"q"_s, 3));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(outcome.error);
    QStringList trackIDs, albumIDs;
    for (const MediaTrack &track : outcome.value->tracks)
        trackIDs.append(track.id);
    for (const MediaAlbum &album : outcome.value->albums)
        albumIDs.append(album.id);
    // Track 101 is the direct hit, 121 comes from album 12, album 13 gives none, and of the four
    // tracks in album 14 just the first, 141, fits under the limit. Direct hits stay in front of
    // tracks found by widening.
    EXPECT_EQ(trackIDs, (QStringList{u"101"_s, u"121"_s, u"141"_s}));
    EXPECT_EQ(albumIDs, (QStringList{u"12"_s, u"13"_s, u"14"_s}));
    // Once the list held three tracks the last album was passed over.
    EXPECT_TRUE(media.requestsTo(u"/library/metadata/15/children"_s).isEmpty());
}

// A search given up while it widens (the user typed on) asks for nothing more, and ends as
// cancelled rather than with half its results.
TEST_F(PlexSearchTest, ACancelledSearchStopsWidening)
{
    // There are two artists so that the first can trigger the cancelling and the second can show
    // that nothing more is asked.
    setHits(u"8"_s, {Fake::artist(u"801"_s, u"One"_s), Fake::artist(u"802"_s, u"Two"_s)});
    CancelToken cancel;
    media.route("GET", u"/library/metadata/801/children"_s,
                [&](const RecordedRequest &, const QRegularExpressionMatch &) {
                    // Cancelling from inside the server's handler places it exactly in the middle
                    // of the widening: the three searches are over and the first artist's request
                    // is under way.
                    cancel.cancel();
                    return FakeReply::json(
                        Fake::mediaContainer(u"Metadata"_s, {Fake::album(u"12"_s, u"Al"_s, u"A"_s)}));
                });
    // This answer would be good, so if the path is not requested the reason is the cancelling and
    // not a failure.
    setList(u"/library/metadata/802/children"_s, {Fake::album(u"13"_s, u"Other"_s, u"A"_s)});
    ::testing::internal::CaptureStdout();
    // The limit of 20 is far from reached, so a full list cannot be what stops the widening.
    const auto outcome = run(content.searchLibrary(server, library, u"x"_s, u"q"_s, 20, cancel));
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(errorAs<NetworkError>(outcome), nullptr);
    EXPECT_EQ(errorAs<NetworkError>(outcome)->code(), NetworkError::Code::cancelled);
    EXPECT_TRUE(media.requestsTo(u"/library/metadata/802/children"_s).isEmpty());
    EXPECT_TRUE(media.requestsTo(u"/library/metadata/12/children"_s).isEmpty());
}

TEST_F(PlexSearchTest, AFailedSearchFailsTheWholeCall)
{
    // The track search succeeds, which shows that good hits are not returned when another of the
    // three searches fails. This differs from a failure during the widening, which is tolerated.
    setHits(u"10"_s, {Fake::track(u"101"_s, u"Hit"_s, u"11"_s, u"Al"_s, u"A"_s, 1)});
    // Stored directly, because setHits can only build a successful list. The call above has
    // already installed the route.
    hits.insert(u"9"_s, FakeReply::html(500, "<html>error</html>"));
    ::testing::internal::CaptureStdout();
    const auto outcome = run(content.searchLibrary(server, library, u"x"_s, u"q"_s, 20));
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::invalidResponse);
}

} // namespace

namespace {

TEST_F(PlexSearchTest, TheThreeSearchesRunAtOnce)
{
    // Only tracks have hits here. With no artists there is no widening, so the call can finish
    // once the three held answers are released.
    media.holdRequestsTo(u"/library/sections/3/search"_s);
    setHits(u"10"_s, {Fake::track(u"101"_s, u"Hit"_s, u"11"_s, u"Al"_s, u"A"_s, 1)});
    const auto results = answeredTogether(content.searchLibrary(server, library, u"x"_s, u"q"_s, 20), 3);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->tracks.size(), 1);
}

// The reported error must depend on the fixed order tracks, albums, artists and not on which
// answer comes first. Each case sets the three replies anew and also counts the replies that
// ended.
TEST_F(PlexSearchTest, TheFirstFailureInTrackAlbumArtistOrderWinsAndNoReplyOutlivesTheCall)
{
    FakeReply garbage;
    garbage.body = "{\"MediaContainer\":";
    FakeReply list;
    list.body = "[]";
    FakeReply hang;
    hang.neverAnswer = true;
    const FakeReply refused = FakeReply::html(500, "<html>error</html>");
    const FakeReply fine = FakeReply::json(Fake::mediaContainer(u"Metadata"_s, {}));
    struct Case {
        const char *name;
        FakeReply tracks, albums, artists;
        // When this is set a PlexDecodingError is expected and apiCase is not looked at.
        bool decodingError;
        PlexAPIError::Case apiCase;
    };
    // In the first two cases two searches fail with different errors, so the type or case of the
    // error tells which one won. In the last, the failed track search already comes first in the
    // order, so the call has no reason to wait and must cancel two replies that would never end.
    const Case cases[] = {
        {"unreadable tracks before a refused artist search", garbage, fine, refused, true, {}},
        {"refused albums before unreadable artists", fine, refused, list, false, PlexAPIError::Case::invalidResponse},
        {"artists alone", fine, fine, list, false, PlexAPIError::Case::unsupportedResponseFormat},
        {"refused tracks, the others never answer", refused, hang, hang, false, PlexAPIError::Case::invalidResponse},
    };
    int finished = 0;
    QObject::connect(&manager, &QNetworkAccessManager::finished, [&](QNetworkReply *) { ++finished; });
    ::testing::internal::CaptureStdout();
    // Called for its route. The loop replaces the reply for type 10 straight away.
    setHits(u"10"_s, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hits.insert(u"10"_s, c.tracks);
        hits.insert(u"9"_s, c.albums);
        hits.insert(u"8"_s, c.artists);
        // Requests and the counter start afresh for each case, otherwise the checks on the number
        // of replies would add up over the loop.
        media.clearRequests();
        finished = 0;
        const auto outcome = run(content.searchLibrary(server, library, u"x"_s, u"q"_s, 20));
        if (c.decodingError) {
            EXPECT_NE(errorAs<PlexDecodingError>(outcome), nullptr);
        } else {
            // A plain ASSERT leaves the test here, since errorAs gives a null pointer for any
            // other error type and the next line reads through it.
            ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
            EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), c.apiCase);
        }
        // The three searches have ended, and nothing was widened.
        EXPECT_EQ(finished, 3);
        for (const RecordedRequest &request : media.requests())
            EXPECT_EQ(request.path(), u"/library/sections/3/search"_s);
    }
    ::testing::internal::GetCapturedStdout();
}

} // namespace
