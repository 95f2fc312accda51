/*
 * Checks how PlexNetworkClient sends requests, judges answers and reports refusals. The fixture
 * tests set a route on a loopback server, start client.request and drive it with run to an
 * outcome, whose error is then looked up by type. The remaining tests pass tables of inputs
 * straight to plexEndpointURL and the client's static functions, with no server involved. Where
 * the printed line matters, stdout is captured before the request starts, because a refusal prints
 * while the request is being handled.
 */
#include "PlexTestSupport.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakePlexServers.h"
#include "plex/PlexDecodingError.h"
#include "plex/PlexNetworkClient.h"
#include "plex/PlexURLs.h"
#include "support/RefusingPort.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry
// over. The manager is declared before the client that points to it and so outlives it.
class PlexNetworkClientTest : public ::testing::Test {
protected:
    QNetworkAccessManager manager;
    FakeHttpServer server;
    PlexNetworkClient client{&manager};

    // Waits for the outcome of one request to the fake server. A token of nullopt sends no token
    // header, while an empty token sends one with an empty value.
    Outcome<QByteArray> send(const QString &path, std::optional<QString> token, QByteArray method = "GET")
    {
        return run(client.request(plexEndpointURL(server.baseURL(), path), std::move(token), std::move(method)));
    }
};

TEST_F(PlexNetworkClientTest, SendsTheIdentificationHeadersInOrderAndTheTokenOnlyWhenGiven)
{
    server.route("GET", u"/library/sections"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{}}}));
    });
    struct Case {
        std::optional<QString> token;
        std::optional<QByteArray> sentHeader;
    };
    const Case cases[] = {{std::nullopt, std::nullopt}, {u""_s, QByteArray("")}, {u"tok en"_s, QByteArray("tok en")}};
    for (const Case &c : cases) {
        // Without this the second pass would find two recorded requests, and first() would still
        // return the one from the first pass.
        server.clearRequests();
        const auto outcome = send(u"library/sections"_s, c.token);
        ASSERT_FALSE(outcome.error);
        ASSERT_EQ(server.requests().size(), 1);
        const RecordedRequest &request = server.requests().first();
        EXPECT_EQ(request.header("X-Plex-Token"), c.sentHeader);

        QList<QByteArray> plexHeaders;
        // Listed in the order they must be sent, in lower case because header names are compared
        // without regard to case. Headers that Qt adds itself, such as Host, are filtered out
        // below.
        const QList<QByteArray> ours{"accept",          "x-plex-product",          "x-plex-client-identifier",
                                     "x-plex-platform", "x-plex-platform-version", "x-plex-token"};
        for (const QByteArray &name : request.headerNames())
            if (ours.contains(name.toLower()))
                plexHeaders.append(name.toLower());
        QList<QByteArray> expected = ours.mid(0, 5);
        if (c.token)
            expected.append("x-plex-token");
        EXPECT_EQ(plexHeaders, expected);
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.header("X-Plex-Product"), QByteArray("Lunavo"));
        EXPECT_EQ(request.header("X-Plex-Client-Identifier"), QByteArray("Lunavo"));
        EXPECT_EQ(request.header("X-Plex-Platform"), QByteArray("Linux"));
        EXPECT_EQ(request.header("X-Plex-Platform-Version"), plexPlatformVersion().toUtf8());
        EXPECT_FALSE(plexPlatformVersion().isEmpty());
    }
}

TEST_F(PlexNetworkClientTest, AcceptsOnly2xxAndPrintsOneRedactedLineForARefusedAnswer)
{
    struct Case {
        int status;
        QByteArray body;
        bool accepted;
    };
    // 299 and 300 stand on either side of the upper bound. 204 has no body and still succeeds,
    // with empty data as the value.
    const Case cases[] = {
        {200, R"({"MediaContainer":{}})", true},
        {204, "", true},
        {299, "ok", true},
        {300, "multiple", false},
        {401, "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>", false},
        {404, "", false},
        {500, "boom", false},
    };
    for (const Case &c : cases) {
        // The handler copies c, so it does not depend on the loop variable. Each pass registers
        // the path again and relies on the newest handler answering.
        server.route("PUT", u"/status"_s, [c](const RecordedRequest &, const QRegularExpressionMatch &) {
            FakeReply reply;
            reply.status = c.status;
            reply.body = c.body;
            return reply;
        });
        // One token travels in the query, under a lower-case name, and another in the header. Both
        // values contain the word searched for at the end, so a leak of either fails the test.
        const QUrl url = http::withQuery(plexEndpointURL(server.baseURL(), u"status"_s),
                                         {{u"a"_s, u"1"_s}, {u"x-plex-token"_s, u"secret-value"_s}});
        ::testing::internal::CaptureStdout();
        const auto outcome = run(client.request(url, u"header-secret"_s, "PUT"));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.status);
        if (c.accepted) {
            ASSERT_FALSE(outcome.error);
            EXPECT_EQ(*outcome.value, c.body);
            EXPECT_EQ(printed, "");
            continue;
        }
        const auto *error = errorAs<PlexAPIError>(outcome);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->errorCase(), PlexAPIError::Case::invalidResponse);
        // Comparing the whole output, final newline included, proves that exactly one line was
        // printed. The a=1 parameter survives, and only the token's value is replaced.
        EXPECT_EQ(
            QString::fromStdString(printed),
            u"[PlexNetworkClient] PUT http://127.0.0.1:%1/status?a=1&x-plex-token=<redacted> failed with status %2: %3\n"_s
                .arg(server.port())
                .arg(c.status)
                .arg(QString::fromUtf8(c.body)));
        EXPECT_EQ(printed.find("secret"), std::string::npos);
    }
}

TEST(PlexFailureLineTest, CutsTheBodyAt500BytesAndRefusesAHalfCharacter)
{
    const QUrl url(u"http://127.0.0.1:1/a?X-Plex-Token=abc&b=2"_s);
    const QByteArray ascii(600, 'x');
    // 499 one-byte characters leave room for a single byte, so the cut keeps \xC3 without \xA9.
    // That is not valid UTF-8, and the marker then replaces the whole body, the readable part
    // included.
    QByteArray cutCharacter(499, 'y');
    cutCharacter.append("\xC3\xA9 more"); // "é" spans bytes 500 and 501
    struct Case {
        QByteArray body;
        QString expectedBody;
    };
    const Case cases[] = {
        {ascii, QString(500, u'x')},
        {cutCharacter, u"<non-UTF8 response>"_s},
        {"\xff\xfe", u"<non-UTF8 response>"_s},
        {"", u""_s},
        {"caf\xC3\xA9", u"caf\u00e9"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 502, c.body),
                  u"[PlexNetworkClient] GET http://127.0.0.1:1/a?X-Plex-Token=<redacted>&b=2 failed with status 502: "_s
                      + c.expectedBody);
    // A body that echoes the token does not carry it into the line.
    EXPECT_EQ(
        PlexNetworkClient::failureLine("GET", QUrl(u"http://127.0.0.1:1/a"_s), 401,
                                       "<html>token secret-9 refused</html>", u"secret-9"_s),
        u"[PlexNetworkClient] GET http://127.0.0.1:1/a failed with status 401: <html>token <redacted> refused</html>"_s);
}

// The token is blotted out before the body is cut: wherever it stands around the cut, not
// one of its characters reaches the line.
TEST(PlexFailureLineTest, ATokenCrossingTheCutIsNotPrintedInPart)
{
    // Twenty characters without a repeat, so any three neighbouring ones found in the line can
    // only come from the token.
    const QString token = u"Q7ZK9WJ3VY8RMP2HT6GN"_s;
    const QUrl url(u"http://127.0.0.1:1/a"_s);
    const QString prefix = u"[PlexNetworkClient] GET http://127.0.0.1:1/a failed with status 401: "_s;
    // At offset 470 the token ends at byte 490, before the cut; from 481 to 499 it straddles the
    // cut; from 500 on it lies wholly behind it.
    for (int offset = 470; offset <= 510; ++offset) {
        SCOPED_TRACE(offset);
        const QByteArray body = QByteArray(offset, '.') + token.toUtf8() + QByteArray(600 - offset, '.');
        const QByteArray redacted = QByteArray(offset, '.') + "<redacted>" + QByteArray(600 - offset, '.');
        const QString line = PlexNetworkClient::failureLine("GET", url, 401, body, token);
        // The expected text is redacted first and cut second, so the marker itself may be
        // shortened: at offset 495 the line ends in "<reda". Cutting first would leave five
        // characters of the token, too few to be recognised.
        EXPECT_EQ(line, prefix + QString::fromLatin1(redacted.left(500)));
        for (qsizetype i = 0; i + 3 <= token.size(); ++i)
            EXPECT_FALSE(line.contains(token.mid(i, 3))) << token.mid(i, 3).toStdString();
    }

    // The percent-encoded form, with either case of hex digits, and the URL's own token.
    const QString special = u"ab/cd+ef=gh"_s;
    const QByteArray encodedBody = "uri=ab%2Fcd%2Bef%3Dgh&again=ab%2fcd%2bef%3dgh&raw=ab/cd+ef=gh";
    EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 400, encodedBody, special),
              u"[PlexNetworkClient] GET http://127.0.0.1:1/a failed with status 400: "
              "uri=<redacted>&again=<redacted>&raw=<redacted>"_s);
    // No token is passed here. The value comes from the URL's own X-Plex-Token parameter and is
    // searched for in the body as well.
    EXPECT_EQ(PlexNetworkClient::failureLine("GET", QUrl(u"http://127.0.0.1:1/a?X-Plex-Token=url-secret"_s), 400,
                                             "echo url-secret"),
              u"[PlexNetworkClient] GET http://127.0.0.1:1/a?X-Plex-Token=<redacted> failed with status 400: "
              "echo <redacted>"_s);
}

// A token may hold characters that a body escapes: a JSON answer writes "/" as "\/" (or
// any character as "\uXXXX"), an address percent-encodes it. None of it reaches the line.
TEST(PlexFailureLineTest, ATokenEchoedInAnyFormIsBlotted)
{
    const QString token = u"zA9/x+Qk\\Tz"_s;
    const QUrl url(u"http://127.0.0.1:1/a"_s);
    const QString prefix = u"[PlexNetworkClient] GET http://127.0.0.1:1/a failed with status 401: "_s;
    // The mixed case spells the slash the JSON way and the plus sign the URL way within one token.
    // Searching for the whole token in one encoding after another would miss it, so spellings have
    // to be matched character by character.
    const QList<std::pair<const char *, QByteArray>> echoes{
        {"as it is", "zA9/x+Qk\\Tz"},
        {"JSON-escaped", "zA9\\/x+Qk\\\\Tz"},
        {"JSON \\u escapes", "zA9\\u002Fx\\u002bQk\\u005cTz"},
        {"percent-encoded", "zA9%2Fx%2BQk%5CTz"},
        {"percent-encoded, lower case", "zA9%2fx%2bQk%5cTz"},
        {"mixed", "zA9\\/x%2BQk\\\\Tz"},
    };
    for (const auto &[name, echo] : echoes) {
        SCOPED_TRACE(name);
        const QByteArray body = "{\"error\":\"token " + echo + " refused\"}";
        EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 401, body, token),
                  prefix + u"{\"error\":\"token <redacted> refused\"}"_s);
    }
    // A non-ASCII character escaped as JSON writes it, and a character outside the basic plane
    // as a surrogate pair.
    const QString wide = u"t\u00e9k\U0001F3B5n"_s;
    EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 401, "a t\\u00E9k\\ud83c\\udfb5n b", wide),
              prefix + u"a <redacted> b"_s);
    EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 401, wide.toUtf8() + " " + QUrl::toPercentEncoding(wide),
                                             wide),
              prefix + u"<redacted> <redacted>"_s);
    // Text that only begins like the token stays.
    EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 401, "zA9\\/x+Q", token), prefix + u"zA9\\/x+Q"_s);
}

// Tokens with the characters whose forms overlap: "%" stands as it is or as "%25", a backslash
// as it is, as "\\\\" or as "\\u005c". Every form is found, and a token of many backslashes
// against a long run of them does not take time that grows with each one.
TEST(PlexFailureLineTest, ATokenWhoseFormsOverlapIsBlottedInLinearTime)
{
    const QUrl url(u"http://127.0.0.1:1/a"_s);
    const QString prefix = u"[PlexNetworkClient] GET http://127.0.0.1:1/a failed with status 401: "_s;
    struct Case {
        const char *name;
        QString token;
        QByteArray body;
        QString printed;
    };
    const QString backslashes = QString(40, u'\\');
    // With 80 backslashes the match must start at the first one and read them as 40 pairs. Taking
    // them singly would succeed only from the 41st and leave 40 in the output. In the last case no
    // start can succeed, and trying every split into singles and pairs would multiply the work.
    const QList<Case> cases{
        {"percent sign, as it is", u"pa%ss-w0rd"_s, "x pa%ss-w0rd y", u"x <redacted> y"_s},
        {"percent sign, percent-encoded", u"pa%ss-w0rd"_s, "x pa%25ss-w0rd y", u"x <redacted> y"_s},
        {"percent sign, all encoded", u"pa%ss-w0rd"_s, "x pa%25ss%2Dw0rd y", u"x <redacted> y"_s},
        {"backslashes, JSON-escaped", backslashes + u"Z"_s, QByteArray(80, '\\') + "Z", u"<redacted>"_s},
        {"backslashes, as they are", backslashes + u"Z"_s, QByteArray(40, '\\') + "Z", u"<redacted>"_s},
        {"backslashes, no match", backslashes + u"Z"_s, QByteArray(400, '\\') + "Y", QString(400, u'\\') + u"Y"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlexNetworkClient::failureLine("GET", url, 401, c.body, c.token), prefix + c.printed);
    }
}

// Over loopback: a server that refuses a token holding "/" and echoes it in its JSON answer.
TEST_F(PlexNetworkClientTest, ARefusedTokenEchoedAsJSONIsNotPrinted)
{
    const QString token = u"Ab3/Kd9+Qz"_s;
    server.route("GET", u"/library/sections"_s, [](const RecordedRequest &request, const QRegularExpressionMatch &) {
        // Echoing what arrived ties the check to the header really sent: a missing header would
        // give an empty echo, and the expected marker would not appear.
        QByteArray echoed = request.header("X-Plex-Token").value_or(QByteArray());
        echoed.replace("/", "\\/");
        return FakeReply::html(401, "{\"errors\":[{\"message\":\"token " + echoed + " is not valid\"}]}");
    });
    ::testing::internal::CaptureStdout();
    const auto outcome = run(client.request(plexEndpointURL(server.baseURL(), u"library/sections"_s), token, "GET"));
    const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_TRUE(printed.contains(u"token <redacted> is not valid"_s)) << printed.toStdString();
    for (const QString &part : {u"Ab3"_s, u"Kd9"_s, u"Qz"_s})
        EXPECT_FALSE(printed.contains(part)) << part.toStdString();
}

TEST_F(PlexNetworkClientTest, TransportFailuresThrowNetworkErrorsWithoutALine)
{
    server.route("GET", u"/hang"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        FakeReply reply;
        reply.neverAnswer = true;
        return reply;
    });
    ::testing::internal::CaptureStdout();

    client.transferTimeoutMs = 200;
    const auto timedOut = send(u"hang"_s, u"t"_s);
    ASSERT_NE(errorAs<NetworkError>(timedOut), nullptr);
    EXPECT_EQ(errorAs<NetworkError>(timedOut)->code(), NetworkError::Code::timedOut);

    // Back to the usual limit, so the timeout cannot end the second request before the
    // cancellation does.
    client.transferTimeoutMs = http::kTransferTimeoutMs;
    CancelToken cancel;
    // The request has to start when this is called, not when run takes the task, because the wait
    // below needs it to reach the server first.
    auto task = client.request(plexEndpointURL(server.baseURL(), u"hang"_s), u"t"_s, "GET", cancel);
    // Two requests, because the one that timed out is counted as well. Waiting for the second
    // makes sure that the cancellation hits a request already under way.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo(u"/hang"_s).size() == 2; }));
    cancel.cancel();
    const auto cancelled = run(std::move(task));
    ASSERT_NE(errorAs<NetworkError>(cancelled), nullptr);
    EXPECT_EQ(errorAs<NetworkError>(cancelled)->code(), NetworkError::Code::cancelled);

    const RefusingPort closed;
    const auto refused = run(client.request(closed.url(u"/library/sections"_s), u"t"_s, "GET"));
    ASSERT_NE(errorAs<NetworkError>(refused), nullptr);
    EXPECT_EQ(errorAs<NetworkError>(refused)->code(), NetworkError::Code::cannotConnectToHost);
    // One capture spans all three failures. None of them received a status, so there is nothing to
    // put in a failure line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PlexNetworkClientTest, DoesNotFollowARedirectToAnotherOriginWithTheToken)
{
    // A different port is already a different origin. This server would answer with success, so
    // following the redirect would leave no error.
    FakeHttpServer elsewhere;
    elsewhere.route("GET", u"/library/sections"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{}));
    });
    // elsewhere is captured by reference and is destroyed before the fixture's server, so no
    // request may reach this route after the test body ends.
    server.route("GET", u"/library/sections"_s, [&](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::redirect(plexEndpointURL(elsewhere.baseURL(), u"library/sections"_s));
    });
    ::testing::internal::CaptureStdout();
    const auto outcome = send(u"library/sections"_s, u"server-token-1"_s);
    const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
    // The redirect is the answer, and not one Plex accepts.
    const auto *error = errorAs<PlexAPIError>(outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCase(), PlexAPIError::Case::invalidResponse);
    EXPECT_TRUE(printed.contains(u"failed with status 302"_s)) << printed.toStdString();
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(PlexNetworkClientTest, QueryValuesReachTheServerWithTheirEscapesIntact)
{
    server.route("PUT", u"/playQueues/7"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{}));
    });
    // The value already contains %2F, along with characters that have a meaning in a query: &
    // would end it, # would start the fragment and + is often read as a space.
    const QString uri = u"server://abc/com.plexapp.plugins.library/library/metadata/12%2F3 a+b&c=d#e"_s;
    const QUrl url = plexEndpointURL(server.baseURL(), u"playQueues/7"_s, {{u"next"_s, u"1"_s}, {u"uri"_s, uri}});
    ASSERT_FALSE(run(client.request(url, u"t"_s, "PUT")).error);
    ASSERT_EQ(server.requests().size(), 1);
    // The existing %2F goes out as %252F, so that one round of decoding gives %2F back and not a
    // slash.
    EXPECT_EQ(server.requests().first().target,
              "/playQueues/"
              "7?next=1&uri=server%3A%2F%2Fabc%2Fcom.plexapp.plugins.library%2Flibrary%2Fmetadata%2F12%252F3"
              "%20a%2Bb%26c%3Dd%23e");
    EXPECT_EQ(server.requests().first().query(u"uri"_s), uri);
}

TEST(PlexEndpointURLTest, AppendsEachPathPieceAndTheQueryInOrder)
{
    struct Case {
        QString base;
        QString path;
        QueryItems query;
        QString expected;
    };
    // Empty pieces are dropped, so //library//sections/ joins a base ending in a slash without
    // doubling it. A path in the base stays as a prefix, a question mark in the path becomes %3F
    // and begins no query, and an empty path adds no slash.
    const Case cases[] = {
        {u"https://10-0-0-2.abc.plex.direct:32400"_s,
         u"library/sections"_s,
         {},
         u"https://10-0-0-2.abc.plex.direct:32400/library/sections"_s},
        {u"http://127.0.0.1:32400/"_s, u"//library//sections/"_s, {}, u"http://127.0.0.1:32400/library/sections"_s},
        {u"http://127.0.0.1:32400/plex"_s,
         u"/hubs/search"_s,
         {{u"query"_s, u"a b"_s}, {u"limit"_s, u"10"_s}},
         u"http://127.0.0.1:32400/plex/hubs/search?query=a%20b&limit=10"_s},
        {u"http://127.0.0.1:32400"_s,
         u"library/metadata/what?no"_s,
         {},
         u"http://127.0.0.1:32400/library/metadata/what%3Fno"_s},
        {u"http://127.0.0.1:32400"_s, u""_s, {}, u"http://127.0.0.1:32400"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plexEndpointURL(QUrl(c.base), c.path, c.query).toString(QUrl::FullyEncoded), c.expected)
            << c.path.toStdString();
}

TEST(PlexMediaContainerTest, ReadsTheContainerOrTheOuterObject)
{
    // An object under MediaContainer is unwrapped. With no such key, or with text in its place,
    // the outer object is returned unchanged.
    EXPECT_EQ(PlexNetworkClient::mediaContainer(R"({"MediaContainer":{"size":1}})"), (QJsonObject{{u"size"_s, 1}}));
    EXPECT_EQ(PlexNetworkClient::mediaContainer(R"({"size":2})"), (QJsonObject{{u"size"_s, 2}}));
    EXPECT_EQ(PlexNetworkClient::mediaContainer(R"({"MediaContainer":"text"})"),
              (QJsonObject{{u"MediaContainer"_s, u"text"_s}}));

    // These parse as JSON but hold a list and no object, which is told apart from the bodies
    // further down that count as undecodable, bare values such as 42 among them.
    const QByteArray unsupported[] = {"[]", R"([{"a":1}])"};
    for (const QByteArray &body : unsupported) {
        try {
            PlexNetworkClient::mediaContainer(body);
            ADD_FAILURE() << body.constData();
        } catch (const PlexAPIError &error) {
            EXPECT_EQ(error.errorCase(), PlexAPIError::Case::unsupportedResponseFormat);
        }
    }
    const QByteArray broken[] = {"", "\"fragment\"", "42", R"({"MediaContainer":{"size":)", "<html></html>"};
    for (const QByteArray &body : broken)
        EXPECT_THROW(PlexNetworkClient::mediaContainer(body), PlexDecodingError) << body.constData();
}

TEST(PlexResourceArrayTest, FindsTheResourceListWhereverTheAnswerKeepsIt)
{
    struct Case {
        QByteArray body;
        qsizetype count;
    };
    // The list may be the whole answer, or stand under Resource in the container or under
    // resources. With none of these the result is empty and no error. The 3 inside Resource is
    // skipped, so one entry remains.
    const Case cases[] = {
        {R"([{"name":"a"},{"name":"b"}])", 2},
        {"[]", 0},
        {R"({"MediaContainer":{"Resource":[{"name":"a"},3]}})", 1},
        {R"({"resources":[{"name":"a"},{"name":"b"},{"name":"c"}]})", 3},
        {R"({"MediaContainer":{"size":0}})", 0},
        {"{}", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlexNetworkClient::resourceArray(c.body).size(), c.count) << c.body.constData();
    // A top-level list is stricter than a nested one: a single entry that is not an object rejects
    // all of it.
    EXPECT_THROW(PlexNetworkClient::resourceArray(R"([{"name":"a"},"b"])"), PlexAPIError);
    EXPECT_THROW(PlexNetworkClient::resourceArray("\"server\""), PlexDecodingError);
    EXPECT_THROW(PlexNetworkClient::resourceArray("truncated["), PlexDecodingError);
}

TEST(PlexBestConnectionTest, PrefersTheFirstHttpsAddress)
{
    const auto conn = [](const char *key, const QJsonValue &value) {
        return QJsonObject{{QString::fromLatin1(key), value}};
    };
    struct Case {
        QList<QJsonObject> connections;
        std::optional<QUrl> expected;
    };
    // An https address wins even when it comes second, and the scheme is matched without regard to
    // case. Otherwise the first usable address is taken, under uri or URL; entries without one are
    // passed over, and blank or malformed text yields nothing.
    const Case cases[] = {
        {{conn("uri", u"http://10.0.0.2:32400"_s), conn("uri", u"HTTPS://10-0-0-2.abc.plex.direct:32400"_s)},
         QUrl(u"HTTPS://10-0-0-2.abc.plex.direct:32400"_s)},
        {{conn("uri", u"http://10.0.0.2:32400"_s), conn("uri", u"http://203.0.113.7:32400"_s)},
         QUrl(u"http://10.0.0.2:32400"_s)},
        {{}, std::nullopt},
        {{conn("local", true), conn("URL", u"http://relay.example.invalid:8443"_s)},
         QUrl(u"http://relay.example.invalid:8443"_s)},
        {{conn("uri", u"not a url"_s), conn("uri", u"  "_s)}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlexNetworkClient::bestConnectionURL(c.connections), c.expected);
}

} // namespace
