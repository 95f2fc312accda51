/*
 * Runs SubsonicClient over real local HTTP against a scripted fake server, and also inspects the
 * URLs it builds without sending them. A typical test scripts an answer for an endpoint, awaits a
 * client call, then checks the decoded value or the caught error, and often the request the server
 * recorded. The script has to be in place before the call, and the recorded request can be read
 * only after the await. Together the tests fix the signing parameters, parameter order, decoding,
 * and the split of failures into Navidrome, decoding and network errors. They also check that
 * credentials stay out of error texts and are not carried to another origin by a redirect.
 */
#include "SubsonicTestSupport.h"
#include "fakes/BadTitles.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "navidrome/NavidromeError.h"
#include "navidrome/SubsonicClient.h"
#include "support/RefusingPort.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrlQuery>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The order matters as well as the names: tests read the signing values by position (0 to 5) and
// take what follows index 5 as the endpoint's own parameters. A seventh signing parameter would
// shift the indexes 6 and the mid(6) used below.
const QStringList kAuthNames{"u", "t", "s", "v", "c", "f"};

// Hashes the UTF-8 bytes of the text and returns 32 lower-case hexadecimal digits. The encoding
// matters for non-ASCII passwords, where another one would give a different token.
QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// leak from one test to the next. Tests that need another password, sub-path or server build their
// own objects.
class SubsonicClientTest : public ::testing::Test {
protected:
    // Returns a new client on each call, all sharing the fixture's server and network manager. The
    // manager is passed by pointer, so a client must not be used after the fixture is gone. Only
    // the timeout test passes a shorter limit.
    SubsonicClient client(int transferTimeoutMs = http::kTransferTimeoutMs)
    {
        return SubsonicClient(server.baseURL(), "alice", "s3cret", &manager, "1.16.1", "Lunavo", transferTimeoutMs);
    }
    // Needs at least one recorded request, because last() on an empty list is not allowed. The
    // reference points into the server's list, so read it before the next request is made.
    const FakeSubsonicServer::Request &lastRequest() const { return server.requests().last(); }

    QNetworkAccessManager manager;
    // The same name and password as client() uses, so requests from that client pass the server's
    // token check.
    FakeSubsonicServer server{"alice", "s3cret"};
};

// Builds two URLs for the same song from one client, so a difference between them can only come
// from the signing. Nothing is sent.
TEST_F(SubsonicClientTest, SignedURLsCarryFreshSaltAndTokenInFixedOrder)
{
    const SubsonicClient c = client();
    const QUrl first = c.streamURL("song 1");
    const QUrl second = c.streamURL("song 1");

    const auto firstItems = http::queryItems(first);
    const auto secondItems = http::queryItems(second);
    QStringList names;
    // Collects the names in the order they stand in the URL, so the comparison below fails on a
    // swapped pair as well as on a missing or extra one.
    for (const auto &item : firstItems)
        names.append(item.first);
    EXPECT_EQ(names, kAuthNames + QStringList{"id"});

    // Positions follow kAuthNames: index 1 is the token and index 2 the salt. Index 6 is the first
    // parameter of the endpoint itself.
    const QString salt = firstItems[2].second;
    const QString token = firstItems[1].second;
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(salt).hasMatch()) << salt.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(token).hasMatch());
    // The token is the MD5 of the password directly followed by the salt. The salt is hashed as
    // text, so its upper-case digits count: the same salt in lower case would give another token.
    EXPECT_EQ(token, md5Hex("s3cret" + salt));
    EXPECT_EQ(firstItems[0].second, "alice");
    EXPECT_EQ(firstItems[3].second, "1.16.1");
    EXPECT_EQ(firstItems[4].second, "Lunavo");
    EXPECT_EQ(firstItems[5].second, "json");
    EXPECT_EQ(firstItems[6].second, "song 1");
    // The password goes into the hash only and must not stand in the URL, which can end up in logs
    // and caches.
    EXPECT_FALSE(first.toString().contains("s3cret"));

    // Only t and s differ; without the credentials both give the same cache key.
    EXPECT_NE(first, second);
    EXPECT_NE(firstItems[1].second, secondItems[1].second);
    EXPECT_NE(firstItems[2].second, secondItems[2].second);
    // The unchanged positions are u, v, c, f and id; 1 and 2 are left out because they hold the
    // token and the salt.
    for (int i : {0, 3, 4, 5, 6})
        EXPECT_EQ(firstItems[i], secondItems[i]);
    // Stripping has to remove u, t and s. If the token or salt stayed, every build of the same URL
    // would give a new cache key and a cached answer would not be found again.
    EXPECT_EQ(http::strippingCredentials(first), http::strippingCredentials(second));
    EXPECT_EQ(http::strippingCredentials(c.coverArtURL("al-1")), http::strippingCredentials(c.coverArtURL("al-1")));
    // Seven parameters less the three credentials leave four.
    EXPECT_EQ(QUrlQuery(http::strippingCredentials(first)).queryItems().size(), 4); // v, c, f, id
    EXPECT_EQ(http::strippingCredentials(c.coverArtURL("al-1")).path(), "/rest/getCoverArt");
}

// A base URL with or without a trailing slash gives the same endpoint path, and a sub-path is kept
// in front of it. No server is needed, since streamURL only builds the URL.
TEST(SubsonicClientURL, EndpointPathFollowsTheBasePath)
{
    QNetworkAccessManager manager;
    const struct {
        const char *base;
        const char *expectedPath;
    } cases[] = {
        {"http://127.0.0.1:4533", "/rest/stream"},
        {"http://127.0.0.1:4533/", "/rest/stream"},
        {"http://127.0.0.1:4533/music", "/music/rest/stream"},
        {"http://127.0.0.1:4533/music/", "/music/rest/stream"},
        {"https://127.0.0.1/a/b?old=1#frag", "/a/b/rest/stream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        const QUrl url = SubsonicClient(QUrl(c.base), "u", "p", &manager).streamURL("x");
        EXPECT_EQ(url.path(), c.expectedPath);
        // The base's own query and fragment are dropped. For the last row, keeping "old=1" would
        // give eight items instead of the six signing parameters plus id.
        EXPECT_FALSE(QUrlQuery(url).hasQueryItem("old"));
        EXPECT_FALSE(url.hasFragment());
        EXPECT_EQ(http::queryItems(url).size(), 7);
    }
}

// The server checks the token on every request, so a ping that passes proves the signing.
TEST(SubsonicClientServer, PingReachesServersWithAndWithoutSubPath)
{
    // Two prefixes times two endings give four runs. Each run has its own server and manager, so
    // the request count below starts at zero.
    for (const QString prefix : {"", "/music"}) {
        for (const QString trailing : {"", "/"}) {
            SCOPED_TRACE((prefix + trailing).toStdString());
            QNetworkAccessManager manager;
            FakeSubsonicServer server("alice", "s3cret", prefix);
            server.onOk("ping");
            // With the prefix "/music" and the ending "/" the base ends in "/music/". The request
            // must still arrive at "/music/rest/ping", without a double slash.
            const SubsonicClient c(QUrl(server.baseURL().toString() + trailing), "alice", "s3cret", &manager);
            const SubsonicPingResponse ping = await(c.ping());
            EXPECT_EQ(ping.status, "ok");
            EXPECT_EQ(ping.version, "1.16.1");
            // Exactly one request means the first one reached the right path without a retry or a
            // redirect. It is an ASSERT because the lines after it read index 0.
            ASSERT_EQ(server.requests().size(), 1);
            EXPECT_EQ(server.requests()[0].path, prefix + "/rest/ping");
            // Equality with the whole list also shows that ping adds no parameter of its own.
            EXPECT_EQ(server.requests()[0].names(), kAuthNames);
            EXPECT_FALSE(server.requests()[0].has("p"));
        }
    }
}

TEST_F(SubsonicClientTest, EachRequestHasItsOwnSalt)
{
    server.onOk("ping");
    // The temporary client lives until the end of the full expression, which includes the await.
    // Storing the task and awaiting it in a later statement would leave it running after its
    // client is destroyed.
    await(client().ping());
    await(client().ping());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_NE(server.requests()[0].value("s"), server.requests()[1].value("s"));
}

// Characters with a meaning in a query must arrive unchanged. An unencoded "&" would split a
// value, "#" would end the query, and "+" can be read back as a space. The password also holds
// "%2F", which must be hashed as those three characters and not as a slash, and a non-ASCII
// letter, which makes the hash depend on UTF-8.
TEST(SubsonicClientServer, ReservedCharactersInValuesSurvive)
{
    QNetworkAccessManager manager;
    FakeSubsonicServer server("a+b&c=d", "p%2F#+ ü");
    // An empty payload object is enough here: the test is about what is sent, and the calls only
    // have to decode without an error.
    server.onOk("search3", {{"searchResult3", QJsonObject{}}});
    server.onOk("getSongsByGenre", {{"songsByGenre", QJsonObject{}}});
    const SubsonicClient c(server.baseURL(), "a+b&c=d", "p%2F#+ ü", &manager);

    await(c.search("C++ & 100% #1", 20));
    EXPECT_EQ(server.requests().last().value("query"), "C++ & 100% #1");
    await(c.getSongsByGenre("R+B", 50, 0));
    EXPECT_EQ(server.requests().last().value("genre"), "R+B");
    EXPECT_EQ(server.requests().last().value("u"), "a+b&c=d");
}

TEST_F(SubsonicClientTest, EndpointsSendTheirParametersInOrder)
{
    server.onOk("getAlbumList2", {{"albumList2", QJsonObject{}}});
    server.onOk("search3", {{"searchResult3", QJsonObject{}}});
    server.onOk("getSongsByGenre", {{"songsByGenre", QJsonObject{}}});
    server.onOk("scrobble");
    const SubsonicClient c = client();

    using Items = QList<std::pair<QString, QString>>;
    // Skips the six signing parameters and returns the rest of the latest request. It reads the
    // server's list when called, so each use has to follow the await of the call it checks.
    const auto extra = [this] { return server.requests().last().query.mid(6); };

    await(c.getAlbumList("newest", 0, 12));
    EXPECT_EQ(extra(), (Items{{"type", "newest"}, {"offset", "0"}, {"size", "12"}}));
    await(c.search("x", 20));
    // The single limit of 20 is sent three times, for artists, albums and songs, each with its own
    // offset of 0.
    EXPECT_EQ(extra(),
              (Items{{"query", "x"},
                     {"artistCount", "20"},
                     {"artistOffset", "0"},
                     {"albumCount", "20"},
                     {"albumOffset", "0"},
                     {"songCount", "20"},
                     {"songOffset", "0"}}));
    await(c.getSongsByGenre("Rock", 50, 0));
    EXPECT_EQ(extra(), (Items{{"genre", "Rock"}, {"count", "50"}, {"offset", "0"}}));
    // Without a time the parameter is left out altogether, not sent empty.
    await(c.scrobble("s1", false));
    EXPECT_EQ(extra(), (Items{{"id", "s1"}, {"submission", "false"}}));
    // The time is sent as milliseconds since the epoch, so the final 123 must survive; a value cut
    // to seconds would lose it.
    await(c.scrobble("s1", true, QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)));
    EXPECT_EQ(extra(), (Items{{"id", "s1"}, {"submission", "true"}, {"time", "1700000000123"}}));
}

TEST_F(SubsonicClientTest, DecodesEachEndpointsAnswer)
{
    // The answer takes its id from the request, so the id checked later shows both that the
    // parameter was sent and that the answer was decoded.
    server.on("getAlbum", [](const FakeSubsonicServer::Request &r) {
        return FakeSubsonicServer::Reply{200,
                                         FakeSubsonicServer::okBody(
                                             {{"album",
                                               merged(album(r.value("id"), "Forget and Remember"),
                                                      {{"song", songs({"s1", "s2"})}})}})};
    });
    server.onOk("getAlbumList2", {{"albumList2", QJsonObject{{"album", albums({"a1", "a2", "a3"})}}}});
    server.onOk("getPlaylists",
                {{"playlists",
                  QJsonObject{{"playlist",
                               QJsonArray{QJsonObject{{"id", "800000003"},
                                                      {"name", "random - admin - private"},
                                                      {"owner", "admin"},
                                                      {"public", false},
                                                      {"songCount", 43},
                                                      {"duration", 17875},
                                                      {"created", "2021-02-07T02:42:09.000Z"},
                                                      {"changed", "2021-02-07T02:42:09.000Z"},
                                                      {"coverArt", "pl-800000003"}}}}}}});
    server.onOk("getPlaylist",
                {{"playlist", QJsonObject{{"id", "800000003"}, {"name", "random"}, {"entry", songs({"e1", "e2"})}}}});
    // The genre's name stands under the key "value" in the JSON, while the decoded type offers it
    // as name.
    server.onOk("getGenres",
                {{"genres",
                  QJsonObject{{"genre",
                               QJsonArray{QJsonObject{{"songCount", 20}, {"albumCount", 1}, {"value", "Hip-Hop"}}}}}}});
    server
        .onOk("getArtist",
              {{"artist",
                QJsonObject{{"id", "ar-1"}, {"name", "2 Mello"}, {"albumCount", 2}, {"album", albums({"a1", "a2"})}}}});
    server.onOk("getSong", {{"song", song("s9", "Nine")}});
    // There is no "album" key here on purpose: a missing list must come out as not set, which
    // differs from an empty list.
    server.onOk("search3",
                {{"searchResult3",
                  QJsonObject{{"artist", QJsonArray{QJsonObject{{"id", "ar-1"}, {"name", "2 Mello"}}}},
                              {"song", songs({"s1"})}}}});
    const SubsonicClient c = client();

    const SubsonicAlbumDetail detail = await(c.getAlbum("200000021"));
    EXPECT_EQ(detail.id, "200000021");
    // The song list may be absent, so the test stops here rather than dereference an unset value
    // on the next line.
    ASSERT_TRUE(detail.song);
    EXPECT_EQ(detail.song->size(), 2);
    EXPECT_EQ(lastRequest().value("id"), "200000021");

    EXPECT_EQ(await(c.getAlbumList("recent", 0, 12)).size(), 3);
    const QList<SubsonicPlaylist> playlists = await(c.getPlaylists());
    ASSERT_EQ(playlists.size(), 1);
    EXPECT_EQ(playlists[0].songCount, 43);
    // The tracks come from the playlist's "entry" key, not from "song" as in an album, and the
    // call returns just that list.
    EXPECT_EQ(await(c.getPlaylist("800000003")).size(), 2);
    EXPECT_EQ(await(c.getGenres())[0].name, "Hip-Hop");
    EXPECT_EQ(await(c.getArtist("ar-1")).album->size(), 2);
    EXPECT_EQ(await(c.getSong("s9")).title, "Nine");
    const SubsonicSearchResult found = await(c.search("mello", 20));
    EXPECT_EQ(found.artist->size(), 1);
    EXPECT_FALSE(found.album);
    EXPECT_EQ(found.song->size(), 1);
}

TEST_F(SubsonicClientTest, WrongPasswordIsTheServersApiError)
{
    // A good answer is scripted, so the failure can only come from the server's token check, which
    // comes before the script.
    server.onOk("getGenres", {{"genres", QJsonObject{}}});
    const SubsonicClient wrong(server.baseURL(), "alice", "guess", &manager);
    const auto error = awaitError<NavidromeError>(wrong.getGenres());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::apiError);
    EXPECT_EQ(error->code(), 40);
    // The text is the server's own message. A 401 or 403 status gives the client's fixed text
    // instead, as later tests show.
    EXPECT_EQ(error->localizedDescription(), "Wrong username or password");
}

// Every operation, as (endpoint, call); the result is awaited and dropped.
using Operation = std::pair<QString, std::function<QCoro::Task<>(const SubsonicClient &)>>;

// Turns tasks with different result types into one type, so they fit in a single list. An
// exception from the inner task comes out of co_await and passes on to the awaiting caller.
template <typename T>
QCoro::Task<> dropResult(QCoro::Task<T> task)
{
    // The task is a by-value parameter and so lives in this coroutine's frame until it has
    // finished. A reference could dangle, since the caller's temporary may be gone by then.
    co_await std::move(task);
}

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// client is an argument rather than a capture, which lets the same list run with a client for each
// failure. A new endpoint is covered by the failure test only once it is added here.
const QList<Operation> &everyOperation()
{
    static const QList<Operation> operations{
        {"ping", [](const SubsonicClient &c) { return dropResult(c.ping()); }},
        {"getAlbumList2", [](const SubsonicClient &c) { return dropResult(c.getAlbumList("newest", 0, 12)); }},
        {"getAlbum", [](const SubsonicClient &c) { return dropResult(c.getAlbum("a1")); }},
        {"getPlaylists", [](const SubsonicClient &c) { return dropResult(c.getPlaylists()); }},
        {"getPlaylist", [](const SubsonicClient &c) { return dropResult(c.getPlaylist("p1")); }},
        {"getGenres", [](const SubsonicClient &c) { return dropResult(c.getGenres()); }},
        {"getSongsByGenre", [](const SubsonicClient &c) { return dropResult(c.getSongsByGenre("Rock", 50, 0)); }},
        {"search3", [](const SubsonicClient &c) { return dropResult(c.search("x", 20)); }},
        {"getArtist", [](const SubsonicClient &c) { return dropResult(c.getArtist("ar-1")); }},
        {"getSong", [](const SubsonicClient &c) { return dropResult(c.getSong("s1")); }},
        {"scrobble", [](const SubsonicClient &c) { return c.scrobble("s1", true); }},
    };
    return operations;
}

// The same failures reach the caller the same way from every endpoint, and every request
// starts with the six signing parameters.
TEST_F(SubsonicClientTest, EveryOperationReportsFailuresTheSameWay)
{
    const struct {
        const char *name;
        FakeSubsonicServer::Reply reply;
        // With "guess" the server refuses the request itself, so that row's OK body is not what
        // the client receives.
        const char *password;
        std::optional<NavidromeError::Case> expected; // nullopt: a decoding error
        QString description;
        // Stays 0 in the rows where the server reported no API error; only the wrong password row
        // expects another code, 40.
        qint64 code = 0;
    } failures[] = {
        {"wrong password",
         {200, FakeSubsonicServer::okBody()},
         "guess",
         NavidromeError::Case::apiError,
         "Wrong username or password",
         40},
        {"server error",
         {500, "internal error"},
         "s3cret",
         NavidromeError::Case::invalidResponse,
         "Invalid response from server"},
        {"forbidden",
         {403, ""},
         "s3cret",
         NavidromeError::Case::authenticationFailed,
         "Authentication failed. Check your username and password."},
        {"not JSON", {200, "<html>Bad Gateway</html>", "text/html"}, "s3cret", std::nullopt, {}},
    };
    for (const auto &failure : failures) {
        // Four failures times eleven operations give 44 runs, and the operations of one failure
        // share a client.
        const SubsonicClient c(server.baseURL(), "alice", failure.password, &manager);
        for (const auto &[endpoint, call] : everyOperation()) {
            SCOPED_TRACE(std::string(failure.name) + " / " + endpoint.toStdString());
            // Replaces the script left by the previous failure. The captured reference is to an
            // element of the array, which lives until the end of the test.
            server.on(endpoint, [&failure](const FakeSubsonicServer::Request &) { return failure.reply; });
            // Without this the list would still hold earlier calls, and the check for exactly one
            // endpoint would fail from the second run on.
            server.clearRequests();
            if (failure.expected) {
                const auto error = awaitError<NavidromeError>(call(c));
                ASSERT_TRUE(error);
                EXPECT_EQ(error->errorCase(), *failure.expected);
                EXPECT_EQ(error->localizedDescription(), failure.description);
                EXPECT_EQ(error->code(), failure.code);
            } else {
                // This holds for scrobble too: it ignores the payload, but the body must still be
                // JSON.
                EXPECT_TRUE(awaitError<SubsonicDecodingError>(call(c)));
            }
            // Shows that the operation called the expected endpoint once and did not try again
            // after the failure.
            ASSERT_EQ(server.endpointsCalled(), QStringList{endpoint});
            EXPECT_EQ(server.requests()[0].names().mid(0, 6), kAuthNames);
        }
    }
}

// The HTTP status is judged before the body. A 403 with an OK body is still an authentication
// failure, and a 500 with an error report gives the fixed text, not "boom". A 204 is refused
// although it is a success status. Only with 200 does the report in the body decide.
TEST_F(SubsonicClientTest, HttpStatusesAndErrorReportsMapToNavidromeErrors)
{
    const struct {
        const char *name;
        int status;
        QByteArray body;
        NavidromeError::Case expected;
        QString description;
    } cases[] = {
        {"401", 401, "Unauthorized", NavidromeError::Case::authenticationFailed,
         "Authentication failed. Check your username and password."},
        {"403", 403, FakeSubsonicServer::okBody(), NavidromeError::Case::authenticationFailed,
         "Authentication failed. Check your username and password."},
        {"404", 404, "404 page not found", NavidromeError::Case::invalidResponse, "Invalid response from server"},
        {"500", 500, FakeSubsonicServer::failedBody(0, "boom"), NavidromeError::Case::invalidResponse,
         "Invalid response from server"},
        {"204", 204, "", NavidromeError::Case::invalidResponse, "Invalid response from server"},
        // A redirect that is not followed reaches the client as an answer.
        {"302 without Location", 302, "", NavidromeError::Case::invalidResponse, "Invalid response from server"},
        {"not found report", 200, FakeSubsonicServer::failedBody(70, "Album not found"), NavidromeError::Case::apiError,
         "Album not found"},
        // A report without a text shows the fixed text of its code's class, never an empty one.
        {"empty not found report", 200, FakeSubsonicServer::failedBody(70, ""), NavidromeError::Case::apiError,
         "Resource not found"},
        {"blank wrong password report", 200, FakeSubsonicServer::failedBody(40, "  "), NavidromeError::Case::apiError,
         "Authentication failed. Check your username and password."},
        {"empty token report", 200, FakeSubsonicServer::failedBody(41, ""), NavidromeError::Case::apiError,
         "Authentication failed. Check your username and password."},
        {"empty generic report", 200, FakeSubsonicServer::failedBody(0, ""), NavidromeError::Case::apiError,
         "The server reported an error."},
        {"empty parameter report", 200, FakeSubsonicServer::failedBody(10, ""), NavidromeError::Case::apiError,
         "A required parameter is missing."},
        {"empty report of an unknown code", 200, FakeSubsonicServer::failedBody(99, ""), NavidromeError::Case::apiError,
         "The server reported an error."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("getAlbum", [&c](const FakeSubsonicServer::Request &) {
            return FakeSubsonicServer::Reply{c.status, c.body};
        });
        const auto error = awaitError<NavidromeError>(client().getAlbum("a1"));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), c.expected);
        // A report's own text is shown when it has one. A text of spaces only counts as empty, so
        // code 40 with two spaces gives the fixed authentication text.
        EXPECT_EQ(error->localizedDescription(), c.description);
    }
}

// These answers have status 200, so the failure must come from reading the body. An error object
// without a message does not count as a server report, so it ends as a decoding error here and not
// as an API error.
TEST_F(SubsonicClientTest, BodiesThatAreNotTheExpectedJsonFailWithADecodingError)
{
    const struct {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"html", "<html><body>Bad Gateway</body></html>"},
        {"truncated", R"({"subsonic-response":{"status":"ok","albumList2":{"album":[)"},
        {"no envelope", R"({"status":"ok","albumList2":{}})"},
        // A failed status without an error object is left to the typed decoding.
        {"failed without error", R"({"subsonic-response":{"status":"failed","version":"1.16.1"}})"},
        {"error without message", R"({"subsonic-response":{"status":"failed","error":{"code":70}}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("getAlbumList2", [&c](const FakeSubsonicServer::Request &) {
            return FakeSubsonicServer::Reply{200, c.body};
        });
        const auto error = awaitError<SubsonicDecodingError>(client().getAlbumList("newest", 0, 12));
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription().isEmpty());
    }
}

// The same body that fails for an album list passes here, because neither call needs a payload
// object beside the status. A caller of ping therefore has to look at the status itself: a
// returned value does not mean "ok".
TEST_F(SubsonicClientTest, FailedStatusWithoutErrorObjectPassesForPingAndScrobble)
{
    const QByteArray body = R"({"subsonic-response":{"status":"failed","version":"1.16.1"}})";
    for (const char *endpoint : {"ping", "scrobble"})
        server.on(endpoint, [body](const FakeSubsonicServer::Request &) {
            return FakeSubsonicServer::Reply{200, body};
        });
    EXPECT_EQ(await(client().ping()).status, "failed");
    EXPECT_NO_THROW(await(client().scrobble("s1", true)));

    // An error object without a message is no error report: the ping's own decoding decides.
    server.on("ping", [](const FakeSubsonicServer::Request &) {
        return FakeSubsonicServer::
            Reply(200, R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40}}})");
    });
    EXPECT_EQ(await(client().ping()).status, "failed");

    // A scrobble reads nothing of the payload, whatever it holds.
    server.on("scrobble", [](const FakeSubsonicServer::Request &) {
        return FakeSubsonicServer::Reply(200, R"({"subsonic-response":[1,"two"]})");
    });
    // The envelope is a list instead of an object here, and the call must still finish without an
    // error.
    EXPECT_NO_THROW(await(client().scrobble("s1", false)));
}

// A 5,000-song playlist and an album whose texts hold characters that cannot be decoded (an
// escaped surrogate without its pair, in the middle of a title and at its end; a byte that is not
// UTF-8): each such character reads as U+FFFD and nothing else of the answer is lost.
TEST_F(SubsonicClientTest, BadCharactersInTitlesLoseNoSong)
{
    const auto &bad = lunavo::testing::badTitles();
    QJsonArray entries;
    // Every title starts as a plain placeholder with its index, so after decoding each song can be
    // matched to its place in the list.
    for (int i = 0; i < 5000; ++i)
        entries.append(song(u"s%1"_s.arg(i), u"BAD-%1"_s.arg(i)));
    QByteArray body
        = FakeSubsonicServer::okBody({{"playlist", QJsonObject{{"id", "p1"}, {"name", "Big"}, {"entry", entries}}}});
    // The bad characters are written into the finished bytes, because a QJsonArray serialized by
    // Qt comes out as valid UTF-8 and could not carry a stray byte.
    lunavo::testing::writeBadTitles(body);
    server.on("getPlaylist", [body](const FakeSubsonicServer::Request &) {
        return FakeSubsonicServer::Reply{200, body};
    });

    const QList<SubsonicTrack> tracks = await(client().getPlaylist("p1"));
    ASSERT_EQ(tracks.size(), 5000);
    // Compares by index, so a dropped or shifted song would show up as well as a wrongly read
    // character.
    for (const auto &b : bad)
        EXPECT_EQ(tracks[b.index].title, b.read) << b.index;
    // Songs near both ends must be unchanged, and the last one is checked in several fields to
    // show that reading went on to the end of the body.
    EXPECT_EQ(tracks[2].title, u"BAD-2"_s);
    EXPECT_EQ(tracks[4997].title, u"BAD-4997"_s);
    EXPECT_EQ(tracks[4999].id, u"s4999"_s);
    EXPECT_EQ(tracks[4999].album, u"Forget and Remember"_s);
    EXPECT_EQ(tracks[4999].duration, 103);

    QByteArray albumBody = FakeSubsonicServer::okBody(
        {{"album", merged(album("a1", "ALBUM-NAME", {{"artist", "ARTIST"}}), {{"song", songs({"s1", "s2"})}})}});
    albumBody.replace("\"ALBUM-NAME\"", R"("\ud83c Live \udfff")").replace("\"ARTIST\"", R"("AC\ud83c\udfb8DC")");
    server.on("getAlbum", [albumBody](const FakeSubsonicServer::Request &) {
        return FakeSubsonicServer::Reply{200, albumBody};
    });
    const SubsonicAlbumDetail detail = await(client().getAlbum("a1"));
    EXPECT_EQ(detail.name, u"\uFFFD Live \uFFFD"_s);
    EXPECT_EQ(detail.artist, u"AC\U0001F3B8DC"_s);
    ASSERT_TRUE(detail.song);
    EXPECT_EQ(detail.song->size(), 2);
}

// A body that still cannot be read says what is wrong with it.
TEST_F(SubsonicClientTest, ABodyThatCannotBeReadSaysWhy)
{
    const struct {
        const char *name;
        QByteArray body;
        // Only the start of the detail is compared, so more text, such as a position, may follow
        // it.
        QString detail;
    } cases[] = {
        {"empty", "", u"the body is empty"_s},
        {"html", "<html><body>Bad Gateway</body></html>", u"the body is not JSON"_s},
        {"cut off after a bad character",
         R"({"subsonic-response":{"status":"ok","albumList2":{"album":[{"name":"\udfff)", u"the body is not JSON"_s},
        {"a list", R"([{"subsonic-response":{}}])", u"the body is JSON but not an object"_s},
        {"text", R"("ok")", u"the body is JSON but not an object"_s},
    };
    // The row cut off after a bad character shows that replacing such characters does not hide a
    // truncated body. The last two rows are valid JSON and fail only because the root is not an
    // object.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("getAlbumList2", [&c](const FakeSubsonicServer::Request &) {
            return FakeSubsonicServer::Reply{200, c.body};
        });
        const auto error = awaitError<SubsonicDecodingError>(client().getAlbumList("newest", 0, 12));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->detail().startsWith(c.detail)) << error->detail().toStdString();
    }
}

// A server that echoes what it was sent in its error message: the password (as it is, percent- or
// form-encoded, JSON-escaped, in the API's "enc:" form), the token and the salt of the request (their
// hexadecimal digits in either case), or the whole query. None of it reaches the error's text; the
// rest of the message does.
TEST_F(SubsonicClientTest, AServersMessageNeverCarriesTheCredentials)
{
    // The password is made of characters that the encodings treat differently: a space, a slash, a
    // non-ASCII letter and a plus. With plain letters several of the forms below would be
    // identical and would test nothing new.
    const QString password = u"Open Sesame/\u00fc+1"_s;
    // The fixture's server expects another password, so this test has its own. The client must
    // sign correctly, or the token check would answer before the echo script runs.
    FakeSubsonicServer echoing(u"alice"_s, password);
    const SubsonicClient c(echoing.baseURL(), u"alice"_s, password, &manager);
    const QByteArray encoded = QUrl::toPercentEncoding(password);
    QByteArray lowerEncoded = encoded;
    // Lowers only the two digits after each percent sign, so "%2F" becomes "%2f" while the other
    // letters keep their case. The bound i + 2 keeps both digits inside the array.
    for (qsizetype i = 0; i + 2 < lowerEncoded.size(); ++i)
        if (lowerEncoded[i] == '%') {
            lowerEncoded[i + 1] = char(std::tolower(lowerEncoded[i + 1]));
            lowerEncoded[i + 2] = char(std::tolower(lowerEncoded[i + 2]));
        }
    // Works on a copy, since replace changes the array in place. A real plus is already "%2B" at
    // this point, so each "+" in the result stands for a space.
    const QByteArray formEncoded = QByteArray(encoded).replace("%20", "+");
    using Echo = std::function<QByteArray(const FakeSubsonicServer::Request &)>;
    // The captures are references to locals of this test, which outlive the requests made in the
    // loop. Rows that echo the token or the salt take them from the request, as they are new each
    // time.
    const QList<std::pair<const char *, Echo>> echoes{
        {"as it is", [&](const auto &) { return password.toUtf8(); }},
        {"percent-encoded", [&](const auto &) { return encoded; }},
        {"percent-encoded, lower-case digits", [&](const auto &) { return lowerEncoded; }},
        {"form-encoded", [&](const auto &) { return formEncoded; }},
        {"JSON-escaped", [](const auto &) { return QByteArray(R"(Open\u0020Sesame\/\u00FC+1)"); }},
        {"enc: form", [&](const auto &) { return "enc:" + password.toUtf8().toHex(); }},
        {"enc: form, upper-case digits", [&](const auto &) { return "enc:" + password.toUtf8().toHex().toUpper(); }},
        {"token and salt",
         [](const FakeSubsonicServer::Request &r) { return (r.value("t") + u" / "_s + r.value("s")).toUtf8(); }},
        {"token and salt in the other case",
         [](const FakeSubsonicServer::Request &r) {
             return (r.value("t").toUpper() + u" / "_s + r.value("s").toLower()).toUtf8();
         }},
        {"the whole query", [](const FakeSubsonicServer::Request &r) { return r.rawQuery.toUtf8(); }},
    };
    for (const auto &[name, echo] : echoes) {
        SCOPED_TRACE(name);
        // The init-capture gives the handler its own copy of the function; it also avoids
        // capturing a structured binding directly, which C++17 does not allow.
        echoing.on("getGenres", [echo = echo](const FakeSubsonicServer::Request &r) {
            return FakeSubsonicServer::Reply{
                200,
                R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong password )"
                    + echo(r) + R"( for alice"}}})"};
        });
        const auto error = awaitError<NavidromeError>(c.getGenres());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), NavidromeError::Case::apiError);
        EXPECT_EQ(error->code(), 40);
        const QString text = error->localizedDescription();
        // The fixed words on both sides of the echo must remain, so replacing the whole message
        // with a standard text would not pass.
        EXPECT_TRUE(text.startsWith(u"Wrong password "_s)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(u" for alice"_s)) << text.toStdString();
        EXPECT_TRUE(text.contains(u"<redacted>"_s)) << text.toStdString();
        const FakeSubsonicServer::Request &request = echoing.requests().last();
        // Looks for each form without regard to case, which covers the variants with upper- and
        // lower-case digits. The single word at the end catches a password that was removed only
        // in part.
        for (const QString &secret :
             {password, QString::fromLatin1(encoded), QString::fromLatin1(formEncoded),
              QString::fromLatin1(password.toUtf8().toHex()), request.value("t"), request.value("s"), u"Sesame"_s})
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
    }
}

// A redirect to another origin would hand the signed query to that origin: it is not
// followed, and reaches the client as an answer it cannot use.
TEST_F(SubsonicClientTest, RedirectToAnotherOriginIsNotFollowed)
{
    // Another port is another origin. This server accepts the same credentials and has a good
    // answer ready, so following the redirect would make the call succeed and the test fail.
    FakeSubsonicServer elsewhere("alice", "s3cret");
    elsewhere.onOk("getSong", {{"song", song("s1", "T")}});
    const QByteArray location = elsewhere.baseURL().toEncoded() + "/rest/getSong";
    server.on("getSong", [location](const FakeSubsonicServer::Request &r) {
        // Passes the signed query on in the Location header, so the target would receive a valid
        // token and salt.
        return FakeSubsonicServer::Reply{302, "", "text/html", {{"Location", location + "?" + r.rawQuery.toLatin1()}}};
    });
    const auto error = awaitError<NavidromeError>(client().getSong("s1"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), NavidromeError::Case::invalidResponse);
    // The error alone is not enough: the request must not have been sent to the other server at
    // all.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(SubsonicClientTest, TransportFailuresAreNetworkErrors)
{
    server.hang("getSong");
    // The short limit of 150 ms keeps the test quick, as the server does not answer this endpoint.
    const auto timeout = awaitError<NetworkError>(client(150).getSong("s1"));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code(), NetworkError::Code::timedOut);

    // A port that nothing listens on any more.
    const RefusingPort closed;
    const SubsonicClient gone(closed.url(), "alice", "s3cret", &manager);
    const auto refused = awaitError<NetworkError>(gone.ping());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), NetworkError::Code::cannotConnectToHost);
    // A server that goes away in the middle of its answer.
    server.on("getAlbum", [](const FakeSubsonicServer::Request &) {
        FakeSubsonicServer::Reply reply(200, FakeSubsonicServer::okBody({{"album", album("a1", "A")}}));
        // The status is 200, but an incomplete body has to count as a transport failure, not as
        // JSON that cannot be decoded.
        reply.cutOffMidBody = true;
        return reply;
    });
    EXPECT_THROW(await(client().getAlbum("a1")), NetworkError);

    // No description carries the address or the credentials.
    EXPECT_FALSE(refused->localizedDescription().contains("127.0.0.1"));
}

} // namespace
