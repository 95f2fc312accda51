#include "SubsonicTestSupport.h"
#include "core/Http.h"
#include "core/LibraryLoadError.h"
#include "navidrome/NavidromeError.h"
#include "navidrome/NavidromeService.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using Request = FakeSubsonicServer::Request;
using Reply = FakeSubsonicServer::Reply;

namespace {

MediaTrack track(const QString &id)
{
    MediaTrack result;
    result.id = id;
    result.title = "T";
    return result;
}

QStringList ids(const auto &items)
{
    QStringList result;
    for (const auto &item : items)
        result.append(item.id);
    return result;
}

class NavidromeServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<NavidromeService> makeService()
    {
        return std::make_shared<NavidromeService>(NavidromeServerConfig{"Home", server.baseURL().toString(),
                                                                        std::nullopt, "alice"},
                                                  "s3cret", &manager);
    }

    // Home answers: album lists by type, one playlist, the given genres.
    void serveHome(const QJsonArray &genres)
    {
        server.on("getAlbumList2", [](const Request &r) {
            const QJsonArray list = r.value("type") == "newest" ? albums({"n1", "n2"}) : albums({"r1"});
            return Reply{200, FakeSubsonicServer::okBody({{"albumList2", QJsonObject{{"album", list}}}})};
        });
        server.onOk("getPlaylists",
                    {{"playlists",
                      QJsonObject{{"playlist",
                                   QJsonArray{QJsonObject{{"id", "p1"}, {"name", "Mix"}, {"songCount", 4}},
                                              QJsonObject{{"id", "p2"}, {"name", "Empty"}}}}}}});
        server.onOk("getGenres", {{"genres", QJsonObject{{"genre", genres}}}});
    }

    QNetworkAccessManager manager;
    FakeSubsonicServer server{"alice", "s3cret", "/navidrome"};
    std::shared_ptr<NavidromeService> service = makeService();
};

// An address with "user:password@" is no server URL: the form refuses it, and a stored one
// is never used for a request (it would send the password along).
TEST(NavidromeServiceConstruction, AddressesWithCredentialsAreRefused)
{
    const std::pair<const char *, bool> addresses[] = {
        {"http://127.0.0.1:4533", true},
        {"https://music.example.test/navidrome?x=a@b", true},
        {"http://alice:s3cret@127.0.0.1:4533", false},
        {"http://alice@127.0.0.1:4533", false},
        {"https://:s3cret@music.example.test", false},
        {"http://@127.0.0.1:4533", false},
        {"HTTP://alice:p%40ss@127.0.0.1", false},
    };
    for (const auto &[address, parses] : addresses) {
        EXPECT_EQ(NavidromeService::parseServerURL(QString::fromUtf8(address)).has_value(), parses) << address;
        // The form refuses exactly these, with its fixed text.
        EXPECT_EQ(NavidromeService::serverAddressError(QString::fromUtf8(address)),
                  parses ? std::nullopt : std::optional<QString>("Invalid server URL."))
            << address;
    }
    // The form checks that the address parses; scheme and reachability are the server check's.
    EXPECT_EQ(NavidromeService::serverAddressError("ftp://music.example.test"), std::nullopt);
    EXPECT_EQ(NavidromeService::serverAddressError("http://music example"),
              std::optional<QString>("Invalid server URL."));

    QNetworkAccessManager manager;
    FakeSubsonicServer server{"alice", "s3cret"};
    QUrl withCredentials = server.baseURL();
    withCredentials.setUserInfo("alice:s3cret");
    NavidromeService stored(NavidromeServerConfig{"Home", withCredentials.toString(), std::nullopt, "alice"}, "s3cret",
                            &manager);
    EXPECT_TRUE(stored.client().baseURL().isEmpty());
    const auto refused = awaitError<NetworkError>(stored.client().ping());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), NetworkError::Code::badURL);
    EXPECT_TRUE(server.requests().isEmpty());
    // A public address with credentials gives way to the plain one.
    NavidromeService publicOne(NavidromeServerConfig{"Home", server.baseURL().toString(), withCredentials.toString(),
                                                     "alice"},
                               "s3cret", &manager);
    EXPECT_EQ(publicOne.client().baseURL(), server.baseURL());
}

TEST(NavidromeServiceConstruction, PublicUrlWinsOnlyWhenItParses)
{
    QNetworkAccessManager manager;
    const struct {
        const char *url;
        std::optional<QString> publicUrl;
        const char *expected;
    } cases[] = {
        {"http://127.0.0.1:4533", std::nullopt, "http://127.0.0.1:4533"},
        {"http://127.0.0.1:4533", QString("https://127.0.0.1/music"), "https://127.0.0.1/music"},
        {"http://127.0.0.1:4533", QString("not a url"), "http://127.0.0.1:4533"},
        {"http://127.0.0.1:4533", QString("127.0.0.1/music"), "http://127.0.0.1:4533"},
        {"http://127.0.0.1:4533", QString("ftp://127.0.0.1"), "http://127.0.0.1:4533"},
        {"http://127.0.0.1:4533", QString(""), "http://127.0.0.1:4533"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.publicUrl.value_or("<none>").toStdString());
        NavidromeService service(NavidromeServerConfig{"Home", c.url, c.publicUrl, "alice"}, "pw", &manager);
        EXPECT_EQ(service.client().baseURL(), QUrl(c.expected));
        ASSERT_EQ(service.availableServers().size(), 1);
        EXPECT_EQ(service.availableServers()[0], (MediaServer{"Home", "Home", std::nullopt, QUrl(c.expected)}));
        EXPECT_EQ(service.availableLibraries(), (QList<MediaMusicLibrary>{{"default", "Music", std::nullopt}}));
        EXPECT_EQ(service.selectedServerID(), "Home");
        EXPECT_EQ(service.selectedLibraryID(), "default");
        EXPECT_TRUE(service.isAuthenticated());
        EXPECT_EQ(service.serverPlayQueue(), nullptr);
    }
}

TEST(NavidromeServiceConstruction, UnparsableStoredUrlFailsRequestsCleanly)
{
    QNetworkAccessManager manager;
    NavidromeService service(NavidromeServerConfig{"Home", "navidrome.local", std::nullopt, "alice"}, "pw", &manager);
    const auto error = awaitError<NetworkError>(service.fetchAlbumTracks("a1"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::Code::badURL);
}

TEST_F(NavidromeServiceTest, HomeContentMapsListsAndQualifyingGenres)
{
    serveHome(QJsonArray{QJsonObject{{"value", "Rock"}, {"songCount", 30}, {"albumCount", 3}},
                         QJsonObject{{"value", ""}, {"songCount", 5}}, QJsonObject{{"value", "Jazz"}},
                         QJsonObject{{"value", "Pop"}, {"songCount", 0}}});
    const MediaHomeContent home = await(service->fetchHomeContent(12));

    EXPECT_EQ(server.endpointsCalled(), (QStringList{"getAlbumList2", "getAlbumList2", "getPlaylists", "getGenres"}));
    EXPECT_EQ(server.requests()[0].value("type"), "newest");
    EXPECT_EQ(server.requests()[1].value("type"), "recent");
    EXPECT_EQ(server.requests()[1].value("size"), "12");
    EXPECT_EQ(ids(home.recentlyPlayedAlbums), QStringList{"r1"});
    EXPECT_EQ(ids(home.recentlyAddedAlbums), (QStringList{"n1", "n2"}));
    EXPECT_EQ(home.playlists, (QList<MediaPlaylist>{{"p1", "Mix", 4}, {"p2", "Empty", 0}}));
    EXPECT_EQ(home.stations, (QList<MediaStation>{{"genre-Rock", "Rock", "Rock"}}));

    const MediaAlbum &album = home.recentlyAddedAlbums[0];
    EXPECT_EQ(album.title, "Album n1");
    EXPECT_EQ(album.artist, "pornophonique");
    ASSERT_TRUE(album.artworkURL);
    EXPECT_EQ(album.artworkURL->path(), "/navidrome/rest/getCoverArt");
    EXPECT_EQ(http::queryItems(*album.artworkURL).last(), std::make_pair(QString("id"), QString("al-n1_640a93a8")));
}

TEST_F(NavidromeServiceTest, HomeStationsAreCutToTheLimitInServerOrder)
{
    QJsonArray genres;
    for (int i = 0; i < 20; ++i)
        genres.append(QJsonObject{{"value", QString("G%1").arg(i)}, {"songCount", i + 1}});
    serveHome(genres);
    const MediaHomeContent home = await(service->fetchHomeContent(12));
    ASSERT_EQ(home.stations.size(), 12);
    EXPECT_EQ(home.stations.first().key, "G0");
    EXPECT_EQ(home.stations.last().key, "G11");
}

TEST_F(NavidromeServiceTest, HomeContentHandlesEmptyListsAndAlbumsWithoutArtist)
{
    server.onOk("getAlbumList2",
                {{"albumList2", QJsonObject{{"album", QJsonArray{QJsonObject{{"id", "a"}, {"name", "Untagged"}}}}}}});
    server.onOk("getPlaylists", {{"playlists", QJsonObject{}}});
    server.onOk("getGenres", {{"genres", QJsonObject{}}});
    const MediaHomeContent home = await(service->fetchHomeContent(12));
    ASSERT_EQ(home.recentlyAddedAlbums.size(), 1);
    EXPECT_EQ(home.recentlyAddedAlbums[0], (MediaAlbum{"a", "Untagged", "Unknown Artist", std::nullopt}));
    EXPECT_TRUE(home.playlists.isEmpty());
    EXPECT_TRUE(home.stations.isEmpty());
}

TEST_F(NavidromeServiceTest, FailingGenresLeaveTheRestOfHome)
{
    serveHome({});
    const Reply failures[]
        = {{200, FakeSubsonicServer::failedBody(0, "Genres unavailable")}, {500, "internal error"}, {200, "not json"}};
    for (const Reply &failure : failures) {
        server.on("getGenres", [failure](const Request &) { return failure; });
        const MediaHomeContent home = await(service->fetchHomeContent(12));
        EXPECT_EQ(home.recentlyAddedAlbums.size(), 2);
        EXPECT_EQ(home.playlists.size(), 2);
        EXPECT_TRUE(home.stations.isEmpty());
    }
}

// A failure of the newest, recent or playlist request ends home content with that error,
// before any later request is made.
TEST_F(NavidromeServiceTest, FailingHomeRequestEndsHomeBeforeLaterRequests)
{
    const struct {
        const char *failing; // the album-list type, or "playlists"
        QStringList called;
    } cases[] = {
        {"newest", {"getAlbumList2"}},
        {"recent", {"getAlbumList2", "getAlbumList2"}},
        {"playlists", {"getAlbumList2", "getAlbumList2", "getPlaylists"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        serveHome({});
        const QString failing = c.failing;
        const auto fail = [failing](const Request &r) {
            const bool failsHere = r.endpoint == "getPlaylists" ? failing == "playlists" : r.value("type") == failing;
            return failsHere ? Reply{200, FakeSubsonicServer::failedBody(50, "Not allowed")}
                             : Reply{200, FakeSubsonicServer::okBody({{"albumList2", QJsonObject{}}})};
        };
        server.on("getAlbumList2", fail);
        if (failing == "playlists")
            server.on("getPlaylists", fail);
        server.clearRequests();

        const auto error = awaitError<NavidromeError>(service->fetchHomeContent(12));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), "Not allowed");
        EXPECT_EQ(server.endpointsCalled(), c.called);
        EXPECT_EQ(LibraryLoadError(*error).recoveryActions, QList{LibraryLoadError::RecoveryAction::dismiss});
    }
}

TEST_F(NavidromeServiceTest, AlbumTracksMapEverySongField)
{
    server.onOk("getAlbum",
                {{"album",
                  merged(album("al-1", "Forget and Remember"),
                         {{"song",
                           QJsonArray{song("s1", "Can I Help U?", {{"track", 3}, {"discNumber", 2}}),
                                      QJsonObject{{"id", "s2"}, {"title", "Bare"}},
                                      song("s3", "Huge",
                                           {{"duration", 9223372036854775LL + 1}, {"track", 4294967296LL}})}}})}});
    const QList<MediaTrack> tracks = await(service->fetchAlbumTracks("al-1"));
    EXPECT_EQ(server.requests().last().value("id"), "al-1");
    ASSERT_EQ(tracks.size(), 3);

    const MediaTrack &full = tracks[0];
    EXPECT_EQ(full.id, "s1");
    EXPECT_EQ(full.ratingKey, "s1");
    EXPECT_FALSE(full.playQueueItemID);
    EXPECT_EQ(full.albumRatingKey, "al-1");
    EXPECT_FALSE(full.artistRatingKey);
    EXPECT_EQ(full.durationMilliseconds, 103000);
    EXPECT_EQ(full.title, "Can I Help U?");
    EXPECT_EQ(full.trackArtist, "Comfort Fit");
    EXPECT_FALSE(full.albumArtist);
    EXPECT_EQ(full.albumName, "Forget and Remember");
    EXPECT_EQ(full.trackNumber, 3);
    EXPECT_EQ(full.discNumber, 2);
    EXPECT_EQ(full.streamURL.path(), "/navidrome/rest/stream");
    EXPECT_EQ(http::queryItems(full.streamURL).last().second, "s1");
    ASSERT_TRUE(full.artworkURL);
    EXPECT_EQ(http::queryItems(*full.artworkURL).last().second, "mf-s1");

    const MediaTrack &bare = tracks[1];
    EXPECT_EQ(bare.albumName, "Unknown Album");
    EXPECT_FALSE(bare.trackArtist);
    EXPECT_FALSE(bare.durationMilliseconds);
    EXPECT_FALSE(bare.artworkURL);
    EXPECT_FALSE(bare.albumRatingKey);
    EXPECT_FALSE(bare.trackNumber);

    // A duration that does not fit after conversion is dropped, not wrapped; a track number
    // keeps all its 64 bits.
    EXPECT_FALSE(tracks[2].durationMilliseconds);
    EXPECT_EQ(tracks[2].trackNumber, 4294967296LL);

    // The stream URL the engine plays is signed for this user.
    const QList<std::pair<QString, QString>> items = http::queryItems(full.streamURL);
    EXPECT_EQ(items[0], std::make_pair(QString("u"), QString("alice")));
}

TEST_F(NavidromeServiceTest, MappingTheSameSongTwiceSignsEachUrlAfresh)
{
    server.onOk("getAlbum", {{"album", merged(album("al-1", "A"), {{"song", songs({"s1"})}})}});
    const MediaTrack first = await(service->fetchAlbumTracks("al-1"))[0];
    const MediaTrack second = await(service->fetchAlbumTracks("al-1"))[0];
    EXPECT_NE(first.streamURL, second.streamURL);
    EXPECT_NE(first.artworkURL, second.artworkURL);
    EXPECT_EQ(http::strippingCredentials(*first.artworkURL), http::strippingCredentials(*second.artworkURL));
}

TEST_F(NavidromeServiceTest, AlbumWithoutSongsAndPlaylistWithoutEntriesGiveNoTracks)
{
    server.onOk("getAlbum", {{"album", album("al-1", "A")}});
    server.onOk("getPlaylist", {{"playlist", QJsonObject{{"id", "p1"}, {"name", "Empty"}, {"songCount", 0}}}});
    EXPECT_TRUE(await(service->fetchAlbumTracks("al-1")).isEmpty());
    EXPECT_TRUE(await(service->fetchPlaylistTracks("p1")).isEmpty());
}

TEST_F(NavidromeServiceTest, PlaylistTracksKeepServerOrder)
{
    server.onOk("getPlaylist",
                {{"playlist", QJsonObject{{"id", "p1"}, {"name", "Mix"}, {"entry", songs({"e3", "e1", "e2"})}}}});
    EXPECT_EQ(ids(await(service->fetchPlaylistTracks("p1"))), (QStringList{"e3", "e1", "e2"}));
    EXPECT_EQ(server.requests().last().value("id"), "p1");
}

// Search hits: songs h1..; two artists whose albums are fetched while tracks are short.
class NavidromeSearchTest : public NavidromeServiceTest {
protected:
    void serveSearch(const QJsonArray &songHits)
    {
        server.onOk("search3",
                    {{"searchResult3",
                      QJsonObject{{"artist",
                                   QJsonArray{QJsonObject{{"id", "ar-1"}, {"name", "One"}},
                                              QJsonObject{{"id", "ar-bad"}, {"name", "Broken"}},
                                              QJsonObject{{"id", "ar-2"}, {"name", "Two"}}}},
                                  {"album", albums({"hit-al"})},
                                  {"song", songHits}}}});
        server.on("getArtist", [](const Request &r) {
            const QString id = r.value("id");
            if (id == "ar-bad")
                return Reply{200, FakeSubsonicServer::failedBody(70, "Artist not found")};
            const QJsonArray list = id == "ar-1" ? albums({"hit-al", "x1", "x2"}) : albums({"y1"});
            return Reply{200,
                         FakeSubsonicServer::okBody(
                             {{"artist", QJsonObject{{"id", id}, {"name", "A"}, {"album", list}}}})};
        });
        server.on("getAlbum", [](const Request &r) {
            const QString id = r.value("id");
            if (id == "x2")
                return Reply{500, "boom"};
            const QJsonArray list = id == "hit-al" ? songs({"h1", "t1"})
                : id == "x1"                       ? songs({"t2", "t3"})
                                                   : songs({"t4"});
            return Reply{200, FakeSubsonicServer::okBody({{"album", merged(album(id, "A"), {{"song", list}})}})};
        });
    }
};

TEST_F(NavidromeSearchTest, ArtistHitsWidenAlbumsAndTracks)
{
    serveSearch(songs({"h1"}));
    const MediaSearchResults results = await(service->searchLibrary("one", 20, {}));

    EXPECT_EQ(server.endpointsCalled(),
              (QStringList{"search3", "getArtist", "getAlbum", "getAlbum", "getAlbum", "getArtist", "getArtist",
                           "getAlbum"}));
    // h1 is both a song hit and a song of an album: it appears once, where it came first.
    EXPECT_EQ(ids(results.tracks), (QStringList{"h1", "t1", "t2", "t3", "t4"}));
    EXPECT_EQ(ids(results.albums), (QStringList{"hit-al", "x1", "x2", "y1"}));
}

TEST_F(NavidromeSearchTest, EnoughSongHitsSkipAlbumRequestsButStillAddArtistAlbums)
{
    serveSearch(songs({"h1", "h2", "h3"}));
    const MediaSearchResults results = await(service->searchLibrary("one", 3, {}));
    EXPECT_EQ(server.endpointsCalled(), (QStringList{"search3", "getArtist", "getArtist", "getArtist"}));
    EXPECT_EQ(ids(results.tracks), (QStringList{"h1", "h2", "h3"}));
    // Albums are de-duplicated, then cut to the limit.
    EXPECT_EQ(ids(results.albums), (QStringList{"hit-al", "x1", "x2"}));
}

TEST_F(NavidromeSearchTest, TrackCountIsCheckedBeforeEachAlbumAndResultsAreCut)
{
    serveSearch(songs({"h1"}));
    const MediaSearchResults results = await(service->searchLibrary("one", 2, {}));
    // One song hit, then hit-al adds two songs: the count (3) reaches the limit, so x1 is not fetched.
    EXPECT_EQ(server.endpointsCalled(), (QStringList{"search3", "getArtist", "getAlbum", "getArtist", "getArtist"}));
    EXPECT_EQ(ids(results.tracks), (QStringList{"h1", "t1"}));
    EXPECT_EQ(ids(results.albums), (QStringList{"hit-al", "x1"}));
}

// A search given up while it widens (the user typed on) asks for nothing more, and ends as
// cancelled rather than with half its results.
TEST_F(NavidromeSearchTest, ACancelledSearchStopsWidening)
{
    serveSearch(songs({"h1"}));
    CancelToken cancel;
    server.on("getArtist", [&](const Request &r) {
        cancel.cancel();
        return Reply{200,
                     FakeSubsonicServer::okBody(
                         {{"artist",
                           QJsonObject{{"id", r.value("id")}, {"name", "A"}, {"album", albums({"x1", "x2"})}}}})};
    });
    const auto error = awaitError<NetworkError>(service->searchLibrary("one", 20, cancel));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::Code::cancelled);
    EXPECT_EQ(server.endpointsCalled(), (QStringList{"search3", "getArtist"}));
}

TEST_F(NavidromeServiceTest, SearchWithNoHitsAndSearchFailure)
{
    server.onOk("search3", {{"searchResult3", QJsonObject{}}});
    const MediaSearchResults empty = await(service->searchLibrary("nothing", 20, {}));
    EXPECT_TRUE(empty.tracks.isEmpty());
    EXPECT_TRUE(empty.albums.isEmpty());

    server.on("search3", [](const Request &) { return Reply{403, ""}; });
    const auto error = awaitError<NavidromeError>(service->searchLibrary("x", 20, {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::authenticationFailed);
}

TEST_F(NavidromeServiceTest, GenreStationQueueIsTheFirstFiftySongs)
{
    server.on("getSongsByGenre", [](const Request &r) {
        QJsonArray list;
        if (r.value("genre") == "R+B")
            for (int i = 0; i < r.value("count").toInt(); ++i)
                list.append(song(QString("g%1").arg(i), "Song"));
        return Reply{200, FakeSubsonicServer::okBody({{"songsByGenre", QJsonObject{{"song", list}}}})};
    });
    const PlayQueueSnapshot snapshot = await(service->createStationPlayQueue("R+B"));
    EXPECT_EQ(server.requests().last().value("count"), "50");
    EXPECT_EQ(server.requests().last().value("offset"), "0");
    EXPECT_EQ(snapshot.id, 0);
    EXPECT_EQ(snapshot.totalCount, 50);
    EXPECT_EQ(snapshot.selectedTrackID, "g0");
    EXPECT_FALSE(snapshot.version);
    EXPECT_FALSE(snapshot.isShuffled);
    EXPECT_EQ(snapshot.tracks.size(), 50);

    const auto error = awaitError<NavidromeError>(service->createStationPlayQueue("Polka"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::notFound);
    EXPECT_EQ(error->localizedDescription(), "Resource not found");
}

TEST_F(NavidromeServiceTest, TrackListQueueIsBuiltOnTheClient)
{
    QList<MediaTrack> tracks;
    for (const char *id : {"a", "b", "c"})
        tracks.append(track(id));
    const PlayQueueSnapshot snapshot = await(service->createTrackListPlayQueue(tracks));
    EXPECT_EQ(snapshot.id, 0);
    EXPECT_EQ(snapshot.totalCount, 3);
    EXPECT_EQ(snapshot.selectedTrackID, "a");
    EXPECT_FALSE(snapshot.version);
    EXPECT_FALSE(snapshot.isShuffled);
    EXPECT_EQ(snapshot.tracks, tracks);

    const auto error = awaitError<NavidromeError>(service->createTrackListPlayQueue({}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::notFound);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(NavidromeServiceTest, ServerQueueOperationsAreNotSupported)
{
    // Queues live on the client: no server queue, while stations and reports are there.
    EXPECT_EQ(service->serverPlayQueue(), nullptr);
    EXPECT_NE(service->stations(), nullptr);
    EXPECT_NE(service->playbackReporting(), nullptr);
    EXPECT_THROW(serverPlayQueueOf(*service), LunavoError);
    EXPECT_TRUE(await(service->fetchRelatedAlbums("al-1", 4)).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(NavidromeServiceTest, LoudnessGainIsTheReplayGainTrackGain)
{
    const struct {
        const char *name;
        QJsonValue replayGain;
        std::optional<float> expected;
    } cases[] = {
        {"track gain", QJsonObject{{"trackGain", -7.3}, {"albumGain", -5.0}, {"trackPeak", 0.99}}, -7.3f},
        {"positive track gain", QJsonObject{{"trackGain", 2.5}}, 2.5f},
        {"album gain only", QJsonObject{{"albumGain", -5.0}, {"albumPeak", 1.0}}, std::nullopt},
        {"empty replay gain", QJsonObject{}, std::nullopt},
        {"no replay gain", QJsonValue(QJsonValue::Undefined), std::nullopt},
        // Beyond single precision: no usable gain rather than an infinite one.
        {"huge track gain", QJsonObject{{"trackGain", 1e300}}, std::nullopt},
        {"huge negative track gain", QJsonObject{{"trackGain", -1e39}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject item = song("s1", "T");
        if (!c.replayGain.isUndefined())
            item.insert("replayGain", c.replayGain);
        server.onOk("getSong", {{"song", item}});
        EXPECT_EQ(await(service->fetchLoudnessGain(track("s1"))), c.expected);
        EXPECT_EQ(server.requests().last().value("id"), "s1");
    }

    server.on("getSong", [](const Request &) {
        return Reply{200, FakeSubsonicServer::failedBody(70, "Song not found")};
    });
    const auto error = awaitError<NavidromeError>(service->fetchLoudnessGain(track("missing")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 70);
}

TEST_F(NavidromeServiceTest, PlaybackReportsAreScrobbles)
{
    server.onOk("scrobble");
    for (PlaybackState state :
         {PlaybackState::playing, PlaybackState::paused, PlaybackState::buffering, PlaybackState::stopped}) {
        SCOPED_TRACE(toString(state).toStdString());
        await(service->reportPlaybackTimeline(track("s1"), 0, state, 12000, 103000));
        const Request &request = server.requests().last();
        EXPECT_EQ(request.endpoint, "scrobble");
        EXPECT_EQ(request.query.mid(6), (QList<std::pair<QString, QString>>{{"id", "s1"}, {"submission", "false"}}));
    }

    await(service->markTrackListened(track("s1")));
    EXPECT_EQ(server.requests().last().query.mid(6),
              (QList<std::pair<QString, QString>>{{"id", "s1"}, {"submission", "true"}}));

    server.on("scrobble", [](const Request &) {
        return Reply{200, FakeSubsonicServer::failedBody(70, "Song not found")};
    });
    EXPECT_THROW(await(service->markTrackListened(track("gone"))), NavidromeError);
    EXPECT_THROW(await(service->reportPlaybackTimeline(track("gone"), std::nullopt, PlaybackState::playing, 0, 0)),
                 NavidromeError);
}

TEST_F(NavidromeServiceTest, WrongPasswordSurfacesTheServersMessage)
{
    NavidromeService wrong(NavidromeServerConfig{"Home", server.baseURL().toString(), std::nullopt, "alice"}, "nope",
                           &manager);
    serveHome({});
    const auto error = awaitError<NavidromeError>(wrong.fetchHomeContent(12));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::apiError);
    EXPECT_EQ(error->code(), 40);
    EXPECT_EQ(LibraryLoadError(*error).message, "Wrong username or password");
}

// The sign-in form's check pings where requests would go, and never an address that
// carries the password in it.
TEST_F(NavidromeServiceTest, ConnectionCheckPingsWhereRequestsGo)
{
    server.onOk("ping");
    NavidromeServerConfig config{"Home", server.baseURL().toString(), std::nullopt, "alice"};
    await(NavidromeService::verifyConnection(config, "s3cret", &manager));
    EXPECT_EQ(server.endpointsCalled(), QStringList{"ping"});
    EXPECT_TRUE(awaitError<NavidromeError>(NavidromeService::verifyConnection(config, "nope", &manager)));

    server.clearRequests();
    QUrl withCredentials = server.baseURL();
    withCredentials.setUserInfo("alice:s3cret");
    config.url = withCredentials.toString();
    const auto refused = awaitError<NetworkError>(NavidromeService::verifyConnection(config, "s3cret", &manager));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), NetworkError::Code::badURL);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace

namespace {

// A song without an id cannot be streamed and is left out; an empty cover-art id names no
// picture; a negative duration, track or disc is absent, and a negative count is none.
TEST_F(NavidromeServiceTest, EmptyIDsAndNegativeNumbersFromTheServer)
{
    struct Case {
        const char *name;
        QJsonObject changes;
        bool kept = true;
        bool artwork = true;
        std::optional<qint64> duration = 103000;
        std::optional<qint64> track = 1;
        std::optional<qint64> disc = 1;
    };
    const Case cases[] = {
        {"as sent", {}},
        {"empty id", {{"id", ""}}, false},
        {"empty cover art", {{"coverArt", ""}}, true, false},
        {"negative duration", {{"duration", -5}}, true, true, std::nullopt},
        {"negative track", {{"track", -1}}, true, true, 103000, std::nullopt},
        {"negative disc", {{"discNumber", -2}}, true, true, 103000, 1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.onOk("getPlaylist",
                    {{"playlist",
                      QJsonObject{{"id", "p1"},
                                  {"name", "P"},
                                  {"entry", QJsonArray{song("s1", "One", c.changes), song("s2", "Two")}}}}});
        const QList<MediaTrack> tracks = await(service->fetchPlaylistTracks("p1"));
        ASSERT_EQ(tracks.size(), c.kept ? 2 : 1);
        if (!c.kept) {
            EXPECT_EQ(tracks[0].id, "s2");
            continue;
        }
        EXPECT_EQ(tracks[0].artworkURL.has_value(), c.artwork);
        EXPECT_EQ(tracks[0].durationMilliseconds, c.duration);
        EXPECT_EQ(tracks[0].trackNumber, c.track);
        EXPECT_EQ(tracks[0].discNumber, c.disc);
    }

    // Albums and playlists without an id name nothing that could be opened: they are left out too.
    server.onOk("getAlbumList2",
                {{"albumList2",
                  QJsonObject{{"album", QJsonArray{album("", "Nameless"), album("a1", "A", {{"coverArt", ""}})}}}}});
    server.onOk("getPlaylists",
                {{"playlists",
                  QJsonObject{{"playlist",
                               QJsonArray{QJsonObject{{"id", "p1"}, {"name", "P"}, {"songCount", -4}},
                                          QJsonObject{{"id", ""}, {"name", "Nameless"}},
                                          QJsonObject{{"id", "p2"}, {"name", "Q"}, {"songCount", 5000000000LL}}}}}}});
    server.onOk("getGenres", {{"genres", QJsonObject{}}});
    const MediaHomeContent home = await(service->fetchHomeContent(10));
    ASSERT_EQ(home.recentlyAddedAlbums.size(), 1);
    EXPECT_EQ(home.recentlyPlayedAlbums.size(), 1);
    EXPECT_FALSE(home.recentlyAddedAlbums[0].artworkURL);
    ASSERT_EQ(home.playlists.size(), 2);
    EXPECT_EQ(home.playlists[0].trackCount, 0);
    EXPECT_EQ(home.playlists[1].trackCount, 5000000000LL);

    server.onOk("search3",
                {{"searchResult3", QJsonObject{{"album", QJsonArray{album("", "Nameless"), album("a1", "A")}}}}});
    const MediaSearchResults found = await(service->searchLibrary("a", 10, {}));
    ASSERT_EQ(found.albums.size(), 1);
    EXPECT_EQ(found.albums[0].id, "a1");
}

} // namespace
