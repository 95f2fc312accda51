/*
 * Tests the HTTP layer in two ways: tables of input and expected text for the URL helpers, and
 * real requests to loopback servers for sending, cancelling and redirects. A test scripts a
 * server, sends to it with http::send, mostly through fetch or fetchError, and checks the response
 * or the NetworkError. Client and server share the test's thread, so an answer arrives only while
 * the waiting code turns the event loop. The servers record what reached them, which lets a test
 * also prove that a request was never sent.
 */
#include "core/Errors.h"
#include "core/Http.h"
#include "support/Await.h"
#include "support/RefusingPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// A loopback server that answers each request with whatever the test scripts: a full
// answer, half an answer and a hang-up, or nothing at all.
class ScriptedServer : public QObject {
public:
    using Script = std::function<void(QTcpSocket *, const QByteArray &request)>;

    // The script is called once a request's header block is complete, and decides alone what is
    // written and whether the connection is closed.
    explicit ScriptedServer(Script script) : m_script(std::move(script))
    {
        // No port is given, so the system picks a free one and url() reads it back; several
        // servers can run side by side in one test.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, hence the loop
            // until none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Each connection has its own buffer, shared with the handler below so that it
                // outlives this function and goes when the handler does.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    // TCP may deliver a request in pieces, so bytes are gathered over several
                    // readyRead signals until the blank line that ends the headers.
                    buffer->append(socket->readAll());
                    // A TLS handshake (a record of type 22): this server speaks plain HTTP only.
                    if (buffer->startsWith('\x16')) {
                        // Handshakes are counted apart and never enter requests, so a test can
                        // tell an attempted https connection from a plain request.
                        ++tlsHandshakes;
                        socket->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                        buffer->clear();
                        return;
                    }
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // Recorded before the script runs, so even a script that never answers leaves
                    // proof that the request arrived. A body sent in a later piece is not waited
                    // for; scripts should judge by the request line and headers.
                    requests << *buffer;
                    m_script(socket, *buffer);
                    buffer->clear();
                });
            }
        });
    }

    // The path is appended directly after the port, so it has to start with a slash.
    QUrl url(const QString &path = u"/"_s) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_server.serverPort()).arg(path));
    }

    QList<QByteArray> requests;
    int tlsHandshakes = 0;

private:
    QTcpServer m_server;
    Script m_script;
};

// Each line in extraHeaders must bring its own \r\n, because the blank line that ends the headers
// is added straight after it.
void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    // Closes only after the pending bytes are written, unlike abort(), which would throw them
    // away.
    socket->disconnectFromHost();
}

// The manager is new for each call, so no connection or cached login carries over from an earlier
// fetch. It has to live until the task is done, which is why the wait happens here and the task is
// not returned.
http::Response fetch(const QUrl &url, http::Options options = {}, CancelToken token = CancelToken())
{
    QNetworkAccessManager manager;
    return lunavo::testing::awaitTask(http::send(&manager, QNetworkRequest(url), std::move(options), std::move(token)));
}

// Expects the request to fail and gives back the code. An answer counts as a test failure, and an
// exception of another type passes through to the test.
NetworkError::Code fetchError(const QUrl &url, http::Options options = {}, CancelToken token = CancelToken())
{
    try {
        fetch(url, std::move(options), std::move(token));
    } catch (const NetworkError &error) {
        return error.code();
    }
    ADD_FAILURE() << "no NetworkError for " << url.toString().toStdString();
    return NetworkError::Code::unknown;
}

} // namespace

TEST(HttpQuery, EncodesEverythingOutsideTheUnreservedSet)
{
    // Values are taken as plain text, never as already encoded: the "%2F" in "/library/%2F"
    // becomes "%252F". Characters beyond ASCII are encoded byte by byte in UTF-8, so "é" gives
    // "%C3%A9".
    const std::pair<QString, QString> cases[] = {
        {u"a+b"_s, u"a%2Bb"_s},   {u"R&B"_s, u"R%26B"_s},         {u"x=y#z"_s, u"x%3Dy%23z"_s},
        {u"100%"_s, u"100%25"_s}, {u"a b"_s, u"a%20b"_s},         {u"/library/%2F"_s, u"%2Flibrary%2F%252F"_s},
        {u"é"_s, u"%C3%A9"_s},    {u"az-._~09"_s, u"az-._~09"_s},
    };
    for (const auto &[value, encoded] : cases) {
        EXPECT_EQ(http::encodeQuery({{u"q"_s, value}}), u"q="_s + encoded);
        // The encoding survives being put into a URL and read back.
        const QUrl url = http::withQuery(QUrl(u"https://h.test/search"_s), {{u"q"_s, value}, {u"n"_s, u"1"_s}});
        EXPECT_EQ(url.query(QUrl::FullyEncoded), u"q="_s + encoded + u"&n=1"_s) << value.toStdString();
        const auto items = http::queryItems(url);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].second, value);
    }
    // withQuery replaces the query instead of adding to it, so an empty list removes "old=1" and
    // the question mark as well.
    EXPECT_FALSE(http::withQuery(QUrl(u"https://h.test/x?old=1"_s), {}).hasQuery());
}

TEST(HttpCredentials, StrippedForStorageAndRedactedForPrinting)
{
    struct Case {
        QString url;
        QString stripped;
        QString printed;
    };
    // Stripping removes credential items entirely, and the question mark too when nothing is left;
    // printing keeps their names and hides the values. Names match in any letter case. The user:pw
    // row shows a difference: stripping leaves that part of the address alone, while printing
    // drops it.
    const Case cases[] = {
        {u"https://h.test/a?X-Plex-Token=secret"_s, u"https://h.test/a"_s,
         u"https://h.test/a?X-Plex-Token=<redacted>"_s},
        {u"https://h.test/a?x-plex-token=secret&b=2"_s, u"https://h.test/a?b=2"_s,
         u"https://h.test/a?x-plex-token=<redacted>&b=2"_s},
        {u"http://n.test/rest/stream?u=me&t=abc&s=salt&v=1.16.1&id=9"_s, u"http://n.test/rest/stream?v=1.16.1&id=9"_s,
         u"http://n.test/rest/stream?u=<redacted>&t=<redacted>&s=<redacted>&v=1.16.1&id=9"_s},
        {u"http://n.test/rest/ping?p=secret"_s, u"http://n.test/rest/ping"_s,
         u"http://n.test/rest/ping?p=<redacted>"_s},
        {u"https://h.test/a?q=a%2Bb"_s, u"https://h.test/a?q=a%2Bb"_s, u"https://h.test/a?q=a%2Bb"_s},
        {u"https://h.test/plain"_s, u"https://h.test/plain"_s, u"https://h.test/plain"_s},
        {u"https://user:pw@h.test/a"_s, u"https://user:pw@h.test/a"_s, u"https://h.test/a"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(http::strippingCredentials(QUrl(c.url)).toString(QUrl::FullyEncoded), c.stripped)
            << c.url.toStdString();
        EXPECT_EQ(http::redactedURLString(QUrl(c.url)), c.printed) << c.url.toStdString();
    }
}

// An HTTP error status is an answer, not an exception: 4xx and 5xx come back as a Response with
// status and body, and mapping them is left to the caller.
TEST(HttpSend, ReturnsEveryHttpAnswerWithItsStatus)
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &request) {
        if (request.startsWith("GET /missing"))
            answer(socket, 404, "<html>no</html>");
        else if (request.startsWith("PUT /empty"))
            answer(socket, 204, "");
        else if (request.startsWith("GET /boom"))
            answer(socket, 500, "oops");
        else if (request.startsWith("GET /bad"))
            answer(socket, 400, "bad request");
        else if (request.startsWith("GET /unauthorized"))
            answer(socket, 401, "who are you", "WWW-Authenticate: Basic realm=\"plex\"\r\n");
        else if (request.startsWith("GET /busy"))
            answer(socket, 503, "");
        else if (request.startsWith("GET /proxyauth"))
            answer(socket, 407, "");
        else if (request.startsWith("GET /teapot"))
            answer(socket, 418, "");
        else if (request.startsWith("GET /nowhere"))
            answer(socket, 302, ""); // a redirect without a Location
        else
            answer(socket, 200, "{\"ok\":true}", "X-Thing: 1\r\n");
    });
    const http::Response ok = fetch(server.url(u"/ok"_s));
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.body, "{\"ok\":true}");
    // The server sent "X-Thing", so header() has to find names regardless of case.
    EXPECT_EQ(ok.header("x-thing"), "1");

    EXPECT_EQ(fetch(server.url(u"/missing"_s)).status, 404);
    EXPECT_EQ(fetch(server.url(u"/missing"_s)).body, "<html>no</html>");
    EXPECT_EQ(fetch(server.url(u"/boom"_s)).status, 500);
    EXPECT_EQ(fetch(server.url(u"/bad"_s)).status, 400);
    EXPECT_EQ(fetch(server.url(u"/bad"_s)).body, "bad request");
    EXPECT_EQ(fetch(server.url(u"/unauthorized"_s)).status, 401);
    EXPECT_EQ(fetch(server.url(u"/unauthorized"_s)).body, "who are you");
    EXPECT_EQ(fetch(server.url(u"/busy"_s)).status, 503);
    EXPECT_EQ(fetch(server.url(u"/proxyauth"_s)).status, 407);
    EXPECT_EQ(fetch(server.url(u"/teapot"_s)).status, 418);
    // Without a Location there is nothing to follow, so the 302 itself is returned.
    EXPECT_EQ(fetch(server.url(u"/nowhere"_s)).status, 302);
    http::Options put;
    put.method = "PUT";
    const http::Response empty = fetch(server.url(u"/empty"_s), put);
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.isEmpty());
    // Looks at what went over the wire, since the script's fallback branch would also have
    // answered a wrong method.
    EXPECT_TRUE(server.requests.last().startsWith("PUT /empty"));
}

TEST(HttpSend, TransportFailuresBecomeNetworkErrors)
{
    // A server that hangs up halfway through the body.
    ScriptedServer vanishing([](QTcpSocket *socket, const QByteArray &) {
        // Promises 1000 bytes but sends 15, so the client can tell that the body was cut short.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part of it");
        // Pushes the bytes out first, because abort() discards whatever is still waiting to be
        // written.
        socket->flush();
        socket->abort();
    });
    EXPECT_EQ(fetchError(vanishing.url()), NetworkError::Code::networkConnectionLost);

    // A server that never answers: the transfer time-out ends the request.
    ScriptedServer silent([](QTcpSocket *, const QByteArray &) {});
    http::Options quick;
    // Short enough to keep the test quick; the server stays silent, so this limit is what ends the
    // request.
    quick.transferTimeoutMs = 200;
    EXPECT_EQ(fetchError(silent.url(), quick), NetworkError::Code::timedOut);

    // Nobody listening.
    const lunavo::testing::RefusingPort closed;
    EXPECT_EQ(fetchError(closed.url(u"/"_s)), NetworkError::Code::cannotConnectToHost);

    EXPECT_EQ(fetchError(QUrl(u"no host at all"_s)), NetworkError::Code::badURL);
}

TEST(HttpSend, CancellingTheTokenAbortsTheRequest)
{
    ScriptedServer silent([](QTcpSocket *, const QByteArray &) {});
    CancelToken token;
    QNetworkAccessManager manager;
    // The token is handed over by value, yet cancelling the local one below reaches the request:
    // copies share one state.
    auto task = http::send(&manager, QNetworkRequest(silent.url()), {}, token);
    // Fires from the event loop, so the cancellation hits a request that is already being awaited.
    QTimer::singleShot(0, [&] { token.cancel(); });
    try {
        lunavo::testing::awaitTask(std::move(task));
        ADD_FAILURE() << "the request was not cancelled";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::Code::cancelled);
    }

    // A token cancelled before sending gives the same error as one cancelled midway, so callers
    // need to handle just one case.
    CancelToken already;
    already.cancel();
    EXPECT_EQ(fetchError(silent.url(), {}, already), NetworkError::Code::cancelled);
}

// Callers inside coroutines pass the options as `{}` or leave them out; the request must
// still go out and its answer come back, again and again.
TEST(HttpSend, DefaultOptionsInsideACoroutine)
{
    ScriptedServer server([](QTcpSocket *socket, const QByteArray &) { answer(socket, 200, "fine"); });
    QNetworkAccessManager manager;
    // The coroutine reaches its captures through this lambda object, so caller must stay alive
    // until the task has finished.
    auto caller = [&]() -> QCoro::Task<int> {
        int answered = 0;
        // Twenty rounds with two requests each, one without options and one with braces, make the
        // 40 good answers expected below.
        for (int i = 0; i < 20; ++i) {
            const http::Response defaults = co_await http::send(&manager, QNetworkRequest(server.url()));
            const http::Response braces = co_await http::send(&manager, QNetworkRequest(server.url()), {});
            answered += int(defaults.body == "fine") + int(braces.body == "fine");
        }
        co_return answered;
    };
    EXPECT_EQ(lunavo::testing::awaitTask(caller()), 40);
}

// An owner that cancels its token (in its destructor, say) must not find its request's
// caller running again inside that call.
TEST(HttpSend, CancellingResumesTheCallerFromTheEventLoop)
{
    ScriptedServer silent([](QTcpSocket *, const QByteArray &) {});
    QNetworkAccessManager manager;
    CancelToken token;
    // Stays empty until the caller has resumed and caught the error, so it shows when the
    // resumption happened.
    std::optional<NetworkError::Code> ended;
    auto caller = [&]() -> QCoro::Task<> {
        try {
            co_await http::send(&manager, QNetworkRequest(silent.url()), {}, token);
        } catch (const NetworkError &error) {
            ended = error.code();
        }
    };
    // A QCoro task starts at once: the caller has run up to its co_await by the time this returns.
    auto task = caller();
    // Cancel once the request is on the wire.
    QDeadlineTimer deadline(10000);
    // The deadline turns a request that never arrives into a failed assertion instead of a test
    // that hangs.
    while (silent.requests.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_FALSE(silent.requests.isEmpty());
    token.cancel();
    // Must hold right after cancel() returns: the caller has not resumed inside the call. It does
    // so during the wait below, which turns the event loop.
    EXPECT_FALSE(ended.has_value());
    lunavo::testing::awaitTask(std::move(task));
    EXPECT_EQ(ended, NetworkError::Code::cancelled);
}

TEST(HttpRedirects, CredentialsStayWithTheHostAndMayOnlyMoveUpToHttps)
{
    // Credentials stay when the host matches, in any letter case, and scheme and effective port
    // are unchanged, so a missing port equals 443 for https. Moving up to https is allowed on the
    // same port or from 80 to 443; 8080 to 443 is refused, as is any step down to http. The whole
    // host name has to match, not just its beginning.
    const struct {
        const char *from;
        const char *to;
        bool follows;
    } cases[] = {
        {"http://h.test:32400/a", "http://h.test:32400/b", true},
        {"https://h.test/a", "https://H.TEST:443/b", true},
        {"http://h.test:32400/a", "https://h.test:32400/a", true}, // upgrade on the same port
        {"http://h.test/a", "https://h.test/a", true}, // 80 to 443
        {"http://h.test:80/a", "https://h.test:443/a", true},
        {"http://h.test/a", "https://h.test:8443/a", false},
        {"http://h.test:8080/a", "https://h.test/a", false},
        {"http://h.test:32400/a", "http://h.test:32401/a", false},
        {"https://h.test/a", "http://h.test/a", false},
        {"https://h.test:32400/a", "http://h.test:32400/a", false},
        {"http://h.test/a", "http://other.test/a", false},
        {"http://h.test/a", "https://other.test/a", false},
        {"http://h.test/a", "https://h.test.evil.test/a", false},
        {"http://h.test/a", "ftp://h.test/a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(http::redirectKeepsCredentials(QUrl(QString::fromUtf8(c.from)), QUrl(QString::fromUtf8(c.to))),
                  c.follows)
            << c.from << " -> " << c.to;
}

TEST(HttpRedirects, CredentialRequestsFollowOnlyRedirectsThatKeepTheOrigin)
{
    // Listens on the same address as the redirecting server but on another port, which is enough
    // to make it a different origin.
    ScriptedServer elsewhere([](QTcpSocket *socket, const QByteArray &) { answer(socket, 200, "stolen"); });
    const QUrl target = elsewhere.url(u"/collect"_s);
    ScriptedServer redirecting([target](QTcpSocket *socket, const QByteArray &request) {
        if (request.startsWith("GET /same"))
            answer(socket, 302, "", "Location: /final\r\n");
        else if (request.startsWith("GET /final"))
            answer(socket, 200, "same origin");
        else if (request.startsWith("POST /see-other"))
            answer(socket, 303, "", "Location: /final\r\n");
        else if (request.startsWith("GET /loop"))
            answer(socket, 302, "", "Location: /loop\r\n");
        else if (request.startsWith("GET /other-host")) // the same server under another name
            answer(socket, 302, "", "Location: http://localhost:" + QByteArray::number(QUrl(target).port()) + "/\r\n");
        else
            answer(socket, 302, "", "Location: " + target.toEncoded() + "\r\n");
    });

    // The Location here is only a path, so it is resolved against the address of the request.
    EXPECT_EQ(fetch(redirecting.url(u"/same"_s)).body, "same origin");
    http::Options post;
    post.method = "POST";
    post.body = "x=1";
    EXPECT_EQ(fetch(redirecting.url(u"/see-other"_s), post).body, "same origin");
    // A 303 turns the POST into a GET for the new address, which the recorded request line
    // confirms.
    EXPECT_TRUE(redirecting.requests.last().startsWith("GET /final"));
    // A redirect that leads back to itself ends in an error after some hops instead of running
    // forever.
    EXPECT_EQ(fetchError(redirecting.url(u"/loop"_s)), NetworkError::Code::badServerResponse);

    // The redirect that is not followed is the answer, for the caller to map.
    const http::Response away = fetch(redirecting.url(u"/away"_s));
    EXPECT_EQ(away.status, 302);
    EXPECT_EQ(away.header("Location"), target.toEncoded());
    EXPECT_EQ(fetch(redirecting.url(u"/other-host"_s)).status, 302);
    EXPECT_TRUE(elsewhere.requests.isEmpty());

    http::Options anonymous;
    // With this mark off, the redirect to another origin is followed. The fetch above left it at
    // its default and got the 302 back.
    anonymous.carriesCredentials = false;
    EXPECT_EQ(fetch(redirecting.url(u"/away"_s), anonymous).body, "stolen");

    // A request with a secret of its own stays at home however it is marked.
    QNetworkAccessManager manager;
    // Sends with the anonymous options each time, so a 302 shows that the secret found in the
    // request outweighs the mark.
    const auto withSecret = [&](const std::function<void(QNetworkRequest &)> &add) {
        QNetworkRequest request(redirecting.url(u"/away"_s));
        add(request);
        return lunavo::testing::awaitTask(http::send(&manager, request, anonymous)).status;
    };
    const QList<std::pair<const char *, std::function<void(QNetworkRequest &)>>> secrets{
        {"token header", [](QNetworkRequest &r) { r.setRawHeader("X-Plex-Token", "tok/en"); }},
        {"authorization header", [](QNetworkRequest &r) { r.setRawHeader("Authorization", "Basic eDp5"); }},
        {"token query item", [](QNetworkRequest &r) { r.setUrl(QUrl(r.url().toString() + u"?X-Plex-Token=t"_s)); }},
        {"password query item", [](QNetworkRequest &r) { r.setUrl(QUrl(r.url().toString() + u"?u=me&p=pw"_s)); }},
        {"password in the address",
         [](QNetworkRequest &r) {
             QUrl url = r.url();
             url.setUserInfo(u"me:pw"_s);
             r.setUrl(url);
         }},
    };
    // The anonymous fetch above already reached this server, so the count is compared with its
    // value here instead of with zero.
    const qsizetype stolenBefore = elsewhere.requests.size();
    for (const auto &[name, add] : secrets) {
        SCOPED_TRACE(name);
        EXPECT_EQ(withSecret(add), 302);
    }
    EXPECT_EQ(elsewhere.requests.size(), stolenBefore);
}

// A reverse proxy that sends plain http to https on the same port: the request goes there,
// credentials and all (this plain-HTTP server then fails the TLS handshake).
TEST(HttpRedirects, AnUpgradeToHttpsOnTheSamePortIsFollowed)
{
    // Declared before it is filled because the script needs the server's own port, known only once
    // it listens. The script holds a reference to the pointer, which is set by the time a request
    // comes in.
    std::unique_ptr<ScriptedServer> server;
    server = std::make_unique<ScriptedServer>([&server](QTcpSocket *socket, const QByteArray &) {
        QUrl secure = server->url(u"/secure"_s);
        secure.setScheme(u"https"_s);
        answer(socket, 301, "", "Location: " + secure.toEncoded() + "\r\n");
    });
    // The TLS failure is the proof that the redirect was followed; otherwise the 301 would have
    // come back as an answer and fetchError would report a failure.
    EXPECT_EQ(fetchError(server->url(u"/plain"_s)), NetworkError::Code::secureConnectionFailed);
    EXPECT_EQ(server->tlsHandshakes, 1);
    // One plain request and one handshake: after the failure nothing is sent again over plain
    // http.
    EXPECT_EQ(server->requests.size(), 1);
}

TEST(HttpURLText, AbsoluteURLsOnly)
{
    // A scheme is required and may not start with a digit. Spaces and raw non-ASCII letters are
    // refused, and a percent sign needs two hex digits after it, which rules out "%zz" and "%4".
    const std::pair<const char *, bool> cases[] = {
        {"https://h.test/a?b=c%2B#f", true},
        {"file:///music/a%20b.flac", true},
        {"ftp://h.test/x", true},
        {"http://[::1]:80/x", true},
        {"/relative/path", false},
        {"no scheme", false},
        {"1http://h.test", false},
        {"https://h.test/a b", false},
        {"https://h.test/%zz", false},
        {"https://h.test/%4", false},
        {"https://h.test/é", false},
        {"", false},
        {":nothing", false},
    };
    // The QString and string_view overloads have to agree on every row.
    for (const auto &[text, valid] : cases) {
        EXPECT_EQ(http::isAbsoluteURLText(QString::fromUtf8(text)), valid) << text;
        EXPECT_EQ(http::isAbsoluteURLText(std::string_view(text)), valid) << text;
    }
    EXPECT_EQ(http::strippingCredentials(u"https://h.test/a?X-Plex-Token=1&b=2#frag"_s),
              u"https://h.test/a?b=2#frag"_s);
    // Item names are decoded before they are compared: "%75" is "u", so both items go and the
    // question mark with them.
    EXPECT_EQ(http::strippingCredentials(u"https://h.test/a?%75=me&t=1"_s), u"https://h.test/a"_s);
    EXPECT_EQ(http::strippingCredentials(u"https://h.test/a?id=1"_s), u"https://h.test/a?id=1"_s);
}

// A stored address is stripped again every time it is saved: the first save must already give the final form, and
// a '?' inside the fragment must not be taken for the start of the query.
TEST(HttpCredentials, StrippingIsStableAcrossSaves)
{
    // Items after a '?' inside the fragment are stripped as well, but apart from the real query:
    // "#a?t=2&id=3" becomes "#a?id=3". A fragment left empty keeps its '#', as the last row shows.
    const std::pair<QString, QString> cases[] = {
        {u"https://h/x?t=1&u=v#a?t=2&u=w"_s, u"https://h/x#a"_s},
        {u"https://h/x#a?t=2&id=3"_s, u"https://h/x#a?id=3"_s},
        {u"https://h/x?id=1#a?b=2"_s, u"https://h/x?id=1#a?b=2"_s},
        {u"https://h/x?id=1&X-Plex-Token=z#frag"_s, u"https://h/x?id=1#frag"_s},
        {u"https://h/x#?p=secret"_s, u"https://h/x#"_s},
    };
    for (const auto &[url, stored] : cases) {
        const QString once = http::strippingCredentials(url);
        EXPECT_EQ(once, stored) << url.toStdString();
        // Stripping the result again must change nothing, or a stored address would drift with
        // each save.
        EXPECT_EQ(http::strippingCredentials(once), once) << url.toStdString();
        // The QUrl overload must give the same text as the string overload, so it makes no
        // difference which one a caller uses.
        const QUrl parsed = http::strippingCredentials(QUrl(url));
        EXPECT_EQ(parsed.toString(QUrl::FullyEncoded), stored) << url.toStdString();
        EXPECT_EQ(http::strippingCredentials(parsed), parsed) << url.toStdString();
    }
}
